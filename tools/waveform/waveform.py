#!/usr/bin/python3
"""Waveforms of the board's four lines from a virtual board log.

    waveform.py LOG --vcd OUT.vcd           all of it, for GTKWave or PulseView
    waveform.py LOG --png OUT.png [-n N]    a timing diagram of the Nth complete exchange
    waveform.py LOG --list                  every complete exchange, one line each

The log is read by tests/serio8tools/boardlog.py (its format is described
there), and the exchanges are found by the checker's own rule
(tests/serio8tools/exchanges.py); a complete exchange is one whose eight
clock pulses all rose, so that every bit reached the 4094 (the first one
after a failure may find DTR left on and not be). The VCD marks each reading of
DCD (a GET that no write of the lines follows) and each refused request. The
VCD needs nothing but Python; the PNG needs matplotlib (Debian:
python3-matplotlib).

Both draw each line where it changed, at its request's time, but for DCD when
a rising DTR edge changed it: the 4021 shifts on that edge and its output
follows a propagation delay later (timing.CD4021_CLOCK_TO_Q_NS), so DCD
changes that long after the edge, as a logic analyzer would see it, and an
SPI decoder sampling DCD at the rising edge reads the bit the board showed.
"""

import argparse
import sys

from serio8tools import boardlog, exchanges
from serio8tools.boardlog import LogError
from serio8tools.timing import CD4021_CLOCK_TO_Q_NS, EXCHANGE_FLOOR_NS, US


# ---- VCD ------------------------------------------------------------------

VCD_SIGNALS = (  # id, width, name
    ("r", 1, "RTS"),
    ("d", 1, "DTR"),
    ("t", 1, "TXD"),
    ("c", 1, "DCD"),
    ("s", 1, "DCD_read"),         # a short pulse at each reading of DCD
    ("f", 1, "request_refused"),  # a short pulse at each FAIL- request
)
# One-bit wires only: PulseView's import stops at the first vector.
LINE_IDS = {"rts": "r", "dtr": "d", "txd": "t", "dcd": "c"}
MARK_NS = 500


def vcd_value(ident, value):
    return f"{value}{ident}"


def line_changes(events):
    """Every change of the four lines as (t, line, level), in time order: at
    the time of the request that made it, but for a change of DCD that came
    with a rising DTR edge, which comes the 4021's clock-to-output delay
    later (though never after the next request)."""
    changes = []
    current = dict.fromkeys(LINE_IDS)
    dtr = None
    for i, event in enumerate(events):
        clocked = dtr == 0 and event.levels.dtr == 1
        dtr = event.levels.dtr
        for line in LINE_IDS:
            level = getattr(event.levels, line)
            if current[line] == level:
                continue
            current[line] = level
            t = event.t
            if line == "dcd" and clocked:
                t += CD4021_CLOCK_TO_Q_NS
                if i + 1 < len(events):
                    t = min(t, events[i + 1].t)
            changes.append((t, line, level))
    changes.sort(key=lambda change: change[0])  # stable: of two at one time, the later one last
    return changes


def write_vcd(events, out, source="log"):
    """Writes the events as a VCD with 1 ns resolution, time 0 at the first event."""
    t0 = events[0].t if events else 0
    changes = {}  # time -> {id: value}; a later change at the same time wins

    def change(t, ident, value):
        changes.setdefault(t - t0, {})[ident] = value

    reads = exchanges.dcd_reads(events)
    for t, line, level in line_changes(events):
        change(t, LINE_IDS[line], level)
    for i, event in enumerate(events):
        read = event.line in reads
        if read or event.failed:
            gap = events[i + 1].t - event.t if i + 1 < len(events) else MARK_NS
            width = max(1, min(MARK_NS, gap))
            ident = "s" if read else "f"
            change(event.t, ident, 1)
            # The end of a mark must not undo a mark that starts at the same time.
            end = changes.setdefault(event.t + width - t0, {})
            end.setdefault(ident, 0)

    out.write("$version serio8 waveform.py $end\n")
    out.write(f"$comment {source}: time 0 is {t0} ns of CLOCK_MONOTONIC $end\n")
    out.write("$timescale 1 ns $end\n")
    out.write("$scope module board $end\n")
    for ident, width, name in VCD_SIGNALS:
        out.write(f"$var wire {width} {ident} {name} $end\n")
    out.write("$upscope $end\n$enddefinitions $end\n")
    initial = {ident: "x" for ident, _, _ in VCD_SIGNALS}
    initial.update({"s": 0, "f": 0})
    first = changes.pop(0, {})
    initial.update(first)
    out.write("#0\n$dumpvars\n")
    for ident, _, _ in VCD_SIGNALS:
        out.write(vcd_value(ident, initial[ident]) + "\n")
    out.write("$end\n")
    for t in sorted(changes):
        out.write(f"#{t}\n")
        for ident, value in changes[t].items():
            out.write(vcd_value(ident, value) + "\n")


# ---- Exchanges ---------------------------------------------------------------


def complete_exchanges(events):
    """Every complete exchange, found by the checker's rule."""
    return [x for x in exchanges.check(events).exchanges if x.complete]


def describe(number, ex):
    return (f"{number:5d}  t={ex.load[0]} ns  {ex.duration_ns / US:8.1f} us  "
            f"{ex.duration_ns / EXCHANGE_FLOOR_NS:5.2f} x {EXCHANGE_FLOOR_NS // US} us  out 0x{ex.output:02X}  "
            f"in 0x{ex.input:02X}")


# ---- PNG ---------------------------------------------------------------------

ROWS = (("rts", "RTS\nload / strobe"), ("dtr", "DTR\nclock"), ("txd", "TXD\ndata to 4094"),
        ("dcd", "DCD\ndata from 4021"))
HIGH = 0.62


def write_png(events, ex, number, path, source=None):
    """The diagram of exchange EX (the NUMBERth complete one); SOURCE, if
    given, is said in the PNG's text as what it was drawn from."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t0 = ex.load[0]
    margin = max(6_000, ex.duration_ns // 25)
    start, end = t0 - margin, ex.strobe[1] + margin

    def us(t):
        return (t - t0) / 1000.0

    fig, ax = plt.subplots(figsize=(15, 5.6), dpi=110)
    colours = {"rts": "#b03a2e", "dtr": "#1f618d", "txd": "#1e8449", "dcd": "#7d3c98"}
    timeline = line_changes(events)
    base = {}
    for row, (line, _) in enumerate(ROWS):
        y0 = (len(ROWS) - 1 - row) * 1.0
        base[line] = y0
        changes = [(t, level) for t, name, level in timeline if name == line]
        level = next((level for t, level in reversed(changes) if t <= start), changes[0][1])
        xs, ys = [us(start)], [y0 + HIGH * level]
        for t, new in changes:
            if start < t < end and new != level:
                level = new
                xs.append(us(t))
                ys.append(y0 + HIGH * level)
        xs.append(us(end))
        ys.append(ys[-1])
        ax.step(xs, ys, where="post", color=colours[line], linewidth=1.8)
        ax.axhline(y0, color="#dddddd", linewidth=0.6, zorder=0)

    top = base["rts"] + HIGH
    for name, (rise, fall) in (("load", ex.load), ("strobe", ex.strobe)):
        ax.axvspan(us(rise), us(fall), color=colours["rts"], alpha=0.08, zorder=0)
        ax.text((us(rise) + us(fall)) / 2, top + 0.08, f"{name}\n{(fall - rise) / 1000:.1f} \u00b5s",
                ha="center", va="bottom", fontsize=9, color=colours["rts"], fontweight="bold")

    for k, (rise, fall, txd) in enumerate(ex.clocks):
        ax.axvline(us(rise), color="#999999", linestyle=":", linewidth=0.8, zorder=0)
        ax.text((us(rise) + us(fall)) / 2, base["dtr"] + HIGH + 0.06, f"D{k}", ha="center", va="bottom",
                fontsize=9, color=colours["dtr"], fontweight="bold")
        ax.plot([us(rise)], [base["txd"] + HIGH * txd], "o", color=colours["txd"], markersize=5)
        ax.text(us(rise), base["txd"] + HIGH + 0.06, f"D{k}={txd}", ha="center", va="bottom", fontsize=8.5,
                color=colours["txd"])
    for k, (t, dcd) in enumerate(ex.reads):
        ax.plot([us(t)], [base["dcd"] + HIGH * dcd], "^", color=colours["dcd"], markersize=6)
        ax.text(us(t), base["dcd"] + HIGH + 0.06, f"D{k}={dcd}", ha="center", va="bottom", fontsize=8.5,
                color=colours["dcd"])

    ax.set_yticks([base[line] + HIGH / 2 for line, _ in ROWS])
    ax.set_yticklabels([label for _, label in ROWS], fontsize=9.5)
    ax.set_ylim(-0.25, top + 0.55)
    ax.set_xlim(us(start), us(end))
    ax.set_xlabel("time since the load pulse began (\u00b5s)")
    ax.grid(axis="x", color="#eeeeee", linewidth=0.6)
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    ax.tick_params(axis="y", length=0)
    ax.set_title(f"Exchange {number}: OutputByte 0x{ex.output:02X} out on TXD, InputByte 0x{ex.input:02X} in "
                 f"from DCD; {ex.duration_ns / US:.1f} \u00b5s = {ex.duration_ns / EXCHANGE_FLOOR_NS:.2f} \u00d7 "
                 f"the {EXCHANGE_FLOOR_NS // US} \u00b5s of waits",
                 fontsize=11)
    ax.text(1.0, -0.13, "\u25cf TXD where DTR rises (bit shifted into the 4094)    "
            "\u25b2 DCD as read (bit from the 4021)", transform=ax.transAxes, ha="right", va="top",
            fontsize=8.5, color="#555555")
    fig.tight_layout()
    fig.savefig(path, metadata={"Source": source} if source else None)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("log", help="virtual board log ('-' for standard input)")
    parser.add_argument("--vcd", help="write all of the log as a VCD file here")
    parser.add_argument("--png", help="write a timing diagram of one exchange here")
    parser.add_argument("-n", "--exchange", type=int, default=1,
                        help="which complete exchange the diagram shows, from 1 (default: the first)")
    parser.add_argument("--list", action="store_true", help="list the complete exchanges")
    args = parser.parse_args(argv)
    if not (args.vcd or args.png or args.list):
        parser.error("nothing to do: give --vcd, --png or --list")
    try:
        events = (boardlog.parse(sys.stdin.read()) if args.log == "-" else boardlog.read(args.log)).events
    except (OSError, LogError) as error:
        print(f"waveform.py: {args.log}: {error}", file=sys.stderr)
        return 1
    if args.vcd:
        with open(args.vcd, "w", encoding="ascii", newline="\n") as out:
            write_vcd(events, out, source=args.log)
    found = complete_exchanges(events) if (args.png or args.list) else []
    if args.list:
        for number, ex in enumerate(found, start=1):
            print(describe(number, ex))
    if args.png:
        if not 1 <= args.exchange <= len(found):
            print(f"waveform.py: {args.log}: no complete exchange {args.exchange} "
                  f"(the log has {len(found)})", file=sys.stderr)
            return 1
        write_png(events, found[args.exchange - 1], args.exchange, args.png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
