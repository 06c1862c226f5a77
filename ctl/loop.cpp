// The exchange loop: one clock (the standard steady clock), one owner of the
// port.
#include "loop.h"

#include "api.h"

#include <cstdio>

namespace {

using Clock = MonotonicClock;
using std::chrono::milliseconds;

const milliseconds ReopenFirst(1000);  // after a refusal, then doubled up to ReopenMost
const milliseconds ReopenMost(8000);
// The longest wait without looking at the stop flag, which a signal sets and
// which therefore cannot wake the loop itself.
const milliseconds StopLook(10);
// Writes closer than this to the last exchange wait for it: a client that
// writes without pause still leaves the port to the reads.
const std::chrono::microseconds WriteGap(1000);

void AskAll(void* loop, int outputs) {
    ExchangeLoop& l = *static_cast<ExchangeLoop*>(loop);
    l.wanted.store(outputs & 0xFF);
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        l.asked = true;
    }
    l.woken.notify_one();
}

void AskBit(void* loop, int bit, int on) {
    ExchangeLoop& l = *static_cast<ExchangeLoop*>(loop);
    if (on) {
        l.wanted.fetch_or(1 << bit);
    } else {
        l.wanted.fetch_and(~(1 << bit));
    }
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        l.asked = true;
    }
    l.woken.notify_one();
}

int Wanted(void* loop) { return static_cast<ExchangeLoop*>(loop)->wanted.load(); }

long long Us(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

void Tell(ExchangeLoop& loop) {
    for (const LoopFace& face : loop.faces) face.exchanged(face.self, loop.last);
}

// One exchange with what is wanted now: ExchangeOk, or how it ended.
enum { ExchangeOk = -100 };
int ExchangeNow(ExchangeLoop& loop, Clock::time_point t) {
    const int output = loop.wanted.load();
    loop.lastExchange = t;
    const int inputs = loop.port.exchange(output);
    if (inputs == LoopStopped) return LoopInterrupted;
    ++loop.last.polls;
    loop.last.atUs = Us(Clock::now() - loop.start);
    if (inputs == LoopRefused) {
        loop.last.condition = PortRefusing;
        return LoopPortRefused;
    }
    loop.last.condition = PortAnswering;
    loop.last.outputs = output;
    loop.last.inputs = inputs;
    return ExchangeOk;
}

void Start(ExchangeLoop& loop) {
    loop.start = Clock::now();
    loop.next = loop.start;
    loop.started = true;
}

}  // namespace

OutputsWanted LoopOutputs(ExchangeLoop& loop) { return {&loop, AskAll, AskBit, Wanted}; }

void LoopEnd(ExchangeLoop& loop) {
    {
        std::lock_guard<std::mutex> lock(loop.mutex);
        loop.endAsked = true;
    }
    loop.woken.notify_one();
}

long long LoopElapsedUs(const ExchangeLoop& loop) { return Us(Clock::now() - loop.start); }

int LoopFirstExchange(ExchangeLoop& loop) {
    Start(loop);
    const int end = ExchangeNow(loop, loop.start);
    if (end == LoopPortRefused) return 0;
    Tell(loop);
    loop.next = loop.start + milliseconds(loop.periodMs);
    return 1;
}

int RunLoop(ExchangeLoop& loop) {
    if (!loop.started) Start(loop);
    const Clock::duration period = milliseconds(loop.periodMs);
    bool open = true;
    Clock::time_point reopenAt = loop.start;
    milliseconds reopenWait = ReopenFirst;
    while (true) {
        if (loop.stopAsked != nullptr && loop.stopAsked() != 0) return LoopInterrupted;
        const Clock::time_point t = Clock::now();
        if (loop.durationMs > 0 && t - loop.start >= milliseconds(loop.durationMs)) return LoopDone;
        bool write = false;
        {
            std::unique_lock<std::mutex> lock(loop.mutex);
            if (loop.endAsked) return LoopEndedByFace;
            write = loop.asked && open && t - loop.lastExchange >= WriteGap;
            if (t < loop.next && !write) {
                // Until the tick, a write (or the end of its gap), a face's
                // end or the next look at the stop flag.
                Clock::time_point until = loop.next - t < StopLook ? loop.next : t + StopLook;
                if (loop.asked && open && loop.lastExchange + WriteGap < until) until = loop.lastExchange + WriteGap;
                loop.woken.wait_until(lock, until, [&] {
                    return loop.endAsked || (loop.asked && open && Clock::now() - loop.lastExchange >= WriteGap);
                });
                continue;
            }
            loop.asked = false;
        }
        const bool tick = t >= loop.next;
        if (tick) {
            loop.next += period;
            if (loop.next < t) loop.next = t;  // a late exchange does not make the next ones hurry
        }
        if (!open) {
            if (t < reopenAt) continue;
            open = loop.port.open() != 0;
            if (!open) {
                loop.last.condition = PortClosed;
                loop.last.atUs = Us(t - loop.start);
                reopenAt = t + reopenWait;
                reopenWait = reopenWait * 2 < ReopenMost ? reopenWait * 2 : ReopenMost;
                Tell(loop);
                continue;
            }
        }
        const int end = ExchangeNow(loop, t);
        if (end == LoopInterrupted) return LoopInterrupted;
        if (end == LoopPortRefused) {
            if (!loop.reopen) return LoopPortRefused;
            // A pulled adapter leaves a handle that never answers again:
            // closed now, and opened anew until the port is back.
            std::fprintf(stderr, "serio8ctl: %s refuses line requests; opening it again\n", loop.portName);
            loop.port.close();
            open = false;
            reopenAt = t + ReopenFirst;
            reopenWait = ReopenFirst * 2;
        } else {
            reopenWait = ReopenFirst;
        }
        Tell(loop);
    }
}
