/*
 * Keeps textured quads in doubly linked lists, whose links are indices into one shared data array,
 * and drapes them over the terrain as grids of triangles. A decal is appended covering nothing;
 * set_mesh_decal_quad then works out its cells and texture gradients. draw_mesh_decals walks a
 * list, adds the grids of the decals in view to the current batch, and flushes when a grid no
 * longer fits and once at the end. Decals without the persistent bit are freed during that walk,
 * whether drawn or not.
 */
#include "render/mesh_decals.h"

#include "render/main_window.h"
#include "render/opengl_state.h"
#include "world/mesh.h"

#include <cstdint>
#include <cstring>

data_array mesh_decal_data_array = {"mesh decal", MAXIMUM_MESH_DECALS, sizeof(mesh_decal), 0};

void initialize_mesh_decals() { allocate_data_array(&mesh_decal_data_array); }
void initialize_mesh_decals_for_new_map() { make_data_array_valid(&mesh_decal_data_array); }
void dispose_mesh_decals() { make_data_array_invalid(&mesh_decal_data_array); }

// Null for NONE as well as for an index past the array's used part; the linking code relies on
// this to tell that a decal has no neighbour on that side.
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
    // Keeps the decal out of drawing until set_mesh_decal_quad gives it a place.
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
    // Where there is no neighbour, the list's own end moves instead: removing the only decal sets
    // first and last to NONE. The decal must belong to this list, since its ends are changed
    // without a check.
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
        // An unchanged head means nothing was deleted, and further passes would do the same.
        if (list->first == before) break;
    }
    initialize_mesh_decal_list(list);
}

void set_mesh_decal_quad(i16 index, const i32 corners[4][2], i16 minimum_height)
{
    mesh_decal *decal = get_decal(index);
    if (!decal) return;
    decal->minimum_height = minimum_height;
    // Cleared first, so that each early return below leaves the decal undrawn instead of at its
    // former place.
    decal->covered[0] = i16(MESH_DECAL_COVERS_NOTHING);
    i64 x0 = corners[0][0], x1 = x0, y0 = corners[0][1], y1 = y0;
    for (i32 i = 1; i < 4; i++) {
        x0 = corners[i][0] < x0 ? corners[i][0] : x0;
        x1 = corners[i][0] > x1 ? corners[i][0] : x1;
        y0 = corners[i][1] < y0 ? corners[i][1] : y0;
        y1 = corners[i][1] > y1 ? corners[i][1] : y1;
    }
    i64 max_x = (i64(get_mesh_width()) - 1) * MESH_CELL_SIZE, max_y = (i64(get_mesh_height()) - 1) * MESH_CELL_SIZE;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > max_x) x1 = max_x;
    if (y1 > max_y) y1 = max_y;
    // Wholly off the map once clamped: x from -900 to -100 becomes 0 to -100.
    if (x0 > x1 || y0 > y1) return;

    // Edges in cells; a quad whose p1 or p3 sits on p0 has no texture direction.
    f32 e1x = f32(corners[1][0] - i64(corners[0][0])) / 512.0f, e1y = f32(corners[1][1] - i64(corners[0][1])) / 512.0f;
    f32 e3x = f32(corners[3][0] - i64(corners[0][0])) / 512.0f, e3y = f32(corners[3][1] - i64(corners[0][1])) / 512.0f;
    f32 l1 = e1x * e1x + e1y * e1y, l3 = e3x * e3x + e3y * e3y;
    if (!(l1 > 0.0f) || !(l3 > 0.0f)) return;

    // The start rounds down and the excluded end rounds up: x from 700 to 1100 gives first column
    // 1 and end column 3, so columns 1 and 2 are covered.
    decal->covered[0] = i16(x0 >> MESH_CELL_SHIFT);
    decal->covered[1] = i16(y0 >> MESH_CELL_SHIFT);
    decal->covered[2] = i16((x1 + 511) >> MESH_CELL_SHIFT);
    decal->covered[3] = i16((y1 + 511) >> MESH_CELL_SHIFT);
    // An edge divided by its squared length makes u grow by 1 from p0 to p1: 2 cells along x give
    // 2 / 4 = 0.5 a cell. Corner p2 counts only towards the covered box.
    decal->du_dx = e1x / l1;
    decal->du_dy = e1y / l1;
    decal->dv_dx = e3x / l3;
    decal->dv_dy = e3y / l3;
    // The offset of p0 from the first covered cell's corner may be negative where the map cuts the
    // quad: p0 at x = -512 gives ox = -1, and with du_dx 0.5 and du_dy 0 the origin's u is 0.5, so
    // the texture is cut off there, not shifted.
    f32 ox = f32(corners[0][0] - (x0 & ~i64(511))) / 512.0f, oy = f32(corners[0][1] - (y0 & ~i64(511))) / 512.0f;
    decal->origin_u = -(decal->du_dx * ox + decal->du_dy * oy);
    decal->origin_v = -(decal->dv_dx * ox + decal->dv_dy * oy);
}

// ---------------------------------------------------------------- drawing

namespace {

constexpr i32 DECAL_BATCH_VERTICES = 1024;
// Enough for every grid that fits the vertices: it has fewer cells than vertices, and a cell takes
// 6 indices.
constexpr i32 DECAL_BATCH_INDICES = DECAL_BATCH_VERTICES * 6;

struct decal_vertex {
    f32 x, y, z;
    f32 u, v;
    u32 color;
};

// Two buffers used in turn, so that the one just handed to OpenGL is not
// written while the driver may still read it.
struct decal_batch {
    decal_vertex vertices[DECAL_BATCH_VERTICES];
    u16 indices[DECAL_BATCH_INDICES];
    i32 vertex_count, index_count;
};

decal_batch batches[2];
i32 current_batch = 0;

void flush_batch(bool with_colors)
{
    decal_batch &batch = batches[current_batch];
    if (batch.index_count > 0) {
        opengl_set_vertex_array(3, GL_FLOAT, sizeof(decal_vertex), &batch.vertices[0].x);
        opengl_set_texcoord_array(0, 2, GL_FLOAT, sizeof(decal_vertex), &batch.vertices[0].u);
        if (with_colors) opengl_set_color_array(4, GL_UNSIGNED_BYTE, sizeof(decal_vertex), &batch.vertices[0].color);
        else opengl_clear_color_array();
        opengl_draw_elements(GL_TRIANGLES, 0, batch.vertex_count - 1, batch.index_count, GL_UNSIGNED_SHORT,
            batch.indices);
        opengl_unlock_arrays();
        current_batch ^= 1;
    }
    // After a draw this is the other buffer, which may still hold the counts of its earlier use.
    batches[current_batch].vertex_count = batches[current_batch].index_count = 0;
}

// The height a decal's corner lies at: the ground, raised to the level, and
// over the liquid when asked; never under the decal's minimum.
i32 decal_corner_height(const mesh_decal &decal, i32 x, i32 y)
{
    const mesh_cell *cell = get_mesh_cell(x, y);
    if (!cell) return decal.minimum_height;
    i32 height = cell->height;
    // A level of 50 on a height of 100 gives 151. With the raised bit a negative level is added
    // too, and -1 then adds nothing.
    if ((decal.kind & MESH_DECAL_RAISED_TO_LEVEL) || cell->level >= 0) height += cell->level + 1;
    if ((decal.kind & MESH_DECAL_ABOVE_MEDIA) && (cell->flags & CELL_MEDIA_BITS) && cell->media_height > height)
        height = cell->media_height;
    return height < decal.minimum_height ? decal.minimum_height : height;
}

void add_decal(const mesh_decal &decal, bool with_colors)
{
    const i32 x0 = decal.covered[0], y0 = decal.covered[1], x1 = decal.covered[2], y1 = decal.covered[3];
    const i32 columns = x1 - x0, rows = y1 - y0;
    if (columns <= 0 || rows <= 0) return;
    // A grid over what one buffer holds is never drawn.
    const i64 vertex_count = i64(columns + 1) * (rows + 1);
    // 31 × 31 cells make 32 × 32 = 1024 vertices and just fit; 32 × 32 cells make 1089 and do not.
    if (vertex_count > DECAL_BATCH_VERTICES) return;
    if (batches[current_batch].vertex_count + vertex_count > DECAL_BATCH_VERTICES) flush_batch(with_colors);
    // Taken after the flush, which may have switched buffers.
    decal_batch &batch = batches[current_batch];
    const u16 first = u16(batch.vertex_count);
    for (i32 j = 0; j <= rows; j++)
        for (i32 i = 0; i <= columns; i++) {
            decal_vertex &vertex = batch.vertices[batch.vertex_count++];
            vertex.x = f32(x0 + i);
            vertex.y = f32(y0 + j);
            vertex.z = f32(decal_corner_height(decal, x0 + i, y0 + j)) / 512.0f;
            // Cells reach past the quad's edges, so u and v may leave 0..1 here; they stay
            // unclamped to keep the gradient even across the triangles.
            vertex.u = decal.origin_u + decal.du_dx * f32(i) + decal.du_dy * f32(j);
            vertex.v = decal.origin_v + decal.dv_dx * f32(i) + decal.dv_dy * f32(j);
            vertex.color = decal.color;
        }
    const u16 stride = u16(columns + 1);
    for (i32 j = 0; j < rows; j++)
        for (i32 i = 0; i < columns; i++) {
            // Corners a and b lie on row j, c and d on row j + 1. With 2 columns the stride is 3,
            // so cell 1, 1 has the vertices 4, 5, 7 and 8 after first.
            const u16 a = u16(first + j * stride + i), b = u16(a + 1), c = u16(a + stride), d = u16(c + 1);
            u16 *out = batch.indices + batch.index_count;
            // The terrain's own diagonal, so the decal lies on its triangles.
            if ((((x0 + i) ^ (y0 + j)) & 1) == 0) {
                const u16 triangles[6] = {a, b, d, a, d, c};
                std::memcpy(out, triangles, sizeof(triangles));
            } else {
                const u16 triangles[6] = {a, b, c, b, d, c};
                std::memcpy(out, triangles, sizeof(triangles));
            }
            batch.index_count += 6;
        }
}

bool decal_outside(const mesh_decal &decal, const i16 *visible_cells)
{
    if (u16(decal.covered[0]) == MESH_DECAL_COVERS_NOTHING) return true;
    if (!visible_cells) return false;
    // Ends are excluded on both sides, so boxes that only touch do not overlap: an end column of 6
    // is outside a view that starts at 6.
    return decal.covered[2] <= visible_cells[0] || decal.covered[3] <= visible_cells[1] ||
           decal.covered[0] >= visible_cells[2] || decal.covered[1] >= visible_cells[3];
}

}  // namespace

void draw_mesh_decals(mesh_decal_list *list, bool with_colors, const i16 *visible_cells)
{
    if (!list || !list_ends_hold(list)) return;
    // A list without a texture draws nothing but still lets its one-frame decals go.
    const bool drawing = list->texture && opengl_context_exists();
    if (drawing) {
        // Blending and the texture's mode are the owner's to choose.
        opengl_set_alpha_test(GL_GREATER, 1.0f / 256.0f);
        // Decals leave the depth buffer as it is, and equal depth passes because they can lie on
        // the ground itself.
        opengl_set_depth(GL_FALSE, GL_LEQUAL);
        opengl_set_cull(-1);
        opengl_set_texture(0, list->texture);
        opengl_set_texture(1, nullptr);
        opengl_clear_color_array();
        batches[current_batch].vertex_count = batches[current_batch].index_count = 0;
    }
    i16 next = NONE;
    i32 guard = 0;
    for (i16 index = list->first; index != NONE && guard < MAXIMUM_MESH_DECALS; index = next, guard++) {
        mesh_decal *decal = get_decal(index);
        if (!decal) break;
        // Read now, since the decal may be freed below.
        next = decal->next;
        if (drawing && !decal_outside(*decal, visible_cells)) add_decal(*decal, with_colors);
        // add_decal has copied what the batch needs, so the decal can go before the batch is
        // drawn.
        if (!(decal->kind & MESH_DECAL_PERSISTENT)) delete_mesh_decal(list, index);
    }
    if (drawing) {
        flush_batch(with_colors);
        opengl_clear_color_array();
        opengl_clear_texcoord_array(0);
    }
}
