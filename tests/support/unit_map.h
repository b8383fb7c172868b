// Maps with units for tests, benchmarks and fuzz targets: the arm model of
// the skeletal model fixture as the body of a unit kind ('tmon'), its unit
// definition ('tunt'), a palette of two teams and players to own them, all
// written by the content kit and loaded through the game's own loaders.
#pragma once

#include "platform/basic_types.h"
#include "kit/content_kit.h"
#include "support/world_fixture.h"

#include <string>
#include <vector>

constexpr tag TEST_MONSTER_TAG = 'tmon';
constexpr tag TEST_UNIT_TAG = 'tunt';

// The fields source of the test unit kind (skeletal, the arm model, object
// "body"), followed by more lines that override its fields.
std::string test_monster_source(const std::string &more_lines = "");
// A 'mons' or 'unit' tag from a fields source; an empty tag with the kit's
// message in problem when the kit refuses it.
kit_tag make_monster_tag(const std::string &name, tag subgroup, const std::string &source,
    std::string *problem = nullptr);
kit_tag make_unit_tag(const std::string &name, tag subgroup, const std::string &source, u16 version = 2,
    std::string *problem = nullptr);
// The object definitions a unit map needs ("body").
const std::vector<test_object_definition> &unit_map_object_definitions();

// A map of width x height blocks carrying the arm model, the test unit kind and
// unit, the more tags given, a unit palette entry per team (palette index =
// team, the test unit, every network game type) and the mesh lines given
// (markers: "marker type 3 palette_index <team> position x y 0 facing f").
test_map unit_map(i16 width_blocks, i16 height_blocks, const std::string &mesh_lines,
    std::vector<kit_tag> more_tags = {});

// Players 0..n-1 on the given teams (the first of each team its captain),
// local player 0; false when the players could not be made.
bool make_test_players(const std::vector<i16> &teams, i16 team_count = 2);
// Map start for the units: markers numbered, unit palette procedures, then
// every unit marker placed. The placed units' indices, in marker order.
std::vector<i16> place_test_units();
// A line of `count` unit markers of the team from (x, y), one cell apart along x.
std::string unit_marker_row(i16 team, i32 count, i32 x, i32 y, angle facing = 0);
// A unit palette entry: the unit definition's code (four characters), the
// entry's flags, its team and the network game types it stands in.
std::string unit_palette_line(const char *unit, i32 flags, i32 team, const char *mask = "0xFFFFFFFF");
// `count` unit markers of the palette entry along y, a quarter cell apart from
// x = 256, each line ending with the more fields given.
std::string unit_markers_along(i32 palette, i32 count, i32 y, const char *more = "");

// The log written so far in the working folder (a test world's folder while it lives).
std::string world_log();
