/*
 * Steps two separate 32-bit states with one shared formula, so draws from one leave the other's
 * sequence untouched.
 */
#include "foundation/random.h"

constexpr u32 ZERO_SEED_REPLACEMENT = 65005;

static u32 global_random_state = ZERO_SEED_REPLACEMENT;
static u32 local_random_state = ZERO_SEED_REPLACEMENT;

static u16 next_random(u32 *state)
{
    *state = *state * 1664525u + 1013904223u;
    // The upper half is used because the lowest bits of such a state repeat quickly; bit 0 merely
    // alternates.
    return u16(*state >> 16);
}

void set_global_random_seed(u32 seed)
{
    global_random_state = seed ? seed : ZERO_SEED_REPLACEMENT;
}

u32 get_global_random_seed()
{
    return global_random_state;
}

u16 global_random()
{
    return next_random(&global_random_state);
}

void set_local_random_seed(u32 seed)
{
    local_random_state = seed ? seed : ZERO_SEED_REPLACEMENT;
}

u32 get_local_random_seed()
{
    return local_random_state;
}

u16 local_random()
{
    return next_random(&local_random_state);
}
