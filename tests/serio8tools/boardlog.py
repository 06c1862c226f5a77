"""The virtual board's log: its format, one reader and one writer.

The board (tests/vboard) writes a first line "# serio8 vboard log 1", then
one line per driver request,

    <t_ns> <REQUEST> <rts> <dtr> <txd> <dcd>

with the four levels as they are after the request. REQUEST is OPEN, CLOSE,
GET, SET, BIS, BIC, SBRK or CBRK; "FAIL-<REQUEST>" when the board refused it
(levels unchanged); INPUT when the 4021's inputs were set, with a seventh
field, the new input byte in hex. Lines starting with "#" are comments; one
of them, "# <t_ns> OUTPUTS <hex>", tells the 4094's outputs after they
changed. t_ns is CLOCK_MONOTONIC.

The reader's rules: a last line without its newline is still being written
and is left unread for a later look (so is a header not yet complete: the
log is then empty); anything else malformed, and time going backwards between
two requests, is a LogError.
"""
import dataclasses
import os
from typing import List, NamedTuple, Optional

HEADER = "# serio8 vboard log 1"
REQUESTS = ("OPEN", "CLOSE", "GET", "SET", "BIS", "BIC", "SBRK", "CBRK")
READ_MODIFY_WRITE = "SET"  # writes every line: the GET before it read them
INPUT = "INPUT"
FAILED = "FAIL-"
OUTPUTS = "OUTPUTS"


def path(board_dir, com):
    """Where the board behind ComN writes its log."""
    return os.path.join(board_dir, "com%d.log" % com)


def state_path(board_dir, com):
    """Where the board behind ComN keeps its registers from one process to
    the next (tests/vboard/vboard.cpp writes and reads it)."""
    return os.path.join(board_dir, "com%d.state" % com)


class LogError(Exception):
    pass


class Levels(NamedTuple):
    """The four lines, 0 or 1."""
    rts: int
    dtr: int
    txd: int
    dcd: int


LINES = Levels._fields


@dataclasses.dataclass(frozen=True)
class Event:
    t: int
    kind: str  # one of REQUESTS, or INPUT; without FAILED
    failed: bool
    levels: Levels
    input: Optional[int]  # INPUT's byte
    line: int  # in the log, from 1

    @property
    def name(self):
        """As the log writes it: FAIL-GET, SET, INPUT..."""
        return FAILED + self.kind if self.failed else self.kind


class Outputs(NamedTuple):
    t: int
    byte: int


@dataclasses.dataclass
class BoardLog:
    events: List[Event]
    outputs: List[Outputs]  # the 4094's outputs each time they changed


def parse(text):
    """The log in TEXT; raises LogError."""
    lines = text.split("\n")
    lines.pop()  # after the last newline: empty, or a line not written to its end yet
    log = BoardLog([], [])
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if number == 1:
            if line != HEADER:
                raise LogError("line 1: expected %r, got %r" % (HEADER, line))
            continue
        if not line:
            continue
        if line.startswith("#"):
            words = line[1:].split()
            if len(words) == 3 and words[1] == OUTPUTS:
                try:
                    log.outputs.append(Outputs(int(words[0]), int(words[2], 16)))
                except ValueError:
                    raise LogError("line %d: cannot read %r" % (number, line)) from None
            continue
        event = _request(number, line)
        if log.events and event.t < log.events[-1].t:
            raise LogError("line %d: time goes back (%d after %d)" % (number, event.t, log.events[-1].t))
        log.events.append(event)
    return log


def _request(number, line):
    fields = line.split()
    name = fields[1] if len(fields) > 1 else ""
    failed = name.startswith(FAILED)
    kind = name[len(FAILED):] if failed else name
    if kind not in REQUESTS and not (kind == INPUT and not failed):
        raise LogError("line %d: unknown request %r" % (number, line))
    want = 7 if kind == INPUT else 6
    if len(fields) != want:
        raise LogError("line %d: %s takes %d fields, found %d" % (number, name, want, len(fields)))
    try:
        t = int(fields[0])
        levels = Levels(*(int(v) for v in fields[2:6]))
        input_byte = int(fields[6], 16) if kind == INPUT else None
    except ValueError:
        raise LogError("line %d: cannot read %r" % (number, line)) from None
    if t < 0 or any(v not in (0, 1) for v in levels):
        raise LogError("line %d: a time below 0 or a level other than 0 or 1" % number)
    if input_byte is not None and not 0 <= input_byte <= 0xFF:
        raise LogError("line %d: input byte out of range" % number)
    return Event(t, kind, failed, levels, input_byte, number)


class OutputsFollower:
    """The 4094's outputs as a running board adds them to its log, each look
    reading on from where the last one ended: for timing a change as it
    happens, where reading the whole log again would take longer than the
    change."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def new(self):
        """The OUTPUTS records written since the last call (whole lines only)."""
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        end = data.rfind(b"\n") + 1
        self.offset += end
        records = []
        for line in data[:end].decode("ascii").splitlines():
            words = line[1:].split() if line.startswith("#") else []
            if len(words) == 3 and words[1] == OUTPUTS:
                records.append(Outputs(int(words[0]), int(words[2], 16)))
        return records


def read(path):
    """The log at PATH; raises OSError or LogError."""
    try:
        with open(path, encoding="ascii") as f:
            return parse(f.read())
    except UnicodeDecodeError as error:
        raise LogError("not a board log: %s" % error) from None


# ---- Writing, as the board does ----------------------------------------------

def header_line():
    return HEADER + "\n"


def request_line(t, name, levels, input_byte=None):
    """One request; NAME as the log writes it (FAIL-GET, INPUT...)."""
    text = "%d %s %d %d %d %d" % ((t, name) + tuple(levels))
    return text + (" %02X\n" % input_byte if input_byte is not None else "\n")


def outputs_line(t, byte):
    return "# %d %s %02X\n" % (t, OUTPUTS, byte)
