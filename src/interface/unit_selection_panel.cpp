/*
 * Runs the panel in which the captain of a team trades units for points before the game begins,
 * and draws a separate dialog control with pictures, numbers and rows of icons. Opening gathers
 * the entries, hides the interface bars, builds the dialog and keeps it all in one shared state; a
 * set window there means that the panel is open. Changes to a count lead to a fresh computation of
 * the affordable limits, and accepting sends the counts before the panel closes. Closing frees the
 * entries and the dialog and puts the bars back. The control keeps its data in a record made on
 * the create message and freed on the destroy message.
 */
#include "interface/unit_selection_panel.h"
#include <cstdio>
#include <cstring>
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "dialogs/banner_colour_number.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/simple_controls.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "interface/game_interface.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/screen.h"
#include "units/monster_definitions.h"
#include "units/monster_initializers.h"
#include "units/unit_definitions.h"

namespace {

constexpr tag PANEL_DIALOG_TAG = 'untr';
constexpr tag PANEL_STRINGS_TAG = 'inut';
constexpr tag PANEL_COLLECTION_TAG = 'inut';
constexpr tag BUTTON_COLLECTION_TAG = 'IGam';
constexpr i16 PANEL_TIME_OUT = 30;
constexpr u32 PANEL_FLAGS = 24;

constexpr i16 ACCEPT_ITEM = 1;
constexpr i16 CLOSE_ITEM = 2;
constexpr i16 RESET_ITEM = 3;
// Each row owns four consecutive items from here on, in the order name, cost, range, count: row 2
// has items 20 to 23. The dialog's item numbers must follow this.
constexpr i16 FIRST_ROW_ITEM = 12;
constexpr i16 POINTS_LEFT_ITEM = 44;

constexpr rgb_color PANEL_COLOR = {0xF7F7, 0xE9E9, 0xA7A7, 0};

i16 name_item(i32 row) { return i16(FIRST_ROW_ITEM + 4 * row); }
i16 cost_item(i32 row) { return i16(FIRST_ROW_ITEM + 1 + 4 * row); }
i16 range_item(i32 row) { return i16(FIRST_ROW_ITEM + 2 + 4 * row); }
i16 count_item(i32 row) { return i16(FIRST_ROW_ITEM + 3 + 4 * row); }

// The entries belong to the panel from a successful opening until close_unit_selection_panel frees
// them. The other fields mean something for the panel only while window is set.
struct panel_state {
    dialog *window;
    i16 entry_count;
    unit_selection_entry *entries;
    // The points of the selection at opening; 32 bits, as 16 wrap on large armies.
    i32 budget;
    // The visibility found before the panel hid the bars, so that closing does not show a bar that
    // was hidden already.
    bool main_bars_shown;
    bool group_bar_shown;
};
panel_state panel;

bool tradeable(const unit_selection_entry &entry) { return entry.flags & UNIT_SELECTION_TRADEABLE; }

// Needs the two saved flags, so opening has to record them before a step that may fail and end up
// here.
void restore_bars()
{
    show_interface_panels(panel.main_bars_shown);
    show_group_bar(panel.group_bar_shown);
}

// A film's commands come from its recording: one sent during playback would never run.
bool panel_may_open()
{
    // An open panel blocks a second one, which would overwrite the state and lose the first dialog
    // and its entries.
    if (panel.window || !game_globals) return false;
    if (!(game_globals->parameter_flags & GAME_PARAMETER_UNIT_TRADING)) return false;
    if (game_globals->game_state != game_state_pre_game || game_globals->game_kind == game_kind_film) return false;
    // Just the team's captain may trade. Both local indices are tested before the captain is
    // looked up.
    return local_team_index != NONE && local_player_index != NONE && get_team_captain(local_team_index) == local_player_index;
}

// Follows unit, monster definition and name list; a gap at one of these steps gives an empty
// string, so callers get a usable text instead of NULL.
const char *unit_type_name(i16 unit_type)
{
    const unit_definition *unit = get_unit_definition(unit_type);
    const monster_definition *definition = unit ? get_monster_definition(unit->monster_definition_index) : nullptr;
    const char *name = definition ? get_string_from_list(definition->kind_name_list, 1) : nullptr;
    return name ? name : "";
}

// True when the format holds exactly one %d or %i (flags and width allowed)
// and no other conversion but %%.
bool format_takes_one_integer(const char *format)
{
    // "Left: %3d" passes; "%d/%d" has two integers and "%s" the wrong type. Precision, a star or a
    // length letter, as in "%ld", also fail, because d or i must directly follow the width.
    i32 integers = 0;
    for (const char *p = format; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) p++;
        while (*p >= '0' && *p <= '9') p++;
        // A lone percent sign at the end stops here as well: p then stands on the terminator, and
        // returning keeps the loop from stepping past it.
        if (*p != 'd' && *p != 'i') return false;
        integers++;
    }
    return integers == 1;
}

} // namespace

void format_points_left(const char *format, i32 left, char *out, i32 out_size)
{
    if (!out || out_size <= 0) return;
    if (!format) format = "";
    if (format_takes_one_integer(format)) {
        // The check above is what makes this data format safe to use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(out, std::size_t(out_size), format, int(left));
#pragma GCC diagnostic pop
    } else {
        // The text is printed as an argument, so percent signs in it stay literal: "Points" with
        // 12 gives "Points 12".
        std::snprintf(out, std::size_t(out_size), "%s %d", format, int(left));
    }
}

dialog *get_unit_selection_panel_dialog() { return panel.window; }

void open_unit_selection_panel()
{
    // 1.
    if (!panel_may_open()) return;
    // 2.
    i16 count = 0;
    // The array is now owned here: each early return below has to free it, until panel.entries
    // takes it over.
    unit_selection_entry *entries = gather_unit_selection(local_team_index, &count);
    if (!entries) return;
    if (count <= 0) {
        dispose_pointer(entries);
        return;
    }
    // 3.
    panel.main_bars_shown = get_interface_panels_shown();
    // Both states are read before the bars are hidden; read afterwards, they would be false and
    // the bars would stay away.
    panel.group_bar_shown = get_group_bar_shown();
    show_interface_panels(false);
    show_group_bar(false);
    // 4.
    dialog *window = new_dialog(PANEL_DIALOG_TAG, unit_selection_panel_item_hit, nullptr, PANEL_TIME_OUT, PANEL_FLAGS);
    // Without a dialog the opening is undone: the entries are freed and the bars return, and
    // panel.window is still NULL.
    if (!window) {
        dispose_pointer(entries);
        restore_bars();
        return;
    }
    // 5. Top left of the screen view.
    rectangle view, bounds;
    get_screen_view_rectangle(&view);
    move_rectangle_to(&view, 0, 0);
    get_dialog_rectangle(window, &bounds);
    // The view was moved to 0, 0, so the offset is the negated corner of the dialog: one at 120,
    // 80 moves by -120, -80.
    offset_rectangle(&bounds, i16(view.left - bounds.left), i16(view.top - bounds.top));
    set_dialog_rectangle(window, &bounds);
    // 6.
    set_dialog_background(window, get_collection(PANEL_COLLECTION_TAG), 0);
    i16 buttons = get_collection(BUTTON_COLLECTION_TAG);
    for (i16 item : {ACCEPT_ITEM, RESET_ITEM}) {
        if (buttons != NONE) set_button_picture(window, item, buttons, 5);
        set_button_text_color(window, item, &PANEL_COLOR);
    }
    // Return accepts; the panel has no cancel (its close button stays hidden).
    set_dialog_default_item(window, ACCEPT_ITEM);
    set_dialog_item_enabled(window, CLOSE_ITEM, false);
    set_dialog_item_visible(window, CLOSE_ITEM, false);
    set_static_text_style(window, POINTS_LEFT_ITEM, KEEP_FONT, -1, &PANEL_COLOR, 4);
    for (i16 heading = 4; heading <= 11; heading++) {
        bool centred = heading == 4 || heading == 7 || heading == 8 || heading == 11;
        set_static_text_style(window, heading, KEEP_FONT, 1, &PANEL_COLOR, centred ? 32 : 36);
    }
    // 7.
    i32 budget = 0;
    for (i32 row = 0; row < MAXIMUM_UNIT_SELECTION_ROWS; row++) {
        // The row number is the entry's index. Entries that cannot be traded keep their place as a
        // hidden row, so count_item(i) still belongs to entry i.
        if (row < count && tradeable(entries[row])) {
            const unit_selection_entry &entry = entries[row];
            char text[32];
            set_static_text_style(window, name_item(row), KEEP_FONT, -1, &PANEL_COLOR, 0);
            set_static_text(window, name_item(row), unit_type_name(entry.unit_type));
            std::snprintf(text, sizeof(text), "%d", entry.point_cost);
            set_static_text_style(window, cost_item(row), KEEP_FONT, -1, &PANEL_COLOR, 4);
            set_static_text(window, cost_item(row), text);
            std::snprintf(text, sizeof(text), "%d/%d", entry.minimum, entry.maximum);
            set_static_text_style(window, range_item(row), KEEP_FONT, -1, &PANEL_COLOR, 4);
            set_static_text(window, range_item(row), text);
            // The budget is what the present selection costs: 5 units at 8 points and 2 at 20 make
            // 80. Hidden rows are left out, as they are when the spending is summed.
            budget += i32(entry.current_count) * entry.point_cost;
        } else {
            for (i16 item = name_item(row); item <= count_item(row); item++) set_dialog_item_visible(window, item, false);
        }
    }
    // 8.
    panel.window = window;
    panel.entry_count = count;
    panel.entries = entries;
    panel.budget = budget;
    // Has to come after the state is stored: it returns at once while panel.window is NULL, and it
    // reads the entries and the budget.
    reset_unit_selection_counts();
}

void close_unit_selection_panel()
{
    // Makes a repeated close harmless: the window is cleared below, so entries and dialog are not
    // freed twice.
    if (!panel.window) return;
    dispose_pointer(panel.entries);
    delete_dialog(panel.window);
    panel.window = nullptr;
    panel.entries = nullptr;
    panel.entry_count = 0;
    restore_bars();
}

void commit_unit_selection_panel()
{
    if (!panel.window) return;
    // Sending comes first because the counts are read from the dialog's items, which closing
    // deletes.
    send_unit_selection();
    close_unit_selection_panel();
}

// Returns 1 while the panel is open and 0 otherwise; a caller that just wants to know this may
// pass NULL.
i16 get_unit_selection_panel_bounds(rectangle *bounds)
{
    if (!panel.window) return 0;
    if (bounds) get_dialog_rectangle(panel.window, bounds);
    return 1;
}

// The counts come in entry order and include hidden rows. The caller's array must hold entry_count
// values; no size is passed to check against.
i16 get_unit_selection_counts(u16 *counts)
{
    if (!panel.window) return 0;
    for (i32 i = 0; i < panel.entry_count; i++) counts[i] = u16(get_number_value(panel.window, count_item(i)));
    return panel.entry_count;
}

void send_unit_selection()
{
    u16 counts[MAXIMUM_UNIT_SELECTION_ENTRIES];
    i16 count = get_unit_selection_counts(counts);
    // A closed panel reports 0 counts, and then no command goes out.
    if (count > 0) issue_unit_placement_command(0x0001, count, counts);
}

void reset_unit_selection_counts()
{
    if (!panel.window) return;
    for (i32 i = 0; i < panel.entry_count; i++) {
        const unit_selection_entry &entry = panel.entries[i];
        set_number_value(panel.window, count_item(i), entry.minimum, entry.maximum, entry.current_count);
    }
    // The range just set reaches up to each entry's own maximum; this lowers it to what the budget
    // allows.
    update_unit_selection_limits();
}

// With a budget of 80, dropping one of two 20-point units beside five 8-point ones leaves 20
// points. The limits become 5 + 20 / 8 = 7 and 1 + 20 / 20 = 2, unless an entry's maximum is
// lower.
void update_unit_selection_limits()
{
    if (!panel.window) return;
    u16 counts[MAXIMUM_UNIT_SELECTION_ENTRIES];
    get_unit_selection_counts(counts);
    i32 spent = 0;
    for (i32 i = 0; i < panel.entry_count; i++)
        if (tradeable(panel.entries[i])) spent += i32(counts[i]) * panel.entries[i].point_cost;
    i32 left = panel.budget - spent;
    for (i32 i = 0; i < panel.entry_count; i++) {
        const unit_selection_entry &entry = panel.entries[i];
        i32 upper = entry.maximum;
        // A cost of zero must not reach the division; the present count is used as the limit
        // instead. The division rounds towards zero, so points that do not pay for a whole unit
        // buy nothing.
        i32 affordable = entry.point_cost ? counts[i] + left / entry.point_cost : counts[i];
        if (affordable < upper) upper = affordable;
        set_number_value(panel.window, count_item(i), -1, upper, -1);
    }
    i16 strings = get_string_list(PANEL_STRINGS_TAG);
    // Without the string list the format is NULL, and format_points_left still writes the number.
    const char *format = strings != NONE ? get_string_from_list(strings, 0) : nullptr;
    char text[256];
    format_points_left(format, left, text, sizeof(text));
    set_static_text(panel.window, POINTS_LEFT_ITEM, text);
}

// The dialog argument is not needed, as the one panel is found in the shared state. Accepting or
// closing deletes that dialog, so nothing may use it after those branches.
void unit_selection_panel_item_hit(dialog *, i16 item)
{
    if (item >= FIRST_ROW_ITEM && item <= FIRST_ROW_ITEM + 4 * MAXIMUM_UNIT_SELECTION_ROWS - 1)
        update_unit_selection_limits();
    else if (item == ACCEPT_ITEM)
        commit_unit_selection_panel();
    else if (item == CLOSE_ITEM)
        close_unit_selection_panel();
    else if (item == RESET_ITEM)
        reset_unit_selection_counts();
}

// ---- 'STAT' ----

static stat_control_record *stat_record_of(dialog *window, i16 item)
{
    return reinterpret_cast<stat_control_record *>(get_dialog_item_data(window, item));
}

uintptr_t stat_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    switch (message) {
    case control_message_create: {
        auto *record = static_cast<stat_control_record *>(allocate_pointer(sizeof(stat_control_record)));
        if (!record) return 0;
        // Zeroing leaves title and subtitle empty. The selector and collections are then set to
        // NONE, as that is the value the drawing tests for to skip a part.
        std::memset(record, 0, sizeof(*record));
        record->row_selector = NONE;
        record->first_collection = NONE;
        record->second_collection = NONE;
        static constexpr tag icon_collections[] = {'isb6', 'isb8', 'isb1'};
        i16 size = get_screen_size_index();
        // A screen size index outside 0 to 2 would read past the table, so it leaves the icons
        // without a collection.
        record->icon_collection = size >= 0 && size <= 2 ? get_collection(icon_collections[size]) : i16(NONE);
        record->text_color = {0xFFFF, 0xFFFF, 0xFFFF, 0};
        return reinterpret_cast<uintptr_t>(record);
    }
    case control_message_destroy: {
        // The data points to the slot that holds the record's address. Clearing the slot after
        // freeing keeps a second destroy from freeing it again.
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) dispose_pointer(reinterpret_cast<void *>(*private_data));
        if (private_data) *private_data = 0;
        return 0;
    }
    case control_message_draw: {
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        draw_stat_control(window, item, draw ? draw->target : nullptr);
        return 0;
    }
    default:
        return default_control_proc(message, window, item, data);
    }
}

// One picture ending at x, with its number in a 20-pixel column before it when asked.
static void draw_stat_picture(bitmap *target, const rectangle &area, i16 *x, const stat_control_record &record,
    i16 font, bool with_number, i16 number, i16 collection, i16 sequence)
{
    // x is the right edge on entry and is moved left for the next picture. From 200, a number
    // takes 180 to 200, a picture 32 wide takes 148 to 180, and x ends at 138 after a gap of 10.
    if (with_number) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", number);
        rectangle column = {area.top, i16(*x - 20), area.bottom, *x};
        draw_text(target, nullptr, &column, &area, font, -1, &record.text_color, text, 0, 0);
        *x = i16(*x - 20);
    }
    bitmap *picture = get_sequence_bitmap(collection, sequence, NONE, record.first_frame, nullptr, nullptr);
    if (!picture) return;
    u8 *shading = build_shading_table(collection, nullptr, false, target);
    point2d where = {i16(*x - picture->width), area.top};
    // Without a shading table the picture is left out, but x still moves on as if it were there.
    if (shading) draw_bitmap(target, &where, picture, &area, shading, 0, nullptr);
    dispose_shading_table(shading);
    *x = i16(*x - picture->width - 10);
}

void draw_stat_control(dialog *window, i16 item, bitmap *target)
{
    const stat_control_record *record = stat_record_of(window, item);
    rectangle area;
    // Covers an item whose record could not be allocated and a draw message that brings no target.
    if (!record || !target || !get_dialog_item_rectangle(window, item, &area)) return;
    i16 font = get_interface_font(0);
    // 1.
    if (record->title[0] && record->subtitle[0]) {
        draw_text(target, nullptr, &area, &area, font, -1, &record->text_color, record->title, 32, 0);
        draw_text(target, nullptr, &area, &area, font, -1, &record->text_color, record->subtitle, 32, 0);
    }
    // 2.-4.
    i16 x = area.right;
    if (record->first_collection != NONE)
        draw_stat_picture(target, area, &x, *record, font, true, record->first_number, record->first_collection,
            record->first_sequence);
    if (record->second_collection != NONE)
        draw_stat_picture(target, area, &x, *record, font, record->second_number != 0, record->second_number,
            record->second_collection, record->second_sequence);
    // 5.
    i16 k = record->row_selector;
    // Pictures and numbers are already drawn at this point; without a selector or icon frames just
    // the two rows are left out.
    if (k == NONE || get_sequence_frame_count(record->icon_collection, 2, 0) <= 0) return;
    // Icons run leftwards and no new one starts once its right edge is left of this limit: 10
    // pixels from the left side, or 20 with a title.
    i16 stop = i16(area.left + 10 + (record->title[0] ? 10 : 0));
    i16 top = area.top;
    // The selector k picks a mirrored pair of views: k = 1 gives 2 for the upper row and 1 for the
    // lower, k = 0 gives 3 and 0.
    const i16 facings[2] = {i16(3 - k), k};
    const i16 counts[2] = {record->first_row_count, record->second_row_count};
    for (i32 row = 0; row < 2; row++) {
        // Both rows begin at the same edge, where the pictures above left x.
        i16 row_x = x;
        i16 tallest = 0;
        for (i16 i = 0; i < counts[row] && row_x >= stop; i++) {
            // The frame number grows with i, so neighbouring icons show successive frames of the
            // sequence.
            bitmap *icon = get_sequence_bitmap(record->icon_collection, 2, facings[row], record->first_frame + i,
                nullptr, nullptr);
            if (!icon) break;
            point2d where = {i16(row_x - icon->width), top};
            draw_bitmap(target, &where, icon, &area, nullptr, 0, nullptr);
            row_x = i16(row_x - icon->width - 2);
            if (icon->height > tallest) tallest = icon->height;
        }
        // The next row clears the tallest icon by 10 pixels: a tallest of 24 moves it down 34, and
        // an empty row still moves it by 10.
        top = i16(top + tallest + 10);
    }
}
