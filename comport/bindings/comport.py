"""comport.dll from Python with ctypes, on Windows; 32-bit and 64-bit Python
alike, each with the comport.dll of its own width.

    import comport
    port = comport.load()      # comport.dll beside this file, or load(r"C:\\...\\comport.dll")
    handle = port.ComOpen(b"Com3:9600,n,8,1", comport.HandshakeNone, 0, 0)
    if handle > 0:
        port.ComSetDTR(handle, 1)
        print("DCD", "on" if port.ComGetDCD(handle) else "off")
        port.ComClose(handle)

Every operation and its results are described in comport.h: 32-bit integers
in and out, 0 for failed, no port, or line off. The mode string is bytes.
ComWrite takes bytes; ComRead fills a ctypes.create_string_buffer.
Run this file with a port name (python comport.py Com3) for the example.
"""
import ctypes
import os
import sys
from ctypes import c_char_p, c_int32, c_void_p

# Handshake presets for ComOpen.
HandshakeNone = 0
HandshakeRtsOn = 1
HandshakeRtsCts = 2
HandshakeXonXoff = 3

# Each operation's argument types, in the order of comport.h. All return c_int32.
OPERATIONS = {
    "ComOpen": (c_char_p, c_int32, c_int32, c_int32),
    "ComClose": (c_int32,),
    "ComSetDTR": (c_int32, c_int32),
    "ComSetRTS": (c_int32, c_int32),
    "ComSetTXD": (c_int32, c_int32),
    "ComGetCTS": (c_int32,),
    "ComGetDSR": (c_int32,),
    "ComGetRI": (c_int32,),
    "ComGetDCD": (c_int32,),
    "ComSetTimeouts": (c_int32, c_int32, c_int32, c_int32, c_int32, c_int32),
    "ComWrite": (c_int32, c_void_p, c_int32),
    "ComRead": (c_int32, c_void_p, c_int32),
    "ComInQueue": (c_int32,),
    "ComOutQueue": (c_int32,),
    "ComSetXonXoffChars": (c_int32, c_int32, c_int32),
    "ComLineStatus": (c_int32,),
}


def declare(library):
    """Gives each operation of a loaded comport.dll its argument and result
    types, so that ctypes converts and checks the arguments."""
    for name, arguments in OPERATIONS.items():
        function = getattr(library, name)
        function.argtypes = list(arguments)
        function.restype = c_int32
    return library


def load(path=None):
    """Loads comport.dll, by default the one beside this file (Python 3.8 and
    later do not look for DLLs on the PATH). WinDLL calls __stdcall, the DLL's
    convention on 32-bit Windows; on 64-bit Windows there is only one."""
    if path is None:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "comport.dll")
    return declare(ctypes.WinDLL(path))


def example(name):
    port = load()
    handle = port.ComOpen(name.encode("ascii") + b":9600,n,8,1", HandshakeNone, 0, 0)
    if handle <= 0:
        print("%s cannot be opened" % name)
        return 2
    port.ComSetDTR(handle, 1)
    print("%s: DTR on, DCD %s" % (name, "on" if port.ComGetDCD(handle) else "off"))
    port.ComClose(handle)
    return 0


if __name__ == "__main__":
    sys.exit(example(sys.argv[1] if len(sys.argv) > 1 else "Com3"))
