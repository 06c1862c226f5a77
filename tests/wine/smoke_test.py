#!/usr/bin/env python3
"""The program under Wine: its main window appears with its exact title, a
press of SetComPort is one port change also when another program sends the
click, and a polite close ends the program with exit code 0.

    smoke_test.py SANDBOX WINDOWS_BUILD [com3|no-port|no-display]...

Runs in the sandbox on a virtual display once with Com3 mapped to a
pseudo-terminal, where the startup port opens and a press reopens it without
a message, and once with no COM port at all, where startup stays silent and
each press brings exactly one error box. A third run has no display, so the
main window cannot be created: the program must end at once with code 0.
Naming runs runs only those.
"""
import errno
import os
import subprocess
import sys
import time

from serio8tools import wine
from serio8tools.failures import Failed, expect
from serio8tools.window import ERROR_TITLE, OK_BUTTON, SET_COM_PORT, TITLE


def inside(windows_build, with_com3):
    """The scenario itself, run inside the sandbox."""
    program = os.path.join(windows_build, wine.SERIO8)
    ui = wine.Uiauto(windows_build)

    started = time.monotonic()
    proc = subprocess.Popen([wine.wine(), program])
    try:
        ui.window_complete(TITLE)
        print("main window complete after %.1f s" % (time.monotonic() - started))
        if with_com3 and not com3_becomes(True):
            raise Failed("Com3 was not opened at startup")
        # Startup reports nothing, whether Com3 opened or not.
        ui("absent", ERROR_TITLE, "1.5")
        # Two clicks sent from this program: each reaches the window while it
        # waits for messages, and each must become one port change.
        ui("click", TITLE, SET_COM_PORT)
        ui("click", TITLE, SET_COM_PORT)
        if with_com3:
            ui.settled(TITLE)
            ui("absent", ERROR_TITLE, "2")
            print("two presses reopened Com3 without a message")
        else:
            for press in (1, 2):
                ui("wait", ERROR_TITLE, "%g" % wine.limit(20))
                ui("enabled", TITLE, "0")  # no input while the box is up
                ui("dismiss", ERROR_TITLE, OK_BUTTON, "%g" % wine.limit(20))
                print("press %d: one error box" % press)
            ui("enabled", TITLE, "1")
            ui("absent", ERROR_TITLE, "2")
            print("no error box beyond the two presses")
            # Polling has stopped now, so no timer message wakes the loop:
            # the press must still be seen at once.
            ui("click", TITLE, SET_COM_PORT)
            ui("wait", ERROR_TITLE, "%g" % wine.limit(5))
            ui("dismiss", ERROR_TITLE, OK_BUTTON, "%g" % wine.limit(20))
            ui("absent", ERROR_TITLE, "1")
            print("a press while stopped: one error box")
        ui("close", TITLE)
        code = proc.wait(timeout=wine.limit(30))
        print("exit code %d" % code)
        expect(code == 0, "the program must end with exit code 0")
        if with_com3:
            expect(com3_becomes(False), "Com3 still open after the exit")
            print("Com3 open while the program ran, closed after it")
    except (Failed, subprocess.TimeoutExpired) as failure:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        print("FAILED: %s" % failure)
        return 1
    return 0


def com3_becomes(held_open, seconds=10):
    """Whether Com3 is (or within a limit of SECONDS comes to be) held open
    or not."""
    deadline = time.monotonic() + wine.limit(seconds)
    while com3_held_open() != held_open:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def com3_held_open():
    """Whether a program holds Com3's pseudo-terminal open. Its other end
    reads EIO once nobody has it open and would block while somebody does;
    the program never sends data, so nothing is consumed."""
    master = int(os.environ["SERIO8_COM3_MASTER"])
    os.set_blocking(master, False)
    try:
        os.read(master, 64)
        return True
    except BlockingIOError:
        return True
    except OSError as error:
        if error.errno == errno.EIO:
            return False
        raise


def inside_without_display(windows_build):
    """With no display Wine cannot create the main window: the program must
    end by itself, at once and with code 0, not wait for a window's close."""
    program = os.path.join(windows_build, wine.SERIO8)
    started = time.monotonic()
    try:
        try:
            code = subprocess.call([wine.wine(), program], timeout=wine.limit(60))
        except subprocess.TimeoutExpired:
            raise Failed("without its window the program still runs after %.0f s" % wine.limit(60)) from None
        print("ended after %.1f s with exit code %d" % (time.monotonic() - started, code))
        expect(code == 0, "the program must end with exit code 0")
    except Failed as failure:
        print("FAILED: %s" % failure)
        return 1
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        if sys.argv[3] == "no-display":
            return inside_without_display(sys.argv[2])
        return inside(sys.argv[2], sys.argv[3] == "com3")
    sandbox, windows_build, chosen = sys.argv[1], sys.argv[2], sys.argv[3:]
    wine.require(windows_build, wine.SERIO8, wine.UIAUTO)
    failed = 0
    no_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for scenario, options, env in (("com3", ["--display", "--com", "3"], os.environ),
                                   ("no-port", ["--display"], os.environ),
                                   ("no-display", [], no_display)):
        if chosen and scenario not in chosen:
            continue
        print("--- %s" % scenario, flush=True)
        code = subprocess.call([sys.executable, sandbox] + options +
                               ["--", sys.executable, os.path.abspath(__file__), "--inside", windows_build, scenario],
                               env=env, timeout=wine.limit(280))
        if code != 0:
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
