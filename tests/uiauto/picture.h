// A window as it stands on the screen, frame and all, saved as a 24-bit BMP.
#ifndef UIAUTO_PICTURE_H
#define UIAUTO_PICTURE_H

#include <windows.h>

// False, with a complaint, when the screen cannot be copied or the file not
// written.
bool SaveWindowPicture(HWND window, const char* path);

#endif
