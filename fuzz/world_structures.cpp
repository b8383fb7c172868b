// Scenery, connector and lightning bytes on a small map: a 'scen' and a 'ligh'
// definition from the input through the loader and postprocess, connector
// records with any count and any object indices, footprints anywhere, bolts
// between any points for a few ticks. No crash, overrun or hang.
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"

#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "world/collections.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "world/texture_stacks.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/connectors.h"
#include "world/explosions.h"
#include "world/lightning.h"
#include "world/objects.h"
#include "world/path.h"
#include "world/scenery.h"

#include <cstring>
#include <vector>

namespace {

// Tags are looked up by the identifier made from their name, so these strings must match the names
// given to write_fuzz_tag.
const tag SCENERY = string_to_tag("fuzz scenery", NEW_TAG_IDENTIFIER_FILL);
const tag BOLT = string_to_tag("fuzz bolt", NEW_TAG_IDENTIFIER_FILL);
const tag OBJECT = string_to_tag("fuzz object", NEW_TAG_IDENTIFIER_FILL);
const tag STACK = string_to_tag("full", NEW_TAG_IDENTIFIER_FILL);

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-world-structures");
    write_texture_stacks();
    write_mesh();
    object_definition object = {};
    object.base_vitality = 10;
    object.base_scale = 256;
    for (i16 &modifier : object.damage_modifiers) modifier = 256;
    // The record is filled in the machine's byte order and swapped to the order of the tag file
    // before it is written.
    byte_swap_data("object", &object, sizeof(object), 1, object_definition_descriptor);
    if (write_fuzz_tag('obje', "fuzz object", 1, reinterpret_cast<const u8 *>(&object), sizeof(object)) == NONE)
        std::abort();
    open_fuzz_tags_and_start_world_modules();
    initialize_shapes();
    initialize_texture_stacks();
    initialize_explosions();
    initialize_projectiles();
    initialize_scenery();
    initialize_connectors();
    initialize_lightning();
    // Only the array is set up. The driver creates no monsters, so a lookup from the other modules
    // meets an empty array.
    allocate_data_array_with_identifiers(&monster_data_array);
    allocate_definitions(&media_definitions);
    make_definitions_valid(&media_definitions);
    if (!mesh_load(string_to_tag("fuzz map", NEW_TAG_IDENTIFIER_FILL))) std::abort();
    clear_error();
}

// Writes the most significant byte first, whatever the machine's order: 'obje' becomes the bytes
// 6f 62 6a 65.
void put_tag(u8 *bytes, i32 offset, tag value)
{
    const u8 be[4] = {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
    std::memcpy(bytes + offset, be, 4);
}

i16 word(const u8 *bytes) { return i16(bytes[0] << 8 | bytes[1]); }
// Three bytes, shifted down so that both signs occur: 40 00 00 is 0, 00 00 00 is -4194304 and ff
// ff ff is 12582911.
i32 coordinate(const u8 *bytes) { return i32(u32(bytes[0]) << 16 | u32(bytes[1]) << 8 | bytes[2]) - 0x400000; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 16 || size > 4096) return 0;
    std::vector<u8> bytes(512, 0);
    // Short inputs repeat until the 512 bytes are full, so the fixed offsets below need no size
    // checks. Bytes 0 to 127 are the scenery, 128 to 191 the bolt and the remainder drives the
    // calls.
    for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = data[i % size];
    u8 *scenery = bytes.data();
    u8 *bolt = bytes.data() + 128;
    const u8 *rest = bytes.data() + 192;
    // Steer the references toward what the folder holds, or none.
    put_tag(scenery, 8, OBJECT);
    for (i32 offset : {4, 12, 24, 28, 56, 60}) put_tag(scenery, offset, NONE_TAG);
    put_tag(bolt, 4, rest[0] & 1 ? STACK : NONE_TAG);

    // The modules still hold the previous input's state. They are disposed before the object array
    // they refer to is emptied, and started again only after the new tags are written.
    dispose_lightning();
    dispose_scenery();
    dispose_connectors();
    dispose_explosions();
    dispose_projectiles();
    make_definitions_invalid(&object_definitions);
    make_definitions_valid(&object_definitions);
    make_data_array_invalid(&object_data_array);
    make_data_array_valid(&object_data_array);
    make_data_array_valid(&skelmodel_data_array);
    make_data_array_valid(&monster_data_array);
    // The cells' list heads would otherwise still name objects of the emptied array.
    for (i32 i = 0; i < MAP_CELLS * MAP_CELLS; i++) get_mesh_cell(i % MAP_CELLS, i / MAP_CELLS)->first_object = NO_CELL_OBJECT;
    if (write_fuzz_tag('scen', "fuzz scenery", 2, scenery, 128) == NONE ||
        write_fuzz_tag('ligh', "fuzz bolt", 1, bolt, 64) == NONE)
        return 0;
    initialize_texture_stacks_for_new_map();
    initialize_explosions_for_new_map();
    initialize_projectiles_for_new_map();
    initialize_scenery_for_new_map();
    initialize_connectors_for_new_map();
    initialize_lightning_for_new_map();
    set_global_random_seed(0x5eed);

    // Scenery: placed, damaged, footprints marked and cleared anywhere.
    const i16 scenery_type = get_definition_index(&scenery_definitions, SCENERY);
    mark_scenery_dependencies(scenery_type, 0);
    scenery_placement placement = {};
    // The mask puts the point between 0 and 16383 even when the coordinate is negative: 3f ff ff
    // is -1 and becomes 16383.
    placement.position = {coordinate(rest + 1) & 0x3FFF, coordinate(rest + 4) & 0x3FFF, 0};
    const i16 placed = new_scenery(scenery_type, &placement, NONE);
    // Unlike the placement, these points are not masked, so footprints also fall far off the map.
    // The shift leaves the third argument between -16384 and 49151.
    mark_scenery_footprint({coordinate(rest + 7), coordinate(rest + 10)}, coordinate(rest + 13) >> 8, rest[16] & 1);
    mark_scenery_footprint({coordinate(rest + 17), coordinate(rest + 20)}, word(rest + 23), false);

    // Posts, then a chain with any count and indices.
    i16 posts[4];
    for (i32 i = 0; i < 4; i++) {
        object_creation creation = {};
        creation.flags = OBJECT_CREATION_AT_REST;
        creation.definition_index = get_definition_index(&object_definitions, OBJECT);
        creation.kind = object_kind_scenery_other;
        creation.owner_index = NONE;
        creation.scale = 256;
        creation.position = {(coordinate(rest + 25 + 3 * i) & 0x3FFF), (coordinate(rest + 37 + 3 * i) & 0x3FFF), 0};
        creation.collection = 0xFFFF;
        creation.slot = NONE;
        creation.model_definition = NONE;
        posts[i] = new_object(&creation);
    }
    connector_creation chain = {};
    chain.definition_index = i16(rest[49] & 3);
    // Any signed 16-bit count, negative or above the maximum, so new_connector has to check it.
    // The arrays below are filled to their full length whatever it says.
    chain.point_count = word(rest + 50);
    for (i32 i = 0; i < MAXIMUM_CONNECTOR_POINTS; i++) {
        const u8 pick = rest[52 + i];
        // A pick below 128 names one of the posts. From 128 up it is the high byte of a word,
        // which makes the index negative: 80 05 gives -32763.
        chain.object_indices[i] = pick < 128 ? posts[pick & 3] : i16(word(rest + 52 + i));
        const object_data *object = chain.object_indices[i] >= 0 && chain.object_indices[i] < MAXIMUM_OBJECTS
            ? get_object(chain.object_indices[i]) : nullptr;
        // Bit 64 swaps the object's own identifier for the pick, as a stale reference would have.
        // Pick 5 is post 1 with its true identifier, while pick 69 is post 1 with identifier 69.
        chain.object_identifiers[i] = object && !(pick & 64) ? object->identifier : u16(pick);
    }
    new_connector(&chain);

    // Bolts between any points; then a few ticks of everything.
    const i16 bolt_type = get_definition_index(&lightning_definitions, BOLT);
    for (i32 i = 0; i < 3; i++) {
        // Each bolt takes 18 bytes, six coordinates of three. The low bits of its first two bytes
        // also decide whether its ends are tied to posts 0 and 1.
        const u8 *at = rest + 90 + 18 * i;
        world_point3d from = {coordinate(at), coordinate(at + 3), coordinate(at + 6)};
        world_point3d to = {coordinate(at + 9), coordinate(at + 12), coordinate(at + 15)};
        i16 made = new_lightning(bolt_type, at[0] & 1 ? posts[0] : NONE, &from, at[1] & 1 ? posts[1] : NONE, &to);
        // The second bolt has its start moved onto its end point, the third is faded, and the
        // first runs on untouched.
        if (i == 1) set_lightning_endpoints(made, &to, nullptr);
        if (i == 2) fade_lightning(made);
    }
    for (i32 tick = 0; tick < 16; tick++) {
        // The chain and the bolts may still refer to this post, so the remaining ticks update them
        // with one of their objects gone.
        if (tick == 3) delete_object(posts[rest[150] & 3]);
        // The scenery may never have been placed, or may be gone by now, so it is checked again.
        // The amount is signed, so negative damage is tried too.
        if (tick == 5 && placed != NONE && get_object(placed)) {
            damage_definition damage = {};
            damage_origin origin = {};
            origin.amount = word(rest + 151);
            origin.point = placement.position;
            damage_scenery(placed, &damage, &origin);
        }
        update_lightning();
        update_connectors();
        update_animated_scenery();
        update_explosions();
    }
    clear_error();
    return 0;
}
