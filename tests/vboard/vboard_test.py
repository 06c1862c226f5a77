#!/usr/bin/env python3
"""The virtual board's library without Wine: a Python child, with the library
preloaded, makes the requests that Wine's serial driver makes.

    vboard_test.py LIBVBOARD CHECKER

The board's log is read by the tooling's reader (tests/serio8tools/boardlog.py)
and its control file written by the tooling's writer (control.py).
"""
import errno
import fcntl
import json
import os
import pty
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from serio8tools import boardlog, control

TIOCSBRK, TIOCCBRK = 0x5427, 0x5428
RTS, DTR, CAR = termios.TIOCM_RTS, termios.TIOCM_DTR, termios.TIOCM_CAR


def child(steps):
    """Runs the steps in this (preloaded) process and prints one result each.
    A ("switch", name, line, on) step is a SET of the lines that the GET just
    before it returned, with that line changed: what Wine does."""
    fds = {}
    lines = {}
    results = []
    for step in steps:
        op, name = step[0], step[1] if len(step) > 1 else None
        if op == "switch":
            bits = lines.get(name, 0)
            op, step = "set", ("set", name, bits | step[2] if step[3] else bits & ~step[2])
        try:
            start = time.monotonic()
            if op == "open":
                fds[name] = os.open(step[2], os.O_RDWR | os.O_NOCTTY)
                result = fds[name]
            elif op == "close":
                os.close(fds.pop(name))
                result = 0
            elif op == "dup2":
                os.dup2(fds[step[2]], fds[name])
                result = 0
            elif op == "sleep":
                time.sleep(step[2])
                result = 0
            elif op == "control":
                control.write(name, *(control.Setting(*setting) for setting in step[2]))
                result = 0
            elif op == "get":
                result = struct.unpack("i", fcntl.ioctl(fds[name], termios.TIOCMGET, struct.pack("i", 0)))[0]
                lines[name] = result
            elif op in ("set", "bis", "bic"):
                request = {"set": termios.TIOCMSET, "bis": termios.TIOCMBIS, "bic": termios.TIOCMBIC}[op]
                fcntl.ioctl(fds[name], request, struct.pack("i", step[2]))
                result = 0
            else:
                fcntl.ioctl(fds[name], TIOCSBRK if op == "sbrk" else TIOCCBRK)
                result = 0
            results.append(dict(result=result, seconds=time.monotonic() - start))
        except OSError as e:
            results.append(dict(errno=e.errno))
    print(json.dumps(results))


def switch(name, line, on):
    """A line switched the way Wine does it: read, then write all lines."""
    return [("get", name), ("switch", name, line, on)]


def exchange(name, output):
    """One exchange as the program makes it, without the waits."""
    steps = switch(name, RTS, 1) + switch(name, RTS, 0)
    for k in range(8):
        steps += [("sbrk" if output >> k & 1 else "cbrk", name), ("get", name)]
        steps += switch(name, DTR, 1) + switch(name, DTR, 0)
    return steps + switch(name, RTS, 1) + switch(name, RTS, 0)


def dcd_byte(steps, results, n):
    """The byte read by exchange n: its GETs that no switch follows, LSB first."""
    reads = [results[i]["result"] & CAR != 0 for i, step in enumerate(steps)
             if step[0] == "get" and (i + 1 == len(steps) or steps[i + 1][0] != "switch")]
    return sum(1 << k for k, bit in enumerate(reads[8 * n:8 * n + 8]) if bit)


class Board(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="serio8-vboard-lib-")
        self.ptys = {}
        for com in (3, 4):
            master, slave = pty.openpty()
            self.ptys[com] = (master, os.ttyname(slave))
            os.close(slave)
        self.control(control.inputs(3, control.LOOPBACK))

    def tearDown(self):
        for master, _ in self.ptys.values():
            os.close(master)
        shutil.rmtree(self.dir, ignore_errors=True)

    def control(self, *settings):
        control.write(self.dir, *settings)

    def run_child(self, steps, boards=(3,)):
        """Runs the steps in a child with the library preloaded."""
        expanded = [self.resolve(step) for step in steps]
        env = dict(os.environ, LD_PRELOAD=LIBRARY, SERIO8_VBOARD_DIR=self.dir,
                   SERIO8_VBOARD_PORTS=",".join("%d=%s" % (c, self.ptys[c][1]) for c in boards))
        out = subprocess.run([sys.executable, "-B", os.path.abspath(__file__), "--child", json.dumps(expanded)],
                             env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def resolve(self, step):
        if step[0] == "open":
            return ("open", step[1], self.ptys[step[2]][1] if isinstance(step[2], int) else step[2])
        if step[0] == "control":
            return ("control", self.dir, step[1])
        return step

    def log(self, com=3):
        return boardlog.read(boardlog.path(self.dir, com)).events

    def events(self, com=3):
        return [e.name for e in self.log(com)]

    def test_exchanges_in_loopback_read_back_the_byte_before(self):
        steps = [("open", "p", 3)] + exchange("p", 0xA5) + exchange("p", 0x3C)
        results = self.run_child(steps)
        self.assertEqual(dcd_byte(steps, results, 1), 0xA5)
        check = subprocess.run([sys.executable, "-B", CHECKER, boardlog.path(self.dir, 3), "--json", "-"],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 1, "no waits: the checker must find every minimum broken")
        data = json.loads(check.stdout)
        self.assertEqual([(x["output"], x["input"]) for x in data["exchanges"]], [(0xA5, 0x00), (0x3C, 0xA5)])

    def test_the_registers_outlast_the_process_that_closed_the_port(self):
        # The first process leaves A5 in the 4094 (stages and outputs); the
        # next one, in loopback, reads it back with its first exchange.
        state = boardlog.state_path(self.dir, 3)
        wine_open = switch("p", DTR, 1) + switch("p", DTR, 0)  # the driver raises DTR, the opening drops it
        cases = [
            # what happens between the two processes, what the second one does first, what it reads
            ("the state kept", None, [], 0xA5),
            ("one clock at the open: every bit one place down", None, wine_open, 0x52),
            ("no state file: a board at power-up", "remove", [], 0x00),
            ("a state file that cannot be read", "garble", [], 0x00),
        ]
        for what, between, first, expected in cases:
            with self.subTest(what):
                self.run_child([("open", "p", 3)] + exchange("p", 0xA5) + [("close", "p")])
                self.assertTrue(os.path.exists(state))
                if between == "remove":
                    os.unlink(state)
                elif between == "garble":
                    with open(state, "w") as f:
                        f.write("cd4094 stages\n")
                steps = [("open", "p", 3)] + first + exchange("p", 0x00)
                results = self.run_child(steps)
                self.assertEqual(dcd_byte(steps, results, 0), expected)
                with open(boardlog.path(self.dir, 3)) as f:
                    self.assertEqual(" STATE cd4094 stages A5 outputs A5 " in f.read(), between is None)
                for path in (boardlog.path(self.dir, 3), state):
                    if os.path.exists(path):
                        os.unlink(path)

    def test_inputs_reach_dcd_lsb_first(self):
        for value in (0x01, 0x80, 0xA5):
            with self.subTest(value="%02X" % value):
                self.control(control.inputs(3, value))
                steps = [("open", "p", 3)] + exchange("p", 0)
                results = self.run_child(steps)
                self.assertEqual(dcd_byte(steps, results, 0), value)
                self.assertIn(value, [e.input for e in self.log() if e.kind == boardlog.INPUT])
                os.unlink(boardlog.path(self.dir, 3))

    def test_a_reused_descriptor_number_is_not_taken_for_the_board(self):
        results = self.run_child([("open", "p", 3), ("get", "p"), ("close", "p"),
                                  ("open", "n", "/dev/null"), ("get", "n"),
                                  ("open", "q", 3), ("get", "q"), ("close", "q")])
        self.assertEqual(results[0]["result"], results[3]["result"], "the descriptor number should be reused")
        self.assertEqual(results[4].get("errno"), errno.ENOTTY, "/dev/null must get the real answer")
        self.assertEqual(self.events(), ["OPEN", "GET", "CLOSE", "OPEN", "GET", "CLOSE"])

    def test_a_pseudo_terminal_without_a_board_gets_the_real_answer(self):
        results = self.run_child([("open", "p", 4), ("get", "p")])
        self.assertIn("errno", results[1])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "com4.log")))

    def test_the_lines_drop_when_the_last_descriptor_closes(self):
        self.run_child([("open", "a", 3), ("open", "b", 3), ("bis", "a", DTR | RTS), ("sbrk", "a"), ("get", "b"),
                        ("close", "a"), ("close", "b"), ("open", "c", "/dev/null"), ("dup2", "c", "c")])
        log = self.log()
        self.assertEqual([(e.name, *e.levels) for e in log if e.kind in ("OPEN", "CLOSE", "BIS", "SBRK")],
                         [("OPEN", 0, 0, 0, 0), ("BIS", 1, 1, 0, 0), ("SBRK", 1, 1, 1, 0),
                          ("OPEN", 1, 1, 1, 0), ("CLOSE", 1, 1, 1, 0), ("CLOSE", 0, 0, 0, 0)])

    def test_dup2_over_a_board_descriptor_closes_it(self):
        # ("dup2", target, source): the board's descriptor replaced by /dev/null.
        self.run_child([("open", "p", 3), ("get", "p"), ("open", "n", "/dev/null"), ("dup2", "p", "n"),
                        ("get", "p")])
        self.assertEqual(self.events(), ["OPEN", "GET", "CLOSE"])
        # The other way round nothing of the board closes.
        os.unlink(boardlog.path(self.dir, 3))
        self.run_child([("open", "p", 3), ("get", "p"), ("open", "n", "/dev/null"), ("dup2", "n", "p"),
                        ("get", "p")])
        self.assertEqual(self.events(), ["OPEN", "GET", "GET"])

    def test_failing_and_slow_requests(self):
        results = self.run_child([("open", "p", 3), ("get", "p"),
                                  ("control", [control.fail(3)]), ("get", "p"), ("set", "p", DTR), ("sbrk", "p"),
                                  ("control", [control.delay_us(None, 3000)]), ("get", "p"), ("bis", "p", DTR)])
        self.assertEqual([r.get("errno") for r in results[3:6]], [errno.EIO] * 3)
        self.assertGreaterEqual(results[7]["seconds"], 0.003)
        self.assertGreaterEqual(results[8]["seconds"], 0.003)
        # The control file without inputs puts them back to 00 (INPUT); a
        # process that ends without closing logs no CLOSE.
        self.assertEqual([(e.name, *e.levels) + ((e.input,) if e.kind == boardlog.INPUT else ())
                          for e in self.log()][1:],
                         [("GET", 0, 0, 0, 0), ("INPUT", 0, 0, 0, 0, 0x00), ("FAIL-GET", 0, 0, 0, 0),
                          ("FAIL-SET", 0, 0, 0, 0), ("FAIL-SBRK", 0, 0, 0, 0),
                          ("GET", 0, 0, 0, 0), ("BIS", 0, 1, 0, 0)])

    def test_two_boards_have_their_own_inputs_and_logs(self):
        self.control(control.inputs(None, 0x01), control.inputs(4, 0x00))
        results = self.run_child([("open", "a", 3), ("open", "b", 4), ("bis", "a", RTS), ("bis", "b", RTS),
                                  ("get", "a"), ("get", "b")], boards=(3, 4))
        self.assertEqual((results[4]["result"] & CAR, results[5]["result"] & CAR), (CAR, 0))
        self.assertEqual(self.events(3), ["INPUT", "OPEN", "BIS", "GET"])
        self.assertEqual(self.events(4), ["INPUT", "OPEN", "BIS", "GET"])

    def test_faults_and_port_behaviours_at_the_board(self):
        """Each key of the control file, through two exchanges as Wine makes
        them: the 4094's outputs afterwards and the byte the second one read."""
        cases = [  # settings, output byte sent twice, outputs, inputs, byte read
            ([], 0xA5, 0xA5, 0x5A, 0x5A),
            ([control.output_stuck0(3, 0x81)], 0xFF, 0x7E, 0x00, 0x00),
            ([control.output_stuck1(3, 0x80)], 0x00, 0x80, 0x00, 0x00),
            ([control.input_stuck0(3, 0x0F)], 0x00, 0x00, 0xFF, 0xF0),
            ([control.input_stuck1(3, 0x10)], 0x00, 0x00, 0x00, 0x10),
            ([control.output_swap(3, 0)], 0x01, 0x02, 0x00, 0x00),
            ([control.input_swap(3, 6)], 0x00, 0x00, 0x40, 0x80),
            ([control.dcd_wired(3, False)], 0x00, 0x00, 0xFF, 0x00),
            ([control.break_(3, False)], 0xFF, 0x00, 0xA5, 0xA5),
            ([control.rts_waits_for_dtr(3)], 0xFF, 0x00, 0xFF, 0x00),
            ([control.output_stuck1(None, 0x01), control.input_swap(3, 0)], 0x00, 0x01, control.LOOPBACK, 0x02),
        ]
        for settings, output, outputs, inputs, read in cases:
            with self.subTest(settings=[x.text() for x in settings]):
                self.control(control.inputs(3, inputs), *settings)
                steps = [("open", "p", 3)] + exchange("p", output) + exchange("p", output)
                results = self.run_child(steps)
                log = boardlog.read(boardlog.path(self.dir, 3))
                self.assertEqual(log.outputs[-1].byte, outputs)
                self.assertEqual(dcd_byte(steps, results, 1), read)
                os.unlink(boardlog.path(self.dir, 3))

    def test_every_key_is_logged_with_its_value_and_has_a_writer(self):
        self.control(control.change_us(3, 10), control.status(3, control.CACHED), control.output_swap(3, 2))
        self.run_child([("open", "p", 3), ("get", "p")])
        with open(boardlog.path(self.dir, 3)) as f:
            logged = dict(line.split()[3:5] for line in f if " CONTROL " in line)
        self.assertEqual((logged["change_us"], logged["status"], logged["output_swap"]), ("10", "cached", "2"))
        self.assertEqual(logged["break"], "1", "the defaults are logged too")
        writers = {key.rstrip("_") for key in dir(control) if callable(getattr(control, key))}
        self.assertEqual(set(logged) - writers, set(), "control.py has no writer for these keys")

    def test_time_per_change_and_per_status_read(self):
        """A GET takes status_us, a SBRK change_us, and Wine's GET and SET for
        one switch of RTS or DTR together change_us, as one Windows request.
        The change takes thirty times the read, so that a GET charged with a
        change stands out even on a machine too busy to keep a few ms."""
        status, change = 0.002, 0.060
        self.control(control.status_us(3, int(status * 1e6)), control.change_us(3, int(change * 1e6)))
        results = self.run_child([("open", "p", 3), ("get", "p"), ("sbrk", "p"), ("get", "p"),
                                  ("switch", "p", DTR, 1), ("cbrk", "p"), ("set", "p", 0)])
        seconds = [r["seconds"] for r in results]
        self.assertGreaterEqual(seconds[1], status)
        self.assertLess(seconds[1], change, "a GET is a read, not a change")
        self.assertGreaterEqual(seconds[2], change)
        self.assertGreaterEqual(seconds[3] + seconds[4], change)
        self.assertGreaterEqual(seconds[4], change - status)
        self.assertGreaterEqual(seconds[5], change)
        self.assertGreaterEqual(seconds[6], change, "a SET after a change is a change of its own")

    def test_a_cached_status_is_the_last_report(self):
        """The 4021 loaded with D0 on: a live read sees it at once, a cached
        one only once a report came, here 30 ms after the change (the periodic
        reports, 1000 s apart, do not come during the test)."""
        for settings, first, later in (([], CAR, CAR),
                                       ([control.status(3, control.CACHED), control.status_period_us(3, 10 ** 9),
                                         control.status_after_change_us(3, 30000)], 0, CAR)):
            with self.subTest(settings=[x.text() for x in settings]):
                self.control(control.inputs(3, 0x01), *settings)
                results = self.run_child([("open", "p", 3), ("bis", "p", RTS), ("get", "p"),
                                          ("sleep", "p", 0.05), ("get", "p")])
                self.assertEqual((results[2]["result"] & CAR, results[4]["result"] & CAR), (first, later))
                self.assertEqual([e.levels.dcd for e in self.log() if e.kind == "GET"], [first != 0, later != 0],
                                 "the log gives what the read returned")
                os.unlink(boardlog.path(self.dir, 3))


if __name__ == "__main__":
    if sys.argv[1] == "--child":
        child(json.loads(sys.argv[2]))
        sys.exit(0)
    LIBRARY, CHECKER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
