#!/usr/bin/env python3
"""The declarations of comport.dll for other languages against comport.h:
the .def, the Python ctypes module, the VBA Declare block (both the VBA7
PtrSafe one and the older one) and the C# DllImport class must name the same
16 operations with the same argument counts, give the handshake presets the
same values, and call the 32-bit DLL with the convention the header declares
(__stdcall). Then each fault in a table is planted in a copy of one file, and
the check must find it.

    bindings_test.py COMPORT_DIR
"""
import ctypes
import importlib.util
import os
import re
import sys
import tempfile
import types

FILES = {"header": "comport.h", "def": "comport.def", "python": "bindings/comport.py",
         "vba": "bindings/comport.bas", "csharp": "bindings/ComPort.cs"}


def header_operations(text):
    """{name: [argument declarations]} of the operations, in their order."""
    found = re.findall(r"int32_t\s+COMPORT_CALL\s+(Com\w+)\s*\(([^)]*)\)\s*;", text)
    return {name: [a.strip() for a in args.split(",") if a.strip()] for name, args in found}


def header_presets(text):
    return {name: int(value) for name, value in re.findall(r"\b(Handshake\w+)\s*=\s*(\d+)", text)}


def header_convention(text):
    """The convention the header gives the operations on 32-bit Windows."""
    match = re.search(r"#if defined\(_WIN32\) && !defined\(_WIN64\)\s*#define COMPORT_CALL (\w*)", text)
    return match.group(1) if match else None


def parse_def(text):
    """The .def's names must carry the __stdcall decoration: @ and 4 bytes for
    each argument on 32-bit Windows."""
    names = re.findall(r"^\s+(Com\w+)(@\d+)?\s*$", text, re.M)
    return {"operations": {n: int(d[1:]) // 4 if d else None for n, d in names},
            "convention": "__stdcall" if names and all(d for _, d in names) else "undecorated"}


def parse_python(text):
    """Runs the module with a stand-in for ctypes' loader and reads what
    load() declared on the library it got."""
    module = types.ModuleType("comport_binding")
    exec(compile(text, "comport.py", "exec"), module.__dict__)
    loaders = []

    class Library:
        def __init__(self, kind, path):
            loaders.append(kind)

        def __getattr__(self, name):
            function = types.SimpleNamespace(argtypes=None, restype=None)
            setattr(self, name, function)
            return function

    saved = {k: getattr(ctypes, k, None) for k in ("WinDLL", "CDLL", "OleDLL")}
    for kind in saved:
        setattr(ctypes, kind, lambda path, kind=kind: Library(kind, path))
    try:
        library = module.load("comport.dll")
    finally:
        for kind, value in saved.items():
            if value is None:
                delattr(ctypes, kind)
            else:
                setattr(ctypes, kind, value)
    operations = {}
    for name, function in vars(library).items():
        function = getattr(function, "function", function)  # behind the buffer's check
        if isinstance(function, types.SimpleNamespace):
            ok = function.restype is ctypes.c_int32 and function.argtypes is not None
            operations[name] = len(function.argtypes) if ok else None
    return {"operations": operations, "convention": "__stdcall" if loaders == ["WinDLL"] else str(loaders),
            "presets": {k: v for k, v in vars(module).items() if k.startswith("Handshake")}}


def parse_vba(text):
    """Both blocks, #If VBA7 (PtrSafe) and #Else, must declare every operation."""
    text = re.sub(r" _\n\s*", " ", text)
    blocks = re.search(r"#If VBA7 Then\n(.*)#Else\n(.*)#End If", text, re.S)
    result = {"presets": {n: int(v) for n, v in re.findall(r"Public Const (Handshake\w+) As Long = (\d+)", text)},
              # Declare calls nothing but __stdcall on 32-bit Office.
              "convention": "__stdcall"}
    if not blocks:
        result["operations"] = {}
        return result
    declare = r'^Public Declare %sFunction (Com\w+) Lib "comport\.dll" \(([^)]*)\) As Long$'
    modern = re.findall(declare % "PtrSafe ", blocks.group(1), re.M)
    older = re.findall(declare % "", blocks.group(2), re.M)
    counts = [{n: len([a for a in args.split(",") if a.strip()]) for n, args in block} for block in (modern, older)]
    # A name declared differently in the two blocks counts as wrong.
    result["operations"] = {n: c if counts[1].get(n) == c else None for n, c in counts[0].items()}
    result["operations"].update({n: None for n in counts[1] if n not in counts[0]})
    return result


def parse_csharp(text):
    found = re.findall(r"\[DllImport\(([^\]]*)\)\]\s*public static extern int (Com\w+)\(([^)]*)\);", text)
    conventions = {re.search(r"CallingConvention\.(\w+)", attrs).group(1) if "CallingConvention" in attrs
                   else "Winapi" for attrs, _, _ in found}
    return {"operations": {n: len([a for a in re.sub(r"\[[^\]]*\]", "", args).split(",") if a.strip()])
                           for _, n, args in found},
            "convention": "__stdcall" if conventions == {"StdCall"} else str(sorted(conventions)),
            "presets": {n: int(v) for n, v in re.findall(r"public const int (Handshake\w+) = (\d+);", text)}}


PARSERS = {"def": parse_def, "python": parse_python, "vba": parse_vba, "csharp": parse_csharp}


def check(texts):
    """Faults of each binding against the header; [] when all agree."""
    header = texts["header"]
    operations = {name: len(args) for name, args in header_operations(header).items()}
    presets = header_presets(header)
    convention = header_convention(header)
    faults = []
    if len(operations) != 16:
        faults.append("comport.h declares %d operations, not 16" % len(operations))
    if convention != "__stdcall":
        faults.append("comport.h gives 32-bit Windows the convention %r, not __stdcall" % convention)
    for kind, parse in PARSERS.items():
        try:
            binding = parse(texts[kind])
        except Exception as error:  # a binding that does not even load is a fault of its own
            faults.append("%s: %s: %s" % (kind, type(error).__name__, error))
            continue
        declared = binding["operations"]
        for name in sorted(set(operations) | set(declared)):
            if name not in declared:
                faults.append("%s: %s missing" % (kind, name))
            elif name not in operations:
                faults.append("%s: %s is not in comport.h" % (kind, name))
            elif declared[name] is None:
                faults.append("%s: %s declared wrongly (result type, or not alike in both blocks)" % (kind, name))
            elif declared[name] != operations[name]:
                faults.append("%s: %s takes %d arguments, comport.h %d" % (kind, name, declared[name], operations[name]))
        if binding["convention"] != convention:
            faults.append("%s: convention %s, comport.h %s" % (kind, binding["convention"], convention))
        if "presets" in binding and binding["presets"] != presets:
            faults.append("%s: presets %s, comport.h %s" % (kind, binding["presets"], presets))
    return faults


# Faults planted one at a time in a copy: (file, text, replacement).
PLANTED = [
    ("header", "int32_t COMPORT_CALL ComGetRI(int32_t handle);\n", ""),
    ("header", "#define COMPORT_CALL __stdcall", "#define COMPORT_CALL __cdecl"),
    ("def", "ComSetDTR@8", "ComSetDTR@4"),
    ("def", "ComWrite@12", "ComWrite"),
    ("def", "    ComLineStatus@4\n", ""),
    ("python", '"ComSetTimeouts": (c_int32, c_int32, c_int32, c_int32, c_int32, c_int32)',
     '"ComSetTimeouts": (c_int32, c_int32, c_int32, c_int32, c_int32)'),
    ("python", "function.restype = c_int32", "function.restype = None"),
    ("python", "ctypes.WinDLL(path)", "ctypes.CDLL(path)"),
    ("python", "HandshakeRtsCts = 2", "HandshakeRtsCts = 3"),
    ("python", '"ComGetDCD": (c_int32,),', '"ComGetDcd": (c_int32,),'),
    ("vba", "Public Declare PtrSafe Function ComSetRTS Lib \"comport.dll\" (ByVal handle As Long, ByVal state As Long)",
     "Public Declare PtrSafe Function ComSetRTS Lib \"comport.dll\" (ByVal handle As Long)"),
    ("vba", "Public Declare Function ComGetCTS", "Public Declare Function ComGetCTs"),
    ("vba", "Public Declare PtrSafe Function ComInQueue", "Public Declare Function ComInQueue"),
    ("vba", "HandshakeXonXoff As Long = 3", "HandshakeXonXoff As Long = 4"),
    ("csharp", "CallingConvention.StdCall, ExactSpelling = true)]\n    public static extern int ComSetTXD",
     "CallingConvention.Cdecl, ExactSpelling = true)]\n    public static extern int ComSetTXD"),
    ("csharp", "ComRead(int handle, [Out] byte[] buffer, int length)", "ComRead(int handle, [Out] byte[] buffer)"),
    ("csharp", "public static extern int ComOutQueue(int handle);\n", ""),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    texts = {}
    for kind, name in FILES.items():
        with open(os.path.join(sys.argv[1], name)) as f:
            texts[kind] = f.read()
    faults = check(texts)
    for fault in faults:
        print("FAULT: " + fault)
    print("%d operations, %d presets: header, .def, Python, VBA and C# %s" %
          (len(header_operations(texts["header"])), len(header_presets(texts["header"])),
           "disagree" if faults else "agree"))
    unnoticed = []
    for kind, text, replacement in PLANTED:
        if text not in texts[kind]:
            unnoticed.append("the text to plant in %s is gone: %r" % (kind, text))
            continue
        planted = check(dict(texts, **{kind: texts[kind].replace(text, replacement, 1)}))
        print("planted in %s: %r -> %s" % (kind, text[:50], planted[0] if planted else "NOT NOTICED"))
        if not planted:
            unnoticed.append("%s: %r -> %r went unnoticed" % (kind, text, replacement))
    for fault in unnoticed:
        print("FAULT: " + fault)
    return 1 if faults or unnoticed else 0


if __name__ == "__main__":
    sys.exit(main())
