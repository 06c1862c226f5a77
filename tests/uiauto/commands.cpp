// The commands (see commands.h): each drives or reads a window through the
// driver, checks it against serio8's layout, or types and clicks into it.
#include "commands.h"

#include "checks.h"
#include "driver.h"
#include "input.h"
#include "layout.h"
#include "picture.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The load tests slow the program down on purpose; what drives it there waits
// longer for an answer than a read does (both Allowed: longer for an
// emulated program).
const UINT DriveAnswerMs = 10000;

// wait TITLE SECONDS: until a window with the title exists.
int Wait(const char* const* args) {
    if (WaitUntil(Milliseconds(args[1]), [args] { return FindTitled(args[0]) != nullptr; })) return 0;
    Complain(Format("no window titled \"%s\" within %s s", args[0], args[1]));
    return 1;
}

// gone TITLE SECONDS: until no window with the title exists.
int Gone(const char* const* args) {
    if (WaitUntil(Milliseconds(args[1]), [args] { return FindTitled(args[0]) == nullptr; })) return 0;
    Complain(Format("window \"%s\" still there after %s s", args[0], args[1]));
    return 1;
}

// absent TITLE SECONDS: no window with the title appears during that time.
int Absent(const char* const* args) {
    if (!WaitUntil(Milliseconds(args[1]), [args] { return FindTitled(args[0]) != nullptr; })) return 0;
    Complain(Format("window \"%s\" appeared", args[0]));
    return 1;
}

// The main window once every control of the layout is there: the window is
// shown before its controls are made.
bool Complete(HWND main) {
    if (main == nullptr) return false;
    for (int i = 0; i < ExpectedControlCount; ++i)
        if (ExpectedControls[i].id != 0 && GetDlgItem(main, ExpectedControls[i].id) == nullptr) return false;
    return true;
}

// ready TITLE SECONDS: until the window exists with all its controls.
int Ready(const char* const* args) {
    if (WaitUntil(Milliseconds(args[1]), [args] { return Complete(FindTitled(args[0])); })) return 0;
    Complain(Format("no window titled \"%s\" with all its controls within %s s", args[0], args[1]));
    return 1;
}

// close TITLE: the polite close request, WM_CLOSE, posted as the close box
// or a task manager's "end task" would.
int Close(const char* const* args) {
    HWND window = FindOrComplain(args[0]);
    if (window == nullptr) return 1;
    if (PostMessageA(window, WM_CLOSE, 0, 0)) return 0;
    Complain(Format("WM_CLOSE could not be posted: %s", SystemMessage(GetLastError()).c_str()));
    return 1;
}

// click TITLE ID: BM_CLICK sent to the button with that control identifier.
// The sender waits while the button handles it, so the window's click
// notification arrives while its program waits for messages, outside its
// own dispatch.
int Click(const char* const* args) {
    HWND button = ControlOrComplain(args[0], args[1]);
    if (button == nullptr) return 1;
    SendMessageA(button, BM_CLICK, 0, 0);
    return 0;
}

// dismiss TITLE ID SECONDS: clicks button ID of the window, then waits until
// that very window is destroyed (another with the same title may follow it).
int Dismiss(const char* const* args) {
    HWND window = nullptr;
    HWND button = ControlOrComplain(args[0], args[1], &window);
    if (button == nullptr) return 1;
    SendMessageA(button, BM_CLICK, 0, 0);
    if (WaitUntil(Milliseconds(args[2]), [window] { return !IsWindow(window); })) return 0;
    Complain(Format("window \"%s\" not closed after %s s", args[0], args[2]));
    return 1;
}

// enabled TITLE 0|1: the window takes input (1) or is disabled (0).
int Enabled(const char* const* args) {
    HWND window = FindOrComplain(args[0]);
    if (window == nullptr) return 1;
    const int expected = std::atoi(args[1]) != 0 ? 1 : 0;
    const int actual = IsWindowEnabled(window) ? 1 : 0;
    if (actual == expected) return 0;
    Complain(Format("\"%s\" is %s", args[0], actual ? "enabled" : "disabled"));
    return 1;
}

// The active window by the account of the thread that owns it.
bool ActiveInItsThread(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) && info.hwndActive == window;
}

// The window takes a user's input: enabled, so no box holds it, the
// foreground window, and active in its own thread. A click or key sent before
// then is lost or goes elsewhere, and an emulated program takes seconds to
// get there after its error box has gone.
bool TakesInput(HWND window) {
    return IsWindowEnabled(window) && GetForegroundWindow() == window && ActiveInItsThread(window);
}

// takes-input TITLE SECONDS: until the window takes input (TakesInput).
int TakesInputCommand(const char* const* args) {
    HWND window = FindOrComplain(args[0]);
    if (window == nullptr) return 1;
    if (WaitUntil(Milliseconds(args[1]), [window] { return TakesInput(window); })) return 0;
    Complain(Format("\"%s\" takes no input after %s s: %s, %s, %s", args[0], args[1],
                    IsWindowEnabled(window) ? "enabled" : "disabled",
                    GetForegroundWindow() == window ? "in front" : "not in front",
                    ActiveInItsThread(window) ? "active" : "not active"));
    return 1;
}

// check-layout TITLE: the window and every control against layout.h. The
// window is shown before its controls are made, so the check waits for the
// last of them first (a control still missing then is a mismatch).
int CheckLayoutCommand(const char* const* args) {
    HWND main = FindOrComplain(args[0]);
    if (main == nullptr) return 1;
    WaitUntil(Allowed(10000), [main] { return Complete(main); });
    const int mismatches = CheckLayout(main);
    Say(Format("%s: %d mismatch(es)", mismatches == 0 ? "layout ok" : "layout wrong", mismatches));
    return mismatches == 0 ? 0 : 1;
}

// The check marks of eight boxes as a byte, bit 0 from the box of D0; -1
// when a box is missing or does not answer.
int BoxesByte(HWND main, const int (&boxes)[8]) {
    int byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
        HWND box = GetDlgItem(main, boxes[bit]);
        const LRESULT check = box != nullptr ? Ask(box, BM_GETCHECK) : -1;
        if (check == -1) return -1;
        if (check == BST_CHECKED) byte |= 1 << bit;
    }
    return byte;
}

// boxes TITLE: says the check marks of both rows.
int Boxes(const char* const* args) {
    HWND main = FindOrComplain(args[0]);
    if (main == nullptr) return 1;
    const int outputs = BoxesByte(main, OutputBox), inputs = BoxesByte(main, InputBox);
    if (outputs < 0 || inputs < 0) {
        Complain("a check box is missing or did not answer");
        return 1;
    }
    Say(Format("outputs %02X inputs %02X", outputs, inputs));
    return 0;
}

// wait-inputs TITLE HH SECONDS: until the input boxes show the byte HH.
int WaitInputs(const char* const* args) {
    HWND main = FindOrComplain(args[0]);
    if (main == nullptr) return 1;
    const int want = static_cast<int>(std::strtol(args[1], nullptr, 16));
    int got = -1;
    if (WaitUntil(Milliseconds(args[2]), [&] { return (got = BoxesByte(main, InputBox)) == want; })) return 0;
    if (got < 0) Complain(Format("input boxes did not answer, expected %02X within %s s", want, args[2]));
    else Complain(Format("input boxes show %02X, expected %02X within %s s", got, want, args[2]));
    return 1;
}

// set-check TITLE ID 0|1: puts a check mark as the program itself would
// (BM_SETCHECK); for tests that need marks the board did not give.
int SetCheck(const char* const* args) {
    HWND box = ControlOrComplain(args[0], args[1]);
    if (box == nullptr) return 1;
    Ask(box, BM_SETCHECK, std::atoi(args[2]) != 0 ? BST_CHECKED : BST_UNCHECKED);
    return 0;
}

// set-outputs TITLE HH: the output boxes' marks set to the byte HH at once,
// as set-check sets one.
int SetOutputs(const char* const* args) {
    HWND main = FindOrComplain(args[0]);
    if (main == nullptr) return 1;
    const unsigned long byte = std::strtoul(args[1], nullptr, 16);
    for (int bit = 0; bit < 8; ++bit) {
        HWND box = GetDlgItem(main, OutputBox[bit]);
        const WPARAM state = (byte >> bit) & 1 ? BST_CHECKED : BST_UNCHECKED;
        if (box == nullptr || !SendTimed(box, BM_SETCHECK, state, 0, Allowed(DriveAnswerMs))) {
            Complain(Format("output box %d did not answer", OutputBox[bit]));
            return 1;
        }
    }
    return 0;
}

// focus TITLE: says the focused control.
int Focus(const char* const* args) {
    HWND main = FindOrComplain(args[0]);
    if (main == nullptr) return 1;
    Say("focus " + FocusOf(main));
    return 0;
}

// press TITLE ID: a mouse click on the control, e.g. the SetComPort button
// or the error box's OK.
int Press(const char* const* args) {
    HWND window = nullptr;
    HWND control = ControlOrComplain(args[0], args[1], &window);
    if (control == nullptr || !BringForward(window)) return 1;
    return ClickWindow(control) ? 0 : 1;
}

// toggle TITLE ID: a mouse click on a check box, and the wait until its mark
// has turned over.
int Toggle(const char* const* args) {
    HWND window = nullptr;
    HWND box = ControlOrComplain(args[0], args[1], &window);
    if (box == nullptr || !BringForward(window)) return 1;
    const LRESULT before = Ask(box, BM_GETCHECK);
    if (!ClickWindow(box)) return 1;
    if (WaitUntil(Allowed(5000), [box, before] { return Ask(box, BM_GETCHECK) != before; })) return 0;
    Complain(Format("check box %s did not change on a click", args[1]));
    return 1;
}

// key TITLE KEY: one key (tab, shift+tab, space, down, up, home, end, enter,
// escape) typed into the window.
int Key(const char* const* args) {
    HWND window = FindOrComplain(args[0]);
    const NamedKey* key = FindKey(args[1]);
    if (window == nullptr || key == nullptr || !BringForward(window)) return 1;
    return TypeKey(*key) ? 0 : 1;
}

// walk TITLE KEY COUNT: types the key COUNT times and says the focused
// control after each, waiting for the focus to move (at most a second).
int Walk(const char* const* args) {
    HWND main = FindOrComplain(args[0]);
    const NamedKey* key = FindKey(args[1]);
    if (main == nullptr || key == nullptr || !BringForward(main)) return 1;
    const int count = std::atoi(args[2]);
    std::string line = "focus " + FocusOf(main) + ":";
    for (int i = 0; i < count; ++i) {
        const std::string before = FocusOf(main);
        if (!TypeKey(*key)) {
            Say(line);
            return 1;
        }
        std::string now = before;
        WaitUntil(Allowed(1000), [&] { return (now = FocusOf(main)) != before; }, 10);
        line += " " + now;
    }
    Say(line);
    return 0;
}

// choose TITLE ITEM: picks an item of the port list the way a user does
// with mouse and keyboard: a click drops the list down, Home or End and the
// arrow keys go to the item, Enter takes it.
int Choose(const char* const* args) {
    HWND main = FindOrComplain(args[0]);
    if (main == nullptr) return 1;
    HWND list = GetDlgItem(main, PortListId);
    const std::wstring item = FromWindows1252(args[1]);
    const int count = static_cast<int>(Ask(list, CB_GETCOUNT));
    int index = -1;
    for (int i = 0; i < count && index < 0; ++i)
        if (ItemOf(list, i) == item) index = i;
    if (index < 0) {
        Complain(Format("the port list has no item \"%s\"", args[1]));
        return 1;
    }
    if (!BringForward(main) || !ClickWindow(list)) return 1;
    if (!WaitUntil(Allowed(5000), [list] { return Ask(list, CB_GETDROPPEDSTATE) == TRUE; })) {
        Complain("a click did not drop the port list down");
        return 1;
    }
    const bool fromTop = index <= count - 1 - index;
    bool typed = TypeKey(*FindKey(fromTop ? "home" : "end"));
    const int steps = fromTop ? index : count - 1 - index;
    for (int i = 0; i < steps; ++i) typed = typed && TypeKey(*FindKey(fromTop ? "down" : "up"));
    typed = typed && TypeKey(*FindKey("enter"));
    if (!typed) return 1;
    if (WaitUntil(Allowed(5000), [list, index] {
            return Ask(list, CB_GETDROPPEDSTATE) == FALSE && Ask(list, CB_GETCURSEL) == index;
        }))
        return 0;
    Complain(Format("the port list shows %s, not \"%s\"", Printable(TextOf(list)).c_str(), args[1]));
    return 1;
}

// The error box once it shows: a dialog is found by its title while hidden,
// before its text and button are made.
bool Shown(HWND box) { return box != nullptr && IsWindowVisible(box); }

// error-box TITLE SECONDS: waits for the error box, then checks its caption,
// text, single OK button and missing icon, and that the main window TITLE
// takes no input while it shows.
int ErrorBox(const char* const* args) {
    HWND box = nullptr;
    if (!WaitUntil(Milliseconds(args[1]), [&box] { return Shown(box = FindTitled(ErrorCaption)); })) {
        Complain(Format("no error box within %s s", args[1]));
        return 1;
    }
    const int mismatches = CheckErrorBox(box, FindTitled(args[0]));
    Say(Format("error box %s: %d mismatch(es)", mismatches == 0 ? "ok" : "wrong", mismatches));
    return mismatches == 0 ? 0 : 1;
}

// screenshot TITLE FILE: the window as it stands on the screen, frame and
// all, saved as a 24-bit BMP.
int Screenshot(const char* const* args) {
    HWND window = FindOrComplain(args[0]);
    if (window == nullptr || !SaveWindowPicture(window, args[1])) return 1;
    RECT r;
    GetWindowRect(window, &r);
    Say(Format("%ldx%ld at (%ld,%ld)", r.right - r.left, r.bottom - r.top, r.left, r.top));
    return 0;
}

// ping TITLE COUNT GAP_MS TIMEOUT_MS: COUNT round trips of WM_NULL to the
// window, GAP_MS apart, each allowed TIMEOUT_MS; says "ping <answered>
// <unanswered> <median us> <max us>".
int Ping(const char* const* args) {
    HWND main = FindOrComplain(args[0]);
    if (main == nullptr) return 1;
    const int count = std::atoi(args[1]), gapMs = std::atoi(args[2]);
    const UINT timeoutMs = static_cast<UINT>(std::atoi(args[3]));
    std::vector<double> trips;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const double start = NowMs();
        if (SendTimed(main, WM_NULL, 0, 0, timeoutMs)) trips.push_back((NowMs() - start) * 1000.0);
        else ++failed;
        if (gapMs > 0) Sleep(static_cast<DWORD>(gapMs));
    }
    std::sort(trips.begin(), trips.end());
    const double median = trips.empty() ? 0 : trips[trips.size() / 2];
    const double most = trips.empty() ? 0 : trips.back();
    Say(Format("ping %d %d %.0f %.0f", static_cast<int>(trips.size()), failed, median, most));
    return 0;
}

// Presses OK on the error box and waits until it is gone. Returns "" or
// what went wrong.
std::string DismissErrorBox(HWND box) {
    HWND ok = GetDlgItem(box, ErrorOkId);
    if (ok == nullptr) return "error box without its OK button";
    SendTimed(ok, BM_CLICK, 0, 0, Allowed(DriveAnswerMs));
    if (!WaitUntil(Allowed(10000), [box] { return !IsWindow(box); }, 5))
        return Format("error box still up %.0f s after OK", Allowed(10000) / 1000.0);
    return "";
}

// One press of SetComPort with ComNUMBER chosen. Returns "" once the program
// has taken it up, else what did not answer.
std::string PressFor(HWND main, int number) {
    HWND list = GetDlgItem(main, PortListId), button = GetDlgItem(main, SetComPortId);
    const WPARAM item = static_cast<WPARAM>(number - 1);
    if (list == nullptr || !SendTimed(list, CB_SETCURSEL, item, 0, Allowed(DriveAnswerMs)))
        return "port list did not answer";
    if (button == nullptr || !SendTimed(button, BM_CLICK, 0, 0, Allowed(DriveAnswerMs)))
        return "SetComPort did not answer";
    // The first round trip may be served before the program has taken up the
    // press; by the second one the change has run, or its error box is up.
    for (int trip = 0; trip < 2; ++trip) {
        if (!SendTimed(main, WM_NULL, 0, 0, Allowed(DriveAnswerMs))) return "main window did not answer";
    }
    return "";
}

// One port change: the list set to ComNUMBER, the button pressed. Returns ""
// when it went as expected, else what went wrong. Under load Wine now and
// then refuses to open a port again a few milliseconds after it was closed
// (the program closed it, the board saw the close, and yet the open fails);
// the program then rightly shows its error box. Such a refusal is pressed
// away, counted in `refused` and the change made once more; a second refusal
// in a row is a fault.
std::string ChangePort(HWND main, int number, bool expectBox, int& boxes, int& refused) {
    std::string why = PressFor(main, number);
    if (!why.empty()) return why;
    if (!expectBox) {
        HWND box = FindTitledOfProcess(ErrorCaption, main);
        if (box == nullptr) return "";
        ++refused;
        if (!WaitUntil(Allowed(10000), [box] { return Shown(box); }, 5))
            return Format("error box not shown within %.0f s", Allowed(10000) / 1000.0);
        why = DismissErrorBox(box);
        if (!why.empty()) return why;
        why = PressFor(main, number);
        if (!why.empty()) return why;
        if (FindTitledOfProcess(ErrorCaption, main) != nullptr)
            return "error box after a change to a port that exists, twice in a row";
        return "";
    }
    HWND box = nullptr;
    if (!WaitUntil(Allowed(10000), [&] { return Shown(box = FindTitledOfProcess(ErrorCaption, main)); }, 5))
        return Format("no error box within %.0f s", Allowed(10000) / 1000.0);
    ++boxes;
    return DismissErrorBox(box);
}

// changes TITLE COUNT GOOD BAD: COUNT port changes alternating ComGOOD and
// ComBAD; each change to BAD must bring the error box, which is pressed away,
// each change to GOOD none (but see ChangePort). Says "changes <done> <boxes>
// <ms> <good ms> <bad ms> <refused>": the time in all and in each kind of
// change, and the reopens of GOOD that Wine refused once.
int Changes(const char* const* args) {
    HWND main = FindOrComplain(args[0]);
    if (main == nullptr) return 1;
    const int count = std::atoi(args[1]), good = std::atoi(args[2]), bad = std::atoi(args[3]);
    int boxes = 0, refused = 0;
    const double start = NowMs();
    double spent[2] = {0, 0};
    for (int i = 0; i < count; ++i) {
        const bool toBad = i % 2 == 1;
        const double before = NowMs();
        const std::string why = ChangePort(main, toBad ? bad : good, toBad, boxes, refused);
        spent[toBad] += NowMs() - before;
        if (!why.empty()) {
            Complain(Format("change %d (Com%d): %s", i + 1, toBad ? bad : good, why.c_str()));
            return 1;
        }
    }
    Say(Format("changes %d %d %.0f %.0f %.0f %d", count, boxes, NowMs() - start, spent[0], spent[1], refused));
    return 0;
}

}  // namespace

const Command Commands[] = {
    {"wait", 2, "wait TITLE SECONDS     until a window with that title exists", Wait},
    {"gone", 2, "gone TITLE SECONDS     until no window with that title exists", Gone},
    {"absent", 2, "absent TITLE SECONDS   no window with that title appears meanwhile", Absent},
    {"ready", 2, "ready TITLE SECONDS    until serio8's window with that title has all its controls", Ready},
    {"close", 1, "close TITLE            post WM_CLOSE to the window", Close},
    {"click", 2, "click TITLE ID         send BM_CLICK to its button with control id ID", Click},
    {"dismiss", 3, "dismiss TITLE ID SECONDS  click button ID, wait until that window is gone", Dismiss},
    {"enabled", 2, "enabled TITLE 0|1      the window is disabled (0) or enabled (1)", Enabled},
    {"takes-input", 2, "takes-input TITLE SECONDS  until the window is enabled, in front and active",
     TakesInputCommand},
    {"check-layout", 1, "check-layout TITLE     the main window and its controls against their tables",
     CheckLayoutCommand},
    {"boxes", 1, "boxes TITLE            print the output and input boxes' check marks as bytes", Boxes},
    {"wait-inputs", 3, "wait-inputs TITLE HH SECONDS  until the input boxes show the byte HH", WaitInputs},
    {"set-check", 3, "set-check TITLE ID 0|1 set a box's check mark as the program would", SetCheck},
    {"set-outputs", 2, "set-outputs TITLE HH   set the output boxes' marks to the byte HH likewise", SetOutputs},
    {"focus", 1, "focus TITLE            print the control with the keyboard focus", Focus},
    {"press", 2, "press TITLE ID         a mouse click on control ID", Press},
    {"toggle", 2, "toggle TITLE ID        a mouse click on check box ID, until its mark turns", Toggle},
    {"key", 2, "key TITLE KEY          type tab, shift+tab, space, down, up, home, end, enter or escape", Key},
    {"walk", 3, "walk TITLE KEY COUNT   type KEY COUNT times, print the focus after each", Walk},
    {"choose", 2, "choose TITLE ITEM      pick ITEM in the port list with mouse and keys", Choose},
    {"error-box", 2, "error-box TITLE SECONDS  wait for the port error box and check it and TITLE", ErrorBox},
    {"screenshot", 2, "screenshot TITLE FILE  save the window as it stands on the screen as a BMP", Screenshot},
    {"ping", 4, "ping TITLE COUNT GAP_MS TIMEOUT_MS  COUNT timed round trips of WM_NULL, print median and max",
     Ping},
    {"changes", 4, "changes TITLE COUNT GOOD BAD  COUNT port changes alternating ComGOOD and ComBAD (error box)",
     Changes},
};

const int CommandCount = sizeof Commands / sizeof Commands[0];
