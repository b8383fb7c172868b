/*
 * Keeps one wind vector for the map and drifts it towards a target that each gust draws anew.
 * load_wind selects the definition and draws the first interval and target, update_wind moves the
 * vector by one tick, and get_wind_velocity copies it out. The moving state lives in the
 * definition record itself, while current_wind says whether there is a wind at all.
 * initialize_wind comes first, since it allocates the definitions load_wind looks in.
 */
#include "world/wind.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "foundation/random.h"

definition_group wind_definitions = {"wind", 'wind', 1, 1, sizeof(wind_definition), nullptr, nullptr, nullptr,
    nullptr, wind_definition_descriptor};

static i16 current_wind = NONE;

static wind_definition *get_current_wind()
{
    if (current_wind == NONE) return nullptr;
    return static_cast<wind_definition *>(get_definition(&wind_definitions, current_wind));
}

// Tag fields are untrusted: the random products are taken in 64 bits.
static void new_gust_interval(wind_definition *wind)
{
    i64 countdown = wind->base_gust_interval;
    // A range of 60 and a random number of 0x8000 add (32768 * 60) >> 16 = 30 ticks.
    if (wind->random_gust_interval >= 1) countdown += (i64(global_random()) * wind->random_gust_interval) >> 16;
    wind->gust_countdown = i32(countdown < INT32_MIN ? INT32_MIN : countdown > INT32_MAX ? INT32_MAX : countdown);
}

static void new_gust_target(wind_definition *wind)
{
    for (i32 c = 0; c < 3; c++) {
        i64 r = 0;
        // A range under 256, one whole unit, adds nothing and draws no random number. At 0x300 a
        // draw of 0x8000 adds (3 * 32768) >> 16 = 1 unit.
        if (wind->random_range[c] >= 256) r = (i64(wind->random_range[c] >> 8) * global_random()) >> 16;
        // A whole unit held to what 8.8 in an i32 can carry.
        i64 whole = (wind->base_wind[c] >> 8) + r;
        if (whole > (INT32_MAX >> 8)) whole = INT32_MAX >> 8;
        wind->target[c] = i32(whole * 256);
    }
}

void initialize_wind()
{
    allocate_definitions(&wind_definitions);
    current_wind = NONE;
}

i32 load_wind(tag wind_tag)
{
    current_wind = NONE;
    if (wind_tag == 0 || wind_tag == NONE_TAG) return 0;
    make_definitions_valid(&wind_definitions);
    i16 index = get_definition_index(&wind_definitions, wind_tag);
    if (index == NONE || !definition_is_ready(&wind_definitions, index)) {
        report_error(error_data_missing, __FILE__, __LINE__, "wind definition missing.");
        make_definitions_invalid(&wind_definitions);
        return 0;
    }
    current_wind = index;
    wind_definition *wind = get_current_wind();
    new_gust_interval(wind);
    new_gust_target(wind);
    for (i32 c = 0; c < 3; c++) wind->current[c] = wind->target[c];
    return 1;
}

void dispose_wind()
{
    // A failed load has already made the definitions invalid and left NONE here, so there is
    // nothing to undo.
    if (current_wind == NONE) return;
    current_wind = NONE;
    make_definitions_invalid(&wind_definitions);
}

void update_wind()
{
    wind_definition *wind = get_current_wind();
    if (!wind) return;
    if (--wind->gust_countdown < 1) {
        new_gust_interval(wind);
        new_gust_target(wind);
    }
    // A negative step would drive the wind away from its target for ever:
    // approach_value moves nothing then.
    for (i32 c = 0; c < 3; c++) approach_value(&wind->current[c], wind->target[c], wind->approach_step);
}

bool get_wind_velocity(i32 out[3])
{
    const wind_definition *wind = get_current_wind();
    for (i32 c = 0; c < 3; c++) out[c] = wind ? wind->current[c] : 0;
    return wind != nullptr;
}
