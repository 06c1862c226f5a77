#!/usr/bin/env python3
"""The Python binding (comport/bindings/comport.py) on Linux: libcomport.so.1
loaded with CDLL, exporting the operations of comport.h and nothing else,
driving the virtual board behind Com3 (run by with_board.py), and the
binding's own example.

    binding_test.py LIBCOMPORT BINDINGS_DIR
"""
import contextlib
import ctypes
import io
import os
import pathlib
import subprocess
import sys
import unittest

from serio8tools import boardlog, control

LIBRARY, BINDINGS = sys.argv[1], sys.argv[2]
sys.path.insert(0, BINDINGS)
import comport  # noqa: E402

BOARD = os.environ["SERIO8_VBOARD_PORTS"].split("=", 1)[1]
BOARD_DIR = os.environ["SERIO8_VBOARD_DIR"]


class Binding(unittest.TestCase):
    def setUp(self):
        self.port = comport.load(LIBRARY)
        self.handle = 0

    def tearDown(self):
        if self.handle > 0:
            self.port.ComClose(self.handle)
        control.write(BOARD_DIR)

    def open(self):
        self.handle = self.port.ComOpen(BOARD.encode() + b":9600,n,8,1", comport.HandshakeNone, 0, 0)
        self.assertGreater(self.handle, 0)
        return self.handle

    def test_the_shared_library_exports_the_operations_and_nothing_else(self):
        self.assertIsInstance(self.port, ctypes.CDLL)
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True, text=True, check=True)
        names = {line.split()[-1].split("@")[0] for line in out.stdout.splitlines() if " T " in line}
        self.assertEqual(names, set(comport.OPERATIONS))

    def test_no_port_answers_zero(self):
        for handle in (-1, 0):
            with self.subTest(handle=handle):
                self.assertEqual(self.port.ComGetDCD(handle), 0)
                self.assertEqual(self.port.ComSetDTR(handle, 1), 0)
                self.assertEqual(self.port.ComWrite(handle, b"x", 1), 0)
        self.assertEqual(self.port.ComOpen(b"Com3:9600,n,8,1", comport.HandshakeNone, 0, 0), 0)
        self.assertEqual(self.port.ComClose(0), 0)

    def test_a_byte_each_way_through_the_lines(self):
        """The exchange by hand: the 4021 loaded with A5 and read D0 first,
        3C clocked into the 4094 and strobed to its outputs."""
        control.write(BOARD_DIR, control.inputs(3, 0xA5))
        handle = self.open()
        p = self.port
        p.ComSetRTS(handle, 1)
        p.ComSetRTS(handle, 0)
        read = 0
        for k in range(8):
            p.ComSetTXD(handle, 0x3C >> k & 1)
            read |= p.ComGetDCD(handle) << k
            p.ComSetDTR(handle, 1)
            p.ComSetDTR(handle, 0)
        p.ComSetRTS(handle, 1)
        p.ComSetRTS(handle, 0)
        self.assertEqual(read, 0xA5)
        self.assertEqual(boardlog.read(boardlog.path(BOARD_DIR, 3)).outputs[-1].byte, 0x3C)

    def test_a_buffer_is_checked_before_the_call(self):
        """Nothing reaches the library with a buffer of the wrong kind or a
        length past its end: that would send the process's memory down the
        line, or overwrite it (Python shares bytes objects)."""
        handle = self.open()
        cases = [  # operation, buffer, length, what is raised (None: the call is made)
            ("ComWrite", "hi", 2, TypeError),
            ("ComRead", b"ab", 2, TypeError),
            ("ComWrite", b"x", 64, ValueError),
            ("ComRead", ctypes.create_string_buffer(8), 4000, ValueError),
            ("ComRead", bytearray(8), 9, ValueError),
            ("ComWrite", b"ab", 2, None),
            ("ComWrite", bytearray(b"ab"), 2, None),
            ("ComRead", bytearray(8), 8, None),
            ("ComRead", ctypes.create_string_buffer(8), 8, None),
        ]
        self.port.ComSetTimeouts(handle, -1, 0, 0, 0, 0)  # a read ends at once
        for name, buffer, length, raised in cases:
            with self.subTest(operation=name, buffer=type(buffer).__name__, length=length):
                call = getattr(self.port, name)
                if raised is None:
                    self.assertEqual(call(handle, buffer, length), 1)
                else:
                    with self.assertRaises(raised):
                        call(handle, buffer, length)
        self.assertEqual(comport.load(pathlib.Path(LIBRARY)).ComGetDCD(0), 0, "a path as a Path")

    def test_the_example(self):
        for name, code, printed in ((BOARD, 0, "%s: DTR on, DCD off" % BOARD),
                                    ("/dev/no-such-port", 2, "/dev/no-such-port cannot be opened")):
            with self.subTest(name=name):
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    self.assertEqual(comport.example(name, LIBRARY), code)
                self.assertEqual(out.getvalue().strip(), printed)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
