/*
 * Draws the game's statistics in three dialog controls: a graph with a line per team, a table of
 * players or teams, and a header that names the graph or heads the table's columns. Each control
 * keeps a kind number that selects what it shows; its setter changes the kind and redraws. The
 * graph gathers each team's changes by time slot, adds them up and scales the running sums to its
 * rectangle. The table is a list box with its kind stored as the list's owner data, and passes
 * every message on to list_control_proc. The header does not follow the other two: its kind is set
 * separately.
 */
#include "dialogs/statistics_controls.h"

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/rectangles.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "interface/statistics_tables.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cmath>
#include <cstring>

namespace {

constexpr u16 GRAPH_BACKDROP_TRANSLUCENCY = 21845;
constexpr u16 HEADER_BACKDROP_TRANSLUCENCY = 10922;
constexpr u16 NETWORK_GAME_TYPE_SPARE_COUNTER = 10;  // the only game type whose spare counter means anything
constexpr rgb_color BLACK = {0, 0, 0, 0};
constexpr rgb_color WHITE = {0xFFFF, 0xFFFF, 0xFFFF, 0};

struct graph_record {
    i16 kind;
};

// kind counts graph kinds when graph_view is set and table kinds when it is not, so the two are
// set together.
struct header_record {
    i16 kind;
    u16 graph_view;
};

// These records carry no signature: comparing the item's procedure is what makes the cast valid,
// so each caller must pass the procedure that created record_type.
template <typename record_type>
record_type *record_of(dialog *window, i16 id, control_proc procedure)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || item->procedure != procedure || !item->data) return nullptr;
    return reinterpret_cast<record_type *>(item->data);
}

// Zeroed, so a new control starts at kind 0. A failed allocation returns 0, and record_of gives
// null for an item without data, so nothing is drawn.
template <typename record_type>
uintptr_t allocate_record()
{
    void *record = allocate_pointer(sizeof(record_type));
    if (record) std::memset(record, 0, sizeof(record_type));
    return uintptr_t(record);
}

void dispose_record(void *data)
{
    uintptr_t *private_data = static_cast<uintptr_t *>(data);
    if (!private_data || !*private_data) return;
    dispose_pointer(reinterpret_cast<void *>(*private_data));
    *private_data = 0;
}

const rectangle *item_bounds(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    return item ? &item->bounds : nullptr;
}

bitmap *draw_target(void *data)
{
    const control_draw_data *draw = static_cast<const control_draw_data *>(data);
    return draw ? draw->target : nullptr;
}

// ---------------------------------------------------------------- graph values

// One team's line: its starting value and what each slot adds to it.
struct team_series {
    i16 team;
    rgb_color color;
    i64 start;
    i64 steps[STATISTICS_TIME_SLOTS];
};

// A row belongs to the one who dealt the damage; its columns hold damage by victim, then kills by
// victim from DAMAGE_KILL_COLUMN on, then the spare counter.
i64 slot_value_of_player(const damage_block &slot, i16 kind, i16 player)
{
    const u32 *row = slot.rows[player];
    i64 value = 0;
    switch (kind) {
    case 0:
        return row[DAMAGE_SPARE_COLUMN];
    case 1:
    case 4:
        for (i32 v = 0; v < DAMAGE_KILL_COLUMN; v++) value += row[v];
        // Kind 4 is damage dealt less what the player did to themselves and what hit them with no
        // attacker: a row adding up to 50 with 10 of it on the player, and 5 in the other row,
        // gives 50 - 10 - 5 = 35. It can go below zero.
        if (kind == 4) value -= i64(row[player]) + i64(slot.rows[NO_ATTACKING_PLAYER_ROW][player]);
        return value;
    case 2:
        for (i32 v = DAMAGE_KILL_COLUMN; v < DAMAGE_SPARE_COLUMN; v++) value += row[v];
        return value;
    case 3:
        // Units change by those killed, by anyone.
        for (i32 r = 0; r < DAMAGE_ROWS; r++) value -= slot.rows[r][DAMAGE_KILL_COLUMN + player];
        return value;
    default:
        return 0;
    }
}

// Units alive and lost are added because the graph starts from the count before any losses. The
// entry is matched by team_index, not by its position in the array.
i64 starting_units_of_team(i16 team)
{
    const team_statistics *teams = get_team_statistics();
    if (!teams) return 0;
    for (i16 t = 0; t < get_team_count() && t < MAXIMUM_TEAMS; t++)
        if (teams[t].team_index == team) return i64(teams[t].units_alive) + i64(teams[t].units_lost);
    return 0;
}

// The teams that have a captain, in team order; returns how many.
i16 gather_team_series(i16 kind, i16 slot_count, team_series *series)
{
    i16 count = 0;
    for (i16 team = 0; team < get_team_count() && team < MAXIMUM_TEAMS; team++) {
        player_data *captain = get_player_data(get_team_captain(team));
        if (!captain) continue;
        // series needs room for MAXIMUM_TEAMS lines, and slot_count must not pass
        // STATISTICS_TIME_SLOTS, the size of steps. Teams without a captain leave no gap, so an
        // index in series is not a team number; line.team holds that.
        team_series &line = series[count++];
        std::memset(&line, 0, sizeof(line));
        line.team = team;
        line.color = {captain->appearance.primary_colour[0], captain->appearance.primary_colour[1],
                      captain->appearance.primary_colour[2], 0};
        if (kind == 3) line.start = starting_units_of_team(team);
        for (i16 k = 0; k < slot_count; k++) {
            // Time slots are asked for from 1 up, so steps[0] holds slot 1; a slot that is not
            // there adds nothing.
            const damage_block *slot = get_statistics_time_slot(i16(k + 1));
            if (!slot) continue;
            for (i16 p = 0; p < get_player_count() && p < MAXIMUM_PLAYERS; p++) {
                player_data *player = get_player_data(p);
                if (player && player->starting_team == team) line.steps[k] += slot_value_of_player(*slot, kind, p);
            }
        }
    }
    return count;
}

// Keeps later casts to i16 from wrapping. The comparisons are negated so that a NaN also falls
// into the first case and never reaches lround.
i32 round_to_pixel(double value)
{
    if (!(value > -32768.0)) return -32768;
    if (!(value < 32767.0)) return 32767;
    return i32(std::lround(value));
}

// ---------------------------------------------------------------- table

i16 *table_kind(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || item->procedure != statistics_table_control_proc) return nullptr;
    return static_cast<i16 *>(get_list_item_owner_data(window, id));
}

void fill_table_rows(dialog *window, i16 id, i16 kind)
{
    if (kind == 0) fill_player_statistics_rows(window, id);
    else if (kind == 1) fill_team_statistics_rows(window, id);
}

}  // namespace

// ---------------------------------------------------------------- availability

bool is_statistics_graph_kind_available(i16 kind)
{
    // Decides what set_statistics_graph_kind accepts. Kind 3 is refused here, though
    // draw_statistics_graph can draw it when called directly.
    switch (kind) {
    case 1:
    case 2:
    case 4:
        return true;
    case 0:
        return game_globals && game_globals->network_game_type == NETWORK_GAME_TYPE_SPARE_COUNTER;
    default:
        return false;
    }
}

bool is_statistics_table_kind_available(i16 kind)
{
    if (kind == 0) return true;
    if (kind == 1) return game_globals && game_globals->game_kind == game_kind_network;
    return false;
}

// ---------------------------------------------------------------- graph

void draw_statistics_graph(bitmap *target, const rectangle *area, i16 kind)
{
    if (!target || !area) return;
    fill_bitmap_rectangle(target, &BLACK, area, area, GRAPH_BACKDROP_TRANSLUCENCY, get_transparency_table(0));
    if (kind < 0 || kind >= STATISTICS_KIND_COUNT) return;
    rectangle graph = *area;
    graph.top = i16(graph.top + STATISTICS_GRAPH_MARGIN);
    i32 width = graph.right - graph.left, height = graph.bottom - graph.top;
    if (width <= 0 || height <= 0) return;

    i16 slot_count = 0, ticks_in_slot = 0;
    i32 slot_length = 0;
    get_statistics_graph_samples(&slot_count, &slot_length, &ticks_in_slot);
    if (slot_count < 0) slot_count = 0;
    if (slot_count > STATISTICS_TIME_SLOTS) slot_count = STATISTICS_TIME_SLOTS;
    // The unfinished slot takes up width but gets no line: 3 slots of 100 ticks plus 50 are 350
    // ticks, so in a width of 351 the lines end 300 pixels from the left and the last 50 stay
    // free.
    double total = double(slot_count) * double(slot_length) + double(ticks_in_slot);
    // The lines run over the rectangle's last column and row, not past them.
    double sx = total > 0 ? (width - 1) / total : 0.0;

    team_series series[MAXIMUM_TEAMS];
    i16 team_count = gather_team_series(kind, slot_count, series);
    if (team_count == 0) return;
    // Kinds other than 3 start at 0, which keeps zero inside the scale, so their heights can be
    // compared from a true zero. Kind 3 is scaled between its lowest and highest count instead.
    i64 smallest = series[0].start, largest = series[0].start;
    for (i16 t = 0; t < team_count; t++) {
        i64 sum = series[t].start;
        if (sum < smallest) smallest = sum;
        if (sum > largest) largest = sum;
        for (i16 k = 0; k < slot_count; k++) {
            sum += series[t].steps[k];
            if (sum < smallest) smallest = sum;
            if (sum > largest) largest = sum;
        }
    }
    // With sums from -20 to 80 and a height of 101 one unit is one pixel, and zero lies 20 pixels
    // above the bottom row. When all sums are equal the scale is 0 and each line lies flat on the
    // bottom row.
    double sy = largest != smallest ? (height - 1) / double(largest - smallest) : 0.0;
    i32 bottom = graph.bottom - 1;
    auto y_of = [&](i64 value) { return round_to_pixel(bottom - double(value - smallest) * sy); };

    if (smallest < 0) {
        point2d a = {graph.left, i16(y_of(0))}, b = {i16(graph.right - 1), i16(y_of(0))};
        draw_line(target, &BLACK, 0, nullptr, &graph, &a, &b);
    }
    for (i16 t = 0; t < team_count; t++) {
        const team_series &line = series[t];
        i64 sum = line.start;
        // Kind 3 starts at its unit count, the others at zero, which is the bottom row unless some
        // sum is negative.
        point2d from = {graph.left, i16(kind == 3 ? y_of(sum) : smallest < 0 ? y_of(0) : bottom)};
        for (i16 k = 0; k < slot_count; k++) {
            sum += line.steps[k];
            // Each slot's sum is where that slot ends.
            point2d to = {i16(round_to_pixel(graph.left + double(k + 1) * double(slot_length) * sx)), i16(y_of(sum))};
            draw_line(target, &line.color, 0, nullptr, &graph, &from, &to);
            from = to;
        }
    }
}

uintptr_t statistics_graph_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create:
        return allocate_record<graph_record>();
    case control_message_destroy:
        dispose_record(data);
        return 0;
    case control_message_draw: {
        graph_record *record = record_of<graph_record>(window, id, statistics_graph_control_proc);
        const rectangle *bounds = item_bounds(window, id);
        if (record && bounds) draw_statistics_graph(draw_target(data), bounds, record->kind);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

i16 get_statistics_graph_kind(dialog *window, i16 item)
{
    graph_record *record = record_of<graph_record>(window, item, statistics_graph_control_proc);
    return record ? record->kind : i16(NONE);
}

// An unavailable kind is ignored and the former one stays, so a caller that needs to know must
// read the kind back.
void set_statistics_graph_kind(dialog *window, i16 item, i16 kind)
{
    graph_record *record = record_of<graph_record>(window, item, statistics_graph_control_proc);
    if (!record || !is_statistics_graph_kind_available(kind)) return;
    record->kind = kind;
    redraw_dialog_item(window, item);
}

// ---------------------------------------------------------------- table

uintptr_t statistics_table_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_initialize: {
        // The list's own setup runs first; the lines below then replace its row height, flags and
        // margins.
        uintptr_t result = list_control_proc(message, window, id, data);
        list_box *list = get_list_item_box(window, id);
        if (!list) return result;
        if (!get_list_item_owner_data(window, id)) {
            i16 *kind = static_cast<i16 *>(allocate_pointer(sizeof(i16)));
            if (!kind) return result;
            *kind = 0;
            set_list_item_owner_data(window, id, kind);
        }
        fill_table_rows(window, id, *table_kind(window, id));
        set_list_item_row_height(window, id, STATISTICS_TABLE_ROW_HEIGHT);
        list->default_row_height = STATISTICS_TABLE_ROW_HEIGHT;
        list->flags &= u16(~(LIST_TAKES_FOCUS | LIST_BACKDROP));
        list->horizontal_margin = 2;
        list->vertical_margin = 2;
        return result;
    }
    case control_message_draw: {
        list_box *list = get_list_item_box(window, id);
        const i16 *kind = table_kind(window, id);
        // Chosen again at each draw, so the row routine matches the kind without the setter having
        // to change it.
        if (list && kind) list->draw = *kind == 1 ? draw_team_statistics_row : draw_player_statistics_row;
        return list_control_proc(message, window, id, data);
    }
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            // The kind is freed before list_control_proc handles the destroy, as the pointer to it
            // is in the list's record. The record is reached through data, not by item id.
            list_item *record = reinterpret_cast<list_item *>(*private_data);
            if (record->owner_data) dispose_pointer(record->owner_data);
            record->owner_data = nullptr;
        }
        return list_control_proc(message, window, id, data);
    }
    default:
        return list_control_proc(message, window, id, data);
    }
}

i16 get_statistics_table_kind(dialog *window, i16 item)
{
    const i16 *kind = table_kind(window, item);
    return kind ? *kind : i16(NONE);
}

void set_statistics_table_kind(dialog *window, i16 item, i16 kind)
{
    i16 *current = table_kind(window, item);
    if (!current || !is_statistics_table_kind_available(kind)) return;
    *current = kind;
    // The rows must be refilled before the redraw, since the draw picks its row routine by the new
    // kind.
    fill_table_rows(window, item, kind);
    redraw_dialog_item(window, item);
}

// ---------------------------------------------------------------- header

uintptr_t statistics_header_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create:
        return allocate_record<header_record>();
    case control_message_destroy:
        dispose_record(data);
        return 0;
    case control_message_draw: {
        header_record *record = record_of<header_record>(window, id, statistics_header_control_proc);
        const rectangle *bounds = item_bounds(window, id);
        bitmap *target = draw_target(data);
        if (!record || !bounds || !target) return 0;
        fill_bitmap_rectangle(target, &BLACK, bounds, bounds, HEADER_BACKDROP_TRANSLUCENCY, get_transparency_table(0));
        // A graph is named over its middle; a table has its column headers
        // there instead, and a name over them would run into them.
        if (record->graph_view) {
            // Graph kinds are indexes into the 'ingn' list, so its order must follow the kind
            // numbers.
            const char *name = get_string_from_list(get_string_list('ingn'), record->kind);
            if (name) draw_text(target, nullptr, bounds, bounds, get_interface_font(0), -1, &WHITE, name,
                                TEXT_CENTERED | TEXT_VERTICALLY_CENTERED, 0);
        } else if (record->kind == 0) {
            draw_player_statistics_header(target, bounds);
        } else if (record->kind == 1) {
            draw_team_statistics_header(target, bounds);
        }
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

// Unlike the graph and table setters it stores the kind unchecked; a table kind other than 0 or 1
// draws only the backdrop.
void set_statistics_header(dialog *window, i16 item, i16 kind, bool graph_view)
{
    header_record *record = record_of<header_record>(window, item, statistics_header_control_proc);
    if (!record) return;
    record->kind = kind;
    record->graph_view = graph_view ? 1 : 0;
    redraw_dialog_item(window, item);
}
