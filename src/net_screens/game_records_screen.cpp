/*
 * Draws and runs two dialog items: a list of network games and a panel on one game.
 * describe_game_row and lay_out_game_row turn a record into texts and rectangles, and
 * draw_game_row paints them. Hosts added to the list go into a ping table shared by the whole
 * program; the idle message sends pings, writes averages back into the rows, sorts again and
 * counts time down. The panel keeps its own record, filled by set_game_info, and builds its texts
 * at each draw. Records come from peers, so player counts, text lengths and list numbers are
 * bounded before use.
 */
#include "net_screens/game_records_screen.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "dialogs/rectangles.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_file_plugins.h"
#include "interface/interface_definition.h"
#include "interface/map_list.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/ping.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "world/mesh.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------- texts

namespace {

// The lists are looked up each time they are needed: a list disposed with the
// map is found again rather than read through a stale index.
const char *list_string(tag code, i32 n)
{
    i16 list = get_string_list(code);
    return get_string_from_list(list, n);
}

bool list_has_string(tag code, i32 n)
{
    // The test to make before list_string with a number from a record, since a peer can send any
    // value; a list not found holds nothing.
    i16 list = get_string_list(code);
    return list != NONE && n >= 0 && n < string_list_count(list);
}

void append_text(char *out, i32 size, const char *text)
{
    // Cuts rather than overflows. With size 8 and "hello" already there, used is 5 and at most 2
    // more characters are copied, leaving the last byte for the terminator. A full buffer is left
    // as it is.
    i32 used = i32(strnlen(out, size_t(size)));
    if (used >= size - 1) return;
    i32 n = i32(strnlen(text, size_t(size - 1 - used)));
    memcpy(out + used, text, size_t(n));
    out[used + n] = 0;
}

// A list string formatted with one text or one number (never as a printf format).
void append_list_string(char *out, i32 size, tag code, i32 n, const tag_text_argument *arguments = nullptr,
    i32 count = 0)
{
    char formatted[512];
    format_tag_text(formatted, sizeof formatted, list_string(code, n), arguments, count);
    append_text(out, size, formatted);
}

void append_ingo(char *out, i32 size, i32 n) { append_list_string(out, size, 'ingo', n); }
void append_ingo_text(char *out, i32 size, i32 n, const char *text)
{
    tag_text_argument argument = {text, 0};
    append_list_string(out, size, 'ingo', n, &argument, 1);
}
void append_ingo_number(char *out, i32 size, i32 n, i32 number)
{
    tag_text_argument argument = {nullptr, number};
    append_list_string(out, size, 'ingo', n, &argument, 1);
}

// A text field from a peer: at most 31 characters whatever its bytes.
void peer_text(char *out, const char *field, size_t field_size)
{
    size_t n = strnlen(field, std::min<size_t>(field_size, 31));
    memcpy(out, field, n);
    out[n] = 0;
}

void map_name_of(const network_game_record *record, char out[32])
{
    // The name of a local file matching the record's mesh tag is preferred; the host's own
    // description stands in when none is found or the name is empty.
    if (!find_tag_file_name_by_checksum(record->parameters.head.mesh_tag, out, 32) || !out[0])
        peer_text(out, record->description, sizeof record->description);
}

u32 option_flags(const network_game_record *record) { return record->parameters.head.parameter_flags; }
u32 game_version(const network_game_record *record) { return record->parameters.head.parameter_words_32[1]; }
bool is_local_network_game(const network_game_record *record)
{
    return game_version(record) == LOCAL_NETWORK_GAME_VERSION;
}

// The game type's name, nothing for a type the list does not hold.
void append_game_type(char *out, i32 size, const network_game_record *record)
{
    u16 type = record->parameters.head.network_game_type;
    if (type == NETWORK_GAME_TYPE_NO_NAME || !list_has_string('innn', type)) return;
    append_ingo_text(out, size, 3, list_string('innn', type));
}

// The player count, read 0..16 whatever a peer sent.
i32 player_count_of(const network_game_record *record)
{
    return std::min<i32>(record->player_count, MAXIMUM_PLAYERS);
}

}  // namespace

// Starts from empty texts, so a part that is skipped stays an empty string; draw_game_row relies
// on this when it tests state. A local network game's body stops after the name.
void describe_game_row(const network_game_record *record, game_row_texts *texts)
{
    memset(texts, 0, sizeof *texts);
    u32 version = game_version(record);
    if (version == 0) {
        snprintf(texts->version, sizeof texts->version, "Kest");
        snprintf(texts->title, sizeof texts->title, "Kest");
    } else if (version == LOCAL_NETWORK_GAME_VERSION) {
        snprintf(texts->version, sizeof texts->version, "LAN");
        snprintf(texts->title, sizeof texts->title, "LAN Game");
    } else {
        char digits[16];
        snprintf(digits, sizeof digits, "%ld", long(version));
        // Versions below 1000 have no digits to pick: they show as they are.
        size_t length = strlen(digits);
        // 1234 shows as "V2.3.4" and 20150 as "Demo 0.1": the first digit is left out here but
        // picks the title below, "Kest Orn" and "Kest2" for these. 999 shows whole.
        if (version <= 9999 && length >= 4)
            snprintf(texts->version, sizeof texts->version, "V%c.%c.%c", digits[1], digits[2], digits[3]);
        else if (version > 9999)
            snprintf(texts->version, sizeof texts->version, "Demo %c.%c", digits[1], digits[2]);
        else
            snprintf(texts->version, sizeof texts->version, "%s", digits);
        const char *title = "Unkown";
        switch (digits[0]) {
        case '1': title = "Kest Orn"; break;
        case '2': title = "Kest2"; break;
        case '3': title = "Kest3"; break;
        case '4': title = "Kest4"; break;
        }
        snprintf(texts->title, sizeof texts->title, "%s", title);
    }

    bool in_progress = record->flags & NETWORK_GAME_RECORD_IN_PROGRESS;
    if (record->parameters.head.game_kind != 0) {
        if (in_progress) {
            // The time is in seconds, as idle_game_list takes one off each second: -1 stands for
            // no count-down, up to 60 has a string without a number, and 150 shows 150 / 60 = 2.
            if (record->time_left == -1) append_ingo(texts->state, sizeof texts->state, 6);
            else if (record->time_left <= 60) append_ingo(texts->state, sizeof texts->state, 18);
            else append_ingo_number(texts->state, sizeof texts->state, 17, record->time_left / 60);
        } else if (!network_game_ping_known(record->ping)) {
            append_text(texts->state, sizeof texts->state, "--");
        } else if (record->ping >= 1000) {
            char seconds[32];
            snprintf(seconds, sizeof seconds, "%.1f", double(record->ping) * 0.001);
            append_ingo_text(texts->state, sizeof texts->state, 1, seconds);
        } else {
            append_ingo_number(texts->state, sizeof texts->state, 0, record->ping);
        }
    }

    char *body = texts->body;
    const i32 size = sizeof texts->body;
    char text[64];
    peer_text(text, record->name, sizeof record->name);
    append_ingo_text(body, size, 2, text);
    append_text(body, size, "\n");
    if (is_local_network_game(record)) return;

    if (record->parameters.head.network_game_type != NETWORK_GAME_TYPE_NO_NAME &&
        list_has_string('innn', record->parameters.head.network_game_type)) {
        append_game_type(body, size, record);
        append_ingo(body, size, 4);
    }
    char map[32];
    map_name_of(record, map);
    append_ingo_text(body, size, 2, map);
    append_text(body, size, "\n");

    i32 count = player_count_of(record);
    if (record->flags & NETWORK_GAME_RECORD_HAS_PASSWORD) append_ingo(body, size, 13);
    if (!in_progress) {
        // A record with this flag has its own count shown as the limit. Otherwise the host's limit
        // is used, so 3 players with a limit of 8 give the pair 3 and 8, and 5 with a limit of 4
        // give 5 and 5.
        i32 maximum = (record->flags & NETWORK_GAME_RECORD_SORTS_AS_IN_PROGRESS) ? count
                                                                                 : record->parameters.head.parameter_word_18;
        // A peer's limit below its own count would read as an impossible game.
        maximum = std::max(maximum, count);
        tag_text_argument arguments[2] = {{nullptr, count}, {nullptr, maximum}};
        append_list_string(body, size, 'ingo', 14, arguments, 2);
    } else {
        append_ingo_number(body, size, count < 2 ? 16 : 15, count);
    }
    u32 options = option_flags(record);
    if (!(options & 0x80)) {
        u32 limit = record->parameters.head.time_limit;
        append_ingo(body, size, 12);
        // The limit is divided by 1800, rounding down: 1800 gives 1 with string 7, 3600 gives 2
        // with string 8. String 12 goes in front of each part of this tail.
        append_ingo_number(body, size, limit <= 1800 ? 7 : 8, i32(limit / 1800));
        if (options & 0x2) {
            append_ingo(body, size, 12);
            append_ingo(body, size, 9);
        }
        if (options & 0x100000) {
            append_ingo(body, size, 12);
            append_ingo(body, size, 11);
        }
    }
}

// ---------------------------------------------------------------- the 'gaml' item

namespace {

// note_ping_host fills only the first 32 places. A host beyond those gets no entry, so its rows
// keep the ping they arrived with.
constexpr i32 PING_TABLE_SIZE = 64, PING_TABLE_USED = 32;
// The tenth ping goes out at least 13.5 seconds after the first; once its replies are in, a host's
// average changes no more.
constexpr i32 PINGS_PER_HOST = 10;
constexpr u32 PING_INTERVAL_MS = 1500, RESORT_INTERVAL_MS = 2000, COUNTDOWN_INTERVAL_MS = 1000;

// One host's pings, shared by the rows with its address. The average is total_reply_time /
// replies; the two _at_update fields hold the totals last written to the rows, so a difference
// means there is news.
struct ping_entry {
    u32 used;
    u32 address;
    u32 replies_at_update;  // a reply of 0 ms changes no total, yet is news
    u32 last_ping_time;
    u16 pings_sent;
    u16 replies;
    u32 total_reply_time;
    u32 total_at_update;
};

// One state for the whole program, not one per item, so the code suits a single game list open at
// a time.
struct {
    ping_entry table[PING_TABLE_SIZE];
    bool service = false;  // this list started the ping service
    bool pings_changed = false;
    u32 last_sort = 0, last_countdown = 0;
    game_list_clock_proc clock = nullptr;
} game_list;

u32 now_ms() { return game_list.clock ? game_list.clock() : machine_tick_count(); }

void clear_ping_table() { memset(game_list.table, 0, sizeof game_list.table); }

ping_entry *find_ping_entry(u32 address)
{
    for (ping_entry &entry : game_list.table)
        if (entry.used && entry.address == address) return &entry;
    return nullptr;
}

void note_ping_host(u32 address)
{
    // Several games from one address share one entry; this keeps addresses unique in the table, so
    // a reply is counted once.
    if (find_ping_entry(address)) return;
    for (i32 i = 0; i < PING_TABLE_USED; i++)
        if (!game_list.table[i].used) {
            game_list.table[i] = {};
            game_list.table[i].used = 1;
            game_list.table[i].address = address;
            return;
        }
}

// Runs on the main thread, from the reactor's poll.
void ping_replied(void *, u32 address, u16, u32 round_trip_ms)
{
    for (ping_entry &entry : game_list.table)
        if (entry.used && entry.address == address) {
            // Only gathers totals. The rows are changed later, in idle_game_list, so several
            // replies from a host in one poll make one update of its rows.
            entry.replies++;
            entry.total_reply_time += round_trip_ms;
        }
}

bool read_row(const void *data, u16 size, network_game_record *record)
{
    // Copied out after a size check, so callers work on a local record and must store any change
    // back with set_list_row.
    if (!data || size != sizeof(network_game_record)) return false;
    memcpy(record, data, sizeof *record);
    return true;
}

i32 compare_row_data(const void *a, u16 size_a, const void *b, u16 size_b)
{
    if (size_a != sizeof(network_game_record) || size_b != sizeof(network_game_record)) return 0;
    return compare_game_rows(static_cast<const network_game_record *>(a), static_cast<const network_game_record *>(b));
}

bool row_selectable(const network_game_record &record)
{
    return !(record.flags &
             (NETWORK_GAME_RECORD_IN_PROGRESS | NETWORK_GAME_RECORD_NOT_JOINABLE | NETWORK_GAME_RECORD_SORTS_AS_IN_PROGRESS));
}

// Collection 'negi' holds one picture per game type.
void draw_type_picture(bitmap *target, const rectangle *box, const rectangle *clip, u16 type)
{
    i16 collection = get_collection('negi');
    // The type is unsigned in the record but a signed sequence index here: 0x8001 would turn into
    // -32767, so values above 0x7FFF draw nothing.
    if (collection == NONE || !collection_sequence_valid(collection, i16(type)) || type > 0x7FFF) return;
    rectangle area = *box;
    draw_sequence_frame(target, collection, i16(type), NONE, 0, &area, clip, nullptr, 0, 0, 0, 0);
}

// The map's preview collection, when the map names one this machine can draw.
i16 map_preview_collection(u32 mesh_tag)
{
    // Gives up at the first missing step: no mesh, no readable header, no preview tag (0 or NONE),
    // or a frame that cannot be used. lay_out_game_row asks the same question, so the width it
    // reserves follows the choice made in draw_map_picture.
    if (mesh_tag == u32(NONE)) return NONE;
    mesh_header header;
    if (!read_mesh_header(mesh_tag, &header)) return NONE;
    if (!header.preview_collection_tag || header.preview_collection_tag == NONE_TAG) return NONE;
    i16 collection = get_collection(header.preview_collection_tag);
    return preview_frame_usable(collection) ? collection : NONE;
}

// The map's own preview, scaled into the picture's box of the row, with a
// shadow. False when the map or its picture is missing or has no size.
bool draw_map_picture(bitmap *target, const rectangle *area, const rectangle *clip, u32 mesh_tag)
{
    i16 collection = map_preview_collection(mesh_tag);
    if (collection == NONE) return false;
    bitmap *picture = new_bitmap_from_sequence(collection, 0, PIXEL_FORMAT_1555, 0, 0);
    if (!picture) return false;
    if (picture->width <= 0 || picture->height <= 0) {
        dispose_pointer(picture);
        return false;
    }
    // As high as the box, as wide as the picture's proportions give, within the box.
    const i32 box_height = std::max(1, rectangle_height(area) - 3);
    // In an area 80 wide and 40 high the box is 37 high; a 128 by 64 picture gets 128 * 37 / 64 =
    // 74, under the limit of 78. Both sides are kept at 1 or more for the scaler.
    i32 width = std::max(1, std::min(i32(picture->width) * box_height / picture->height, rectangle_width(area) - 2));
    i32 top = area->top + (rectangle_height(area) - box_height) / 2;
    rectangle box;
    set_rectangle(&box, area->left, i16(top), i16(area->left + width), i16(top + box_height));
    rectangle shadow = box;
    offset_rectangle(&shadow, 2, 3);
    rgb_color black = {0, 0, 0, 0};
    // The shadow is painted first so that the picture covers all but its edge.
    fill_bitmap_rectangle(target, &black, &shadow, clip, 0x8000, get_transparency_table(0));
    bitmap *scaled = scale_bitmap(picture, i16(width), i16(box_height));
    // The result may be null or the same bitmap. Then the picture stays as it is, and this test
    // keeps it from being freed before it is drawn.
    if (scaled && scaled != picture) {
        dispose_pointer(picture);
        picture = scaled;
    }
    point2d at = {i16(box.left + 2), i16(box.top - 2)};
    draw_bitmap(target, &at, picture, clip, nullptr, 0, nullptr);
    dispose_pointer(picture);
    return true;
}

}  // namespace

// Places picture, heading and columns from left to right. In a row from 0 to 400, 40 high, without
// a preview, the picture ends at 40 and the heading starts at 46; with a longer text of 60 it ends
// at 108 and the columns start at 120. With a preview the picture ends at 80 and the rest moves 40
// to the right.
game_row_layout lay_out_game_row(const rectangle *row, const network_game_record *record, const game_row_texts *texts)
{
    constexpr i32 GAP = 6;
    const i32 height = rectangle_height(row);
    game_row_layout layout = {};
    // A map's preview may be wider than high: up to twice the row's height.
    const i32 picture_width = map_preview_collection(record->parameters.head.mesh_tag) != NONE ? 2 * height : height;
    layout.picture = *row;
    // Here and below, edges are held to the row's right side, so a narrow row gives empty parts
    // and not rectangles turned inside out.
    layout.picture.right = i16(std::min<i32>(row->right, row->left + picture_width));
    // The heading is as wide as its longer text, so the name never starts under it.
    const i16 font = get_interface_font(2);
    const i32 heading_width =
        std::max(get_text_width(font, -1, texts->title), get_text_width(font, -1, texts->version)) + 2;
    layout.heading = *row;
    layout.heading.left = i16(std::min<i32>(row->right, layout.picture.right + GAP));
    layout.heading.right = i16(std::min<i32>(row->right, layout.heading.left + heading_width));
    layout.version = layout.heading;
    layout.version.bottom = i16(row->top + height / 2);
    layout.columns = *row;
    layout.columns.left = i16(std::min<i32>(row->right, layout.heading.right + 2 * GAP));
    return layout;
}

namespace {

void draw_game_row(bitmap *target, const rectangle *row, const rectangle *clip, const void *data, u16 size, i16,
    u16 row_flags)
{
    network_game_record record;
    if (!read_row(data, size, &record)) return;
    bool selected = row_flags & ROW_SELECTED;
    bool enabled = row_flags & ROW_SELECTABLE;
    bool joinable = !(record.flags & NETWORK_GAME_RECORD_NOT_JOINABLE);
    if (selected) {
        rgb_color fill = {0xFEFE, 0xF9F9, 0xD0D0, 0};
        fill_bitmap_rectangle(target, &fill, row, clip, 0, nullptr);
    }
    game_row_texts texts;
    describe_game_row(&record, &texts);
    const game_row_layout layout = lay_out_game_row(row, &record, &texts);
    if (!draw_map_picture(target, &layout.picture, clip, record.parameters.head.mesh_tag))
        draw_type_picture(target, &layout.picture, clip, record.parameters.head.network_game_type);

    i16 font = get_interface_font(2);
    const rgb_color label = {0xF7F7, 0xE9E9, 0xA7A7, 0};
    const rgb_color red = {0xFFFF, 0, 0, 0};
    rgb_color heading = joinable ? label : red;
    // Three looks: red for a game that cannot be joined, translucent for one joinable but not
    // selectable, such as a game in progress, and plain otherwise.
    u16 heading_translucency = (joinable && !enabled) ? 0x8000 : 0;
    draw_text(target, nullptr, &layout.heading, clip, font, -1, &heading, texts.title, 0x68, heading_translucency);
    draw_text(target, nullptr, &layout.version, clip, font, -1, &heading, texts.version, 0x68, heading_translucency);

    rgb_color color;
    // Not joinable wins over selected, so such a row stays red on the highlight.
    if (!joinable) color = red;
    else if (!selected) color = label;
    else get_interface_color(&color, 7);
    rectangle columns = layout.columns;
    if (texts.state[0]) draw_text(target, nullptr, &columns, clip, font, -1, &color, texts.state, TEXT_RIGHT, 0);
    point2d offset = {2, 2};
    draw_text(target, &offset, &columns, clip, font, -1, &color, texts.body, TEXT_STOP_AT_BOTTOM, 0);
}

bool is_game_list(dialog *window, i16 item)
{
    dialog_item *owner = find_dialog_item(window, item);
    // The procedure identifies the item, so a wrong item number ends in NULL from game_list_box
    // and not in another control's list being treated as games.
    return owner && owner->procedure == game_list_control_proc;
}

list_box *game_list_box(dialog *window, i16 item)
{
    return is_game_list(window, item) ? get_list_item_box(window, item) : nullptr;
}

bool row_record(list_box *list, i32 index, network_game_record *record)
{
    if (!list || index < 0 || index >= list->row_count) return false;
    return read_row(list->rows[index].data, list->rows[index].size, record);
}

// Pings, updated averages and the count-down; true when the list must be drawn again.
bool idle_game_list(dialog *window, i16 item)
{
    list_box *list = game_list_box(window, item);
    if (!list) return false;
    u32 now = now_ms();
    bool redraw = false;
    if (game_list.service) {
        // Walks rows, not hosts, so an entry whose rows are gone sends nothing more.
        for (i32 index = 0; index < list->row_count; index++) {
            network_game_record record;
            if (!row_record(list, index, &record)) continue;
            ping_entry *entry = find_ping_entry(record.host_address);
            if (!entry) continue;
            // The first ping goes at once, later ones more than 1500 ms apart. With two rows for
            // one host the first sends and stamps the time, so the second does not send again in
            // this pass.
            if (entry->pings_sent < PINGS_PER_HOST &&
                (entry->pings_sent == 0 || u32(now - entry->last_ping_time) > PING_INTERVAL_MS)) {
                // Counted whether or not the send succeeds, so a dropped ping uses up one of the
                // ten; the count also serves as the sequence, from 1.
                entry->pings_sent++;
                send_ping(record.host_address, entry->pings_sent);
                entry->last_ping_time = now;
            }
            // Without replies the division below would be by zero; without news the row is left
            // alone.
            if (entry->replies &&
                (entry->total_reply_time != entry->total_at_update || entry->replies != entry->replies_at_update)) {
                i32 ping = i32(entry->total_reply_time / entry->replies);
                // A reply of under a millisecond still counts as heard.
                record.ping = ping < 1 ? 1 : ping;
                set_list_row(list, index, &record);
                game_list.pings_changed = true;
                redraw = true;
            }
        }
        // Marked after every row of the host was updated.
        for (ping_entry &entry : game_list.table)
            if (entry.used && entry.replies) {
                entry.total_at_update = entry.total_reply_time;
                entry.replies_at_update = entry.replies;
            }
    }
    // Sorting waits until 2 seconds after the last sort. The changed mark stays set meanwhile, so
    // an update in between is sorted in later and not lost.
    if (game_list.pings_changed && u32(now - game_list.last_sort) >= RESORT_INTERVAL_MS) {
        game_list.pings_changed = false;
        game_list.last_sort = now;
        sort_list(list);
        redraw = true;
    }
    if (u32(now - game_list.last_countdown) >= COUNTDOWN_INTERVAL_MS) {
        game_list.last_countdown = now;
        for (i32 index = 0; index < list->row_count; index++) {
            network_game_record record;
            if (!row_record(list, index, &record)) continue;
            // Only running games with time left count down; at 0 the number stays, and -1 stays
            // too.
            if (!(record.flags & NETWORK_GAME_RECORD_IN_PROGRESS) || record.time_left == -1 || record.time_left <= 0)
                continue;
            record.time_left--;
            set_list_row(list, index, &record);
            redraw = true;
        }
    }
    return redraw;
}

}  // namespace

void set_game_list_clock(game_list_clock_proc clock) { game_list.clock = clock; }

uintptr_t game_list_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    switch (message) {
    case control_message_initialize: {
        // The plain list sets itself up first, since the box whose draw and compare hooks are
        // replaced below is looked up after it.
        uintptr_t result = list_control_proc(message, window, item, data);
        if (list_box *list = get_list_item_box(window, item)) {
            list->draw = draw_game_row;
            list->compare = compare_row_data;
            list->default_row_height = GAME_ROW_HEIGHT;
            list->maximum_rows = 0;
        }
        // If no ICMP socket can be had, service stays false and the list works without pings.
        if (!game_list.service && start_ping_service(ping_replied, nullptr)) game_list.service = true;
        if (game_list.service) clear_ping_table();
        game_list.pings_changed = false;
        game_list.last_sort = game_list.last_countdown = now_ms();
        return result;
    }
    case control_message_destroy:
        if (game_list.service) {
            stop_ping_service();
            game_list.service = false;
        }
        clear_ping_table();
        return list_control_proc(message, window, item, data);
    case control_message_wants_idle: return 1;
    case control_message_idle: return idle_game_list(window, item) ? 1 : 0;
    default: return list_control_proc(message, window, item, data);
    }
}

i32 add_game_row(dialog *window, i16 item, const network_game_record *record)
{
    list_box *list = game_list_box(window, item);
    if (!list || !record) return -1;
    note_ping_host(record->host_address);
    i32 index = add_list_row(record, sizeof *record, list, GAME_ROW_HEIGHT, row_selectable(*record));
    redraw_dialog_item(window, item);
    return index;
}

bool get_game_row(dialog *window, i16 item, i32 index, network_game_record *record)
{
    return row_record(game_list_box(window, item), index, record);
}

bool get_selected_game(dialog *window, i16 item, network_game_record *record)
{
    list_box *list = game_list_box(window, item);
    i32 index = -1;
    if (!list || !find_selected_row(false, &index, list) || index < 0) return false;
    return row_record(list, index, record);
}

// Finds the first match from the top, in the current order, so an index is good only until the
// list is sorted or changed.
i32 find_game_row(dialog *window, i16 item, u32 host_address)
{
    list_box *list = game_list_box(window, item);
    if (!list) return -1;
    for (i32 index = 0; index < list->row_count; index++) {
        network_game_record record;
        if (row_record(list, index, &record) && record.host_address == host_address) return index;
    }
    return -1;
}

void select_game_row(dialog *window, i16 item, u32 host_address)
{
    i32 index = find_game_row(window, item, host_address);
    if (index >= 0) select_list_item_row(window, item, index);
}

void clear_game_list(dialog *window, i16 item)
{
    list_box *list = game_list_box(window, item);
    if (!list) return;
    delete_list_rows(list->row_count, 0, list);
    // The hosts are forgotten with the rows: a reply still on its way finds no entry, and a host
    // added again starts from its first ping.
    clear_ping_table();
    redraw_dialog_item(window, item);
}

// ---------------------------------------------------------------- the 'game' item

namespace {

constexpr u32 GAME_INFO_MAGIC = 'gami';

struct game_info_state {
    network_game_record record;
    i16 preview_collection;
    // The map's team count, or NONE when its header could not be read; kept unsigned and turned
    // back to i16 for display.
    u16 map_value;
    u16 unused;
    i16 plugin_index;
    u32 magic;  // outside the 2256 bytes the item keeps
};

game_info_state *info_of(dialog *window, i16 item)
{
    // Returns the state only when the item exists, is run by this procedure, has data and carries
    // the magic value, so callers get NULL for a foreign item.
    dialog_item *owner = find_dialog_item(window, item);
    if (!owner || owner->procedure != game_info_control_proc || !owner->data) return nullptr;
    auto *state = reinterpret_cast<game_info_state *>(owner->data);
    return state->magic == GAME_INFO_MAGIC ? state : nullptr;
}

// The networking layer's player-count test: enough players for the room.
bool enough_players()
{
    constexpr u32 GATHERING_RANKED_GAME = 0x400;
    // Without the flag the minimum is 0, so the test asks for 4 players in a flagged game alone.
    i32 minimum = (get_front_end_flags() & GATHERING_RANKED_GAME) ? 4 : 0;
    return get_network_player_count() >= minimum;
}

void draw_game_info(bitmap *target, dialog_item *item, const game_info_state *state)
{
    // The plugin stays open while the preview and texts are drawn, and the last line closes it if
    // it was opened here. An early return added in between would leave it open.
    bool opened = state->plugin_index != NONE && open_plugin(state->plugin_index);
    const rectangle *bounds = &item->bounds;
    const bitmap *frame = state->preview_collection != NONE
                              ? get_sequence_bitmap(state->preview_collection, 0, NONE, 0, nullptr, nullptr)
                              : nullptr;
    bool drawn = false;
    i32 item_width = rectangle_width(bounds), item_height = rectangle_height(bounds);
    // A picture without pixels would divide by nothing when fitted: it shows as none.
    if (frame && frame->width > 0 && frame->height > 0 && item_width > 0 && item_height > 0) {
        // The smaller ratio keeps the whole picture inside: a 64 by 64 frame in a 200 by 100 item
        // gets min(3.125, 1.5625), becomes 100 by 100 and is centred 50 from the left. Adding 0.5
        // rounds to the nearest pixel.
        double scale = std::min(double(item_width) / frame->width, double(item_height) / frame->height);
        i32 width = std::max(1, i32(frame->width * scale + 0.5)), height = std::max(1, i32(frame->height * scale + 0.5));
        bitmap *picture = new_bitmap_from_sequence(state->preview_collection, 0, PIXEL_FORMAT_1555, 0, 0);
        if (picture) {
            bitmap *scaled = scale_bitmap(picture, i16(width), i16(height));
            if (scaled && scaled != picture) {
                dispose_pointer(picture);
                picture = scaled;
            }
            point2d at = {i16(bounds->left + (item_width - width) / 2), i16(bounds->top + (item_height - height) / 2)};
            draw_bitmap(target, &at, picture, bounds, nullptr, 0, nullptr);
            dispose_pointer(picture);
            drawn = true;
        }
    }
    if (!drawn) {
        rgb_color black = {0, 0, 0, 0};
        fill_bitmap_rectangle(target, &black, bounds, bounds, 0, get_transparency_table(0));
    }

    char text[1024], options[2048];
    describe_game_info(&state->record, i16(state->map_value), text, sizeof text, options, sizeof options);
    rectangle area = *bounds;
    inset_rectangle(&area, 15, 15);
    const rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    i16 font = get_interface_font(0);
    point2d offset = {0, 0};
    draw_text(target, &offset, &area, bounds, font, -1, &white, text, 0x20, 0);
    if (options[0]) {
        // Continues on the line after the last one drawn.
        rectangle rest = area;
        rest.top = i16(std::min<i32>(area.bottom, area.top + offset.y + get_font_line_height(font)));
        draw_text(target, nullptr, &rest, bounds, font, -1, &white, options, 0x30, 0);
    }
    if (opened) close_plugin();
}

}  // namespace

void describe_game_info(const network_game_record *record, i16 map_value, char *text, i32 size, char *options,
    i32 options_size)
{
    text[0] = 0;
    options[0] = 0;
    char name[32];
    peer_text(name, record->name, sizeof record->name);
    append_ingo_text(text, size, 2, name);
    append_text(text, size, "\n");
    u16 type = record->parameters.head.network_game_type;
    if (type != NETWORK_GAME_TYPE_NO_NAME && list_has_string('innn', type)) {
        append_game_type(text, size, record);
        append_text(text, size, "\n");
    }
    char map[32];
    map_name_of(record, map);
    append_ingo_text(text, size, 2, map);
    append_text(text, size, "\n\n");

    u32 flags = option_flags(record);
    // With this bit set options stays empty, and draw_game_info then draws no second text.
    if (flags & 0x80) return;
    const new_game_parameter_data &head = record->parameters.head;
    // Read as signed, so 0xFFFF is -1. With bit 0x2 set, that value picks string 22, without a
    // number; another value goes into string 27.
    i16 word_150 = i16(head.parameter_word_22);
    u32 pre_game = head.pre_game_time;
    auto line = [&](i32 n) {
        append_ingo(options, options_size, n);
        append_text(options, options_size, "\n");
    };
    auto line_number = [&](i32 n, i32 number) {
        append_ingo_number(options, options_size, n, number);
        append_text(options, options_size, "\n");
    };
    if (pre_game > 0 && (flags & 0x10)) line(20);
    if (flags & 0x20) line(21);
    if ((flags & 0x2) && word_150 == -1) line(22);
    // This bit and 0x4000 work the other way round: their lines appear when the bit is clear.
    if (!(flags & 0x2000)) line(23);
    if (flags & 0x10000) line(24);
    if (!(flags & 0x4000)) line(25);
    if (flags & 0x100000) line(26);
    if ((flags & 0x2) && word_150 != -1) line_number(27, word_150);
    line_number(28, i32(head.time_limit / 1800));
    // Long and short times use different strings and divisors: 3600 gives 3600 / 1800 = 2 with
    // string 29, 900 gives 900 / 30 = 30 with string 30, and 0 adds no line.
    if (pre_game >= 1800) line_number(29, i32(pre_game / 1800));
    else if (pre_game >= 1) line_number(30, i32(pre_game / 30));
    // The difficulty comes from a peer: a name the list lacks is left out.
    if (head.difficulty_level != 2 && list_has_string('indl', head.difficulty_level)) {
        tag_text_argument argument = {list_string('indl', head.difficulty_level), 0};
        append_list_string(options, options_size, 'ingo', 31, &argument, 1);
        append_text(options, options_size, "\n");
    }
    append_text(options, options_size, "\n");
    if (enough_players()) append_ingo_number(options, options_size, 32, map_value);
    else append_ingo(options, options_size, 33);
}

uintptr_t game_info_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    switch (message) {
    case control_message_create: {
        auto *state = static_cast<game_info_state *>(allocate_pointer(sizeof(game_info_state)));
        if (!state) return 0;
        memset(state, 0, sizeof *state);
        state->magic = GAME_INFO_MAGIC;
        state->preview_collection = NONE;
        state->plugin_index = NONE;
        get_collection('insr');
        // The address returned becomes the item's data, which info_of reads back and the destroy
        // message frees.
        return uintptr_t(state);
    }
    case control_message_destroy: {
        // Here data points at the place holding that address; clearing it keeps a second destroy
        // from freeing the state twice.
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            dispose_pointer(reinterpret_cast<void *>(*private_data));
            *private_data = 0;
        }
        return 0;
    }
    case control_message_draw: {
        game_info_state *state = info_of(window, item);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        dialog_item *owner = find_dialog_item(window, item);
        if (state && draw && draw->target && owner) draw_game_info(draw->target, owner, state);
        return 0;
    }
    default: return default_control_proc(message, window, item, data);
    }
}

const network_game_record *get_game_info_record(dialog *owner, i16 item)
{
    const game_info_state *state = info_of(owner, item);
    // Points into the item's state: it is gone once the item is destroyed, and its contents change
    // with the next set_game_info.
    return state ? &state->record : nullptr;
}

void set_game_info(dialog *owner, i16 item, const network_game_record *record, i16 plugin_index)
{
    game_info_state *state = info_of(owner, item);
    if (!state || !record) return;
    state->record = *record;
    state->record.flags &= u16(~NETWORK_GAME_RECORD_IN_PROGRESS);
    u16 list_size = record->parameters.head.parameter_words_40[1];
    // A plugin given by the caller wins. Otherwise the first one decoded from the record's list is
    // used, and with none decoded it stays NONE.
    if (plugin_index == NONE && list_size > 0) {
        i16 indices[MAXIMUM_ENCODED_PLUGINS];
        i16 count = 0;
        char missing[256];
        // The list comes from a peer: it is read within the parameters' bytes.
        i32 size = std::min<i32>(list_size, i32(sizeof record->parameters.rest));
        if (decode_plugin_list(indices, &count, record->parameters.rest, size, missing, sizeof missing) && count > 0)
            plugin_index = indices[0];
    }
    state->plugin_index = plugin_index;
    // Reset before the lookup, so a map that cannot be read shows no preview instead of the last
    // game's.
    state->preview_collection = NONE;
    state->map_value = u16(NONE);
    // Opened first so that the header and the preview collection are both looked up with the
    // plugin open, and closed again once the values are taken.
    bool opened = plugin_index != NONE && open_plugin(plugin_index);
    mesh_header header;
    if (read_mesh_header(record->parameters.head.mesh_tag, &header)) {
        if (header.preview_collection_tag && header.preview_collection_tag != NONE_TAG)
            state->preview_collection = get_collection(header.preview_collection_tag);
        state->map_value = u16(header.team_count);
    }
    if (opened) close_plugin();
    redraw_dialog_item(owner, item);
}

void register_game_record_controls()
{
    // Must run before a dialog with a 'gaml' or 'game' item is created, as the types are tied to
    // their procedures here.
    register_list_based_control(game_list_control_proc);
    register_control_type('gaml', game_list_control_proc);
    register_control_type('game', game_info_control_proc);
}
