#!/usr/bin/env python3
"""comport.dll under Wine as a program in another language meets it: dllrun.exe
loads it by path, finds all 16 operations by name, and against a virtual
board on Com3 switches DTR, RTS and TXD and senses DCD, CTS, DSR and RI, each
seen in the board's log; while TXD is on it calls every operation with the
handle -1, which must give 0 without a request to the driver (no line in the
board's log, the system's last-error code untouched). Once per board input
byte, so that DCD is read both on and off at both places.

    dll_test.py SANDBOX WINDOWS_BUILD VBOARD_LIB [WINE_LOADER] [--once]

WINE_LOADER runs the build's programs: unless given, the loader of the build
that SERIO8_WINE_ARCH names (the wine64 one by default).
"""
import os
import shutil
import subprocess
import sys
import tempfile

from serio8tools import boardlog, wine
from serio8tools.failures import Failed, expect

# --once: the first case alone, which still reads DCD both on and off; for
# an emulated build, where each start of the program costs a minute.
once = "--once" in sys.argv
args = [a for a in sys.argv[1:] if a != "--once"]
sandbox, windows_build, vboard_lib = args[:3]
loader = args[3] if len(args) > 3 else wine.loader()
program = os.path.join(windows_build, wine.DLLRUN)
dll = os.path.join(windows_build, wine.COMPORT_DLL)

EXPORTS = 16
# The board's inputs and the DCD the two readings must give: the first after
# the load pulse on RTS (D0), the second after one clock on DTR (D1).
CASES = {0x02: [0, 1], 0x01: [1, 0]}
# What the board logs for each operation under Wine, and the line that shows
# the operation's effect.
REQUESTS = {
    "ComSetDTR": (["GET", "SET"], "dtr"), "ComSetRTS": (["GET", "SET"], "rts"),
    "ComSetTXD": (None, "txd"),  # SBRK for on, CBRK for off
    "ComGetDCD": (["GET"], "dcd"), "ComGetCTS": (["GET"], None), "ComGetDSR": (["GET"], None),
    "ComGetRI": (["GET"], None),
}


def board_events(log_path):
    """The requests from the program's open on, INPUT lines left out."""
    events = [e for e in boardlog.read(log_path).events if e.kind != boardlog.INPUT]
    opens = [i for i, e in enumerate(events) if e.kind == "OPEN"]
    return events[opens[0]:] if opens else []


def expected_tail(steps):
    """From the program's steps, the requests each must have left at the end
    of the log (before CLOSE): (EVENT, line, level, step). The last request
    of a step shows its effect on `line`; None where nothing is to be seen."""
    tail = []
    for name, value, result in steps:
        kinds, line = REQUESTS[name]
        if kinds is None:
            kinds = ["SBRK" if value else "CBRK"]
        tail.extend((kind, None, None, name) for kind in kinds[:-1])
        tail.append((kinds[-1], line, result if name.startswith("ComGet") else value, name))
    return tail


def run_case(inputs, dcd_expected):
    board_dir = tempfile.mkdtemp(prefix="serio8-dll-test-")
    try:
        check_case(inputs, dcd_expected, board_dir)
    except Failed:
        print("board directory kept: %s" % board_dir)
        raise
    shutil.rmtree(board_dir, ignore_errors=True)


def check_case(inputs, dcd_expected, board_dir):
    run = subprocess.run(
        [sys.executable, sandbox, "--board", "3=%02X" % inputs, "--board-dir", board_dir, "--vboard-lib", vboard_lib,
         "--", loader, program, wine.windows_path(dll), "Com3"],
        capture_output=True, text=True, timeout=wine.limit(240))
    print(run.stdout, end="")
    expect(run.returncode == 0, "dllrun ended with %d: %s" % (run.returncode, run.stderr[-2000:]))
    lines = [line.split() for line in run.stdout.splitlines()]

    found = [w[1] for w in lines if w[0] == "export" and w[2] == "found"]
    expect(len(found) == EXPORTS, "%d of %d exports found by name" % (len(found), EXPORTS))

    idle = {w[1]: (int(w[2]), w[3]) for w in lines if w[0] == "idle"}
    expect(len(idle) == EXPORTS, "%d operations called with the handle -1, not %d" % (len(idle), EXPORTS))
    for name, (result, last_error) in sorted(idle.items()):
        expect(result == 0, "%s with the handle -1 gave %d, not 0" % (name, result))
        # ComClose(0) goes to the system by design; all others must not.
        expect(name == "ComClose" or last_error == "kept",
               "%s with the handle -1 changed the last-error code: the system was asked" % name)

    steps = [(w[1], int(w[2]), int(w[3])) for w in lines if w[0] == "step"]
    expect(any(w[0] == "open" for w in lines), "Com3 did not open")
    expect(["closed", "1"] in lines, "Com3 was not closed")
    for name, value, result in steps:
        if name.startswith("ComSet"):
            expect(result != 0, "%s %d failed" % (name, value))
    dcd = [result for name, _, result in steps if name == "ComGetDCD"]
    expect(dcd == dcd_expected, "inputs %02X: DCD read %s, expected %s" % (inputs, dcd, dcd_expected))
    for name in ["ComGetCTS", "ComGetDSR", "ComGetRI"]:
        expect([r for n, _, r in steps if n == name] == [0], "%s should read the board's 0" % name)

    events = board_events(boardlog.path(board_dir, 3))
    expect(events and events[-1].name == "CLOSE", "the board's log should end with CLOSE")
    tail = expected_tail(steps)
    seen = events[-1 - len(tail):-1]
    kinds = [e.name for e in seen]
    expect(kinds == [t[0] for t in tail], "the board's log ends in %s, the steps ask for %s"
           % (kinds, [t[0] for t in tail]))
    for event, (kind, line, level, name) in zip(seen, tail):
        if line is not None:
            expect(getattr(event.levels, line) == level, "%s: the board shows %s %s, expected %d at %s"
                   % (name, event.name, tuple(event.levels), level, kind))
    # The calls with the handle -1 came between TXD on and TXD off: nothing may
    # lie between those two in the log.
    expect(kinds[-2:] == ["SBRK", "CBRK"], "a request reached the board between TXD on and off: %s" % kinds[-3:])


def main():
    wine.require(windows_build, wine.DLLRUN, wine.COMPORT_DLL)
    try:
        for inputs, dcd in list(CASES.items())[:1 if once else None]:
            run_case(inputs, dcd)
    except Failed as failure:
        sys.exit("FAIL: %s" % failure)
    print("ok: %d exports found by name, 0 for the handle -1 without a request, lines switched and sensed"
          % EXPORTS)


if __name__ == "__main__":
    main()
