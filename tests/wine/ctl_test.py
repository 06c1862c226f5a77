#!/usr/bin/env python3
"""serio8ctl against virtual boards: Com3 wired in loopback, Com4 with fixed
inputs, Com9 missing; under Wine (the Windows build, in the sandbox, the
ports named Com3, Com4, Com9) or natively (the Linux build with the board
preloaded, the ports named by their pseudo-terminals' paths; a build for
another architecture under qemu's user-mode emulation). One sandbox, or one
set of pseudo-terminals, per group of cases; inside it each case writes the
boards' control file (a port behaviour or a board fault, see
tests/vboard/README.md), runs the program once and checks its exit code,
what it printed and the board's log (every open closed).

    ctl_test.py SANDBOX WINDOWS_BUILD VBOARD_LIB VERSION GROUP
    ctl_test.py --native PROGRAM VBOARD_LIB VERSION GROUP [EMULATOR SYSROOT]

GROUP is commands (help, version, bad usage, a missing port, each cause of
a refused open in its words, --list (natively from a tree of sysfs of its
own), a port that refuses line requests in each command and --serve, set and read, the board kept from one
run to the next, watch to its end with its CSV and VCD logs, Ctrl+C in each
command, and natively SIGTERM and SIGHUP too), selftest (each verdict from
the fault or behaviour that causes it), probe (each verdict likewise, and
the timings), profiles (both on each kind of port of
tools/ports/profiles.txt), x86 (one self-test, for the 32-bit build run by
the sandbox's x86 mode) or emulated (a sound board and a stuck input bit,
two starts, for a build run under emulation). EMULATOR is qemu's user-mode
emulator for PROGRAM's architecture (e.g. qemu-aarch64-static) and SYSROOT
the cross toolchain's root, where the emulated loader finds its libraries.
"""
import fcntl
import grp
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from serio8tools import boardlog, control, exchanges, profiles, runner, wine
from serio8tools.failures import Failed, expect
from serio8tools.runner import FIXED, FIXED_INPUTS, LOOP
from serio8tools.stats import median

PROGRAM = "ctl/serio8ctl.exe"
MISSING = 9
EXIT_OK, EXIT_USAGE, EXIT_NO_PORT, EXIT_FAULT, EXIT_INTERRUPTED = 0, 1, 2, 3, 4


def verdict_of(stdout):
    found = re.findall(r"^verdict: (\S+)$", stdout, re.M)
    expect(len(found) == 1, "one verdict line", found, "one")
    return found[0]


def group_commands(r, version):
    code, out, _ = r.run("--help", code=EXIT_OK)
    for word in ["--out", "--watch", "--period", "--duration", "--self-test", "--probe", "Exit codes"]:
        expect(word in out, "--help names %s" % word)
    _, out, _ = r.run("--version", code=EXIT_OK)
    expect(out.strip() == "serio8ctl %s" % version, "--version", out.strip(), "serio8ctl %s" % version)

    _, out, _ = r.run("-V", code=EXIT_OK)
    expect(out.strip() == "serio8ctl %s" % version, "-V", out.strip(), "serio8ctl %s" % version)

    # Bad usage: the reason, then where to read the usage text, on standard
    # error; no port opened.
    loop = r.port(LOOP)
    for args, reason in [([loop, "--out", "1FF"], "--out takes a byte"), ([loop, "--watch", "--period", "x"],
                         "--period takes"), ([], "no port named"), (["Com300"], "not a port name"),
                         ([loop, "--self-test", "--probe"], "one of --watch"), ([loop, "--out=1FF"], "not 1FF"),
                         ([loop, "--serve", "localhost:8080"], "not a name (localhost:8080): 127.0.0.1")]:
        _, out, err = r.run(*args, code=EXIT_USAGE)
        lines = err.splitlines()
        expect(len(lines) == 2 and lines[0].startswith("serio8ctl: ") and reason in lines[0] and
               lines[1] == "try 'serio8ctl --help'" and out == "", "the reason for %s" % args, lines,
               "serio8ctl: ...%s..., try 'serio8ctl --help', nothing on stdout" % reason)

    # A port that does not exist: exit 2, the port named, and why.
    _, out, err = r.run(r.port(MISSING), "--self-test", code=EXIT_NO_PORT)
    expect("%s cannot be opened: there is no such device" % r.port(MISSING) in err and out == "", "the message",
           err.strip(), "naming %s, no such device" % r.port(MISSING))
    check_refusals(r)

    # Set and read: one exchange, the inputs as two hex digits; the outputs hold the byte sent.
    r.setup()
    _, out, _ = r.run(r.port(FIXED), "--out", "3c", code=EXIT_OK)
    expect(out == "%02X\n" % FIXED_INPUTS, "set and read prints the inputs", out, "%02X" % FIXED_INPUTS)
    outputs = r.log(FIXED).outputs
    expect(outputs and outputs[-1].byte == 0x3C, "the 4094 shows the byte sent", outputs[-1:], "3C")
    r.expect_closed(FIXED)
    _, out, _ = r.run(r.port(FIXED), code=EXIT_OK)
    expect(out == "%02X\n" % FIXED_INPUTS and r.log(FIXED).outputs[-1].byte == 0x00,
           "without --out the outputs become 00")
    # The port by a stable name, as udev makes them on Linux (the byte sent
    # is none that the watch below counts as its own).
    for name in r.stable_names(FIXED):
        _, out, _ = r.run(name, "--out", "3C", code=EXIT_OK)
        expect(out == "%02X\n" % FIXED_INPUTS and r.log(FIXED).outputs[-1].byte == 0x3C,
               "set and read through %s" % name, out, "%02X, the outputs 3C" % FIXED_INPUTS)

    # A port that refuses every line request (the adapter pulled): no "00" as
    # if all were well, no verdict that blames the board, but exit 2, the
    # port named, in every command.
    r.pull(FIXED)
    for args in [(), ("--watch", "--duration", "1"), ("--self-test",), ("--probe", "--slow-us", "3000")]:
        _, out, err = r.run(r.port(FIXED), *args, code=EXIT_NO_PORT)
        expect(out == "" and "%s refuses line requests" % r.port(FIXED) in err, "a refusing port %s" % (args,),
               (out, err.strip()), "nothing on stdout, the port named")
        r.expect_closed(FIXED)
    # ... and the adapter pulled during a watch ends it so too.
    r.setup()
    with tempfile.TemporaryFile(mode="w+") as out, tempfile.TemporaryFile(mode="w+") as err:
        process = r.start(r.port(FIXED), "--watch", "--period", "20", out=out, err=err)
        wait_for_lines(out, 1, process)
        r.pull(FIXED)
        code = process.wait(timeout=60)
        err.seek(0)
        message = err.read()
    expect(code == EXIT_NO_PORT and "%s refuses line requests" % r.port(FIXED) in message,
           "a watch whose adapter is pulled: exit code and message", (code, message.strip()), "2, the port named")
    r.expect_closed(FIXED)
    r.setup()

    # Loopback: a single exchange reads back what the 4094 held before, and
    # the board keeps it from one run to the next, as a real board does: the
    # new board held 00; then the A5 the run before left, which the second
    # run's opening clocked once under Wine (every bit one place down: 52).
    kept = "52" if r.OPEN_CLOCKS else "A5"
    reads = []
    for _ in range(3):
        reads.append(r.run(r.port(LOOP), "--out", "A5", code=EXIT_OK)[1])
    expect(reads == ["00\n", kept + "\n", kept + "\n"], "loopback: --out A5 in three runs", reads,
           "00, %s, %s" % (kept, kept))
    with open(boardlog.path(r.board_dir, LOOP)) as f:
        states = re.findall(r"^# \d+ (STATE .*)$", f.read(), re.M)
    expect(len(states) >= 2 and states[-1] == "STATE cd4094 stages A5 outputs A5 cd4021 stages A5",
           "each run takes the board as the run before left it", states[-2:], "cd4094 stages A5 outputs A5")

    # Watch for a given time, the inputs changed on the board half-way; with
    # its logs for a spreadsheet and a waveform viewer.
    csv_path = os.path.join(r.board_dir, "watch.csv")
    vcd_path = os.path.join(r.board_dir, "watch.vcd")
    with tempfile.TemporaryFile(mode="w+") as out, tempfile.TemporaryFile(mode="w+") as err:
        process = r.start(r.port(FIXED), "--watch", "--out", "81", "--period", "20", "--duration", "3",
                          "--csv", r.file(csv_path), "--vcd", r.file(vcd_path), out=out, err=err)
        lines = wait_for_lines(out, 1, process)
        r.setup(control.inputs(FIXED, 0x5A))
        wait_for_lines(out, 2, process)
        code = process.wait(timeout=60)
        out.seek(0)
        text = out.read()
    print("watch:\n" + text)
    expect(code == EXIT_OK, "watch with --duration: exit code", code, EXIT_OK)
    lines = text.splitlines()
    expect(len(lines) == 3, "watch: a line at the start, one at the change and one at the end", lines, 3)
    first, second, end = [line.split() for line in lines]
    expect(first[1] == "A5" and second[1] == "5A" and float(first[0]) < float(second[0]),
           "watch: time-stamped inputs", lines, "A5 then 5A")
    expect(end[0] == "end" and 3.0 <= float(end[1]) < 4.0 and len(end) == 2, "watch's last line", end, "end 3.xxx")
    r.expect_closed(FIXED)
    # Every exchange sound and sending --out, one every 20 ms for 3 s.
    result = exchanges.check(r.log(FIXED).events)
    expect(not result.violations, "the watch's exchanges break the timing rules", result.violations[:3], "none")
    watched = [x for x in result.exchanges if x.output == 0x81]
    gaps = [b.start_ns - a.start_ns for a, b in zip(watched, watched[1:])]
    print("watch: %d exchanges, median %.1f ms apart" % (len(watched), median(gaps) / 1e6))
    expect(120 <= len(watched) <= 151, "exchanges in a watch of 3 s at 20 ms", len(watched), "about 150")
    expect(19e6 <= median(gaps) <= 25e6, "the watch's period", median(gaps) / 1e6, "20 ms")
    check_watch_logs(csv_path, vcd_path, [(x.output, x.input) for x in watched], lines)

    group_interrupt(r)


# Each cause of a refused open in its own words (the words themselves are
# the unit tests'): natively each kind of path that is no port, the group
# that may use a port, the process that holds one, the ports there are as
# a tree of sysfs shows them, a port that another serio8ctl holds; --list
# everywhere.
NOT_SERIAL = [("a directory", lambda d: d), ("a plain file", lambda d: plain_file(d)),
              ("a device that is no terminal", lambda d: "/dev/null")]


def plain_file(folder):
    path = os.path.join(folder, "plain-file")
    with open(path, "w") as f:
        f.write("not a port\n")
    return path


def expect_refused(r, port, words, *args, env=None):
    saved = r.env
    r.env = env or saved
    try:
        _, out, err = r.run(port, *args, code=EXIT_NO_PORT)
    finally:
        r.env = saved
    expected = "serio8ctl: %s cannot be opened: %s" % (port, words)
    expect(out == "" and err.startswith(expected) and len(err.splitlines()) == 1,
           "the message for %s" % port, err.strip(), expected + "... in one line")
    return err


def check_refusals(r):
    _, out, err = r.run("--list", code=EXIT_OK)
    if not isinstance(r, runner.NativeRunner):
        # Wine's map of serial ports holds the sandbox's boards. (Wine lets a
        # second program open a port the first holds: no held port here.)
        names = [line.split()[0] for line in out.splitlines()]
        expect(all(re.match(r"^COM\d+  device \S+$", line) for line in out.splitlines()) and
               {"COM3", "COM4"} <= set(names), "--list's lines", out.splitlines(), "COM3, COM4: COMn  device ...")
        return

    with tempfile.TemporaryFile(mode="w+") as out, tempfile.TemporaryFile(mode="w+") as err:
        holder = r.start(r.port(LOOP), "--watch", "--period", "50", out=out, err=err)
        wait_for_lines(out, 1, holder)
        expect_refused(r, r.port(LOOP), "another program holds it (PID %d serio8ctl)" % holder.pid)
        # Another user meets the terminal's exclusive mode before the lock
        # (EBUSY), and /proc does not show it root's descriptors.
        as_nobody(r, r.port(LOOP), 0o666, "dialout", "another program holds it: end that program, then try again")
        holder.send_signal(signal.SIGINT)
        holder.wait(timeout=60)

    for kind, make in NOT_SERIAL:
        expect_refused(r, make(r.board_dir), "it is no serial port (%s)" % kind)
    # A program that locks the port as this library does, here the test.
    with open(r.port(FIXED), "rb+", buffering=0) as port:
        fcntl.flock(port, fcntl.LOCK_EX | fcntl.LOCK_NB)
        expect_refused(r, r.port(FIXED), "another program holds it (PID %d " % os.getpid())
    check_denied(r)
    check_sysfs(r)
    # A port without modem lines: a pseudo-terminal with no board on it.
    master, slave = os.openpty()
    try:
        _, out, err = r.run(os.ttyname(slave), "--serve", "0", code=EXIT_NO_PORT)
        expect(out == "" and "%s refuses line requests" % os.ttyname(slave) in err, "--serve on a port without "
               "modem lines", err.strip(), "refuses line requests, exit 2")
    finally:
        os.close(master)
        os.close(slave)


def as_nobody(r, port, mode, group, words):
    """serio8ctl PORT run as nobody, PORT given MODE and GROUP meanwhile:
    root passes every permission and every exclusive mode. Without the
    board, which a refused open never reaches."""
    state = os.stat(port)
    os.chown(port, 0, grp.getgrnam(group).gr_gid)
    os.chmod(port, mode)
    try:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + r.command([port])
        done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    finally:
        os.chown(port, state.st_uid, state.st_gid)
        os.chmod(port, state.st_mode & 0o7777)
    expected = "serio8ctl: %s cannot be opened: %s\n" % (port, words)
    print("$ setpriv --reuid=nobody serio8ctl %s  -> %d\n  | %s" % (port, done.returncode, done.stderr.strip()))
    expect((done.returncode, done.stdout, done.stderr) == (EXIT_NO_PORT, "", expected), "%s, mode %o, to nobody"
           % (port, mode), (done.returncode, done.stderr), (EXIT_NO_PORT, expected))


def check_denied(r):
    """A port whose group may use it, opened by a user outside that group."""
    as_nobody(r, r.port(FIXED), 0o660, "dialout", "this user may not use it, the group dialout may: sudo usermod "
              "-aG dialout $USER, then log in again")


def write_tree(root, files, links):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text + "\n")
    for path, target in links.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        os.symlink(target if target.startswith("..") else os.path.join(root, target), os.path.join(root, path))


def check_sysfs(r):
    """--list, and the ports a missing one's message names, from a tree of
    sysfs and /dev of the test's own: a USB adapter with a stable name, one
    without, a UART, an 8250 placeholder and a console."""
    root = tempfile.mkdtemp(prefix="sysfs-", dir=r.board_dir)
    usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"
    acm = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-3"
    write_tree(root, {
        usb + "/idVendor": "0403", usb + "/idProduct": "6001", usb + "/product": "FT232R USB UART",
        usb + "/serial": "A50285BI", usb + "/1-2:1.0/ttyUSB0/uevent": "",
        acm + "/idVendor": "2341", acm + "/idProduct": "0043", acm + "/product": "Arduino Uno",
        acm + "/serial": "7543", acm + "/1-3:1.0/uevent": "",
        "sys/devices/platform/serial8250/serial8250:0/serial8250:0.0/uevent": "",
        "sys/class/tty/ttyS0/type": "4", "sys/class/tty/ttyS1/type": "0", "sys/class/tty/tty0/dev": "4:0",
        "sys/bus/usb-serial/drivers/ftdi_sio/uevent": "", "sys/bus/usb/drivers/cdc_acm/uevent": "",
        "sys/bus/serial-base/drivers/port/uevent": "",
    }, {
        "sys/class/tty/ttyUSB0/device": usb + "/1-2:1.0/ttyUSB0",
        usb + "/1-2:1.0/ttyUSB0/driver": "sys/bus/usb-serial/drivers/ftdi_sio",
        "sys/class/tty/ttyACM0/device": acm + "/1-3:1.0",
        acm + "/1-3:1.0/driver": "sys/bus/usb/drivers/cdc_acm",
        "sys/class/tty/ttyS0/device": "sys/devices/platform/serial8250/serial8250:0/serial8250:0.0",
        "sys/class/tty/ttyS1/device": "sys/devices/platform/serial8250/serial8250:0/serial8250:0.0",
        "sys/devices/platform/serial8250/serial8250:0/serial8250:0.0/driver": "sys/bus/serial-base/drivers/port",
        "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0": "../../ttyUSB0",
    })
    env = dict(r.env, SERIO8_SYSFS_ROOT=os.path.join(root, "sys"), SERIO8_DEV_ROOT=os.path.join(root, "dev"))
    dev = os.path.join(root, "dev")
    stable = dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
    saved = r.env
    r.env = env
    try:
        _, out, err = r.run("--list", code=EXIT_OK)
    finally:
        r.env = saved
    expected = ['%s/ttyACM0  driver cdc_acm  usb 2341:0043 "Arduino Uno" serial 7543' % dev,
                "%s/ttyS0  driver port" % dev,
                '%s  %s/ttyUSB0  driver ftdi_sio  usb 0403:6001 "FT232R USB UART" serial A50285BI' % (stable, dev)]
    expect(out.splitlines() == expected and err == "", "--list on a tree of sysfs", out.splitlines(), expected)
    expect_refused(r, r.port(MISSING), "there is no such device; the serial ports here: %s, %s/ttyACM0, %s/ttyS0\n"
                   % (stable, dev, dev), env=env)
    empty = dict(env, SERIO8_SYSFS_ROOT=os.path.join(root, "none"))
    expect_refused(r, r.port(MISSING), "there is no such device, and this machine shows no serial port", env=empty)


# Ctrl+C in each command, sent once it is well under way: SIGINT to the Wine
# process is its console's Ctrl+C; natively SIGTERM and SIGHUP must do the
# same. (what, settings on Com4, arguments, line operations to wait for after
# the open, exit code). The slow ports make each command last seconds; the
# probe's slow exchange (--slow-us 100000) lasts 2.7 s, four times over, and
# the first one starts after 959 operations (203 timed requests, 21
# exchanges of 36).
INTERRUPT = [
    ("a plain read on a port taking 20 ms a request", [control.delay_us(FIXED, 20000)], [], 8, EXIT_INTERRUPTED),
    ("a watch", [], ["--watch"], 100, EXIT_OK),
    ("a self-test on a port taking 5 ms a change", [control.change_us(FIXED, 5000)], ["--self-test"], 100,
     EXIT_INTERRUPTED),
    ("a probe in its timed line changes on a port taking 5 ms a change", [control.change_us(FIXED, 5000)],
     ["--probe"], 20, EXIT_INTERRUPTED),
    ("a probe in its slow exchange", [], ["--probe", "--slow-us", "100000"], 975, EXIT_INTERRUPTED),
]
# After the signal, the operation under way ends and the command stops at
# its next look at the stop flag. The longest stretch without one is the
# held-load read's: the switch under way, RTS on, then RTS and TXD back off.
# Counted, not timed: a busy machine that stalls the process (a close that
# once took 2.9 s here, all of it after the last operation) stretches the
# time but adds no operation, and a command that ignores the signal goes on
# with hundreds. Each operation takes what the port takes, so on these ports
# the close comes within 0.2 s; the times are printed.
STOP_WITHIN_OPERATIONS = 4


def opens(r, com):
    return sum(1 for e in r.log(com).events if e.kind == "OPEN")


def since_last_open(events):
    """The operations (a switch, a break, a read of DCD, the close) after
    the last open in EVENTS: Wine makes a switch with two requests, the
    POSIX library with one."""
    ops, _ = exchanges.operations(events)
    opens = [i for i, op in enumerate(ops) if op.kind == exchanges.OPEN]
    return ops[opens[-1] + 1:] if opens else []


def operations_since_open(r, com):
    try:
        return len(since_last_open(r.log(com).events))
    except boardlog.LogError:
        return 0


def group_interrupt(r):
    seen = []
    for stop in r.STOP_SIGNALS:
        for what, settings, args, operations, code in INTERRUPT:
            seen.append(interrupt(r, stop, what, settings, args, operations, code))
    r.setup()
    print("signal to close, median %.0f ms" % median(seen))


def interrupt(r, stop, what, settings, args, operations, code):
    """One command stopped by the signal STOP; returns the milliseconds
    from the signal to the port's close."""
    what = "%s in %s" % (signal.Signals(stop).name, what)
    r.setup(*settings)
    opens_before = opens(r, FIXED)
    with tempfile.TemporaryFile(mode="w+") as out, tempfile.TemporaryFile(mode="w+") as err:
        process = r.start(r.port(FIXED), *args, out=out, err=err)
        deadline = time.monotonic() + 60
        while opens(r, FIXED) == opens_before or operations_since_open(r, FIXED) < operations:
            expect(process.poll() is None, "%s: ended before the signal" % what, process.poll(), "running")
            expect(time.monotonic() < deadline, "%s: under way within 60 s" % what)
            time.sleep(0.02)
        time.sleep(0.2)  # well inside a wait or a request
        process.send_signal(stop)
        # Timed once kill() has returned, when the signal is the process's:
        # on a busy machine this script may lose the processor between a
        # reading taken before it and the kill, and the operations of that
        # gap are not the program's to answer for. CLOCK_MONOTONIC, the
        # board log's clock.
        signalled = time.monotonic_ns()
        try:
            got = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise Failed("%s: still running 60 s after the signal" % what)
        ended_ms = (time.monotonic_ns() - signalled) / 1e6
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    events = r.log(FIXED).events
    close = [e for e in events if e.kind == "CLOSE"][-1]
    close_ms = (close.t - signalled) / 1e6
    after = [op for op in since_last_open(events) if op.kind != exchanges.CLOSE and op.t > signalled]
    print("%s: %d line operations after the signal; the port closed %.0f ms after it, the process ended after %.0f ms"
          % (what, len(after), close_ms, ended_ms))
    expect(got == code, "%s: exit code" % what, got, code)
    expect(close.t > signalled, "%s: the port closed" % what, "%.0f ms after the signal" % close_ms, "after it")
    # A port keeps its lines after the close (the board logs the close with
    # them dropped): every one the command drives must be off before it.
    before_close = [e for e in events if e.t < close.t and not e.failed][-1]
    expect(before_close.levels[:3] == (0, 0, 0), "%s: RTS, DTR, TXD at the close" % what, before_close.levels[:3],
           (0, 0, 0))
    expect(len(after) <= STOP_WITHIN_OPERATIONS, "%s: line operations after the signal" % what,
           ", ".join(op.kind for op in after[:12]) + (", ..." if len(after) > 12 else ""),
           "at most %d" % STOP_WITHIN_OPERATIONS)
    if code == EXIT_OK:
        expect(stdout.splitlines()[-1].endswith(" interrupted"), "%s: the watch says it was interrupted" % what,
               stdout.splitlines()[-1:], "end SECONDS interrupted")
    else:
        expect(stderr.strip() == "serio8ctl: interrupted", "%s: says so" % what, stderr.strip(),
               "serio8ctl: interrupted")
    r.expect_closed(FIXED)
    return close_ms


def check_watch_logs(csv_path, vcd_path, exchanged, printed):
    """The watch's CSV against the exchanges on the board, its VCD read back
    by sigrok-cli, an independent reader (PulseView's own), against the CSV."""
    with open(csv_path) as f:
        rows = f.read().splitlines()
    expect(rows[0] == "seconds,outputs,inputs", "the CSV's header", rows[0], "seconds,outputs,inputs")
    table = []
    for row in rows[1:]:
        match = re.fullmatch(r"(\d+\.\d{6}),([0-9A-F]{2}),([0-9A-F]{2})", row)
        expect(match is not None, "a CSV row", row, "SECONDS,HH,HH")
        table.append((round(float(match.group(1)) * 1e6), int(match.group(2), 16), int(match.group(3), 16)))
    expect([(o, i) for _, o, i in table] == exchanged, "the CSV: a row per exchange, as sent and read",
           "%d rows" % len(table), "%d exchanges" % len(exchanged))
    times = [t for t, _, _ in table]
    expect(times == sorted(times) and len(set(times)) == len(times), "the CSV's times rise")
    # What the watch printed at each change is the CSV row of that exchange.
    changes = [(t, i) for n, (t, _, i) in enumerate(table) if n == 0 or table[n - 1][2] != i]
    expect(["%.3f %02X" % (t / 1e6, i) for t, i in changes] == printed[:-1], "the changes printed and in the CSV",
           printed[:-1], changes)

    sigrok = shutil.which("sigrok-cli")
    expect(sigrok is not None, "sigrok-cli is installed (scripts/deps.sh test)")
    back = subprocess.run([sigrok, "-I", "vcd:skip=0", "-i", vcd_path, "-O", "vcd"], capture_output=True, text=True)
    expect(back.returncode == 0, "sigrok-cli reads the VCD", back.stderr.strip(), "exit 0")
    names = dict(re.findall(r"\$var wire 1 (\S+) (\S+) \$end", back.stdout))
    wanted = ["out_D%d" % k for k in range(8)] + ["in_D%d" % k for k in range(8)]
    expect(sorted(names.values()) == sorted(wanted), "the VCD's 16 wires", sorted(names.values()), wanted)
    bit = {ident: wanted.index(name) for ident, name in names.items()}
    state, states = 0, []
    for t, values in re.findall(r"^#(\d+)((?: [01]\S+)*)$", back.stdout, re.M):
        for value in values.split():
            state = state & ~(1 << bit[value[1:]]) | int(value[0]) << bit[value[1:]]
        states.append((int(t), state & 0xFF, state >> 8))
    # sigrok starts at 0 with all 0s and ends with the last time stamp alone.
    want = [(t, o, i) for n, (t, o, i) in enumerate(table) if n == 0 or table[n - 1][1:] != (o, i)]
    got = [s for s in states if s[0] > 0 or s[1:] != (0, 0)][:len(want)]
    expect(got == want, "the VCD as sigrok-cli reads it: each change at its exchange's microsecond", got[:4],
           want[:4])
    end = float(printed[-1].split()[1])
    expect(abs(states[-1][0] / 1e6 - end) < 0.0015, "the VCD lasts to the watch's end", states[-1][0], end)
    print("the VCD read back by sigrok-cli: %d changes of %d exchanges, to %.3f s" % (len(want), len(table), end))


def wait_for_lines(out, count, process, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out.seek(0)
        lines = out.read().splitlines()
        if len(lines) >= count:
            return lines
        expect(process.poll() is None, "the program ended early", process.poll(), "running")
        time.sleep(0.05)
    raise Failed("no %d lines from the program within %d s" % (count, timeout))


NO_PERIODIC_REPORT = 10 ** 12  # us: a cached status reported on its changes alone

# Each self-test verdict and the board fault or port behaviour that causes it
# on Com3 (loopback): (what, settings, verdict, lines that must be printed).
SELF_TEST = [
    ("a sound board", [], "all-right", []),
    ("a sound board behind a slow port", [control.change_us(LOOP, 300), control.status_us(LOOP, 300)],
     "all-right", []),
    ("output D3 stuck at 0", [control.output_stuck0(LOOP, 0x08)], "bit-faults", ["finding: D3 stuck at 0 "]),
    ("input D6 stuck at 1", [control.input_stuck1(LOOP, 0x40)], "bit-faults", ["finding: D6 stuck at 1 "]),
    ("outputs D2 and D3 swapped", [control.output_swap(LOOP, 2)], "bit-faults", ["finding: D2 swapped with D3 "]),
    ("inputs D5 and D6 swapped", [control.input_swap(LOOP, 5)], "bit-faults", ["finding: D5 swapped with D6 "]),
    ("DCD not wired", [control.dcd_wired(LOOP, False)], "all-zero", []),
    ("a port without a break", [control.break_(LOOP, False)], "all-zero", []),
    ("a port without a break, one input pinned high", [control.break_(LOOP, False), control.input_stuck1(LOOP, 0x01)],
     "outputs-never-follow", []),
    ("RTS held until DTR changes", [control.rts_waits_for_dtr(LOOP)], "inputs-never-change", []),
    # A status pushed 20 ms after each change, on a port whose changes take
    # 5 ms: a read comes two changes (10 ms) after its bit reached DCD and
    # five after the bit before, so it finds the one before; a read held up
    # by 10 ms or more (a busy machine) finds its own bit, which the verdict
    # allows now and then. No periodic report comes in between.
    ("a pushed status, 20 ms late, 5 ms a change",
     [control.change_us(LOOP, 5000), control.status(LOOP, control.CACHED),
      control.status_period_us(LOOP, NO_PERIODIC_REPORT),
      control.status_after_change_us(LOOP, 20000)], "shifted-by-one", ["finding: each bit read one place up"]),
    ("two swaps that make a ring of three bits", [control.output_swap(LOOP, 3), control.input_swap(LOOP, 2)],
     "unclear", []),
]

# Each probe verdict on Com4 (inputs A5 unless set): (what, settings, verdict, exit code).
PROBE = [
    ("a live status", [], "all-right", EXIT_OK),
    ("a pushed status, 1 ms late", [control.status(FIXED, control.CACHED),
                                      control.status_period_us(FIXED, NO_PERIODIC_REPORT),
                                      control.status_after_change_us(FIXED, 1000)], "stale-status", EXIT_FAULT),
    ("a status polled every 2 ms", [control.status(FIXED, control.CACHED), control.status_period_us(FIXED, 2000)],
     "stale-status", EXIT_FAULT),
    ("inputs all 0", [control.inputs(FIXED, 0x00)], "undecided", EXIT_OK),
]


def group_selftest(r):
    seen = []
    for what, settings, verdict, lines in SELF_TEST:
        r.setup(*settings)
        code, out, _ = r.run(r.port(LOOP), "--self-test")
        got = verdict_of(out)
        seen.append((what, " ".join(s.text() for s in settings) or "-", got))
        expect(got == verdict, "self-test, %s: verdict" % what, got, verdict)
        expect(code == (EXIT_OK if verdict == "all-right" else EXIT_FAULT), "self-test, %s: exit code" % what, code,
               "0 for all-right, else 3")
        for line in lines:
            expect(line in out, "self-test, %s: prints %r" % (what, line))
        for start in ["meaning: ", "cause: ", "check: "]:
            expect("\n" + start in out, "self-test, %s: a line %r" % (what, start))
        expect(len(re.findall(r"^sent [0-9A-F]{2} read [0-9A-F]{2} (ok|wrong)$", out, re.M)) == 20,
               "self-test, %s: a line per pattern" % what)
        r.expect_closed(LOOP)
        expect(r.log(LOOP).outputs[-1].byte == 0x00 or verdict != "all-right", "the self-test leaves the outputs at 00")
    print("\nself-test verdicts as seen:")
    for what, settings, got in seen:
        print("  %-48s %-70s -> %s" % (what, settings, got))


def group_probe(r):
    seen = []
    for what, settings, verdict, code in PROBE:
        r.setup(*settings)
        got_code, out, _ = r.run(r.port(FIXED), "--probe", "--slow-us", "3000")
        got = verdict_of(out)
        seen.append((what, " ".join(s.text() for s in settings) or "-", got))
        expect(got == verdict, "probe, %s: verdict" % what, got, verdict)
        expect(got_code == code, "probe, %s: exit code" % what, got_code, code)
        times = dict((m.group(1), (int(m.group(2)), int(m.group(3)))) for m in
                     re.finditer(r"^time (\w+) median (\d+) us max (\d+) us$", out, re.M))
        expect(sorted(times) == ["dcd", "dtr", "exchange", "rts", "txd"], "probe, %s: the times" % what, sorted(times),
               "dcd, dtr, exchange, rts, txd")
        expect("\nadvice: " in out, "probe, %s: advice" % what)
        r.expect_closed(FIXED)
    # The times it reports are the port's: each change 800 us, each status read 400 us.
    r.setup(control.change_us(FIXED, 800), control.status_us(FIXED, 400))
    _, out, _ = r.run(r.port(FIXED), "--probe", code=EXIT_OK)
    times = dict((m.group(1), int(m.group(2))) for m in re.finditer(r"^time (\w+) median (\d+) us", out, re.M))
    for kind in ["rts", "dtr", "txd"]:
        expect(800 <= times[kind] < 5000, "probe: a change taking 800 us, %s" % kind, times[kind], "800 us or more")
    expect(400 <= times["dcd"] < 5000, "probe: a status read taking 400 us", times["dcd"], "400 us or more")
    expect(times["exchange"] >= 18 * 800 + 8 * 400, "probe: an exchange of 18 changes and 8 reads",
           times["exchange"], "at least 17600 us")
    print("\nprobe verdicts as seen:")
    for what, settings, got in seen:
        print("  %-36s %-70s -> %s" % (what, settings, got))


# What the self-test (loopback on Com3) and the probe (inputs A5 on Com4)
# must report on each kind of port of tools/ports/profiles.txt.
ON_PROFILES = {
    "native": ("all-right", "all-right"),
    "usb-live": ("all-right", "all-right"),
    "usb-pushed-16ms": ("all-right", "all-right"),
    "usb-pushed-1ms": ("all-right", "all-right"),
    "usb-cached": ("all-right", "all-right"),
    "usb-no-break": ("all-zero", "all-right"),
    "usb-cdc": ("inputs-never-change", "undecided"),
    # Reads from a status up to 1 ms old, several exchanges back.
    "hypothetical-fast-cached": ("unclear", "stale-status"),
}


def group_profiles(r):
    seen = []
    for name, settings, _ in profiles.read():
        expect(name in ON_PROFILES, "profile %s: what serio8ctl must report on it is not in ON_PROFILES" % name)
        for com, command, wanted in [(LOOP, "--self-test", ON_PROFILES[name][0]),
                                     (FIXED, "--probe", ON_PROFILES[name][1])]:
            r.setup(*control.parse(settings, com))
            _, out, _ = r.run(r.port(com), command)
            got = verdict_of(out)
            seen.append((name, command, got))
            expect(got == wanted, "%s on the port profile %s: verdict" % (command, name), got, wanted)
            r.expect_closed(com)
    print("\nverdicts on the port profiles as seen:")
    for name, command, got in seen:
        print("  %-16s %-12s -> %s" % (name, command, got))


def group_x86(r):
    """One start only (an emulated start takes a minute): a self-test that
    must find the one stuck bit and every other bit sound."""
    r.setup(control.output_stuck1(LOOP, 0x10))
    _, out, _ = r.run(r.port(LOOP), "--self-test", code=EXIT_FAULT)
    expect(verdict_of(out) == "bit-faults", "x86 self-test: verdict", verdict_of(out), "bit-faults")
    findings = re.findall(r"^finding: .*$", out, re.M)
    expect(len(findings) == 1 and findings[0].startswith("finding: D4 stuck at 1 "), "x86 self-test: findings",
           findings, "D4 stuck at 1")
    r.expect_closed(LOOP)


def group_short(r, version):
    """Three starts, for a build under emulation and for an installed
    program: the version, a sound loopback board all right, and an input
    stuck at 0 found as the one fault."""
    _, out, _ = r.run("--version", code=EXIT_OK)
    expect(out.strip() == "serio8ctl %s" % version, "--version", out.strip(), "serio8ctl %s" % version)
    for settings, code, verdict, findings in [([], EXIT_OK, "all-right", []),
                                              ([control.input_stuck0(LOOP, 0x04)], EXIT_FAULT, "bit-faults",
                                               ["finding: D2 stuck at 0 (4094 pin 13, 4021 pin 14)"])]:
        r.setup(*settings)
        _, out, _ = r.run(r.port(LOOP), "--self-test", code=code)
        expect(verdict_of(out) == verdict, "self-test: verdict", verdict_of(out), verdict)
        got = re.findall(r"^finding: .*$", out, re.M)
        expect(got == findings, "self-test: findings", got, findings)
        r.expect_closed(LOOP)


GROUPS = {"commands": group_commands, "selftest": lambda r, _: group_selftest(r),
          "probe": lambda r, _: group_probe(r), "profiles": lambda r, _: group_profiles(r),
          "x86": lambda r, _: group_x86(r), "short": group_short}


def run_group(r, version, group):
    return runner.run_group(r, "ctl_test", group, lambda: GROUPS[group](r, version))


def main():
    if sys.argv[1] == "--inside":
        windows_build, version, group = sys.argv[2:5]
        sys.exit(run_group(runner.WineRunner(os.path.join(windows_build, PROGRAM)), version, group))
    if sys.argv[1] == "--native":
        program, vboard_lib, version, group = sys.argv[2:6]
        code, board_dir = runner.with_boards(program, vboard_lib, "serio8-ctl-test-",
                                             lambda r: run_group(r, version, group), *sys.argv[6:8])
    else:
        sandbox, windows_build, vboard_lib, version, group = sys.argv[1:6]
        wine.require(windows_build, PROGRAM)
        code, board_dir = runner.in_sandbox(sandbox, vboard_lib, "serio8-ctl-test-",
                                            [os.path.abspath(__file__), "--inside", os.path.abspath(windows_build),
                                             version, group])
    if code != 0:
        sys.exit("serio8ctl: failed (the boards' control file and logs are kept in %s)" % board_dir)
    shutil.rmtree(board_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
