#!/usr/bin/python3
"""The timing diagram in the README (docs/exchange.png) and the VCD beside it:
one command makes both, and tells when the picture in the tree is stale.

    exchange_picture.py --loggen PATH [--png PNG] [--vcd VCD] [--log LOG]
    exchange_picture.py --loggen PATH --check PNG

PATH is the waveform_loggen the native preset built
(build/native/tools/waveform/waveform_loggen). The log comes from the real
exchange code over the test double in virtual time, so it is the same on every
machine, and so is the picture drawn from it by the same matplotlib. The PNG
says in its text which log it was drawn from (its SHA-256). --check exits 1,
saying why, when the picture differs from what the command draws now: drawn
from another log, or, where the matplotlib that drew it is the one installed,
not the same bytes.
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

import waveform
from serio8tools import boardlog

LOGGEN_ARGS = ["--exchanges", "3"]
EXCHANGE = 1  # the first complete exchange


def make_log(loggen):
    return subprocess.run([loggen, *LOGGEN_ARGS], check=True, capture_output=True, text=True).stdout


def source_of(log):
    return "waveform_loggen %s, exchange %d; log sha256 %s" % (" ".join(LOGGEN_ARGS), EXCHANGE,
                                                               hashlib.sha256(log.encode("ascii")).hexdigest())


def draw(log, png=None, vcd=None):
    events = boardlog.parse(log).events
    if vcd:
        with open(vcd, "w", encoding="ascii", newline="\n") as out:
            waveform.write_vcd(events, out, source="waveform_loggen %s" % " ".join(LOGGEN_ARGS))
    if png:
        found = waveform.complete_exchanges(events)
        waveform.write_png(events, found[EXCHANGE - 1], EXCHANGE, png, source=source_of(log))


def png_texts(path):
    """The PNG's tEXt entries, by keyword."""
    with open(path, "rb") as f:
        data = f.read()
    texts, at = {}, 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"tEXt":
            key, _, value = data[at + 8:at + 8 + length].partition(b"\0")
            texts[key.decode("latin-1")] = value.decode("latin-1")
        at += 12 + length
    return texts


def stale(loggen, png):
    """Why PNG is not what the command draws now, or None."""
    log = make_log(loggen)
    texts = png_texts(png)
    if texts.get("Source") != source_of(log):
        return "drawn from %r, the command now makes %r" % (texts.get("Source"), source_of(log))
    import matplotlib
    if texts.get("Software", "").startswith("Matplotlib version%s," % matplotlib.__version__):
        with tempfile.TemporaryDirectory() as scratch:
            fresh = os.path.join(scratch, "exchange.png")
            draw(log, png=fresh)
            with open(fresh, "rb") as a, open(png, "rb") as b:
                if a.read() != b.read():
                    return "the same log now draws other pixels (the drawing changed)"
    return None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--loggen", required=True, help="the waveform_loggen program")
    parser.add_argument("--png", help="write the timing diagram here")
    parser.add_argument("--vcd", help="write the whole log as a VCD here")
    parser.add_argument("--log", help="write the board log here")
    parser.add_argument("--check", metavar="PNG", help="exit 1 when this picture is stale")
    args = parser.parse_args(argv)
    if args.check:
        why = stale(args.loggen, args.check)
        if why:
            print("%s is stale: %s; draw it again with %s --loggen %s --png %s"
                  % (args.check, why, sys.argv[0], args.loggen, args.check), file=sys.stderr)
            return 1
        return 0
    log = make_log(args.loggen)
    if args.log:
        with open(args.log, "w", encoding="ascii", newline="\n") as out:
            out.write(log)
    draw(log, png=args.png, vcd=args.vcd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
