/*
 * Keeps, for each map, a list of the tags it uses, and turns that list into a mounted cache or
 * into definitions loaded ahead of need. Loading a list puts its header in a definition group and
 * its entries in a static array, and mounting hands those entries to the tag layer. Writing goes
 * the other way: it walks the registered definition groups, sorts what it finds by place in the
 * files and stores the result as a local tag. Only one list is held at a time, so loading another
 * frees the entries of the last.
 */
#include "game/preloading.h"

#include "dialogs/fonts.h"
#include "dialogs/loading_progress.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/heap_sort.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "render/collections.h"
#include "world/skeletal_models.h"
#include "sound/sound_definitions.h"
#include "world/mesh.h"

#include <cstring>

static const char *const SOURCE = "preload_definitions";

definition_group preload_definitions = {"preload", 'prel', 1, 1, i16(sizeof(preload_header)), nullptr, nullptr,
    nullptr, nullptr, preload_header_descriptor};

// Entries of the loaded list, in memory byte order and owned here. Null when no list is loaded,
// and also when the loaded list is empty.
static preload_entry *loaded_entries = nullptr;

void initialize_preloading()
{
    allocate_definitions(&preload_definitions);
}

// Also the first step of each load_preload_list, so it must stand being called when nothing is
// loaded; clearing the pointer keeps a later call from freeing it twice.
void dispose_preloading()
{
    dispose_and_clear_pointer(&loaded_entries);
    make_definitions_invalid(&preload_definitions);
}

// The name the writer gives a map's list, as the tag layer stores it.
static void preload_list_name(tag map_tag, char *name)
{
    // The zero fill together with the limit of TAG_NAME_SIZE - 1 guarantees a terminated name.
    std::memset(name, 0, TAG_NAME_SIZE);
    std::strncpy(name, tag_to_string(map_tag), TAG_NAME_SIZE - 1);
    sanitize_tag_name(name);
}

// By subgroup first; a list whose subgroup came out otherwise (capitals or
// separators in the map tag, or a collision) is found by its name.
static tag_handle find_preload_list_tag(tag map_tag)
{
    tag_handle handle = find_tag('prel', map_tag);
    if (handle != NONE) return handle;
    tag_info pattern;
    reset_tag_info(&pattern);
    preload_list_name(map_tag, pattern.name);
    // With an empty name the pattern would carry only the group, and nothing would tie a match to
    // this map.
    if (!pattern.name[0]) return NONE;
    pattern.group_tag = 'prel';
    tag_handle found = NONE;
    return find_matching_tags(&pattern, &found, 1) > 0 ? found : NONE;
}

// Returns the definition's index, or NONE when there is no usable list. Once the definition
// exists, each failure deletes it again, so that a header does not stay behind without its
// entries.
i16 load_preload_list(tag map_tag)
{
    dispose_preloading();
    make_definitions_valid(&preload_definitions);

    tag_handle handle = find_preload_list_tag(map_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) return NONE;

    // Looks up by the subgroup of the tag that was found, not by map_tag: the two can differ when
    // the list was found by name.
    i16 index = get_definition_index(&preload_definitions, info.subgroup_tag);
    if (index == NONE) return NONE;
    if (!(preload_definitions.definition_flags[index] & DEFINITION_LOADED)) {
        // Another version (already reported): its entries cannot be trusted.
        delete_definition(&preload_definitions, index);
        return NONE;
    }
    const preload_header *header = static_cast<const preload_header *>(get_definition(&preload_definitions, index));
    // The sum is made in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 plus size 0x20
    // would give 0x10 and pass the test against the tag's size.
    const u64 end = u64(header->entry_offset) + u64(header->entry_size);
    // The header comes from a file, so its numbers are checked before they size an allocation and
    // a read. A negative info.size is caught before the cast, which would turn it into a huge
    // limit.
    if (header->entry_count > u32(MAXIMUM_PRELOAD_ENTRIES) ||
        u64(header->entry_size) != u64(header->entry_count) * sizeof(preload_entry) || info.size < 0 ||
        end > u64(info.size)) {
        report_error(error_data_corrupted, SOURCE, __LINE__,
            "preload data for map %s is corrupt (#%u entries, #%u bytes at offset #%u in a tag of #%d bytes)",
            tag_to_string(map_tag), header->entry_count, header->entry_size, header->entry_offset, info.size);
        delete_definition(&preload_definitions, index);
        return NONE;
    }
    // An empty list is valid: the header stays loaded and loaded_entries stays null.
    if (header->entry_count == 0) return index;

    loaded_entries = static_cast<preload_entry *>(allocate_pointer(header->entry_size));
    if (!loaded_entries) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for preloading data",
            i32(header->entry_size));
        delete_definition(&preload_definitions, index);
        return NONE;
    }
    if (!tag_file_read(handle, header->entry_offset, header->entry_size, loaded_entries)) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't write read preload data for map %s",
            tag_to_string(map_tag));
        dispose_and_clear_pointer(&loaded_entries);
        delete_definition(&preload_definitions, index);
        return NONE;
    }
    // The entries were read raw, so they must be swapped to memory order before their tags are
    // compared or looked up.
    byte_swap_data("preload_data", loaded_entries, sizeof(preload_entry), i32(header->entry_count),
        preload_entry_descriptor);
    return index;
}

// Takes definition 0, since the group is emptied before each load. Null means no list; a header
// with null entries means an empty one. The entries belong to this module and last until the next
// load or dispose_preloading.
const preload_header *get_preload_list(const preload_entry **entries)
{
    const preload_header *header =
        preload_definitions.count > 0 ? static_cast<const preload_header *>(get_definition(&preload_definitions, 0))
                                      : nullptr;
    if (entries) *entries = header ? loaded_entries : nullptr;
    return header;
}

// Copies the entries into tag references and has write_map_cache mount them, with the loading
// progress as its callback. False without a list, so the caller does not take the mesh as
// preloaded.
bool mount_preload_set()
{
    const preload_entry *entries;
    const preload_header *header = get_preload_list(&entries);
    if (!header) return false;
    const i32 count = i32(header->entry_count);
    // At least one element is asked for, so that a null result means lack of memory even for an
    // empty list.
    tag_reference *references =
        static_cast<tag_reference *>(allocate_pointer(std::size_t(count > 0 ? count : 1) * sizeof(tag_reference)));
    if (!references) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for preloading data",
            i32(std::size_t(count) * sizeof(tag_reference)));
        return false;
    }
    for (i32 i = 0; i < count; i++) references[i] = {entries[i].group_tag, entries[i].subgroup_tag};
    bool mounted = write_map_cache(references, count, advance_loading_progress);
    dispose_pointer(references);
    return mounted;
}

// The lists of 'temp' and 'ditl' tags live in the "string list" group.
static definition_group *group_of_entry(tag group_tag)
{
    if (group_tag == 'temp' || group_tag == 'ditl') return find_definition_group('stli');
    return find_definition_group(group_tag);
}

// Loads one definition and then its media, and returns its index or NONE. The entry's own tag
// comes along with the group because the string list group holds lists of several tag groups, and
// the group's tag alone would not say which one to load.
static i16 preload_entry_definition(definition_group *group, tag group_tag, tag subgroup_tag)
{
    if (!group) return NONE;
    // A negative count marks a group that is not ready to take definitions yet.
    if (group->count < 0) make_definitions_valid(group);

    i16 index;
    if (group->group_tag == 'text' || group->group_tag == 'stli')
        index = load_string_definition(group_tag, subgroup_tag, true);
    else
        index = read_definition_ahead(group, subgroup_tag);
    // NONE must be ruled out before the index reaches the flags. A definition that is already
    // marked returns here, so its media are not read twice.
    if (index == NONE || index >= group->count || (group->definition_flags[index] & DEFINITION_PRELOADED))
        return index;

    void *definition = get_definition(group, index);
    tag_handle handle = find_definition_tag(group, index);
    // Stays true for groups without a case below: they have no separate media, so the definition
    // alone is enough to mark them.
    bool media_read = true;
    switch (group->group_tag) {
    case 'soun':
        media_read = read_sound_permutations(handle, static_cast<sound_definition *>(definition), true);
        break;
    case 'font':
        media_read = read_font_characters(handle, static_cast<font_definition *>(definition), true);
        break;
    case '.256':
        media_read = bootstrap_collection(handle, static_cast<collection_definition *>(definition), true);
        break;
    case 'mesh':
        media_read = read_mesh_data(subgroup_tag, true);
        break;
    case 'skmd':
        media_read = read_skelmodel_data(handle, static_cast<skeletal_model_definition *>(definition), true);
        break;
    default:
        break;
    }
    // Marked only when its media are really there: the owner skips its own read for a marked definition.
    if (media_read) group->definition_flags[index] |= DEFINITION_PRELOADED;
    return index;
}

i16 preload_definition(definition_group *group, tag subgroup_tag)
{
    return group ? preload_entry_definition(group, group->group_tag, subgroup_tag) : NONE;
}

// The list the pass walks. None: walking the map's loaded list would make the
// order of loads, and so every definition index, depend on a local file that
// other machines of a network game may lack.
static const preload_entry *preload_pass_list(i32 *count)
{
    *count = 0;
    return nullptr;
}

void preload_listed_definitions()
{
    i32 count;
    const preload_entry *entries = preload_pass_list(&count);
    // With the null list from preload_pass_list the body does not run and nothing is loaded here.
    // Given a list, entries whose group is not registered would be skipped.
    for (i32 i = 0; entries && i < count; i++) {
        definition_group *group = group_of_entry(entries[i].group_tag);
        if (group) preload_entry_definition(group, entries[i].group_tag, entries[i].subgroup_tag);
    }
}

// Needs a loaded mesh, because the list is taken from the definitions present at the time of the
// call. The result is dropped; write_preload_data reports its own errors.
void save_preload_data(tag map_tag)
{
    if (!mesh_is_loaded()) return;
    write_preload_data(map_tag);
}

namespace {

// A list entry together with its sort keys; only the entry part is written to the file.
struct collected_entry {
    preload_entry entry;  // memory order
    i32 file_class;
    u32 file_position;    // where the tag's data starts in its file
    i32 order;            // place in the registry walk
};

}  // namespace

// Orders by file class, then by position in the file, then by registry order. The last key makes
// ties definite, as a heap sort does not keep equal elements in order. Comparisons are used
// instead of subtraction because positions are unsigned: 10 minus 3000000000 would wrap to a
// positive number.
static i32 compare_collected(const void *a, const void *b)
{
    const collected_entry *x = static_cast<const collected_entry *>(a);
    const collected_entry *y = static_cast<const collected_entry *>(b);
    if (x->file_class != y->file_class) return x->file_class < y->file_class ? -1 : 1;
    if (x->file_position != y->file_position) return x->file_position < y->file_position ? -1 : 1;
    return x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
}

static bool excluded_collection(tag subgroup_tag)
{
    static constexpr tag interface_collections[] = {'isb6', 'isb8', 'isb1', 'icb6', 'icb8', 'icb1'};
    for (tag t : interface_collections)
        if (t == subgroup_tag) return true;
    return false;
}

// Collects the loaded definitions, sorts them, and writes the header followed by the entries. True
// when both writes succeeded. Both temporary arrays are freed on every path.
bool write_preload_data(tag map_tag)
{
    collected_entry *collected =
        static_cast<collected_entry *>(allocate_pointer(MAXIMUM_PRELOAD_ENTRIES * sizeof(collected_entry)));
    if (!collected) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for preloading data to save",
            i32(MAXIMUM_PRELOAD_ENTRIES * sizeof(collected_entry)));
        return false;
    }
    i32 count = 0;
    for (i32 g = 0; g < get_definition_group_count() && count < MAXIMUM_PRELOAD_ENTRIES; g++) {
        const definition_group *group = get_registered_definition_group(g);
        // A group with a negative count is passed over, since the loop then does not start.
        for (i16 index = 0; index < group->count && count < MAXIMUM_PRELOAD_ENTRIES; index++) {
            tag subgroup = group->subgroup_tags[index];
            if (subgroup == NONE_TAG) continue;
            if (group->group_tag == '.256' && excluded_collection(subgroup)) continue;
            // A string list is stored under its real tag group, for example 'temp', which
            // group_of_entry maps back to the string list group.
            tag group_tag = group == &string_list_definitions ? get_string_list_tag_group(index) : group->group_tag;
            tag_handle handle = find_tag(group_tag, subgroup);
            tag_info info;
            // A definition without a tag behind it has no place in a file and could not be
            // mounted, so it is left out.
            if (handle == NONE || !get_tag_info(handle, &info)) continue;
            collected[count] = {{group_tag, subgroup}, info.file_class, get_tag_data_offset(handle), count};
            count++;
        }
    }
    // Sorting makes the list run through each file class in rising position instead of in the
    // order of registration.
    heap_sort(collected, count, sizeof(collected_entry), compare_collected);

    preload_entry *entries =
        static_cast<preload_entry *>(allocate_pointer(std::size_t(count > 0 ? count : 1) * sizeof(preload_entry)));
    if (!entries) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for preloading data to save",
            i32(std::size_t(count) * sizeof(preload_entry)));
        dispose_pointer(collected);
        return false;
    }
    for (i32 i = 0; i < count; i++) entries[i] = collected[i].entry;
    dispose_pointer(collected);

    char name[TAG_NAME_SIZE];
    preload_list_name(map_tag, name);
    tag_handle handle = create_local_tag('prel', name, u16(preload_definitions.version));
    bool ok = handle != NONE;
    if (!ok)
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write header for preload data for map %s",
            tag_to_string(map_tag));
    if (ok) {
        // The swap below turns the header into file order in place, so later code must take the
        // numbers from count and not from the header.
        preload_header header = {u32(count), PRELOAD_ENTRIES_OFFSET, u32(count) * u32(sizeof(preload_entry)), {}};
        byte_swap_data("preload", &header, sizeof(header), 1, preload_header_descriptor);
        ok = tag_file_write(&handle, 0, sizeof(header), &header);
        if (!ok)
            report_error(error_file_write, SOURCE, __LINE__, "couldn't write header for preload data for map %s",
                tag_to_string(map_tag));
    }
    // An empty list gets a header only, which load_preload_list accepts without reading any
    // entries.
    if (ok && count > 0) {
        // From here the entries are in file order, good only for writing; they are freed right
        // after.
        byte_swap_data("preload_data", entries, sizeof(preload_entry), count, preload_entry_descriptor);
        ok = tag_file_write(&handle, PRELOAD_ENTRIES_OFFSET, u32(count) * u32(sizeof(preload_entry)), entries);
        if (!ok)
            report_error(error_file_write, SOURCE, __LINE__, "couldn't write preload data for map %s",
                tag_to_string(map_tag));
    }
    dispose_pointer(entries);
    // Runs only once the list itself is stored, and its outcome does not change the result.
    if (ok) save_collection_preload_data(map_tag, handle);
    return ok;
}
