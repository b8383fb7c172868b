#include "interface/film_screens.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/game_data.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/bitmaps.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/simple_controls.h"
#include "dialogs/tag_name_dialogs.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/interface_definition.h"
#include "world/collections.h"
#include "sound/movies.h"
#include "world/mesh.h"

static const char *const SOURCE = "film_screens";

std::time_t (*film_screens_clock)() = nullptr;
bool film_screens_save_unasked = false;

namespace {

// Creation flags of the five dialogs. Every picture is fitted to its
// dialog, so the art may be drawn at any size.
constexpr u32 BACKDROP_FLAGS = 0x510 | DIALOG_FIT_BACKGROUND;
constexpr u32 TITLE_FLAGS = 0x500 | DIALOG_FIT_BACKGROUND;
constexpr u32 LOAD_TITLE_FLAGS = 0x800500 | DIALOG_FIT_BACKGROUND;
constexpr u32 PANEL_FLAGS = 0x301 | DIALOG_FIT_BACKGROUND;
constexpr u32 PREVIEW_FLAGS = 0x1000501 | DIALOG_FIT_BACKGROUND;

constexpr float PANEL_FADE_TIME = 1.0f;
constexpr i32 PANEL_FADE_DELAY = 30;
constexpr float SNAPSHOT_FADE_TIME = 0.3f;
constexpr i32 SNAPSHOT_FADE_DELAY = 60;

constexpr i16 OPEN_SOUND = 3;
constexpr i16 CLOSE_SOUND = 4;
constexpr i32 NO_CLICK_SOUND = NONE;

enum : i16 {
    TAG_LIST_ITEM = 999,
    DELETE_ITEM = 2,        // load screen
    DOUBLE_CLICK_ITEM = 12, // hidden in the list panel: a double click on a row
    NAME_ITEM = 2,          // save screen
    FILM_DELETE_ITEM = 5,
    FILM_RENAME_ITEM = 6,
    FILM_KEEP_ITEM = 7,
    CANCEL_ITEM = 10,
    ACCEPT_ITEM = 11,
    NAME_TEXT = 4,
    FIRST_DESCRIPTION_TEXT = 5,
    SECOND_DESCRIPTION_TEXT = 6,
    DATE_TEXT = 7,
    DIFFICULTY_TEXT = 8,
    SAVE_FIRST_STATIC = 1,
    SAVE_SECOND_STATIC = 3,
};

constexpr i32 NAME_SIZE = TAG_NAME_DIALOG_NAME_SIZE;
constexpr i32 DETAIL_TEXT_SIZE = 256;

struct screen {
    dialog *backdrop = nullptr;
    dialog *title = nullptr;
    dialog *list = nullptr;
    dialog *panel = nullptr;
    dialog *preview = nullptr;
    bitmap *preview_picture = nullptr;  // fitted to the preview, ours to free
};

// The screen whose preview the draw procedure shows; one chooser runs at a time.
screen *shown_screen = nullptr;

const char *string_of(tag list, i32 n, const char *fallback = "")
{
    const char *text = get_string_from_list(get_string_list(list), n);
    return text && text[0] ? text : fallback;
}

dialog *open_panel(tag dialog_tag, u32 flags, tag background)
{
    dialog *window = new_dialog(dialog_tag, nullptr, nullptr, NONE, flags);
    if (!window) return nullptr;
    set_dialog_background(window, get_collection(background), 0);
    return window;
}

void fade_in_after_delay(dialog *window, float fade_time, i32 delay)
{
    if (!window) return;
    set_dialog_fade(window, fade_time, 1.0f);
    window->fade_delay = delay;
}

bool still_open(dialog *window)
{
    for (dialog *open = get_first_dialog(); open; open = open->next)
        if (open == window) return !open->deleted;
    return false;
}

void close_screen(screen *s)
{
    for (dialog *window : {s->preview, s->panel, s->list, s->title, s->backdrop})
        if (window && still_open(window)) delete_dialog(window);
    if (s->preview_picture) dispose_pointer(s->preview_picture);
    *s = screen{};
    if (shown_screen == s) shown_screen = nullptr;
}

// ---------------------------------------------------------------- preview

// The preview's own drawing: the fitted picture over the damaged area.
void draw_preview(dialog *window, bitmap *target)
{
    if (!shown_screen || shown_screen->preview != window || !shown_screen->preview_picture) return;
    rectangle area = window->dirty;
    point2d origin = {0, 0};
    draw_bitmap(target, &origin, shown_screen->preview_picture, &area, nullptr, 0, nullptr);
}

// A stored snapshot as an opaque 16-bit picture of its own size. Its pixels
// are stored alpha, blue, green, red, the top row first.
bitmap *snapshot_picture(const u8 *pixels, u16 width, u16 height)
{
    bitmap *picture = new_bitmap(i16(width), i16(height), i16(width * 2), PIXEL_FORMAT_1555, BITMAP_OWN_OPACITY);
    if (!picture) return nullptr;
    for (i32 y = 0; y < height; y++) {
        u8 *row = get_bitmap_row_address(picture, 0, y);
        const u8 *source = pixels + std::size_t(y) * width * 4;
        for (i32 x = 0; x < width; x++, source += 4) {
            u16 packed = u16(0x8000 | (source[3] >> 3) << 10 | (source[2] >> 3) << 5 | source[1] >> 3);
            std::memcpy(row + 2 * x, &packed, 2);
        }
    }
    return picture;
}

// A picture scaled to the preview's size on the screen; NULL when either has no size.
bitmap *fit_to(dialog *window, bitmap *picture)
{
    if (!picture) return nullptr;
    i32 width = rectangle_width(&window->bounds), height = rectangle_height(&window->bounds);
    if (width <= 0 || height <= 0 || picture->width <= 0 || picture->height <= 0) {
        dispose_pointer(picture);
        return nullptr;
    }
    bitmap *scaled = scale_bitmap(picture, i16(width), i16(height));
    if (scaled != picture) dispose_pointer(picture);
    return scaled;
}

// Only a whole snapshot of the size and format the game writes is believed:
// anything else could divide by nothing when fitted or read past its bytes.
bool snapshot_is_whole(const u8 *pixels, u32 size, u16 width, u16 height, u16 format)
{
    return pixels && width == SNAPSHOT_WIDTH && height == SNAPSHOT_HEIGHT && format == PIXEL_FORMAT_8888 &&
           size == SNAPSHOT_SIZE;
}

// The snapshot given, else the default picture, else the fallback background.
void show_preview(screen *s, const u8 *pixels, u32 size, u16 width, u16 height, u16 format, tag fallback)
{
    dialog *window = s->preview;
    if (!window) return;
    if (s->preview_picture) dispose_pointer(s->preview_picture);
    s->preview_picture = nullptr;
    bitmap *picture = nullptr;
    if (snapshot_is_whole(pixels, size, width, height, format)) picture = snapshot_picture(pixels, width, height);
    if (!picture) {
        i16 collection = get_collection('LPBI');
        if (collection != NONE && collection_sequence_valid(collection, 0))
            picture = new_bitmap_from_sequence(collection, 0, PIXEL_FORMAT_1555, BITMAP_OWN_OPACITY, 0);
    }
    s->preview_picture = fit_to(window, picture);
    if (s->preview_picture) {
        window->draw = draw_preview;
    } else {
        window->draw = nullptr;
        set_dialog_background(window, get_collection(fallback), 0);
    }
    invalidate_dialog(window);
}

void show_saved_game_preview(screen *s, tag_handle handle, tag fallback)
{
    u16 width = 0, height = 0, format = 0;
    u8 *pixels = handle == NONE ? nullptr : read_saved_game_snapshot(handle, &width, &height, &format);
    show_preview(s, pixels, pixels ? u32(width) * height * 4 : 0, width, height, format, fallback);
    if (pixels) dispose_pointer(pixels);
}

// ---------------------------------------------------------------- details

// The map's title and description; a map whose description has no title
// is named by its own title or, without one, its tag's name.
void set_map_texts(dialog *panel, tag mesh_tag, i16 first, i16 second)
{
    mesh_header header;
    const char *title = "", *description = "";
    bool read = mesh_tag != NONE_TAG && read_mesh_header(mesh_tag, &header);
    if (read) {
        i16 descriptions = header.description_list_tag ? get_string_list(header.description_list_tag) : i16(NONE);
        title = get_string_from_list(descriptions, 0);
        description = get_string_from_list(descriptions, 1);
        if (!title[0] && header.string_list_tag) title = get_string_from_list(get_string_list(header.string_list_tag), 0);
    }
    if (read && !title[0]) {
        tag_handle mesh = find_tag('mesh', mesh_tag);
        const char *name = mesh == NONE ? nullptr : get_tag_name(mesh);
        title = name ? name : "";
    }
    set_static_text(panel, first, title);
    set_static_text(panel, second, description);
}

// ---------------------------------------------------------------- dates

constexpr i32 DATE_TEXT_SIZE = 64;

// The date as every screen shows it: "2026-12-13 04:30".
void format_date(const std::tm &time, char *date)
{
    if (!std::strftime(date, DATE_TEXT_SIZE, "%Y-%m-%d %H:%M", &time)) date[0] = 0;
}

// The time a recording's head stores ("Sun Dec 13 04:30:00 2026") in the
// form above; a text of another form is shown as it stands, up to its line end.
void date_of_time_text(const char *text, char *date)
{
    static constexpr const char *months[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char weekday[4] = "", month[4] = "";
    i32 day = 0, hour = 0, minute = 0, second = 0, year = 0;
    if (std::sscanf(text, "%3s %3s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute, &second, &year) == 7 &&
        day >= 1 && day <= 31 && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && year >= 1900 &&
        year <= 9999) {
        for (i32 m = 0; m < 12; m++) {
            if (std::strcmp(month, months[m]) != 0) continue;
            std::tm time = {};
            time.tm_year = year - 1900;
            time.tm_mon = m;
            time.tm_mday = day;
            time.tm_hour = hour;
            time.tm_min = minute;
            format_date(time, date);
            return;
        }
    }
    std::snprintf(date, DATE_TEXT_SIZE, "%.*s", i32(std::strcspn(text, "\r\n")), text);
}

// ---------------------------------------------------------------- lists

bool loadable_filter(tag_handle handle, void *)
{
    return is_loadable_saved_game(handle);
}

// A whole head that names a version above ours: another game's file, not a
// damaged one. A file too short for a head is damaged whatever it begins with.
bool made_by_a_newer_version(tag_handle handle)
{
    tag_info info;
    u8 version[2] = {};
    return handle != NONE && get_tag_info(handle, &info) && info.size >= i32(RECORDING_HEADER_SIZE) &&
           tag_file_read(handle, 0, sizeof(version), version) && (version[0] << 8 | version[1]) > RECORDING_VERSION;
}

// The list is filled afresh: the tag list adds to the rows it holds. The
// folder is read again first, so that files the player put there while the
// game ran are listed and files removed meanwhile are not.
void fill_list(screen *s, tag group, tag_list_filter_proc filter)
{
    refresh_local_tags(group);
    delete_list_item_rows(s->list, TAG_LIST_ITEM, get_list_item_row_count(s->list, TAG_LIST_ITEM), 0);
    fill_tag_list(s->list, TAG_LIST_ITEM, group, filter, nullptr, true);
}

// What the load and save lists make of a saved game: a sound one is listed
// by its name, a damaged one is listed too, marked, so that the player sees
// it is there and why it will not load; one of a newer version is left out.
enum saved_game_state { saved_game_sound, saved_game_damaged, saved_game_newer };

saved_game_state state_of_saved_game(tag_handle handle)
{
    recording_header header;
    if (read_recording_game_data(handle, &header))
        return recording_file_is_whole(handle, &header) && header.saved_game_size >= SAVED_GAME_HEADER_SIZE
                   ? saved_game_sound
                   : saved_game_damaged;
    return made_by_a_newer_version(handle) ? saved_game_newer : saved_game_damaged;
}

// A tag list row whose label runs on past the name: the damaged mark.
struct marked_tag_row {
    tag group_tag;
    tag identifier;
    char label[TAG_LIST_NAME_SIZE + 64];
};
static_assert(offsetof(marked_tag_row, label) == offsetof(tag_list_row, name));

void fill_saved_game_list(screen *s)
{
    refresh_local_tags('save');
    delete_list_item_rows(s->list, TAG_LIST_ITEM, get_list_item_row_count(s->list, TAG_LIST_ITEM), 0);
    list_box *list = get_list_item_box(s->list, TAG_LIST_ITEM);
    if (!list) return;
    const u16 height = u16(list->default_row_height > 0 ? list->default_row_height : 1);
    const char *mark = string_of('load', 4, "(damaged)");
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'save';
    static tag_handle handles[TAG_LIST_MAXIMUM_ROWS];
    i32 found = find_matching_tags(&pattern, handles, TAG_LIST_MAXIMUM_ROWS);
    if (found > TAG_LIST_MAXIMUM_ROWS) found = TAG_LIST_MAXIMUM_ROWS;
    for (i32 i = 0; i < found; i++) {
        tag_info info;
        if (!get_tag_info(handles[i], &info) || info.group_tag != 'save') continue;
        saved_game_state state = state_of_saved_game(handles[i]);
        if (state == saved_game_newer) continue;
        marked_tag_row row = {};
        row.group_tag = info.group_tag;
        row.identifier = info.subgroup_tag;
        char name[TAG_LIST_NAME_SIZE];
        copy_text_whole_characters(name, sizeof(name), info.name);
        if (state == saved_game_sound) {
            std::snprintf(row.label, sizeof(row.label), "%s", name);
            add_list_item_row(s->list, TAG_LIST_ITEM, &row, sizeof(tag_list_row), height, true);
        } else {
            std::snprintf(row.label, sizeof(row.label), "%s %s", name, mark);
            add_list_item_row(s->list, TAG_LIST_ITEM, &row, sizeof(row), height, true);
        }
    }
    redraw_dialog_item(s->list, TAG_LIST_ITEM);
}

tag_handle selected(screen *s)
{
    return get_tag_list_selection(s->list, TAG_LIST_ITEM);
}

void wait_for_fades()
{
    wait_for_dialog_animations();
}

// The details, the preview and the buttons that need a selection: the
// list's buttons, then the panel's accept button.
void update_selection(screen *s, tag fallback, const i16 *list_buttons, i32 count)
{
    tag_handle handle = selected(s);
    show_saved_game_details(s->panel, handle);
    show_saved_game_preview(s, handle, fallback);
    for (i32 i = 0; i < count; i++) set_dialog_item_enabled(s->list, list_buttons[i], handle != NONE);
    set_dialog_item_enabled(s->panel, ACCEPT_ITEM, handle != NONE);
}

// Whether the shell asked to quit or the dialogs were taken down under the run.
bool screen_gone(screen *s)
{
    return shell_quit_requested() || !still_open(s->list) || !still_open(s->panel);
}

bool build_chooser(screen *s, tag backdrop_art, tag title_tag, u32 title_flags, tag title_art, tag list_tag,
    tag list_art, tag panel_tag, tag panel_art, tag preview_tag)
{
    s->backdrop = open_panel('diba', BACKDROP_FLAGS, backdrop_art);
    s->title = open_panel(title_tag, title_flags, title_art);
    s->list = open_panel(list_tag, PANEL_FLAGS, list_art);
    s->panel = open_panel(panel_tag, PANEL_FLAGS, panel_art);
    s->preview = new_dialog(preview_tag, nullptr, nullptr, NONE, PREVIEW_FLAGS);
    if (!s->backdrop || !s->title || !s->list || !s->panel || !s->preview) {
        report_error(error_data_missing, SOURCE, __LINE__, "couldn't build the dialogs of the '%s' screen",
            tag_to_string(list_tag));
        close_screen(s);
        return false;
    }
    shown_screen = s;
    for (dialog *window : {s->title, s->list, s->panel}) fade_in_after_delay(window, PANEL_FADE_TIME, PANEL_FADE_DELAY);
    // Button 11 lies in another dialog: a hidden button of the list's passes the double click on.
    set_list_item_double_click_item(s->list, TAG_LIST_ITEM, DOUBLE_CLICK_ITEM);
    set_button_click_sound(s->panel, CANCEL_ITEM, NO_CLICK_SOUND);
    set_dialog_cancel_item(s->panel, CANCEL_ITEM);
    set_dialog_default_item(s->panel, ACCEPT_ITEM);
    return true;
}

void set_picture(dialog *window, i16 item, tag art)
{
    set_button_picture(window, item, get_collection(art), 0);
}

// A text for the player: the format stays ours, the name goes through "%s".
void tell(const char *title, const char *format, const char *name)
{
    char message[ALERT_MESSAGE_SIZE];
    std::snprintf(message, sizeof(message), format, name);
    show_ok_alert(title, "%s", message);
    invalidate_all_dialogs();
}

// Whether the player, asked, wants the chosen saved game or film gone: a
// click on Delete beside the list must not lose a game at once. The
// question comes from the screens' strings with the name put in its place.
bool deletion_confirmed(tag_handle handle, const char *title, i16 question, const char *fallback)
{
    const char *name = handle == NONE ? nullptr : get_tag_name(handle);
    if (!name) return false;
    char message[ALERT_MESSAGE_SIZE];
    tag_text_argument argument = {name, 0};
    format_tag_text(message, sizeof(message), string_of('load', question, fallback), &argument, 1);
    i32 answer = show_yes_no_alert(title, "%s", message);
    invalidate_all_dialogs();
    return answer == ALERT_YES;
}

// ---------------------------------------------------------------- choosing

void tell_damaged(const char *title, const char *name)
{
    tell(title, "\"%s\" is damaged and cannot be opened.", name);
}

// Whether the chosen film or saved game can be played; when it cannot, the
// player is told why over the screen, which stays open. The list shows what
// the heads say, but the file may be torn further on, made by another
// version since the list was filled, or played on a map this game lacks:
// opening it anyway would end the running game for one that cannot start.
bool playable_or_told(tag_handle handle, tag group, const char *title)
{
    const char *stored_name = handle == NONE ? nullptr : get_tag_name(handle);
    char name[NAME_SIZE];
    std::snprintf(name, sizeof(name), "%s", stored_name ? stored_name : "");
    recording_header header;
    if (!recording_file_is_whole(handle, &header)) {
        if (made_by_a_newer_version(handle))
            tell(title, "\"%s\" was made by another version of the game and cannot be opened.", name);
        else
            tell_damaged(title, name);
        return false;
    }
    if (group == 'save' && header.saved_game_size < SAVED_GAME_HEADER_SIZE) {
        tell_damaged(title, name);
        return false;
    }
    tag mesh = header.setup.parameters.head.mesh_tag;
    if (mesh == NONE_TAG || find_tag('mesh', mesh) == NONE) {
        tell(title, "\"%s\" was played on a map that is not installed.", name);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- saving

// A saved game of the group with that name, letter case aside; NONE when there is none.
tag_handle find_named_tag(tag group, const char *name)
{
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = group;
    std::snprintf(pattern.name, sizeof(pattern.name), "%s", name);
    tag_handle handle = NONE;
    return find_matching_tags(&pattern, &handle, 1) > 0 ? handle : tag_handle(NONE);
}

// The name as the tag layer will store it, and whether it is one.
bool stored_name(const char *typed, char *name)
{
    std::snprintf(name, NAME_SIZE, "%s", typed);
    sanitize_tag_name(name);
    return name[0] && is_acceptable_tag_name(name);
}

void read_name(screen *s, char *typed)
{
    get_edit_text(s->list, NAME_ITEM, typed, NAME_SIZE);
}

void name_changed(screen *s)
{
    char typed[NAME_SIZE], name[NAME_SIZE];
    read_name(s, typed);
    set_static_text(s->panel, NAME_TEXT, typed);
    set_dialog_item_enabled(s->panel, ACCEPT_ITEM, stored_name(typed, name));
}

// A name no saved game has: the old game stays whole until the new one is made.
bool free_name_beside(const char *name, char *free)
{
    for (i32 n = 1; n < 1000; n++) {
        char suffix[8];
        std::snprintf(suffix, sizeof(suffix), " ~%d", n);
        i32 room = NAME_SIZE - 1 - i32(std::strlen(suffix));
        std::snprintf(free, NAME_SIZE, "%.*s%s", room, name, suffix);
        sanitize_tag_name(free);
        if (free[0] && find_named_tag('save', free) == NONE) return true;
    }
    return false;
}

// Overwriting after "yes": the new tag under a free name, then the old one
// deleted and the new one renamed. Creating the tag under the name in use
// would empty the old saved game before the new one exists.
tag_handle replace_saved_game(tag_handle old, const char *name)
{
    char free[NAME_SIZE];
    tag_handle created = free_name_beside(name, free) ? create_local_tag('save', free, RECORDING_VERSION)
                                                     : tag_handle(NONE);
    if (created == NONE) {
        report_error(error_file_create, SOURCE, __LINE__, "couldn't make a new saved game beside '%s'", name);
        tell("Save Game", "The game could not be saved. \"%s\" is kept as it was.", name);
        return NONE;
    }
    if (!delete_local_tag(old)) {
        delete_local_tag(created);
        report_error(error_file_general, SOURCE, __LINE__, "couldn't delete the old saved game '%s'", name);
        tell("Save Game", "The game could not be saved. \"%s\" is kept as it was.", name);
        return NONE;
    }
    if (!set_tag_name(&created, name)) {
        report_error(error_file_general, SOURCE, __LINE__, "couldn't rename the saved game '%s' to '%s'", free, name);
        tell("Save Game", "The game was saved as \"%s\".", free);
    }
    return created;
}

}  // namespace

tag_handle make_saved_game_tag(const char *name)
{
    char stored[NAME_SIZE];
    if (!stored_name(name ? name : "", stored)) return NONE;
    tag_handle old = find_named_tag('save', stored);
    if (old != NONE) return replace_saved_game(old, stored);
    tag_handle created = create_local_tag('save', stored, RECORDING_VERSION);
    if (created == NONE) report_error(error_file_create, SOURCE, __LINE__, "couldn't create the saved game '%s'", stored);
    return created;
}

// ---------------------------------------------------------------- shared

bool read_recording_game_data(tag_handle handle, recording_header *data)
{
    if (handle == NONE || !data) return false;
    return read_recording_header(handle, data) && data->version <= RECORDING_VERSION;
}

bool is_loadable_saved_game(tag_handle handle)
{
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) return false;
    if (info.group_tag != 'reco' && info.group_tag != 'save') return false;
    recording_header data;
    return read_recording_game_data(handle, &data);
}

const char *get_difficulty_name(i32 difficulty_level)
{
    // One list, a name for each difficulty 0..4, serves every screen; a
    // negative difficulty is the middle one.
    static constexpr const char *names[] = {"Weak", "Weak", "Mighty", "Mighty", "Legendary"};
    const i32 index = difficulty_level < 0 ? 2 : difficulty_level > 4 ? 4 : difficulty_level;
    return string_of('indl', index, names[index]);
}

void show_saved_game_details(dialog *panel, tag_handle handle)
{
    if (!panel) return;
    recording_header data;
    if (handle == NONE || !read_recording_game_data(handle, &data)) {
        for (i16 item : {NAME_TEXT, FIRST_DESCRIPTION_TEXT, SECOND_DESCRIPTION_TEXT, DATE_TEXT, DIFFICULTY_TEXT})
            set_static_text(panel, item, "");
        // A file whose head cannot be read still has its name.
        const char *name = handle == NONE ? nullptr : get_tag_name(handle);
        if (name) set_static_text(panel, NAME_TEXT, name);
        return;
    }
    const char *name = get_tag_name(handle);
    set_static_text(panel, NAME_TEXT, name ? name : "");
    // The map's title leads its description; below it stands when the game
    // was saved or the film made, as the save screen showed it.
    set_map_texts(panel, data.setup.parameters.head.mesh_tag, FIRST_DESCRIPTION_TEXT, SECOND_DESCRIPTION_TEXT);
    char date[DATE_TEXT_SIZE];
    date_of_time_text(data.time_text, date);
    set_static_text(panel, DATE_TEXT, date);
    i32 difficulty = i16(data.setup.parameters.head.difficulty_level);
    set_static_text(panel, DIFFICULTY_TEXT, get_difficulty_name(difficulty));
}

// ---------------------------------------------------------------- load and films

// The run of a chooser screen that build_chooser made: the menu is put away
// while it shows, `hit` answers each item hit but Cancel (false ends the
// run; *chosen says whether it ended with a choice), and `refresh` follows
// a change of the chosen row. Without a choice the menu comes back.
static bool run_chooser(screen *s, const std::function<bool(i16 hit, bool *chosen)> &hit,
    const std::function<void()> &refresh)
{
    play_interface_sound(OPEN_SOUND);
    wait_for_fades();
    bool menu_was_open = main_menu_is_open();
    dispose_main_menu();

    bool chosen = false;
    tag_handle shown = selected(s);
    for (bool running = true; running;) {
        i16 item = run_dialogs_modally();
        if (item == NONE || screen_gone(s)) break;
        running = item != CANCEL_ITEM && hit(item, &chosen);
        if (running && selected(s) != shown) refresh();
        shown = selected(s);
    }
    if (!chosen && menu_was_open) {
        play_interface_sound(CLOSE_SOUND);
        shell_set_next_state(shell_state_main_menu);
    }
    close_screen(s);
    return chosen;
}

tag_handle run_load_game_screen()
{
    screen s;
    if (!build_chooser(&s, 'LBG1', 'loah', LOAD_TITLE_FLAGS, 'LTit', 'loae', 'LLLi', 'loag', 'LRLi', 'loaf'))
        return NONE;
    set_picture(s.list, DELETE_ITEM, 'LB03');
    set_picture(s.panel, CANCEL_ITEM, 'LB01');
    set_picture(s.panel, ACCEPT_ITEM, 'LB02');
    const i16 needs_selection[] = {DELETE_ITEM};
    auto refresh = [&](bool refill) {
        if (refill) fill_saved_game_list(&s);
        update_selection(&s, 'LL02', needs_selection, 1);
    };
    refresh(true);

    tag_handle chosen = NONE;
    auto hit = [&](i16 item, bool *done) {
        switch (item) {
        case DELETE_ITEM:
            if (tag_handle handle = selected(&s); handle != NONE &&
                deletion_confirmed(handle, string_of('load', 0, "Load a saved game"), 5,
                    "Are you sure you want to delete the saved game \"%s\"?")) {
                if (!delete_local_tag(handle))
                    report_error(error_file_general, SOURCE, __LINE__, "couldn't delete the saved game");
                refresh(true);
            }
            break;
        case DOUBLE_CLICK_ITEM:
        case ACCEPT_ITEM:
            chosen = selected(&s);
            if (chosen != NONE && !playable_or_told(chosen, 'save', string_of('load', 0, "Load a saved game"))) {
                chosen = NONE;
                refresh(true);
            }
            if (chosen != NONE) {
                stop_movie();
                *done = true;
                return false;
            }
            break;
        default:
            break;
        }
        return true;
    };
    return run_chooser(&s, hit, [&] { refresh(false); }) ? chosen : NONE;
}

bool run_film_screen(game_setup *setup)
{
    if (!setup) return false;
    screen s;
    if (!build_chooser(&s, 'FBG1', 'filq', TITLE_FLAGS, 'FTit', 'filp', 'FLLi', 'filn', 'FRLi', 'filo'))
        return false;
    set_picture(s.list, FILM_DELETE_ITEM, 'FB03');
    set_picture(s.list, FILM_RENAME_ITEM, 'FB04');
    set_picture(s.list, FILM_KEEP_ITEM, 'FB05');
    set_picture(s.panel, CANCEL_ITEM, 'FB01');
    set_picture(s.panel, ACCEPT_ITEM, 'FB02');
    const char *last_film = get_default_recording_name(0);
    char last_name[NAME_SIZE];
    std::snprintf(last_name, sizeof(last_name), "%s", last_film ? last_film : "");

    const i16 needs_selection[] = {FILM_DELETE_ITEM, FILM_RENAME_ITEM};
    auto refresh = [&](bool refill) {
        if (refill) fill_list(&s, 'reco', loadable_filter);
        update_selection(&s, 'FL02', needs_selection, 2);
        // The last game's film is overwritten by the next game: it keeps its name.
        tag_handle handle = selected(&s);
        const char *name = handle == NONE ? nullptr : get_tag_name(handle);
        if (name && compare_strings_case_insensitive(name, last_name) == 0)
            set_dialog_item_enabled(s.list, FILM_RENAME_ITEM, false);
        set_dialog_item_enabled(s.list, FILM_KEEP_ITEM, find_named_tag('reco', last_name) != NONE);
    };
    refresh(true);

    auto hit = [&](i16 item, bool *opened) {
        tag_handle handle = selected(&s);
        switch (item) {
        case FILM_DELETE_ITEM:
            if (handle == NONE || !deletion_confirmed(handle, string_of('load', 1, "Films"), 6,
                                      "Are you sure you want to delete the film \"%s\"?"))
                break;
            if (!delete_local_tag(handle)) report_error(error_file_general, SOURCE, __LINE__, "couldn't delete the film");
            refresh(true);
            break;
        case FILM_RENAME_ITEM: {
            const char *name = handle == NONE ? nullptr : get_tag_name(handle);
            if (name && compare_strings_case_insensitive(name, last_name) != 0)
                rename_tag_dialog(&handle, string_of('load', 8, "Rename the film"), 'reco');
            invalidate_all_dialogs();
            refresh(true);
            break;
        }
        case FILM_KEEP_ITEM: {
            tag_handle kept = new_tag_dialog(string_of('load', 9, "Name the film"), 'reco',
                get_default_recording_name(2), RECORDING_VERSION);
            tag_info info;
            if (kept != NONE && (!get_tag_info(kept, &info) || !copy_last_recording_to_tag(info.subgroup_tag))) {
                report_error(error_file_write, SOURCE, __LINE__, "couldn't keep the last film");
                delete_local_tag(kept);
            }
            invalidate_all_dialogs();
            refresh(true);
            break;
        }
        case DOUBLE_CLICK_ITEM:
        case ACCEPT_ITEM: {
            tag_info info;
            if (handle == NONE || !get_tag_info(handle, &info)) break;
            const char *title = string_of('load', 1, "Films");
            if (!playable_or_told(handle, 'reco', title)) {
                refresh(true);
                break;
            }
            stop_movie();
            if (open_recording(info.subgroup_tag, setup, true)) {
                *opened = true;
                return false;
            }
            tell_damaged(title, info.name);
            refresh(true);
            break;
        }
        default:
            break;
        }
        return true;
    };
    return run_chooser(&s, hit, [&] { refresh(false); });
}

// ---------------------------------------------------------------- save

// A game folder without the screen's dialogs (a headless run) still saves,
// under the offered name.
tag_handle save_without_screen(const char *default_name)
{
    log_message(SOURCE, __LINE__, "no save screen: the game is saved as '%s'", default_name ? default_name : "");
    return make_saved_game_tag(default_name);
}

tag_handle run_save_game_screen(const u8 *snapshot, u32 size, u16 format, const char *default_name, bool *cancelled)
{
    if (cancelled) *cancelled = false;
    if (film_screens_save_unasked) return save_without_screen(default_name);
    for (tag dialog_tag : {'diba', 'savi', 'save', 'savg', 'savf'})
        if (find_tag('bina', dialog_tag) == NONE) return save_without_screen(default_name);
    screen s;
    s.backdrop = open_panel('diba', BACKDROP_FLAGS, 'SBG1');
    s.title = open_panel('savi', TITLE_FLAGS, 'STit');
    s.list = open_panel('save', PANEL_FLAGS, 'SLLi');
    s.panel = open_panel('savg', PANEL_FLAGS, 'IRLi');
    s.preview = new_dialog('savf', nullptr, nullptr, NONE, PREVIEW_FLAGS);
    if (!s.backdrop || !s.title || !s.list || !s.panel || !s.preview) {
        report_error(error_data_missing, SOURCE, __LINE__, "couldn't build the dialogs of the save screen");
        close_screen(&s);
        return NONE;
    }
    shown_screen = &s;
    for (dialog *window : {s.title, s.list, s.panel}) fade_in_after_delay(window, PANEL_FADE_TIME, PANEL_FADE_DELAY);
    fade_in_after_delay(s.preview, SNAPSHOT_FADE_TIME, SNAPSHOT_FADE_DELAY);

    fill_saved_game_list(&s);
    set_static_text(s.list, SAVE_FIRST_STATIC, string_of('save', 1));
    set_static_text(s.list, SAVE_SECOND_STATIC, string_of('save', 2));
    set_picture(s.panel, CANCEL_ITEM, 'SBu1');
    set_picture(s.panel, ACCEPT_ITEM, 'SBu2');
    set_button_text(s.panel, CANCEL_ITEM, string_of('save', 3, "Cancel"));
    set_button_text(s.panel, ACCEPT_ITEM, string_of('save', 4, "Save"));
    set_button_click_sound(s.panel, CANCEL_ITEM, NO_CLICK_SOUND);
    set_dialog_cancel_item(s.panel, CANCEL_ITEM);
    set_dialog_default_item(s.panel, ACCEPT_ITEM);

    set_map_texts(s.panel, get_loaded_mesh_tag(), FIRST_DESCRIPTION_TEXT, SECOND_DESCRIPTION_TEXT);
    std::time_t now = film_screens_clock ? film_screens_clock() : std::time(nullptr);
    std::tm local = {};
    char date[DATE_TEXT_SIZE] = "";
    if (localtime_r(&now, &local)) format_date(local, date);
    set_static_text(s.panel, DATE_TEXT, date);
    char difficulty[DETAIL_TEXT_SIZE];
    std::snprintf(difficulty, sizeof(difficulty), "%s %s", string_of('load', 3, "Difficulty:"),
        get_difficulty_name(game_globals ? game_globals->difficulty_level : 2));
    set_static_text(s.panel, DIFFICULTY_TEXT, difficulty);

    show_preview(&s, snapshot, size, snapshot ? SNAPSHOT_WIDTH : 0, snapshot ? SNAPSHOT_HEIGHT : 0, format, 'LL02');
    set_edit_text(s.list, NAME_ITEM, default_name ? default_name : "");
    set_dialog_focus(s.list, NAME_ITEM);
    // The offered name is selected whole: typing replaces it.
    set_edit_text_selection(s.list, NAME_ITEM, 0, i32(std::strlen(default_name ? default_name : "")));
    name_changed(&s);
    wait_for_fades();

    tag_handle created = NONE;
    bool backed_out = true;
    for (bool running = true; running;) {
        i16 hit = run_dialogs_modally();
        if (hit == NONE || screen_gone(&s)) break;
        switch (hit) {
        case NAME_ITEM:
            name_changed(&s);
            break;
        case ACCEPT_ITEM: {
            char typed[NAME_SIZE], name[NAME_SIZE];
            read_name(&s, typed);
            if (!stored_name(typed, name)) {
                name_changed(&s);
                break;
            }
            tag_handle old = find_named_tag('save', name);
            if (old != NONE) {
                const char *old_name = get_tag_name(old);
                i32 answer = show_yes_no_alert("Save Game Already Exists",
                    "The save game \"%s\" already exists.  Are you sure you want to overwrite it?",
                    old_name ? old_name : name);
                invalidate_all_dialogs();
                if (answer != ALERT_YES) break;
            }
            created = make_saved_game_tag(name);
            backed_out = false;
            running = false;
            break;
        }
        case CANCEL_ITEM:
            running = false;
            break;
        default:
            // Typing reaches the name even while another item had the focus.
            name_changed(&s);
            break;
        }
    }
    if (cancelled) *cancelled = backed_out;
    close_screen(&s);
    return created;
}
