#!/usr/bin/env python3
"""The sandbox lets Wine open the COM ports it maps and no other: Com1 must
not reach the machine's /dev/ttyS0, whatever Wine does at start-up."""
import os
import subprocess
import sys

from serio8tools import wine
from serio8tools.failures import Failed, expect

sandbox, windows_build = sys.argv[1], sys.argv[2]
wine.require(windows_build, wine.PORTPROBE)
probe = os.path.join(windows_build, wine.PORTPROBE)

out = subprocess.run([sys.executable, sandbox, "--com", "3", "--com", "200", "--",
                      wine.WINE, probe], capture_output=True, text=True, timeout=240)
lines = out.stdout.split()
opened = [lines[i] for i in range(0, len(lines) - 1, 2) if lines[i + 1] == "open"]
probed = len(lines) // 2
print("probed %d names, open: %s" % (probed, ", ".join(opened) or "none"))
try:
    expect(out.returncode == 0 and probed == 255, "the probe did not run through (exit %d)\n%s"
           % (out.returncode, out.stderr))
    expect(opened == ["Com3", "Com200"], "expected exactly Com3 and Com200 to open, got %s" % opened)
except Failed as failure:
    sys.exit("FAIL: %s" % failure)
print("ok: only the mapped ports open")
