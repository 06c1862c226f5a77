"""serio8ctl --serve as the tests and the benchmark use it: the program
started and stopped through a runner (runner.py: under Wine or natively),
plain HTTP requests with any headers (a foreign Host or Origin included),
event-stream readers, and headless Chromium.

Everything here talks to the loopback address the program printed; nothing
else is reached.
"""
import http.client
import json
import re
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

from . import attack, wine
from .failures import Failed, expect

SERVING = re.compile(r"^serving (\S+) at (http://\S+)$", re.M)
END = re.compile(r"^end (\d+\.\d+) polls (\d+)( interrupted)?$", re.M)


class Served:
    """serio8ctl PORT --serve ... as RUNNER starts it; its stdout and stderr
    go to files, not pipes, which Wine's helpers would hold open."""

    def __init__(self, runner, *args, wait=True, timeout=None):
        self.runner = runner
        self.args = [str(a) for a in args]
        # A port name need not be UTF-8, and the program prints it as given.
        self.out = tempfile.TemporaryFile(mode="w+", errors="replace")
        self.err = tempfile.TemporaryFile(mode="w+", errors="replace")
        self.process = runner.start(*self.args, out=self.out, err=self.err)
        self.url = self.token = None
        self.code = None
        if wait:
            self.wait_serving(wine.limit(60) if timeout is None else timeout)

    def text(self):
        self.out.seek(0)
        self.err.seek(0)
        return self.out.read().replace("\r\n", "\n"), self.err.read().replace("\r\n", "\n")

    def wait_serving(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out, err = self.text()
            found = SERVING.search(out)
            if found:
                self.url = found.group(2)
                parts = urllib.parse.urlsplit(self.url)
                self.host, self.port = parts.hostname, parts.port
                self.token = urllib.parse.parse_qs(parts.query).get("token", [None])[0]
                return self
            if self.process.poll() is not None:
                raise Failed("serio8ctl %s ended (%d) before serving: %s" %
                             (" ".join(self.args), self.process.returncode, (out + err).strip()))
            time.sleep(0.05)
        raise Failed("serio8ctl %s: not serving after %g s" % (" ".join(self.args), timeout))

    def pid(self):
        """The Linux process of the program (under Wine the one that runs the
        .exe), for what /proc says of it; None when it cannot be told."""
        return attack.program_pid(self.process)

    def base(self):
        """scheme://host:port/ without the token."""
        return "http://%s:%d/" % (self.host, self.port)

    def stop(self, timeout=60, stop=None):
        """Ctrl+C, or the signal STOP of the runner's STOP_SIGNALS; returns
        (exit code, polls as the end line says, stdout, stderr)."""
        if self.process.poll() is None:
            self.process.send_signal(stop or self.runner.STOP_SIGNALS[0])
        return self.wait(timeout)

    def wait(self, timeout=60):
        try:
            self.code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failed("serio8ctl %s: still running %g s after it was asked to end" % (" ".join(self.args), timeout))
        out, err = self.text()
        end = END.search(out)
        return self.code, (int(end.group(2)) if end else None), out, err

    def request(self, method, path, body=None, headers=None, token=True, timeout=30):
        """One request on a connection of its own: (status, headers as a
        dict with lower-case names, the body parsed when it is JSON)."""
        return request(self.host, self.port, method, path, body, headers,
                       self.token if token is True else token, timeout)


def request(host, port, method, path, body=None, headers=None, token=None, timeout=30):
    headers = dict(headers or {})
    if token and "Authorization" not in headers:
        headers["Authorization"] = "Bearer " + token
    if isinstance(body, (dict, list)):
        body = json.dumps(body)
        headers.setdefault("Content-Type", "application/json")
    connection = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        # Host as given, when given: the server must judge what it is told.
        connection.putrequest(method, path, skip_host="Host" in headers, skip_accept_encoding=True)
        data = body.encode() if isinstance(body, str) else body
        if data is not None and "Content-Length" not in headers:
            headers["Content-Length"] = str(len(data))
        for name, value in headers.items():
            connection.putheader(name, value)
        connection.endheaders(data)
        answer = connection.getresponse()
        raw = answer.read()
        names = {k.lower(): v for k, v in answer.getheaders()}
    finally:
        connection.close()
    parsed = raw.decode("utf-8", "replace")
    if names.get("content-type", "").startswith("application/json"):
        parsed = json.loads(parsed)
    return answer.status, names, parsed


def raw_exchange(host, port, data, timeout=30, pause=None):
    """Sends DATA (bytes) on a socket, then, after PAUSE seconds if given,
    reads the answer to its end: the status code (None for none) and the
    time taken. For requests no client library would send."""
    started = time.monotonic()
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(data)
        if pause:
            time.sleep(pause)
        answer = b""
        try:
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    found = re.match(rb"HTTP/1\.1 (\d{3}) ", answer)
    return (int(found.group(1)) if found else None), time.monotonic() - started, answer


class EventReader(threading.Thread):
    """One client of the event stream in a thread of its own: every state
    event as (id, state, time.monotonic_ns() when it came); the id as the
    server sent it, RUN-N."""

    def __init__(self, host, port, token=None, last_id=None, timeout=30):
        super().__init__(daemon=True)
        self.host, self.port, self.token, self.timeout = host, port, token, timeout
        self.headers = {"Last-Event-ID": str(last_id)} if last_id is not None else {}
        self.events = []
        self.status = None
        self.error = None
        self.ended = False
        self.connection = None
        self.sock = None  # kept: the connection lets go of it once a streamed answer comes
        self.lock = threading.Lock()

    def run(self):
        path = "/api/events" + ("?token=" + self.token if self.token else "")
        try:
            self.connection = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
            self.connection.request("GET", path, headers=self.headers)
            self.sock = self.connection.sock
            answer = self.connection.getresponse()
            self.status = answer.status
            if answer.status != 200:
                answer.read()
                return
            fields = {}
            while True:
                line = answer.readline()
                if not line:
                    break
                line = line.decode("utf-8").rstrip("\r\n")
                if line == "":
                    if fields.get("event") == "state":
                        with self.lock:
                            self.events.append((fields["id"], json.loads(fields["data"]), time.monotonic_ns()))
                    fields = {}
                elif not line.startswith(":"):
                    name, _, value = line.partition(":")
                    fields[name] = value[1:] if value.startswith(" ") else value
        except (OSError, http.client.HTTPException, ValueError) as error:
            self.error = error
        finally:
            self.ended = True

    def seen(self):
        with self.lock:
            return list(self.events)

    def wait_for(self, what, predicate, timeout=30):
        """The first event whose state satisfies PREDICATE."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for event in self.seen():
                if predicate(event[1]):
                    return event
            expect(not self.ended, "event stream ended while waiting for %s" % what, self.error, "open")
            time.sleep(0.02)
        raise Failed("event stream: no %s within %g s; last %s" % (what, timeout, self.seen()[-1:]))

    def close(self):
        """Ends the stream from this side, at once."""
        if self.sock is not None:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


# ---- Chromium ----------------------------------------------------------------------

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Headless as root, and nothing of its own on the network: without the
# background flags it keeps opening connections that this machine refuses.
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-dev-shm-usage", "--hide-scrollbars"]


def chromium(width=480, height=480, mobile=False):
    """A headless Chromium through chromedriver, with a new empty profile
    (removed with the driver's quit). MOBILE: a phone's viewport and touch."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    profile = tempfile.mkdtemp(prefix="serio8-chromium-")
    for flag in CHROMIUM_FLAGS + ["--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height)]:
        options.add_argument(flag)
    if mobile:
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": 2.0, "touch": True}})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(60)
    quit_driver = driver.quit

    def quit():
        try:
            quit_driver()
        finally:
            subprocess.call(["rm", "-rf", profile])
    driver.quit = quit
    return driver
