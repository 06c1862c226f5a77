/* comport.dll as a program in another language meets it: loaded at run time,
 * every operation found by its name, called through a pointer typed from
 * comport.h (compiled as C).
 *
 *     dllrun.exe DLL [ComN]
 *
 * Loads DLL (a Windows path) and prints "export NAME found" or "... missing"
 * for each of the 16 operations. Then, when ComN is given, opens it with
 * HandshakeNone and prints "open HANDLE" or "absent"; switches and senses the
 * lines step by step ("step NAME ARG RESULT"), holding TXD on while it calls
 * every operation with the handle -1 (ComOpen with no mode string, ComClose
 * with 0), each printed as "idle NAME RESULT kept|changed": whether the
 * system's last-error code survived the call, as it does when the driver was
 * not asked. Then TXD goes off and "closed RESULT". Exit code 0 when every
 * export was found, 1 otherwise, 2 when the DLL does not load. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "comport.h"

typedef int32_t(COMPORT_CALL* OpenCall)(const char*, int32_t, int32_t, int32_t);
typedef int32_t(COMPORT_CALL* HandleCall)(int32_t);
typedef int32_t(COMPORT_CALL* ValueCall)(int32_t, int32_t);
typedef int32_t(COMPORT_CALL* TwoValueCall)(int32_t, int32_t, int32_t);
typedef int32_t(COMPORT_CALL* TimeoutsCall)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
typedef int32_t(COMPORT_CALL* WriteCall)(int32_t, const void*, int32_t);
typedef int32_t(COMPORT_CALL* ReadCall)(int32_t, void*, int32_t);

/* The shape of each operation's arguments after the handle. */
enum Shape { Open, Handle, Value, TwoValues, Timeouts, Write, Read };

struct Export {
    const char* name;
    enum Shape shape;
    FARPROC proc;
};

static struct Export Exports[] = {
    {"ComOpen", Open, NULL},          {"ComClose", Handle, NULL},      {"ComSetDTR", Value, NULL},
    {"ComSetRTS", Value, NULL},       {"ComSetTXD", Value, NULL},      {"ComGetCTS", Handle, NULL},
    {"ComGetDSR", Handle, NULL},      {"ComGetRI", Handle, NULL},      {"ComGetDCD", Handle, NULL},
    {"ComSetTimeouts", Timeouts, NULL}, {"ComWrite", Write, NULL},     {"ComRead", Read, NULL},
    {"ComInQueue", Handle, NULL},     {"ComOutQueue", Handle, NULL},   {"ComSetXonXoffChars", TwoValues, NULL},
    {"ComLineStatus", Handle, NULL},
};
enum { ExportCount = sizeof Exports / sizeof Exports[0] };

/* The line steps with the port open, in order; NULL stands for the calls
 * with the handle -1. */
static const struct {
    const char* name;
    int32_t value;
} Steps[] = {
    {"ComSetDTR", 0}, {"ComSetRTS", 1}, {"ComGetDCD", 0}, {"ComSetRTS", 0}, {"ComSetDTR", 1},
    {"ComGetDCD", 0}, {"ComSetDTR", 0}, {"ComGetCTS", 0}, {"ComGetDSR", 0}, {"ComGetRI", 0},
    {"ComSetTXD", 1}, {NULL, 0},        {"ComSetTXD", 0},
};

/* GetProcAddress gives a pointer of one generic type. Going through
 * void (*)(void) turns it into the types above, taken from comport.h, without
 * a warning that the two function types differ. */
typedef void (*AnyCall)(void);

/* Calls an operation with `handle`, or for ComOpen with no mode string;
 * `value` fills the arguments after the handle. */
static int32_t Call(const struct Export* e, int32_t handle, int32_t value) {
    static char buffer[8];
    AnyCall any = (AnyCall)e->proc;
    switch (e->shape) {
    case Open: return ((OpenCall)any)(NULL, HandshakeNone, value, value);
    case Handle: return ((HandleCall)any)(handle);
    case Value: return ((ValueCall)any)(handle, value);
    case TwoValues: return ((TwoValueCall)any)(handle, value, value);
    case Timeouts: return ((TimeoutsCall)any)(handle, value, value, value, value, value);
    case Write: return ((WriteCall)any)(handle, buffer, (int32_t)sizeof buffer);
    case Read: return ((ReadCall)any)(handle, buffer, (int32_t)sizeof buffer);
    }
    return -1;
}

static const struct Export* Find(const char* name) {
    int i;
    for (i = 0; i < ExportCount; ++i) {
        if (strcmp(Exports[i].name, name) == 0) return &Exports[i];
    }
    return NULL;
}

static void CallIdle(void) {
    const DWORD marker = 0x2A5Au;
    int i;
    for (i = 0; i < ExportCount; ++i) {
        /* ComClose(0) is passed on to the system by design; every other
         * operation must answer without it. */
        const int32_t handle = strcmp(Exports[i].name, "ComClose") == 0 ? 0 : -1;
        int32_t result;
        SetLastError(marker);
        result = Call(&Exports[i], handle, 1);
        printf("idle %s %ld %s\n", Exports[i].name, (long)result, GetLastError() == marker ? "kept" : "changed");
    }
}

static void RunPort(const char* port) {
    char mode[32];
    int32_t handle;
    size_t i;
    snprintf(mode, sizeof mode, "%s:9600,n,8,1", port);
    handle = ((OpenCall)(AnyCall)Find("ComOpen")->proc)(mode, HandshakeNone, 0, 0);
    if (handle <= 0) {
        printf("absent\n");
        return;
    }
    printf("open %ld\n", (long)handle);
    for (i = 0; i < sizeof Steps / sizeof Steps[0]; ++i) {
        if (Steps[i].name == NULL) {
            CallIdle();
        } else {
            printf("step %s %ld %ld\n", Steps[i].name, (long)Steps[i].value,
                   (long)Call(Find(Steps[i].name), handle, Steps[i].value));
        }
    }
    printf("closed %ld\n", (long)Call(Find("ComClose"), handle, 0));
}

int main(int argc, char** argv) {
    HMODULE dll;
    int missing = 0;
    int i;
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc < 2) {
        printf("usage: dllrun DLL [ComN]\n");
        return 2;
    }
    dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        printf("cannot load %s: error %lu\n", argv[1], (unsigned long)GetLastError());
        return 2;
    }
    for (i = 0; i < ExportCount; ++i) {
        Exports[i].proc = GetProcAddress(dll, Exports[i].name);
        printf("export %s %s\n", Exports[i].name, Exports[i].proc != NULL ? "found" : "missing");
        if (Exports[i].proc == NULL) missing = 1;
    }
    if (missing) return 1;
    if (argc > 2) RunPort(argv[2]);
    FreeLibrary(dll);
    return 0;
}
