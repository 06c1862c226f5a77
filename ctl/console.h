// What serio8ctl needs of its platform besides the port: the handler that
// turns the user's interrupt into AskStop (stop.h), a clock, a sleep, and
// which words of platformtext.h apply. One source file per platform, chosen
// in ctl/CMakeLists.txt.
#ifndef SERIO8_CTL_CONSOLE_H
#define SERIO8_CTL_CONSOLE_H

#include "platformtext.h"

// Makes the user's interrupt (Ctrl+C, Ctrl+Break, the console closing; on
// POSIX systems SIGINT, SIGTERM and SIGHUP) ask the run to stop instead of
// ending the process.
void InstallStopHandler();

// Tells the handler whether the port is open: where the platform ends the
// process once the handler returns (a console closing), the handler first
// gives the run time to close it.
void NotePortOpen(int open);

// Gives up the processor for about this many milliseconds.
void SleepMilliseconds(int milliseconds);

// How this platform names its ports, and what serio8ctl says of them.
const PlatformText& ThisPlatform();

#endif
