"""The minimum times of one exchange, in nanoseconds (the board log's unit),
and the board's own delay that the timing diagrams draw.

The exchange code (shiftlink/exchange.cpp) waits these times; package_test.py
reads them from there and fails when the two disagree.
"""

US = 1000  # nanoseconds in a microsecond

PULSE_WIDTH_NS = 20 * US   # RTS high: the load and the strobe pulse
DATA_SETUP_NS = 10 * US    # TXD set and DCD read to DTR on
CLOCK_HIGH_NS = 10 * US    # DTR on to DTR off
CLOCK_LOW_NS = 10 * US     # DTR off to the next DTR on: the next bit's setup
# Every wait of one exchange: two RTS pulses and eight bits of setup and clock.
EXCHANGE_FLOOR_NS = 2 * PULSE_WIDTH_NS + 8 * (DATA_SETUP_NS + CLOCK_HIGH_NS)

OPERATIONS = 36  # line operations in one exchange
DCD_READS = 8    # of them, readings of DCD; the other 28 are line changes
LINE_CHANGES = OPERATIONS - DCD_READS
# Driver requests in one exchange under Wine: each of the 20 switches of RTS
# or DTR is a read and a write, plus 8 TXD settings and 8 DCD reads.
REQUESTS = 56

# The 4021 changes its serial output Q8, and so DCD, a propagation delay after
# the clock's rising edge: CD4021B, clock to Q, VDD = 5 V, CL = 50 pF,
# typically 160 ns and at most 320 ns (the part's datasheet). The board log
# holds the levels after each request, at the request's time, so it shows
# such a change with the edge; the timing diagrams (tools/waveform) draw it
# this long after, where a logic analyzer would see it, so that a decoder
# sampling DCD at the rising edge reads the bit the 4021 showed before it.
CD4021_CLOCK_TO_Q_NS = 160
