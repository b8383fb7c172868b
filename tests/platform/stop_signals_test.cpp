#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/stop_signals.h"

namespace {

// Runs the body in a child; its exit status, or 1000 + the signal that ended it.
template <typename body>
int in_child(body run)
{
    pid_t child = fork();
    if (child == 0) {
        run();
        _exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(stop_signals, the_first_raises_the_flag_and_the_second_ends_the_process)
{
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        int ended = in_child([number] {
            std::signal(number, SIG_DFL);
            install_stop_signal_handlers();
            if (stop_signal_received() != 0) _exit(1);
            std::raise(number);
            if (stop_signal_received() != number) _exit(2);
            // Any second stop signal, of the same kind or another, ends it by itself.
            std::raise(number == SIGINT ? SIGTERM : SIGINT);
            _exit(3);
        });
        EXPECT_EQ(ended, 1000 + (number == SIGINT ? SIGTERM : SIGINT)) << strsignal(number);
    }
}

TEST(stop_signals, a_signal_ignored_at_start_stays_ignored)
{
    int ended = in_child([] {
        std::signal(SIGHUP, SIG_IGN);  // as nohup leaves it
        std::signal(SIGINT, SIG_DFL);
        install_stop_signal_handlers();
        std::raise(SIGHUP);
        if (stop_signal_received() != 0) _exit(1);
        std::raise(SIGINT);
        _exit(stop_signal_received() == SIGINT ? 0 : 2);
    });
    EXPECT_EQ(ended, 0);
}
