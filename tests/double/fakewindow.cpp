// The test double's main window: check boxes and texts by control identifier.
#include "fakewindow.h"

#include <algorithm>
#include <cstring>
#include <map>

// HWND in the double's windows.h points to this struct. Defining it lets one static object serve
// as the window handle, which is compared only by address.
struct HWND__ {
    int unused;
};

namespace {

// The only window that answers. Window() hands out its address, and every message or timer call
// made with any other handle returns 0 or FALSE.
HWND__ TheWindow;

// An id counts as a check box only after SetCheck has stored it here. BM_GETCHECK or BM_SETCHECK
// for any other id returns 0 and records nothing.
std::map<int, WPARAM> Boxes;
std::map<int, std::string> Texts;
std::vector<fakewindow::SetCall> Sets;
std::vector<fakewindow::TimerCall> Started;
std::vector<UINT_PTR> Killed;

}  // namespace

namespace fakewindow {

void Reset() {
    Boxes.clear();
    Texts.clear();
    Sets.clear();
    Started.clear();
    Killed.clear();
}

HWND Window() { return &TheWindow; }

void SetCheck(int id, WPARAM state) { Boxes[id] = state; }

// Unlike BM_GETCHECK, which answers 0 for an unknown id, this returns -1, so a test can tell a
// missing box from an unchecked one.
long Check(int id) {
    auto box = Boxes.find(id);
    return box == Boxes.end() ? -1 : static_cast<long>(box->second);
}

void SetText(int id, const std::string& text) { Texts[id] = text; }

const std::vector<SetCall>& SetCalls() { return Sets; }
void ClearCalls() { Sets.clear(); }

const std::vector<TimerCall>& StartedTimers() { return Started; }
const std::vector<UINT_PTR>& KilledTimers() { return Killed; }

}  // namespace fakewindow

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    if (dialog != &TheWindow) return 0;
    if (message == BM_GETCHECK || message == BM_SETCHECK) {
        auto box = Boxes.find(id);
        if (box == Boxes.end()) return 0;
        if (message == BM_GETCHECK) return static_cast<LRESULT>(box->second);
        // The write is recorded before the state changes, and it is recorded even when wParam
        // equals the current state.
        Sets.push_back({id, wParam});
        box->second = wParam;
        return 0;
    }
    if (message == WM_GETTEXT) {
        auto text = Texts.find(id);
        char* out = reinterpret_cast<char*>(lParam);
        // When wParam is 0 there is no room even for the NUL, so nothing is written.
        if (text == Texts.end() || wParam == 0 || out == nullptr) return 0;
        // Like the real controls: at most wParam - 1 characters and a NUL.
        const size_t length = std::min<size_t>(text->second.size(), wParam - 1);
        // Example: wParam 4 with text "Com13" copies "Com", writes the NUL at out[3] and returns
        // 3.
        std::memcpy(out, text->second.data(), length);
        out[length] = '\0';
        return static_cast<LRESULT>(length);
    }
    return 0;
}

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC callback) {
    if (window != &TheWindow) return 0;
    // Each call is recorded, including one with id 0. That call answers 1 so that its result is
    // never zero.
    Started.push_back({id, period, callback});
    // With a window, the system answers with a non-zero value.
    return id == 0 ? 1 : id;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
    if (window != &TheWindow) return FALSE;
    // The id is recorded and TRUE returned whether or not SetTimer ever started it.
    Killed.push_back(id);
    return TRUE;
}
