#!/usr/bin/env python3
"""A short demonstration of serio8 under Wine without a screen: run by
run.sh inside the sandbox, on the sandbox's virtual display.

    demo.py WINDOWS_BUILD SCREENSHOT [--port N] [--loopback] [--hold SECONDS]
            [--program EXE]

Starts the program (and sets the port to ComN, if not Com3), sets the output boxes to 01, 80 and A5 with mouse clicks
(through uiauto) and reads the input boxes after each. With --loopback (a
virtual board whose inputs are wired to its outputs) the inputs must follow
the outputs; on a real board they show whatever its inputs see. Saves the
window as a PNG, leaves the program polling for --hold seconds (to gather
polls for the board's log), closes it and prints what it saw. Exit code 0 when all of
that worked. --program runs another build of serio8.exe (the 32-bit one, say, which
takes a minute or more to start where it is emulated: every wait on it then
grows by SERIO8_WINE_SLOW_START, as in the tests); uiauto, from WINDOWS_BUILD,
drives it from outside.
"""
import argparse
import os
import struct
import subprocess
import sys
import time
import zlib

from serio8tools import wine
from serio8tools.failures import Failed
from serio8tools.window import ERROR_TITLE, OUTPUT_BOX, SET_COM_PORT, TITLE

SHOWN = (0x01, 0x80, 0xA5)


def boxes(ui):
    words = ui("boxes", TITLE).split()
    return int(words[1], 16), int(words[3], 16)


def bmp_to_png(bmp_path, png_path):
    """A 24-bit bottom-up BMP, as uiauto writes it, to an RGB PNG."""
    with open(bmp_path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24 or height <= 0:
        raise Failed("unexpected picture: %d bits, height %d" % (bits, height))
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(height - 1, -1, -1):
        row = data[offset + y * stride:offset + y * stride + width * 3]
        rgb = bytearray(row)
        rgb[0::3], rgb[2::3] = row[2::3], row[0::3]  # BGR to RGB
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(os.path.abspath(png_path)), exist_ok=True)
    with open(png_path, "wb") as f:
        f.write(png)


def draw_own_frame():
    """No window manager runs on the virtual display, so Wine draws the
    window's caption and border itself; set before the program starts."""
    wine.x11_driver("Decorated", "N")


def demo(args):
    ui = wine.Uiauto(args.windows_build)
    program = args.program or os.path.join(args.windows_build, wine.SERIO8)
    draw_own_frame()
    process = subprocess.Popen([wine.wine(), program])
    try:
        ui.window_complete(TITLE, wine.limit(90))
        if args.port != 3:
            # The program always starts on Com3; the user picks another.
            ui("choose", TITLE, "Com%d" % args.port)
            ui("press", TITLE, SET_COM_PORT)
            if ui.call("absent", ERROR_TITLE, "1")[0] != 0:
                raise Failed("Com%d cannot be opened" % args.port)
        print("serio8 is up on Com%d (%s)" % (args.port, "virtual board, loopback" if args.loopback else "real device"))
        for value in SHOWN:
            outputs, _ = boxes(ui)
            for bit in range(8):
                if (outputs ^ value) >> bit & 1:
                    ui("toggle", TITLE, OUTPUT_BOX[bit])
            if args.loopback:
                code, text = ui.call("wait-inputs", TITLE, "%02X" % value, "5")
                if code != 0:
                    raise Failed("the input boxes did not follow: %s" % text)
            else:
                time.sleep(0.5)
            outputs, inputs = boxes(ui)
            print("output boxes %s -> input boxes %s" % (bits(outputs), bits(inputs)))
        bmp = args.screenshot + ".bmp"
        ui("screenshot", TITLE, bmp)
        bmp_to_png(bmp, args.screenshot)
        os.unlink(bmp)
        print("screenshot of the window: %s" % args.screenshot)
        if args.hold > 0:
            print("polling on for %g s" % args.hold, flush=True)
            time.sleep(args.hold)
        ui("close", TITLE)
        code = process.wait(timeout=30)
        print("window closed, serio8 ended with exit code %d" % code)
        return 0 if code == 0 else 1
    except (Failed, subprocess.TimeoutExpired) as failure:
        print("demo failed: %s" % failure)
        return 1
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def bits(byte):
    """A byte as the window's boxes show it, D7 at the left."""
    return "%02X [%s]" % (byte, "".join("x" if byte >> bit & 1 else "." for bit in range(7, -1, -1)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("windows_build")
    parser.add_argument("screenshot")
    parser.add_argument("--port", type=int, default=3)
    parser.add_argument("--loopback", action="store_true")
    parser.add_argument("--hold", type=float, default=0, metavar="SECONDS")
    parser.add_argument("--program", metavar="EXE")
    return demo(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
