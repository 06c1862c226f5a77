// serio8ctl's platform on POSIX systems: signal handlers and nanosleep.
#include "console.h"
#include "stop.h"

#include <signal.h>
#include <time.h>

namespace {

void OnSignal(int) { AskStop(); }

// SIGINT is Ctrl+C, SIGTERM what kill and service managers send, SIGHUP the
// terminal closing: each asks the run to stop, so that it leaves through
// the exit that closes the port.
const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void InstallStopHandler() {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART: a sleep or a request that the signal interrupts
    // returns, and the run looks at the stop flag at once.
    action.sa_flags = 0;
    for (const int signal : StopSignals) sigaction(signal, &action, nullptr);
}

// The signal handler returns and the run goes on to its own exit: nothing
// waits for the port to close.
void NotePortOpen(int) {}

// One nanosleep: a signal that cuts it short ends the sleep, and the caller
// looks at the stop flag.
void SleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0) return;
    const timespec wait = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
    nanosleep(&wait, nullptr);
}

const PlatformText& ThisPlatform() { return PosixText; }
