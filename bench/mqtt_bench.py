#!/usr/bin/python3
"""How fast serio8ctl --mqtt passes things on, and what a board costs: the
Linux build (build/native) on Debian's mosquitto, started here on a free
loopback port with set_tcp_nodelay, seen through mosquitto_pub and
mosquitto_sub (each message stamped as this script reads it). Not a test:
it asserts nothing and prints medians and 99th percentiles as a markdown
table.

    PYTHONPATH=tests bench/mqtt_bench.py [--native PROGRAM] [--vboard-lib PATH] [--boards N] [--seconds S]
                                          [--idle-seconds S] [--samples N] [--period MS]

  set      from a command handed to the publisher (outputs/set, a new
           value each time) to the subscriber reading the retained
           outputs topic with that value, which serio8ctl publishes after
           the exchange that clocked it into the 4094: with 1 board, and
           with --boards boards on the one broker, each commanded 10 times
           a second for --seconds (boards simulated by serio8ctl, wired in
           loopback)
  inputs   from the inputs changing to the subscriber reading them in the
           inputs topic, on the virtual board on a pseudo-terminal (preloaded,
           Com4): the script rewrites the board's control file at a random
           phase of the period, and the board takes the new inputs at its
           next request, the next exchange's first: as a real 4021's inputs
           wait for the next exchange that reads them. "taken" is the part
           from the board taking them (the INPUT line of its log) to the
           subscriber: the exchange and the publication alone
  cpu      user and system CPU of each serio8ctl (/proc/PID/stat) while
           commanded, then idle for --idle-seconds; and the broker's
Goals: set p99 15 ms or less with 1 and with 20 boards; inputs p99 within
one period and 10 ms.
"""
import argparse
import os
import random
import shutil
import sys
import tempfile
import time

from serio8tools import boardlog, control, mqtt, runner
from serio8tools.runner import FIXED, FIXED_INPUTS
from serio8tools.session import cpu_seconds
from serio8tools.stats import median, percentile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SET_GOAL_MS = 15
INPUTS_SLACK_MS = 10


def latencies(fleet):
    """Each command's time in ms from its hand-over to the subscriber
    reading its value in the board's outputs; a command never seen has none."""
    times = []
    for b in range(fleet.count):
        seen = fleet.watcher.timed(fleet.topic(b))
        j = 0
        for c in fleet.commands[b]:
            wanted = "%02X" % c.value
            while j < len(seen) and not (seen[j][1] == wanted and seen[j][0] >= c.t_ns):
                j += 1
            if j == len(seen):
                break
            times.append((seen[j][0] - c.t_ns) / 1e6)
    return times


def per_minute(before, after, seconds):
    return [(a - b) * 60 / seconds for a, b in zip(after, before)]


def measure_set(program, folder, boards, seconds, idle_seconds, period):
    """(set times, CPU per board commanded, CPU per board idle, the broker's
    CPU commanded), CPU in seconds per minute."""
    broker = mqtt.Broker(folder, nodelay=True)
    broker.start()
    try:
        fleet = mqtt.Fleet(program, broker, boards, name="bench", period=period)
        if not fleet.online(30):
            raise SystemExit("the boards did not come online")
        time.sleep(1)  # past the connections' discovery
        before, broker_before, t0 = fleet.cpu(), cpu_seconds(broker.process.pid), time.monotonic()
        fleet.drive(seconds, 10)
        took = time.monotonic() - t0
        busy = per_minute(before, fleet.cpu(), took)
        broker_cpu = (cpu_seconds(broker.process.pid) - broker_before) * 60 / took
        fleet.settled(10)
        before, t0 = fleet.cpu(), time.monotonic()
        time.sleep(idle_seconds)
        idle = per_minute(before, fleet.cpu(), time.monotonic() - t0) if idle_seconds > 0 else []
        times = latencies(fleet)
        lost = sum(len(c) for c in fleet.commands) - len(times)
        if lost:
            print("set with %d boards: %d commands never seen" % (boards, lost), file=sys.stderr)
        fleet.stop()
    finally:
        mqtt.stop_all()
        mqtt.started.clear()
    return times, busy, idle, broker_cpu


def measure_inputs(r, folder, samples, period):
    """(from the change, from the board taking them), each in ms."""
    broker = mqtt.Broker(folder, nodelay=True)
    broker.start()
    topic = "serio8/inputs-bench/inputs"
    changes = []
    try:
        r.setup()
        watcher = mqtt.Watcher(broker, [topic], qos=1)
        mqtt.serio8ctl(r.program, r.port(FIXED), broker, "--mqtt-id", "inputs-bench", "--no-ha", period=period,
                       env=r.env)
        if not watcher.wait_for(topic, "%02X" % FIXED_INPUTS, 20):
            raise SystemExit("the board's inputs did not come")
        value = FIXED_INPUTS
        for _ in range(samples):
            value = (value * 5 + 1) & 0xFF
            time.sleep(period / 1000 * random.uniform(0.3, 1.3))  # any phase of the period
            t = time.monotonic_ns()
            r.setup(control.inputs(FIXED, value))
            changes.append((value, t))
            watcher.wait_for(topic, "%02X" % value, 5)
        timed = watcher.timed(topic)
        taken = [e for e in r.log(FIXED).events if e.kind == boardlog.INPUT]
    finally:
        mqtt.stop_all()
        mqtt.started.clear()
    whole, part = [], []
    for value, t in changes:
        shown = next((s for s, p in timed if p == "%02X" % value and s >= t), None)
        took = next((e.t for e in taken if e.input == value and e.t >= t), None)
        if shown is not None:
            whole.append((shown - t) / 1e6)
            if took is not None:
                part.append((shown - took) / 1e6)
    return whole, part


def row(what, boards, values, goal):
    return "| %s | %d | %.1f ms | %.1f ms | %d | %s |" % (what, boards, median(values), percentile(values, 0.99),
                                                        len(values), goal)


def met(values, bound):
    return "p99 <= %d ms: %s" % (bound, "met" if percentile(values, 0.99) <= bound else "missed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--native", default=os.path.join(ROOT, "build", "native", "ctl", "serio8ctl"),
                        metavar="PROGRAM", help="the Linux serio8ctl (default: the native preset's)")
    parser.add_argument("--vboard-lib", default=os.path.join(ROOT, "build", "native", "tests", "vboard",
                                                             "libvboard.so"))
    parser.add_argument("--boards", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=30, help="of commands, for each number of boards")
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--samples", type=int, default=100, help="of inputs")
    parser.add_argument("--period", type=int, default=100)
    args = parser.parse_args()
    program = os.path.abspath(args.native)
    command = ("PYTHONPATH=tests /usr/bin/python3 bench/mqtt_bench.py --native %s --boards %d --seconds %g --idle-seconds %g "
               "--samples %d --period %d" % (os.path.relpath(program, ROOT), args.boards, args.seconds,
                                             args.idle_seconds, args.samples, args.period))
    folder = tempfile.mkdtemp(prefix="serio8-mqtt-bench-")
    try:
        sets = {n: measure_set(program, folder, n, args.seconds, args.idle_seconds, args.period)
                for n in (1, args.boards)}
        (whole, part), board_dir = runner.with_boards(program, args.vboard_lib, "serio8-mqtt-bench-",
                                                      lambda r: measure_inputs(r, folder, args.samples, args.period))
        shutil.rmtree(board_dir, ignore_errors=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("serio8ctl --mqtt, period %d ms, %s, %d cores" % (args.period, program, os.cpu_count()))
    print()
    print("    " + command)
    print()
    print("| Figure | Boards | Median | p99 | Samples | Goal |")
    print("|---|---|---|---|---|---|")
    for n, (times, _, _, _) in sets.items():
        print(row("set -> confirmed outputs", n, times, met(times, SET_GOAL_MS)))
    print(row("inputs -> subscriber", 1, whole, met(whole, args.period + INPUTS_SLACK_MS)))
    print(row("inputs taken by the board -> subscriber", 1, part, ""))
    print()
    print("| CPU per board, s per minute | Boards | Median | Most | Broker |")
    print("|---|---|---|---|---|")
    for n, (_, busy, idle, broker_cpu) in sets.items():
        print("| 10 commands a second | %d | %.2f | %.2f | %.2f |" % (n, median(busy), max(busy), broker_cpu))
        if idle:
            print("| idle | %d | %.2f | %.2f | |" % (n, median(idle), max(idle)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
