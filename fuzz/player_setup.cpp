// Arbitrary bytes as a 4860-byte game setup from a peer, a film or a saved
// game: swapped in, turned into players and teams for a map of a chosen team
// count and reserved teams, then sorted and coloured as the networking screens do.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/game_data.h"
#include "core/players.h"
#include "support/test_game.h"

namespace {

test_game fuzz_game{game_kind_network};

struct map_teams {
    i16 count;
    u32 reserved;
};
constexpr map_teams maps[] = {
    {0, 0}, {1, 0}, {2, 0}, {4, 0x2}, {8, 0x81}, {16, 0}, {16, 0xFFFF}, {3, 0x7}, {16, 0x5555}, {5, 0x10000},
};

i16 bit_count(u32 mask)
{
    i16 count = 0;
    for (; mask; mask &= mask - 1) count++;
    return count;
}

void check(bool condition)
{
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = [] {
        initialize_players();
        return true;
    }();
    if (!initialized || size < 1) return 0;

    const map_teams &map = maps[data[0] % (sizeof(maps) / sizeof(maps[0]))];
    // The player table comes first, so that short inputs reach it; what is
    // left over fills the parameters.
    static game_setup setup;
    std::memset(&setup, 0, sizeof(setup));
    u8 *bytes = reinterpret_cast<u8 *>(&setup);
    const size_t head = offsetof(game_setup, player_count);
    size_t left = size - 1;
    size_t first = left < sizeof(setup) - head ? left : sizeof(setup) - head;
    std::memcpy(bytes + head, data + 1, first);
    left -= first;
    std::memcpy(bytes, data + 1 + first, left < head ? left : head);
    byte_swap_game_setup(&setup);

    fuzz_game.parameter_flags = setup.parameters.head.parameter_flags;
    fuzz_game.first_parameter_word = setup.parameters.head.parameter_word_20;
    fuzz_game.second_parameter_word = setup.parameters.head.parameter_word_22;
    fuzz_game.network_game_type = setup.parameters.head.network_game_type;

    network_player_data records[MAXIMUM_PLAYERS];
    std::memcpy(records, setup.players, sizeof(records));
    i16 count = i16(setup.player_count);
    bool built = build_players_and_teams(count, records, setup.local_player_index, map.count, map.reserved,
        bit_count(map.reserved));
    check(built == (count >= 0 && count <= MAXIMUM_PLAYERS));
    if (built) {
        i16 total = 0;
        for (i16 t = 0; t < get_team_count(); t++) {
            i16 players = get_team_player_count(t);
            check(players >= 0 && players <= count);
            check(players == 0 || !(map.reserved & (1u << t)));
            total = i16(total + players);
        }
        check(total <= count);
        for (i16 p = 0; p < get_player_count(); p++) {
            i16 team = get_player_team(p);
            check(team >= -1 && team < get_team_count());
        }
        check(local_player_index >= -1 && local_player_index < count);
        check(local_team_index == get_player_team(local_player_index));
    }

    std::memcpy(records, setup.players, sizeof(records));
    i16 table = i16(data[0] >> 4);
    sort_network_players_by_team(records, table, data[0] & 8);
    assign_team_colours(records, table);
    return 0;
}
