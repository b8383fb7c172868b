// A small world for tests of objects and paths: a mounted game folder with a
// mesh written by the content kit's mesh source, object definitions written by the
// kit's fields kind, and the world modules started for that map. Tests then
// shape the loaded cells (terrain types, heights, media) by drawing rows.
#pragma once

#include "platform/basic_types.h"
#include "kit/content_kit.h"
#include "support/tag_folder.h"
#include "world/objects.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mesh_cell;

struct test_map {
    i16 width_blocks = 1;   // of 32 cells
    i16 height_blocks = 1;
    u32 map_flags = 0;      // the header's flags word
    i16 height_limit = 0;   // the header's i16 at byte 112
    std::string mesh_lines; // more lines of the kit's mesh source (rect ...)
    // A collection ('.256' 'tcol') from the kit's collection source, when given;
    // PGM pictures it names are (name, text) pairs.
    std::string collection_source;
    std::vector<std::pair<std::string, std::string>> pictures;
    std::vector<kit_tag> packed_tags;  // groups kept in monolithic files only (models, animations): tags/large.tag
};

// (name, fields source) of an 'obje' definition.
typedef std::pair<std::string, std::string> test_object_definition;

class test_world {
public:
    explicit test_world(const test_map &map, const std::vector<test_object_definition> &definitions = {});
    ~test_world();

    bool loaded = false;
    std::string problem;
    // The loaded index of a definition given to the constructor, -1 when missing.
    i16 object_definition_index(const std::string &name) const;
    // The test collection's index, -1 without one.
    i16 collection = -1;
    // What the game wrote to its log so far.
    std::string log() const;

private:
    std::unique_ptr<temporary_tag_folder> folder;
    std::vector<std::string> definition_names;
};

// Draws rows of cells from (x, y): '.' leaves a cell, '#' makes both its
// triangles terrain type 15, '0'..'9' and 'a'..'e' set both to that type,
// '~' adds media (flags 0x1800) with its surface at media_height, 'f' marks
// it burning (flag 0x200 and a live fire cell, up to the array's 128).
void draw_cells(i32 x, i32 y, const std::vector<std::string> &rows, i16 media_height = 256);
void set_cell_height(i32 x, i32 y, i16 height);
// How many draws of the global generator lie between two of its states (up to 64; -1 beyond).
i32 global_draws_between(u32 before, u32 after);

// Every cell's list holds exactly the live, uncarried objects standing in it,
// each once. Empty when so, else what is wrong.
std::string check_object_cell_lists();

// A creation record for a shape object at the point.
object_creation test_object_creation(i16 definition, i32 x, i32 y, i32 z, u16 collection = 0xFFFF);
