#!/usr/bin/env python3
"""The sandbox lets Wine open the COM ports it maps and no other: Com1 must
not reach the machine's /dev/ttyS0, whatever Wine does at start-up. And its
Wine prefix, over a gigabyte, never lands on this machine's disk: not while
it runs, and not when the run is killed (a test's time-out)."""
import os
import signal
import subprocess
import sys
import time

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

# A sandbox killed while its command runs, as CTest kills one at its time-out.
run = subprocess.Popen([sys.executable, sandbox, "--", "sh", "-c",
                        'stat -f -c %T "$WINEPREFIX"; echo "$WINEPREFIX"; exec sleep 60'],
                       stdout=subprocess.PIPE, text=True, start_new_session=True)
kind = run.stdout.readline().strip()
prefix = run.stdout.readline().strip()
os.killpg(run.pid, signal.SIGKILL)
run.wait()
time.sleep(1)
left = [os.path.join(d, f) for d, _, files in os.walk(os.path.dirname(prefix)) for f in files] if prefix else []
print("prefix %s on %s; after the kill, files left on disk: %d" % (prefix, kind or "?", len(left)))
try:
    expect(kind in ("overlayfs", "tmpfs"), "the prefix %s is on %s, not in the sandbox's memory" % (prefix, kind))
    expect(not left, "the killed sandbox left its prefix behind: %s" % left[:5])
except Failed as failure:
    sys.exit("FAIL: %s" % failure)
print("ok: the prefix lives in the sandbox's memory and goes with it")
