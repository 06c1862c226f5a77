// The CD4094/CD4021 board model.
#include "board.h"

namespace {

uint8_t Stuck(uint8_t value, uint8_t stuck0, uint8_t stuck1) {
    return static_cast<uint8_t>((value & ~stuck0) | stuck1);
}

// The byte D7..D0 at the output wires: the 4094's pins, then the wiring.
uint8_t OutputWires(const Board& board) {
    const BoardFaults& f = board.faults;
    return BoardSwapBits(Stuck(BoardPinsFromByte(board.out.outputs), f.outputStuck0, f.outputStuck1), f.outputSwap);
}

// The 4021's pins P1..P8: what reaches the input wires, through the wiring
// and the chip.
uint8_t InputPins(const Board& board) {
    const BoardFaults& f = board.faults;
    const uint8_t wires = board.loopback ? OutputWires(board) : board.in.inputs;
    return BoardPinsFromByte(Stuck(BoardSwapBits(wires, f.inputSwap), f.inputStuck0, f.inputStuck1));
}

void TakeParallelInputs(Board& board) { board.in.stages = InputPins(board); }

}  // namespace

uint8_t BoardPinsFromByte(uint8_t value) {
    uint8_t pins = 0;
    for (int d = 0; d < 8; ++d) {
        if (value & (1u << d)) pins |= static_cast<uint8_t>(1u << (7 - d));  // Dd -> pin 8-d -> bit 7-d
    }
    return pins;
}

uint8_t BoardSwapBits(uint8_t value, int n) {
    if (n < 0 || n > 6) return value;
    const unsigned low = (value >> n) & 1u;
    const unsigned high = (value >> (n + 1)) & 1u;
    const unsigned cleared = value & ~(3u << n);
    return static_cast<uint8_t>(cleared | (low << (n + 1)) | (high << n));
}

void BoardDrive(Board& board, bool rts, bool dtr, bool txd) {
    const bool rising = dtr && !board.out.clock;
    board.txd = txd;
    if (rising) {
        ++board.risingClocks;
        board.out.stages = static_cast<uint8_t>((board.out.stages << 1) | (txd ? 1 : 0));
    }
    board.out.clock = dtr;
    board.out.strobe = rts;
    if (board.out.strobe) board.out.outputs = board.out.stages;

    // P/S high loads asynchronously and blocks the clock; low lets the rising
    // edge shift towards Q8.
    board.in.parallel = rts;
    if (board.in.parallel) {
        TakeParallelInputs(board);
    } else if (rising) {
        board.in.stages = static_cast<uint8_t>((board.in.stages << 1) | (board.in.serialIn ? 1 : 0));
    }
    board.in.clock = dtr;
}

bool BoardDcd(const Board& board) {
    // While P/S is high the stages follow the inputs, which may have changed
    // since the last line change.
    const uint8_t stages = board.in.parallel ? InputPins(board) : board.in.stages;
    return board.faults.dcdWired && (stages & 0x80) != 0;
}

uint8_t BoardOutputByte(const Board& board) { return OutputWires(board); }

void BoardSetInputByte(Board& board, uint8_t value) {
    board.in.inputs = value;
    if (board.in.parallel) TakeParallelInputs(board);
}

void BoardSetFaults(Board& board, const BoardFaults& faults) {
    board.faults = faults;
    if (board.in.parallel) TakeParallelInputs(board);
}

bool BoardOutputPin(const Board& board, int n) {
    return n >= 1 && n <= 8 && (BoardPinsFromByte(OutputWires(board)) & (1u << (n - 1))) != 0;
}
