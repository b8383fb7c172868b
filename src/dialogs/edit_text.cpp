/*
 * Keeps one line of editable text in a fixed-size text_buffer and presents it as the 'edit'
 * control of a dialog. The manager's messages reach edit_text_control_proc: create allocates the
 * buffer, initialize gives it the item's rectangle, click, key and focus move the selection or
 * change the text, draw paints it, and destroy frees it. The selection runs from cursor to
 * selection_end, byte offsets the code keeps in the order 0 <= cursor <= selection_end <= text
 * length; when they are equal nothing is selected and the caret stands there. Functions that take
 * a dialog and an item id find the buffer through buffer_of and change nothing when the item holds
 * none.
 */
#include "dialogs/edit_text.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/simple_controls.h"
#include "platform/text_encoding.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstring>

// When set, it replaces machine_tick_count as the time source. The caret periods are in
// milliseconds, so the function has to return milliseconds too.
u32 (*edit_text_clock)() = nullptr;

namespace {

constexpr u32 TEXT_BUFFER_SIGNATURE = 'edit';
// Written just before the memory is released, so that the signature no longer matches the one
// buffer_of asks for.
constexpr u32 FREED_SIGNATURE = 'bad ';
constexpr i16 TEXT_COLOR_INDEX = 1;
constexpr u32 DRAWING_FLAGS_AT_START = TEXT_VERTICALLY_CENTERED | TEXT_SHADOW;
// The value of active from the first click until an event arrives without the primary button.
// While it is set, further clicks stretch the selection instead of starting a new one.
constexpr u16 DRAGGING = 2;
// The caret is lit in the first half of each period, counted from key_time: 1300 ms after the last
// key the remainder is 300 and it shows, at 1700 ms the remainder is 700 and it does not.
constexpr u32 CARET_PERIOD_MS = 1000, CARET_ON_MS = 500;
constexpr char HIDDEN_MASK = '*';

enum : u16 {
    KEY_UP = 72,
    KEY_DOWN = 73,
    KEY_LEFT = 74,
    KEY_RIGHT = 75,
    KEY_BACKSPACE = 29,
    KEY_TAB = 30,
    KEY_DELETE = 79,
    KEY_HOME = 77,
    KEY_END = 80,
};

u32 now()
{
    return edit_text_clock ? edit_text_clock() : machine_tick_count();
}

// The count stops at the last byte of the array, so even text without a terminator gives at most
// TEXT_BUFFER_SIZE - 1.
i32 text_length(const text_buffer *buffer)
{
    return i32(strnlen(buffer->text, TEXT_BUFFER_SIZE - 1));
}

i32 clamp(i32 value, i32 low, i32 high)
{
    return value < low ? low : value > high ? high : value;
}

// Cuts the bytes from `from` up to but not including `to` and collapses the selection at the cut.
// Both ends are clamped first, so a reversed range removes nothing.
void remove_bytes(text_buffer *buffer, i32 from, i32 to)
{
    i32 length = text_length(buffer);
    from = clamp(from, 0, length), to = clamp(to, from, length);
    // The extra byte carries the terminator along: cutting 1 to 3 from "hello" moves 5 - 3 + 1 = 3
    // bytes, "lo" and its zero, and leaves "hlo".
    std::memmove(buffer->text + from, buffer->text + to, std::size_t(length - to + 1));
    buffer->cursor = buffer->selection_end = i16(from);
}

// Steps over one whole character, which may be several bytes long, and never returns more than the
// text length. At the end of the text it stays there.
i32 next_position(const text_buffer *buffer, i32 position)
{
    i32 length = text_length(buffer);
    if (position >= length) return length;
    get_next_character_within(buffer->text, length, &position);
    return position > length ? length : position;
}

// The text as drawn: one mask character per character when hidden.
void shown_text(const text_buffer *buffer, char *out)
{
    if (!(buffer->options & TEXT_BUFFER_HIDDEN)) {
        std::memcpy(out, buffer->text, TEXT_BUFFER_SIZE);
        return;
    }
    i32 n = 0, position = 0, length = text_length(buffer);
    while (position < length && get_next_character_within(buffer->text, length, &position)) out[n++] = HIDDEN_MASK;
    out[n] = 0;
}

// The shown text's byte offset of a text position (hidden texts show one byte per character).
i32 shown_offset(const text_buffer *buffer, i32 position)
{
    if (!(buffer->options & TEXT_BUFFER_HIDDEN)) return position;
    i32 n = 0, at = 0, length = text_length(buffer);
    while (at < position && at < length && get_next_character_within(buffer->text, length, &at)) n++;
    return n;
}

i16 buffer_font(const text_buffer *buffer)
{
    return get_interface_font(i16(buffer->font));
}

// Decides whether one more typed byte is accepted, first by length and then by drawn width. Text
// set by set_text_buffer_text does not pass through here.
bool character_fits(const text_buffer *buffer, char character)
{
    i32 length = text_length(buffer);
    // The limit counts two bytes more than typing can fill. With a limit of 10, a text of 7 bytes
    // still grows to 8, and at 8 the next character is refused.
    if (length >= i32(buffer->length_limit) - 2) return false;
    if (buffer->options & TEXT_BUFFER_MAY_OVERFLOW) return true;
    // The longer text is built in a copy, because its width has to be known before the buffer
    // itself is changed.
    char grown[TEXT_BUFFER_SIZE + 1];
    std::memcpy(grown, buffer->text, std::size_t(length));
    grown[length] = character;
    grown[length + 1] = 0;
    if (buffer->options & TEXT_BUFFER_HIDDEN) std::memset(grown, HIDDEN_MASK, std::size_t(length + 1));
    // The comparison is strict: a field 100 pixels wide takes typed text up to 97 pixels wide.
    return get_text_width(buffer_font(buffer), -1, grown) < rectangle_width(&buffer->bounds) - 2;
}

}  // namespace

// The caller owns the result and releases it with delete_text_buffer. Clearing the whole structure
// gives empty text, no selection and no drag; without bounds the rectangle stays all zero until
// someone sets it. Returns null when the allocation fails.
text_buffer *new_text_buffer(const rectangle *bounds, u32 options)
{
    text_buffer *buffer = static_cast<text_buffer *>(allocate_pointer(sizeof(text_buffer)));
    if (!buffer) return nullptr;
    std::memset(buffer, 0, sizeof(text_buffer));
    buffer->signature = TEXT_BUFFER_SIGNATURE;
    get_interface_color(&buffer->color, TEXT_COLOR_INDEX);
    buffer->font = 0;
    buffer->drawing_flags = DRAWING_FLAGS_AT_START;
    buffer->options = options;
    buffer->length_limit = TEXT_BUFFER_SIZE;
    if (bounds) buffer->bounds = *bounds;
    return buffer;
}

void delete_text_buffer(text_buffer *buffer)
{
    if (!buffer) return;
    buffer->signature = FREED_SIGNATURE;
    dispose_pointer(buffer);
}

// Replaces the whole text and puts the cursor at the start. A null text empties the field. Neither
// length_limit nor the field's width is applied here, since those govern typing.
void set_text_buffer_text(text_buffer *buffer, const char *text)
{
    if (!buffer) return;
    i32 kept = 0, position = 0;
    const char *source = text ? text : "";
    // Whole characters only, within the 255 bytes the field holds.
    while (source[position]) {
        i32 next = position;
        get_next_character(source, &next);
        // With 254 bytes kept, a following two-byte character would end at 256, past the 255
        // available, so the copy stops at 254 rather than split it.
        if (next > TEXT_BUFFER_SIZE - 1) break;
        position = kept = next;
    }
    std::memcpy(buffer->text, source, std::size_t(kept));
    buffer->text[kept] = 0;
    buffer->cursor = buffer->selection_end = 0;
}

const char *get_text_buffer_text(const text_buffer *buffer)
{
    return buffer ? buffer->text : "";
}

void set_text_buffer_cursor(text_buffer *buffer, i32 position)
{
    if (!buffer) return;
    buffer->cursor = buffer->selection_end = i16(clamp(position, 0, text_length(buffer)));
}

// Clamps both ends to the text and returns the end actually used. A reversed range is not swapped
// but collapses to its end: 5 to 2 becomes an empty selection at 2.
i32 set_text_buffer_selection(text_buffer *buffer, i32 start, i32 end)
{
    if (!buffer) return 0;
    i32 length = text_length(buffer);
    start = clamp(start, 0, length);
    end = clamp(end, 0, length);
    if (start > end) start = end;
    buffer->cursor = i16(start);
    buffer->selection_end = i16(end);
    return end;
}

void get_text_buffer_selection(const text_buffer *buffer, i16 *start, i16 *end)
{
    if (start) *start = buffer ? buffer->cursor : 0;
    if (end) *end = buffer ? buffer->selection_end : 0;
}

// The lower bound of 2 makes a field that accepts no typing, given the two bytes character_fits
// holds back. Text already longer than the limit is not cut.
void set_text_buffer_max_length(text_buffer *buffer, i32 limit)
{
    if (buffer) buffer->length_limit = u16(clamp(limit, 2, TEXT_BUFFER_SIZE));
}

void set_text_buffer_flags(text_buffer *buffer, u32 bits, bool on)
{
    if (!buffer) return;
    if (on) buffer->options |= bits;
    else buffer->options &= ~bits;
}

bool test_text_buffer_flags(const text_buffer *buffer, u32 bits)
{
    // True when at least one of the given bits is set, not necessarily all of them.
    return buffer && (buffer->options & bits);
}

void set_text_buffer_active(text_buffer *buffer, u16 active)
{
    if (buffer) buffer->active = active;
}

u16 get_text_buffer_active(const text_buffer *buffer)
{
    return buffer ? buffer->active : 0;
}

void set_text_buffer_key_time(text_buffer *buffer, u32 time)
{
    if (buffer) buffer->key_time = time;
}

u32 get_text_buffer_key_time(const text_buffer *buffer)
{
    return buffer ? buffer->key_time : 0;
}

void delete_text_buffer_selection(text_buffer *buffer)
{
    if (!buffer || buffer->selection_end <= buffer->cursor) return;
    remove_bytes(buffer, buffer->cursor, buffer->selection_end);
}

// Applies one key to the text or the selection. Returns 1 when the field used the key, which makes
// the control redraw, and 0 when the key is left to the caller.
i32 text_buffer_handle_key(text_buffer *buffer, const action_queue_record *record)
{
    if (!buffer || !record || record->key_code == NO_KEY_CODE) return 0;
    bool extend = test_action_bit(record, shift_modifier);
    bool selection = buffer->selection_end > buffer->cursor;
    i32 length = text_length(buffer);
    switch (record->key_code) {
    case KEY_LEFT:
    case KEY_RIGHT:
    case KEY_UP:
    case KEY_DOWN:
    case KEY_HOME:
    case KEY_END: {
        // Home and End go where Up and Down go: a field has one line, and a
        // player adding to an offered name presses End first.
        if (buffer->options & TEXT_BUFFER_NO_CURSOR_KEYS) return 0;
        if (record->key_code == KEY_LEFT) {
            // Left moves the start of the selection and Right moves its end. With shift the other
            // end stays, so each of them widens the selection on its own side; without shift the
            // selection collapses onto the end that moved.
            i32 position = buffer->cursor;
            if (position > 0) find_previous_character(buffer->text, &position);
            buffer->cursor = i16(position);
            if (!extend) buffer->selection_end = buffer->cursor;
        } else if (record->key_code == KEY_RIGHT) {
            buffer->selection_end = i16(next_position(buffer, buffer->selection_end));
            if (!extend) buffer->cursor = buffer->selection_end;
        } else if (record->key_code == KEY_UP || record->key_code == KEY_HOME) {
            buffer->cursor = 0;
            if (!extend) buffer->selection_end = 0;
        } else {
            buffer->selection_end = i16(length);
            if (!extend) buffer->cursor = i16(length);
        }
        return 1;
    }
    case KEY_BACKSPACE:
        if (selection) {
            delete_text_buffer_selection(buffer);
        } else if (buffer->cursor > 0) {
            i32 position = buffer->cursor;
            find_previous_character(buffer->text, &position);
            remove_bytes(buffer, position, buffer->cursor);
        }
        // Backspace counts as used even when there is nothing to remove, and so does Delete below.
        return 1;
    case KEY_DELETE:
        if (selection) delete_text_buffer_selection(buffer);
        else if (buffer->cursor < length) remove_bytes(buffer, buffer->cursor, next_position(buffer, buffer->cursor));
        return 1;
    // Tab is handed back as unused. Without this case a Tab that carries a typed character would
    // go on to be inserted as text.
    case KEY_TAB:
        return 0;
    default:
        break;
    }
    i16 typed = record->typed_character;
    if (typed < 1 || typed > 255) return 0;
    char character = char(typed);
    // The selected bytes go before the new character is measured, so typing over a selection in a
    // full field has room.
    delete_text_buffer_selection(buffer);
    if ((buffer->options & TEXT_BUFFER_DIGITS_ONLY) && !((character >= '0' && character <= '9') || character == '-'))
        return 0;
    if (!character_fits(buffer, character)) return 0;
    length = text_length(buffer);
    i32 at = clamp(buffer->cursor, 0, length);
    // Opens a gap of one byte and moves the terminator with the tail. Inserting at 1 in "abc"
    // moves 3 - 1 + 1 = 3 bytes, "bc" and its zero.
    std::memmove(buffer->text + at + 1, buffer->text + at, std::size_t(length - at + 1));
    buffer->text[at] = character;
    buffer->cursor = buffer->selection_end = i16(at + 1);
    return 1;
}

// Paints in layers: frame and interior, the whole text, then either the highlight with the
// selected letters drawn again over it, or the caret. The order matters, as the band would cover
// letters drawn before it.
void draw_text_buffer(text_buffer *buffer, bitmap *target, bool focused)
{
    if (!buffer || !target) return;
    const rectangle &r = buffer->bounds;
    const u8 *table = get_transparency_table(0);
    rgb_color black = {0, 0, 0, 0}, white = {65535, 65535, 65535, 0};
    if (!(buffer->options & TEXT_BUFFER_NO_FRAME)) {
        // The side edges begin one row below the top edge and end one row above the bottom edge,
        // so each corner is filled once.
        rectangle edges[4] = {{r.top, r.left, i16(r.top + 1), r.right}, {i16(r.bottom - 1), r.left, r.bottom, r.right},
                              {i16(r.top + 1), r.left, i16(r.bottom - 1), i16(r.left + 1)},
                              {i16(r.top + 1), i16(r.right - 1), i16(r.bottom - 1), r.right}};
        for (const rectangle &edge : edges) fill_bitmap_rectangle(target, &black, &edge, &r, 32768, table);
        rectangle inside = {i16(r.top + 1), i16(r.left + 1), i16(r.bottom - 1), i16(r.right - 1)};
        fill_bitmap_rectangle(target, &black, &inside, &r, 21845, table);
    }
    char shown[TEXT_BUFFER_SIZE];
    shown_text(buffer, shown);
    i16 font = buffer_font(buffer);
    u16 flags = u16(buffer->drawing_flags);
    draw_text(target, nullptr, &r, &r, font, -1, &buffer->color, shown, flags, 0);
    // The text's pen starts the font's inset into the field: the band and
    // the caret stand where its letters are.
    const font_definition *definition = get_font(font);
    const i16 inset = definition ? definition->inset : 0;
    i32 start = shown_offset(buffer, buffer->cursor), end = shown_offset(buffer, buffer->selection_end);
    // The offset comes from the width of the text before the selection. With the field's left at
    // 100, an inset of 4 and 15 pixels of preceding letters, the selection starts at x = 119.
    i16 start_x = i16(r.left + inset + get_text_width(font, start, shown));
    if (focused && end > start && !(buffer->options & TEXT_BUFFER_NO_HIGHLIGHT)) {
        i16 end_x = i16(r.left + inset + get_text_width(font, end, shown));
        rectangle band = {i16(r.top + 1), start_x, i16(r.bottom - 1), end_x};
        fill_bitmap_rectangle(target, &white, &band, &r, 16384, table);
        // draw_text adds the inset itself, so the area starts that much further left and the
        // selected letters land on those already drawn. Centring and right alignment are removed
        // from the flags because this piece has to begin exactly at start_x.
        rectangle area = {r.top, i16(start_x - inset), r.bottom, r.right};
        draw_text(target, nullptr, &area, &r, font, end - start, &black, shown + start,
                  u16(flags & ~(TEXT_SHADOW | TEXT_CENTERED | TEXT_RIGHT)), 0);
    } else if (end == start && (buffer->options & TEXT_BUFFER_CARET_SHOWN)) {
        // One pixel wide and two rows short of the field at the top and bottom. It is drawn for an
        // empty selection, while the idle message has the caret flag switched on.
        rectangle caret = {i16(r.top + 2), start_x, i16(r.bottom - 2), i16(start_x + 1)};
        fill_bitmap_rectangle(target, &buffer->color, &caret, &r, 0, nullptr);
    }
}

// ---------------------------------------------------------------- the 'edit' control

namespace {

// Controls built on the 'edit' field whose items hold its text buffer.
control_proc edit_based_controls[4];

bool is_edit_procedure(control_proc procedure)
{
    if (procedure == edit_text_control_proc || procedure == password_control_proc) return true;
    for (control_proc known : edit_based_controls)
        if (known && known == procedure) return true;
    return false;
}

// Gives an item's text buffer, or null. The procedure is checked before the data is read, because
// the data of another kind of control need not point to a text buffer; the signature is then
// compared as a second test.
text_buffer *buffer_of(dialog_item *item)
{
    if (!item || !item->data) return nullptr;
    if (!is_edit_procedure(item->procedure)) return nullptr;
    text_buffer *buffer = reinterpret_cast<text_buffer *>(item->data);
    return buffer->signature == TEXT_BUFFER_SIGNATURE ? buffer : nullptr;
}

// Turns a horizontal position into a byte offset in the text. A point left of the field gives 0,
// and one for which no character is found gives the end of the text.
i32 position_under(const text_buffer *buffer, i32 x)
{
    if (x < buffer->bounds.left) return 0;
    if (buffer->options & TEXT_BUFFER_HIDDEN) {
        // Hidden characters are all one mask wide: count them.
        char shown[TEXT_BUFFER_SIZE];
        shown_text(buffer, shown);
        i32 index = 0;
        if (!find_text_position(buffer_font(buffer), -1, shown, x - buffer->bounds.left + 1, &index))
            return text_length(buffer);
        // The index found counts masks, one for each character, so the real text is walked that
        // many characters to get a byte offset. If the first character takes two bytes, index 2
        // becomes offset 3 when the second takes one.
        i32 position = 0, length = text_length(buffer);
        for (i32 n = 0; n < index && position < length; n++) get_next_character_within(buffer->text, length, &position);
        return position;
    }
    i32 position = 0;
    if (!find_text_position(buffer_font(buffer), -1, buffer->text, x - buffer->bounds.left + 1, &position))
        return text_length(buffer);
    return clamp(position, 0, text_length(buffer));
}

// Handles the press, the drag and the release, which arrive as the same message. The press fixes
// the anchor, later events with the button still down select between the anchor and the pointer,
// and an event without the button ends the drag.
uintptr_t edit_click(dialog *window, dialog_item *item, text_buffer *buffer, const action_queue_record *event)
{
    if (!test_action_bit(event, primary_button)) {
        buffer->active = 0;
        return 0;
    }
    i32 position = position_under(buffer, event->cursor_x);
    if (buffer->active != DRAGGING) {
        // The focus has to move before the cursor is placed: gaining it selects the whole text,
        // which would overwrite the clicked position.
        if (get_dialog_focus(window) != item->id) set_dialog_focus(window, item->id);
        buffer->cursor = buffer->selection_end = buffer->anchor = i16(position);
        buffer->active = DRAGGING;
        buffer->key_time = now();
    } else {
        // The anchor may be at either end, so the two offsets are sorted. From an anchor at 5,
        // dragging to 2 selects 2 to 5, and moving on to 8 selects 5 to 8.
        i32 a = buffer->anchor, b = position;
        buffer->cursor = i16(a < b ? a : b);
        buffer->selection_end = i16(a < b ? b : a);
    }
    redraw_dialog_item(window, item->id);
    return 0;
}

}  // namespace

uintptr_t edit_text_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    // The item list is being freed while items are destroyed: it is not walked then.
    dialog_item *item = message == control_message_destroy ? nullptr : find_dialog_item(window, id);
    switch (message) {
    case control_message_create: {
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        if (!creation || !creation->definition) return 0;
        // The flags of the control definition are taken directly as buffer options, so their bits
        // have the meaning of the TEXT_BUFFER_ values.
        u32 options = u32(creation->definition->flags) | TEXT_BUFFER_IN_DIALOG;
        text_buffer *buffer = new_text_buffer(&creation->definition->bounds, options);
        if (!buffer) return 0;
        set_text_buffer_text(buffer, creation->text);
        buffer->key_time = now();
        // The pointer is returned to serve as the item's data, which is where buffer_of reads it
        // for the later messages.
        return uintptr_t(buffer);
    }
    case control_message_initialize:
        // The item's rectangle is the one on screen (scaled when the dialog is).
        if (text_buffer *buffer = buffer_of(item)) buffer->bounds = item->bounds;
        return 0;
    case control_message_destroy: {
        // The item is not looked up for this message, so the buffer is reached through data, which
        // points to the stored value. That value is cleared after the release, and a repeated
        // destroy finds nothing to free.
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            delete_text_buffer(reinterpret_cast<text_buffer *>(*private_data));
            *private_data = 0;
        }
        return 0;
    }
    case control_message_click: {
        text_buffer *buffer = buffer_of(item);
        // data holds the address of the event pointer, not of the event, hence the double
        // dereference.
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        if (!buffer || !event) return 0;
        return edit_click(window, item, buffer, event);
    }
    case control_message_key: {
        text_buffer *buffer = buffer_of(item);
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        if (!buffer || !event) return 0;
        i32 used = text_buffer_handle_key(buffer, event);
        // Each key restarts the blink period, used or not, so the caret stays lit while someone
        // types.
        buffer->key_time = now();
        if (used) redraw_dialog_item(window, id);
        return uintptr_t(used);
    }
    case control_message_focus: {
        text_buffer *buffer = buffer_of(item);
        u32 gaining = data ? *static_cast<const u32 *>(data) : 0;
        if (!buffer) return 0;
        // Losing the focus drops the selection and leaves the cursor at the end of the text.
        if (!gaining) {
            set_text_buffer_cursor(buffer, text_length(buffer));
            redraw_dialog_item(window, id);
            return 1;
        }
        if (!item || (item->flags & (ITEM_HIDDEN | ITEM_DISABLED))) return 0;
        // The whole text is selected on gaining the focus, so the first character typed replaces
        // it. A hidden or disabled item has already refused with 0.
        set_text_buffer_selection(buffer, 0, text_length(buffer));
        redraw_dialog_item(window, id);
        return 1;
    }
    case control_message_draw: {
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (text_buffer *buffer = buffer_of(item); buffer && draw) draw_text_buffer(buffer, draw->target, draw->focused);
        return 0;
    }
    case control_message_wants_idle:
        return 1;
    case control_message_idle: {
        text_buffer *buffer = buffer_of(item);
        // The caret blinks in the focused field and with nothing selected. In other cases its flag
        // stays as it is.
        if (!buffer || get_dialog_focus(window) != id || buffer->selection_end != buffer->cursor) return 0;
        // The difference is taken in unsigned arithmetic before the remainder, so it stays correct
        // when the clock wraps past its largest value.
        bool on = (now() - buffer->key_time) % CARET_PERIOD_MS < CARET_ON_MS;
        // Returns 1 for a change of phase alone, not on every idle pass.
        if (on == bool(buffer->options & TEXT_BUFFER_CARET_SHOWN)) return 0;
        set_text_buffer_flags(buffer, TEXT_BUFFER_CARET_SHOWN, on);
        return 1;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

// Lets a control that keeps a text_buffer as its item data use the functions below, which
// otherwise find no buffer for it. Registering a known procedure again succeeds without taking a
// slot; a null procedure or a full table gives false.
bool register_edit_based_control(control_proc procedure)
{
    if (!procedure || is_edit_procedure(procedure)) return procedure != nullptr;
    for (control_proc &slot : edit_based_controls)
        if (!slot) {
            slot = procedure;
            return true;
        }
    return false;
}

// The buffer still belongs to the item and goes away when the item is destroyed, so the pointer
// must not be kept beyond that or deleted by the caller.
text_buffer *get_edit_text_buffer(dialog *window, i16 item)
{
    return buffer_of(find_dialog_item(window, item));
}

void set_edit_text(dialog *window, i16 item, const char *text)
{
    text_buffer *buffer = get_edit_text_buffer(window, item);
    if (!buffer) return;
    set_text_buffer_text(buffer, text);
    redraw_dialog_item(window, item);
}

// Size counts the terminator: copying "hello" into 4 bytes gives "hel". An item without a text
// buffer gives an empty string.
void get_edit_text(dialog *window, i16 item, char *text, i32 size)
{
    if (!text || size <= 0) return;
    const char *source = get_text_buffer_text(get_edit_text_buffer(window, item));
    std::size_t length = strnlen(source, std::size_t(size - 1));
    std::memcpy(text, source, length);
    text[length] = 0;
}

void set_edit_text_selection(dialog *window, i16 item, i32 start, i32 end)
{
    text_buffer *buffer = get_edit_text_buffer(window, item);
    if (!buffer) return;
    set_text_buffer_selection(buffer, start, end);
    redraw_dialog_item(window, item);
}

// The bits are drawing flags, kept apart from the buffer's options, and they take effect the next
// time the field is drawn.
void set_edit_text_justification(dialog *window, i16 item, u32 bits, bool on)
{
    text_buffer *buffer = get_edit_text_buffer(window, item);
    if (!buffer) return;
    if (on) buffer->drawing_flags |= bits;
    else buffer->drawing_flags &= ~bits;
}

void set_edit_text_flags(dialog *window, i16 item, u32 bits, bool on)
{
    text_buffer *buffer = get_edit_text_buffer(window, item);
    if (!buffer) return;
    set_text_buffer_flags(buffer, bits, on);
    redraw_dialog_item(window, item);
}

// A font of -1, a null color and options of -1 each leave that setting alone.
void set_edit_text_style(dialog *window, i16 item, i32 font, const rgb_color *color, i32 options)
{
    text_buffer *buffer = get_edit_text_buffer(window, item);
    if (!buffer) return;
    if (font != -1) buffer->font = font;
    if (color) buffer->color = *color;
    // This replaces the whole option word instead of adding to it, so the caller has to pass every
    // bit that should survive, TEXT_BUFFER_IN_DIALOG included.
    if (options != -1) buffer->options = u32(options);
    redraw_dialog_item(window, item);
}
