// serio8's windows as its user sees them: the main window, every control,
// the error box. Written down here on its own, deliberately not taken from
// the program (app/), so that a slip in the program's tables shows.
#ifndef UIAUTO_LAYOUT_H
#define UIAUTO_LAYOUT_H

#include <windows.h>

// The main window. Its title as the program's bytes (Windows-1252).
const char MainTitle[] = "Seriell I/O Steuerung 8-Bit";
const DWORD MainStyle = WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
// The system adds these to every overlapped window with a caption.
const DWORD MainStyleAdded = WS_CLIPSIBLINGS;
const DWORD MainExStyleAdded = WS_EX_WINDOWEDGE;
const POINT MainPosition = {355, 256};
const SIZE MainClientSize = {212, 150};

// The check boxes by bit, D0 first.
const int OutputBox[8] = {8, 7, 6, 5, 4, 3, 2, 1};
const int InputBox[8] = {27, 26, 25, 24, 23, 22, 21, 20};
const int PortListId = 38;
const int SetComPortId = 39;
const int PortCount = 255;       // Com1 to Com255
const int StartPortIndex = 2;    // Com3
const int ListDropHeight = 400;  // the port list's height dropped down

// A combo box hands these to its drop-down list (Wine does at creation); on
// the combo box itself they then read 0.
const DWORD ListMovedStyle = WS_VSCROLL | WS_BORDER;
const DWORD ListMovedExStyle = WS_EX_CLIENTEDGE;

struct ExpectedControl {
    int id;
    const char* windowClass;
    DWORD style;
    DWORD exStyle;
    int x, y, width, height;  // in the main window's client area
    const char* text;         // Windows-1252
};

// Every control of the main window in the order of its creation.
extern const ExpectedControl ExpectedControls[];
extern const int ExpectedControlCount;

// The error box of a port that cannot be opened, and its one button.
const char ErrorCaption[] = "Fehlermeldung";
const char ErrorText[] = "COM-Schnittstelle kann nicht ge\xF6" "ffnet werden!";
const int ErrorOkId = 1;

#endif
