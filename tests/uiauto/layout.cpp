// serio8's main window, control by control (see layout.h).
#include "layout.h"

namespace {

// Every control shares these; WS_GROUP on each one starts a new group.
const DWORD ChildStyle = WS_CHILD | WS_VISIBLE | WS_GROUP;
const DWORD Label = ChildStyle | SS_LEFT;
const DWORD Box = ChildStyle | WS_TABSTOP | BS_AUTOCHECKBOX;
const DWORD ShownBox = Box | WS_DISABLED;  // the inputs: shown, never clicked
// WS_VSCROLL and WS_BORDER are expected here as the program asks for them, although on the created
// combo box itself they read 0 (ListMovedStyle in layout.h).
const DWORD List = ChildStyle | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_VSCROLL | WS_BORDER;
const DWORD Push = ChildStyle | WS_TABSTOP | BS_PUSHBUTTON;

}  // namespace

// Rows are in creation order; the label ids skip 10, 13, 29 and 32. D0 sits at x 170 and D7 at x
// 30, boxes 20 pixels apart, matching OutputBox and InputBox where bit 0 is the rightmost box (id
// 8 or 27). The heading texts are Windows-1252 bytes, \xE4 among them.
const ExpectedControl ExpectedControls[] = {
    // The outputs: heading, boxes D7..D0, labels in identifier order.
    {0, "Static", Label, 0, 50, 2, 130, 14, "Digitalausg\xE4nge (4094)"},
    {1, "Button", Box, 0, 30, 15, 20, 20, ""},
    {2, "Button", Box, 0, 50, 15, 20, 20, ""},
    {3, "Button", Box, 0, 70, 15, 20, 20, ""},
    {4, "Button", Box, 0, 90, 15, 20, 20, ""},
    {5, "Button", Box, 0, 110, 15, 20, 20, ""},
    {6, "Button", Box, 0, 130, 15, 20, 20, ""},
    {7, "Button", Box, 0, 150, 15, 20, 20, ""},
    {8, "Button", Box, 0, 170, 15, 20, 20, ""},
    {9, "Static", Label, 0, 170, 35, 20, 20, "D0"},
    {11, "Static", Label, 0, 130, 35, 20, 20, "D2"},
    {12, "Static", Label, 0, 150, 35, 20, 20, "D1"},
    {14, "Static", Label, 0, 110, 35, 20, 20, "D3"},
    {15, "Static", Label, 0, 90, 35, 20, 20, "D4"},
    {16, "Static", Label, 0, 70, 35, 20, 20, "D5"},
    {17, "Static", Label, 0, 50, 35, 20, 20, "D6"},
    {18, "Static", Label, 0, 30, 35, 20, 20, "D7"},
    // The inputs, likewise.
    {19, "Static", Label, 0, 50, 60, 130, 14, "Digitaleing\xE4nge (4021)"},
    {20, "Button", ShownBox, 0, 30, 75, 20, 20, ""},
    {21, "Button", ShownBox, 0, 50, 75, 20, 20, ""},
    {22, "Button", ShownBox, 0, 70, 75, 20, 20, ""},
    {23, "Button", ShownBox, 0, 90, 75, 20, 20, ""},
    {24, "Button", ShownBox, 0, 110, 75, 20, 20, ""},
    {25, "Button", ShownBox, 0, 130, 75, 20, 20, ""},
    {26, "Button", ShownBox, 0, 150, 75, 20, 20, ""},
    {27, "Button", ShownBox, 0, 170, 75, 20, 20, ""},
    {28, "Static", Label, 0, 170, 95, 20, 20, "D0"},
    {30, "Static", Label, 0, 130, 95, 20, 20, "D2"},
    {31, "Static", Label, 0, 150, 95, 20, 20, "D1"},
    {33, "Static", Label, 0, 110, 95, 20, 20, "D3"},
    {34, "Static", Label, 0, 90, 95, 20, 20, "D4"},
    {35, "Static", Label, 0, 70, 95, 20, 20, "D5"},
    {36, "Static", Label, 0, 50, 95, 20, 20, "D6"},
    {37, "Static", Label, 0, 30, 95, 20, 20, "D7"},
    // The port list (its height dropped down) and the button.
    {PortListId, "ComboBox", List, WS_EX_CLIENTEDGE, 30, 120, 80, ListDropHeight, ""},
    {SetComPortId, "Button", Push, 0, 120, 120, 80, 20, "SetComPort"},
};

// The count follows the table by sizeof; with the rows above it is 36.
const int ExpectedControlCount = sizeof ExpectedControls / sizeof ExpectedControls[0];
