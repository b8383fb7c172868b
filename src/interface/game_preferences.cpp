#include "interface/game_preferences.h"

#include <cstring>

#include "foundation/byte_swapping.h"
#include "foundation/preferences.h"

static constexpr byte_swap_code game_preferences_descriptor[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_GROUP, MAXIMUM_UNLOCKED_LEVELS, BYTE_SWAP_4, BYTE_SWAP_END,
    BYTE_SWAP_2, BYTE_SWAP_2, 64, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<game_preferences>(game_preferences_descriptor));

static constexpr byte_swap_code display_options_descriptor[] = {
    BYTE_SWAP_GROUP, 1, 1, 1, BYTE_SWAP_2, 64, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<display_options>(display_options_descriptor));

static void game_preferences_defaults(void *data)
{
    game_preferences *preferences = static_cast<game_preferences *>(data);
    preferences->flags = 0x13E;
    preferences->difficulty = 2;
    preferences->level_count = 1;
    preferences->levels[0] = '01yu';
}

static i32 validate_game_preferences(void *data)
{
    game_preferences *preferences = static_cast<game_preferences *>(data);
    preferences->flags |= GAME_PREFERENCE_NO_DEMO;
    if (preferences->difficulty < 0) preferences->difficulty = 0;
    if (preferences->difficulty > 4) preferences->difficulty = 4;
    if (preferences->level_count < 0 || preferences->level_count > MAXIMUM_UNLOCKED_LEVELS) preferences->level_count = 0;
    preferences->lock_password[sizeof(preferences->lock_password) - 1] = 0;
    return 1;
}

static void display_options_defaults(void *data)
{
    display_options *options = static_cast<display_options *>(data);
    options->model_detail = 100;
    options->texture_reduction = 2;
    options->options = 0x339;
}

static preferences_definition game_definition = {"game", sizeof(game_preferences), 1, game_preferences_defaults,
    validate_game_preferences, game_preferences_descriptor, 0};
static preferences_definition display_definition = {"display options", sizeof(display_options), 1,
    display_options_defaults, nullptr, display_options_descriptor, 0};

static game_preferences *loaded = nullptr;
static display_options global_display_options = {100, 2, 0x339, {}};

void load_game_preferences()
{
    loaded = static_cast<game_preferences *>(preferences_get(&game_definition));
    if (!loaded) return;
    loaded->start_count++;
    preferences_write(&game_definition);
}

void save_game_preferences()
{
    if (loaded) preferences_write(&game_definition);
}

game_preferences *get_game_preferences()
{
    return loaded;
}

bool game_preferences_want_intro_movie()
{
    return loaded && loaded->start_count == 1;
}

bool is_level_unlocked(tag level)
{
    if (!loaded) return false;
    for (i16 i = 0; i < loaded->level_count; i++) {
        if (loaded->levels[i] == level) return true;
    }
    return false;
}

void add_unlocked_level(tag level)
{
    if (!loaded || is_level_unlocked(level) || loaded->level_count >= MAXIMUM_UNLOCKED_LEVELS) return;
    loaded->levels[loaded->level_count++] = level;
    preferences_write(&game_definition);
}

void load_display_options(display_options *options)
{
    void *record = preferences_get(&display_definition);
    if (record) std::memcpy(&global_display_options, record, sizeof(global_display_options));
    preferences_release(&display_definition);
    if (options) *options = global_display_options;
}

void save_display_options(const display_options *options)
{
    void *record = preferences_get(&display_definition);
    if (!record) return;
    std::memcpy(record, options, sizeof(*options));
    preferences_write(&display_definition);
    preferences_release(&display_definition);
}

const display_options *get_display_options()
{
    return &global_display_options;
}
