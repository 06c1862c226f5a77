#!/usr/bin/env python3
"""Checks a built serio8.exe without running it: the machine and PE format,
the GUI subsystem, imports from Windows' own DLLs only, the icon resource 1
(one 24-bit image of 149 x 255 pixels), no manifest resource, which would
switch the controls to the themed look, and the version resource 1: product
name serio8, and the file and product versions, as numbers and as text, equal
to VERSION (the project's x.y.z) when it is given.

    exe_check.py i386|amd64 PATH/serio8.exe [VERSION]
"""
import struct
import sys

MACHINES = {"i386": (0x014C, 0x10B, "PE32"), "amd64": (0x8664, 0x20B, "PE32+")}
SUBSYSTEM_GUI = 2
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_ID, ICON_WIDTH, ICON_HEIGHT, ICON_BITS = 1, 149, 255, 24
# DLLs that every Windows installation carries; the C runtime DLLs among them
# are the system's own (msvcrt, the universal CRT), never a compiler's.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll", "ucrtbase.dll",
               "ntdll.dll", "shell32.dll", "comctl32.dll"}
VERSION_ID, PRODUCT_NAME, FIXED_FILE_INFO_SIGNATURE = 1, "serio8", 0xFEEF04BD


def version_block(data, at=0):
    """One node of a version resource: (key, value bytes, children)."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if text else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        size = struct.unpack_from("<H", data, child)[0]
        if size == 0:
            raise ValueError("a version block of length 0 at %d" % child)
        children.append(version_block(data, child))
        child = (child + size + 3) & ~3
    return key, value, children


def version_info(data):
    """(file version, product version, {string name: value}) from a version resource."""
    key, fixed, children = version_block(data)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed, 0)
    if key != "VS_VERSION_INFO" or signature != FIXED_FILE_INFO_SIGNATURE:
        raise ValueError("not a version resource")
    strings = {}
    for child_key, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, entries in tables:
                for name, value, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    numbers = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(sections):
            _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, optional + optional_size + 40 * i)
            self.sections.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for vaddr, size, rawptr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + rawptr
        raise ValueError("RVA 0x%x in no section" % rva)

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        rva, _ = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            fields = struct.unpack_from("<IIIII", self.data, at)
            if not any(fields):
                return names
            names.append(self.cstring(fields[3]))
            at += 20

    def resources(self):
        """{type: {id: bytes}} for the resources named by number."""
        rva, _ = self.directories[2]
        if rva == 0:
            return {}
        base = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield name, target

        result = {}
        for type_id, type_dir in entries(0):
            for res_id, res_dir in entries(type_dir & 0x7FFFFFFF):
                for _, leaf in entries(res_dir & 0x7FFFFFFF):
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    result.setdefault(type_id, {})[res_id] = self.data[start:start + size]
        return result


def foreign_dlls(imports, allowed=frozenset()):
    """The DLLs among the imported ones that Windows does not carry (or that
    are not among ALLOWED, lower-case names of Windows' own that one program
    may need beyond the others)."""
    return [name for name in imports if name.lower() not in SYSTEM_DLLS | allowed and
            not name.lower().startswith("api-ms-win-crt-")]


def program_faults(kind, path, subsystem, subsystem_name, allowed=frozenset()):
    """The file at PATH as a program: (its Pe, its imports, the faults of
    machine, subsystem and imported DLLs)."""
    machine, magic, format_name = MACHINES[kind]
    with open(path, "rb") as f:
        pe = Pe(f.read())
    faults = []
    if pe.machine != machine or pe.magic != magic:
        faults.append("machine 0x%x, optional header 0x%x: not a %s %s exe" % (pe.machine, pe.magic, format_name, kind))
    if pe.subsystem != subsystem:
        faults.append("subsystem %d, not the Windows %s (%d)" % (pe.subsystem, subsystem_name, subsystem))
    imports = pe.imports()
    foreign = foreign_dlls(imports, allowed)
    if foreign:
        faults.append("imports DLLs that Windows does not carry: %s" % ", ".join(foreign))
    return pe, imports, faults


def check(kind, path, version=None):
    pe, imports, faults = program_faults(kind, path, SUBSYSTEM_GUI, "GUI")
    resources = pe.resources()
    if RT_MANIFEST in resources:
        faults.append("carries a manifest resource")
    group = resources.get(RT_GROUP_ICON, {}).get(ICON_ID)
    if group is None:
        faults.append("no icon resource %d" % ICON_ID)
    else:
        _, _, count = struct.unpack_from("<HHH", group, 0)
        if count != 1:
            faults.append("icon %d holds %d images, not one" % (ICON_ID, count))
        width, height, _, _, _, bits, _, image_id = struct.unpack_from("<BBBBHHIH", group, 6)
        if (width, height, bits) != (ICON_WIDTH, ICON_HEIGHT, ICON_BITS):
            faults.append("icon %d lists %d x %d at %d bits" % (ICON_ID, width, height, bits))
        image = resources.get(RT_ICON, {}).get(image_id)
        if image is None:
            faults.append("icon image %d missing" % image_id)
        else:
            _, dib_width, dib_height, _, dib_bits = struct.unpack_from("<IiiHH", image, 0)
            if (dib_width, dib_height // 2, dib_bits) != (ICON_WIDTH, ICON_HEIGHT, ICON_BITS):
                faults.append("icon image is %d x %d at %d bits" % (dib_width, dib_height // 2, dib_bits))
    info = resources.get(RT_VERSION, {}).get(VERSION_ID)
    if info is None:
        faults.append("no version resource %d" % VERSION_ID)
    else:
        file_version, product_version, strings = version_info(info)
        print("version resource: file %s, product %s, %s" % (file_version, product_version, strings))
        if strings.get("ProductName") != PRODUCT_NAME:
            faults.append("product name %r, not %r" % (strings.get("ProductName"), PRODUCT_NAME))
        if not strings.get("FileDescription"):
            faults.append("no file description")
        # The resource's numbers have four parts; the project's version three.
        versions = (("file version", file_version, version and version + ".0"),
                    ("product version", product_version, version and version + ".0"),
                    ("FileVersion", strings.get("FileVersion"), version),
                    ("ProductVersion", strings.get("ProductVersion"), version))
        for what, value, wanted in versions:
            if value is None:
                faults.append("no %s text" % what)
            elif wanted is not None and value != wanted:
                faults.append("%s %s, not %s" % (what, value, wanted))
    found = [k for k, (m, o, _) in MACHINES.items() if (m, o) == (pe.machine, pe.magic)]
    print("%s: %s, subsystem %d, imports %s, resource types %s" %
          (path, found[0] if found else "machine 0x%x" % pe.machine, pe.subsystem, ", ".join(imports),
           sorted(resources)))
    return faults


def report(faults):
    """Prints each fault; the exit code: 1 with a fault, else 0."""
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in MACHINES:
        sys.exit(__doc__)
    return report(check(*sys.argv[1:]))


if __name__ == "__main__":
    sys.exit(main())
