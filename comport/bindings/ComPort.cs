// comport.dll from C# and other .NET languages (P/Invoke): add this file.
//
// comport.dll must be beside the program or on the PATH, of the program's
// width: a 32-bit (x86) program needs the 32-bit DLL, whose operations are
// __stdcall, as declared here; a 64-bit one the 64-bit DLL, where the
// convention is ignored. Results as in comport.h: 0 for failed, no port, or
// line off.
//
// Example: Com3 opened, DTR switched on, DCD read, the port closed.
//     int port = ComPort.ComOpen("Com3:9600,n,8,1", ComPort.HandshakeNone, 0, 0);
//     if (port > 0) {
//         ComPort.ComSetDTR(port, 1);
//         Console.WriteLine("DCD is " + (ComPort.ComGetDCD(port) == 1 ? "on" : "off"));
//         ComPort.ComClose(port);
//     }
using System.Runtime.InteropServices;

public static class ComPort
{
    // Handshake presets for ComOpen.
    public const int HandshakeNone = 0;
    public const int HandshakeRtsOn = 1;
    public const int HandshakeRtsCts = 2;
    public const int HandshakeXonXoff = 3;

    private const string Dll = "comport.dll";

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
    public static extern int ComOpen(string mode, int handshake, int rxQueue, int txQueue);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComClose(int handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComSetDTR(int handle, int state);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComSetRTS(int handle, int state);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComSetTXD(int handle, int state);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComGetCTS(int handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComGetDSR(int handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComGetRI(int handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComGetDCD(int handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComSetTimeouts(int handle, int readInterval, int readTotalConstant,
                                            int readTotalMultiplier, int writeTotalConstant,
                                            int writeTotalMultiplier);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComWrite(int handle, byte[] buffer, int length);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComRead(int handle, [Out] byte[] buffer, int length);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComInQueue(int handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComOutQueue(int handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComSetXonXoffChars(int handle, int xonChar, int xoffChar);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ComLineStatus(int handle);
}
