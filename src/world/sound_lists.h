// Sound lists ('soli'): numbered lists of sounds, such as the announcer's. The
// announcer's loads before the map's sounds, and so fixes their indices, which
// the game keeps: it loads with the simulation, with or without a device.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/tag_file_formats.h"

struct definition_group;

constexpr i32 MAXIMUM_SOUND_LIST_ENTRIES = 30;

struct sound_list_entry {
    tag sound_tag;      // 'soun', NONE for none
    i16 unused_4;
    i16 sound_index;    // run time
};
static_assert(sizeof(sound_list_entry) == 8);

// The "sound list" definition, 256 bytes, big-endian when stored.
struct sound_list_definition {
    i16 entry_count;    // only 0..30 are read
    u8 unused_2[14];
    sound_list_entry entries[MAXIMUM_SOUND_LIST_ENTRIES];
};
static_assert(sizeof(sound_list_definition) == 256);
extern const byte_swap_descriptor sound_list_definition_descriptor;

// "sound list": allocated at start-up, valid while a map is loaded.
extern definition_group sound_list_definitions;

// The sound index of entry n; NONE for a list that is not loaded, n outside
// its entries or an entry without a sound.
i16 get_sound_list_entry(i16 sound_list_index, i32 n);

// The game event announcer's lists: 'inns', the sounds it speaks, and 'ings',
// the texts it writes, each event number naming its entry in both.
constexpr tag ANNOUNCER_SOUND_LIST = 'inns';
constexpr tag ANNOUNCER_STRING_LIST = 'ings';
struct announcer_lists {
    i16 sound_list;   // NONE when missing
    i16 string_list;  // -1 when missing: the announcer still speaks, the map still loads
};
// Loads both, the sounds first, as a new map does before its own sounds.
announcer_lists load_announcer_lists();
