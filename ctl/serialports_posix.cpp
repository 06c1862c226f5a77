// The serial ports of a Linux machine, from sysfs and /dev; what /proc and
// the device node tell of a port that did not open (serialports.h).
#include "serialports.h"

#include "why.h"

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct SerialPort {
    std::string tty;      // the kernel's name, "ttyUSB0"
    std::string node;     // "/dev/ttyUSB0"
    std::string stable;   // "/dev/serial/by-id/...", or ""
    std::string driver;   // "ftdi_sio", or ""
    std::string usbId;    // "0403:6001" for a USB adapter, or ""
    std::string product;
    std::string serial;
};

// At most this many names in a message; --list shows them all.
const int NamesInMessage = 8;

std::string Root(const char* variable, const char* otherwise) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0' ? value : otherwise;
}

// A sysfs attribute's first line, "" when there is none.
std::string FirstLine(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return "";
    char line[256] = "";
    if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
    std::fclose(f);
    line[std::strcspn(line, "\n")] = '\0';
    return line;
}

// The last part of a symbolic link's target, "" when `path` is none.
std::string LinkName(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash != nullptr ? slash + 1 : target;
}

// A folder's entries but the hidden ones, sorted.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// The 8250 driver makes ttyS0 to ttyS31 whether or not a UART is there; one
// without says so in its type, 0 (PORT_UNKNOWN), and opens with EIO.
bool Placeholder(const std::string& ttyFolder) {
    const std::string type = FirstLine(ttyFolder + "/type");
    return !type.empty() && std::strtol(type.c_str(), nullptr, 10) == 0;
}

// A USB adapter's identity is the USB device's, some folders up from the
// port's: the first one with an idVendor, within the tree.
void FindUsb(const std::string& sysfs, const std::string& device, SerialPort& port) {
    char real[PATH_MAX];
    char root[PATH_MAX];
    if (realpath(device.c_str(), real) == nullptr || realpath(sysfs.c_str(), root) == nullptr) return;
    std::string folder = real;
    const size_t rootLength = std::strlen(root);
    while (folder.size() > rootLength && folder.compare(0, rootLength, root) == 0) {
        const std::string vendor = FirstLine(folder + "/idVendor");
        if (!vendor.empty()) {
            port.usbId = vendor + ":" + FirstLine(folder + "/idProduct");
            port.product = FirstLine(folder + "/product");
            port.serial = FirstLine(folder + "/serial");
            return;
        }
        folder.erase(folder.rfind('/'));
    }
}

// ttyS2 before ttyS10: the letters, then the number.
bool Before(const SerialPort& a, const SerialPort& b) {
    const size_t aDigits = a.tty.find_first_of("0123456789");
    const size_t bDigits = b.tty.find_first_of("0123456789");
    const int letters = a.tty.compare(0, aDigits, b.tty, 0, bDigits);
    if (letters != 0) return letters < 0;
    const long aNumber = aDigits == std::string::npos ? -1 : std::strtol(a.tty.c_str() + aDigits, nullptr, 10);
    const long bNumber = bDigits == std::string::npos ? -1 : std::strtol(b.tty.c_str() + bDigits, nullptr, 10);
    return aNumber != bNumber ? aNumber < bNumber : a.tty < b.tty;
}

// Every tty with a device behind it (the consoles and pseudo-terminals have
// none), but the 8250's placeholders; each with its stable name, if udev
// made one.
std::vector<SerialPort> FindPorts() {
    const std::string sysfs = Root("SERIO8_SYSFS_ROOT", "/sys");
    const std::string dev = Root("SERIO8_DEV_ROOT", "/dev");
    const std::string ttys = sysfs + "/class/tty";
    std::vector<SerialPort> ports;
    for (const std::string& name : Entries(ttys)) {
        const std::string folder = ttys + "/" + name;
        if (!Exists(folder + "/device") || Placeholder(folder)) continue;
        SerialPort port;
        port.tty = name;
        port.node = dev + "/" + name;
        port.driver = LinkName(folder + "/device/driver");
        FindUsb(sysfs, folder + "/device", port);
        ports.push_back(port);
    }
    const std::string byId = dev + "/serial/by-id";
    for (const std::string& link : Entries(byId)) {
        const std::string target = LinkName(byId + "/" + link);
        for (SerialPort& port : ports) {
            if (port.tty == target && port.stable.empty()) port.stable = byId + "/" + link;
        }
    }
    std::sort(ports.begin(), ports.end(), Before);
    return ports;
}

void Add(char* text, int size, const std::string& part) {
    const size_t used = std::strlen(text);
    if (size > 0 && used + 1 < static_cast<size_t>(size)) {
        std::snprintf(text + used, static_cast<size_t>(size) - used, "%s", part.c_str());
    }
}

// The names to use, the stable ones first.
std::string PortNames(const char*, long) {
    const std::vector<SerialPort> ports = FindPorts();
    std::vector<std::string> names;
    for (const SerialPort& port : ports) {
        if (!port.stable.empty()) names.push_back(port.stable);
    }
    for (const SerialPort& port : ports) {
        if (port.stable.empty()) names.push_back(port.node);
    }
    std::string text;
    for (size_t i = 0; i < names.size() && i < static_cast<size_t>(NamesInMessage); ++i) {
        text += (i > 0 ? ", " : "") + names[i];
    }
    if (names.size() > static_cast<size_t>(NamesInMessage)) text += ", ... (serio8ctl --list)";
    return text;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Number(const std::string& text) { return text.find_first_not_of("0123456789") == std::string::npos; }

// The processes that have the device open, as their descriptors in /proc
// show it (where this user may look): "PID 1234 minicom".
std::string Holders(const char* port, long) {
    struct stat wanted;
    if (stat(port, &wanted) != 0) return "";
    const std::string self = std::to_string(getpid());
    std::string found;
    for (const std::string& pid : Entries("/proc")) {
        if (!Number(pid) || pid == self) continue;
        const std::string fds = "/proc/" + pid + "/fd";
        for (const std::string& fd : Entries(fds)) {
            struct stat s;
            if (stat((fds + "/" + fd).c_str(), &s) != 0 || !SameFile(s, wanted)) continue;
            found += (found.empty() ? "PID " : ", PID ") + pid + " " + FirstLine("/proc/" + pid + "/comm");
            break;
        }
    }
    return found;
}

// The group that may read and write the device, when there is one to join
// (not root's).
std::string Group(const char* port, long) {
    struct stat s;
    if (stat(port, &s) != 0 || s.st_gid == 0 || (s.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return "";
    const group* g = getgrgid(s.st_gid);
    return g != nullptr ? g->gr_name : "";
}

struct KindWords {
    mode_t kind;
    const char* words;
};
const KindWords Kinds[] = {
    {S_IFDIR, "a directory"}, {S_IFREG, "a plain file"}, {S_IFCHR, "a device that is no terminal"},
    {S_IFIFO, "a pipe"},      {S_IFSOCK, "a socket"},
};

std::string Kind(const char* port, long) {
    struct stat s;
    if (stat(port, &s) != 0) return "";
    for (const KindWords& k : Kinds) {
        if ((s.st_mode & S_IFMT) == k.kind) return k.words;
    }
    return "";
}

std::string SystemWords(const char*, long code) { return std::strerror(static_cast<int>(code)); }

// What each cause's message names, when it can be found.
struct CauseFinder {
    int cause;
    std::string (*find)(const char* port, long code);
};
const CauseFinder Finders[] = {
    {CauseMissing, PortNames}, {CauseDenied, Group}, {CauseHeld, Holders}, {CauseNotSerial, Kind},
    {CauseOther, SystemWords},
};

}  // namespace

long LastOpenError() { return errno; }

void OpenFailureDetail(int cause, long code, const char* port, char* detail, int size) {
    std::string found;
    for (const CauseFinder& f : Finders) {
        if (f.cause == cause) found = f.find(port, code);
    }
    if (size > 0) std::snprintf(detail, static_cast<size_t>(size), "%s", found.c_str());
}

int ListSerialPorts(char* text, int size) {
    if (size > 0) text[0] = '\0';
    const std::vector<SerialPort> ports = FindPorts();
    for (const SerialPort& port : ports) {
        std::string line = port.stable.empty() ? port.node : port.stable + "  " + port.node;
        if (!port.driver.empty()) line += "  driver " + port.driver;
        if (!port.usbId.empty()) {
            line += "  usb " + port.usbId;
            if (!port.product.empty()) line += " \"" + port.product + "\"";
            if (!port.serial.empty()) line += " serial " + port.serial;
        }
        Add(text, size, line + "\n");
    }
    return static_cast<int>(ports.size());
}
