// The "game" and "display options" preference records.
#pragma once

#include "core/simulation_hooks.h"
#include "platform/basic_types.h"

constexpr i32 MAXIMUM_UNLOCKED_LEVELS = 300;

// "game" flag bits.
// GAME_PREFERENCE_LOCKED (0x1) is the simulation's (core/simulation_hooks.h).
constexpr u32 GAME_PREFERENCE_NO_DEMO = 0x2;          // always set by validation
constexpr u32 GAME_PREFERENCE_NETWORK_WARNING = 0x8;
constexpr u32 GAME_PREFERENCE_WATCH_CAMERA = 0x80;

// "game": version 1, big-endian in its 'pref' tag.
struct game_preferences {
    u32 flags;
    i16 difficulty;
    i16 level_count;
    u32 levels[MAXIMUM_UNLOCKED_LEVELS];
    i16 start_count;
    i16 reserved;
    char lock_password[64];
};
static_assert(sizeof(game_preferences) == 1276);

// "display options": version 1.
constexpr u8 MAXIMUM_MODEL_DETAIL = 100;
constexpr u8 MAXIMUM_TEXTURE_REDUCTION = 3;
struct display_options {
    u8 model_detail;
    u8 texture_reduction;
    u16 options;
    char lock_text[64];
};
static_assert(sizeof(display_options) == 68);

// Reads the record (or its defaults), counts this start and writes it back.
void load_game_preferences();
void save_game_preferences();
// The loaded record; NULL before load_game_preferences.
game_preferences *get_game_preferences();
// The record's flag word; 0 before it is loaded.
u32 get_game_preference_flags();
// Whether the intro movie is wanted: the very first start.
bool game_preferences_want_intro_movie();
bool is_level_unlocked(tag level);
void add_unlocked_level(tag level);

void load_display_options(display_options *options);
void save_display_options(const display_options *options);
// The global copy loaded at start-up.
const display_options *get_display_options();
// The global copy's option bits.
u16 get_display_option_flags();
// Fills a refused or out-of-range "display options" record in place; always 1.
i32 validate_display_options(void *data);

// The lock: 'nobp' asks a new password twice and stores it when both agree;
// 'nobu' asks the stored one. Both are false when cancelled or not shown.
bool ask_new_lock_password();
bool ask_lock_password();
// Sets the lock after a new password, or clears it after the right one (at
// once when the password is empty), and writes the record: the new state.
bool toggle_game_lock();
