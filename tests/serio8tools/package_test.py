"""Tests of the tooling's own package: that its timing agrees with the
exchange code, the board log's rules, the statistics, the control file's
lines, the line channel, the limits on a program under Wine and the calls
of uiauto. From tests/:

    python3 -m unittest serio8tools.package_test
"""
import os
import queue
import re
import sys
import tempfile
import unittest
from unittest import mock

from . import boardlog, control, stats, timing, wine
from .channel import Channel, ChannelClosed
from .failures import Failed, expect

EXCHANGE_CPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shiftlink", "exchange.cpp")


def cpp_waits(text):
    """The exchange code's minimum times (us) by name."""
    return {name: int(value) for name, value in re.findall(r"const\s+int32_t\s+(\w+)\s*=\s*(\d+)\s*;", text)}


class TimingTest(unittest.TestCase):
    def test_the_times_are_those_of_the_exchange_code(self):
        with open(EXCHANGE_CPP) as f:
            waits = cpp_waits(f.read())
        us = timing.US
        self.assertEqual(waits.get("PulseWidth", 0) * us, timing.PULSE_WIDTH_NS)
        self.assertEqual(waits.get("DataSetup", 0) * us, timing.DATA_SETUP_NS)
        self.assertEqual(waits.get("ClockHighTime", 0) * us, timing.CLOCK_HIGH_NS)
        # DTR stays low from one clock pulse to the next for the next bit's setup.
        self.assertEqual(waits["DataSetup"] * us, timing.CLOCK_LOW_NS)
        self.assertEqual((2 * waits["PulseWidth"] + 8 * (waits["DataSetup"] + waits["ClockHighTime"])) * us,
                         timing.EXCHANGE_FLOOR_NS)
        self.assertEqual(timing.EXCHANGE_FLOOR_NS, 200 * us)


def log_text(*lines):
    return boardlog.header_line() + "".join(line + "\n" for line in lines)


class BoardLogTest(unittest.TestCase):
    def test_written_lines_read_back(self):
        text = (boardlog.header_line() + boardlog.request_line(5, "OPEN", boardlog.Levels(0, 1, 0, 1)) +
                boardlog.request_line(6, "INPUT", boardlog.Levels(0, 1, 0, 1), 0xA5) +
                boardlog.outputs_line(7, 0x3C) + boardlog.request_line(8, "FAIL-SET", boardlog.Levels(0, 1, 0, 1)))
        log = boardlog.parse(text)
        self.assertEqual([(e.t, e.name, tuple(e.levels), e.input, e.line) for e in log.events],
                         [(5, "OPEN", (0, 1, 0, 1), None, 2), (6, "INPUT", (0, 1, 0, 1), 0xA5, 3),
                          (8, "FAIL-SET", (0, 1, 0, 1), None, 5)])
        self.assertEqual(log.outputs, [boardlog.Outputs(7, 0x3C)])

    def test_a_line_being_written_is_left_for_later(self):
        whole = log_text("1 GET 0 0 0 0", "2 SET 1 0 0 0")
        for cut in range(len(whole) + 1):
            with self.subTest(cut=cut):
                complete = whole[:whole.rfind("\n", 0, cut) + 1]
                self.assertEqual(boardlog.parse(whole[:cut]), boardlog.parse(complete))

    def test_the_outputs_follower_reads_on_from_where_it_was(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "com3.log")
            follower = boardlog.OutputsFollower(path)
            self.assertEqual(follower.new(), [])
            whole = boardlog.header_line() + boardlog.outputs_line(7, 0x3C) + boardlog.request_line(
                8, "GET", boardlog.Levels(0, 0, 0, 1)) + boardlog.outputs_line(9, 0x81)
            cut = len(whole) - 3
            with open(path, "w") as f:
                f.write(whole[:cut])
            self.assertEqual(follower.new(), [boardlog.Outputs(7, 0x3C)])
            with open(path, "a") as f:
                f.write(whole[cut:])
            self.assertEqual(follower.new(), [boardlog.Outputs(9, 0x81)])
            self.assertEqual(follower.new(), [])

    def test_time_going_back_is_refused(self):
        boardlog.parse(log_text("10 GET 0 0 0 0", "10 SET 1 0 0 0", "# 5 a comment's time counts not"))
        with self.assertRaisesRegex(boardlog.LogError, "line 3: time goes back"):
            boardlog.parse(log_text("10 GET 0 0 0 0", "9 SET 1 0 0 0"))


class StatsTest(unittest.TestCase):
    def test_median_and_percentile(self):
        cases = [
            # values, median, 99th percentile, 50th percentile
            ([3], 3, 3, 3),
            ([4, 1, 3, 2], 2.5, 4, 2),
            (list(range(1, 101)), 50.5, 99, 50),
            (list(range(1, 301)), 150.5, 297, 150),
        ]
        for values, middle, p99, p50 in cases:
            with self.subTest(values=values[:5]):
                self.assertEqual(stats.median(values), middle)
                self.assertEqual(stats.percentile(values, 0.99), p99)
                self.assertEqual(stats.percentile(values, 0.5), p50)
        self.assertNotEqual(stats.median([]), stats.median([]))  # NaN
        self.assertNotEqual(stats.percentile([], 0.5), stats.percentile([], 0.5))


class ControlTest(unittest.TestCase):
    def test_lines_as_the_board_reads_them(self):
        self.assertEqual(control.text(control.inputs(3, 0xA5), control.fail(3), control.delay_us(None, 1000),
                                      control.inputs(255, control.LOOPBACK), control.fail(4, False),
                                      comment="by a test"),
                         "# by a test\ncom3 inputs A5\ncom3 fail 1\ndelay_us 1000\ncom255 inputs loopback\n"
                         "com4 fail 0\n")
        with tempfile.TemporaryDirectory() as board_dir:
            control.write(board_dir, control.inputs(3, 0x01))
            self.assertEqual(os.listdir(board_dir), [control.FILE])
            with open(os.path.join(board_dir, control.FILE)) as f:
                self.assertEqual(f.read(), "com3 inputs 01\n")


class ChannelAndFailureTest(unittest.TestCase):
    def test_answers_in_order_then_the_end(self):
        echo = "import sys\nfor line in sys.stdin:\n    print(line.strip().upper(), flush=True)\n"
        child = Channel([sys.executable, "-c", echo], name="echo")
        self.assertEqual(child.ask("a"), ["A"])
        self.assertEqual(child.quit("b"), 0)
        self.assertEqual(child.answer(), "B")
        with self.assertRaisesRegex(ChannelClosed, "echo ended early"):
            child.answer()

    def test_no_answer_in_time(self):
        child = Channel([sys.executable, "-c", "import sys; sys.stdin.read()"], name="mute")
        with self.assertRaisesRegex(ChannelClosed, "mute: no answer within 0.2 s"):
            child.ask("x", timeout=0.2)
        child.stop()
        self.assertEqual(child.process.returncode, 0)

    def test_expect(self):
        expect(True, "never shown")
        with self.assertRaisesRegex(Failed, "^the boxes$"):
            expect(False, "the boxes")
        with self.assertRaisesRegex(Failed, "^the boxes: got 01, expected 80$"):
            expect(False, "the boxes", "01", "80")


class LimitTest(unittest.TestCase):
    def test_native_limits_are_as_given(self):
        with mock.patch.dict(os.environ, clear=True):
            self.assertEqual(wine.limit(10), 10)
            self.assertEqual(wine.limit(280, starts=2), 280)
            self.assertEqual(wine.Uiauto("build").options, [])

    def test_an_emulated_program_gets_the_slow_start_more_for_each_start(self):
        with mock.patch.dict(os.environ, {"SERIO8_WINE_SLOW_START": "420"}):
            self.assertEqual(wine.limit(10), 430)
            self.assertEqual(wine.limit(280, starts=2), 1120)
            self.assertEqual(wine.Uiauto("build").options, ["--slow", "420"])

    def test_a_channel_waits_by_the_same_limit(self):
        child = Channel([sys.executable, "-c", "import sys; sys.stdin.read()"], name="mute")
        with mock.patch.dict(os.environ, {"SERIO8_WINE_SLOW_START": "420"}), \
                mock.patch.object(child.lines, "get", side_effect=queue.Empty) as get:
            with self.assertRaisesRegex(ChannelClosed, "mute: no answer within 480 s"):
                child.answer()
        get.assert_called_once_with(timeout=480)
        child.stop()


class UiautoTest(unittest.TestCase):
    """A silent failure is Wine's: a question is asked once more, an
    action never twice (a second click would turn a box back)."""

    def test_a_silent_failure(self):
        cases = [  # command, expected exit, what the caller gets, calls made
            ("boxes", 0, "outputs A5 inputs A5", 2),
            ("press", 1, "uiauto ended with exit 1 and said nothing: Wine's doing, not a complaint of uiauto", 1),
        ]
        for command, code, text, calls in cases:
            with self.subTest(command=command), tempfile.TemporaryDirectory() as scratch:
                # A loader that fails silently the first time and answers after.
                count = os.path.join(scratch, "calls")
                loader = os.path.join(scratch, "loader")
                with open(loader, "w") as f:
                    f.write('#!/bin/sh\necho x >> "%s"\n[ "$(wc -l < "%s")" -gt 1 ] || exit 1\n'
                            'echo "outputs A5 inputs A5"\n' % (count, count))
                os.chmod(loader, 0o755)
                ui = wine.Uiauto("build")
                ui.loader, ui.exe, ui.options = loader, "uiauto.exe", []
                with mock.patch("builtins.print"):
                    self.assertEqual(ui.call(command, "TITLE"), (code, text))
                with open(count) as f:
                    self.assertEqual(len(f.readlines()), calls)


if __name__ == "__main__":
    unittest.main()
