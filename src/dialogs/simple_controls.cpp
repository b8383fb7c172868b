/*
 * Implements small dialog controls as message procedures: static text, a gauge, a progress bar, a
 * statistics report and a snap record, plus radio buttons and password fields that wrap the button
 * and edit controls. For the controls with their own record, create returns the address of a
 * zeroed record, draw looks the item up again and reads it, and destroy frees it through the
 * item's data slot. Setters reach a record through a lookup that checks the item's procedure
 * first. Reports share one statistics pointer, which must be set before they draw anything.
 */
#include "dialogs/simple_controls.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/screen.h"

#include <cstring>

namespace {

constexpr u16 HALF_TRANSLUCENT = 32768;
constexpr i16 STATIC_TEXT_COLOR_INDEX = 0;
constexpr i16 GAUGE_COLOR_INDEX = 4;
constexpr i16 RADIO_TEXT_COLOR_INDEX = 6;
constexpr i16 RADIO_SEQUENCE = 2;
constexpr i16 REPORT_TITLE_COLOR_INDEX = 0;
constexpr i16 REPORT_FIRST_ROW_COLOR_INDEX = 1;
constexpr i16 REPORT_OTHER_ROWS_COLOR_INDEX = 2;
constexpr u32 FREED_SIGNATURE = 'bad ';

// Borrowed, not copied, and shared by every report control: the statistics must stay alive until
// another pointer or null is set.
const report_statistics *shown_report = nullptr;

// The zero fill is relied on: it terminates the static text and starts gauges at level and mark 0.
// No constructor runs, so record types must be plain data.
template <typename record_type>
record_type *new_record()
{
    void *memory = allocate_pointer(sizeof(record_type));
    if (memory) std::memset(memory, 0, sizeof(record_type));
    return static_cast<record_type *>(memory);
}

// Takes the address of the data slot rather than the record. The slot is cleared after the
// release, so a repeated destroy finds nothing to free.
void dispose_record(void *data)
{
    uintptr_t *private_data = static_cast<uintptr_t *>(data);
    if (!private_data || !*private_data) return;
    dispose_pointer(reinterpret_cast<void *>(*private_data));
    *private_data = 0;
}

// The record of an item made by the given procedure; none otherwise, so a
// setter aimed at the wrong kind of item changes nothing.
template <typename record_type>
record_type *record_of(dialog *window, i16 id, control_proc procedure)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || item->procedure != procedure || !item->data) return nullptr;
    return reinterpret_cast<record_type *>(item->data);
}

u16 clamp_level(i32 level)
{
    return u16(level < 0 ? 0 : level > GAUGE_FULL ? GAUGE_FULL : level);
}

// Interpolates from one edge to the other: level 0 gives from and GAUGE_FULL gives to. It also
// works downwards: half of GAUGE_FULL between 200 and 100 gives 150, which draw_gauge uses to
// measure up from the bottom.
i16 level_extent(i16 from, i16 to, u16 level)
{
    return i16(from + (i32(to - from) * level) / GAUGE_FULL);
}

// A disabled item is drawn half translucent. The item's bounds serve as both layout area and clip,
// so text that does not fit is cut at the item's edge.
void draw_static_text(dialog_item *item, static_text_record *record, bitmap *target)
{
    u16 translucency = item->flags & ITEM_DISABLED ? HALF_TRANSLUCENT : 0;
    draw_text(target, nullptr, &item->bounds, &item->bounds, get_interface_font(i16(record->font)), record->length,
              &record->color, record->text, u16(record->justification), translucency);
}

// Fills from the left up to the level, then draws the mark as a line one pixel wide at the end of
// the fill, with the mark's value as its height. Mark 0 means no line.
void draw_gauge(dialog_item *item, bar_gauge_record *record, bitmap *target)
{
    rectangle filled = item->bounds;
    filled.right = level_extent(item->bounds.left, item->bounds.right, record->level);
    if (filled.right > filled.left) fill_bitmap_rectangle(target, &record->color, &filled, &item->bounds, 0, nullptr);
    if (record->mark == 0) return;
    // The right edge is exclusive, so a full gauge would put the line just outside the item. With
    // bounds 10 to 110 and a full level, x becomes 109 instead of 110.
    i16 x = filled.right < item->bounds.right ? filled.right : i16(item->bounds.right - 1);
    // The fields run top, left, bottom, right. Bounds from 20 to 40 with a half mark give a line
    // from 30 down to 40.
    rectangle line = {level_extent(item->bounds.bottom, item->bounds.top, record->mark), x, item->bounds.bottom,
                      i16(x + 1)};
    fill_bitmap_rectangle(target, &record->color, &line, &item->bounds, 0, nullptr);
}

// The report is laid out on a 640 x 480 screen and scaled to the real one.
struct report_scale {
    // On a 1280 x 960 screen x(150) is 300 and y(25) is 50. The product is taken in 64 bits, but
    // the result is narrowed to i16, so callers must stop before positions grow too large.
    i32 width, height;
    i16 x(i32 value) const { return i16(i64(value) * width / 640); }
    i16 y(i32 value) const { return i16(i64(value) * height / 480); }
};

constexpr i32 REPORT_BOX_WIDTH = 330;
constexpr i32 REPORT_TITLE_HEIGHT = 25;
constexpr i32 REPORT_ROW_HEIGHT = 14;
constexpr i32 REPORT_BOX_GAP = 10;
constexpr i16 REPORT_TITLE_FONT = 3;
constexpr i16 REPORT_ROW_FONT = 0;

// The right edge of each column; the first column starts at the box's left.
struct report_columns {
    // Edges are in layout units from the box's left, and a column begins where the one before it
    // ends: 150, 200, 250, 330 means 0-150, 150-200, 200-250 and 250-330.
    i16 count;
    i16 right[4];
};
// Indexed by section number. A section with no columns draws just its title and takes no cell
// strings from the block, though its row count still adds height.
constexpr report_columns report_section_columns[REPORT_SECTION_COUNT] = {
    {0, {}}, {4, {150, 200, 250, 330}}, {3, {230, 280, 330}}, {2, {150, 200}}, {0, {}}, {0, {}},
};

// The next string of the block, or none when the block ends first: a string
// whose 0 is not inside the block is never read.
const char *next_report_text(const report_statistics *report, i32 *offset)
{
    // The offset is moved past the terminator for the next call. With "A", 0, "BC", 0 in the
    // block, offset 0 returns "A" and becomes 2, then "BC" is returned and it becomes 5. Two zeros
    // in a row yield an empty string, which still counts as one entry.
    if (*offset < 0 || *offset >= REPORT_STRINGS_SIZE) return nullptr;
    const char *text = report->strings + *offset;
    const void *end = std::memchr(text, 0, std::size_t(REPORT_STRINGS_SIZE - *offset));
    if (!end) return nullptr;
    *offset = i32(static_cast<const char *>(end) - report->strings) + 1;
    return text;
}

void draw_report_text(bitmap *target, const rectangle *area, const rectangle *clip, i16 font, const rgb_color *color,
                      const char *text, u16 flags)
{
    // When set, the hook replaces the drawing altogether. It receives the area before clipping and
    // the font number before it is turned into a font.
    if (report_text_seam) {
        report_text_seam(area, font, color, text, flags);
        return;
    }
    draw_text(target, nullptr, area, clip, get_interface_font(font), -1, color, text, flags, 0);
}

// Strings are consumed strictly in order: a section's title, then its cells row by row, then the
// next section. The block carries no markers, so the row and column counts must match its
// contents. Section 1 with 3 rows takes 1 + 3 * 4 = 13 strings.
void draw_report(dialog_item *item, const report_record *record, const report_statistics *report, bitmap *target)
{
    report_scale scale = {get_screen_width(), get_screen_height()};
    i32 offset = 0;
    i32 top = 0;  // in layout units below the item's top
    for (i32 section = 0; section < REPORT_SECTION_COUNT; section++) {
        // A section outside the mask takes neither space nor strings, so the block must hold none
        // for it.
        if (!(report->section_mask & (1u << section))) continue;
        // A negative count is taken as 0, which also keeps the next section from moving upwards.
        i32 rows = report->rows[section] > 0 ? report->rows[section] : 0;
        const char *title = next_report_text(report, &offset);
        // Running out of strings ends the whole report, since later sections have nothing left to
        // read.
        if (!title) return;
        // Each edge is scaled from its own layout position, not from a scaled height, so
        // neighbours meet without gaps. On a 600-row screen the first row's bottom and the second
        // row's top, both at 39, land on 48.
        auto at = [&](i32 layout_top, i32 layout_left, i32 layout_bottom, i32 layout_right) {
            return rectangle{i16(item->bounds.top + scale.y(layout_top)), i16(item->bounds.left + scale.x(layout_left)),
                             i16(item->bounds.top + scale.y(layout_bottom)),
                             i16(item->bounds.left + scale.x(layout_right))};
        };
        // Whatever starts below the item is clipped away, and its position could
        // no longer be held: the rest of the report is not walked.
        auto below_item = [&](i32 layout_top) {
            return item->bounds.top + i64(layout_top) * scale.height / 480 >= item->bounds.bottom;
        };
        if (below_item(top)) return;
        rectangle title_area = at(top, 0, top + REPORT_TITLE_HEIGHT, REPORT_BOX_WIDTH);
        draw_report_text(target, &title_area, &item->bounds, REPORT_TITLE_FONT, &record->title_color, title,
                         TEXT_SHADOW);
        const report_columns &columns = report_section_columns[section];
        for (i32 row = 0; row < rows && columns.count; row++) {
            i32 row_top = top + REPORT_TITLE_HEIGHT + REPORT_ROW_HEIGHT * row;
            if (below_item(row_top)) return;
            // The first row has its own colour, so it can stand out as a heading or leading entry.
            const rgb_color *color = row == 0 ? &record->first_row_color : &record->other_rows_color;
            for (i16 column = 0; column < columns.count; column++) {
                const char *cell = next_report_text(report, &offset);
                if (!cell) return;
                i32 left = column == 0 ? 0 : columns.right[column - 1];
                rectangle cell_area = at(row_top, left, row_top + REPORT_ROW_HEIGHT, columns.right[column]);
                // The first column is drawn without TEXT_RIGHT; the others are aligned to their
                // right edge, so figures line up under each other.
                draw_report_text(target, &cell_area, &item->bounds, REPORT_ROW_FONT, color, cell,
                                 column == 0 ? u16(TEXT_SHADOW) : u16(TEXT_SHADOW | TEXT_RIGHT));
            }
        }
        // A section with 3 rows takes 25 + 42 + 10 = 77 units, so the next title starts 77 below
        // this one.
        top += REPORT_TITLE_HEIGHT + REPORT_ROW_HEIGHT * rows + REPORT_BOX_GAP;  // at most 32767 rows: fits
    }
}

}  // namespace

void (*report_text_seam)(const rectangle *, i16, const rgb_color *, const char *, u16) = nullptr;

uintptr_t static_text_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        static_text_record *record = new_record<static_text_record>();
        if (!record) return 0;
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        const char *text = creation && creation->text ? creation->text : "";
        // At most STATIC_TEXT_SIZE - 1 characters are copied. The last byte therefore keeps the
        // zero from new_record, and a longer text is cut but still terminated.
        std::size_t length = strnlen(text, STATIC_TEXT_SIZE - 1);
        std::memcpy(record->text, text, length);
        get_interface_color(&record->color, STATIC_TEXT_COLOR_INDEX);
        // Dialogs created with DIALOG_DESIGN_UNITS start with interface font 0, others with 2.
        // set_static_text_style can change it later.
        record->font = window && (window->creation_flags & DIALOG_DESIGN_UNITS) ? 0 : 2;
        record->length = NONE;
        record->justification = STATIC_TEXT_JUSTIFICATION_AT_START;
        return uintptr_t(record);
    }
    case control_message_destroy:
        dispose_record(data);
        return 0;
    case control_message_draw: {
        dialog_item *item = find_dialog_item(window, id);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        // Items may share an id: only this kind's record is read.
        if (item && item->procedure == static_text_control_proc && item->data && draw && draw->target)
            draw_static_text(item, reinterpret_cast<static_text_record *>(item->data), draw->target);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

uintptr_t bar_gauge_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        bar_gauge_record *record = new_record<bar_gauge_record>();
        if (!record) return 0;
        get_interface_color(&record->color, GAUGE_COLOR_INDEX);
        for (i16 &value : record->unset) value = NONE;
        return uintptr_t(record);
    }
    case control_message_destroy:
        dispose_record(data);
        return 0;
    // Answered here so that a click on a gauge does not reach default_control_proc.
    case control_message_click:
        return 0;
    case control_message_draw: {
        dialog_item *item = find_dialog_item(window, id);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (item && item->procedure == bar_gauge_control_proc && item->data && draw && draw->target)
            draw_gauge(item, reinterpret_cast<bar_gauge_record *>(item->data), draw->target);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

uintptr_t progress_bar_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        progress_bar_record *record = new_record<progress_bar_record>();
        if (!record) return 0;
        set_rgb_color(&record->color, 0xFFFF, 0, 0x00FF);
        return uintptr_t(record);
    }
    case control_message_destroy:
        dispose_record(data);
        return 0;
    case control_message_click:
        return 0;
    case control_message_draw: {
        dialog_item *item = find_dialog_item(window, id);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (!item || item->procedure != progress_bar_control_proc || !item->data || !draw || !draw->target) return 0;
        progress_bar_record *record = reinterpret_cast<progress_bar_record *>(item->data);
        rectangle filled = item->bounds;
        // The stored level is clamped at each draw, not when it is set, so a record holding a
        // negative or too large value still fills between nothing and the full width.
        filled.right = level_extent(item->bounds.left, item->bounds.right, clamp_level(record->level));
        if (filled.right > filled.left)
            fill_bitmap_rectangle(draw->target, &record->color, &filled, &item->bounds, HALF_TRANSLUCENT,
                                  get_transparency_table(0));
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

uintptr_t report_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        report_record *record = new_record<report_record>();
        if (!record) return 0;
        record->signature = REPORT_SIGNATURE;
        get_interface_color(&record->title_color, REPORT_TITLE_COLOR_INDEX);
        get_interface_color(&record->first_row_color, REPORT_FIRST_ROW_COLOR_INDEX);
        get_interface_color(&record->other_rows_color, REPORT_OTHER_ROWS_COLOR_INDEX);
        return uintptr_t(record);
    }
    // The signature is overwritten while the record still exists, so this has to come before
    // dispose_record frees it.
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) reinterpret_cast<report_record *>(*private_data)->signature = FREED_SIGNATURE;
        dispose_record(data);
        return 0;
    }
    case control_message_draw: {
        dialog_item *item = find_dialog_item(window, id);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        // Without statistics the report draws nothing, which is its state until
        // set_report_statistics is called.
        if (item && item->procedure == report_control_proc && item->data && draw && draw->target && shown_report)
            draw_report(item, reinterpret_cast<report_record *>(item->data), shown_report, draw->target);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

// Create may return 0 like the other controls when memory runs out. Draw is answered without
// drawing and without passing the message on.
uintptr_t snap_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create:
        return uintptr_t(new_record<snap_record>());
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            snap_record *record = reinterpret_cast<snap_record *>(*private_data);
            // Bit 0 of the flags says that the record owns its block. Without it the block belongs
            // to someone else and is left alone. The test must come before the record is freed.
            if ((record->flags & 1) && record->block) dispose_pointer(record->block);
        }
        dispose_record(data);
        return 0;
    }
    case control_message_draw:
        return 0;
    default:
        return default_control_proc(message, window, id, data);
    }
}

// Every message goes to the button procedure first, so its own initialize work is done before the
// radio style, picture and text colour are applied on top. The button's result is returned
// unchanged.
uintptr_t radio_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    uintptr_t result = button_control_proc(message, window, id, data);
    if (message == control_message_initialize) {
        set_button_style(window, id, BUTTON_STYLE_RADIO);
        set_button_picture(window, id, get_collection('baie'), RADIO_SEQUENCE);
        rgb_color color;
        get_interface_color(&color, RADIO_TEXT_COLOR_INDEX);
        set_button_text_color(window, id, &color);
    }
    return result;
}

// Differs from the edit control just at creation, where the hidden flag is added to the
// definition. All other messages, and a create without data, pass straight through.
uintptr_t password_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    if (message != control_message_create || !data) return edit_text_control_proc(message, window, id, data);
    const control_creation_data *creation = static_cast<const control_creation_data *>(data);
    // Without a definition there is nothing to add the flag to, so creation fails with 0 rather
    // than making a field that shows its text.
    if (!creation->definition) return 0;
    // A copy is changed, not the caller's definition, which other items could share. The copy
    // lives on the stack for the length of this call.
    control_definition hidden = *creation->definition;
    hidden.flags |= TEXT_BUFFER_HIDDEN;
    control_creation_data changed = {&hidden, creation->text};
    return edit_text_control_proc(message, window, id, &changed);
}

// Unlike the setters below, this does not check the item's kind; the caller must know which record
// type it gets.
uintptr_t get_control_data(dialog *window, i16 item)
{
    return get_dialog_item_data(window, item);
}

// A null text empties the item. The record's length field is not touched, so a value given earlier
// through set_static_text_style still applies to the new text.
void set_static_text(dialog *window, i16 item, const char *text)
{
    static_text_record *record = record_of<static_text_record>(window, item, static_text_control_proc);
    if (!record) return;
    std::size_t length = text ? strnlen(text, STATIC_TEXT_SIZE - 1) : 0;
    // memmove rather than memcpy, because text may point into this very record, for example to
    // drop its first characters.
    if (length) std::memmove(record->text, text, length);
    record->text[length] = 0;
    redraw_dialog_item(window, item);
}

// KEEP_FONT, a null colour and a justification of -1 each leave that setting alone. The length has
// no such value and is overwritten on every call, so callers must pass the one they want to keep.
void set_static_text_style(dialog *window, i16 item, u16 font, i16 length, const rgb_color *color, i32 justification)
{
    static_text_record *record = record_of<static_text_record>(window, item, static_text_control_proc);
    if (!record) return;
    if (font != KEEP_FONT) record->font = font;
    record->length = length;
    if (color) record->color = *color;
    if (justification != -1) record->justification = u32(justification);
    redraw_dialog_item(window, item);
}

// Stores the value without asking for a redraw.
void set_static_text_extra(dialog *window, i16 item, u16 extra)
{
    static_text_record *record = record_of<static_text_record>(window, item, static_text_control_proc);
    if (record) record->extra = extra;
}

// The comparison uses the clamped level, so a gauge that is already full is not redrawn when even
// larger values arrive. Callers can therefore set it every frame at little cost.
void set_bar_gauge_value(dialog *window, i16 item, i32 level)
{
    bar_gauge_record *record = record_of<bar_gauge_record>(window, item, bar_gauge_control_proc);
    if (!record || record->level == clamp_level(level)) return;
    record->level = clamp_level(level);
    redraw_dialog_item(window, item);
}

// Works like set_bar_gauge_value, but level 0 removes the mark line instead of drawing one of no
// height.
void set_bar_gauge_mark(dialog *window, i16 item, i32 level)
{
    bar_gauge_record *record = record_of<bar_gauge_record>(window, item, bar_gauge_control_proc);
    if (!record || record->mark == clamp_level(level)) return;
    record->mark = clamp_level(level);
    redraw_dialog_item(window, item);
}

// A null colour keeps the current one. No redraw is requested, so new colours show the next time
// the item is drawn.
void set_report_colors(dialog *window, i16 item, const rgb_color *title, const rgb_color *first_row,
                       const rgb_color *other_rows)
{
    report_record *record = record_of<report_record>(window, item, report_control_proc);
    if (!record) return;
    if (title) record->title_color = *title;
    if (first_row) record->first_row_color = *first_row;
    if (other_rows) record->other_rows_color = *other_rows;
}

// Takes effect for all reports at their next draw, as no redraw is requested here. Null makes them
// draw nothing, and should be set before the statistics are released.
void set_report_statistics(const report_statistics *statistics)
{
    shown_report = statistics;
}
