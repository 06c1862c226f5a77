#!/usr/bin/env python3
"""Runs a command under Wine in a sandbox that no real serial device reaches.

    PYTHONPATH=tests tests/sandbox/sandbox.py [--arch x64|x86] [--com N[=DEVICE]]... [--board N=INPUTS]...
                                           [--board-dir DIR] [--vboard-lib PATH] [--display] -- COMMAND [ARG]...

Wine maps COM ports to the machine's serial devices by itself (COM1 to
/dev/ttyS0, which may be a console) and does so again at every start. So the
command runs in a private mount namespace whose /dev holds only null, zero,
the random devices, tty and the pseudo-terminals: no ttyS*, ttyUSB* or
ttyACM* at all. Wine then finds no serial device but the ones mapped here:

    --com 3           maps Com3 to a new pseudo-terminal; the command finds its
                      path in SERIO8_COM3_PTY and the other end, open, as the
                      file descriptor SERIO8_COM3_MASTER
    --com 3=/dev/ttyUSB0
                      maps Com3 to that real device (made visible on purpose)

    --board 3=loopback
    --board 3=A5      puts a virtual board (tests/vboard) behind Com3, on a new
                      pseudo-terminal as with --com 3: its 4021's inputs wired
                      to its 4094's outputs, or set to that byte (hex, D7..D0).
                      The command runs with the board's library preloaded
                      (LD_PRELOAD, SERIO8_VBOARD_PORTS, SERIO8_VBOARD_DIR). The
                      board's directory (--board-dir, else a new one that is
                      kept and named on stderr) gets a fresh control file,
                      each board's log, comN.log, starts anew and its
                      registers at 0 (no comN.state); within the run they
                      last from one program to the next. The library is
                      --vboard-lib, else $SERIO8_VBOARD_LIB, else the one the
                      wine preset built under build/wine.

    --arch x86        the command runs 32-bit Windows programs (the product is
                      one): WINE is the 32-bit loader, and the boards' library
                      is preloaded in both builds, the 32-bit one
                      (libvboard32.so, next to the 64-bit one) for the 32-bit
                      processes and the 64-bit one for the others, each loader
                      taking its own. Default: $SERIO8_WINE_ARCH, else x64,
                      where WINE is the wine64 loader. 64-bit programs run
                      from an x86 sandbox too (WINE64 is their loader).

On a kernel without 32-bit support the 32-bit loader runs under qemu's
user-mode emulation (scripts/deps.sh sets it up): the program starts in about
a minute and runs several times slower, so timings taken there say nothing of
the program's speed.

The Wine prefix is private to the run and lives in its memory: the
template, made once (under build/wine-template) inside the same kind of
sandbox, seen through an overlay that keeps the run's changes. The template
is a 64-bit prefix whose 32-bit side is set up as well, so that both builds
run in it, with Wine's own fonts in C:\\windows\\Fonts. --display starts a
virtual X display (Xvfb) unless DISPLAY is already set. The command sees
WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, WINE, WINE64 (the wine64 loader) and
WINESERVER; its exit code is the sandbox's. One Wine server runs from
before the command until its end and holds the prefix's registry: a setting
the command makes goes through Wine's reg, not into the files.
"""
import argparse
import ctypes
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from serio8tools import boardlog, control
from serio8tools.wine import WINE, WINE32, loader

WINESERVER = "/usr/lib/wine/wineserver"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "build", "wine-template")
# A template without it was made before the 32-bit Wine was installed.
TEMPLATE_32BIT_SIDE = os.path.join("drive_c", "windows", "syswow64", "kernel32.dll")
# Wine's own fonts (Debian's fonts-wine). Debian's Wine 8 looks for them at
# its data directory + "\../fonts", a path it then refuses as invalid, so it
# never loads them: without Marlett the caption buttons draw as letters (the
# close button as an "r"), and without Tahoma the dialog font is another one.
# It does load every font in C:\windows\Fonts, so the template gets copies.
WINE_FONTS = "/usr/share/wine/fonts"
TEMPLATE_FONTS = os.path.join("drive_c", "windows", "Fonts")
# A template without it was made before Wine's fonts were installed or copied.
TEMPLATE_MARKER_FONT = "marlett.ttf"
# What the dynamic loader makes of $LIB in LD_PRELOAD, for each class.
PRELOAD_DIRS = {64: ["lib/x86_64-linux-gnu", "lib64"], 32: ["lib/i386-linux-gnu", "lib"]}
PR_SET_PDEATHSIG = 1  # linux/prctl.h
INSIDE = "SERIO8_SANDBOX_INSIDE"
PREFIX_PLACE = "SERIO8_SANDBOX_PREFIX_PLACE"


def log(message):
    print("sandbox: " + message, file=sys.stderr, flush=True)


def reexec_in_namespace(args):
    """Starts this script again in a mount namespace of its own."""
    argv = sys.argv[1:]
    if args.boards:
        # The board's directory is chosen once, out here, and named to the inside.
        argv = ["--board-dir", args.board_dir] + argv
    cmd = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        cmd.insert(1, "--map-root-user")
    # The run's prefix is mounted on this empty folder inside the namespace
    # only (see private_prefix); out here it stays empty and goes afterwards.
    place = tempfile.mkdtemp(prefix="serio8-wine-")
    env = dict(os.environ, **{INSIDE: "1", PREFIX_PLACE: place})
    try:
        return subprocess.call(cmd + [sys.executable, os.path.abspath(__file__)] + argv, env=env)
    finally:
        try:
            os.rmdir(place)
        except OSError:
            pass


def private_dev(real_devices):
    """Replaces /dev by a tmpfs with the harmless devices, the pseudo-terminals
    and the real devices asked for by name, and nothing else."""
    host = tempfile.mkdtemp(prefix="serio8-hostdev-")
    subprocess.check_call(["mount", "--rbind", "/dev", host])
    subprocess.check_call(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/dev"])
    for name in ["null", "zero", "full", "random", "urandom", "tty"]:
        open("/dev/" + name, "w").close()
        subprocess.check_call(["mount", "--bind", os.path.join(host, name), "/dev/" + name])
    for name in ["pts", "shm"]:
        os.mkdir("/dev/" + name)
    subprocess.check_call(["mount", "--bind", os.path.join(host, "pts"), "/dev/pts"])
    subprocess.check_call(["mount", "-t", "tmpfs", "tmpfs", "/dev/shm"])
    os.symlink("pts/ptmx", "/dev/ptmx")
    os.symlink("/proc/self/fd", "/dev/fd")
    for i, name in enumerate(["stdin", "stdout", "stderr"]):
        os.symlink("/proc/self/fd/%d" % i, "/dev/" + name)
    for device in real_devices:
        if not device.startswith("/dev/"):
            sys.exit("sandbox: %s is not a device under /dev" % device)
        source = os.path.join(host, device[len("/dev/"):])
        if not os.path.exists(source):
            sys.exit("sandbox: %s does not exist" % device)
        os.makedirs(os.path.dirname(device), exist_ok=True)
        open(device, "w").close()
        subprocess.check_call(["mount", "--bind", source, device])
    # Everything needed from the host's /dev is bound in now; its mount point
    # would otherwise stay behind in /tmp after every run.
    subprocess.check_call(["umount", "--lazy", host])
    os.rmdir(host)


def wine_env(prefix, arch="x64"):
    env = dict(os.environ)
    env.pop(INSIDE, None)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               WINE=loader(arch), WINE64=WINE, WINESERVER=WINESERVER)
    return env


def make_template():
    """Creates the prefix template once. Runs in the sandbox, so Wine sees no
    serial device while it sets the prefix up. With the 32-bit Wine installed
    wineboot sets up the 32-bit side too, part of it in emulated 32-bit
    processes: that takes minutes, once."""
    if os.path.exists(os.path.join(TEMPLATE, "system.reg")):
        if os.path.exists(WINE32) and not os.path.exists(os.path.join(TEMPLATE, TEMPLATE_32BIT_SIDE)):
            log("the Wine prefix template has no 32-bit side: making it again")
        elif (os.path.exists(os.path.join(WINE_FONTS, TEMPLATE_MARKER_FONT)) and
              not os.path.exists(os.path.join(TEMPLATE, TEMPLATE_FONTS, TEMPLATE_MARKER_FONT))):
            log("the Wine prefix template has none of Wine's own fonts: making it again")
        else:
            return
        shutil.rmtree(TEMPLATE)
    log("creating the Wine prefix template (once)")
    started = time.monotonic()
    # A folder of this run's own: a run killed while it made the template
    # (its test timed out) may go on in the background, and must not rename
    # away a folder that a later run is filling.
    os.makedirs(os.path.dirname(TEMPLATE), exist_ok=True)
    work = tempfile.mkdtemp(prefix="wine-template.new.", dir=os.path.dirname(TEMPLATE))
    copy_wine_fonts(work)
    env = wine_env(work)
    subprocess.call([WINE, "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.call([WINESERVER, "-w"], env=env)
    # A wineboot cut short (killed with a test that timed out while it ran
    # under load) leaves a prefix without Windows' DLLs; kept as the template,
    # it would make every later Wine start fail. Fail this run instead, and the
    # next one starts over.
    if not os.path.exists(os.path.join(work, "drive_c", "windows", "system32", "kernel32.dll")):
        sys.exit("sandbox: wineboot did not complete the prefix template in %s" % work)
    if os.path.exists(WINE32) and not os.path.exists(os.path.join(work, TEMPLATE_32BIT_SIDE)):
        sys.exit("sandbox: wineboot left the prefix without its 32-bit side (%s); is wine32:i386 the same "
                 "version as wine64?" % TEMPLATE_32BIT_SIDE)
    # Links to devices are made anew in each run's copy.
    for entry in os.listdir(os.path.join(work, "dosdevices")):
        if entry.startswith("com"):
            os.unlink(os.path.join(work, "dosdevices", entry))
    try:
        os.rename(work, TEMPLATE)
    except OSError:  # another run made it meanwhile: that one serves
        shutil.rmtree(work, ignore_errors=True)
    log("the template took %.0f s" % (time.monotonic() - started))


def copy_wine_fonts(prefix):
    """Puts Wine's own fonts where Wine finds them (see WINE_FONTS)."""
    if not os.path.exists(os.path.join(WINE_FONTS, TEMPLATE_MARKER_FONT)):
        log("Wine's own fonts are missing (%s, package fonts-wine): the window's close button will draw as "
            "an \"r\"" % WINE_FONTS)
        return
    fonts = os.path.join(prefix, TEMPLATE_FONTS)
    os.makedirs(fonts, exist_ok=True)
    for name in sorted(os.listdir(WINE_FONTS)):
        shutil.copy(os.path.join(WINE_FONTS, name), fonts)


def private_prefix(place):
    """Mounts the run's own Wine prefix at PLACE/prefix and returns its path:
    the template seen through an overlay whose changes are kept in memory.
    Both mounts belong to this mount namespace, so the prefix (a copy of the
    template would be over a gigabyte) goes with the namespace whatever ends
    the run, a test's time-out killing it included; nothing is left on disk.
    Where overlays cannot be mounted the template is copied into the memory."""
    subprocess.check_call(["mount", "-t", "tmpfs", "-o", "mode=700", "tmpfs", place])
    prefix, upper, work = (os.path.join(place, name) for name in ("prefix", "upper", "work"))
    for folder in (prefix, upper, work):
        os.mkdir(folder)
    overlay = "lowerdir=%s,upperdir=%s,workdir=%s" % (TEMPLATE, upper, work)
    if subprocess.call(["mount", "-t", "overlay", "overlay", "-o", overlay, prefix], stderr=subprocess.DEVNULL) != 0:
        shutil.copytree(TEMPLATE, prefix, symlinks=True, dirs_exist_ok=True)
    return prefix


def map_ports(prefix, ports):
    """Writes the COM mappings into the prefix's registry before Wine starts."""
    stamp = int(time.time())
    with open(os.path.join(prefix, "system.reg"), "a") as reg:
        reg.write("\n[Software\\\\Wine\\\\Ports] %d\n" % stamp)
        for number, device in ports:
            reg.write('"COM%d"="%s"\n' % (number, device))


def start_display(env):
    if env.get("DISPLAY"):
        return None
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=end_with_the_sandbox)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    env["DISPLAY"] = ":" + number.decode().strip()
    return xvfb


def inside(args):
    real = [device for _, device in args.ports if device]
    private_dev(real)
    make_template()
    prefix = private_prefix(os.environ.pop(PREFIX_PLACE))
    env = wine_env(prefix, args.arch)
    mapped = []
    keep = []
    for number, device in args.ports:
        if not device:
            master, slave = pty.openpty()
            device = os.ttyname(slave)
            os.close(slave)  # the program opens it again through Wine
            os.set_inheritable(master, True)
            keep.append(master)
            env["SERIO8_COM%d_PTY" % number] = device
            env["SERIO8_COM%d_MASTER" % number] = str(master)
        mapped.append((number, device))
    map_ports(prefix, mapped)
    if args.boards:
        attach_boards(args, env, prefix)
    xvfb = start_display(env) if args.display else None
    server = None
    try:
        server = start_wine_server(env)
        code = subprocess.call(args.command, env=env, pass_fds=keep)
    finally:
        # The server ends its programs with it.
        subprocess.call([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
        for helper in (server, xvfb):
            if helper is not None:
                helper.terminate()
                try:
                    helper.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    helper.kill()
                    helper.wait()
    return code


def end_with_the_sandbox():
    """In a helper's child before its program runs: the kernel ends the
    helper when the sandbox ends, killed or not, so that no Wine server or X
    display outlives the run and holds its private /dev and prefix."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start_wine_server(env):
    """Starts one Wine server for the whole command and waits until it holds
    the prefix. Left to start with the first program, the server ends 3 s
    after the last one, and a program started in that instant connects to a
    server on its way out and dies with "wine client error:0: recvmsg:
    Connection reset by peer". In the foreground, as the sandbox's own child:
    a server left to itself would outlive a killed sandbox."""
    server = subprocess.Popen([WINESERVER, "--foreground", "--persistent"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=end_with_the_sandbox)
    # Signal 0 reaches the server once it holds the prefix's lock; a program
    # that comes before its socket listens waits for it.
    deadline = time.monotonic() + 30
    while subprocess.call([WINESERVER, "-k0"], env=env, stderr=subprocess.DEVNULL) != 0:
        if server.poll() is not None:
            sys.exit("sandbox: the Wine server ended as it started, exit %d" % server.returncode)
        if time.monotonic() > deadline:
            sys.exit("sandbox: the Wine server did not start within 30 s")
        time.sleep(0.01)
    return server


def attach_boards(args, env, prefix):
    """Writes the boards' control file and preloads their library."""
    os.makedirs(args.board_dir, exist_ok=True)
    # A board put behind a port is new: no log yet, and its registers at 0.
    for number, _ in args.boards:
        for path in (boardlog.path(args.board_dir, number), boardlog.state_path(args.board_dir, number)):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
    control.write(args.board_dir, *(control.inputs(number, inputs if inputs == control.LOOPBACK else int(inputs, 16))
                                    for number, inputs in args.boards),
                  comment="written by the sandbox; see tests/vboard/README.md")
    env["SERIO8_VBOARD_PORTS"] = ",".join("%d=%s" % (n, env["SERIO8_COM%d_PTY" % n]) for n, _ in args.boards)
    env["SERIO8_VBOARD_DIR"] = args.board_dir
    preload = args.vboard_lib
    if args.arch == "x86":
        # One name for both builds: the loader puts its own library directory
        # for $LIB, so each process loads the build of its class and no
        # loader complains of the other.
        for bits, path in ((64, args.vboard_lib), (32, args.vboard_lib32)):
            for directory in PRELOAD_DIRS[bits]:
                os.makedirs(os.path.join(prefix, "vboard", directory), exist_ok=True)
                os.symlink(path, os.path.join(prefix, "vboard", directory, "libvboard.so"))
        preload = os.path.join(prefix, "vboard", "$LIB", "libvboard.so")
    env["LD_PRELOAD"] = " ".join(filter(None, [preload, env.get("LD_PRELOAD")]))


def parse():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--com", action="append", default=[], metavar="N[=DEVICE]")
    parser.add_argument("--board", action="append", default=[], metavar="N=loopback|HEX")
    parser.add_argument("--board-dir", metavar="DIR")
    parser.add_argument("--vboard-lib", metavar="PATH")
    parser.add_argument("--display", action="store_true")
    parser.add_argument("--arch", choices=["x64", "x86"], default=os.environ.get("SERIO8_WINE_ARCH") or "x64")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command and args.command[0] == "--":
        args.command = args.command[1:]
    if not args.command:
        parser.error("no command")
    args.ports = []
    for mapping in args.com:
        number, _, device = mapping.partition("=")
        if not number.isdigit() or not 1 <= int(number) <= 255:
            parser.error("--com takes a port number 1..255: %s" % mapping)
        args.ports.append((int(number), device))
    args.boards = []
    for mapping in args.board:
        number, _, inputs = mapping.partition("=")
        if not number.isdigit() or not 1 <= int(number) <= 255:
            parser.error("--board takes a port number 1..255: %s" % mapping)
        if inputs != "loopback":
            try:
                if not 0 <= int(inputs, 16) <= 0xFF:
                    raise ValueError
            except ValueError:
                parser.error("--board N=loopback or N=HEX (00..FF): %s" % mapping)
        number = int(number)
        if any(n == number and device for n, device in args.ports):
            parser.error("Com%d cannot be a real device and a virtual board at once" % number)
        if all(n != number for n, _ in args.ports):
            args.ports.append((number, ""))
        args.boards.append((number, inputs))
    if args.boards:
        args.vboard_lib = os.path.abspath(args.vboard_lib or os.environ.get("SERIO8_VBOARD_LIB") or
                                          os.path.join(ROOT, "build", "wine", "tests", "vboard", "libvboard.so"))
        if not os.path.exists(args.vboard_lib):
            parser.error("no virtual board library at %s: build the wine preset" % args.vboard_lib)
        args.vboard_lib32 = os.path.join(os.path.dirname(args.vboard_lib), "libvboard32.so")
        if args.arch == "x86" and not os.path.exists(args.vboard_lib32):
            parser.error("no 32-bit virtual board library at %s: build the wine preset" % args.vboard_lib32)
        if not args.board_dir and os.environ.get(INSIDE) != "1":
            args.board_dir = tempfile.mkdtemp(prefix="serio8-vboard-")
            print("sandbox: the virtual board's control file and log are in %s" % args.board_dir,
                  file=sys.stderr, flush=True)
        args.board_dir = os.path.abspath(args.board_dir)
    return args


def main():
    args = parse()
    if args.arch == "x86" and not os.path.exists(WINE32):
        sys.exit("sandbox: no 32-bit Wine loader at %s: run scripts/deps.sh (wine32:i386, qemu-user-static)" % WINE32)
    if os.environ.get(INSIDE) != "1":
        return reexec_in_namespace(args)
    return inside(args)


if __name__ == "__main__":
    sys.exit(main())
