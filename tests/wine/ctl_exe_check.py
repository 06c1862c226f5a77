#!/usr/bin/env python3
"""Checks a built serio8ctl.exe without running it: the machine and PE format,
the console subsystem (so that a command prompt waits for it and it can print
there), and imports from Windows' own DLLs only, as exe_check.py reads them.

    ctl_exe_check.py i386|amd64 PATH/serio8ctl.exe
"""
import sys

from exe_check import MACHINES, Pe, foreign_dlls

SUBSYSTEM_CONSOLE = 3


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in MACHINES:
        sys.exit(__doc__)
    kind, path = sys.argv[1:]
    machine, magic, format_name = MACHINES[kind]
    with open(path, "rb") as f:
        pe = Pe(f.read())
    faults = []
    if (pe.machine, pe.magic) != (machine, magic):
        faults.append("machine 0x%x, optional header 0x%x: not a %s %s exe" % (pe.machine, pe.magic, format_name, kind))
    if pe.subsystem != SUBSYSTEM_CONSOLE:
        faults.append("subsystem %d, not the Windows console (3)" % pe.subsystem)
    imports = pe.imports()
    foreign = foreign_dlls(imports)
    if foreign:
        faults.append("imports DLLs that Windows does not carry: %s" % ", ".join(foreign))
    print("%s: subsystem %d, imports %s" % (path, pe.subsystem, ", ".join(imports)))
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
