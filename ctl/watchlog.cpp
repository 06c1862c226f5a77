// The watch's CSV and VCD logs.
#include "watchlog.h"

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

int CloseFile(std::FILE*& file) {
    if (file == nullptr) return 0;
    const int failed = std::ferror(file) != 0 || std::fclose(file) != 0 ? 1 : 0;
    file = nullptr;
    return failed;
}

}  // namespace

int OpenWatchLogs(WatchLogs* logs, const char* csvPath, const char* vcdPath, const char* source, char* error,
                  int size) {
    *logs = WatchLogs{nullptr, nullptr, 0, 0, 0};
    if (csvPath != nullptr) {
        logs->csv = std::fopen(csvPath, "w");
        if (logs->csv == nullptr) {
            Refuse(error, size, csvPath, errno);
            return 1;
        }
        std::fprintf(logs->csv, "seconds,outputs,inputs\n");
    }
    if (vcdPath != nullptr) {
        logs->vcd = std::fopen(vcdPath, "w");
        if (logs->vcd == nullptr) {
            Refuse(error, size, vcdPath, errno);
            CloseFile(logs->csv);
            return 1;
        }
        WriteVcdHeader(logs->vcd, source);
    }
    return 0;
}

void LogExchange(WatchLogs* logs, long long us, int outputs, int inputs) {
    if (logs->csv != nullptr) {
        std::fprintf(logs->csv, "%lld.%06lld,%02X,%02X\n", us / 1000000, us % 1000000, outputs & 0xFF, inputs & 0xFF);
        std::fflush(logs->csv);
    }
    if (logs->vcd == nullptr) return;
    const int bits = (outputs & 0xFF) | (inputs & 0xFF) << 8;
    // Time stamps only rise; an exchange within the same microsecond as the
    // last one (there is none: an exchange takes 200 us) would overwrite it.
    const int changed = logs->written ? bits ^ logs->lastBits : 0xFFFF;
    if (changed == 0) return;
    if (!logs->written || us > logs->lastUs) std::fprintf(logs->vcd, "#%lld\n", us);
    if (!logs->written) std::fprintf(logs->vcd, "$dumpvars\n");
    for (int wire = 0; wire < Wires; ++wire) {
        if (changed & (1 << wire)) std::fprintf(logs->vcd, "%d%c\n", (bits >> wire) & 1, WireId(wire));
    }
    if (!logs->written) std::fprintf(logs->vcd, "$end\n");
    std::fflush(logs->vcd);
    logs->written = 1;
    logs->lastBits = bits;
    if (us > logs->lastUs) logs->lastUs = us;
}

int CloseWatchLogs(WatchLogs* logs, long long us, char* error, int size) {
    // The last values last until the watch's end, not just to their own time.
    if (logs->vcd != nullptr && logs->written && us > logs->lastUs) std::fprintf(logs->vcd, "#%lld\n", us);
    const int csvFailed = CloseFile(logs->csv);
    const int vcdFailed = CloseFile(logs->vcd);
    if (csvFailed || vcdFailed) {
        std::snprintf(error, static_cast<size_t>(size), "a write to the %s failed", csvFailed ? "CSV" : "VCD");
        return 1;
    }
    return 0;
}
