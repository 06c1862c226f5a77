"""A child process spoken to one line at a time: a command on its standard
input, its answers read from its standard output with a time limit."""
import queue
import subprocess
import threading


class ChannelClosed(Exception):
    """The child ended, or gave no answer in time."""


class Channel:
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

    def answer(self, timeout=60):
        """The next line the child printed."""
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

    def ask(self, command, answers=1, timeout=60):
        """Sends a command; returns its answer lines."""
        self.send(command)
        return [self.answer(timeout) for _ in range(answers)]

    def quit(self, command="quit", timeout=60):
        """Sends the last command, ends the input and waits; returns the exit code."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.close()
        return self.process.wait(timeout=timeout)

    def stop(self, timeout=30):
        """Ends a run that went wrong: end of input first, then a kill."""
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=timeout)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
