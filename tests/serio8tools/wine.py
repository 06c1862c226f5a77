"""The Windows programs of this project under Wine, as the tests start them
inside the sandbox (tests/sandbox/sandbox.py): where each one lies in a Windows
build, and the calls of uiauto, the client that drives the window."""
import os
import subprocess
import tempfile
import time

from .failures import Failed

WINE = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"  # the 32-bit loader, for the x86 build

# Paths in a Windows build (build/windows-x64).
SERIO8 = "app/serio8.exe"
UIAUTO = "tests/uiauto/uiauto.exe"
SHIFTRUN = "tests/wine/win/shiftrun.exe"
BYTES = "tests/wine/win/bytes.exe"
PORTPROBE = "tests/wine/win/portprobe.exe"
LOOPBACK = "examples/loopback.exe"
DLLRUN = "tests/wine/win/dllrun.exe"
COMPORT_DLL = "comport/comport.dll"


def require(windows_build, *programs):
    """Exits with a hint unless the build holds every one of PROGRAMS."""
    for name in programs:
        if not os.path.exists(os.path.join(windows_build, name)):
            raise SystemExit("missing %s in %s: build the windows-x64 preset first" % (name, windows_build))


def windows_path(path):
    """PATH as a program under Wine names it: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def loader(arch=None):
    """The loader of a build: ARCH x86 or x64, by default the one the x86
    tests name in SERIO8_WINE_ARCH (the sandbox's choice too)."""
    arch = arch or os.environ.get("SERIO8_WINE_ARCH") or "x64"
    return WINE32 if arch == "x86" else WINE


def slow_start():
    """Seconds more that a program may take to start: an emulated 32-bit
    build needs a minute or more (the x86 tests set SERIO8_WINE_SLOW_START,
    0 elsewhere). The one setting for how slow an emulated program is:
    every limit on one comes from it (limit)."""
    return float(os.environ.get("SERIO8_WINE_SLOW_START", "0"))


def limit(seconds, starts=1):
    """The most a wait on a program under Wine may take: SECONDS natively.
    An emulated program is slow in all it does, its start and each step
    after it, so a wait on one gets the slow start more, once for each of
    the STARTS of a program it spans. A limit ends a wait only when
    something is wrong: the longer one costs no time on a good run."""
    return seconds + starts * slow_start()


def wine():
    """The loader the sandbox names, inside it; Debian's wine64 elsewhere."""
    return os.environ.get("WINE", WINE)


def x11_driver(name, value):
    """A setting of Wine's X11 driver in the sandbox's private prefix, for
    the processes started after it. Through Wine's own reg: the sandbox's
    Wine server runs all along and holds the registry, so a line added to
    its file would be neither read nor kept. The 64-bit reg, which starts
    at native speed where a 32-bit one is emulated."""
    subprocess.check_call([os.environ.get("WINE64") or wine(), "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", name, "/d", value, "/f"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=limit(60))


# uiauto's commands that only look at the window: asked twice, they do no harm.
QUERIES = {"wait", "gone", "absent", "ready", "enabled", "takes-input", "check-layout", "boxes", "wait-inputs",
           "focus", "error-box", "ping"}


class Uiauto:
    """uiauto.exe, one call per command."""

    def __init__(self, windows_build):
        # The 64-bit uiauto drives a 32-bit program's window as well, and
        # starts at native speed where a 32-bit one is emulated: the x86 tests
        # name it (SERIO8_UIAUTO) and its loader (WINE64).
        self.exe = os.environ.get("SERIO8_UIAUTO") or os.path.join(windows_build, UIAUTO)
        self.loader = os.environ.get("WINE64") or wine()
        # uiauto's own limits on the program (a click taken up, a box
        # turned, an answer to a message) are the slow start longer too.
        self.options = ["--slow", "%g" % slow_start()] if slow_start() else []

    def call(self, *args, timeout=None):
        """Runs one command; returns its exit code and what it printed. The
        command's own waits end first: TIMEOUT (by default a limit of 120 s)
        is for a uiauto that hangs. Through a file, not a pipe: Wine's helper
        processes inherit the output and would hold a pipe open past the
        call's end."""
        code, text = self._run(args, timeout)
        if code != 0 and not text and args and args[0] in QUERIES:
            # uiauto says why whenever it fails, so a silent failure is
            # Wine's: seen once in a CI run. A question may be asked again;
            # an action might be done twice.
            print("uiauto %s: exit %d with nothing said, asked once more" % (args[0], code))
            code, text = self._run(args, timeout)
        if code != 0 and not text:
            text = "uiauto ended with exit %d and said nothing: Wine's doing, not a complaint of uiauto" % code
        return code, text

    def _run(self, args, timeout):
        with tempfile.TemporaryFile(mode="w+") as out:
            code = subprocess.call([self.loader, self.exe] + self.options + [str(a) for a in args], stdout=out,
                                   stderr=out, timeout=limit(120) if timeout is None else timeout)
            out.seek(0)
            return code, out.read().strip()

    def __call__(self, *args, code=0, timeout=None):
        """Runs one command that must end with CODE; returns what it printed."""
        got, text = self.call(*args, timeout=timeout)
        if got != code:
            raise Failed("uiauto %s: exit %d, expected %d\n%s" % (" ".join(str(a) for a in args), got, code, text))
        return text

    def settled(self, title):
        """Waits until the program has taken up what was sent to its window
        so far: two round trips of a message, each answered only when its
        loop asks for messages, and the second only after the loop has run
        the port changes that presses left pending (or shows their error
        box). A following "absent" then watches a program that has acted,
        where an emulated one would otherwise still be busy."""
        words = self("ping", title, 2, 0, "%d" % (limit(10) * 1000)).split()
        if words[1] != "2":
            raise Failed("%s answered %s of 2 messages within %g s" % (title, words[1], limit(10)))

    def window_complete(self, title, start_seconds=None, seconds=60):
        """Waits for the main window (START_SECONDS, by default a limit of
        90 s), then until the layout check passes, and returns its report.
        The program shows its window first and then makes the controls, the
        port list and the button last: under emulation that takes seconds,
        long enough for a click to find no box. After a limit of SECONDS more
        the check's report says what is still wrong."""
        if start_seconds is None:
            start_seconds = limit(90)
        self("wait", title, "%d" % start_seconds, timeout=30 + start_seconds)
        deadline = time.monotonic() + limit(seconds)
        checks = 0
        while time.monotonic() < deadline:
            checks += 1
            code, text = self.call("check-layout", title)
            if code == 0:
                print("window complete at check %d of the layout" % checks)
                return text
            time.sleep(0.5)
        return self("check-layout", title)
