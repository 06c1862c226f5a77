// The window driver (see driver.h).
#include "driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Extra milliseconds that Allowed adds to every native limit; it stays 0 unless SetSlowMs is
// called.
DWORD SlowMs = 0;
// Once CollectSayings sets this, Say and Complain keep their lines in Said and Complaints rather
// than printing them, until TakeAnswer empties both.
bool Collecting = false;
std::vector<std::string> Said;
std::vector<std::string> Complaints;

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    // The separator goes only between lines: {"a", "b"} gives "a; b", and an empty list gives "".
    for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
    return text;
}

}  // namespace

void Say(const std::string& line) {
    if (Collecting) Said.push_back(line);
    else std::printf("%s\n", line.c_str());
}

void Complain(const std::string& why) {
    if (Collecting) Complaints.push_back(why);
    else std::fprintf(stderr, "uiauto: %s\n", why.c_str());
}

std::string Format(const char* format, ...) {
    // vsnprintf truncates anything longer than 511 characters, so a long message comes back
    // shortened rather than overrunning.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string SystemMessage(DWORD error) {
    char text[256] = "";
    // FormatMessageA returns 0 when it has no text for the code, so `words` ends up empty and the
    // fallback wording is used.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    // Windows ends its messages with a period and CR LF; trimming them gives, e.g., "The system
    // cannot find the file specified (error 2)".
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    return Format("%s (error %lu)", words.empty() ? "no text for it" : words.c_str(), error);
}

void CollectSayings() { Collecting = true; }

std::string TakeAnswer(bool succeeded) {
    std::string answer;
    if (succeeded) {
        answer = Said.empty() ? "ok" : Joined(Said);
    } else {
        // Why first; then what it found, e.g. the mismatches of a check.
        std::vector<std::string> all = Complaints;
        all.insert(all.end(), Said.begin(), Said.end());
        answer = "error " + (all.empty() ? std::string("failed") : Joined(all));
    }
    // Both lists are emptied so the next command's answer starts fresh.
    Said.clear();
    Complaints.clear();
    return answer;
}

void SetSlowMs(DWORD ms) { SlowMs = ms; }

DWORD Allowed(DWORD nativeMs) { return nativeMs + SlowMs; }

// "1.5" gives 1500; text that is not a number gives 0.
DWORD Milliseconds(const char* seconds) { return static_cast<DWORD>(std::atof(seconds) * 1000.0); }

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    // Ticks divided by ticks per second, times 1000; doubles avoid integer overflow of the
    // counter.
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

HWND FindTitled(const char* title) { return FindWindowA(nullptr, title); }

HWND FindOrComplain(const char* title) {
    HWND window = FindTitled(title);
    if (window == nullptr) Complain(Format("no window titled \"%s\"", title));
    return window;
}

HWND ControlOrComplain(const char* title, const char* id, HWND* window) {
    HWND parent = FindOrComplain(title);
    if (window != nullptr) *window = parent;
    if (parent == nullptr) return nullptr;
    // The id is parsed as decimal, e.g. "38" names the port list.
    HWND control = GetDlgItem(parent, std::atoi(id));
    if (control == nullptr) Complain(Format("\"%s\" has no control %s", title, id));
    return control;
}

HWND FindTitledOfProcess(const char* title, HWND sibling) {
    HWND window = FindTitled(title);
    DWORD owner = 0, process = 0;
    // The title match alone may find another program's window; it counts only when its process is
    // that of `sibling`.
    if (window != nullptr) GetWindowThreadProcessId(window, &owner);
    GetWindowThreadProcessId(sibling, &process);
    return window != nullptr && owner == process ? window : nullptr;
}

bool SendTimed(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* answer) {
    DWORD_PTR result = 0;
    // Returns false both on timeout and on failure, and the result is then not an answer.
    const bool answered = SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, timeoutMs, &result) != 0;
    if (answer != nullptr) *answer = static_cast<LRESULT>(result);
    return answered;
}

LRESULT Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT answer = 0;
    return SendTimed(window, message, wParam, lParam, Allowed(AnswerMs), &answer) ? answer : -1;
}

std::wstring TextOf(HWND window) {
    wchar_t buffer[512] = L"";
    // wParam counts wide characters, so text longer than 511 is cut.
    Ask(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

std::wstring ItemOf(HWND list, int index) {
    const LRESULT length = Ask(list, CB_GETLBTEXTLEN, index);
    // CB_GETLBTEXT takes no buffer size, so a length over 500 is refused before it could overrun
    // the 512-character buffer; -1 covers both CB_ERR and no answer.
    if (length < 0 || length > 500) return L"<none>";
    wchar_t buffer[512] = L"";
    Ask(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

RECT ClientRectOf(HWND control, HWND parent) {
    RECT r;
    GetWindowRect(control, &r);
    // The RECT is read as two POINTs (top-left, bottom-right) and both are mapped from screen to
    // `parent` client coordinates.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string FocusOf(HWND main) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) return "unknown";
    if (info.hwndFocus == nullptr || info.hwndFocus == main) return "none";
    // Walks up from the focus to the direct child of `main`, so focus on a grandchild reports that
    // child's id.
    for (HWND w = info.hwndFocus; w != nullptr; w = GetParent(w))
        if (GetParent(w) == main) return Format("%d", GetDlgCtrlID(w));
    return "other";
}

std::wstring FromWindows1252(const std::string& text) {
    if (text.empty()) return L"";
    std::wstring wide(text.size(), L'\0');
    // Code page 1252 is named explicitly, not the system's, and is one character per byte, so the
    // byte count is enough room.
    const int n = MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                      static_cast<int>(wide.size()));
    // A failed conversion returns 0, leaving an empty string.
    wide.resize(n > 0 ? n : 0);
    return wide;
}

std::string Printable(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        char byte = '?';
        BOOL lost = FALSE;
        WideCharToMultiByte(1252, 0, &c, 1, &byte, 1, nullptr, &lost);
        if (lost) out += Format("\\u%04X", static_cast<unsigned>(c));
        else if (static_cast<unsigned char>(byte) < 0x20 || static_cast<unsigned char>(byte) >= 0x7F)
            out += Format("\\x%02X", static_cast<unsigned char>(byte));
        else out += byte;
    }
    return "\"" + out + "\"";
}
