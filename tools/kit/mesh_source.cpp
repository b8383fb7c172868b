// The `mesh "<source>"` kind: a map from a line-oriented text.
//
//   size <width> <height>                       in blocks of 32 cells, first
//   header <field> <values...> ...              mesh_header members, or @offset
//   heights "<file.pgm>" base <b> step <s>      plain PGM (P2), one value per cell
//   hill <x> <y> <radius> <height>              raises (or, negative, lowers) the ground
//                                               around a cell in a smooth dome, in cells
//                                               and world height units
//   basin <x0> <y0> <x1> <y1> bed <h> bank <cells> surface <s> [round]
//                                               a bed of water in the inclusive cells: the
//                                               ground falls smoothly from what it was at the
//                                               edges (those on the map's border aside) to the
//                                               bed over the bank's width, or from the rim of
//                                               the ellipse that fills them when round, and
//                                               every cell the water shows in (a corner below
//                                               the surface) holds both media at the surface,
//                                               so the water meets the banks along the ground
//   rect <x0> <y0> <x1> <y1> <settings...>      inclusive cells; later ones win:
//       ground <h>  surface <h>  level <l>  type <t>  type_02 <t>  type_13 <t>
//       media <0-3>  flags <bits>  killed
//   palette <field> <values...> ...             one marker palette entry
//   marker <field> <values...> ... [on_ground]  one marker; on_ground stands it on the
//                                               map's surface (ground, or water where
//                                               it lies higher): its z is then the
//                                               height above that surface
//   action ... / param ...                      the map's script (kit/map_action_source.h)
//   connector posts <id>... [count <n>]         a chain of posts by their scenery markers' stored
//                                               identifiers; count overrides the stored count
//
// The kit lays out the data block (cells, palette, markers, actions,
// connectors; empty coverage and LOD), fills every offset, count and size, gives
// each triangle the normal table entry nearest its true normal, and writes
// the header and the block big-endian through the game's descriptors.
#include "kit/data_kinds.h"
#include "kit/map_action_source.h"
#include "kit/record_fields.h"

#include "foundation/maths.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/terrain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>

namespace {

// These are the names a `header` statement may use. Members the build works out itself, such as
// width, height, data_size, marker_count and the block offsets, are left out on purpose, because
// the build writes them from what it has gathered.
const kit_field mesh_header_fields[] = {
    KIT_FIELD(mesh_header, full_texture_stack_tag, kit_field_tag),
    KIT_FIELD(mesh_header, media_tag, kit_field_tag),
    KIT_FIELD(mesh_header, global_light_tag, kit_field_tag),
    KIT_FIELD(mesh_header, connector_definitions_tag, kit_field_tag),
    KIT_FIELD(mesh_header, map_flags, kit_field_u32),
    KIT_FIELD(mesh_header, parameter_80, kit_field_u32),
    KIT_FIELD(mesh_header, parameter_84, kit_field_u32),
    KIT_FIELD(mesh_header, parameters_88, kit_field_i16),
    KIT_FIELD(mesh_header, parameter_108, kit_field_u32),
    KIT_FIELD(mesh_header, parameter_112, kit_field_i16),
    KIT_FIELD(mesh_header, playable_margins, kit_field_i16),
    KIT_FIELD(mesh_header, ambient_sound_tag, kit_field_tag),
    KIT_FIELD(mesh_header, string_list_tag, kit_field_tag),
    KIT_FIELD(mesh_header, description_list_tag, kit_field_tag),
    KIT_FIELD(mesh_header, preview_collection_tag, kit_field_tag),
    KIT_FIELD(mesh_header, collection_tag, kit_field_tag),
    KIT_FIELD(mesh_header, next_level_tag, kit_field_tag),
    KIT_FIELD(mesh_header, alternative_next_level_tag, kit_field_tag),
    KIT_FIELD(mesh_header, reached_level_tag, kit_field_tag),
    KIT_FIELD(mesh_header, success_picture_tag, kit_field_tag),
    KIT_FIELD(mesh_header, success_text_tag, kit_field_tag),
    KIT_FIELD(mesh_header, failure_picture_tag, kit_field_tag),
    KIT_FIELD(mesh_header, failure_text_tag, kit_field_tag),
    KIT_FIELD(mesh_header, parameters_184, kit_field_u32),
    KIT_FIELD(mesh_header, collection_reference_values, kit_field_i16),
    KIT_FIELD(mesh_header, parameter_228, kit_field_u32),
    KIT_FIELD(mesh_header, parameters_232, kit_field_u32),
    KIT_FIELD(mesh_header, parameters_244, kit_field_i16),
    KIT_FIELD(mesh_header, parameters_252, kit_field_u32),
    KIT_FIELD(mesh_header, second_string_list_tag, kit_field_tag),
    KIT_FIELD(mesh_header, success_music_name, kit_field_text),
    KIT_FIELD(mesh_header, failure_music_name, kit_field_text),
    KIT_FIELD(mesh_header, parameters_496, kit_field_i16),
    KIT_FIELD(mesh_header, team_count, kit_field_i16),
    KIT_FIELD(mesh_header, parameter_504, kit_field_u32),
    KIT_FIELD(mesh_header, parameter_508, kit_field_u32),
    KIT_FIELD(mesh_header, parameters_512, kit_field_i16),
    KIT_FIELD(mesh_header, detail_texture_stack_tag, kit_field_tag),
    KIT_FIELD(mesh_header, chroma_texture_stack_tag, kit_field_tag),
    KIT_FIELD(mesh_header, ground_sprites_tag, kit_field_tag),
    KIT_FIELD(mesh_header, parameter_528, kit_field_u32),
    KIT_FIELD(mesh_header, pre_collapsed_texture_stack_tag, kit_field_tag),
    KIT_FIELD(mesh_header, wind_tag, kit_field_tag),
    KIT_FIELD(mesh_header, particle_system_tag, kit_field_tag),
    KIT_FIELD(mesh_header, parameters_544, kit_field_u32),
    KIT_FIELD(mesh_header, parameters_576, kit_field_i16),
    KIT_FIELD(mesh_header, reverb_environment, kit_field_u32),
    KIT_FIELD(mesh_header, reverb_volume, kit_field_f32),
    KIT_FIELD(mesh_header, reverb_decay_time, kit_field_f32),
    KIT_FIELD(mesh_header, reverb_damping, kit_field_f32),
};

// The names a `palette` statement may use. Each such statement starts a fresh record, so a field
// it leaves out keeps the value kit_new_record gave it and takes nothing from the entry before.
const kit_field palette_fields[] = {
    KIT_FIELD(marker_palette_entry, type, kit_field_i16),
    KIT_FIELD(marker_palette_entry, flags, kit_field_i16),
    KIT_FIELD(marker_palette_entry, definition_tag, kit_field_tag),
    KIT_FIELD(marker_palette_entry, value, kit_field_i16),
    KIT_FIELD(marker_palette_entry, network_game_type_mask, kit_field_u32),
};

// Shared by `marker` and `ranks`, so a field added here works in both. The last entry but one is
// written out by hand because its name in the source differs from the member it fills, user_data.
const kit_field marker_fields[] = {
    KIT_FIELD(marker_data, flags, kit_field_u32),
    KIT_FIELD(marker_data, type, kit_field_i16),
    KIT_FIELD(marker_data, palette_index, kit_field_i16),
    KIT_FIELD(marker_data, identifier, kit_field_i16),
    KIT_FIELD(marker_data, minimum_difficulty, kit_field_i16),
    KIT_FIELD(marker_data, position, kit_field_i32),
    KIT_FIELD(marker_data, velocity, kit_field_i16),
    KIT_FIELD(marker_data, height, kit_field_i16),
    KIT_FIELD(marker_data, facing, kit_field_u16),
    KIT_FIELD(marker_data, pitch, kit_field_u16),
    kit_field{"user_value", u16(offsetof(marker_data, user_data)), kit_field_i16, 1},  // a sound source's word
    KIT_FIELD(marker_data, type_value, kit_field_i16),
};

// Ties the header's size, byte-swap descriptor and field names together, so the same record serves
// to create, fill and swap it. The field list and the descriptor must agree with the struct's
// layout, or values land at the wrong offsets.
const kit_record header_record = {'mesh', "mesh header", MESH_HEADER_SIZE, mesh_header_descriptor, mesh_header_fields,
    i32(count_of(mesh_header_fields))};
const kit_record palette_record = {0, "marker palette entry", sizeof(marker_palette_entry),
    marker_palette_entry_descriptor, palette_fields, i32(count_of(palette_fields))};
const kit_record marker_record = {0, "marker", sizeof(marker_data), marker_data_descriptor, marker_fields,
    i32(count_of(marker_fields))};

// Everything gathered from the text before a byte of output is made. Records stay in the machine's
// own byte order here, so later steps can still read and change them; the swap comes at the very
// end of the build.
struct mesh_source {
    i32 width = 0, height = 0;  // in cells
    // One whole header record. It is filled by `size` and `header` lines as they come, then by the
    // layout step.
    std::vector<u8> header;
    // Row by row: cell (x, y) is at y * width + x. Empty until `size` has been read, which the
    // parser uses as its test for whether a size was given.
    std::vector<mesh_cell> cells;
    std::vector<std::vector<u8>> palette;
    // Each element holds the bytes of one marker_data. They are copied out to a real marker_data
    // when members are needed and copied back after a change.
    std::vector<std::vector<u8>> markers;
    // Positions in `markers`, taken just before each marker is appended. Removing or reordering
    // markers afterwards would make them point at the wrong ones.
    std::vector<std::size_t> grounded_markers;  // indices of those stood on the surface
    // One array of 16-bit words per connector: post identifiers from the front, zeros after them,
    // and the count in the last word.
    std::vector<std::array<i16, MESH_CONNECTOR_SIZE / 2>> connectors;
    // Carries state from line to line, since an action can spread over several statements; the
    // block is built from it once the text has ended.
    kit_map_actions script;
};

// Removes a bare word from a statement's words; whether it was there.
bool take_word(std::vector<std::string> *words, const char *word)
{
    // The search starts after the statement's own name, so `words` must hold at least one word.
    // The word may stand anywhere in the rest of the line, and only its first occurrence is
    // removed, which lets the caller read the remaining words by fixed position.
    const auto found = std::find(words->begin() + 1, words->end(), word);
    if (found == words->end()) return false;
    words->erase(found);
    return true;
}

// The markers placed on_ground get the surface's height under them added to
// their z, measured as the game measures it: the game puts scenery where its
// marker says, so a tree left at zero on a hill stands buried in it, with
// only its shadow showing on the slope.
bool stand_markers_on_surface(mesh_source *mesh, std::string *problem)
{
    // With nothing to stand, the game's global grid is left untouched.
    if (mesh->grounded_markers.empty()) return true;
    // The height query works on the global loaded_mesh_grid, so the map being built is lent to it
    // for the length of the loop. The old grid is kept to be put back, because the lent pointer
    // dies with this mesh_source.
    const mesh_cell_grid saved = loaded_mesh_grid;
    loaded_mesh_grid = {mesh->cells.data(), i16(mesh->width), i16(mesh->height)};
    // The neighbour offsets depend on the map's width, so they have to be set again whenever the
    // grid changes.
    set_cell_neighbor_offsets(i16(mesh->width));
    bool ok = true;
    for (std::size_t index : mesh->grounded_markers) {
        marker_data marker;
        std::memcpy(&marker, mesh->markers[index].data(), sizeof(marker));
        // The source's z counts as a height above the surface: a z of 20 over ground at 300
        // becomes 320, and over water at 350 lying on that ground it becomes 370. The sum is made
        // in 64 bits so that it can't overflow before the range test.
        const i64 z = i64(marker.position.z) +
                      mesh_height_at_point(marker.position.x, marker.position.y, HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA);
        if (z < -32768 || z > 32767) {
            *problem = "marker " + std::to_string(index) + " stands outside the map's heights";
            // Leaves by `break` and not by `return`, so the global grid below is restored on
            // failure too.
            ok = false;
            break;
        }
        marker.position.z = i32(z);
        std::memcpy(mesh->markers[index].data(), &marker, sizeof(marker));
    }
    loaded_mesh_grid = saved;
    // If no map was loaded before, there is no width to go back to and the offsets stay as this
    // map set them.
    if (saved.cells) set_cell_neighbor_offsets(saved.width);
    return ok;
}

// Reads words[at] as a number. `at` must be 1 or more and at most one past the last word, since
// the message quotes the word before it. Callers keep to this by reading in order and stopping at
// the first failure.
bool read_integer(const std::vector<std::string> &words, std::size_t at, i64 *value, std::string *problem)
{
    if (at >= words.size() || !kit_parse_value(words[at], value)) {
        *problem = "'" + words[at - 1] + "' needs a number";
        return false;
    }
    return true;
}

// Plain PGM: P2, width, height, maximum, then the values; '#' comments.
bool read_pgm(const std::string &path, i32 width, i32 height, std::vector<i32> *values, std::string *problem)
{
    std::vector<u8> bytes;
    if (!kit_read_whole_file(path, &bytes)) {
        *problem = "couldn't read '" + path + "'";
        return false;
    }
    // Comments are cut before the text is split into numbers. A line without '#' is kept whole,
    // because find then gives npos, and the newline put back keeps the last number of one line
    // from running into the first of the next.
    std::string text(bytes.begin(), bytes.end()), cleaned;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) cleaned += line.substr(0, line.find('#')) + "\n";
    std::istringstream words(cleaned);
    std::string magic;
    i64 w = 0, h = 0, maximum = 0;
    if (!(words >> magic >> w >> h >> maximum) || magic != "P2") {
        *problem = "'" + path + "' is not a plain PGM (P2)";
        return false;
    }
    // The picture must match the map in cells, not blocks: a map of `size 2 3` needs one of 64 x
    // 96.
    if (w != width || h != height) {
        *problem = "'" + path + "' is " + std::to_string(w) + " x " + std::to_string(h) + ", the map " +
                   std::to_string(width) + " x " + std::to_string(height) + " cells";
        return false;
    }
    // The values come in the picture's order, row by row from the first, which is the order of
    // mesh_source::cells, so the caller can pair the two by index.
    values->resize(std::size_t(width) * std::size_t(height));
    for (i32 &value : *values) {
        i64 v;
        // Running out of numbers and meeting a word that isn't one both fail here. Whatever
        // follows the last needed value is not read.
        if (!(words >> v) || v < 0 || v > maximum) {
            *problem = "'" + path + "' has too few values or one above its maximum";
            return false;
        }
        value = i32(v);
    }
    return true;
}

// Sets cells in a box whose both corners are included, so `rect 3 3 3 3` is a single cell.
// Settings are applied from left to right, each over the whole box before the next, so a later one
// on the same line also wins.
bool apply_rect(mesh_source *mesh, const std::vector<std::string> &words, std::string *problem)
{
    i64 box[4];
    for (std::size_t i = 0; i < 4; i++)
        if (!read_integer(words, i + 1, &box[i], problem)) return false;
    if (box[0] < 0 || box[1] < 0 || box[2] >= mesh->width || box[3] >= mesh->height || box[0] > box[2] ||
        box[1] > box[3]) {
        *problem = "the rectangle is not inside the map";
        return false;
    }
    for (std::size_t at = 5; at < words.size();) {
        const std::string &key = words[at];
        i64 value = 0;
        // `killed` is the one setting without a number. An unknown word is taken to have one, so
        // at the end of a line it is reported as lacking a number and not as unknown.
        if (key != "killed") {
            if (!read_integer(words, at + 1, &value, problem)) return false;
        }
        for (i64 y = box[1]; y <= box[3]; y++) {
            for (i64 x = box[0]; x <= box[2]; x++) {
                // The box has at least one cell by now, so the chain below runs at least once and
                // an unknown setting can't slip through. The low byte of the flags holds two 4-bit
                // types: `type 5` makes it 0x55, `type_02 5` changes only the upper half to 5 and
                // `type_13 5` only the lower. `media` replaces the media bits, so 0 clears them,
                // while `flags` only adds bits and can't clear one.
                mesh_cell &cell = mesh->cells[std::size_t(y * mesh->width + x)];
                if (key == "ground") cell.height = i16(value);
                else if (key == "surface") cell.media_height = i16(value);
                else if (key == "level") cell.level = i16(value);
                else if (key == "type") cell.flags = u16((cell.flags & ~0xFF) | (value & 0xF) << 4 | (value & 0xF));
                else if (key == "type_02") cell.flags = u16((cell.flags & ~0xF0) | (value & 0xF) << 4);
                else if (key == "type_13") cell.flags = u16((cell.flags & ~0x0F) | (value & 0xF));
                else if (key == "media")
                    cell.flags = u16((cell.flags & ~CELL_MEDIA_BITS) | ((value & 1) ? CELL_MEDIA_1 : 0) |
                                     ((value & 2) ? CELL_MEDIA_2 : 0));
                else if (key == "flags") cell.flags = u16(cell.flags | value);
                else if (key == "killed") cell.flags = u16(cell.flags | CELL_KILLED);
                else {
                    *problem = "unknown rectangle setting '" + key + "'";
                    return false;
                }
            }
        }
        // Steps over the setting and its number, or over `killed` alone.
        at += key == "killed" ? 1 : 2;
    }
    return true;
}

// Adds a dome to the ground already there, so hills that overlap add up and the order of hills and
// other height statements matters. A negative height digs a hollow by the same sum.
bool apply_hill(mesh_source *mesh, const std::vector<std::string> &words, std::string *problem)
{
    i64 centre_x = 0, centre_y = 0, radius = 0, height = 0;
    if (words.size() != 5) {
        *problem = "expected: hill <x> <y> <radius> <height>";
        return false;
    }
    if (!read_integer(words, 1, &centre_x, problem) || !read_integer(words, 2, &centre_y, problem) ||
        !read_integer(words, 3, &radius, problem) || !read_integer(words, 4, &height, problem))
        return false;
    // The upper limit keeps the radius to 512 cells; the lower one keeps the division by its
    // square below from dividing by zero.
    if (radius < 1 || radius > 512) {
        *problem = "a hill's radius is 1 to 512 cells";
        return false;
    }
    // Goes over the whole map and not a box around the centre, so the centre may lie outside the
    // map and still raise the cells within reach.
    for (i32 y = 0; y < mesh->height; y++) {
        for (i32 x = 0; x < mesh->width; x++) {
            const double dx = double(x - centre_x), dy = double(y - centre_y);
            // t is 1 at the centre and 0 at the rim, and its square gives the share of the height.
            // With radius 4 and height 100, a cell 2 away has t = 1 - 4/16 = 0.75 and rises by 56.
            // Squaring makes the slope die out at the rim, so the dome meets the ground without a
            // crease.
            const double t = 1.0 - (dx * dx + dy * dy) / double(radius * radius);
            if (t <= 0) continue;
            mesh_cell &cell = mesh->cells[std::size_t(y * mesh->width + x)];
            const i64 raised = cell.height + i64(std::lround(double(height) * t * t));
            if (raised < -32768 || raised > 32767) {
                *problem = "a height is outside 16 bits";
                return false;
            }
            cell.height = i16(raised);
        }
    }
    return true;
}

// Declared ahead because the basin needs it to find which cells are wet.
i32 corner(const mesh_source &mesh, i32 x, i32 y);

// Works in two passes: the first lowers the ground, the second marks water from the lowered
// heights. The second must follow the first, and the marks aren't renewed when a later statement
// changes the ground. `words` is a copy because taking out `round` alters it.
bool apply_basin(mesh_source *mesh, std::vector<std::string> words, std::string *problem)
{
    const bool round = take_word(&words, "round");
    i64 box[4], bed = 0, bank = 0, surface = 0;
    // Counted after `round` is gone: the statement, four corners, and three names with their
    // numbers make 11 words.
    if (words.size() != 11 || words[5] != "bed" || words[7] != "bank" || words[9] != "surface") {
        *problem = "expected: basin <x0> <y0> <x1> <y1> bed <h> bank <cells> surface <s> [round]";
        return false;
    }
    for (std::size_t i = 0; i < 4; i++)
        if (!read_integer(words, i + 1, &box[i], problem)) return false;
    if (!read_integer(words, 6, &bed, problem) || !read_integer(words, 8, &bank, problem) ||
        !read_integer(words, 10, &surface, problem))
        return false;
    if (box[0] < 0 || box[1] < 0 || box[2] >= mesh->width || box[3] >= mesh->height || box[0] > box[2] ||
        box[1] > box[3]) {
        *problem = "the basin is not inside the map";
        return false;
    }
    if (bank < 1 || bank > 64 || bed < -32768 || bed > 32767 || surface < -32768 || surface > 32767) {
        *problem = "a basin's bank is 1 to 64 cells, its bed and surface 16-bit heights";
        return false;
    }
    // Halves are kept, so a box of even width has its centre between two cells.
    const double centre_x = double(box[0] + box[2]) / 2.0, centre_y = double(box[1] + box[3]) / 2.0;
    const double radius_x = double(box[2] - box[0]) / 2.0, radius_y = double(box[3] - box[1]) / 2.0;
    // Stands for an edge that is no bank: it is larger than any distance on the map, so the other
    // edges decide the minimum. If all four edges lie on the border, the whole box goes down to
    // the bed.
    constexpr double far = 1e9;
    for (i64 y = box[1]; y <= box[3]; y++)
        for (i64 x = box[0]; x <= box[2]; x++) {
            // How far inside the bank the vertex lies, in cells.
            double inside;
            if (round) {
                // A box one cell wide has a radius of 0, and the test avoids dividing by it. The
                // smaller radius is then 0 too, which makes `inside` 0 and leaves the ground as it
                // was.
                const double dx = radius_x > 0 ? (double(x) - centre_x) / radius_x : 0.0;
                const double dy = radius_y > 0 ? (double(y) - centre_y) / radius_y : 0.0;
                // The distance from the centre as a share of the rim's, turned into cells by the
                // smaller radius. In a box from 10 to 20 both ways, the vertex at (12, 15) has dx
                // = -0.6 and lies (1 - 0.6) * 5 = 2 cells inside.
                inside = (1.0 - std::sqrt(dx * dx + dy * dy)) * std::min(radius_x, radius_y);
            } else {
                // An edge on the map's border is no bank: the water runs off the map there.
                inside = std::min({box[0] > 0 ? double(x - box[0]) : far, box[2] < mesh->width - 1 ? double(box[2] - x) : far,
                    box[1] > 0 ? double(y - box[1]) : far, box[3] < mesh->height - 1 ? double(box[3] - y) : far});
            }
            // Vertices on the edge or outside the ellipse keep their height, so the basin joins
            // the ground around it without a step.
            if (inside <= 0) continue;
            // Smoothstep: level at both ends of the bank. One cell inside a bank of 4 gives t =
            // 0.25 and a share of about 0.156, so ground at 100 over a bed at 0 becomes 84. From
            // the bank's full width inward the share is 1 and the ground is the bed.
            const double t = std::min(1.0, inside / double(bank)), share = t * t * (3.0 - 2.0 * t);
            mesh_cell &cell = mesh->cells[std::size_t(y * mesh->width + x)];
            // Blends from the cell's own height, so uneven ground slopes down from wherever it
            // was. The result lies between two 16-bit heights and so fits in 16 bits.
            cell.height = i16(std::lround(double(cell.height) + (double(bed) - double(cell.height)) * share));
        }
    // The cells the water shows in: those with a corner below the surface,
    // the cells whose far corners lie on the basin's low edges included.
    for (i64 y = std::max<i64>(0, box[1] - 1); y <= box[3]; y++)
        for (i64 x = std::max<i64>(0, box[0] - 1); x <= box[2]; x++) {
            // A cell's height belongs to its corner at (x, y); the other three come from its
            // neighbours. That is why the loops start one row and column before the box: those
            // cells have far corners on its edge.
            const i64 lowest = std::min({corner(*mesh, i32(x), i32(y)), corner(*mesh, i32(x + 1), i32(y)),
                corner(*mesh, i32(x), i32(y + 1)), corner(*mesh, i32(x + 1), i32(y + 1))});
            // Ground exactly at the surface counts as dry.
            if (lowest >= surface) continue;
            mesh_cell &cell = mesh->cells[std::size_t(y * mesh->width + x)];
            cell.flags = u16(cell.flags | CELL_MEDIA_BITS);
            cell.media_height = i16(surface);
        }
    return true;
}

// Heights of a triangle's corners as the game reads them: a square on the last
// row or column takes its missing corners from that row or column.
i32 corner(const mesh_source &mesh, i32 x, i32 y)
{
    x = x >= mesh.width ? mesh.width - 1 : x;
    y = y >= mesh.height ? mesh.height - 1 : y;
    return mesh.cells[std::size_t(y * mesh.width + x)].height;
}

// Finds the table entry closest in direction to one triangle of the square at (x, y). Kinds 0 and
// 1 are the two halves of a square cut from (0, 0) to (1, 1), kinds 2 and 3 those of one cut from
// (1, 0) to (0, 1).
u8 nearest_normal(const mesh_source &mesh, i32 x, i32 y, i32 kind)
{
    // Corner offsets of V0, V1, V2 for each kind (neighbours 4, 0, 8 / 5, 8, 0 / 8, 5, 4 / 0, 4, 5).
    static const i32 corners[4][3][2] = {{{0, 1}, {1, 1}, {0, 0}}, {{1, 0}, {0, 0}, {1, 1}},
        {{0, 0}, {1, 0}, {0, 1}}, {{1, 1}, {0, 1}, {1, 0}}};
    double p[3][3];
    for (i32 i = 0; i < 3; i++) {
        const i32 cx = x + corners[kind][i][0], cy = y + corners[kind][i][1];
        // Only the height is clamped at the map's far edges, not the position. The last squares
        // thus keep their full size and run on level outward, where clamped positions would
        // collapse the triangle and leave it no normal.
        p[i][0] = double(cx) * MESH_CELL_SIZE;
        p[i][1] = double(cy) * MESH_CELL_SIZE;
        p[i][2] = corner(mesh, cx, cy);
    }
    const double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    // The cross product of two sides, left at its full length: that scales every dot product below
    // alike and so doesn't change which entry wins.
    double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    // The corner order turns kinds 0 and 1 the other way round from 2 and 3, so their product
    // points down. The flip makes all four point up.
    if (n[2] < 0) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
    const precalculated_normal *table = get_precalculated_normal_table();
    i32 best = 0;
    double best_dot = -1e300;
    for (i32 i = 0; i < NUMBER_OF_PRECALCULATED_NORMALS; i++) {
        const double dot = n[0] * table[i].x + n[1] * table[i].y + n[2] * table[i].z;
        // A strict comparison, so the first of several equal entries is taken.
        if (dot > best_dot) {
            best_dot = dot;
            best = i;
        }
    }
    // The index has to fit in a byte, since two of them share a cell's normal_indices.
    return u8(best);
}

// Writes in the machine's byte order, so it may only be used on a record that has not been swapped
// yet. The copy by bytes needs no alignment, but offset + 4 must lie within the record.
void put_u32(std::vector<u8> &record, std::size_t offset, u32 value)
{
    std::memcpy(record.data() + offset, &value, 4);
}

void put_i16(std::vector<u8> &record, std::size_t offset, i16 value)
{
    std::memcpy(record.data() + offset, &value, 2);
}

}  // namespace

// Reads the statements in order into a mesh_source, finishes what depends on the whole map
// (grounded markers, normals, the script), then lays out and writes the block. Every failure
// returns before `data` is first written, so the caller's old bytes survive it.
bool kit_build_mesh_text(const std::string &text, const std::string &folder, std::vector<u8> *data, std::string *problem)
{
    // The normal search needs the game's table. It is built on first use and stays for later maps
    // in the same run; the maths are set up before it.
    if (!get_precalculated_normal_table()) {
        initialize_maths();
        build_precalculated_normal_table();
    }
    mesh_source mesh;
    mesh.header = kit_new_record(header_record);
    std::istringstream lines(text);
    std::string line;
    // Blank lines are counted as well, so the number in a message is the line's own in the source.
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        bool ok = kit_split_words(line, &words, &why);
        if (ok && !words.empty()) {
            // Refers to the first word in place. Taking out a later word with take_word leaves it
            // valid, since erasing from a vector disturbs only what is at or after the erased
            // element.
            const std::string &statement = words[0];
            // The other statements index the cells or check against the map's width and height, so
            // none may run before the cells exist.
            if (statement != "size" && mesh.cells.empty()) {
                why = "the map's size comes first";
                ok = false;
            } else if (statement == "size") {
                i64 w = 0, h = 0;
                ok = read_integer(words, 1, &w, &why) && read_integer(words, 2, &h, &why);
                if (ok && (w < 1 || h < 1 || w > MAXIMUM_MESH_BLOCKS || h > MAXIMUM_MESH_BLOCKS || !mesh.cells.empty())) {
                    why = mesh.cells.empty() ? "the size is 1 to 16 blocks each way" : "the size is given once";
                    ok = false;
                }
                if (ok) {
                    // The header keeps the size in blocks, while the rest of the build counts in
                    // cells: `size 2 3` stores 2 and 3 and makes a map of 64 by 96 cells.
                    mesh.width = i32(w) * MESH_BLOCK_CELLS;
                    mesh.height = i32(h) * MESH_BLOCK_CELLS;
                    put_i16(mesh.header, offsetof(mesh_header, width), i16(w));
                    put_i16(mesh.header, offsetof(mesh_header, height), i16(h));
                    mesh.cells.assign(std::size_t(mesh.width * mesh.height), mesh_cell{0, 0, 0, NO_CELL_OBJECT, 0, -1});
                }
            } else if (statement == "ranks") {
                // `ranks <columns> <rows> <dx> <dy> <field> <values...> ... [on_ground]` places a
                // grid of markers alike in all but position. `ranks 3 2 512 1024` from x 1000, y
                // 1000 gives x 1000, 1512 and 2024 in a row at y 1000 and again at y 2024, six in
                // all.
                const bool grounded = take_word(&words, "on_ground");
                i64 columns = 0, rows = 0, dx = 0, dy = 0;
                ok = read_integer(words, 1, &columns, &why) && read_integer(words, 2, &rows, &why) &&
                     read_integer(words, 3, &dx, &why) && read_integer(words, 4, &dy, &why);
                // Limits this one statement; the sum over the whole source is checked after the
                // last line.
                if (ok && (columns < 1 || rows < 1 || columns * rows > MAXIMUM_MESH_MARKERS)) {
                    why = "ranks hold 1 to 32767 markers";
                    ok = false;
                }
                std::vector<u8> first = kit_new_record(marker_record);
                // The remaining words are ordinary marker fields. kit_set_record_field moves `at`
                // past what it has read, which is why the loop has no step of its own.
                for (std::size_t at = 5; ok && at < words.size();) ok = kit_set_record_field(marker_record, &first, words, &at, &why);
                marker_data base;
                // On failure base stays unset, but the loops below test `ok` before they copy it.
                if (ok) std::memcpy(&base, first.data(), sizeof(base));
                for (i64 row = 0; ok && row < rows; row++) {
                    for (i64 column = 0; ok && column < columns; column++) {
                        marker_data marker = base;
                        const i64 x = i64(base.position.x) + column * dx, y = i64(base.position.y) + row * dy;
                        // The steps may be negative, so both ends are tested. A position equal to
                        // the map's far side is already outside.
                        if (x < 0 || y < 0 || x >= i64(mesh.width) * MESH_CELL_SIZE || y >= i64(mesh.height) * MESH_CELL_SIZE) {
                            why = "a rank runs off the map";
                            ok = false;
                            // Leaves the row; the outer loop then ends because `ok` is false.
                            break;
                        }
                        marker.position.x = i32(x);
                        marker.position.y = i32(y);
                        std::vector<u8> bytes(sizeof(marker));
                        std::memcpy(bytes.data(), &marker, sizeof(marker));
                        if (grounded) mesh.grounded_markers.push_back(mesh.markers.size());
                        mesh.markers.push_back(std::move(bytes));
                    }
                }
            } else if (statement == "hill") {
                ok = apply_hill(&mesh, words, &why);
            } else if (statement == "basin") {
                ok = apply_basin(&mesh, words, &why);
            } else if (statement == "header" || statement == "palette" || statement == "marker") {
                const bool grounded = statement == "marker" && take_word(&words, "on_ground");
                const kit_record &record =
                    statement == "header" ? header_record : statement == "palette" ? palette_record : marker_record;
                std::vector<u8> fresh;
                // Header lines all add to the one record, so a later line can override an earlier.
                // A palette or marker line fills a record of its own, which is kept only if all
                // its fields were read.
                std::vector<u8> *bytes = &mesh.header;
                if (statement != "header") {
                    fresh = kit_new_record(record);
                    bytes = &fresh;
                }
                for (std::size_t at = 1; ok && at < words.size();) ok = kit_set_record_field(record, bytes, words, &at, &why);
                if (ok && statement == "palette") mesh.palette.push_back(fresh);
                if (ok && statement == "marker") {
                    if (grounded) mesh.grounded_markers.push_back(mesh.markers.size());
                    mesh.markers.push_back(fresh);
                }
            } else if (statement == "connector") {
                // Starts as zeros, so the places after the last post are 0 in the file.
                std::array<i16, MESH_CONNECTOR_SIZE / 2> record{};
                i64 count = 0, posts = 0;
                bool count_given = false;
                ok = words.size() >= 2 && words[1] == "posts";
                if (!ok) why = "expected: connector posts <id>... [count <n>]";
                for (std::size_t at = 2; ok && at < words.size(); at++) {
                    i64 value = 0;
                    if (words[at] == "count") {
                        ok = read_integer(words, at + 1, &count, &why);
                        count_given = true;
                        // Skips the number after `count`, which would otherwise be read as a post.
                        at++;
                    } else if (posts >= MESH_CONNECTOR_SIZE / 2 - 1) {
                        ok = false;
                        why = "a connector holds at most 31 posts";
                    } else {
                        ok = read_integer(words, at, &value, &why);
                        record[std::size_t(posts++)] = i16(value);
                    }
                }
                // `connector posts 11 12 13` stores 3 here; adding `count 2` stores 2 and still
                // keeps all three posts.
                record[MESH_CONNECTOR_SIZE / 2 - 1] = i16(count_given ? count : posts);
                if (ok) mesh.connectors.push_back(record);
            } else if (statement == "heights") {
                i64 base = 0, step = 1;
                // The file name arrives with its quotes still on; a length above 2 means that
                // there is something between them. They are cut off before the name is joined to
                // the folder.
                ok = words.size() == 6 && words[1].size() > 2 && words[1][0] == '"' && words[2] == "base" &&
                     words[4] == "step" && kit_parse_value(words[3], &base) && kit_parse_value(words[5], &step);
                if (!ok) why = "expected: heights \"<file.pgm>\" base <b> step <s>";
                std::vector<i32> values;
                if (ok)
                    ok = read_pgm(folder + "/" + words[1].substr(1, words[1].size() - 2), mesh.width, mesh.height,
                        &values, &why);
                for (std::size_t i = 0; ok && i < values.size(); i++) {
                    // With base 100 and step 4, a value of 10 gives 140. The result replaces the
                    // cell's height, so a hill or basin given before this line is lost.
                    const i64 h = base + values[i] * step;
                    if (h < -32768 || h > 32767) {
                        why = "a height is outside 16 bits";
                        ok = false;
                    }
                    mesh.cells[i].height = i16(h);
                }
            } else if (statement == "rect") {
                ok = apply_rect(&mesh, words, &why);
            } else if (statement == "action" || statement == "param" || kit_map_action_takes_line(mesh.script, statement)) {
                ok = kit_map_action_statement(&mesh.script, words, &why);
            } else {
                why = "unknown statement '" + statement + "'";
                ok = false;
            }
        }
        // The first bad line ends the build, so whatever a statement changed before it failed is
        // thrown away with the mesh.
        if (!ok) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    // Reached by a source with no statements at all; one that starts with another statement has
    // failed above.
    if (mesh.cells.empty()) {
        *problem = "the source gives no size";
        return false;
    }
    if (mesh.markers.size() > u32(MAXIMUM_MESH_MARKERS) || mesh.palette.size() > u32(MAXIMUM_MESH_MARKERS)) {
        *problem = "at most 32767 markers and palette entries";
        return false;
    }

    // Waits until all lines are read, so a marker may be written before the hill or basin that
    // shapes the ground under it.
    if (!stand_markers_on_surface(&mesh, problem)) return false;

    for (i32 y = 0; y < mesh.height; y++) {
        for (i32 x = 0; x < mesh.width; x++) {
            // The squares are cut along alternate diagonals like a chessboard: (2, 2) is even and
            // uses kinds 0 and 1, (2, 3) is odd and uses 2 and 3. The first kind of each pair goes
            // in the high byte, so entries 3 and 5 are stored as 0x0305. This must come after the
            // last change to a height.
            const bool even = ((x ^ y) & 1) == 0;
            const u8 high = nearest_normal(mesh, x, y, even ? 0 : 2), low = nearest_normal(mesh, x, y, even ? 1 : 3);
            mesh.cells[std::size_t(y * mesh.width + x)].normal_indices = u16(high << 8 | low);
        }
    }

    std::vector<u8> actions;
    u32 action_count = 0;
    if (!kit_build_map_action_block(mesh.script, &actions, &action_count, problem)) return false;

    // Layout: cells, palette, markers, actions, then the empty blocks.
    const u32 cells_bytes = u32(mesh.cells.size() * sizeof(mesh_cell));
    // Offsets count from the start of the block, not of the file, and each part starts where the
    // one before it ends. The copies at the end of the function rely on the same offsets, so a new
    // part must be added in both places.
    const u32 palette_offset = cells_bytes;
    const u32 markers_offset = palette_offset + u32(mesh.palette.size() * sizeof(marker_palette_entry));
    const u32 actions_offset = markers_offset + u32(mesh.markers.size() * sizeof(marker_data));
    const u32 connectors_offset = actions_offset + u32(actions.size());
    const u32 end = connectors_offset + u32(mesh.connectors.size() * MESH_CONNECTOR_SIZE);
    std::vector<u8> &h = mesh.header;
    // Written after all `header` lines, so these values replace whatever a line put at the same
    // offsets.
    put_u32(h, offsetof(mesh_header, cells_offset), 0);
    put_u32(h, offsetof(mesh_header, data_position), MESH_HEADER_SIZE);
    put_u32(h, offsetof(mesh_header, data_size), end);
    put_u32(h, offsetof(mesh_header, marker_palette_count), u32(mesh.palette.size()));
    put_u32(h, offsetof(mesh_header, marker_palette_offset), palette_offset);
    put_u32(h, offsetof(mesh_header, marker_count), u32(mesh.markers.size()));
    put_u32(h, offsetof(mesh_header, markers_offset), markers_offset);
    put_u32(h, offsetof(mesh_header, map_action_count), action_count);
    put_u32(h, offsetof(mesh_header, map_actions_offset), actions_offset);
    put_u32(h, offsetof(mesh_header, map_actions_size), u32(actions.size()));
    // Coverage and LOD are empty, so both point at the end of the block with a size of 0.
    put_u32(h, offsetof(mesh_header, media_coverage_offset), end);
    put_u32(h, offsetof(mesh_header, media_coverage_size), 0);
    put_u32(h, offsetof(mesh_header, lod_offset), end);
    put_u32(h, offsetof(mesh_header, lod_size), 0);
    put_u32(h, offsetof(mesh_header, connector_count), u32(mesh.connectors.size()));
    put_u32(h, offsetof(mesh_header, connectors_offset), connectors_offset);

    // From here the header is big-endian, and neither put_u32 nor a plain read may be used on it.
    kit_swap_record(header_record, &mesh.header);
    data->assign(mesh.header.begin(), mesh.header.end());
    const std::size_t block = data->size();
    data->resize(block + end);
    // Taken after the last resize, because growing the vector could move its bytes and leave this
    // pointer behind.
    u8 *out = data->data() + block;
    std::memcpy(out, mesh.cells.data(), cells_bytes);
    // Swaps the copy in the output, so mesh.cells stays readable.
    byte_swap_data("mesh cell", out, sizeof(mesh_cell), i32(mesh.cells.size()), mesh_cell_descriptor);
    for (std::size_t i = 0; i < mesh.palette.size(); i++) {
        kit_swap_record(palette_record, &mesh.palette[i]);
        std::memcpy(out + palette_offset + i * sizeof(marker_palette_entry), mesh.palette[i].data(),
            sizeof(marker_palette_entry));
    }
    for (std::size_t i = 0; i < mesh.markers.size(); i++) {
        marker_data marker;
        std::memcpy(&marker, mesh.markers[i].data(), sizeof(marker));
        // What user_data holds depends on the marker's type, so the type is looked up while the
        // marker is still in the machine's byte order. Types without a layout of their own skip
        // this first swap.
        const marker_type_definition *type = get_marker_type_definition(marker.type);
        if (type && type->user_data)
            byte_swap_data("marker user data", marker.user_data, sizeof(marker.user_data), 1, type->user_data);
        byte_swap_data("marker data", &marker, sizeof(marker), 1, marker_data_descriptor);
        std::memcpy(out + markers_offset + i * sizeof(marker_data), &marker, sizeof(marker));
    }
    // Copied without a swap, so the script's builder must hand the block over in the file's byte
    // order. The test avoids copying from an empty vector.
    if (!actions.empty()) std::memcpy(out + actions_offset, actions.data(), actions.size());
    for (std::size_t i = 0; i < mesh.connectors.size(); i++) {
        u8 *record = out + connectors_offset + i * MESH_CONNECTOR_SIZE;
        std::memcpy(record, mesh.connectors[i].data(), MESH_CONNECTOR_SIZE);
        byte_swap_data("connectors", record, MESH_CONNECTOR_SIZE, 1, mesh_connector_descriptor);
    }
    return true;
}

// Takes the source's bytes as text and puts the result in the tag's data. `folder` is where the
// pictures named by `heights` lines are looked for.
bool kit_build_mesh(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem)
{
    return kit_build_mesh_text(std::string(source.begin(), source.end()), folder, &tag->data, problem);
}
