// The test programs' main. The game ends the process itself on some paths
// (a menu that cannot clear the world exits with status 0); reached from a
// test by mistake, that would end the program before its failures are
// counted, and CTest would see a pass. An exit before the tests are done is
// turned into a failure here, except in a death test's child or a child
// forked to run the game, whose exit is the point of the test.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "game/game_hooks.h"
#include "support/program_runner.h"

namespace {
bool tests_done = false;

void refuse_early_exit()
{
    if (tests_done || test_process_is_a_child || testing::internal::InDeathTestChild()) return;
    std::fprintf(stderr, "the program ended before its tests were done\n");
    std::fflush(stderr);
    std::_Exit(1);
}
} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The modules under test reach the interface, the sound and the network
    // through the simulation's hooks, as in the game.
    register_game_hooks();
    std::atexit(refuse_early_exit);
    const int result = RUN_ALL_TESTS();
    tests_done = true;
    return result;
}
