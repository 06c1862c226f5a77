#!/usr/bin/env python3
"""Runs a native program with the virtual board preloaded, the way the tests
of the POSIX library need it: a pseudo-terminal has no modem lines, the board
answers them.

    with_board.py LIBVBOARD [--checker CHECKER [--min-exchanges N]] -- COMMAND...

Makes a pseudo-terminal for the board behind Com3 (and holds its other end
while the command runs), a directory for the board's control file and log,
and runs COMMAND with LD_PRELOAD=LIBVBOARD, SERIO8_VBOARD_PORTS=3=<the
pty's path> and SERIO8_VBOARD_DIR=<the directory>; the program finds both
there. ASan is told that it need not be the first library. Afterwards, with
--checker, the exchange checker reads the board's whole log. The exit code
is the command's, else the checker's.
"""
import argparse
import shutil
import subprocess
import sys
import tempfile

from serio8tools import boardlog
from serio8tools.native import Boards


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("vboard")
    parser.add_argument("--checker")
    parser.add_argument("--min-exchanges", default="1")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="serio8-posix-board-")
    try:
        with Boards(args.vboard, [3], directory) as boards:
            code = subprocess.call(args.command, env=boards.env)
        if code != 0 or not args.checker:
            return code
        return subprocess.call([sys.executable, "-B", args.checker, boardlog.path(directory, 3),
                                "--min-exchanges", args.min_exchanges])
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
