#!/usr/bin/python3
"""How fast serio8ctl --serve passes things on, and what serving costs: the
64-bit build under Wine in the sandbox, or with --native the Linux build
with the board preloaded on a pseudo-terminal, on a virtual board with
inputs A5 (Com4), with a headless Chromium showing the page. Not a test: it
asserts nothing and prints medians and 99th percentiles.

    PYTHONPATH=tests bench/serve_bench.py [--windows-build DIR | --native [PROGRAM]] [--vboard-lib PATH] [--samples N]
                                           [--period MS] [--cpu-seconds S] [--attack-seconds S] [--part watchers|attack]

For 1 and for 20 watchers (the page, plus event-stream clients of this
script's own):
  put     from a script's PUT /api/outputs (a connection of its own) to the
          4094 showing its byte: a write wakes the exchange loop at once
  click   from a click on an output box in Chromium to the 4094 showing the
          new outputs (the board's log, CLOCK_MONOTONIC like this script),
          two ways: WebDriver's element click, whose command returns only
          after the page has settled, so that its own tens of milliseconds
          are in the figure; and a mouse press and release sent through the
          browser's DevTools protocol, timed from the release (the click),
          whose round trip is a fraction of a millisecond
  inputs  from the control file setting new inputs on the board to the page
          showing them (as Chromium's script sees it)
  cpu     CPU seconds per minute of serving, of serio8ctl's process (and
          under Wine of the wineserver), with nothing changing
Then, without Chromium, idle and under attack (200 clients that never finish
their request, each replaced as the server drops it, and 32 event streams
that never read), for --attack-seconds each:
  get     a plain GET /api/state on a connection of its own, from the
          connect to the answer's end (--samples spread over the time)
  period  from one exchange's start to the next one's, in the board's log
The goal under attack, natively: GET p99 50 ms or less, the period's p99
within 5 ms of the period (105 ms at the default 100 ms).
Run it with Debian's /usr/bin/python3 (python3-selenium).
"""
import argparse
import os
import shutil
import sys
import threading
import time

from serio8tools import attack, boardlog, control, exchanges, runner
from serio8tools.runner import FIXED, FIXED_INPUTS
from serio8tools.serve import EventReader, Served, chromium
from serio8tools.stats import median, percentile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = "ctl/serio8ctl.exe"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wineserver_pid():
    """This sandbox's wineserver: the one of its own prefix (the machine may
    run others); None natively."""
    if "WINEPREFIX" not in os.environ:
        return None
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


def measure(r, watchers, samples, period, cpu_window):
    r.setup()
    s = Served(r, r.port(FIXED), "--serve", "0", "--period", period)
    readers = [EventReader(s.host, s.port, timeout=600) for _ in range(watchers - 1)]
    for reader in readers:
        reader.start()
    driver = chromium(480, 420)
    driver.set_script_timeout(30)
    clicks, clicked, inputs, puts = [], [], [], []  # clicked: through DevTools
    try:
        driver.get(s.url)
        driver.execute_async_script(WAIT_FOR_INPUTS, FIXED_INPUTS)
        follower = boardlog.OutputsFollower(boardlog.path(r.board_dir, FIXED))
        byte = 0
        # A script's PUT, from the request to the 4094 showing its byte, at
        # every phase of the period.
        for i in range(samples):
            byte = (byte * 5 + 1) & 0xFF
            before = time.monotonic_ns()
            s.request("PUT", "/api/outputs", {"outputs": "%02X" % byte})
            shown = outputs_after(follower, byte, before)
            if shown is not None:
                puts.append((shown - before) / 1e6)
            time.sleep(period / 1000 * (0.3 + (i % 7) / 10))
        byte = 0
        s.request("PUT", "/api/outputs", {"outputs": "00"})
        outputs_after(follower, 0, time.monotonic_ns() - 10**9)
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
        for i in range(samples):
            bit = i % 8
            byte ^= 1 << bit
            rect = driver.find_element("id", "out%d" % bit).rect
            at = {"x": rect["x"] + rect["width"] / 2, "y": rect["y"] + rect["height"] / 2, "button": "left",
                  "clickCount": 1}
            driver.execute_cdp_cmd("Input.dispatchMouseEvent", dict(at, type="mousePressed"))
            before = time.monotonic_ns()
            driver.execute_cdp_cmd("Input.dispatchMouseEvent", dict(at, type="mouseReleased"))
            shown = outputs_after(follower, byte, before)
            if shown is not None:
                clicked.append((shown - before) / 1e6)
            time.sleep(period / 1000 * (0.3 + (i % 7) / 10))
        value = FIXED_INPUTS
        for i in range(samples):
            value = (value * 5 + 1) & 0xFF
            written = {}

            def write(v=value):
                time.sleep(0.05)
                written["t"] = time.monotonic_ns()
                r.setup(control.inputs(FIXED, v))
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
        for reader in readers:
            reader.close()
    return puts, (clicks, clicked), inputs, cpu, server is not None


def gets(s, samples, seconds):
    """SAMPLES plain GETs of the state spread over SECONDS: each one's time
    in ms (a request not answered within 10 s counts as 10 s). A server that
    keeps them waiting gets fewer: the loop ends after twice SECONDS."""
    times = []
    end = time.monotonic() + 2 * seconds
    for i in range(samples):
        if time.monotonic() > end:
            break
        started = time.monotonic()
        try:
            s.request("GET", "/api/state", timeout=10)
            times.append((time.monotonic() - started) * 1000)
        except OSError:
            times.append(10000.0)
        time.sleep(max(0.0, seconds / samples - (time.monotonic() - started)))
    return times


def periods(r, since_ns, until_ns):
    """The times in ms from one exchange's start to the next's, both within
    the window."""
    starts = [x.start_ns for x in exchanges.check(r.log(FIXED).events).exchanges if since_ns <= x.start_ns <= until_ns]
    return [(b - a) / 1e6 for a, b in zip(starts, starts[1:])]


def measure_attack(r, samples, period, seconds):
    """(GET times, periods) idle, then under attack."""
    r.setup()
    s = Served(r, r.port(FIXED), "--serve", "0", "--period", period)
    results = []
    try:
        for attacked in (False, True):
            slow = streams = None
            if attacked:
                slow = attack.SlowClients(s.host, s.port, 200, keep=True, seconds=2 * seconds + 10)
                streams = attack.stuck_streams(s.host, s.port, 32)
                time.sleep(1)
            try:
                since = time.monotonic_ns()
                times = gets(s, samples, seconds)
                results.append((times, periods(r, since, time.monotonic_ns())))
            finally:
                if slow:
                    slow.close()
                for c in streams or []:
                    c.close()
    finally:
        s.stop()
    return results


def summary(name, values):
    return "%-7s median %6.1f ms  p99 %6.1f ms  (%d samples)" % (name, median(values), percentile(values, 0.99),
                                                                  len(values))


def run(r, args, build):
    print("serio8ctl --serve, period %d ms, %s" % (args.period, build))
    for watchers in ((1, 20) if args.part in (None, "watchers") else ()):
        puts, clicks, inputs, cpu, wineserver = measure(r, watchers, args.samples, args.period, args.cpu_seconds)
        print("%d watcher%s:" % (watchers, "" if watchers == 1 else "s"))
        print("  " + summary("put", puts))
        print("  " + summary("click", clicks[0]) + "  (WebDriver's click)")
        print("  " + summary("click", clicks[1]) + "  (DevTools' mouse release)")
        print("  " + summary("inputs", inputs))
        print("  cpu     serio8ctl %.2f s per minute" % cpu[0] +
              (", wineserver %.2f s per minute" % cpu[1] if wineserver else ""))
    if args.part in (None, "attack"):
        for name, (times, gaps) in zip(("idle", "under attack"),
                                       measure_attack(r, args.samples, args.period, args.attack_seconds)):
            print("%s (%g s):" % (name, args.attack_seconds))
            print("  " + summary("get", times))
            print("  " + summary("period", gaps))
        print("goal under attack: get p99 <= 50 ms (%s), period p99 <= %d ms (%s)" %
              ("met" if percentile(times, 0.99) <= 50 else "missed", args.period + 5,
               "met" if percentile(gaps, 0.99) <= args.period + 5 else "missed"))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--windows-build", default=os.path.join(ROOT, "build", "windows-x64"))
    parser.add_argument("--native", nargs="?", const=os.path.join(ROOT, "build", "native", "ctl", "serio8ctl"),
                        metavar="PROGRAM", help="the Linux serio8ctl (default: the native preset's)")
    parser.add_argument("--vboard-lib", help="default: the wine preset's, or natively the native preset's")
    parser.add_argument("--samples", type=int, default=100)
    parser.add_argument("--period", type=int, default=100)
    parser.add_argument("--cpu-seconds", type=float, default=60)
    parser.add_argument("--attack-seconds", type=float, default=30)
    parser.add_argument("--part", choices=["watchers", "attack"], help="only this part (default: both)")
    parser.add_argument("--inside", action="store_true")
    args = parser.parse_args()
    args.windows_build = os.path.abspath(args.windows_build)
    if args.inside:
        sys.exit(run(runner.WineRunner(os.path.join(args.windows_build, PROGRAM)), args, args.windows_build))
    preset = "native" if args.native else "wine"
    vboard_lib = os.path.abspath(args.vboard_lib or os.path.join(ROOT, "build", preset, "tests", "vboard",
                                                                 "libvboard.so"))
    if args.native:
        program = os.path.abspath(args.native)
        code, board_dir = runner.with_boards(program, vboard_lib, "serio8-serve-bench-",
                                             lambda r: run(r, args, program))
    else:
        code, board_dir = runner.in_sandbox(os.path.join(ROOT, "tests", "sandbox", "sandbox.py"), vboard_lib,
                                            "serio8-serve-bench-",
                                            [os.path.abspath(__file__), "--inside", "--windows-build",
                                             args.windows_build, "--samples", str(args.samples), "--period",
                                             str(args.period), "--cpu-seconds", str(args.cpu_seconds),
                                             "--attack-seconds", str(args.attack_seconds)] +
                                            (["--part", args.part] if args.part else []))
    shutil.rmtree(board_dir, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
