// The demo battle's games without a presentation, for the replay program: the
// demo data set built by the content kit into a game folder and the
// simulation started there alone, and local games of the Ashford mission
// played through the real per-frame update, the mission's own script driving
// both hosts and a short list of the southern player's orders going through
// the command builders as clicks would send them. Beside it the demo valley
// played as a scenario, whose script waits for the player's first order and
// refuses the others until then. support/demo_battle.h starts the same games
// in the whole program.
// Header-only and free of the test framework.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/recording.h"
#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/tag_files.h"
#include "support/demo_data.h"
#include "support/headless_start.h"
#include "support/tick_digest.h"
#include "units/monsters.h"
#include "world/markers.h"

constexpr tag DEMO_BATTLE_MESH_TAG = 'ashf';
constexpr u32 DEMO_BATTLE_SEED = 0x5EED0A5F;

// Builds the demo data set from the manifest into `folder` and mounts it;
// false with the reason.
inline bool place_demo_battle_folder(const std::filesystem::path &manifest, const std::filesystem::path &folder,
    std::string *failure)
{
    std::string error;
    if (!place_kit_tags(manifest.string(), folder.string(), &error)) {
        if (failure) *failure = "the demo data set could not be built: " + error;
        return false;
    }
    set_program_folder(folder.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    clear_error(); // the base files that the demo set lacks are no concern here
    return true;
}

// The demo data set placed in `folder` and the simulation's start-up run
// there alone (once per process); false with the reason.
inline bool prepare_demo_battle_folder_alone(const std::filesystem::path &manifest,
    const std::filesystem::path &folder, std::string *failure)
{
    return place_demo_battle_folder(manifest, folder, failure) && start_program_alone(folder, failure);
}

inline game_setup demo_battle_setup(u32 seed = DEMO_BATTLE_SEED)
{
    return make_scripted_setup(game_kind_local, DEMO_BATTLE_MESH_TAG, seed, 2, 0);
}

// One order of the southern player, given at a tick to the units of a range
// of unit markers, as the selection's clicks would give it.
enum battle_order_kind : u8 { battle_move, battle_attack, battle_general };

struct battle_order {
    u32 tick;
    battle_order_kind kind;
    i16 first_marker, last_marker;  // the units ordered
    i32 x, y;                       // a move's destination
    i16 first_target, last_target;  // an attack's targets (unit markers)
    u16 general_kind;
};

// The demo valley as a local scenario (the network game type a local game of
// one map sets) between two sides: its script musters the band in the
// south-west corner (unit markers 1300-1303) on the player's first move,
// attack or stop, and refuses every other order until then.
constexpr tag DEMO_VALLEY_MESH_TAG = '50vo';
constexpr u16 DEMO_VALLEY_SCENARIO_TYPE = 13;
constexpr i16 DEMO_VALLEY_BAND[2] = {1300, 1303};

inline game_setup demo_valley_scenario_setup(u32 seed = DEMO_BATTLE_SEED)
{
    game_setup setup = make_scripted_setup(game_kind_local, DEMO_VALLEY_MESH_TAG, seed, 2, 0);
    setup.parameters.head.network_game_type = DEMO_VALLEY_SCENARIO_TYPE;
    return setup;
}

// The southern player first tells two footmen to scatter, which the script
// refuses, then moves them towards the ford (the first order, which musters
// the band), makes the grenadier hold his ground and sends the bowman and
// grenadier after the footmen.
inline const std::vector<battle_order> &demo_valley_orders()
{
    static const std::vector<battle_order> orders = {
        {45, battle_general, 1000, 1001, 0, 0, 0, 0, general_order_scatter},
        {90, battle_move, 1000, 1001, 14336, 11264, 0, 0, 0},
        {240, battle_general, 1003, 1003, 0, 0, 0, 0, general_order_stand_ground},
        {420, battle_move, 1002, 1003, 14336, 10240, 0, 0, 0},
    };
    return orders;
}

// The southern player sends a wing's bowmen to the west ford's knoll, has
// the grenadiers throw at the enemy's west footmen, makes some footmen hold
// their ground and later release them, and runs the east bowmen forward.
inline const std::vector<battle_order> &demo_battle_orders()
{
    static const std::vector<battle_order> orders = {
        {90, battle_move, 1100, 1129, 32768, 53248, 0, 0, 0},
        {150, battle_attack, 1160, 1179, 0, 0, 1200, 1219, 0},
        {210, battle_general, 1090, 1099, 0, 0, 0, 0, general_order_stand_ground},
        {330, battle_move, 1130, 1159, 98304, 58368, 0, 0, 0},
        {420, battle_general, 1090, 1099, 0, 0, 0, 0, general_order_stop},
        {480, battle_attack, 1180, 1199, 0, 0, 1250, 1269, 0},
        {600, battle_move, 1000, 1019, 32768, 66560, 0, 0, 0},
    };
    return orders;
}

namespace demo_battle_detail {

// The live units of a range of unit markers, in marker order.
inline std::vector<i16> units_of_markers(i16 first, i16 last)
{
    std::vector<i16> units;
    for (i32 identifier = first; identifier <= last; identifier++) {
        const marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(identifier));
        if (!marker || marker->data_index == 0xFFFF) continue;
        const monster_data *monster =
            static_cast<const monster_data *>(get_data_array_element(&monster_data_array, i16(marker->data_index)));
        if (monster && monster->identifier == marker->data_identifier) units.push_back(i16(marker->data_index));
    }
    return units;
}

inline void give_order(const battle_order &order)
{
    std::vector<i16> units = units_of_markers(order.first_marker, order.last_marker);
    if (units.empty()) return;
    const i16 count = i16(units.size());
    switch (order.kind) {
    case battle_move: {
        movement_order_data field = {};
        const world_point2d destination = {order.x, order.y};
        issue_movement_command(ORDER_ISSUER_QUEUE, &field, count, units.data(), 1, &destination);
        break;
    }
    case battle_attack: {
        std::vector<i16> targets = units_of_markers(order.first_target, order.last_target);
        if (!targets.empty())
            issue_attack_command(ORDER_ISSUER_QUEUE, 0, count, units.data(), i16(targets.size()), targets.data());
        break;
    }
    case battle_general: issue_general_order_command(ORDER_ISSUER_QUEUE, order.general_kind, count, units.data()); break;
    }
}

} // namespace demo_battle_detail

// Plays the running game on, frame by frame at `speed`, giving each of the
// orders (the battle's unless others are given) when the game reaches its
// tick, until `end_time` or the game is over. `next_order` carries the first
// order not yet given across calls.
inline void play_demo_battle(u32 end_time, u16 speed, size_t *next_order,
    const std::vector<battle_order> &orders = demo_battle_orders())
{
    game_globals->speed_index = speed;
    const u32 start = game_globals->game_time;
    for (u32 frames = 0; game_globals->game_time < end_time && frames < 4 * (end_time - start) + 100; frames++) {
        if (game_globals->game_state == game_state_over || (game_globals->flags & GAME_FLAG_ENDED)) break;
        while (*next_order < orders.size() && orders[*next_order].tick <= game_globals->game_time)
            demo_battle_detail::give_order(orders[(*next_order)++]);
        play_frame(1);
    }
}
