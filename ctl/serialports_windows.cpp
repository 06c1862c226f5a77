// The serial ports of a Windows machine, from the registry's map of serial
// devices (serialports.h).
#include "serialports.h"

#include "why.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct SerialPort {
    std::string name;    // "COM3"
    std::string device;  // the driver's device, "\Device\Serial0"
    long number;         // 3
};

// Every driver of serial ports enters each of its ports here, plugged in
// now, under its device's name, the port's name as the value.
const char SerialMap[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const DWORD MostValues = 1024;

std::vector<SerialPort> FindPorts() {
    std::vector<SerialPort> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SerialMap, 0, KEY_READ, &key) != ERROR_SUCCESS) return ports;
    for (DWORD i = 0; i < MostValues; ++i) {
        char device[256];
        DWORD deviceLength = sizeof device;
        BYTE data[64];
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, i, device, &deviceLength, nullptr, &type, data, &dataLength);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        data[dataLength] = 0;
        const char* name = reinterpret_cast<const char*>(data);
        const long number = std::strlen(name) > 3 ? std::strtol(name + 3, nullptr, 10) : 0;
        ports.push_back(SerialPort{name, device, number});
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(),
              [](const SerialPort& a, const SerialPort& b) { return a.number < b.number; });
    return ports;
}

const int NamesInMessage = 8;

std::string PortNames(long) {
    const std::vector<SerialPort> ports = FindPorts();
    std::string text;
    for (size_t i = 0; i < ports.size() && i < static_cast<size_t>(NamesInMessage); ++i) {
        text += (i > 0 ? ", " : "") + ports[i].name;
    }
    if (ports.size() > static_cast<size_t>(NamesInMessage)) text += ", ... (serio8ctl --list)";
    return text;
}

std::string SystemWords(long code) {
    char words[64];
    std::snprintf(words, sizeof words, "system error %ld", code);
    return words;
}

// What each cause's message names, when it can be found: the system holds
// no word on the group or the program behind a refusal.
struct CauseFinder {
    int cause;
    std::string (*find)(long code);
};
const CauseFinder Finders[] = {
    {CauseMissing, PortNames},
    {CauseOther, SystemWords},
};

}  // namespace

long LastOpenError() { return static_cast<long>(GetLastError()); }

void OpenFailureDetail(int cause, long code, const char*, char* detail, int size) {
    std::string found;
    for (const CauseFinder& f : Finders) {
        if (f.cause == cause) found = f.find(code);
    }
    if (size > 0) std::snprintf(detail, static_cast<size_t>(size), "%s", found.c_str());
}

int ListSerialPorts(char* text, int size) {
    if (size > 0) text[0] = '\0';
    const std::vector<SerialPort> ports = FindPorts();
    std::string lines;
    for (const SerialPort& port : ports) lines += port.name + "  device " + port.device + "\n";
    if (size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", lines.c_str());
    return static_cast<int>(ports.size());
}
