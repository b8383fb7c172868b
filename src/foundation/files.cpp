/*
 * Gives the game file access through specifications: a root number, a backslash-separated path
 * inside that root, flags and an open handle. Calls that touch the disk turn the specification
 * into a native path through root_folder and platform_resolve_path, then hand the work to the
 * platform layer. Most failures leave an error kind through file_error and return false; the plain
 * queries return false with nothing recorded. Folder enumeration keeps its position in one static
 * stack, so only one can run at a time and it belongs to a single thread.
 */
#include "foundation/files.h"

#include "foundation/errors.h"
#include "platform/platform_files.h"

#include <cstring>
#include <string>
#include <vector>

// One name per root, used by volume_available to search for the volume. Root 0 is the program
// folder and is not searched for.
static char volume_names[MAXIMUM_FILE_ROOTS][VOLUME_NAME_SIZE];

// A failed call records its kind; the callers write the messages.
static bool file_error(i16 kind)
{
    report_error(kind, nullptr, 0, nullptr);
    return false;
}

static bool valid_root(i16 root)
{
    return root >= 0 && root < MAXIMUM_FILE_ROOTS;
}

// Overwrites the whole structure without closing a handle it may hold. The handle is set to NONE
// because zero is a valid descriptor for open_file.
void initialize_file_specification(file_specification *spec, i16 root)
{
    std::memset(spec, 0, sizeof(*spec));
    spec->signature = FILE_SPECIFICATION_SIGNATURE;
    spec->root = root;
    spec->handle = NONE;
}

// Appends '\' (none to an empty path) and the name; fails rather than cut.
static bool append_component(char *path, const char *name)
{
    std::size_t length = strnlen(path, FILE_PATH_SIZE);
    std::size_t name_length = std::strlen(name);
    std::size_t separator = length > 0 ? 1 : 0;
    // One byte is kept for the terminator, which the copy below brings along. "maps" and "a.map"
    // need 4 + 1 + 5 = 10 characters.
    if (length + separator + name_length > std::size_t(FILE_PATH_SIZE - 1)) return false;
    if (separator) path[length++] = '\\';
    std::memcpy(path + length, name, name_length + 1);
    return true;
}

// The path now ends in a folder, so the name flag is dropped, and a later set_file_name appends
// instead of replacing. A failed append leaves path and flag as they were.
bool add_folder_to_specification(file_specification *spec, const char *name)
{
    if (!name || !append_component(spec->path, name)) return file_error(error_file_general);
    spec->flags &= u16(~FILE_SPECIFICATION_HAS_NAME);
    return true;
}

// Replaces the last component if the flag says it is a file name, and appends otherwise:
// "maps\a.map" given "b.map" becomes "maps\b.map", while the plain folder "maps" also becomes
// "maps\b.map".
bool set_file_name(file_specification *spec, const char *name)
{
    if (!name) return file_error(error_file_general);
    // The work is done on a copy, so a name that does not fit leaves the old path intact.
    char path[FILE_PATH_SIZE];
    std::memcpy(path, spec->path, sizeof(path));
    if (spec->flags & FILE_SPECIFICATION_HAS_NAME) remove_last_path_component(path);
    if (!append_component(path, name)) return file_error(error_file_general);
    std::memcpy(spec->path, path, sizeof(path));
    spec->flags |= FILE_SPECIFICATION_HAS_NAME;
    return true;
}

i16 get_file_specification_root(const file_specification *spec)
{
    return spec->root;
}

// Cuts in place at the last backslash. A path of one component becomes empty, which stands for the
// root folder itself.
void remove_last_path_component(char *path)
{
    char *separator = std::strrchr(path, '\\');
    if (separator) {
        *separator = 0;
    } else {
        path[0] = 0;
    }
}

void set_program_folder(const char *native_folder)
{
    platform_set_root_folder(0, native_folder);
}

void set_volume_name(i16 root, const char *name)
{
    if (!valid_root(root)) return;
    std::memset(volume_names[root], 0, VOLUME_NAME_SIZE);
    // Copies one byte less than the size; the memset above has already supplied the terminator.
    if (name) std::strncpy(volume_names[root], name, VOLUME_NAME_SIZE - 1);
}

// Searches for the volume again on each call and updates the platform's root folder to match. When
// the volume is gone the folder is cleared, so later paths do not resolve to the old place.
bool volume_available(i16 root)
{
    if (root == 0) return true;
    if (!valid_root(root)) return false;
    char folder[PLATFORM_PATH_SIZE];
    if (!platform_find_volume(root, volume_names[root], folder, sizeof(folder))) {
        platform_set_root_folder(root, nullptr);
        return false;
    }
    platform_set_root_folder(root, folder);
    return true;
}

// Uses the folder already set, and searches for the volume only when there is none. Root 0 is not
// searched for, so it fails until set_program_folder has been called.
static bool root_folder(i16 root, char *folder, i32 size)
{
    if (!valid_root(root)) return false;
    if (platform_get_root_folder(root, folder, size)) return true;
    return root != 0 && volume_available(root) && platform_get_root_folder(root, folder, size);
}

// Takes the path separately so that rename_file can resolve the parent folder under the same root.
static bool native_path(const file_specification *spec, const char *path, char *native, i32 size)
{
    char folder[PLATFORM_PATH_SIZE];
    return root_folder(spec->root, folder, sizeof(folder)) &&
           platform_resolve_path(folder, path, native, size);
}

static bool native_path(const file_specification *spec, char *native, i32 size)
{
    return native_path(spec, spec->path, native, size);
}

// Builds the parts chosen by form. With the name flag set, "maps\a.b.map" splits into folder
// "maps", base "a.b" and extension "map"; without the flag the whole path is the folder. A result
// that does not fit gives an empty buffer and false, not a cut text.
bool get_file_specification_name(const file_specification *spec, u32 form, char *buffer, i32 buffer_size)
{
    if (!buffer || buffer_size < 1) return false;
    std::string text;
    const char *path = spec->path;
    const char *separator = std::strrchr(path, '\\');
    bool has_name = spec->flags & FILE_SPECIFICATION_HAS_NAME;
    std::string folder = has_name ? std::string(path, separator ? std::size_t(separator - path) : 0) : path;
    std::string name = has_name ? std::string(separator ? separator + 1 : path) : "";
    std::size_t dot = name.find_last_of('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (form & file_name_folder) {
        // Only roots other than 0 get their native folder in front; a path under the program
        // folder stays relative.
        if (spec->root != 0) {
            char root[PLATFORM_PATH_SIZE];
            if (root_folder(spec->root, root, sizeof(root))) text = root;
            if (!folder.empty()) text += '\\';
        }
        text += folder;
    }
    if (form & (file_name_base | file_name_extension)) {
        if ((form & file_name_folder) && !text.empty() && !name.empty()) text += '\\';
        if (form & file_name_base) text += base;
        if ((form & file_name_extension) && !extension.empty()) {
            if (form & file_name_base) text += '.';
            text += extension;
        }
    }
    // Equal size is already too long, because the terminator needs a byte as well.
    if (text.size() >= std::size_t(buffer_size)) {
        buffer[0] = 0;
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// The name flag decides what is created: a file when the path ends in a file name, a folder
// otherwise.
bool create_file_or_folder(file_specification *spec)
{
    char native[PLATFORM_PATH_SIZE];
    if (!native_path(spec, native, sizeof(native))) return file_error(error_file_create);
    bool created = (spec->flags & FILE_SPECIFICATION_HAS_NAME) ? platform_create_new_file(native)
                                                                : platform_create_folder(native);
    return created || file_error(error_file_create);
}

bool delete_file(file_specification *spec)
{
    char native[PLATFORM_PATH_SIZE];
    if (!native_path(spec, native, sizeof(native)) || !platform_delete_entry(native)) {
        return file_error(error_file_general);
    }
    return true;
}

// The name flag is required, so a specification of a folder is refused before the platform is
// asked. Failure records no error kind.
bool empty_file_in_place(const file_specification *spec)
{
    char native[PLATFORM_PATH_SIZE];
    return (spec->flags & FILE_SPECIFICATION_HAS_NAME) && native_path(spec, native, sizeof(native)) &&
           platform_empty_file(native);
}

// True for a folder as well as a file. A path that cannot be resolved, such as one on an absent
// volume, counts as not existing.
bool file_exists(const file_specification *spec)
{
    char native[PLATFORM_PATH_SIZE];
    return native_path(spec, native, sizeof(native)) && platform_entry_kind_of(native) != platform_entry_missing;
}

// Renames within the same folder and changes the specification only after the platform call has
// succeeded. An existing different file is not replaced.
bool rename_file(file_specification *spec, const char *new_name)
{
    if (!(spec->flags & FILE_SPECIFICATION_HAS_NAME) || !new_name || !new_name[0]) {
        return file_error(error_file_general);
    }
    // A full copy, but only its path is used afterwards; the handle stays with the original.
    file_specification target = *spec;
    char from[PLATFORM_PATH_SIZE], to[PLATFORM_PATH_SIZE], folder[PLATFORM_PATH_SIZE];
    char folder_path[FILE_PATH_SIZE];
    std::memcpy(folder_path, spec->path, sizeof(folder_path));
    remove_last_path_component(folder_path);
    if (!set_file_name(&target, new_name) || !native_path(spec, from, sizeof(from)) ||
        !native_path(&target, to, sizeof(to)) || !native_path(spec, folder_path, folder, sizeof(folder))) {
        return file_error(error_file_general);
    }
    // When only the case changes, as from "Save.dat" to "save.dat", the new name can resolve to
    // the existing file. The target is then rebuilt from the folder and the name exactly as given,
    // so that the new spelling reaches the disk.
    if (platform_entry_kind_of(to) != platform_entry_missing) {
        // Only the file itself under another spelling of case may stand there.
        std::string respelled = std::string(folder) + "/" + new_name;
        if (!platform_same_entry(from, to) || respelled.size() >= sizeof(to)) return file_error(error_file_general);
        std::memcpy(to, respelled.c_str(), respelled.size() + 1);
    }
    if (!platform_rename_no_replace(from, to)) return file_error(error_file_general);
    std::memcpy(spec->path, target.path, sizeof(spec->path));
    return true;
}

// A handle still open is closed first, so it is not lost. The mode must ask for reading, writing
// or both. The handle is stored only after every step has succeeded, so a failed open leaves the
// specification closed.
bool open_file(file_specification *spec, u32 mode)
{
    if (spec->handle != NONE) close_file(spec);
    bool read = mode & file_mode_read, write = mode & file_mode_write;
    char native[PLATFORM_PATH_SIZE];
    if (!(read || write) || !native_path(spec, native, sizeof(native))) return file_error(error_file_open);
    i32 descriptor = platform_open(native, read, write, write);
    if (descriptor < 0) return file_error(error_file_open);
    if ((mode & file_mode_at_end) && !platform_seek_to_end(descriptor)) {
        // The handle is not in the specification yet, so the descriptor has to be closed here or
        // it would leak.
        platform_close(descriptor);
        return file_error(error_file_open);
    }
    spec->handle = descriptor;
    return true;
}

bool close_file(file_specification *spec)
{
    if (spec->handle == NONE) return file_error(error_file_general);
    i32 descriptor = spec->handle;
    // Cleared before the close, so the specification counts as closed even if the platform reports
    // a failure and the descriptor is not closed twice.
    spec->handle = NONE;
    return platform_close(descriptor) || file_error(error_file_general);
}

// Tells whether the path still leads to the file behind the open handle; it may have been replaced
// or removed since. False when nothing is open, with no error recorded.
bool open_file_still_named(const file_specification *spec)
{
    char native[PLATFORM_PATH_SIZE];
    return spec->handle != NONE && native_path(spec, native, sizeof(native)) &&
           platform_same_file(spec->handle, native);
}

bool set_file_position(file_specification *spec, u32 offset)
{
    if (spec->handle == NONE || !platform_seek(spec->handle, offset)) return file_error(error_file_general);
    return true;
}

// Asks the open handle when there is one and the path otherwise. Returns -1 on failure, which an
// empty file's length of 0 cannot be confused with.
i64 get_file_length(file_specification *spec)
{
    i64 length;
    if (spec->handle != NONE) {
        length = platform_descriptor_length(spec->handle);
    } else {
        char native[PLATFORM_PATH_SIZE];
        length = native_path(spec, native, sizeof(native)) ? platform_path_length(native) : -1;
    }
    if (length < 0) file_error(error_file_general);
    return length;
}

// Success leaves the position at the new end, so a following write_file appends there.
bool set_file_length(file_specification *spec, u32 length)
{
    if (spec->handle == NONE || !platform_truncate(spec->handle, length) || !platform_seek(spec->handle, length)) {
        return file_error(error_file_write);
    }
    return true;
}

bool read_file(file_specification *spec, u32 count, void *buffer)
{
    // Reading nothing succeeds on any open file. This comes before the buffer test, so a null
    // buffer is accepted with a count of 0.
    if (count == 0) return spec->handle != NONE || file_error(error_file_read);
    if (spec->handle == NONE || !buffer || !platform_read(spec->handle, buffer, count)) {
        return file_error(error_file_read);
    }
    return true;
}

bool write_file(file_specification *spec, u32 count, const void *buffer)
{
    if (count == 0) return spec->handle != NONE || file_error(error_file_write);
    if (spec->handle == NONE || !buffer || !platform_write(spec->handle, buffer, count)) {
        return file_error(error_file_write);
    }
    return true;
}

// Moves the file's own position, so a following read_file carries on from there. A failed seek is
// recorded as a read error, unlike in set_file_position.
bool file_read_from_position(file_specification *spec, u32 position, u32 count, void *buffer)
{
    if (spec->handle == NONE || !platform_seek(spec->handle, position)) return file_error(error_file_read);
    return read_file(spec, count, buffer);
}

bool file_write_to_position(file_specification *spec, u32 position, u32 count, const void *buffer)
{
    if (spec->handle == NONE || !platform_seek(spec->handle, position)) return file_error(error_file_write);
    return write_file(spec, count, buffer);
}

// Enumeration: a stack of folder listings, deepest last.
struct enumeration_level {
    std::string path;  // the game path of the folder
    std::vector<platform_folder_entry> entries;
    // Index of the entry to look at next. It lets the parent folder resume after a subfolder has
    // been finished.
    std::size_t next;
};

// The state of the one running enumeration. Starting another discards what was left of it.
static struct {
    bool descend;
    i16 root;
    std::vector<enumeration_level> levels;
} enumeration;

static bool names_equal_without_case(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (platform_lower_case(a[i]) != platform_lower_case(b[i])) return false;
    }
    return true;
}

// Lists files and folders alike. The list is cleared first, so a failure leaves it empty, and no
// error kind is recorded.
bool list_folder_names(const file_specification *folder, std::vector<std::string> *names)
{
    names->clear();
    char native[PLATFORM_PATH_SIZE];
    std::vector<platform_folder_entry> entries;
    if (!native_path(folder, native, sizeof(native)) || !platform_list_folder(native, &entries)) return false;
    for (platform_folder_entry &entry : entries) names->push_back(std::move(entry.name));
    return true;
}

// False means that the folder surely had no such name when it was listed, comparing without case.
// True may only mean that the list cannot answer, so the caller still has to try the file.
bool listing_may_hold(const std::vector<std::string> &names, const char *name)
{
    // A name of more than one component, or one the path walk passes over,
    // is not looked for in one folder.
    const std::string wanted = name;
    if (wanted.empty() || wanted == "." || wanted == ".." || wanted.find_first_of("\\/") != std::string::npos)
        return true;
    for (const std::string &entry : names)
        if (names_equal_without_case(entry, name)) return true;
    return false;
}

// Lists a folder and puts it on top of the stack. On failure the stack is unchanged and nothing is
// recorded; each caller decides what that means.
static bool push_enumeration_level(const std::string &path)
{
    file_specification folder;
    initialize_file_specification(&folder, enumeration.root);
    // Checked before the copy into the fixed path buffer. next_file_enumeration relies on it when
    // it copies level.path.
    if (path.size() >= std::size_t(FILE_PATH_SIZE)) return false;
    std::memcpy(folder.path, path.c_str(), path.size() + 1);
    char native[PLATFORM_PATH_SIZE];
    enumeration_level level{path, {}, 0};
    if (!native_path(&folder, native, sizeof(native)) || !platform_list_folder(native, &level.entries)) return false;
    // Names equal but for case would be one file to the game: the first stays.
    std::vector<platform_folder_entry> kept;
    for (platform_folder_entry &entry : level.entries) {
        // Only the last kept entry is compared, so platform_list_folder has to deliver names that
        // differ only in case next to each other.
        if (!kept.empty() && names_equal_without_case(kept.back().name, entry.name)) {
            log_message("files", __LINE__, "'%s' in '%s' is ignored: '%s' has the same name",
                entry.name.c_str(), path.c_str(), kept.back().name.c_str());
            continue;
        }
        kept.push_back(std::move(entry));
    }
    level.entries = std::move(kept);
    enumeration.levels.push_back(std::move(level));
    return true;
}

// Must come before next_file_enumeration. If the first folder cannot be listed, the stack is left
// empty and the next call returns false at once.
bool start_file_enumeration(u32 flags, const file_specification *folder)
{
    enumeration.levels.clear();
    enumeration.descend = flags & FILE_ENUMERATION_DESCEND;
    enumeration.root = folder->root;
    if (!push_enumeration_level(folder->path)) return file_error(error_file_open);
    return true;
}

// Walks depth first and returns files only. With entries "a", folder "sub" holding "b", and "c", a
// descending walk gives "a", "sub\b", "c". The result replaces the whole specification, so the
// caller must not pass one with an open file. At the end it returns false and leaves the
// specification alone.
bool next_file_enumeration(file_specification *spec)
{
    while (!enumeration.levels.empty()) {
        enumeration_level &level = enumeration.levels.back();
        if (level.next >= level.entries.size()) {
            enumeration.levels.pop_back();
            continue;
        }
        // The index moves on before the entry is examined, so a skipped entry or an entered folder
        // is not met again.
        const platform_folder_entry &entry = level.entries[level.next++];
        file_specification found;
        initialize_file_specification(&found, enumeration.root);
        std::memcpy(found.path, level.path.c_str(), level.path.size() + 1);
        if (!append_component(found.path, entry.name.c_str())) {
            log_message("files", __LINE__, "'%s' in '%s' is skipped: the path is too long",
                entry.name.c_str(), level.path.c_str());
            continue;
        }
        if (entry.is_folder) {
            // push_back may move the level: nothing of it is used after this.
            if (enumeration.descend) push_enumeration_level(found.path);
            continue;
        }
        found.flags |= FILE_SPECIFICATION_HAS_NAME;
        *spec = found;
        return true;
    }
    return false;
}
