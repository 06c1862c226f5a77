#!/usr/bin/python3
"""serio8ctl --serve against virtual boards (Com3 wired in loopback, Com4 with
inputs A5 that the test changes through the control file), under Wine (the
Windows build in the sandbox, the ports named Com3 and Com4) or natively
(the Linux build with the board preloaded, the ports named by their
pseudo-terminals' paths): one sandbox, or one set of pseudo-terminals, per
group. Every server binds a loopback address; the clients are this
script's (tests/serio8tools/serve.py) and a headless Chromium.

    serve_test.py SANDBOX WINDOWS_BUILD VBOARD_LIB GROUP [--shots DIR]
    serve_test.py --native PROGRAM VBOARD_LIB GROUP [--shots DIR]

Run it with Debian's /usr/bin/python3, which python3-selenium installs into.

GROUP is api (every endpoint, each bad request, the stream, concurrent
writes against the one owner of the port, and natively SIGTERM and SIGHUP
ending the server as Ctrl+C does), security (the token on another address,
--token-file, a foreign Host and Origin, CORS, --read-only, a port that
refuses), browser (the page in Chromium: clicks reach the 4094, the inputs
reach the page, a phone's viewport, a pulled adapter and a server gone;
screenshots into DIR) or load (20 event streams for 60 s while the inputs
change). Natively the opening of a pseudo-terminal gives the board no clock,
where Wine's raises DTR: the one case whose outputs it reaches, --read-only's,
says what it expects of each (Runner.OPEN_CLOCKS); every other case looks at
the 4094 from its first exchange on.
"""
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

from serio8tools import boardlog, control, exchanges, runner, window, wine
from serio8tools.failures import Failed, expect
from serio8tools.runner import FIXED, FIXED_INPUTS, LOOP
from serio8tools.serve import EventReader, Served, chromium, raw_exchange
from serio8tools.stats import median, percentile

PROGRAM = "ctl/serio8ctl.exe"
EXIT_OK, EXIT_NO_PORT, EXIT_NO_SERVER = 0, 2, 5
PERIOD_MS = 20


def wait_outputs(r, com, byte, timeout=30):
    """When the 4094 first showed BYTE (ns, CLOCK_MONOTONIC), from the start
    of its log."""
    follower = boardlog.OutputsFollower(boardlog.path(r.board_dir, com))
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for record in follower.new():
            if record.byte == byte:
                return record.t
        time.sleep(0.002)
    raise Failed("Com%d: the 4094 never showed %02X; last %s" % (com, byte, r.log(com).outputs[-1:]))


def expect_exchanges(r, com, polls, what):
    """Every exchange in the board's log sound, one per poll the program
    counted: none made by anyone but the loop."""
    result = exchanges.check(r.log(com).events)
    expect(not result.violations, "%s: the exchanges break the rules" % what, result.violations[:3], "none")
    expect(len(result.exchanges) == polls, "%s: exchanges in the board's log against the polls counted" % what,
           len(result.exchanges), polls)
    return result


def expect_error(answer, status, key, what):
    got_status, _, body = answer
    got_key = body.get("error") if isinstance(body, dict) else body
    expect((got_status, got_key) == (status, key), what, (got_status, got_key), (status, key))


# ---- api ------------------------------------------------------------------------------

def bad_requests(s):
    """(what, method, path, body, headers, status, key) of requests that must
    be refused, each with its clear error, while the server goes on."""
    json_type = {"Content-Type": "application/json"}
    return [
        ("not JSON", "PUT", "/api/outputs", "{outputs: A5}", json_type, 400, "bad-json"),
        ("an empty body", "PUT", "/api/outputs", "", json_type, 400, "bad-json"),
        ("another field", "PUT", "/api/outputs", '{"output":"A5"}', json_type, 400, "bad-field"),
        ("a number, not hex", "PUT", "/api/outputs", '{"outputs":165}', json_type, 400, "bad-field"),
        ("three hex digits", "PUT", "/api/outputs", '{"outputs":"1A5"}', json_type, 400, "bad-hex"),
        ("not hex", "PUT", "/api/outputs", '{"outputs":"G1"}', json_type, 400, "bad-hex"),
        ("bit 8", "PUT", "/api/outputs/8", '{"on":true}', json_type, 400, "bad-bit"),
        ("bit D0", "PUT", "/api/outputs/D0", '{"on":true}', json_type, 400, "bad-bit"),
        ("a bit's string", "PUT", "/api/outputs/0", '{"on":"yes"}', json_type, 400, "bad-field"),
        ("a form", "PUT", "/api/outputs", "outputs=A5", {"Content-Type": "application/x-www-form-urlencoded"},
         415, "media-type"),
        ("no type", "PUT", "/api/outputs", '{"outputs":"A5"}', {}, 415, "media-type"),
        ("a body too large", "PUT", "/api/outputs", '{"outputs":"A5","x":"%s"}' % ("x" * 2000), json_type, 413,
         "too-large"),
        ("a POST", "POST", "/api/outputs", '{"outputs":"A5"}', json_type, 405, "method"),
        ("a PUT of the state", "PUT", "/api/state", '{"outputs":"A5"}', json_type, 405, "method"),
        ("a GET of the outputs", "GET", "/api/outputs", None, {}, 405, "method"),
        ("a DELETE", "DELETE", "/api/state", None, {}, 405, "method"),
        ("nothing there", "GET", "/api/nothing", None, {}, 404, "not-found"),
        ("a name for Host", "GET", "/api/state", None, {"Host": "serio8.example:%d" % s.port}, 403, "host"),
        ("another port in Host", "GET", "/api/state", None, {"Host": "127.0.0.1:%d" % (s.port + 1)}, 403, "host"),
        ("a foreign page's write", "PUT", "/api/outputs", '{"outputs":"A5"}',
         dict(json_type, Origin="http://attacker.example"), 403, "origin"),
        ("a foreign page's read", "GET", "/api/state", None, {"Origin": "http://attacker.example"}, 403, "origin"),
        ("a foreign page's stream", "GET", "/api/events", None, {"Origin": "null"}, 403, "origin"),
        ("a preflight without CORS", "OPTIONS", "/api/outputs", None, {"Origin": "http://attacker.example"}, 403,
         "origin"),
    ]


RAW_REQUESTS = [
    # (what, bytes, status)
    ("a request line of one word", b"GARBAGE\r\n\r\n", 400),
    ("a request line without the version", b"GET /api/state\r\nHost: %(host)s\r\n\r\n", 400),
    ("a header too long", b"GET /api/state HTTP/1.1\r\nHost: %(host)s\r\nX: " + b"x" * 9000 + b"\r\n\r\n", 431),
    ("a PUT without a length", b"PUT /api/outputs HTTP/1.1\r\nHost: %(host)s\r\nContent-Type: application/json\r\n\r\n",
     411),
    ("a chunked PUT", b"PUT /api/outputs HTTP/1.1\r\nHost: %(host)s\r\nContent-Type: application/json\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n5\r\n{...}\r\n0\r\n\r\n", 411),
    ("a request line too long", b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: %(host)s\r\n\r\n", 414),
]


def group_api(r):
    r.setup()
    s = Served(r, r.port(FIXED), "--serve", "0", "--period", PERIOD_MS)
    expect(s.host == "127.0.0.1" and s.token is None, "the default address, no token", s.url, "127.0.0.1, no token")
    status, headers, page = s.request("GET", "/")
    expect(status == 200 and headers["content-type"].startswith("text/html"), "the page", status, 200)
    for part in ["Digitalausgänge (4094)", "Digitaleingänge (4021)", window.TITLE]:
        expect(part in page, "the page holds %r" % part)
    expect("frame-ancestors 'none'" in headers.get("content-security-policy", ""), "the page's policy",
           headers.get("content-security-policy"), "frame-ancestors 'none'")

    status, _, state = s.request("GET", "/api/state")
    expect(status == 200, "GET /api/state", status, 200)
    for key, value in [("port", r.port(FIXED)), ("condition", "ok"), ("inputs", "A5"), ("outputs", "00"),
                       ("wanted", "00"), ("period_ms", PERIOD_MS), ("read_only", False)]:
        expect(state[key] == value, "state: %s" % key, state[key], value)

    stream = EventReader(s.host, s.port)
    stream.start()
    stream.wait_for("the first state", lambda st: st["inputs"] == "A5")

    # Setting: all eight, then one bit at a time; each reaches the 4094.
    for method_path, body, wanted in [("/api/outputs", {"outputs": "3C"}, "3C"), ("/api/outputs/0", {"on": True}, "3D"),
                                      ("/api/outputs/7", {"on": True}, "BD"), ("/api/outputs/2", {"on": False}, "B9")]:
        status, _, answer = s.request("PUT", method_path, body)
        expect(status == 200 and answer["wanted"] == wanted, "PUT %s %s" % (method_path, body),
               (status, answer), wanted)
        wait_outputs(r, FIXED, int(wanted, 16))
        stream.wait_for("outputs %s" % wanted, lambda st, w=wanted: st["outputs"] == w)
    # The inputs changed on the board reach the state and the stream.
    r.setup(control.inputs(FIXED, 0x5A))
    stream.wait_for("inputs 5A", lambda st: st["inputs"] == "5A")
    # Each id is the run's name and the change's number.
    ids = [event_id for event_id, _, _ in stream.seen()]
    numbers = [state["change"] for _, state, _ in stream.seen()]
    run = ids[0].rsplit("-", 1)[0]
    expect(ids == ["%s-%d" % (run, n) for n in numbers], "the stream's ids: the run's name and the change",
           ids, "%s-N" % run)
    expect(numbers == list(range(numbers[0], numbers[0] + len(numbers))), "the stream's ids: one more each time",
           numbers, "consecutive")

    # A client back after a break gets what it missed, from Last-Event-ID on.
    resumed = EventReader(s.host, s.port, last_id=ids[0])
    resumed.start()
    resumed.wait_for("the changes it missed", lambda st: st["inputs"] == "5A")
    resumed_numbers = [state["change"] for _, state, _ in resumed.seen()]
    expect(resumed_numbers[:len(numbers) - 1] == numbers[1:], "resumed after Last-Event-ID", resumed_numbers,
           numbers[1:])
    resumed.close()

    for what, method, path, body, headers, status, key in bad_requests(s):
        expect_error(s.request(method, path, body, headers), status, key, what)
    for what, data, status in RAW_REQUESTS:
        got, _, _ = raw_exchange(s.host, s.port, data.replace(b"%(host)s", ("%s:%d" % (s.host, s.port)).encode()))
        expect(got == status, what, got, status)
    # A client that sends half a request and stops is answered 400 and
    # dropped after the read time-out; the others are served meanwhile.
    slow = {}
    thread = threading.Thread(target=lambda: slow.update(answer=raw_exchange(
        s.host, s.port, b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n")))
    thread.start()
    time.sleep(0.5)
    status, _, _ = s.request("GET", "/api/state", timeout=3)
    expect(status == 200, "served while a client stalls", status, 200)
    thread.join(30)
    expect(slow.get("answer", (None,))[0] == 400, "a stalled request", slow.get("answer", (None,))[:2], "400")
    print("a stalled request was answered 400 after %.1f s" % slow["answer"][1])

    status, _, state = s.request("GET", "/api/state")
    expect(status == 200 and state["wanted"] == "B9", "after the bad requests: the outputs as set", state, "B9")

    # Many writers at once: each request only records what it wants; the loop
    # alone exchanges, one exchange per poll.
    def writer(k):
        for i in range(15):
            s.request("PUT", "/api/outputs/%d" % (k % 8), {"on": i % 2 == 0})
    writers = [threading.Thread(target=writer, args=(k,)) for k in range(8)]
    for w in writers:
        w.start()
    for w in writers:
        w.join(120)
    code, polls, out, _ = s.stop()
    stream.close()
    expect(code == EXIT_OK and out.rstrip().endswith(" interrupted"), "Ctrl+C: exit code and end line",
           (code, out.strip().splitlines()[-1:]), "0, end ... interrupted")
    result = expect_exchanges(r, FIXED, polls, "api")
    gaps = [b.start_ns - a.start_ns for a, b in zip(result.exchanges, result.exchanges[1:])]
    print("api: %d exchanges, median %.1f ms apart, p99 %.1f ms" %
          (len(result.exchanges), median(gaps) / 1e6, percentile(gaps, 0.99) / 1e6))
    expect(0.9 * PERIOD_MS <= median(gaps) / 1e6 <= 1.3 * PERIOD_MS, "the period under 120 writes",
           median(gaps) / 1e6, PERIOD_MS)
    events = r.log(FIXED).events
    expect(events[-1].kind == "CLOSE", "the port closed at the end", events[-1].kind, "CLOSE")

    # The other signals that stop the program as Ctrl+C does (natively
    # SIGTERM, a service manager's stop, and SIGHUP, a closed terminal) end
    # the server so too, a client on the stream.
    for stop in r.STOP_SIGNALS[1:]:
        s = Served(r, r.port(FIXED), "--serve", "0", "--period", PERIOD_MS)
        stream = EventReader(s.host, s.port)
        stream.start()
        stream.wait_for("the first state", lambda st: st["condition"] == "ok")
        code, _, out, _ = s.stop(stop=stop)
        stream.close()
        what = "%s while serving" % signal.Signals(stop).name
        expect(code == EXIT_OK and out.rstrip().endswith(" interrupted"), what + ": exit code and end line",
               (code, out.strip().splitlines()[-1:]), "0, end ... interrupted")
        r.expect_closed(FIXED)


# ---- security -----------------------------------------------------------------------

READS_AND_WRITES = [("GET", "/", None), ("GET", "/api/state", None), ("GET", "/api/events", None),
                    ("PUT", "/api/outputs", {"outputs": "A5"}), ("PUT", "/api/outputs/3", {"on": True})]


def group_security(r):
    r.setup()
    # Any address but 127.0.0.1 and ::1 needs the token, for every request;
    # 127.0.0.2 is one, and still reaches no other machine.
    s = Served(r, r.port(FIXED), "--serve", "127.0.0.2:0", "--period", PERIOD_MS)
    expect(s.host == "127.0.0.2" and s.token and len(s.token) == 32, "a token made and printed in the URL", s.url,
           "127.0.0.2 with ?token= of 32 hex digits")
    for method, path, body in READS_AND_WRITES:
        what = "%s %s" % (method, path)
        expect_error(s.request(method, path, body, token=None), 401, "token-missing", what + " without the token")
        expect_error(s.request(method, path, body, token="f" * 32), 401, "token-wrong", what + " with a wrong token")
        if path != "/api/events":
            status, headers, _ = s.request(method, path, body)
            expect(status == 200, what + " with the token", status, 200)
    expect_error(s.request("GET", "/api/state?token=" + "0" * 32, token=None), 401, "token-wrong",
                 "a wrong token as a parameter")
    status, _, _ = s.request("GET", "/api/state?token=" + s.token, token=None)
    expect(status == 200, "the token as a parameter", status, 200)
    wait_outputs(r, FIXED, 0xAD)  # A5 with bit 3
    stream = EventReader(s.host, s.port, token=s.token)
    stream.start()
    stream.wait_for("the state, with the token", lambda st: st["outputs"] == "AD")
    stream.close()
    s.stop()

    # A token of the user's own, from a file that is the user's alone; a file
    # without a usable one, none at all, and natively one that others may
    # read (Windows keeps a user's files to the user by their access lists).
    folder = tempfile.mkdtemp(prefix="serio8-token-")

    def token_file(name, text, mode=0o600):
        path = os.path.join(folder, name)
        with open(os.open(path, os.O_WRONLY | os.O_CREAT, mode), "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    good = token_file("token", "my-own-token_0123456789\n")
    s = Served(r, r.port(FIXED), "--serve", "0", "--token-file", r.file(good))
    expect(s.token == "my-own-token_0123456789", "the token of --token-file, even on 127.0.0.1", s.url, "it")
    expect_error(s.request("GET", "/api/state", token=None), 401, "token-missing", "--token-file: no token")
    s.stop()
    refused = [(token_file("bad", "short\n"), "a token too short", "no usable token"),
               (os.path.join(folder, "none"), "no token file", "cannot be read")]
    if isinstance(r, runner.NativeRunner):
        refused += [(token_file("shared", "my-own-token_0123456789\n", 0o644), "a token file others may read",
                     "chmod 600"),
                    (token_file("group", "my-own-token_0123456789\n", 0o620), "a token file the group may change",
                     "chmod 600")]
    for path, what, reason in refused:
        s = Served(r, r.port(FIXED), "--serve", "0", "--token-file", r.file(path), wait=False)
        code, _, out, err = s.wait()
        expect(code == EXIT_NO_SERVER and reason in err and out == "", what, (code, err.strip()),
               "exit 5, %r" % reason)
    shutil.rmtree(folder)

    # The address in use: exit 5, the first server unharmed.
    first = Served(r, r.port(FIXED), "--serve", "0")
    second = Served(r, r.port(LOOP), "--serve", first.port, wait=False)
    code, _, _, err = second.wait()
    expect(code == EXIT_NO_SERVER and "cannot serve" in err, "a port in use", (code, err.strip()), "exit 5")
    status, _, _ = first.request("GET", "/api/state")
    expect(status == 200, "the first server after the second failed", status, 200)
    first.stop()
    # ... and free again as soon as that server ended, though the connection
    # it closed waits out its last state on this side: a user restarting the
    # server gets the same address at once.
    again = Served(r, r.port(FIXED), "--serve", first.port)
    status, _, _ = again.request("GET", "/api/state")
    expect(status == 200, "a server started again at once on the port of one just ended", status, 200)
    again.stop()

    # CORS only for the origin named; every other page stays out.
    hub = "http://hub.test:8123"
    s = Served(r, r.port(FIXED), "--serve", "0", "--allow-origin", hub)
    status, headers, _ = s.request("OPTIONS", "/api/outputs", None, {
        "Origin": hub, "Access-Control-Request-Method": "PUT", "Access-Control-Request-Headers": "content-type"})
    expect(status == 204 and headers.get("access-control-allow-origin") == hub and
           "PUT" in headers.get("access-control-allow-methods", ""), "the preflight of the allowed origin",
           (status, headers), "204 with its CORS headers")
    status, headers, _ = s.request("PUT", "/api/outputs", {"outputs": "11"}, {"Origin": hub})
    expect(status == 200 and headers.get("access-control-allow-origin") == hub, "a write from the allowed origin",
           (status, headers.get("access-control-allow-origin")), "200 with the header")
    wait_outputs(r, FIXED, 0x11)
    expect_error(s.request("PUT", "/api/outputs", {"outputs": "22"}, {"Origin": "http://hub.test:8124"}), 403,
                 "origin", "a write from another origin")
    _, headers, _ = s.request("GET", "/api/state")
    expect("access-control-allow-origin" not in headers, "no CORS header without an Origin", headers, "none")
    s.stop()

    # --read-only: the inputs served, every write refused, the 4094 untouched.
    s = Served(r, r.port(FIXED), "--serve", "0", "--read-only", "--out", "42", "--period", PERIOD_MS)
    for method, path, body in READS_AND_WRITES[3:]:
        expect_error(s.request(method, path, body), 403, "read-only", "--read-only: %s %s" % (method, path))
    status, _, state = s.request("GET", "/api/state")
    expect(status == 200 and state["read_only"] is True and state["outputs"] == "42", "--read-only: the state",
           state, "read_only, outputs 42")
    s.stop()
    # The 4094 showed 42 alone, nothing a client sent. Under Wine the opening
    # clocks the board once, and the first exchange's strobe shows the 11 the
    # server before left, one place down, for an instant; natively the
    # opening clocks nothing.
    log = r.log(FIXED)
    opened = [e.t for e in log.events if e.kind == "OPEN"][-1]
    shown = []
    for o in log.outputs:
        if o.t > opened and (not shown or shown[-1] != o.byte):
            shown.append(o.byte)
    wanted = ([0x11 >> 1] if r.OPEN_CLOCKS else []) + [0x42]
    expect(shown == wanted, "--read-only: the 4094's outputs from the open on", ["%02X" % b for b in shown],
           ["%02X" % b for b in wanted])

    # A port that refuses: at the start exit 2; while serving, the state says
    # so, the port is opened again, and the board is served once it answers.
    r.pull(FIXED)
    s = Served(r, r.port(FIXED), "--serve", "0", wait=False)
    code, _, out, err = s.wait()
    expect(code == EXIT_NO_PORT and "refuses line requests" in err, "serving a port that refuses",
           (code, err.strip()), "exit 2")
    r.setup()
    s = Served(r, r.port(FIXED), "--serve", "0", "--period", PERIOD_MS)
    stream = EventReader(s.host, s.port)
    stream.start()
    stream.wait_for("ok", lambda st: st["condition"] == "ok")
    r.pull(FIXED)
    stream.wait_for("refusing", lambda st: st["condition"] in ("refusing", "closed"))
    r.setup(control.inputs(FIXED, 0x3C))
    stream.wait_for("ok again, inputs 3C", lambda st: st["condition"] == "ok" and st["inputs"] == "3C")
    conditions = [st["condition"] for _, st, _ in stream.seen()]
    print("conditions as streamed: %s" % conditions)
    s.stop()
    stream.close()
    opens = sum(1 for e in r.log(FIXED).events if e.kind == "OPEN" and not e.failed)
    expect(opens >= 2, "the port opened again after the refusal", opens, "2 or more opens")


# ---- browser ----------------------------------------------------------------------------

def page_bits(driver, row):
    """The boxes of a row as a byte, D7 the leftmost."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#' + arguments[0] + ' input')].reduce("
        "(v, b) => v * 2 + (b.checked ? 1 : 0), 0);", row)


def wait_page(driver, what, predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise Failed("the page: no %s within %g s; status %r" % (what, timeout, status_of(driver)))


def status_of(driver):
    return driver.find_element("id", "status").text


def group_browser(r, shots):
    from selenium.webdriver.common.by import By

    r.setup()
    period = 100
    s = Served(r, r.port(FIXED), "--serve", "0", "--period", period)
    driver = chromium(480, 420)
    try:
        driver.get(s.url)
        wait_page(driver, "port status", lambda: r.port(FIXED) in status_of(driver))
        expect(page_bits(driver, "inputs") == FIXED_INPUTS, "the page shows the inputs", page_bits(driver, "inputs"),
               FIXED_INPUTS)
        labels = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#outputs span")]
        expect(labels == ["D%d" % b for b in range(7, -1, -1)], "labels, D7 left to D0 right", labels, "D7..D0")
        xs = [e.rect["x"] for e in driver.find_elements(By.CSS_SELECTOR, "#outputs input")]
        expect(xs == sorted(xs), "the boxes from left to right", xs, "rising")
        # Clicks on D0 and D7: the 4094 shows 81 within a period and an
        # exchange of the second click (and the time a browser's request takes).
        driver.find_element(By.ID, "out0").click()
        driver.find_element(By.ID, "out7").click()
        clicked = time.monotonic_ns()
        shown = wait_outputs(r, FIXED, 0x81)
        latency = (shown - clicked) / 1e6
        print("click on D7 to the 4094 showing 81: %.0f ms (period %d ms)" % (latency, period))
        expect(latency <= period + 250, "from the click to the 4094", latency, "within the period, an exchange and "
               "the request")
        wait_page(driver, "the outputs as sent", lambda: page_bits(driver, "outputs") == 0x81)
        # The board's inputs change: the page follows.
        r.setup(control.inputs(FIXED, 0x5A))
        changed = time.monotonic_ns()
        wait_page(driver, "inputs 5A", lambda: page_bits(driver, "inputs") == 0x5A)
        print("inputs changed to the page showing them: %.0f ms" % ((time.monotonic_ns() - changed) / 1e6))
        if shots:
            driver.find_element(By.ID, "window").screenshot(os.path.join(shots, "panel.png"))
        # The adapter pulled and plugged back.
        r.pull(FIXED, control.inputs(FIXED, 0x5A))
        wait_page(driver, "a refusing port", lambda: "refuses" in status_of(driver) or "cannot" in status_of(driver))
        r.setup(control.inputs(FIXED, 0x5A))
        wait_page(driver, "the port back", lambda: "exchange every" in status_of(driver))
        # Every event stream taken (32, the server's most): a page opened now
        # is refused its live view and says why, then gets it once one is free.
        driver.get("about:blank")  # its stream ends, when the server sees it
        readers = []

        def all_taken():
            readers[:] = [reader for reader in readers if reader.status in (None, 200)]
            for _ in range(32 - len(readers)):
                readers.append(EventReader(s.host, s.port, s.token))
                readers[-1].start()
            return all(reader.status == 200 for reader in readers)
        wait_page(driver, "32 streams open", all_taken)
        driver.get(s.url)
        wait_page(driver, "every stream taken", lambda: "too many event streams" in status_of(driver))
        for reader in readers:
            reader.close()
        wait_page(driver, "a stream free again", lambda: "exchange every" in status_of(driver))
        # The server gone: the page says so.
        s.stop()
        wait_page(driver, "the server gone", lambda: "server gone" in status_of(driver))
        expect(not driver.find_element(By.ID, "out0").is_enabled(), "no clicks on a page whose server is gone")
    finally:
        driver.quit()

    # A phone: the two rows fit its width, each box big enough for a finger.
    s = Served(r, r.port(FIXED), "--serve", "0", "--out", "81")
    driver = chromium(360, 640, mobile=True)
    try:
        driver.get(s.url)
        wait_page(driver, "port status", lambda: r.port(FIXED) in status_of(driver))
        width = driver.execute_script("return [document.documentElement.scrollWidth, window.innerWidth];")
        expect(width[0] <= width[1], "no sideways scrolling on a phone", width, "scroll width within the viewport")
        for box in driver.find_elements(By.CSS_SELECTOR, "input"):
            rect = box.rect
            expect(rect["width"] >= 24 and rect["x"] >= 0 and rect["x"] + rect["width"] <= width[1],
                   "a box on the phone", rect, "24 px or more, inside the screen")
        driver.find_element(By.ID, "out3").click()
        wait_outputs(r, FIXED, 0x89)
        if shots:
            driver.save_screenshot(os.path.join(shots, "panel-phone.png"))
    finally:
        driver.quit()
        s.stop()


# ---- load ----------------------------------------------------------------------------------

def group_load(r, seconds=60, clients=20, step_ms=250):
    r.setup()
    s = Served(r, r.port(FIXED), "--serve", "0", "--period", PERIOD_MS)
    readers = [EventReader(s.host, s.port, timeout=60) for _ in range(clients)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.wait_for("the first state", lambda st: st["inputs"] == "A5")
    # A walk through the bytes, each one another than the one before; 00
    # comes at the 179th step, 45 s in.
    written = []
    started = time.monotonic()
    value = FIXED_INPUTS
    while time.monotonic() - started < seconds:
        value = (value * 5 + 1) & 0xFF
        r.setup(control.inputs(FIXED, value))
        written.append(value)
        time.sleep(step_ms / 1000)
    last = "%02X" % written[-1]
    for reader in readers:
        reader.wait_for("the last inputs", lambda st: st["inputs"] == last)
    code, polls, _, _ = s.stop()
    for reader in readers:
        reader.close()
    expect(code == EXIT_OK, "load: exit code", code, EXIT_OK)
    # The changes are what the exchanges read: a value the test wrote while
    # the machine held the program up longer than a step is never read, and
    # is no change (it is counted).
    result = expect_exchanges(r, FIXED, polls, "load")
    changes = []
    for x in result.exchanges:
        if not changes or changes[-1] != x.input:
            changes.append(x.input)
    unread = len(set(written) - set(changes)) if len(set(written)) == len(written) else None
    expect(changes[-1] == written[-1] and changes[0] == FIXED_INPUTS, "load: the exchanges read the inputs",
           (changes[:2], changes[-1:]), "A5 first, the last written last")
    expect(0x00 in written and 0x00 in changes, "load: 00 read as any other byte", 0x00 in changes, True)
    for k, reader in enumerate(readers):
        events = reader.seen()
        numbers = [st["change"] for _, st, _ in events]
        expect(numbers == list(range(numbers[0], numbers[0] + len(numbers))), "client %d: every change, in order" % k,
               numbers[:10], "consecutive changes")
        inputs = [int(st["inputs"], 16) for _, st, _ in events]
        expect(inputs == changes, "client %d: each input read, in order" % k, (len(inputs), inputs[:5]),
               (len(changes), changes[:5]))
    print("load: %d values written, %d never read by an exchange (the machine held the program up)" %
          (len(written), unread if unread is not None else -1))
    gaps = [b.start_ns - a.start_ns for a, b in zip(result.exchanges, result.exchanges[1:])]
    print("load: %d clients, %d changes each in %d s; %d exchanges, median %.1f ms apart, p99 %.1f ms" %
          (clients, len(written), seconds, len(result.exchanges), median(gaps) / 1e6, percentile(gaps, 0.99) / 1e6))
    expect(0.9 * PERIOD_MS <= median(gaps) / 1e6 <= 1.3 * PERIOD_MS, "load: the period holds", median(gaps) / 1e6,
           PERIOD_MS)
    expected = seconds * 1000 / PERIOD_MS
    expect(polls >= 0.8 * expected, "load: exchanges in %d s" % seconds, polls, "about %d" % expected)


GROUPS = {"api": group_api, "security": group_security, "browser": group_browser, "load": group_load}


def run_group(r, group, shots):
    cases = (lambda: group_browser(r, shots)) if group == "browser" else (lambda: GROUPS[group](r))
    return runner.run_group(r, "serve_test", group, cases)


def main():
    args = sys.argv[1:]
    shots = ""
    if "--shots" in args:
        at = args.index("--shots")
        shots = os.path.abspath(args[at + 1])
        del args[at:at + 2]
        os.makedirs(shots, exist_ok=True)
    if args[0] == "--inside":
        windows_build, group = args[1:3]
        sys.exit(run_group(runner.WineRunner(os.path.join(windows_build, PROGRAM)), group, shots))
    if args[0] == "--native":
        program, vboard_lib, group = args[1:4]
        code, board_dir = runner.with_boards(program, vboard_lib, "serio8-serve-test-",
                                             lambda r: run_group(r, group, shots))
    else:
        sandbox, windows_build, vboard_lib, group = args[0:4]
        wine.require(windows_build, PROGRAM)
        code, board_dir = runner.in_sandbox(sandbox, vboard_lib, "serio8-serve-test-",
                                            [os.path.abspath(__file__), "--inside", os.path.abspath(windows_build),
                                             group] + (["--shots", shots] if shots else []))
    if code != 0:
        sys.exit("serve %s: failed (the boards' control file and logs are kept in %s)" % (group, board_dir))
    shutil.rmtree(board_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
