// The one exchange loop of serio8ctl's repeating commands (--watch, --serve):
// it alone owns the port. It exchanges once a period, on one clock, catching
// up on nothing after a late exchange; it exchanges at once when a face asks
// for outputs, writes that come during an exchange going together into the
// next one; it opens a port that refused again (or ends the run, as the
// command wants); and it ends on a stop, at the end of --duration or when a
// face asks. Each exchange's result goes to every face that listens: the
// watch's lines and logs, the HTTP server's state and streams.
#ifndef SERIO8_CTL_LOOP_H
#define SERIO8_CTL_LOOP_H

#include "monotonic.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// What the port's exchange returns besides the inputs (0..255).
const int LoopRefused = -1;  // the port refused every line change (an adapter pulled)
const int LoopStopped = -2;  // a stop cut the exchange short

// The port as the loop reaches it: the program's opening and exchange.
struct LoopPort {
    int (*exchange)(int output);  // the inputs read, LoopRefused or LoopStopped
    int (*open)();                // opens the port again: 1 when open
    void (*close)();              // closes it; harmless when it is not open
};

// The loop's news after each exchange, and after each failed opening.
struct LoopResult {
    long long atUs;   // since the loop started
    int outputs;      // what the last exchange that was answered sent: the 4094 shows it
    int inputs;       // what it read
    int condition;    // PortCondition (api.h)
    long long polls;  // exchanges made
};

// A face that listens: called on the loop's thread, which it must not hold up.
struct LoopFace {
    void* self;
    void (*exchanged)(void* self, const LoopResult& result);
};

// How a face asks for outputs and reads what is wanted, whoever runs the
// loop: any thread.
struct OutputsWanted {
    void* loop;
    void (*all)(void* loop, int outputs);
    void (*bit)(void* loop, int bit, int on);  // one bit, the others as they are
    int (*now)(void* loop);                    // what the next exchange sends
};

enum LoopEnding {
    LoopDone,         // --duration has passed
    LoopInterrupted,  // a stop was asked
    LoopEndedByFace,  // a face asked (LoopEnd)
    LoopPortRefused,  // the port refused, and the loop was not to open it again
};

struct ExchangeLoop {
    LoopPort port;
    const char* portName = "";  // for the messages
    int periodMs = 100;
    int durationMs = 0;  // 0: until a stop
    bool reopen = false;  // after a refusal: open the port again (true) or end (false)
    int (*stopAsked)() = nullptr;
    std::vector<LoopFace> faces;
    // Set from other threads.
    std::atomic<int> wanted{0};
    std::mutex mutex;  // guards asked and endAsked, with woken
    std::condition_variable woken;
    bool asked = false;
    bool endAsked = false;
    // The loop's own.
    MonotonicClock::time_point start;
    MonotonicClock::time_point next;
    MonotonicClock::time_point lastExchange;
    bool started = false;
    LoopResult last = {0, 0, 0, 0, 0};
};

// The outputs of `loop`, for its faces.
OutputsWanted LoopOutputs(ExchangeLoop& loop);

// Asks the loop to end after its exchange: a face that cannot go on. Any thread.
void LoopEnd(ExchangeLoop& loop);

// The first exchange, at once, before the faces that need its result start
// (the HTTP server answers with it). 1 when answered, else 0: the port
// refused. RunLoop makes it itself when it was not made.
int LoopFirstExchange(ExchangeLoop& loop);

// Microseconds since the loop started.
long long LoopElapsedUs(const ExchangeLoop& loop);

// Runs until one of LoopEnding. The port is open on entry; it may be closed
// on return.
int RunLoop(ExchangeLoop& loop);

#endif
