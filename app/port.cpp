// Opening the selected port, and starting and stopping the polls: the port
// operations that startup, the port change and the exit share.
#include "app.h"
#include "comport.h"
#include "ids.h"

int32_t OpenSelectedPort() {
    // A drop-down list's window text is its selected item, e.g. "Com7".
    // Names are at most "Com255"; a longer text would be cut, not overrun.
    char name[16] = "";
    SendDlgItemMessageA(MainWindow, IdPortList, WM_GETTEXT, sizeof name, reinterpret_cast<LPARAM>(name));
    PortHandle = ShiftOpen(name, PortMode, sizeof PortMode);
    return 0;
}

void StartPolling() { SetTimer(MainWindow, PollTimerId, PollPeriodMs, PollTick); }

int32_t StopPolling() {
    // The timer goes first so that no poll can run on the port being closed.
    KillTimer(MainWindow, PollTimerId);
    ComClose(PortHandle);
    return 0;
}
