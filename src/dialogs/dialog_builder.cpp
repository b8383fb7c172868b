/*
 * Turns a 'bina' tag into the bounds and items of a dialog. build_dialog_from_tag checks the
 * header's item count against the tag's size, works out the scaling, then walks the definitions
 * and their texts side by side. Each text passes through resolve_dialog_text, which may swap it
 * for a string from a list, and each definition goes to create_dialog_item. That function finds
 * the procedure in the control registry, links the item into the dialog and sends it the create,
 * initialize and wants-idle messages in that order.
 */
#include "dialogs/dialog_builder.h"

#include "dialogs/control_registry.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "render/screen.h"

#include <cstring>

namespace {

// The 'bina' rectangles are in design units, optionally stretched to fill the screen.
struct dialog_scaling {
    bool design_units;
    bool stretch;
    i32 x_numerator, x_denominator, y_numerator, y_denominator;
};

// Design units come first because the stretch ratios are taken from the header after that step. On
// an 800 by 600 screen, a header of 800 by 600 with both flags becomes 400 by 300 and the stretch
// doubles it again, so a left edge of 100 goes to 50 and back to 100.
void apply_scaling(const dialog_scaling &scaling, rectangle *r)
{
    if (scaling.design_units) scale_rectangle_to_screen(r);
    if (scaling.stretch) scale_rectangle(r, scaling.x_numerator, scaling.x_denominator, scaling.y_numerator,
                                         scaling.y_denominator);
}

// Only the text is lowered, so the prefix must be given in lower case. A text shorter than the
// prefix fails at its terminator.
bool starts_with_ignoring_case(const char *text, const char *prefix)
{
    for (; *prefix; text++, prefix++) {
        char a = *text, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = char(a + 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

const char *resolve_dialog_text(tag dialog_tag, const char *text)
{
    // A reference is a semicolon, four characters of list tag, one separator and the index from
    // offset 6; anything shorter is plain text. ";inga,12" names string 12 of 'inga'.
    if (!text || text[0] != ';' || std::strlen(text) < 6) return text;
    char name[5];
    std::memcpy(name, text + 1, 4);
    name[4] = 0;
    tag list_tag = string_to_tag(name);
    i16 list = get_string_list(list_tag);
    if (list == NONE) {
        // Without such a list the text is shown as it stands, so the error left by the lookup is
        // cleared.
        clear_error();
        return text;
    }
    i32 index = 0;
    // Reads up to four digits and stops at the first other character, the terminator included. No
    // digits give index 0.
    for (i32 i = 6; i < 10 && text[i] >= '0' && text[i] <= '9'; i++) index = index * 10 + (text[i] - '0');
    // In dialogs whose tag starts with "insu", 'inga' strings from 11 on sit one place later: 10
    // stays 10, 11 becomes 12.
    if (std::strcmp(name, "inga") == 0 && starts_with_ignoring_case(tag_to_string(dialog_tag), "insu") && index >= 11)
        index++;
    return get_string_from_list(list, index);
}

uintptr_t create_dialog_item(dialog *window, const control_definition *definition, const char *text, i16 id_offset)
{
    if (!window || !definition) return 0;
    control_proc procedure = find_control_type(definition->type);
    if (!procedure) {
        // An item without a procedure could answer no message: it is not made.
        debug_trace("Didn't find handler for type: 0x%x", definition->type);
        return 0;
    }
    dialog_item *item = static_cast<dialog_item *>(allocate_pointer(sizeof(dialog_item)));
    if (!item) return 0;
    std::memset(item, 0, sizeof(dialog_item));
    item->procedure = procedure;
    item->id = i16(definition->id + id_offset);
    item->flags = definition->flags;
    item->pressed = definition->pressed;
    item->bounds = definition->bounds;
    // Zeroed memory is not enough here, since "no shortcut" is NONE and not 0.
    item->shortcut_character = NONE;
    item->shortcut_action_bit = NONE;
    // Items go in at the head, so the list runs from newest to oldest; focus_next_dialog_item
    // steps backwards for that reason. The item is linked before its first message because
    // procedures look themselves up by id.
    item->next = window->items;
    window->items = item;

    // This record is local and the text may belong to a block freed after building, so a control
    // must copy what it wants to keep, as default_control_proc does.
    control_creation_data creation = {definition, text ? text : ""};
    item->data = procedure(control_message_create, window, item->id, &creation);
    // The definition's flags are on the item only during the create message. Flags set while
    // initializing stay.
    item->flags = 0;
    dialog_item *pointer = item;
    procedure(control_message_initialize, window, item->id, &pointer);
    u8 scratch[64] = {};
    uintptr_t idle = procedure(control_message_wants_idle, window, item->id, scratch);
    // Only items with this flag are visited by idle_dialogs.
    if (idle) item->flags |= ITEM_WANTS_IDLE;
    return idle;
}

bool build_dialog_from_tag(dialog *window, tag dialog_tag, rectangle *bounds, i16 id_offset)
{
    tag_handle handle = find_tag('bina', dialog_tag);
    if (handle == NONE) {
        debug_trace("Didn't get header...");
        report_error(error_data_missing, __FILE__, __LINE__, "There is no dialog '%s'", tag_to_string(dialog_tag));
        return false;
    }
    if (find_tag('ditl', dialog_tag) != NONE) get_dialog_text_list(dialog_tag);
    tag_info info;
    // A tag without information counts as size -1 and so fails the header check below.
    i64 size = get_tag_info(handle, &info) ? info.size : -1;
    dialog_header header;
    if (size < i64(sizeof(header)) || !tag_file_read(handle, 0, sizeof(header), &header)) {
        debug_trace("Didn't read the version");
        report_error(error_data_corrupted, __FILE__, __LINE__, "The dialog '%s' has no header", tag_to_string(dialog_tag));
        return false;
    }
    byte_swap_data("dialog header", &header, sizeof(header), 1, dialog_header_descriptor);
    // Computed in 64 bits and compared with the real size before anything is allocated: 10 items
    // need 12 + 240 = 252 bytes.
    i64 definitions_size = i64(sizeof(control_definition)) * header.control_count;
    if (header.control_count < 0 || i64(sizeof(header)) + definitions_size > size) {
        report_error(error_data_corrupted, __FILE__, __LINE__, "The dialog '%s' claims %d items in %lld bytes",
                     tag_to_string(dialog_tag), i32(header.control_count), static_cast<long long>(size));
        return false;
    }

    // Without a window only the bounds are wanted, and they come back unscaled.
    u32 flags = window ? window->creation_flags : 0;
    dialog_scaling scaling = {};
    scaling.design_units = flags & DIALOG_DESIGN_UNITS;
    rectangle r = header.bounds;
    if (scaling.design_units) scale_rectangle_to_screen(&r);
    if (flags & DIALOG_STRETCHED) {
        i32 width = rectangle_width(&r), height = rectangle_height(&r);
        // A zero-sized header has nothing to stretch.
        if (width > 0 && height > 0) {
            scaling.stretch = true;
            scaling.x_numerator = get_screen_width(), scaling.x_denominator = width;
            scaling.y_numerator = get_screen_height(), scaling.y_denominator = height;
            scale_rectangle(&r, scaling.x_numerator, scaling.x_denominator, scaling.y_numerator, scaling.y_denominator);
        }
    }
    if (bounds) *bounds = r;
    if (header.control_count == 0 || !window) return true;

    u32 text_size = u32(size - i64(sizeof(header)) - definitions_size);
    control_definition *definitions = static_cast<control_definition *>(allocate_pointer(std::size_t(definitions_size)));
    // One byte more than the tag holds, so that the last text is terminated even if the tag leaves
    // that out.
    char *texts = static_cast<char *>(allocate_pointer(text_size + 1));
    bool read = definitions && texts && tag_file_read(handle, sizeof(header), u32(definitions_size), definitions) &&
                (text_size == 0 || tag_file_read(handle, u32(sizeof(header) + definitions_size), text_size, texts));
    if (!read) {
        debug_trace("Didn't get memory!");
        if (definitions) dispose_pointer(definitions);
        if (texts) dispose_pointer(texts);
        return true;
    }
    texts[text_size] = 0;
    byte_swap_data("control definition", definitions, sizeof(control_definition), header.control_count,
                   control_definition_descriptor);
    // For the texts "OK" and "Cancel", 10 bytes with terminators, the position goes 0, 3, 10; a
    // third item then gets the empty text at the end of the block.
    u32 position = 0;
    for (i32 i = 0; i < header.control_count && !window->deleted; i++) {
        // Texts are scanned inside the block; a missing one is empty.
        // A text that ends the block leaves the position one past its terminator.
        const char *text = texts + (position < text_size ? position : text_size);
        std::size_t length = position < text_size ? std::strlen(text) : 0;
        position = position < text_size ? u32(position + length + 1) : text_size;
        control_definition definition = definitions[i];
        apply_scaling(scaling, &definition.bounds);
        create_dialog_item(window, &definition, resolve_dialog_text(dialog_tag, text), id_offset);
    }
    dispose_pointer(definitions);
    dispose_pointer(texts);
    return true;
}
