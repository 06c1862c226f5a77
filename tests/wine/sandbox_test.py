#!/usr/bin/env python3
"""The sandbox lets Wine open the COM ports it maps and no other: Com1 must
not reach the machine's /dev/ttyS0, whatever Wine does at start-up. And its
Wine prefix, over a gigabyte, never lands on this machine's disk: not while
it runs, and not when the run is killed (a test's time-out). One Wine server
serves the whole command, through pauses between its programs, and goes when
the run is killed."""
import os
import signal
import subprocess
import sys
import time

from serio8tools import wine
from serio8tools.failures import Failed, expect


def running(pid):
    """The process is there and not a zombie waiting for its parent."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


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

# A pause longer than the 3 s after which a Wine server left to itself ends:
# a program started as it ended could not connect.
out = subprocess.run([sys.executable, sandbox, "--com", "3", "--", "sh", "-c",
                      '"$WINE" "$0" 3 3 && sleep 4 && "$WINESERVER" -k0 && echo "server kept" && "$WINE" "$0" 3 3',
                      probe], capture_output=True, text=True, timeout=240)
print(" / ".join(out.stdout.split("\n")).strip(" /"))
try:
    expect(out.stdout.split("\n") == ["Com3 open", "server kept", "Com3 open", ""],
           "the Wine server should serve both programs through the pause (exit %d)\n%s" % (out.returncode, out.stderr))
except Failed as failure:
    sys.exit("FAIL: %s" % failure)
print("ok: one Wine server through a pause between programs")

# A sandbox killed while its command runs, as CTest kills one at its time-out.
run = subprocess.Popen([sys.executable, sandbox, "--", "sh", "-c",
                        'stat -f -c %T "$WINEPREFIX"; echo "$WINEPREFIX"; pgrep -P $PPID wineserver; exec sleep 60'],
                       stdout=subprocess.PIPE, text=True, start_new_session=True)
kind = run.stdout.readline().strip()
prefix = run.stdout.readline().strip()
server = int(run.stdout.readline() or 0)
os.killpg(run.pid, signal.SIGKILL)
run.wait()
time.sleep(1)
left = [os.path.join(d, f) for d, _, files in os.walk(os.path.dirname(prefix)) for f in files] if prefix else []
print("prefix %s on %s; after the kill, files left on disk: %d" % (prefix, kind or "?", len(left)))

try:
    expect(kind in ("overlayfs", "tmpfs"), "the prefix %s is on %s, not in the sandbox's memory" % (prefix, kind))
    expect(not left, "the killed sandbox left its prefix behind: %s" % left[:5])
    expect(server > 0, "no Wine server ran for the sandbox's command")
    expect(not running(server), "the killed sandbox left its Wine server (pid %d) running" % server)
except Failed as failure:
    sys.exit("FAIL: %s" % failure)
print("ok: the prefix and the Wine server live as long as the sandbox")
