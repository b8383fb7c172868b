/*
 * Loads, saves and frees a settings record through its definition, which holds the buffer between
 * calls. Loading reads the tag into the buffer, swaps its bytes and asks the owner's check; when
 * the tag is missing or refused, the buffer is zeroed and the owner's defaults fill it. Saving
 * swaps a copy, so the record in use keeps its memory order. A record has to be loaded before it
 * can be saved, and saving after a release does nothing.
 */
#include "foundation/preferences.h"

#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

#include <cstdio>
#include <cstring>

static const char *const SOURCE = "preferences";

// Keeps a refused record's file, header and all, as "<name>.bad" beside it,
// so that the defaults written over it do not lose it (unlocked levels, ...).
static void keep_refused_record(tag_handle handle, const char *name)
{
    file_specification stored;
    if (!get_local_tag_file(handle, &stored)) return;
    file_specification kept = stored;
    char kept_name[FILE_PATH_SIZE];
    std::snprintf(kept_name, sizeof(kept_name), "%s%s", get_tag_name(handle), KEPT_REFUSAL_EXTENSION);
    constexpr u32 CHUNK_SIZE = 65536;
    u8 *chunk = static_cast<u8 *>(allocate_pointer(CHUNK_SIZE));
    // The steps run in order and stop at the first failure. An earlier kept copy is deleted first,
    // so only the latest refused record stays under this name.
    bool kept_all = chunk && set_file_name(&kept, kept_name) && (!file_exists(&kept) || delete_file(&kept)) &&
                    create_file_or_folder(&kept) && open_file(&stored, file_mode_read) &&
                    open_file(&kept, file_mode_write);
    // A length of -1 stands for failure: the loop is skipped and the test after it reports the
    // copy as not kept. A file of 150000 bytes goes over in pieces of 65536, 65536 and 18928.
    i64 length = kept_all ? get_file_length(&stored) : -1;
    for (i64 offset = 0; kept_all && offset < length; offset += CHUNK_SIZE) {
        u32 count = u32(length - offset < CHUNK_SIZE ? length - offset : CHUNK_SIZE);
        kept_all = file_read_from_position(&stored, u32(offset), count, chunk) && write_file(&kept, count, chunk);
    }
    kept_all = kept_all && length >= 0;
    close_file(&stored);
    close_file(&kept);
    dispose_pointer(chunk);
    if (kept_all) log_message(SOURCE, __LINE__, "kept the refused %s preferences as '%s'", name, kept_name);
    else log_message(SOURCE, __LINE__, "couldn't keep the refused %s preferences as '%s'", name, kept_name);
}

// The stored record, when it is there, of this version and size, reads
// completely and passes the owner's check. A record that is there but refused
// is logged and kept aside.
static bool read_stored_record(preferences_definition *definition, void *data)
{
    // The lookup goes by the four-character code made from the name, so records need names that
    // give different codes.
    tag_handle handle = find_tag('pref', string_to_tag(definition->name));
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) return false;
    // The version is taken as 16 unsigned bits, so a definition's version must lie in 0..65535 to
    // match.
    i32 version = i32(u16(info.version));
    const char *refusal = nullptr;
    if (version != definition->version || info.size < 0 || u32(info.size) != definition->size) {
        refusal = "of another version or size";
    } else if (definition->size > 0 && !tag_file_read(handle, 0, definition->size, data)) {
        refusal = "unreadable";
    } else {
        // Swapped before the check, so that validate sees the fields in memory order.
        if (definition->descriptor)
            byte_swap_data(definition->name, data, i32(definition->size), 1, definition->descriptor);
        if (definition->validate && !definition->validate(data)) refusal = "refused by its check";
    }
    if (!refusal) return true;
    log_message(SOURCE, __LINE__,
        "the stored %s preferences are %s (found version %d of #%d bytes, expected version %d of #%u bytes); "
        "the defaults replace them",
        definition->name, refusal, version, i32(info.size), definition->version, definition->size);
    keep_refused_record(handle, definition->name);
    return false;
}

void *preferences_get(preferences_definition *definition)
{
    if (!definition) return nullptr;
    // A buffer from an earlier call is reused and read again from the tag: the pointer stays the
    // same, but changes not yet written are lost.
    void *data = definition->data;
    if (!data) {
        data = allocate_pointer(definition->size > 0 ? definition->size : 1);
        if (!data) {
            report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for %s preferences",
                i32(definition->size), definition->name);
            return nullptr;
        }
    }
    if (!read_stored_record(definition, data)) {
        // A refused read may have left stored bytes in the buffer; clearing it gives set_defaults
        // the zeroed record it is promised.
        std::memset(data, 0, definition->size);
        if (definition->set_defaults) definition->set_defaults(data);
    }
    definition->data = data;
    return data;
}

void preferences_write(preferences_definition *definition)
{
    if (!definition || !definition->data) return;
    bool written = false;
    tag_handle handle = create_local_tag('pref', definition->name, u16(definition->version));
    // The record itself stays in memory order; a swapped copy goes out.
    void *copy = allocate_pointer(definition->size > 0 ? definition->size : 1);
    if (handle != NONE && copy) {
        if (definition->descriptor)
            copy_and_byte_swap_data(definition->name, copy, definition->data, i32(definition->size), 1,
                definition->descriptor);
        else
            std::memcpy(copy, definition->data, definition->size);
        // An empty record has no bytes to write, so having its tag is enough.
        written = definition->size == 0 || tag_file_write(&handle, 0, definition->size, copy);
    }
    if (copy) dispose_pointer(copy);
    if (!written) report_error(error_file_write, SOURCE, __LINE__, "couldn't write %s preferences", definition->name);
}

void preferences_release(preferences_definition *definition)
{
    if (definition) dispose_and_clear_pointer(&definition->data);
}
