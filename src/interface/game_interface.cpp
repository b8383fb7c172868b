/*
 * Builds the bars, pictures and pop-up windows around the game view, keeps them in step with the
 * selection, and turns button presses into orders, stored groups, menu choices, hints and
 * statistics. Everything works on one shared record, state, which
 * initialize_game_interface_for_new_map must fill before draw_game_interface does anything. Each
 * draw notices a changed selection, refreshes texts, buttons, portrait and tally icons, and moves
 * bars to follow the top bar's opacity. Bars are hidden by fading and stay allocated, while the
 * menu, hints and statistics windows exist only while open, so their slots also tell whether they
 * are up.
 */
#include "interface/game_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/saved_games.h"
#include "game/shell.h"
#include "core/unit_orders.h"
#include "dialogs/buttons.h"
#include "dialogs/chat_control.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/simple_controls.h"
#include "dialogs/statistics_controls.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/console.h"
#include "interface/interface_definition.h"
#include "interface/selection.h"
#include "interface/unit_selection_panel.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/screen.h"
#include "units/monsters.h"
#include "world/mesh.h"

namespace {

constexpr tag INTERFACE_PICTURES = 'IGam';
constexpr tag PAUSE_PICTURES = 'IPau';
constexpr tag HINT_PICTURES = 'IHin';
constexpr tag STATISTICS_PICTURES = 'infs';

// Colour components run from 0 to 65535, not 0 to 255.
constexpr rgb_color PARCHMENT = {63479, 59881, 42919, 0};
constexpr rgb_color BLACK = {0, 0, 0, 0};
constexpr rgb_color WHITE = {65535, 65535, 65535, 0};

// Dialog items are numbered from 1, so each of these counts is also the highest valid button
// number on its bar.
constexpr i16 GROUP_BUTTONS = 11;
constexpr i16 COMMAND_BUTTONS = 18;
constexpr i16 RIGHT_BAR_BUTTONS = 8;
constexpr i16 CHOOSER_LIST_ITEM = 4010;
constexpr i16 HINT_LIST_ITEM = 444;
constexpr i16 TOP_BAR_CHAT_ITEM = 2;
// Where the group bar and the map button sit while the top bar is fully opaque; drawing scales it
// down as that bar fades.
constexpr i32 GROUP_BAR_TOP = 96;
constexpr i16 GAME_MENU_CANCEL = 7;
constexpr i16 GAME_MENU_TITLE = 12;

// Bit 0 of a press byte: drawn pressed; bit 1 of a 'riba' byte: the item's toggle.
constexpr u8 PRESSED = 0x1;
constexpr u8 TOGGLED = 0x2;

// What the module remembers between frames. A new map assigns a fresh interface_state(), which
// zeroes the arrays without initialisers and applies the defaults below. The dialogs must be
// disposed of before that, or their pointers would be lost while they are still open.
struct interface_state {
    // A null slot means the bar has no dialog in this data set, or that its window is not open
    // now. Code that uses a slot has to allow for that.
    dialog *bars[NUMBER_OF_GAME_INTERFACE_BARS];
    dialog *icons[MAXIMUM_TALLY_ICONS];
    bool panels_shown = true, group_bar_shown = true, command_bar_shown = true, chooser_shown = false;
    // One byte per button, indexed by item number, so element 0 goes unused.
    u8 right_presses[RIGHT_BAR_BUTTONS + 1];
    u8 group_presses[GROUP_BUTTONS + 1];
    u8 command_presses[COMMAND_BUTTONS + 1];
    // The picture last asked for, which is not yet the one on screen while portrait_pending is
    // set.
    i16 portrait_collection = NONE, portrait_sequence = NONE;
    bool portrait_pending = false;
    // The numbers the tally icons were last built from; setting both to -1 forces a rebuild.
    i32 cached_count = -1, cached_special = -1;
    i16 icon_count = 0;
    bool built = false;
    // Only a chooser that a prompt opened is closed again when the prompt ends; one that was
    // already shown stays.
    bool chooser_opened_by_prompt = false;
    // Whether opening the hints paused the game, so that closing them resumes only a pause they
    // made themselves.
    bool hints_paused = false;
    bool statistics_paused = false;
    i16 statistics_pressed = NONE;
};
interface_state state;

dialog *bar(game_interface_bar which) { return state.bars[which]; }

i16 interface_collection() { return get_collection(INTERFACE_PICTURES); }

bool single_player_game()
{
    // There may be no game at all, and that counts as neither single player nor network.
    if (!game_globals) return false;
    return game_globals->game_kind == game_kind_local ||
           (game_globals->game_kind == game_kind_film && game_globals->network_game_type == 0);
}

bool network_game() { return game_globals && game_globals->game_kind == game_kind_network; }

// Pausing does nothing in a network game: the other machines go on.
void pause_game(bool on)
{
    if (!network_game()) set_game_paused(on);
}

// Shown dialogs keep being animated; a hidden bar fades to nothing rather than vanishing.
void fade_bar(dialog *window, bool in, float time)
{
    // A bar the data set lacks is quietly skipped, so callers can pass any slot without testing
    // it.
    if (!window) return;
    window->fade_time = time;
    window->fading_in = in ? 1 : 0;
    if (!(window->state_flags & DIALOG_STATE_SHOWN)) {
        window->state_flags |= DIALOG_STATE_SHOWN;
        invalidate_dialog(window);
    }
}

// Moves the window and keeps its size. The coordinates are narrowed to 16 bits when they are
// stored.
void move_dialog_to(dialog *window, i32 left, i32 top)
{
    if (!window) return;
    rectangle bounds;
    get_dialog_rectangle(window, &bounds);
    const i16 width = rectangle_width(&bounds), height = rectangle_height(&bounds);
    bounds.left = i16(left), bounds.top = i16(top);
    bounds.right = i16(left + width), bounds.bottom = i16(top + height);
    set_dialog_rectangle(window, &bounds);
}

// The view moved to the origin, so that its right and bottom can be used directly as the screen's
// width and height when placing bars.
rectangle screen_view()
{
    rectangle view;
    get_screen_view_rectangle(&view);
    move_rectangle_to(&view, 0, 0);
    return view;
}

// A data set without a bar's dialog plays on without that bar.
dialog *new_bar_dialog(tag dialog_tag, dialog_item_hit_proc hit, dialog_click_filter_proc filter, u32 flags)
{
    if (find_tag('bina', dialog_tag) == NONE) return nullptr;
    return new_dialog(dialog_tag, hit, filter, NONE, flags);
}

dialog *make_bar(tag dialog_tag, dialog_item_hit_proc hit, u32 flags)
{
    dialog *window = new_bar_dialog(dialog_tag, hit, nullptr, flags);
    // Fully opaque from the start, so the bar is there at once instead of fading in as a new
    // dialog does.
    if (window) window->opacity = 1.0f, window->fading_in = 1;
    return window;
}

void set_background(dialog *window, i16 sequence, float fade)
{
    if (!window) return;
    set_dialog_background(window, interface_collection(), sequence);
    window->fade_time = fade;
}

// Clears only the pressed bit, so a toggle kept in the same byte survives. With a null window the
// bytes are still cleared and just the drawing is skipped.
void release_all(u8 *presses, i16 count, dialog *window)
{
    for (i16 k = 1; k <= count; k++) {
        if (!(presses[k] & PRESSED)) continue;
        presses[k] &= u8(~PRESSED);
        if (window) set_button_frame(window, k, 0);
    }
}

void press(u8 *presses, dialog *window, i16 k)
{
    presses[k] |= PRESSED;
    if (window) set_button_frame(window, k, 1);
}

void clear_chat(dialog *window, i16 item)
{
    if (!window) return;
    const i32 rows = get_list_item_row_count(window, item);
    if (rows > 0) delete_list_item_rows(window, item, rows, 0);
}

void add_parchment_line(dialog *window, i16 item, const char *text)
{
    if (window && text) add_chat_message(window, item, CHAT_LINE, nullptr, nullptr, nullptr, nullptr, text, &PARCHMENT);
}

// Shows the map's string 0 first. A single-player game adds strings 1 and 2 joined by a comma,
// then string 3; other games add the mission text instead, even when the map has no string list.
void fill_map_description()
{
    dialog *top = bar(bar_top);
    if (!top) return;
    clear_chat(top, TOP_BAR_CHAT_ITEM);
    const mesh_header *header = get_mesh_header();
    const i16 list = header && header->string_list_tag != NONE_TAG ? get_string_list(header->string_list_tag) : i16(NONE);
    if (list != NONE) add_parchment_line(top, TOP_BAR_CHAT_ITEM, get_string_from_list(list, 0));
    if (single_player_game()) {
        if (list == NONE) return;
        const char *first = get_string_from_list(list, 1), *second = get_string_from_list(list, 2);
        char line[512];
        // A missing string becomes empty text, since a null must not reach %s; an overlong line is
        // cut to fit the buffer.
        std::snprintf(line, sizeof(line), "%s, %s", first ? first : "", second ? second : "");
        add_parchment_line(top, TOP_BAR_CHAT_ITEM, line);
        add_parchment_line(top, TOP_BAR_CHAT_ITEM, get_string_from_list(list, 3));
    } else {
        add_parchment_line(top, TOP_BAR_CHAT_ITEM, get_mission_text());
    }
}

// Groups 0..9 are buttons 2..11: white while the group holds units.
void repaint_group_buttons()
{
    dialog *groups = bar(bar_groups);
    if (!groups) return;
    for (i16 k = 2; k <= GROUP_BUTTONS; k++) {
        const selection_list *stored = get_stored_selection(i16(k - 2));
        set_button_text_color(groups, k, stored && stored->count > 0 ? &WHITE : &BLACK);
    }
}

// Lights the button of the stored group that equals the present selection, if there is one.
// Releasing every button first also drops a pending Set, so a change of selection cancels it.
void refresh_group_buttons()
{
    dialog *groups = bar(bar_groups);
    release_all(state.group_presses, GROUP_BUTTONS, groups);
    repaint_group_buttons();
    const i16 group = find_group_matching_selection(false);
    // The range test also turns away a result that means no group matches. Group 3 lights button
    // 5.
    if (group >= 0 && group <= 9) press(state.group_presses, groups, i16(group + 2));
}

void store_group(i16 group)
{
    const selection_list *current = get_selection();
    // A selection flagged as foreign cannot be stored as a group.
    if (!current || (current->flags & SELECTION_FOREIGN)) return;
    u16 identifiers[MAXIMUM_SELECTED_UNITS];
    // The selection holds monster indices, but the stored group and the command both take
    // identifiers, so they are converted once and used for both.
    monster_indices_to_identifiers(current->units, identifiers, current->count);
    // Ours at once; every machine and the film learn it through the command.
    store_selection_group(group, current->count, identifiers);
    issue_store_group_command(0, u16(group), current->count, identifiers);
}

// Replaces the present selection with the stored group. A group that is stored but empty still
// clears the selection.
void recall_group(i16 group)
{
    const selection_list *stored = get_stored_selection(group);
    const selection_list *current = get_selection();
    if (!stored || !current) return;
    // Copied before the clearing, so that what is added back cannot depend on what the clearing
    // does to the module's own lists.
    selection_list copy = *stored;
    clear_selection();
    // The selection's list is the module's own record, handed out read-only for readers.
    selection_list_copy_into(const_cast<selection_list *>(current), &copy, selection_add);
}

// A new picture waits for the portrait to fade out; the frame puts it up
// once the portrait is clear. A selection without a picture leaves the last one.
void reread_portrait()
{
    dialog *portrait = bar(bar_portrait);
    i16 collection = NONE, sequence = NONE;
    if (!portrait || !get_selection_portrait(&collection, &sequence)) return;
    // The same picture again starts no fade, so moving between units that share a portrait does
    // not make it blink.
    if (collection == state.portrait_collection && sequence == state.portrait_sequence) return;
    // Noted at once, before the old picture has faded. If the selection changes again meanwhile,
    // the newer picture replaces the waiting one and the skipped one is never drawn.
    state.portrait_collection = collection;
    state.portrait_sequence = sequence;
    state.portrait_pending = true;
    portrait->fading_in = 0;
    portrait->fade_delay = 0;
}

// Lays the icons out from right to left, ending 5 pixels inside the top bar's right edge with gaps
// of 5. With that edge at 600 and icons 20 and 30 wide, the last goes to 565 and the one before it
// to 540.
void place_icons()
{
    dialog *top = bar(bar_top);
    if (!top) return;
    rectangle top_bounds;
    get_dialog_rectangle(top, &top_bounds);
    i32 right = top_bounds.right - 5;
    for (i16 i = i16(state.icon_count - 1); i >= 0; i--) {
        dialog *icon = state.icons[i];
        if (!icon) continue;
        rectangle bounds;
        get_dialog_rectangle(icon, &bounds);
        const i16 width = rectangle_width(&bounds);
        move_dialog_to(icon, right - width, 4);
        right -= width + 5;
    }
}

// Places the icons and starts their fades. It runs after the row is rebuilt and whenever the
// panels are shown or hidden, since the icons follow the panels.
void lay_out_icons()
{
    place_icons();
    for (i16 i = 0; i < MAXIMUM_TALLY_ICONS; i++) {
        dialog *icon = state.icons[i];
        if (!icon) continue;
        // Dialogs left over from a longer row are made clear at once but kept, to be used again by
        // a later row.
        if (i >= state.icon_count) {
            icon->opacity = 0.0f;
            fade_bar(icon, false, 0.075f);
        } else if (state.panels_shown) {
            icon->opacity = 0.0f;
            // The delay grows with the distance from the right end, so the row appears from right
            // to left: four icons wait 6, 4, 2 and 0.
            icon->fade_delay = 2 * (state.icon_count - 1 - i);
            fade_bar(icon, true, 0.15f);
        } else {
            fade_bar(icon, false, 0.075f);
        }
    }
}

// The single selected unit's tally: its experience, and the items it holds
// to spend with their picture.
void read_tally(i32 *count, i32 *flag, i32 *special, i16 *special_collection, i16 *special_sequence)
{
    *count = -1, *flag = 0, *special = 0;
    const selection_list *current = get_selection();
    // With no unit or several selected the count stays -1, which build_tally_icons turns into an
    // empty row.
    if (!current || current->count != 1) return;
    const monster_data *monster = get_monster(current->units[0]);
    if (monster) *count = monster->experience;
    *special = get_selection_item_count(special_collection, special_sequence);
}

// Runs on every drawn frame but does its work only when the numbers differ from those of the last
// build. It then sets the icons' pictures and sizes, writes the item count and restarts the row's
// fade.
void rebuild_tally_icons()
{
    i32 count, flag, special;
    i16 special_collection = NONE, special_sequence = NONE;
    read_tally(&count, &flag, &special, &special_collection, &special_sequence);
    // A changed selection resets both cached values to -1. Even with nothing selected the rebuild
    // then goes ahead, because the count is -1 but special is 0, and the old icons are cleared
    // away.
    if (count == state.cached_count && special == state.cached_special) return;
    state.cached_count = count, state.cached_special = special;
    if (dialog *right = bar(bar_right)) set_static_text(right, 3, "");
    const tally_icon_row row = build_tally_icons(count, flag, special);
    const i16 collection = interface_collection();
    for (i16 i = 0; i < row.count; i++) {
        // Icon dialogs are made the first time a row is long enough to need them and then reused,
        // so their number never shrinks during a map.
        if (!state.icons[i]) {
            state.icons[i] = new_bar_dialog('diba', nullptr, nullptr, 0x808001);
            if (!state.icons[i]) break;
            // Kept clear until lay_out_icons has placed it, or it could show for a moment in the
            // wrong spot.
            state.icons[i]->opacity = 0.0f;
        }
        // The held item's picture comes from its own collection, while the experience icons come
        // from the interface collection.
        const bool item = row.sequences[i] == TALLY_SPECIAL_ICON;
        const i16 pictures = item ? special_collection : collection;
        const i16 sequence = item ? special_sequence : row.sequences[i];
        set_dialog_background(state.icons[i], pictures, sequence);
        // The icon takes its picture's size now: the row is laid out before it is drawn.
        if (const bitmap *picture = get_sequence_bitmap(pictures, sequence, NONE, 0, nullptr, nullptr)) {
            const rectangle bounds = {0, 0, picture->height, picture->width};
            set_dialog_rectangle(state.icons[i], &bounds);
        }
    }
    state.icon_count = row.count;
    // The number is written only if the item's icon really got a place: a row already full of
    // experience icons drops it, and a number without its picture would mean nothing.
    if (special >= 1 && row.count > 0 && row.sequences[row.count - 1] == TALLY_SPECIAL_ICON) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", special);
        if (dialog *right = bar(bar_right)) set_static_text(right, 3, text);
    }
    lay_out_icons();
}

// Item 1 is the invisible text item that the set-up code stretches over the whole bar.
void item_bar_hit(dialog *, i16 item)
{
    if (item == 1) use_selection_item();
}

void map_button_hit(dialog *, i16) { toggle_overhead_map(0); }

constexpr i16 HINTS_CLOSE_ITEM = 3;

void hints_hit(dialog *, i16 item)
{
    if (item == HINTS_CLOSE_ITEM) close_hints_window();
}

// The game menu's statistics of a quit: 1 when a console banner is up (the game was lost to the network).
void quit_game_from_menu()
{
    pause_game(false);
    build_game_result(get_console_banner() != NONE ? 1 : 2);
    quit_current_game(1);
}

// Takes what run_game_menu returned: the number of the pressed button, or 0 when the player
// resumed or the menu could not run. 0 and any number without a case do nothing.
void act_on_game_menu(i32 choice)
{
    switch (choice) {
    case 1:
        save_game();
        break;
    case 2:
        load_saved_game();
        break;
    case 3:
        reload_last_saved_game();
        break;
    case 4:
        restart_current_map();
        break;
    case 6:
        quit_game_from_menu();
        return;
    default:
        break;
    }
}

// The pressed frame follows the view shown.
void press_statistics_button(dialog *window, i16 item)
{
    // Buttons 5 to 11 act as one group with a single one down, so all seven frames are set each
    // time.
    for (i16 k = 5; k <= 11; k++) set_button_frame(window, k, k == item ? 1 : 0);
    state.statistics_pressed = item;
}

// Switches the window to one table or one graph. The table is item 2 and the graph item 3, and
// just one of them is visible at a time. A kind that is not available leaves the present view as
// it is.
void statistics_show(dialog *window, bool graph, i16 kind)
{
    if (graph ? !is_statistics_graph_kind_available(kind) : !is_statistics_table_kind_available(kind)) return;
    set_dialog_item_visible(window, 2, !graph);
    set_dialog_item_visible(window, 3, graph);
    if (graph) set_statistics_graph_kind(window, 3, kind);
    else set_statistics_table_kind(window, 2, kind);
    set_statistics_header(window, 4, kind, graph);
    // Tables 0 and 1 belong to buttons 5 and 6, graphs 0 to 4 to buttons 7 to 11, so graph 2
    // lights button 9. statistics_hit does the same sum backwards.
    press_statistics_button(window, i16(graph ? 7 + kind : 5 + kind));
}

void statistics_hit(dialog *window, i16 item)
{
    if (item == 1) {
        close_statistics_dialog();
        return;
    }
    if (item == 5 || item == 6) statistics_show(window, false, i16(item - 5));
    else if (item >= 7 && item <= 11) statistics_show(window, true, i16(item - 7));
}

}  // namespace

dialog *get_game_interface_dialog(game_interface_bar which)
{
    return which >= 0 && which < NUMBER_OF_GAME_INTERFACE_BARS ? state.bars[which] : nullptr;
}

bool game_interface_button_pressed(game_interface_bar which, i16 item)
{
    switch (which) {
    case bar_right:
        return item >= 1 && item <= RIGHT_BAR_BUTTONS && (state.right_presses[item] & PRESSED);
    case bar_groups:
        return item >= 1 && item <= GROUP_BUTTONS && (state.group_presses[item] & PRESSED);
    case bar_commands:
        return item >= 1 && item <= COMMAND_BUTTONS && (state.command_presses[item] & PRESSED);
    case bar_statistics:
        // The window must be open too, because statistics_pressed keeps its last value after the
        // window closes.
        return bar(bar_statistics) && item == state.statistics_pressed;
    default:
        return false;
    }
}

i16 get_tally_icon_count() { return state.icon_count; }
// A slot past the icon count may still return a dialog: a faded one kept for reuse.
dialog *get_tally_icon_dialog(i16 slot) { return slot >= 0 && slot < MAXIMUM_TALLY_ICONS ? state.icons[slot] : nullptr; }

void dispose_game_interface()
{
    // Only what is still open: the dialogs may have gone with all the others.
    auto still_open = [](const dialog *window) {
        // The remembered pointer is only compared with the open dialogs and not followed, since
        // what it points to may be gone. A dialog already marked deleted counts as closed, so it
        // is not deleted twice.
        for (const dialog *open = get_first_dialog(); open; open = open->next)
            if (open == window) return !open->deleted;
        return false;
    };
    // Taken by reference, so that setting null clears the slot itself.
    for (dialog *&window : state.bars) {
        if (window && still_open(window)) delete_dialog(window);
        window = nullptr;
    }
    for (dialog *&icon : state.icons) {
        if (icon && still_open(icon)) delete_dialog(icon);
        icon = nullptr;
    }
    // From here on drawing does nothing until the next map has built its bars.
    state.built = false;
    state.icon_count = 0;
}

// Builds every bar anew for a map. The order matters in two ways: the portrait must come after the
// picture bars it covers, and the top bar after the left and right bars whose edges it fits
// between.
void initialize_game_interface_for_new_map(bool)
{
    // 1.
    dispose_game_interface();
    state = interface_state();
    toggle_overhead_map(1);
    const i16 collection = interface_collection();
    const rectangle view = screen_view();

    // 2.-5. The picture bars.
    dialog *left = state.bars[bar_left] = make_bar('cbel', nullptr, 0x8000);
    move_dialog_to(left, 0, 0);
    set_background(left, 1, 1.0f);
    dialog *right_picture = state.bars[bar_right_picture] = make_bar('cbel', nullptr, 0x8001);
    move_dialog_to(right_picture, 0, 0);
    set_background(right_picture, 2, 1.0f);
    dialog *item_bar = state.bars[bar_item] = make_bar('cbel', item_bar_hit, 0x8001);
    if (item_bar) {
        move_dialog_to(item_bar, 0, 0);
        set_background(item_bar, 3, 1.0f);
        rectangle bounds;
        get_dialog_rectangle(item_bar, &bounds);
        // Item rectangles are relative to their dialog. Moved to the origin, this one covers the
        // whole bar, so a click anywhere on the picture counts as item 1.
        move_rectangle_to(&bounds, 0, 0);
        add_dialog_item(item_bar, 'stat', 1, &bounds, "");
    }
    // The portrait shares the picture bars' corner and is made after them so
    // that it is drawn over them; having no items, it lets clicks through to
    // the item bar beneath.
    dialog *portrait = state.bars[bar_portrait] = make_bar('cbel', nullptr, 0x401);
    if (portrait) {
        move_dialog_to(portrait, 0, 0);
        // It starts clear and without a picture. Since a new picture waits only for the portrait
        // to be clear, the first one goes up without a fade-out before it.
        set_dialog_background(portrait, NONE, NONE);
        portrait->fade_time = 0.3f;
        portrait->fading_in = 0;
        portrait->opacity = 0.0f;
    }

    // 6. The right-hand bar.
    dialog *right = state.bars[bar_right] = new_bar_dialog('riba', game_interface_riba_hit, game_interface_riba_filter, 0x8000);
    // Stays empty if the bar is missing; the top bar then runs to the screen's edge instead.
    rectangle right_bounds = {};
    if (right) {
        right->opacity = 1.0f, right->fading_in = 1;
        get_dialog_rectangle(right, &right_bounds);
        move_dialog_to(right, view.right - rectangle_width(&right_bounds), 0);
        // Read again after the move, because the top bar below needs the left edge where the bar
        // now stands.
        get_dialog_rectangle(right, &right_bounds);
        set_background(right, 4, 1.0f);
        set_button_picture(right, 1, collection, 5);
        set_button_text(right, 1, "Pause");
        set_button_picture(right, 2, collection, 5);
        set_button_text(right, 2, "Hints");
        for (i16 k : {1, 2}) set_button_text_color(right, k, &PARCHMENT);
        // Hints would pause the game, which a network game cannot do, so the button is off there.
        // open_hints_dialog checks this same state.
        set_dialog_item_enabled(right, 2, !network_game());
        set_static_text_style(right, 3, KEEP_FONT, -1, &PARCHMENT, 0);
    }

    // 7. The top bar, between the left bar and 'riba'. Its picture is drawn
    // for the narrowest screen: on a wider one it is stretched over the whole
    // span, and the description line runs as wide as the bar.
    dialog *top = state.bars[bar_top] = make_bar('maba', nullptr, 0x8000 | DIALOG_FIT_BACKGROUND);
    if (top) {
        rectangle left_bounds = {}, bounds, designed;
        if (left) get_dialog_rectangle(left, &left_bounds);
        get_dialog_rectangle(top, &designed);
        // Rectangles are written top, left, bottom, right. With the left bar ending at 100 and the
        // right one starting at 540, the top bar becomes 440 wide at its designed height.
        bounds = {0, left_bounds.right, rectangle_height(&designed), right ? right_bounds.left : view.right};
        set_dialog_rectangle(top, &bounds);
        set_background(top, 0, 1.0f);
        rectangle line;
        if (get_dialog_item_rectangle(top, 1, &line)) {
            // The same margin on the right as the design keeps on the left.
            line.right = i16(rectangle_width(&bounds) - line.left);
            // With a bar 440 wide and the line starting at 10, the line ends at 430.
            set_dialog_item_rectangle(top, 1, &line);
        }
        set_static_text(top, 1, "");
        set_static_text_style(top, 1, KEEP_FONT, -1, &PARCHMENT, 0);
        // The message list starts 25 pixels down, under the description line, and stops 10 above
        // the bar's bottom edge.
        rectangle chat = {25, 0, i16(rectangle_height(&bounds) - 10), rectangle_width(&bounds)};
        add_dialog_item(top, 'chat', TOP_BAR_CHAT_ITEM, &chat, "");
        set_list_item_flags(top, TOP_BAR_CHAT_ITEM, LIST_FROM_BOTTOM | LIST_SCROLL_TO_NEW, false);
        set_list_item_flags(top, TOP_BAR_CHAT_ITEM, LIST_NO_SCROLL_BAR, true);
        set_list_item_scroll_bar_width(top, TOP_BAR_CHAT_ITEM, 15);
        set_chat_font(top, TOP_BAR_CHAT_ITEM, get_interface_font(2));
    }

    // 8. The group buttons.
    dialog *groups = state.bars[bar_groups] = make_bar('unsb', group_bar_hit, 0x8011);
    if (groups) {
        move_dialog_to(groups, 0, GROUP_BAR_TOP);
        // The labels are one ahead of the group numbers: the button marked 1 is item 2 and holds
        // group 0.
        static const char *const labels[GROUP_BUTTONS] = {"Set", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
        for (i16 k = 1; k <= GROUP_BUTTONS; k++) {
            // Odd and even buttons take different pictures, which gives the bar its alternating
            // shades.
            set_button_picture(groups, k, collection, k % 2 ? 24 : 25);
            set_button_text(groups, k, labels[k - 1]);
            // Black reads on both shades of the group buttons; parchment does not.
            set_button_text_color(groups, k, &BLACK);
        }
    }

    // 9. The overhead map's button.
    dialog *map_button = state.bars[bar_map_button] = make_bar('mabu', map_button_hit, 0x8001);
    if (map_button) {
        rectangle bounds;
        get_dialog_rectangle(map_button, &bounds);
        // Ten pixels in from the right edge and level with the group bar, which it later slides
        // and fades with.
        move_dialog_to(map_button, view.right - 10 - rectangle_width(&bounds), GROUP_BAR_TOP);
        set_button_picture(map_button, 1, collection, 30);
        set_button_text(map_button, 1, "");
    }

    // 10. The command bar at the bottom.
    dialog *commands = state.bars[bar_commands] = make_bar('bobb', command_bar_hit, 0x10011);
    if (commands) {
        rectangle bounds;
        get_dialog_rectangle(commands, &bounds);
        // Keeps the designed left edge and rests on the bottom of the screen, whatever the
        // screen's height.
        move_dialog_to(commands, bounds.left, view.bottom - rectangle_height(&bounds));
        commands->fade_time = 1.2f;
        for (i16 k = 1; k <= COMMAND_BUTTONS; k++) {
            // Buttons 1 to 18 take the pictures 6 to 23.
            set_button_picture(commands, k, collection, i16(5 + k));
            set_button_text(commands, k, "");
        }
    }

    // 11. The player chooser of network games, hidden until asked for.
    if (network_game()) {
        dialog *chooser = state.bars[bar_player_chooser] = new_bar_dialog('plig', player_chooser_hit, nullptr, 0x2001);
        if (chooser) {
            // Hidden until asked for: a new dialog fades in by itself.
            chooser->fade_time = 0.1f;
            chooser->opacity = 0.0f;
            chooser->fading_in = 0;
            for (i16 player = 0; player < get_player_count(); player++) {
                const player_data *data = get_player_data(player);
                // The player's number goes along with the row, because a player without data gets
                // no row and later row numbers then no longer match player numbers.
                if (data) add_string_list_row(chooser, CHOOSER_LIST_ITEM, data->appearance.player_name, u32(player), true);
            }
        }
    }

    // 12.
    fill_map_description();
    // Set last, since drawing and get_top_bars_bottom take it to mean that the bars are in place.
    state.built = true;
}

// Brings the interface up to date for one frame. The steps depend on each other: the selection
// step invalidates the tally cache and may queue a portrait, and the later steps act on both.
void draw_game_interface()
{
    if (!state.built) return;
    // 1.
    if (selection_changed()) {
        char text[256] = {};
        describe_selection(text, sizeof(text));
        if (dialog *top = bar(bar_top)) set_static_text(top, 1, text);
        fill_map_description();
        // Forces the icons to be rebuilt even when the new selection happens to have the same
        // numbers as the old one.
        state.cached_count = state.cached_special = -1;
        refresh_group_buttons();
        // While the panels are hidden the portrait is left alone; show_interface_panels rereads it
        // when they return.
        if (state.panels_shown) reread_portrait();
    }
    // 2.
    const i16 prompt = get_hud_prompt_value();
    // A prompt value of -1 means that nothing is being asked. The chooser counts as opened by the
    // prompt only if it was not already shown.
    if (prompt != -1 && !state.chooser_shown && bar(bar_player_chooser)) {
        show_player_chooser(true);
        state.chooser_opened_by_prompt = true;
    } else if (prompt == -1 && state.chooser_opened_by_prompt) {
        show_player_chooser(false);
        state.chooser_opened_by_prompt = false;
    }
    // 3. The group bar slides up as the top bar fades.
    const dialog *top = bar(bar_top);
    // With the top bar at half opacity, 96 becomes 48; without a top bar the group bar sits at the
    // very top.
    const i32 group_top = top ? i32(GROUP_BAR_TOP * top->opacity) : 0;
    if (dialog *groups = bar(bar_groups)) {
        rectangle bounds;
        get_dialog_rectangle(groups, &bounds);
        // Moved only when the place really changes, which spares setting the rectangle on every
        // frame.
        if (bounds.top != group_top) move_dialog_to(groups, bounds.left, group_top);
    }
    if (dialog *map_button = bar(bar_map_button)) {
        rectangle bounds;
        get_dialog_rectangle(map_button, &bounds);
        if (bounds.top != group_top) move_dialog_to(map_button, bounds.left, group_top);
    }
    // 4.
    if (dialog *chooser = bar(bar_player_chooser)) {
        rectangle bounds, view = screen_view();
        get_dialog_rectangle(chooser, &bounds);
        const i32 rows = get_list_item_row_count(chooser, CHOOSER_LIST_ITEM);
        // The height follows the number of rows but leaves 15 pixels free at the bottom of the
        // screen.
        const i32 height = player_chooser_height(get_list_item_row_height(chooser, CHOOSER_LIST_ITEM), rows,
            rectangle_height(&view) - 15 - bounds.top);
        if (height != rectangle_height(&bounds)) {
            bounds.bottom = i16(bounds.top + height);
            set_dialog_rectangle(chooser, &bounds);
            // The list fills the whole chooser, so it is resized with it, in the dialog's own
            // coordinates.
            rectangle list = bounds;
            move_rectangle_to(&list, 0, 0);
            set_dialog_item_rectangle(chooser, CHOOSER_LIST_ITEM, &list);
        }
        // Kept below whatever the top bars cover at this moment, so it slides along as they fade.
        move_dialog_to(chooser, bounds.left, get_top_bars_bottom());
    }
    // 5.
    if (dialog *portrait = bar(bar_portrait); portrait && state.portrait_pending && portrait->opacity <= 0.0f) {
        // The picture is exchanged only while the portrait is clear, so the change itself is not
        // seen.
        set_dialog_background(portrait, state.portrait_collection, state.portrait_sequence);
        fade_bar(portrait, true, 0.3f);
        state.portrait_pending = false;
    }
    // 6.
    rebuild_tally_icons();
}

// Takes the same path as a press of the Pause button, so it returns only after the menu has closed
// and its choice has been carried out. With the hints open, that press closes them instead.
bool open_game_menu()
{
    // The menu only runs from a game in progress.
    if (game_menu_refused() || !bar(bar_right)) return false;
    game_interface_riba_hit(bar(bar_right), 1);
    return true;
}

// Works as a toggle through the button's own handler: a second call closes the hints. It does
// nothing while the button is disabled, as it is in a network game.
void open_hints_dialog()
{
    if (bar(bar_right) && is_dialog_item_enabled(bar(bar_right), 2)) game_interface_riba_hit(bar(bar_right), 2);
}

void run_paged_modal_screen() {}

void toggle_interface_panel(i16 panel)
{
    if (panel == 0) show_interface_panels(!state.panels_shown);
    else if (panel == 1) show_command_bar(!state.command_bar_shown);
}

// Cycles through three views: both bars, then the command bar alone, then neither, then both
// again. The group bar on its own also leads back to both.
void step_interface_panels()
{
    if (state.group_bar_shown && state.command_bar_shown) {
        show_group_bar(false);
    } else if (state.command_bar_shown) {
        show_command_bar(false);
    } else {
        show_group_bar(true);
        show_command_bar(true);
    }
}

bool get_interface_panels_shown() { return state.panels_shown; }

void show_interface_panels(bool shown)
{
    state.panels_shown = shown;
    // The group bar and the command bar are not among these; each has its own switch.
    for (game_interface_bar b : {bar_top, bar_left, bar_right_picture, bar_right, bar_item}) fade_bar(bar(b), shown, 0.75f);
    if (dialog *portrait = bar(bar_portrait)) {
        if (shown) {
            reread_portrait();
            // Must come after reread_portrait, which sets the delay back to 0 when it queues a
            // picture.
            portrait->fade_delay = 30;
        } else {
            // The portrait goes at once instead of fading like the bars around it.
            portrait->opacity = 0.0f;
            portrait->fading_in = 0;
            portrait->fade_delay = 0;
            // Forgotten on purpose, so that the same unit's picture counts as new and is put up
            // again when the panels return.
            state.portrait_collection = state.portrait_sequence = NONE;
            state.portrait_pending = false;
        }
    }
    lay_out_icons();
}

bool get_group_bar_shown() { return state.group_bar_shown; }

void show_group_bar(bool shown)
{
    state.group_bar_shown = shown;
    fade_bar(bar(bar_groups), shown, 0.75f);
    // The map button shares the group bar's row and has no switch of its own.
    fade_bar(bar(bar_map_button), shown, 0.75f);
}

bool get_command_bar_shown() { return state.command_bar_shown; }

void show_command_bar(bool shown)
{
    state.command_bar_shown = shown;
    fade_bar(bar(bar_commands), shown, 0.75f);
}

bool get_player_chooser_shown() { return state.chooser_shown; }

void show_player_chooser(bool shown)
{
    state.chooser_shown = shown;
    fade_bar(bar(bar_player_chooser), shown, 0.1f);
}

// A request to hide the chooser is overruled while a prompt is waiting for an answer.
void set_player_chooser(bool shown)
{
    show_player_chooser(shown || get_hud_prompt_value() != -1);
}

// How far down the top of the screen is covered, plus a margin of 8; the chooser is placed there.
i32 get_top_bars_bottom()
{
    i32 bottom = 0;
    if (!state.built) {
        // Before the bars exist the shown flags stand in for their opacity.
        bottom = state.panels_shown ? GROUP_BAR_TOP : 0;
        // With both shown this gives 96 + 32 + 8 = 136, and with the group bar alone 40.
        if (state.group_bar_shown) bottom += 32;
    } else {
        for (game_interface_bar b : {bar_groups, bar_top}) {
            const dialog *window = bar(b);
            if (!window) continue;
            // A fading bar counts for less as it goes: one ending at 128 with half its opacity
            // left counts as 64.
            bottom = std::max(bottom, i32(window->bounds.bottom * window->opacity));
        }
    }
    rectangle panel;
    // The unit selection panel counts in full, whatever state the bars are in.
    if (get_unit_selection_panel_bounds(&panel)) bottom = std::max<i32>(bottom, panel.bottom);
    return bottom + 8;
}

// True when no menu may open. run_game_menu asks on every pass of its loop as well, so a menu
// already up closes when the game ends or its state is about to change.
bool game_menu_refused()
{
    return shell_state_change_pending() || !game_globals || game_globals->shell_state != shell_state_game ||
           (game_globals->flags & GAME_FLAG_ENDED);
}

// ---------------------------------------------------------------- the game menu's keys

namespace {

// The menu's buttons take the keyboard focus: Tab and the arrows move it,
// Return presses the focused button, Escape resumes. The focused button
// shows its lit face, the green of a button that is on, and its label (or
// the caption beside a picture button) turns white: a white label alone
// changes a few pixels, and beside the picture buttons not the button at all.
constexpr u16 KEY_CODE_TAB = 30, KEY_CODE_RETURN = 56, KEY_CODE_KEYPAD_ENTER = 98;
constexpr u16 KEY_CODE_UP = 72, KEY_CODE_DOWN = 73, KEY_CODE_LEFT = 74, KEY_CODE_RIGHT = 75;
constexpr i32 ACTION_TAB_BACKWARDS = 46;
// Each button and the text that names it: its own label, or the caption beside it.
constexpr struct {
    i16 button, caption;
} GAME_MENU_BUTTONS[] = {{1, 8}, {2, 9}, {3, 10}, {4, 11}, {6, NONE}, {GAME_MENU_CANCEL, NONE}};

// Both tests matter to the focus keys: games other than single player hide and disable the first
// four buttons, and the focus must step over them.
bool game_menu_button_usable(dialog *window, i16 id)
{
    return is_dialog_item_enabled(window, id) && is_dialog_item_visible(window, id);
}

// Goes through every button rather than only the old and the new one, so exactly one is lit
// whatever was focused before.
void focus_game_menu_button(dialog *window, i16 id)
{
    set_dialog_focus(window, id);
    for (const auto &b : GAME_MENU_BUTTONS) {
        const rgb_color &colour = b.button == id ? WHITE : PARCHMENT;
        set_button_state(window, b.button, b.button == id ? 1 : 0);
        if (b.caption == NONE) set_button_text_color(window, b.button, &colour);
        else set_static_text_style(window, b.caption, KEEP_FONT, -1, &colour, 0);
    }
}

// The next usable button below (or above) the focused one, by place on the
// menu, wrapping round.
void step_game_menu_focus(dialog *window, bool down)
{
    // Reading order: higher buttons first, and from left to right among those at the same height.
    struct place {
        i16 top, left, id;
        bool operator<(const place &o) const { return top != o.top ? top < o.top : left < o.left; }
    };
    place places[std::size(GAME_MENU_BUTTONS)];
    i32 count = 0, at = NONE;
    for (const auto &b : GAME_MENU_BUTTONS) {
        rectangle bounds;
        if (!game_menu_button_usable(window, b.button) || !get_dialog_item_rectangle(window, b.button, &bounds)) continue;
        places[count++] = {bounds.top, bounds.left, b.button};
    }
    if (count == 0) return;
    std::sort(places, places + count);
    for (i32 i = 0; i < count; i++)
        if (places[i].id == get_dialog_focus(window)) at = i;
    // Adding count - 1 steps back without going negative: with six buttons, up from 0 gives 5, and
    // down from 5 gives 0. If no usable button has the focus, down starts at the first and up at
    // the last.
    const i32 next = at == NONE ? (down ? 0 : count - 1) : (at + (down ? 1 : count - 1)) % count;
    focus_game_menu_button(window, places[next].id);
}

// Sees the menu's keys first. True means the key was dealt with here, false leaves it to the
// dialog's own default and cancel items.
bool game_menu_key(dialog *window, const action_queue_record *event)
{
    switch (event->key_code) {
    case KEY_CODE_TAB:
        step_game_menu_focus(window, !test_action_bit(event, ACTION_TAB_BACKWARDS));
        return true;
    case KEY_CODE_UP:
    case KEY_CODE_LEFT:
        step_game_menu_focus(window, false);
        return true;
    case KEY_CODE_DOWN:
    case KEY_CODE_RIGHT:
        step_game_menu_focus(window, true);
        return true;
    case KEY_CODE_RETURN:
    case KEY_CODE_KEYPAD_ENTER: {
        const i16 focused = get_dialog_focus(window);
        if (focused == NONE || !game_menu_button_usable(window, focused)) return false;  // the default item's
        click_dialog_item(window, nullptr, focused);
        return true;
    }
    default:
        return false;  // Escape is the cancel item's
    }
}

} // namespace

// Runs the menu until the player decides and returns the pressed button, 1 to 6. It returns 0 for
// resuming, for a menu that could not open and for one closed from outside. The caller does the
// pausing and acts on the choice.
i32 run_game_menu()
{
    // 1.
    if (game_menu_refused()) return 0;
    // 2.
    dialog *menu = find_tag('bina', 'padi') != NONE ? new_dialog('padi', nullptr, nullptr, 1, 1040) : nullptr;
    if (!menu) return 0;
    state.bars[bar_game_menu] = menu;
    menu->fade_time = 0.3f;
    set_dialog_background(menu, get_collection(PAUSE_PICTURES), 0);
    const i16 pictures = get_collection(PAUSE_PICTURES);
    for (i16 k = 1; k <= 4; k++) set_button_picture(menu, k, pictures, i16(k + 1));
    for (i16 k : {6, 7}) {
        set_button_picture(menu, k, pictures, 6);
        set_button_text_color(menu, k, &PARCHMENT);
    }
    // Escape resumes; Return presses the focused button, Resume when the menu opens.
    set_dialog_default_item(menu, GAME_MENU_CANCEL);
    set_dialog_cancel_item(menu, GAME_MENU_CANCEL);
    for (i16 k = 8; k <= 13; k++) set_static_text_style(menu, k, KEEP_FONT, -1, &PARCHMENT, 0);
    // Pausing leaves a network game running: the menu's title must not say otherwise.
    if (network_game()) set_static_text(menu, GAME_MENU_TITLE, "The game goes on");
    if (!single_player_game()) {
        for (i16 k : {1, 2, 3, 4, 8, 9, 10, 11}) {
            // Saving, loading and restarting belong to single-player games; items 8 to 11 are the
            // captions of those four buttons.
            set_dialog_item_enabled(menu, k, false);
            set_dialog_item_visible(menu, k, false);
        }
    }
    // Resume has the focus first: Return at once resumes, as Escape does.
    menu->key_filter = game_menu_key;
    focus_game_menu_button(menu, GAME_MENU_CANCEL);
    play_interface_sound(6);
    // 3. A run of one frame at a time, so that a disconnect or a quit closes it.
    i32 choice = 0;
    for (;;) {
        // Asked before each frame of the menu, so a game that ends meanwhile leaves choice at 0
        // and nothing is acted on.
        if (game_menu_refused()) break;
        const i16 hit = run_modal_dialog(menu);
        // No button was hit in this frame, which is the usual case; only a request to quit the
        // program ends the loop here.
        if (hit == NONE) {
            if (shell_quit_requested()) break;
            continue;
        }
        if (hit >= 1 && hit <= 6) {
            choice = hit;
            break;
        }
        if (hit == GAME_MENU_CANCEL) {
            play_interface_sound(12);
            break;
        }
    }
    // Cleared before the deletion, so that no one can fetch a deleted dialog through the slot.
    state.bars[bar_game_menu] = nullptr;
    delete_dialog(menu);
    return choice;
}

void game_interface_riba_hit(dialog *window, i16 item)
{
    if (item < 1 || item > RIGHT_BAR_BUTTONS) return;
    // Flipped on every press, though only the hints button reads it. Opening and closing the hints
    // also set and clear that bit, so it stays right when they are closed by their own button.
    state.right_presses[item] ^= TOGGLED;
    if (item == 1) {
        // With the hints up, Pause only closes them; a second press is needed for the menu.
        if (bar(bar_hints)) {
            close_hints_window();
            return;
        }
        pause_game(true);
        const i32 choice = run_game_menu();
        // The pause is lifted before the choice is carried out, so saving, loading and restarting
        // do not start from a paused game.
        pause_game(false);
        act_on_game_menu(choice);
    } else if (item == 2) {
        if (state.right_presses[2] & TOGGLED) open_hints_window(single_player_game());
        else close_hints_window();
    }
    (void)window;
}

u32 game_interface_riba_filter(dialog *, i16 item)
{
    // Typing a message: the hints must not pop up over it.
    if (item == 2 && get_console_text_entry(nullptr, 0) == 1) return 0;
    return 1;
}

void open_hints_window(bool pause)
{
    // Only one hints window at a time; a second call changes nothing, not even the pause.
    if (bar(bar_hints)) return;
    dialog *hints = new_bar_dialog('hidi', hints_hit, nullptr, 1040);
    if (!hints) return;
    state.bars[bar_hints] = hints;
    state.right_presses[2] |= TOGGLED;
    set_dialog_background(hints, get_collection(HINT_PICTURES), 0);
    set_button_picture(hints, HINTS_CLOSE_ITEM, interface_collection(), 5);
    set_button_text_color(hints, HINTS_CLOSE_ITEM, &PARCHMENT);
    set_static_text_style(hints, 1, KEEP_FONT, -1, &PARCHMENT, 0);
    set_list_item_flags(hints, HINT_LIST_ITEM, LIST_BACKDROP, true);
    // Both are switched off so that adding the lines does not carry the list to its end, and
    // reading starts at the first hint.
    set_list_item_flags(hints, HINT_LIST_ITEM, LIST_SCROLL_TO_NEW | LIST_FROM_BOTTOM, false);
    hints->fade_time = 0.3f;
    // Its one button closes it, from the keyboard too.
    set_dialog_default_item(hints, HINTS_CLOSE_ITEM);
    set_dialog_cancel_item(hints, HINTS_CLOSE_ITEM);
    const mesh_header *header = get_mesh_header();
    // A map without a second string list still opens the window, with an empty list.
    const i16 list = header && header->second_string_list_tag != NONE_TAG
                         ? get_string_list(header->second_string_list_tag)
                         : i16(NONE);
    for (i16 n = 0; list != NONE && n < string_list_count(list); n++)
        add_parchment_line(hints, HINT_LIST_ITEM, get_string_from_list(list, n));
    state.hints_paused = pause;
    if (pause) pause_game(true);
}

void close_hints_window()
{
    dialog *hints = bar(bar_hints);
    // Cleared even when no window is open, so the next press of the button opens the hints.
    state.right_presses[2] &= u8(~TOGGLED);
    if (!hints) return;
    state.bars[bar_hints] = nullptr;
    delete_dialog(hints);
    if (state.hints_paused) pause_game(false);
    state.hints_paused = false;
}

// Storing takes two presses: Set, then a group's button. A group's button without Set before it
// recalls that group instead.
void group_bar_hit(dialog *window, i16 item)
{
    if (item < 1 || item > GROUP_BUTTONS) return;
    // 1.
    const bool set_was_pressed = state.group_presses[1] & PRESSED;
    // This releases Set as well, so whether it was down had to be read before.
    release_all(state.group_presses, GROUP_BUTTONS, window);
    repaint_group_buttons();
    // 2. A second "Set" cancels.
    if (item == 1) {
        if (!set_was_pressed) press(state.group_presses, window, 1);
        return;
    }
    // 3.
    press(state.group_presses, window, item);
    // Button 5 stands for group 3.
    const i16 group = i16(item - 2);
    if (set_was_pressed) {
        store_group(group);
        set_button_text_color(window, item, &WHITE);
    } else {
        recall_group(group);
    }
}

// The button pressed last stays lit until another is pressed. Some buttons give an order at once,
// while others set the pointer mode for the player's next click.
void command_bar_hit(dialog *window, i16 item)
{
    if (item < 1 || item > COMMAND_BUTTONS) return;
    release_all(state.command_presses, COMMAND_BUTTONS, window);
    press(state.command_presses, window, item);
    switch (item) {
    case 1:
        set_pointer_mode(pointer_mode_give_units);
        break;
    case 2:
        // Without a local team there is no one to send a message as, so the pointer stays as it
        // is.
        if (local_team_index != NONE) set_pointer_mode(pointer_mode_message);
        break;
    case 3:
        set_pointer_mode(pointer_mode_alliance);
        break;
    case 4:
        issue_general_order(0);
        break;
    case 5:
        issue_general_order(4);
        break;
    case 6:
    case 7:
        issue_general_order(1);
        break;
    case 8:
        set_pointer_mode(pointer_mode_special_ability);
        break;
    default:
        // Buttons 9 to 18 choose the formations 0 to 9, so button 12 gives formation 3. The
        // formation is set first, then the pointer mode that places it.
        set_selection_formation(i16(item - 9));
        set_pointer_mode(pointer_mode_formation);
        break;
    }
}

void player_chooser_hit(dialog *window, i16 item)
{
    if (item != CHOOSER_LIST_ITEM) return;
    const i32 row = get_string_list_selection(window, item);
    if (row < 0) return;
    // The chooser answers the prompt of the pointer mode that asked for a player.
    (void)get_hud_prompt_value();
    deselect_list_item_rows(window, item);
}

void open_statistics_dialog()
{
    if (bar(bar_statistics) || !game_globals || (game_globals->flags & 0x80)) return;
    dialog *window = new_bar_dialog('pocr', statistics_hit, nullptr, 24);
    if (!window) return;
    state.bars[bar_statistics] = window;
    set_dialog_default_item(window, 1);
    // Close is the only way out, so Escape takes it too.
    set_dialog_cancel_item(window, 1);
    set_list_item_flags(window, 2, LIST_BACKDROP, true);
    set_dialog_background(window, get_collection(STATISTICS_PICTURES), 0);
    const i16 buttons = get_collection('baie');
    for (i16 k = 5; k <= 11; k++) {
        set_button_style(window, k, BUTTON_STYLE_PICTURE);
        set_button_picture(window, k, buttons, 10);
        // Buttons 5 and 6 ask for tables 0 and 1, and buttons 7 to 11 for graphs 0 to 4; a view
        // without data is disabled.
        const bool available = k <= 6 ? is_statistics_table_kind_available(i16(k - 5))
                                      : is_statistics_graph_kind_available(i16(k - 7));
        set_dialog_item_enabled(window, k, available);
    }
    // Starts with the first table; if that is not available, no view is chosen and no button is
    // pressed.
    statistics_show(window, false, 0);
    state.statistics_paused = true;
    pause_game(true);
}

void close_statistics_dialog()
{
    dialog *window = bar(bar_statistics);
    if (!window) return;
    state.bars[bar_statistics] = nullptr;
    delete_dialog(window);
    // Resumes only if opening the window paused the game. In a network game both calls do nothing.
    if (state.statistics_paused) pause_game(false);
    state.statistics_paused = false;
}

// Breaks a count into icons worth 100, 25, 5 and 1, largest first. 187 gives one of 100, three of
// 25, two of 5 and two of 1: eight icons in all.
tally_icon_row build_tally_icons(i32 count, i32 flag, i32 special_count)
{
    tally_icon_row row{};
    auto add = [&row](i16 sequence, i32 times) {
        // Stops at the array's size, so a very large count loses its smallest icons rather than
        // writing past the end.
        for (i32 i = 0; i < times && row.count < MAXIMUM_TALLY_ICONS; i++) row.sequences[row.count++] = sequence;
    };
    // A negative count means there is no single unit to show, and then the held item gets no icon
    // either.
    if (count < 0) return row;
    add(43, std::clamp(flag, 0, 1));
    add(42, count / 100);
    add(41, count % 100 / 25);
    add(38, count % 25 / 5);
    add(34, count % 5);
    // Added last, because rebuild_tally_icons looks for it at the end of the row.
    if (special_count >= 1) add(TALLY_SPECIAL_ICON, 1);
    return row;
}

// Room for one row more than the list has and for at least two, cut to the space available but
// never below a single row. Rows 12 high count as 14: five of them want 84 and get 60 if that is
// the room, an empty list gets 28, and a negative room still gives 14.
i32 player_chooser_height(i32 row_height, i32 row_count, i32 room)
{
    const i32 row = std::max(1, row_height + 2);
    const i32 wanted = row * std::max(2, row_count + 1);
    return std::max(row, std::min(wanted, room));
}
