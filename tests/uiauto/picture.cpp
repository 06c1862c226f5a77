// The screenshot and its BMP file (see picture.h).
#include "picture.h"

#include "driver.h"

namespace {

// A bottom-up 24-bit DIB, rows padded to 4 bytes, as a BMP file.
bool WriteBmp(const char* path, const BITMAPINFOHEADER& header, const void* bits) {
    // Each row of 3-byte pixels is rounded up to 4 bytes: width 101 gives 303, padded to 304.
    const DWORD stride = ((static_cast<DWORD>(header.biWidth) * 3 + 3) / 4) * 4;
    const DWORD imageSize = stride * static_cast<DWORD>(header.biHeight);
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    // 14 + 40 = 54 bytes: a 24-bit BMP has no palette, so the pixels follow the headers directly.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + imageSize;
    HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        Complain(Format("cannot create %s: %s", path, SystemMessage(GetLastError()).c_str()));
        return false;
    }
    DWORD done = 0;
    // Only the pixel write is checked for a full count; the header writes rely on WriteFile
    // succeeding.
    const bool written = WriteFile(out, &file, sizeof file, &done, nullptr) &&
                         WriteFile(out, &header, sizeof header, &done, nullptr) &&
                         WriteFile(out, bits, imageSize, &done, nullptr) && done == imageSize;
    // CloseHandle is evaluated first, so the handle is closed whether or not the writes succeeded.
    return CloseHandle(out) && written;
}

}  // namespace

bool SaveWindowPicture(HWND window, const char* path) {
    RECT r;
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The DIB section's bits already have the BMP row layout (bottom-up, padded), so WriteBmp can
    // write them as they are.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Copies from the screen, not the window, so whatever covers the window's rectangle is
    // captured too.
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != 0;
    // GDI may still be drawing into the DIB; flushing makes the bits complete before they are
    // read.
    GdiFlush();
    const bool written = copied && WriteBmp(path, info.bmiHeader, bits);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!written) Complain(copied ? "cannot write the picture" : "cannot copy the screen");
    return written;
}
