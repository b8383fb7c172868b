/*
 * Writes small maps that hold units and turns their markers into monsters. Text sources become kit
 * tags, and unit_map joins them to the arm model's map with a palette entry for each of two teams.
 * Once a test_world has loaded that map, make_test_players builds the owners and place_test_units
 * makes the units. The marker and palette line builders produce text for the mesh_lines argument,
 * so they are of use only before the map is loaded.
 */
#include "support/unit_map.h"

#include "core/players.h"
#include "kit/data_kinds.h"
#include "support/skelmodel_fixture.h"
#include "support/tag_folder.h"
#include "units/monsters.h"
#include "world/markers.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

std::string test_monster_source(const std::string &more_lines)
{
    // Entry 15 is the odd one in both terrain lists, -1 and speed 0 where the others have 0 and
    // 255; draw_cells draws that type as '#'. more_lines goes last so that its fields replace
    // these.
    return "flags 0x200000\n"
           "model_tag 'tarm'\n"
           "object_tag 'obaa'\n"
           "action_animations 0 0 -1 1 -1 2 2 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1\n"
           "terrain_passability 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -1\n"
           "terrain_speed 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 0\n"
           "speed 256\n"
           "turn_rate 1024\n"
           "ammunition 0\n"
           "maximum_energy 100\n"
           "attack_count 1\n"
           "attack_0_animation 3\n"
           "attack_0_minimum_range 0\n"
           "attack_0_maximum_range 1024\n"
           "sight_class 1\n"
           "experience_per_level 5\n"
           "class_ 1\n"
           "point_cost 10\n" +
           more_lines;
}

static kit_tag fields_tag(tag group, const std::string &name, tag subgroup, const std::string &source, u16 version,
    std::string *problem)
{
    // The kit's message lands in a local first, so a caller may pass a null problem and still get
    // the empty tag on refusal.
    std::string why;
    std::vector<u8> bytes;
    if (!kit_build_fields_text(source, group, &bytes, &why)) {
        if (problem) *problem = why;
        return {};
    }
    return make_kit_tag(group, name, bytes, subgroup, version);
}

kit_tag make_monster_tag(const std::string &name, tag subgroup, const std::string &source, std::string *problem)
{
    return fields_tag('mons', name, subgroup, source, 1, problem);
}

kit_tag make_unit_tag(const std::string &name, tag subgroup, const std::string &source, u16 version,
    std::string *problem)
{
    return fields_tag('unit', name, subgroup, source, version, problem);
}

const std::vector<test_object_definition> &unit_map_object_definitions()
{
    // Static, so the returned reference stays valid. test_world makes tags from positions in this
    // list, and "body" has to be first to get the 'obaa' that the monster source names.
    static const std::vector<test_object_definition> definitions = {
        {"body", "gravity -2 elasticity 32 base_vitality 256\n"}};
    return definitions;
}

test_map unit_map(i16 width_blocks, i16 height_blocks, const std::string &mesh_lines, std::vector<kit_tag> more_tags)
{
    std::vector<kit_tag> tags = {make_monster_tag("test soldier", TEST_MONSTER_TAG, test_monster_source()),
        make_unit_tag("test unit", TEST_UNIT_TAG, "monster_tag 'tmon'\n")};
    for (kit_tag &t : more_tags) tags.push_back(t);
    test_map map = arm_map(tags);
    map.width_blocks = width_blocks;
    map.height_blocks = height_blocks;
    // These two entries come first so that palette index 0 is team 0 and index 1 is team 1;
    // palette lines in mesh_lines count on from 2.
    map.mesh_lines = "palette type 3 definition_tag 'tunt' value 0 network_game_type_mask 0xFFFFFFFF\n"
                     "palette type 3 definition_tag 'tunt' value 1 network_game_type_mask 0xFFFFFFFF\n" +
                     mesh_lines;
    return map;
}

bool make_test_players(const std::vector<i16> &teams, i16 team_count)
{
    static bool started = false;
    if (!started) {
        initialize_players();
        started = true;
    }
    network_player_data records[MAXIMUM_PLAYERS] = {};
    i16 count = i16(teams.size());
    for (i16 i = 0; i < count; i++) {
        network_player_data &record = records[i];
        record.requested_team = teams[i];
        record.player_identifier = u32(101 + i);
        record.captain_identifier = record.player_identifier;
        // The captain is the earliest player on the same team, or else the player himself: teams
        // {0, 1, 0} give identifiers 101, 102, 103 and captains 101, 102, 101.
        for (i16 j = 0; j < i; j++)
            if (teams[j] == teams[i]) {
                record.captain_identifier = u32(101 + j);
                break;
            }
        record.player_word = u16(i);
        std::snprintf(record.appearance.player_name, sizeof(record.appearance.player_name), "Player %d", i + 1);
        record.appearance.primary_colour[0] = u16(1000 * (i + 1));
        record.appearance.secondary_colour[0] = u16(500 * (i + 1));
        record.appearance.words[1] = u16(i);
    }
    return build_players_and_teams(count, records, 0, team_count, 0, 0);
}

std::vector<i16> place_test_units()
{
    initialize_markers_for_new_map();
    marker_palette_iterator palettes;
    initialize_marker_palette_iterator(&palettes, UNIT_MARKER_TYPE, NONE_TAG);
    while (marker_palette_entry *entry = get_next_marker_palette_entry(&palettes)) unit_marker_palette_proc(entry);
    std::vector<i16> placed;
    marker_iterator markers;
    initialize_marker_iterator(&markers, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    while (marker_data *marker = get_next_marker(&markers)) {
        i16 index = new_monster(marker);
        // A marker whose unit could not be made is left out and later units move up, so entry i
        // need not belong to marker i.
        if (index >= 0) placed.push_back(index);
    }
    return placed;
}

std::string unit_palette_line(const char *unit, i32 flags, i32 team, const char *mask)
{
    char line[160];
    std::snprintf(line, sizeof(line), "palette type 3 flags %d definition_tag '%s' value %d network_game_type_mask %s\n",
        flags, unit, team, mask);
    return line;
}

std::string unit_markers_along(i32 palette, i32 count, i32 y, const char *more)
{
    std::string lines;
    // A count of 3 puts the markers at x 256, 384 and 512, the third already in the next cell, as
    // a cell is 512 units wide.
    for (i32 i = 0; i < count; i++)
        lines += "marker type 3 palette_index " + std::to_string(palette) + " position " +
            std::to_string(256 + 128 * i) + " " + std::to_string(y) + " 0 " + more + "\n";
    return lines;
}

std::string unit_marker_row(i16 team, i32 count, i32 x, i32 y, angle facing)
{
    std::string lines;
    for (i32 i = 0; i < count; i++)
        lines += "marker type 3 palette_index " + std::to_string(team) + " position " + std::to_string(x + 512 * i) +
                 " " + std::to_string(y) + " 0 facing " + std::to_string(facing) + "\n";
    return lines;
}

std::string world_log()
{
    // The name is relative, so the current folder decides which log is read; one that does not
    // exist gives an empty string.
    std::ifstream in("kest_log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
