// The watch's CSV and VCD logs.
#include "watchlog.h"

#include "samefile.h"

#include <cerrno>
#include <cstring>

namespace {

const int Wires = 16;  // out_D0..out_D7, in_D0..in_D7

// A wire's one-character identifier in the VCD: printable, from '!' on.
char WireId(int wire) { return static_cast<char>('!' + wire); }

void Refuse(char* error, int size, const char* path, int code) {
    std::snprintf(error, static_cast<size_t>(size), "%s cannot be written: %s", path, std::strerror(code));
}

void WriteVcdHeader(std::FILE* vcd, const char* source) {
    std::fprintf(vcd, "$version serio8ctl --watch $end\n");
    std::fprintf(vcd, "$comment %s: out_Dn what the outputs were sent, in_Dn what the inputs read, "
                      "at each exchange $end\n", source);
    std::fprintf(vcd, "$timescale 1 us $end\n$scope module serio8 $end\n");
    for (int wire = 0; wire < Wires; ++wire) {
        std::fprintf(vcd, "$var wire 1 %c %s_D%d $end\n", WireId(wire), wire < 8 ? "out" : "in", wire % 8);
    }
    std::fprintf(vcd, "$upscope $end\n$enddefinitions $end\n");
}

// What is buffered written out: 0, or 1 with the file and the reason. errno
// is the failed write's, whether it failed now or in an earlier fprintf.
int Flush(std::FILE* file, const char* path, char* error, int size) {
    if (std::fflush(file) == 0 && std::ferror(file) == 0) return 0;
    Refuse(error, size, path, errno != 0 ? errno : EIO);
    return 1;
}

// Closes the file (null: none): 0, or 1 with the reason when a write to it
// failed, earlier or in the close's own flush.
int CloseFile(std::FILE*& file, const char* path, char* error, int size) {
    if (file == nullptr) return 0;
    const bool failedEarlier = std::ferror(file) != 0;
    if (!failedEarlier) errno = 0;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (closed && !failedEarlier) return 0;
    Refuse(error, size, path, errno != 0 ? errno : EIO);
    return 1;
}

}  // namespace

int OpenWatchLogs(WatchLogs* logs, const char* csvPath, const char* vcdPath, const char* source, char* error,
                  int size) {
    *logs = WatchLogs{nullptr, nullptr, csvPath, vcdPath, 0, 0, 0};
    char ignored[8];
    if (csvPath != nullptr) {
        logs->csv = std::fopen(csvPath, "w");
        if (logs->csv == nullptr) {
            Refuse(error, size, csvPath, errno);
            return 1;
        }
        std::fprintf(logs->csv, "seconds,outputs,inputs\n");
        if (Flush(logs->csv, csvPath, error, size) != 0) {
            CloseWatchLogs(logs, 0, ignored, sizeof ignored);
            return 1;
        }
    }
    if (vcdPath != nullptr) {
        logs->vcd = std::fopen(vcdPath, "w");
        if (logs->vcd == nullptr) {
            Refuse(error, size, vcdPath, errno);
            CloseWatchLogs(logs, 0, ignored, sizeof ignored);
            return 1;
        }
        if (logs->csv != nullptr && SameFile(logs->csv, logs->vcd)) {
            std::snprintf(error, static_cast<size_t>(size), "--csv and --vcd need a file each: %s and %s are one",
                          csvPath, vcdPath);
            CloseWatchLogs(logs, 0, ignored, sizeof ignored);
            return 1;
        }
        WriteVcdHeader(logs->vcd, source);
        if (Flush(logs->vcd, vcdPath, error, size) != 0) {
            CloseWatchLogs(logs, 0, ignored, sizeof ignored);
            return 1;
        }
    }
    return 0;
}

int LogExchange(WatchLogs* logs, long long us, int outputs, int inputs, char* error, int size) {
    if (logs->csv != nullptr) {
        std::fprintf(logs->csv, "%lld.%06lld,%02X,%02X\n", us / 1000000, us % 1000000, outputs & 0xFF, inputs & 0xFF);
        if (Flush(logs->csv, logs->csvPath, error, size) != 0) return 1;
    }
    if (logs->vcd == nullptr) return 0;
    const int bits = (outputs & 0xFF) | (inputs & 0xFF) << 8;
    // Time stamps only rise; an exchange within the same microsecond as the
    // last one (there is none: an exchange takes 200 us) would overwrite it.
    const int changed = logs->written ? bits ^ logs->lastBits : 0xFFFF;
    if (changed == 0) return 0;
    if (!logs->written || us > logs->lastUs) std::fprintf(logs->vcd, "#%lld\n", us);
    if (!logs->written) std::fprintf(logs->vcd, "$dumpvars\n");
    for (int wire = 0; wire < Wires; ++wire) {
        if (changed & (1 << wire)) std::fprintf(logs->vcd, "%d%c\n", (bits >> wire) & 1, WireId(wire));
    }
    if (!logs->written) std::fprintf(logs->vcd, "$end\n");
    logs->written = 1;
    logs->lastBits = bits;
    if (us > logs->lastUs) logs->lastUs = us;
    return Flush(logs->vcd, logs->vcdPath, error, size);
}

int CloseWatchLogs(WatchLogs* logs, long long us, char* error, int size) {
    // The last values last until the watch's end, not just to their own time.
    if (logs->vcd != nullptr && logs->written && us > logs->lastUs) std::fprintf(logs->vcd, "#%lld\n", us);
    char vcdError[256];
    const int csvFailed = CloseFile(logs->csv, logs->csvPath, error, size);
    const int vcdFailed = CloseFile(logs->vcd, logs->vcdPath, vcdError, sizeof vcdError);
    if (!csvFailed && vcdFailed) std::snprintf(error, static_cast<size_t>(size), "%s", vcdError);
    return csvFailed || vcdFailed ? 1 : 0;
}
