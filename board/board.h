// A model of the shift-register board: a CD4094 (8 outputs) and a CD4021
// (8 inputs) on four lines of a serial port. It sees only line levels, like
// the real board. serio8ctl runs it for a board simulated in the program (its
// sim: names, ctl/sim.cpp); the test double's fake driver in the unit tests,
// the virtual board under Wine and the log generator put it behind a port.
//
//      RTS ---> 4094 STR  and 4021 P/S
//      DTR ---> 4094 CLK  and 4021 CLK
//      TXD ---> 4094 DATA      (break = 1)
//      DCD <--- 4021 Q8
//
// Shift stages are held as a byte whose bit n-1 is stage n, so the 4094's
// output Qn and the 4021's input Pn are bit n-1. Data goes in at stage 1 and
// moves up; the 4021's serial output is stage 8. Shifted in least significant
// bit first, D0 ends at Q8 and D7 at Q1; read out the same way, D0 comes from
// P8 and D7 from P1.
#ifndef SERIO8_BOARD_H
#define SERIO8_BOARD_H

#include <cstdint>

struct Cd4094 {
    uint8_t stages = 0;
    uint8_t outputs = 0;  // Q1..Q8: follow the stages while STR is high
    bool clock = false;
    bool strobe = false;
};

struct Cd4021 {
    uint8_t stages = 0;
    uint8_t inputs = 0;    // what the board offers its input wires, D7..D0
    bool serialIn = false; // SER, tied low on the board
    bool clock = false;
    bool parallel = false; // P/S
};

// Wiring and chip faults, for tools that must tell a faulty board from a
// good one. Masks are bytes D7..D0, as the program's boxes are.
struct BoardFaults {
    uint8_t outputStuck0 = 0;  // 4094 outputs held at 0
    uint8_t outputStuck1 = 0;  // ... held at 1 (wins over stuck at 0)
    uint8_t inputStuck0 = 0;   // 4021 inputs held at 0
    uint8_t inputStuck1 = 0;
    int outputSwap = -1;       // wires of outputs Dn and Dn+1 crossed, n = 0..6; -1: none
    int inputSwap = -1;        // the same for the inputs
    bool dcdWired = true;      // false: the port's DCD pin is open and reads off
};

struct Board {
    Cd4094 out;
    Cd4021 in;
    bool loopback = false;  // 4094 Qn wired to 4021 Pn
    bool txd = false;
    long risingClocks = 0;  // rising DTR edges seen, for tests
    BoardFaults faults;
};

// Applies the levels of the three output lines (true = on; TXD on is the break).
void BoardDrive(Board& board, bool rts, bool dtr, bool txd);

// The level at the port's DCD pin: the 4021's last stage, if wired.
bool BoardDcd(const Board& board);

// The board's outputs read as D7..D0, i.e. the byte that the last strobe put
// out, as it arrives at the output wires (faults included).
uint8_t BoardOutputByte(const Board& board);

// Sets the byte D7..D0 offered at the input wires; the 4021's pins P1..P8
// get it through the wiring faults.
void BoardSetInputByte(Board& board, uint8_t value);

// Changes the faults; the pins follow at once, as a loose wire's would.
void BoardSetFaults(Board& board, const BoardFaults& faults);

// Bits n and n+1 of a byte exchanged (n = 0..6; anything else: unchanged).
uint8_t BoardSwapBits(uint8_t value, int n);

// Level of the output wire at 4094 pin Qn, n = 1..8 (faults included).
bool BoardOutputPin(const Board& board, int n);

// Bit order between a D7..D0 byte and pins 1..8: D0 is pin 8, D7 pin 1.
uint8_t BoardPinsFromByte(uint8_t value);

#endif
