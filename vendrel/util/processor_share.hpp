#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <unordered_map>

namespace vendrel::util {

// Turns on the machine's processors for work that computes for long inside blocking jobs (hashing,
// copying, reading whole files), shared between clients: at most one turn per processor is out at
// once, and a turn that comes free goes to the clients that wait in rotation, so that a client
// with many such jobs gets no more turns than one with a single job. Runtime workers take no
// turns: with every turn out they still find processors beside the turn holders.
class ProcessorShare {
public:
    // The client of the work running on this thread while it lives: a blocking lane, or nothing for
    // the daemon's own work (which then shares one place in the rotation).
    class ClientScope {
    public:
        explicit ClientScope(const void* client);
        ~ClientScope();

        ClientScope(const ClientScope&) = delete;
        ClientScope& operator=(const ClientScope&) = delete;

    private:
        const void* outer_;
    };

    explicit ProcessorShare(std::size_t processors);

    ProcessorShare(const ProcessorShare&) = delete;
    ProcessorShare& operator=(const ProcessorShare&) = delete;

    // The process-wide share: one turn per usable processor.
    static ProcessorShare& instance();

    // Waits for a turn of the client running on this thread. False, holding none, when `stop` came
    // first.
    bool take(const std::stop_token& stop);

    // Gives a turn back, to the next client in the rotation when one waits.
    void give_back();

    // How many takers wait for a turn.
    std::size_t waiters();

private:
    struct Waiter {
        std::condition_variable_any given;
        bool turn = false;
    };

    void hand_on();
    void leave_queue(const void* client, Waiter& waiter);

    std::mutex mutex_;
    std::size_t free_;
    // Clients with waiters, in the order of their next turn, and each one's waiters in arrival order.
    std::deque<const void*> rotation_;
    std::unordered_map<const void*, std::deque<Waiter*>> waiting_;
};

// The turns of one computing loop: `next()` before each piece of work takes a turn when it holds
// none, and after `slice` hands it on when others wait, taking another when its turn comes again.
// The turn held last is given back at the end.
class ProcessorTurns {
public:
    static constexpr std::chrono::milliseconds default_slice{10};

    explicit ProcessorTurns(std::stop_token stop, ProcessorShare& share = ProcessorShare::instance(),
                            std::chrono::milliseconds slice = default_slice);
    ~ProcessorTurns();

    ProcessorTurns(const ProcessorTurns&) = delete;
    ProcessorTurns& operator=(const ProcessorTurns&) = delete;

    // Holds a turn for the next piece; false, holding none, when the work is to stop.
    bool next();

private:
    const std::stop_token stop_;
    ProcessorShare& share_;
    const std::chrono::milliseconds slice_;
    bool holding_ = false;
    std::chrono::steady_clock::time_point taken_;
};

} // namespace vendrel::util
