#!/usr/bin/env python3
"""Benchmark of the program under Wine on the virtual board: how close each
exchange comes to its floor of 200 us, how steady the 100 ms poll is, and
what polling costs in CPU time. Not a test: it reports and asserts nothing
beyond the exchanges being valid.

    PYTHONPATH=tests bench/wine_bench.py [--seconds S] [--windows-build DIR] [--wine-build DIR] [--keep DIR]

Runs serio8.exe in the sandbox with the loopback board behind Com3 for S
seconds (default 110: over 1000 polls) while the output boxes change every
half second, then reads the board's log:

- the exchange time, median and 99th percentile, as a ratio of 200 us;
- the poll period, median and 99th percentile;
- the CPU time of the program and of the wineserver per minute of polling;
- the checker's phases (min/median/max);
- the driver's own time per line request, from the log: the gaps between
  two requests with no wait between them (the TXD switch after a DTR off,
  the DCD read after the TXD switch, the RTS on of the strobe after the last
  DTR off). The exchange's waits come out as what remains.

The builds default to build/windows-x64 and build/wine (the presets' own);
the figures depend on the machine's load, so run it on a quiet machine and
quote its `uptime` with them.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

from serio8tools import boardlog, exchanges, summary
from serio8tools.exchanges import LOAD_OFF, LOAD_ON, STROBE_OFF, STROBE_ON, dcd_at, dtr_off_at, dtr_on_at, txd_at
from serio8tools.stats import median, p99
from serio8tools.timing import (CLOCK_HIGH_NS, CLOCK_LOW_NS, DATA_SETUP_NS, EXCHANGE_FLOOR_NS, OPERATIONS,
                                PULSE_WIDTH_NS, US)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOAD_TEST = os.path.join(ROOT, "tests", "wine", "load_test.py")
# A step this much longer than its wait: the thread was held up.
HELD_UP_NS = 30 * US


def driver_time(pairs):
    """The cost of one request of each kind, from gaps with no wait in them."""
    txd_ns, dcd_ns, switch_ns, first_ns = [], [], [], []
    for x in pairs:
        seq = x.operations
        t = [op.t for op in seq]
        for k in range(8):
            txd_ns.append(t[txd_at(k)] - t[txd_at(k) - 1])
            dcd_ns.append(t[dcd_at(k)] - t[txd_at(k)])
        switch_ns.append(t[STROBE_ON] - t[dtr_off_at(7)])
        first_ns.append(t[LOAD_ON] - seq[LOAD_ON].t0)
    return dict(txd=median(txd_ns), dcd=median(dcd_ns), switch=median(switch_ns), first=median(first_ns))


def split_exchanges(pairs, cost):
    """Each exchange as 200 us of waiting, the driver's time and what the
    waits took beyond their length. The 17 requests that follow no wait and
    the first switch's write are measured in the exchange itself; the 18
    switches that follow a wait are counted at the median switch's cost."""
    driver, overshoot, interrupted = [], [], 0
    for x in pairs:
        seq = x.operations
        t = [op.t for op in seq]
        own = t[LOAD_ON] - seq[LOAD_ON].t0 + t[STROBE_ON] - t[dtr_off_at(7)]
        own += sum(t[dcd_at(k)] - t[txd_at(k) - 1] for k in range(8))
        driver.append(own + 18 * cost["switch"])
        overshoot.append(x.duration_ns - EXCHANGE_FLOOR_NS - driver[-1])
        steps = [t[i] - t[i - 1] for i in range(1, OPERATIONS)]
        if any(step - wait > HELD_UP_NS for step, wait in zip(steps, NOMINAL_WAITS)):
            interrupted += 1
    return driver, overshoot, interrupted


# The wait before each operation but the first: the pulses before their
# ends, the setup before each DTR on, the clock high before each DTR off.
NOMINAL_WAITS = [PULSE_WIDTH_NS if i in (LOAD_OFF, STROBE_OFF) else
                 DATA_SETUP_NS if i in [dtr_on_at(k) for k in range(8)] else
                 CLOCK_HIGH_NS if i in [dtr_off_at(k) for k in range(8)] else 0 for i in range(1, OPERATIONS)]


def wait_overshoot(pairs, cost):
    """What each wait took beyond its length, once the request after it
    (a switch) is taken off."""
    found = dict(load=[], strobe=[], setup=[], high=[])
    for x in pairs:
        t = [op.t for op in x.operations]
        found["load"].append(t[LOAD_OFF] - t[LOAD_ON] - PULSE_WIDTH_NS - cost["switch"])
        found["strobe"].append(t[STROBE_OFF] - t[STROBE_ON] - PULSE_WIDTH_NS - cost["switch"])
        for k in range(8):
            found["setup"].append(t[dtr_on_at(k)] - t[dcd_at(k)] - DATA_SETUP_NS - cost["switch"])
            found["high"].append(t[dtr_off_at(k)] - t[dtr_on_at(k)] - CLOCK_HIGH_NS - cost["switch"])
    return {name: median(values) for name, values in found.items()}


def steal_ticks():
    """The machine's CPU time stolen by its host (a virtual machine) and its
    total, in ticks."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return fields[7] if len(fields) > 7 else 0, sum(fields)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=int, default=110)
    parser.add_argument("--windows-build", default=os.path.join(ROOT, "build", "windows-x64"))
    parser.add_argument("--wine-build", default=os.path.join(ROOT, "build", "wine"))
    parser.add_argument("--keep", metavar="DIR", help="keep the board's log and the results in DIR")
    parser.add_argument("--again", metavar="DIR", help="report again on a run kept with --keep, without running")
    args = parser.parse_args()
    if args.again:
        return report(os.path.abspath(args.again), None, None)
    windows_build = os.path.abspath(args.windows_build)
    vboard_lib = os.path.join(os.path.abspath(args.wine_build), "tests", "vboard", "libvboard.so")
    for path in (os.path.join(windows_build, "app", "serio8.exe"),
                 os.path.join(windows_build, "tests", "uiauto", "uiauto.exe"), vboard_lib):
        if not os.path.exists(path):
            sys.exit("missing %s: build the windows-x64 and wine presets first" % path)
    board_dir = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="serio8-bench-")
    os.makedirs(board_dir, exist_ok=True)
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[:3]
    steal_before = steal_ticks()
    subprocess.call([sys.executable, os.path.join(ROOT, "tests", "sandbox", "sandbox.py"), "--display", "--board",
                     "3=loopback", "--board-dir", board_dir, "--vboard-lib", vboard_lib, "--", sys.executable,
                     LOAD_TEST, "--inside", windows_build, "soak", "--seconds", str(args.seconds)],
                    timeout=args.seconds + 600)
    with open("/proc/loadavg") as f:
        load_after = f.read().split()[:3]
    steal_after = steal_ticks()
    report(board_dir, (load_before, load_after), (steal_before, steal_after))
    if not args.keep:
        shutil.rmtree(board_dir, ignore_errors=True)
    else:
        print("log and results kept in %s" % board_dir)
    return 0


def report(board_dir, load, steal):
    with open(os.path.join(board_dir, "results.json")) as f:
        results = json.load(f)
    log_path = boardlog.path(board_dir, 3)
    checked = exchanges.check(boardlog.read(log_path).events)
    xs = [x for x in checked.exchanges
          if results["soak_start_ns"] <= x.start_ns and x.end_ns <= results["soak_end_ns"]]
    pairs = xs
    durations = [x.duration_ns for x in xs]
    periods = [b.start_ns - a.start_ns for a, b in zip(xs, xs[1:])]
    cost = driver_time(pairs)
    driver, overshoot, interrupted = split_exchanges(pairs, cost)
    over = wait_overshoot(pairs, cost)
    t0, p0, s0 = results["cpu_start"]
    t1, p1, s1 = results["cpu_end"]
    minutes = (t1 - t0) / 60

    print()
    if load:
        print("machine: %d cores, load average %s before, %s after" % (os.cpu_count(), " ".join(load[0]),
                                                                      " ".join(load[1])))
    print("polls measured: %d exchanges in %.0f s; violations in the whole log: %d; scenario failures: %d"
          % (len(xs), t1 - t0, len(checked.violations), len(results["failures"])))
    phases = summary.phases(xs)
    print("\n".join(summary.phase_lines(phases)))
    print("exchange: median %.1f us = %.2f x %d us, p99 %.1f us = %.2f x, max %.1f us"
          % (median(durations) / US, median(durations) / EXCHANGE_FLOOR_NS, EXCHANGE_FLOOR_NS // US,
             p99(durations) / US, p99(durations) / EXCHANGE_FLOOR_NS, max(durations) / US))
    print("poll period: median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms"
          % (median(periods) / 1e6, p99(periods) / 1e6, min(periods) / 1e6, max(periods) / 1e6))
    print("CPU per minute of polling: program %.2f s (%.1f %% of a core), wineserver %s"
          % ((p1 - p0) / minutes, (p1 - p0) / (t1 - t0) * 100,
             "%.2f s" % ((s1 - s0) / minutes) if s0 is not None else "unknown"))
    print("driver's time per request (median of gaps with no wait): TXD %.1f us, DCD read %.1f us, "
          "RTS/DTR switch %.1f us (its read to its write %.1f us)"
          % (cost["txd"] / US, cost["dcd"] / US, cost["switch"] / US, cost["first"] / US))
    print("driver's time in one exchange (36 requests), median: %.1f us; the 18 waits' overshoot, median: %.1f us"
          % (median(driver) / US, median(overshoot) / US))
    target = 1.05 * EXCHANGE_FLOOR_NS + median(driver)
    print("target: median exchange <= 1.05 x %d us + driver's time = %.1f us: %s (median %.1f us)"
          % (EXCHANGE_FLOOR_NS // US, target / US, "met" if median(durations) <= target else "MISSED",
             median(durations) / US))
    print("each wait's overshoot past its length, median: load pulse %.2f us, strobe pulse %.2f us, "
          "bit setup %.2f us, clock high %.2f us" % (over["load"] / US, over["strobe"] / US, over["setup"] / US,
                                                    over["high"] / US))
    print("exchanges in which a step ran 30 us or more past its wait (the thread held up): %d of %d (%.0f %%)"
          % (interrupted, len(pairs), 100.0 * interrupted / max(1, len(pairs))))
    if steal:
        stolen = (steal[1][0] - steal[0][0]) / max(1, steal[1][1] - steal[0][1])
        print("CPU time the host took from this machine during the run (steal): %.1f %%" % (100 * stolen))
    shortest = {name: v["min"] for name, v in phases.items()}
    floors = {"load pulse": PULSE_WIDTH_NS, "bit setup": DATA_SETUP_NS, "clock high": CLOCK_HIGH_NS,
              "clock low": CLOCK_LOW_NS, "strobe pulse": PULSE_WIDTH_NS}
    short = [name for name, floor in floors.items() if shortest.get(name, 0) < floor]
    print("target: no phase shorter than its minimum: %s" % ("met" if not short else "MISSED: " + ", ".join(short)))
    print("target: poll period median within 2 ms of 100 ms: %s (%.2f ms)"
          % ("met" if abs(median(periods) - 100e6) <= 2e6 else "MISSED", median(periods) / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
