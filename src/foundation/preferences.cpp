#include "foundation/preferences.h"

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

#include <cstring>

static const char *const SOURCE = "preferences";

// The stored record, when it is there, of this version and size, reads
// completely and passes the owner's check.
static bool read_stored_record(preferences_definition *definition, void *data)
{
    tag_handle handle = find_tag('pref', string_to_tag(definition->name));
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) return false;
    if (i32(u16(info.version)) != definition->version || info.size < 0 || u32(info.size) != definition->size)
        return false;
    if (definition->size > 0 && !tag_file_read(handle, 0, definition->size, data)) return false;
    if (definition->descriptor) byte_swap_data(definition->name, data, i32(definition->size), 1, definition->descriptor);
    return !definition->validate || definition->validate(data);
}

void *preferences_get(preferences_definition *definition)
{
    if (!definition) return nullptr;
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
        written = definition->size == 0 || tag_file_write(&handle, 0, definition->size, copy);
    }
    if (copy) dispose_pointer(copy);
    if (!written) report_error(error_file_write, SOURCE, __LINE__, "couldn't write %s preferences", definition->name);
}

void preferences_release(preferences_definition *definition)
{
    if (definition) dispose_and_clear_pointer(&definition->data);
}
