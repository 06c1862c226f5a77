"""The kinds of serial port as settings of the virtual board: the file
tools/ports/profiles.txt, one profile a line, "NAME | SETTINGS | SOURCE",
SETTINGS being control-file keys and values (see control.parse)."""
import os

from . import control

# The file documents the ports (docs/ports.md): it lies with the command that
# makes that table, in tools/ports, not with this package in tests/.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROFILES = os.path.join(ROOT, "tools", "ports", "profiles.txt")


def read(path=PROFILES):
    """[(name, settings text, source)] in the file's order."""
    profiles = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split("|")]
            if len(fields) != 3 or not fields[0]:
                raise SystemExit("%s:%d: expected NAME | SETTINGS | SOURCE" % (path, number))
            control.parse(fields[1])  # refuses an odd count of words
            profiles.append(tuple(fields))
    return profiles
