"""The virtual board's control file: what a test or the sandbox tells the
boards while the program runs.

The board (tests/vboard/vboard.cpp) reads the file "control" in its
directory again whenever it changed: one setting a line, "comN KEY VALUE" for
the board behind ComN or "KEY VALUE" for every board; "#" starts a comment.
Each key has a writer below, named after it; tests/vboard/README.md says what
each does and board/settings.h is where the board reads them. A board whose
inputs the file does not name has them at 00, one not told to fail does not,
and so on: each write states every setting that is not the default. com may
be None for every board.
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
    """Every request takes at least this long."""
    return Setting(com, "delay_us", "%d" % us)


# The port in front of the board.

def change_us(com, us):
    """Each line change (SET, BIS, BIC, SBRK, CBRK) takes at least this long."""
    return Setting(com, "change_us", "%d" % us)


def status_us(com, us):
    """Each status read (GET) takes at least this long."""
    return Setting(com, "status_us", "%d" % us)


LIVE, CACHED = "live", "cached"


def status(com, how):
    """LIVE: a read returns DCD as the board presents it now; CACHED: the
    port's last report (status_period_us, status_after_change_us)."""
    if how not in (LIVE, CACHED):
        raise ValueError("status is %r or %r, not %r" % (LIVE, CACHED, how))
    return Setting(com, "status", how)


def status_period_us(com, us):
    """The interval of a cached status's reports."""
    return Setting(com, "status_period_us", "%d" % us)


def status_after_change_us(com, us):
    """A cached status also reported this long after each change of DCD; 0: not."""
    return Setting(com, "status_after_change_us", "%d" % us)


def break_(com, works=True):
    """False: the port has no break condition, TXD stays 0 at the board."""
    return Setting(com, "break", "1" if works else "0")


def rts_waits_for_dtr(com, on=True):
    """An RTS change reaches the board only with the next DTR change."""
    return Setting(com, "rts_waits_for_dtr", "1" if on else "0")


# Faults of the board. Masks are bytes D7..D0.

def output_stuck0(com, mask):
    return Setting(com, "output_stuck0", "%02X" % mask)


def output_stuck1(com, mask):
    return Setting(com, "output_stuck1", "%02X" % mask)


def input_stuck0(com, mask):
    return Setting(com, "input_stuck0", "%02X" % mask)


def input_stuck1(com, mask):
    return Setting(com, "input_stuck1", "%02X" % mask)


def output_swap(com, n):
    """The wires of outputs Dn and Dn+1 crossed (n 0..6; -1: none)."""
    return Setting(com, "output_swap", "%d" % n)


def input_swap(com, n):
    return Setting(com, "input_swap", "%d" % n)


def dcd_wired(com, wired=True):
    """False: DCD not connected, the port reads it off."""
    return Setting(com, "dcd_wired", "1" if wired else "0")


def frame_errors(com, count):
    """The port's running count of framing errors, as TIOCGICOUNT gives it."""
    return Setting(com, "frame_errors", "%d" % count)


def parse(line, com=None):
    """Settings from "KEY VALUE [KEY VALUE ...]", as a port profile gives
    them (tools/ports/profiles.txt), for the board behind ComN or every board."""
    words = line.split()
    if len(words) % 2:
        raise ValueError("settings come in pairs of key and value: %r" % line)
    return [Setting(com, words[i], words[i + 1]) for i in range(0, len(words), 2)]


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
