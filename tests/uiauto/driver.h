// The window driver: finding another program's windows and controls, asking
// them with a time limit, waiting until something holds, and what a command
// says back. Nothing here knows serio8; layout.h does.
#ifndef UIAUTO_DRIVER_H
#define UIAUTO_DRIVER_H

#include <windows.h>

#include <string>

// ---- What a command says ------------------------------------------------
// A single command prints its answer on stdout and why it could not act on
// stderr, each a line as it comes. The command loop collects both instead and
// answers with one line when the command is done (see uiauto.cpp).

void Say(const std::string& line);
void Complain(const std::string& why);
std::string Format(const char* format, ...);
// Windows' own words for an error code of GetLastError, with the number.
std::string SystemMessage(DWORD error);

// For the loop: from here on what commands say is kept, not printed.
void CollectSayings();
// What the last command said as one line: its answer when it succeeded
// ("ok" when it said nothing), "error " and why when it failed. Forgets it.
std::string TakeAnswer(bool succeeded);

// ---- Waiting ------------------------------------------------------------

const DWORD StepMs = 50;

// An emulated program (the 32-bit build on a 64-bit-only kernel) is slow in
// everything it does, so each limit on the driven program is this much longer
// there: --slow SECONDS, which the tests take from their slow-start setting
// (serio8tools.wine); 0 for a native program.
void SetSlowMs(DWORD ms);
// A limit on the driven program: `nativeMs`, plus the time set by SetSlowMs.
DWORD Allowed(DWORD nativeMs);

// Asks `done` until it holds, sleeping `stepMs` between looks; false when it
// still does not after `limitMs`. The limit counts the time slept, so a busy
// machine stretches a wait rather than cutting it short.
template <class Done>
bool WaitUntil(DWORD limitMs, Done done, DWORD stepMs = StepMs) {
    for (DWORD waited = 0;; waited += stepMs) {
        if (done()) return true;
        if (waited >= limitMs) return false;
        Sleep(stepMs);
    }
}

// A command line's SECONDS as milliseconds.
DWORD Milliseconds(const char* seconds);

// Milliseconds of the performance counter, for measuring.
double NowMs();

// ---- Finding ------------------------------------------------------------

// The visible or hidden top-level window with exactly this title, or null.
HWND FindTitled(const char* title);
// The same, complaining when there is none.
HWND FindOrComplain(const char* title);
// Control `id` (a decimal string) of the window titled `title`, complaining
// when either is missing; the window goes to *window when asked for.
HWND ControlOrComplain(const char* title, const char* id, HWND* window = nullptr);
// The top-level window with this title that belongs to the process of
// `sibling`, or null.
HWND FindTitledOfProcess(const char* title, HWND sibling);

// ---- Asking -------------------------------------------------------------

// A message another program does not answer within this time (Allowed, so
// longer for an emulated program) counts as no answer.
const UINT AnswerMs = 5000;

// Sends the message and waits at most `timeoutMs` for the answer; false when
// none came.
bool SendTimed(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
               LRESULT* answer = nullptr);
// The answer to the message, or -1 when none came within Allowed(AnswerMs).
LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// The window text as the window itself gives it (WM_GETTEXT), which for a
// drop-down list is its selected item.
std::wstring TextOf(HWND window);
// Item `index` of a combo box, or "<none>".
std::wstring ItemOf(HWND list, int index);
// The control's rectangle in the client area of `parent`.
RECT ClientRectOf(HWND control, HWND parent);
// The child of `main` that has the keyboard focus, by the window thread's own
// account: its identifier, "none" when the focus is on the main window itself
// or nowhere, "other" when it is on some other window.
std::string FocusOf(HWND main);

// ---- Text ---------------------------------------------------------------

// Text as a program wrote it in Windows-1252, whatever code page the system
// runs with.
std::wstring FromWindows1252(const std::string& text);
// For printing: quoted, Windows-1252 with every byte outside ASCII as \xNN.
std::string Printable(const std::wstring& text);

#endif
