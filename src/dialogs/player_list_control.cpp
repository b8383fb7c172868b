/*
 * Runs two kinds of list on top of the generic list control: player rows that callers add, update
 * and delete by key, and standings rows, for items of type 'plig', rebuilt from the game's
 * statistics at intervals. A player_list_owner record on the list item tells them apart by its
 * timed flag, which picks the draw and compare functions at initialization. Adding, updating or
 * deleting by key ends in sort_player_list, which works out the sort keys before the list sorts
 * itself. The size of a row's data keeps one kind from being read as the other.
 */
#include "dialogs/player_list_control.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/rectangles.h"
#include "core/alliances.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "net_screens/logo_cache_screen.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstdio>
#include <cstring>

// When set, it replaces machine_tick_count in now(), so the refresh interval can be driven without
// waiting.
u32 (*player_list_clock)() = nullptr;

namespace {

// Checked by owner_of, because the owner pointer of a list item is untyped and could hold another
// control's data.
constexpr u32 OWNER_SIGNATURE = 'play';
constexpr u16 ROW_HEIGHT = 21;
constexpr i16 SWATCH_WIDTH = 26;
// Width kept free between swatch and name whether or not a logo is drawn.
constexpr i16 EMBLEM_WIDTH = 21;
constexpr i32 NAME_BYTES = 31;
// Added to the sort key of unselectable rows. Keys are ten times a player's position, so this puts
// such rows behind all selectable ones while the list holds fewer than 600 players.
constexpr i32 UNSELECTABLE_LAST = 6000;

// Gives null for an item run by another procedure, so the public functions below do nothing when
// handed the wrong id.
list_box *player_list(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || item->procedure != player_list_control_proc) return nullptr;
    return get_list_item_box(window, id);
}

player_list_owner *owner_of(dialog *window, i16 id)
{
    player_list_owner *owner = static_cast<player_list_owner *>(get_list_item_owner_data(window, id));
    return owner && owner->signature == OWNER_SIGNATURE ? owner : nullptr;
}

player_list_row *row_at(list_box *list, i32 i)
{
    // A 'plig' row is a standings row, never read as a player's.
    if (!list || i < 0 || i >= list->row_count || list->rows[i].size != sizeof(player_list_row)) return nullptr;
    return static_cast<player_list_row *>(list->rows[i].data);
}

// Names from peers may lack their NUL: at most 31 bytes are read.
void player_name(const network_player_data &player, char out[NAME_BYTES + 1])
{
    // A full 31-byte name puts its NUL in out[31], the last byte of the buffer.
    i32 length = bounded_string_length(player.appearance.player_name, NAME_BYTES);
    std::memcpy(out, player.appearance.player_name, std::size_t(length));
    out[length] = 0;
}

// Relies on the sort keys that sort_player_list has just written. Names decide only between equal
// keys, as with rows whose player was not found in the sorted order.
i32 compare_player_rows(const void *a, u16 size_a, const void *b, u16 size_b)
{
    if (size_a < sizeof(player_list_row) || size_b < sizeof(player_list_row)) return 0;
    const player_list_row *x = static_cast<const player_list_row *>(a);
    const player_list_row *y = static_cast<const player_list_row *>(b);
    if (x->sort_key != y->sort_key) return x->sort_key < y->sort_key ? -1 : 1;
    char left[NAME_BYTES + 1], right[NAME_BYTES + 1];
    player_name(x->player, left);
    player_name(y->player, right);
    return compare_strings_case_insensitive(left, right);
}

// Copies the player rows' records into an array, has them ordered by team, and turns each position
// into a sort key. Team bars are left out of the array and placed by looking up their captain.
// With no player rows nothing is allocated, and the search loop below never touches the null
// array.
void sort_player_list(list_box *list)
{
    i32 players = 0;
    for (i32 i = 0; i < list->row_count; i++)
        if (player_list_row *row = row_at(list, i); row && !(row->flags & PLAYER_ROW_TEAM)) players++;
    network_player_data *sorted = nullptr;
    if (players > 0) {
        sorted = static_cast<network_player_data *>(allocate_pointer(sizeof(network_player_data) * std::size_t(players)));
        // Returns before any sort key has changed, so the rows stay in the order they have.
        if (!sorted) {
            report_error(8, __FILE__, __LINE__, "Out of memory sorting player list");
            return;
        }
        i32 n = 0;
        for (i32 i = 0; i < list->row_count; i++)
            if (player_list_row *row = row_at(list, i); row && !(row->flags & PLAYER_ROW_TEAM)) sorted[n++] = row->player;
        // A list only orders its rows: it changes no one's team.
        sort_network_players_by_team(sorted, i16(players), false);
    }
    for (i32 i = 0; i < list->row_count; i++) {
        player_list_row *row = row_at(list, i);
        if (!row) continue;
        bool team = row->flags & PLAYER_ROW_TEAM;
        // A bar is looked up by its captain, so that it lands beside the captain's own row.
        u32 wanted = team ? row->player.captain_identifier : row->player.player_identifier;
        // A row whose player is not among the first rows (fell off the list) goes after them.
        i32 p = players;
        for (i32 k = 0; k < players; k++)
            if (sorted[k].player_identifier == wanted) {
                p = k;
                break;
            }
        // The factor of ten leaves room for a bar just ahead of its captain. A captain at position
        // 2 gets 20 and the bar 19, after the player at position 1 with 10; if neither is
        // selectable they get 6020 and 6019.
        row->sort_key = p * 10 - (team ? 1 : 0) + ((row->flags & PLAYER_ROW_SELECTABLE) ? 0 : UNSELECTABLE_LAST);
        // Only the four bytes at offset 4 are taken back from the sorted copy; the rest of the
        // row's record stays as it was.
        if (!team && p < players) std::memcpy(reinterpret_cast<u8 *>(&row->player) + 4, reinterpret_cast<u8 *>(&sorted[p]) + 4, 4);
    }
    if (sorted) dispose_pointer(sorted);
    sort_list(list);
}

// A captain's own row and the team bar share one key, so the team flag is needed to tell which of
// the two is meant.
i32 find_key(list_box *list, u32 key, bool team)
{
    for (i32 i = 0; i < list->row_count; i++) {
        player_list_row *row = row_at(list, i);
        if (row && row->key == key && bool(row->flags & PLAYER_ROW_TEAM) == team) return i;
    }
    return NONE;
}

void delete_key(list_box *list, u32 key)
{
    // The index is looked up afresh for the bar, since deleting the player's row may have moved
    // it.
    for (bool team : {false, true}) {
        i32 at = find_key(list, key, team);
        if (at != NONE) delete_list_row(at, list);
    }
}

rgb_color player_colour(const network_player_data &player)
{
    return {player.appearance.primary_colour[0], player.appearance.primary_colour[1],
            player.appearance.primary_colour[2], 0};
}

// Paints from back to front: the selection fill, then either the team bar or the swatch, logo and
// name. The flags argument carries the list's view of the row (selected, selectable), while
// row.flags says what the row itself is.
void draw_player_row(bitmap *target, const rectangle *area, const rectangle *clip, const void *data, u16 size,
                     i16 font, u16 flags)
{
    if (!target || !area || !data || size < sizeof(player_list_row)) return;
    player_list_row row;
    std::memcpy(&row, data, sizeof(row));
    rgb_color colour = player_colour(row.player);
    bool selectable = flags & ROW_SELECTABLE;
    const u8 *table = get_transparency_table(0);
    // The name is drawn in the interface's text colour, which reads on the
    // list's dark ground whatever the player's colour (a dark one would all
    // but vanish there); on the light selection it keeps the player's colour
    // when that reads. The swatch beside it shows the colour either way.
    rgb_color name_colour;
    get_interface_color(&name_colour, 0);
    if (flags & ROW_SELECTED) {
        rgb_color fill = {65278, 63993, 53456, 0};
        fill_bitmap_rectangle(target, &fill, area, clip, 0, nullptr);
        name_colour = readable_text_color(&fill, &colour);
    }
    // Half of the 65536 range, so the text of an unselectable row looks faded.
    u16 text_translucency = selectable ? 0 : 32768;
    // A bar is filled across its whole width in the captain's colour, a quarter see-through, and
    // shows the team name instead of a player's.
    if (row.flags & PLAYER_ROW_TEAM) {
        fill_bitmap_rectangle(target, &colour, area, clip, 16384, table);
        char team[NAME_BYTES + 1];
        // Bounded like the player's name, as this field may fill its bytes without a NUL.
        i32 length = bounded_string_length(row.player.appearance.team_name, NAME_BYTES);
        std::memcpy(team, row.player.appearance.team_name, std::size_t(length));
        team[length] = 0;
        rgb_color text;
        get_interface_color(&text, 0);
        draw_text(target, nullptr, area, clip, font, -1, &text, team, TEXT_CENTERED | TEXT_VERTICALLY_CENTERED,
                  text_translucency);
        return;
    }
    rectangle swatch = *area;
    swatch.right = i16(swatch.left + SWATCH_WIDTH);
    fill_bitmap_rectangle(target, &colour, &swatch, clip, selectable ? 16384 : 49152, table);
    // The player's logo, when the record names a cached one, stands in the emblem's place.
    if (i16 logo = i16(row.player.appearance.words[1]); logo >= 0) {
        // The bitmap is made for this one draw and disposed of below. When none can be had, the
        // column stays empty.
        if (bitmap *picture = new_small_logo_bitmap(logo)) {
            // Centres the logo in its column: one 15 wide starts (21 - 15) / 2 = 3 to the right of
            // the swatch. A larger one gets a negative offset and is cut by the limit below.
            point2d at = {i16(swatch.right + (EMBLEM_WIDTH - picture->width) / 2),
                          i16(area->top + (area->bottom - area->top - picture->height) / 2)};
            rectangle limit = *area;
            // When row and clip do not overlap, an empty rectangle is passed in place of whatever
            // the intersection left.
            if (clip && !intersect_rectangles(&limit, clip, &limit)) limit = {0, 0, 0, 0};
            draw_bitmap(target, &at, picture, &limit, nullptr, 0, nullptr);
            dispose_pointer(picture);
        }
    }
    rectangle name_area = *area;
    // 26 + 21 + 4 = 51 from the row's left edge, with or without a logo, so the names line up.
    name_area.left = i16(swatch.right + EMBLEM_WIDTH + 4);
    char name[NAME_BYTES + 1];
    player_name(row.player, name);
    draw_text(target, nullptr, &name_area, clip, font, -1, &name_colour, name, TEXT_VERTICALLY_CENTERED,
              text_translucency);
}

// ---------------------------------------------------------------- 'plig'

u32 now()
{
    return player_list_clock ? player_list_clock() : machine_tick_count();
}

// Demands the exact size, so a row of another kind gives null and is neither compared nor drawn.
const standings_row *standings_of(const void *data, u16 size)
{
    return data && size == sizeof(standings_row) ? static_cast<const standings_row *>(data) : nullptr;
}

// Teams in their order, each team's own row before its players; players of no
// team after every team.
i32 compare_standings_rows(const void *a, u16 size_a, const void *b, u16 size_b)
{
    const standings_row *x = standings_of(a, size_a);
    const standings_row *y = standings_of(b, size_b);
    if (!x || !y) return 0;
    // A negative team becomes 32767, which sorts it behind the real ones: team 3 against no team
    // compares 3 with 32767. The order follows the team index, not the place in the statistics.
    i32 team_x = x->team < 0 ? 0x7FFF : x->team;
    i32 team_y = y->team < 0 ? 0x7FFF : y->team;
    if (team_x != team_y) return team_x < team_y ? -1 : 1;
    bool own_x = x->flags & PLAYER_ROW_TEAM, own_y = y->flags & PLAYER_ROW_TEAM;
    if (own_x != own_y) return own_x ? -1 : 1;
    return compare_strings_case_insensitive(x->figures.name, y->figures.name);
}

void finish_standings_row(standings_row &row, i16 place, u32 value_alive, u32 value_lost, i32 score)
{
    // Places count from 0, so place 0 is shown as "1. ".
    std::snprintf(row.place, sizeof(row.place), "%d. ", int(place) + 1);
    // Has to come before the comparison below, which reads the percentage text it fills in.
    format_scoreboard_figures(&row.figures, value_alive, value_lost, score);
    // Widened so a full side lines up with the two-digit ones.
    if (std::strcmp(row.figures.percentage, "100%") == 0)
        std::snprintf(row.figures.percentage, sizeof(row.figures.percentage), "  100%%");
}

void colours_of(standings_row &row, const player_data *player)
{
    // The colours of the row then stay as the caller initialized them, at zero.
    if (!player) return;
    std::memcpy(row.figures.primary_colour, player->appearance.primary_colour, sizeof(row.figures.primary_colour));
    std::memcpy(row.figures.secondary_colour, player->appearance.secondary_colour,
                sizeof(row.figures.secondary_colour));
}

// Adds a row for each team, then one for each player, reading the current statistics. Either table
// may be absent, and its rows are then left out. The order of adding does not matter, because
// refresh_standings sorts afterwards.
void add_standings_rows(list_box *list)
{
    const team_statistics *teams = get_team_statistics();
    const player_statistics *players = get_player_statistics();
    if (teams)
        for (i16 k = 0; k < get_team_count(); k++) {
            const team_statistics &ts = teams[k];
            const team_data *team = get_team_data(ts.team_index);
            // A team that began without players gets no row.
            if (!team || team->initial_player_count <= 0) continue;
            standings_row row = {};
            row.figures.team = ts.team_index;
            row.figures.player = team->captain;
            copy_text_whole_characters(row.figures.name, sizeof(row.figures.name), get_team_display_name(ts.team_index));
            finish_standings_row(row, ts.place, ts.value_alive, ts.value_lost, ts.score);
            // A team has no colours of its own here; it borrows its captain's.
            colours_of(row, get_player_data(team->captain));
            row.team = ts.team_index;
            row.flags = PLAYER_ROW_TEAM;
            // The final false makes team rows unselectable; the player rows below pass true.
            add_list_row(&row, sizeof(row), list, ROW_HEIGHT, false);
        }
    if (players)
        for (i16 k = 0; k < get_player_count(); k++) {
            const player_statistics &ps = players[k];
            const player_data *player = get_player_data(ps.player_index);
            if (!player || (player->flags & PLAYER_NOT_PLAYING)) continue;
            standings_row row = {};
            // The figures carry -1 because the row stands for a player, while row.team below keeps
            // the real team for sorting.
            row.figures.team = -1;
            row.figures.player = ps.player_index;
            i32 length = bounded_string_length(player->appearance.player_name, NAME_BYTES);
            std::memcpy(row.figures.name, player->appearance.player_name, std::size_t(length));
            row.figures.name[length] = 0;
            finish_standings_row(row, ps.place, ps.value_alive, ps.value_lost, i32(ps.score));
            colours_of(row, player);
            // The row's flags stay zero, which is what places it after its team's own row.
            row.team = player->team;
            add_list_row(&row, sizeof(row), list, ROW_HEIGHT, true);
        }
}

// Rebuilds the rows where the reader left them.
void refresh_standings(list_box *list, player_list_owner *owner)
{
    // Read before the rows are deleted and put back once the new ones are in and sorted.
    i32 scroll = list->scroll;
    delete_list_rows(list->row_count, 0, list);
    add_standings_rows(list);
    sort_list(list);
    scroll_list_to(list, scroll);
    // Stamped after the rebuild, so the interval runs from the end of one refresh to the start of
    // the next.
    owner->last_refresh = now();
}

void draw_standings_row(bitmap *target, const rectangle *area, const rectangle *clip, const void *data, u16 size,
                        i16 font, u16 flags)
{
    const standings_row *row = standings_of(data, size);
    if (!target || !area || !row) return;
    const u16 *c = row->figures.primary_colour;
    rgb_color colour = {c[0], c[1], c[2], 0};
    if (flags & ROW_SELECTED) {
        rgb_color fill = {65278, 63993, 53456, 0};
        fill_bitmap_rectangle(target, &fill, area, clip, 0, nullptr);
    }
    rgb_color text = colour;
    // On a bar filled with the team's colour, text of that same colour could not be read, so the
    // interface's text colour is used. Player rows keep their own colour.
    if (row->flags & PLAYER_ROW_TEAM) {
        fill_bitmap_rectangle(target, &colour, area, clip, 16384, get_transparency_table(0));
        get_interface_color(&text, 0);
    }
    // Place, name, then the percentage and the score in right-hand columns.
    i16 width = i16(area->right - area->left);
    // The columns are shares of the width. In a row 320 wide the place takes 0 to 40, the name 40
    // to 200, the percentage 200 to 260 and the score 260 to 320.
    rectangle place = *area, name = *area, share = *area, score = *area;
    place.right = i16(area->left + width / 8);
    name.left = place.right;
    name.right = i16(area->left + width * 5 / 8);
    share.left = name.right;
    share.right = i16(area->left + width * 13 / 16);
    score.left = share.right;
    draw_text(target, nullptr, &place, clip, font, -1, &text, row->place, TEXT_VERTICALLY_CENTERED, 0);
    draw_text(target, nullptr, &name, clip, font, -1, &text, row->figures.name, TEXT_VERTICALLY_CENTERED, 0);
    draw_text(target, nullptr, &share, clip, font, -1, &text, row->figures.percentage, TEXT_VERTICALLY_CENTERED, 0);
    draw_text(target, nullptr, &score, clip, font, -1, &text, row->figures.score, TEXT_VERTICALLY_CENTERED, 0);
}

// Zeroed apart from signature and timed, so display_flags starts with no option set. Returns null
// when memory runs out, which callers have to allow for.
player_list_owner *new_owner(bool timed)
{
    player_list_owner *owner = static_cast<player_list_owner *>(allocate_pointer(sizeof(player_list_owner)));
    if (!owner) return nullptr;
    std::memset(owner, 0, sizeof(*owner));
    owner->signature = OWNER_SIGNATURE;
    owner->timed = timed ? 1 : 0;
    return owner;
}

}  // namespace

// Passes messages on to list_control_proc where it can and adds the owner record, the two row
// styles and the timed refresh around it.
uintptr_t player_list_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        // The list item keeps no type code: a 'plig' is known from its owner record.
        uintptr_t result = list_control_proc(message, window, id, data);
        // The owner must be in place before the initialize message, which reads its timed flag to
        // choose the row style. Other types get their owner at initialization.
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        if (result && creation && creation->definition && creation->definition->type == 'plig')
            reinterpret_cast<list_item *>(result)->owner_data = new_owner(true);
        return result;
    }
    case control_message_wants_idle: {
        player_list_owner *owner = owner_of(window, id);
        return owner && owner->timed ? 1 : 0;
    }
    // Returns 1 only when the rows were rebuilt. The age is an unsigned difference: a last refresh
    // at 0xFFFFFFF0 and a clock of 0x10 give 32 ms. An age equal to the interval still waits.
    case control_message_idle: {
        player_list_owner *owner = owner_of(window, id);
        list_box *list = player_list(window, id);
        if (!owner || !owner->timed || !list) return 0;
        // Unsigned, so the wrap of the tick count every 49 days changes nothing.
        if (u32(now() - owner->last_refresh) <= STANDINGS_REFRESH_MS) return 0;
        refresh_standings(list, owner);
        return 1;
    }
    // The base procedure runs first and the list is set up afterwards, so these settings override
    // its own.
    case control_message_initialize: {
        uintptr_t result = list_control_proc(message, window, id, data);
        list_box *list = player_list(window, id);
        if (!list) return result;
        set_list_font(list, get_interface_font(2));
        list->default_row_height = ROW_HEIGHT;
        list->horizontal_margin = 2;
        list->vertical_margin = 2;
        list->flags &= u16(~(LIST_TAKES_FOCUS | LIST_BACKDROP));
        list->flags |= LIST_CLICK_DESELECTS | LIST_ALL_SELECTABLE;
        list->draw = draw_player_row;
        list->compare = compare_player_rows;
        // Leaves the timed owner of a 'plig' alone. If the allocation fails the list goes on
        // without an owner, and insert_player_rows then takes the display flags as 0.
        if (!owner_of(window, id))
            if (player_list_owner *owner = new_owner(false)) set_list_item_owner_data(window, id, owner);
        // Compare is switched before the refresh, because the first fill is already sorted with
        // it.
        if (player_list_owner *owner = owner_of(window, id); owner && owner->timed) {
            list->draw = draw_standings_row;
            list->compare = compare_standings_rows;
            refresh_standings(list, owner);
        }
        return result;
    }
    // The owner is disposed of here while the list item can still be reached, and its pointer is
    // cleared before the base procedure takes over the destruction.
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            void *owner = reinterpret_cast<list_item *>(*private_data)->owner_data;
            if (owner) dispose_pointer(owner);
            reinterpret_cast<list_item *>(*private_data)->owner_data = nullptr;
        }
        return list_control_proc(message, window, id, data);
    }
    default:
        return list_control_proc(message, window, id, data);
    }
}

// One player's rows (and its team bar when it captains), unsorted.
static void insert_player_rows(dialog *window, i16 item, list_box *list, const network_player_data *player, u32 key,
                               u32 extra, bool selectable)
{
    // Any rows already under this key go first, bar included, so adding a known key replaces it
    // and leaves no duplicate.
    delete_key(list, key);
    player_list_row row = {};
    row.player = *player;
    player_list_owner *owner = owner_of(window, item);
    u16 display = owner ? owner->display_flags : 0;
    i16 field = row.player.appearance.words[2];
    // Unless the field is marked as kept, it is overwritten with a value chosen by the owner's
    // display flags. With both flags set, the bytes of raw_30 win over word_28; with neither, the
    // field becomes 65535.
    if (field != PLAYER_FIELD_KEPT) {
        // Byte 30 travels in the sender's order: read as it lies.
        u16 from_30;
        std::memcpy(&from_30, row.player.raw_30, sizeof(from_30));
        u16 value = (display & PLAYER_FIELD_FROM_30) ? from_30
                    : (display & PLAYER_FIELD_FROM_28) ? u16(row.player.word_28)
                                                       : u16(65535);
        row.player.appearance.words[2] = value;
    }
    row.key = key;
    row.extra = extra;
    row.flags = u16((selectable ? PLAYER_ROW_SELECTABLE : 0) | (key == 0 ? PLAYER_ROW_KEY_ZERO : 0));
    // Adding an unselectable row also clears the current selection.
    if (!selectable) deselect_list_rows(list);
    add_list_row(&row, sizeof(row), list, ROW_HEIGHT, selectable);
    // A player who is their own captain gets a second row with the same record and key, told apart
    // by the team flag. Both have a sort key of 0 until sort_player_list runs, so callers must
    // sort after inserting.
    if (row.player.captain_identifier == row.player.player_identifier) {
        row.flags |= PLAYER_ROW_TEAM;
        add_list_row(&row, sizeof(row), list, ROW_HEIGHT, selectable);
    }
}

void add_player_list_row(dialog *window, i16 item, const network_player_data *player, u32 key, u32 extra,
                         bool selectable)
{
    list_box *list = player_list(window, item);
    if (!list || !player) return;
    insert_player_rows(window, item, list, player, key, extra, selectable);
    sort_player_list(list);
    redraw_dialog_item(window, item);
}

void add_player_list_rows(dialog *window, i16 item, const player_list_entry *entries, i32 count)
{
    list_box *list = player_list(window, item);
    if (!list || !entries || count <= 0) return;
    // Entries without a player are skipped. Sorting waits until all are in, since each sort walks
    // the whole list and allocates an array.
    for (i32 i = 0; i < count; i++)
        if (entries[i].player)
            insert_player_rows(window, item, list, entries[i].player, entries[i].key, entries[i].extra,
                               entries[i].selectable);
    sort_player_list(list);
    redraw_dialog_item(window, item);
}

// Replaces the record in the player's row and in the bar if there is one. Keys and flags stay, and
// no bar is added or removed. An unknown key changes no record.
void update_player_list_row(dialog *window, i16 item, const network_player_data *player, u32 key)
{
    list_box *list = player_list(window, item);
    if (!list || !player) return;
    for (bool team : {false, true})
        if (player_list_row *row = row_at(list, find_key(list, key, team))) row->player = *player;
    sort_player_list(list);
    redraw_dialog_item(window, item);
}

void delete_player_list_key(dialog *window, i16 item, u32 key)
{
    list_box *list = player_list(window, item);
    if (!list) return;
    delete_key(list, key);
    // Positions shift when a player goes, so the remaining rows get new sort keys.
    sort_player_list(list);
    redraw_dialog_item(window, item);
}

void delete_player_list_rows(dialog *window, i16 item)
{
    list_box *list = player_list(window, item);
    if (!list) return;
    delete_list_rows(list->row_count, 0, list);
    redraw_dialog_item(window, item);
}

void select_player_list_key(dialog *window, i16 item, u32 key)
{
    list_box *list = player_list(window, item);
    if (!list) return;
    i32 at = find_key(list, key, false);
    // Checked before deselecting, so an unknown key leaves the present selection alone.
    if (at == NONE) return;
    deselect_list_rows(list);
    select_list_row(true, at, list);
    redraw_dialog_item(window, item);
}

// Returns 0 when nothing is selected, but a row may also have key 0. A selected bar gives the key
// it shares with its captain.
u32 get_player_list_selected_key(dialog *window, i16 item)
{
    list_box *list = player_list(window, item);
    i32 at = 0;
    if (!list || !find_selected_row(false, &at, list)) return 0;
    player_list_row *row = row_at(list, at);
    return row ? row->key : 0;
}

// The index is a position in the sorted list and counts team bars too; out of range gives 0.
u32 get_player_list_row_key(dialog *window, i16 item, i32 index)
{
    player_list_row *row = row_at(player_list(window, item), index);
    return row ? row->key : 0;
}

// Writes captain only on success, and accepts null there when just the kind of row matters.
bool get_player_list_team_row(dialog *window, i16 item, i32 index, u32 *captain)
{
    player_list_row *row = row_at(player_list(window, item), index);
    if (!row || !(row->flags & PLAYER_ROW_TEAM)) return false;
    if (captain) *captain = row->player.captain_identifier;
    return true;
}

// Hands out a copy, which stays usable after the rows change. With a null player it only tests for
// the key, which is how player_list_has_key uses it.
bool get_player_list_record(dialog *window, i16 item, u32 key, network_player_data *player)
{
    list_box *list = player_list(window, item);
    player_list_row *row = list ? row_at(list, find_key(list, key, false)) : nullptr;
    if (!row) return false;
    if (player) *player = row->player;
    return true;
}

bool player_list_has_key(dialog *window, i16 item, u32 key)
{
    return get_player_list_record(window, item, key, nullptr);
}

bool player_list_draws_teams(dialog *window, i16 item)
{
    list_box *list = player_list(window, item);
    if (!list) return false;
    for (i32 i = 0; i < list->row_count; i++)
        if (player_list_row *row = row_at(list, i); row && (row->flags & PLAYER_ROW_TEAM)) return true;
    return false;
}

// The flags are applied when a row is inserted, so set them before adding; rows already in the
// list keep the value they were given.
void set_player_list_flags(dialog *window, i16 item, u16 flags)
{
    if (!player_list(window, item)) return;
    if (player_list_owner *owner = owner_of(window, item)) owner->display_flags = flags;
    redraw_dialog_item(window, item);
}

// Sets or clears the mark on player rows and bars alike. It asks for no redraw, so a caller that
// wants the change seen has to request one.
void set_player_list_row_marks(dialog *window, i16 item, bool clear)
{
    list_box *list = player_list(window, item);
    if (!list) return;
    for (i32 i = 0; i < list->row_count; i++)
        if (player_list_row *row = row_at(list, i)) row->flags = u16(clear ? row->flags & ~PLAYER_ROW_MARK : row->flags | PLAYER_ROW_MARK);
}

// Returns the owner pointer without checking procedure or signature, so the caller must know which
// kind of list it is asking about.
void *get_list_control_data(dialog *window, i16 item)
{
    return get_list_item_owner_data(window, item);
}
