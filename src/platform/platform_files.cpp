/*
 * Turns the game's paths into native ones and wraps the POSIX file calls behind plain results:
 * false, -1 or platform_entry_missing on failure. A path starts from a folder in root_folders, the
 * only state kept here, and platform_resolve_path matches its parts against the disk without
 * regard to case. The native path then goes to the calls that open, list, rename or delete, while
 * reads, writes and seeks take the descriptor from platform_open, which the caller gives back with
 * platform_close. Calls that a signal may interrupt are mostly retried on EINTR.
 */
#include "platform/platform_files.h"

#include "platform/text_encoding.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr i32 MAXIMUM_PLATFORM_ROOTS = 8;
static std::array<std::string, MAXIMUM_PLATFORM_ROOTS> root_folders;

void platform_set_root_folder(i16 root, const char *native_folder)
{
    if (root < 0 || root >= MAXIMUM_PLATFORM_ROOTS) return;
    root_folders[root] = native_folder ? native_folder : "";
}

// Copies the text with its terminator or not at all: a size of 5 takes "abcd", while "abcde"
// leaves an empty string and returns false.
static bool copy_text(const std::string &text, char *buffer, i32 size)
{
    if (size < 1) return false;
    if (text.size() >= std::size_t(size)) {
        buffer[0] = 0;
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool platform_get_root_folder(i16 root, char *buffer, i32 size)
{
    if (root < 0 || root >= MAXIMUM_PLATFORM_ROOTS) return false;
    const std::string &folder = root_folders[root];
    if (folder.empty()) {
        // Root 0 falls back to the current folder when unset; the other roots have no default.
        if (root != 0) return false;
        return copy_text(".", buffer, size);
    }
    return copy_text(folder, buffer, size);
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters pass
// through untouched.
char platform_lower_case(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Orders names without regard to case first, comparing bytes as unsigned, and a name that is the
// start of another comes before it. Names that differ only in case are then ordered by strcmp,
// "Map" before "map", so 0 means identical and sorting gives one fixed order.
i32 platform_compare_names(const char *a, const char *b)
{
    for (std::size_t i = 0;; i++) {
        u8 x = u8(platform_lower_case(a[i])), y = u8(platform_lower_case(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) break;
    }
    i32 result = std::strcmp(a, b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

static bool names_equal_without_case(const char *a, const char *b)
{
    for (std::size_t i = 0;; i++) {
        if (platform_lower_case(a[i]) != platform_lower_case(b[i])) return false;
        if (a[i] == 0) return true;
    }
}

static bool is_folder(const char *native)
{
    struct stat status;
    return stat(native, &status) == 0 && S_ISDIR(status.st_mode);
}

// Undoes the octal escapes (\040 and the like) of the mount table.
static std::string unescape_mount_field(const char *field)
{
    std::string text;
    for (const char *p = field; *p; p++) {
        // A first digit of at most 3 keeps the value within a byte: \040 gives 4 << 3 = 32, a
        // space. The tests stop at the terminator, so a cut-off escape is copied as it stands.
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
            text += char(((p[1] - '0') << 6) | ((p[2] - '0') << 3) | (p[3] - '0'));
            p += 3;
        } else {
            text += *p;
        }
    }
    return text;
}

bool platform_find_volume(i16 root, const char *volume_name, char *buffer, i32 size)
{
    if (root == 1) {
        // When the variable is set its answer is final: a bad folder there fails the call and the
        // mount table is not searched.
        const char *configured = std::getenv("KEST_CD_ROOT");
        if (configured && configured[0]) {
            return is_folder(configured) && copy_text(configured, buffer, size);
        }
    }
    if (!volume_name || !volume_name[0]) return false;
    std::FILE *table = std::fopen("/proc/self/mounts", "r");
    if (!table) return false;
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof(line), table)) {
        char device[2048], mount_point[2048];
        if (std::sscanf(line, "%2047s %2047s", device, mount_point) != 2) continue;
        // Unescaped only after sscanf has split the line, since a space in the mount point would
        // otherwise end the field early.
        std::string folder = unescape_mount_field(mount_point);
        std::size_t slash = folder.find_last_of('/');
        // The volume name is taken from the last part of the mount point: /media/disc/GAME gives
        // GAME. The root mount "/" gives an empty part and is passed over.
        std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
        if (!last.empty() && names_equal_without_case(last.c_str(), volume_name) && is_folder(folder.c_str())) {
            // A folder too long for the buffer leaves found false, and the search goes on.
            found = copy_text(folder, buffer, size);
        }
    }
    std::fclose(table);
    return found;
}

// The name in the folder equal to name without regard to case, first in
// sorted order; "" when none.
static std::string find_name_without_case(const std::string &folder, const std::string &name)
{
    std::string best;
    DIR *directory = opendir(folder.c_str());
    if (!directory) return best;
    while (dirent *entry = readdir(directory)) {
        if (!names_equal_without_case(entry->d_name, name.c_str())) continue;
        // readdir has no set order, so the lowest name is kept: of "Data" and "DATA" the answer is
        // "DATA" every time.
        if (best.empty() || platform_compare_names(entry->d_name, best.c_str()) < 0) best = entry->d_name;
    }
    closedir(directory);
    return best;
}

// Builds the native path one component at a time, taking the exact name if it exists and otherwise
// one that differs only in case. With root /game, a folder data on disk and nothing like Maps
// inside it, Data\Maps becomes /game/data/Maps. A path to something not yet created therefore
// still resolves, with its missing parts spelled as given.
bool platform_resolve_path(const char *root_folder, const char *game_path, char *native, i32 size)
{
    std::string result = root_folder && root_folder[0] ? root_folder : ".";
    bool resolving = true;
    i32 position = 0;
    std::string component;
    auto take_component = [&]() -> bool {
        if (component.empty() || component == ".") return true;
        // Refusing ".." keeps a game path from climbing above the root folder by name.
        if (component == "..") return false;
        std::string candidate = result;
        if (candidate.back() != '/') candidate += '/';
        struct stat status;
        // lstat lets a link count as present even when its target is gone.
        if (resolving && lstat((candidate + component).c_str(), &status) != 0) {
            std::string match = find_name_without_case(result, component);
            if (match.empty()) {
                // Below a missing folder nothing can match, so the remaining components skip the
                // disk lookups.
                resolving = false;
            } else {
                component = match;
            }
        }
        result = candidate + component;
        component.clear();
        return true;
    };
    while (game_path && game_path[position]) {
        i32 start = position;
        u16 character = get_next_character(game_path, &position);
        // Only a one-byte character can be a separator; longer characters are copied whole, even
        // if one of their bytes equals a backslash.
        if (position - start == 1 && (character == '\\' || character == '/')) {
            if (!take_component()) return false;
        } else {
            component.append(game_path + start, std::size_t(position - start));
        }
    }
    // The last component has no separator after it and is still pending here.
    if (!take_component()) return false;
    return copy_text(result, native, size);
}

platform_entry_kind platform_entry_kind_of(const char *native)
{
    struct stat status;
    if (stat(native, &status) != 0) return platform_entry_missing;
    return S_ISDIR(status.st_mode) ? platform_entry_folder : platform_entry_file;
}

bool platform_create_new_file(const char *native)
{
    // O_EXCL makes the check and the creation one step: an existing entry, even a dangling link,
    // fails the call.
    int descriptor = open(native, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

bool platform_create_folder(const char *native)
{
    return mkdir(native, 0755) == 0;
}

bool platform_delete_entry(const char *native)
{
    struct stat status;
    if (lstat(native, &status) != 0) return false;
    // lstat above means a link is removed itself and not its target; rmdir refuses a folder that
    // isn't empty.
    return S_ISDIR(status.st_mode) ? rmdir(native) == 0 : unlink(native) == 0;
}

bool platform_rename_no_replace(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // Other errors, such as EEXIST for a taken target, are the real answer and end here.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: link refuses an existing target too.
    if (link(from, to) != 0) return false;
    if (unlink(from) != 0) {
        // The old name couldn't be removed, so the new one is taken back and the file doesn't end
        // up with two names.
        unlink(to);
        return false;
    }
    return true;
}

bool platform_same_entry(const char *a, const char *b)
{
    struct stat first, second;
    if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
    // Inode numbers are unique only within one file system, so the device has to match too. Links
    // are followed.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool platform_restrict_file_to_owner(const char *native)
{
    int descriptor;
    do {
        descriptor = open(native, O_CREAT | O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return false;
    // The mode given to open applies only to a file it creates, and an existing file keeps its
    // own; fchmod covers both cases.
    const bool restricted = fchmod(descriptor, 0600) == 0;
    close(descriptor);
    return restricted;
}

// Opens an existing regular file and returns its descriptor, or -1; it never creates one. With
// neither read nor write asked for, it opens for reading.
i32 platform_open(const char *native, bool read, bool write, bool exclusive)
{
    // Without blocking: a named pipe would wait for a writer for ever (a
    // device for who knows what) before the type check below refuses it.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY));
    int descriptor;
    do {
        descriptor = open(native, flags);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return -1;
    struct stat status;
    // Once the type is known to be a regular file, blocking mode is restored for the reads and
    // writes that follow.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return -1;
    }
    if (exclusive) {
        int result;
        do {
            // The lock is advisory and holds only against others that use flock. LOCK_NB fails at
            // once when someone else has it, and closing the descriptor releases it.
            result = flock(descriptor, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            close(descriptor);
            return -1;
        }
    }
    return descriptor;
}

bool platform_close(i32 descriptor)
{
    return descriptor >= 0 && close(descriptor) == 0;
}

bool platform_seek(i32 descriptor, i64 offset)
{
    return offset >= 0 && lseek(descriptor, off_t(offset), SEEK_SET) == off_t(offset);
}

bool platform_seek_to_end(i32 descriptor)
{
    return lseek(descriptor, 0, SEEK_END) >= 0;
}

// Reads exactly count bytes, looping because read may return fewer. If the file ends first it
// returns false, with the bytes read so far already in the buffer and the file position moved.
bool platform_read(i32 descriptor, void *buffer, u32 count)
{
    u8 *bytes = static_cast<u8 *>(buffer);
    while (count > 0) {
        // Large counts go in pieces of at most 1 GiB, so 3 GiB takes at least three calls.
        ssize_t got = read(descriptor, bytes, std::min<u32>(count, 1u << 30));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        count -= u32(got);
    }
    return true;
}

bool platform_write(i32 descriptor, const void *buffer, u32 count)
{
    const u8 *bytes = static_cast<const u8 *>(buffer);
    while (count > 0) {
        ssize_t put = write(descriptor, bytes, std::min<u32>(count, 1u << 30));
        if (put < 0 && errno == EINTR) continue;
        // Zero bytes written counts as a failure, or the loop could go on without progress.
        // Earlier pieces stay in the file.
        if (put <= 0) return false;
        bytes += put;
        count -= u32(put);
    }
    return true;
}

i64 platform_descriptor_length(i32 descriptor)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0) return -1;
    return i64(status.st_size);
}

i64 platform_path_length(const char *native)
{
    struct stat status;
    if (stat(native, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return i64(status.st_size);
}

// Sets the length either way: a longer one extends the file with zeros.
bool platform_truncate(i32 descriptor, i64 length)
{
    if (length < 0) return false;
    int result;
    do {
        result = ftruncate(descriptor, off_t(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Empties the file only after checking and locking it. Opening with O_TRUNC would be shorter but
// would cut the file before either step.
bool platform_empty_file(const char *native)
{
    int descriptor;
    do {
        descriptor = open(native, O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_RDWR);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return false;
    struct stat status;
    // Stays -1 when the checks below fail, so the truncation is skipped.
    int locked = -1;
    // A second hard link would mean the same contents are also known under another name, so such a
    // file is left alone.
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1) {
        do {
            locked = flock(descriptor, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
    }
    bool emptied = locked == 0 && platform_truncate(descriptor, 0);
    close(descriptor);
    return emptied;
}

// Tells whether the path still leads to the opened file; after another file is renamed over it,
// the descriptor keeps the old one and this returns false.
bool platform_same_file(i32 descriptor, const char *native)
{
    struct stat open_status, path_status;
    if (fstat(descriptor, &open_status) != 0 || stat(native, &path_status) != 0) return false;
    return open_status.st_dev == path_status.st_dev && open_status.st_ino == path_status.st_ino;
}

bool platform_list_folder(const char *native, std::vector<platform_folder_entry> *entries)
{
    entries->clear();
    DIR *directory = opendir(native);
    if (!directory) return false;
    std::string prefix = native;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    while (dirent *entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        bool folder;
        if (entry->d_type == DT_DIR) {
            folder = true;
        } else if (entry->d_type == DT_REG) {
            folder = false;
        } else {
            // Links, and entries on file systems that report no type, need a stat. It follows
            // links, so a link to a folder is listed as a folder; dangling links, pipes and
            // devices are left out.
            struct stat status;
            if (stat((prefix + entry->d_name).c_str(), &status) != 0) continue;
            if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) continue;
            folder = S_ISDIR(status.st_mode);
        }
        entries->push_back({entry->d_name, folder});
    }
    closedir(directory);
    // Sorted because readdir returns entries in no particular order.
    std::sort(entries->begin(), entries->end(), [](const platform_folder_entry &a, const platform_folder_entry &b) {
        return platform_compare_names(a.name.c_str(), b.name.c_str()) < 0;
    });
    return true;
}
