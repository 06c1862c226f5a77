#!/usr/bin/python3
"""Tests of waveform.py: reading the board log, the VCD it writes, the exchanges it finds
(the log's reader and the exchange rule are the tooling's own, tests/serio8tools), and of
the README's timing diagram: what a logic analyzer's decoder reads from its VCD, and
whether docs/exchange.png is still what its command draws.

    test_waveform.py --loggen PATH/TO/waveform_loggen [unittest options]
"""

import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import exchange_picture
import waveform
from serio8tools import boardlog, exchanges
from serio8tools.timing import CD4021_CLOCK_TO_Q_NS, EXCHANGE_FLOOR_NS, PULSE_WIDTH_NS

README_PICTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "exchange.png")
# sigrok's SPI decoder on the board's lines: DTR clocks, DCD is the 4021's
# data out, TXD the 4094's data in, least significant bit first; RTS is low
# while the bits of an exchange are shifted (the load and the strobe pulse
# frame them), so it serves as an active-low chip select and keeps any lone
# clock between exchanges (the driver's DTR at the open) out of the bytes.
SPI = "spi:clk=DTR:miso=DCD:mosi=TXD:cs=RTS:cs_polarity=active-low:bitorder=lsb-first"

LOGGEN = None
HEADER = boardlog.header_line()


def run_loggen(*args):
    return subprocess.run([LOGGEN, *args], check=True, capture_output=True, text=True).stdout


def read_vcd(text):
    """A strict reader of the VCD subset the tool writes: (variables by id, [(time, id, value)])."""
    declarations, _, body = text.partition("$enddefinitions $end\n")
    if not body:
        raise AssertionError("no $enddefinitions")
    variables = {}
    for declaration in re.findall(r"\$(\w+)(.*?)\$end", declarations, re.S):
        keyword, content = declaration[0], declaration[1].split()
        if keyword == "var":
            kind, width, ident, name = content[0], int(content[1]), content[2], content[3]
            if kind != "wire" or ident in variables:
                raise AssertionError(f"bad $var {content}")
            variables[ident] = (name, width)
        elif keyword not in ("version", "comment", "timescale", "scope", "upscope", "date"):
            raise AssertionError(f"unknown declaration ${keyword}")
    if not re.search(r"\$timescale\s+1\s*ns\s+\$end", declarations):
        raise AssertionError("no 1 ns timescale")
    changes = []
    time = None
    in_dumpvars = False
    for line in body.splitlines():
        if line.startswith("#"):
            new = int(line[1:])
            if time is not None and new <= time:
                raise AssertionError(f"time #{new} after #{time}")
            time = new
        elif line == "$dumpvars":
            in_dumpvars = True
        elif line == "$end" and in_dumpvars:
            in_dumpvars = False
        else:
            scalar = re.fullmatch(r"([01xz])(\S+)", line)
            vector = re.fullmatch(r"b([01xz]+) (\S+)", line)
            match = scalar or vector
            if time is None or match is None or match.group(2) not in variables:
                raise AssertionError(f"bad value change {line!r}")
            if (variables[match.group(2)][1] == 1) != (scalar is not None):
                raise AssertionError(f"width mismatch in {line!r}")
            changes.append((time, match.group(2), match.group(1)))
    return variables, changes


def rising_edges(variables, changes, name):
    ident = next(i for i, (n, _) in variables.items() if n == name)
    edges, level = 0, None
    for _, i, value in changes:
        if i == ident:
            edges += level == "0" and value == "1"
            level = value
    return edges


class ParseTest(unittest.TestCase):
    def test_malformed_logs_are_refused(self):
        cases = [
            ("no header", "10 OPEN 0 0 0 0\n"),
            ("another version", "# serio8 vboard log 2\n10 OPEN 0 0 0 0\n"),
            ("a field missing", HEADER + "10 SET 0 0 0\n"),
            ("INPUT without its byte", HEADER + "10 INPUT 0 0 0 0\n"),
            ("a level of 2", HEADER + "10 SET 0 2 0 0\n"),
            ("an unknown event", HEADER + "10 TIOCMGET 0 0 0 0\n"),
            ("a failed INPUT", HEADER + "10 FAIL-INPUT 0 0 0 0 5A\n"),
            ("time going back", HEADER + "20 GET 0 0 0 0\n10 GET 0 0 0 0\n"),
            ("a time that is no number", HEADER + "1e3 GET 0 0 0 0\n"),
        ]
        for name, text in cases:
            with self.subTest(name), self.assertRaises(boardlog.LogError):
                boardlog.parse(text)

    def test_a_get_is_a_read_unless_a_switch_follows(self):
        cases = [
            # log body, which of its requests are DCD reads
            ("1 GET 0 0 0 0\n2 SET 1 0 0 0\n", [False, False]),
            # BIS and BIC change one bit without a read: the GET is a read of its own.
            ("1 GET 0 0 0 0\n2 BIS 0 1 0 0\n", [True, False]),
            ("1 GET 0 0 0 0\n2 BIC 0 0 0 0\n", [True, False]),
            ("1 GET 0 0 0 0\n2 FAIL-SET 0 0 0 0\n", [False, False]),
            ("1 GET 0 0 0 0\n2 GET 0 0 0 1\n", [True, True]),
            ("1 GET 0 0 0 1\n2 SBRK 0 0 1 1\n", [True, False]),
            ("1 GET 0 0 0 0\n", [True]),
            ("1 FAIL-GET 0 0 0 0\n2 GET 0 0 0 0\n", [False, True]),
            ("1 GET 0 0 0 0\n# a comment\n\n2 INPUT 0 0 0 0 FF\n3 SET 0 1 0 0\n", [False, False]),
        ]
        for body, reads in cases:
            with self.subTest(body=body):
                events = boardlog.parse(HEADER + body).events
                found = exchanges.dcd_reads(events)
                self.assertEqual([e.line in found for e in events if e.kind != boardlog.INPUT], reads)


class GeneratedLogTest(unittest.TestCase):
    """Logs of the real exchange code over the test double, written by waveform_loggen."""

    def vcd_of(self, log):
        out = io.StringIO()
        waveform.write_vcd(boardlog.parse(log).events, out, source="test")
        return read_vcd(out.getvalue())

    def test_vcd_holds_the_four_lines_and_every_clock_edge(self):
        variables, changes = self.vcd_of(run_loggen("--exchanges", "3"))
        names = {name for name, _ in variables.values()}
        self.assertLessEqual({"RTS", "DTR", "TXD", "DCD", "DCD_read"}, names)
        # The driver raises DTR when the port is opened and the opening drops
        # it again at once: one edge before the first exchange, then eight
        # in every exchange, the first one included.
        self.assertEqual(rising_edges(variables, changes, "DTR"), 1 + 8 + 8 + 8)
        self.assertEqual(rising_edges(variables, changes, "DCD_read"), 3 * 8)
        self.assertEqual(rising_edges(variables, changes, "RTS"), 3 * 2)

    def test_refused_requests_are_marked_and_move_no_line(self):
        log = run_loggen("--exchanges", "3", "--fail-from", "1", "--fail-to", "2")
        variables, changes = self.vcd_of(log)
        self.assertEqual(rising_edges(variables, changes, "request_refused"), 36)
        self.assertEqual(rising_edges(variables, changes, "RTS"), 2 * 2)

    def test_exchanges_are_decoded_least_significant_bit_first(self):
        # waveform_loggen sends 0xA5, 0x3C, 0x01, 0x80 and offers 0x96, 0x0F, 0x80, 0x01.
        cases = [
            # loggen arguments, (output, input) of each complete exchange
            (["--exchanges", "4"], [(0xA5, 0x96), (0x3C, 0x0F), (0x01, 0x80), (0x80, 0x01)]),
            (["--exchanges", "4", "--fail-from", "2", "--fail-to", "3"], [(0xA5, 0x96), (0x3C, 0x0F), (0x80, 0x01)]),
            (["--exchanges", "1"], [(0xA5, 0x96)]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                found = waveform.complete_exchanges(boardlog.parse(run_loggen(*args)).events)
                self.assertEqual([(ex.output, ex.input) for ex in found], expected)
                for ex in found:
                    self.assertGreaterEqual(ex.duration_ns, EXCHANGE_FLOOR_NS)
                    self.assertGreaterEqual(ex.load[1] - ex.load[0], PULSE_WIDTH_NS)
                    self.assertGreaterEqual(ex.strobe[1] - ex.strobe[0], PULSE_WIDTH_NS)

    def test_dcd_follows_a_rising_clock_edge_after_the_4021s_delay(self):
        log = run_loggen("--exchanges", "3")
        events = boardlog.parse(log).events
        # Where the log says a rising edge changed DCD, relative to its start.
        shifted = [b.t - events[0].t for a, b in zip(events, events[1:])
                   if (a.levels.dtr, b.levels.dtr) == (0, 1) and a.levels.dcd != b.levels.dcd]
        variables, changes = self.vcd_of(log)
        ids = {name: ident for ident, (name, _) in variables.items()}
        rises, level = set(), {}
        for t, ident, value in changes:
            if ident == ids["DTR"] and level.get(ident) == "0" and value == "1":
                rises.add(t)
            level[ident] = value
        dcd = [t for t, ident, _ in changes if ident == ids["DCD"]]
        self.assertEqual(len(shifted), 9, "the inputs 96, 0F and 80 change DCD at 9 clocks")
        self.assertEqual([t for t in dcd if t - CD4021_CLOCK_TO_Q_NS in rises],
                         [t + CD4021_CLOCK_TO_Q_NS for t in shifted])
        self.assertFalse(set(dcd) & rises, "no change of DCD at the very nanosecond of a rising edge")

    def test_png_of_one_exchange(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is not installed (Debian: python3-matplotlib)")
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "board.log")
            png = os.path.join(scratch, "exchange.png")
            with open(log, "w") as f:
                f.write(run_loggen("--exchanges", "3"))
            self.assertEqual(waveform.main([log, "--png", png, "-n", "2"]), 0)
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            # There is no fourth complete exchange to draw.
            self.assertEqual(waveform.main([log, "--png", png, "-n", "4"]), 1)


def sigrok_spi(vcd, annotation):
    """The bytes sigrok's SPI decoder reads from VCD, one class of annotation."""
    # Idle stretches (the 100 ms between exchanges) shrink to 0.1 ms: the
    # decoder then has a million samples to go through, not 300 million.
    out = subprocess.run(["sigrok-cli", "-I", "vcd:compress=100000", "-i", vcd, "-P", SPI, "-A", "spi=" + annotation],
                         check=True, capture_output=True, text=True).stdout
    return [int(value, 16) for value in re.findall(r"^spi-1: ([0-9A-F]{2})$", out, re.M)]


class ReadmePictureTest(unittest.TestCase):
    """The README's timing diagram and its VCD, as exchange_picture.py makes them."""

    def test_sigrok_decodes_both_bytes_of_every_exchange_in_the_vcd(self):
        if shutil.which("sigrok-cli") is None:
            self.skipTest("sigrok-cli is not installed (Debian: sigrok-cli; scripts/deps.sh test)")
        log = exchange_picture.make_log(LOGGEN)
        found = waveform.complete_exchanges(boardlog.parse(log).events)
        self.assertEqual(len(found), 3)
        with tempfile.TemporaryDirectory() as scratch:
            vcd = os.path.join(scratch, "board.vcd")
            exchange_picture.draw(log, vcd=vcd)
            self.assertEqual(sigrok_spi(vcd, "mosi-data"), [ex.output for ex in found], "the bytes sent, on TXD")
            self.assertEqual(sigrok_spi(vcd, "miso-data"), [ex.input for ex in found], "the bytes read, on DCD")

    def test_the_picture_in_the_tree_is_what_its_command_draws_now(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is not installed (Debian: python3-matplotlib)")
        why = exchange_picture.stale(LOGGEN, README_PICTURE)
        self.assertIsNone(why, "docs/exchange.png is stale: draw it again with PYTHONPATH=tests tools/waveform/exchange_picture.py "
                          "--loggen %s --png docs/exchange.png" % LOGGEN)
        # And the check can fail: a picture of another log, and one whose
        # pixels differ though its text names the right log.
        with tempfile.TemporaryDirectory() as scratch:
            other = os.path.join(scratch, "other.png")
            exchange_picture.draw(run_loggen("--exchanges", "3", "--request-us", "3"), png=other)
            self.assertRegex(exchange_picture.stale(LOGGEN, other), "^drawn from ")
            with open(README_PICTURE, "rb") as f:
                data = bytearray(f.read())
            data[-100] ^= 0xFF  # inside the last image data, before the end chunk
            with open(other, "wb") as f:
                f.write(data)
            self.assertEqual(exchange_picture.stale(LOGGEN, other),
                             "the same log now draws other pixels (the drawing changed)")


if __name__ == "__main__":
    if "--loggen" in sys.argv:
        at = sys.argv.index("--loggen")
        LOGGEN = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    if LOGGEN is None:
        sys.exit("usage: test_waveform.py --loggen PATH/TO/waveform_loggen")
    unittest.main()
