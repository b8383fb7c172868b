// Files named by a root and a relative path. Paths keep '\' between their
// components; the platform layer maps them onto the real file system, matching
// names without regard to case. Every call that fails records a file error.
#pragma once

#include <string>
#include <vector>

#include "platform/basic_types.h"

constexpr tag FILE_SPECIFICATION_SIGNATURE = 'filo';
constexpr i32 FILE_PATH_SIZE = 256;      // at most 255 characters and a NUL
constexpr i32 VOLUME_NAME_SIZE = 256;
constexpr i32 MAXIMUM_FILE_ROOTS = 8;

// flags
constexpr u16 FILE_SPECIFICATION_HAS_NAME = 1;  // the path ends in a file name

// Roots: 0 the program's folder (the working directory unless set), 1 the
// install volume "kest3".
enum : i16 {
    file_root_program = 0,
    file_root_install = 1,
};

struct file_specification {
    tag signature;
    u16 flags;
    i16 root;
    char path[FILE_PATH_SIZE];
    i32 handle;  // the open descriptor, or NONE
};
static_assert(sizeof(file_specification) == 268);

// open_file modes
enum : u32 {
    file_mode_read = 1,
    file_mode_write = 2,  // exclusive: fails while another process holds the file
    file_mode_read_write = 3,
    file_mode_at_end = 4,
};

// get_file_specification_name forms
enum : u32 {
    file_name_folder = 1,     // the full path of the folder
    file_name_base = 2,       // the file's name without extension
    file_name_extension = 4,  // the extension ("." joins it to the base name)
    file_name_with_extension = 6,
    file_name_full_path = 7,
};

// start_file_enumeration flags
constexpr u32 FILE_ENUMERATION_DESCEND = 1;

void initialize_file_specification(file_specification *spec, i16 root);
// Both fail, leaving the file_specification unchanged, when the path would pass 255 characters.
bool add_folder_to_specification(file_specification *spec, const char *name);
bool set_file_name(file_specification *spec, const char *name);
i16 get_file_specification_root(const file_specification *spec);
// Cuts the path at its last '\' (the whole path when it has none).
void remove_last_path_component(char *path);

// Root 0's real folder (NULL: the working directory); for tests and the kit.
void set_program_folder(const char *native_folder);
// The expected volume name of a root (at most 255 characters).
void set_volume_name(i16 root, const char *name);
// Root 0 always; another root when KEST_CD_ROOT names a folder (root 1) or a
// mount point's last component equals the volume name, compared lower-cased.
bool volume_available(i16 root);

// Fails, writing "", when the text does not fit in buffer_size bytes.
bool get_file_specification_name(const file_specification *spec, u32 form, char *buffer, i32 buffer_size);

// A file (flag bit 0 set; fails when it exists) or else a folder.
bool create_file_or_folder(file_specification *spec);
// A file or an empty folder.
bool delete_file(file_specification *spec);
bool file_exists(const file_specification *spec);
// Empties an existing file in place, as deleting it and creating it again
// would, where that is safe (a plain file of its own that no other process
// holds); false, with no error recorded, for the caller to do it the long way.
bool empty_file_in_place(const file_specification *spec);
// The names of the entries of a folder, in one listing, so that many names
// can be looked for at the cost of one read; false (no error recorded) when
// the folder cannot be read.
bool list_folder_names(const file_specification *folder, std::vector<std::string> *names);
// Whether a listing may hold the name, as the platform matches names: false
// only when no entry could be taken for it.
bool listing_may_hold(const std::vector<std::string> &names, const char *name);
// Renames the file within its folder; refuses an existing target. On success
// the file_specification names the new file.
bool rename_file(file_specification *spec, const char *new_name);

// The file must exist; a spec that is open already is closed first.
bool open_file(file_specification *spec, u32 mode);
bool close_file(file_specification *spec);
// Whether the open file is still the one its path names: a lock taken on a
// file that another process deleted meanwhile guards nothing.
bool open_file_still_named(const file_specification *spec);
bool set_file_position(file_specification *spec, u32 offset);
// Bytes, or -1 on failure.
i64 get_file_length(file_specification *spec);
// Extends or cuts the file, leaving the position at the new end.
bool set_file_length(file_specification *spec, u32 length);
// Both succeed only when all count bytes moved.
bool read_file(file_specification *spec, u32 count, void *buffer);
bool write_file(file_specification *spec, u32 count, const void *buffer);
bool file_read_from_position(file_specification *spec, u32 position, u32 count, void *buffer);
bool file_write_to_position(file_specification *spec, u32 position, u32 count, const void *buffer);

// Walks the files of a folder, by name (lower-cased, then bytewise); with
// FILE_ENUMERATION_DESCEND subfolders are walked where they sort. Starting
// a new walk ends the one before.
bool start_file_enumeration(u32 flags, const file_specification *folder);
// The next file as a spec of the folder's root: true, or false at the end.
bool next_file_enumeration(file_specification *spec);
