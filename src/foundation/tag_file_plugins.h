// The tag file layer's plugins and patches (found in their folders, opened
// for a screen, listed in game setups) and the maps ("entry points") that the
// mounted files and the local meshes offer.
#pragma once

#include "platform/basic_types.h"
#include "foundation/tag_file_formats.h"

constexpr i32 ENCODED_PLUGIN_LIST_SIZE = 2048;
constexpr i32 MAXIMUM_ENCODED_PLUGINS = 256;   // a decoded list never holds more
constexpr i32 MAXIMUM_TAG_FILE_ENTRY_POINTS = 512;
constexpr i32 MAXIMUM_TAG_FILE_PLUGINS = 512;

// One map offered by the mounted files.
struct tag_file_entry_point_listing {
    u16 plugin_index;  // -1 for base files and local meshes
    u16 revision;
    char description[TAG_FILE_DESCRIPTION_SIZE];
    tag mesh_tag;
    u32 word;
    char name[TAG_NAME_SIZE];
};
static_assert(sizeof(tag_file_entry_point_listing) == 108);

struct plugin_info {
    char name[TAG_NAME_SIZE];
    char web_address[TAG_FILE_DESCRIPTION_SIZE];
    u32 content_checksum;
    u32 game_content;   // the file holds game content
    u32 from_patches;   // always mounted: a rebuilt game plugin list leaves it out
};
static_assert(sizeof(plugin_info) == 108);

bool open_plugin(i16 plugin_index);
void close_plugin();
// Whether opening or closing a plugin changed the mounted set since the last
// tag_files_open, so that the shell mounts afresh before its next screen.
bool tag_files_remount_wanted();
i32 get_plugin_count();
bool get_plugin_info(i16 plugin_index, plugin_info *info);
u32 get_plugin_checksum();

// Into a 2048-byte buffer; the size written, or 0 when the list does not fit
// or names no known plugin.
i32 encode_plugin_list(const i16 *plugin_indices, i16 count, void *buffer);
// indices holds MAXIMUM_ENCODED_PLUGINS. The missing plugins are listed in
// missing_text (cut to missing_text_size); true when every one was found.
bool decode_plugin_list(i16 *plugin_indices, i16 *count, const void *list, i32 size, char *missing_text,
    i32 missing_text_size);

// The count; records (at most 512) only when the output is not NULL.
i32 get_tag_file_entry_points(tag_file_entry_point_listing *records);
