#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>

static std::atomic<i32> first_stop_signal{0};
static_assert(std::atomic<i32>::is_always_lock_free, "read in a signal handler");

static constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

static void on_stop_signal(int number)
{
    i32 none = 0;
    if (first_stop_signal.compare_exchange_strong(none, number)) return;
    // Asked twice: the orderly stop may be what hangs, so end now, by the
    // signal itself so that the parent sees why.
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void install_stop_signal_handlers()
{
    for (int number : stop_signals) {
        struct sigaction current = {};
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        // Calls the signal interrupts go on: the main loop sees the flag on its next pass.
        action.sa_flags = SA_RESTART;
        sigaction(number, &action, nullptr);
    }
}

i32 stop_signal_received()
{
    return first_stop_signal.load(std::memory_order_relaxed);
}

const char *stop_signal_name(i32 signal_number)
{
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}
