/*
 * Maintains two tables: the plugins and patches found in their folders, and the maps that base
 * files, plugins and local meshes offer. scan_plugin_folder only validates a file and records it;
 * mounting comes later, when enable_patches, open_plugin or tag_files_open hands the record to
 * mount_plugin, which finds the file again by its name. A plugin index is a slot in plugin_array
 * and holds until tag_files_open clears and rescans that array. Plugin selections travel as a byte
 * list that encode_plugin_list writes and decode_plugin_list matches against the plugins found
 * here. tag_files_initialize must have created the arrays first.
 */
#include "foundation/tag_file_plugins.h"

#include <cstring>

#include "foundation/byte_swapping.h"
#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/foundation_internal.h"
#include "foundation/strings.h"
#include "foundation/system.h"

static const char *const SOURCE = TAG_FILES_SOURCE;

// These words rank the maps when two share a name or description: files from the plugin folder
// rank at -1, base files at 0, patches at the word in their own header, and local meshes at 32767.
constexpr i16 PLUGIN_FOLDER_WORD = -1;
constexpr i16 LOCAL_ENTRY_POINT_WORD = 32767;
constexpr u32 MESH_STRING_LIST_OFFSET = 140;

static tag_files_globals &globals = tag_files_state;

// ---------------------------------------------------------------- entry points

static entry_point_record *entry_point_at(i32 index)
{
    // Identifier 0 asks for the slot by its index alone. The slot may be free, so callers walking
    // the array test the result for null.
    return static_cast<entry_point_record *>(get_handle_array_element(entry_point_array, make_handle(u16(index), 0)));
}


// Replaces a record with the same plugin, word, mesh tag and name, so listing a map again does not
// pile up copies. The old record goes first, which frees its slot for the new one even when the
// array is full.
static void add_entry_point(i16 plugin_index, i16 plugin_word, bool local, const tag_file_entry_point *source)
{
    for (i32 index = 0; index < entry_point_array->high_index; index++) {
        entry_point_record *old = entry_point_at(index);
        if (old && old->plugin_index == plugin_index && old->plugin_word == plugin_word &&
            old->mesh_tag == source->mesh_tag && std::strncmp(old->name, source->name, TAG_NAME_SIZE) == 0) {
            delete_handle_array_element(entry_point_array, make_handle(u16(index), 0));
        }
    }
    u32 handle = new_handle_array_element(entry_point_array);
    // A full array costs only this map: it is logged and left out, and the caller is not told.
    if (handle == NONE_HANDLE) {
        log_message(SOURCE, __LINE__, "no room for the entry point '%.31s'", source->name);
        return;
    }
    entry_point_record *record = entry_point_at(handle_index(handle));
    record->plugin_index = plugin_index;
    record->plugin_word = plugin_word;
    record->local = local;
    // Only the low byte of the revision is kept: 0x0102 is stored as 0x02.
    record->revision = u8(source->revision & 0xFF);
    record->mesh_tag = source->mesh_tag;
    record->word = source->word;
    copy_name(record->name, source->name, TAG_NAME_SIZE);
    copy_name(record->description, source->description, TAG_FILE_DESCRIPTION_SIZE);
}

// Adds the maps of one file to the table, either the whole list or, when reading fails, none of
// it. A file without maps counts as success. plugin_index is NONE for base files.
bool read_entry_points(const file_specification *spec, const tag_file_header *header, i16 plugin_index,
    i16 plugin_word)
{
    if (header->entry_point_count == 0) return true;
    // The caller may pass the specification of a mounted file that is open. Working on a copy with
    // no handle gives this read its own handle, and closing it leaves the mounted one alone.
    file_specification file = *spec;
    file.handle = NONE;
    if (!open_file(&file, file_mode_read)) return false;
    auto *entry_points = static_cast<tag_file_entry_point *>(
        allocate_pointer(std::size_t(header->entry_point_count) * sizeof(tag_file_entry_point)));
    bool read = entry_points && read_tag_file_entry_points(&file, header, entry_points);
    close_file(&file);
    if (read) {
        for (i32 index = 0; index < header->entry_point_count; index++) {
            tag_file_entry_point *entry_point = &entry_points[index];
            // The strings come straight from the file and may lack an end, so the last byte of
            // both is forced to zero before they are used as strings.
            entry_point->name[TAG_NAME_SIZE - 1] = 0;
            entry_point->description[TAG_FILE_DESCRIPTION_SIZE - 1] = 0;
            add_entry_point(plugin_index, plugin_word, false, entry_point);
        }
    }
    if (entry_points) dispose_pointer(entry_points);
    return read;
}

// The first line of the mesh's string list (named by the u32 at data offset
// 140), at most 63 characters; else the mesh's name.
static void local_entry_point_description(tag_handle mesh, char *description)
{
    // The mesh handle must resolve, since the header is used untested. Both callers of
    // build_local_entry_point have just looked the tag up.
    const tag_header *header = resolve_header(mesh);
    // The mesh name goes in first, so each early return below leaves a usable description behind.
    copy_name(description, header->name, TAG_FILE_DESCRIPTION_SIZE);
    u8 reference[4];
    // The reference takes bytes 140 to 143, so the mesh needs at least 144 bytes of data.
    if (header->data_size < MESH_STRING_LIST_OFFSET + 4 || !tag_file_read(mesh, MESH_STRING_LIST_OFFSET, 4, reference))
        return;
    // With no such list find_tag gives NONE, which resolve_header turns into null.
    tag_handle list = find_tag('stli', read_big_endian_u32(reference));
    const tag_header *list_header = resolve_header(list);
    if (!list_header) return;
    // At most one byte less than the buffer is read into it, so the zero fill also ends the
    // string.
    char text[TAG_FILE_DESCRIPTION_SIZE] = {};
    u32 size = list_header->data_size < TAG_FILE_DESCRIPTION_SIZE - 1 ? list_header->data_size
                                                                       : TAG_FILE_DESCRIPTION_SIZE - 1;
    if (!tag_file_read(list, 0, size, text)) return;
    // strcspn stops at the first line break or at the end of the string, so the index stays inside
    // the buffer. "One\rTwo" becomes "One".
    text[std::strcspn(text, "\r\n")] = 0;
    // An empty first line leaves the mesh name in place.
    if (text[0]) copy_name(description, text, TAG_FILE_DESCRIPTION_SIZE);
}

// Describes a mesh as if it came from a file's own map table. The word and revision stay 0.
// write_packed_tags uses the same function to build the table of a new file.
void build_local_entry_point(tag_handle mesh, tag_file_entry_point *entry_point)
{
    const tag_header *header = resolve_header(mesh);
    *entry_point = {};
    entry_point->mesh_tag = header->subgroup_tag;
    copy_name(entry_point->name, header->name, TAG_NAME_SIZE);
    local_entry_point_description(mesh, entry_point->description);
}

void list_local_entry_points()
{
    for (i32 index = 0; index < tag_header_array->high_index; index++) {
        if (!header_used(index)) continue;
        const tag_header *header = header_slot(index);
        // Meshes in monolithic files are passed over because their files list them in their own
        // tables. A hidden mesh is covered by another tag and cannot be loaded through find_tag.
        if (header->group_tag != 'mesh' || header->owning_file != NONE || (header->flags & TAG_HEADER_HIDDEN)) continue;
        tag_file_entry_point entry_point;
        build_local_entry_point(handle_of(index), &entry_point);
        add_entry_point(NONE, LOCAL_ENTRY_POINT_WORD, true, &entry_point);
    }
}

// Base file entry points are read once; the rest are listed anew by each open.
void forget_entry_points_but_base()
{
    for (i32 index = 0; index < entry_point_array->high_index; index++) {
        entry_point_record *record = entry_point_at(index);
        // Local meshes also carry plugin index NONE, so that index alone does not mark a base file
        // record; the local flag has to be tested too.
        if (record && (record->local || record->plugin_index != NONE))
            delete_handle_array_element(entry_point_array, make_handle(u16(index), 0));
    }
}

// Compares each record with the others and leaves out those covered by a rival. The table is
// walked by slot, so the output follows slot order and not rank.
i32 get_tag_file_entry_points(tag_file_entry_point_listing *records)
{
    if (!entry_point_array) return 0;
    // Accepts null so that free slots drop out by the same test. In restricted mode local maps are
    // neither listed nor able to cover others.
    auto listed = [](const entry_point_record *record) { return record && !(globals.restricted && record->local); };
    i32 count = 0;
    for (i32 index = 0; index < entry_point_array->high_index && count < MAXIMUM_TAG_FILE_ENTRY_POINTS; index++) {
        const entry_point_record *record = entry_point_at(index);
        if (!listed(record)) continue;
        bool covered = false;
        for (i32 other = 0; other < entry_point_array->high_index && !covered; other++) {
            const entry_point_record *rival = entry_point_at(other);
            // A rival of lower rank cannot cover this record. A local mesh (32767) thus covers a
            // base map (0) that has the same name or the same description, and the base map does
            // not cover the mesh.
            if (other == index || !listed(rival) || rival->plugin_word < record->plugin_word) continue;
            covered = names_equal(rival->name, record->name) || names_equal(rival->description, record->description);
        }
        if (covered) continue;
        if (records) {
            tag_file_entry_point_listing *out = &records[count];
            *out = {};
            // NONE becomes 65535 in this unsigned field.
            out->plugin_index = u16(record->plugin_index);
            out->revision = record->revision;
            copy_name(out->description, record->description, TAG_FILE_DESCRIPTION_SIZE);
            out->mesh_tag = record->mesh_tag;
            out->word = record->word;
            copy_name(out->name, record->name, TAG_NAME_SIZE);
        }
        count++;
    }
    return count;
}

// ---------------------------------------------------------------- plugins and patches

void scan_plugin_folder(const char *folder_name, bool from_patches)
{
    // Nothing is mounted here. A folder that does not exist simply adds no plugins.
    file_specification folder;
    initialize_file_specification(&folder, file_root_program);
    if (!add_folder_to_specification(&folder, folder_name) || !file_exists(&folder)) return;

    // Collect first: mounting must not disturb the walk.
    constexpr i32 MAXIMUM_SCANNED = MAXIMUM_TAG_FILE_PLUGINS;
    // Static because 512 specifications are a lot for the stack; the function must therefore not
    // be entered again while it runs.
    static file_specification found[MAXIMUM_SCANNED];
    i32 found_count = 0;
    if (!start_file_enumeration(0, &folder)) return;
    file_specification spec;
    while (found_count < MAXIMUM_SCANNED && next_file_enumeration(&spec)) {
        char name[FILE_PATH_SIZE];
        file_name_of(&spec, name, sizeof(name));
        if (tag_file_name_is_monolithic(name)) found[found_count++] = spec;
    }

    for (i32 at = 0; at < found_count; at++) {
        char name[FILE_PATH_SIZE];
        file_name_of(&found[at], name, sizeof(name));
        char stored[TAG_NAME_SIZE] = {};
        // The name is copied only when it fits, by way of the comma operator. One that would be
        // cut or changed is refused, because mount_plugin later opens the file by the stored name.
        if (std::strlen(name) >= TAG_NAME_SIZE || (copy_name(stored, name, TAG_NAME_SIZE), !tag_name_is_sanitized(stored))) {
            report_error(error_data_corrupted, SOURCE, __LINE__, "the name of the monolithic file '%s' is not usable",
                name);
            continue;
        }
        tag_file_header header;
        u32 kinds = (1u << tag_file_kind_patch) | (1u << tag_file_kind_plugin);
        // With check_only set, a good file gives 0 and fills the header; only NONE means refusal.
        if (mount_tag_file(&found[at], kinds, true, &header) == NONE) continue;
        u32 handle = new_handle_array_element(plugin_array);
        if (handle == NONE_HANDLE) {
            report_error(error_array_full, SOURCE, __LINE__, "there are no more free plugins for '%s'", name);
            // Patches and plugins share the 512 slots, and tag_files_open scans patches first.
            // Once the slots run out, the rest of the folder is skipped.
            return;
        }
        i16 index = i16(handle_index(handle));
        plugin_record *record = plugin_at(index);
        record->word = header.word;
        copy_name(record->name, stored, TAG_NAME_SIZE);
        copy_name(record->web_address, header.description, TAG_FILE_DESCRIPTION_SIZE);
        record->content_checksum = header.content_checksum;
        record->game_content = header.flags & TAG_FILE_HAS_GAME_CONTENT;
        record->from_patches = from_patches;
        // Or-ing the two counts gives nonzero when either is nonzero.
        record->has_content = (header.entry_point_count | header.tag_count) != 0;
        i16 word = from_patches ? i16(header.word) : PLUGIN_FOLDER_WORD;
        if (!read_entry_points(&found[at], &header, index, word)) {
            // read_entry_points adds nothing when it fails, so dropping the plugin leaves no maps
            // that point at its slot.
            delete_handle_array_element(plugin_array, handle);
        }
    }
}

// Gives the index of the tag file, or NONE. It does not look whether the file is mounted already;
// open_plugin does that itself.
i32 mount_plugin(const plugin_record *record)
{
    file_specification spec;
    if (!file_in_folder(file_root_program, record->from_patches ? "patches" : "plugins", nullptr, record->name, &spec))
        return NONE;
    return mount_tag_file(&spec, (1u << tag_file_kind_patch) | (1u << tag_file_kind_plugin), false, nullptr);
}

// Mounts the patches in slot order and goes on after a failure, which only turns the result false.
// The list and the checksum sum start afresh, so a second call does not lengthen the list.
bool enable_patches()
{
    bool mounted = true;
    globals.enabled_plugin_count = 0;
    globals.plugin_checksum_sum = 0;
    for (i32 index = 0; index < plugin_array->high_index; index++) {
        const plugin_record *record = plugin_at(index);
        if (!record || !record->from_patches) continue;
        globals.enabled_plugins[globals.enabled_plugin_count++] = i16(index);
        if (mount_plugin(record) == NONE) mounted = false;
        // XOR does not depend on order, so the sum is the same however the folder was walked.
        globals.plugin_checksum_sum ^= record->content_checksum;
    }
    globals.content_value ^= globals.plugin_checksum_sum;
    return mounted;
}

// At most one plugin is open this way at a time: another one is closed first, and reopening the
// current one while its file is still mounted changes nothing.
bool open_plugin(i16 plugin_index)
{
    const plugin_record *record = plugin_at(plugin_index);
    if (!record || !tag_file_array) return false;
    if (globals.current_plugin == plugin_index && tag_file_at(globals.current_plugin_file)) return true;
    if (globals.current_plugin != NONE) close_plugin();

    i32 file_index = NONE;
    // A file that tag_files_open already mounted is reused instead of mounted twice. The name
    // alone does not settle it; the content checksum must agree too.
    for (i32 index = 0; index < tag_file_array->high_index && file_index == NONE; index++) {
        const tag_file_record *file = tag_file_at(index);
        if (file && file->header.content_checksum == record->content_checksum && names_equal(file->header.name, record->name))
            file_index = index;
    }
    if (file_index == NONE) file_index = mount_plugin(record);
    if (file_index == NONE) return false;
    globals.current_plugin = plugin_index;
    globals.current_plugin_file = file_index;
    globals.remount_wanted = true;
    return true;
}

void close_plugin()
{
    // The file may have been one tag_files_open mounted for a game.
    if (globals.current_plugin_file != NONE) {
        // unmount_tag_file clears the current plugin itself, but returns early when the file is
        // already gone. The two lines at the end cover that case and the one with no plugin open.
        unmount_tag_file(globals.current_plugin_file);
        globals.remount_wanted = true;
    }
    globals.current_plugin = NONE;
    globals.current_plugin_file = NONE;
}

bool tag_files_remount_wanted()
{
    return globals.remount_wanted;
}

// This is the bound for walking the slots and may count free ones, for instance after a plugin was
// dropped for unreadable maps. Callers must heed a false from get_plugin_info.
i32 get_plugin_count()
{
    return plugin_array ? plugin_array->high_index : 0;
}

bool get_plugin_info(i16 plugin_index, plugin_info *info)
{
    const plugin_record *record = plugin_at(plugin_index);
    if (!record) return false;
    *info = {};
    copy_name(info->name, record->name, TAG_NAME_SIZE);
    copy_name(info->web_address, record->web_address, TAG_FILE_DESCRIPTION_SIZE);
    info->content_checksum = record->content_checksum;
    info->game_content = record->game_content;
    info->from_patches = record->from_patches;
    return true;
}

// Covers the patches only; plugins picked by the caller of tag_files_open do not enter the sum.
u32 get_plugin_checksum()
{
    return globals.plugin_checksum_sum;
}

static const i16 encoded_plugin_header_descriptor[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_END};
static const i16 encoded_plugin_data_descriptor[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_END};
static const byte_swap_record encoded_plugin_header = {"encoded_plugin_header", 2, encoded_plugin_header_descriptor};
static const byte_swap_record encoded_plugin_data = {"encoded_plugin_data", 4, encoded_plugin_data_descriptor};

// The list is a 2-byte count followed, for each plugin, by a 4-byte checksum, the name and the web
// address. The buffer must hold ENCODED_PLUGIN_LIST_SIZE bytes, and after a result of 0 its
// contents are not a usable list.
i32 encode_plugin_list(const i16 *plugin_indices, i16 count, void *buffer)
{
    if (!buffer || count < 0 || count > MAXIMUM_ENCODED_PLUGINS || (count > 0 && !plugin_indices)) return 0;
    byte_stream stream;
    initialize_byte_stream(&stream, buffer, ENCODED_PLUGIN_LIST_SIZE);
    u16 stored_count = u16(count);
    bool fits = byte_stream_write_records(&stream, &stored_count, 1, 2, &encoded_plugin_header);
    for (i32 at = 0; at < count && fits; at++) {
        const plugin_record *record = plugin_at(plugin_indices[at]);
        if (!record) {
            report_error(error_array_bounds, SOURCE, __LINE__, "there is no plugin #%d to encode", i32(plugin_indices[at]));
            return 0;
        }
        u32 checksum = record->content_checksum;
        // The chain stops at the first piece that does not fit, and the loop condition then ends
        // the walk.
        fits = byte_stream_write_records(&stream, &checksum, 1, 4, &encoded_plugin_data) &&
               byte_stream_write_string(&stream, record->name, TAG_NAME_SIZE - 1) &&
               byte_stream_write_string(&stream, record->web_address, TAG_FILE_DESCRIPTION_SIZE - 1);
    }
    if (!fits) {
        report_error(error_array_full, SOURCE, __LINE__, "#%d plugins don't fit in an encoded plugin list",
            i32(count));
        return 0;
    }
    return stream.position;
}

// False means either a malformed list or a missing plugin. In both cases count and plugin_indices
// still hold the plugins found up to then.
bool decode_plugin_list(i16 *plugin_indices, i16 *count, const void *list, i32 size, char *missing_text,
    i32 missing_text_size)
{
    if (!plugin_indices || !count) return false;
    *count = 0;
    if (missing_text && missing_text_size > 0) missing_text[0] = 0;
    if (size < 0 || size > ENCODED_PLUGIN_LIST_SIZE || (size > 0 && !list)) return false;
    u8 copy[ENCODED_PLUGIN_LIST_SIZE];
    // The stream works on a copy, so nothing it does to its buffer reaches the caller's bytes.
    if (size > 0) std::memcpy(copy, list, std::size_t(size));
    byte_stream stream;
    initialize_byte_stream(&stream, copy, size);
    const void *stored_count = byte_stream_read_records(&stream, 1, 2, &encoded_plugin_header);
    if (!stored_count) return false;
    u16 entries;
    std::memcpy(&entries, stored_count, sizeof(entries));
    // The count goes up at most once per entry, so this limit also keeps plugin_indices within its
    // 256 places.
    if (entries > MAXIMUM_ENCODED_PLUGINS) return false;

    bool all_found = true;
    for (i32 entry = 0; entry < entries; entry++) {
        const void *checksum_bytes = byte_stream_read_records(&stream, 1, 4, &encoded_plugin_data);
        // Each read depends on the one before, so a web_address that is not null proves that the
        // whole entry was read.
        const char *name = checksum_bytes ? byte_stream_read_string(&stream, TAG_NAME_SIZE - 1) : nullptr;
        const char *web_address = name ? byte_stream_read_string(&stream, TAG_FILE_DESCRIPTION_SIZE - 1) : nullptr;
        i32 found = NONE;
        if (web_address) {
            u32 checksum;
            // The checksum may follow strings of odd length, so it is copied out and not read
            // through a u32 pointer.
            std::memcpy(&checksum, checksum_bytes, sizeof(checksum));
            for (i32 index = 0; index < get_plugin_count() && found == NONE; index++) {
                const plugin_record *record = plugin_at(index);
                // A plugin of the right name with other contents counts as missing.
                if (record && record->content_checksum == checksum && names_equal(record->name, name)) found = index;
            }
        }
        if (found != NONE) {
            plugin_indices[(*count)++] = i16(found);
            continue;
        }
        all_found = false;
        if (missing_text && missing_text_size > 0) {
            // An entry that breaks off is still reported, with "<unknown>" for the parts that
            // could not be read.
            append_formatted_string(missing_text, missing_text_size, "%s - http://%s\r", name ? name : "<unknown>",
                web_address ? web_address : "<unknown>");
        }
        if (!web_address) return false;  // the list ends early
    }
    return all_found;
}
