"""The virtual board's control file: what a test or the sandbox tells the
boards while the program runs.

The board (tools/vboard/vboard.cpp) reads the file "control" in its
directory again whenever it changed: one setting a line, "comN KEY VALUE" for
the board behind ComN or "KEY VALUE" for every board; "#" starts a comment.
KEY is inputs (hex D7..D0, or loopback), fail (1: every request fails) or
delay_us (what each request takes). A board whose inputs the file does not
name has them at 00, one not told to fail does not, and so on: each write
states every setting that is not the default.
"""
import os
from typing import NamedTuple, Optional

FILE = "control"
LOOPBACK = "loopback"


class Setting(NamedTuple):
    com: Optional[int]  # None: every board
    key: str
    value: str

    def text(self):
        return ("com%d %s %s" % (self.com, self.key, self.value) if self.com is not None
                else "%s %s" % (self.key, self.value))


def inputs(com, byte):
    """The 4021's inputs: a byte, or LOOPBACK (wired to the 4094's outputs)."""
    return Setting(com, "inputs", byte if byte == LOOPBACK else "%02X" % byte)


def fail(com, on=True):
    return Setting(com, "fail", "1" if on else "0")


def delay_us(com, us):
    return Setting(com, "delay_us", "%d" % us)


def text(*settings, comment=None):
    lines = (["# " + comment] if comment else []) + [s.text() for s in settings]
    return "".join(line + "\n" for line in lines)


def write(board_dir, *settings, comment=None):
    """Replaces the control file in one step, so that the board never reads
    half of it."""
    path = os.path.join(board_dir, FILE)
    with open(path + ".new", "w") as f:
        f.write(text(*settings, comment=comment))
    os.replace(path + ".new", path)
