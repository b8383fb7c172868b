/*
 * Builds, repairs and hands out the stored networking preferences: a game record for hosting and
 * the local player's data. One static definition carries the record's size, its descriptor and the
 * two callbacks, and the get, save and release functions all pass that same definition to the
 * preferences store. The defaults callback fills a whole record from the string list, the system's
 * user name and the port setting; the validate callback corrects a record in place. Both force the
 * same three player words, so stored values of those don't survive either path.
 */
#include "net/networking_preferences.h"

#include "core/game_data.h"
#include "foundation/preferences.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr tag NETWORKING_STRINGS = 'inmn';
constexpr i32 DEFAULT_GAME_NAME = 24, DEFAULT_SECOND_NAME = 25;

// The networking string, or fallback while the list is not in the data.
const char *networking_string(i32 index, const char *fallback)
{
    if (find_tag('stli', NETWORKING_STRINGS) == NONE) return fallback;
    const char *text = get_string_from_list(get_string_list(NETWORKING_STRINGS), index);
    // An empty entry counts as missing too, so callers get the fallback rather than a blank name.
    return text && text[0] ? text : fallback;
}

// Copies at most size - 1 bytes and zeroes the rest, which both terminates the text and leaves no
// stale bytes in the record. size must be at least 1, or size - 1 wraps.
void copy_text(char *to, size_t size, const char *from)
{
    size_t length = strnlen(from, size - 1);
    std::memcpy(to, from, length);
    std::memset(to + length, 0, size - length);
}

// The first "%s" of a text from the data becomes name; the text is never a format.
void format_with_name(char *out, size_t size, const char *text, const char *name)
{
    size_t length = 0;
    bool replaced = false;
    // Keeping length + 1 below size reserves the last byte for the terminator: with size 32 at
    // most 31 characters are written, and a long name is cut.
    for (const char *at = text; *at && length + 1 < size; at++) {
        if (!replaced && at[0] == '%' && at[1] == 's') {
            for (const char *from = name; *from && length + 1 < size; from++) out[length++] = *from;
            replaced = true;
            // Moves onto the 's'; the loop's own step then passes it.
            at++;
            continue;
        }
        out[length++] = *at;
    }
    std::memset(out + length, 0, size - length);
}

void reset_player_words(network_player_data *player)
{
    player->requested_team = -1;
    player->player_word = 0;
    player->flags = 1;
}

void defaults(void *data)
{
    networking_preferences *preferences = static_cast<networking_preferences *>(data);
    networking_preferences_defaults(preferences);
}

i32 validate(void *data)
{
    return validate_networking_preferences(static_cast<networking_preferences *>(data));
}

preferences_definition definition = {"networking", sizeof(networking_preferences), 2, defaults, validate,
    networking_preferences_descriptor.data(), 0};

}  // namespace

// Accepts decimal digits only; anything else, zero included, gives GAME_PORT.
u16 game_port_from_setting(const char *setting)
{
    if (!setting || !setting[0]) return GAME_PORT;
    u32 value = 0;
    for (const char *at = setting; *at; at++) {
        if (*at < '0' || *at > '9') return GAME_PORT;
        value = value * 10 + u32(*at - '0');
        // Testing after each digit also keeps value from overflowing: it never exceeds 65535 * 10
        // + 9. "70000" reaches 7000, then 70000, and falls back.
        if (value > 65535) return GAME_PORT;
    }
    return value ? u16(value) : GAME_PORT;
}

u16 game_port()
{
    // The environment is read once, on the first call; later changes to the variable have no
    // effect.
    static const u16 port = game_port_from_setting(std::getenv("KEST_GAME_PORT"));
    return port;
}

void networking_preferences_defaults(networking_preferences *preferences)
{
    std::memset(preferences, 0, sizeof *preferences);
    game_setup setup;
    initialize_game_setup(&setup, 1, default_game_setup.head.mesh_tag);
    build_network_game_record(&preferences->game, networking_string(DEFAULT_GAME_NAME, "Kest game"), "",
                              &setup.parameters, game_port(), 0, 1);

    network_player_data *player = &preferences->player;
    reset_player_words(player);
    player->word_6 = 0;
    player->captain_identifier = 0xFFFFFFFFu;
    char name[32];
    get_name_from_system(name, sizeof name);
    copy_text(player->appearance.player_name, sizeof player->appearance.player_name, name);
    // Needs player_name already filled in, and uses the copy as cut to its field.
    format_with_name(player->appearance.team_name, sizeof player->appearance.team_name,
                     networking_string(DEFAULT_SECOND_NAME, "%s's team"), player->appearance.player_name);
    const u16 primary[4] = {22936, 2291, 12107, 0}, secondary[4] = {50212, 36018, 6695, 0};
    std::memcpy(player->appearance.primary_colour, primary, sizeof primary);
    std::memcpy(player->appearance.secondary_colour, secondary, sizeof secondary);
}

i32 validate_networking_preferences(networking_preferences *preferences)
{
    network_game_record *game = &preferences->game;
    game->name[31] = 0;
    game->description[sizeof game->description - 1] = 0;
    game->password[31] = 0;
    new_game_parameter_data *head = &game->parameters.head;
    head->game_kind = 1;
    // Out-of-range values are replaced, not clamped: game type 14 becomes 2, not 13.
    if (head->network_game_type > 13) head->network_game_type = 2;
    if (head->parameter_flags >= 0x800000) head->parameter_flags = 0;
    if (head->difficulty_level > 4) head->difficulty_level = 2;

    network_player_data *player = &preferences->player;
    reset_player_words(player);
    player_appearance_data *appearance = &player->appearance;
    // No zero within the field means the name is unterminated, so the system's name replaces it
    // whole; the team name below is merely cut at its last byte.
    if (strnlen(appearance->player_name, sizeof appearance->player_name) >= sizeof appearance->player_name) {
        char name[32];
        get_name_from_system(name, sizeof name);
        copy_text(appearance->player_name, sizeof appearance->player_name, name);
    }
    appearance->team_name[sizeof appearance->team_name - 1] = 0;
    return 1;
}

networking_preferences *get_networking_preferences()
{
    return static_cast<networking_preferences *>(preferences_get(&definition));
}

void save_networking_preferences()
{
    preferences_write(&definition);
}

void release_networking_preferences()
{
    preferences_release(&definition);
}
