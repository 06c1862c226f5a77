// Synthetic keys and clicks (see input.h).
#include "input.h"

#include "driver.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const NamedKey NamedKeys[] = {
    {"tab", VK_TAB, false},   {"shift+tab", VK_TAB, true}, {"space", VK_SPACE, false},
    {"down", VK_DOWN, false}, {"up", VK_UP, false},        {"home", VK_HOME, false},
    {"end", VK_END, false},   {"enter", VK_RETURN, false}, {"escape", VK_ESCAPE, false},
};

INPUT KeyEvent(WORD key, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

// Puts every event into the input queue, in order. SendInput takes fewer
// than it was given when another thread holds the queue for a moment (Wine
// answers so now and then on a loaded machine); the events it did not take
// are sent again, so that a click is neither lost nor made twice. When the
// queue refuses them for seconds the complaint says so, with Windows' cause.
bool SendEvents(std::vector<INPUT> events, const char* what) {
    size_t sent = 0;
    DWORD error = 0;
    WaitUntil(Allowed(2000), [&] {
        const UINT taken = SendInput(static_cast<UINT>(events.size() - sent), events.data() + sent, sizeof(INPUT));
        if (taken < events.size() - sent) error = GetLastError();
        sent += taken;
        return sent == events.size();
    });
    if (sent == events.size()) return true;
    Complain(Format("SendInput took %u of the %u events of %s: %s", static_cast<unsigned>(sent),
                    static_cast<unsigned>(events.size()), what, SystemMessage(error).c_str()));
    return false;
}

}  // namespace

const NamedKey* FindKey(const char* name) {
    for (const NamedKey& key : NamedKeys)
        if (std::strcmp(key.name, name) == 0) return &key;
    Complain(Format("no key named \"%s\"", name));
    return nullptr;
}

bool TypeKey(const NamedKey& key) {
    std::vector<INPUT> events;
    if (key.shift) events.push_back(KeyEvent(VK_SHIFT, false));
    events.push_back(KeyEvent(key.key, false));
    events.push_back(KeyEvent(key.key, true));
    if (key.shift) events.push_back(KeyEvent(VK_SHIFT, true));
    return SendEvents(events, key.name);
}

bool BringForward(HWND window) {
    // Seconds, not a moment: a busy program on a loaded machine can take that
    // long to take up its activation, and an emulated one longer still.
    const bool forward = WaitUntil(Allowed(10000), [window] {
        if (GetForegroundWindow() == window) return true;
        SetForegroundWindow(window);
        return false;
    });
    if (!forward) Complain("cannot bring the window to the foreground");
    return forward;
}

bool ClickWindow(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    int x = (r.left + r.right) / 2;
    const int y = (r.top + r.bottom) / 2;
    // Two clicks on one spot in quick succession make a double click, which
    // a combo box ignores: a click where the pointer already is goes a little
    // to the side, still inside the window.
    POINT pointer;
    const int nearX = GetSystemMetrics(SM_CXDOUBLECLK), nearY = GetSystemMetrics(SM_CYDOUBLECLK);
    if (GetCursorPos(&pointer) && std::abs(pointer.x - x) <= nearX && std::abs(pointer.y - y) <= nearY)
        x += x + nearX + 1 < r.right ? nearX + 1 : -(nearX + 1);
    std::vector<INPUT> events(3);
    for (INPUT& in : events) {
        in.type = INPUT_MOUSE;
        in.mi.dx = (x * 65536 + width / 2) / width;
        in.mi.dy = (y * 65536 + height / 2) / height;
        in.mi.dwFlags = MOUSEEVENTF_ABSOLUTE;
    }
    events[0].mi.dwFlags |= MOUSEEVENTF_MOVE;
    events[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    events[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    return SendEvents(events, "a click");
}
