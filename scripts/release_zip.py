#!/usr/bin/env python3
"""Writes a release zip that is the same, byte for byte, whoever makes it and
whenever: the entries in the order given, every one with the same time (TIME,
seconds since 1970, taken as UTC), fixed permissions (0644, 0755 for .exe) and
the same compression; and, as the last entry, SHA256SUMS over all the others in
the format of sha256sum.

Every .txt entry is text for Windows: @KEY@ becomes the value given with
--set KEY=VALUE, and its lines end in CR LF.

    release_zip.py OUT.zip TIME [--set KEY=VALUE]... NAME=PATH...
"""
import hashlib
import sys
import time
import zipfile

SUMS_NAME = "SHA256SUMS"
MODES = {".exe": 0o100755}
DEFAULT_MODE = 0o100644
UNIX = 3  # the "made by" system that makes the permissions above count


def entry_bytes(name, path, values):
    with open(path, "rb") as f:
        data = f.read()
    if not name.endswith(".txt"):
        return data
    text = data.decode("utf-8")
    for key, value in values.items():
        text = text.replace("@%s@" % key, value)
    return "\r\n".join(text.replace("\r\n", "\n").split("\n")).encode("utf-8")


def info(name, moment):
    entry = zipfile.ZipInfo(name, date_time=moment)
    entry.compress_type = zipfile.ZIP_DEFLATED
    entry.create_system = UNIX
    mode = next((m for suffix, m in MODES.items() if name.endswith(suffix)), DEFAULT_MODE)
    entry.external_attr = mode << 16
    return entry


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    out, stamp, rest = args[0], int(args[1]), args[2:]
    values, entries = {}, []
    while rest:
        arg = rest.pop(0)
        if arg == "--set":
            key, value = rest.pop(0).split("=", 1)
            values[key] = value
        else:
            name, path = arg.split("=", 1)
            entries.append((name, path))
    # A zip keeps local time in two-second steps, from 1980 on.
    moment = time.gmtime(max(stamp, 315532800) // 2 * 2)[:6]
    sums = []
    with zipfile.ZipFile(out, "w") as archive:
        for name, path in entries:
            data = entry_bytes(name, path, values)
            archive.writestr(info(name, moment), data, compresslevel=9)
            sums.append("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name))
        archive.writestr(info(SUMS_NAME, moment), "".join(sums).encode("ascii"), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main())
