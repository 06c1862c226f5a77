// The checks of serio8's windows against layout.h: the main window with every
// control, and the error box. Each mismatch is said as it is found, as
// "mismatch: WHAT: got G, expected E"; what cannot be checked from another
// process is said as a "note:".
#ifndef UIAUTO_CHECKS_H
#define UIAUTO_CHECKS_H

#include <windows.h>

// The number of mismatches of the main window and its controls.
int CheckLayout(HWND main);

// The number of mismatches of the error box: caption, text, a single OK
// button, no icon, and the main window `main` (null when missing) taking no
// input while it shows.
int CheckErrorBox(HWND box, HWND main);

#endif
