// The settings of a virtual board and of the port in front of it, by the
// names its control file gives them (tests/vboard/README.md lists them; the
// Python writers are tests/serio8tools/control.py). One table here holds every
// key, so the virtual board, the test double and serio8ctl's simulated boards
// (ctl/sim.cpp, whose options name these keys) read the same definitions.
#ifndef SERIO8_SETTINGS_H
#define SERIO8_SETTINGS_H

#include "board.h"
#include "port.h"

struct BoardSettings {
    bool loopback = false;   // inputs loopback
    int inputs = 0;          // inputs HH, D7..D0
    bool fail = false;       // fail 0|1: every request fails
    long delayUs = 0;        // delay_us N: every request
    long changeUs = 0;       // change_us N: each line change
    long statusUs = 0;       // status_us N: each status read
    long frameErrors = 0;    // frame_errors N: the port's running count of framing errors
    PortBehaviour port;      // status, status_period_us, status_after_change_us, break, rts_waits_for_dtr
    BoardFaults faults;      // output_stuck0/1, input_stuck0/1, output_swap, input_swap, dcd_wired
};

// Sets one key from its text. Returns false for an unknown key or a value
// the key does not take; the settings are then unchanged.
bool BoardSettingApply(BoardSettings& settings, const char* key, const char* value);

// The keys in the table's order, for tests and messages; nullptr past the end.
const char* BoardSettingKey(int index);

// The key's value in the control file's own words (e.g. "cached", "A5",
// "-1"), written into text (size bytes with the NUL); false for an unknown key.
bool BoardSettingText(const BoardSettings& settings, const char* key, char* text, int size);

#endif
