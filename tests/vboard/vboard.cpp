// The virtual board: the CD4094/CD4021 board behind a pseudo-terminal, for
// the program running under Wine on Linux.
//
// Loaded into the Wine process with LD_PRELOAD, it takes over the modem-line
// requests that Wine's serial driver makes on the pseudo-terminals named
// below - TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC, TIOCSBRK, TIOCCBRK - and
// answers them from a board model of its own behind each (board/board.h):
//
//      RTS ---> 4094 STR and 4021 P/S      TXD (break = 1) ---> 4094 DATA
//      DTR ---> 4094 CLK and 4021 CLK      DCD <--- 4021 Q8
//
// It also answers the request for the port's error counters (TIOCGICOUNT),
// which a pseudo-terminal does not keep, from the control file (not logged:
// it is no line request). Every other descriptor and every other request
// goes to the real call untouched. A pseudo-terminal has no modem lines of its own, so without this
// library every line request of the program fails.
//
// Environment, read once when the library loads:
//
//     SERIO8_VBOARD_PORTS  N=PATH[,N=PATH...]: a board behind ComN, whose
//                          device is the pseudo-terminal (slave) at PATH
//     SERIO8_VBOARD_DIR    a directory: the library reads DIR/control and
//                          appends to DIR/comN.log, one log per board
//
// Without both the library does nothing but pass every call on.
//
// The control file (DIR/control) says how each board behaves now. The test
// may rewrite it at any time (best by writing a new file and renaming it over
// the old one); it is read again at the next request that finds it changed.
// It describes the whole state: a setting it leaves out takes its default.
//
//     # comments and blank lines are ignored
//     com3 inputs loopback     the 4021's inputs P1..P8 wired to the 4094's
//                              outputs Q1..Q8, so an exchange reads back what
//                              the one before it sent
//     com3 inputs A5           the 4021's inputs set to this byte, hex,
//                              D7..D0 (default: 00)
//     com3 fail 1              every request fails with EIO, as after the USB
//                              adapter was pulled (default: 0)
//     com3 delay_us 1000       every request takes at least this long
//                              (default: 0)
//     fail 1                   a setting without a port applies to every board
//
// The port's own behaviour (change_us, status_us, status, status_period_us,
// status_after_change_us, break, rts_waits_for_dtr) and the board's faults
// (output_stuck0/1, input_stuck0/1, output_swap, input_swap, dcd_wired) are
// keys too; board/settings.h holds them all and tests/vboard/README.md says
// what each does. The timing is done here, the rest by the board model's
// port (board/port.h).
//
// The log (DIR/comN.log) is the board log (board/boardlog.h), one line per
// request on the board's device. t_ns is CLOCK_MONOTONIC, taken when the
// request took effect (after any delay); the levels are the lines after it,
// dcd being what the board presents (for GET: what was returned); a request
// failed on purpose leaves them unchanged. Among the comments,
// "# <t_ns> OUTPUTS <hex>" reports the 4094's outputs, D7..D0, whenever they
// change, and "# <t_ns> CONTROL ..." each change of the other settings.
//
// Opening and closing: the device is opened by the wineserver, which passes
// the descriptor to the program, so OPEN is logged at the first request on a
// descriptor of the device and CLOSE when that descriptor is closed. Which
// descriptor is a board's is decided anew on every request by its device
// number (fstat), never remembered past a close: descriptor numbers are
// reused. When the last descriptor of a board closes, DTR, RTS and the break
// drop, as a real port's do when it is closed. A process that ends without
// closing the port leaves no CLOSE, so counting OPEN and CLOSE lines tells
// whether every open was closed.
//
// The board stays powered between the processes that drive it, as a real
// board on its port does: when the last descriptor of a board closes, its
// registers (the 4094's stages and outputs, the 4021's stages) go to
// DIR/comN.state, and the next process's board takes them from there when it
// is first used; without the file (the sandbox removes it with the log) the
// board powers up at 0. A process that ends without closing the port leaves
// the state of its board's last close.
#include "board.h"
#include "boardlog.h"
#include "port.h"
#include "settings.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int MaxBoards = 16;
const int MaxTrackedDescriptors = 65536;

struct VirtualBoard {
    int com = 0;
    char path[256] = {0};
    dev_t device = 0;
    bool known = false;  // the path could be stat'ed
    Board board;
    PortLink link;     // what of the lines reaches the board, and what a read returns
    bool rts = false;  // the lines as the program drives them
    bool dtr = false;
    bool brk = false;
    long statusPaidUs = 0;  // the status time the request before this one took, if a GET
    BoardSettings settings;
    bool applied = false;  // settings have reached the board at least once
    int log = -1;
    int openDescriptors = 0;
    uint8_t lastOutputs = 0;
};

using IoctlFunction = int (*)(int, unsigned long, void*);
using CloseFunction = int (*)(int);
using Dup2Function = int (*)(int, int);
using Dup3Function = int (*)(int, int, int);

IoctlFunction RealIoctl = nullptr;
IoctlFunction RealIoctlTime64 = nullptr;
CloseFunction RealClose = nullptr;
Dup2Function RealDup2 = nullptr;
Dup3Function RealDup3 = nullptr;

pthread_once_t Once = PTHREAD_ONCE_INIT;
pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;

VirtualBoard Boards[MaxBoards];
int BoardCount = 0;
char Directory[512] = {0};
char ControlPath[600] = {0};

// Which board each descriptor belongs to (index + 1), 0: none. Only a hint
// for logging OPEN and CLOSE; ownership itself is checked on every request.
// Written under the lock; atomic so that a close can see without the lock
// that the descriptor is none of a board's (see NoteClosedLocked).
std::atomic<unsigned char> Owner[MaxTrackedDescriptors];

// What the control file was when it was last read.
struct FileIdentity {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {0, 0};
};
FileIdentity ControlSeen;
bool ControlRead = false;

long long NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void ParsePorts(const char* text) {
    // N=PATH[,N=PATH...]
    const char* p = text;
    while (*p != '\0' && BoardCount < MaxBoards) {
        char* end = nullptr;
        const long com = std::strtol(p, &end, 10);
        if (end == p || *end != '=' || com < 1 || com > 255) return;
        p = end + 1;
        const char* comma = std::strchr(p, ',');
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        VirtualBoard& board = Boards[BoardCount++];
        board.com = static_cast<int>(com);
        const size_t kept = length < sizeof board.path - 1 ? length : sizeof board.path - 1;
        std::memcpy(board.path, p, kept);
        board.path[kept] = '\0';
        struct stat info;
        if (stat(board.path, &info) == 0 && S_ISCHR(info.st_mode)) {
            board.device = info.st_rdev;
            board.known = true;
        }
        p += length;
        if (*p == ',') ++p;
    }
}

void Initialize() {
    RealIoctl = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    // Only 32-bit C libraries have it; elsewhere ioctl is already the 64-bit-time call.
    RealIoctlTime64 = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "__ioctl_time64"));
    if (RealIoctlTime64 == nullptr) RealIoctlTime64 = RealIoctl;
    RealClose = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    RealDup2 = reinterpret_cast<Dup2Function>(dlsym(RTLD_NEXT, "dup2"));
    RealDup3 = reinterpret_cast<Dup3Function>(dlsym(RTLD_NEXT, "dup3"));
    const char* ports = std::getenv("SERIO8_VBOARD_PORTS");
    const char* directory = std::getenv("SERIO8_VBOARD_DIR");
    if (ports == nullptr || directory == nullptr || std::strlen(directory) >= sizeof Directory) return;
    std::strcpy(Directory, directory);
    std::snprintf(ControlPath, sizeof ControlPath, "%s/control", Directory);
    ParsePorts(ports);
}

void EnsureInitialized() { pthread_once(&Once, Initialize); }

// ---- The log ----------------------------------------------------------------

void WriteLine(VirtualBoard& board, const char* line, int length) {
    if (board.log < 0 || length <= 0) return;
    // One write per line: with O_APPEND, lines of several processes never mix.
    const ssize_t written = write(board.log, line, static_cast<size_t>(length));
    (void)written;
}

void LogComment(VirtualBoard& board, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char line[320];
    WriteLine(board, line, BoardLogComment(line, sizeof line, NowNs(), text));
}

// The lines as the port drives them, and DCD as the board presents it.
BoardLines LinesOf(const VirtualBoard& board, bool dcd) {
    BoardLines lines;
    lines.rts = board.rts;
    lines.dtr = board.dtr;
    lines.txd = board.brk;
    lines.dcd = dcd;
    return lines;
}

void LogEvent(VirtualBoard& board, const char* event, long long t, bool dcd) {
    char line[128];
    WriteLine(board, line, BoardLogEvent(line, sizeof line, t, event, LinesOf(board, dcd)));
}

void OpenLog(VirtualBoard& board) {
    if (board.log >= 0) return;
    char path[600];
    std::snprintf(path, sizeof path, "%s/com%d.log", Directory, board.com);
    board.log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (board.log < 0) return;
    struct stat info;
    if (fstat(board.log, &info) == 0 && info.st_size == 0) {
        WriteLine(board, BoardLogHeader, static_cast<int>(sizeof BoardLogHeader - 1));
    }
    LogComment(board, "BOARD com%d %s pid %ld", board.com, board.path, static_cast<long>(getpid()));
}

// ---- The control file -------------------------------------------------------

VirtualBoard* BoardOfCom(int com) {
    for (int i = 0; i < BoardCount; ++i) {
        if (Boards[i].com == com) return &Boards[i];
    }
    return nullptr;
}

// Reads the whole control file into one Settings per board.
void ReadControl(BoardSettings (&settings)[MaxBoards]) {
    for (int i = 0; i < BoardCount; ++i) settings[i] = BoardSettings();
    const int file = open(ControlPath, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    char text[8192];
    size_t used = 0;
    for (;;) {
        const ssize_t got = read(file, text + used, sizeof text - 1 - used);
        if (got <= 0) break;
        used += static_cast<size_t>(got);
        if (used == sizeof text - 1) break;
    }
    RealClose(file);
    text[used] = '\0';

    char* save = nullptr;
    for (char* line = strtok_r(text, "\n", &save); line != nullptr; line = strtok_r(nullptr, "\n", &save)) {
        char* words[3] = {nullptr, nullptr, nullptr};
        int count = 0;
        char* wordSave = nullptr;
        for (char* word = strtok_r(line, " \t\r", &wordSave); word != nullptr && count < 3;
             word = strtok_r(nullptr, " \t\r", &wordSave)) {
            words[count++] = word;
        }
        if (count == 0 || words[0][0] == '#') continue;
        if (count == 3 && std::strncmp(words[0], "com", 3) == 0) {
            VirtualBoard* board = BoardOfCom(std::atoi(words[0] + 3));
            if (board != nullptr) BoardSettingApply(settings[board - Boards], words[1], words[2]);
        } else if (count == 2) {
            for (int i = 0; i < BoardCount; ++i) BoardSettingApply(settings[i], words[0], words[1]);
        }
    }
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.exists == b.exists && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

void ReportOutputs(VirtualBoard& board) {
    const uint8_t outputs = BoardOutputByte(board.board);
    if (outputs == board.lastOutputs) return;
    board.lastOutputs = outputs;
    LogComment(board, "OUTPUTS %02X", outputs);
}

// Brings one board to new settings and logs what changed.
void ApplySettings(VirtualBoard& board, const BoardSettings& next) {
    const BoardSettings& now = board.settings;
    const bool first = !board.applied;
    board.link.behaviour = next.port;
    BoardSetFaults(board.board, next.faults);
    if (first || next.loopback != now.loopback || (!next.loopback && next.inputs != now.inputs)) {
        board.board.loopback = next.loopback;
        if (next.loopback) {
            LogComment(board, "CONTROL inputs loopback");
        } else {
            BoardSetInputByte(board.board, static_cast<uint8_t>(next.inputs));
            char line[128];
            WriteLine(board, line,
                      BoardLogInput(line, sizeof line, NowNs(), LinesOf(board, BoardDcd(board.board)),
                                    static_cast<uint8_t>(next.inputs)));
        }
    }
    // Every other key, in the control file's own words.
    for (int i = 1; BoardSettingKey(i) != nullptr; ++i) {
        const char* key = BoardSettingKey(i);
        char before[32];
        char after[32];
        BoardSettingText(now, key, before, sizeof before);
        BoardSettingText(next, key, after, sizeof after);
        if (first || std::strcmp(before, after) != 0) LogComment(board, "CONTROL %s %s", key, after);
    }
    PortNoteBoard(board.link, board.board, NowNs());
    ReportOutputs(board);
    board.settings = next;
    board.applied = true;
}

// Reads the control file again when it changed since the last look.
void RefreshControl() {
    FileIdentity identity;
    struct stat info;
    if (stat(ControlPath, &info) == 0) {
        identity.exists = true;
        identity.inode = info.st_ino;
        identity.size = info.st_size;
        identity.modified = info.st_mtim;
    }
    if (ControlRead && SameIdentity(identity, ControlSeen)) return;
    ControlSeen = identity;
    ControlRead = true;
    BoardSettings settings[MaxBoards];
    ReadControl(settings);
    // Boards not yet in use take their settings when they first are.
    for (int i = 0; i < BoardCount; ++i) {
        if (Boards[i].log >= 0) ApplySettings(Boards[i], settings[i]);
        else Boards[i].settings = settings[i];
    }
}

// ---- Descriptors ------------------------------------------------------------

void DropLines(VirtualBoard& board) {
    board.rts = false;
    board.dtr = false;
    board.brk = false;
    PortDrive(board.link, board.board, false, false, false, NowNs());
}

// ---- The state kept between processes ---------------------------------------

const char StateFormat[] = "cd4094 stages %02X outputs %02X cd4021 stages %02X\n";

void StatePath(const VirtualBoard& board, char* path, size_t size, const char* suffix) {
    std::snprintf(path, size, "%s/com%d.state%s", Directory, board.com, suffix);
}

// Written aside and renamed over the old file, so that a process starting
// meanwhile reads the old state or the new one, never half of one.
void SaveState(VirtualBoard& board) {
    char path[600];
    char temporary[620];
    StatePath(board, path, sizeof path, "");
    StatePath(board, temporary, sizeof temporary, ".new");
    const int file = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    char text[96];
    const int length = std::snprintf(text, sizeof text, StateFormat, board.board.out.stages, board.board.out.outputs,
                                     board.board.in.stages);
    const bool written = write(file, text, static_cast<size_t>(length)) == length;
    RealClose(file);
    if (written) rename(temporary, path);
}

// The lines are off when a board is first used, as after the last close.
void LoadState(VirtualBoard& board) {
    char path[600];
    StatePath(board, path, sizeof path, "");
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    char text[96];
    const ssize_t got = read(file, text, sizeof text - 1);
    RealClose(file);
    if (got <= 0) return;
    text[got] = '\0';
    unsigned stages4094 = 0, outputs4094 = 0, stages4021 = 0;
    if (std::sscanf(text, StateFormat, &stages4094, &outputs4094, &stages4021) != 3) return;
    board.board.out.stages = static_cast<uint8_t>(stages4094);
    board.board.out.outputs = static_cast<uint8_t>(outputs4094);
    board.board.in.stages = static_cast<uint8_t>(stages4021);
    board.lastOutputs = BoardOutputByte(board.board);  // reported once, by FirstUse
    text[std::strcspn(text, "\n")] = '\0';
    LogComment(board, "STATE %s", text);
}

void NoteClosed(int descriptor) {
    if (descriptor < 0 || descriptor >= MaxTrackedDescriptors || Owner[descriptor].load() == 0) return;
    // The close is the program's when it asks for it; saving the state is
    // the simulator's own disk write, which a busy disk makes slow.
    const long long t = NowNs();
    VirtualBoard& board = Boards[Owner[descriptor].load() - 1];
    Owner[descriptor].store(0);
    if (board.openDescriptors > 0) --board.openDescriptors;
    if (board.openDescriptors == 0) {
        DropLines(board);
        SaveState(board);
    }
    LogEvent(board, "CLOSE", t, BoardDcd(board.board));
    ReportOutputs(board);
}

void FirstUse(VirtualBoard& board) {
    if (board.log >= 0) return;
    OpenLog(board);
    LoadState(board);
    const BoardSettings settings = board.settings;
    ApplySettings(board, settings);
    board.lastOutputs = BoardOutputByte(board.board);
    LogComment(board, "OUTPUTS %02X", board.lastOutputs);
}

// The board behind this descriptor, or null. Logs OPEN for a descriptor not
// seen before and CLOSE for one that now names something else.
VirtualBoard* BoardOfDescriptor(int descriptor) {
    struct stat info;
    const int savedErrno = errno;
    const bool ok = fstat(descriptor, &info) == 0 && S_ISCHR(info.st_mode);
    errno = savedErrno;
    VirtualBoard* found = nullptr;
    if (ok) {
        for (int i = 0; i < BoardCount; ++i) {
            if (Boards[i].known && Boards[i].device == info.st_rdev) {
                found = &Boards[i];
                break;
            }
        }
    }
    if (descriptor < 0 || descriptor >= MaxTrackedDescriptors) return found;
    const int owner = found != nullptr ? static_cast<int>(found - Boards) + 1 : 0;
    if (Owner[descriptor].load() != 0 && Owner[descriptor].load() != owner) NoteClosed(descriptor);  // a close we missed
    if (found != nullptr && Owner[descriptor].load() == 0) {
        RefreshControl();
        FirstUse(*found);
        Owner[descriptor].store(static_cast<unsigned char>(owner));
        ++found->openDescriptors;
        LogEvent(*found, "OPEN", NowNs(), BoardDcd(found->board));
    }
    return found;
}

// ---- Requests ---------------------------------------------------------------

bool IsLineRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC ||
           request == TIOCSBRK || request == TIOCCBRK;
}

const char* EventName(unsigned long request) {
    switch (request) {
    case TIOCMGET: return "GET";
    case TIOCMSET: return "SET";
    case TIOCMBIS: return "BIS";
    case TIOCMBIC: return "BIC";
    case TIOCSBRK: return "SBRK";
    default: return "CBRK";
    }
}

// Sleeps below a millisecond overshoot by the timer slack (50 us by
// default), ten times a native port's few microseconds: those are spun.
const long SpinBelowUs = 1000;

void Delay(long microseconds) {
    if (microseconds <= 0) return;
    if (microseconds < SpinBelowUs) {
        const long long until = NowNs() + microseconds * 1000LL;
        while (NowNs() < until) {
        }
        return;
    }
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += microseconds / 1000000;
    until.tv_nsec += (microseconds % 1000000) * 1000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_nsec -= 1000000000;
        ++until.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// What the request costs on top of delay_us. Wine switches RTS or DTR with a
// GET and then a SET: the two are one change of a Windows driver, so the SET
// takes only what change_us leaves after the GET before it. A BIS or BIC is a
// change of its own (the POSIX library's): a GET before it was a read.
long PortTimeUs(VirtualBoard& board, unsigned long request) {
    const long paid = board.statusPaidUs;
    board.statusPaidUs = 0;
    if (request == TIOCMGET) {
        board.statusPaidUs = board.settings.statusUs;
        return board.settings.statusUs;
    }
    const bool readModifyWrite = request == TIOCMSET;
    const long left = board.settings.changeUs - (readModifyWrite ? paid : 0);
    return left > 0 ? left : 0;
}

int Serve(VirtualBoard& board, unsigned long request, void* argument) {
    RefreshControl();
    Delay(board.settings.delayUs + PortTimeUs(board, request));
    if (board.settings.fail) {
        char event[16];
        std::snprintf(event, sizeof event, "FAIL-%s", EventName(request));
        LogEvent(board, event, NowNs(), BoardDcd(board.board));
        errno = EIO;
        return -1;
    }
    if ((request != TIOCSBRK && request != TIOCCBRK) && argument == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (request == TIOCMGET) {
        const bool dcd = PortReadDcd(board.link, board.board, NowNs());
        *static_cast<int*>(argument) = (board.rts ? TIOCM_RTS : 0) | (board.dtr ? TIOCM_DTR : 0) | (dcd ? TIOCM_CAR : 0);
        LogEvent(board, "GET", NowNs(), dcd);
        return 0;
    }
    if (request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) {
        const int bits = *static_cast<const int*>(argument);
        if (request == TIOCMSET) {
            board.rts = (bits & TIOCM_RTS) != 0;
            board.dtr = (bits & TIOCM_DTR) != 0;
        } else {
            const bool on = request == TIOCMBIS;
            if (bits & TIOCM_RTS) board.rts = on;
            if (bits & TIOCM_DTR) board.dtr = on;
        }
    } else {
        board.brk = request == TIOCSBRK;
    }
    const long long t = NowNs();
    PortDrive(board.link, board.board, board.rts, board.dtr, board.brk, t);
    LogEvent(board, EventName(request), t, BoardDcd(board.board));
    ReportOutputs(board);
    return 0;
}

// The error counters: every count 0 but the framing errors the control file
// gives; refused like any request while the board fails.
int ServeCounts(VirtualBoard& board, void* argument) {
    RefreshControl();
    if (board.settings.fail) {
        errno = EIO;
        return -1;
    }
    if (argument == nullptr) {
        errno = EFAULT;
        return -1;
    }
    serial_icounter_struct counts;
    std::memset(&counts, 0, sizeof counts);
    counts.frame = static_cast<int>(board.settings.frameErrors);
    std::memcpy(argument, &counts, sizeof counts);
    return 0;
}

// A line request or the counters' on a board's descriptor is served here;
// anything else goes on to REAL, the C library's own call.
int Ioctl(IoctlFunction real, int descriptor, unsigned long request, void* argument) {
    if (BoardCount == 0 || (!IsLineRequest(request) && request != TIOCGICOUNT)) {
        return real(descriptor, request, argument);
    }

    pthread_mutex_lock(&Lock);
    VirtualBoard* board = BoardOfDescriptor(descriptor);
    if (board == nullptr) {
        pthread_mutex_unlock(&Lock);
        return real(descriptor, request, argument);
    }
    const int result = request == TIOCGICOUNT ? ServeCounts(*board, argument) : Serve(*board, request, argument);
    const int savedErrno = errno;
    pthread_mutex_unlock(&Lock);
    errno = savedErrno;
    return result;
}

// A board's descriptor is noted closed under the lock, like every other use
// of the table: another thread may be serving a request on it. Any other
// descriptor goes without the lock: Wine closes descriptors in its signal
// handlers, and one that came while this thread served a request (holding
// the lock through the port's delay) would wait for itself for ever.
void NoteClosedLocked(int descriptor) {
    if (BoardCount == 0 || descriptor < 0 || descriptor >= MaxTrackedDescriptors) return;
    if (Owner[descriptor].load() == 0) return;
    pthread_mutex_lock(&Lock);
    NoteClosed(descriptor);
    pthread_mutex_unlock(&Lock);
}

}  // namespace

extern "C" {

int __ioctl_time64(int descriptor, unsigned long request, ...) __THROW;

int ioctl(int descriptor, unsigned long request, ...) __THROW {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    EnsureInitialized();
    return Ioctl(RealIoctl, descriptor, request, argument);
}

// What a 32-bit program built with 64-bit time_t calls instead of ioctl, as
// Debian's 32-bit Wine does: without it the board would never see a request.
int __ioctl_time64(int descriptor, unsigned long request, ...) __THROW {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    EnsureInitialized();
    return Ioctl(RealIoctlTime64, descriptor, request, argument);
}

int close(int descriptor) {
    EnsureInitialized();
    NoteClosedLocked(descriptor);
    return RealClose(descriptor);
}

// Both replace what the target descriptor was: a close in disguise.
int dup2(int from, int to) __THROW {
    EnsureInitialized();
    if (from != to) NoteClosedLocked(to);
    return RealDup2(from, to);
}

int dup3(int from, int to, int flags) __THROW {
    EnsureInitialized();
    if (from != to) NoteClosedLocked(to);
    return RealDup3(from, to, flags);
}

}  // extern "C"
