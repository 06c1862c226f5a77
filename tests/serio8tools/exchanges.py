"""What an exchange is, found in a board log: one rule for every tool.

The requests fold into line operations: a GET followed by a SET (INPUT lines
between them aside) is one switch of RTS or DTR, from what the GET read, as
Wine makes it (read all lines, write all lines); a BIS or BIC is a switch on
its own, as the POSIX library makes it (it names the one bit it changes and
reads nothing), so a GET before one is a DCD read; any other GET is a DCD
read too; SBRK and CBRK set TXD; a refused request (FAIL-...) is a failure,
and so is a switch whose SET was refused.

An exchange is 36 operations in this order: RTS on, RTS off (the load pulse),
eight times TXD, DCD read, DTR on, DTR off (one bit, D0 first), RTS on, RTS
off (the strobe pulse). Each switch must change its own line and no other,
and every bit needs a rising DTR edge, except that the first exchange after a
failure may find DTR already on: an adapter pulled between a clock's DTR on
and its DTR off leaves DTR on, and the exchange examines no result, so
nothing drops it before the next exchange. Its first clock then has no rising
edge and D0 does not reach the 4094 (first_clock_without_edge; such an
exchange is not complete). After an open there is no such excuse: the driver
raises DTR when it sets the port up, and every program drops it again before
its first exchange (shiftlink's ShiftOpen). Between OPEN and the first
exchange any request may come; between two exchanges none may. An exchange cut short by a failed request is counted
as interrupted, not as a violation. Each exchange must hold the minimum times
of timing.py.
"""
import dataclasses
from typing import List, Optional, Tuple

from . import boardlog
from .boardlog import Levels
from .timing import (CLOCK_HIGH_NS, CLOCK_LOW_NS, DATA_SETUP_NS, EXCHANGE_FLOOR_NS, OPERATIONS, PULSE_WIDTH_NS,
                     US)

# Operation kinds besides the switches "RTS on", "DTR off" and so on.
OPEN, CLOSE, FAIL, TXD, DCD_READ = "OPEN", "CLOSE", "FAIL", "TXD", "DCD read"
NO_CHANGE, SEVERAL_LINES = "no change", "several lines"

EXPECTED = ["RTS on", "RTS off"] + [TXD, DCD_READ, "DTR on", "DTR off"] * 8 + ["RTS on", "RTS off"]
assert len(EXPECTED) == OPERATIONS

# Positions of the operations in one exchange.
LOAD_ON, LOAD_OFF, STROBE_ON, STROBE_OFF = 0, 1, 34, 35


def txd_at(k):
    return 2 + 4 * k


def dcd_at(k):
    return 3 + 4 * k


def dtr_on_at(k):
    return 4 + 4 * k


def dtr_off_at(k):
    return 5 + 4 * k


@dataclasses.dataclass
class Operation:
    kind: str
    t: int  # when it took effect: a switch's write
    t0: int  # when it began: a switch's read
    line: int  # of the request that took effect
    before: Optional[Levels] = None
    after: Optional[Levels] = None
    level: Optional[int] = None  # TXD set, DCD read
    request: str = ""  # FAIL: the refused request

    def describe(self):
        return "%s (line %d)" % (self.kind, self.line)


@dataclasses.dataclass
class Phases:
    """The times of one exchange's phases, in ns; the lists per bit."""
    load: int
    strobe: int
    setup: List[int]  # DCD read to DTR on
    txd_setup: List[int]  # TXD set to DTR on
    high: List[int]
    low: List[int]  # before bits 1..7


@dataclasses.dataclass
class Exchange:
    line: int
    start_ns: int  # the load pulse's read of the lines
    end_ns: int  # the strobe pulse's end
    duration_ns: int
    output: int  # TXD at each DTR on, D0 first
    input: int  # DCD as read, D0 first
    first_clock_without_edge: bool
    phases_ns: Phases
    after: str = ""  # what came before it: "open", "failure" or "exchange"
    operations: List[Operation] = dataclasses.field(default_factory=list, repr=False)

    def to_json(self):
        data = dataclasses.asdict(self)
        del data["operations"]
        return data

    @property
    def complete(self):
        """All eight bits reached the 4094."""
        return not self.first_clock_without_edge

    @property
    def load(self):
        """(rise, fall) of the load pulse."""
        return self.operations[LOAD_ON].t, self.operations[LOAD_OFF].t

    @property
    def strobe(self):
        return self.operations[STROBE_ON].t, self.operations[STROBE_OFF].t

    @property
    def clocks(self):
        """(rise, fall, TXD at the rise) of the eight clock pulses, D0 first."""
        ops = self.operations
        return [(ops[dtr_on_at(k)].t, ops[dtr_off_at(k)].t, ops[dtr_on_at(k)].after.txd) for k in range(8)]

    @property
    def reads(self):
        """(t, DCD) of the eight reads, D0 first."""
        return [(self.operations[dcd_at(k)].t, self.operations[dcd_at(k)].level) for k in range(8)]


@dataclasses.dataclass
class Violation:
    line: int
    message: str


@dataclasses.dataclass
class Result:
    operations: List[Operation]
    inputs: List[Tuple[int, int]]  # (t, byte) each time the board's inputs were set
    exchanges: List[Exchange] = dataclasses.field(default_factory=list)
    violations: List[Violation] = dataclasses.field(default_factory=list)
    interrupted: int = 0
    opens: int = 0
    closes: int = 0
    failed_requests: int = 0
    setup_requests: int = 0
    periods_ns: List[int] = dataclasses.field(default_factory=list)


def operations(events):
    """Folds the requests into line operations; returns them and the times
    the board's inputs were set, (t, byte)."""
    ops = []
    inputs = []
    before = Levels(0, 0, 0, 0)
    i = 0
    while i < len(events):
        e = events[i]
        if e.kind == boardlog.INPUT:
            inputs.append((e.t, e.input))
            before = e.levels
            i += 1
            continue
        if e.failed:
            ops.append(Operation(FAIL, e.t, e.t, e.line, request=e.name))
            i += 1
            continue
        op = Operation("", e.t, e.t, e.line, before, e.levels)
        if e.kind in (OPEN, CLOSE):
            op.kind = e.kind
        elif e.kind in ("SBRK", "CBRK"):
            op.kind, op.level = TXD, 1 if e.kind == "SBRK" else 0
        elif e.kind == "GET":
            j = i + 1
            while j < len(events) and events[j].kind == boardlog.INPUT:
                j += 1
            if j < len(events) and events[j].kind == boardlog.READ_MODIFY_WRITE:
                inputs.extend((events[k].t, events[k].input) for k in range(i + 1, j))
                write = events[j]
                i = j
                if write.failed:
                    ops.append(Operation(FAIL, write.t, e.t, write.line, request=write.name))
                    i += 1
                    continue
                # What the driver read is what it switches from.
                op = Operation(switch_kind(e.levels, write.levels), write.t, e.t, write.line, e.levels, write.levels)
            else:
                op.kind, op.level = DCD_READ, e.levels.dcd
        else:
            op.kind = switch_kind(before, e.levels)
        ops.append(op)
        before = op.after
        i += 1
    return ops, inputs


def switch_kind(before, after):
    changed = [name for name in ("rts", "dtr", "txd") if getattr(before, name) != getattr(after, name)]
    if not changed:
        return NO_CHANGE
    if len(changed) > 1:
        return SEVERAL_LINES
    name = changed[0]
    return "%s %s" % (name.upper(), "on" if getattr(after, name) else "off")


def dcd_reads(events):
    """The log lines of the GETs that read DCD."""
    return {op.line for op in operations(events)[0] if op.kind == DCD_READ}


def match(ops, i, allow_dtr_high):
    """Matches one exchange at ops[i]; returns (exchange, None) or (None, why)."""
    if i + OPERATIONS > len(ops):
        return None, "exchange at line %d is cut short by the end of the log" % ops[i].line
    seq = ops[i:i + OPERATIONS]
    no_edge = False
    for n, (want, op) in enumerate(zip(EXPECTED, seq)):
        if op.kind == want:
            continue
        if (want == "DTR on" and n == dtr_on_at(0) and allow_dtr_high and op.kind == NO_CHANGE
                and op.after.dtr == 1 and op.after.rts == 0):
            no_edge = True
            continue
        why = "expected %s as operation %d, got %s" % (want, n + 1, op.describe())
        if want == "DTR on" and op.kind == NO_CHANGE and op.after.dtr == 1:
            why = "DTR on for bit %d has no rising edge (line %d)" % ((n - 4) // 4, op.line)
        return None, "exchange at line %d: %s" % (seq[0].line, why)

    t = [op.t for op in seq]
    phases = Phases(load=t[LOAD_OFF] - t[LOAD_ON], strobe=t[STROBE_OFF] - t[STROBE_ON],
                    setup=[t[dtr_on_at(k)] - t[dcd_at(k)] for k in range(8)],
                    txd_setup=[t[dtr_on_at(k)] - t[txd_at(k)] for k in range(8)],
                    high=[t[dtr_off_at(k)] - t[dtr_on_at(k)] for k in range(8)],
                    low=[t[dtr_on_at(k)] - t[dtr_off_at(k - 1)] for k in range(1, 8)])
    output = sum(seq[dtr_on_at(k)].after.txd << k for k in range(8))
    inputs = sum(seq[dcd_at(k)].level << k for k in range(8))
    start = seq[LOAD_ON].t0
    exchange = Exchange(seq[0].line, start, t[STROBE_OFF], t[STROBE_OFF] - start, output, inputs, no_edge, phases,
                        operations=seq)
    return exchange, None


def timing_violations(x):
    found = []
    p = x.phases_ns

    def short(name, value, floor):
        found.append("exchange at line %d: %s lasted %.1f us, less than %d us"
                     % (x.line, name, value / US, floor // US))

    if p.load < PULSE_WIDTH_NS:
        short("the load pulse (RTS on)", p.load, PULSE_WIDTH_NS)
    if p.strobe < PULSE_WIDTH_NS:
        short("the strobe pulse (RTS on)", p.strobe, PULSE_WIDTH_NS)
    for k in range(8):
        if p.setup[k] < DATA_SETUP_NS:
            short("the setup of bit %d (DCD read to DTR on)" % k, p.setup[k], DATA_SETUP_NS)
        if p.high[k] < CLOCK_HIGH_NS:
            short("DTR high for bit %d" % k, p.high[k], CLOCK_HIGH_NS)
    for k in range(7):
        if p.low[k] < CLOCK_LOW_NS:
            short("DTR low before bit %d" % (k + 1), p.low[k], CLOCK_LOW_NS)
    if x.duration_ns < EXCHANGE_FLOOR_NS:
        short("the exchange", x.duration_ns, EXCHANGE_FLOOR_NS)
    return found


def check(events):
    """Finds the exchanges in the log's events and checks them."""
    ops, inputs = operations(events)
    result = Result(ops, inputs)
    mode = "setup"  # after OPEN (or the log's start) until the first exchange
    allow_dtr_high = False
    last_start = None
    i = 0
    while i < len(ops):
        op = ops[i]
        if op.kind in (OPEN, CLOSE):
            if op.kind == OPEN:
                result.opens += 1
            else:
                result.closes += 1
            mode, allow_dtr_high, last_start = "setup", False, None
            i += 1
            continue
        if op.kind == FAIL:
            result.failed_requests += 1
            mode, allow_dtr_high, last_start = "resync", True, None
            i += 1
            continue
        if op.kind != "RTS on":
            if mode == "setup":
                result.setup_requests += 1
            elif mode == "between":
                result.violations.append(Violation(op.line, "%s between two exchanges" % op.describe()))
            i += 1
            continue
        exchange, why = match(ops, i, allow_dtr_high)
        if exchange is None:
            cut = next((n for n in range(i, min(i + OPERATIONS, len(ops))) if ops[n].kind == FAIL), None)
            if cut is not None:
                # The board failed the rest of this exchange on purpose.
                result.interrupted += 1
                mode = "inside"
                i = cut
                continue
            if mode != "resync":
                if mode == "setup" and "DTR on for bit 0 has no rising edge" in why:
                    why += ": DTR was left on after the port was opened"
                result.violations.append(Violation(op.line, why))
                mode = "resync"
            i += 1
            continue
        exchange.after = {"setup": "open", "resync": "failure", "between": "exchange"}[mode]
        for message in timing_violations(exchange):
            result.violations.append(Violation(exchange.line, message))
        if last_start is not None:
            result.periods_ns.append(exchange.start_ns - last_start)
        last_start = exchange.start_ns
        result.exchanges.append(exchange)
        mode, allow_dtr_high = "between", False
        i += OPERATIONS
    return result
