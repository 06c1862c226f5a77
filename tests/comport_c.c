/* comport.h from C (C99, no extensions): the handshake presets as constants
 * and every operation called with the handle -1, ComOpen without a mode
 * string and ComClose with 0. Each must give 0. Linked on Linux with the
 * library itself; on Windows with comport.dll's import library, where the
 * export check reads which names this program asks of the DLL. */
#include "comport.h"

#include <stdio.h>

int main(void) {
    static const int32_t presets[] = {HandshakeNone, HandshakeRtsOn, HandshakeRtsCts, HandshakeXonXoff};
    char buffer[4] = {0};
    int failed = 0;
    size_t i;
    for (i = 0; i < sizeof presets / sizeof presets[0]; ++i) {
        if (ComOpen(NULL, presets[i], 16, 16) != 0) {
            printf("ComOpen(NULL, %ld, 16, 16) did not give 0\n", (long)presets[i]);
            failed = 1;
        }
    }
    {
        const struct {
            const char* call;
            int32_t result;
        } calls[] = {
            {"ComClose(0)", ComClose(0)},
            {"ComSetDTR", ComSetDTR(-1, 1)},
            {"ComSetRTS", ComSetRTS(-1, 1)},
            {"ComSetTXD", ComSetTXD(-1, 1)},
            {"ComGetCTS", ComGetCTS(-1)},
            {"ComGetDSR", ComGetDSR(-1)},
            {"ComGetRI", ComGetRI(-1)},
            {"ComGetDCD", ComGetDCD(-1)},
            {"ComSetTimeouts", ComSetTimeouts(-1, 1, 2, 3, 4, 5)},
            {"ComWrite", ComWrite(-1, buffer, (int32_t)sizeof buffer)},
            {"ComRead", ComRead(-1, buffer, (int32_t)sizeof buffer)},
            {"ComInQueue", ComInQueue(-1)},
            {"ComOutQueue", ComOutQueue(-1)},
            {"ComSetXonXoffChars", ComSetXonXoffChars(-1, 0x11, 0x13)},
            {"ComLineStatus", ComLineStatus(-1)},
        };
        for (i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
            if (calls[i].result != 0) {
                printf("%s gave %ld, not 0\n", calls[i].call, (long)calls[i].result);
                failed = 1;
            }
        }
        printf("%s: %u calls from C\n", failed ? "FAILED" : "ok",
               (unsigned)(sizeof presets / sizeof presets[0] + sizeof calls / sizeof calls[0]));
    }
    return failed;
}
