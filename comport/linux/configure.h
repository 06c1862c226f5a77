// The line settings of an open port, written through termios.
#ifndef SERIO8_COMPORT_LINUX_CONFIGURE_H
#define SERIO8_COMPORT_LINUX_CONFIGURE_H

#include <cstdint>

#include "backend.h"
#include "mode.h"

struct termios;

// Raw mode, the receiver on, modem control lines ignored for open and read
// (CLOCAL), no hang-up on close (HUPCL off: the lines stay as last set), no
// flow control, then the settings (nullptr: speed and framing as the port
// has them) and the preset (nullptr: none). false when the driver refused.
bool ConfigureLine(int descriptor, const LineSettings* settings, const HandshakePreset* preset);

// What ConfigureLine writes, made from what the port has in `t`; `custom`
// true when the settings' rate has no termios constant (SetCustomBaud's).
// false when cfsetspeed refuses the rate.
bool MakeLineTermios(termios& t, const LineSettings* settings, const HandshakePreset* preset, bool& custom);

// The XON and XOFF characters, nothing else. false, the port untouched, when
// its settings cannot be read; false also when they cannot be written.
bool SetFlowCharacters(int descriptor, uint8_t xonChar, uint8_t xoffChar);

// A rate that termios has no constant for, through Linux's termios2 (its own
// file: its header and <termios.h> cannot meet). false when refused.
bool SetCustomBaud(int descriptor, uint32_t baud);

#endif
