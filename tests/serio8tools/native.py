"""Native Linux programs with virtual boards behind pseudo-terminals: a
pseudo-terminal has no modem lines, so the board's library (tests/vboard),
preloaded into the program, answers them. A program built for another
architecture runs under qemu's user-mode emulation, with the board built for
that architecture.

    with Boards(vboard_lib, [3, 4], directory) as boards:
        subprocess.call(emulator + [program, boards.paths[3]], env=boards.env)

The programs open only these pseudo-terminals, never a real serial device.
"""
import os
import pty

from . import control


def emulator(name, sysroot):
    """The command line that runs a program of another architecture: qemu's
    user-mode emulator NAME (e.g. qemu-aarch64-static) with the cross
    toolchain's SYSROOT for its loader and libraries (no binfmt_misc entry
    needed). Empty for a native program (NAME empty)."""
    return [name, "-L", sysroot] if name else []


class Boards:
    """A pseudo-terminal for a board behind each ComN of COMS, held open
    (its other end) until close(); DIRECTORY gets the boards' control file
    (all at their defaults) and their logs. env is this process's
    environment with the board's library preloaded and told where the
    boards are; paths maps N to the pseudo-terminal a program opens."""

    def __init__(self, vboard_lib, coms, directory):
        self.directory = directory
        self.paths = {}
        self._masters = []
        try:
            for com in coms:
                master, slave = pty.openpty()
                self._masters.append(master)
                self.paths[com] = os.ttyname(slave)
                os.close(slave)
        except OSError:
            self.close()
            raise
        control.write(directory)
        asan = os.environ.get("ASAN_OPTIONS", "")
        # A program built with AddressSanitizer wants its runtime first; the
        # board's library, which has none, may come before it.
        self.env = dict(os.environ, LD_PRELOAD=os.path.abspath(vboard_lib),
                        SERIO8_VBOARD_PORTS=",".join("%d=%s" % item for item in sorted(self.paths.items())),
                        SERIO8_VBOARD_DIR=directory,
                        ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0")

    def close(self):
        for master in self._masters:
            os.close(master)
        self._masters = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
