/*
 * Builds a cached table of the maps found in the tag files, shows them in list boxes, and turns
 * the chosen map and the dialog items around it into game parameters. The table must be built
 * before a list is filled or a map is looked up by checksum. List rows hold whole `entry_point`
 * records, so the selected map's checksum, plugin and flags are read from its row. The set-up
 * functions carry a `network_game_record` into dialog items and back, greying what the map or the
 * options rule out. The new-game screen uses the same list for a local game, or skips its dialogs
 * when a level is given.
 */
#include "interface/map_list.h"

#include "game/command_line.h"
#include "core/game_data.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/banner_colour_number.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/loading_progress.h"
#include "dialogs/popup_menus.h"
#include "dialogs/simple_controls.h"
#include "dialogs/slider.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_file_plugins.h"
#include "foundation/tag_files.h"
#include "interface/film_screens.h"
#include "interface/game_preferences.h"
#include "interface/input_devices.h"
#include "interface/interface_definition.h"
#include "net/game_records.h"
#include "render/collections.h"
#include "world/mesh.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *SOURCE = "map_list.cpp";

// One table for the program. `entries` and `valid` run in parallel over `count` slots, and `valid`
// is 0 for a map whose header marks it hidden. `initialized` tells a table built with no maps from
// one not built. `exit_handler_registered` and `room_kind` are not part of the table and outlive
// its disposal.
struct {
    i32 count;
    entry_point *entries;
    u32 *valid;
    bool initialized;
    bool exit_handler_registered;
    i16 room_kind;
} cache;

void dispose_at_exit() { dispose_entry_point_cache(); }

// Names in a listing may fill their field without a terminator.
void copy_bounded(char *out, i32 out_size, const char *text, i32 text_size)
{
    // `out` is terminated whenever it has room for a byte. A full 32-byte field copied to a
    // 33-byte buffer gives 32 characters and a zero at index 32; a smaller buffer cuts the text
    // short.
    if (!out || out_size <= 0) return;
    i32 length = 0;
    while (length < text_size && length < out_size - 1 && text[length]) length++;
    std::memcpy(out, text, std::size_t(length));
    out[length] = 0;
}

// Linear search in which the first entry wins if two share a checksum. Hidden maps are found too,
// as `valid` is not tested. The pointer dies with the next build or disposal of the cache.
const entry_point *find_cached(u32 checksum)
{
    for (i32 i = 0; i < cache.count; i++)
        if (cache.entries[i].checksum == checksum) return &cache.entries[i];
    return nullptr;
}

}  // namespace

// Reads the leading number of a description that need not be terminated: an optional sign, then
// digits up to the first other character. "12 Name" gives 12; text without a leading digit gives
// 0. Values outside i16 saturate, so "40000" gives 32767 and "-40000" gives -32768.
i16 parse_entry_point_level(const char *text, i32 size)
{
    if (!text || size <= 0) return 0;
    i32 at = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        at = 1;
    }
    if (at >= size || text[at] < '0' || text[at] > '9') return 0;
    i32 value = 0;
    for (; at < size && text[at] >= '0' && text[at] <= '9'; at++) {
        value = value * 10 + (text[at] - '0');
        // Holding the value at 32768 also keeps the next `value * 10` far from i32 overflow,
        // however many digits follow.
        if (value > 32768) value = 32768;  // held past i16 so that the sign still saturates right
    }
    if (negative) return i16(-value < -32768 ? -32768 : -value);
    return i16(value > 32767 ? 32767 : value);
}

// Can be called at any time, also on a half-built or empty cache, because the pointers are cleared
// after being freed. It makes every pointer from `get_entry_point` stale.
void dispose_entry_point_cache()
{
    if (cache.entries) dispose_pointer(cache.entries);
    if (cache.valid) dispose_pointer(cache.valid);
    cache.entries = nullptr;
    cache.valid = nullptr;
    cache.count = 0;
    cache.initialized = false;
}

// Rebuilds the table from scratch: lists the maps, opens each plugin for its run of maps, and
// reads each mesh header for the flags. A map whose plugin or header can't be read is left out, so
// `count` can be below the number listed. Returns false only when memory runs out, with the cache
// left empty.
bool build_entry_point_cache()
{
    dispose_entry_point_cache();
    auto *listing = static_cast<tag_file_entry_point_listing *>(
        allocate_pointer(std::size_t(MAXIMUM_TAG_FILE_ENTRY_POINTS) * sizeof(tag_file_entry_point_listing)));
    i32 listed = listing ? get_tag_file_entry_points(listing) : 0;
    if (listed < 0) listed = 0;
    if (listed > MAXIMUM_TAG_FILE_ENTRY_POINTS) listed = MAXIMUM_TAG_FILE_ENTRY_POINTS;
    // At least one slot is asked for, so that a listing with no maps doesn't make a zero-size
    // request whose null result would pass for lack of memory.
    const std::size_t slots = std::size_t(listed > 0 ? listed : 1);
    cache.entries = static_cast<entry_point *>(allocate_pointer(slots * sizeof(entry_point)));
    cache.valid = static_cast<u32 *>(allocate_pointer(slots * sizeof(u32)));
    // Any one of the three allocations may have failed; the listing is freed here and the disposal
    // frees whichever table was made.
    if (!listing || !cache.entries || !cache.valid) {
        if (listing) dispose_pointer(listing);
        dispose_entry_point_cache();
        report_error(error_out_of_memory, SOURCE, __LINE__, "could not allocate memory for entry points");
        return false;
    }
    i16 open = NONE;
    for (i32 i = 0; i < listed; i++) {
        // The bar runs from 32 towards 256, as 1792 / 8 is 224. With 4 maps it is set to 32, 88,
        // 144 and 200.
        update_loading_progress(LOADING_SET_BAR, nullptr, i * 1792 / (8 * (listed > 0 ? listed : 1)) + 32);
        update_loading_progress(LOADING_REDRAW, nullptr, 0);
        const tag_file_entry_point_listing &source = listing[i];
        const i16 plugin = i16(source.plugin_index);
        // Neighbouring maps of one plugin share a single open. If the open fails, `open` stays
        // NONE and the next map of that plugin tries again.
        if (plugin != open) {
            if (open != NONE) close_plugin();
            open = plugin != NONE && open_plugin(plugin) ? plugin : NONE;
        }
        mesh_header header;
        // A map outside any plugin is read with none open; a plugin's map is read only while that
        // plugin is the open one.
        bool read = (plugin == NONE || open == plugin) && read_mesh_header(source.mesh_tag, &header);
        if (read) {
            entry_point &entry = cache.entries[cache.count];
            std::memset(&entry, 0, sizeof(entry));
            entry.checksum = source.mesh_tag;
            entry.map_flags = header.map_flags;
            entry.plugin_index = plugin;
            entry.level_number = parse_entry_point_level(source.description, TAG_FILE_DESCRIPTION_SIZE);
            entry.revision = i16(source.revision);
            copy_bounded(entry.name, MAP_NAME_SIZE, source.name, TAG_NAME_SIZE);
            // A hidden map keeps its entry, so lookups by checksum still find it, but
            // `fill_map_list` passes it over.
            cache.valid[cache.count] = (header.map_flags & MAP_HIDDEN) ? 0 : 1;
            cache.count++;
        }
        bool last = i + 1 >= listed;
        // Closes the plugin as soon as the next map belongs elsewhere or the list ends, so none is
        // left open after the loop.
        if (open != NONE && (last || i16(listing[i + 1].plugin_index) != open)) {
            close_plugin();
            open = NONE;
        }
    }
    dispose_pointer(listing);
    update_loading_progress(LOADING_CLOSE, nullptr, 0);
    cache.initialized = true;
    // The flag survives disposal, so repeated builds register the exit handler once.
    if (!cache.exit_handler_registered) {
        cache.exit_handler_registered = true;
        std::atexit(dispose_at_exit);
    }
    return true;
}

// NONE has two meanings here: the map is in no plugin, or the checksum isn't in the cache.
// `set_up_plugin` treats both as nothing to do.
i16 get_entry_point_file_index(u32 checksum)
{
    const entry_point *entry = find_cached(checksum);
    return entry ? entry->plugin_index : i16(NONE);
}

// NONE means the map is unknown, which differs from a known map with no flags; callers must test
// for it before testing bits.
i32 get_entry_point_flags(u32 checksum)
{
    const entry_point *entry = find_cached(checksum);
    return entry ? i32(entry->map_flags) : NONE;
}

i16 get_entry_point_level(u32 checksum)
{
    const entry_point *entry = find_cached(checksum);
    return entry ? entry->level_number : i16(NONE);
}

i32 get_entry_point_count() { return cache.count; }

// Takes indexes from 0 to `get_entry_point_count() - 1` and gives null for others. Hidden maps are
// counted and returned as well.
const entry_point *get_entry_point(i32 index)
{
    return index >= 0 && index < cache.count ? &cache.entries[index] : nullptr;
}

// ---------------------------------------------------------------- the map list

namespace {

// Rows are raw `entry_point` records, so the list box is told where in a row its text starts.
constexpr i32 ROW_TEXT_OFFSET = offsetof(entry_point, name);

// The first level of a chapter and the training map are open to all.
bool level_open(const entry_point &entry)
{
    // Levels 1, 101 and 201 pass the remainder test and are open from the start, while 102 must be
    // unlocked.
    return is_level_unlocked(entry.checksum) || entry.checksum == '00tr' || entry.level_number % 100 == 1;
}

// Copies the row out instead of casting the pointer, so the row data needs no alignment. A missing
// or short row gives false and leaves `out` as it was.
bool row_entry(const void *data, u16 size, entry_point *out)
{
    if (!data || size < sizeof(entry_point)) return false;
    std::memcpy(out, data, sizeof(entry_point));
    return true;
}

// Orders rows by level number. A row that can't be read compares as level 0, and the i32
// difference of two i16 values can't overflow.
i32 compare_map_rows(const void *a, u16 size_a, const void *b, u16 size_b)
{
    entry_point left = {}, right = {};
    row_entry(a, size_a, &left);
    row_entry(b, size_b, &right);
    return i32(left.level_number) - i32(right.level_number);
}

void draw_map_row(bitmap *target, const rectangle *row, const rectangle *clip, const void *data, u16 size, i16 font,
    u16 flags)
{
    entry_point entry = {};
    if (!row_entry(data, size, &entry)) return;
    rgb_color color;
    if (flags & ROW_SELECTED) {
        rgb_color fill = {49858, 46517, 18247, 0};
        fill_bitmap_rectangle(target, &fill, row, clip, 16384, get_transparency_table(0));
        color = {0, 0, 0, 0};
    } else {
        get_interface_color(&color, (flags & ROW_SELECTABLE) ? 4 : 0);
    }
    char name[MAP_NAME_SIZE];
    copy_bounded(name, MAP_NAME_SIZE, entry.name, MAP_NAME_SIZE);
    draw_text(target, nullptr, row, clip, font, -1, &color, name, 0, 0);
}

// Gives the list box only when the item is run by `map_list_control_proc`. Any other item gives
// null, so its rows are never read as `entry_point` records.
list_box *map_list(dialog *window, i16 item)
{
    dialog_item *owner = find_dialog_item(window, item);
    if (!owner || owner->procedure != map_list_control_proc) return nullptr;
    return get_list_item_box(window, item);
}

// Shared by the three getters below. It fails without a map list, a selected row or a readable
// row, and each getter then returns its own empty value.
bool selected_entry(dialog *window, i16 item, entry_point *out)
{
    list_box *list = map_list(window, item);
    i32 row = 0;
    if (!list || !find_selected_row(false, &row, list) || row < 0) return false;
    const void *data = nullptr;
    u16 size = 0;
    return get_list_row(list, row, &data, &size) && row_entry(data, size, out);
}

}  // namespace

// Refills the list with the visible maps that carry a bit of `flag_mask`, then selects the row of
// `selected_checksum`, or row 0 if it isn't listed. Returns the number of rows added. The old rows
// go before the cache is tested, so an unbuilt cache leaves the list empty.
i32 fill_map_list(dialog *window, i16 item, u32 flag_mask, u32 selected_checksum, bool allow_override,
    bool include_plugin_maps)
{
    list_box *list = map_list(window, item);
    if (!list) return 0;
    delete_list_rows(list->row_count, 0, list);
    if (!cache.initialized) {
        debug_trace("entry point cache not initialized!!");
        return 0;
    }
    // Holding key 57, where the caller allows it, lifts the single-player test, the level range
    // and most of the unlock test. Hidden maps and the `flag_mask` test are not affected.
    const bool filter = !(allow_override && is_keyboard_key_down(57));
    i16 lowest = -32768, highest = 32767;
    if ((flag_mask & MAP_CAMPAIGN_LEVEL) && filter) get_entry_point_level_range(&lowest, &highest);
    i32 added = 0;
    for (i32 i = 0; i < cache.count; i++) {
        const entry_point &entry = cache.entries[i];
        if (!cache.valid[i] || !(entry.map_flags & flag_mask)) continue;
        if (filter && !(entry.map_flags & MAP_SINGLE_PLAYER)) continue;
        const bool from_plugin = entry.plugin_index != NONE;
        bool listed;
        if (entry.map_flags & MAP_CAMPAIGN_LEVEL) {
            // The two named maps must be open even while the key is held; other campaign levels
            // are tested only while the filter is on.
            const bool follows_unlock = filter || entry.checksum == '21md' || entry.checksum == '03hp';
            // A plugin's level needs no unlocking when plugin maps are included, but it must still
            // fall in the level range below.
            if (follows_unlock && !level_open(entry) && !(from_plugin && include_plugin_maps)) continue;
            const bool in_range = entry.level_number >= lowest && entry.level_number <= highest;
            listed = in_range && (!from_plugin || include_plugin_maps);
        } else {
            listed = !from_plugin || include_plugin_maps;
        }
        if (!listed) continue;
        if (add_list_row(&entry, sizeof(entry), list, 0, true) != NONE) added++;
    }
    i32 chosen = 0;
    // The row is looked for by checksum after the list is complete, since entries skipped above
    // mean that a row number doesn't follow from a cache index.
    for (i32 row = 0; row < list->row_count; row++) {
        entry_point entry = {};
        if (row_entry(list->rows[row].data, list->rows[row].size, &entry) && entry.checksum == selected_checksum) {
            chosen = row;
            break;
        }
    }
    if (list->row_count > 0) {
        select_list_row(true, chosen, list);
        scroll_list_to_row(chosen, list);
    }
    redraw_dialog_item(window, item);
    return added;
}

// Returns `u32(NONE)` when nothing is selected; the new-game screen relies on this to refuse a
// start without a map.
u32 get_map_list_checksum(dialog *window, i16 item)
{
    entry_point entry = {};
    return selected_entry(window, item, &entry) ? entry.checksum : u32(NONE);
}

i16 get_map_list_plugin(dialog *window, i16 item)
{
    entry_point entry = {};
    return selected_entry(window, item, &entry) ? entry.plugin_index : i16(NONE);
}

// Returns 0, not NONE, without a selection, so callers can test bits directly.
u32 get_map_list_flags(dialog *window, i16 item)
{
    entry_point entry = {};
    return selected_entry(window, item, &entry) ? entry.map_flags : 0;
}

// A list box specialised for maps. `list_control_proc` handles each message; this adds the row
// drawing and ordering at initialisation and adjusts the flags before a draw.
uintptr_t map_list_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    constexpr u16 LARGE_DESIGN = 0x4000;
    switch (message) {
    case control_message_initialize: {
        // The base procedure runs first because the list box is fetched and changed only
        // afterwards, and its own settings would otherwise replace these.
        uintptr_t result = list_control_proc(message, window, item, data);
        if (list_box *list = map_list(window, item)) {
            list->draw = draw_map_row;
            list->compare = compare_map_rows;
            list->text_offset = ROW_TEXT_OFFSET;
            list->maximum_rows = 0;
        }
        return result;
    }
    case control_message_draw:
        // The flags are set ahead of the base call so that they already hold for this draw.
        if (list_box *list = map_list(window, item)) {
            list->flags |= LIST_KEEP_SELECTION;
            if (window->creation_flags & DIALOG_DESIGN_UNITS) list->flags |= LARGE_DESIGN;
        }
        return list_control_proc(message, window, item, data);
    default:
        return list_control_proc(message, window, item, data);
    }
}

// A banner whose `user_value` holds the collection of the picture on show, or NONE. The collection
// is unloaded when the item is destroyed, so a screen that stores one here hands over its release.
uintptr_t map_picture_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    if (message == control_message_destroy) {
        // The items before this one are already freed: the manager hands over
        // the item's own data field, which leads back to the item.
        if (data) {
            auto *owner = reinterpret_cast<dialog_item *>(static_cast<char *>(data) - offsetof(dialog_item, data));
            // The screen stores the collection of the picture it shows here.
            if (owner->user_value != u32(NONE)) unload_collection(i16(owner->user_value));
            owner->user_value = u32(NONE);
        }
        return banner_control_proc(message, window, item, data);
    }
    uintptr_t result = banner_control_proc(message, window, item, data);
    // Cleared after the base call on both messages, so that a leftover value is never taken for a
    // collection to unload.
    if (message == control_message_create || message == control_message_initialize)
        if (dialog_item *owner = find_dialog_item(window, item)) owner->user_value = u32(NONE);
    return result;
}

// Flag bit 2 marks the highlighted entry: `color` first serves as the black fill and then becomes
// the white of the text. Other entries get black text and no fill.
static void draw_map_popup_entry(bitmap *target, const rectangle *area, const char *text, void *, i16 font, u16 flags)
{
    rgb_color color = {0, 0, 0, 0};
    if (flags & 2) {
        fill_bitmap_rectangle(target, &color, area, nullptr, 0, nullptr);
        color = {65535, 65535, 65535, 0};
    }
    draw_text(target, nullptr, area, nullptr, font, -1, &color, text ? text : "", 0, 0);
}

uintptr_t map_popup_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    uintptr_t result = popup_menu_control_proc(message, window, item, data);
    if (message == control_message_initialize) set_popup_menu_draw_proc(window, item, draw_map_popup_entry);
    return result;
}

// Searches a fresh listing instead of the cache, so it works before the cache is built and also
// finds maps whose headers can't be read. A checksum that isn't found leaves `name` empty. If the
// listing can't be allocated, `name` is not touched, so callers must go by the result.
bool find_tag_file_name_by_checksum(u32 checksum, char *name, i32 size)
{
    auto *listing = static_cast<tag_file_entry_point_listing *>(
        allocate_pointer(std::size_t(MAXIMUM_TAG_FILE_ENTRY_POINTS) * sizeof(tag_file_entry_point_listing)));
    if (!listing) return false;
    i32 count = get_tag_file_entry_points(listing);
    if (count > MAXIMUM_TAG_FILE_ENTRY_POINTS) count = MAXIMUM_TAG_FILE_ENTRY_POINTS;
    bool found = false;
    if (name && size > 0) name[0] = 0;
    for (i32 i = 0; i < count && !found; i++) {
        if (listing[i].mesh_tag != checksum) continue;
        found = true;
        copy_bounded(name, size, listing[i].name, TAG_NAME_SIZE);
    }
    dispose_pointer(listing);
    return found;
}

// ---------------------------------------------------------------- game set-up items

namespace {

// The bare numbers in `update_game_setup_items` are these items: 24 is the time limit, 15 and 25
// the second limit's box and number, and 18, 19 and 26 the team items.
enum : i16 {
    ITEM_GAME_NAME = 1,
    ITEM_PASSWORD = 22,
    ITEM_GAME_TYPE = 4,
    ITEM_SECOND_LIMIT_ON = 15,
    ITEM_SECOND_LIMIT = 25,
    ITEM_TIME_LIMIT = 24,
    ITEM_PLAYERS = 23,
    ITEM_TEAMS = 18,
    ITEM_FIXED_TEAMS = 19,
    ITEM_TEAM_COUNT = 26,
};

// Ties a checkbox to its bit in `parameter_flags`. Reading and setting the options both walk the
// table below, so an option added there works in both directions.
struct option_box {
    i16 item;
    u32 flag;
};
// Item 18 is both the teams box and the option 0x2.
constexpr option_box option_boxes[] = {
    {18, 0x2}, {17, 0x10}, {8, 0x20}, {2, 0x80}, {9, 0x2000}, {7, 0x4000}, {6, 0x10000}, {10, 0x100000},
};

constexpr i32 SECOND_LIMIT_MINIMUM = 450, SECOND_LIMIT_MAXIMUM = 18000;
constexpr i32 TIME_LIMIT_MAXIMUM = 162000;
constexpr number_step second_limit_steps[] = {{1800, 450}, {9000, 900}, {18000, 1800}};
constexpr number_step time_limit_steps[] = {{18000, 1800}, {36000, 3600}, {162000, 9000}};

// The lower bound depends on the kind given to `set_game_setup_room_kind`, which therefore has to
// be set before the dialog is filled.
i32 time_limit_minimum() { return cache.room_kind == 1 ? 10800 : 1800; }

i32 clamp(i32 value, i32 low, i32 high) { return value < low ? low : value > high ? high : value; }

// The map's team count from its header, 0 when it has none or cannot be read.
i16 map_team_count(u32 checksum)
{
    mesh_header header;
    if (!read_mesh_header(checksum, &header)) return 0;
    return header.team_count > 0 ? header.team_count : 0;
}

// Shows the type's name from a string list indexed by the type itself. With no type the button
// shows a fixed text and is greyed.
void label_game_type(dialog *window, u16 type)
{
    set_button_text(window, ITEM_GAME_TYPE, type == NETWORK_GAME_TYPE_NONE
                                                ? get_string_from_list(get_string_list('mulo'), NO_GAME_TYPE_STRING)
                                                : get_string_from_list(get_string_list('innn'), type));
    set_dialog_item_enabled(window, ITEM_GAME_TYPE, type != NETWORK_GAME_TYPE_NONE);
}

}  // namespace

void set_game_setup_room_kind(i16 kind) { cache.room_kind = kind; }

// Collects the bits of the checked boxes that this dialog has; a box it lacks counts as off.
// `GAME_OPTION_ALWAYS` is added whatever the boxes say.
u32 read_game_setup_options(dialog *window)
{
    u32 flags = 0;
    for (const option_box &box : option_boxes)
        if (find_dialog_item(window, box.item) && get_checkbox_state(window, box.item)) flags |= box.flag;
    // These three items can be greyed while still checked, for instance when the map doesn't allow
    // them, so a greyed one must not count as chosen.
    if (!is_dialog_item_enabled(window, 8)) flags &= ~0x20u;
    if (!is_dialog_item_enabled(window, 17)) flags &= ~0x10u;
    if (!is_dialog_item_enabled(window, 10)) flags &= ~0x100000u;
    return flags | GAME_OPTION_ALWAYS;
}

void set_game_setup_options(dialog *window, u32 flags)
{
    for (const option_box &box : option_boxes)
        if (find_dialog_item(window, box.item)) set_checkbox_state(window, box.item, (flags & box.flag) != 0);
}

// Brings the enabled states in line with the checkboxes; to be called after a box changes.
// `record` may be null, in which case the items that depend on the map keep their state. Otherwise
// the record's game type may be changed too.
void update_game_setup_items(dialog *window, network_game_record *record)
{
    const u32 options = read_game_setup_options(window);
    if (options & GAME_OPTION_NO_LIMITS) {
        // Without limits all these items are greyed, and the record loses its game type and the
        // 0x100000 option so that it agrees with what is shown.
        for (i16 item : {24, 9, 17, 15, 25, 18, 19, 26, 10}) set_dialog_item_enabled(window, item, false);
        if (record) {
            record->parameters.head.parameter_flags &= ~0x100000u;
            record->parameters.head.network_game_type = NETWORK_GAME_TYPE_NONE;
            label_game_type(window, NETWORK_GAME_TYPE_NONE);
        }
        set_checkbox_state(window, 10, false);
        return;
    }
    // Only items that don't depend on another box are enabled here. Items 25, 19 and 26 follow
    // from their boxes below, and 17 is left to the map step.
    for (i16 item : {24, 9, 15, 18, 10}) set_dialog_item_enabled(window, item, true);
    const bool teams = get_checkbox_state(window, ITEM_TEAMS);
    const bool fixed = get_checkbox_state(window, ITEM_FIXED_TEAMS);
    set_dialog_item_enabled(window, ITEM_SECOND_LIMIT, get_checkbox_state(window, ITEM_SECOND_LIMIT_ON));
    set_dialog_item_enabled(window, ITEM_FIXED_TEAMS, teams);
    set_dialog_item_enabled(window, ITEM_TEAM_COUNT, teams && fixed);
    // The map decides what else may be on.
    if (record) update_game_setup_dialog_for_map(window, record);
}

// Fits the game type and the map-dependent items to the record's map. It looks the map up in the
// entry point cache, so a map missing there counts as having no flags and no game types.
void update_game_setup_dialog_for_map(dialog *window, network_game_record *record)
{
    if (!record) return;
    new_game_parameter_data &head = record->parameters.head;
    const i32 flags = get_entry_point_flags(head.mesh_tag);
    const u32 map_flags = flags == NONE ? 0 : u32(flags);
    const u32 types = map_flags & MAP_GAME_TYPES;
    u16 type = head.network_game_type;
    // Keeps the current type if the map offers it, else takes the lowest one offered. With `types`
    // 0x0A, bits 1 and 3, type 3 stays and type 2 becomes 1. The test against 15 comes first to
    // keep the shift in range.
    if (type > 15 || !(types & (1u << type))) {
        type = NETWORK_GAME_TYPE_NONE;
        for (u16 t = 0; t < 16; t++)
            if (types & (1u << t)) {
                type = t;
                break;
            }
    }
    if (read_game_setup_options(window) & GAME_OPTION_NO_LIMITS) type = NETWORK_GAME_TYPE_NONE;
    head.network_game_type = type;
    label_game_type(window, type);
    const bool limits = !(read_game_setup_options(window) & GAME_OPTION_NO_LIMITS);
    // Item 17 needs three things at once: limits in force, the map's permission and the second
    // limit switched on. Item 8 needs only the map's permission.
    set_dialog_item_enabled(window, 17,
        limits && (map_flags & MAP_ALLOWS_ITEM_17) && get_checkbox_state(window, ITEM_SECOND_LIMIT_ON));
    set_dialog_item_enabled(window, 8, (map_flags & MAP_ALLOWS_ITEM_8) != 0);
    const i16 team_count = map_team_count(head.mesh_tag);
    const bool teams_possible = limits && team_count >= 2;
    set_dialog_item_enabled(window, ITEM_TEAMS, teams_possible);
    // The teams box is cleared as well as greyed, because `read_game_setup_options` doesn't drop
    // the bit of a greyed item 18.
    if (!teams_possible) set_checkbox_state(window, ITEM_TEAMS, false);
    const bool teams = get_checkbox_state(window, ITEM_TEAMS);
    set_dialog_item_enabled(window, ITEM_FIXED_TEAMS, teams);
    set_dialog_item_enabled(window, ITEM_TEAM_COUNT, teams && get_checkbox_state(window, ITEM_FIXED_TEAMS));
    // The map's own team count becomes the upper end of the range. Below 2 there is no valid
    // range, so the number item is left alone.
    if (team_count >= 2) set_number_value(window, ITEM_TEAM_COUNT, 2, team_count, -1);
}

// Loads the dialog from a record without changing the record. Values are clamped to what the
// number items accept, and the enabled states are worked out last, when all the checkboxes they
// depend on are set.
void fill_game_setup_dialog(dialog *window, const network_game_record *record)
{
    if (!window || !record) return;
    const new_game_parameter_data &head = record->parameters.head;
    char text[33];
    copy_bounded(text, sizeof(text), record->name, sizeof(record->name));
    set_edit_text(window, ITEM_GAME_NAME, text);
    copy_bounded(text, sizeof(text), record->password, sizeof(record->password));
    set_edit_text(window, ITEM_PASSWORD, text);
    set_game_setup_options(window, head.parameter_flags);

    set_number_step_table(window, ITEM_TIME_LIMIT, 3, time_limit_steps);
    set_number_format_proc(window, ITEM_TIME_LIMIT, format_number_as_time);
    // A record saved without limits holds `u32(-1)`, which is -1 as an i32 and so shows as the
    // minimum.
    set_number_value(window, ITEM_TIME_LIMIT, time_limit_minimum(), TIME_LIMIT_MAXIMUM,
        clamp(i32(head.time_limit), time_limit_minimum(), TIME_LIMIT_MAXIMUM));

    const i32 second_limit = i32(head.pre_game_time);
    // A stored 0 means off: the box is unchecked and the number item waits at 450.
    set_checkbox_state(window, ITEM_SECOND_LIMIT_ON, second_limit > 0);
    set_number_step_table(window, ITEM_SECOND_LIMIT, 3, second_limit_steps);
    set_number_format_proc(window, ITEM_SECOND_LIMIT, format_number_as_time);
    set_number_value(window, ITEM_SECOND_LIMIT, SECOND_LIMIT_MINIMUM, SECOND_LIMIT_MAXIMUM,
        clamp(second_limit, SECOND_LIMIT_MINIMUM, SECOND_LIMIT_MAXIMUM));

    set_number_value(window, ITEM_PLAYERS, 1, 16, clamp(i16(head.parameter_word_18), 1, 16));
    // Read as signed, since `read_game_setup_dialog` stores -1 as 65535 when the count isn't
    // fixed. That value comes back as -1, which leaves the box unchecked and the number at 2.
    const i16 team_count = i16(head.parameter_word_22);
    set_checkbox_state(window, ITEM_FIXED_TEAMS, team_count > 0);
    set_number_value(window, ITEM_TEAM_COUNT, 2, 16, clamp(team_count, 2, 16));

    // The update may rewrite the game type and flags, so it works on a copy and the caller's
    // record stays as it was.
    network_game_record copy = *record;
    update_game_setup_items(window, &copy);
}

// Gathers the dialog into a copy of the record's parameters and then rebuilds the record from it.
// The map and the game type are not read from items: they are those already in the record.
void read_game_setup_dialog(dialog *window, network_game_record *record)
{
    if (!window || !record) return;
    char name[33] = {}, password[33] = {};
    get_edit_text(window, ITEM_GAME_NAME, name, sizeof(name));
    get_edit_text(window, ITEM_PASSWORD, password, sizeof(password));
    game_parameters parameters = record->parameters;
    new_game_parameter_data &head = parameters.head;
    // The creation time: it also seeds the game's synchronised generator, and
    // the word beside it, the allowed game types, stays as the map gave it.
    head.random_seed = machine_tick_count();
    const u32 options = read_game_setup_options(window);
    head.parameter_flags = options;
    const bool teams = get_checkbox_state(window, ITEM_TEAMS) && get_checkbox_state(window, ITEM_FIXED_TEAMS);
    head.parameter_word_22 = u16(teams ? get_number_value(window, ITEM_TEAM_COUNT) : -1);
    head.parameter_word_18 = u16(get_number_value(window, ITEM_PLAYERS));
    // A type of 65535 becomes 2 here, so a game with limits doesn't keep it; the no-limits branch
    // below sets its own value afterwards.
    if (head.network_game_type > 65534) head.network_game_type = 2;
    if (options & GAME_OPTION_NO_LIMITS) {
        head.network_game_type = NETWORK_GAME_TYPE_NONE;
        head.time_limit = u32(-1);
        head.pre_game_time = 0;
    } else {
        head.time_limit = u32(get_number_value(window, ITEM_TIME_LIMIT));
        head.pre_game_time =
            get_checkbox_state(window, ITEM_SECOND_LIMIT_ON) ? u32(get_number_value(window, ITEM_SECOND_LIMIT)) : 0;
    }
    // The record is the target of the rebuild and also the source of the port, flags and
    // description value, so those are taken from a copy.
    const network_game_record old = *record;
    build_network_game_record(record, name, password, &parameters, old.port, old.flags,
        u8(old.description_value & 0xFF));
}

// ---------------------------------------------------------------- the new-game screen

namespace {

constexpr i16 MAP_LIST_ITEM = 666;
enum : i16 {
    NEWR_DIFFICULTY = 1,
    NEWR_CANCEL = 2,
    NEWR_START = 3,
    NEWR_TITLE = 4,
    NEWR_DESCRIPTION = 5,
    NEWR_DIFFICULTY_LABEL = 8,
    NEWR_DIFFICULTY_NAME = 9,
};

// The five dialogs of the screen. `shown_checksum` is the map last passed to the details and
// preview, so that `show_map` does its work only when the selection changes.
struct new_game_screen {
    dialog *backdrop, *title, *list, *details, *preview;
    u32 shown_checksum;
};

// Writes a one-plugin list directly behind the parameter head and stores its encoded size in the
// head. The assertion keeps the longest list inside `game_parameters`. It must follow
// `initialize_game_setup`, which prepares the setup it writes into.
void set_up_plugin(game_setup *setup, i16 plugin)
{
    if (plugin == NONE) return;
    constexpr std::size_t LIST_OFFSET = sizeof(new_game_parameter_data);
    static_assert(LIST_OFFSET + ENCODED_PLUGIN_LIST_SIZE <= sizeof(game_parameters));
    u8 *list = reinterpret_cast<u8 *>(&setup->parameters) + LIST_OFFSET;
    i32 size = encode_plugin_list(&plugin, 1, list);
    setup->parameters.head.parameter_words_40[1] = u16(size);
}

void show_difficulty_name(new_game_screen *screen)
{
    // The slider's steps are every other difficulty, as the game is started with slider x 2.
    i32 value = clamp(get_slider_value(screen->details, NEWR_DIFFICULTY), 0, 2);
    set_static_text(screen->details, NEWR_DIFFICULTY_NAME, get_difficulty_name(value * 2));
}

}  // namespace

// A picture with no pixels would be divided by when fitted: it shows as none.
bool preview_frame_usable(i16 collection)
{
    if (collection == NONE) return false;
    const bitmap *frame = get_sequence_bitmap(collection, 0, NONE, 0, nullptr, nullptr);
    return frame && frame->width > 0 && frame->height > 0;
}

namespace {

// Brings the texts and the preview in line with the selected row. With no selection or an
// unreadable header the texts are fetched with a list of NONE and the preview is hidden.
void show_map(new_game_screen *screen)
{
    const u32 checksum = get_map_list_checksum(screen->list, MAP_LIST_ITEM);
    if (checksum == screen->shown_checksum) return;
    screen->shown_checksum = checksum;
    const i16 plugin = get_map_list_plugin(screen->list, MAP_LIST_ITEM);
    // The plugin stays open until the strings and the picture have been fetched, as the header,
    // string list and collection may all live in it.
    const bool opened = plugin != NONE && open_plugin(plugin);
    mesh_header header;
    const bool read = checksum != u32(NONE) && read_mesh_header(checksum, &header);
    i16 descriptions = read && header.description_list_tag && header.description_list_tag != NONE_TAG ? get_string_list(header.description_list_tag) : NONE;
    set_static_text(screen->details, NEWR_TITLE, get_string_from_list(descriptions, 0));
    set_static_text(screen->details, NEWR_DESCRIPTION, get_string_from_list(descriptions, 1));
    redraw_dialog_item(screen->details, NEWR_TITLE);
    redraw_dialog_item(screen->details, NEWR_DESCRIPTION);

    i16 collection = read && header.preview_collection_tag && header.preview_collection_tag != NONE_TAG ? get_collection(header.preview_collection_tag) : NONE;
    if (!preview_frame_usable(collection)) collection = NONE;
    set_dialog_background(screen->preview, collection, 0);
    show_dialog(screen->preview, collection != NONE);
    if (opened) close_plugin();
}

void delete_screen(new_game_screen *screen)
{
    // Null entries are skipped, so this also cleans up after a screen of which only some dialogs
    // could be made. The backdrop goes last, after the dialogs in front of it.
    for (dialog *window : {screen->preview, screen->details, screen->list, screen->title, screen->backdrop})
        if (window) delete_dialog(window);
}

}  // namespace

// Returns true with `setup` filled in, or false on cancel, quit or a failed dialog. A given
// `level` starts at once without any dialog. Otherwise the player picks a campaign level and
// difficulty; cancelling also sends the shell back to the main menu.
bool run_new_game_screen(game_setup *setup, tag level)
{
    if (!setup) return false;
    if (level != NONE_TAG) {
        initialize_game_setup(setup, game_kind_local, level);
        set_up_plugin(setup, get_entry_point_file_index(level));
        return true;
    }

    new_game_screen screen = {};
    // A value other than NONE, so that the first `show_map` runs even when no row is selected.
    screen.shown_checksum = u32(NONE) - 1;
    // The panels' pictures are small and stretched over their dialogs.
    screen.backdrop = new_dialog('diba', nullptr, nullptr, NONE, 0x510 | DIALOG_FIT_BACKGROUND);
    screen.title = new_dialog('newt', nullptr, nullptr, NONE, 0x500 | DIALOG_FIT_BACKGROUND);
    screen.list = new_dialog('newl', nullptr, nullptr, NONE, 0x301 | DIALOG_FIT_BACKGROUND);
    screen.details = new_dialog('newr', nullptr, nullptr, NONE, 0x301 | DIALOG_FIT_BACKGROUND);
    screen.preview = new_dialog('newm', nullptr, nullptr, NONE, 0x100501);
    if (!screen.backdrop || !screen.title || !screen.list || !screen.details || !screen.preview) {
        delete_screen(&screen);
        return false;
    }
    set_dialog_background(screen.backdrop, get_collection('NBG1'), 0);
    set_dialog_background(screen.title, get_collection('NTit'), 0);
    set_dialog_background(screen.list, get_collection('NLLi'), 0);
    set_dialog_background(screen.details, get_collection('NRLi'), 0);

    // Campaign levels only, without plugin maps. '01yu' is selected if it is listed, and key 57
    // can lift the filter.
    fill_map_list(screen.list, MAP_LIST_ITEM, MAP_CAMPAIGN_LEVEL, '01yu', true, false);
    // A double click on a row clicks the list's hidden item 3, taken as Start.
    set_dialog_item_visible(screen.list, NEWR_START, false);
    set_list_item_double_click_item(screen.list, MAP_LIST_ITEM, NEWR_START);
    set_dialog_focus(screen.list, MAP_LIST_ITEM);

    const game_preferences *preferences = get_game_preferences();
    set_slider_range(screen.details, NEWR_DIFFICULTY, 0, 2);
    // Stored difficulties are twice the slider's value: 4 shows as 2, and an odd 3 shows as 1 and
    // is saved again as 2. Without preferences the slider starts at 1.
    set_slider_value(screen.details, NEWR_DIFFICULTY, clamp(preferences ? preferences->difficulty / 2 : 1, 0, 2));
    set_button_picture(screen.details, NEWR_CANCEL, get_collection('NB01'), 0);
    set_button_click_sound(screen.details, NEWR_CANCEL, NONE);
    set_button_picture(screen.details, NEWR_START, get_collection('NB02'), 0);
    set_dialog_cancel_item(screen.details, NEWR_CANCEL);
    set_dialog_default_item(screen.details, NEWR_START);
    set_static_text_style(screen.details, NEWR_DIFFICULTY_LABEL, KEEP_FONT, -1, nullptr, 1);
    set_static_text_style(screen.details, NEWR_DIFFICULTY_NAME, KEEP_FONT, -1, nullptr, 4);
    show_difficulty_name(&screen);
    show_map(&screen);

    play_interface_sound(3);
    wait_for_dialog_animations();
    dispose_main_menu();

    i16 hit = NONE;
    for (;;) {
        hit = run_dialogs_modally();
        if (shell_quit_requested()) break;
        if (hit == NEWR_CANCEL) break;
        // Start with no map selected doesn't end the loop; the screen just stays up.
        if (hit == NEWR_START && get_map_list_checksum(screen.list, MAP_LIST_ITEM) != u32(NONE)) break;
        if (hit == NEWR_DIFFICULTY) {
            show_difficulty_name(&screen);
            redraw_dialog_item(screen.details, NEWR_DIFFICULTY_NAME);
        }
        show_map(&screen);
    }

    // Quit is tested again because it can end the loop whatever item was hit, even Start.
    if (hit != NEWR_START || shell_quit_requested()) {
        play_interface_sound(4);
        wait_for_dialog_animations();
        dispose_kest();
        delete_screen(&screen);
        // Asked last: the fades' passes above would otherwise reopen the menu
        // over a world disposed after it.
        if (!shell_quit_requested()) shell_set_next_state(shell_state_main_menu);
        return false;
    }
    // The map, its plugin and the slider are all read from the dialogs, so this has to be done
    // before `delete_screen`.
    const u32 checksum = get_map_list_checksum(screen.list, MAP_LIST_ITEM);
    initialize_game_setup(setup, game_kind_local, checksum);
    set_up_plugin(setup, get_map_list_plugin(screen.list, MAP_LIST_ITEM));
    if (game_preferences *stored = get_game_preferences()) {
        stored->difficulty = i16(clamp(get_slider_value(screen.details, NEWR_DIFFICULTY), 0, 2) * 2);
        save_game_preferences();
    }
    delete_screen(&screen);
    return true;
}
