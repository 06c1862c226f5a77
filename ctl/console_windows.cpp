// serio8ctl's platform on Windows: the console control handler and Sleep.
#include "console.h"
#include "stop.h"

#include <windows.h>

namespace {

volatile LONG PortOpen = 0;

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
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void NotePortOpen(int open) { InterlockedExchange(&PortOpen, open != 0 ? 1 : 0); }


void SleepMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds > 0 ? milliseconds : 0)); }

const PlatformText& ThisPlatform() { return WindowsText; }
