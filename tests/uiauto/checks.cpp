// The layout and error-box checks (see checks.h).
#include "checks.h"

#include "driver.h"
#include "layout.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Counts mismatches and says each as it is found.
struct Findings {
    int count = 0;
    void Mismatch(const std::string& what, const std::string& got, const std::string& expected) {
        ++count;
        Say("mismatch: " + what + ": got " + got + ", expected " + expected);
    }
    void Compare(const std::string& what, long long got, long long expected, const char* format = "%lld") {
        if (got != expected) Mismatch(what, Format(format, got), Format(format, expected));
    }
    void CompareText(const std::string& what, const std::wstring& got, const std::wstring& expected) {
        if (got != expected) Mismatch(what, Printable(got), Printable(expected));
    }
    static void Note(const std::string& what) { Say("note: " + what); }
};

std::string RectText(const RECT& r) {
    return Format("(%ld,%ld %ldx%ld)", r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void CheckMainWindow(HWND main, Findings& found) {
    // The bytes as the program gave them (the system's code page is 1252 here).
    char title[256] = "";
    GetWindowTextA(main, title, sizeof title);
    if (std::strcmp(title, MainTitle) != 0)
        found.Mismatch("window title", Printable(FromWindows1252(title)), Printable(FromWindows1252(MainTitle)));
    const DWORD style = static_cast<DWORD>(GetWindowLongW(main, GWL_STYLE));
    found.Compare("window style", style & ~MainStyleAdded, MainStyle, "0x%08llX");
    found.Compare("window extended style", static_cast<DWORD>(GetWindowLongW(main, GWL_EXSTYLE)) & ~MainExStyleAdded,
                  0, "0x%08llX");
    RECT outer;
    GetWindowRect(main, &outer);
    found.Compare("window left", outer.left, MainPosition.x);
    found.Compare("window top", outer.top, MainPosition.y);
    RECT client;
    GetClientRect(main, &client);
    found.Compare("client width", client.right, MainClientSize.cx);
    found.Compare("client height", client.bottom, MainClientSize.cy);
    found.Compare("menu", GetMenu(main) != nullptr, 0);
}

// The font. Under Wine another process gets no answer to WM_GETFONT; where
// it gets one, it must be the stock DEFAULT_GUI_FONT.
void CheckFont(HWND control, const std::string& what, Findings& found, int& unreadable) {
    const LRESULT font = Ask(control, WM_GETFONT);
    if (font == 0 || font == -1) {
        ++unreadable;
        return;
    }
    if (reinterpret_cast<HGDIOBJ>(font) != GetStockObject(DEFAULT_GUI_FONT))
        found.Mismatch(what + " font", Format("0x%X", static_cast<int>(font)), "DEFAULT_GUI_FONT");
}

// A combo box sets the height of its closed field from its font. A combo box
// of the same style made here with DEFAULT_GUI_FONT must be as high as the
// program's; one with the system font tells whether this says anything.
void CheckListFieldHeight(HWND list, Findings& found) {
    RECT r;
    GetWindowRect(list, &r);
    const int got = r.bottom - r.top;
    HWND probe = CreateWindowExA(WS_EX_CLIENTEDGE, "ComboBox", "", CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_VSCROLL,
                                 0, 0, 80, ListDropHeight, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (probe == nullptr) {
        Findings::Note("could not make a combo box to compare the port list's font with");
        return;
    }
    GetWindowRect(probe, &r);
    const int systemFont = r.bottom - r.top;
    SendMessageA(probe, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    GetWindowRect(probe, &r);
    const int guiFont = r.bottom - r.top;
    DestroyWindow(probe);
    found.Compare("port list field height (set by its font: DEFAULT_GUI_FONT)", got, guiFont);
    if (guiFont == systemFont)
        Findings::Note("the system font gives the port list the same height: its font is not told apart");
}

// The drop-down list of a combo box: a window of class ComboLBox of the same
// thread. (GetComboBoxInfo does not reach into another process under Wine.)
HWND DropDownListOf(HWND list) {
    struct Search {
        static BOOL CALLBACK Visit(HWND window, LPARAM found) {
            char windowClass[32] = "";
            GetClassNameA(window, windowClass, sizeof windowClass);
            if (lstrcmpiA(windowClass, "ComboLBox") != 0) return TRUE;
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        }
    };
    HWND found = nullptr;
    EnumThreadWindows(GetWindowThreadProcessId(list, nullptr), Search::Visit, reinterpret_cast<LPARAM>(&found));
    if (found == nullptr) EnumChildWindows(list, Search::Visit, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The style bits a combo box hands to its drop-down list must be on one of
// the two; the list's border is the combo box's own doing, so only its
// scroll bar tells what the program asked for.
void CheckPortListStyle(HWND list, const ExpectedControl& want, Findings& found) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(list, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(list, GWL_EXSTYLE));
    HWND drop = DropDownListOf(list);
    const bool haveInfo = drop != nullptr;
    const DWORD dropStyle = haveInfo ? static_cast<DWORD>(GetWindowLongW(drop, GWL_STYLE)) : 0;
    found.Compare("control 38 style", style & ~ListMovedStyle, want.style & ~ListMovedStyle, "0x%08llX");
    if ((style & WS_VSCROLL) == 0) {
        if (!haveInfo)
            Findings::Note("WS_VSCROLL is off the port list and its drop-down list cannot be found");
        else if ((dropStyle & WS_VSCROLL) == 0)
            found.Mismatch("control 38 WS_VSCROLL", "on neither the port list nor its drop-down list", "on one");
        else
            Findings::Note("WS_VSCROLL and WS_BORDER: the system moved them to the drop-down list");
    }
    found.Compare("control 38 extended style", exStyle & ~ListMovedExStyle, want.exStyle & ~ListMovedExStyle,
                  "0x%08llX");
    if ((exStyle & ListMovedExStyle) == 0)
        Findings::Note("WS_EX_CLIENTEDGE: the system took it off the port list, which draws its own edge");
}

void CheckPortItems(HWND list, Findings& found) {
    found.Compare("port list item count", Ask(list, CB_GETCOUNT), PortCount);
    for (int index = 0; index < PortCount; ++index) {
        wchar_t name[16];
        std::swprintf(name, sizeof name / sizeof name[0], L"Com%d", index + 1);
        found.CompareText(Format("port list item %d", index), ItemOf(list, index), name);
    }
    found.Compare("port list selection", Ask(list, CB_GETCURSEL), StartPortIndex);
    found.CompareText("port list text", TextOf(list), FromWindows1252(Format("Com%d", StartPortIndex + 1)));
    // The height dropped down (CB_GETDROPPEDCONTROLRECT) would need a
    // pointer into this process, which Wine does not carry across.
    Findings::Note("the port list's height dropped down is not checked from another process");
}

void CheckControls(HWND main, Findings& found) {
    // The children in Z order, which is the order of their creation.
    std::string gotOrder, wantOrder;
    for (HWND child = GetWindow(main, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        gotOrder += Format(" %d", GetDlgCtrlID(child));
    for (int i = 0; i < ExpectedControlCount; ++i) wantOrder += Format(" %d", ExpectedControls[i].id);
    if (gotOrder != wantOrder) found.Mismatch("controls in creation order", "[" + gotOrder + " ]", "[" + wantOrder + " ]");

    int unreadableFonts = 0;
    for (int i = 0; i < ExpectedControlCount; ++i) {
        const ExpectedControl& want = ExpectedControls[i];
        const RECT wantRect = {want.x, want.y, want.x + want.width, want.y + want.height};
        const std::string name = Format("control %d", want.id);
        HWND control = GetDlgItem(main, want.id);
        if (control == nullptr) {
            found.Mismatch(name, "missing", "present");
            continue;
        }
        char windowClass[64] = "";
        GetClassNameA(control, windowClass, sizeof windowClass);
        found.CompareText(name + " class", FromWindows1252(windowClass), FromWindows1252(want.windowClass));
        RECT rect = ClientRectOf(control, main);
        if (want.id == PortListId) {
            // The field's height is the system's; 400 is the dropped-down list.
            CheckPortListStyle(control, want, found);
            rect.bottom = rect.top + want.height;
        } else {
            found.Compare(name + " style", static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)), want.style,
                          "0x%08llX");
            found.Compare(name + " extended style", static_cast<DWORD>(GetWindowLongW(control, GWL_EXSTYLE)),
                          want.exStyle, "0x%08llX");
            found.CompareText(name + " text", TextOf(control), FromWindows1252(want.text));
        }
        if (!EqualRect(&rect, &wantRect)) found.Mismatch(name + " rectangle", RectText(rect), RectText(wantRect));
        const bool shouldTakeInput = (want.style & WS_DISABLED) == 0;
        found.Compare(name + " enabled", IsWindowEnabled(control) != 0, shouldTakeInput);
        CheckFont(control, name, found, unreadableFonts);
    }
    if (unreadableFonts > 0)
        Findings::Note(Format("WM_GETFONT gets no answer from another process for %d controls: their fonts "
                              "are not checked here", unreadableFonts));
    HWND list = GetDlgItem(main, PortListId);
    if (list != nullptr) {
        CheckListFieldHeight(list, found);
        CheckPortItems(list, found);
    }
}

}  // namespace

int CheckLayout(HWND main) {
    Findings found;
    CheckMainWindow(main, found);
    CheckControls(main, found);
    return found.count;
}

int CheckErrorBox(HWND box, HWND main) {
    Findings found;
    wchar_t caption[128] = L"";
    GetWindowTextW(box, caption, 128);
    found.CompareText("error box caption", caption, FromWindows1252(ErrorCaption));
    std::vector<std::wstring> texts;
    std::string buttons;
    int icons = 0;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        char windowClass[64] = "";
        GetClassNameA(child, windowClass, sizeof windowClass);
        const DWORD style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
        if (lstrcmpiA(windowClass, "Button") == 0)
            buttons += Format(" %d", GetDlgCtrlID(child)) + "=" + Printable(TextOf(child));
        else if (lstrcmpiA(windowClass, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            // Wine keeps an empty icon field in every box; only an image in it counts.
            const LRESULT icon = Ask(child, STM_GETICON);
            if (icon != 0 && icon != -1) ++icons;
        }
        else if (lstrcmpiA(windowClass, "Static") == 0 && !TextOf(child).empty())
            texts.push_back(TextOf(child));
    }
    if (texts.size() != 1)
        found.Mismatch("error box texts", Format("%d", static_cast<int>(texts.size())), "1");
    else
        found.CompareText("error box text", texts[0], FromWindows1252(ErrorText));
    const std::string wantButtons = Format(" %d=\"OK\"", ErrorOkId);
    if (buttons != wantButtons) found.Mismatch("error box buttons", "[" + buttons + " ]", "[" + wantButtons + " ]");
    found.Compare("error box icons", icons, 0);
    if (main == nullptr) found.Mismatch("main window", "missing", "present");
    else found.Compare("main window enabled while the error box shows", IsWindowEnabled(main) != 0, 0);
    return found.count;
}
