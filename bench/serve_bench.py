#!/usr/bin/python3
"""How fast serio8ctl --serve passes things on, and what serving costs: the
64-bit build under Wine in the sandbox, on a virtual board behind Com4, with
a headless Chromium showing the page. Not a test: it asserts nothing and
prints medians and 99th percentiles.

    bench/serve_bench.py [--windows-build DIR] [--vboard-lib PATH] [--samples N] [--period MS] [--cpu-seconds S]

For 1 and for 20 watchers (the page, plus event-stream clients of this
script's own):
  click   from a click on an output box in Chromium to the 4094 showing the
          new outputs (the board's log, CLOCK_MONOTONIC like this script)
  inputs  from the control file setting new inputs on the board to the page
          showing them (as Chromium's script sees it)
  cpu     CPU seconds per minute of serving, of serio8ctl's process and of
          the wineserver, with nothing changing
Run it with Debian's /usr/bin/python3 (python3-selenium).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

from serio8tools import boardlog, control
from serio8tools.serve import EventReader, Served, chromium
from serio8tools.stats import median, percentile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COM = 4
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wineserver_pid():
    """This sandbox's wineserver: the one of its own prefix (the machine may
    run others)."""
    mine = ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode()
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/comm" % name) as f:
                    if not f.read().strip().startswith("wineserver"):
                        continue
                with open("/proc/%s/environ" % name, "rb") as f:
                    if mine in f.read().split(b"\0"):
                        return int(name)
            except OSError:
                pass
    return None


def outputs_after(follower, byte, since, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for record in follower.new():
            if record.t > since and record.byte == byte:
                return record.t
        time.sleep(0.001)
    return None


WAIT_FOR_INPUTS = """
const wanted = arguments[0], done = arguments[arguments.length - 1];
const bits = () => [...document.querySelectorAll('#inputs input')].reduce((v, b) => v * 2 + (b.checked ? 1 : 0), 0);
const look = () => bits() === wanted ? done(true) : setTimeout(look, 1);
look();
"""


def measure(build, board_dir, watchers, samples, period, cpu_window):
    control.write(board_dir, control.inputs(COM, 0xA5))
    s = Served(build, "Com%d" % COM, "--serve", "0", "--period", period)
    readers = [EventReader(s.host, s.port, timeout=600) for _ in range(watchers - 1)]
    for r in readers:
        r.start()
    driver = chromium(480, 420)
    driver.set_script_timeout(30)
    clicks, inputs = [], []
    try:
        driver.get(s.url)
        driver.execute_async_script(WAIT_FOR_INPUTS, 0xA5)
        follower = boardlog.OutputsFollower(boardlog.path(board_dir, COM))
        byte = 0
        for i in range(samples):
            bit = i % 8
            byte ^= 1 << bit
            box = driver.find_element("id", "out%d" % bit)
            before = time.monotonic_ns()
            box.click()
            shown = outputs_after(follower, byte, before)
            if shown is not None:
                clicks.append((shown - before) / 1e6)
            time.sleep(period / 1000 * (0.3 + (i % 7) / 10))  # clicks at every phase of the period
        value = 0xA5
        for i in range(samples):
            value = (value * 5 + 1) & 0xFF or 0x01
            written = {}

            def write(v=value):
                time.sleep(0.05)
                written["t"] = time.monotonic_ns()
                control.write(board_dir, control.inputs(COM, v))
            writer = threading.Thread(target=write)
            writer.start()
            driver.execute_async_script(WAIT_FOR_INPUTS, value)
            seen = time.monotonic_ns()
            writer.join()
            inputs.append((seen - written["t"]) / 1e6)
        # CPU: a quiet minute (or what is asked), the watchers connected.
        server = wineserver_pid()
        before = cpu_seconds(s.process.pid), cpu_seconds(server) if server else 0.0
        started = time.monotonic()
        time.sleep(cpu_window)
        took = time.monotonic() - started
        after = cpu_seconds(s.process.pid), cpu_seconds(server) if server else 0.0
        cpu = [(a - b) * 60 / took for a, b in zip(after, before)]
    finally:
        driver.quit()
        s.stop()
        for r in readers:
            r.close()
    return clicks, inputs, cpu


def summary(name, values):
    return "%-7s median %6.1f ms  p99 %6.1f ms  (%d samples)" % (name, median(values), percentile(values, 0.99),
                                                                  len(values))


def inside(args):
    board_dir = os.environ["SERIO8_VBOARD_DIR"]
    print("serio8ctl --serve, period %d ms, %s" % (args.period, args.windows_build))
    for watchers in (1, 20):
        clicks, inputs, cpu = measure(args.windows_build, board_dir, watchers, args.samples, args.period,
                                      args.cpu_seconds)
        print("%d watcher%s:" % (watchers, "" if watchers == 1 else "s"))
        print("  " + summary("click", clicks))
        print("  " + summary("inputs", inputs))
        print("  cpu     serio8ctl %.2f s per minute, wineserver %.2f s per minute" % tuple(cpu))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--windows-build", default=os.path.join(ROOT, "build", "windows-x64"))
    parser.add_argument("--vboard-lib", default=os.path.join(ROOT, "build", "wine", "tools", "vboard", "libvboard.so"))
    parser.add_argument("--samples", type=int, default=100)
    parser.add_argument("--period", type=int, default=100)
    parser.add_argument("--cpu-seconds", type=float, default=60)
    parser.add_argument("--inside", action="store_true")
    args = parser.parse_args()
    args.windows_build = os.path.abspath(args.windows_build)
    if args.inside:
        sys.exit(inside(args))
    board_dir = tempfile.mkdtemp(prefix="serio8-serve-bench-")
    sys.exit(subprocess.call([sys.executable, os.path.join(ROOT, "tools", "wine", "sandbox.py"),
                              "--board", "%d=A5" % COM, "--board-dir", board_dir, "--vboard-lib",
                              os.path.abspath(args.vboard_lib), "--", sys.executable, os.path.abspath(__file__),
                              "--inside", "--windows-build", args.windows_build, "--samples", str(args.samples),
                              "--period", str(args.period), "--cpu-seconds", str(args.cpu_seconds)]))


if __name__ == "__main__":
    main()
