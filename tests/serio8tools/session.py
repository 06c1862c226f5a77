"""serio8.exe running under Wine in the sandbox, with its window driven from
another process (uiauto.exe's command loop) and its Linux process watched:
what the load test and the port table (tools/ports/porttable.py) start, from
inside the sandbox."""
import os
import subprocess
import time

from . import control, wine
from .channel import Channel, ChannelClosed
from .failures import Failed
from .window import TITLE

KIB = 1024
TICKS = os.sysconf("SC_CLK_TCK")


class Panel:
    """uiauto.exe's command loop on the main window: one command, one answer
    line."""

    def __init__(self, wine_loader, windows_build):
        self.channel = Channel([wine_loader, os.path.join(windows_build, wine.UIAUTO), "loop"], name="uiauto")

    def ask(self, command, timeout=120):
        """The command on the main window: its name, then its arguments after the title."""
        name, _, rest = command.partition(" ")
        command = '%s "%s" %s' % (name, TITLE, rest)
        try:
            line = self.channel.ask(command, timeout=timeout)[0]
        except ChannelClosed as closed:
            raise Failed("uiauto %r: %s" % (command, closed)) from None
        if line.startswith("error"):
            raise Failed("uiauto %s: %s" % (command, line))
        return line.split()

    def quit(self):
        try:
            self.channel.quit(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.channel.process.kill()
            self.channel.process.wait()


class Session:
    """The program with its window attached, and its process seen from Linux."""

    def __init__(self, windows_build, board_dir):
        self.wine = wine.wine()
        self.windows_build = windows_build
        self.board_dir = board_dir
        self.program = subprocess.Popen([self.wine, os.path.join(windows_build, wine.SERIO8)])
        self.panel = Panel(self.wine, windows_build)
        try:
            self.panel.ask("ready 90")
            self.pid = self.find_pid()
        except Failed:
            # No session to hand back: nothing may be left running.
            self.panel.quit()
            self.program.kill()
            self.program.wait()
            raise
        self.server = self.find_server()

    def find_pid(self):
        """The Linux process of the program: Wine keeps the pid that started
        it, but the command line it shows is its Windows one."""
        prefix = os.environ["WINEPREFIX"]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            for pid in pids_with_prefix(prefix):
                if "serio8.exe" in cmdline(pid) and "uiauto" not in cmdline(pid):
                    return pid
            time.sleep(0.1)
        raise Failed("no Linux process for serio8.exe")

    def find_server(self):
        prefix = os.environ["WINEPREFIX"]
        for pid in pids_with_prefix(prefix):
            if "wineserver" in cmdline(pid).split("\0")[0]:
                return pid
        return None

    def inputs(self):
        return int(self.panel.ask("boxes")[3], 16)

    def outputs(self, byte):
        self.panel.ask("set-outputs %02X" % byte)

    def wait_inputs(self, byte, seconds):
        """Waits until the input boxes show the byte; returns the last seen."""
        deadline = time.monotonic() + seconds
        seen = self.inputs()
        while seen != byte and time.monotonic() < deadline:
            time.sleep(0.05)
            seen = self.inputs()
        return seen

    def ping(self, count, gap_ms, timeout_ms):
        words = self.panel.ask("ping %d %d %d" % (count, gap_ms, timeout_ms), timeout=count * (gap_ms + timeout_ms)
                               / 1000 + 60)
        return ping_answer(words)

    def memory(self):
        """The program's memory as Linux sees its process: Wine answers
        another process's memory query with its working set only. RssAnon is
        the private memory in use (heap, stacks), VmData the private address
        space, VmRSS all resident pages; fds the descriptors it holds (an
        open port is one); server the wineserver's VmRSS, where handles live."""
        figures = proc_status(self.pid, ("VmRSS", "RssAnon", "VmData"))
        figures["fds"] = len(os.listdir("/proc/%d/fd" % self.pid))
        figures["server"] = proc_status(self.server, ("VmRSS",))["VmRSS"] if self.server else 0
        return figures

    def cpu_seconds(self):
        return cpu_seconds(self.pid), (cpu_seconds(self.server) if self.server else None)

    def control(self, *settings):
        control.write(self.board_dir, *settings)

    def alive(self):
        return self.program.poll() is None

    def close(self):
        """The polite close; returns the exit code."""
        try:
            self.panel.quit()
            wine.Uiauto(self.windows_build).call("close", TITLE, timeout=60)
            return self.program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.program.kill()
            self.program.wait()
            raise Failed("the program did not end after its window was asked to close")

    def kill(self):
        if self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        self.panel.quit()


def pids_with_prefix(prefix):
    """Processes of this Wine prefix only: other sandboxes may run Wine at
    the same time."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() in env:
            found.append(int(entry))
    return found


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def proc_status(pid, keys):
    """Fields of /proc/PID/status in bytes."""
    found = dict.fromkeys(keys, 0)
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key = line.split(":")[0]
            if key in found:
                found[key] = int(line.split()[1]) * KIB
    return found


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def ping_answer(words):
    """uiauto's "ping <answered> <unanswered> <median us> <max us>"."""
    return dict(ok=int(words[1]), failed=int(words[2]), median_us=float(words[3]), max_us=float(words[4]))


def ping_from_second_loop(session, count):
    """Round trips from a second command loop, so that they run while the
    first one changes the outputs."""
    panel = Panel(session.wine, session.windows_build)
    try:
        panel.ask("ready 30")
        words = panel.ask("ping %d 50 10000" % count, timeout=count * 11 + 60)
        return ping_answer(words)
    finally:
        panel.quit()
