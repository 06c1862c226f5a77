#!/usr/bin/env python3
"""Turns the installed trees of one architecture's build (ROOTS/PACKAGE/usr/...,
as `cmake --install --component PACKAGE` left them) into Debian's packages in
OUT: serio8ctl, libcomport1 and libcomport-dev for ARCH, and python3-comport
for all architectures. Adds Debian's own files (the control file with the
dependencies, md5sums, the library's shlibs and symbols files and ldconfig
trigger, each package's copyright file and changelog), gives every file its
mode and the commit's time, and builds each archive with dpkg-deb. The same
trees and arguments give the same bytes (SOURCE_DATE_EPOCH is the time).

    debian_package.py ROOTS ARCH VERSION COMMIT OUT [NAME=FILE]...

Each NAME=FILE is a library compiled into serio8ctl (cmake/release.cmake's
"library" lines): FILE is its licence, or a file of the Debian package that
has it, whose copyright file then says who holds it. All of them are under
the Expat (MIT) licence, as serio8 is, or under Boost's. Prints the name of each package made.
"""
import datetime
import gzip
import glob
import hashlib
import os
import re
import stat
import subprocess
import sys

SOURCE = "serio8"
MAINTAINER = "serio8 developers <serio8@example.org>"
LIBRARY = "libcomport1"
SONAME = "libcomport.so.1"
# The version script's name for the library's interface (comport/CMakeLists.txt).
SYMBOL_VERSION = "COMPORT_1"

ABOUT_LIBRARY = """\
 comport opens serial ports and drives their modem lines (RTS, DTR, and TXD
 as a break; CTS, DSR, RI and DCD) and their data through a small C
 interface, the same on Linux as on Windows' COM ports. serio8ctl drives the
 serio8 board with it."""

# Each package: its section, whether it is the same file for every
# architecture ("all"), how Multi-Arch may co-install it, what it depends on
# beside what its programs link ("{version}" is this version), and what it is.
PACKAGES = {
    "serio8ctl": {
        "section": "electronics",
        "depends": [],
        "description": """\
serial-port modem lines as an 8-bit digital I/O port
 serio8ctl drives the serio8 board, a CD4094 with 8 outputs and a CD4021 with
 8 inputs on a serial port's RTS, TXD, DTR and DCD, from the command line:
 sets and reads the board once or watches it (with CSV and VCD logs for
 spreadsheets and waveform viewers), serves it to browsers as a page and a
 JSON API, tests a board wired in loopback, and probes whether a port or USB
 adapter serves the board.""",
    },
    LIBRARY: {
        "section": "libs",
        "multi_arch": "same",
        "depends": [],
        "description": """\
serial-port modem lines and data from C - shared library
%s
 .
 This package holds the shared library %s.""" % (ABOUT_LIBRARY, SONAME),
    },
    "libcomport-dev": {
        "section": "libdevel",
        "multi_arch": "same",
        "depends": [LIBRARY + " (= {version})"],
        "description": """\
serial-port modem lines and data from C - development files
%s
 .
 This package holds the header comport.h, the link libcomport.so for
 -lcomport, the pkg-config file comport.pc and the library's description.""" % ABOUT_LIBRARY,
    },
    "python3-comport": {
        "section": "python",
        "all": True,
        "depends": [LIBRARY + " (>= {version})", "python3:any"],
        # Byte-compiled when installed and the compiled files removed with
        # it, as Debian's Python packages do (py3compile and py3clean come
        # with python3): else an import by root leaves __pycache__ behind,
        # which dpkg knows nothing of.
        "scripts": {
            "postinst": """\
#!/bin/sh
set -e
if [ "$1" = configure ] && command -v py3compile >/dev/null 2>&1; then
    py3compile -p python3-comport
fi
""",
            "prerm": """\
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
    py3clean -p python3-comport
fi
""",
        },
        "description": """\
serial-port modem lines and data from C - Python 3 module
%s
 .
 This package holds the Python 3 module comport, which calls %s
 through ctypes.""" % (ABOUT_LIBRARY, SONAME),
    },
}

# The shared objects a program may need, and the package that has each; the
# C library's version is the highest its symbols name.
LIBRARY_PACKAGES = {"libc.so.6": "libc6", "libm.so.6": "libc6"}
LIBC = "libc6"

COPYRIGHT_HEAD = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: serio8
{comment}
Files: *
Copyright: {copyright}
License: Expat
"""
# The packages with machine code, whose C++ runtime is linked in.
RUNTIME_COMMENT = """\
Comment: {programs} GCC's C++ runtime (libstdc++, libgcc) linked in.
 It is under the GNU General Public License version 3 or later
 (/usr/share/common-licenses/GPL-3) with the GCC Runtime Library Exception
 version 3.1, which allows that under any licence.
"""
PROGRAM_COPYRIGHT = """
Files: usr/bin/serio8ctl
Copyright: {program}
License: {licences}
Comment: serio8ctl has {libraries} compiled in.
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


def elf_files(root, paths):
    found = []
    for path in paths:
        full = os.path.join(root, path)
        if os.path.islink(full) or not os.path.isfile(full):
            continue
        with open(full, "rb") as f:
            if f.read(4) == b"\x7fELF":
                found.append(full)
    return found


def debian_shlibs(needed, arch):
    """The dependency that Debian's shlibs files give for a shared object of
    another package (libmosquitto.so.1 -> "libmosquitto1 (>= 2.0.11)"), as
    dpkg-shlibdeps finds it: the line "NAME MAJOR DEPENDENCY" of the package
    of that architecture that dpkg has installed; None when none has it."""
    match = re.fullmatch(r"(.+)\.so\.([^/]+)", needed)
    if not match:
        return None
    # A package that may be installed for several architectures at once
    # names its files "NAME:ARCH"; any other one is of the machine's own.
    paths = sorted(glob.glob("/var/lib/dpkg/info/*:%s.shlibs" % arch))
    if arch == run("dpkg", "--print-architecture").strip():
        paths += sorted(p for p in glob.glob("/var/lib/dpkg/info/*.shlibs") if ":" not in os.path.basename(p))
    for path in paths:
        with open(path) as f:
            for line in f:
                fields = line.split(None, 2)
                if len(fields) == 3 and fields[:2] == list(match.groups()):
                    return fields[2].strip()
    return None


def shlib_depends(elves, arch):
    """What the machine code needs, as dependencies: libc6 (>= the highest
    GLIBC_x.y any file asks for), libcomport1 (>= the version of its shlibs
    file) for one that links it, and for a library of another Debian package
    (libmosquitto.so.1) what that package's shlibs file says; a needed
    library that no installed package declares is a fault of the build (the
    C++ runtime is linked in)."""
    highest = (0, 0)
    found = []
    for full in elves:
        dynamic = run("readelf", "--dynamic", "--wide", full)
        for needed in re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]", dynamic):
            if LIBRARY_PACKAGES.get(needed, "").startswith(LIBC) or needed.startswith("ld-linux"):
                continue
            if needed == SONAME:
                found.append("{shlibs}")
                continue
            other = debian_shlibs(needed, arch)
            if other is not None:
                if other not in found:
                    found.append(other)
                continue
            sys.exit("%s needs %s, which the package cannot name a dependency for" % (full, needed))
        for version in re.findall(r"Name: GLIBC_(\d+)\.(\d+)", run("readelf", "--version-info", "--wide", full)):
            highest = max(highest, (int(version[0]), int(version[1])))
    if highest != (0, 0):
        found.insert(0, "%s (>= %d.%d)" % (LIBC, *highest))
    return found


def exported_symbols(library):
    """The library's interface as dpkg-shlibdeps reads a symbols file: each
    defined dynamic symbol with its version, the version's own name too."""
    names = set()
    for line in run("readelf", "--dyn-syms", "--wide", library).splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":") or fields[6] == "UND":
            continue
        match = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)@@?(%s)" % SYMBOL_VERSION, fields[7])
        if match:
            names.add("%s@%s" % match.groups())
    # The version nodes themselves, as dpkg-gensymbols lists them (the
    # soname's base node aside).
    for flags, node in re.findall(r"Flags: (\w+)\s+Index: \d+\s+Cnt: \d+\s+Name: (\S+)",
                                  run("readelf", "--version-info", "--wide", library)):
        if flags != "BASE" and node == SYMBOL_VERSION:
            names.add("%s@%s" % (node, node))
    if not any(name.startswith("Com") for name in names):
        sys.exit("%s exports nothing of version %s" % (library, SYMBOL_VERSION))
    return sorted(names)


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


# The licences a library compiled into serio8ctl may have: serio8's own, and
# Boost's, whose terms ask nothing of a program in machine code.
LICENCES_TAKEN = ("Expat", "BSL-1.0")


def holders(library):
    """Who holds the copyright of a library compiled in, and under which
    licence: the Copyright lines of its licence file (Expat), or those of
    its Debian package's copyright file for the whole and for its headers
    (not its tests or packaging, which are not compiled in), with the text
    of that licence as the file has it (None for Expat, whose text is
    serio8's own). A licence other than LICENCES_TAKEN stops the build."""
    if os.path.basename(library) == "LICENSE":
        with open(library) as f:
            return "Expat", [re.sub(r"^Copyright (\(c\) )?", "", line.strip()) for line in f
                             if line.startswith("Copyright")], None
    package = run("dpkg", "-S", os.path.realpath(library)).split(":")[0]
    with open("/usr/share/doc/%s/copyright" % package) as f:
        paragraphs = f.read().split("\n\n")
    found, licences = [], set()
    for paragraph in paragraphs:
        files = re.search(r"^Files: (.*)$", paragraph, re.M)
        if files is None or not (files.group(1) == "*" or files.group(1).startswith("include/")):
            continue
        licence = re.search(r"^License: (.*)$", paragraph, re.M)
        if licence is None or licence.group(1) not in LICENCES_TAKEN:
            sys.exit("%s: %s is not under %s" % (library, files.group(1), " or ".join(LICENCES_TAKEN)))
        licences.add(licence.group(1))
        field = re.search(r"^Copyright: (.*(?:\n[ \t].*)*)", paragraph, re.M)
        if field:
            found += [line.strip() for line in field.group(1).splitlines() if line.strip()]
    if len(licences) != 1:
        sys.exit("%s: not under one licence: %s" % (library, sorted(licences)))
    name = licences.pop()
    text = None
    if name != "Expat":
        text = next((p for p in paragraphs if p.startswith("License: %s\n" % name)), None)
        if text is None:
            sys.exit("%s: its copyright file has no text of %s" % (library, name))
    return name, found, text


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


def copyright_text(name, has_code, holder, licence, libraries):
    """The package's copyright file: the whole under LICENSE's terms, what
    its machine code has linked in, and for serio8ctl who holds the
    libraries compiled into it."""
    comment = ""
    if has_code:
        comment = RUNTIME_COMMENT.format(programs="serio8ctl has" if name == "serio8ctl" else SONAME + " has")
    text = COPYRIGHT_HEAD.format(comment=comment, copyright=holder)
    others = ""
    if name == "serio8ctl":
        program, licences = [holder], ["Expat"]
        for _, library in libraries:
            licence_name, found, licence_body = holders(library)
            program += found
            if licence_name not in licences:
                licences.append(licence_name)
                others += "\n" + licence_body.rstrip("\n") + "\n"
        text += PROGRAM_COPYRIGHT.format(program="\n           ".join(program), licences=" and ".join(licences),
                                         libraries=" and ".join(n for n, _ in libraries) or "nothing else")
    return text + "\nLicense: Expat\n" + licence + others


def build(root, name, arch, version, commit, stamp, texts, libraries, out):
    spec = PACKAGES[name]
    arch = "all" if spec.get("all") else arch
    doc = os.path.join(root, "usr", "share", "doc", name)
    os.makedirs(doc, exist_ok=True)
    holder, licence = texts
    paths = walk(root)
    elves = elf_files(root, paths)
    write(os.path.join(doc, "copyright"), copyright_text(name, bool(elves), holder, licence, libraries))
    # A package built from its own source, without a Debian revision: its
    # changelog is changelog.gz, the same for every architecture.
    when = datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S +0000")
    write_gzip(os.path.join(doc, "changelog.gz"),
               "%s (%s) unstable; urgency=medium\n\n  * Built from commit %s.\n\n -- %s  %s\n"
               % (SOURCE, version, commit, MAINTAINER, when))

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
    shlibs = "%s (>= %s)" % (LIBRARY, version)
    depends = [d.format(shlibs=shlibs) for d in shlib_depends(elves, arch)]
    depends += [d.format(version=version) for d in spec["depends"] if d.format(version=version) not in depends]
    control = ["Package: " + name, "Source: " + SOURCE, "Version: " + version, "Architecture: " + arch,
               "Maintainer: " + MAINTAINER, "Installed-Size: %d" % installed_size(root, paths)]
    if "multi_arch" in spec:
        control.append("Multi-Arch: " + spec["multi_arch"])
    if depends:
        control.append("Depends: " + ", ".join(depends))
    control += ["Section: " + spec["section"], "Priority: optional", "Description: " + spec["description"]]
    write(os.path.join(debian, "control"), "\n".join(control) + "\n")
    sums = []
    for path in paths:
        full = os.path.join(root, path)
        if os.path.isfile(full) and not os.path.islink(full):
            with open(full, "rb") as f:
                sums.append("%s  %s\n" % (hashlib.md5(f.read()).hexdigest(), path))
    write(os.path.join(debian, "md5sums"), "".join(sums))
    for script, text in spec.get("scripts", {}).items():
        write(os.path.join(debian, script), text, 0o755)
    if name == LIBRARY:
        # What other packages' programs that link the library depend on,
        # for dpkg-shlibdeps: by soname (shlibs) and by symbol (symbols; all
        # of them came with this version). The loader's cache is renewed
        # when the library comes or goes.
        library = [p for p in paths if os.path.basename(p) == SONAME]
        if len(library) != 1:
            sys.exit("%s: no single %s in %s" % (name, SONAME, root))
        stem, major = SONAME.split(".so.")
        write(os.path.join(debian, "shlibs"), "%s %s %s\n" % (stem, major, shlibs))
        symbols = exported_symbols(os.path.join(root, library[0]))
        # Build-Depends-Package: what a source that uses the library
        # build-depends on, the development package.
        write(os.path.join(debian, "symbols"), "%s %s #MINVER#\n* Build-Depends-Package: libcomport-dev\n"
              % (SONAME, LIBRARY) + "".join(" %s %s\n" % (symbol, version) for symbol in symbols))
        write(os.path.join(debian, "triggers"), "activate-noawait ldconfig\n")

    for directory, dirs, files in os.walk(root):
        for entry in dirs + files + ["."]:
            os.utime(os.path.join(directory, entry), (stamp, stamp), follow_symlinks=False)
    deb = os.path.join(out, "%s_%s_%s.deb" % (name, version, arch))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "-z9", "--threads-max=1", "--build", root, deb],
                   check=True, stdout=subprocess.DEVNULL)
    print(deb)


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    roots, arch, version, commit, out = sys.argv[1:6]
    libraries = [argument.split("=", 1) for argument in sys.argv[6:]]
    stamp = int(os.environ["SOURCE_DATE_EPOCH"])
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    texts = licence_text(source_root)
    for name in PACKAGES:
        root = os.path.join(roots, name)
        if not os.path.isdir(os.path.join(root, "usr")):
            sys.exit("no installed tree %s/usr for the package %s" % (root, name))
        build(root, name, arch, version, commit, stamp, texts, libraries, out)


if __name__ == "__main__":
    main()
