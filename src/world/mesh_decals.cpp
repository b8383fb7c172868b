/*
 * Keeps decals in one shared array and chains them into lists owned by the caller, doubly linked
 * by array index and closed with NONE. A new decal joins the tail covering nothing;
 * set_mesh_decal_quad then turns its four corners into a covered cell rectangle and a linear
 * mapping from cells to texture coordinates. The draw pass frees decals that lack the persistent
 * flag. The array has to be allocated and made valid before decals are created.
 */
#include "world/mesh_decals.h"

#include "world/mesh.h"

data_array mesh_decal_data_array = {"mesh decal", MAXIMUM_MESH_DECALS, sizeof(mesh_decal), 0};

void initialize_mesh_decals() { allocate_data_array(&mesh_decal_data_array); }
void initialize_mesh_decals_for_new_map() { make_data_array_valid(&mesh_decal_data_array); }
void dispose_mesh_decals() { make_data_array_invalid(&mesh_decal_data_array); }

// A link of NONE comes back as null here, which is how the list code recognises either end of a
// chain.
static mesh_decal *get_decal(i16 index)
{
    if (index < 0 || index >= mesh_decal_data_array.high_index) return nullptr;
    return static_cast<mesh_decal *>(get_data_array_element(&mesh_decal_data_array, index));
}

void initialize_mesh_decal_list(mesh_decal_list *list) { list->first = list->last = NONE; }

i16 new_mesh_decal(mesh_decal_list *list, u16 kind)
{
    if (!list || mesh_decal_data_array.high_index < 0) return NONE;
    i16 index = new_data_array_element(&mesh_decal_data_array);
    if (index == NONE) return NONE;
    mesh_decal *decal = get_decal(index);
    decal->kind = kind;
    decal->next = NONE;
    decal->previous = list->last;
    // Until a usable quad is set, the decal counts as covering no cells.
    decal->covered[0] = i16(MESH_DECAL_COVERS_NOTHING);
    if (mesh_decal *last = get_decal(list->last)) last->next = index;
    else list->first = index;
    list->last = index;
    return index;
}

void delete_mesh_decal(mesh_decal_list *list, i16 index)
{
    mesh_decal *decal = get_decal(index);
    if (!list || !decal) return;
    // Without a previous decal the removed one was the head, so the list's own end moves instead;
    // the tail below works the same way.
    if (mesh_decal *previous = get_decal(decal->previous)) previous->next = decal->next;
    else list->first = decal->next;
    if (mesh_decal *next = get_decal(decal->next)) next->previous = decal->previous;
    else list->last = decal->previous;
    delete_data_array_element(&mesh_decal_data_array, index);
}

// The list's ends hold together: each end names a live decal with no link beyond it.
static bool list_ends_hold(const mesh_decal_list *list)
{
    if (list->first == NONE || list->last == NONE) return list->first == list->last;
    const mesh_decal *first = get_decal(list->first), *last = get_decal(list->last);
    return first && last && first->previous == NONE && last->next == NONE;
}

void delete_mesh_decal_list(mesh_decal_list *list)
{
    // Lists without a texture are freed too, or one-frame decals would use up the array.
    if (!list || !list_ends_hold(list)) return;
    // Bounded by the array's size, in case the links loop.
    for (i32 guard = 0; list->first != NONE && guard < MAXIMUM_MESH_DECALS; guard++) {
        i16 before = list->first;
        delete_mesh_decal(list, list->first);
        // An unchanged head means the delete found no decal, so further turns would achieve
        // nothing.
        if (list->first == before) break;
    }
    initialize_mesh_decal_list(list);
}

void set_mesh_decal_quad(i16 index, const i32 corners[4][2], i16 minimum_height)
{
    mesh_decal *decal = get_decal(index);
    if (!decal) return;
    decal->minimum_height = minimum_height;
    decal->covered[0] = i16(MESH_DECAL_COVERS_NOTHING);
    i64 x0 = corners[0][0], x1 = x0, y0 = corners[0][1], y1 = y0;
    for (i32 i = 1; i < 4; i++) {
        x0 = corners[i][0] < x0 ? corners[i][0] : x0;
        x1 = corners[i][0] > x1 ? corners[i][0] : x1;
        y0 = corners[i][1] < y0 ? corners[i][1] : y0;
        y1 = corners[i][1] > y1 ? corners[i][1] : y1;
    }
    // The last vertex lies at (width - 1) × 512. Without a mesh this gives -512, so the range is
    // empty and the decal still covers nothing.
    i64 max_x = (i64(get_mesh_width()) - 1) * MESH_CELL_SIZE, max_y = (i64(get_mesh_height()) - 1) * MESH_CELL_SIZE;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > max_x) x1 = max_x;
    if (y1 > max_y) y1 = max_y;
    if (x0 > x1 || y0 > y1) return;

    // Edges in cells; a quad whose p1 or p3 sits on p0 has no texture direction.
    f32 e1x = f32(corners[1][0] - i64(corners[0][0])) / 512.0f, e1y = f32(corners[1][1] - i64(corners[0][1])) / 512.0f;
    f32 e3x = f32(corners[3][0] - i64(corners[0][0])) / 512.0f, e3y = f32(corners[3][1] - i64(corners[0][1])) / 512.0f;
    f32 l1 = e1x * e1x + e1y * e1y, l3 = e3x * e3x + e3y * e3y;
    if (!(l1 > 0.0f) || !(l3 > 0.0f)) return;

    // The low edge rounds down and the high edge up: x from 700 to 1300 covers cells 1 to 3.
    decal->covered[0] = i16(x0 >> MESH_CELL_SHIFT);
    decal->covered[1] = i16(y0 >> MESH_CELL_SHIFT);
    decal->covered[2] = i16((x1 + 511) >> MESH_CELL_SHIFT);
    decal->covered[3] = i16((y1 + 511) >> MESH_CELL_SHIFT);
    // Dividing an edge by its squared length makes u run from 0 at p0 to 1 at p1: an edge of (2,
    // 0) cells gives 0.5 per cell.
    decal->du_dx = e1x / l1;
    decal->du_dy = e1y / l1;
    decal->dv_dx = e3x / l3;
    decal->dv_dy = e3y / l3;
    // The origin is the texture coordinate at the first covered cell's corner, taken after
    // clamping, so a quad hanging over the map's edge keeps its alignment.
    f32 ox = f32(corners[0][0] - (x0 & ~i64(511))) / 512.0f, oy = f32(corners[0][1] - (y0 & ~i64(511))) / 512.0f;
    decal->origin_u = -(decal->du_dx * ox + decal->du_dy * oy);
    decal->origin_v = -(decal->dv_dx * ox + decal->dv_dy * oy);
}

void draw_mesh_decals(mesh_decal_list *list, bool, const i16 *)
{
    if (!list || !list_ends_hold(list)) return;
    i16 next = NONE;
    i32 guard = 0;
    for (i16 index = list->first; index != NONE && guard < MAXIMUM_MESH_DECALS; index = next, guard++) {
        mesh_decal *decal = get_decal(index);
        if (!decal) break;
        // Read the link first, because the decal may be deleted on the next line.
        next = decal->next;
        if (!(decal->kind & MESH_DECAL_PERSISTENT)) delete_mesh_decal(list, index);
    }
}
