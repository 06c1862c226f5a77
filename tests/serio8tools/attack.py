"""Clients that treat serio8ctl --serve as a stranger on the network might,
and what the tests and the benchmark measure of the server meanwhile: its
peak resident size, and its side of the connections as the kernel lists
them. Every client here connects to the loopback address the server
printed; every loop is bounded in count and in time and ends by itself.
"""
import os
import re
import select
import socket
import threading
import time

# A request's head that is never finished: the server must wait for more.
PARTIAL_HEAD = b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"
ANSWER = re.compile(rb"HTTP/1\.[01] (\d{3}) ")


# ---- the server's process ------------------------------------------------------------

def proc_status(pid, field):
    """A field of /proc/PID/status in kB (VmHWM, VmRSS); None once the
    process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def _children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def program_pid(process, name="serio8ctl"):
    """The Linux process that runs the program PROCESS started: PROCESS
    itself natively; under Wine the process (PROCESS or one it started)
    whose command line names NAME.exe, Wine's loader showing the Windows
    command line there. None when no single one does."""
    if "WINEPREFIX" not in os.environ:
        return process.pid
    found, todo, seen = [], [process.pid], set()
    while todo and len(seen) < 64:
        pid = todo.pop()
        if pid in seen:
            continue
        seen.add(pid)
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if (name + ".exe").encode() in f.read().lower():
                    found.append(pid)
        except OSError:
            continue
        todo += _children(pid)
    if len(found) == 1:
        return found[0]
    # Started through the wineserver rather than by the loader itself: this
    # prefix's process of that name.
    mine = ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if (name + ".exe").encode() not in f.read().lower():
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mine in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found[0] if len(found) == 1 else None


# ---- the server's side of the connections ----------------------------------------------

TCP_STATES = {1: "ESTABLISHED", 4: "FIN_WAIT1", 5: "FIN_WAIT2", 6: "TIME_WAIT", 7: "CLOSE", 8: "CLOSE_WAIT",
              9: "LAST_ACK", 10: "LISTEN", 11: "CLOSING"}


def server_side(port):
    """The connections to local PORT as /proc/net/tcp{,6} lists them:
    {client port: (state, bytes queued to send, inode)}. A connection the
    server has closed has inode 0 (the kernel finishes it alone) or is gone."""
    found = {}
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            local, remote, state = fields[1], fields[2], int(fields[3], 16)
            if int(local.rsplit(":", 1)[1], 16) != port or state == 10:
                continue
            tx_queue = int(fields[4].split(":")[0], 16)
            found[int(remote.rsplit(":", 1)[1], 16)] = (TCP_STATES.get(state, state), tx_queue, int(fields[9]))
    return found


def finished(sockets):
    """Those of SOCKETS the server has answered or closed: each has
    something to read, if only the end."""
    poller = select.poll()
    by_fd = {}
    for s in sockets:
        if s.fileno() >= 0:
            by_fd[s.fileno()] = s
            poller.register(s, select.POLLIN)
    return [by_fd[fd] for fd, _ in poller.poll(0)]


def open_count(sockets):
    """How many of SOCKETS the server has neither answered nor closed."""
    return sum(1 for s in sockets if s.fileno() >= 0) - len(finished(sockets))


# ---- clients -------------------------------------------------------------------------

def connect(host, port, timeout=5, receive_buffer=None, segment=None):
    """A connected socket; RECEIVE_BUFFER and SEGMENT (TCP_MAXSEG) set before
    the connection, so that the server's sending stalls after a few
    kilobytes rather than after megabytes of loopback buffers."""
    s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    if segment:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, segment)
    s.settimeout(timeout)
    s.connect((host, port))
    return s


def read_answer(s, timeout=2.0, limit=1 << 20):
    """What the server sends until it closes, TIMEOUT passes or LIMIT bytes
    came: (status or None, the bytes, whether it closed)."""
    answer, closed = b"", False
    deadline = time.monotonic() + timeout
    try:
        while len(answer) < limit:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            s.settimeout(left)
            chunk = s.recv(65536)
            if not chunk:
                closed = True
                break
            answer += chunk
    except (ConnectionResetError, BrokenPipeError):
        closed = True
    except socket.timeout:
        pass
    found = ANSWER.match(answer)
    return (int(found.group(1)) if found else None), answer, closed


def flood(host, port, head, filler, limit_bytes, seconds=20.0):
    """Sends HEAD, then FILLER over and over until the server closes the
    connection, stops reading for 2 s, LIMIT_BYTES are sent or SECONDS
    pass; then reads what it answered. Returns (bytes sent, how it ended,
    status or None)."""
    chunk = filler * max(1, (1 << 20) // len(filler))
    sent, ended = 0, "the limit sent"
    deadline = time.monotonic() + seconds
    s = connect(host, port, timeout=2)
    try:
        try:
            s.sendall(head)
            sent = len(head)
            while sent < limit_bytes:
                if time.monotonic() > deadline:
                    ended = "time up"
                    break
                s.sendall(chunk)
                sent += len(chunk)
        except (BrokenPipeError, ConnectionResetError):
            ended = "closed by the server"
        except socket.timeout:
            ended = "the server stopped reading"
        status, _, closed = read_answer(s, timeout=1.0)
        if closed and ended == "the server stopped reading":
            ended = "closed by the server"
        return sent, ended, status
    finally:
        s.close()


def dribble(host, port, data, first=b"", interval=1.0, seconds=12.0):
    """Sends FIRST at once, then DATA one byte every INTERVAL seconds,
    reading meanwhile, until the server closes the connection or SECONDS
    pass (DATA repeats when it runs out). Returns (seconds from the
    connection to its close, or None when it stayed open; status of any
    answer; the answer)."""
    started = time.monotonic()
    s = connect(host, port)
    if first:
        s.sendall(first)
    s.setblocking(False)
    answer, closed_at, i = b"", None, 0
    try:
        next_send = started
        while time.monotonic() - started < seconds and closed_at is None:
            now = time.monotonic()
            if now >= next_send:
                try:
                    s.send(data[i % len(data):i % len(data) + 1])
                    i += 1
                except (BrokenPipeError, ConnectionResetError):
                    closed_at = time.monotonic()
                    break
                except BlockingIOError:
                    pass
                next_send += interval
            readable, _, _ = select.select([s], [], [], max(0.0, min(0.05, next_send - time.monotonic())))
            if readable:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    chunk = b""
                if not chunk:
                    closed_at = time.monotonic()
                answer += chunk
    finally:
        s.close()
    found = ANSWER.match(answer)
    return (None if closed_at is None else closed_at - started), (int(found.group(1)) if found else None), answer


class SlowClients:
    """COUNT connections that each send a request's head in part and then
    nothing. With KEEP, a thread opens a new one for each the server closes,
    until close() or SECONDS pass, so that the load lasts."""

    def __init__(self, host, port, count, keep=False, seconds=120.0):
        self.host, self.port, self.count = host, port, count
        self.sockets = []
        self.opened = 0
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        for _ in range(count):
            self._open()
        self.thread = None
        if keep:
            self.deadline = time.monotonic() + seconds
            self.thread = threading.Thread(target=self._keep, daemon=True)
            self.thread.start()

    def _open(self):
        try:
            s = connect(self.host, self.port)
            s.sendall(PARTIAL_HEAD)
        except OSError:
            return
        with self.lock:
            self.sockets.append(s)
            self.opened += 1

    def _keep(self):
        while not self.stopping.wait(0.1) and time.monotonic() < self.deadline:
            with self.lock:
                done = finished(self.sockets)
                for s in done:
                    s.close()  # answered or closed: the server is done with it
                live = [s for s in self.sockets if s not in done]
                self.sockets = live
                missing = self.count - len(live)
            for _ in range(missing):
                if self.stopping.is_set():
                    break
                self._open()

    def close(self):
        self.stopping.set()
        if self.thread:
            self.thread.join(10)
        with self.lock:
            for s in self.sockets:
                s.close()
            self.sockets = []


def stuck_streams(host, port, count, token=None):
    """COUNT event streams whose client never reads: each asks for the stream
    and takes nothing more, on a socket whose small window and segments let
    the server's sending stall soon."""
    streams = []
    path = "/api/events" + ("?token=" + token if token else "")
    for _ in range(count):
        s = connect(host, port, receive_buffer=1024, segment=536)
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode())
        streams.append(s)
    return streams
