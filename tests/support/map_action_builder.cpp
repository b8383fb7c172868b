/*
 * Builds map-action scripts into blocks with the content kit, loads them into the engine on a
 * fresh map and steps game time over them. A load builds the block first, then starts the map,
 * loads the block and resolves its parameters. The functions share the global game record, whose
 * clock each new map restarts.
 */
#include "support/map_action_builder.h"

#include <cstring>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "kit/map_action_source.h"
#include "map_actions/map_actions.h"
#include "support/test_game.h"

bool build_map_action_block(const std::string &source, std::vector<u8> *block, u32 *count, std::string *problem)
{
    std::string why;
    const bool built = kit_build_map_action_block_text(source, block, count, &why);
    if (!built && problem) *problem = why;
    return built;
}

void start_map_action_engine_once()
{
    static bool started = false;
    if (started) return;
    started = true;
    // The game's own record, for the fixtures that run on it; allocated even
    // when a test game stands in for it already. Fresh, it would say that team 0 has won.
    game_data *current = game_globals;
    game_globals = nullptr;
    allocate_game_data();
    restart_test_game_clock(game_globals, game_kind_local);
    if (current) game_globals = current;
    initialize_map_actions();
}

static void start_map()
{
    start_map_action_engine_once();
    dispose_map_actions();
    initialize_map_actions_for_new_map();
    restart_test_game_clock(game_globals, game_kind_local);
}

void start_empty_map_action_map() { start_map(); }

bool load_map_action_script(const std::string &source, std::string *problem)
{
    std::vector<u8> block;
    u32 count = 0;
    // Building comes before the new map, so a script the kit refuses leaves the current map as it
    // was.
    if (!build_map_action_block(source, &block, &count, problem)) return false;
    start_map();
    if (!map_actions_load(i32(count), i32(block.size()), block.data(), true)) {
        if (problem) *problem = "the engine refused the block";
        // The error the refusal may have left is cleared so that it does not carry over into later
        // checks.
        clear_error();
        return false;
    }
    resolve_map_action_parameters();
    return true;
}

void set_map_action_test_time(u32 time) { game_globals->game_time = time; }

void run_map_actions_until(u32 last)
{
    // Time ends one past last: from 0 with last 3, ticks 0 to 3 run and the time is left at 4, so
    // a following call goes on without repeating a tick.
    for (; game_globals->game_time <= last; game_globals->game_time++) map_actions_update();
}

i16 scripted_action(i32 n) { return find_map_action_by_identifier(u16(0x8000 + n)); }

i16 map_action_named(const char *name)
{
    // Indices below high_index can be empty, so each is looked up before its name is read.
    for (i16 i = 0; i < map_action_data_array.high_index; i++)
        if (get_map_action(i) && std::strcmp(get_map_action_name(i), name) == 0) return i;
    return -1;
}
