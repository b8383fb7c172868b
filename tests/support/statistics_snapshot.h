// Ended games for the statistics screens: players on teams of chosen sizes,
// each with one unit definition of a 10-point soldier, and fighting between
// the teams when asked, summed into the standings.
#pragma once

#include "platform/basic_types.h"

#include <vector>

struct statistics_snapshot {
    std::vector<i16> team_sizes;  // players per team, in team order
    bool damage = true;           // each team's first player hurts the next team's first player
};

// Builds the players, teams and statistics (the game record must be current
// and of the game type wanted); player p is named "player p", its team
// "team t", and gets the palette colour 5p. False when the players could not
// be built. Undo with end_statistics_snapshot.
bool build_statistics_snapshot(const statistics_snapshot &snapshot);
void end_statistics_snapshot();
