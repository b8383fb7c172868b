// An 'obje' definition's bytes and a cell grid from the input, then object
// creations, physics steps, animation, sequences, damage, clones, replaces,
// deletions and path requests over that grid, driven by the rest of the input.
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"

#include "foundation/definitions.h"
#include "foundation/files.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "units/monsters.h"
#include "world/explosions.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Runs once per process, on the first input. The modules, tables and mesh it builds stay for later
// inputs, so the entry point must reset whatever an input can change.
void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-world-objects");
    write_texture_stacks();
    write_mesh();
    open_fuzz_tags_and_start_world_modules();
    allocate_definitions(&media_definitions);
    make_definitions_valid(&media_definitions);
    // Without the mesh there are no cells to shape or stand on, so a failed load aborts instead of
    // letting each input pass untested.
    if (!mesh_load(string_to_tag("fuzz map", NEW_TAG_IDENTIFIER_FILL))) std::abort();
    clear_error();
}

// Reading past the end gives zeros instead of failing, so a step cut short by the end of the input
// still runs with its remaining fields zero. Only the step loop has to ask more().
struct input_reader {
    const u8 *data;
    std::size_t size, at = 0;
    bool more() const { return at < size; }
    u8 byte() { return at < size ? data[at++] : 0; }
    u16 word() { return u16(byte() << 8 | byte()); }
    i16 value() { return i16(word()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    // The lower bound keeps size - 8 positive for the grid and leaves at least four bytes for
    // steps, which start at byte 12.
    if (size < 16 || size > 16384) return 0;
    input_reader in{data, size};

    // The definition (the first 64 bytes, or fewer) goes through the loader as
    // a tag of its own. The regions overlap so that short inputs reach the steps.
    make_definitions_invalid(&object_definitions);
    // The table outlives an input, so it is reset before the tag is rewritten. Otherwise the
    // lookup below could answer with the definition of the previous input.
    make_definitions_valid(&object_definitions);
    if (write_fuzz_tag('obje', "fuzz object", 1, data, std::min<size_t>(size, 64)) == NONE) return 0;
    i16 definition = get_definition_index(&object_definitions, string_to_tag("fuzz object", NEW_TAG_IDENTIFIER_FILL));

    // The cell grid: flags, ground and media surface, 6 bytes a cell, repeated
    // from the bytes after the first 8.
    make_data_array_invalid(&object_data_array);
    make_data_array_valid(&object_data_array);
    make_data_array_valid(&path_data_array);
    make_data_array_valid(&skelmodel_data_array);
    // The pattern is 8 to 96 bytes long, at most sixteen different cells, and repeats over the
    // whole map.
    std::size_t grid_start = 8, grid_bytes = std::min<std::size_t>(size - 8, 6 * 16);
    for (i32 i = 0; i < MAP_CELLS * MAP_CELLS; i++) {
        mesh_cell *cell = get_mesh_cell(i % MAP_CELLS, i / MAP_CELLS);
        std::size_t at = grid_start + (grid_bytes ? (std::size_t(i) * 6) % grid_bytes : 0);
        // Wraps inside the pattern, so a cell may straddle its end. With 16 bytes of input the
        // pattern is bytes 8 to 15: cell 1 starts at byte 14, and its pick(2) is 8 + (6 + 2) % 8,
        // byte 8 again.
        auto pick = [&](std::size_t k) { return grid_bytes ? data[grid_start + (at - grid_start + k) % grid_bytes] : 0; };
        cell->flags = u16(pick(0) << 8 | pick(1));
        cell->height = i16(pick(2) << 8 | pick(3));
        cell->media_height = i16(pick(4) << 8 | pick(5));
        // The object array was just emptied, so a list head left by the previous input would name
        // a slot that no longer holds its object.
        cell->first_object = NO_CELL_OBJECT;
    }
    in.at = 12;
    // A fixed seed makes an input replay the same way each time.
    set_global_random_seed(0x1234);

    std::vector<i16> objects;
    // Picks from the list when it has entries. While it is empty, a raw index from 0 to 255 goes
    // through instead, which also avoids a modulo by zero and tries the calls on slots that may
    // hold nothing.
    auto some_object = [&]() -> i16 { return objects.empty() ? i16(in.byte()) : objects[in.byte() % objects.size()]; };
    // The cap bounds the time of one input, as physics and animation steps walk the whole list.
    for (i32 step = 0; step < 400 && in.more(); step++) {
        switch (in.byte() % 12) {
        case 0:
        case 1: {
            object_creation creation = {};
            creation.flags = u16(in.byte() & 0x0D);
            creation.definition_index = in.byte() & 1 ? definition : i16(in.byte());
            creation.kind = i16(in.byte() % 8);
            creation.owner_index = in.value();
            creation.importance = in.byte();
            creation.scale = in.word();
            // x and y run from -16384 to 114686 in steps of two, so objects are also created at
            // negative positions.
            creation.position = {i32(in.word()) * 2 - 16384, i32(in.word()) * 2 - 16384, in.value()};
            for (u16 &word : creation.words) word = in.word();
            creation.collection = in.byte() & 1 ? 0xFFFF : in.byte();
            creation.tint = in.word();
            creation.slot = in.value();
            creation.model_definition = i16(i16(in.byte()) - 128);
            i16 object = new_object(&creation);
            if (object >= 0) {
                object_data *o = get_object(object);
                // Set after creation and unchecked: the radius may be negative and the lower
                // extent may lie above the upper one.
                o->radius = in.value();
                o->lower_extent = in.value();
                o->upper_extent = in.value();
                // The shift comes before the mask, so the word lands in bits 4 to 19 and the low
                // four bits stay as new_object left them. A word of 1 sets 0x10.
                o->flags |= u32(in.word()) << 4 & 0xFFFF0;
                objects.push_back(object);
            }
            break;
        }
        case 2:
        case 3:
            for (i16 object : objects) update_object_physics(object);
            break;
        case 4:
            for (i16 object : objects) animate_object(object);
            break;
        case 5:
            set_object_sequence(some_object(), in.value(), in.value(), in.value(), in.value(), in.word());
            break;
        case 6: {
            damage_definition damage = {in.word(), in.word(), 0, 0, 0, 0, 0, 0};
            u32 flags;
            i32 amount;
            damage_object(some_object(), &damage, i32(in.word() << 16 | in.word()), in.word(), &flags, &amount);
            break;
        }
        case 7: {
            i16 clone = clone_object(some_object());
            if (clone >= 0) objects.push_back(clone);
            break;
        }
        case 8: {
            // Both picks may be the same object, so replacing an object by itself is tried too.
            i16 target = some_object(), source = some_object();
            replace_object(target, source);
            break;
        }
        case 9: {
            i16 carrier = some_object(), carried = some_object();
            if (in.byte() & 1) {
                // Both must exist, as the carrier is written through directly, and an object must
                // not carry itself. The carried one leaves its cell's list before the link is
                // made.
                if (carrier != carried && get_object(carrier) && get_object(carried)) {
                    unlink_object_from_cell(carried);
                    get_object(carrier)->carried_object = carried;
                }
            } else {
                delete_object(carrier);
            }
            break;
        }
        case 10: {
            path_request request = {};
            request.forbidden_terrain = in.word();
            request.start_x = i32(in.word()) - 1000;
            request.start_y = i32(in.word()) - 1000;
            request.goal_x = i32(in.word()) * 2 - 20000;
            request.goal_y = i32(in.word()) * 2 - 20000;
            // The path is given back at once, so paths do not pile up over the steps. delete_path
            // also gets whatever find_path returns when it finds none.
            i16 handle = find_path(in.value(), &request);
            delete_path(&handle);
            break;
        }
        default: {
            world_point3d point;
            i16 object = some_object();
            get_object_key_point(object, in.value(), in.value(), in.word(), &point);
            get_object_animation_duration(object, in.byte() & 1);
            set_object_animation(object, in.value(), i32(in.word()), in.value(), in.value(), in.word());
            break;
        }
        }
        // Deleted objects leave the list; reused slots may come back.
        std::vector<i16> live;
        // The range test comes first, so get_object is asked only about slots below high_index.
        for (i16 object : objects)
            if (object >= 0 && object < object_data_array.high_index && get_object(object)) live.push_back(object);
        objects.swap(live);
    }
    // Sweeps the array and not the list, so objects that the list does not hold are deleted as
    // well.
    for (i32 i = 0; i < object_data_array.high_index; i++)
        if (get_object(i16(i))) delete_object(i16(i));
    clear_error();
    return 0;
}
