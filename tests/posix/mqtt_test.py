#!/usr/bin/env python3
"""serio8ctl --mqtt natively, against Debian's mosquitto broker that this
test starts on free loopback ports (a plain listener, and a TLS one with a CA
and a server certificate made here with openssl), seen through real clients
(mosquitto_sub, mosquitto_pub), on boards serio8ctl simulates itself.

    mqtt_test.py PROGRAM VERSION GROUP [VBOARD_LIB]

GROUP is contract (every topic, its payload and its retained flag; the
discovery; the command line's refusals), commands (commands reaching the
board, bad ones ignored, --read-only), reconnect (a broker restart, kill -9
and the will), outage (a link that dies unnoticed and comes back, through a
relay: the broker keeps the state of now; a retained command is not taken
again), tls (mqtts:// with the test's CA), board (the outputs topic
never ahead of the 4094, on the virtual board VBOARD_LIB preloaded on a
pseudo-terminal) or fleet (20 boards on one
broker, each commanded 10 times a second for 60 s: every command carried,
seen in order by one subscriber, none lost but the few that a stall lets
the next one supersede in the same exchange; the CPU each board took). Each
check prints what it got and what it expected; the exit code is the number
of failures.
Every process the test starts is stopped by it, every wait is bounded.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from serio8tools import control, runner
from serio8tools.mqtt import (HOST, Broker, Fleet, Relay, Watcher, make_certificates, publish, retained, serio8ctl,
                              stop, stop_all, wait_until)
from serio8tools.serve import Served
from serio8tools.session import cpu_seconds
from serio8tools.stats import median

EXIT_OK, EXIT_USAGE, EXIT_NO_MQTT = 0, 1, 6

failures = 0


def check(what, got, expected):
    global failures
    ok = got == expected
    failures += 0 if ok else 1
    print(f"{'ok  ' if ok else 'FAIL'} {what}: got {got!r}, expected {expected!r}", flush=True)


def bits_of(byte):
    return {n: "ON" if (byte >> n) & 1 else "OFF" for n in range(8)}


def state_rows(prefix, outputs, inputs, condition="ok", status="online"):
    """The contract as a table: (topic, payload), each retained."""
    rows = [(f"{prefix}/status", status), (f"{prefix}/outputs", f"{outputs:02X}"),
            (f"{prefix}/inputs", f"{inputs:02X}"), (f"{prefix}/condition", condition)]
    rows += [(f"{prefix}/output/{n}", v) for n, v in bits_of(outputs).items()]
    rows += [(f"{prefix}/input/{n}", v) for n, v in bits_of(inputs).items()]
    return rows


def check_rows(what, got, rows):
    for topic, payload in rows:
        check(f"{what}: {topic}", got.get(topic), (True, payload))


def group_contract(program, version, broker, folder):
    # sim:A5 holds the inputs at A5, --out 3C the outputs: every bit differs
    # somewhere, and D7 comes first in the bytes.
    p = serio8ctl(program, "sim:A5", broker, "--out", "3C", "--mqtt-id", "bench-1")
    wait_until(lambda: (True, "A5") == retained(broker, ["serio8/bench-1/inputs"], 1).get("serio8/bench-1/inputs"), 8)
    got = retained(broker)
    check_rows("retained", got, state_rows("serio8/bench-1", 0x3C, 0xA5))
    # Discovery: a switch per output, a binary sensor per input, one device.
    for kind, component, command in (("output", "switch", True), ("input", "binary_sensor", False)):
        for n in range(8):
            topic = f"homeassistant/{component}/bench-1/d{n}/config"
            flag, text = got.get(topic, (False, "{}"))
            config = json.loads(text)
            state = f"serio8/bench-1/{kind}/{n}"
            expected = {"retained": True, "unique_id": f"serio8_bench-1_{kind}_d{n}", "state_topic": state,
                        "command_topic": state + "/set" if command else None,
                        "payload_on": "ON", "payload_off": "OFF",
                        "availability_topic": "serio8/bench-1/status", "payload_available": "online",
                        "payload_not_available": "offline",
                        "device": {"identifiers": ["serio8_bench-1"], "name": "serio8 bench-1",
                                   "model": "serio8 board (CD4094 outputs, CD4021 inputs)", "sw_version": version}}
            got_fields = {k: config.get(k) for k in expected if k != "retained"}
            got_fields["retained"] = flag
            check(f"discovery {topic}", got_fields, expected)
    # Home Assistant back online: the discovery again.
    w = Watcher(broker)  # gets each config once, retained
    publish(broker, "homeassistant/status", "online")
    check("discovery again after homeassistant/status online",
          wait_until(lambda: len(w.seen("homeassistant/binary_sensor/bench-1/d7/config")) >= 2, 3), True)
    # Said 50 times at once: once more, not 50 (each is sixteen messages).
    subprocess.run(["mosquitto_pub", "-h", HOST, "-p", str(broker.port), "-t", "homeassistant/status", "-l"],
                   input="online\n" * 50, text=True, check=True, timeout=10)
    time.sleep(0.5)
    check("discovery at most once a second", len(w.seen("homeassistant/binary_sensor/bench-1/d7/config")) in (2, 3),
          True)
    w.stop()
    code, out, err = stop(p, signal.SIGINT)
    check("exit code after Ctrl+C", code, EXIT_OK)
    check("first line", out.splitlines()[:1], [f"mqtt sim:A5 at mqtt://{HOST}:{broker.port} as serio8/bench-1"])
    check("a clean stop leaves offline", retained(broker, ["serio8/bench-1/status"], 1).get("serio8/bench-1/status"),
          (True, "offline"))

    # The default id from the port's name, another prefix, no discovery.
    p = serio8ctl(program, "sim:loopback", broker, "--mqtt-prefix", "lab/io", "--no-ha", "--duration", "1.5")
    check("exit code with --duration", p.wait(timeout=10), EXIT_OK)
    got = retained(broker, ["lab/#", "homeassistant/+/sim_loopback/#"])
    check("--mqtt-prefix lab/io: the status", got.get("lab/io/sim_loopback/status"), (True, "offline"))
    check("--mqtt-prefix lab/io: the outputs", got.get("lab/io/sim_loopback/outputs"), (True, "00"))
    check("--no-ha: no discovery", [t for t in got if t.startswith("homeassistant/")], [])

    # Refusals: (arguments, exit code, a part of stderr).
    unreadable = os.path.join(folder, "missing")
    shared = os.path.join(folder, "shared-password")
    with open(shared, "w") as f:
        f.write("secret\n")
    os.chmod(shared, 0o644)
    url = f"mqtt://{HOST}:{broker.port}"
    refusals = [
        (["--mqtt", "http://x"], EXIT_USAGE, "--mqtt takes mqtt://[USER@]HOST[:PORT]"),
        (["--mqtt", "mqtt://"], EXIT_USAGE, "--mqtt takes"),
        (["--mqtt", "mqtt://h:0"], EXIT_USAGE, "--mqtt takes"),
        (["--mqtt", "mqtt://h:1883/path"], EXIT_USAGE, "--mqtt takes"),
        (["--mqtt", "mqtt://u:pw@h"], EXIT_USAGE, "no password in the URL"),
        (["--mqtt", url, "--mqtt-id", "a/b"], EXIT_USAGE, "--mqtt-id takes"),
        (["--mqtt", url, "--mqtt-id", "#"], EXIT_USAGE, "--mqtt-id takes"),
        (["--mqtt", url, "--mqtt-id", "x" * 65], EXIT_USAGE, "--mqtt-id takes"),
        (["--mqtt", url, "--mqtt-prefix", "a/+/b"], EXIT_USAGE, "--mqtt-prefix takes"),
        (["--mqtt", url, "--mqtt-prefix", "a//b"], EXIT_USAGE, "--mqtt-prefix takes"),
        (["--mqtt", url, "--mqtt-ca", "ca.crt"], EXIT_USAGE, "go with an mqtts:// URL"),
        (["--mqtt", "mqtts://h", "--mqtt-cert", "c"], EXIT_USAGE, "go together"),
        (["--mqtt", url, "--watch"], EXIT_USAGE, "--mqtt goes alone or with --serve"),
        (["--no-ha"], EXIT_USAGE, "go with --mqtt"),
        (["--read-only"], EXIT_USAGE, "--read-only goes with --serve or --mqtt"),
        (["--mqtt", f"mqtt://u@{HOST}:{broker.port}", "--mqtt-password-file", unreadable], EXIT_NO_MQTT,
         "cannot read the password file"),
        (["--mqtt", f"mqtt://u@{HOST}:{broker.port}", "--mqtt-password-file", shared], EXIT_NO_MQTT, "chmod 600"),
        (["--mqtt", f"mqtts://{HOST}:{broker.tls_port}", "--mqtt-ca", unreadable], EXIT_NO_MQTT,
         "cannot read the CA file"),
    ]
    for args, code, words in refusals:
        # Those that get past the command line end at once.
        duration = ["--duration", "0.2"] if code != EXIT_USAGE else []
        r = subprocess.run([program, "sim:loopback", *args, *duration], capture_output=True, text=True, timeout=10)
        check(f"serio8ctl sim:loopback {' '.join(args)[:70]}", (r.returncode, words in r.stderr), (code, True))
    env = dict(os.environ, SERIO8_MQTT_PASSWORD="secret")
    r = subprocess.run([program, "sim:loopback", "--mqtt", url, "--duration", "0.2"], capture_output=True, text=True,
                       timeout=10, env=env)
    check("SERIO8_MQTT_PASSWORD without a user", (r.returncode, "a password needs a user" in r.stderr),
          (EXIT_NO_MQTT, True))


# Commands that must change nothing: (what, topic leaf, payload or None for
# an empty one, or bytes written to a file).
BAD_COMMANDS = [
    ("one hex digit", "outputs/set", "5"),
    ("not hex", "outputs/set", "GG"),
    ("three digits", "outputs/set", "A5A"),
    ("empty", "outputs/set", None),
    ("9 bytes", "outputs/set", "AAAAAAAAA"),
    ("1000 bytes", "outputs/set", "F" * 1000),
    ("10000 bytes, over the packet bound", "outputs/set", "F" * 10000),
    ("a NUL inside", "outputs/set", b"F\0"),
    ("bit 8", "output/8/set", "ON"),
    ("bit x", "output/x/set", "ON"),
    ("bit 10", "output/10/set", "ON"),
    ("lower case on", "output/1/set", "on"),
    ("1 for ON", "output/1/set", "1"),
    ("ON and a space", "output/1/set", "ON "),
    ("not UTF-8", "output/1/set", b"\xff\xfe"),
]


def group_commands(program, version, broker, folder):
    prefix = "serio8/sim_loopback"
    p = serio8ctl(program, "sim:loopback", broker)
    w = Watcher(broker)
    check("online", w.wait_for(f"{prefix}/status", "online"), True)
    # (topic leaf, payload, the outputs then, in hex)
    steps = [("outputs/set", "A5", "A5"), ("output/1/set", "ON", "A7"), ("output/7/set", "OFF", "27"),
             ("outputs/set", "ff", "FF"), ("output/0/set", "OFF", "FE")]
    for leaf, payload, outputs in steps:
        publish(broker, f"{prefix}/{leaf}", payload)
        check(f"{leaf} {payload}: outputs", w.wait_for(f"{prefix}/outputs", outputs), True)
        # On sim:loopback the inputs follow one exchange later, never before.
        check(f"{leaf} {payload}: inputs follow", w.wait_for(f"{prefix}/inputs", outputs), True)
        with w.lock:
            order = [m.topic for m in w.messages
                     if m.payload == outputs and m.topic in (f"{prefix}/outputs", f"{prefix}/inputs")]
        check(f"{leaf} {payload}: outputs before inputs", order[:2], [f"{prefix}/outputs", f"{prefix}/inputs"])
    check("output/0 after output/0/set OFF", w.seen(f"{prefix}/output/0")[-1:], ["OFF"])
    # Bad commands: nothing changes, the program lives, a line a second at most.
    before = len(w.seen(f"{prefix}/outputs"))
    t0 = time.monotonic()
    for what, leaf, payload in BAD_COMMANDS:
        if isinstance(payload, bytes):
            path = os.path.join(folder, "payload")
            with open(path, "wb") as f:
                f.write(payload)
            publish(broker, f"{prefix}/{leaf}", file=path)
        else:
            publish(broker, f"{prefix}/{leaf}", payload)
    time.sleep(1.5)
    # A second later the next one is said, with the count of those dropped
    # meanwhile: all but the first, and but the one the broker never sent
    # (over the packet bound serio8ctl gave it).
    publish(broker, f"{prefix}/outputs/set", "X")
    time.sleep(0.3)
    elapsed = time.monotonic() - t0
    check("bad commands: no new outputs", w.seen(f"{prefix}/outputs")[before:], [])
    check("bad commands: serio8ctl still running", p.poll(), None)
    # Then a good one still works.
    publish(broker, f"{prefix}/outputs/set", "3C")
    check("a good command after the bad ones", w.wait_for(f"{prefix}/outputs", "3C"), True)
    code, out, err = stop(p, signal.SIGTERM)
    ignored = [line for line in err.splitlines() if "ignored" in line]
    print("stderr:\n  " + "\n  ".join(err.splitlines()), flush=True)
    check("bad commands: at most a line a second", len(ignored) <= int(elapsed) + 2, True)
    check("bad commands: the first is said", any("not two hex digits" in line for line in ignored[:1]), True)
    dropped = len(BAD_COMMANDS) - 2
    check("bad commands: those dropped are counted", ignored[1:2],
          [f"serio8ctl: mqtt: ignored {prefix}/outputs/set: not two hex digits (and {dropped} more ignored before it)"])
    check("exit code", code, EXIT_OK)

    # --read-only: no command reaches the board.
    p = serio8ctl(program, "sim:loopback", broker, "--read-only", "--out", "11")
    check("--read-only: online", w.wait_for(f"{prefix}/outputs", "11"), True)
    before = len(w.seen(f"{prefix}/outputs"))
    publish(broker, f"{prefix}/outputs/set", "EE")
    publish(broker, f"{prefix}/output/7/set", "ON")
    time.sleep(1)
    check("--read-only: the outputs unchanged", w.seen(f"{prefix}/outputs")[before:], [])
    check("--read-only: exit code", stop(p)[0], EXIT_OK)
    w.stop()

    # Home Assistant is told what each run takes: switches without
    # --read-only, binary sensors with it, and the other mode's entities
    # removed (their configs emptied), here after one run of each in turn.
    def announced():
        configs = retained(broker, ["homeassistant/+/sim_loopback/+/config"])
        return sorted((t.split("/")[1], t.split("/")[3], "command_topic" in json.loads(payload))
                      for t, (_, payload) in configs.items() if "d3" in t)
    switch = [("binary_sensor", "d3", False), ("switch", "d3", True)]
    sensor = [("binary_sensor", "d3", False), ("binary_sensor", "output_d3", False)]
    check("--read-only: outputs announced as binary sensors, no switch left", announced(), sensor)
    p = serio8ctl(program, "sim:loopback", broker, "--duration", "1")
    check("commands again: exit code", p.wait(timeout=10), EXIT_OK)
    check("commands again: outputs announced as switches, no sensor left", announced(), switch)


def group_reconnect(program, version, broker, folder):
    prefix = "serio8/sim_loopback"
    p = serio8ctl(program, "sim:loopback", broker, "--out", "5A")
    check("online", wait_until(lambda: retained(broker, [f"{prefix}/inputs"], 1).get(f"{prefix}/inputs")
                               == (True, "5A"), 8), True)
    # The broker goes (and with it every retained message: no persistence),
    # the board is still driven, and a new broker on the same port gets it all again.
    broker.stop()
    time.sleep(1)
    check("the board is still driven without a broker", p.poll(), None)
    broker.start()
    check("reconnected: the retained states again",
          wait_until(lambda: retained(broker, [f"{prefix}/inputs"], 1).get(f"{prefix}/inputs") == (True, "5A"), 20),
          True)
    got = retained(broker)
    check_rows("after the restart", got, state_rows(prefix, 0x5A, 0x5A))
    check("after the restart: discovery", got.get(f"homeassistant/switch/sim_loopback/d0/config", (False,))[0], True)
    # kill -9: the broker publishes the will.
    p.kill()
    p.wait(timeout=5)
    check("kill -9: the will says offline",
          wait_until(lambda: retained(broker, [f"{prefix}/status"], 1).get(f"{prefix}/status") == (True, "offline"),
                     5), True)
    # A broker not there at the start: serio8ctl waits for it, driving the board.
    broker.stop()
    p = serio8ctl(program, "sim:loopback", broker, "--out", "C3")
    time.sleep(1)
    broker.start()
    check("a late broker: online",
          wait_until(lambda: retained(broker, [f"{prefix}/outputs"], 1).get(f"{prefix}/outputs") == (True, "C3"), 20),
          True)
    t0 = time.monotonic()
    code = stop(p)[0]
    check("a stop takes at most a second", (code, time.monotonic() - t0 < 1.5), (EXIT_OK, True))
    # The broker gone for good: the stop still takes at most a second.
    p = serio8ctl(program, "sim:loopback", broker)
    time.sleep(1)
    broker.stop()
    time.sleep(0.5)
    t0 = time.monotonic()
    code = stop(p)[0]
    check("a stop without a broker takes at most a second", (code, time.monotonic() - t0 < 1.5), (EXIT_OK, True))
    broker.start()


def group_outage(program, version, broker, folder):
    """A link that dies unnoticed, then breaks and comes back, while the
    board is set over HTTP: the broker keeps the state after the reconnect,
    not a change made while the link was dead; and a command the broker kept
    (retained) is taken neither at the start nor at the reconnect."""
    prefix = "serio8/outage"
    topics = [f"{prefix}/outputs", f"{prefix}/inputs", f"{prefix}/output/1"]
    publish(broker, f"{prefix}/outputs/set", "FF", retain=True)
    relay = Relay(broker)
    s = Served(runner.SimRunner(program, folder), "sim:loopback", "--serve", "127.0.0.1:0", "--mqtt", relay.url(),
               "--no-ha", "--mqtt-id", "outage", "--out", "00", "--period", "20")

    def board():
        return s.request("GET", "/api/state")[2]["outputs"]

    def put(value):
        check(f"PUT {value}", s.request("PUT", "/api/outputs", {"outputs": value})[0], 200)

    def kept():
        return {t: v for t, (_, v) in retained(broker, topics, 1).items()}
    try:
        check("online", wait_until(lambda: kept().get(f"{prefix}/outputs") == "00", 10), True)
        time.sleep(1)
        check("the retained command at the start: the board", board(), "00")
        put("01")
        check("01 reaches the broker", wait_until(lambda: kept().get(f"{prefix}/outputs") == "01", 5), True)
        # Published while the link is dead but not yet seen to be: the broker
        # never acknowledges it.
        relay.hold()
        put("02")
        time.sleep(0.5)
        relay.cut()
        put("00")
        time.sleep(0.3)
        relay.resume()
        check("after the reconnect: the state of now",
              wait_until(lambda: kept().get(f"{prefix}/outputs") == "00", 20), True)
        time.sleep(1.5)  # for whatever else the reconnect sends
        check("after the reconnect: what the broker keeps", kept(),
              {f"{prefix}/outputs": "00", f"{prefix}/inputs": "00", f"{prefix}/output/1": "OFF"})
        check("the retained command at the reconnect: the board", board(), "00")
        # A command sent with the retain flag while serio8ctl listens is
        # still one: the broker forwards it without the flag.
        publish(broker, f"{prefix}/outputs/set", "3C", retain=True)
        check("a retained command sent now", wait_until(lambda: board() == "3C", 5), True)
        publish(broker, f"{prefix}/outputs/set", retain=True)  # the broker keeps none
    finally:
        code, _, _, err = s.stop()
        relay.stop()
    print("stderr:\n  " + "\n  ".join(err.splitlines()), flush=True)
    check("the retained command is said to be ignored",
          any("ignored serio8/outage/outputs/set: a retained command" in line for line in err.splitlines()), True)
    check("exit code", code, EXIT_OK)


def group_tls(program, version, broker, folder):
    prefix = "serio8/tls-board"
    url = f"mqtts://{HOST}:{broker.tls_port}"
    p = serio8ctl(program, "sim:loopback", broker, "--mqtt-id", "tls-board", "--mqtt-ca",
                  os.path.join(folder, "ca.crt"), "--out", "81", url=url)
    check("mqtts:// with the test's CA: the outputs",
          wait_until(lambda: retained(broker, [f"{prefix}/outputs"], 1).get(f"{prefix}/outputs") == (True, "81"), 8),
          True)
    code, out, err = stop(p)
    check("mqtts:// exit code", code, EXIT_OK)
    check("mqtts:// offline at the stop", retained(broker, [f"{prefix}/status"], 1).get(f"{prefix}/status"),
          (True, "offline"))
    # The system's CAs do not know the test's: no connection, and it says why.
    p = serio8ctl(program, "sim:loopback", broker, "--mqtt-id", "untrusted", url=url)
    time.sleep(1.5)
    check("mqtts:// without the CA: nothing published", retained(broker, ["serio8/untrusted/#"], 1), {})
    code, out, err = stop(p)
    check("mqtts:// without the CA: still running until stopped", code, EXIT_OK)
    check("mqtts:// without the CA: says why", "certificate verify failed" in err, True)

def group_board(program, version, broker, folder):
    # The outputs topic says what the 4094 took, never what is only wanted.
    # The virtual board's log tells when the 4094 took each byte; its
    # requests are slowed to 1 ms each, so that an exchange takes tens of
    # milliseconds and a state published before its exchange (or amid it)
    # reaches the subscriber before the board's strobe.
    prefix = "serio8/board"
    slow = control.delay_us(runner.LOOP, 1000)

    def cases(r):
        r.setup(slow)
        w = Watcher(broker, [f"{prefix}/outputs", f"{prefix}/condition"], qos=1)
        p = serio8ctl(program, r.port(runner.LOOP), broker, "--mqtt-id", "board", "--no-ha", period=100, env=r.env)
        check("online", w.wait_for(f"{prefix}/outputs", "00", 10), True)

        def order(byte):
            """Whether the subscriber got BYTE after the 4094 took it."""
            def taken():
                return next((o.t for o in r.log(runner.LOOP).outputs if o.byte == byte), None)
            wait_until(lambda: taken() is not None, 5)
            shown = next((t for t, payload in w.timed(f"{prefix}/outputs") if payload == f"{byte:02X}"), None)
            if shown is None or taken() is None:
                return "never shown" if shown is None else "shown, never taken"
            return "after the 4094 took it" if shown > taken() else "before the 4094 took it"
        for byte in (0xA5, 0x5A, 0x3C, 0xC3, 0x0F, 0xF0, 0x81, 0x18):
            publish(broker, f"{prefix}/outputs/set", f"{byte:02X}")
            w.wait_for(f"{prefix}/outputs", f"{byte:02X}")
            check(f"outputs {byte:02X} reached the subscriber", order(byte), "after the 4094 took it")
        # The adapter pulled: a command cannot reach the 4094, and the
        # outputs topic keeps what it holds until the board is back.
        r.pull(runner.LOOP, slow)
        check("pulled: the condition", w.wait_for(f"{prefix}/condition", "refusing"), True)
        before = len(w.seen(f"{prefix}/outputs"))
        publish(broker, f"{prefix}/outputs/set", "77")
        time.sleep(1.5)
        check("pulled: outputs published after a command", w.seen(f"{prefix}/outputs")[before:], [])
        r.setup(slow)
        check("plugged back: the command carried", w.wait_for(f"{prefix}/outputs", "77", 20), True)
        check("plugged back: outputs 77 reached the subscriber", order(0x77), "after the 4094 took it")
        check("exit code", stop(p)[0], EXIT_OK)
        w.stop()
        return 0
    board_dir = runner.with_boards(program, vboard_lib, "serio8-mqtt-board-", cases)[1]
    shutil.rmtree(board_dir, ignore_errors=True)


FLEET_BOARDS = 20
FLEET_SECONDS = 60
FLEET_RATE = 10  # commands a second to each board


def unaccounted(seen, expected, mergeable):
    """Matches SEEN against EXPECTED in order; a value of EXPECTED that SEEN
    passes over is allowed where MERGEABLE[n] is true (a command that may
    have gone into one exchange with the next, which carries the later
    alone). Returns (the index in SEEN of the first value out of
    order, or None; the indexes in EXPECTED skipped though not mergeable)."""
    n, skipped = 0, []
    for i, value in enumerate(seen):
        while n < len(expected) and expected[n] != value:
            skipped.append(n)
            n += 1
        if n == len(expected):
            return i, [k for k in skipped if not mergeable[k]]
        n += 1
    skipped += range(n, len(expected))
    return None, [k for k in skipped if not mergeable[k]]


def group_fleet(program, version, broker, folder):
    fleet = Fleet(program, broker, FLEET_BOARDS, period=100)
    check(f"{FLEET_BOARDS} boards online", fleet.online(20), True)
    cpu_before, broker_before, t0 = fleet.cpu(), cpu_seconds(broker.process.pid), time.monotonic()
    fleet.drive(FLEET_SECONDS, FLEET_RATE)
    took = time.monotonic() - t0
    cpu = [a - b for a, b in zip(fleet.cpu(), cpu_before)]
    broker_cpu = cpu_seconds(broker.process.pid) - broker_before
    check("every board's last command reached the subscriber", fleet.settled(10), True)
    check("every board still running", [i for i, p in zip(fleet.ids, fleet.boards) if p.poll() is not None], [])
    # One subscriber from the start sees each board's outputs: --out's, then
    # every command's, once each, in the order given. Writes that meet in one
    # exchange go together and the later is carried: a command superseded
    # before the loop could exchange it, which a stall of the machine (the
    # driver late and sending a burst, or every process held up at once)
    # brings about now and then. Those are counted and bounded to 1 in 100;
    # a loss of another kind (the first or the last state, an ignored
    # command, a value out of order or twice) fails.
    merged = 0
    for b, name in enumerate(fleet.ids):
        seen, expected = fleet.watcher.seen(fleet.topic(b)), fleet.expected(b)
        mergeable = [0 < n < len(expected) - 1 for n in range(len(expected))]
        disorder, lost = unaccounted(seen, expected, mergeable)
        check(f"{name}: outputs in order, first and last there (the first out of order, those lost)",
              (disorder, [expected[k] for k in lost]), (None, []))
        merged += len(expected) - len(seen)
    commands = sum(len(c) for c in fleet.commands)
    check("commands taken into one exchange with the next, at most 1 in 100 (how many)",
          merged if merged > commands // 100 else "at most %d" % (commands // 100), "at most %d" % (commands // 100))
    got = retained(broker, ["serio8/+/outputs"], 2)
    check("the boards whose retained outputs are not their last command",
          [i for b, i in enumerate(fleet.ids) if got.get(fleet.topic(b)) != (True, fleet.expected(b)[-1])], [])
    ends = fleet.stop()
    check("exit codes after SIGTERM", sorted({code for code, _, _ in ends}), [EXIT_OK])
    check("the boards that ignored a command", [i for i, (_, _, err) in zip(fleet.ids, ends) if "ignored" in err], [])
    per_minute = [c * 60 / took for c in cpu]
    print(f"commands: {commands} to {FLEET_BOARDS} boards in {took:.1f} s, {merged} taken into one exchange "
          "with the next", flush=True)
    print(f"cpu per board (user and system, /proc/PID/stat): median {median(per_minute):.2f} s per minute, "
          f"most {max(per_minute):.2f} s; the broker {broker_cpu * 60 / took:.2f} s per minute", flush=True)


GROUPS = {"contract": group_contract, "commands": group_commands, "reconnect": group_reconnect,
          "outage": group_outage, "tls": group_tls, "board": group_board, "fleet": group_fleet}
vboard_lib = None  # the board group's


def main():
    global vboard_lib
    if len(sys.argv) not in (4, 5) or sys.argv[3] not in GROUPS or (sys.argv[3] == "board" and len(sys.argv) == 4):
        raise SystemExit(__doc__)
    program, version, group = sys.argv[1:4]
    vboard_lib = os.path.abspath(sys.argv[4]) if len(sys.argv) == 5 else None
    with tempfile.TemporaryDirectory(prefix="serio8-mqtt-") as folder:
        make_certificates(folder)
        broker = Broker(folder, tls=True)
        try:
            broker.start()
            t0 = time.monotonic()
            GROUPS[group](os.path.abspath(program), version, broker, folder)
            print(f"{group}: {time.monotonic() - t0:.1f} s", flush=True)
        finally:
            stop_all()
    print(f"{failures} failed", flush=True)
    sys.exit(min(failures, 100))


if __name__ == "__main__":
    main()
