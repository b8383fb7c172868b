// The tag file layer: mounts base, patch, plugin, map cache and local tag
// files, answers which tag holds a (group, subgroup) pair, and reads, writes,
// creates, renames and deletes tags. Also the content value and the
// single-instance marker. Its plugins and entry points, and its writer of
// monolithic files, are modules of their own that come with this header.
#pragma once

#include "platform/basic_types.h"
#include "foundation/tag_file_formats.h"
#include "foundation/tag_file_plugins.h"
#include "foundation/tag_file_writer.h"

struct file_specification;

constexpr i32 TAG_FILE_READ_AHEAD_SIZE = 16384;
constexpr i16 PLUGIN_SELECTOR_ALL_PATCHES = 5;

// A search pattern or a tag's description. As a pattern an empty name and -1
// fields match anything; a pattern version matches that version and above.
struct tag_info {
    char name[TAG_NAME_SIZE];
    i16 version;
    i16 file_class;
    i16 type;
    i32 size;
    tag group_tag;
    tag subgroup_tag;
};

void tag_files_initialize();
// Closes everything, then mounts patches, base files, the listed plugins and
// the local tags. The selector enables every patch (-1 means 5).
bool tag_files_open(bool restricted, const i16 *plugin_indices, i16 plugin_count, i16 plugin_selector);
// Unmounts every file, forgets every tag and closes the local tag file.
void tag_files_close_all();
// Whether every base file was found by the last tag_files_open.
bool tag_files_base_files_found();
// For the player: where the base files are looked for (the folder "tags" of
// the game folder, given as the system names it, and the install volume), and
// those missing (or there but unusable), comma-separated.
void describe_base_file_search(const char *game_folder, char *places, i32 places_size, char *missing,
    i32 missing_size);

tag_handle find_tag(tag group_tag, tag subgroup_tag);
// Writes at most maximum handles (no limit with -1, only without output).
i32 find_matching_tags(const tag_info *pattern, tag_handle *handles, i32 maximum);
bool get_tag_info(tag_handle handle, tag_info *info);
void reset_tag_info(tag_info *info);
// Renames the tag and sets its version and class; a monolithic tag is copied
// to the local folder first and the handle changes.
bool set_tag_info(tag_handle *handle, const tag_info *info);
bool set_tag_name(tag_handle *handle, const char *name);
const char *get_tag_name(tag_handle handle);
// Where the tag's data starts in its file (64 for a local tag), 0 when the
// handle does not resolve: reads in this order sweep each file forwards.
u32 get_tag_data_offset(tag_handle handle);

// Both fail for a range outside the tag's data.
bool tag_file_read(tag_handle handle, u32 offset, u32 size, void *buffer);
bool tag_file_read_ahead(tag_handle handle, u32 offset, u32 size, void *buffer);
bool tag_file_write(tag_handle *handle, u32 offset, u32 size, const void *buffer);
// Writes size zero bytes at offset, as tag_file_write would; where they lie
// past the tag's end the file is only lengthened, which reads back the same.
bool tag_file_write_zeros(tag_handle *handle, u32 offset, u32 size);
// Benchmark seam: told of every range either read is about to read (none when null).
extern void (*tag_read_observer)(tag group_tag, tag subgroup_tag, u32 offset, u32 size);
// Closes the one local tag file kept open by the last read or write (a writer
// that is done with its tag, such as a finished recording).
void close_local_tag_file();

tag_handle create_local_tag(tag group_tag, const char *name, u16 version);
// Reads the group's local folder again: files put there since the mount (a
// saved game copied in while the game runs) get their tags, and the local
// tags whose files are gone are forgotten. Tags already known are kept as
// they are, handles and all.
void refresh_local_tags(tag group_tag);
bool delete_local_tag(tag_handle handle);
// The file of a local tag; false for a tag of a monolithic file.
bool get_local_tag_file(tag_handle handle, file_specification *spec);
// A local file whose name ends so is never mounted: it holds a tag's bytes
// that a reader refused ("game.bad" beside the preferences "game").
constexpr const char *KEPT_REFUSAL_EXTENSION = ".bad";

void compute_tag_files_checksum();
u32 get_tag_files_content_value();

// Creates "local\kest3" and holds it exclusively; false while another copy of
// the game or its map tools holds it, or when the marker cannot be created.
// Deleted at exit by its holder only.
bool open_single_instance_marker();
// After a failed open_single_instance_marker: true when the marker could not
// be created (an unwritable game folder), not because another copy holds it.
bool single_instance_marker_create_failed();
