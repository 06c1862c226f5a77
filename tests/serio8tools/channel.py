"""A child process spoken to one line at a time: a command on its standard
input, its answers read from its standard output with a time limit."""
import queue
import subprocess
import threading

from .wine import limit


class ChannelClosed(Exception):
    """The child ended, or gave no answer in time."""


class Channel:
    """Each wait on the child has a limit, by default 60 s natively and the
    slow start more for an emulated one (wine.limit); its first answer waits
    for its start too."""

    def __init__(self, command, name=None, stderr=None, **popen):
        self.name = name or command[0]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                        text=True, bufsize=1, **popen)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def answer(self, timeout=None):
        """The next line the child printed."""
        timeout = limit(60) if timeout is None else timeout
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise ChannelClosed("%s: no answer within %g s" % (self.name, timeout)) from None
        if line is None:
            self.lines.put(None)  # and so for every later call
            err = self.process.stderr.read() if self.process.stderr else ""
            raise ChannelClosed("%s ended early%s" % (self.name, (": " + err.strip()) if err.strip() else ""))
        return line

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def ask(self, command, answers=1, timeout=None):
        """Sends a command; returns its answer lines."""
        self.send(command)
        return [self.answer(timeout) for _ in range(answers)]

    def quit(self, command="quit", timeout=None):
        """Sends the last command, ends the input and waits; returns the exit code."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.close()
        return self.process.wait(timeout=limit(60) if timeout is None else timeout)

    def stop(self, timeout=None):
        """Ends a run that went wrong: end of input first, then a kill."""
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=limit(30) if timeout is None else timeout)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
