// A file is its volume's serial number and its index on the volume (the C
// runtime's st_ino is always 0 on Windows).
#include "samefile.h"

#include <io.h>
#include <windows.h>

namespace {

bool Identify(std::FILE* file, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

}  // namespace

int SameFile(std::FILE* a, std::FILE* b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!Identify(a, x) || !Identify(b, y)) return 0;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
                   x.nFileIndexLow == y.nFileIndexLow
               ? 1
               : 0;
}
