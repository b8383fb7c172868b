// The maps ("entry points") of the mounted tag files: their cache, the 'lstm'
// list that shows them, the single-player new-game screen, and the game
// set-up items that the network set-up dialogs share.
#pragma once

#include "platform/basic_types.h"

#include <cstdint>

struct dialog;
struct game_setup;
struct network_game_record;

constexpr i32 MAP_NAME_SIZE = 130;

// Map flags (the mesh header's flag word).
constexpr u32 MAP_GAME_TYPES = 0xFFFF;          // bit t: network game type t allowed
constexpr u32 MAP_CAMPAIGN_LEVEL = 0x10000;
constexpr u32 MAP_ALLOWS_ITEM_17 = 0x20000;
constexpr u32 MAP_ALLOWS_ITEM_8 = 0x40000;
constexpr u32 MAP_SINGLE_PLAYER = 0x100000;     // listed in the single-player list
constexpr u32 MAP_HIDDEN = 0x800000;

// One cached map; map list rows hold a copy.
struct entry_point {
    u32 checksum;   // the mesh tag
    u32 map_flags;
    i16 plugin_index;  // -1 for the main files
    i16 level_number;  // the number its listing text starts with, 0 when none
    i16 revision;
    char name[MAP_NAME_SIZE];
};

// Builds the cache (again, when built before) from the mounted files.
bool build_entry_point_cache();
void dispose_entry_point_cache();
// By checksum: plugin index / map flags / level number, -1 when not cached.
i16 get_entry_point_file_index(u32 checksum);
i32 get_entry_point_flags(u32 checksum);
i16 get_entry_point_level(u32 checksum);
// The cached maps whose header was read (hidden ones included); none beyond the count.
i32 get_entry_point_count();
const entry_point *get_entry_point(i32 index);

// The level number a listing text starts with: decimal, saturated to i16, 0
// when the text does not start with one.
i16 parse_entry_point_level(const char *text, i32 size);

// Fills list item `item` (a 'lstm') anew; the number of rows added.
i32 fill_map_list(dialog *window, i16 item, u32 flag_mask, u32 selected_checksum, bool allow_override,
    bool include_plugin_maps);
// Of the selected row: checksum (-1 without one), plugin index, map flags.
u32 get_map_list_checksum(dialog *window, i16 item);
i16 get_map_list_plugin(dialog *window, i16 item);
u32 get_map_list_flags(dialog *window, i16 item);

uintptr_t map_list_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t map_picture_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t map_popup_control_proc(i16 message, dialog *window, i16 item, void *data);

// Whether frame 0 of sequence 0 of a preview collection has pixels to show.
bool preview_frame_usable(i16 collection);

// The name of the mounted map with that checksum, cut to size - 1 characters
// (nothing is written for size 0); emptied and false when none matches.
bool find_tag_file_name_by_checksum(u32 checksum, char *name, i32 size);

// The game set-up items of the network and game-finder set-up dialogs.
// Option flags.
constexpr u32 GAME_OPTION_ALWAYS = 0x4;
constexpr u32 GAME_OPTION_NO_LIMITS = 0x80;
constexpr u16 NETWORK_GAME_TYPE_NONE = 13;
// The game type item's label while there is none (no map chosen, or no
// limits): string of the multiplayer lobby's list 'mulo'.
constexpr i16 NO_GAME_TYPE_STRING = 41;

void fill_game_setup_dialog(dialog *window, const network_game_record *record);
void read_game_setup_dialog(dialog *window, network_game_record *record);
void update_game_setup_dialog_for_map(dialog *window, network_game_record *record);
void update_game_setup_items(dialog *window, network_game_record *record);
u32 read_game_setup_options(dialog *window);
void set_game_setup_options(dialog *window, u32 flags);
// The room kind of the game finder (1: its time limit starts at 10800 ticks).
void set_game_setup_room_kind(i16 kind);

// The single-player new-game screen; with a level (not -1) it sets that level
// up as a local game without asking. True when a game was chosen.
bool run_new_game_screen(game_setup *setup, tag level);
