/*
 * Builds a small game world from text, lets tests reshape its cells and checks its object lists.
 * The test_world constructor writes mesh, object and shape tags into a temporary folder, mounts it
 * and then starts the world modules for the map in a fixed order; a step that fails returns early
 * with loaded still false. The modules keep their state in globals, so the free functions take no
 * world and act on whichever mesh is loaded. They need a loaded world first.
 */
#include "support/world_fixture.h"

#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"

#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "foundation/tag_files.h"
#include "kit/data_kinds.h"
#include "foundation/random.h"
#include "world/collections.h"
#include "foundation/data_arrays.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "world/texture_stacks.h"
#include "support/test_map.h"
#include "support/unit_fakes.h"
#include "units/monsters.h"
#include "world/fire_cells.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/path.h"

#include <array>
#include <fstream>
#include <cstring>
#include <set>

static constexpr tag TEST_MESH_TAG = 'tmap';

// Runs once in the process, while the calls for a new map in the constructor run again for each
// world.
static void start_world_modules_once()
{
    static bool started = false;
    if (started) return;
    started = true;
    initialize_maths();
    initialize_mesh();
    initialize_objects();
    initialize_paths();
    initialize_skelmodels();
    initialize_shapes();
    allocate_data_array(&skeletal_animation_data_array);
    allocate_definitions(&media_definitions);
    initialize_fire_cells();
    start_map_action_engine_once();
}

test_world::test_world(const test_map &map, const std::vector<test_object_definition> &definitions)
{
    folder = std::make_unique<temporary_tag_folder>("kest-world");
    start_world_modules_once();
    // Object tags such as 'obaa' come back in each world, so the shared groups are emptied first;
    // otherwise a definition from an earlier world could answer for this one's tag.
    reset_fake_units();

    if (!write_test_map_definitions(folder.get(), &problem)) return;
    std::vector<kit_tag> tags;
    std::string source = "size " + std::to_string(map.width_blocks) + " " + std::to_string(map.height_blocks) +
                         "\nheader full_texture_stack_tag 'tful' pre_collapsed_texture_stack_tag 'tpre' media_tag 'tmed'"
                         " map_flags " + std::to_string(map.map_flags) + " parameter_112 " +
                         std::to_string(map.height_limit) + "\n" +
                         test_terrain_stack_header(map.width_blocks, map.height_blocks) + map.mesh_lines;
    kit_tag mesh = make_kit_tag('mesh', "test map", {}, TEST_MESH_TAG, MESH_VERSION);
    if (!kit_build_mesh_text(source, ".", &mesh.data, &problem)) return;
    tags.push_back(mesh);
    for (std::size_t i = 0; i < definitions.size(); i++) {
        std::vector<u8> bytes;
        if (!kit_build_fields_text(definitions[i].second, 'obje', &bytes, &problem)) return;
        // The tag encodes the position in the list: 0 gives 'obaa', 27 gives 'obbb'.
        // object_definition_index rebuilds it with the same formula, so the two have to change
        // together. The letters stay within 'a' to 'z' for up to 676 definitions.
        tag subgroup = make_tag('o', 'b', char('a' + i / 26), char('a' + i % 26));
        tags.push_back(make_kit_tag('obje', definitions[i].first, bytes, subgroup));
        definition_names.push_back(definitions[i].first);
    }
    if (!map.collection_source.empty()) {
        // The pictures have to be on disk before the collection is built, because the kit is given
        // this folder to find them in.
        for (const auto &[name, text] : map.pictures) {
            std::ofstream out(folder->root / name);
            out << text;
        }
        kit_tag shapes = make_kit_tag('.256', "test shapes", {}, 'tcol', 4);
        if (!kit_build_collection_text(map.collection_source, folder->root.string(), &shapes.data, &problem)) return;
        tags.push_back(shapes);
    }
    if (!map.packed_tags.empty() && !folder->write_monolithic("tags/large.tag", 3, map.packed_tags, &problem)) return;
    if (!folder->write_local(tags, &problem) || !folder->mount()) {
        // A failed mount gives no message of its own, whereas a failed write may have filled in
        // problem already.
        if (problem.empty()) problem = "the tag folder did not mount";
        return;
    }
    // Done ahead of mesh_load because the mesh header names the media 'tmed'.
    make_definitions_valid(&media_definitions);
    initialize_map_actions_for_new_map();
    // A world made while another lives shares its mesh definition, and so the
    // stack indices that definition holds.
    if (!mesh_is_loaded()) initialize_texture_stacks_for_new_map();
    // As in a new map: the shapes are open before the mesh, whose header may
    // name a collection (the overhead map's picture).
    initialize_shapes_for_new_map(false);
    if (!mesh_load(TEST_MESH_TAG)) {
        problem = "the test mesh did not load: " + folder->log();
        return;
    }
    initialize_objects_for_new_map();
    initialize_paths_for_new_map();
    make_data_array_valid(&skeletal_animation_data_array);
    initialize_skelmodels_for_new_map();
    // Without a collection source the index stays at -1 and that is no failure; with one, a
    // collection that cannot be loaded ends the setup.
    if (!map.collection_source.empty()) {
        collection = get_collection('tcol');
        if (collection < 0) {
            problem = "the test collection did not load: " + folder->log();
            return;
        }
    }
    // Fire maps arm their spread timer; on others the cells drawn 'f' still need the array.
    initialize_fire_cells_for_new_map();
    if (!(map.map_flags & MAP_ALLOWS_FIRE)) make_data_array_valid(&fire_cell_data_array);
    clear_error();
    // Set last, so a true value means that each step above succeeded.
    loaded = true;
}

// Also runs after a constructor that returned early, so the dispose calls can meet modules that
// were never started for this map. Objects and paths go before the mesh they stand on. The
// temporary folder is a member and is removed only after this body, so the tag files are still
// there during the disposal.
test_world::~test_world()
{
    dispose_fire_cells();
    dispose_shapes();
    dispose_skelmodels();
    dispose_skeletal_animations();
    dispose_paths();
    dispose_objects();
    dispose_mesh();
    dispose_texture_stacks();
    make_definitions_invalid(&media_definitions);
    clear_error();
}

std::string test_world::log() const { return folder ? folder->log() : std::string(); }

i16 test_world::object_definition_index(const std::string &name) const
{
    // With duplicate names the first one wins. A name is recorded only once its source has been
    // built, so an unknown or refused definition gives -1.
    for (std::size_t i = 0; i < definition_names.size(); i++) {
        if (definition_names[i] == name)
            return get_definition_index(&object_definitions, make_tag('o', 'b', char('a' + i / 26), char('a' + i % 26)));
    }
    return -1;
}

void draw_cells(i32 x, i32 y, const std::vector<std::string> &rows, i16 media_height)
{
    for (std::size_t dy = 0; dy < rows.size(); dy++) {
        for (std::size_t dx = 0; dx < rows[dy].size(); dx++) {
            mesh_cell *cell = get_mesh_cell(x + i32(dx), y + i32(dy));
            // Rows may hang over the edge of the map; the cells outside are skipped.
            if (!cell) continue;
            char c = rows[dy][dx];
            i32 type = -1;
            if (c == '#') type = 15;
            if (c >= '0' && c <= '9') type = c - '0';
            if (c >= 'a' && c <= 'e') type = c - 'a' + 10;
            // The low byte holds one terrain type per triangle, four bits each: '5' gives 0x55,
            // 'c' gives 0xCC and '#' gives 0xFF. The higher bits are kept, so drawing a type over
            // a cell leaves its media and fire flags in place. For '.', '~' and 'f' type stays -1
            // and the terrain is untouched.
            if (type >= 0) cell->flags = u16((cell->flags & ~0xFF) | (type << 4) | type);
            if (c == '~') {
                cell->flags |= CELL_MEDIA_BITS;
                cell->media_height = media_height;
            }
            if (c == 'f') {
                cell->flags |= CELL_HAS_FIRE;
                i16 index = new_data_array_element(&fire_cell_data_array);
                if (index < 0) continue;  // the 129th fire: flagged only, as in the game
                fire_cell *fire = static_cast<fire_cell *>(get_data_array_element(&fire_cell_data_array, index));
                fire->x = i16(x + i32(dx));
                fire->y = i16(y + i32(dy));
                fire->flame_group = NONE;
                fire->attacker = NONE;
                fire->lifetime = 32767;
            }
        }
    }
}

void set_cell_height(i32 x, i32 y, i16 height)
{
    if (mesh_cell *cell = get_mesh_cell(x, y)) cell->height = height;
}

i32 global_draws_between(u32 before, u32 after)
{
    u32 saved = get_global_random_seed();
    set_global_random_seed(before);
    i32 draws = 0;
    // Replays the generator from the first state until it reaches the second. Equal states give 0,
    // and a match after exactly 64 draws still counts; a 65th draw ends the loop and means -1. The
    // seed is put back afterwards, so measuring does not disturb the sequence under test.
    while (get_global_random_seed() != after && draws <= 64) {
        global_random();
        draws++;
    }
    set_global_random_seed(saved);
    return draws > 64 ? -1 : draws;
}

std::string check_object_cell_lists()
{
    std::set<i32> seen;
    const u32 *occupied = get_object_cell_bits();
    for (i32 y = 0; y < get_mesh_height(); y++) {
        for (i32 x = 0; x < get_mesh_width(); x++) {
            i16 at = get_first_object_in_cell(x, y);
            const i32 cell = y * get_mesh_width() + x;
            // A clear occupancy bit lets walks pass the cell unread.
            if (at >= 0 && !(occupied && cell_may_hold_objects(occupied, cell)))
                return "cell " + std::to_string(x) + "," + std::to_string(y) + " holds objects but is marked empty";
            for (i32 guard = 0; at >= 0; guard++) {
                if (guard > MAXIMUM_OBJECTS) return "a cell list loops";
                object_data *object = get_object(at);
                if (!object) return "a cell list holds free slot " + std::to_string(at);
                // A cell is 512 units wide, so the shift by 9 gives its index: x 1300 lies in cell
                // 2.
                i32 cx = object->position.x >> 9, cy = object->position.y >> 9;
                if (cx != x || cy != y)
                    return "object " + std::to_string(at) + " is listed in cell " + std::to_string(x) + "," +
                           std::to_string(y) + " but stands in " + std::to_string(cx) + "," + std::to_string(cy);
                // The set spans all cells and is used again below to find live objects that no
                // list holds.
                if (!seen.insert(at).second) return "object " + std::to_string(at) + " is listed twice";
                at = object->next_in_cell;
            }
        }
    }
    // Carried objects are gathered first, since a carrier may sit in a later slot than the object
    // it carries.
    std::set<i32> carried;
    for (i32 i = 0; i < object_data_array.high_index; i++) {
        object_data *object = get_object(i16(i));
        if (object && object->carried_object >= 0) carried.insert(object->carried_object);
    }
    for (i32 i = 0; i < object_data_array.high_index; i++) {
        object_data *object = get_object(i16(i));
        if (!object) continue;
        bool listed = seen.count(i) > 0, is_carried = carried.count(i) > 0;
        // A live object has to be either listed or carried. Equal values mean both or neither, and
        // the message tells which.
        if (listed == is_carried)
            return "object " + std::to_string(i) + (listed ? " is carried and listed" : " is in no list");
    }
    return "";
}

object_creation test_object_creation(i16 definition, i32 x, i32 y, i32 z, u16 collection)
{
    // Fields not named here stay zero. Owner, slot and model are set to -1 because zero could be
    // read as a real index.
    object_creation creation = {};
    creation.definition_index = definition;
    creation.kind = object_kind_projectile_item;
    creation.owner_index = -1;
    creation.scale = 256;
    creation.position = {x, y, z};
    creation.collection = collection;
    creation.slot = -1;
    creation.model_definition = -1;
    return creation;
}
