"""serio8ctl and its virtual boards as the tests start them, one way or the
other, with the same cases: the Windows build under Wine inside the sandbox
(tests/sandbox/sandbox.py), or the Linux build natively with the board's library
preloaded on pseudo-terminals (native.py), a build for another architecture
under qemu's user-mode emulator. The boards are the same either way: Com3
wired in loopback, Com4 with inputs A5.

serio8ctl's own simulated boards (sim: names) need neither: SimRunner
starts the Linux build alone, and a WineRunner the Windows build in the
sandbox as for any other case.

A kind of runner says what differs: how the program is started (command()
and env), how it names a port (port(), stable_names()) and a file (file()),
which signals stop it as Ctrl+C does (STOP_SIGNALS), whether opening the
port clocks the board (OPEN_CLOCKS). Pulling an adapter (pull()) is the
same for all: the board refuses the requests. A test driver runs its cases on a runner and starts them through
in_sandbox() or with_boards():

    code, board_dir = in_sandbox(sandbox, vboard_lib, "serio8-x-", [script, "--inside", ...])
    code, board_dir = with_boards(program, vboard_lib, "serio8-x-", cases)  # cases(runner) -> code
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from . import boardlog, control, native, wine
from .failures import Failed, expect

LOOP, FIXED = 3, 4
FIXED_INPUTS = 0xA5


class Runner:
    """The program with its boards; the kinds below say how it is started."""
    STOP_SIGNALS = [signal.SIGINT]
    # Whether opening the port clocks the board: Wine raises DTR as it sets
    # the port up, before the program drops it, as Linux itself does in
    # open() on a real serial port. A pseudo-terminal raises nothing, and
    # natively the board sees the program's requests alone.
    OPEN_CLOCKS = True

    def __init__(self, board_dir):
        self.board_dir = board_dir
        self.starts = 0
        self.env = None
        self.comment = "serio8 tests"

    def setup(self, *settings):
        """The whole state of both boards: the defaults but for SETTINGS."""
        control.write(self.board_dir, control.inputs(LOOP, control.LOOPBACK), control.inputs(FIXED, FIXED_INPUTS),
                      *settings, comment=self.comment)

    def pull(self, com, *settings):
        """The adapter in front of COM pulled, the boards as setup(*SETTINGS)
        says: every line request on the port the program holds fails (EIO),
        as Wine's driver and the POSIX library both see it. setup() plugs it
        back."""
        self.setup(control.fail(com), *settings)

    def start(self, *args, out, err):
        self.starts += 1
        return subprocess.Popen(self.command([str(a) for a in args]), stdout=out, stderr=err, env=self.env)

    def run(self, *args, code=None, timeout=120):
        """Runs the program once, within a limit of TIMEOUT seconds; returns
        (exit code, stdout, stderr). Through files, not pipes: Wine's helpers
        would hold a pipe open."""
        timeout = wine.limit(timeout)
        with tempfile.TemporaryFile(mode="w+") as out, tempfile.TemporaryFile(mode="w+") as err:
            started = time.monotonic()
            process = self.start(*args, out=out, err=err)
            try:
                got = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise Failed("serio8ctl %s: still running after %g s" % (" ".join(str(a) for a in args), timeout))
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        print("$ serio8ctl %s  -> %d (%.1f s)" % (" ".join(str(a) for a in args), got, time.monotonic() - started))
        shown = (stdout + stderr).splitlines()
        print("".join("  | " + line + "\n" for line in shown[:40]) + ("  | ...\n" if len(shown) > 40 else ""), end="")
        if code is not None:
            expect(got == code, "serio8ctl %s: exit code" % " ".join(str(a) for a in args), got, code)
        return got, stdout, stderr

    def log(self, com):
        return boardlog.read(boardlog.path(self.board_dir, com))

    def expect_closed(self, com):
        """Every open of the board's port closed, the last request a CLOSE."""
        events = [e for e in self.log(com).events if e.kind != boardlog.INPUT]
        opens = sum(1 for e in events if e.kind == "OPEN")
        closes = sum(1 for e in events if e.kind == "CLOSE")
        expect(opens > 0 and opens == closes, "Com%d: opens and closes in the board's log" % com,
               "%d/%d" % (opens, closes), "as many closes as opens")
        expect(events[-1].kind == "CLOSE", "Com%d: the board's last request" % com, events[-1].kind, "CLOSE")


class WineRunner(Runner):
    """The Windows build under Wine, inside the sandbox, which maps ComN to
    the boards and turns SIGINT into the console's Ctrl+C."""

    def __init__(self, exe):
        super().__init__(os.environ["SERIO8_VBOARD_DIR"])
        self.exe = exe

    def command(self, args):
        return [wine.wine(), self.exe] + args

    def port(self, com):
        return "Com%d" % com

    def stable_names(self, com):
        return []

    def file(self, path):
        return wine.windows_path(path)


class NativeRunner(Runner):
    """The Linux build with the boards preloaded (native.Boards), or under
    EMULATOR. A port is its pseudo-terminal's path; a missing one a path
    that does not exist. SIGTERM and a closed terminal's SIGHUP stop it as
    Ctrl+C's SIGINT does."""
    STOP_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
    OPEN_CLOCKS = False

    def __init__(self, program, boards, emulator):
        super().__init__(boards.directory)
        self.program = program
        self.boards = boards
        self.emulator = emulator
        self.env = boards.env

    def command(self, args):
        return self.emulator + [self.program] + args

    def port(self, com):
        return self.boards.paths.get(com) or os.path.join(self.board_dir, "no-such-device-com%d" % com)

    def stable_names(self, com):
        """Links to the port named as udev names one: by the adapter, and by
        the socket, with ':' in it."""
        names = []
        for name in ["by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                     "by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"]:
            path = os.path.join(self.board_dir, "serial", name)
            if not os.path.lexists(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                os.symlink(self.port(com), path)
            names.append(path)
        return names

    def file(self, path):
        return path


class SimRunner(Runner):
    """The Linux build alone, natively: its boards are simulated inside it
    (sim: names), with nothing preloaded and no pseudo-terminal. BOARD_DIR
    holds what the cases write (a watch's logs)."""
    STOP_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]

    def __init__(self, program, board_dir):
        super().__init__(board_dir)
        self.program = program

    def command(self, args):
        return [self.program] + args

    def file(self, path):
        return path


def in_sandbox(sandbox, vboard_lib, prefix, inside):
    """Runs python3 INSIDE (the driver and its arguments, which make a
    WineRunner there) in a sandbox with both boards; returns its exit code
    and the boards' folder, a new one named by PREFIX."""
    board_dir = tempfile.mkdtemp(prefix=prefix)
    code = subprocess.call([sys.executable, sandbox, "--board", "%d=loopback" % LOOP,
                            "--board", "%d=%02X" % (FIXED, FIXED_INPUTS), "--board-dir", board_dir,
                            "--vboard-lib", vboard_lib, "--", sys.executable] + inside)
    return code, board_dir



def run_group(r, test, group, cases):
    """CASES() on runner R as group GROUP of the driver TEST (its board log
    says which); prints ok, with the program starts and the time, or the
    failure, and returns the exit code."""
    started = time.monotonic()
    r.comment = "%s %s" % (test, group)
    try:
        cases()
    except Failed as failure:
        print("FAIL: %s" % failure)
        return 1
    print("ok: %s, %d program starts in %.1f s" % (group, r.starts, time.monotonic() - started))
    return 0


def with_boards(program, vboard_lib, prefix, cases, emulator_name="", sysroot=""):
    """CASES(runner) on a NativeRunner of PROGRAM with both boards, on
    pseudo-terminals of their own; returns its exit code and the boards'
    folder, a new one named by PREFIX."""
    board_dir = tempfile.mkdtemp(prefix=prefix)
    with native.Boards(vboard_lib, [LOOP, FIXED], board_dir) as boards:
        code = cases(NativeRunner(os.path.abspath(program), boards, native.emulator(emulator_name, sysroot)))
    return code, board_dir
