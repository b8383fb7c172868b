// The `model "<source>"` kind: a 'skmd' skeletal model from a readable list
// of blocks, bones, vertices, triangles and collision shapes.
//
//   animations '<skan tag>'             the model's animation set (none by default)
//   block "<name>" <block fields...>    starts a block: texture_stack_tag, default_scale,
//                                       extents (nine), scale_multiplier, scale_shift,
//                                       weight, two_sided 1
//   bone "<name>" <bone fields...>      parent, rest_rotation (x y z w), rest_position,
//                                       flags, attachment_tag, shadow_start/end/width
//   vertex <bone> <x y z> <nx ny nz> <u v>   a vertex bound to one bone, in the bone's frame
//   triangle <a> <b> <c>
//   box <min x y z> <max x y z> [<first child> <child count>]
//   collision_triangle <x0 y0 z0 x1 y1 z1 x2 y2 z2>
//   lowest <n>                          adds a collapsing level of detail down to n vertices
//   collapse <vertex> <target>          its collapse target (below the vertex; 0 when not given)
// Solid shapes, each adding its vertices and triangles to the block (every
// vertex of a shape takes the texture point its swatch names, so that a
// model painted from a palette texture keeps its colours flat):
//   swatch "<name>" <u v>               names a point of the texture
//   cuboid <bone> <x0 y0 z0> <x1 y1 z1> "<swatch>"
//                                       an axis-aligned box; its underside is left out
//                                       unless it floats (z0 above 0 in the bone's frame)
//   frustum <bone> <sides> <x y z> <axis> <length> <r0> <r1> "<swatch>"
//                                       a cone or truncated cone from (x y z) along axis
//                                       x, y or z (length may be negative), radius r0 at
//                                       its base and r1 at its end, smoothly lit; its
//                                       ends are closed where their radius is not 0,
//                                       but for one facing straight down and both
//                                       of one hanging down along z
//   gable <bone> <x0 y0> <x1 y1> <eaves> <ridge> "<swatch>"
//                                       a roof over the rectangle, its ridge along x
//   quad <bone> <x y z> x4 "<swatch>"   one flat four-cornered face (a flag, a blade)
// The kit derives the quad vertices (x, y, z, 1) and (nx, ny, nz, 0) of each
// vertex under its bone, the weight references, the reference counts and the
// vertex count table.
#include "kit/data_kinds.h"
#include "kit/record_fields.h"

#include "world/skeletal_models.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

static const kit_field header_fields[] = {
    KIT_FIELD(skmd_block_header, texture_stack_tag, kit_field_tag),
    KIT_FIELD(skmd_block_header, scale_multiplier, kit_field_u16),
    KIT_FIELD(skmd_block_header, scale_shift, kit_field_u16),
    KIT_FIELD(skmd_block_header, default_scale, kit_field_f32),
    KIT_FIELD(skmd_block_header, extents, kit_field_i32),
};
static const kit_field bone_fields[] = {
    KIT_FIELD(skmd_bone, flags, kit_field_u32),
    KIT_FIELD(skmd_bone, parent, kit_field_i16),
    KIT_FIELD(skmd_bone, rest_rotation, kit_field_f32),
    KIT_FIELD(skmd_bone, rest_position, kit_field_f32),
    KIT_FIELD(skmd_bone, attachment_tag, kit_field_tag),
    KIT_FIELD(skmd_bone, shadow_start, kit_field_f32),
    KIT_FIELD(skmd_bone, shadow_end, kit_field_f32),
    KIT_FIELD(skmd_bone, shadow_width, kit_field_f32),
};

static const kit_record &header_record()
{
    static const kit_record record{'skmd', "skmd_modelheader", sizeof(skmd_block_header), skmd_block_header_descriptor,
        header_fields, i32(count_of(header_fields))};
    return record;
}
static const kit_record &bone_record()
{
    static const kit_record record{'skmd', "skmd_bone", sizeof(skmd_bone), skmd_bone_descriptor, bone_fields,
        i32(count_of(bone_fields))};
    return record;
}

struct kit_vertex {
    i32 bone;
    f32 position[3], normal[3], uv[2];
};
struct kit_block {
    std::string name;
    std::vector<u8> header;  // host order
    u16 weight = 1, flags = 0;
    std::vector<std::vector<u8>> bones;
    std::vector<kit_vertex> vertices;
    std::vector<u16> triangles;
    std::vector<skmd_collision_box> boxes;
    std::vector<skmd_collision_triangle> collision;
    i32 lowest = -1;
    std::vector<std::pair<i32, i32>> collapses;
    std::vector<std::pair<std::string, std::array<f32, 2>>> swatches;
};

// ---- solid shapes ----

// The shapes are worked out with outward normals; a model stores them
// pointing into its surface, as the vertex lighting takes them (a face is lit
// where its stored normal runs with the light).
static void shape_vertex(kit_block *block, i32 bone, const f32 p[3], const f32 n[3], const f32 uv[2])
{
    block->vertices.push_back({bone, {p[0], p[1], p[2]}, {-n[0], -n[1], -n[2]}, {uv[0], uv[1]}});
}

static void unit_normal(f32 n[3])
{
    const f32 length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0)
        for (i32 i = 0; i < 3; i++) n[i] /= length;
}

// A flat face of four corners in order round it, lit by its own normal.
static void add_face(kit_block *block, i32 bone, const f32 corners[4][3], const f32 uv[2])
{
    const f32 a[3] = {corners[1][0] - corners[0][0], corners[1][1] - corners[0][1], corners[1][2] - corners[0][2]};
    const f32 b[3] = {corners[2][0] - corners[0][0], corners[2][1] - corners[0][1], corners[2][2] - corners[0][2]};
    f32 n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    unit_normal(n);
    const u16 first = u16(block->vertices.size());
    for (i32 k = 0; k < 4; k++) shape_vertex(block, bone, corners[k], n, uv);
    block->triangles.insert(block->triangles.end(), {first, u16(first + 1), u16(first + 2), first, u16(first + 2),
                                                        u16(first + 3)});
}

static void add_triangle_face(kit_block *block, i32 bone, const f32 corners[3][3], const f32 uv[2])
{
    const f32 quad[4][3] = {{corners[0][0], corners[0][1], corners[0][2]}, {corners[1][0], corners[1][1], corners[1][2]},
        {corners[2][0], corners[2][1], corners[2][2]}, {corners[2][0], corners[2][1], corners[2][2]}};
    add_face(block, bone, quad, uv);
    block->vertices.pop_back();
    block->triangles.resize(block->triangles.size() - 3);
}

static void add_cuboid(kit_block *block, i32 bone, const f32 lo[3], const f32 hi[3], const f32 uv[2])
{
    const f32 x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
    const f32 faces[6][4][3] = {
        {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},  // top
        {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},  // +x
        {{x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}},  // -x
        {{x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}},  // +y
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},  // -y
        {{x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}},  // underside
    };
    const i32 count = z0 > 0.0f ? 6 : 5;
    for (i32 f = 0; f < count; f++) add_face(block, bone, faces[f], uv);
}

// Axis a of a frustum and the two axes across it, in right-handed order.
static void frustum_axes(i32 a, i32 *u, i32 *v)
{
    *u = (a + 1) % 3;
    *v = (a + 2) % 3;
}

static void add_frustum(kit_block *block, i32 bone, i32 sides, const f32 base[3], i32 axis, f32 length, f32 r0, f32 r1,
    const f32 uv[2])
{
    i32 u, v;
    frustum_axes(axis, &u, &v);
    const f32 direction = length < 0 ? -1.0f : 1.0f;
    // The side's slope tilts its normals towards the narrow end.
    const f32 slope = std::fabs(length) > 0 ? (r0 - r1) / std::fabs(length) : 0.0f;
    const u16 first = u16(block->vertices.size());
    for (i32 k = 0; k < sides; k++) {
        const f32 angle = 6.2831853f * f32(k) / f32(sides);
        const f32 c = std::cos(angle), s = std::sin(angle);
        for (i32 end = 0; end < 2; end++) {
            const f32 r = end ? r1 : r0;
            f32 p[3] = {base[0], base[1], base[2]}, n[3] = {0, 0, 0};
            p[u] += r * c;
            p[v] += r * s;
            p[axis] += end ? length : 0.0f;
            n[u] = c;
            n[v] = s;
            n[axis] = slope * direction;
            unit_normal(n);
            shape_vertex(block, bone, p, n, uv);
        }
    }
    for (i32 k = 0; k < sides; k++) {
        const u16 a0 = u16(first + 2 * k), a1 = u16(first + 2 * k + 1);
        const u16 b0 = u16(first + 2 * ((k + 1) % sides)), b1 = u16(b0 + 1);
        // Wound outwards whichever way the frustum points.
        if (direction > 0) {
            block->triangles.insert(block->triangles.end(), {a0, b0, b1});
            if (r1 > 0) block->triangles.insert(block->triangles.end(), {a0, b1, a1});
        } else {
            block->triangles.insert(block->triangles.end(), {a0, b1, b0});
            if (r1 > 0) block->triangles.insert(block->triangles.end(), {a0, a1, b1});
        }
    }
    // The ends: one facing straight down is never seen from above, nor is
    // the top of one hanging from a joint (a limb, a skirt).
    for (i32 end = 0; end < 2; end++) {
        const f32 r = end ? r1 : r0;
        if (r <= 0 || (axis == 2 && ((end ? 1.0f : -1.0f) * direction < 0 || direction < 0))) continue;
        const u16 centre = u16(block->vertices.size());
        f32 p[3] = {base[0], base[1], base[2]}, n[3] = {0, 0, 0};
        p[axis] += end ? length : 0.0f;
        n[axis] = (end ? 1.0f : -1.0f) * direction;
        shape_vertex(block, bone, p, n, uv);
        for (i32 k = 0; k < sides; k++) {
            const f32 angle = 6.2831853f * f32(k) / f32(sides);
            f32 q[3] = {p[0], p[1], p[2]};
            q[u] += r * std::cos(angle);
            q[v] += r * std::sin(angle);
            shape_vertex(block, bone, q, n, uv);
        }
        for (i32 k = 0; k < sides; k++) {
            const u16 a = u16(centre + 1 + k), b = u16(centre + 1 + (k + 1) % sides);
            const bool outwards = (end == 1) == (direction > 0);
            if (outwards) block->triangles.insert(block->triangles.end(), {centre, a, b});
            else block->triangles.insert(block->triangles.end(), {centre, b, a});
        }
    }
}

// A roof: two slopes meeting at a ridge along x above the rectangle's middle,
// and the two gable ends under it.
static void add_gable(kit_block *block, i32 bone, f32 x0, f32 y0, f32 x1, f32 y1, f32 eaves, f32 ridge, const f32 uv[2])
{
    const f32 ym = 0.5f * (y0 + y1);
    const f32 south[4][3] = {{x0, y0, eaves}, {x1, y0, eaves}, {x1, ym, ridge}, {x0, ym, ridge}};
    const f32 north[4][3] = {{x1, y1, eaves}, {x0, y1, eaves}, {x0, ym, ridge}, {x1, ym, ridge}};
    const f32 west[3][3] = {{x0, y1, eaves}, {x0, y0, eaves}, {x0, ym, ridge}};
    const f32 east[3][3] = {{x1, y0, eaves}, {x1, y1, eaves}, {x1, ym, ridge}};
    add_face(block, bone, south, uv);
    add_face(block, bone, north, uv);
    add_triangle_face(block, bone, west, uv);
    add_triangle_face(block, bone, east, uv);
}

template <typename T>
static void append(std::vector<u8> *bytes, const T *data, std::size_t count, byte_swap_descriptor descriptor = nullptr,
    byte_swap_code code = 0)
{
    if (count == 0) return;
    std::size_t at = bytes->size();
    bytes->resize(at + sizeof(T) * count);
    std::memcpy(bytes->data() + at, data, sizeof(T) * count);
    if (descriptor) byte_swap_data("kit", bytes->data() + at, sizeof(T), i32(count), descriptor);
    if (code) byte_swap_array("kit", bytes->data() + at, i32(sizeof(T) * count / (code == BYTE_SWAP_2 ? 2 : 4)), code);
}
static void pad(std::vector<u8> *bytes, std::size_t from, std::size_t to)
{
    while ((bytes->size() - from) % to) bytes->push_back(0);
}

// One LOD block: header, arrays, reference counts, quad vertices.
static std::vector<u8> lod_bytes(const kit_block &block, i32 a, std::size_t block_start_pad)
{
    const i32 bones = i32(block.bones.size()), vertices = i32(block.vertices.size());
    std::vector<std::vector<u32>> per_bone(static_cast<std::size_t>(bones));
    for (i32 v = 0; v < vertices; v++) per_bone[std::size_t(block.vertices[std::size_t(v)].bone)].push_back(u32(v));
    std::vector<f32> quads;
    std::vector<u16> weights(std::size_t(bones), 0);
    std::vector<u16> position_ref(static_cast<std::size_t>(vertices)), normal_ref(static_cast<std::size_t>(vertices));
    for (i32 b = 0; b < bones; b++) {
        for (u32 v : per_bone[std::size_t(b)]) {
            const kit_vertex &vertex = block.vertices[v];
            position_ref[v] = u16(quads.size() / 4);
            quads.insert(quads.end(), {vertex.position[0], vertex.position[1], vertex.position[2], 1.0f});
            normal_ref[v] = u16(quads.size() / 4);
            quads.insert(quads.end(), {vertex.normal[0], vertex.normal[1], vertex.normal[2], 0.0f});
        }
        weights[std::size_t(b)] = u16(2 * per_bone[std::size_t(b)].size());
        while (quads.size() % 16) quads.push_back(0.0f);
    }
    std::vector<u16> references;
    for (i32 v = 0; v < vertices; v++) {
        references.push_back(position_ref[std::size_t(v)]);
        references.push_back(normal_ref[std::size_t(v)]);
    }
    const i32 t = i32(block.triangles.size() / 3);
    std::vector<u16> collapse;
    for (i32 v = a; v < vertices; v++) {
        u16 target = 0;
        for (const auto &pair : block.collapses)
            if (pair.first == v) target = u16(pair.second);
        collapse.push_back(target);
    }
    std::vector<u16> minimum(std::size_t(t), 0);
    for (i32 i = 0; i < t; i++)
        for (i32 c = 0; c < 3; c++)
            if (block.triangles[std::size_t(3 * i + c)] >= a)
                minimum[std::size_t(i)] = std::max<u16>(minimum[std::size_t(i)], u16(block.triangles[std::size_t(3 * i + c)] + 1));

    skmd_lod_header header = {};
    header.quad_vertex_count = u16(quads.size() / 4);
    header.triangle_count = u16(t);
    header.weight_reference_count = u16(references.size());
    std::vector<u8> bytes;
    append(&bytes, &header, 1, skmd_lod_header_descriptor);
    append(&bytes, block.triangles.data(), block.triangles.size(), nullptr, BYTE_SWAP_2);
    append(&bytes, weights.data(), weights.size(), nullptr, BYTE_SWAP_2);
    append(&bytes, collapse.data(), collapse.size(), nullptr, BYTE_SWAP_2);
    append(&bytes, minimum.data(), minimum.size(), nullptr, BYTE_SWAP_2);
    append(&bytes, references.data(), references.size(), nullptr, BYTE_SWAP_2);
    for (i32 v = 0; v < vertices; v++) bytes.push_back(1);
    while ((bytes.size() + block_start_pad) % 16) bytes.push_back(0);
    append(&bytes, quads.data(), quads.size(), nullptr, BYTE_SWAP_4);
    return bytes;
}

static std::vector<u8> block_bytes(kit_block &block)
{
    skmd_block_header *header = reinterpret_cast<skmd_block_header *>(block.header.data());
    const i32 vertices = i32(block.vertices.size());
    std::memset(header->name, 0, 32);
    std::memcpy(header->name, block.name.data(), std::min<std::size_t>(block.name.size(), 31));
    header->vertex_count = u16(vertices);
    header->bone_count = u16(block.bones.size());
    header->lowest_vertex_count = u16(block.lowest >= 0 ? block.lowest : vertices);
    header->collision_box_count = u16(block.boxes.size());
    header->collision_triangle_count = u16(block.collision.size());
    header->lod_count = u16(block.lowest >= 0 ? 2 : 1);

    std::vector<u8> bytes(SKMD_BLOCK_HEADER_SIZE, 0);
    for (std::vector<u8> &bone : block.bones) {
        kit_swap_record(bone_record(), &bone);
        bytes.insert(bytes.end(), bone.begin(), bone.end());
    }
    pad(&bytes, 0, 16);
    std::vector<f32> uv;
    for (const kit_vertex &vertex : block.vertices) uv.insert(uv.end(), {vertex.uv[0], vertex.uv[1]});
    append(&bytes, uv.data(), uv.size(), nullptr, BYTE_SWAP_4);
    append(&bytes, block.boxes.data(), block.boxes.size(), skmd_collision_box_descriptor);
    append(&bytes, block.collision.data(), block.collision.size(), skmd_collision_triangle_descriptor);
    std::vector<u16> real;
    for (i32 n = header->lowest_vertex_count; n <= vertices; n++) real.push_back(u16(n));
    append(&bytes, real.data(), real.size(), nullptr, BYTE_SWAP_2);
    for (i32 k = 0; k < header->lod_count; k++) {
        pad(&bytes, 0, 16);
        const i32 a = k == 0 ? vertices : header->lowest_vertex_count;
        header->lods[k] = {u16(a), u16(vertices), u32(bytes.size()), 0, 0};
        std::vector<u8> lod = lod_bytes(block, a, bytes.size());
        bytes.insert(bytes.end(), lod.begin(), lod.end());
    }
    kit_swap_record(header_record(), &block.header);
    std::memcpy(bytes.data(), block.header.data(), SKMD_BLOCK_HEADER_SIZE);
    pad(&bytes, 0, 16);
    return bytes;
}

bool kit_build_model_text(const std::string &text, std::vector<u8> *data, std::string *problem)
{
    tag animations = NONE_TAG;
    std::vector<kit_block> blocks;
    std::istringstream lines(text);
    std::string line;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        auto fail = [&](const std::string &what) {
            *problem = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (!kit_split_words(line, &words, &why)) return fail(why);
        if (words.empty()) continue;
        const std::string &keyword = words[0];
        std::vector<f32> numbers;
        auto read_numbers = [&](std::size_t from, std::size_t count) {
            numbers.clear();
            for (std::size_t i = from; i < words.size(); i++) {
                char *end = nullptr;
                f32 value = std::strtof(words[i].c_str(), &end);
                if (end == words[i].c_str() || *end) return false;
                numbers.push_back(value);
            }
            return numbers.size() >= count;
        };
        if (keyword == "animations") {
            i64 value;
            if (words.size() != 2 || !kit_parse_value(words[1], &value)) return fail("animations takes a tag");
            animations = tag(value);
            continue;
        }
        if (keyword == "block") {
            if (words.size() < 2 || words[1][0] != '"') return fail("block takes a quoted name");
            kit_block block;
            block.name = words[1].substr(1, words[1].size() - 2);
            block.header = kit_new_record(header_record());
            skmd_block_header *header = reinterpret_cast<skmd_block_header *>(block.header.data());
            header->default_scale = 1.0f;
            header->scale_multiplier = 1;
            blocks.push_back(block);
            std::size_t at = 2;
            while (at < words.size()) {
                if (words[at] == "weight" || words[at] == "two_sided") {
                    i64 value;
                    if (at + 1 >= words.size() || !kit_parse_value(words[at + 1], &value)) return fail(words[at] + " takes a value");
                    if (words[at] == "weight") blocks.back().weight = u16(value);
                    else blocks.back().flags = value ? 1 : 0;
                    at += 2;
                    continue;
                }
                if (!kit_set_record_field(header_record(), &blocks.back().header, words, &at, &why)) return fail(why);
            }
            continue;
        }
        if (blocks.empty()) return fail("'" + keyword + "' comes before any block");
        kit_block &block = blocks.back();
        if (keyword == "bone") {
            if (words.size() < 2 || words[1][0] != '"') return fail("bone takes a quoted name");
            std::vector<u8> bone = kit_new_record(bone_record());
            skmd_bone *record = reinterpret_cast<skmd_bone *>(bone.data());
            std::string name = words[1].substr(1, words[1].size() - 2);
            if (name.size() > 63) return fail("a bone name holds at most 63 characters");
            std::memcpy(record->name, name.data(), name.size());
            record->parent = NONE;
            record->rest_rotation[3] = 1.0f;
            record->flags = 3u << SKMD_SHADOW_AXIS_SHIFT;
            for (std::size_t at = 2; at < words.size();)
                if (!kit_set_record_field(bone_record(), &bone, words, &at, &why)) return fail(why);
            block.bones.push_back(bone);
        } else if (keyword == "vertex") {
            if (!read_numbers(1, 9) || numbers.size() != 9) return fail("vertex takes a bone, x y z, nx ny nz and u v");
            kit_vertex vertex = {i32(numbers[0]), {numbers[1], numbers[2], numbers[3]},
                {numbers[4], numbers[5], numbers[6]}, {numbers[7], numbers[8]}};
            if (vertex.bone < 0 || vertex.bone >= i32(block.bones.size())) return fail("vertex names no bone before it");
            block.vertices.push_back(vertex);
        } else if (keyword == "triangle") {
            if (!read_numbers(1, 3) || numbers.size() != 3) return fail("triangle takes three vertices");
            for (f32 n : numbers) block.triangles.push_back(u16(n));
        } else if (keyword == "box") {
            if (!read_numbers(1, 6) || (numbers.size() != 6 && numbers.size() != 8))
                return fail("box takes two corners and perhaps its first child and child count");
            skmd_collision_box box = {};
            for (i32 i = 0; i < 3; i++) box.minimum[i] = i16(numbers[std::size_t(i)]), box.maximum[i] = i16(numbers[std::size_t(i + 3)]);
            box.first_child = numbers.size() == 8 ? i16(numbers[6]) : i16(NONE);
            box.child_count = numbers.size() == 8 ? i16(numbers[7]) : 0;
            block.boxes.push_back(box);
        } else if (keyword == "collision_triangle") {
            if (!read_numbers(1, 9) || numbers.size() != 9) return fail("collision_triangle takes three corners");
            skmd_collision_triangle triangle = {};
            for (i32 i = 0; i < 9; i++) triangle.corners[i / 3][i % 3] = i16(numbers[std::size_t(i)]);
            block.collision.push_back(triangle);
        } else if (keyword == "swatch") {
            if (words.size() != 4 || words[1][0] != '"' || !read_numbers(2, 2) || numbers.size() != 2)
                return fail("swatch takes a quoted name and u v");
            block.swatches.push_back({words[1].substr(1, words[1].size() - 2), {numbers[0], numbers[1]}});
        } else if (keyword == "cuboid" || keyword == "frustum" || keyword == "gable" || keyword == "quad") {
            // The last word names the swatch; the numbers come before it.
            const std::string &last = words.back();
            if (words.size() < 3 || last[0] != '"') return fail(keyword + " ends with a quoted swatch name");
            const std::string name = last.substr(1, last.size() - 2);
            const f32 *uv = nullptr;
            for (const auto &swatch : block.swatches)
                if (swatch.first == name) uv = swatch.second.data();
            if (!uv) return fail("no swatch \"" + name + "\" in this block");
            words.pop_back();
            i32 axis = -1;
            if (keyword == "frustum" && words.size() > 6) {
                const std::string &word = words[6];
                axis = word == "x" ? 0 : word == "y" ? 1 : word == "z" ? 2 : -1;
                if (axis < 0) return fail("a frustum's axis is x, y or z");
                words.erase(words.begin() + 6);
            }
            const std::size_t wanted = keyword == "cuboid" ? 7 : keyword == "frustum" ? 8 : keyword == "gable" ? 7 : 13;
            if (!read_numbers(1, wanted) || numbers.size() != wanted) return fail(keyword + " takes " + std::to_string(wanted) + " numbers and a swatch");
            const i32 bone = i32(numbers[0]);
            if (bone < 0 || bone >= i32(block.bones.size())) return fail(keyword + " names no bone before it");
            const f32 *n = numbers.data() + 1;
            const std::size_t first_index = block.triangles.size();
            if (keyword == "cuboid") {
                add_cuboid(&block, bone, n, n + 3, uv);
            } else if (keyword == "frustum") {
                const i32 sides = i32(n[0]);
                if (sides < 3 || sides > 32) return fail("a frustum has 3 to 32 sides");
                add_frustum(&block, bone, sides, n + 1, axis, n[4], n[5], n[6], uv);
            } else if (keyword == "gable") {
                add_gable(&block, bone, n[0], n[1], n[2], n[3], n[4], n[5], uv);
            } else {
                const f32 corners[4][3] = {{n[0], n[1], n[2]}, {n[3], n[4], n[5]}, {n[6], n[7], n[8]}, {n[9], n[10], n[11]}};
                add_face(&block, bone, corners, uv);
            }
            // The shapes are built counter-clockwise seen from outside; a
            // model stores its triangles the other way round.
            for (std::size_t t = first_index; t + 2 < block.triangles.size(); t += 3)
                std::swap(block.triangles[t + 1], block.triangles[t + 2]);
            if (block.vertices.size() > 65535) return fail("a block holds at most 65535 vertices");
        } else if (keyword == "lowest") {
            if (!read_numbers(1, 1) || numbers[0] < 1) return fail("lowest takes a vertex count of at least 1");
            block.lowest = i32(numbers[0]);
        } else if (keyword == "collapse") {
            if (!read_numbers(1, 2)) return fail("collapse takes a vertex and its target");
            block.collapses.push_back({i32(numbers[0]), i32(numbers[1])});
        } else {
            return fail("unknown statement '" + keyword + "'");
        }
    }
    if (blocks.size() > std::size_t(MAXIMUM_SKELMODEL_BLOCKS)) {
        *problem = "a model holds at most 16 blocks";
        return false;
    }
    for (const kit_block &block : blocks)
        if (block.lowest > i32(block.vertices.size())) {
            *problem = "block \"" + block.name + "\": lowest is above its vertex count";
            return false;
        }

    skeletal_model_definition definition = {};
    definition.animations_tag = animations;
    definition.block_count = u16(blocks.size());
    std::vector<u8> body;
    for (std::size_t k = 0; k < blocks.size(); k++) {
        std::vector<u8> bytes = block_bytes(blocks[k]);
        const std::size_t offset = sizeof(skeletal_model_definition) + 4 + body.size();  // blocks start 16-aligned
        definition.blocks[k] = {u32(offset), u32(bytes.size()), blocks[k].flags, blocks[k].weight, 0};
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    byte_swap_data("skeletal model", &definition, sizeof(definition), 1, skeletal_model_definition_descriptor);
    data->assign(reinterpret_cast<const u8 *>(&definition), reinterpret_cast<const u8 *>(&definition) + sizeof(definition));
    data->resize(sizeof(definition) + 4, 0);
    data->insert(data->end(), body.begin(), body.end());
    return true;
}

// `include "<file>"` lines (beside the source) are replaced by the file's
// text, so that models painted from one palette share its swatch names (a
// problem's line number then counts the included lines too).
bool kit_build_model(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem)
{
    std::istringstream lines(std::string(source.begin(), source.end()));
    std::string text, line;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        if (kit_split_words(line, &words, &why) && words.size() == 2 && words[0] == "include" && words[1][0] == '"') {
            const std::string name = words[1].substr(1, words[1].size() - 2);
            std::vector<u8> file;
            if (name.find('/') != std::string::npos || !kit_read_whole_file(folder + "/" + name, &file)) {
                *problem = "line " + std::to_string(number) + ": cannot read \"" + name + "\"";
                return false;
            }
            text += std::string(file.begin(), file.end()) + "\n";
            continue;
        }
        text += line + "\n";
    }
    return kit_build_model_text(text, &tag->data, problem);
}
