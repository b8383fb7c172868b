/*
 * Runs the global and the local random generator through one table of function pointers, so both
 * must give the same sequence from the same seed. A final test interleaves the two and checks that
 * drawing from one leaves the other's state alone.
 */
#include "foundation/random.h"

#include <gtest/gtest.h>

namespace {

struct generator {
    void (*set_seed)(u32);
    u32 (*get_seed)();
    u16 (*next)();
};

// Each row names the set, get and draw functions of one generator, in the order of the struct's
// fields.
const generator generators[] = {
    {set_global_random_seed, get_global_random_seed, global_random},
    {set_local_random_seed, get_local_random_seed, local_random},
};

TEST(Random, SequencesFromFixedSeeds)
{
    for (const generator &g : generators) {
        g.set_seed(1);
        EXPECT_EQ(g.next(), 15496);
        // The drawn value is the top half of the new state: 1015568748 >> 16 is 15496.
        EXPECT_EQ(g.get_seed(), 1015568748u);
        const u16 rest[] = {24200, 33046, 46195, 3312};
        for (u16 expected : rest)
            EXPECT_EQ(g.next(), expected);
        EXPECT_EQ(g.get_seed(), 217083232u);

        g.set_seed(0xDEADBEEF);
        const u16 other[] = {27307, 62953, 2441, 14499};
        for (u16 expected : other)
            EXPECT_EQ(g.next(), expected);
    }
}

TEST(Random, ZeroSeedIsStoredAs65005)
{
    for (const generator &g : generators) {
        g.set_seed(0);
        // The getter shows the replacement seed, not the 0 passed in.
        EXPECT_EQ(g.get_seed(), 65005u);
        EXPECT_EQ(g.next(), 28109);
        EXPECT_EQ(g.next(), 31248);
        EXPECT_EQ(g.next(), 18401);
        // A state that reaches 0 by stepping is kept: only seeds are replaced.
        g.set_seed(0xFFFFFFFFu);
        EXPECT_EQ(g.get_seed(), 0xFFFFFFFFu);
    }
}

// Visual effects draw from the local generator; that must never move the
// synchronised one, or peers fall out of sync.
TEST(Random, GeneratorsAreIndependent)
{
    set_global_random_seed(1234);
    set_local_random_seed(1234);
    for (i32 i = 0; i < 100; i++)
        local_random();
    EXPECT_EQ(get_global_random_seed(), 1234u);
    u16 first_global = global_random();

    set_global_random_seed(1234);
    // Not 1234 any more, as the local generator has stepped 100 times.
    u32 local_state = get_local_random_seed();
    for (i32 i = 0; i < 100; i++)
        global_random();
    EXPECT_EQ(get_local_random_seed(), local_state);

    set_global_random_seed(1234);
    EXPECT_EQ(global_random(), first_global);
}

}  // namespace
