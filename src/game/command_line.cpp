/*
 * Turns the command line into one static options record, lets the shell choose its first state
 * from it, and fills two ready-made game setups. parse_command_line looks for dashes and passes
 * the text after a known keyword to apply_keyword; its readers store a value and return the place
 * where scanning goes on. shell_start clears the record before parsing, because parsing adds flags
 * and overwrites named fields but resets nothing else. The two prepare functions work on the
 * caller's game_setup, do not read the options, and share the helpers that stamp the time and
 * append players.
 */
#include "game/command_line.h"

#include <cstdio>
#include <cstring>

#include "core/game_data.h"
#include "game/main.h"
#include "core/players.h"
#include "game/shell.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "interface/map_list.h"

static command_line_options options;

// ten_value needs a mark of its own for "absent", since "-ten 0" stores a real 0. The flags go to
// zero too, so COMMAND_LINE_PARSED is gone until the next parse.
void clear_command_line_options()
{
    std::memset(&options, 0, sizeof(options));
    options.ten_value = 0xFFFF;
    options.network_mode = network_mode_none;
}

u16 get_command_line_flags()
{
    return options.flags;
}

// Hands out the static record itself, not a copy: a later clear or parse shows through a pointer
// obtained earlier.
const command_line_options *get_command_line_options()
{
    return &options;
}

// A decimal number, saturated to [0, maximum]; skips blanks before it.
static const char *read_number(const char *c, u32 maximum, u32 *value)
{
    while (*c == ' ' || *c == '\t') c++;
    // The sign is consumed here, so in "-port -5" the second dash is not found again as the start
    // of an option.
    bool negative = false;
    if (*c == '-' || *c == '+') {
        negative = *c == '-';
        c++;
    }
    // Before each step number is at most maximum + 1, so even with maximum 0xFFFFFFFF the
    // multiplication stays far inside 64 bits. With maximum 0xFFFF, "70000" passes 7000, is cut
    // from 70000 to 65536, and ends as 65535.
    u64 number = 0;
    while (*c >= '0' && *c <= '9') {
        number = number * 10 + u64(*c - '0');
        if (number > maximum) number = u64(maximum) + 1;  // keeps it bounded
        c++;
    }
    // A negative number becomes 0 instead of wrapping to a huge unsigned one. Text without digits
    // gives 0 as well.
    if (negative) number = 0;
    *value = number > maximum ? maximum : u32(number);
    return c;
}

// A word up to the next blank, cut to the field.
static const char *read_word(const char *c, char *out)
{
    while (*c == ' ' || *c == '\t') c++;
    i32 length = 0;
    while (*c && *c != ' ' && *c != '\t') {
        // Characters beyond the 127 that fit are dropped but still stepped over, so the tail of a
        // long word is not scanned for options.
        if (length < COMMAND_LINE_TEXT_SIZE - 1) out[length++] = *c;
        c++;
    }
    out[length] = 0;
    return c;
}

// From the next double quote to the following one or the end of the line.
static const char *read_quoted_text(const char *c, char *out)
{
    const char *open = std::strchr(c, '"');
    // Without a quote the field keeps its former value, and the returned end of the line stops the
    // scan.
    if (!open) return c + std::strlen(c);
    c = open + 1;
    i32 length = 0;
    // A missing closing quote makes the rest of the line the text. Dashes inside the quotes are
    // passed over here and never reach the keyword search.
    while (*c && *c != '"') {
        if (length < COMMAND_LINE_TEXT_SIZE - 1) out[length++] = *c;
        c++;
    }
    out[length] = 0;
    return *c == '"' ? c + 1 : c;
}

enum keyword_code { keyword_ten, keyword_mesh, keyword_host, keyword_join, keyword_port, keyword_pass,
    keyword_profile, keyword_email, keyword_name, keyword_group, keyword_password };

// The text is compared as a prefix of what follows the dash, and a blank at its end is part of the
// match: "password " fails against "pass " at the fifth character. "host" has no such blank, as it
// takes no argument and may end the line.
struct keyword_entry {
    const char *text;
    keyword_code code;
};

// Compared in this order, so that "pass " is tried before "password ".
static constexpr keyword_entry keywords[] = {
    {"ten ", keyword_ten}, {"mesh ", keyword_mesh}, {"host", keyword_host}, {"join ", keyword_join},
    {"port ", keyword_port}, {"pass ", keyword_pass}, {"profile ", keyword_profile}, {"email ", keyword_email},
    {"name ", keyword_name}, {"group ", keyword_group}, {"password ", keyword_password},
};

// Expects c just past the matched keyword and returns the first character it did not use. When an
// option is repeated, the later value replaces the earlier one.
static const char *apply_keyword(keyword_code code, const char *c)
{
    u32 number = 0;
    char word[COMMAND_LINE_TEXT_SIZE];
    switch (code) {
    case keyword_ten:
        c = read_number(c, 0xFFFF, &number);
        options.flags |= COMMAND_LINE_NETWORK;
        options.network_mode = network_mode_ten;
        options.ten_value = u16(number);
        break;
    case keyword_mesh:
        c = read_word(c, word);
        options.flags |= COMMAND_LINE_START_ON_MESH;
        options.start_mesh = string_to_tag(word);
        break;
    case keyword_host:
        options.flags |= COMMAND_LINE_NETWORK;
        options.network_mode = network_mode_host_or_join;
        // Hosting and joining share one network mode, so an address left by an earlier "-join" has
        // to go. The password is emptied here and by "-join" too, which means "-password" takes
        // effect when it comes after them.
        options.join_address[0] = 0;
        options.password[0] = 0;
        break;
    case keyword_join:
        c = read_word(c, options.join_address);
        options.flags |= COMMAND_LINE_NETWORK;
        options.network_mode = network_mode_host_or_join;
        options.password[0] = 0;
        break;
    case keyword_port:
        c = read_number(c, 0xFFFFFFFFu, &options.port);
        break;
    case keyword_pass:
        c = read_quoted_text(c, options.pass);
        break;
    case keyword_profile:
        c = read_number(c, 0xFFFFFFFFu, &options.profile);
        break;
    case keyword_email:
        c = read_quoted_text(c, options.email);
        break;
    case keyword_name:
        c = read_quoted_text(c, options.name);
        break;
    case keyword_group:
        c = read_number(c, 0xFFFFFFFFu, &options.group);
        break;
    case keyword_password:
        c = read_quoted_text(c, options.password);
        break;
    }
    return c;
}

// Null counts as an empty line. Keywords are case-sensitive, and after an unknown one the scan
// goes on from just behind its dash.
void parse_command_line(const char *text)
{
    const char *c = text ? text : "";
    // For -host -port 3000 -name "A-B" the loop stops at three dashes: the one in A-B lies inside
    // text that read_quoted_text has already passed.
    while ((c = std::strchr(c, '-')) != nullptr) {
        c++;
        for (const keyword_entry &keyword : keywords) {
            size_t length = std::strlen(keyword.text);
            if (!std::strncmp(c, keyword.text, length)) {
                c = apply_keyword(keyword.code, c + length);
                break;
            }
        }
    }
    // Needs the tag files mounted beforehand. 0x11C sets 0x4, 0x8, 0x10 and 0x100 together; the
    // last is COMMAND_LINE_DATA_CHECK_PASSED, which alone makes check_tag_files_present return
    // true.
    if (find_tag('stli', '!!!!') != NONE) options.flags |= COMMAND_LINE_STRING_LIST_FLAGS;
    options.flags |= COMMAND_LINE_PARSED;
}

// May be called again after another mount: the present flag is set or cleared afresh, while the
// 0x100 flag from parsing is left as it is.
bool check_tag_files_present()
{
    if (tag_files_base_files_found()) options.flags |= COMMAND_LINE_DATA_PRESENT;
    else options.flags &= u16(~COMMAND_LINE_DATA_PRESENT);
    return (options.flags & (COMMAND_LINE_DATA_PRESENT | COMMAND_LINE_DATA_CHECK_PASSED)) != 0;
}

// Gives the whole i16 range, so no level is shut out. Either pointer may be null.
void get_entry_point_level_range(i16 *lowest, i16 *highest)
{
    if (lowest) *lowest = -32768;
    if (highest) *highest = 32767;
}

void shell_start()
{
    shell_clear_globals();
    clear_command_line_options();
    parse_command_line(get_command_line());

    // A mesh wins over a network option when both are given, and this path does not ask whether
    // the base files were found.
    if (options.flags & COMMAND_LINE_START_ON_MESH) {
        set_input_sampling_enabled(true);
        start_game_on_mesh(options.start_mesh, false);
    } else if (options.flags & COMMAND_LINE_NETWORK) {
        shell_set_next_state(check_tag_files_present() ? shell_state_multiplayer : shell_state_waiting_for_data);
    } else if (!check_tag_files_present()) {
        shell_set_next_state(shell_state_waiting_for_data);
    } else {
        shell_set_next_state(game_preferences_want_intro_movie() ? shell_state_intro_movie : shell_state_main_menu);
    }
}

// ---------------------------------------------------------------- setups

struct player_setup {
    // Null in the demo's table, whose names are made in its loop; add_player_record uses its own
    // name argument and not this field.
    const char *name;
    u16 word_0, word_2, word_4;
    u16 first[3], second[3];
};

// Appends at player_count, so a caller sets that to 0 before its first player.
static void add_player_record(game_setup *setup, const player_setup &player, const char *name)
{
    i16 index = i16(setup->player_count);
    network_player_data &record = setup->players[index];
    std::memset(&record, 0, sizeof(record));
    // A word of 0xFFFF, as in the demo's table, becomes team -1.
    record.requested_team = i16(player.word_0);
    record.player_word = player.word_2;
    record.flags = player.word_4;
    record.captain_identifier = 0xFFFFFFFFu;
    // Identifiers must differ: appearances and names are found by them.
    record.player_identifier = u32(index);
    std::snprintf(record.appearance.player_name, sizeof(record.appearance.player_name), "%s", name);
    for (i32 i = 0; i < 3; i++) {
        record.appearance.primary_colour[i] = player.first[i];
        record.appearance.secondary_colour[i] = player.second[i];
    }
    setup->player_count++;
}

// Both setups start their random generator from the machine's clock.
static void stamp_setup_time(game_setup *setup)
{
    // Read once, so the seed and both words come from the same tick: 0x00012345 gives the words
    // 0x2345 and 0x0001.
    u32 now = machine_tick_count();
    setup->parameters.head.random_seed = now;
    setup->parameters.head.parameter_word_20 = u16(now & 0xFFFF);
    setup->parameters.head.parameter_word_22 = u16(now >> 16);
}

// Runs the new-game screen first and then overrides parts of what it left in the setup. When the
// screen returns false, nothing more is changed here.
bool prepare_game_setup_for_mesh(game_setup *setup, tag mesh_tag)
{
    if (!setup || !run_new_game_screen(setup, mesh_tag)) return false;
    new_game_parameter_data &head = setup->parameters.head;
    head.time_limit = 0;
    // Clears one flag and sets the bits 0x4000, 0x80, 0x8 and 0x4; the other flags stay as the
    // screen left them.
    head.parameter_flags = (head.parameter_flags & ~GAME_PARAMETER_RESTORE_VETERANS) | 0x408C;
    head.network_game_type = 13;
    stamp_setup_time(setup);
    const game_preferences *preferences = get_game_preferences();
    head.difficulty_level = u16(preferences ? preferences->difficulty : 2);
    // Player records from the screen are dropped: the three below are written from index 0, and
    // local index 0 is then "Light".
    setup->player_count = 0;
    setup->local_player_index = 0;

    static constexpr player_setup players[] = {
        {"Light", 0, 0, 0, {65535, 65535, 65535}, {65535, 65535, 65535}},
        {"Dark", 1, 1, 0, {16384, 16384, 16384}, {16384, 16384, 16384}},
        {"Neutral", 2, 1, 0, {16384, 0, 0}, {16384, 0, 0}},
    };
    for (const player_setup &player : players) add_player_record(setup, player, player.name);
    return true;
}

// Looks for the mesh before touching the setup, so a false return leaves it unchanged.
bool prepare_demo_game_setup(game_setup *setup)
{
    constexpr tag DEMO_MESH = '50vo';
    if (!setup || find_tag('mesh', DEMO_MESH) == NONE) return false;
    initialize_game_setup(setup, game_kind_demo, DEMO_MESH);
    // Becomes -1, which matches none of the four records: the demo has no local player.
    setup->local_player_index = i16(0xFFFF);
    new_game_parameter_data &head = setup->parameters.head;
    head.network_game_type = 0;
    stamp_setup_time(setup);
    head.parameter_flags |= 0x400;
    setup->player_count = 0;

    static constexpr player_setup players[] = {
        {nullptr, 0xFFFF, 1, 1, {57344, 53248, 65535}, {65535, 65535, 65535}},
        {nullptr, 0xFFFF, 1, 1, {8192, 16384, 32768}, {12288, 49152, 32768}},
        {nullptr, 0xFFFF, 1, 1, {32768, 8192, 0}, {16384, 0, 16384}},
        {nullptr, 0xFFFF, 1, 1, {0, 20480, 8192}, {20480, 20480, 20480}},
    };
    // Gives "Player 0" to "Player 3", in step with the identifiers 0 to 3 that add_player_record
    // assigns.
    for (i32 i = 0; i < 4; i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "Player %d", i);
        add_player_record(setup, players[i], name);
    }
    return true;
}
