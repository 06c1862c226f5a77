Attribute VB_Name = "ComPort"
' comport.dll from VBA (Excel, Word, Access): import this module.
'
' Put comport.dll beside the document's program or on the PATH, or write its
' full path after Lib. 32-bit Office needs the 32-bit comport.dll, whose
' operations are __stdcall as Declare calls them; 64-bit Office (VBA7) needs
' the 64-bit comport.dll and the PtrSafe declarations. The handle and every
' number is a Long (32 bits) in both. Results as in comport.h: 0 for failed,
' no port, or line off. ComWrite and ComRead take the first byte of a Byte
' array: ComWrite(port, data(0), n).
Option Explicit

' Handshake presets for ComOpen.
Public Const HandshakeNone As Long = 0
Public Const HandshakeRtsOn As Long = 1
Public Const HandshakeRtsCts As Long = 2
Public Const HandshakeXonXoff As Long = 3

#If VBA7 Then
Public Declare PtrSafe Function ComOpen Lib "comport.dll" (ByVal mode As String, ByVal handshake As Long, _
    ByVal rxQueue As Long, ByVal txQueue As Long) As Long
Public Declare PtrSafe Function ComClose Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function ComSetDTR Lib "comport.dll" (ByVal handle As Long, ByVal state As Long) As Long
Public Declare PtrSafe Function ComSetRTS Lib "comport.dll" (ByVal handle As Long, ByVal state As Long) As Long
Public Declare PtrSafe Function ComSetTXD Lib "comport.dll" (ByVal handle As Long, ByVal state As Long) As Long
Public Declare PtrSafe Function ComGetCTS Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function ComGetDSR Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function ComGetRI Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function ComGetDCD Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function ComSetTimeouts Lib "comport.dll" (ByVal handle As Long, _
    ByVal readInterval As Long, ByVal readTotalConstant As Long, ByVal readTotalMultiplier As Long, _
    ByVal writeTotalConstant As Long, ByVal writeTotalMultiplier As Long) As Long
Public Declare PtrSafe Function ComWrite Lib "comport.dll" (ByVal handle As Long, ByRef buffer As Any, _
    ByVal length As Long) As Long
Public Declare PtrSafe Function ComRead Lib "comport.dll" (ByVal handle As Long, ByRef buffer As Any, _
    ByVal length As Long) As Long
Public Declare PtrSafe Function ComInQueue Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function ComOutQueue Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function ComSetXonXoffChars Lib "comport.dll" (ByVal handle As Long, _
    ByVal xonChar As Long, ByVal xoffChar As Long) As Long
Public Declare PtrSafe Function ComLineStatus Lib "comport.dll" (ByVal handle As Long) As Long
#Else
Public Declare Function ComOpen Lib "comport.dll" (ByVal mode As String, ByVal handshake As Long, _
    ByVal rxQueue As Long, ByVal txQueue As Long) As Long
Public Declare Function ComClose Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare Function ComSetDTR Lib "comport.dll" (ByVal handle As Long, ByVal state As Long) As Long
Public Declare Function ComSetRTS Lib "comport.dll" (ByVal handle As Long, ByVal state As Long) As Long
Public Declare Function ComSetTXD Lib "comport.dll" (ByVal handle As Long, ByVal state As Long) As Long
Public Declare Function ComGetCTS Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare Function ComGetDSR Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare Function ComGetRI Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare Function ComGetDCD Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare Function ComSetTimeouts Lib "comport.dll" (ByVal handle As Long, _
    ByVal readInterval As Long, ByVal readTotalConstant As Long, ByVal readTotalMultiplier As Long, _
    ByVal writeTotalConstant As Long, ByVal writeTotalMultiplier As Long) As Long
Public Declare Function ComWrite Lib "comport.dll" (ByVal handle As Long, ByRef buffer As Any, _
    ByVal length As Long) As Long
Public Declare Function ComRead Lib "comport.dll" (ByVal handle As Long, ByRef buffer As Any, _
    ByVal length As Long) As Long
Public Declare Function ComInQueue Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare Function ComOutQueue Lib "comport.dll" (ByVal handle As Long) As Long
Public Declare Function ComSetXonXoffChars Lib "comport.dll" (ByVal handle As Long, _
    ByVal xonChar As Long, ByVal xoffChar As Long) As Long
Public Declare Function ComLineStatus Lib "comport.dll" (ByVal handle As Long) As Long
#End If

' Example: Com3 opened, DTR switched on, DCD read, the port closed.
Public Sub ComPortExample()
    Dim port As Long
    port = ComOpen("Com3:9600,n,8,1", HandshakeNone, 0, 0)
    If port > 0 Then
        ComSetDTR port, 1
        MsgBox "DCD is " & IIf(ComGetDCD(port) = 1, "on", "off")
        ComClose port
    Else
        MsgBox "Com3 cannot be opened"
    End If
End Sub
