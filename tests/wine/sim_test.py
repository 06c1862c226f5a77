#!/usr/bin/env python3
"""serio8ctl on the boards it simulates itself (sim: names): every command
with no board, no port and nothing preloaded. Natively the Linux build
alone; under Wine the Windows build in the sandbox, whose boards it does not
use.

    sim_test.py --native PROGRAM GROUP
    sim_test.py SANDBOX WINDOWS_BUILD VBOARD_LIB wine

GROUP is commands (a plain read, --out, a watch with its logs and its stop,
the probe, --serve through its API and page, a pulled adapter in every
command, names that are none), selftest (the verdict for each simulated
fault, as the self-test words it) or wine (a sound board and a stuck bit,
two starts under Wine).
"""
import os
import re
import shutil
import signal
import sys
import tempfile
import time

from serio8tools import runner, serve, wine
from serio8tools.failures import Failed, expect

PROGRAM = "ctl/serio8ctl.exe"
EXIT_OK, EXIT_USAGE, EXIT_NO_PORT, EXIT_FAULT = 0, 1, 2, 3


def verdict_of(stdout):
    found = re.findall(r"^verdict: (\S+)$", stdout, re.M)
    expect(len(found) == 1, "one verdict line", found, "one")
    return found[0]


# The self-test on sim:loopback with each fault the sim takes: (what, the
# options after "sim:loopback", the verdict, its findings). A fault the
# self-test names finds the same verdict as on the virtual board (ctl_test.py's
# SELF_TEST).
SELF_TEST = [
    ("a sound board", "", "all-right", []),
    ("output D2 stuck at 0", ",stuck0=04", "bit-faults", ["finding: D2 stuck at 0 (4094 pin 13, 4021 pin 14)"]),
    ("output D4 stuck at 1", ",stuck1=10", "bit-faults", ["finding: D4 stuck at 1 (4094 pin 7, 4021 pin 4)"]),
    ("input D0 stuck at 0", ",in-stuck0=01", "bit-faults", ["finding: D0 stuck at 0 (4094 pin 11, 4021 pin 1)"]),
    ("input D6 stuck at 1", ",in-stuck1=40", "bit-faults", ["finding: D6 stuck at 1 (4094 pin 5, 4021 pin 6)"]),
    ("outputs D2 and D3 swapped", ",swap=2", "bit-faults",
     ["finding: D2 swapped with D3 (4094 pins 13 and 14, 4021 pins 14 and 13)"]),
    ("inputs D5 and D6 swapped", ",in-swap=5", "bit-faults",
     ["finding: D5 swapped with D6 (4094 pins 6 and 5, 4021 pins 5 and 6)"]),
    ("two faults at once", ",stuck0=01,in-stuck1=80", "bit-faults",
     ["finding: D0 stuck at 0 (4094 pin 11, 4021 pin 1)", "finding: D7 stuck at 1 (4094 pin 4, 4021 pin 7)"]),
    ("every input stuck at 1", ",in-stuck1=FF", "all-one", []),
    ("DCD not wired", ",no-dcd", "all-zero", []),
    ("a port without a break", ",no-break", "all-zero", []),
    ("a port without a break, one input pinned high", ",no-break,in-stuck1=01", "outputs-never-follow", []),
    ("RTS held until DTR changes", ",rts-waits", "inputs-never-change", []),
    ("two swaps that make a ring of three bits", ",swap=3,in-swap=2", "unclear", []),
]


def self_test(r, options, verdict, findings):
    code, out, _ = r.run("sim:loopback" + options, "--self-test")
    got = (code, verdict_of(out), re.findall(r"^finding: .*$", out, re.M))
    wanted = (EXIT_OK if verdict == "all-right" else EXIT_FAULT, verdict, findings)
    expect(got == wanted, "self-test on sim:loopback%s: exit code, verdict, findings" % options, got, wanted)
    expect(len(re.findall(r"^sent [0-9A-F]{2} read [0-9A-F]{2} (ok|wrong)$", out, re.M)) == 20,
           "self-test on sim:loopback%s: a line per pattern" % options)
    return got[1]


def group_selftest(r):
    seen = []
    for what, options, verdict, findings in SELF_TEST:
        seen.append((what, options or "-", self_test(r, options, verdict, findings)))
    print("\nself-test verdicts on simulated boards:")
    for what, options, got in seen:
        print("  %-48s %-28s -> %s" % (what, options, got))


# Names that are none: the reason in one line, then where to read more;
# nothing opened, nothing on stdout.
BAD_NAMES = [
    ("sim:", "not sim:"),
    ("sim:loopback,stuck0=4G", "not stuck0=4G"),
    ("sim:A5,swap=7", "not swap=7"),
    ("sim:A5,bogus", "not bogus"),
    ("sim:lookback", "not lookback"),
]

# A plain read: (name, --out or None, what it prints). Each run starts a new
# board, whose outputs hold 00.
READS = [
    ("sim:A5", None, "A5"),
    ("sim:a5", "3C", "A5"),
    ("sim:A5,in-stuck0=01", None, "A4"),
    ("sim:A5,in-swap=0", None, "A6"),
    ("sim:loopback", "A5", "00"),
    ("sim:A5,no-dcd", None, "00"),
]


def group_commands(r):
    for name, part in BAD_NAMES:
        _, out, err = r.run(name, "--self-test", code=EXIT_USAGE)
        first = err.splitlines()[0] if err else ""
        expect(first.startswith("serio8ctl: a simulated board is sim:loopback or sim:HH, then options after commas (")
               and part in first and "stuck0=HH" in first and "pulled" in first and out == "",
               "the reason for %s" % name, first, "serio8ctl: a simulated board is ... (the forms) ..., %s" % part)

    for name, out_byte, printed in READS:
        args = [name] + (["--out", out_byte] if out_byte else [])
        _, out, _ = r.run(*args, code=EXIT_OK)
        expect(out == printed + "\n", "serio8ctl %s" % " ".join(args), out.strip(), printed)

    # The adapter pulled: exit 2 in every command, the name given.
    for args in [(), ("--watch", "--duration", "1"), ("--self-test",), ("--probe", "--slow-us", "1000"),
                 ("--serve", "127.0.0.1:0")]:
        _, out, err = r.run("sim:A5,pulled", *args, code=EXIT_NO_PORT)
        expect(out == "" and "sim:A5,pulled refuses line requests" in err, "a pulled adapter %s" % (args,),
               (out, err.strip()), "nothing on stdout, the name given")

    check_watch(r)
    check_probe(r)
    check_serve(r)


def check_watch(r):
    """A watch on a loopback board: the byte sent comes back from the second
    exchange on, each exchange in the CSV, and a stop signal ends it with 0."""
    csv_path = os.path.join(r.board_dir, "watch.csv")
    vcd_path = os.path.join(r.board_dir, "watch.vcd")
    _, out, _ = r.run("sim:loopback", "--watch", "--out", "3C", "--period", "20", "--duration", "1",
                      "--csv", r.file(csv_path), "--vcd", r.file(vcd_path), code=EXIT_OK)
    lines = out.splitlines()
    # The first line comes with the first exchange, at once (a busy machine
    # holds it a few milliseconds).
    expect(len(lines) == 3 and re.fullmatch(r"0\.0\d\d 00", lines[0]) is not None and lines[1].endswith(" 3C") and
           re.fullmatch(r"end 1\.\d{3}", lines[2]) is not None, "the watch's lines", lines,
           "0.0xx 00, SECONDS 3C, end 1.xxx")
    with open(csv_path) as f:
        rows = f.read().splitlines()
    inputs = [row.split(",")[2] for row in rows[1:]]
    expect(rows[0] == "seconds,outputs,inputs" and 35 <= len(inputs) <= 51 and inputs[0] == "00" and
           set(inputs[1:]) == {"3C"} and all(row.split(",")[1] == "3C" for row in rows[1:]),
           "the CSV: 3C sent every 20 ms, read back from the second exchange", rows[:3], "about 50 rows")
    with open(vcd_path) as f:
        expect("$var wire 1" in f.read(), "the VCD has its wires")

    stop = r.STOP_SIGNALS[-1]
    with tempfile.TemporaryFile(mode="w+") as out, tempfile.TemporaryFile(mode="w+") as err:
        process = r.start("sim:A5", "--watch", "--period", "20", out=out, err=err)
        deadline = time.monotonic() + wine.limit(60)
        while True:
            out.seek(0)
            if out.read().strip():
                break
            expect(process.poll() is None and time.monotonic() < deadline, "the watch under way", process.poll(),
                   "running, a line printed")
            time.sleep(0.05)
        process.send_signal(stop)
        code = process.wait(timeout=wine.limit(60))
        out.seek(0)
        lines = out.read().splitlines()
    expect(code == EXIT_OK and lines[0] == "0.000 A5" and lines[-1].endswith(" interrupted"),
           "a watch ended by %s" % signal.Signals(stop).name, (code, lines), "0, A5, end SECONDS interrupted")


def check_probe(r):
    """The probe: a live status reads the same fast and slow; inputs all 0
    cannot tell."""
    for name, verdict in [("sim:A5", "all-right"), ("sim:00", "undecided"), ("sim:A5,no-dcd", "undecided")]:
        _, out, _ = r.run(name, "--probe", "--slow-us", "1000", code=EXIT_OK)
        times = re.findall(r"^time (\w+) median \d+ us max \d+ us$", out, re.M)
        expect((verdict_of(out), sorted(times)) == (verdict, ["dcd", "dtr", "exchange", "rts", "txd"]),
               "probe on %s: verdict and times" % name, (verdict_of(out), sorted(times)), verdict)


def check_serve(r):
    """--serve on a loopback board: the page, and a byte set through the API
    that comes back at the inputs; a stop ends it with 0."""
    served = serve.Served(r, "sim:loopback", "--serve", "127.0.0.1:0", "--period", "20")
    try:
        expect(served.url.startswith("http://127.0.0.1:"), "the URL printed", served.url, "http://127.0.0.1:PORT/")
        status, headers, page = served.request("GET", "/")
        expect(status == 200 and headers.get("content-type", "").startswith("text/html") and "<html" in page.lower(),
               "the page", (status, headers.get("content-type")), "200, text/html")
        status, _, state = served.request("GET", "/api/state")
        expect(status == 200 and state["port"] == "sim:loopback" and state["condition"] == "ok",
               "the state names the simulated board", state, "port sim:loopback, condition ok")
        status, _, _ = served.request("PUT", "/api/outputs", {"outputs": "5A"})
        expect(status == 200, "PUT /api/outputs", status, 200)
        deadline = time.monotonic() + wine.limit(10)
        while True:
            _, _, state = served.request("GET", "/api/state")
            if state["outputs"] == "5A" and state["inputs"] == "5A":
                break
            expect(time.monotonic() < deadline, "the byte set comes back at the inputs", state, "outputs and inputs 5A")
            time.sleep(0.05)
    finally:
        code, polls, out, err = served.stop()
    expect(code == EXIT_OK and polls is not None and polls > 0, "--serve stopped", (code, polls, err.strip()),
           "0, end SECONDS polls N")


def group_wine(r):
    """Two starts: the sim runs the same under Wine."""
    self_test(r, "", "all-right", [])
    self_test(r, ",stuck1=10", "bit-faults", ["finding: D4 stuck at 1 (4094 pin 7, 4021 pin 4)"])


GROUPS = {"commands": group_commands, "selftest": group_selftest, "wine": group_wine}


def main():
    if sys.argv[1] == "--inside":
        windows_build, group = sys.argv[2:4]
        r = runner.WineRunner(os.path.join(windows_build, PROGRAM))
        sys.exit(runner.run_group(r, "sim_test", group, lambda: GROUPS[group](r)))
    if sys.argv[1] == "--native":
        program, group = sys.argv[2:4]
        board_dir = tempfile.mkdtemp(prefix="serio8-sim-test-")
        r = runner.SimRunner(os.path.abspath(program), board_dir)
        code = runner.run_group(r, "sim_test", group, lambda: GROUPS[group](r))
    else:
        sandbox, windows_build, vboard_lib, group = sys.argv[1:5]
        wine.require(windows_build, PROGRAM)
        code, board_dir = runner.in_sandbox(sandbox, vboard_lib, "serio8-sim-test-",
                                            [os.path.abspath(__file__), "--inside", os.path.abspath(windows_build),
                                             group])
    if code != 0:
        sys.exit("serio8ctl on simulated boards: failed (its files are kept in %s)" % board_dir)
    shutil.rmtree(board_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
