// A map with units of two teams and a script, for the tests of the per-unit
// behaviour procedures: markers numbered from 1000 in the order given, the
// units placed from them, alliances cleared and the spatial groups ready.
// The script's actions are numbered from 0 (see scripted_action).
#pragma once

#include "core/game_data.h"
#include "platform/basic_types.h"
#include "map_actions/map_action_parameters.h"
#include "support/map_action_builder.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct unit_behaviour_world {
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    std::vector<i16> units;  // in marker order
    unit_behaviour_world(const std::string &markers, const std::string &script, i16 blocks = 2,
        const std::string &more_mesh_lines = "");
    bool ready() const { return world && world->loaded && !units.empty(); }
    // Spatial groups rebuilt, then one run of action n; its result.
    i32 run(i32 n = 0);
    // Game time moves on by 8 ticks (one engine period) before each run.
    i32 run_later(i32 n = 0);
    template <typename T>
    bool globals(T *out, i32 n = 0) const;
    template <typename T>
    void set_globals(const T &record, i32 n = 0) const;
};


bool scripted_action_active(i32 n);
inline bool operator==(const world_point2d &a, const world_point2d &b) { return a.x == b.x && a.y == b.y; }
inline std::ostream &operator<<(std::ostream &out, const world_point2d &p) { return out << '(' << p.x << ", " << p.y << ')'; }

// The unit's last waypoint, (-1, -1) without one.
world_point2d unit_goal(i16 unit);
// Moves the unit's object (relinked in its cell).
void place_unit(i16 unit, i32 x, i32 y);
// The unit's definition gets the melee mark (or loses it).
void set_unit_melee_mark(i16 unit, bool melee);

template <typename T>
bool unit_behaviour_world::globals(T *out, i32 n) const
{
    return map_action_get_fixed_bytes(scripted_action(n), '#glo', i32(sizeof(T)), out) != 0;
}

template <typename T>
void unit_behaviour_world::set_globals(const T &record, i32 n) const
{
    map_action_set_parameter(scripted_action(n), '#glo', parameter_bytes, i32(sizeof(T)), &record);
}
