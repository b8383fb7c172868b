/*
 * Runs expanding ring-shaped waves that really move the terrain mesh. Creating an effect records
 * its centre cell and may start a camera shake; each update then advances every live effect by one
 * tick, adding to the cells in reach the difference between the ring's present and previous
 * height, and puts resting objects back on the moved surface. Effects refer to their definition by
 * index and end when it is not ready or the front passes the radius. Updates do nothing without a
 * loaded mesh.
 */
#include "world/mesh_effects.h"

#include "core/simulation_hooks.h"
#include "foundation/maths.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/mesh_subsections.h"
#include "world/objects.h"
#include "world/terrain.h"

data_array mesh_effect_data_array = {"mesh effect", MAXIMUM_MESH_EFFECTS, sizeof(mesh_effect), 0};
definition_group mesh_effect_definitions = {"mesh_effect", 'meef', 1, 32, sizeof(mesh_effect_definition), nullptr,
    nullptr, nullptr, nullptr, mesh_effect_definition_descriptor};

constexpr i32 SUBSECTION_CELL_SHIFT = 4;  // 16 x 16 cells

void initialize_mesh_effects()
{
    allocate_data_array(&mesh_effect_data_array);
    allocate_definitions(&mesh_effect_definitions);
}

void initialize_mesh_effects_for_new_map()
{
    make_data_array_valid(&mesh_effect_data_array);
    make_definitions_valid(&mesh_effect_definitions);
}

void dispose_mesh_effects()
{
    make_data_array_invalid(&mesh_effect_data_array);
    make_definitions_invalid(&mesh_effect_definitions);
}

static const mesh_effect_definition *ready_definition(i16 index)
{
    if (index < 0 || !definition_is_ready(&mesh_effect_definitions, index)) return nullptr;
    return static_cast<const mesh_effect_definition *>(get_definition(&mesh_effect_definitions, index));
}

i16 new_mesh_effect(i16 definition_index, i32 x, i32 y)
{
    const mesh_effect_definition *definition = ready_definition(definition_index);
    if (!definition || mesh_effect_data_array.high_index < 0) return NONE;
    i16 index = new_data_array_element(&mesh_effect_data_array);
    if (index == NONE) return NONE;
    mesh_effect *effect = static_cast<mesh_effect *>(get_data_array_element(&mesh_effect_data_array, index));
    effect->definition = definition_index;
    // Adding half a cell rounds to the nearest vertex: x = 700 gives 1 and x = 800 gives 2. The
    // sum is made in 64 bits so that it cannot overflow.
    effect->centre_x = i16((i64(x) + 256) >> MESH_CELL_SHIFT);
    effect->centre_y = i16((i64(y) + 256) >> MESH_CELL_SHIFT);
    effect->centre_height = mesh_height_at_point(x, y, HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA);
    effect->age = 0;
    if (definition->camera_shake_kind != NONE)
        run_hook(&simulation_hooks::start_observer_shake, definition->camera_shake_kind, -1, -1);
    return index;
}

void settle_cell_objects(i16 cell_x, i16 cell_y)
{
    const mesh_cell *cell = get_mesh_cell(cell_x, cell_y);
    if (!cell) return;
    // The empty-list mark 0xFFFF becomes -1 when read as i16, which ends the walk.
    for (i16 o = i16(cell->first_object); o != NONE;) {
        object_data *object = get_object(o);
        // Advance before the tests below, since each continue relies on the link having moved on.
        o = object->next_in_cell;
        // Passes only objects that are at rest and not hidden; the others keep their height.
        if ((object->flags & (OBJECT_AT_REST | OBJECT_HIDDEN)) != OBJECT_AT_REST) continue;
        if (object->kind == object_kind_scenery_other) continue;
        if (object->kind == object_kind_unit) {
            const monster_data *monster = get_monster(object->owner_index);
            const monster_definition *definition = monster ? static_cast<const monster_definition *>(
                get_definition(&monster_definitions, monster->definition_index)) : nullptr;
            if (definition && (definition->flags & MONSTER_DEFINITION_NEVER_SPLASHES)) continue;
        }
        // Floating needs both media in this cell and an object that floats; otherwise the object
        // settles on the ground.
        bool floats = (cell->flags & CELL_MEDIA_BITS) && (object->flags & OBJECT_FLOATS);
        object->position.z =
            mesh_height_at_point(object->position.x, object->position.y, floats ? HEIGHT_MODE_MEDIA : HEIGHT_MODE_GROUND);
    }
}

// The bump's height at a front: the amplitude fades as the front runs out to the radius.
static i64 front_amplitude(i64 front, i64 radius, i64 amplitude)
{
    // A 16.16 fraction of the way still to go: front 256 of radius 1024 leaves 49152, so an
    // amplitude of 200 becomes 150. The radius must not be zero, which step_mesh_effect checks
    // first.
    i64 fraction = 65536 - (front << 16) / radius;
    if (fraction < 0) fraction = 0;
    return (fraction * amplitude) >> 16;
}

static i64 ring_height(i64 amplitude, i64 front, i64 distance, i64 falloff)
{
    i64 off = front - distance;
    // A parabola around the front, cut off at zero. With amplitude 100 and falloff 64, a point 256
    // units away loses 32 and stands at 68, while one 512 units away would lose 128 and gets 0.
    i64 h = amplitude - (((off * off) >> 9) * falloff >> 8);
    return h < 0 ? 0 : h;
}

static i16 saturate_i16(i64 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

// One tick of one effect; false when it is over.
static bool step_mesh_effect(mesh_effect *effect)
{
    const mesh_effect_definition *definition = ready_definition(effect->definition);
    if (!definition || definition->radius < 1) return false;
    i32 r = definition->radius;
    i32 width = get_mesh_width(), height = get_mesh_height();
    i32 n = (r + 511) >> MESH_CELL_SHIFT;
    // Holding the range inside the map is what lets the cell loop use get_mesh_cell's result
    // without a null test.
    auto clamp = [](i32 v, i32 size) { return v < 0 ? 0 : v > size - 1 ? size - 1 : v; };
    i32 x0 = clamp(effect->centre_x - n, width), x1 = clamp(effect->centre_x + n, width);
    i32 y0 = clamp(effect->centre_y - n, height), y1 = clamp(effect->centre_y + n, height);

    i32 grid_w = width >> SUBSECTION_CELL_SHIFT, grid_h = height >> SUBSECTION_CELL_SHIFT;
    // The margin takes in neighbouring subsections: cells 20 to 26 mark columns 1 to 2. Near the
    // west edge the shift can give -1, which the loop raises to 0.
    i32 sx0 = (x0 - 2) >> SUBSECTION_CELL_SHIFT, sx1 = (x1 + 17) >> SUBSECTION_CELL_SHIFT;
    i32 sy0 = (y0 - 2) >> SUBSECTION_CELL_SHIFT, sy1 = (y1 + 17) >> SUBSECTION_CELL_SHIFT;
    // hook: the drawing composes the moved ground's textures again.
    for (i32 sy = sy0 < 0 ? 0 : sy0; sy <= sy1 && sy < grid_h; sy++)
        for (i32 sx = sx0 < 0 ? 0 : sx0; sx <= sx1 && sx < grid_w; sx++)
            run_hook(&simulation_hooks::mark_subsection_for_retexture, i16(sy * grid_w + sx));

    i64 speed = definition->speed;
    i64 f = i64(definition->start_distance) + speed * effect->age;
    // This test comes after the marking, so the closing tick still marks its subsections although
    // no cell moves.
    if (f > r) return false;
    i64 a = front_amplitude(f, r, definition->amplitude);
    // On the first tick there is no earlier ring, so the previous amplitude stays 0 and the whole
    // height is added.
    i64 p = f, previous_a = 0;
    if (effect->age > 0) {
        p = f - speed;
        previous_a = front_amplitude(p, r, definition->amplitude);
    }
    for (i32 y = y0; y <= y1; y++) {
        for (i32 x = x0; x <= x1; x++) {
            i64 dx = i64(x - effect->centre_x) * MESH_CELL_SIZE, dy = i64(y - effect->centre_y) * MESH_CELL_SIZE;
            i64 d = isqrt64(u64(dx * dx + dy * dy));
            i64 before = ring_height(previous_a, p, d, definition->falloff);
            i64 now = ring_height(a, f, d, definition->falloff);
            // Only the change since the last tick is applied, so the terrain's own shape stays
            // underneath and overlapping effects add up. The inverted flag swaps the sign and
            // turns the crest into a trough.
            i64 delta = (definition->flags & MESH_EFFECT_INVERTED) ? before - now : now - before;
            mesh_cell *cell = get_mesh_cell(x, y);
            // Cells with media move their surface and leave the ground below it alone.
            if (cell->flags & CELL_MEDIA_BITS) cell->media_height = saturate_i16(cell->media_height + delta);
            else cell->height = saturate_i16(cell->height + delta);
            settle_cell_objects(i16(x), i16(y));
        }
    }
    // Age counts completed steps, so the next tick's previous front equals this tick's front.
    effect->age++;
    // A front that does not advance would never pass the radius and hold its slot for ever.
    return speed >= 1;
}

void update_mesh_effects()
{
    if (mesh_effect_data_array.high_index < 0 || !mesh_is_loaded()) return;
    for (i16 i = 0; i < mesh_effect_data_array.high_index; i++) {
        auto *effect = static_cast<mesh_effect *>(get_data_array_element(&mesh_effect_data_array, i));
        // Deleting by index keeps the loop simple: the other effects are reached by their own slot
        // numbers.
        if (effect && !step_mesh_effect(effect)) delete_data_array_element(&mesh_effect_data_array, i);
    }
}
