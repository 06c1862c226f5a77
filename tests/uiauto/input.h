// Real input: events put into the system's input queue as the keyboard and
// the mouse put them (SendInput), which reach the window under the pointer or
// the one with the focus and pass through that program's own message loop
// with the key state they carry (Shift+Tab needs it).
#ifndef UIAUTO_INPUT_H
#define UIAUTO_INPUT_H

#include <windows.h>

struct NamedKey {
    const char* name;
    WORD key;
    bool shift;
};

// The key of this name (tab, shift+tab, space, down, up, home, end, enter,
// escape), or null with a complaint.
const NamedKey* FindKey(const char* name);

// Pressed and let go, with Shift around it when the key says so.
bool TypeKey(const NamedKey& key);

// Keys go to the foreground window's focus, so the window is brought there
// first, as a user would click it.
bool BringForward(HWND window);

// A left click in the middle of a window, through the mouse's own queue.
bool ClickWindow(HWND window);

#endif
