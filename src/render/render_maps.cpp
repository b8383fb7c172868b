/*
 * Decides which world objects and local projectile models go into a drawn frame and how opaque
 * they are, and keeps a row index into the map's media coverage. The object pass walks blocks of
 * cells around the view, follows the object chain of each cell and lets draw_object cull, weigh
 * and queue what it finds. Projectile models arrive through a callback and share the sphere and
 * cell visibility tests. The coverage index stands apart from both: it takes its size from the
 * mesh, so the mesh has to be in place before it is built.
 */
#include "render/render_maps.h"

#include <cstring>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "render/frame.h"
#include "render/highlights.h"
#include "render/opengl_frame.h"
#include "world/skelmodel_instances.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/local_projectile_groups.h"
#include "world/mesh.h"
#include "world/objects.h"

static const char *const SOURCE = "render_maps";

object_pass_trace_procedure object_pass_trace = nullptr;

// Object flags read by the pass.
constexpr u32 OBJECT_ONLY_WHERE_SEEN = 0x4000000;
constexpr u32 OBJECT_HALF_OPACITY = 0x10000000;
constexpr u32 OBJECT_NOT_DRAWN = 0x20000000;
// Three separate bits, any of which marks the object as highlighted.
constexpr u32 OBJECT_HIGHLIGHTED = 0xC0010000;
// The object's second flag word, which carries its state bits.
constexpr u16 OBJECT_STATE_NOT_DRAWN = 0x0004;
constexpr i32 ALWAYS_DRAWN_KIND = object_kind_flag;

// The block range in render_object_pass divides by this with a shift of 4, so the two have to
// change together.
constexpr i32 BLOCK_CELLS = 16;
// Opacity for an object in a cell that was explored but is not seen now, a little over a third of
// 255.
constexpr u8 SEEN_OPACITY = 95;

// The row pointers lead either into default_region or straight into the caller's region, which is
// not copied and has to outlive the index.
static struct {
    i16 *default_region;   // owned: every row's end value alone
    const i16 **rows;      // owned: one list a row
    i32 row_count;
} coverage;

// Clearing the whole record makes a second call harmless and lets get_media_coverage_row answer
// null until the next build.
static void free_coverage()
{
    if (coverage.default_region) dispose_pointer(coverage.default_region);
    if (coverage.rows) dispose_pointer(coverage.rows);
    coverage = {};
}

// True when the region holds row_count lists, each ended by a value at or
// past end inside the region's words.
static bool region_rows_ended(const i16 *region, i32 words, i32 row_count, i32 end)
{
    // Carried on from row to row, because the lists are packed one after another. With end 80, the
    // words 10 20 80 80 hold two rows, the second of them empty; asking for a third row fails.
    i32 at = 0;
    for (i32 row = 0; row < row_count; row++) {
        while (at < words && region[at] < end) at++;
        if (at >= words) return false;
        at++;
    }
    return true;
}

void build_media_coverage_region(const i16 *region, i32 size)
{
    free_coverage();
    i32 width = get_mesh_width(), height = get_mesh_height();
    if (width <= 0 || height <= 0) return;
    i32 row_count = height * 8;
    i32 end = width * 8;  // at most 4096: a mesh is at most 512 cells wide
    // A size of 0 or less gives no words, so a region passed with it is refused.
    i32 words = size > 0 ? size / 2 : 0;

    // Checked before anything is indexed, since the loop that finds the rows below has no bound of
    // its own and would run past a region whose last row is not ended.
    if (region && !region_rows_ended(region, words, row_count, end)) {
        report_error(error_data_corrupted, SOURCE, __LINE__,
            "media coverage region of #%d bytes does not end #%d rows.", size, row_count);
        region = nullptr;
    }
    if (!region) {
        u32 bytes = u32(row_count) * sizeof(i16);
        coverage.default_region = static_cast<i16 *>(allocate_pointer(bytes));
        if (!coverage.default_region) {
            report_error(error_out_of_memory, SOURCE, __LINE__,
                "couldn't allocate #%d bytes for media coverage region", i32(bytes));
            return;
        }
        // One word is enough for a row without coverage: a reader meets the end value at once.
        for (i32 row = 0; row < row_count; row++) coverage.default_region[row] = i16(end);
        region = coverage.default_region;
    }

    u32 bytes = u32(row_count) * sizeof(const i16 *);
    coverage.rows = static_cast<const i16 **>(allocate_pointer(bytes));
    if (!coverage.rows) {
        report_error(error_out_of_memory, SOURCE, __LINE__,
            "couldn't allocate #%d bytes for media coverage row addresses", i32(bytes));
        // The default region is of no use without its row pointers, so it goes too and lookups
        // answer null.
        free_coverage();
        return;
    }
    const i16 *at = region;
    for (i32 row = 0; row < row_count; row++) {
        coverage.rows[row] = at;
        while (*at < end) at++;
        at++;
    }
    // Set last: until then the count is 0 and every row lookup is refused.
    coverage.row_count = row_count;
}

void dispose_media_coverage_region() { free_coverage(); }

// The pointer holds until the coverage is next built or disposed of.
const i16 *get_media_coverage_row(i32 row)
{
    if (!coverage.rows || row < 0 || row >= coverage.row_count) return nullptr;
    return coverage.rows[row];
}

// Bit 0: the cell was explored; bit 1: it is seen now. Outside a network game
// every cell is both.
static u8 cell_visibility_bits(i32 x, i32 y)
{
    if (!game_globals || game_globals->game_kind != game_kind_network) return 3;
    u8 bits = 0;
    // Without a permanent buffer there is no record of exploration, and the cell counts as
    // explored.
    if (!get_visibility_permanent_buffer() || get_cell_explored(x, y) != 0) bits |= 1;
    if (get_cell_visibility(x, y) & 2) bits |= 2;
    return bits;
}

// 0 culls the object; else its opacity.
static i32 object_opacity(const object_data *object, u8 visibility)
{
    // This kind skips the visibility, half opacity and invisibility rules below.
    if (object->kind == ALWAYS_DRAWN_KIND) return 255;
    i32 opacity = 255;
    if (object->flags & OBJECT_ONLY_WHERE_SEEN) {
        if (!(visibility & 1)) return 0;
        if (!(visibility & 2)) opacity = SEEN_OPACITY;
    }
    // The reductions add up: 95 is halved to 47, and an invisible unit of the local team then gets
    // 47 * 112 / 256 = 20.
    if (object->flags & OBJECT_HALF_OPACITY) opacity /= 2;
    if (object->kind == object_kind_unit) {
        const monster_data *monster = get_monster(object->owner_index);
        // An invisible unit shows faintly to its own side and not at all to others.
        if (monster && (monster->flags2 & MONSTER_FLAG2_INVISIBLE)) {
            if (monster->team != local_team_index) return 0;
            opacity = opacity * 112 / 256;
        }
    }
    return opacity;
}

// False when the sphere lies wholly beyond a plane; crossing when it reaches past one.
static bool sphere_in_view(const render_view *view, const world_point3d &p, i32 radius, bool *crossing)
{
    *crossing = false;
    // Positive distances lie outside a plane, and the shift brings them to the units of the
    // radius. For a radius of 100, 150 is culled, 50 is drawn as crossing and -200 is wholly
    // inside that plane.
    for (const clipping_plane &plane : view->planes) {
        i64 distance = (plane.d - i64(plane.a) * p.x - i64(plane.b) * p.y - i64(plane.c) * p.z) >> 11;
        if (distance > radius) return false;
        if (distance > -radius) *crossing = true;
    }
    return true;
}

// The flag tests come first as they cost least. An object without a model can still pass on to the
// highlight list, so a missing model is no reason to return.
static void draw_object(const render_view *view, i16 object_index, const object_data *object, u8 visibility)
{
    if (object->flags & (OBJECT_HIDDEN | OBJECT_NOT_DRAWN)) return;
    if (object->flags2 & OBJECT_STATE_NOT_DRAWN) return;
    bool crossing;
    if (!sphere_in_view(view, object->position, object->radius, &crossing)) return;
    i32 opacity = object_opacity(object, visibility);
    if (opacity <= 0) return;

    bool has_model = (object->flags2 & OBJECT_MODEL_BASED) && object->model_instance >= 0;
    if (has_model) queue_skelmodel(object->model_instance, crossing, u8(opacity));
    bool highlighted = (object->flags & OBJECT_HIGHLIGHTED) && !(view->flags & VIEW_NO_HIGHLIGHTS);
    if (highlighted) add_highlight(object_index);
    if (object_pass_trace && (has_model || highlighted))
        object_pass_trace({object_index, has_model ? object->model_instance : i16(-1), crossing, u8(opacity),
            highlighted});
}

void render_object_pass(const render_view *view)
{
    if (!view || !object_data_array.elements) return;
    i32 width = get_mesh_width(), height = get_mesh_height();
    if (width <= 0 || height <= 0) return;
    // Rounded up so that a partial block at the edge is visited: 100 cells make 7 blocks, and the
    // cell loops stop at the map's edge inside the last one.
    i32 blocks_wide = (width + BLOCK_CELLS - 1) / BLOCK_CELLS;
    i32 blocks_high = (height + BLOCK_CELLS - 1) / BLOCK_CELLS;
    // One block more on each side: objects standing just outside the visible
    // cells may reach into the view.
    i32 first_x = (i32(view->cell_left) - BLOCK_CELLS) >> 4, end_x = (i32(view->cell_right) + 2 * BLOCK_CELLS) >> 4;
    i32 first_y = (i32(view->cell_top) - BLOCK_CELLS) >> 4, end_y = (i32(view->cell_bottom) + 2 * BLOCK_CELLS) >> 4;
    // Cells 40 to 60 give blocks 1 up to but not including 5, which are cells 16 to 79. At the
    // map's edge the extra block falls outside and is cut off here.
    if (first_x < 0) first_x = 0;
    if (first_y < 0) first_y = 0;
    if (end_x > blocks_wide) end_x = blocks_wide;
    if (end_y > blocks_high) end_y = blocks_high;

    i32 maximum = object_data_array.maximum, count = object_data_array.count;
    for (i32 by = first_y; by < end_y; by++)
        for (i32 bx = first_x; bx < end_x; bx++)
            for (i32 y = by * BLOCK_CELLS; y < (by + 1) * BLOCK_CELLS && y < height; y++)
                for (i32 x = bx * BLOCK_CELLS; x < (bx + 1) * BLOCK_CELLS && x < width; x++) {
                    i16 index = get_first_object_in_cell(x, y);
                    if (index < 0) continue;
                    // Looked up once for the whole chain, as its objects share the cell.
                    u8 visibility = cell_visibility_bits(x, y);
                    // A broken chain that loops is walked no further than there are objects.
                    for (i32 steps = 0; index >= 0 && index < maximum && steps < count; steps++) {
                        const object_data *object = get_object(index);
                        if (!object) break;
                        draw_object(view, index, object, visibility);
                        index = object->next_in_cell;
                    }
                }
}

// Called back for each local projectile model with the view as context. An opacity below 256
// shifts down to 0 and the model is skipped.
static void queue_local_projectile_model(const local_projectile_model &particle, void *context)
{
    const render_view *view = static_cast<const render_view *>(context);
    const skelmodel *model = get_skelmodel(particle.instance);
    const u8 opacity = u8(particle.opacity >> 8);
    if (!model || opacity == 0) return;
    // 512 world units make a cell. Stricter than for objects: an explored cell that is not seen
    // now hides the model instead of fading it.
    if (particle.only_where_seen && !(cell_visibility_bits(particle.position.x >> 9, particle.position.y >> 9) & 2))
        return;
    bool crossing;
    if (!sphere_in_view(view, particle.position, model->radius, &crossing)) return;
    queue_skelmodel(particle.instance, crossing, opacity);
}

void render_local_projectile_models(const render_view *view)
{
    if (!view) return;
    // The cast only fits the view through the untyped context; the callback reads it as const
    // again.
    for_each_local_projectile_model(queue_local_projectile_model, const_cast<render_view *>(view));
}
