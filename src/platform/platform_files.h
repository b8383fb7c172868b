// POSIX side of the file layer: game paths ('\' between components) mapped
// onto real folders with names matched without regard to case, descriptors,
// locks and folder listings.
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

constexpr i32 PLATFORM_PATH_SIZE = 4096;

// The real folder a root's paths start from; false when the root has none.
// Root 0: the folder set (NULL or "" clears it) or the working directory.
void platform_set_root_folder(i16 root, const char *native_folder);
bool platform_get_root_folder(i16 root, char *buffer, i32 size);
// Root 1: KEST_CD_ROOT when it names a folder, else a mount point whose last
// component equals the volume name, compared lower-cased.
bool platform_find_volume(i16 root, const char *volume_name, char *buffer, i32 size);

// Lower-cases ASCII letters only, so every machine orders names alike.
char platform_lower_case(char c);
// Lower-cased bytes first, then the bytes themselves: <0, 0, >0.
i32 platform_compare_names(const char *a, const char *b);

// Joins the root folder and a game path into a real path. Each component that
// exists is taken by its exact name, else by the first name in sorted order
// equal to it without regard to case; the rest keep their spelling. Fails on
// a ".." component or when the result does not fit.
bool platform_resolve_path(const char *root_folder, const char *game_path, char *native, i32 size);

enum platform_entry_kind : u8 {
    platform_entry_missing = 0,
    platform_entry_file = 1,
    platform_entry_folder = 2,
};
platform_entry_kind platform_entry_kind_of(const char *native);

bool platform_create_new_file(const char *native);   // O_CREAT | O_EXCL
bool platform_create_folder(const char *native);
bool platform_delete_entry(const char *native);      // a file or an empty folder
// Makes a file readable and writable by its owner alone (mode 0600),
// creating it empty when missing.
bool platform_restrict_file_to_owner(const char *native);
// Cuts a plain file to nothing where it stands, as deleting and creating it
// again would leave it; only a regular file of one link that is no symbolic
// link and that no other open file description has locked. False otherwise.
bool platform_empty_file(const char *native);
// Refuses an existing target (renameat2 with RENAME_NOREPLACE).
bool platform_rename_no_replace(const char *from, const char *to);
// Whether two paths name the same file.
bool platform_same_entry(const char *a, const char *b);

// A descriptor, or -1. An exclusive open takes flock(LOCK_EX | LOCK_NB) and
// fails while another open file description holds the lock.
i32 platform_open(const char *native, bool read, bool write, bool exclusive);
bool platform_close(i32 descriptor);
bool platform_seek(i32 descriptor, i64 offset);
bool platform_seek_to_end(i32 descriptor);
bool platform_read(i32 descriptor, void *buffer, u32 count);        // all count bytes
bool platform_write(i32 descriptor, const void *buffer, u32 count); // all count bytes
i64 platform_descriptor_length(i32 descriptor);
i64 platform_path_length(const char *native);
bool platform_truncate(i32 descriptor, i64 length);
// Whether the descriptor's file is still the one the path names.
bool platform_same_file(i32 descriptor, const char *native);

struct platform_folder_entry {
    std::string name;
    bool is_folder;
};
// The entries of a folder ("." and ".." excepted) sorted by
// platform_compare_names; false when the folder cannot be read.
bool platform_list_folder(const char *native, std::vector<platform_folder_entry> *entries);
