#!/usr/bin/env python3
"""Checks every exchange with the shift-register board in a virtual board log.

    PYTHONPATH=tests tests/checker/checkexchange.py LOG [--json PATH|-] [--min-exchanges N] [--quiet]

What an exchange is, and what it must hold, is the tooling's one rule
(tests/serio8tools/exchanges.py): 36 line operations in order (the load
pulse, eight bits D0 first of TXD, DCD read and DTR clock, the strobe pulse),
each switch changing its own line only, a rising DTR edge for every bit (the
first exchange after a failure may find DTR left on), the minimum times of
tests/serio8tools/timing.py (RTS pulse >= 20 us, DCD read to DTR on >= 10 us,
DTR high and low >= 10 us, the whole exchange >= 200 us), and no request
between two exchanges. An exchange cut short by a request the board failed on
purpose is counted as interrupted, not as a violation. The log is read by
tests/serio8tools/boardlog.py: a last line still being written is left for
later.

Prints per phase min/median/max, the exchange time (median, p99, max) against
its floor of 200 us, the poll period (median, p99), and the bytes sent and
read. --json writes the exchanges and the findings as JSON ('-': to standard
output, instead of the text). Exit code: 0 all good, 1 a violation (or fewer
exchanges than --min-exchanges), 2 the log cannot be read.
"""
import argparse
import dataclasses
import json
import sys

from serio8tools import boardlog, exchanges, summary
from serio8tools.timing import EXCHANGE_FLOOR_NS, US


def print_text(s, violations):
    print("exchanges: %d, violations: %d, interrupted by failed requests: %d, first clock without edge "
          "(DTR already on): %d" % (s["exchanges"], s["violations"], s["interrupted"], s["first_clock_without_edge"]))
    print("opens: %d, closes: %d, failed requests: %d, requests while the port was set up: %d"
          % (s["opens"], s["closes"], s["failed_requests"], s["setup_requests"]))
    if s["phases_ns"]:
        print("\n".join(summary.phase_lines(s["phases_ns"])))
    if "exchange_ns" in s:
        e = s["exchange_ns"]
        print("exchange time: median %.1f us, p99 %.1f us, max %.1f us; floor %d us, median/floor %.2f"
              % (e["median"] / US, e["p99"] / US, e["max"] / US, EXCHANGE_FLOOR_NS // US, e["ratio"]))
    if "period_ns" in s:
        p = s["period_ns"]
        print("poll period: median %.2f ms, p99 %.2f ms (%d intervals)"
              % (p["median"] / 1e6, p["p99"] / 1e6, p["count"]))
    print("bytes sent: %s" % (" ".join("%s x%d" % kv for kv in sorted(s["outputs_sent"].items())) or "none"))
    print("bytes read: %s" % (" ".join("%s x%d" % kv for kv in sorted(s["inputs_read"].items())) or "none"))
    if s["board_outputs"]:
        print("4094 outputs, as they changed: %s" % " ".join(s["board_outputs"]))
    if s["inputs_set"]:
        print("4021 inputs set: %s" % " ".join(s["inputs_set"]))
    for v in violations:
        print("VIOLATION: %s" % v.message)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("log")
    parser.add_argument("--json", metavar="PATH", help="write the exchanges as JSON ('-': standard output)")
    parser.add_argument("--min-exchanges", type=int, default=0, metavar="N")
    parser.add_argument("--quiet", action="store_true", help="print only the violations")
    args = parser.parse_args(argv)
    try:
        log = boardlog.read(args.log)
    except (OSError, boardlog.LogError) as e:
        print("checkexchange: %s" % e, file=sys.stderr)
        return 2
    result = exchanges.check(log.events)
    s = summary.summary(result, log.outputs)
    failed = bool(result.violations)
    if s["exchanges"] < args.min_exchanges:
        result.violations.append(exchanges.Violation(0, "only %d exchanges, expected at least %d"
                                                     % (s["exchanges"], args.min_exchanges)))
        failed = True
    if args.json:
        data = dict(summary=s, exchanges=[x.to_json() for x in result.exchanges],
                    violations=[dataclasses.asdict(v) for v in result.violations])
        if args.json == "-":
            json.dump(data, sys.stdout, indent=1)
            print()
        else:
            with open(args.json, "w") as f:
                json.dump(data, f, indent=1)
    if args.json != "-":
        if args.quiet:
            for v in result.violations:
                print("VIOLATION: %s" % v.message)
        else:
            print_text(s, result.violations)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
