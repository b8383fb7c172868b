/*
 * Turns the end-of-game player and team records into the rows, cell texts, colours and column
 * widths of two list-box tables. A fill call measures the headings, clears the old rows, adds the
 * new ones and widens the columns to their texts; the header, row and layout functions then read
 * the widths it left behind. Those widths live in two arrays shared through the whole unit, so a
 * fill has to come before the first drawing. Measuring and drawing call the same format functions,
 * which keeps a column as wide as the text later put in it. Colours are chosen per row, so that
 * text keeps its contrast on a player's own colour.
 */
#include "interface/statistics_tables.h"

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/rectangles.h"
#include "dialogs/statistics_controls.h"
#include "foundation/string_lists.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstdio>
#include <cstring>

namespace {

// Counted into a column's width by widen and taken off the cell's right edge by draw_cell; the two
// must use the same value or texts get shortened.
constexpr i16 COLUMN_GAP = 5;
constexpr i16 PLAYER_FIRST_COLUMN_WIDTH = 40;
constexpr i16 NAME_COLUMN_WIDTH = 90;
// Long names widen their column this far; beyond it they are shortened.
constexpr i16 NAME_COLUMN_MAXIMUM = 160;
// The one-pixel shadow the cells' text is drawn with.
constexpr i16 SHADOW_WIDTH = 1;
constexpr u16 ROW_TRANSLUCENCY = 32768;
constexpr u16 TEXT_FLAGS = TEXT_CENTERED | TEXT_VERTICALLY_CENTERED | TEXT_SHADOW;
constexpr u16 NAME_TEXT_FLAGS = TEXT_VERTICALLY_CENTERED | TEXT_SHADOW;
// Room for a 31-character name with its terminator, and for the numbers; the format functions take
// this size and cut what is longer.
constexpr i32 CELL_SIZE = 64;
// Copying a name stops here even without a terminator, so a completely filled name field is not
// read past this length.
constexpr i32 NAME_LENGTH = 31;
constexpr rgb_color WHITE = {0xFFFF, 0xFFFF, 0xFFFF, 0};
constexpr rgb_color GREY = {0x8000, 0x8000, 0x8000, 0};
constexpr rgb_color BLACK = {0, 0, 0, 0};
// White text on a row's field at this or more leaves room for the 5-bit
// blending and the anti-aliased edges of the letters; the 4.5:1 a text needs
// is reached either way.
constexpr double DARK_FIELD_CONTRAST = 6.0;

// 'in01' strings over the player table's columns.
constexpr i16 PLAYER_HEADER_STRINGS[PLAYER_TABLE_COLUMNS] = {1, 0, 5, 6, 7, 2, 3, 4};
// 'in02' strings over the team table's columns, by bit (the first column's is by game type).
constexpr i16 TEAM_HEADER_STRINGS[8] = {-1, 0, 1, 2, 3, 4, 5, 6};
constexpr i16 TEAM_CLOCK_FORMAT_STRING = 7;
constexpr i16 TEAM_SCORED_STRING = 11;

// Widths with the gap included, as the last fill left them. They are zero before the first fill,
// and draw_cell draws nothing in a column of width zero.
i16 player_widths[PLAYER_TABLE_COLUMNS];
// Indexed by column bit number (TEAM_COLUMN_NAME, 0x2, is entry 1), with entries for hidden
// columns too; readers must skip those by the column mask.
i16 team_widths[8];

i16 table_font() { return get_interface_font(0); }

// The room a text needs in a cell to be drawn whole: the text drawer keeps
// the font's inset free and shortens anything wider, and the shadow lies one
// pixel beyond the letters.
i16 text_width(const char *text)
{
    // A missing or empty text measures 0, so widen asks for no more than the gap on its behalf.
    if (!text || !*text) return 0;
    i32 width = get_text_width(table_font(), i32(std::strlen(text)), text) + SHADOW_WIDTH;
    if (const font_definition *font = get_font(table_font())) width += font->inset;
    // The cap keeps the cast in range and leaves room for widen to add the gap: 30005 still fits
    // 16 bits.
    return i16(width > 30000 ? 30000 : width);
}

// A negative string index stands for a column without a heading and gives NULL, which the
// measuring and drawing helpers accept.
const char *header_text(tag list_tag, i16 string)
{
    if (string < 0) return nullptr;
    return get_string_from_list(get_string_list(list_tag), string);
}

// Grows a width, never shrinks it: a text of 60 pixels needs 65, which raises a width of 40 but
// leaves one of 70 alone. The maximum limits what this text may ask for, not the column, so a
// wider heading measured earlier keeps its width.
void widen(i16 *width, const char *text, i16 maximum = 30000)
{
    i16 needed = i16(text_width(text) + COLUMN_GAP);
    if (needed > maximum) needed = maximum;
    if (needed > *width) *width = needed;
}

// Searches by the player_index stored in the record, so callers need not assume that a record's
// position equals the player's index. The result points into the statistics array itself.
const player_statistics *find_player_entry(i16 player)
{
    const player_statistics *entries = get_player_statistics();
    if (!entries) return nullptr;
    i16 count = get_statistics_player_count();
    for (i16 i = 0; i < count && i < MAXIMUM_PLAYERS; i++)
        if (entries[i].player_index == player) return &entries[i];
    return nullptr;
}

// The team counterpart of find_player_entry, matching on the stored team_index; NULL when there
// are no records or none names the team.
const team_statistics *find_team_entry(i16 team)
{
    const team_statistics *entries = get_team_statistics();
    if (!entries) return nullptr;
    i16 count = get_statistics_team_count();
    for (i16 i = 0; i < count && i < MAXIMUM_TEAMS; i++)
        if (entries[i].team_index == team) return &entries[i];
    return nullptr;
}

// A player in use who plays, or NULL; indices outside the table are nobody.
const player_data *counted_player(i16 player)
{
    if (player < 0 || player >= MAXIMUM_PLAYERS) return nullptr;
    const player_data *data = get_statistics_player(player);
    // Players flagged as not playing are treated like missing ones, which keeps them out of the
    // member counts and out of both tables.
    if (!data || (data->flags & PLAYER_NOT_PLAYING)) return nullptr;
    return data;
}

void copy_name(const char *name, char *text, i32 size)
{
    // Without room for a terminator nothing is written. Otherwise the result is terminated: a size
    // of 10 keeps at most 9 characters, a size of 64 at most 31.
    if (size <= 0) return;
    i32 length = 0;
    while (length < NAME_LENGTH && length < size - 1 && name[length]) length++;
    std::memcpy(text, name, size_t(length));
    text[length] = 0;
}

// Pins large values instead of letting them wrap: 70000 shows as 65535, where a plain 16-bit cast
// would show 4464.
u32 within_u16(u32 value) { return value > 65535 ? 65535 : value; }

// Falls back to type 0 when there is no game, so widths and columns can still be worked out.
u16 current_game_type() { return game_globals ? game_globals->network_game_type : 0; }

// Damage percentages need something to divide by.
bool damage_shown() { return total_player_damage() >= 1 && total_team_damage() >= 1; }

rgb_color colour_of(const u16 *words) { return {words[0], words[1], words[2], 0}; }

// The row's colour shows at half strength over a field of its own, so that
// what the text stands on does not hang on the art behind the list: over
// black, with white text, when white reads well on the colour so darkened;
// else (a light colour) over white, with black text. Returns the text colour.
rgb_color fill_row(bitmap *target, const rectangle *row_area, const rectangle *clip, const rgb_color &colour)
{
    // Halving each channel predicts what the half-strength fill leaves over black (0xC000 becomes
    // 0x6000), so the contrast is tested on the field the text will really stand on.
    const rgb_color darkened = {u16(colour.red / 2), u16(colour.green / 2), u16(colour.blue / 2), 0};
    const bool dark = color_contrast(&WHITE, &darkened) >= DARK_FIELD_CONTRAST;
    // The plain field has to go down first: the second fill blends with what is already there, and
    // would otherwise mix in the picture behind the list.
    fill_bitmap_rectangle(target, dark ? &BLACK : &WHITE, row_area, clip, 0, nullptr);
    fill_bitmap_rectangle(target, &colour, row_area, clip, ROW_TRANSLUCENCY, get_transparency_table(0));
    return dark ? WHITE : BLACK;
}

// Black letters go without the shadow, which would only thicken them.
void draw_cell(bitmap *target, const rectangle *row_area, const rectangle *clip, i32 left, i16 width,
               const char *text, u16 flags, const rgb_color &colour = WHITE)
{
    if (!text || !*text) return;
    rectangle cell = *row_area;
    cell.left = i16(left);
    // The gap stays free on the right: left 100 and width 65 give a cell from 100 to 160, the 60
    // pixels that the text was measured at.
    cell.right = i16(left + width - COLUMN_GAP);
    // A column no wider than the gap has no room for text; this also covers widths still at zero
    // before a fill.
    if (cell.right <= cell.left) return;
    if (colour.red == 0 && colour.green == 0 && colour.blue == 0) flags &= u16(~TEXT_SHADOW);
    draw_text(target, nullptr, &cell, clip, table_font(), -1, &colour, text, flags, 0);
}

// Fills the column whose meaning depends on the game type. It returns false for a blank cell;
// player lines are blank here, as the figure belongs to the team.
bool format_first_column(const team_statistics_row &row, char *text, i32 size)
{
    if (row.kind != TEAM_ROW_TEAM) return false;
    const team_statistics *entry = find_team_entry(row.team);
    if (!entry) return false;
    switch (current_game_type()) {
    case 0:
        // Integer division drops the remainder towards zero: 1250 shows as 12 and -250 as -2.
        std::snprintf(text, size_t(size), "%d", entry->net_damage / 100);
        return true;
    case 1: case 2: case 5: case 6: {
        // For these types the score acts as a yes or no: nonzero shows a fixed word from the
        // string list, zero leaves the cell blank.
        if (!entry->score) return false;
        const char *scored = header_text('in02', TEAM_SCORED_STRING);
        if (!scored) return false;
        std::snprintf(text, size_t(size), "%s", scored);
        return true;
    }
    case 3: case 4: {
        const team_data *team = get_statistics_team(row.team);
        u32 groups = team ? team->slot_mask : 0;
        // Nine positions and the terminator need ten bytes; a smaller buffer is refused rather
        // than half filled.
        if (size < 10) return false;
        // Bits 0 to 8 become the digits 1 to 9 at fixed positions, with a space for a clear bit: a
        // mask of 0x5 gives "1 3" followed by six spaces.
        for (i32 b = 0; b < 9; b++) text[b] = (groups & (1u << b)) ? char('1' + b) : ' ';
        text[9] = 0;
        return true;
    }
    case 7: case 8: case 10: case 11: case 12:
        if (!entry->score) return false;
        std::snprintf(text, size_t(size), "%d", entry->score);
        return true;
    case 9:
        // The score is read as ticks here. A missing format string is no obstacle, as the clock
        // function has a default of its own. Zero is shown too, unlike in the score cases above.
        format_statistics_clock(header_text('in02', TEAM_CLOCK_FORMAT_STRING), entry->score, text, size);
        return true;
    default:
        return false;
    }
}

// Starts the widths afresh from the headings and the usual minimums, so a long text from an
// earlier fill does not keep its column wide. The fill then widens them row by row.
void compute_player_widths()
{
    for (i16 c = 0; c < PLAYER_TABLE_COLUMNS; c++) {
        player_widths[c] = 0;
        widen(&player_widths[c], header_text('in01', PLAYER_HEADER_STRINGS[c]));
    }
    // The damage and the name columns start at their usual widths and grow to their texts.
    if (player_widths[0] < PLAYER_FIRST_COLUMN_WIDTH) player_widths[0] = PLAYER_FIRST_COLUMN_WIDTH;
    if (player_widths[1] < NAME_COLUMN_WIDTH) player_widths[1] = NAME_COLUMN_WIDTH;
}

void compute_team_widths()
{
    u16 type = current_game_type();
    for (i16 b = 0; b < 8; b++) {
        team_widths[b] = 0;
        widen(&team_widths[b], header_text('in02', TEAM_HEADER_STRINGS[b]));
    }
    i16 first_header = -1;
    const char *sample = get_team_first_column(type, &first_header);
    // The loop's value for the first column is dropped, because its sample and heading come from
    // the game type. Without a sample the width stays 0 and the column takes no space.
    team_widths[0] = 0;
    if (sample) {
        widen(&team_widths[0], sample);
        widen(&team_widths[0], header_text('in02', first_header));
    }
    if (team_widths[1] < NAME_COLUMN_WIDTH) team_widths[1] = NAME_COLUMN_WIDTH;
}

}  // namespace

// ---------------------------------------------------------------- figures

u16 get_team_statistics_columns(u16 network_game_type)
{
    // The two time columns are left out: the records keep no such times.
    constexpr u16 times = TEAM_COLUMN_TIME | TEAM_COLUMN_SECOND_TIME;
    // With the time bits (0x0C) masked off, just two sets remain: 0xF3 for the first and third
    // group, and 0x73, which lacks the units lost, for types 1 and 2 and the default.
    switch (network_game_type) {
    case 0: case 5: case 6: case 9: case 11: case 12: case 13:
        return u16(0xF3 & ~times);
    case 1: case 2:
        return u16(0x7F & ~times);
    case 3: case 4: case 7: case 8:
        return u16(0xF7 & ~times);
    default:
        return u16(0x73 & ~times);
    }
}

i16 count_team_players(i16 team)
{
    // Without this test a negative team would match players whose starting_team holds the same
    // negative value.
    if (team < 0) return 0;
    i16 count = 0;
    for (i16 p = 0; p < get_statistics_player_count() && p < MAXIMUM_PLAYERS; p++) {
        const player_data *player = counted_player(p);
        if (player && player->starting_team == team) count++;
    }
    return count;
}

// Summed in 64 bits, so that large 32-bit damages cannot overflow the total. Damage is a net
// figure and the sum may be zero or negative; damage_shown therefore asks for at least 1.
i64 total_player_damage()
{
    const player_statistics *entries = get_player_statistics();
    if (!entries) return 0;
    i64 total = 0;
    for (i16 i = 0; i < get_statistics_player_count() && i < MAXIMUM_PLAYERS; i++) total += entries[i].net_damage;
    return total;
}

i64 total_team_damage()
{
    // No records count as a total of 0, which makes damage_shown false and blanks the damage
    // column.
    const team_statistics *entries = get_team_statistics();
    if (!entries) return 0;
    i64 total = 0;
    for (i16 i = 0; i < get_statistics_team_count() && i < MAXIMUM_TEAMS; i++) total += entries[i].net_damage;
    return total;
}

// With players 0 and 2 in team 0 and player 1 in team 1, the rows are: line of team 0, player 0,
// player 2, player 1. Rows beyond the maximum are dropped without notice.
i16 build_team_statistics_rows(team_statistics_row *rows, i16 maximum)
{
    i16 count = 0;
    for (i16 team = 0; team < get_statistics_team_count() && team < MAXIMUM_TEAMS; team++) {
        i16 members = count_team_players(team);
        // A team line appears from two members on; a lone player stands for the team, without a
        // line above.
        if (members >= 2 && count < maximum) rows[count++] = {-1, team, TEAM_ROW_TEAM};
        for (i16 p = 0; p < get_statistics_player_count() && p < MAXIMUM_PLAYERS; p++) {
            const player_data *player = counted_player(p);
            if (player && player->starting_team == team && count < maximum) rows[count++] = {p, team, TEAM_ROW_PLAYER};
        }
    }
    return count;
}

const char *get_team_first_column(u16 network_game_type, i16 *header_string)
{
    i16 header = -1;
    const char *sample = nullptr;
    switch (network_game_type) {
    case 0: header = 5; sample = "-123456-"; break;
    case 1: case 2: case 5: case 6: case 13: sample = "-123-"; break;
    case 3: header = 10; sample = "--123456789--"; break;
    case 4: header = 9; sample = "--123456789--"; break;
    case 7: case 8: case 10: case 11: case 12: sample = "-123456-"; break;
    case 9: header = 8; sample = "-99:99-"; break;
    default: break;
    }
    if (header_string) *header_string = header;
    return sample;
}

// Walks the format by hand instead of passing it to snprintf, because it comes from data and could
// ask for arguments that do not exist. With the default format, 2745 ticks are 91 seconds and give
// "1:31".
void format_statistics_clock(const char *format, i32 ticks, char *text, i32 size)
{
    if (!text || size <= 0) return;
    text[0] = 0;
    // Negative times show as zero; otherwise the remainder below could be negative and print a
    // sign after the colon.
    if (ticks < 0) ticks = 0;
    i32 seconds = ticks / 30;
    i32 values[2] = {seconds / 60, seconds % 60};
    i32 used = 0, next = 0;
    auto put = [&](char c) {
        // The last byte is kept for the terminator; characters that no longer fit are dropped.
        if (used < size - 1) text[used++] = c;
    };
    for (const char *s = format ? format : "%d:%02d"; *s; s++) {
        if (*s != '%') {
            put(*s);
            continue;
        }
        if (s[1] == '%') {
            put('%');
            s++;
            continue;
        }
        // Flags and a width of at most two digits, then d or i.
        const char *c = s + 1;
        // Of the flags, just 0 has an effect (padding with zeros); -, + and space are stepped over
        // and ignored.
        bool zero = false;
        while (*c == '0' || *c == '-' || *c == '+' || *c == ' ') zero |= *c++ == '0';
        i32 width = 0;
        for (i32 k = 0; k < 2 && *c >= '0' && *c <= '9'; k++) width = width * 10 + (*c++ - '0');
        // An unknown conversion, or a third one when both values are used up, is copied literally:
        // the percent sign goes out here and the loop then copies what follows it.
        if ((*c != 'd' && *c != 'i') || next >= 2) {
            put('%');
            continue;
        }
        // The two-digit limit allows widths up to 99, but snprintf cuts the field to 15 characters
        // to fit this buffer.
        char digits[16];
        std::snprintf(digits, sizeof(digits), zero ? "%0*d" : "%*d", width, values[next++]);
        for (const char *d = digits; *d; d++) put(*d);
        // Leaves s on the conversion letter, which the loop's own step then passes.
        s = c;
    }
    text[used] = 0;
}

bool format_player_statistics_cell(const player_statistics *entry, i16 column, char *text, i32 size)
{
    if (!entry || !text || size <= 0) return false;
    // Emptied first, so a caller that gets false still holds a valid, empty string.
    text[0] = 0;
    switch (column) {
    case 0:
        // Divided by 256 and shown with two decimals: 640 gives "2.50".
        std::snprintf(text, size_t(size), "%2.2f", double(entry->net_damage) / 256.0);
        return true;
    case 1: {
        const player_data *player = counted_player(entry->player_index);
        if (!player) return false;
        copy_name(player->appearance.player_name, text, size);
        return true;
    }
    case 2: std::snprintf(text, size_t(size), "%u", within_u16(entry->units_lost)); return true;
    case 3: std::snprintf(text, size_t(size), "%u", within_u16(entry->kills)); return true;
    case 4: std::snprintf(text, size_t(size), "%u", within_u16(entry->score)); return true;
    case 5: std::snprintf(text, size_t(size), "%u", entry->units_alive); return true;
    // Whole hundreds, with the rest cut off: 250 shows as 2.
    case 6: std::snprintf(text, size_t(size), "%u", entry->value_alive / 100); return true;
    case 7: std::snprintf(text, size_t(size), "%u", entry->value_lost); return true;
    default: return false;
    }
}

bool format_team_statistics_cell(const team_statistics_row *row, u16 column, char *text, i32 size)
{
    if (!row || !text || size <= 0) return false;
    text[0] = 0;
    // Columns hidden for the game type are refused before a record is looked up, so this agrees
    // with the mask that header and layout use.
    if (!(get_team_statistics_columns(current_game_type()) & column)) return false;
    if (column == TEAM_COLUMN_FIRST) return format_first_column(*row, text, size);

    // Team lines read the team record, player lines the player's.
    u32 units_alive, kills, units_lost;
    i32 net_damage;
    if (row->kind == TEAM_ROW_TEAM) {
        const team_statistics *entry = find_team_entry(row->team);
        if (!entry) return false;
        units_alive = entry->units_alive, kills = entry->kills, units_lost = entry->units_lost;
        net_damage = entry->net_damage;
    } else {
        const player_statistics *entry = find_player_entry(row->player);
        if (!entry) return false;
        units_alive = entry->units_alive, kills = entry->kills, units_lost = entry->units_lost;
        net_damage = entry->net_damage;
    }
    switch (column) {
    case TEAM_COLUMN_NAME: {
        // A team has no name of its own here: its line shows the team_name kept by its captain,
        // while a player line shows that player's own name.
        i16 owner = row->kind == TEAM_ROW_TEAM ? get_team_captain(row->team) : row->player;
        const player_data *player = counted_player(owner);
        // A captain who does not play is rejected by counted_player but still names the team. The
        // range is tested again because this lookup goes round the check made there.
        if (!player && row->kind == TEAM_ROW_TEAM && owner >= 0 && owner < MAXIMUM_PLAYERS) player = get_statistics_player(owner);
        if (!player) return false;
        copy_name(row->kind == TEAM_ROW_TEAM ? player->appearance.team_name : player->appearance.player_name, text, size);
        return true;
    }
    case TEAM_COLUMN_UNITS_ALIVE: std::snprintf(text, size_t(size), "%u", units_alive); return true;
    case TEAM_COLUMN_KILLS: std::snprintf(text, size_t(size), "%u", kills); return true;
    case TEAM_COLUMN_DAMAGE:
        // Blank unless the damage totals of both the players and the teams reach 1; the sums are
        // taken anew for each such cell.
        if (!damage_shown()) return false;
        std::snprintf(text, size_t(size), "%d", net_damage / 100);
        return true;
    case TEAM_COLUMN_UNITS_LOST: std::snprintf(text, size_t(size), "%u", units_lost); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- layout

i16 get_statistics_table_layout(i16 kind, statistics_column *columns, i16 maximum)
{
    i16 count = 0;
    i16 left = 0;
    if (kind == 0) {
        for (i16 c = 0; c < PLAYER_TABLE_COLUMNS && count < maximum; c++) {
            columns[count++] = {left, player_widths[c], header_text('in01', PLAYER_HEADER_STRINGS[c])};
            left = i16(left + player_widths[c]);
        }
    } else if (kind == 1) {
        const u16 type = current_game_type(), shown = get_team_statistics_columns(type);
        i16 first_header = -1;
        get_team_first_column(type, &first_header);
        for (i16 b = 0; b < 8 && count < maximum; b++) {
            // Hidden columns take neither a slot nor space, so an index into the result is not the
            // column's bit number.
            if (!(shown & (1u << b))) continue;
            columns[count++] = {left, team_widths[b], header_text('in02', b == 0 ? first_header : TEAM_HEADER_STRINGS[b])};
            left = i16(left + team_widths[b]);
        }
    }
    return count;
}

// ---------------------------------------------------------------- player table

void fill_player_statistics_rows(dialog *window, i16 item)
{
    // Widths are reset before the rows are read, since the loop below can only widen them.
    compute_player_widths();
    // The old rows go first, or a second fill would append to them. This also precedes the test
    // for records, so without any the list ends up empty.
    delete_list_item_rows(window, item, get_list_item_row_count(window, item), 0);
    const player_statistics *entries = get_player_statistics();
    if (!entries) return;
    for (i16 i = 0; i < get_statistics_player_count() && i < MAXIMUM_PLAYERS; i++) {
        const player_statistics &entry = entries[i];
        if (!counted_player(entry.player_index)) continue;
        // The complete record is the row's data; draw_player_statistics_row recognises it by its
        // size, so the two must use the same type.
        add_list_item_row(window, item, &entry, sizeof(entry), STATISTICS_TABLE_ROW_HEIGHT, false);
        char text[CELL_SIZE];
        for (i16 c = 0; c < PLAYER_TABLE_COLUMNS; c++)
            if (format_player_statistics_cell(&entry, c, text, CELL_SIZE))
                widen(&player_widths[c], text, c == 1 ? NAME_COLUMN_MAXIMUM : 30000);
    }
}

void draw_player_statistics_header(bitmap *target, const rectangle *area)
{
    if (!target || !area) return;
    // Headings start two pixels inside the area, while cells start at their row's own left edge;
    // changing either moves headings against their columns.
    i32 left = area->left + 2;
    for (i16 c = 0; c < PLAYER_TABLE_COLUMNS; c++) {
        draw_cell(target, area, area, left, player_widths[c], header_text('in01', PLAYER_HEADER_STRINGS[c]),
                  c == 1 ? NAME_TEXT_FLAGS : TEXT_FLAGS);
        left += player_widths[c];
    }
}

void draw_player_statistics_row(bitmap *target, const rectangle *row_area, const rectangle *list_area,
                                const void *data, u16 size, i16, u16)
{
    if (!target || !row_area) return;
    const rectangle *clip = list_area ? list_area : row_area;
    // Data of another size is not a player record, and the row is left undrawn.
    if (!data || size != sizeof(player_statistics)) return;
    // Copied into a local record, so that the alignment of the list's data does not matter.
    player_statistics entry;
    std::memcpy(&entry, data, sizeof(entry));
    const player_data *player = counted_player(entry.player_index);
    // A player who no longer counts gets a plain grey row without text.
    if (!player) {
        fill_row(target, row_area, clip, GREY);
        return;
    }
    const rgb_color ink = fill_row(target, row_area, clip, colour_of(player->appearance.primary_colour));
    i32 left = row_area->left;
    char text[CELL_SIZE];
    for (i16 c = 0; c < PLAYER_TABLE_COLUMNS; c++) {
        if (format_player_statistics_cell(&entry, c, text, CELL_SIZE))
            draw_cell(target, row_area, clip, left, player_widths[c], text, c == 1 ? NAME_TEXT_FLAGS : TEXT_FLAGS, ink);
        // Advances past blank cells too, which keeps the later columns under their headings.
        left += player_widths[c];
    }
}

// ---------------------------------------------------------------- team table

void fill_team_statistics_rows(dialog *window, i16 item)
{
    compute_team_widths();
    delete_list_item_rows(window, item, get_list_item_row_count(window, item), 0);
    // Large enough for the fullest table: each player has one starting team and so one line, and
    // each team adds at most one more.
    team_statistics_row rows[MAXIMUM_PLAYERS + MAXIMUM_TEAMS];
    i16 count = build_team_statistics_rows(rows, i16(MAXIMUM_PLAYERS + MAXIMUM_TEAMS));
    u16 columns = get_team_statistics_columns(current_game_type());
    char text[CELL_SIZE];
    for (i16 r = 0; r < count; r++) {
        // These rows hold indices, not figures: the drawing looks the records up again, so the
        // statistics must still be there when a row is drawn.
        add_list_item_row(window, item, &rows[r], sizeof(rows[r]), STATISTICS_TABLE_ROW_HEIGHT, false);
        for (i16 b = 0; b < 8; b++) {
            u16 column = u16(1u << b);
            if ((columns & column) && format_team_statistics_cell(&rows[r], column, text, CELL_SIZE))
                widen(&team_widths[b], text, b == 1 ? NAME_COLUMN_MAXIMUM : 30000);
        }
    }
}

void draw_team_statistics_header(bitmap *target, const rectangle *area)
{
    if (!target || !area) return;
    u16 type = current_game_type();
    u16 columns = get_team_statistics_columns(type);
    i16 first_header = -1;
    get_team_first_column(type, &first_header);
    i32 left = area->left + 2;
    for (i16 b = 0; b < 8; b++) {
        // Skips the same bits as the rows and get_statistics_table_layout; if one of them
        // differed, the columns after that bit would shift.
        if (!(columns & (1u << b))) continue;
        const char *text = header_text('in02', b == 0 ? first_header : TEAM_HEADER_STRINGS[b]);
        draw_cell(target, area, area, left, team_widths[b], text, b == 1 ? NAME_TEXT_FLAGS : TEXT_FLAGS);
        left += team_widths[b];
    }
}

void draw_team_statistics_row(bitmap *target, const rectangle *row_area, const rectangle *list_area,
                              const void *data, u16 size, i16, u16)
{
    if (!target || !row_area) return;
    const rectangle *clip = list_area ? list_area : row_area;
    if (!data || size != sizeof(team_statistics_row)) return;
    team_statistics_row row;
    std::memcpy(&row, data, sizeof(row));

    // The row's colour: the captain's on a team line, the player's otherwise
    // (the second colour inside a team). Indices that name nobody draw grey.
    const player_data *owner = nullptr;
    // Members are counted again at drawing time, by the same rule that gave the team its line; a
    // lone player keeps the primary colour.
    bool in_team = row.team >= 0 && row.team < MAXIMUM_TEAMS && count_team_players(row.team) >= 2;
    if (row.team < 0 || row.team >= MAXIMUM_TEAMS) owner = nullptr;
    else if (row.kind == TEAM_ROW_TEAM) {
        // The captain is fetched without the test for playing, so a team line keeps its colour
        // even if its captain sat out.
        i16 captain = get_team_captain(row.team);
        if (captain >= 0 && captain < MAXIMUM_PLAYERS) owner = get_statistics_player(captain);
    } else owner = counted_player(row.player);
    if (!owner) {
        fill_row(target, row_area, clip, GREY);
        return;
    }
    bool second = row.kind == TEAM_ROW_PLAYER && in_team;
    const rgb_color ink = fill_row(target, row_area, clip,
                                   colour_of(second ? owner->appearance.secondary_colour : owner->appearance.primary_colour));

    u16 columns = get_team_statistics_columns(current_game_type());
    i32 left = row_area->left;
    char text[CELL_SIZE];
    for (i16 b = 0; b < 8; b++) {
        u16 column = u16(1u << b);
        if (!(columns & column)) continue;
        if (format_team_statistics_cell(&row, column, text, CELL_SIZE))
            draw_cell(target, row_area, clip, left, team_widths[b], text, b == 1 ? NAME_TEXT_FLAGS : TEXT_FLAGS, ink);
        left += team_widths[b];
    }
}
