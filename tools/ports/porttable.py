#!/usr/bin/env python3
"""What serio8 does on each kind of serial port, simulated: the x64
serio8.exe under Wine, in the sandbox, with the virtual board behind Com3
behaving like each port of profiles.txt in turn, and a table of what came out.

    PYTHONPATH=tests tools/ports/porttable.py [--seconds N] [--only NAME]... [--json FILE]

For each profile the program is started once and polls for N seconds
(default 30) with a loopback board and then N seconds with the board's inputs
fixed (A5), the port's settings staying the same; the output boxes change
every second. The table gives, per profile:

  exchange     the exchange's time, median and 99th percentile, in ms
  period       the poll period's median, in ms
  4094=boxes   of the samples taken once a second (settled 0.7 s after the
               boxes changed), how many found the 4094's outputs equal to the
               output boxes
  inputs=board how many found the input boxes equal to the board's inputs
               (with loopback: the 4094's outputs)
  bad reads    of the exchanges, how many read a byte other than the board's
               inputs at the load pulse, and of those how many were shifted
               by one bit (each bit read one clock late)
  window       the window's round trip (WM_NULL), median and max, in ms, and
               whether any went unanswered
  checker      violations that the exchange checker's rule finds in the log:
               on slow or stale ports some are expected (minimum times held
               by the program but seen late, a wrong order never)

Needs the windows-x64 and wine presets built (build/windows-x64,
build/wine/tests/vboard/libvboard.so); the paths can be given.
"""
import argparse
import bisect
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from serio8tools import boardlog, control, exchanges, wine
from serio8tools.failures import Failed
from serio8tools.profiles import PROFILES, read as read_profiles
from serio8tools.session import Session
from serio8tools.stats import median, percentile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXED = 0xA5
PATTERN = [0x01, 0x80, 0xA5, 0x5A, 0xFF, 0x00, 0x3C, 0xC3, 0x0F, 0xF0, 0x81, 0x7E]
STEP_S = 1.0
SETTLE_S = 0.7
MODES = ("loopback", "fixed")


# ---- Inside the sandbox ----------------------------------------------------

def inside(args):
    board_dir = os.environ["SERIO8_VBOARD_DIR"]
    port = control.parse(args.settings, com=3)
    results = dict(modes={}, failures=[])
    session = Session(args.windows_build, board_dir)
    try:
        n = 0
        for mode in MODES:
            inputs = control.inputs(3, control.LOOPBACK if mode == "loopback" else FIXED)
            session.control(inputs, *port)
            phase = dict(start_ns=time.monotonic_ns(), samples=[], trips=[], unanswered=0)
            end = time.monotonic() + args.seconds
            while time.monotonic() < end:
                step_end = time.monotonic() + STEP_S
                byte = PATTERN[n % len(PATTERN)]
                n += 1
                session.outputs(byte)
                time.sleep(max(0.0, SETTLE_S - STEP_S + (step_end - time.monotonic())))
                words = session.panel.ask("boxes")
                phase["samples"].append((time.monotonic_ns(), int(words[1], 16), int(words[3], 16)))
                trips = session.ping(3, 20, 5000)
                phase["trips"].append(trips["max_us"])
                phase["unanswered"] += trips["failed"]
                time.sleep(max(0.0, step_end - time.monotonic()))
            phase["end_ns"] = time.monotonic_ns()
            results["modes"][mode] = phase
        results["alive"] = session.alive()
        results["exit_code"] = session.close()
    except Failed as failure:
        results["failures"].append(str(failure))
        session.kill()
    with open(os.path.join(board_dir, "results.json"), "w") as f:
        json.dump(results, f)
    return 0


# ---- Outside: one sandbox per profile, then the log ------------------------

def level_at(timeline, t):
    """The byte of a [(t, byte)] timeline in effect at t (0 before it)."""
    i = bisect.bisect_right([when for when, _ in timeline], t)
    return timeline[i - 1][1] if i else 0


def judge(mode, phase, log, found):
    """The figures of one mode from the samples and the board's log."""
    outputs = [(o.t, o.byte) for o in log.outputs]

    def board_inputs(t):
        return level_at(outputs, t) if mode == "loopback" else FIXED

    xs = [x for x in found.exchanges if phase["start_ns"] <= x.start_ns and x.end_ns <= phase["end_ns"]]
    durations = [x.duration_ns for x in xs]
    periods = [b.start_ns - a.start_ns for a, b in zip(xs, xs[1:])]
    # The load pulse takes the inputs in when RTS rises at the board.
    bad = [x for x in xs if x.input != board_inputs(x.load[0])]
    shifted = [x for x in bad if x.input >> 1 == board_inputs(x.load[0]) & 0x7F]
    samples = phase["samples"]
    return dict(
        exchanges=len(xs),
        exchange_ms=(median(durations) / 1e6, percentile(durations, 0.99) / 1e6),
        period_ms=median(periods) / 1e6,
        samples=len(samples),
        outputs_match=sum(1 for t, out, _ in samples if level_at(outputs, t) == out),
        inputs_match=sum(1 for t, _, seen in samples if seen == board_inputs(t)),
        outputs_seen=sorted({byte for t, byte in outputs if phase["start_ns"] <= t <= phase["end_ns"]}
                            | {level_at(outputs, phase["start_ns"])}),
        bad_reads=len(bad),
        shifted_reads=len(shifted),
        trip_ms=(median(phase["trips"]) / 1e3, max(phase["trips"]) / 1e3) if phase["trips"] else (None, None),
        unanswered=phase["unanswered"],
    )


def measure(profile, args):
    name, settings, _ = profile
    board_dir = tempfile.mkdtemp(prefix="serio8-port-%s-" % name)
    started = time.monotonic()
    code = subprocess.call([sys.executable, args.sandbox, "--display", "--board", "3=loopback", "--board-dir",
                            board_dir, "--vboard-lib", args.vboard_lib, "--", sys.executable,
                            os.path.abspath(__file__), "--inside", args.windows_build, settings,
                            "--seconds", str(args.seconds)],
                           timeout=2 * len(MODES) * args.seconds + 600)
    row = dict(profile=name, settings=settings, failures=[], wall_s=0.0)
    try:
        with open(os.path.join(board_dir, "results.json")) as f:
            results = json.load(f)
    except OSError:
        row["failures"].append("no results (sandbox exit %d), board directory %s kept" % (code, board_dir))
        return row
    row["failures"] = results["failures"]
    row["alive"] = results.get("alive", False)
    row["exit_code"] = results.get("exit_code")
    log = boardlog.read(boardlog.path(board_dir, 3))
    found = exchanges.check(log.events)
    row["violations"] = len(found.violations)
    row["violation_examples"] = sorted({v.message.split(": ", 1)[-1].split(" lasted")[0]
                                        for v in found.violations})[:4]
    row["modes"] = {mode: judge(mode, phase, log, found) for mode, phase in results["modes"].items()}
    row["wall_s"] = time.monotonic() - started
    if not row["failures"]:
        shutil.rmtree(board_dir, ignore_errors=True)
    else:
        row["failures"].append("board directory %s kept" % board_dir)
    return row


def verdict(row):
    """One phrase for the table in docs/ports.md: what a user of this port gets."""
    if row["failures"] or "modes" not in row:
        return "run failed"
    m = row["modes"]
    outputs = sum(x["outputs_match"] for x in m.values()) / max(1, sum(x["samples"] for x in m.values()))
    # Loopback alone cannot tell inputs never read from outputs never set.
    fixed = [m["fixed"]] if "fixed" in m else list(m.values())
    inputs = sum(x["inputs_match"] for x in fixed) / max(1, sum(x["samples"] for x in fixed))
    slow = max(x["period_ms"] for x in m.values()) > 110
    said = []
    if all(x["outputs_seen"] == [0] for x in m.values()):
        said.append("outputs stay 00")
    elif outputs < 0.5:
        said.append("outputs do not follow the boxes")
    elif outputs < 1:
        said.append("outputs sometimes wrong")
    if inputs < 0.5:
        said.append("inputs wrong")
    elif inputs < 1:
        said.append("inputs sometimes wrong")
    shifted = sum(x["shifted_reads"] for x in m.values())
    if shifted > 0.5 * sum(x["bad_reads"] for x in m.values()):
        said.append("reads shifted by a bit")
    elif shifted:
        said.append("reads stale, some shifted by a bit")
    if slow:
        said.append("polls slower than 100 ms")
    if not said:
        return "works" + (", exchange %.0f ms" % max(x["exchange_ms"][0] for x in m.values())
                          if max(x["exchange_ms"][0] for x in m.values()) > 1 else "")
    return "; ".join(said)


def fraction(a, b):
    return "%d/%d" % (a, b)


def table(rows):
    """The rows as a Markdown table, one line per profile and mode."""
    lines = ["| Port | Board | Exchange median / p99 | Poll period | 4094 = boxes | Inputs = board | "
             "Bad reads (shifted) | Window round trip median / max | Checker | Verdict |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        if "modes" not in row:
            lines.append("| %s | | | | | | | | | run failed: %s |" % (row["profile"], "; ".join(row["failures"])))
            continue
        for i, (mode, m) in enumerate(row["modes"].items()):
            trip = ("%.1f / %.1f ms%s" % (m["trip_ms"][0], m["trip_ms"][1],
                                          ", %d unanswered" % m["unanswered"] if m["unanswered"] else "")
                    if m["trip_ms"][0] is not None else "-")
            lines.append("| %s | %s | %s / %s ms | %.1f ms | %s | %s | %s (%d) | %s | %s | %s |" % (
                row["profile"] if i == 0 else "", mode if mode == "loopback" else "fixed %02X" % FIXED,
                ms(m["exchange_ms"][0]), ms(m["exchange_ms"][1]), m["period_ms"],
                fraction(m["outputs_match"], m["samples"]), fraction(m["inputs_match"], m["samples"]),
                fraction(m["bad_reads"], m["exchanges"]), m["shifted_reads"], trip,
                ("%d violations" % row["violations"] if row["violations"] else "clean") if i == 0 else "",
                verdict(row) if i == 0 else ""))
    return "\n".join(lines)


def ms(value):
    return "%.2f" % value if value < 10 else "%.0f" % value


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        parser = argparse.ArgumentParser()
        parser.add_argument("windows_build")
        parser.add_argument("settings")
        parser.add_argument("--seconds", type=float, default=30)
        return inside(parser.parse_args(sys.argv[2:]))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=30, help="per profile and board mode (default 30)")
    parser.add_argument("--only", action="append", metavar="NAME", help="this profile only (repeatable)")
    parser.add_argument("--profiles", default=PROFILES)
    parser.add_argument("--json", metavar="FILE", help="the rows as JSON too ('-': standard output)")
    parser.add_argument("--sandbox", default=os.path.join(ROOT, "tests/sandbox/sandbox.py"))
    parser.add_argument("--windows-build", default=os.path.join(ROOT, "build/windows-x64"))
    parser.add_argument("--vboard-lib", default=os.path.join(ROOT, "build/wine/tests/vboard/libvboard.so"))
    args = parser.parse_args()
    wine.require(args.windows_build, wine.SERIO8, wine.UIAUTO)
    if not os.path.exists(args.vboard_lib):
        raise SystemExit("missing %s: build the wine preset first" % args.vboard_lib)
    args.windows_build = os.path.abspath(args.windows_build)
    profiles = read_profiles(args.profiles)
    if args.only:
        unknown = set(args.only) - {p[0] for p in profiles}
        if unknown:
            raise SystemExit("no such profile: %s" % ", ".join(sorted(unknown)))
        profiles = [p for p in profiles if p[0] in args.only]
    rows = []
    for profile in profiles:
        print("%s: %s" % (profile[0], profile[1]), file=sys.stderr, flush=True)
        rows.append(measure(profile, args))
        print("  %.0f s, %s" % (rows[-1]["wall_s"], verdict(rows[-1])), file=sys.stderr, flush=True)
    print(table(rows))
    if args.json:
        text = json.dumps(rows, indent=1)
        if args.json == "-":
            print(text)
        else:
            with open(args.json, "w") as f:
                f.write(text + "\n")
    return 1 if any(row["failures"] for row in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
