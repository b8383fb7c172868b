/*
 * Loads skeletal model definitions and turns their stored blocks into checked arrays that the rest
 * of the program can index directly. A read allocates memory for each block, converts its bytes in
 * place, validates counts and indices, and fills a view of pointers into that memory;
 * postprocessing then links bones to animation bones, attachments and texture stacks. Blocks and
 * views live in a table parallel to the definitions, with the same index. Lookups therefore need a
 * ready definition, and view pointers last until that definition is reread or the models are
 * disposed of.
 */
#include "world/skeletal_models.h"

#include <cmath>
#include <cstring>

#include "core/simulation_hooks.h"
#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "render/bone_physics.h"
#include "world/skeletal_animations.h"
#include "world/skelmodel_instances.h"
#include "render/texture_stacks.h"
#include "world/local_projectile_groups.h"

static const char *const SOURCE = "skeletal_models";

static constexpr byte_swap_code skeletal_model_definition_codes[] = {
    BYTE_SWAP_GROUP, 1,
    BYTE_SWAP_4, 4, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_GROUP, MAXIMUM_SKELMODEL_BLOCKS, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, 4, BYTE_SWAP_END,
    BYTE_SWAP_END};
// The codes must add up to the size of the struct: 12 bytes of leading fields plus 16 entries of
// 16 bytes make 268. A plain number skips that many bytes, which is how run-time fields are left
// unconverted.
static_assert(byte_swap_descriptor_covers<skeletal_model_definition>(skeletal_model_definition_codes));
const byte_swap_descriptor skeletal_model_definition_descriptor = skeletal_model_definition_codes;

// "skmd_modelheader", exactly as stored models were written: its twelve LOD
// groups start at 168, eight bytes before the table that is read at 176; the
// last eight bytes of the header are not converted.
static constexpr byte_swap_code skmd_block_header_codes[] = {
    BYTE_SWAP_GROUP, 1,
    32, BYTE_SWAP_4,
    BYTE_SWAP_GROUP, 8, BYTE_SWAP_2, BYTE_SWAP_END,
    BYTE_SWAP_GROUP, 10, BYTE_SWAP_4, BYTE_SWAP_END,
    BYTE_SWAP_2, BYTE_SWAP_2, 62, 2, 4, 4,
    BYTE_SWAP_GROUP, MAXIMUM_SKELMODEL_LODS, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_4, 4, BYTE_SWAP_END,
    8,
    BYTE_SWAP_END};
// Because the groups start at 168, the second 4-byte swap of group 0 lands on 176 and turns
// first_collapsible and vertex_count around as a single word, while the skipped 4 bytes land on
// offset at 180. Moving the groups to 176 would change what is read from existing models.
static_assert(byte_swap_descriptor_covers<skmd_block_header>(skmd_block_header_codes));
const byte_swap_descriptor skmd_block_header_descriptor = skmd_block_header_codes;

static constexpr byte_swap_code skmd_bone_codes[] = {
    BYTE_SWAP_GROUP, 1,
    64, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_GROUP, 7, BYTE_SWAP_4, BYTE_SWAP_END,
    BYTE_SWAP_GROUP, 7, BYTE_SWAP_2, BYTE_SWAP_END,
    BYTE_SWAP_2, BYTE_SWAP_4,
    BYTE_SWAP_GROUP, 10, BYTE_SWAP_4, BYTE_SWAP_END,
    1, 1, 2,
    BYTE_SWAP_GROUP, 3, BYTE_SWAP_4, BYTE_SWAP_END,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<skmd_bone>(skmd_bone_codes));
const byte_swap_descriptor skmd_bone_descriptor = skmd_bone_codes;

static constexpr byte_swap_code skmd_box_codes[] = {BYTE_SWAP_GROUP, 10, BYTE_SWAP_2, BYTE_SWAP_END};
static constexpr byte_swap_code skmd_triangle_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_GROUP, 12, BYTE_SWAP_2, BYTE_SWAP_END, BYTE_SWAP_GROUP, 4, BYTE_SWAP_4, BYTE_SWAP_END,
    BYTE_SWAP_END};
static constexpr byte_swap_code skmd_lod_header_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_GROUP, 6, BYTE_SWAP_2, BYTE_SWAP_END, 24, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<skmd_collision_box>(skmd_box_codes));
static_assert(byte_swap_descriptor_covers<skmd_collision_triangle>(skmd_triangle_codes));
static_assert(byte_swap_descriptor_covers<skmd_lod_header>(skmd_lod_header_codes));
const byte_swap_descriptor skmd_collision_box_descriptor = skmd_box_codes;
const byte_swap_descriptor skmd_collision_triangle_descriptor = skmd_triangle_codes;
const byte_swap_descriptor skmd_lod_header_descriptor = skmd_lod_header_codes;

// skelmodel_postprocess is the hook that makes a loaded record usable: it reads the blocks if they
// are not there yet and resolves tags into run-time indices.
definition_group skeletal_model_definitions = {"skeletal model", 'skmd', 1, MAXIMUM_SKELMODEL_DEFINITIONS,
    i16(sizeof(skeletal_model_definition)), nullptr, skelmodel_postprocess, nullptr, nullptr,
    skeletal_model_definition_codes};

// The loaded blocks of each definition, beside the definition (which keeps
// its stored layout).
struct skelmodel_side {
    // Owned allocations, released by free_skelmodel_blocks. A slot can be filled while block_count
    // is still 0, during a read that has not finished.
    u8 *blocks[MAXIMUM_SKELMODEL_BLOCKS];
    // Pointers into the allocation in the same slot of blocks, so the two must be cleared
    // together.
    skmd_block_view views[MAXIMUM_SKELMODEL_BLOCKS];
    // Set after every block has been read and converted. Until then lookups see a model without
    // blocks.
    i16 block_count;
};
static skelmodel_side sides[MAXIMUM_SKELMODEL_DEFINITIONS];

// Entry k + 32 holds 2 to the power k. It is filled by initialize_skelmodels, so power_of_two must
// not be used before that.
static f32 powers_of_two[65];

f32 power_of_two(i32 k)
{
    // Exponents outside the table are clamped instead of refused: k = 40 gives entry 64, which is
    // 2 to the power 32, and k = -50 gives entry 0.
    if (k < -32) k = -32;
    if (k > 32) k = 32;
    return powers_of_two[k + 32];
}

static void free_skelmodel_blocks(i16 index)
{
    skelmodel_side *side = &sides[index];
    // Views are only ever written for a block just taken, and cleared with
    // it: a side without blocks has nothing to clear, which keeps the end of
    // a map from sweeping every side's views.
    bool any = side->block_count != 0;
    // Walks every slot instead of trusting block_count, because a read that failed halfway leaves
    // allocations behind while the count is still 0.
    for (u8 *&block : side->blocks) {
        if (!block) continue;
        dispose_pointer(block);
        block = nullptr;
        any = true;
    }
    if (any) std::memset(side->views, 0, sizeof(side->views));
    side->block_count = 0;
}

// Finds the index by comparing addresses, since read_skelmodel_data is handed the record and not
// its index. Gives NONE for a record that does not belong to the group.
static i16 definition_index_of(const skeletal_model_definition *definition)
{
    for (i16 i = 0; i < skeletal_model_definitions.count; i++)
        if (get_definition(&skeletal_model_definitions, i) == definition) return i;
    return NONE;
}

// Rounds up to a multiple of to, which must be a power of two for the mask to work: align(5, 4) is
// (5 + 3) with the low two bits cleared, so 8.
static constexpr u32 align(u32 value, u32 to) { return (value + to - 1) & ~(to - 1); }

// Converts one block in place and records where its arrays are. Everything a
// later step reads is checked to lie inside the block first, because counts,
// offsets and indices come from the file.
static bool convert_skelmodel_block(u8 *block, u32 size, skmd_block_view *view, const char *name)
{
    auto refuse = [name](const char *what) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "skelmodel %s is corrupted (%s).", name, what);
        return false;
    };
    std::memset(view, 0, sizeof(*view));
    // The header must be complete before it is converted, as the counts used from here on come
    // from it.
    if (size < SKMD_BLOCK_HEADER_SIZE) return refuse("block header");
    byte_swap_data("skmd_modelheader", block, SKMD_BLOCK_HEADER_SIZE, 1, skmd_block_header_codes);
    skmd_block_header *header = reinterpret_cast<skmd_block_header *>(block);
    const u32 bones = header->bone_count, vertices = header->vertex_count, lods = header->lod_count;
    if (lods < 1 || lods > u32(MAXIMUM_SKELMODEL_LODS)) return refuse("LOD count");
    // The real vertex count table has one entry for each count from the lowest to the full one. A
    // lowest count above the full one would make that length wrap around.
    if (header->lowest_vertex_count > vertices) return refuse("lowest vertex count");

    u64 at = SKMD_BLOCK_HEADER_SIZE + u64(176) * bones;
    if (at > size) return refuse("bones");
    byte_swap_data("skmd_bone", block + SKMD_BLOCK_HEADER_SIZE, 176, i32(bones), skmd_bone_codes);
    skmd_bone *bone_records = reinterpret_cast<skmd_bone *>(block + SKMD_BLOCK_HEADER_SIZE);
    // A parent must have a lower index than its bone, so bone 3 may name 0, 1, 2 or NONE. This
    // rules out cycles and makes every walk up the parents end.
    for (u32 b = 0; b < bones; b++)
        if (bone_records[b].parent != NONE && (bone_records[b].parent < 0 || u32(bone_records[b].parent) >= b))
            return refuse("bone parent");

    // The arrays follow one another without stored offsets. With 3 bones, 100 vertices, 2 boxes, 5
    // triangles and a lowest count of 40, uv is at 896, boxes at 1696, triangles at 1736, real
    // counts at 1936 and the end at 2058. Sums are in 64 bits so that large counts can't wrap past
    // the size check.
    const u64 uv = align(u32(at), 16);
    const u64 boxes = uv + u64(vertices) * 8;
    const u64 triangles = boxes + u64(header->collision_box_count) * 20;
    const u64 real_counts = triangles + u64(header->collision_triangle_count) * 40;
    const u64 end = real_counts + 2 * (u64(vertices) - header->lowest_vertex_count + 1);
    if (end > size) return refuse("arrays");
    byte_swap_array("uv coords", block + uv, i32(2 * vertices), BYTE_SWAP_4);
    byte_swap_data("complex collision boxes", block + boxes, 20, header->collision_box_count, skmd_box_codes);
    byte_swap_data("complex collision tris", block + triangles, 40, header->collision_triangle_count,
        skmd_triangle_codes);
    byte_swap_array("real vertex count", block + real_counts, i32(vertices - header->lowest_vertex_count + 1),
        BYTE_SWAP_2);
    const skmd_collision_box *box_records = reinterpret_cast<const skmd_collision_box *>(block + boxes);
    // Children must come after their box and lie inside the table, so descending through
    // first_child can't loop. A box with no children is a leaf and its first_child is not looked
    // at.
    for (i32 i = 0; i < header->collision_box_count; i++) {
        const skmd_collision_box &box = box_records[i];
        if (box.child_count < 0 || (box.child_count > 0 && (box.first_child <= i ||
            i32(box.first_child) + box.child_count > header->collision_box_count)))
            return refuse("collision box children");
    }

    view->header = header;
    view->bones = bone_records;
    view->uv = reinterpret_cast<const f32 *>(block + uv);
    view->boxes = box_records;
    view->triangles = reinterpret_cast<const skmd_collision_triangle *>(block + triangles);
    view->real_vertex_counts = reinterpret_cast<const u16 *>(block + real_counts);

    // Each LOD block is swapped in place once: they may not overlap each
    // other or the block's own arrays.
    u64 lod_starts[MAXIMUM_SKELMODEL_LODS], lod_ends[MAXIMUM_SKELMODEL_LODS];
    for (u32 k = 0; k < lods; k++) {
        skmd_lod_entry &entry = header->lods[k];
        // Vertices from a up to b can be collapsed, so edge_collapse has b - a entries; a > b
        // would make that length wrap.
        const u32 a = entry.first_collapsible, b = entry.vertex_count;
        if (a > b || b > vertices || b > u32(MAXIMUM_LOD_VERTICES)) return refuse("LOD vertex range");
        u64 lod = entry.offset;
        // The LOD header holds 32-bit fields and so needs an offset divisible by 4. Comparing lod
        // with size first keeps size - lod from wrapping.
        if (lod % 4 || lod > size || size - lod < sizeof(skmd_lod_header)) return refuse("LOD block");
        byte_swap_data("lod_header", block + lod, sizeof(skmd_lod_header), 1, skmd_lod_header_codes);
        skmd_lod_header *lod_header = reinterpret_cast<skmd_lod_header *>(block + lod);
        const u32 t = lod_header->triangle_count, w = lod_header->weight_reference_count,
                  q = lod_header->quad_vertex_count;
        if (q > u32(MAXIMUM_QUAD_VERTICES)) return refuse("quad vertices");
        // Continues the packing inside the LOD block. With lod = 2060, 3 bones, t = 2, a = 3, b =
        // 5, w = 4 and q = 8, triangles are at 2096, weights at 2108, collapse at 2114, minimum at
        // 2118, references at 2122 and counts at 2130. These end at 2135, so quads start at 2144
        // and end at 2272.
        const u64 triangle_list = lod + sizeof(skmd_lod_header);
        const u64 weights = triangle_list + 6 * u64(t);
        const u64 collapse = weights + 2 * u64(bones);
        const u64 minimum = collapse + 2 * (u64(b) - a);
        const u64 references = minimum + 2 * u64(t);
        const u64 counts = references + 2 * u64(w);
        const u64 quads = align(u32(counts + b), 16);
        if (counts + b > size || quads + 16 * u64(q) > size) return refuse("LOD arrays");
        if (lod < end) return refuse("LOD block over the model's arrays");
        // Ranges are half open: a LOD block may start exactly where another ends. Sharing even one
        // byte is refused, since the second swap would undo the first.
        for (u32 other = 0; other < k; other++)
            if (lod < lod_ends[other] && lod_starts[other] < quads + 16 * u64(q)) return refuse("LOD blocks overlap");
        lod_starts[k] = lod;
        lod_ends[k] = quads + 16 * u64(q);
        // Swapping comes before the value checks below, which need the numbers in native order.
        // The reference counts are single bytes and need no swap.
        byte_swap_array("triangles", block + triangle_list, i32(3 * t), BYTE_SWAP_2);
        byte_swap_array("weights_per_bone", block + weights, i32(bones), BYTE_SWAP_2);
        byte_swap_array("edge_collapse", block + collapse, i32(b - a), BYTE_SWAP_2);
        byte_swap_array("min_vertices_for_tri", block + minimum, i32(t), BYTE_SWAP_2);
        byte_swap_array("weight_refs", block + references, i32(w), BYTE_SWAP_2);
        byte_swap_array("skmd_quadvert", block + quads, i32(4 * q), BYTE_SWAP_4);

        skmd_lod_view &lod_view = view->lods[k];
        lod_view.header = lod_header;
        lod_view.triangles = reinterpret_cast<const u16 *>(block + triangle_list);
        lod_view.weights_per_bone = reinterpret_cast<const u16 *>(block + weights);
        lod_view.edge_collapse = reinterpret_cast<const u16 *>(block + collapse);
        lod_view.min_vertices = reinterpret_cast<const u16 *>(block + minimum);
        lod_view.weight_references = reinterpret_cast<const u16 *>(block + references);
        lod_view.reference_counts = block + counts;
        lod_view.quad_vertices = reinterpret_cast<const f32 *>(block + quads);

        for (u32 i = 0; i < 3 * t; i++)
            if (lod_view.triangles[i] >= b) return refuse("triangle vertex");
        for (u32 i = 0; i < w; i++)
            if (lod_view.weight_references[i] >= q) return refuse("weight reference");
        // Each vertex takes two entries of weight_references per counted reference, so counts of
        // 1, 2 and 1 need 8 entries. The total must fit in w, or a walk over the vertices would
        // run past the list.
        u64 reference_total = 0;
        for (u32 v = 0; v < b; v++) reference_total += 2 * u64(lod_view.reference_counts[v]);
        if (reference_total > w) return refuse("reference counts");
        // A vertex must collapse onto a lower one. Following the targets repeatedly then goes
        // strictly down and ends below a.
        for (u32 v = a; v < b; v++)
            if (lod_view.edge_collapse[v - a] >= v) return refuse("edge collapse target");
        // Each bone's quad vertices start at a multiple of 4. Counts of 3, 0 and 5 start at 0, 4
        // and 4, and the last group needs q to be at least 9. skelmodel_postprocess walks the same
        // layout and relies on this check.
        u64 running = 0;
        for (u32 bone = 0; bone < bones; bone++) {
            const u32 c = lod_view.weights_per_bone[bone];
            if (c == 0) continue;
            if (running + c > q) return refuse("weights per bone");
            running += align(c, 4);
        }
    }
    // The last LOD is marked when it has the full vertex count, nothing collapsible, and the LOD
    // before it already has all vertices too. The flag is written into the block's own converted
    // bytes, which this module owns, hence the cast.
    if (lods > 1) {
        skmd_lod_entry &last = header->lods[lods - 1];
        if (last.first_collapsible == vertices && last.vertex_count == vertices &&
            header->lods[lods - 2].vertex_count == vertices)
            const_cast<skmd_lod_header *>(view->lods[lods - 1].header)->flags |= SKMD_LOD_PN_TRIANGLES;
    }
    return true;
}

bool read_skelmodel_data(tag_handle handle, skeletal_model_definition *definition, bool preload)
{
    const i16 index = definition_index_of(definition);
    if (index == NONE) return false;
    const char *name = get_tag_name(handle);
    // Old blocks go first, so a reread doesn't leak them. From here until the end the side counts
    // as empty.
    free_skelmodel_blocks(index);
    tag_info info;
    // The count comes from the tag and indexes both the definition's entries and the side's slots,
    // so it is checked before the loop.
    if (definition->block_count > MAXIMUM_SKELMODEL_BLOCKS || !get_tag_info(handle, &info) || info.size < 0) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "skelmodel %s is corrupted (block count).", name);
        return false;
    }
    for (i32 k = 0; k < definition->block_count; k++) {
        const skmd_block_entry &entry = definition->blocks[k];
        // The size is compared with what is left after the offset instead of adding the two,
        // because the 32-bit sum could wrap and pass the test.
        if (entry.offset > u32(info.size) || entry.size > u32(info.size) - entry.offset) {
            report_error(error_file_read, SOURCE, __LINE__, "couldn't read data from skelmodel %s.", name);
            free_skelmodel_blocks(index);
            return false;
        }
        // Rounding up and adding 16 leaves at least 16 zeroed bytes after the data: 1000 stored
        // bytes get 1024. Even an empty entry gets a real allocation.
        u8 *block = static_cast<u8 *>(allocate_pointer(align(entry.size, 16) + 16));
        if (!block) {
            report_error(error_out_of_memory, SOURCE, __LINE__, "allocation failed for data from skelmodel %s.", name);
            free_skelmodel_blocks(index);
            return false;
        }
        std::memset(block, 0, align(entry.size, 16) + 16);
        // Stored before reading, so that free_skelmodel_blocks releases it on any of the failures
        // below.
        sides[index].blocks[k] = block;
        // Without preloading, a model of three blocks has blocks 0 and 1 read through
        // tag_file_read_ahead and block 2 through tag_file_read.
        const bool last = k == definition->block_count - 1;
        const bool read = last && !preload ? tag_file_read(handle, entry.offset, entry.size, block)
                                           : tag_file_read_ahead(handle, entry.offset, entry.size, block);
        if (!read) {
            report_error(error_file_read, SOURCE, __LINE__, "couldn't read data from skelmodel %s.", name);
            free_skelmodel_blocks(index);
            return false;
        }
        // Conversion swaps bytes in place, so it must run exactly once on freshly read data. The
        // reason for a refusal has already been reported there.
        if (!convert_skelmodel_block(block, entry.size, &sides[index].views[k], name)) {
            free_skelmodel_blocks(index);
            return false;
        }
    }
    sides[index].block_count = i16(definition->block_count);
    return true;
}

// A tag of another group through the registry: -1, silently, when the group
// is not there.
static i16 load_from_group(tag group_tag, tag subgroup_tag)
{
    // Both values stand for no tag, so neither reaches the registry.
    if (subgroup_tag == NONE_TAG || subgroup_tag == 0) return NONE;
    definition_group *group = find_definition_group(group_tag);
    if (!group || group->count < 0) return NONE;
    return get_definition_index(group, subgroup_tag);
}

// Returns 1 when the record is ready and 0 when its blocks could not be read. Running it again on
// loaded blocks is allowed: it resets each run-time index before looking it up and doesn't convert
// the bytes again.
i32 skelmodel_postprocess(definition_group *group, i16 index, tag_handle handle, void *record)
{
    skeletal_model_definition *definition = static_cast<skeletal_model_definition *>(record);
    // Blocks from a preload are kept if their count still matches. A model with no blocks has
    // nothing in slot 0, so that slot is tested for nonzero counts alone.
    if (!(group->definition_flags[index] & DEFINITION_PRELOADED) || sides[index].block_count != definition->block_count ||
        (definition->block_count > 0 && !sides[index].blocks[0])) {
        if (!read_skelmodel_data(handle, definition, false)) return 0;
    }
    if (definition->block_count > MAXIMUM_SKELMODEL_BLOCKS) return 0;
    const i16 set = definition->animations_tag == NONE_TAG ? NONE : load_skeletal_animations(definition->animations_tag, false);
    // Stored one higher so that 0 can mean none: set 4 is kept as 5, and
    // get_skelmodel_animation_set takes the 1 off again.
    definition->animations = set == NONE ? 0 : u32(set) + 1;
    const skan_set *animations = get_skeletal_animation_set(set);

    for (i32 k = 0; k < sides[index].block_count; k++) {
        skmd_block_view &view = sides[index].views[k];
        skmd_block_header *header = const_cast<skmd_block_header *>(view.header);
        skmd_bone *bones = const_cast<skmd_bone *>(view.bones);
        for (u32 b = 0; b < header->bone_count; b++) {
            skmd_bone &bone = bones[b];
            bone.animation_bone = NONE;
            // Names are compared over all 64 bytes, including whatever follows a terminator. The
            // first match wins, and without a set or a match the bone keeps NONE and uses its rest
            // pose.
            for (u32 s = 0; animations && s < skan_bone_count(animations); s++)
                if (std::memcmp(skan_get_bone(animations, s)->name, bone.name, 64) == 0) {
                    bone.animation_bone = i16(s);
                    break;
                }
            bone.attachment = NONE;
            if (bone.attachment_tag != NONE_TAG) {
                // The low two flag bits choose the group that the tag is looked up in. The
                // remaining value, 3, leaves the attachment at NONE.
                switch (bone.flags & SKMD_ATTACHMENT_KIND_MASK) {
                case SKMD_ATTACH_MODEL: bone.attachment = load_from_group('skmd', bone.attachment_tag); break;
                case SKMD_ATTACH_LOCAL_LIGHT: bone.attachment = load_from_group('loli', bone.attachment_tag); break;
                case SKMD_ATTACH_LOCAL_PROJECTILE_GROUP:
                    bone.attachment = load_from_group('lpgr', bone.attachment_tag);
                    break;
                default: break;
                }
            }
        }
        for (u32 l = 0; l < header->lod_count; l++) {
            const skmd_lod_view &lod = view.lods[l];
            f32 *quads = const_cast<f32 *>(lod.quad_vertices);
            u32 running = 0;
            for (u32 b = 0; b < header->bone_count; b++) {
                const u32 c = lod.weights_per_bone[b];
                // Replaces infinities and NaNs with 1.0, so they don't spread through later
                // arithmetic. With counts 3 and 5 the second bone starts at quad vertex 4 and
                // covers floats 16 to 35; the unused vertex 3 is left alone.
                for (u32 m = 0; m < 4 * c; m++)
                    if (!std::isfinite(quads[4 * running + m])) quads[4 * running + m] = 1.0f;
                running += align(c, 4);
            }
        }
        header->texture_stack = get_texture_stack(header->texture_stack_tag, false);
    }
    return 1;
}

void mark_skeletal_model_dependencies(i16 index, i32 argument)
{
    if (index < 0 || index >= skeletal_model_definitions.count || !skeletal_model_definitions.definition_flags) return;
    u16 &flags = skeletal_model_definitions.definition_flags[index];
    // Set while this model is on the call path, so models that attach each other don't recurse
    // forever. It is cleared at the end, which means a model reached by two separate paths is
    // walked twice.
    if (flags & DEFINITION_VISITING) return;
    flags |= DEFINITION_VISITING;
    for (i32 k = 0; k < sides[index].block_count; k++) {
        const skmd_block_view &view = sides[index].views[k];
        // hook: the skins are the drawing's.
        mark_texture_stack_skins(view.header->texture_stack, argument);
        for (u32 b = 0; b < view.header->bone_count; b++) {
            const skmd_bone &bone = view.bones[b];
            if (bone.attachment == NONE) continue;
            if ((bone.flags & SKMD_ATTACHMENT_KIND_MASK) == SKMD_ATTACH_MODEL)
                mark_skeletal_model_dependencies(bone.attachment, argument);
            else if ((bone.flags & SKMD_ATTACHMENT_KIND_MASK) == SKMD_ATTACH_LOCAL_PROJECTILE_GROUP)
                mark_local_projectile_group_dependencies(bone.attachment, argument);
        }
    }
    flags &= u16(~DEFINITION_VISITING);
}

const skmd_block_view *get_skelmodel_block(i16 index, i16 block)
{
    // The definition must be ready, not merely have blocks. Callers pass NONE for a model without
    // blocks and get null back.
    if (!get_skelmodel_definition(index) || block < 0 || block >= sides[index].block_count) return nullptr;
    return &sides[index].views[block];
}

i16 get_skelmodel_block_count(i16 index)
{
    return get_skelmodel_definition(index) ? sides[index].block_count : 0;
}

i32 get_skelmodel_animation_count(i16 index)
{
    const skan_set *set = get_skeletal_animation_set(get_skelmodel_animation_set(index));
    return set ? i32(skan_animation_count(set)) : 0;
}

void initialize_skelmodels()
{
    allocate_data_array_with_identifiers(&skelmodel_data_array);
    allocate_definitions(&skeletal_model_definitions);
    // Fills all 65 entries; ldexp gives exact powers of two.
    for (i32 k = -32; k <= 32; k++) powers_of_two[k + 32] = std::ldexp(1.0f, k);
}

void initialize_skelmodels_for_new_map()
{
    // hook: the drawing's detail starts again from the display options with each map.
    run_hook(&simulation_hooks::reset_skelmodel_detail);
    make_data_array_valid(&skelmodel_data_array);
    make_definitions_valid(&skeletal_model_definitions);
}

void dispose_skelmodels()
{
    make_data_array_invalid(&skelmodel_data_array);
    // Goes through every possible side and not just the definitions in use; an empty side costs a
    // scan of its 16 slots.
    for (i16 i = 0; i < MAXIMUM_SKELMODEL_DEFINITIONS; i++) free_skelmodel_blocks(i);
    make_definitions_invalid(&skeletal_model_definitions);
}
