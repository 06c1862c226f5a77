#!/usr/bin/env python3
"""Checks a built serio8ctl.exe without running it: the machine and PE format,
the console subsystem (so that a command prompt waits for it and it can print
there), and imports from Windows' own DLLs only, as exe_check.py reads them:
those the window program may import, and for --serve's server ws2_32.dll,
Windows' own socket DLL, and mswsock.dll, its extensions (AcceptEx, which the
server's accepting calls), part of every Windows since NT; no other.

    ctl_exe_check.py i386|amd64 PATH/serio8ctl.exe
"""
import sys

from exe_check import MACHINES, program_faults, report

SUBSYSTEM_CONSOLE = 3
# Beyond what exe_check.py allows the window program.
SERVER_DLLS = frozenset({"ws2_32.dll", "mswsock.dll"})


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in MACHINES:
        sys.exit(__doc__)
    kind, path = sys.argv[1:]
    pe, imports, faults = program_faults(kind, path, SUBSYSTEM_CONSOLE, "console", SERVER_DLLS)
    print("%s: subsystem %d, imports %s" % (path, pe.subsystem, ", ".join(imports)))
    return report(faults)


if __name__ == "__main__":
    sys.exit(main())
