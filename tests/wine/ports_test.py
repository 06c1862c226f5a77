#!/usr/bin/env python3
"""The port table's short form: serio8.exe under Wine on every port profile
(tools/ports/profiles.txt) for a few seconds per board mode, each outcome
checked against what the profile's behaviour must give.

    ports_test.py SANDBOX WINDOWS_BUILD VBOARD_LIB [--seconds S]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

from serio8tools import control, profiles, timing
from serio8tools.failures import Failed, expect

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PORTTABLE = os.path.join(ROOT, "tools/ports/porttable.py")

# Per profile: whether the 4094 follows the boxes ("follow", or "00": stays
# all 0) and whether the reads are right ("right", "wrong": the fixed inputs
# never read, "stale": many reads wrong).
EXPECTED = {
    "native": ("follow", "right"),
    "usb-live": ("follow", "right"),
    "usb-pushed-16ms": ("follow", "right"),
    "usb-pushed-1ms": ("follow", "right"),
    # The cached status lags the line by up to 1 ms, but two line changes of
    # 2 ms each stand between a clock edge and the read after it.
    "usb-cached": ("follow", "right"),
    "usb-no-break": ("00", "right"),
    "usb-cdc": ("00", "wrong"),
    "hypothetical-fast-cached": ("follow", "stale"),
}

SETTINGS = {name: settings for name, settings, _ in profiles.read()}


def least_exchange_ms(settings):
    """The least exchange that a profile's request times imply: its line
    changes and its readings of DCD, each taking at least its time."""
    us = {s.key: int(s.value) for s in control.parse(settings) if s.key in ("change_us", "status_us")}
    return (timing.LINE_CHANGES * us.get("change_us", 0) + timing.DCD_READS * us.get("status_us", 0)) / 1000


def judge(row):
    name = row["profile"]
    expect(not row["failures"], "%s: the run failed: %s" % (name, "; ".join(row["failures"])))
    expect(row.get("exit_code") == 0, "%s: the program ended with %s" % (name, row.get("exit_code")))
    outputs, reads = EXPECTED[name]
    least_ms = least_exchange_ms(SETTINGS[name])
    modes = row["modes"]
    for mode, m in modes.items():
        where = "%s, %s" % (name, mode)
        expect(m["exchanges"] >= 5 * m["samples"], "%s: only %d exchanges in %d s" % (where, m["exchanges"],
                                                                                     m["samples"]))
        expect(m["unanswered"] == 0, "%s: %d round trips to the window unanswered" % (where, m["unanswered"]))
        expect(m["exchange_ms"][0] >= least_ms, "%s: the exchange took %.1f ms, less than the port's %.0f ms"
               % (where, m["exchange_ms"][0], least_ms))
        expect(90 <= m["period_ms"] <= 130, "%s: poll period %.1f ms" % (where, m["period_ms"]))
        if outputs == "follow":
            expect(m["outputs_match"] == m["samples"], "%s: the 4094 matched the boxes in %d of %d samples"
                   % (where, m["outputs_match"], m["samples"]))
        else:
            expect(m["outputs_seen"] == [0], "%s: the 4094's outputs should stay 00, were %s"
                   % (where, " ".join("%02X" % b for b in m["outputs_seen"])))
    fixed = modes["fixed"]
    if reads == "right":
        for mode, m in modes.items():
            expect(m["bad_reads"] == 0 and m["inputs_match"] == m["samples"],
                   "%s, %s: %d of %d exchanges read wrong, the boxes matched the board %d of %d times"
                   % (name, mode, m["bad_reads"], m["exchanges"], m["inputs_match"], m["samples"]))
    elif reads == "wrong":
        expect(fixed["bad_reads"] == fixed["exchanges"] and fixed["inputs_match"] == 0,
               "%s: the fixed inputs should never be read: %d of %d reads wrong" % (name, fixed["bad_reads"],
                                                                                  fixed["exchanges"]))
    else:
        bad = sum(m["bad_reads"] for m in modes.values())
        total = sum(m["exchanges"] for m in modes.values())
        expect(bad > total // 2, "%s: a stale status should spoil most reads, spoilt %d of %d" % (name, bad, total))
    expect(row["violations"] == 0, "%s: the exchange checker's rule found %d violations: %s"
           % (name, row["violations"], row["violation_examples"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sandbox")
    parser.add_argument("windows_build")
    parser.add_argument("vboard_lib")
    parser.add_argument("--seconds", type=float, default=3)
    args = parser.parse_args()
    started = time.monotonic()
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        code = subprocess.call([sys.executable, PORTTABLE, "--seconds", str(args.seconds), "--json", out.name,
                                "--sandbox", args.sandbox, "--windows-build", args.windows_build,
                                "--vboard-lib", args.vboard_lib], timeout=1500)
        rows = json.load(out)
    try:
        expect(sorted(row["profile"] for row in rows) == sorted(EXPECTED),
               "profiles and expectations differ: %s" % sorted(row["profile"] for row in rows))
        failures = []
        for row in rows:
            try:
                judge(row)
                print("%s: as expected" % row["profile"])
            except Failed as failure:
                failures.append(str(failure))
                print("FAIL: %s" % failure)
        expect(not failures and code == 0, "%d profiles not as expected (porttable exit %d)" % (len(failures), code))
    except Failed as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        print("took %.0f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
