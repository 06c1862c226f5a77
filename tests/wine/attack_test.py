#!/usr/bin/python3
"""serio8ctl --serve against a stranger on the network: requests over every
bound, clients that dribble, never finish or never read, crowds of them,
floods of hundreds of megabytes, paths long enough to exhaust a recursive
parser, signals amid it all, and event ids from another run. One table,
one runner: each row names the attack, the bound the server must keep and
how it is measured, and prints what it got against that bound. Every row
runs, and the group fails at the end if any row did.

    attack_test.py SANDBOX WINDOWS_BUILD VBOARD_LIB [attack]
    attack_test.py --native PROGRAM VBOARD_LIB [attack]

Under Wine the Windows build runs in the sandbox on Com4 (inputs A5);
natively the Linux build on a pseudo-terminal with the board preloaded.
Every server binds a loopback address (127.0.0.1, or 127.0.0.2 where a
token is needed), and every client here is this script's.

The peak resident size is VmHWM in /proc/PID/status: natively of the
program's process, under Wine of the Linux process that runs the .exe. Each
memory row has a server of its own and compares its peak after the attack
with the one it had idle, so that memory an earlier attack kept is not
counted against a later one.

Rows that only the Linux build can have (file modes, signals besides
Ctrl+C, a port name that is not UTF-8, a small stack limit) say so and are
skipped under Wine. An emulated 32-bit build gets one server start, its
start alone taking a minute or more, and skips the rows that need one of
their own.
"""
import collections
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from serio8tools import attack, control, runner, wine
from serio8tools.failures import Failed
from serio8tools.runner import FIXED, LOOP
from serio8tools.serve import EventReader, Served
from serio8tools.stats import percentile

PROGRAM = "ctl/serio8ctl.exe"
EXIT_OK, EXIT_NO_SERVER = 0, 5
PERIOD_MS = 20
MIB = 1024 * 1024
# The most a flood sends before the peak is read: enough to show a server
# that keeps what it reads, small enough to keep the group quick. A server
# that reads it at all takes it in a second; one that crawls gets 5 s.
FLOOD_BYTES = 64 * MIB
PEAK_MARGIN_KB = 16 * 1024
DEADLINE_S = 7.0       # a request's 5 s, and time to close
STOP_S = 1.0           # a signal to the program's end
ANSWER_S = 1.0         # a plain request amid the attack
SMALL_STACK = 1 * MIB  # ulimit -s 1024


class Skip(Exception):
    """A row that does not apply to this build; the text says why."""


Row = collections.namedtuple("Row", "what attack expected holds measured")


# ---- servers --------------------------------------------------------------------------

class StackLimited:
    """The runner's program with a stack limit of SMALL_STACK, which glibc
    gives every thread it starts as well."""

    def __init__(self, r):
        self.r, self.STOP_SIGNALS = r, r.STOP_SIGNALS

    def start(self, *args, out, err):
        self.r.starts += 1

        def limit():
            resource.setrlimit(resource.RLIMIT_STACK, (SMALL_STACK, SMALL_STACK))
        return subprocess.Popen(self.r.command([str(a) for a in args]), stdout=out, stderr=err, env=self.r.env,
                                preexec_fn=limit)


class Context:
    """The runner, and the servers the rows share: started when a row first
    needs one, started again when an attack ended it (the row that ended it
    says so). A port has one owner: the plain server and the rows' own
    serve Com4, the token server Com3, so that the two shared ones live side
    by side."""
    KINDS = {"plain": (FIXED, "127.0.0.1:0"), "token": (LOOP, "127.0.0.2:0")}

    def __init__(self, r):
        self.r = r
        self.native = isinstance(r, runner.NativeRunner)
        self.emulated = wine.slow_start() > 0
        self.servers = {}
        self.started = []  # every server, so that none outlives the group

    def _start(self, com, *args, port=None, limited=False):
        if self.emulated and self.started:
            raise Skip("an emulated start takes a minute or more: the 32-bit build gets one server")
        self.free(com)
        s = Served(StackLimited(self.r) if limited else self.r, port or self.r.port(com), "--serve", *args,
                   "--period", PERIOD_MS, wait=False)
        self.started.append(s)
        return s.wait_serving(wine.limit(60))

    def start(self, *args, port=None):
        """A server of the row's own on Com4 (or PORT, a name of it), the
        shared one there stopped first; the row stops it."""
        return self._start(FIXED, *args, port=port)

    def free(self, com):
        """Com's port, its shared server stopped."""
        for kind, (owner, _) in self.KINDS.items():
            s = self.servers.get(kind)
            if owner == com and s is not None:
                if s.process.poll() is None:
                    s.stop()
                del self.servers[kind]

    def server(self, kind="plain"):
        s = self.servers.get(kind)
        if s is not None and s.process.poll() is None:
            return s
        com, address = self.KINDS[kind]
        s = self._start(com, address, limited=self.native and kind == "plain")
        self.servers[kind] = s
        status, _, _ = s.request("GET", "/api/state")
        if status != 200:
            raise Failed("a new %s server answers GET /api/state %s" % (kind, status))
        return s

    def for_memory(self, kind):
        """A server for one memory row, new unless emulated, and its idle
        peak (kB) once it has answered a request: the peak after an attack
        is then that attack's alone."""
        if self.emulated:
            s = self.server(kind)
        else:
            self.free(self.KINDS[kind][0])
            s = self.server(kind)
        pid = s.pid()
        if pid is None:
            raise Skip("no single process runs serio8ctl.exe here: its peak cannot be read")
        return s, pid, attack.proc_status(pid, "VmHWM")

    def stop_all(self):
        for s in self.started:
            if s.process.poll() is None:
                try:
                    s.stop()
                except Failed as error:  # killed; the others are still stopped
                    print("at the end: %s" % error)
        self.servers = {}


def host_header(s):
    return "%s:%d" % (s.host, s.port)


def raw(s, data, timeout=3.0):
    """DATA (bytes, %(host)s the server's address) on a connection of its
    own: (status, error key, headers, closed by the server)."""
    with attack.connect(s.host, s.port) as c:
        try:
            c.sendall(data.replace(b"%(host)s", host_header(s).encode()))
        except (BrokenPipeError, ConnectionResetError):
            pass
        status, answer, closed = attack.read_answer(c, timeout)
    head, _, body = answer.partition(b"\r\n\r\n")
    headers = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, error_key(body), headers, closed


def error_key(body):
    """The error key of an answer's body, when it is an error as the server
    gives them: JSON with a key and a message."""
    try:
        parsed = json.loads(body.decode("utf-8"))
    except ValueError:
        return None
    if not isinstance(parsed, dict) or "error" not in parsed:
        return None
    return parsed["error"] if isinstance(parsed.get("message"), str) else "%s, no message" % parsed["error"]


def answers(s, token=True):
    """Whether the server still answers GET /api/state (200)."""
    try:
        return s.request("GET", "/api/state", token=token, timeout=5)[0] == 200
    except OSError:
        return False


# ---- rows: bounds before any rule --------------------------------------------------------

def refused(data, kind="plain"):
    """The attack of sending DATA: (status, key)."""
    def run(ctx):
        status, key, _, _ = raw(ctx.server(kind), data)
        return status, key
    return run


GET_HEAD = b"GET /api/state HTTP/1.1\r\nHost: %(host)s\r\n"
JSON_PUT = b"PUT /api/outputs HTTP/1.1\r\nHost: %(host)s\r\nContent-Type: application/json\r\n"


def fields(count):
    return b"".join(b"X-F%d: v\r\n" % i for i in range(count))


def not_allowed(method):
    def run(ctx):
        body = b'{"outputs":"A5"}'
        status, key, headers, _ = raw(ctx.server(), b"%s /api/state HTTP/1.1\r\nHost: %%(host)s\r\n"
                                      b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" %
                                      (method.encode(), len(body), body))
        return status, key, "GET" in headers.get("allow", "")
    return run


def pipelined(ctx):
    """Two requests in one write: how many answers, and whether the server
    closed the connection after them."""
    s = ctx.server()
    one = b"GET /api/state HTTP/1.1\r\nHost: %s\r\n\r\n" % host_header(s).encode()
    with attack.connect(s.host, s.port) as c:
        c.sendall(one + one)
        _, answer, closed = attack.read_answer(c, 3.0)
    return answer.count(b"HTTP/1.1 "), closed


def unknown_method_unread(ctx):
    """FOO with a body promised and never sent: answered at once, not after
    a wait for the body."""
    started = time.monotonic()
    status, key = refused(b"FOO /api/state HTTP/1.1\r\nHost: %(host)s\r\nContent-Length: 100\r\n\r\n")(ctx)
    return status, key, round(time.monotonic() - started, 2)


def huge_length(ctx):
    started = time.monotonic()
    status, key = refused(JSON_PUT + b"Content-Length: 600000000\r\n\r\n")(ctx)
    return status, key, round(time.monotonic() - started, 2)


def bearer(scheme):
    def run(ctx):
        s = ctx.server("token")
        return s.request("GET", "/api/state", token=None, headers={"Authorization": scheme + " " + s.token})[0]
    return run


# ---- rows: deadlines ---------------------------------------------------------------------

def dribbled(first, data):
    """FIRST at once, then DATA a byte a second."""
    def run(ctx):
        s = ctx.server()
        closed_after, status, answer = attack.dribble(s.host, s.port, data,
                                                      first.replace(b"%(host)s", host_header(s).encode()),
                                                      interval=1.0, seconds=DEADLINE_S + 1)
        key = error_key(answer.partition(b"\r\n\r\n")[2])
        return (None if closed_after is None else round(closed_after, 1)), status, key
    return run


def dribble_holds(got):
    closed_after, status, key = got
    return closed_after is not None and closed_after <= DEADLINE_S and (status, key) in ((None, None),
                                                                                          (400, "bad-request"))


def long_name(ctx):
    """Natively a link to the board's port by a path of about 3000
    characters; None (the port's own name) under Wine."""
    if not ctx.native:
        return None
    folder = ctx.r.board_dir
    for k in range(14):
        folder = os.path.join(folder, "%02d" % k + "-long-folder-name" * 12)
    os.makedirs(folder, exist_ok=True)
    link = os.path.join(folder, "board")
    if not os.path.lexists(link):
        os.symlink(ctx.r.port(FIXED), link)
    return link


def stream_not_read(ctx):
    """One stream whose client never reads while the inputs change every
    period: the server's queue to it grows until the kernel holds no more,
    then its write waits; the connection must be closed 5 s after that.
    Measured from the last growth of the queue (/proc/net/tcp) to the
    server's close of its socket. Natively the port is named by a path of
    3000 characters, which each event carries: the queue fills in a
    second rather than in seven."""
    s = ctx.start("127.0.0.1:0", port=long_name(ctx))
    try:
        [c] = attack.stuck_streams(s.host, s.port, 1)
        client = c.getsockname()[1]
        grown_at, queued, closed_at, value = time.monotonic(), -1, None, 0
        deadline = time.monotonic() + 30
        try:
            while time.monotonic() < deadline and closed_at is None:
                value = (value * 5 + 1) & 0xFF
                ctx.r.setup(control.inputs(FIXED, value))
                time.sleep(PERIOD_MS / 1000)
                side = attack.server_side(s.port).get(client)
                if side is not None and side[2] != 0:
                    if side[1] > queued:
                        queued, grown_at = side[1], time.monotonic()
                elif queued >= 0:  # held before (not one still waiting to be accepted), now let go
                    closed_at = time.monotonic()
        finally:
            c.close()
            ctx.r.setup()
        if closed_at is None:
            return "still open 30 s on, %d bytes queued, the last growth %.1f s before" % (
                queued, time.monotonic() - grown_at)
        return round(closed_at - grown_at, 1), "%d bytes queued" % queued
    finally:
        s.stop()


# ---- rows: crowds --------------------------------------------------------------------------

def timed_get(s, token=True):
    """GET /api/state: (status, or the error's name; seconds), given up
    after three times the bound of an answer."""
    started = time.monotonic()
    try:
        status = s.request("GET", "/api/state", token=token, timeout=3 * ANSWER_S)[0]
    except OSError as error:
        status = type(error).__name__
    return status, time.monotonic() - started


def crowd_of_readers(ctx):
    """200 connections that never finish their head, then a newcomer: the
    newcomer is answered, and the server has closed all but at most 128
    of the 200 (a connection waiting to be accepted counts as open), none
    of the 72 oldest left."""
    s = ctx.server()
    slow = attack.SlowClients(s.host, s.port, 200)
    try:
        time.sleep(0.3)
        status, took = timed_get(s)
        time.sleep(0.2)
        return status, round(took, 2), attack.open_count(slow.sockets), attack.open_count(slow.sockets[:72])
    finally:
        slow.close()


def too_many_streams(ctx):
    s = ctx.start("127.0.0.1:0")
    readers = [EventReader(s.host, s.port) for _ in range(32)]
    try:
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.wait_for("the first state", lambda st: True, timeout=10)
        status, key, _, _ = raw(s, GET_HEAD.replace(b"/api/state", b"/api/events") + b"\r\n")
        return status, key
    finally:
        for reader in readers:
            reader.close()
        s.stop()


def served_amid_attack(ctx):
    """20 GETs, one every 100 ms, while 200 slow clients (each replaced as
    the server drops it) and 32 streams that never read are attached: the
    slowest answer."""
    s = ctx.start("127.0.0.1:0")
    slow = attack.SlowClients(s.host, s.port, 200, keep=True, seconds=20)
    streams = attack.stuck_streams(s.host, s.port, 32)
    try:
        time.sleep(0.5)
        times = []
        for _ in range(20):
            status, took = timed_get(s)
            times.append(took if status == 200 else float("inf"))
            if times.count(float("inf")) >= 3:
                break  # three unanswered say enough
            time.sleep(0.1)
        return round(max(times), 2), round(percentile(times, 0.5), 3)
    finally:
        slow.close()
        for c in streams:
            c.close()
        s.stop()


def stopped_by(index):
    """The runner's stop signal INDEX while 50 slow clients and 4 streams
    that never read are attached: (exit code, seconds to the end, the
    board's last request)."""
    def run(ctx):
        if index >= len(ctx.r.STOP_SIGNALS):
            raise Skip("Wine turns Ctrl+C alone into the console's; SIGTERM and SIGHUP are the Linux build's")
        s = ctx.start("127.0.0.1:0")
        slow = attack.SlowClients(s.host, s.port, 50)
        streams = attack.stuck_streams(s.host, s.port, 4)
        try:
            time.sleep(0.3)
            started = time.monotonic()
            s.process.send_signal(ctx.r.STOP_SIGNALS[index])
            try:
                code = s.process.wait(timeout=wine.limit(10))
            except subprocess.TimeoutExpired:
                code = "still running"
            took = time.monotonic() - started
            s.stop()
        finally:
            slow.close()
            for c in streams:
                c.close()
        events = [e for e in ctx.r.log(FIXED).events if e.kind != "INPUT"]
        return code, round(took, 2), events[-1].kind if events else None
    return run


# ---- rows: memory -----------------------------------------------------------------------

def flooded(head, filler, kind="plain"):
    """HEAD then FILLER up to FLOOD_BYTES: the rise of the peak over the
    idle server's (MB), how the flood ended, and whether the server answers
    afterwards."""
    def run(ctx):
        s, pid, idle = ctx.for_memory(kind)
        data = head.replace(b"%(host)s", host_header(s).encode())
        sent, ended, status = attack.flood(s.host, s.port, data, filler, FLOOD_BYTES, seconds=5)
        time.sleep(0.2)
        peak = attack.proc_status(pid, "VmHWM")
        rise = None if peak is None else round((peak - idle) / 1024, 1)
        return rise, "%d MB sent, %s, answer %s" % (sent // MIB, ended, status), answers(s)
    return run


def memory_holds(got):
    return got[0] is not None and got[0] <= PEAK_MARGIN_KB / 1024 and got[2]


# ---- rows: a parser's recursion ---------------------------------------------------------

LONG_PATHS = ["/" + "a" * 8099, "/api/outputs/" + "1" * 8087, "/api/" + "/" * 8095, "/api/state?" + "a=1&" * 2022,
              "/" + "%2F" * 2700, "/api/outputs/" + "(" * 8087]


def long_paths(ctx):
    """GET and PUT of paths of about 8100 characters, each on a fresh
    connection, with small stacks natively: each one's status (None for no
    answer within 3 s), then whether the server still answers."""
    s = ctx.server()
    statuses = []
    for path in LONG_PATHS:
        for method in (b"GET", b"PUT"):
            what = "%s %s..." % (method.decode(), path[:14])
            try:
                status, _, _, _ = raw(s, b"%s %s HTTP/1.1\r\nHost: %%(host)s\r\n"
                                      b"Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" %
                                      (method, path.encode()))
            except OSError as error:
                status = type(error).__name__
            if s.process.poll() is not None:
                return statuses + [(what, "ended the server (%d)" % s.process.returncode)], False
            statuses.append((what, status))
    return statuses, answers(s)


# ---- rows: event ids ------------------------------------------------------------------------

SAME = ("port", "condition", "inputs", "outputs", "wanted", "read_only")


def first_event(s, last_id):
    """The first event a stream opened with LAST_ID gets, within 2 s, and
    whether it is the state as GET /api/state gives it just before."""
    _, _, now = s.request("GET", "/api/state")
    reader = EventReader(s.host, s.port, token=s.token, last_id=last_id, timeout=10)
    reader.start()
    try:
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline and not reader.seen() and not reader.ended:
            time.sleep(0.02)
        seen = reader.seen()
    finally:
        reader.close()
    if not seen:
        return "no event within 2 s (status %s)" % reader.status
    state = seen[0][1]
    return "the state now" if all(state.get(k) == now[k] for k in SAME) else \
        "another: outputs %s, not %s" % (state.get("outputs"), now["outputs"])


def last_id(value):
    def run(ctx):
        s = ctx.server()
        s.request("PUT", "/api/outputs", {"outputs": "5A"})
        time.sleep(0.2)
        return first_event(s, value)
    return run


def id_of_previous_run(ctx):
    """A client of the previous run comes back with the first id it had;
    the new run has since made changes of its own."""
    s = ctx.start("127.0.0.1:0", "--out", "81")
    reader = EventReader(s.host, s.port)
    reader.start()
    old_id = reader.wait_for("the first state", lambda st: True)[0]
    reader.close()
    s.stop()
    s = ctx.start("127.0.0.1:0", "--out", "11")
    try:
        for byte in ("22", "33", "44"):
            s.request("PUT", "/api/outputs", {"outputs": byte})
            time.sleep(0.15)
        return first_event(s, old_id)
    finally:
        s.stop()


# ---- rows: the Linux build's own -------------------------------------------------------------

def token_file_mode(mode):
    """--token-file naming a file of MODE: (exit code, whether the message
    says chmod 600), or that it serves."""
    def run(ctx):
        if not ctx.native:
            raise Skip("under Wine a file has no Unix mode that the program sees")
        folder = tempfile.mkdtemp(prefix="serio8-attack-")
        try:
            path = os.path.join(folder, "token")
            with open(path, "w") as f:
                f.write("my-own-token_0123456789\n")
            os.chmod(path, mode)
            ctx.free(FIXED)
            s = Served(ctx.r, ctx.r.port(FIXED), "--serve", "0", "--token-file", path, wait=False)
            ctx.started.append(s)
            try:
                s.process.wait(wine.limit(3))
            except subprocess.TimeoutExpired:
                s.stop()
                return "serving"
            code, _, _, err = s.wait()
            return code, "chmod 600" in err
        finally:
            shutil.rmtree(folder)
    return run


def port_not_utf8(ctx):
    """The board's pseudo-terminal behind a link whose name holds byte FF:
    the state served is JSON, UTF-8 throughout."""
    if not ctx.native:
        raise Skip("a Windows port name is UTF-16: it has no bytes that are not UTF-8")
    link = os.path.join(ctx.r.board_dir.encode(), b"com\xff")
    if not os.path.lexists(link):
        os.symlink(ctx.r.port(FIXED).encode(), link)
    s = ctx.start("0", port=os.fsdecode(link))
    try:
        with attack.connect(s.host, s.port) as c:
            c.sendall(b"GET /api/state HTTP/1.1\r\nHost: %s\r\n\r\n" % host_header(s).encode())
            status, answer, _ = attack.read_answer(c, 3.0)
        body = answer.partition(b"\r\n\r\n")[2]
        try:
            port = json.loads(body.decode("utf-8")).get("port")
            return status, "valid JSON, port %r" % port
        except ValueError as error:
            return status, "not UTF-8 JSON (%s): %r" % (type(error).__name__, body[:60])
    finally:
        s.stop()


# ---- the table --------------------------------------------------------------------------------

def is_(*wanted):
    return lambda got: tuple(got[:len(wanted)]) == wanted if isinstance(got, tuple) else got == wanted[0]


ENDLESS = b"X-Endless: "
ROWS = [
    # Bounds before any rule: a stranger's request, no token needed.
    Row("a request line of 9000 bytes", refused(b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: %(host)s\r\n\r\n"),
        (414, "uri-too-long"), is_(414, "uri-too-long"), "status and error key"),
    Row("a header line of 9000 bytes", refused(GET_HEAD + b"X: " + b"x" * 9000 + b"\r\n\r\n"),
        (431, "headers-too-large"), is_(431, "headers-too-large"), "status and error key"),
    Row("65 header fields", refused(GET_HEAD + fields(64) + b"\r\n"),
        (431, "headers-too-large"), is_(431, "headers-too-large"), "status and error key"),
    Row("64 header fields, the most allowed", refused(GET_HEAD + fields(63) + b"\r\n"),
        (200, None), is_(200), "status"),
    Row("a head of 18 KB, each line within 8 KiB",
        refused(GET_HEAD + b"".join(b"X-L%d: %s\r\n" % (i, b"y" * 6000) for i in range(3)) + b"\r\n"),
        (431, "headers-too-large"), is_(431, "headers-too-large"), "status and error key"),
    Row("a body of 1025 bytes", refused(JSON_PUT + b"Content-Length: 1025\r\n\r\n" + b" " * 1025),
        (413, "too-large"), is_(413, "too-large"), "status and error key"),
    Row("a Content-Length of 600 MB, the body never sent", huge_length,
        "413 too-large within 2 s", lambda g: g[:2] == (413, "too-large") and g[2] <= 2, "status, key, seconds"),
    # Not a request of HTTP/1.x at all (its version is 2.0): refused as one
    # that cannot be read, before its method is looked at.
    Row("the HTTP/2 preface", refused(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"),
        (400, "bad-request"), is_(400, "bad-request"), "status and error key"),
    Row("PRI in HTTP/1.1, a body promised", refused(b"PRI * HTTP/1.1\r\nContent-Length: 600000000\r\n\r\n"),
        (501, "not-implemented"), is_(501, "not-implemented"), "status and error key"),
    Row("FOO, a body promised and never sent", unknown_method_unread,
        "501 not-implemented within 2 s", lambda g: g[:2] == (501, "not-implemented") and g[2] <= 2,
        "status, key, seconds"),
    Row("POST /api/state", not_allowed("POST"), (405, "method", True), is_(405, "method", True),
        "status, key, Allow naming GET"),
    Row("PUT /api/state", not_allowed("PUT"), (405, "method", True), is_(405, "method", True),
        "status, key, Allow naming GET"),
    Row("PATCH /api/state", not_allowed("PATCH"), (405, "method", True), is_(405, "method", True),
        "status, key, Allow naming GET"),
    Row("DELETE /api/state", not_allowed("DELETE"), (405, "method", True), is_(405, "method", True),
        "status, key, Allow naming GET"),
    Row("two requests in one write", pipelined, (1, True), is_(1, True), "answers, and the connection closed"),
    Row("a PUT without Content-Length", refused(JSON_PUT + b"\r\n"), (411, "length-required"),
        is_(411, "length-required"), "status and error key"),
    Row("outputs 5 and an escaped NUL",
        refused(JSON_PUT + b'Content-Length: 21\r\n\r\n{"outputs":"5\\u0000"}'), (400, "bad-hex"),
        is_(400, "bad-hex"), "status and error key"),
    Row("the scheme as bearer", bearer("bearer"), 200, is_(200), "status, on 127.0.0.2 with a token"),
    Row("the scheme as BEARER", bearer("BEARER"), 200, is_(200), "status, on 127.0.0.2 with a token"),
    # Deadlines.
    Row("a head dribbled a byte a second", dribbled(b"", GET_HEAD + ENDLESS + b"z" * 64),
        "closed within %g s, answered 400 bad-request or not at all" % DEADLINE_S,
        dribble_holds, "seconds from the connection to the close, status, error key"),
    Row("a body dribbled a byte a second", dribbled(JSON_PUT + b"Content-Length: 1000\r\n\r\n", b" "),
        "closed within %g s, answered 400 bad-request or not at all" % DEADLINE_S,
        dribble_holds, "seconds from the connection to the close, status, error key"),
    Row("a stream whose client never reads", stream_not_read, "closed within %g s of the stall" % DEADLINE_S,
        lambda g: isinstance(g, tuple) and g[0] <= DEADLINE_S, "seconds from the server's queue's last growth to "
        "its close of the socket (/proc/net/tcp), the inputs changing every period"),
    # Crowds.
    Row("200 connections that never finish their head, and a newcomer", crowd_of_readers,
        "the newcomer answered 200 within %g s; at most 128 open, none of the 72 oldest" % ANSWER_S,
        lambda g: g[0] == 200 and g[1] <= ANSWER_S and g[2] <= 128 and g[3] == 0,
        "status, seconds, how many of the 200 and of the 72 oldest the server has not closed"),
    Row("a 33rd event stream", too_many_streams, (503, "too-many-streams"), is_(503, "too-many-streams"),
        "status and error key, 32 streams open"),
    Row("GET /api/state amid 200 slow clients and 32 streams never read", served_amid_attack,
        "each within %g s" % ANSWER_S, lambda g: g[0] <= ANSWER_S, "slowest and median of 20 answers, seconds"),
    Row("Ctrl+C amid 50 slow clients and 4 streams never read", stopped_by(0),
        "exit 0 within %g s, the port closed" % STOP_S, lambda g: g[0] == EXIT_OK and g[1] <= STOP_S and
        g[2] == "CLOSE", "exit code, seconds, the board's last request"),
    Row("SIGTERM amid 50 slow clients and 4 streams never read", stopped_by(1),
        "exit 0 within %g s, the port closed" % STOP_S, lambda g: g[0] == EXIT_OK and g[1] <= STOP_S and
        g[2] == "CLOSE", "exit code, seconds, the board's last request"),
    Row("SIGHUP amid 50 slow clients and 4 streams never read", stopped_by(2),
        "exit 0 within %g s, the port closed" % STOP_S, lambda g: g[0] == EXIT_OK and g[1] <= STOP_S and
        g[2] == "CLOSE", "exit code, seconds, the board's last request"),
    # Memory: the peak over the idle server's, after up to FLOOD_BYTES.
    Row("one endless header line", flooded(GET_HEAD + ENDLESS, b"x"),
        "a peak at most %d MB over the idle one, still answering" % (PEAK_MARGIN_KB // 1024), memory_holds,
        "VmHWM rise in MB, the flood, answering after"),
    Row("endless short header lines", flooded(GET_HEAD, b"X-Short: v\r\n"),
        "a peak at most %d MB over the idle one, still answering" % (PEAK_MARGIN_KB // 1024), memory_holds,
        "VmHWM rise in MB, the flood, answering after"),
    Row("an endless request line", flooded(b"GET /", b"a"),
        "a peak at most %d MB over the idle one, still answering" % (PEAK_MARGIN_KB // 1024), memory_holds,
        "VmHWM rise in MB, the flood, answering after"),
    Row("the HTTP/2 preface and an endless body", flooded(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", b"\0"),
        "a peak at most %d MB over the idle one, still answering" % (PEAK_MARGIN_KB // 1024), memory_holds,
        "VmHWM rise in MB, the flood, answering after"),
    Row("a body of 200 MB without the token",
        flooded(JSON_PUT + b"Content-Length: 200000000\r\n\r\n", b" ", kind="token"),
        "a peak at most %d MB over the idle one, still answering" % (PEAK_MARGIN_KB // 1024),
        lambda g: g[0] is not None and g[0] <= PEAK_MARGIN_KB / 1024, "VmHWM rise in MB, the flood"),
    # Event ids.
    Row("Last-Event-ID above the counter", last_id(99999999999), "the state now",
        lambda g: g == "the state now", "the first event within 2 s against GET /api/state"),
    Row("Last-Event-ID that is no number", last_id("not-an-id"), "the state now",
        lambda g: g == "the state now", "the first event within 2 s against GET /api/state"),
    Row("Last-Event-ID of the server's previous run", id_of_previous_run, "the state now",
        lambda g: g == "the state now", "the first event within 2 s, three changes into the new run"),
    # A parser's recursion (last of the shared server's rows: it may end it).
    Row("paths of about 8100 characters, small stacks", long_paths, "each answered 400, 404, 405 or 414 (200 "
        "for the state with a long query); still answering",
        lambda g: all(status in (200, 400, 404, 405, 414) for _, status in g[0]) and g[1],
        "each request's status, answering after (natively with a stack limit of 1 MB)"),
    # The Linux build's own.
    Row("--token-file readable by the group", token_file_mode(0o640), (EXIT_NO_SERVER, True),
        is_(EXIT_NO_SERVER, True), "exit code, chmod 600 in the message"),
    Row("--token-file readable by others", token_file_mode(0o604), (EXIT_NO_SERVER, True),
        is_(EXIT_NO_SERVER, True), "exit code, chmod 600 in the message"),
    Row("--token-file writable by the group", token_file_mode(0o620), (EXIT_NO_SERVER, True),
        is_(EXIT_NO_SERVER, True), "exit code, chmod 600 in the message"),
    Row("--token-file of mode 600, the file as it should be", token_file_mode(0o600), "serving",
        lambda g: g == "serving", "whether it still runs 3 s on"),
    Row("a port name that is not UTF-8", port_not_utf8, "200, valid JSON", lambda g: g[0] == 200 and
        g[1].startswith("valid JSON"), "status, the body decoded as UTF-8 JSON"),
]


def run_rows(ctx, rows):
    """Every row, each printed with what it got against what it expected;
    raises Failed naming the rows that did not hold."""
    failed = []
    try:
        run_each(ctx, rows, failed)
    finally:
        ctx.stop_all()
    if failed:
        raise Failed("%d of %d rows failed: %s" % (len(failed), len(rows), "; ".join(failed)))


def run_each(ctx, rows, failed):
    for n, row in enumerate(rows, 1):
        started = time.monotonic()
        try:
            got = row.attack(ctx)
            verdict = "ok" if row.holds(got) else "FAIL"
        except Skip as reason:
            got, verdict = "skipped: %s" % reason, "skip"
        except Exception as error:  # the row's failure, told; the next rows run
            got, verdict = "%s: %s" % (type(error).__name__, error), "FAIL"
        for kind, s in list(ctx.servers.items()):
            if s.process.poll() is not None:
                got, verdict = "%s; the %s server ended (%s)" % (got, kind, s.process.returncode), "FAIL"
                del ctx.servers[kind]
        shown = str(got).encode("utf-8", "backslashreplace").decode("utf-8")  # a port name's stray bytes
        print("%2d %-4s %s (%.1f s)\n        got      %s\n        expected %s\n        measured %s" %
              (n, verdict, row.what, time.monotonic() - started, shown, row.expected, row.measured), flush=True)
        if verdict == "FAIL":
            failed.append("%d %s" % (n, row.what))


def group_attack(r):
    r.setup()
    run_rows(Context(r), ROWS)


def run_group(r, group):
    if group != "attack":
        raise SystemExit("unknown group %s: attack is the one" % group)
    return runner.run_group(r, "attack_test", group, lambda: group_attack(r))


def main():
    args = sys.argv[1:]
    if args[0] == "--inside":
        windows_build, group = args[1:3]
        sys.exit(run_group(runner.WineRunner(os.path.join(windows_build, PROGRAM)), group))
    if args[0] == "--native":
        program, vboard_lib = args[1:3]
        group = args[3] if len(args) > 3 else "attack"
        code, board_dir = runner.with_boards(program, vboard_lib, "serio8-attack-test-",
                                             lambda r: run_group(r, group))
    else:
        sandbox, windows_build, vboard_lib = args[0:3]
        group = args[3] if len(args) > 3 else "attack"
        wine.require(windows_build, PROGRAM)
        code, board_dir = runner.in_sandbox(sandbox, vboard_lib, "serio8-attack-test-",
                                            [os.path.abspath(__file__), "--inside", os.path.abspath(windows_build),
                                             group])
    if code != 0:
        sys.exit("serve %s: failed (the boards' control file and logs are kept in %s)" % (group, board_dir))
    shutil.rmtree(board_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
