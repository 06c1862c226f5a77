// serio8ctl's platform on Windows: the console control handler, the
// performance counter and Sleep.
#include "console.h"
#include "stop.h"

#include <windows.h>

namespace {

volatile LONG PortOpen = 0;
LARGE_INTEGER Frequency;

BOOL WINAPI OnConsoleControl(DWORD type) {
    AskStop();
    // When the console closes (or the user logs off), Windows ends the
    // process as soon as this returns: first let the main thread close the
    // port, for up to 3 s of the 5 s that Windows allows.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 300 && PortOpen != 0; ++i) Sleep(10);
    }
    return TRUE;
}

}  // namespace

void InstallStopHandler() {
    QueryPerformanceFrequency(&Frequency);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void NotePortOpen(int open) { InterlockedExchange(&PortOpen, open != 0 ? 1 : 0); }

// Split before the multiplication: counts * 1000000 passes 2^63 after ten
// days' uptime at 10 MHz. Without a usable counter, the millisecond tick count.
long long NowUs() {
    LARGE_INTEGER now;
    const long long f = Frequency.QuadPart;
    if (f <= 0 || !QueryPerformanceCounter(&now)) return static_cast<long long>(GetTickCount()) * 1000;
    return now.QuadPart / f * 1000000 + now.QuadPart % f * 1000000 / f;
}

void SleepMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds > 0 ? milliseconds : 0)); }

const PlatformText& ThisPlatform() { return WindowsText; }
