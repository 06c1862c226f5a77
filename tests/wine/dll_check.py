#!/usr/bin/env python3
"""Checks a built comport.dll without running it, from objdump -p: a DLL of
the right machine that exports exactly the operations of comport.h, each
under its own undecorated name, and imports only Windows' own DLLs. Then what
a C caller gets from the import library: comport_c.exe, compiled with
comport.h and linked with libcomport.dll.a, must ask comport.dll for the same
undecorated names, and on 32-bit Windows the import library must offer each
with the __stdcall decoration (@ and 4 bytes per argument) that the header's
declarations make a caller look for.

    dll_check.py i386|amd64 WINDOWS_BUILD COMPORT_H
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import exe_check  # noqa: E402  (PE imports, machine, Windows' own DLLs)
from bindings_test import header_operations  # noqa: E402  (the operations of comport.h)

OBJDUMP = {"i386": "i686-w64-mingw32-objdump", "amd64": "x86_64-w64-mingw32-objdump"}
IMAGE_FILE_DLL = 0x2000


def objdump(kind, *args):
    return subprocess.run([OBJDUMP[kind]] + list(args), check=True, capture_output=True, text=True).stdout


def exported_names(dump):
    block = dump.split("[Ordinal/Name Pointer] Table", 1)
    return re.findall(r"^\s+\[\s*\d+\] (\S+)$", block[1].split("\n\n", 1)[0], re.M) if len(block) == 2 else []


def imported_names(dump, dll):
    """The names a program asks of `dll`, from its import table."""
    for block in dump.split("\tDLL Name: ")[1:]:
        if block.split("\n", 1)[0].strip().lower() == dll:
            return re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)$", block.split("\n\n", 1)[0], re.M)
    return []


def check(kind, build, header):
    with open(header) as f:
        operations = header_operations(f.read())
    names = set(operations)
    dll = os.path.join(build, "comport", "comport.dll")
    faults = []

    with open(dll, "rb") as f:
        pe = exe_check.Pe(f.read())
    machine, magic, format_name = exe_check.MACHINES[kind]
    if (pe.machine, pe.magic) != (machine, magic):
        faults.append("machine 0x%x, optional header 0x%x: not %s %s" % (pe.machine, pe.magic, format_name, kind))
    dump = objdump(kind, "-p", dll)
    characteristics = re.search(r"^Characteristics\s+0x([0-9a-f]+)", dump, re.M)
    if not characteristics or not int(characteristics.group(1), 16) & IMAGE_FILE_DLL:
        faults.append("not marked as a DLL")
    exports = exported_names(dump)
    decorated = [name for name in exports if re.search(r"[@?]|^_", name)]
    if decorated:
        faults.append("decorated export names: %s" % ", ".join(decorated))
    if sorted(exports) != sorted(names):
        faults.append("exports %s; comport.h has %s" % (sorted(exports), sorted(names)))
    imports = pe.imports()
    foreign = exe_check.foreign_dlls(imports)
    if foreign:
        faults.append("imports DLLs that Windows does not carry: %s" % ", ".join(foreign))

    caller = os.path.join(build, "tests", "wine", "win", "comport_c.exe")
    asked = imported_names(objdump(kind, "-p", caller), "comport.dll")
    if sorted(asked) != sorted(names):
        faults.append("comport_c.exe, linked with the import library, asks comport.dll for %s" % sorted(asked))

    library = os.path.join(build, "comport", "libcomport.dll.a")
    symbols = set(re.findall(r"(__imp_\S+)$", objdump(kind, "-t", library), re.M))
    expected = {("__imp__%s@%d" % (n, 4 * len(a))) if kind == "i386" else "__imp_" + n for n, a in operations.items()}
    if symbols != expected:
        faults.append("the import library offers %s; comport.h's callers look for %s" %
                      (sorted(symbols - expected), sorted(expected - symbols)))

    print("%s: %s, exports %d (%s), imports %s; the import library offers %s" %
          (dll, kind, len(exports), ", ".join(exports), ", ".join(imports), ", ".join(sorted(symbols)[:2]) + ", ..."))
    return faults


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in OBJDUMP:
        sys.exit(__doc__)
    return exe_check.report(check(*sys.argv[1:]))


if __name__ == "__main__":
    sys.exit(main())
