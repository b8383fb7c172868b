/*
 * Presents tags from many sources as one table of headers, in which each group and subgroup pair
 * has one visible tag. tag_files_initialize creates the arrays; tag_files_open then mounts
 * patches, base files, chosen plugins and local files. Reads go to whichever file owns the visible
 * header, and a write to a monolithic tag first makes a local copy that covers it. Headers must
 * enter and leave through add_tag_header and remove_tag_header, which keep the hash chains and the
 * hidden flags right. One local file at most is kept open and shared, and a read-ahead window
 * serves monolithic files.
 */
#include "foundation/tag_files.h"

#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/foundation_internal.h"
#include "foundation/strings.h"
#include "foundation/system.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

static const char *const SOURCE = TAG_FILES_SOURCE;

// Must be a power of two, because bucket_of masks with this number less one.
constexpr i32 TAG_INDEX_BUCKETS = 32768;
constexpr i16 BASE_FILE_PLUGIN_WORD = 0;

static const char *const base_file_names[] = {"small.tag", "large.tag", "small_localized.tag", "large_localized.tag"};
// In restricted mode only local files of these groups are scanned or refreshed; monolithic files
// are not filtered.
static const tag restricted_groups[] = {'obpc', 'form', 'stli', 'pref', 'reco', 'save'};

// Null until tag_files_initialize has run, which many functions here take as the sign that the
// layer is not ready.
handle_array *tag_header_array;
handle_array *tag_file_array;
handle_array *plugin_array;
handle_array *entry_point_array;

// (group, subgroup) → the header slots holding that pair, in slot order, so
// visibility resolves without walking all 16384 headers.
static i16 bucket_heads[TAG_INDEX_BUCKETS];
// For each header slot, the next slot in its bucket, with NONE at the end. Slot numbers stay below
// 16384, so i16 holds them.
static i16 chain_next[MAXIMUM_TAG_HEADERS];

tag_files_globals tag_files_state;
static tag_files_globals &globals = tag_files_state;

// The file in here stays open as long as held is true; that open handle is what keeps other copies
// of the program out.
static struct {
    file_specification file;
    bool held;
    bool create_failed;
    bool exit_handler_registered;
} marker;

// ---------------------------------------------------------------- helpers

void copy_name(char *destination, const char *source, i32 size)
{
    // The rest of the destination is filled with zeros, so it always ends and leaves no old bytes
    // in records that are written to files. "abc" into 8 bytes gives 3 letters and 5 zeros. The
    // size must be at least 1 and the two ranges must not overlap.
    i32 length = bounded_string_length(source, size - 1);
    std::memcpy(destination, source, std::size_t(length));
    std::memset(destination + length, 0, std::size_t(size - length));
}

bool names_equal(const char *a, const char *b)
{
    return compare_strings_case_insensitive(a, b) == 0;
}

// Gives the same value on a machine of either byte order: 00 00 01 02 is 258.
u32 read_big_endian_u32(const u8 *bytes)
{
    return (u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) | u32(bytes[3]);
}

tag_header *header_slot(i32 index)
{
    // Plain arithmetic with no test: the index must lie in the array, and the slot may be free.
    return reinterpret_cast<tag_header *>(tag_header_array->elements + std::size_t(index) * sizeof(tag_header));
}

bool header_used(i32 index)
{
    // Identifier 0 marks a free slot, so a live slot must never be given that value.
    return header_slot(index)->identifier != 0;
}

tag_header *resolve_header(tag_handle handle)
{
    // Covered tags resolve too; callers that must not touch them test TAG_HEADER_HIDDEN
    // themselves.
    if (!tag_header_array || handle == NONE) return nullptr;
    return static_cast<tag_header *>(get_handle_array_element(tag_header_array, u32(handle)));
}

static i32 header_index(const tag_header *header)
{
    // The pointer must lead into the header array; a header held elsewhere gives a meaningless
    // number.
    return i32(header - header_slot(0));
}

// The slot must be in use, since its present identifier becomes part of the handle.
tag_handle handle_of(i32 index)
{
    return make_tag_handle(header_slot(index)->identifier, u16(index));
}

tag_file_record *tag_file_at(i32 index)
{
    // An index of NONE gives null here, so an owning_file can be passed in without a test of its
    // own.
    if (!tag_file_array || index < 0 || index >= MAXIMUM_TAG_FILES) return nullptr;
    return static_cast<tag_file_record *>(get_handle_array_element(tag_file_array, make_handle(u16(index), 0)));
}

plugin_record *plugin_at(i32 index)
{
    if (!plugin_array || index < 0 || index >= MAXIMUM_TAG_FILE_PLUGINS) return nullptr;
    return static_cast<plugin_record *>(get_handle_array_element(plugin_array, make_handle(u16(index), 0)));
}

static bool group_is_restricted_allowed(tag group)
{
    for (tag allowed : restricted_groups)
        if (allowed == group) return true;
    return false;
}

void file_name_of(const file_specification *spec, char *buffer, i32 size)
{
    // Always leaves a string in the buffer, so callers can put it in messages without a test.
    if (!get_file_specification_name(spec, file_name_with_extension, buffer, size)) copy_name(buffer, "<unknown>", size);
}

// ---------------------------------------------------------------- visibility

static u32 bucket_of(tag group, tag subgroup)
{
    u32 x = group * 0x9E3779B1u ^ (subgroup + 0x7F4A7C15u) * 0x85EBCA77u;
    // The mask below keeps only the low 15 bits, so the higher ones are folded in first.
    x ^= x >> 15;
    return x & (TAG_INDEX_BUCKETS - 1);
}

// Has to go together with clearing the header array; otherwise the chains would still lead to
// freed slots.
static void clear_tag_index()
{
    for (i16 &head : bucket_heads) head = NONE;
    for (i16 &next : chain_next) next = NONE;
}

// Keeps each chain in rising slot order, which resolve_visibility depends on. Putting 5 into the
// chain 3, 9 gives 3, 5, 9. Following a pointer to the link itself lets the head and the middle be
// handled alike.
static void index_insert(i32 index)
{
    const tag_header *header = header_slot(index);
    i16 *link = &bucket_heads[bucket_of(header->group_tag, header->subgroup_tag)];
    while (*link != NONE && *link < index) link = &chain_next[*link];
    chain_next[index] = *link;
    *link = i16(index);
}

// Finds the chain through the slot's group and subgroup, so it must run before the slot is freed
// or those fields change.
static void index_remove(i32 index)
{
    const tag_header *header = header_slot(index);
    i16 *link = &bucket_heads[bucket_of(header->group_tag, header->subgroup_tag)];
    while (*link != NONE && *link != index) link = &chain_next[*link];
    if (*link == index) *link = chain_next[index];
    chain_next[index] = NONE;
}

// The pick: the highest local slot, else the lowest monolithic one.
static void resolve_visibility(tag group, tag subgroup)
{
    // With monolithic tags in slots 2 and 5 and local ones in 9 and 12, the pick goes 2, 9, 12.
    // All four are hidden on the way and slot 12 is shown at the end. It must run after each
    // change to the tags of a pair.
    i32 pick = NONE;
    for (i32 at = bucket_heads[bucket_of(group, subgroup)]; at != NONE; at = chain_next[at]) {
        tag_header *header = header_slot(at);
        // Different pairs can share a bucket, so the chain may hold strangers.
        if (header->group_tag != group || header->subgroup_tag != subgroup) continue;
        if (pick == NONE || header->owning_file == NONE) pick = at;
        header->flags |= TAG_HEADER_HIDDEN;
    }
    if (pick != NONE) header_slot(pick)->flags &= u8(~TAG_HEADER_HIDDEN);
}

// Counts hidden tags as well, so a new subgroup cannot clash with a tag that is covered for now.
static bool group_has_subgroup(tag group, tag subgroup)
{
    for (i32 at = bucket_heads[bucket_of(group, subgroup)]; at != NONE; at = chain_next[at]) {
        const tag_header *header = header_slot(at);
        if (header->group_tag == group && header->subgroup_tag == subgroup) return true;
    }
    return false;
}

static i32 add_tag_header(const tag_header *source, const char *file_name)
{
    u32 handle = new_handle_array_element(tag_header_array);
    if (handle == NONE_HANDLE) {
        report_error(error_array_full, SOURCE, __LINE__, "there are no more free tag_headers for '%s'", file_name);
        return NONE;
    }
    i32 index = handle_index(handle);
    tag_header *slot = header_slot(index);
    // The array gave the slot its identifier, and the copy below would overwrite it with the
    // source's. Headers written by write_packed_tags carry 0 there, which would mark the slot as
    // free.
    u16 identifier = slot->identifier;
    *slot = *source;
    slot->identifier = identifier;
    slot->flags &= u8(~TAG_HEADER_HIDDEN);
    index_insert(index);
    // Settles the hidden flags of the whole pair, so the new tag may cover older ones or be
    // covered at once.
    resolve_visibility(slot->group_tag, slot->subgroup_tag);
    return index;
}

static void close_local_file()
{
    // Forgetting the handle as well makes the next open_local_tag open a file anew. Code that
    // renames, deletes or empties a local file calls this first.
    if (globals.open_local_file.handle != NONE) close_file(&globals.open_local_file);
    globals.open_local_handle = NONE;
    globals.open_local_mode = 0;
}

// The order matters: the pair is noted and the chain mended while the slot is still filled, and
// visibility is settled after it is freed. A tag that this one covered becomes visible again.
static void remove_tag_header(i32 index)
{
    tag_header *header = header_slot(index);
    tag group = header->group_tag;
    tag subgroup = header->subgroup_tag;
    // The shared file must not outlive its tag, or it would stay open under a handle that no
    // longer stands for anything.
    if (globals.open_local_handle != NONE && tag_handle_index(globals.open_local_handle) == index) close_local_file();
    index_remove(index);
    delete_handle_array_element(tag_header_array, make_handle(u16(index), 0));
    resolve_visibility(group, subgroup);
}

static i32 free_tag_header_count()
{
    return MAXIMUM_TAG_HEADERS - tag_header_array->count;
}

// ---------------------------------------------------------------- local files

static bool local_folder_specification(const tag_group_folder *row, file_specification *spec)
{
    initialize_file_specification(spec, file_root_program);
    // Top-level groups have their folder directly under the program root; the others lie one level
    // down, in "local".
    if (!(row->flags & TAG_FOLDER_TOP_LEVEL) && !add_folder_to_specification(spec, "local")) return false;
    return add_folder_to_specification(spec, row->folder_name);
}

static bool local_tag_specification(tag group, const char *name, file_specification *spec)
{
    const tag_group_folder *row = find_tag_group_folder(group);
    return row && local_folder_specification(row, spec) && set_file_name(spec, name);
}

// Keeps the last local file open, so runs of small reads or writes to one tag do not reopen it
// each time. The pointer returned leads to shared state and holds only until another tag or a
// wider mode is asked for.
static file_specification *open_local_tag(i32 index, u32 mode)
{
    tag_handle handle = handle_of(index);
    // The open file serves only if its mode includes each bit asked for; otherwise it is closed
    // and opened again.
    if (globals.open_local_handle == handle && (globals.open_local_mode & mode) == mode)
        return &globals.open_local_file;
    close_local_file();
    const tag_header *header = header_slot(index);
    if (!local_tag_specification(header->group_tag, header->name, &globals.open_local_file) ||
        !open_file(&globals.open_local_file, mode)) {
        // Resets the shared specification, so that nothing of the failed attempt is left for the
        // next close.
        initialize_file_specification(&globals.open_local_file, file_root_program);
        report_error(error_file_open, SOURCE, __LINE__, "couldn't open local tag file '%s'.", header->name);
        return nullptr;
    }
    globals.open_local_handle = handle;
    globals.open_local_mode = mode;
    return &globals.open_local_file;
}

// The header as a local file stores it: no slot identifier, flags or file index.
static bool rewrite_local_header(i32 index)
{
    file_specification *file = open_local_tag(index, file_mode_read_write);
    if (!file) return false;
    // Works on a copy, because clearing the identifier in the slot itself would mark the live tag
    // as free.
    tag_header stored = *header_slot(index);
    stored.identifier = 0;
    stored.flags = 0;
    stored.type = 0;
    stored.data_offset = LOCAL_TAG_DATA_OFFSET;
    stored.owning_file = NONE;
    stored.signature = TAG_HEADER_SIGNATURE;
    return write_local_tag_header(file, &stored);
}

static bool ensure_folder(file_specification *folder)
{
    return file_exists(folder) || create_file_or_folder(folder);
}

// Deletes only the file and leaves the header in place. Callers remove the header after success,
// so a tag whose file could not be deleted stays listed.
static bool delete_local_file_of(i32 index)
{
    const tag_header *header = header_slot(index);
    close_local_file();
    file_specification spec;
    if (!local_tag_specification(header->group_tag, header->name, &spec) || !delete_file(&spec)) {
        report_error(error_file_create, SOURCE, __LINE__, "couldn't delete local tag file '%s'", header->name);
        return false;
    }
    return true;
}

// A replaced local tag whose file is spelled as the new one's keeps its file,
// emptied: deleting it and creating it again costs the file system far more,
// and recordings and preferences are replaced at every new map.
static bool empty_local_file_of(i32 index, const char *name)
{
    const tag_header *header = header_slot(index);
    // The caller matched the names without regard to case, but this test is exact. When "Map"
    // replaces "map", the file is deleted and made anew, and so takes the new spelling.
    if (std::strcmp(header->name, name) != 0) return false;
    close_local_file();
    file_specification spec;
    return local_tag_specification(header->group_tag, header->name, &spec) && empty_file_in_place(&spec);
}

// Makes an empty local tag, replacing local tags of the same group and name. With keep_subgroup
// the caller decides the subgroup; otherwise it comes from a tag of that name or is derived from
// the name. Failure gives NONE, but tags already replaced are not brought back.
static tag_handle create_local_tag_with(tag group, const char *requested_name, u16 version, bool keep_subgroup,
    tag kept_subgroup)
{
    char name[TAG_NAME_SIZE];
    copy_name(name, requested_name ? requested_name : "", TAG_NAME_SIZE);
    sanitize_tag_name(name);
    // Cleaning the name may leave nothing of it, and no file can be made without a name.
    if (!name[0]) return NONE;
    const tag_group_folder *row = find_tag_group_folder(group);
    if (!row) {
        report_error(error_file_create, SOURCE, __LINE__, "couldn't create local tag file '%s'", name);
        return NONE;
    }

    // A tag of that name is replaced and lends the new one its subgroup tag.
    bool found = false, file_kept = false;
    tag subgroup = 0;
    for (i32 index = 0; index < tag_header_array->high_index; index++) {
        if (!header_used(index)) continue;
        tag_header *header = header_slot(index);
        if (header->group_tag != group || !names_equal(header->name, name)) continue;
        found = true;
        // A monolithic tag of the same name lends its subgroup too but is not removed. The new
        // local tag then shares its pair and covers it.
        subgroup = header->subgroup_tag;
        if (header->owning_file == NONE) {
            const bool emptied = empty_local_file_of(index, name);
            // Emptying is tried first and deleting second. If both fail, the old tag stays listed
            // with its file.
            if (!emptied && !delete_local_file_of(index)) return NONE;
            remove_tag_header(index);
            file_kept = file_kept || emptied;
        }
    }
    if (keep_subgroup) {
        subgroup = kept_subgroup;
    } else if (!found) {
        // The subgroup derived from the name is raised by one until no tag of the group has it.
        subgroup = string_to_tag(name, NEW_TAG_IDENTIFIER_FILL);
        while (group_has_subgroup(group, subgroup)) subgroup++;
    }

    file_specification folder;
    bool folder_ready = local_folder_specification(row, &folder);
    // The parent folder "local" has to exist before a folder can be made inside it.
    if (folder_ready && !(row->flags & TAG_FOLDER_TOP_LEVEL)) {
        file_specification local;
        initialize_file_specification(&local, file_root_program);
        folder_ready = add_folder_to_specification(&local, "local") && ensure_folder(&local);
    }
    if (!folder_ready || !ensure_folder(&folder)) {
        report_error(error_file_create, SOURCE, __LINE__, "couldn't create tag subfolder '%s'", row->folder_name);
        return NONE;
    }
    file_specification file = folder;
    if (!set_file_name(&file, name)) {
        report_error(error_file_create, SOURCE, __LINE__, "couldn't create local tag file '%s'", name);
        return NONE;
    }
    // A file that is not mounted (refused, or skipped in restricted mode) is
    // replaced like a mounted one.
    if (!file_kept && file_exists(&file)) delete_file(&file);
    if (!file_kept && !create_file_or_folder(&file)) {
        report_error(error_file_create, SOURCE, __LINE__, "couldn't create local tag file '%s'", name);
        return NONE;
    }

    tag_header header = {};
    copy_name(header.name, name, TAG_NAME_SIZE);
    header.group_tag = group;
    header.subgroup_tag = subgroup;
    header.version = version;
    header.file_class = row->file_class;
    header.data_offset = LOCAL_TAG_DATA_OFFSET;
    header.owning_file = NONE;
    header.signature = TAG_HEADER_SIGNATURE;
    // The slot is filled before the file has a header, because rewrite_local_header takes what it
    // writes from the slot.
    i32 index = add_tag_header(&header, name);
    if (index == NONE) {
        delete_file(&file);
        return NONE;
    }
    if (!rewrite_local_header(index)) {
        report_error(error_file_create, SOURCE, __LINE__, "couldn't create local tag file '%s'", name);
        // Undoes everything: the file is closed before it is deleted, and removing the header
        // uncovers whatever the new tag had covered.
        close_local_file();
        delete_file(&file);
        remove_tag_header(index);
        return NONE;
    }
    return handle_of(index);
}

tag_handle create_local_tag(tag group_tag, const char *name, u16 version)
{
    if (!tag_header_array) return NONE;
    return create_local_tag_with(group_tag, name, version, false, 0);
}

// Looks at the name and not the subgroup, since the name is what decides the file; two local tags
// of one group and name would share a file.
static bool local_tag_named(tag group, const char *name)
{
    for (i32 index = 0; index < tag_header_array->high_index; index++) {
        if (!header_used(index)) continue;
        const tag_header *header = header_slot(index);
        if (header->owning_file == NONE && header->group_tag == group && names_equal(header->name, name)) return true;
    }
    return false;
}

// The copy keeps the source's subgroup tag, so it covers exactly that tag
// even when another tag of the group has the same name.
static tag_handle copy_tag_to_local(tag_handle handle)
{
    // Taken by value, so the name and sizes stay at hand while slots are added or removed below.
    tag_header source = *resolve_header(handle);
    if (local_tag_named(source.group_tag, source.name)) {
        report_error(error_warning, SOURCE, __LINE__,
            "can't copy monolithic tag '%s' to local folder because a local tag already has the same name.",
            source.name);
        return NONE;
    }
    // Asks for at least one byte, so null always means that memory ran out and not that the tag is
    // empty.
    void *data = allocate_pointer(source.data_size ? source.data_size : 1);
    if (!data) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%u bytes to '%s' to local folder.",
            source.data_size, source.name);
        return NONE;
    }
    tag_handle copy = NONE;
    // The data must be read before the copy exists. The new local tag hides this one, and
    // tag_file_read refuses hidden tags.
    if (tag_file_read(handle, 0, source.data_size, data)) {
        copy = create_local_tag_with(source.group_tag, source.name, source.version, true, source.subgroup_tag);
    }
    if (copy != NONE) {
        i32 index = tag_handle_index(copy);
        // The new tag got its file class from the folder table; the source's own class is put back
        // and the header written again.
        header_slot(index)->file_class = source.file_class;
        file_specification *file = rewrite_local_header(index) ? open_local_tag(index, file_mode_read_write) : nullptr;
        if (!file || (source.data_size &&
                         !file_write_to_position(file, LOCAL_TAG_DATA_OFFSET, source.data_size, data))) {
            report_error(error_file_write, SOURCE, __LINE__, "couldn't write #%u bytes to offset #%d in local tag '%s'",
                source.data_size, 0, source.name);
            // A half-written copy must not stay, because it would cover the good monolithic tag
            // with bad data.
            if (delete_local_file_of(index)) remove_tag_header(index);
            copy = NONE;
        } else {
            // scan_local_file later takes the size from the length of the file, so only the slot
            // needs it here.
            header_slot(index)->data_size = source.data_size;
        }
    }
    dispose_pointer(data);
    return copy;
}

// ---------------------------------------------------------------- monolithic files

static void invalidate_read_ahead()
{
    // No file has the index NONE, so the next read ahead is bound to load its window.
    globals.read_ahead_file = NONE;
    globals.read_ahead_start = 0;
    globals.read_ahead_length = 0;
}

// Mounts a monolithic file of one of the allowed kinds (a bit per kind);
// check_only validates without mounting. The tag file index, 0 when only
// checked, or -1.
i32 mount_tag_file(const file_specification *spec, u32 allowed_kinds, bool check_only,
    tag_file_header *header_out)
{
    char file_name[FILE_PATH_SIZE];
    file_name_of(spec, file_name, sizeof(file_name));
    file_specification file = *spec;
    // The mount gets its own handle. It is closed on each path except a successful mount, where it
    // passes to the tag file record and stays open until unmount.
    file.handle = NONE;
    if (!open_file(&file, file_mode_read)) return NONE;

    tag_file_header header;
    if (!read_valid_tag_file_header(&file, &header)) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "the monolithic file '%s' has an invalid header", file_name);
        close_file(&file);
        return NONE;
    }
    // The first test protects the second, as shifting a 32-bit value by 32 or more is undefined.
    // Kind 4 is allowed when bit 16 is set in the mask.
    if (header.kind >= 32 || !(allowed_kinds & (1u << header.kind))) {
        log_message(SOURCE, __LINE__, "the monolithic file '%s' is of kind #%d, not used here", file_name,
            i32(header.kind));
        close_file(&file);
        return NONE;
    }
    // The name on disk replaces the one stored inside, so a renamed file goes by its present name.
    // open_plugin compares against this name.
    copy_name(header.name, file_name, TAG_NAME_SIZE);
    sanitize_tag_name(header.name);
    header.description[TAG_FILE_DESCRIPTION_SIZE - 1] = 0;

    // Room for all tags is checked before one is added, so a file is mounted whole or not at all.
    // A check alone takes no slots.
    if (!check_only && header.tag_count > free_tag_header_count()) {
        report_error(error_array_full, SOURCE, __LINE__, "ran out of tag headers!");
        close_file(&file);
        return NONE;
    }
    tag_header *headers = static_cast<tag_header *>(allocate_pointer(std::size_t(header.tag_count + 1) * sizeof(tag_header)));
    if (!headers) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate tags of the monolithic file '%s'",
            file_name);
        close_file(&file);
        return NONE;
    }
    bool valid = read_tag_file_tag_headers(&file, &header, headers);
    if (!valid) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "couldn't read tags from the monolithic file '%s'",
            file_name);
    } else {
        // All headers are validated before a slot is taken, so a bad one near the end leaves
        // nothing to undo.
        for (i32 index = 0; index < header.tag_count && valid; index++) valid = tag_header_valid(&headers[index], &header);
        if (!valid) {
            report_error(error_data_corrupted, SOURCE, __LINE__, "found an invalid tag in the monolithic file '%s'",
                file_name);
        }
    }

    // 0 is also a real tag file index, so callers have to compare with NONE and not test for zero.
    i32 result = valid ? 0 : NONE;
    if (valid && !check_only) {
        u32 handle = new_handle_array_element(tag_file_array);
        if (handle == NONE_HANDLE) {
            report_error(error_array_full, SOURCE, __LINE__, "there are no more free tag files for '%s'", file_name);
            result = NONE;
        } else {
            result = handle_index(handle);
            tag_file_record *record = tag_file_at(result);
            record->header = header;
            record->file = file;
            for (i32 index = 0; index < header.tag_count; index++) {
                // This index ties the tag to its file: reads find the open file through it, and
                // unmounting finds the tags.
                headers[index].owning_file = result;
                add_tag_header(&headers[index], file_name);
            }
        }
    }
    if (check_only || result == NONE) close_file(&file);
    // Filled only on success, and with the name already replaced by the file's own.
    if (result != NONE && header_out) *header_out = header;
    dispose_pointer(headers);
    return result;
}

// Does nothing for an index that is not mounted, so calling it twice does no harm.
void unmount_tag_file(i32 file_index)
{
    tag_file_record *record = tag_file_at(file_index);
    if (!record) return;
    for (i32 index = 0; index < tag_header_array->high_index; index++) {
        // Removing the headers one by one lets tags that this file covered come back into view.
        if (header_used(index) && header_slot(index)->owning_file == file_index) remove_tag_header(index);
    }
    close_file(&record->file);
    delete_handle_array_element(tag_file_array, make_handle(u16(file_index), 0));
    // A later mount may be given the same index, and the window would then pass off the old file's
    // bytes as the new one's.
    if (globals.read_ahead_file == file_index) invalidate_read_ahead();
    // Keeps the open plugin's state right when its file is unmounted by another way than
    // close_plugin.
    if (globals.current_plugin_file == file_index) {
        globals.current_plugin = NONE;
        globals.current_plugin_file = NONE;
    }
}

// Builds root, up to two folders and the file name; a null folder is left out. It does not look
// whether the file exists.
bool file_in_folder(i16 root, const char *folder1, const char *folder2, const char *name, file_specification *spec)
{
    initialize_file_specification(spec, root);
    if (folder1 && !add_folder_to_specification(spec, folder1)) return false;
    if (folder2 && !add_folder_to_specification(spec, folder2)) return false;
    return set_file_name(spec, name);
}

// ---------------------------------------------------------------- open and close

// Bytes a reader refused, kept beside their tag for the player to look at.
static bool local_file_is_kept_refusal(const char *name)
{
    std::size_t length = std::strlen(name);
    // The extension is compared over the last four characters, and a name that consists of nothing
    // else does not count.
    return length > 4 && std::strcmp(name + length - 4, KEPT_REFUSAL_EXTENSION) == 0;
}

// Adds one file of a group's folder to the table, or leaves it out; a refused file never stops the
// scan. It closes the file again, as open_local_tag opens it when its data are wanted.
static void scan_local_file(const tag_group_folder *row, file_specification *spec)
{
    char name[FILE_PATH_SIZE];
    file_name_of(spec, name, sizeof(name));
    if (names_equal(name, "vssver.scc") || local_file_is_kept_refusal(name)) return;
    char stored[TAG_NAME_SIZE] = {};
    copy_name(stored, name, TAG_NAME_SIZE);
    // The tag's file is found again by the stored name, so a name that is too long or would be
    // changed cannot be used.
    if (std::strlen(name) >= TAG_NAME_SIZE || !tag_name_is_sanitized(stored)) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "the local tag file '%s' has a bad name", name);
        return;
    }
    if (!open_file(spec, file_mode_read)) return;
    tag_header header;
    // The length has to be asked for while the file is open; the checks that use it come after the
    // close.
    i64 length = get_file_length(spec);
    bool read = read_local_tag_header(spec, &header);
    close_file(spec);
    if (!read || length < LOCAL_TAG_DATA_OFFSET || length - LOCAL_TAG_DATA_OFFSET > MAXIMUM_TAG_DATA_SIZE ||
        !local_tag_header_valid(&header, row->group_tag)) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "found an invalid local tag file '%s'", name);
        return;
    }
    // What the file says about its owner, flags and size is replaced: the size is the file's
    // length less the header area.
    header.owning_file = NONE;
    header.flags = 0;
    header.data_size = u32(length - LOCAL_TAG_DATA_OFFSET);
    copy_name(header.name, stored, TAG_NAME_SIZE);
    // In folders with this flag, files may bring a subgroup that is already taken. The tag moves
    // up to the next free one in memory only; the file is not changed.
    if (row->flags & TAG_FOLDER_RENUMBER) {
        while (group_has_subgroup(header.group_tag, header.subgroup_tag)) header.subgroup_tag++;
    }
    add_tag_header(&header, name);
}

static void scan_local_folders()
{
    // Most groups have no local folder; asking for each missing one by path
    // would read the local folder once per group, and mounting runs at every
    // new map.
    file_specification local;
    initialize_file_specification(&local, file_root_program);
    std::vector<std::string> local_names;
    // If the folder cannot be listed, the flag stays false and each group's folder is asked for by
    // path.
    const bool listed = add_folder_to_specification(&local, "local") && list_folder_names(&local, &local_names);
    for (const tag_group_folder &row : tag_group_folders) {
        if (globals.restricted && !group_is_restricted_allowed(row.group_tag)) continue;
        // The listing covers only the folders inside "local", so top-level groups are not judged
        // by it.
        if (listed && !(row.flags & TAG_FOLDER_TOP_LEVEL) && !listing_may_hold(local_names, row.folder_name)) continue;
        file_specification folder;
        if (!local_folder_specification(&row, &folder) || !file_exists(&folder)) continue;
        // The walk has no handle of its own, so a second one must not be started before this one
        // ends.
        if (!start_file_enumeration(0, &folder)) continue;
        file_specification spec;
        while (next_file_enumeration(&spec)) scan_local_file(&row, &spec);
    }
}

// Brings one group in line with its folder: tags whose files are gone are removed, and files of
// unknown name are added. A file changed under the same name is not read again. Restricted mode
// refuses groups outside its list.
void refresh_local_tags(tag group_tag)
{
    const tag_group_folder *row = find_tag_group_folder(group_tag);
    if (!tag_header_array || !row || (globals.restricted && !group_is_restricted_allowed(group_tag))) return;
    for (i32 index = 0; index < tag_header_array->high_index; index++) {
        if (!header_used(index)) continue;
        const tag_header *header = header_slot(index);
        if (header->owning_file != NONE || header->group_tag != group_tag) continue;
        file_specification spec;
        // Removing a header does not move the others, so the walk by slot can go on.
        if (local_tag_specification(group_tag, header->name, &spec) && !file_exists(&spec)) remove_tag_header(index);
    }
    file_specification folder;
    if (!local_folder_specification(row, &folder) || !file_exists(&folder) || !start_file_enumeration(0, &folder))
        return;
    file_specification spec;
    while (next_file_enumeration(&spec)) {
        char name[FILE_PATH_SIZE];
        file_name_of(&spec, name, sizeof(name));
        // Files already in the table are skipped, so no second header arises for them.
        if (!local_tag_named(group_tag, name)) scan_local_file(row, &spec);
    }
}

// The program's "tags" folder comes first and the install volume second. A copy in the first place
// that exists but cannot be mounted does not stop the second from being tried.
static i32 mount_base_file(const char *name, tag_file_header *header, bool check_only)
{
    constexpr u32 kinds = 1u << tag_file_kind_base;
    file_specification spec;
    if (file_in_folder(file_root_program, "tags", nullptr, name, &spec) && file_exists(&spec)) {
        i32 result = mount_tag_file(&spec, kinds, check_only, header);
        if (result != NONE) return result;
    }
    if (volume_available(file_root_install) && file_in_folder(file_root_install, "install", "tags", name, &spec) &&
        file_exists(&spec)) {
        return mount_tag_file(&spec, kinds, check_only, header);
    }
    return NONE;
}

static void mount_base_files()
{
    // Starts the value afresh, so mounting again gives the same result. tag_files_open lets
    // enable_patches fold in the patches afterwards.
    globals.content_value = CONTENT_VALUE_START;
    globals.all_base_files_found = true;
    for (const char *name : base_file_names) {
        tag_file_header header;
        i32 file_index = mount_base_file(name, &header, false);
        if (file_index == NONE) {
            globals.all_base_files_found = false;
            continue;
        }
        globals.content_value ^= header.content_checksum;
        // The maps of base files outlive tag_files_open, since forget_entry_points_but_base spares
        // them, so they are read only once after tag_files_initialize.
        if (!globals.base_entry_points_read)
            read_entry_points(&tag_file_at(file_index)->file, &header, NONE, BASE_FILE_PLUGIN_WORD);
    }
    globals.base_entry_points_read = true;
}

// Closes the files and empties the tables but keeps the arrays, so a new open can fill them again.
// Plugins and maps are left alone. Calling it with nothing open is harmless, which the exit
// handler counts on.
void tag_files_close_all()
{
    if (tag_file_array) {
        for (i32 index = 0; index < tag_file_array->high_index; index++) {
            tag_file_record *record = tag_file_at(index);
            // The files are closed first, because clearing the array drops the records that hold
            // their handles.
            if (record) close_file(&record->file);
        }
        clear_handle_array(tag_file_array);
    }
    if (tag_header_array) clear_handle_array(tag_header_array);
    // The chains refer to header slots and have to be emptied along with them.
    clear_tag_index();
    close_local_file();
    if (globals.read_ahead_buffer) dispose_and_clear_pointer(&globals.read_ahead_buffer);
    invalidate_read_ahead();
    globals.current_plugin = NONE;
    globals.current_plugin_file = NONE;
}

static void tag_files_exit_handler()
{
    tag_files_close_all();
}

static handle_array *new_valid_handle_array(const char *name, i16 maximum, i16 element_size)
{
    handle_array *array = new_handle_array(name, maximum, element_size);
    if (!array) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate the %s array", name);
        return nullptr;
    }
    make_handle_array_valid(array);
    return array;
}

// The first call creates the arrays and later calls empty them. It mounts nothing; tags appear
// only after tag_files_open.
void tag_files_initialize()
{
    set_volume_name(file_root_install, "kest3");
    for (const char *name : {"local", "plugins", "tags"}) {
        file_specification folder;
        initialize_file_specification(&folder, file_root_program);
        if (add_folder_to_specification(&folder, name) && !file_exists(&folder)) create_file_or_folder(&folder);
    }

    if (!tag_header_array) {
        // close_local_file tests this handle, so the specification must be set up before anything
        // can close it.
        initialize_file_specification(&globals.open_local_file, file_root_program);
        tag_header_array = new_valid_handle_array("tag header", MAXIMUM_TAG_HEADERS, sizeof(tag_header));
        tag_file_array = new_valid_handle_array("tag file", MAXIMUM_TAG_FILES, sizeof(tag_file_record));
        plugin_array = new_valid_handle_array("tag file plugin", MAXIMUM_TAG_FILE_PLUGINS, sizeof(plugin_record));
        entry_point_array =
            new_valid_handle_array("tag file entry points", MAXIMUM_TAG_FILE_ENTRY_POINTS, sizeof(entry_point_record));
        if (!tag_header_array || !tag_file_array || !plugin_array || !entry_point_array) return;
    } else {
        tag_files_close_all();
        clear_handle_array(plugin_array);
        clear_handle_array(entry_point_array);
    }
    clear_tag_index();
    invalidate_read_ahead();
    globals.restricted = false;
    globals.all_base_files_found = false;
    // The map table was emptied or is new, so the base files have to list their maps again at the
    // next open.
    globals.base_entry_points_read = false;
    globals.current_plugin = NONE;
    globals.current_plugin_file = NONE;
    globals.enabled_plugin_count = 0;
    globals.content_value = CONTENT_VALUE_START;
    globals.plugin_checksum_sum = 0;
    // Initialization may run several times, but the handler should be registered once.
    if (!globals.exit_handler_registered) {
        std::atexit(tag_files_exit_handler);
        globals.exit_handler_registered = true;
    }
}

// Unmounts everything and mounts the set anew. False means that memory or the arrays were lacking,
// or that a patch or a requested plugin failed; in the latter case the rest is mounted all the
// same. Missing base files do not change the result and are told by tag_files_base_files_found.
bool tag_files_open(bool restricted, const i16 *plugin_indices, i16 plugin_count, i16 plugin_selector)
{
    (void)plugin_selector;  // every selector enables all patches
    if (!tag_header_array) return false;
    tag_files_close_all();
    globals.remount_wanted = false;
    globals.restricted = restricted;
    // tag_files_close_all has freed the previous buffer, so each open obtains its own.
    globals.read_ahead_buffer = static_cast<u8 *>(allocate_pointer(TAG_FILE_READ_AHEAD_SIZE));
    if (!globals.read_ahead_buffer) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate %d bytes for readahead buffer",
            TAG_FILE_READ_AHEAD_SIZE);
        return false;
    }

    // Maps of plugins refer to slots in plugin_array, so they go before that array is cleared and
    // scanned again.
    forget_entry_points_but_base();
    clear_handle_array(plugin_array);
    scan_plugin_folder("patches", true);
    scan_plugin_folder("plugins", false);
    // Patches come ahead of the base files because, among monolithic tags, the lowest slot is the
    // visible one.
    bool mounted = enable_patches();

    mount_base_files();
    // mount_base_files has restarted the content value and so dropped the patch sum; this pass
    // folds it in again, over a list that also starts afresh.
    mounted = enable_patches() && mounted;

    for (i32 at = 0; at < plugin_count && plugin_indices; at++) {
        const plugin_record *record = plugin_at(plugin_indices[at]);
        // The indices are looked up in the array just scanned. Patches are refused here because
        // enable_patches has dealt with them.
        if (!record || record->from_patches || mount_plugin(record) == NONE) {
            mounted = false;
            continue;
        }
        if (globals.enabled_plugin_count < MAXIMUM_TAG_FILE_PLUGINS)
            globals.enabled_plugins[globals.enabled_plugin_count++] = plugin_indices[at];
    }

    // Local files come last, so that renumbering sees the subgroups of all mounted tags. They
    // cover monolithic tags whatever their slot.
    scan_local_folders();
    if (!restricted) list_local_entry_points();
    return mounted;
}

bool tag_files_base_files_found()
{
    return globals.all_base_files_found;
}

// Writes two texts for a message to the player: where the base files were looked for, and which of
// them cannot be used. The files are only checked, never mounted.
void describe_base_file_search(const char *game_folder, char *places, i32 places_size, char *missing,
    i32 missing_size)
{
    // The texts are built by appending, so both must start out empty.
    if (places && places_size > 0) places[0] = 0;
    if (missing && missing_size > 0) missing[0] = 0;
    append_formatted_string(places, places_size, "\"%s/tags\"", game_folder && game_folder[0] ? game_folder : ".");
    file_specification folder;
    char install[FILE_PATH_SIZE * 2];
    initialize_file_specification(&folder, file_root_install);
    if (volume_available(file_root_install) && add_folder_to_specification(&folder, "install") &&
        add_folder_to_specification(&folder, "tags") &&
        get_file_specification_name(&folder, file_name_folder, install, i32(sizeof(install)))) {
        for (char &c : install)
            if (c == '\\') c = '/';
        append_formatted_string(places, places_size, " and \"%s\"", install);
    } else {
        append_formatted_string(places, places_size, " (no volume \"kest3\" was found)");
    }
    bool first = true;
    for (const char *name : base_file_names) {
        tag_file_header header;
        // A file that passes in either place is not missing; before initialization nothing can be
        // checked and all four names are listed.
        if (tag_header_array && mount_base_file(name, &header, true) != NONE) continue;
        file_specification file;
        bool there = file_in_folder(file_root_program, "tags", nullptr, name, &file) && file_exists(&file);
        // The result reads like "small.tag, large.tag (unusable)". The note marks a file that
        // stands in the program's folder but did not pass the check.
        append_formatted_string(missing, missing_size, "%s%s%s", first ? "" : ", ", name, there ? " (unusable)" : "");
        first = false;
    }
}

// Works out the content value from the files on disk without mounting them. XOR does not depend on
// order, so it agrees with what mounting the same files gives.
void compute_tag_files_checksum()
{
    u32 value = CONTENT_VALUE_START;
    if (tag_header_array) {
        for (const char *name : base_file_names) {
            tag_file_header header;
            if (mount_base_file(name, &header, true) != NONE) value ^= header.content_checksum;
        }
    }
    globals.content_value = value ^ globals.plugin_checksum_sum;
}

u32 get_tag_files_content_value()
{
    return globals.content_value;
}

// ---------------------------------------------------------------- queries

tag_handle find_tag(tag group_tag, tag subgroup_tag)
{
    if (!tag_header_array) return NONE;
    // resolve_visibility leaves one tag of a pair unhidden, so the first match is the answer.
    for (i32 at = bucket_heads[bucket_of(group_tag, subgroup_tag)]; at != NONE; at = chain_next[at]) {
        const tag_header *header = header_slot(at);
        if (header->group_tag == group_tag && header->subgroup_tag == subgroup_tag && !(header->flags & TAG_HEADER_HIDDEN))
            return handle_of(at);
    }
    return NONE;
}

// Sets each field to the value that tag_matches takes as "any", so a pattern starts out matching
// every visible tag and the caller narrows it down.
void reset_tag_info(tag_info *info)
{
    std::memset(info->name, 0, sizeof(info->name));
    info->version = -1;
    info->file_class = -1;
    info->type = -1;
    info->size = -1;
    info->group_tag = NONE_TAG;
    info->subgroup_tag = NONE_TAG;
}

static bool tag_matches(const tag_header *header, const tag_info *pattern)
{
    // The version is a lower limit while the other fields must be equal: a pattern with version 2
    // accepts 2 and 3 but not 1. Names are compared without regard to case.
    return (!pattern->name[0] || names_equal(header->name, pattern->name)) &&
           (pattern->version < 0 || i32(header->version) >= pattern->version) &&
           (pattern->file_class == -1 || header->file_class == pattern->file_class) &&
           (pattern->type == -1 || header->type == pattern->type) &&
           (pattern->size == -1 || i64(header->data_size) == pattern->size) &&
           (pattern->group_tag == NONE_TAG || header->group_tag == pattern->group_tag) &&
           (pattern->subgroup_tag == NONE_TAG || header->subgroup_tag == pattern->subgroup_tag);
}

// Without an output array it counts all matches and ignores maximum; with one it stops when the
// array is full, so the result never exceeds maximum.
i32 find_matching_tags(const tag_info *pattern, tag_handle *handles, i32 maximum)
{
    if (!tag_header_array || !pattern) return 0;
    // The caller's pattern is const and its name may lack an end, so a copy is ended and used.
    tag_info terminated = *pattern;
    terminated.name[TAG_NAME_SIZE - 1] = 0;
    i32 count = 0;
    for (i32 index = 0; index < tag_header_array->high_index; index++) {
        if (!header_used(index)) continue;
        const tag_header *header = header_slot(index);
        if ((header->flags & TAG_HEADER_HIDDEN) || !tag_matches(header, &terminated)) continue;
        if (handles) {
            if (count >= maximum) break;
            handles[count] = handle_of(index);
        }
        count++;
    }
    return count;
}

// Refuses covered tags, unlike get_tag_name and get_tag_data_offset, and leaves info untouched
// then.
bool get_tag_info(tag_handle handle, tag_info *info)
{
    const tag_header *header = resolve_header(handle);
    if (!header || (header->flags & TAG_HEADER_HIDDEN)) return false;
    copy_name(info->name, header->name, TAG_NAME_SIZE);
    info->version = i16(header->version);
    info->file_class = header->file_class;
    info->type = header->type;
    info->size = i32(header->data_size);
    info->group_tag = header->group_tag;
    info->subgroup_tag = header->subgroup_tag;
    return true;
}

const char *get_tag_name(tag_handle handle)
{
    const tag_header *header = resolve_header(handle);
    return header ? header->name : "<unknown>";
}

u32 get_tag_data_offset(tag_handle handle)
{
    const tag_header *header = resolve_header(handle);
    return header ? header->data_offset : 0;
}

void close_local_tag_file()
{
    close_local_file();
}

// Changing a tag of a monolithic file changes its local copy, which then
// covers it; the handle follows the copy.
static tag_header *writable_header(tag_handle *handle)
{
    // The slot returned may differ from the one the handle named, so callers must take their index
    // from the result and not from the old handle.
    tag_header *header = resolve_header(*handle);
    if (!header || (header->flags & TAG_HEADER_HIDDEN)) return nullptr;
    // A local tag is returned as it is; only tags of monolithic files need the copy.
    if (header->owning_file != NONE) {
        tag_handle copy = copy_tag_to_local(*handle);
        if (copy == NONE) return nullptr;
        *handle = copy;
        header = resolve_header(copy);
    }
    return header;
}

// Changes the name, version and file class only; the group, subgroup, type and size in info are
// ignored. The caller's handle may be replaced by that of a local copy.
bool set_tag_info(tag_handle *handle, const tag_info *info)
{
    tag_header *header = writable_header(handle);
    if (!header) return false;
    i32 index = header_index(header);
    char name[TAG_NAME_SIZE];
    copy_name(name, info->name, TAG_NAME_SIZE);
    sanitize_tag_name(name);
    if (!name[0]) return false;
    // The comparison is exact, so a change of case alone also renames the file.
    if (std::strcmp(name, header->name) != 0) {
        for (i32 other = 0; other < tag_header_array->high_index; other++) {
            if (other == index || !header_used(other)) continue;
            const tag_header *rival = header_slot(other);
            // A name counts as taken when another tag of the group has it, be it local, monolithic
            // or covered.
            if (rival->group_tag == header->group_tag && names_equal(rival->name, name)) {
                report_error(error_warning, SOURCE, __LINE__, "can't rename '%s' to '%s': the name is taken",
                    header->name, name);
                return false;
            }
        }
        // The shared file may be this tag's, so it is closed before the rename. The slot takes the
        // new name only after the file has it, because the path is built from the slot.
        close_local_file();
        file_specification spec;
        if (!local_tag_specification(header->group_tag, header->name, &spec) || !rename_file(&spec, name)) {
            report_error(error_file_general, SOURCE, __LINE__, "couldn't rename local tag file '%s' to '%s'",
                header->name, name);
            return false;
        }
        copy_name(header->name, name, TAG_NAME_SIZE);
    }
    header->version = u16(info->version);
    header->file_class = u8(info->file_class);
    return rewrite_local_header(index);
}

bool set_tag_name(tag_handle *handle, const char *name)
{
    tag_info info;
    // Reading the present info first keeps the version and file class as they are.
    if (!get_tag_info(*handle, &info)) return false;
    copy_name(info.name, name ? name : "", TAG_NAME_SIZE);
    return set_tag_info(handle, &info);
}

// ---------------------------------------------------------------- reading and writing

static bool read_range_valid(const tag_header *header, u32 offset, u32 size)
{
    // The sum is taken in 64 bits. In 32 bits, offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10
    // and pass.
    if (u64(offset) + size <= header->data_size) return true;
    report_error(error_file_read, SOURCE, __LINE__, "couldn't read #%u bytes from offset #%u in tag '%s'", size, offset,
        header->name);
    return false;
}

// When set, it is called once for each valid read that is not empty, before the bytes are fetched,
// so it also hears of reads that then fail.
void (*tag_read_observer)(tag group_tag, tag subgroup_tag, u32 offset, u32 size) = nullptr;

// Offsets count from the start of the tag's data, wherever these lie. Covered tags and ranges
// beyond the data are refused whole; nothing is cut short.
bool tag_file_read(tag_handle handle, u32 offset, u32 size, void *buffer)
{
    const tag_header *header = resolve_header(handle);
    if (!header || (header->flags & TAG_HEADER_HIDDEN) || !read_range_valid(header, offset, size)) return false;
    // An empty read succeeds without opening a file or calling the observer.
    if (size == 0) return true;
    if (tag_read_observer) tag_read_observer(header->group_tag, header->subgroup_tag, offset, size);
    if (header->owning_file == NONE) {
        file_specification *file = open_local_tag(header_index(header), file_mode_read);
        if (!file) return false;
        if (!file_read_from_position(file, LOCAL_TAG_DATA_OFFSET + offset, size, buffer)) {
            report_error(error_warning, SOURCE, __LINE__, "single_file_read() failed in tag_file_read()");
            return false;
        }
        return true;
    }
    // The offset in the header is that of the tag's data within its monolithic file, which has
    // been open since the mount.
    tag_file_record *record = tag_file_at(header->owning_file);
    if (!record || !file_read_from_position(&record->file, header->data_offset + offset, size, buffer)) {
        report_error(error_warning, SOURCE, __LINE__, "file_read_from_position() failed in tag_file_read()");
        return false;
    }
    return true;
}

static bool load_read_ahead_window(i32 file_index, tag_file_record *record, u32 position)
{
    // The window is cut at the end of the file, so near the end it is shorter than the buffer, and
    // at the end it is empty.
    u64 rest = record->header.file_size > position ? record->header.file_size - position : 0;
    u32 length = rest < TAG_FILE_READ_AHEAD_SIZE ? u32(rest) : TAG_FILE_READ_AHEAD_SIZE;
    if (!file_read_from_position(&record->file, position, length, globals.read_ahead_buffer)) {
        // The failed read may have overwritten part of the buffer, so the old window no longer
        // holds either.
        invalidate_read_ahead();
        report_error(error_warning, SOURCE, __LINE__, "file_read_from_position() failed in tag_file_read_ahead()");
        return false;
    }
    globals.read_ahead_file = file_index;
    globals.read_ahead_start = position;
    globals.read_ahead_length = length;
    return true;
}

// Gives the same bytes as tag_file_read but serves them from a buffered window, which suits many
// small reads moving forward through one file. One window is shared by all tags, so jumping
// between files loads it again each time.
bool tag_file_read_ahead(tag_handle handle, u32 offset, u32 size, void *buffer)
{
    const tag_header *header = resolve_header(handle);
    if (!header || (header->flags & TAG_HEADER_HIDDEN)) return false;
    // Local tags, and calls made without a buffer, take the plain way, which then does its own
    // checks and calls the observer.
    if (header->owning_file == NONE || !globals.read_ahead_buffer) return tag_file_read(handle, offset, size, buffer);
    if (!read_range_valid(header, offset, size)) return false;
    if (size == 0) return true;
    if (tag_read_observer) tag_read_observer(header->group_tag, header->subgroup_tag, offset, size);
    i32 file_index = header->owning_file;
    tag_file_record *record = tag_file_at(file_index);
    if (!record) return false;

    // The range lies inside the file: the mount checked the tag's data.
    u32 position = header->data_offset + offset;
    u32 available = record->header.file_size - position;
    // This is what a window starting at the request could hold.
    u32 length = available < TAG_FILE_READ_AHEAD_SIZE ? available : TAG_FILE_READ_AHEAD_SIZE;
    u8 *out = static_cast<u8 *>(buffer);

    // The window is of no use if it belongs to another file or starts behind the wanted position.
    if (globals.read_ahead_file != file_index || position < globals.read_ahead_start) {
        if (!load_read_ahead_window(file_index, record, position)) return false;
    }
    // A request larger than a window goes straight into the caller's buffer and leaves the window
    // as it is.
    if (size > length) {
        if (!file_read_from_position(&record->file, position, size, buffer)) {
            report_error(error_warning, SOURCE, __LINE__, "file_read_from_position() failed in tag_file_read()");
            return false;
        }
        return true;
    }
    u32 window_end = globals.read_ahead_start + globals.read_ahead_length;
    // The position lies beyond the window, so a new one is loaded that starts exactly there.
    if (position >= window_end) {
        if (!load_read_ahead_window(file_index, record, position)) return false;
        window_end = globals.read_ahead_start + globals.read_ahead_length;
    }
    u32 inside = position - globals.read_ahead_start;
    // The request runs over the end of the window. If the window covers 0 to 1000 and 300 bytes
    // are wanted from 900, 100 come from the old window; the next one is loaded from 1000 and
    // gives the other 200.
    if (position + size > window_end) {
        u32 first = window_end - position;
        std::memcpy(out, globals.read_ahead_buffer + inside, first);
        if (!load_read_ahead_window(file_index, record, window_end)) return false;
        if (size - first > globals.read_ahead_length) return false;
        std::memcpy(out + first, globals.read_ahead_buffer, size - first);
        return true;
    }
    std::memcpy(out, globals.read_ahead_buffer + inside, size);
    return true;
}

// Writing to a monolithic tag makes its local copy first, so the handle may change even when the
// write then fails. Writing past the end makes the tag longer.
bool tag_file_write(tag_handle *handle, u32 offset, u32 size, const void *buffer)
{
    tag_header *header = writable_header(handle);
    if (!header) return false;
    i32 index = header_index(header);
    // Checked before the file is opened, and in 64 bits so that a large offset cannot wrap.
    if (u64(offset) + size > MAXIMUM_TAG_DATA_SIZE) {
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write #%u bytes to offset #%u in local tag '%s'",
            size, offset, header->name);
        return false;
    }
    file_specification *file = open_local_tag(index, file_mode_read_write);
    if (!file) return false;
    if (size && !file_write_to_position(file, LOCAL_TAG_DATA_OFFSET + offset, size, buffer)) {
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write #%u bytes to offset #%u in local tag '%s'",
            size, offset, header->name);
        return false;
    }
    // The length of the file settles the size: a write inside the data leaves it as it was, and
    // one past the end raises it.
    i64 length = get_file_length(file);
    if (length >= LOCAL_TAG_DATA_OFFSET) header->data_size = u32(length - LOCAL_TAG_DATA_OFFSET);
    return true;
}

bool tag_file_write_zeros(tag_handle *handle, u32 offset, u32 size)
{
    static const u8 zeros[4096] = {};
    tag_header *header = writable_header(handle);
    if (!header) return false;
    if (u64(offset) + size > MAXIMUM_TAG_DATA_SIZE) {
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write #%u bytes to offset #%u in local tag '%s'",
            size, offset, header->name);
        return false;
    }
    file_specification *file = open_local_tag(header_index(header), file_mode_read_write);
    // A file that could not be opened gives -1, so the test below covers both failures.
    const i64 length = file ? get_file_length(file) : -1;
    if (length < LOCAL_TAG_DATA_OFFSET) return false;
    // Bytes the file already holds are overwritten; past its end a longer
    // file reads back zeros without a byte being written.
    const u64 end = u64(length - LOCAL_TAG_DATA_OFFSET);
    // For a tag of 10000 bytes, offset 9000 and size 5000, one piece of 1000 zeros is written over
    // old data. The other 4000 come from making the data 14000 bytes long.
    u32 written = 0;
    while (written < size && offset + written < end) {
        const u32 part = u32(std::min<u64>({u64(size - written), sizeof(zeros), end - (offset + written)}));
        if (!tag_file_write(handle, offset + written, part, zeros)) return false;
        written += part;
    }
    // Past this point the range ends beyond the old data, so setting the length below can only
    // lengthen the tag and never cut it.
    if (written == size) return true;
    // tag_file_write used the shared file in between, so it is asked for again; usually it is
    // still open.
    file = open_local_tag(header_index(header), file_mode_read_write);
    if (!file || !set_file_length(file, LOCAL_TAG_DATA_OFFSET + offset + size)) {
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write #%u bytes to offset #%u in local tag '%s'",
            size, offset, header->name);
        return false;
    }
    header->data_size = offset + size;
    return true;
}

// Only local tags can be deleted. A monolithic tag that the local one covered is visible again
// afterwards.
bool delete_local_tag(tag_handle handle)
{
    tag_header *header = resolve_header(handle);
    if (!header || (header->flags & TAG_HEADER_HIDDEN)) return false;
    if (header->owning_file != NONE) {
        report_error(error_warning, SOURCE, __LINE__, "can't delete '%s' because it is not a local tag.", header->name);
        return false;
    }
    i32 index = header_index(header);
    // The header goes only after the file is gone, so a failed delete leaves the tag usable.
    if (!delete_local_file_of(index)) return false;
    remove_tag_header(index);
    return true;
}

// False for covered and monolithic tags, as those have no file of their own to name.
bool get_local_tag_file(tag_handle handle, file_specification *spec)
{
    const tag_header *header = resolve_header(handle);
    return header && !(header->flags & TAG_HEADER_HIDDEN) && header->owning_file == NONE &&
           local_tag_specification(header->group_tag, header->name, spec);
}

// ---------------------------------------------------------------- single-instance marker

static void release_single_instance_marker()
{
    if (!marker.held) return;
    // Deleted while still locked, so no other copy can lock the old file.
    delete_file(&marker.file);
    close_file(&marker.file);
    marker.held = false;
}

// Shows that this is the only running copy by holding the file "local\kest3" open. It returns true
// if the marker is held, also when an earlier call took it.
bool open_single_instance_marker()
{
    if (marker.held) return true;
    marker.create_failed = false;
    bool could_not_create = false;
    // Another copy may delete its marker between any two steps here, so the sequence is tried
    // again up to 16 times.
    for (i32 attempt = 0; attempt < 16; attempt++) {
        file_specification file;
        initialize_file_specification(&file, file_root_program);
        if (!add_folder_to_specification(&file, "local") || !set_file_name(&file, "kest3")) return false;
        file_specification folder;
        initialize_file_specification(&folder, file_root_program);
        if (add_folder_to_specification(&folder, "local") && !file_exists(&folder)) create_file_or_folder(&folder);
        // A failed create with no file there is no other copy: the folder
        // cannot be written (another copy's marker would stand there).
        could_not_create = !file_exists(&file) && !create_file_or_folder(&file) && !file_exists(&file);
        if (could_not_create) continue;
        if (!open_file(&file, file_mode_write)) {
            // The file stands there but will not open, so another copy holds it.
            if (file_exists(&file)) return false;
            continue;  // its holder deleted it meanwhile
        }
        // The holder may have deleted the file just as it was opened here. Keeping such a nameless
        // file would let a third copy create and hold a new one beside it.
        if (open_file_still_named(&file)) {
            marker.file = file;
            marker.held = true;
            if (!marker.exit_handler_registered) {
                std::atexit(release_single_instance_marker);
                marker.exit_handler_registered = true;
            }
            return true;
        }
        close_file(&file);
    }
    // This is the outcome of the last attempt, so one failed create followed by better luck raises
    // no report.
    if (could_not_create) {
        marker.create_failed = true;
        report_error(error_file_create, SOURCE, __LINE__, "couldn't create the single-instance marker '%s'",
            "local\\kest3");
    }
    return false;
}

// Tells a folder that cannot be written apart from a marker held by another copy;
// open_single_instance_marker returns false for both.
bool single_instance_marker_create_failed()
{
    return marker.create_failed;
}
