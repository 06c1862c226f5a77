"""The comport library from Python with ctypes: comport.dll on Windows (32-bit
and 64-bit Python alike, each with the comport.dll of its own width), and
libcomport.so.1 on Linux.

    import comport
    port = comport.load()      # comport.dll beside this file, or load(r"C:\\...\\comport.dll");
                               # on Linux libcomport.so.1 beside it or where the loader finds it
    handle = port.ComOpen(b"Com3:9600,n,8,1", comport.HandshakeNone, 0, 0)   # Linux: b"/dev/ttyUSB0:9600,n,8,1"
    if handle > 0:
        port.ComSetDTR(handle, 1)
        print("DCD", "on" if port.ComGetDCD(handle) else "off")
        port.ComClose(handle)

Every operation and its results are described in comport.h: 32-bit integers
in and out, 0 for failed, no port, or line off. The mode string is bytes.
ComWrite takes bytes, a bytearray or a ctypes array; ComRead fills a
bytearray or a ctypes.create_string_buffer. A length past the buffer's end
is a ValueError and a buffer of another kind (a str) a TypeError, both
raised before the call.
Run this file with a port name (python comport.py Com3, on Linux
python3 comport.py /dev/ttyUSB0) for the example.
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


class Buffered:
    """ComWrite or ComRead with its buffer checked before the call: ctypes
    alone would pass a str as its internal code units, let ComRead write
    into bytes (which Python shares), and trust a length past the buffer's
    end, which sends the process's own memory or overwrites it."""

    def __init__(self, name, function, writable):
        self.name = name
        self.function = function  # the library's, declared
        self.writable = writable  # ComRead writes into the buffer

    def __call__(self, handle, buffer, length):
        if buffer is None:
            size = 0  # the library refuses a length above 0 itself
        elif isinstance(buffer, ctypes.Array):
            size = ctypes.sizeof(buffer)
        elif isinstance(buffer, bytearray):
            size = len(buffer)
            buffer = (ctypes.c_char * size).from_buffer(buffer)
        elif isinstance(buffer, bytes) and not self.writable:
            size = len(buffer)
        else:
            kinds = "a bytearray or a ctypes.create_string_buffer" if self.writable else "bytes or a bytearray"
            raise TypeError("%s needs %s, not %s" % (self.name, kinds, type(buffer).__name__))
        if buffer is not None and length > size:
            raise ValueError("%s: length %d is past the buffer's %d bytes" % (self.name, length, size))
        return self.function(handle, buffer, length)


def declare(library):
    """Gives each operation of a loaded comport.dll its argument and result
    types, so that ctypes converts and checks the arguments, and puts
    ComWrite and ComRead behind the check of their buffer (Buffered)."""
    for name, arguments in OPERATIONS.items():
        function = getattr(library, name)
        function.argtypes = list(arguments)
        function.restype = c_int32
    for name, writable in (("ComWrite", False), ("ComRead", True)):
        setattr(library, name, Buffered(name, getattr(library, name), writable))
    return library


# The library's file on each kind of system.
WINDOWS_LIBRARY = "comport.dll"
POSIX_LIBRARY = "libcomport.so.1"


def default_path():
    """The library beside this file (Python 3.8 and later do not look for
    DLLs on the PATH); on Linux, when there is none beside it, the name
    alone, for the loader to find (LD_LIBRARY_PATH, an installed library)."""
    name = WINDOWS_LIBRARY if os.name == "nt" else POSIX_LIBRARY
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    return beside if os.name == "nt" or os.path.exists(beside) else name


def load(path=None):
    """Loads the library, by default from default_path(). A DLL is loaded
    with WinDLL, which calls __stdcall, the DLL's convention on 32-bit
    Windows (64-bit Windows has only one); anything else with CDLL, the C
    convention of a shared library on Linux."""
    path = default_path() if path is None else os.fspath(path)
    if path.lower().endswith(".dll"):
        return declare(ctypes.WinDLL(path))
    return declare(ctypes.CDLL(path))


def example(name, path=None):
    port = load(path)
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
