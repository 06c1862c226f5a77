#!/usr/bin/env python3
"""The exchange of the program's own library under Wine, against the virtual
board on Com3: loopback, inputs set while it runs, a board that fails every
request and one that answers slowly. The checker must pass on the whole log.

    vboard_test.py SANDBOX WINDOWS_BUILD VBOARD_LIB CHECKER
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from serio8tools import boardlog, control, wine
from serio8tools.channel import Channel, ChannelClosed
from serio8tools.failures import Failed, expect
from serio8tools.stats import median, percentile
from serio8tools.timing import EXCHANGE_FLOOR_NS, REQUESTS, US

sandbox, windows_build, vboard_lib, checker = sys.argv[1:5]
wine.require(windows_build, wine.SHIFTRUN)
program = os.path.join(windows_build, wine.SHIFTRUN)

TIMING_EXCHANGES = 300
SLOW_US = 1000  # what each request takes on the slow board


class Program:
    """shiftrun.exe in the sandbox, one command and its answers at a time."""

    def __init__(self, board_dir):
        self.channel = Channel(
            [sys.executable, sandbox, "--board", "3=loopback", "--board-dir", board_dir, "--vboard-lib", vboard_lib,
             "--", wine.WINE, program, "Com3"], name="shiftrun", stderr=subprocess.PIPE)

    def answer(self):
        return self.channel.answer()

    def send(self, command, answers=1):
        return self.channel.ask(command, answers)

    def exchange(self, output, count=1, period_ms=0):
        """Runs exchanges; returns the input bytes and durations (us) it printed."""
        lines = self.send("x %02X %d %d" % (output, count, period_ms), count)
        result = []
        for line in lines:
            word, value, micros = line.split()
            expect(word == "in", "unexpected answer %r" % line)
            result.append((int(value, 16), int(micros)))
        return result

    def quit(self):
        return self.channel.quit()

    def stop(self):
        """Ends a run that went wrong: end of input ends shiftrun, and the
        sandbox then takes Wine down with it."""
        self.channel.stop()


def main():
    board_dir = tempfile.mkdtemp(prefix="serio8-vboard-test-")
    log_path = boardlog.path(board_dir, 3)
    sent = []  # every byte sent, in order, with what the program read back

    def run(output, count=1, period_ms=0):
        got = program.exchange(output, count, period_ms)
        sent.extend((output & 0xFF, value) for value, _ in got)
        return got

    try:
        program = Program(board_dir)
        try:
            exercise(program, run, board_dir)
        finally:
            program.stop()
        check_log(board_dir, log_path, sent)
    except (Failed, ChannelClosed) as failure:
        print("FAIL: %s" % failure)
        print("board directory kept: %s" % board_dir)
        sys.exit("a check failed")
    shutil.rmtree(board_dir, ignore_errors=True)
    print("ok: loopback, inputs, failures, a slow board and every exchange in the log")


def exercise(program, run, board_dir):
    first = program.answer()
    expect(first.startswith("open "), "Com3 should open, got %r" % first)

    # Opened as the program opens its port (DTR dropped again after the
    # driver raised it), even the first exchange clocks all eight bits in:
    # from the next one on, loopback reads back what the exchange before sent.
    run(0x00)
    previous = 0x00
    for value in [0x01, 0x80, 0xA5, 0x5A, 0xFF, 0x00, 0x3C]:
        got = run(value)[0][0]
        expect(got == previous, "loopback: after sending %02X the board should give it back, got %02X"
               % (previous, got))
        previous = value

    # Inputs set on the board while the program runs.
    for value in [0x01, 0x80, 0xA5]:
        control.write(board_dir, control.inputs(3, value))
        got = run(0x00)[0][0]
        expect(got == value, "inputs %02X set on the board, read %02X" % (value, got))

    # Timing over many exchanges.
    durations = [micros for _, micros in run(0x55, TIMING_EXCHANGES, 1)]
    print("program's own measure of %d exchanges: median %d us, max %d us" %
          (len(durations), median(durations), max(durations)))

    # The adapter pulled: every request fails, the exchange reads 0; then back.
    control.write(board_dir, control.inputs(3, 0xA5), control.fail(3))
    for _ in range(3):
        got = run(0x0F)[0][0]
        expect(got == 0, "a board that fails every request must read 00, got %02X" % got)
    control.write(board_dir, control.inputs(3, 0xA5))
    got = run(0x0F)[0][0]
    expect(got == 0xA5, "after the failures the board should read A5 again, got %02X" % got)

    # A slow board: each request takes 1 ms.
    control.write(board_dir, control.inputs(3, 0xC3), control.delay_us(3, SLOW_US))
    slow = run(0x96, 2)
    expect(all(value == 0xC3 for value, _ in slow), "a slow board should still read C3: %s" % slow)
    expect(all(micros > REQUESTS * SLOW_US * 0.9 for _, micros in slow), "1 ms per request should show: %s" % slow)
    control.write(board_dir, control.inputs(3, control.LOOPBACK))

    # Closing and opening again: the driver raises DTR as it sets the port up,
    # which clocks the board once (the 96 it held moves one place down, to
    # 4B); the opening drops DTR again, so the first exchange is complete: it
    # reads 4B back, and the next one all of the byte it sent.
    answer = program.send("open Com3")[0]
    expect(answer.startswith("open "), "Com3 should open again, got %r" % answer)
    got = run(0x81)[0][0]
    expect(got == 0x4B, "loopback after the reopen: expected 96 clocked once, 4B, got %02X" % got)
    got = run(0x42)[0][0]
    expect(got == 0x81, "loopback after the reopen: the first exchange's byte whole, expected 81, got %02X" % got)
    got = run(0x00)[0][0]
    expect(got == 0x42, "loopback after the reopen: expected 42, got %02X" % got)

    code = program.quit()
    expect(code == 0, "shiftrun should end with 0, got %d" % code)


def check_log(board_dir, log_path, sent):

    # The whole log through the checker.
    report = os.path.join(board_dir, "exchanges.json")
    check = subprocess.run([sys.executable, checker, log_path, "--json", report], capture_output=True, text=True)
    print(check.stdout, end="")
    expect(check.returncode == 0, "the checker found violations:\n%s%s" % (check.stdout, check.stderr))
    with open(report) as f:
        data = json.load(f)
    exchanges = data["exchanges"]
    served = [pair for pair in sent if not (pair[0] == 0x0F and pair[1] == 0)]  # failed ones leave no exchange
    expect(len(exchanges) == len(served), "%d exchanges in the log, %d served" % (len(exchanges), len(served)))
    seen = [(x["output"], x["input"]) for x in exchanges]
    expect(seen == served, "the bytes on the lines differ from those the program sent and read")
    s = data["summary"]
    expect(s["first_clock_without_edge"] == 0, "every exchange, the first after each open too, must clock D0 in "
           "on a rising edge; %d did not" % s["first_clock_without_edge"])
    expect((s["opens"], s["closes"]) == (2, 2), "opens/closes: %d/%d" % (s["opens"], s["closes"]))
    expect(s["failed_requests"] > 0 and s["interrupted"] == 0, "failed requests %d, interrupted exchanges %d"
           % (s["failed_requests"], s["interrupted"]))
    slow_seen = [x for x in exchanges if x["duration_ns"] > REQUESTS * SLOW_US * US * 0.9]
    expect(len(slow_seen) == 2, "two slow exchanges expected, found %d" % len(slow_seen))

    # The 4094's outputs hold each byte sent once its strobe pulse is over.
    changes = boardlog.read(log_path).outputs
    for x in exchanges:
        held = [value for t, value in changes if t <= x["end_ns"]]
        held = held[-1] if held else None
        if x["first_clock_without_edge"]:
            continue  # its first bit never went in
        expect(held == x["output"], "after the exchange at line %d the 4094 should show %02X, shows %s"
               % (x["line"], x["output"], held))

    timed = [x["duration_ns"] for x in exchanges if x["output"] == 0x55]
    if timed:
        print("the board's measure of the same %d: median %.1f us (%.2f x %d us), p99 %.1f us, max %.1f us" %
              (len(timed), median(timed) / US, median(timed) / EXCHANGE_FLOOR_NS, EXCHANGE_FLOOR_NS // US,
               percentile(timed, 0.99) / US, max(timed) / US))


if __name__ == "__main__":
    main()
