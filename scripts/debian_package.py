#!/usr/bin/env python3
"""Turns an installed tree (ROOT/usr/..., as `cmake --install` left it) into
the Debian package OUT.deb for ARCH: adds Debian's own files (the control
file with the dependency on the C library that the programs' symbols call
for, md5sums, the shared library's shlibs and ldconfig trigger, the
copyright file and the changelog), gives every file its mode and the
commit's time, and builds the archive with dpkg-deb. The same tree and
arguments give the same bytes (SOURCE_DATE_EPOCH is the time).

    debian_package.py ROOT ARCH VERSION COMMIT OUT.deb [NAME=FILE]...

Each NAME=FILE is a library compiled into serio8ctl (cmake/release.cmake's
"library" lines): FILE is its licence, or a file of the Debian package that
has it, whose copyright file then says who holds it. All of them are under
the Expat (MIT) licence, as serio8 is.
"""
import datetime
import gzip
import hashlib
import os
import re
import stat
import subprocess
import sys

PACKAGE = "serio8"
MAINTAINER = "serio8 developers <serio8@example.org>"
SECTION = "electronics"
DESCRIPTION = """\
serial-port modem lines as an 8-bit digital I/O port
 serio8ctl drives the serio8 board, a CD4094 with 8 outputs and a CD4021 with
 8 inputs on a serial port's RTS, TXD, DTR and DCD, from the command line:
 sets and reads the board once or watches it (with CSV and VCD logs for
 spreadsheets and waveform viewers), serves it to browsers as a page and a
 JSON API, tests a board wired in loopback, and probes whether a port or USB
 adapter serves the board.
 .
 Also comport, the small library serio8ctl drives the port with
 (libcomport.so.1, comport.h), and its Python module."""

# The shared objects a program of the package may need, and the package that
# has each; the C library's version is the highest its symbols name.
LIBRARY_PACKAGES = {"libc.so.6": "libc6", "libm.so.6": "libc6"}
LIBC = "libc6"

COPYRIGHT_HEAD = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: serio8
Comment: serio8ctl and libcomport.so.1 have GCC's C++ runtime (libstdc++,
 libgcc) linked in. It is under the GNU General Public License version 3 or
 later (/usr/share/common-licenses/GPL-3) with the GCC Runtime Library
 Exception version 3.1, which allows that under any licence.

Files: *
Copyright: {copyright}
License: Expat

Files: usr/bin/serio8ctl
Copyright: {program}
License: Expat
Comment: serio8ctl has {libraries} compiled in.

License: Expat
"""


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def walk(root):
    """Every path below ROOT but DEBIAN, relative, in a fixed order."""
    found = []
    for directory, dirs, files in os.walk(root):
        dirs.sort()
        relative = os.path.relpath(directory, root)
        if relative.split(os.sep)[0] == "DEBIAN":
            continue
        found += [os.path.normpath(os.path.join(relative, name)) for name in sorted(dirs + files)]
    return sorted(p for p in found if p.split(os.sep)[0] != "DEBIAN")


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def depends(root, paths):
    """libc6 (>= the highest GLIBC_x.y any ELF file asks for); any other
    needed library is a fault of the build (the C++ runtime is linked in)."""
    highest = (0, 0)
    for path in paths:
        full = os.path.join(root, path)
        if os.path.islink(full) or not os.path.isfile(full) or not is_elf(full):
            continue
        dynamic = run("readelf", "--dynamic", "--wide", full)
        for needed in re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]", dynamic):
            if LIBRARY_PACKAGES.get(needed, "").startswith(LIBC) or needed.startswith("ld-linux"):
                continue
            sys.exit("%s needs %s, which the package cannot name a dependency for" % (path, needed))
        for version in re.findall(r"Name: GLIBC_(\d+)\.(\d+)", run("readelf", "--version-info", "--wide", full)):
            highest = max(highest, (int(version[0]), int(version[1])))
    return "%s (>= %d.%d)" % (LIBC, *highest)


def installed_size(root, paths):
    """In KiB as dpkg counts it: each file rounded up, each other entry one."""
    total = 0
    for path in paths:
        info = os.lstat(os.path.join(root, path))
        total += (info.st_size + 1023) // 1024 if stat.S_ISREG(info.st_mode) else 1
    return total


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def write_gzip(path, text):
    """Compressed without a name or a time in the header."""
    with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as f:
        f.write(text.encode("utf-8"))
    os.chmod(path, 0o644)


def holders(library):
    """Who holds the copyright of a library compiled in: the Copyright lines
    of its licence, or those of its Debian package's copyright file for the
    whole and for its headers (not its tests or packaging, which are not
    compiled in). A holder there under another licence stops the build."""
    if os.path.basename(library) == "LICENSE":
        with open(library) as f:
            return [re.sub(r"^Copyright (\(c\) )?", "", line.strip()) for line in f if line.startswith("Copyright")]
    package = run("dpkg", "-S", os.path.realpath(library)).split(":")[0]
    with open("/usr/share/doc/%s/copyright" % package) as f:
        paragraphs = f.read().split("\n\n")
    found = []
    for paragraph in paragraphs:
        files = re.search(r"^Files: (.*)$", paragraph, re.M)
        if files is None or not (files.group(1) == "*" or files.group(1).startswith("include/")):
            continue
        licence = re.search(r"^License: (.*)$", paragraph, re.M)
        if licence is None or licence.group(1) != "Expat":
            sys.exit("%s: %s is not under the Expat licence" % (library, files.group(1)))
        field = re.search(r"^Copyright: (.*(?:\n[ \t].*)*)", paragraph, re.M)
        if field:
            found += [line.strip() for line in field.group(1).splitlines() if line.strip()]
    return found


def licence_text(source_root):
    """LICENSE's permission notice, as a DEP-5 license paragraph's body."""
    with open(os.path.join(source_root, "LICENSE")) as f:
        lines = f.read().splitlines()
    copyright_line = next(line for line in lines if line.startswith("Copyright"))
    body = lines[lines.index(copyright_line) + 1:]
    while body and not body[0].strip():
        body.pop(0)
    return copyright_line[len("Copyright (c) "):], "".join(" %s\n" % (line if line.strip() else ".")
                                                              for line in body)


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    root, arch, version, commit, out = sys.argv[1:6]
    libraries = [argument.split("=", 1) for argument in sys.argv[6:]]
    stamp = int(os.environ["SOURCE_DATE_EPOCH"])
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    doc = os.path.join(root, "usr", "share", "doc", PACKAGE)
    os.makedirs(doc, exist_ok=True)

    holder, licence = licence_text(source_root)
    program = [holder] + [line for _, library in libraries for line in holders(library)]
    names = [name for name, _ in libraries]
    write(os.path.join(doc, "copyright"),
          COPYRIGHT_HEAD.format(copyright=holder, program="\n           ".join(program),
                                libraries=" and ".join(names) or "nothing else") + licence)
    when = datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S +0000")
    write_gzip(os.path.join(doc, "changelog.gz"),
               "%s (%s) unstable; urgency=medium\n\n  * Built from commit %s.\n\n -- %s  %s\n"
               % (PACKAGE, version, commit, MAINTAINER, when))

    # Modes fixed, whatever the umask and the install made of them: programs
    # and directories 0755, everything else 0644.
    paths = walk(root)
    for path in paths:
        full = os.path.join(root, path)
        if os.path.islink(full):
            continue
        executable = os.path.isdir(full) or path.startswith("usr/bin/")
        os.chmod(full, 0o755 if executable else 0o644)
    os.chmod(root, 0o755)

    debian = os.path.join(root, "DEBIAN")
    os.makedirs(debian, exist_ok=True)
    os.chmod(debian, 0o755)
    libraries = [p for p in paths if re.fullmatch(r"usr/lib/[^/]+/libcomport\.so\.\d+", p)]
    major = libraries[0].rsplit(".", 1)[1]
    control = ["Package: " + PACKAGE, "Version: " + version, "Architecture: " + arch, "Maintainer: " + MAINTAINER,
               "Installed-Size: %d" % installed_size(root, paths), "Depends: " + depends(root, paths),
               "Suggests: python3", "Section: " + SECTION, "Priority: optional", "Description: " + DESCRIPTION]
    write(os.path.join(debian, "control"), "\n".join(control) + "\n")
    sums = []
    for path in paths:
        full = os.path.join(root, path)
        if os.path.isfile(full) and not os.path.islink(full):
            with open(full, "rb") as f:
                sums.append("%s  %s\n" % (hashlib.md5(f.read()).hexdigest(), path))
    write(os.path.join(debian, "md5sums"), "".join(sums))
    # The library's own name for dpkg-shlibdeps of other packages, and the
    # loader's cache renewed when it comes or goes.
    write(os.path.join(debian, "shlibs"), "libcomport %s %s (>= %s)\n" % (major, PACKAGE, version))
    write(os.path.join(debian, "triggers"), "activate-noawait ldconfig\n")

    for directory, dirs, files in os.walk(root):
        for name in dirs + files + ["."]:
            os.utime(os.path.join(directory, name), (stamp, stamp), follow_symlinks=False)
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "-z9", "--threads-max=1", "--build", root, out],
                   check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
