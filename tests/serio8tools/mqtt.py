"""serio8ctl --mqtt as the MQTT tests and the benchmark start it: Debian's
mosquitto on free loopback ports with a configuration written here, seen
through real clients (mosquitto_sub, mosquitto_pub), and serio8ctl on the
boards it simulates itself, one or a fleet of them.

Every process started here is in `started`; stop_all() stops those still
running. Every wait is bounded.
"""
import getpass
import os
import select
import signal
import socket
import subprocess
import threading
import time
from typing import NamedTuple

from .session import cpu_seconds

HOST = "127.0.0.1"
started = []  # every process started here, stopped by stop_all()


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def start(args, **kw):
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace", **kw)
    started.append(p)
    return p


def stop(p, sig=signal.SIGTERM, wait=5):
    """Stops P with SIG, then kills it after WAIT seconds; returns (exit
    code, stdout, stderr)."""
    if p.poll() is None:
        p.send_signal(sig)
    try:
        out, err = p.communicate(timeout=wait)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate(timeout=5)
    return p.returncode, out or "", err or ""


def stop_all():
    for p in started:
        if p.poll() is None:
            stop(p)


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def make_certificates(folder):
    """A CA, and a server certificate it signed for 127.0.0.1 (EC keys: quick)."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True, timeout=30)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=serio8 test CA")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.crt", "-days", "2", "-extfile", "san.ext")


class Broker:
    """mosquitto on a free loopback port, and with TLS on a second one with
    the certificates make_certificates() left in FOLDER. NODELAY: the
    broker's side of each connection without Nagle's delay too, as
    docs/mqtt.md advises for a change to leave at once."""

    def __init__(self, folder, tls=False, nodelay=False):
        self.folder = folder
        self.port = free_port()
        self.tls_port = free_port() if tls else None
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            # As root mosquitto would become user mosquitto, who cannot read
            # this folder: it stays whoever runs the test.
            f.write(f"user {getpass.getuser()}\n"
                    f"per_listener_settings false\nallow_anonymous true\npersistence false\n"
                    f"log_dest stderr\nlog_type error\n"
                    + ("set_tcp_nodelay true\n" if nodelay else "")
                    + f"listener {self.port} {HOST}\n")
            if tls:
                f.write(f"listener {self.tls_port} {HOST}\n"
                        f"cafile {folder}/ca.crt\ncertfile {folder}/server.crt\nkeyfile {folder}/server.key\n")
        self.process = None

    def start(self):
        self.process = start(["mosquitto", "-c", self.conf])

        def answers():
            try:
                with socket.create_connection((HOST, self.port), timeout=0.2):
                    return True
            except OSError:
                return False
        if not wait_until(answers, 5):
            raise SystemExit("the broker did not start: " + str(stop(self.process)))

    def stop(self):
        stop(self.process)


class Relay:
    """A TCP relay on a free loopback port to the broker, that a test can
    make fail as a network does: hold() drops what either side sends while
    both links stay up (a dead link nobody has noticed yet), cut() closes
    every link and refuses new ones, resume() relays again."""

    def __init__(self, broker):
        self.broker = broker
        self.listener = socket.create_server((HOST, 0))
        self.port = self.listener.getsockname()[1]
        self.mode = "relay"
        self.links = []  # (client side, broker side)
        self.lock = threading.Lock()
        self.ending = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def url(self):
        return f"mqtt://{HOST}:{self.port}"

    def hold(self):
        self.mode = "hold"

    def resume(self):
        self.mode = "relay"

    def cut(self):
        with self.lock:
            self.mode = "cut"
            for pair in self.links:
                for s in pair:
                    s.close()
            self.links = []

    def _run(self):
        while not self.ending:
            with self.lock:
                sockets = [self.listener] + [s for pair in self.links for s in pair]
            try:
                ready = select.select(sockets, [], [], 0.05)[0]
            except (OSError, ValueError):  # a socket cut() closed meanwhile
                continue
            with self.lock:
                for s in ready:
                    if s is self.listener:
                        client = self.listener.accept()[0]
                        if self.mode == "cut":
                            client.close()
                        else:
                            self.links.append((client, socket.create_connection((HOST, self.broker.port))))
                        continue
                    pair = next((p for p in self.links if s in p), None)
                    if pair is None:
                        continue
                    try:
                        data = s.recv(65536)
                    except OSError:
                        data = b""
                    if not data:
                        for t in pair:
                            t.close()
                        self.links.remove(pair)
                    elif self.mode == "relay":
                        (pair[1] if s is pair[0] else pair[0]).sendall(data)

    def stop(self):
        self.ending = True
        self.thread.join(timeout=5)
        self.cut()
        self.listener.close()


class Message(NamedTuple):
    retained: bool
    topic: str
    payload: str
    t_ns: int  # CLOCK_MONOTONIC when this process read it


class Watcher:
    """mosquitto_sub on TOPICS (every one by default), each message as a
    Message, stamped as it comes."""

    def __init__(self, broker, topics=("#",), qos=0):
        self.messages = []
        self.lock = threading.Lock()
        args = ["stdbuf", "-oL", "mosquitto_sub", "-h", HOST, "-p", str(broker.port), "-q", str(qos),
                "-F", "%r\t%t\t%p"]
        for t in topics:
            args += ["-t", t]
        self.process = start(args)
        threading.Thread(target=self._read, daemon=True).start()
        time.sleep(0.3)

    def _read(self):
        for line in self.process.stdout:
            t = time.monotonic_ns()
            parts = line.rstrip("\n").split("\t", 2)
            if len(parts) == 3:
                with self.lock:
                    self.messages.append(Message(parts[0] == "1", parts[1], parts[2], t))

    def seen(self, topic):
        with self.lock:
            return [m.payload for m in self.messages if m.topic == topic]

    def timed(self, topic):
        """[(t_ns, payload)] of TOPIC, in the order they came."""
        with self.lock:
            return [(m.t_ns, m.payload) for m in self.messages if m.topic == topic]

    def wait_for(self, topic, payload, seconds=5):
        return wait_until(lambda: payload in self.seen(topic), seconds)

    def stop(self):
        stop(self.process)


class Publisher:
    """mosquitto_pub -l on TOPIC: one message a line, from a connection
    kept open, at QoS 1, without Nagle's delay."""

    def __init__(self, broker, topic):
        self.process = subprocess.Popen(["mosquitto_pub", "-h", HOST, "-p", str(broker.port), "-t", topic, "-q", "1",
                                         "--nodelay", "-l"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        started.append(self.process)

    def send(self, payload):
        self.process.stdin.write(payload + "\n")
        self.process.stdin.flush()

    def stop(self):
        # The end of its input ends it, once what it read is sent.
        try:
            self.process.stdin.close()
        except OSError:
            pass
        self.process.stdin = None  # closed: nothing more for communicate() to send
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        return stop(self.process)


def retained(broker, topics=("serio8/#", "homeassistant/#"), seconds=1.5):
    """What a new subscriber gets at once: {topic: (retained, payload)}."""
    args = ["mosquitto_sub", "-h", HOST, "-p", str(broker.port), "-F", "%r\t%t\t%p", "-W", str(int(seconds))]
    for t in topics:
        args += ["-t", t]
    out = subprocess.run(args, capture_output=True, text=True, timeout=seconds + 10).stdout
    got = {}
    for line in out.splitlines():
        parts = line.split("\t", 2)
        if len(parts) == 3:
            got[parts[1]] = (parts[0] == "1", parts[2])
    return got


def publish(broker, topic, payload=None, file=None, retain=False):
    args = ["mosquitto_pub", "-h", HOST, "-p", str(broker.port), "-t", topic] + (["-r"] if retain else [])
    args += ["-f", file] if file else ["-n"] if payload is None else ["-m", payload]
    subprocess.run(args, check=True, timeout=10)


def serio8ctl(program, board, broker, *extra, url=None, period=20, env=None):
    return start([program, board, "--mqtt", url or f"mqtt://{HOST}:{broker.port}", "--period", str(period),
                  *extra], env=env)


class Command(NamedTuple):
    board: int
    value: int
    t_ns: int  # CLOCK_MONOTONIC just before it was handed to the publisher


class Fleet:
    """COUNT serio8ctl processes on one broker, each with a simulated board
    wired in loopback and an id of its own (NAME-00, NAME-01...), a publisher
    for each one's outputs/set and one subscriber to every board's outputs.

    The values commanded to a board follow each other at a step of 37 (odd:
    no two in a row alike, every byte within 256 of them), from the board's
    number, which --out sets first: the sequence of a board's outputs
    topic is then the sequence of its commands, and any loss, repetition or
    reordering shows."""
    STEP = 37

    def __init__(self, program, broker, count, name="fleet", period=100):
        self.broker = broker
        self.count = count
        self.ids = ["%s-%02d" % (name, b) for b in range(count)]
        self.watcher = Watcher(broker, ["serio8/+/outputs"], qos=1)
        self.boards = [serio8ctl(program, "sim:loopback", broker, "--mqtt-id", i, "--out", "%02X" % b,
                                 period=period) for b, i in enumerate(self.ids)]
        self.publishers = [Publisher(broker, f"serio8/{i}/outputs/set") for i in self.ids]
        self.commands = [[] for _ in range(count)]

    def topic(self, board):
        return f"serio8/{self.ids[board]}/outputs"

    def online(self, seconds=20):
        """Whether every board's first outputs reached the subscriber."""
        return wait_until(lambda: all(self.watcher.seen(self.topic(b)) for b in range(self.count)), seconds)

    def value(self, board, n):
        """The Nth command's value to BOARD (n from 1; 0 is --out's)."""
        return (board + self.STEP * n) & 0xFF

    def drive(self, seconds, rate=10):
        """RATE commands a second to each board for SECONDS: the board's
        Nth at N/RATE s, plus its own offset within the first half of the
        gap (so that the boards take turns and the commands meet every
        phase of each board's period), each a new value."""
        gap = 1.0 / rate
        t0 = time.monotonic() + 0.1
        due = []
        for n in range(1, int(seconds * rate) + 1):
            for b in range(self.count):
                offset = ((b * 7919 + n * 104729) % 1000) / 1000 * gap / 2
                due.append((t0 + (n - 1) * gap + offset, b, n))
        due.sort()
        for when, b, n in due:
            pause = when - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            value = self.value(b, len(self.commands[b]) + 1)
            self.commands[b].append(Command(b, value, time.monotonic_ns()))
            self.publishers[b].send("%02X" % value)

    def expected(self, board):
        """The outputs a subscriber from the start sees: --out's, then each command's."""
        return ["%02X" % board] + ["%02X" % c.value for c in self.commands[board]]

    def settled(self, seconds=10):
        """Whether every board's last command reached the subscriber."""
        return wait_until(lambda: all(self.watcher.seen(self.topic(b))[-1:] == self.expected(b)[-1:]
                                      for b in range(self.count)), seconds)

    def cpu(self):
        """CPU seconds (user and system) of each serio8ctl so far."""
        return [cpu_seconds(p.pid) for p in self.boards]

    def stop(self):
        """Stops the publishers, the boards and the subscriber; the boards'
        (exit code, stdout, stderr)."""
        for p in self.publishers:
            p.stop()
        ends = [stop(p) for p in self.boards]
        self.watcher.stop()
        return ends
