/*
 * Builds the game record and local player from the saved preferences, then hosts a new network
 * game or joins the selected one. start_or_join_network_game prepares both and passes the player
 * on as a byte-swapped block; the hosting flag picks the path. The front end's current record, the
 * caller's setup and the networking layer's record are kept in step by copying the whole record or
 * its parameters. The rest is the host's set-up pane and the modal choosers for game type and map,
 * which write to the record they are given only on OK.
 */
#include "net_screens/network_game_start.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game/command_line.h"
#include "core/game_data.h"
#include "core/players.h"
#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/bitmaps.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_controls.h"
#include "dialogs/picture_control.h"
#include "dialogs/simple_controls.h"
#include "dialogs/slider.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/string_lists.h"
#include "foundation/tag_file_plugins.h"
#include "interface/film_screens.h"
#include "interface/interface_definition.h"
#include "interface/map_list.h"
#include "net/game_records.h"
#include "net_screens/gathering.h"
#include "net_screens/lobby_screen.h"
#include "net/metaserver.h"
#include "net/metaserver_rooms.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "net/networking_preferences.h"
#include "net/transport.h"
#include "render/collections.h"
#include "world/mesh.h"

namespace {

constexpr const char *SOURCE_NAME = "net/network_game_start";
constexpr rgb_color LABEL_COLOR = {0xF7F7, 0xE9E9, 0xA7A7, 0};
constexpr float CHOOSER_FADE_SECONDS = 0.35f;
// Centred in design units, the background stretched over the dialog.
constexpr u32 CHOOSER_FLAGS = 0x510 | DIALOG_FIT_BACKGROUND;
constexpr i32 CONFIG_TEXT_SIZE = 1024;
constexpr i32 PASSWORD_TEXT_SIZE = 256;
constexpr i32 ERROR_TEXT_SIZE = 256;
constexpr u32 OPTION_NO_LIMITS = 1u << 7;
constexpr u32 OPTION_BIT_20 = 1u << 20;
constexpr u32 OPTION_RANKED = 1u << 21;
constexpr u32 OPTION_PURE_RANKED = 1u << 22;
constexpr u16 GAME_TYPE_HIDDEN_A = 13;
constexpr u16 GAME_TYPE_HIDDEN_B = 14;
// The index at which a host's game name is cut, so at most 31 characters are kept.
constexpr i32 NAME_LIMIT = 31;

// The last password typed for a join. join empties it first, so a game without a password is
// joined with an empty text, not with the one typed for an earlier game.
char password_text[PASSWORD_TEXT_SIZE];

const char *string_of(tag list, i32 index) { return get_string_from_list(get_string_list(list), index); }

void format_tag_string(char *out, i32 size, tag list, i32 index)
{
    // Texts from data may hold format codes: they are taken as text.
    format_tag_text(out, size, string_of(list, index), nullptr, 0);
}

bool still_open(dialog *window)
{
    // Only addresses are compared until one matches, so the pointer may belong to a dialog that is
    // already gone. A dialog still in the list but marked deleted counts as closed.
    for (dialog *open = get_first_dialog(); open; open = open->next)
        if (open == window) return !open->deleted;
    return false;
}

void close(dialog *window)
{
    if (still_open(window)) delete_dialog(window);
}

void label(dialog *window, i16 item, i16 collection, i16 sequence, const char *text)
{
    // Items the dialog lacks are skipped. NONE leaves the item's picture alone and a null text
    // leaves its words, so a caller can change the colour alone.
    if (!find_dialog_item(window, item)) return;
    if (collection != NONE) set_button_picture(window, item, collection, sequence);
    set_button_text_color(window, item, &LABEL_COLOR);
    if (text) set_button_text(window, item, text);
}

void label_text(dialog *window, i16 item, const char *text)
{
    if (!find_dialog_item(window, item)) return;
    set_static_text_style(window, item, 0, -1, &LABEL_COLOR);
    if (text) set_static_text(window, item, text);
}

void set_background(dialog *window, tag collection_tag)
{
    const i16 collection = get_collection(collection_tag);
    // Without the collection the dialog keeps the background it was made with.
    if (collection != NONE) set_dialog_background(window, collection, 0);
}

bool name_has_something_to_show(const char *name)
{
    // Spaces and control characters do not count, so an empty or all-blank name gives false. The
    // cast to u8 is needed because the character tests are undefined for negative values, which
    // bytes above 127 would be where char is signed.
    for (const char *c = name; *c; c++)
        if (std::isalnum(u8(*c)) || std::ispunct(u8(*c))) return true;
    return false;
}

void map_name_of(const network_game_record *record, char *name, i32 size)
{
    // A map that is not among the tag files is shown by the description the record carries. The
    // precision bounds the read, as the field need not end in a NUL.
    if (!find_tag_file_name_by_checksum(record->parameters.head.mesh_tag, name, size))
        std::snprintf(name, std::size_t(size), "%.*s", int(sizeof(record->description)), record->description);
    // Only the first line is kept.
    if (char *line_feed = std::strchr(name, '\n')) *line_feed = 0;
}

// A game's name as a configuration value: it comes from the game finder or a
// peer, and a TAB in it would add fields of its own (an address of the
// sender's choosing ahead of the host's), so each becomes a blank.
void config_game_name(char *out, std::size_t size, const network_game_record *record)
{
    // The precision stops the read at the field's end even when the name fills it without a NUL.
    // Callers pass one byte more than the field, so a full name is not cut.
    std::snprintf(out, size, "%.*s", int(sizeof(record->name)), record->name);
    for (char *c = out; *c; c++)
        if (*c == '\t') *c = ' ';
}

// The one plug-in a map needs, written into the game's parameters.
void give_plugin(network_game_record *record, i16 plugin)
{
    // The encoded list lies directly behind the parameters' head, inside the same game_parameters
    // block. The assertion stops the build if the head or the list outgrows it.
    constexpr std::size_t LIST_OFFSET = sizeof(new_game_parameter_data);
    static_assert(LIST_OFFSET + ENCODED_PLUGIN_LIST_SIZE <= sizeof(game_parameters));
    u8 *list = reinterpret_cast<u8 *>(&record->parameters) + LIST_OFFSET;
    // NONE clears both the list and its word, so that nothing remains of the plug-in a previous
    // map needed.
    if (plugin == NONE) {
        std::memset(list, 0, ENCODED_PLUGIN_LIST_SIZE);
        record->parameters.head.parameter_words_40[1] = 0;
        return;
    }
    record->parameters.head.parameter_words_40[1] = u16(encode_plugin_list(&plugin, 1, list));
}

void show_game_type_texts(dialog *window, i32 type)
{
    // Type n has its two texts at 2n and 2n + 1, so type 3 reads strings 6 and 7. A negative type,
    // as from a list with no selection, shows the texts of type 0.
    if (type < 0) type = 0;
    label_text(window, 3, string_of('mugd', 2 * type));
    label_text(window, 4, string_of('mugd', 2 * type + 1));
}

bool quit_requested() { return shell_quit_requested(); }

// Steps 1-5 of a start: the networking layer for TCP/IP, the game record and the local player.
bool prepare_network_game(bool local_network, u8 *player_block)
{
    initialize_protocols();
    // The protocols come first, then the network game. Up to the copies below a failure returns
    // with the front end's record and player unchanged.
    if (!create_network_game(NETWORK_PROTOCOL_INET)) return false;
    networking_preferences *preferences = get_networking_preferences();
    if (!preferences) return false;
    network_game_record *record = get_front_end_current_game();
    network_player_data *player = get_front_end_local_player();
    *record = preferences->game;
    *player = preferences->player;
    // With a login record its appearance replaces the one from the networking preferences. The
    // bytes are copied raw from offset 28, so the two layouts must stay the same.
    const orbhaven_preferences *own = get_orbhaven_preferences();
    if (own)
        std::memcpy(&player->appearance, reinterpret_cast<const u8 *>(own) + 28, sizeof(player->appearance));
    // The room index is 0 on the local network or without a login record.
    record->parameters.head.parameter_words_40[0] = u16(local_network || !own ? 0 : own->room_index);
    // Outside the front end there is no caller's setup to prepare.
    game_setup *setup = get_front_end_game_setup();
    if (setup) initialize_game_setup(setup, game_kind_network, '50vo');
    record->parameters.head.parameter_word_18 = 16;
    // The saved record may still carry these bits from an earlier room. They are cleared here and
    // set again only from the row of the room the player is in now, so a local game has neither.
    record->parameters.head.parameter_flags &= ~(OPTION_RANKED | OPTION_PURE_RANKED);
    if (!local_network) {
        i32 count = 0;
        room_row rows[ROOM_SLOT_COUNT];
        get_room_list(&count, rows);
        const i32 current = get_current_room_slot();
        // The count is checked against the array's size as well, since rows holds no more than
        // ROOM_SLOT_COUNT entries.
        for (i32 i = 0; i < count && i < ROOM_SLOT_COUNT; i++) {
            if (rows[i].slot != current) continue;
            if (rows[i].kind_1) record->parameters.head.parameter_flags |= OPTION_RANKED;
            if (rows[i].kind_2) {
                record->parameters.head.parameter_flags |= OPTION_PURE_RANKED;
                const i16 cached = get_entry_point_file_index(record->parameters.head.mesh_tag);
                if (cached != NONE) {
                    if (const entry_point *entry = get_entry_point(cached))
                        copy_text_whole_characters(record->description, sizeof(record->description), entry->name);
                    record->parameters.head.mesh_tag = '50vo';
                    give_plugin(record, NONE);
                }
            }
        }
        // On the local network the player keeps the identifier from the preferences.
        player->external_identifier = get_metaserver_player_id();
    }
    // Copied only now, after the room has had its say on options and map, so that the setup and
    // the layer's record agree with the front end's.
    if (setup) setup->parameters = record->parameters;
    if (network_game_record *layer = get_current_network_game_record()) *layer = *record;
    // The swap is done on the caller's block, which must hold NETWORK_PLAYER_DATA_SIZE bytes. The
    // front end's own player stays in native byte order and can still be read by host and join.
    std::memcpy(player_block, player, NETWORK_PLAYER_DATA_SIZE);
    byte_swap_network_player_data(player_block);
    return true;
}

bool join(const u8 *player_block)
{
    network_game_record *selected = get_front_end_selected_game();
    password_text[0] = 0;
    // The port is replaced before the record is copied, so both copies and the IPport field of the
    // configuration carry this value.
    selected->port = game_port();
    *get_front_end_current_game() = *selected;
    if (network_game_record *layer = get_current_network_game_record()) *layer = *selected;

    char config[CONFIG_TEXT_SIZE];
    // The module's own text comes first; write_join_address then replaces its address, port and
    // name fields with those of the selected game.
    if (!configure_protocol(NETWORK_PROTOCOL_INET, selected, config, sizeof(config))) return false;
    if (!write_join_address(config, sizeof(config), selected)) return false;
    // The password is asked for before a protocol configuration exists, so a cancel can return
    // with nothing to release. The current game has already become the selected one by then.
    if (selected->password[0]) {
        char title[256], message[ALERT_MESSAGE_SIZE];
        format_tag_string(title, sizeof(title), 'mulo', 65);
        format_tag_string(message, sizeof(message), 'mulo', 66);
        if (ask_for_text(password_text, sizeof(password_text), true, title, "%s", message) != ASK_FOR_TEXT_CONFIRMED)
            return false;
    }
    protocol_config configuration = {};
    if (protocol_create_config('Inet', 'kest', selected->name, config, &configuration) != 0) return false;
    char error[ERROR_TEXT_SIZE] = "";
    const network_player_data *player = get_front_end_local_player();
    const i32 joined = join_network_game(get_network_library(), configuration, player->appearance.player_name,
        password_text, player_block, NETWORK_PLAYER_DATA_SIZE, error, sizeof(error));
    // Released before the result is looked at, so success and failure share the one call.
    protocol_dispose_config(configuration);
    if (joined != 1) {
        show_ok_alert("", "%s", error);
        return false;
    }
    return true;
}

bool host(const u8 *player_block)
{
    network_game_record *record = get_front_end_current_game();
    char config[CONFIG_TEXT_SIZE];
    char name[sizeof(record->name) + 1];
    // The name without TABs serves both as the gameName field and as the name given to
    // protocol_create_config, so the two cannot differ.
    config_game_name(name, sizeof(name), record);
    if (!configure_protocol(NETWORK_PROTOCOL_INET, record, config, sizeof(config))) return false;
    if (!set_protocol_config_value(config, sizeof(config), "gameName", name)) return false;
    protocol_config configuration = {};
    if (protocol_create_config('Inet', 'kest', name, config, &configuration) != 0) return false;
    char error[ERROR_TEXT_SIZE] = "";
    networking_library *library = get_network_library();
    if (host_network_game(library, configuration, "", 1, error, sizeof(error)) != 1) {
        // Said as a failed join is: otherwise Host does nothing and the player never learns why.
        protocol_dispose_config(configuration);
        show_ok_alert("", "%s", error);
        return false;
    }
    // The host is a player too: it joins its own game with the configuration it was just hosted
    // under, which therefore has to outlive host_network_game.
    const network_player_data *player = get_front_end_local_player();
    if (join_network_game(library, configuration, player->appearance.player_name, "", player_block,
            NETWORK_PLAYER_DATA_SIZE, error, sizeof(error), true) != 1) {
        protocol_dispose_config(configuration);
        show_ok_alert("", "%s", error);
        return false;
    }
    // A copy left from an earlier hosting is used again and overwritten; only the first hosting
    // allocates one.
    network_game_record *copy = get_host_game_copy();
    if (!copy) copy = static_cast<network_game_record *>(allocate_pointer(sizeof(network_game_record)));
    if (!copy) report_error(error_out_of_memory, SOURCE_NAME, __LINE__, "%s", get_networking_string(21));
    if (!copy) return false;
    *copy = *record;
    set_host_game_copy(copy);
    protocol_dispose_config(configuration);
    // The game is published only once it is hosted, the local player is in it and the host's copy
    // is set.
    publish_current_game();
    return true;
}

}  // namespace

bool write_join_address(char *config, i32 size, const network_game_record *record)
{
    if (!config || !record) return false;
    char address[16], port[8], name[sizeof(record->name) + 1];
    // The top byte of the host address is the first number of the dotted text: 0x0A there prints
    // as 10. The longest result is 15 characters, which with its NUL just fills the buffer.
    const u32 host = record->host_address;
    std::snprintf(address, sizeof(address), "%d.%d.%d.%d", int(host >> 24), int((host >> 16) & 0xFF),
        int((host >> 8) & 0xFF), int(host & 0xFF));
    std::snprintf(port, sizeof(port), "%d", int(record->port));
    config_game_name(name, sizeof(name), record);
    // The first field that does not fit ends the chain, while fields already replaced stay so.
    // After false the text is half changed and should be dropped, as join does.
    return set_protocol_config_value(config, size, "IPaddr", address) &&
           set_protocol_config_value(config, size, "IPport", port) &&
           set_protocol_config_value(config, size, "gameName", name);
}

bool start_or_join_network_game(bool local_network)
{
    // One block serves both paths: prepare_network_game fills it and byte-swaps it, and host or
    // join passes it on as it is.
    u8 player_block[NETWORK_PLAYER_DATA_SIZE];
    if (!prepare_network_game(local_network, player_block)) return false;
    return (get_front_end_flags() & FRONT_END_HOSTING) ? host(player_block) : join(player_block);
}

i32 ask_for_text(char *buffer, i32 size, bool password_style, const char *title, const char *format, ...)
{
    enum : i16 { CANCEL = 1, CONFIRM = 2, TITLE = 3, MESSAGE = 4, EDIT = 5 };
    // The buffer is both the text first shown and the place of the answer, so it must hold a
    // terminated text on entry. It is written only on confirmation; a cancel or a dialog that did
    // not run leaves it as it was.
    if (!format || !format[0] || !buffer || size <= 0) return ASK_FOR_TEXT_NOT_RUN;
    char message[ALERT_MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);

    new_second_yes_no_alert();
    dialog *window = alert;
    if (!window) return ASK_FOR_TEXT_NOT_RUN;
    if (title) set_static_text(window, TITLE, title);
    set_static_text(window, MESSAGE, message);
    // The yes/no layout has no edit item of its own: it is put under the message.
    if (!find_dialog_item(window, EDIT)) {
        // The new edit takes the lowest 30 units of the message's own rectangle at its full width:
        // a bottom of 200 gives an edit from 170 to 200.
        rectangle bounds = {};
        get_dialog_item_rectangle(window, MESSAGE, &bounds);
        rectangle edit = {i16(bounds.bottom - 30), bounds.left, bounds.bottom, bounds.right};
        add_dialog_item(window, 'edit', EDIT, &edit, "");
    }
    // The edit takes as many characters as the buffer holds before its NUL (its limit counts two more).
    if (text_buffer *edit = get_edit_text_buffer(window, EDIT)) set_text_buffer_max_length(edit, size + 1);
    set_edit_text_flags(window, EDIT, 8, password_style);
    set_edit_text(window, EDIT, buffer);
    set_dialog_focus(window, EDIT);
    set_dialog_default_item(window, CONFIRM);
    set_dialog_cancel_item(window, CANCEL);
    play_interface_sound(8);

    // Every way out of the loop but the confirm button counts as a cancel, including a quit or a
    // dialog closed from elsewhere.
    i32 result = ASK_FOR_TEXT_CANCELLED;
    for (;;) {
        const i16 hit = run_modal_dialog(window);
        // Tested before the hit is used, because the dialog may have been deleted during the modal
        // pass and its edit text could then not be read.
        if (!still_open(window) || quit_requested()) break;
        if (hit == CANCEL) break;
        if (hit == CONFIRM) {
            get_edit_text(window, EDIT, buffer, size);
            buffer[size - 1] = 0;
            result = ASK_FOR_TEXT_CONFIRMED;
            break;
        }
    }
    // A dialog that went away during the loop must not be faded or deleted again.
    if (still_open(window)) {
        fade_out_dialog(window);
        delete_alert();
    }
    return result;
}

// ---- the host's set-up pane

namespace {
// The set-up pane's hits are settings the gathering screen takes from its pending hit.
void defer_setting_to_gathering(dialog *window, i16 item) { remember_screen_request(window, item); }
}  // namespace

void prepare_host_game_copy(network_game_record *copy)
{
    if (!copy) return;
    // The name is ended at index 31 first, so that strlen stays inside the field. The bytes behind
    // the text are then zeroed, leaving no remains of a longer, earlier name in the record.
    copy->name[NAME_LIMIT] = 0;
    std::memset(copy->name + std::strlen(copy->name), 0, sizeof(copy->name) - std::strlen(copy->name));
    // A name with no visible character would give an empty-looking row, so a fixed one is put in
    // its place.
    if (!name_has_something_to_show(copy->name)) {
        std::memset(copy->name, 0, sizeof(copy->name));
        std::snprintf(copy->name, sizeof(copy->name), "%s", "fisjstiqs");
    }
    copy->game_identifier = 0xFFFFFFFFu;
    // Read as signed, so 0xFFFF counts as -1 and is raised to 2 just as 0 and 1 are.
    if (i16(copy->parameters.head.parameter_word_18) < 2) copy->parameters.head.parameter_word_18 = 2;
}

void run_host_game_dialog()
{
    enum : i16 { NAME = 1, MAP = 3, TYPE = 4, DIFFICULTY = 5, DIFFICULTY_TEXT = 27, PASSWORD = 22 };
    if (dialog *tab = get_lobby_dialog(8)) set_button_text(tab, 8000, string_of('mulo', 5));
    // The pane is not modal: this function fills it and returns, and later hits reach the
    // gathering screen through the handler given here. If it cannot open, the front end's flags
    // stay unchanged.
    dialog *window = open_lobby_pane('neop', LOBBY_SLOT_CONTENT_PANE, defer_setting_to_gathering);
    if (!window) return;
    set_background(window, 'JOBg');
    draw_field_wells(window);
    draw_dialog_edge(window);
    const i16 buttons = get_collection('JChB');
    label(window, 2, buttons, 0, string_of('mulo', 18));
    // Strings run in step with the items: item 6 takes string 19 and item 10 string 23. The loop
    // below does the same from item 17 and string 27.
    for (i16 item = 6; item <= 10; item++) label(window, item, buttons, 0, string_of('mulo', 19 + item - 6));
    label(window, 15, buttons, 0, string_of('mulo', 26));
    for (i16 item = 17; item <= 19; item++) label(window, item, buttons, 0, string_of('mulo', 27 + item - 17));
    // These two buttons get the label colour only; their words depend on the current game and are
    // set further down.
    label(window, MAP, NONE, 0, nullptr);
    label(window, TYPE, NONE, 0, nullptr);
    label_text(window, 11, string_of('mulo', 24));
    label_text(window, 13, string_of('mulo', 25));
    label_text(window, 21, string_of('mulo', 30));
    label_text(window, 28, string_of('mulo', 17));
    label_text(window, DIFFICULTY_TEXT, nullptr);

    network_game_record *current = get_front_end_current_game();
    char name[BUTTON_LABEL_SIZE];
    map_name_of(current, name, sizeof(name));
    set_button_text(window, MAP, name[0] ? name : string_of('mulo', MULO_CHOOSE_A_MAP));
    const u16 type = current->parameters.head.network_game_type;
    set_button_text(window, TYPE, type != NETWORK_GAME_TYPE_NONE ? string_of('innn', type)
                                                                 : string_of('mulo', NO_GAME_TYPE_STRING));
    // The slider has three places for difficulties 0, 2 and 4. An odd level is rounded down: 3
    // gives place 1, and the text then names level 2.
    const i32 level = current->parameters.head.difficulty_level / 2;
    set_slider_range(window, DIFFICULTY, 0, 2);
    set_slider_value(window, DIFFICULTY, level);
    char text[256];
    std::snprintf(text, sizeof(text), "%s %s", string_of('mulo', 32), get_difficulty_name(level * 2));
    set_static_text(window, DIFFICULTY_TEXT, text);

    // The other content panes' bits are cleared in the same step, so the flag word shows one
    // content pane at a time.
    set_front_end_flags((get_front_end_flags() & ~LOBBY_CONTENT_PANES) | FRONT_END_HOST_SETUP_PANE);

    // Before the first hosting there is no copy, and the name and password fields then stay as the
    // dialog defines them.
    network_game_record *copy = get_host_game_copy();
    if (copy) {
        prepare_host_game_copy(copy);
        set_edit_text(window, NAME, copy->name);
        set_dialog_focus(window, NAME);
        set_edit_text_selection(window, NAME, 0, i32(sizeof(copy->name)));
        // One byte more than the record's field, since a password may fill that field with no NUL
        // behind it.
        char password[sizeof(copy->password) + 1];
        std::snprintf(password, sizeof(password), "%.*s", int(sizeof(copy->password)), copy->password);
        set_edit_text(window, PASSWORD, password);
        fill_game_setup_dialog(window, copy);
        update_game_setup_dialog_for_map(window, copy);
    }
    // The command-line flag has the same effect here as a ranked room: two buttons are hidden and
    // two options switched off.
    const bool ranked = metaserver_room_flag() || (get_command_line_flags() & COMMAND_LINE_NO_NEW_GAME);
    set_dialog_item_visible(window, 2, !ranked);
    set_dialog_item_visible(window, 10, !ranked);
    if (ranked) {
        // Both records are changed so that the host's copy and the current game do not disagree.
        // The copy may be null.
        for (network_game_record *record : {copy, current})
            if (record) record->parameters.head.parameter_flags &= ~(OPTION_NO_LIMITS | OPTION_BIT_20);
    }
    // This comes last because it takes the focus from the name field set above: with the lobby
    // frame open, keys go to the chat line.
    if (dialog *frame = get_lobby_dialog(LOBBY_SLOT_FRAME)) set_dialog_focus(frame, LOBBY_CHAT_EDIT);
}

// ---- the choosers

namespace {
enum : i16 { CHOOSER_OK = 1, CHOOSER_CANCEL = 2 };

// A chooser's dialog fading in over the lobby, with its two tab buttons; NULL (logged) when it cannot open.
dialog *open_chooser(tag dialog_tag, const char *what)
{
    dialog *window = new_dialog(dialog_tag, nullptr, nullptr, 1, CHOOSER_FLAGS);
    if (!window) {
        log_message(SOURCE_NAME, __LINE__, "could not create the %s chooser", what);
        return nullptr;
    }
    set_dialog_fade(window, CHOOSER_FADE_SECONDS, window->maximum_opacity);
    set_background(window, 'JGaT');
    draw_field_wells(window);
    draw_dialog_edge(window);
    const i16 tabs = get_collection('JTab');
    label(window, CHOOSER_OK, tabs, 0, nullptr);
    label(window, CHOOSER_CANCEL, tabs, 0, nullptr);
    set_dialog_default_item(window, CHOOSER_OK);
    set_dialog_cancel_item(window, CHOOSER_CANCEL);
    return window;
}

// One pass of a chooser's modal loop: the hit, CHOOSER_CANCEL when the
// dialog went away or the game is asked to quit.
i16 chooser_hit(dialog *window)
{
    // The network game is updated on every pass, as the chooser's modal loop would otherwise hold
    // it up while the player decides.
    update_network_game();
    const i16 hit = run_modal_dialog(window);
    return !still_open(window) || quit_requested() ? i16(CHOOSER_CANCEL) : hit;
}
}  // namespace

void choose_game_type(network_game_record *record)
{
    enum : i16 { OK = CHOOSER_OK, CANCEL = CHOOSER_CANCEL, TYPES = 1099 };
    if (!record) return;
    dialog *window = open_chooser('negt', "game type");
    if (!window) return;
    set_string_list_colors(window, TYPES, &LABEL_COLOR, nullptr, nullptr);
    // The types offered depend on the map: choose_map stores the chosen map's flags in this word,
    // and the list is filled from it.
    fill_string_list_control(window, TYPES, get_string_list('innn'), record->parameters.head.parameter_words_32[0], false);
    // These two types are never hosted from here.
    delete_string_list_value(window, TYPES, GAME_TYPE_HIDDEN_A);
    delete_string_list_value(window, TYPES, GAME_TYPE_HIDDEN_B);
    select_string_list_value(window, TYPES, record->parameters.head.network_game_type);
    show_game_type_texts(window, record->parameters.head.network_game_type);

    i16 hit = NONE;
    i32 shown = record->parameters.head.network_game_type;
    for (;;) {
        hit = chooser_hit(window);
        if (hit == OK || hit == CANCEL) break;
        // The keys move the selection too: the texts follow whatever is selected.
        const i32 selected = get_string_list_selection(window, TYPES);
        if (hit == TYPES || selected != shown) {
            shown = selected;
            show_game_type_texts(window, selected);
        }
    }
    if (hit == OK) {
        const i32 type = get_string_list_selection(window, TYPES);
        // With nothing selected the list returns a negative value, and the record keeps its type.
        if (type >= 0) record->parameters.head.network_game_type = u16(type);
    }
    close(window);
}

namespace {
bool map_chooser_open = false;

void show_chosen_map(dialog *window, i16 list)
{
    enum : i16 { TEXT = 4, PICTURE = 5 };
    const u32 checksum = get_map_list_checksum(window, list);
    show_map_picture(window, PICTURE, checksum);
    char text[600] = "";
    // The name may take 513 of the 600 bytes, which leaves room for the level line added below.
    // Both appends are bounded by what is left, so a long line is cut short.
    find_tag_file_name_by_checksum(checksum, text, 513);
    const i16 level = get_entry_point_level(checksum);
    // The line is added for levels 1 to 16 whose flags have one of the low 13 bits set: flags of
    // 0x2001 pass, 0x2000 alone do not.
    if (level >= 1 && level <= 16 && (get_entry_point_flags(checksum) & 0x1FFF)) {
        char numbered[256];
        const tag_text_argument given = {nullptr, level};
        format_tag_text(numbered, sizeof(numbered), string_of('mulo', 46), &given, 1);
        std::strncat(text, "\n|p", sizeof(text) - std::strlen(text) - 1);
        std::strncat(text, numbered, sizeof(text) - std::strlen(text) - 1);
    }
    label_text(window, TEXT, text);
}
}  // namespace

void choose_map(network_game_record *record)
{
    enum : i16 { OK = CHOOSER_OK, CANCEL = CHOOSER_CANCEL, MAPS = 666 };
    if (!record) return;
    dialog *window = open_chooser('negu', "map");
    if (!window) return;
    map_chooser_open = true;
    const u32 options = record->parameters.head.parameter_flags;
    // The two masks share no bit: the list is filled either for bit 16 alone or for the low
    // sixteen. A set room flag forces the second, whatever the record's options say.
    const u32 mask = (options & OPTION_NO_LIMITS) && !metaserver_room_flag() ? 0x10000u : 0xFFFFu;
    fill_map_list(window, MAPS, mask, record->parameters.head.mesh_tag, false, !(options & OPTION_PURE_RANKED));
    show_chosen_map(window, MAPS);

    i16 hit = NONE;
    for (;;) {
        hit = chooser_hit(window);
        if (hit == OK || hit == CANCEL) break;
        if (hit == MAPS) show_chosen_map(window, MAPS);
    }
    if (hit == OK) {
        const u32 checksum = get_map_list_checksum(window, MAPS);
        // Without a selection the record is left alone. Otherwise the map's tag, flags and plug-in
        // are replaced together, as each describes the same map.
        if (checksum != u32(NONE)) {
            record->parameters.head.mesh_tag = checksum;
            record->parameters.head.parameter_words_32[0] = get_map_list_flags(window, MAPS);
            give_plugin(record, get_map_list_plugin(window, MAPS));
        }
    }
    map_chooser_open = false;
    close(window);
}

void show_map_picture(dialog *window, i16 item, u32 map_checksum)
{
    if (!window || !find_dialog_item(window, item)) return;
    bitmap *picture = nullptr;
    mesh_header header;
    // The order matters: the header is filled only by a successful read, so its preview tag may be
    // looked at only after that.
    if (map_checksum != u32(NONE) && read_mesh_header(map_checksum, &header) && header.preview_collection_tag &&
        header.preview_collection_tag != NONE_TAG) {
        const i16 collection = get_collection(header.preview_collection_tag);
        // A preview with no pixels would be divided by: it shows as none.
        if (preview_frame_usable(collection))
            picture = new_bitmap_from_sequence(collection, 0, PIXEL_FORMAT_1555, BITMAP_OWN_OPACITY, 0);
    }
    rectangle bounds = {};
    if (picture && get_dialog_item_rectangle(window, item, &bounds) && picture->width > 0 && picture->height > 0) {
        // A picture of 200 by 100 in an item of 100 by 100 first gets width 100 and height 50,
        // which fits. One of 100 by 200 would get height 200, so it is fitted by height instead
        // and becomes 50 by 100. The products are taken in 64 bits so that they cannot overflow.
        const i32 width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
        // The smaller of the two scales, so the whole picture fits.
        i32 scaled_width = width, scaled_height = i32(i64(picture->height) * width / picture->width);
        if (scaled_height > height) {
            scaled_height = height;
            scaled_width = i32(i64(picture->width) * height / picture->height);
        }
        // A very flat or narrow picture can round down to nothing: 1000 by 1 in a width of 100
        // gives height 0. It is then dropped and the item shows no picture.
        if (scaled_width > 0 && scaled_height > 0) {
            bitmap *scaled = scale_bitmap(picture, i16(scaled_width), i16(scaled_height));
            // scale_bitmap may hand back the bitmap it was given, so the old one is disposed of
            // only when the result is a different one.
            if (scaled != picture) {
                dispose_pointer(picture);
                picture = scaled;
            }
        } else {
            dispose_pointer(picture);
            picture = nullptr;
        }
    } else if (picture) {
        dispose_pointer(picture);
        picture = nullptr;
    }
    // Set even when there is no picture, so that the preview of the map chosen before does not
    // stay on show. The bitmap is left to the item and not disposed of here.
    set_picture_item_bitmap(window, item, picture);
    redraw_dialog_item(window, item);
}
