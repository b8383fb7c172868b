/*
 * Runs a chat log on top of the ordinary list control: list_control_proc does the work, with other
 * creation flags and, once the list exists, another row drawer, margins, row limit and font. A
 * message is broken into lines when it is added, against the list's width and font at that moment.
 * Each line is stored as a complete chat_row with names, colours and text, and draw_chat_row later
 * lays it out without measuring the text again. The widths set aside while adding therefore have
 * to match the name columns taken while drawing.
 */
#include "dialogs/chat_control.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/rectangles.h"
#include "platform/text_encoding.h"
#include "interface/interface_definition.h"

#include <cstring>

namespace {

constexpr u16 CHAT_DEFINITION_FLAGS = LIST_SCROLL_TO_NEW | LIST_FROM_BOTTOM;
constexpr i32 NAME_COLUMN_CHARACTERS = 9;
constexpr i32 NAME_COLUMN_GAP = 6;
constexpr i32 TEXT_MARGIN = 8;
constexpr rgb_color WHITE = {0xFFFF, 0xFFFF, 0xFFFF, 0};

// Null for a missing item or one run by another procedure, so the functions below do nothing when
// given a wrong id.
list_box *chat_list(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || item->procedure != chat_control_proc) return nullptr;
    return get_list_item_box(window, id);
}

// Nine times the width of an "M", so the column grows with the font. Wrapping and drawing both ask
// here, which keeps their columns equal.
i32 name_column_width(i16 font)
{
    return NAME_COLUMN_CHARACTERS * get_text_width(font, 1, "M");
}

// Where the next line ends: at most CHAT_TEXT_SIZE - 1 bytes and, where the
// font allows, a line break within width; always at least one character, so
// that a narrow list or a wide glyph still moves on.
i32 end_of_line(const char *text, i32 length, i32 start, i16 font, i32 width)
{
    // Moves on by whole characters, so a character of several bytes is never split. One that
    // starts 510 bytes into the line and takes two would end at 512, over the 511 allowed, and is
    // left for the next line.
    i32 limit = start;
    while (limit < length) {
        i32 next = limit;
        get_next_character_within(text, length, &next);
        if (next - start > CHAT_TEXT_SIZE - 1) break;
        limit = next;
    }
    if (limit == start) return length;  // nothing readable remains
    // The fitted end counts only if it moves forward, stays within the limit and measures narrower
    // than the width.
    i32 end = limit;
    fit_text_line(font, -1, text, width, start, &end);
    if (end > start && end <= limit && get_text_width(font, end - start, text + start) < width) return end;
    // No break fits: as many whole characters as the width holds.
    i32 position = start;
    // The first character is taken whatever its width, so the returned end lies past the start and
    // the caller's loop gets on.
    while (position < limit) {
        i32 next = position;
        get_next_character_within(text, limit, &next);
        if (position > start && get_text_width(font, next - start, text + start) >= width) break;
        position = next;
    }
    return position;
}

}  // namespace

uintptr_t chat_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        if (!creation || !creation->definition) return 0;
        // The caller's definition is const, so the flags are replaced in a copy. The copy lives
        // only for the length of this call.
        control_definition definition = *creation->definition;
        definition.flags = CHAT_DEFINITION_FLAGS;
        control_creation_data changed = {&definition, creation->text};
        return list_control_proc(message, window, id, &changed);
    }
    // The list must be initialized first, since its own setup would otherwise come after the
    // values set here.
    case control_message_initialize: {
        uintptr_t result = list_control_proc(message, window, id, data);
        list_box *list = chat_list(window, id);
        if (!list) return result;
        list->draw = draw_chat_row;
        list->flags &= u16(~(LIST_TAKES_FOCUS | LIST_BACKDROP));
        list->horizontal_margin = 1;
        list->vertical_margin = 4;
        list->maximum_rows = CHAT_MAXIMUM_ROWS;
        set_chat_font(window, id, get_interface_font(0));
        return result;
    }
    default:
        return list_control_proc(message, window, id, data);
    }
}

void set_chat_font(dialog *window, i16 id, i16 font)
{
    list_box *list = chat_list(window, id);
    if (!list) return;
    set_list_font(list, font);
    i16 line_height = get_font_line_height(font);
    // Two more than the line height: 14 gives rows of 16. A height of zero or less counts as 0,
    // which still leaves rows of 2.
    list->default_row_height = i16((line_height > 0 ? line_height : 0) + 2);
    set_list_row_heights(list, u16(list->default_row_height));
}

void add_chat_message(dialog *window, i16 id, i16 kind, const char *sender, const rgb_color *sender_color,
                      const char *receiver, const rgb_color *receiver_color, const char *text,
                      const rgb_color *text_color)
{
    list_box *list = chat_list(window, id);
    // The two continuation kinds are refused from callers, as they are given out only by the loop
    // below.
    if (!list || kind < CHAT_LINE || kind > CHAT_NAMED_MESSAGE || !text) return;
    chat_row row = {};
    row.kind = kind;
    copy_text_whole_characters(row.sender, CHAT_NAME_SIZE, sender);
    copy_text_whole_characters(row.receiver, CHAT_NAME_SIZE, receiver);
    if (sender_color) row.sender_color = *sender_color;
    if (receiver_color) row.receiver_color = *receiver_color;
    row.text_color = text_color ? *text_color : WHITE;

    i16 font = list->font;
    // For a list 300 wide with a scroll bar of 16 and a name column of 90, full is 276, one_name
    // 180 and two_names 84.
    i32 full = list->bounds.right - list->bounds.left - list->scroll_bar_width - TEXT_MARGIN;
    i32 one_name = full - name_column_width(font) - NAME_COLUMN_GAP;
    i32 two_names = full - 2 * (name_column_width(font) + NAME_COLUMN_GAP);
    i32 length = i32(std::strlen(text));
    i32 start = 0;
    bool first = true;
    while (start < length) {
        // Only the first row of a private message shows both names, so its later rows get the
        // wider one-name width.
        i32 width = kind <= CHAT_PLAIN_LINE ? full : kind == CHAT_PRIVATE_MESSAGE && first ? two_names : one_name;
        i32 end = end_of_line(text, length, start, font, width);
        if (end <= start) break;
        // The same row serves each line; without clearing, a short line would keep the tail of a
        // longer one before it.
        std::memset(row.text, 0, sizeof(row.text));
        std::memcpy(row.text, text + start, std::size_t(end - start));
        if (!first && kind >= CHAT_MESSAGE)
            row.kind = kind == CHAT_MESSAGE ? CHAT_MESSAGE_CONTINUED : CHAT_TWO_NAMES_CONTINUED;
        // The whole row goes in, since draw_chat_row ignores data smaller than a chat_row.
        add_list_item_row(window, id, &row, sizeof(row), u16(list->default_row_height), true);
        start = end;
        first = false;
    }
}

void draw_chat_row(bitmap *target, const rectangle *row_area, const rectangle *list_area, const void *data, u16 size,
                   i16 font, u16)
{
    if (!target || !row_area || !data || size < sizeof(chat_row)) return;
    chat_row row;
    // Works on a local copy, so the stored bytes need no alignment and the terminators can be
    // forced without writing to the list's data.
    std::memcpy(&row, data, sizeof(row));
    row.sender[CHAT_NAME_SIZE - 1] = 0;
    row.receiver[CHAT_NAME_SIZE - 1] = 0;
    row.text[CHAT_TEXT_SIZE - 1] = 0;
    constexpr u16 JUSTIFICATION = TEXT_VERTICALLY_CENTERED | TEXT_SHADOW;
    i32 column = name_column_width(font);
    rectangle area = *row_area;
    // Draws in the leftmost column and then moves the area past it, so names appear in the order
    // of the calls. With a column of 90, the left edge goes from 0 to 96 to 192.
    auto draw_name = [&](const char *name, const rgb_color *color) {
        rectangle name_area = area;
        name_area.right = i16(area.left + column);
        draw_text(target, nullptr, &name_area, list_area, font, -1, color, name, JUSTIFICATION, 0);
        area.left = i16(area.left + column + NAME_COLUMN_GAP);
    };
    switch (row.kind) {
    case CHAT_MESSAGE:
    case CHAT_NAMED_MESSAGE:
        draw_name(row.sender, &row.sender_color);
        break;
    case CHAT_PRIVATE_MESSAGE:
        draw_name(row.sender, &row.sender_color);
        draw_name(row.receiver, &row.receiver_color);
        break;
    case CHAT_MESSAGE_CONTINUED:
    case CHAT_TWO_NAMES_CONTINUED:
        // Continuation lines sit under the text of their first line's single name column.
        area.left = i16(area.left + column + NAME_COLUMN_GAP);
        break;
    default:
        break;
    }
    // In a narrow list the name columns may use up the row, which leaves no room for text.
    if (area.left < area.right) draw_text(target, nullptr, &area, list_area, font, -1, &row.text_color, row.text,
                                          JUSTIFICATION, 0);
}
