// What the foundation's modules share among themselves and no other
// subsystem may call: the tag file layer's state (its mounted files, plugins
// and entry points) and the helpers over it, used by the layer itself
// (tag_files), its plugins and entry points (tag_file_plugins) and its
// monolithic writer (tag_file_writer).
#pragma once

#include "platform/basic_types.h"
#include "foundation/data_arrays.h"
#include "foundation/files.h"
#include "foundation/tag_file_formats.h"
#include "foundation/tag_files.h"

// Messages cite the module as the game always has.
constexpr const char *TAG_FILES_SOURCE = "tag_files\\tag_files";

constexpr i32 MAXIMUM_TAG_FILES = 2048;
constexpr u32 CONTENT_VALUE_START = 0x101;

struct tag_file_record {
    u16 identifier;
    u16 unused;
    tag_file_header header;
    file_specification file;
};
static_assert(sizeof(tag_file_record) == 400);

struct plugin_record {
    u16 identifier;
    u16 word;
    char name[TAG_NAME_SIZE];
    char web_address[TAG_FILE_DESCRIPTION_SIZE];
    u32 content_checksum;
    u32 game_content;
    u32 from_patches;
    u32 has_content;
};

struct entry_point_record {
    u16 identifier;
    i16 plugin_index;
    i16 plugin_word;
    u32 local;
    u8 revision;
    tag mesh_tag;
    u32 word;
    char name[TAG_NAME_SIZE];
    char description[TAG_FILE_DESCRIPTION_SIZE];
};

struct tag_files_globals {
    u8 *read_ahead_buffer = nullptr;
    i32 read_ahead_file = NONE;
    u32 read_ahead_start = 0;
    u32 read_ahead_length = 0;

    tag_handle open_local_handle = NONE;
    u32 open_local_mode = 0;
    file_specification open_local_file = {FILE_SPECIFICATION_SIGNATURE, 0, file_root_program, {}, NONE};

    bool restricted = false;
    bool all_base_files_found = false;
    bool base_entry_points_read = false;
    bool exit_handler_registered = false;

    i16 current_plugin = NONE;
    i32 current_plugin_file = NONE;
    i16 enabled_plugins[MAXIMUM_TAG_FILE_PLUGINS] = {};
    i32 enabled_plugin_count = 0;

    u32 content_value = CONTENT_VALUE_START;
    u32 plugin_checksum_sum = 0;

    bool remount_wanted = false;
};

extern tag_files_globals tag_files_state;

extern handle_array *tag_header_array;
extern handle_array *tag_file_array;
extern handle_array *plugin_array;
extern handle_array *entry_point_array;

// Copies at most size - 1 characters and clears the rest of the field.
void copy_name(char *destination, const char *source, i32 size);
bool names_equal(const char *a, const char *b);
u32 read_big_endian_u32(const u8 *bytes);
tag_header *header_slot(i32 index);
bool header_used(i32 index);
// NULL for a handle that does not resolve.
tag_header *resolve_header(tag_handle handle);
tag_handle handle_of(i32 index);
tag_file_record *tag_file_at(i32 index);
plugin_record *plugin_at(i32 index);
void file_name_of(const file_specification *spec, char *buffer, i32 size);
bool file_in_folder(i16 root, const char *folder1, const char *folder2, const char *name, file_specification *spec);

// Mounts a monolithic file of one of the allowed kinds (a bit per kind);
// check_only validates without mounting. The tag file index, 0 when only
// checked, or -1.
i32 mount_tag_file(const file_specification *spec, u32 allowed_kinds, bool check_only, tag_file_header *header_out);
void unmount_tag_file(i32 file_index);

// Plugins and entry points, for the open sequence and the writer.
bool read_entry_points(const file_specification *spec, const tag_file_header *header, i16 plugin_index,
    i16 plugin_word);
void build_local_entry_point(tag_handle mesh, tag_file_entry_point *entry_point);
void list_local_entry_points();
// Base file entry points are read once; the rest are listed anew by each open.
void forget_entry_points_but_base();
void scan_plugin_folder(const char *folder_name, bool from_patches);
i32 mount_plugin(const plugin_record *record);
bool enable_patches();
