/*
 * Builds small skeletal models from kit source text, loads them into a throwaway world and checks
 * how they are read, refused, instantiated, attached to each other and hit by segments. The
 * fixture packs the arm map plus any extra tags, loads it and looks up the arm; a test that needs
 * its own models calls load again, which replaces the world made in SetUp. Definitions, model
 * instances and the random seed are global state, so an index taken from one world must be looked
 * up again after the next load. Only the descriptor test needs no world: it measures the byte-swap
 * tables alone.
 */
#include "world/skeletal_models.h"

#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "kit/data_kinds.h"
#include "world/skeletal_animations.h"
#include "world/skelmodel_instances.h"
#include "support/skelmodel_fixture.h"
#include "support/world_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Reads the whole log so that a failed readiness check can print the reason. A log file that does
// not exist gives an empty string.
std::string log_text()
{
    std::ifstream in("kest_log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// gtest makes a new fixture for each test, so the world and arm are never carried from one test to
// another. SetUp loads the plain arm map, and TearDown drops the world even when an assertion in
// the body failed.
class SkeletalModelsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    // Index into skeletal_model_definitions, renewed by load; it stays NONE if the world could not
    // be loaded.
    i16 arm = NONE;

    // An ASSERT returns only from the function it stands in. A failure here during SetUp keeps the
    // test body from running, but a body that calls load itself carries on after the failure is
    // recorded.
    void load(std::vector<kit_tag> extra = {})
    {
        // The old world has to go first. With the assignment alone, the new world would be
        // constructed before the old one was destroyed, and the two would overlap on the global
        // definition groups.
        world.reset();
        world = std::make_unique<test_world>(arm_map(extra), std::vector<test_object_definition>{{"body", ""}});
        ASSERT_TRUE(world->loaded) << world->problem;
        arm = get_definition_index(&skeletal_model_definitions, 'tarm');
        ASSERT_TRUE(definition_is_ready(&skeletal_model_definitions, arm)) << log_text();
    }
    void SetUp() override { load(); }
    void TearDown() override { world.reset(); }

    // The object index must be valid, because the result of get_object is dereferenced without a
    // check.
    skelmodel *model_of(i16 object) { return get_skelmodel(get_object(object)->model_instance); }
};

TEST_F(SkeletalModelsTest, ModelRoundTripsThroughTheKit)
{
    const skmd_block_view *block = get_skelmodel_block(arm, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block->header->name, "body");
    EXPECT_EQ(block->header->vertex_count, 4);
    EXPECT_EQ(block->header->bone_count, 3);
    EXPECT_EQ(block->header->lod_count, 1);
    EXPECT_EQ(block->header->default_scale, 1.0f);
    EXPECT_EQ(block->header->extents[8], 250);
    EXPECT_EQ(block->header->collision_box_count, 1);
    EXPECT_EQ(block->triangles[0].corners[1][0], 512);
    EXPECT_EQ(block->bones[2].parent, 1);
    EXPECT_EQ(block->bones[1].rest_position[2], 1.0f);
    EXPECT_EQ(block->lods[0].header->flags & SKMD_LOD_PN_TRIANGLES, 0) << "one LOD never gets the flag";
    // Quad vertices: (x, y, z, 1) then (nx, ny, nz, 0) per vertex, each bone's run padded to 4.
    EXPECT_EQ(block->lods[0].header->quad_vertex_count, 12);
    EXPECT_EQ(block->lods[0].weights_per_bone[2], 4);
    // Index 4 * q + c is component c of quad q. Bone 2's run is the last four of the 12 quads, 8
    // to 11, so 4 * 10 + 3 = 43 is the w of a position (1) and 4 * 11 + 3 = 47, the last float, is
    // the w of a normal (0).
    EXPECT_EQ(block->lods[0].quad_vertices[4 * 8 + 0], 0.0f);
    EXPECT_EQ(block->lods[0].quad_vertices[4 * 10 + 0], 0.5f);
    EXPECT_EQ(block->lods[0].quad_vertices[4 * 10 + 3], 1.0f);
    EXPECT_EQ(block->lods[0].quad_vertices[4 * 11 + 2], 1.0f);
    EXPECT_EQ(block->lods[0].quad_vertices[4 * 11 + 3], 0.0f);
    // Bones found in the set by name; the texture stack resolved.
    for (i16 b = 0; b < 3; b++) EXPECT_EQ(block->bones[b].animation_bone, b);
    EXPECT_NE(block->header->texture_stack, NONE);
    EXPECT_EQ(get_skelmodel_animation_count(arm), 5);
    EXPECT_EQ(get_skelmodel_animation_count(NONE), 0);
    EXPECT_EQ(get_skelmodel_animation_count(get_definition_index(&skeletal_model_definitions, 'tprp')), 0);
}

// A descriptor must account for every byte of its record, since a field it misses would stay in
// stored order and shift the fields after it. The 176-byte bone and the 36-byte LOD header are
// also the strides used for the patch offsets below, so a change of layout has to be made in both
// places.
TEST(SkeletalModelRecords, DescriptorsCoverTheirRecords)
{
    EXPECT_EQ(measure_byte_swap_descriptor(skeletal_model_definition_descriptor), 268);
    EXPECT_EQ(measure_byte_swap_descriptor(skmd_block_header_descriptor), SKMD_BLOCK_HEADER_SIZE);
    EXPECT_EQ(measure_byte_swap_descriptor(skmd_bone_descriptor), 176);
    EXPECT_EQ(measure_byte_swap_descriptor(skmd_collision_box_descriptor), 20);
    EXPECT_EQ(measure_byte_swap_descriptor(skmd_collision_triangle_descriptor), 40);
    EXPECT_EQ(measure_byte_swap_descriptor(skmd_lod_header_descriptor), 36);
    for (i32 i = 0; i < skan_record_layout_count; i++)
        EXPECT_EQ(measure_byte_swap_descriptor(skan_record_layouts[i].descriptor), skan_record_layouts[i].size)
            << skan_record_layouts[i].label;
}

TEST_F(SkeletalModelsTest, LastLevelOfDetailAtFullCountTakesTheFlag)
{
    // The arm has four vertices, so a lowest count of 4 adds a second level that still keeps them
    // all. Only that last level takes the flag; level 0 stays without it.
    const std::string source = std::string(arm_model) + "lowest 4\n";
    load({model_tag("flagged", 'tflg', source)});
    const i16 flagged = get_definition_index(&skeletal_model_definitions, 'tflg');
    const skmd_block_view *block = get_skelmodel_block(flagged, 0);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->header->lod_count, 2);
    EXPECT_EQ(block->lods[1].header->flags & SKMD_LOD_PN_TRIANGLES, SKMD_LOD_PN_TRIANGLES);
    EXPECT_EQ(block->lods[0].header->flags & SKMD_LOD_PN_TRIANGLES, 0);
}

// Stored-byte patching of a built model: one field changed each time.
u32 be32(const std::vector<u8> &d, std::size_t at)
{
    // Each byte is widened to u32 before its shift. A plain u8 would be promoted to a signed int,
    // and a byte of 0x80 or more shifted by 24 would not fit in it.
    return u32(d[at]) << 24 | u32(d[at + 1]) << 16 | u32(d[at + 2]) << 8 | d[at + 3];
}
// Writes the high byte first, as the kit stores its numbers: 9000 is 0x2328 and goes in as 0x23,
// 0x28.
void put16(std::vector<u8> *d, std::size_t at, u16 v) { (*d)[at] = u8(v >> 8), (*d)[at + 1] = u8(v); }

// Builds one valid model, copies its bytes once per patch, overwrites a single value in each copy
// and loads all copies together. Each must be refused on its own without stopping the world or its
// neighbours from loading.
TEST_F(SkeletalModelsTest, CorruptModelsAreRefusedOneFieldAtATime)
{
    std::vector<u8> good = model_tag("good", 'good', std::string(arm_model) + "lowest 2\ncollapse 3 1\n").data;
    // The offset of the first block is stored big-endian at byte 12. The later positions are built
    // on it, so they follow the block if the header before it grows.
    const std::size_t block = be32(good, 12);
    // The LOD table is converted eight bytes early: entry 0's a and b are stored
    // as one reversed u32 (b first), its offset as raw host bytes.
    u32 lod0;
    // Copied with memcpy because this offset is kept in host order, unlike the fields read through
    // be32, and because the bytes may not be aligned for a u32.
    std::memcpy(&lod0, good.data() + block + 180, 4);
    const std::size_t lod = block + lod0;
    // Sizes the arrays behind the 36-byte LOD header: 6 bytes for each of the t triangles, then
    // one u16 per bone, which puts the counts of the three bones at weights + 0, 2 and 4.
    const u16 t = u16(good[lod + 4] << 8 | good[lod + 5]);
    const std::size_t weights = lod + 36 + 6 * t;
    u32 lod1;
    std::memcpy(&lod1, good.data() + block + 196, 4);
    const std::size_t collapse = block + lod1 + 36 + 6 * t + 2 * 3;
    // The values sit just past a limit where the arm has one: vertex 4 when the vertices are 0 to
    // 3, count 5 when there are four, and weight reference 12 when the quad vertices end at 11.
    // The value 0x0505 sets two neighbouring bytes to 5 with one write.
    struct patch {
        const char *what;
        std::size_t at;
        u16 value;
    } patches[] = {
        {"block count", 8, 17},
        {"LOD count 0", block + 42, 0},
        {"LOD count 13", block + 42, 13},
        {"a above b", block + 178, 5},
        {"b above the vertices", block + 176, 5},
        {"lowest above the vertices", block + 36, 5},
        {"parent after its bone", block + 368 + 68, 2},
        {"triangle vertex", lod + 36, 4},
        {"weight reference", weights + 2 * 3 + 2 * t + 0, 12},
        {"weights per bone", weights + 4, 9},
        {"reference counts", weights + 6 + 2 * t + 8, 0x0505},
        {"quad vertices", lod + 0, 9000},
        {"collapse target not below", collapse, 3},
        {"box child earlier", block + 0, 0},  // placeholder, replaced below
    };
    // The collision box follows the uv coordinates: its first child (i16 at 12) pointing at itself.
    const std::size_t uv = block + ((368 + 176 * 3 + 15) & ~15);
    // Bones start at 368 and take 3 * 176 = 528 bytes, which ends at 896, already a multiple of
    // 16, so the rounding adds nothing here. Four uv pairs of 8 bytes follow, which puts the box
    // at 928 and its first child at 940. The block has a single box, so child 0 is the box itself.
    patches[count_of(patches) - 1] = {"box child earlier", uv + 8 * 4 + 12, 0};
    std::vector<kit_tag> tags;
    for (std::size_t i = 0; i < count_of(patches); i++) {
        std::vector<u8> data = good;
        put16(&data, patches[i].at, patches[i].value);
        // This case needs a second value, a 1 in the two bytes after the child index. The label is
        // wrapped in a std::string because comparing two char pointers would compare addresses,
        // not text.
        if (std::string(patches[i].what) == "box child earlier") put16(&data, patches[i].at + 2, 1);
        // Adding i changes only the last character of the tag: '0' is 0x30, so patch 13 gives 0x3D
        // and nothing carries into the letters before it. The lookup below must form the tag in
        // the same way.
        tags.push_back(make_kit_tag('skmd', "bad " + std::to_string(i), data, tag('bad0' + i)));
    }
    // The unpatched bytes are loaded beside the copies. If they were refused too, the refusals
    // would prove nothing about the patched fields.
    tags.push_back(make_kit_tag('skmd', "good", good, 'good'));
    load(tags);
    EXPECT_TRUE(definition_is_ready(&skeletal_model_definitions, get_definition_index(&skeletal_model_definitions, 'good')));
    for (std::size_t i = 0; i < count_of(patches); i++) {
        // Drops what the previous refusal recorded, so that each case starts without a pending
        // error.
        clear_error();
        const i16 index = get_definition_index(&skeletal_model_definitions, tag('bad0' + i));
        EXPECT_FALSE(definition_is_ready(&skeletal_model_definitions, index)) << patches[i].what;
        // A refused definition keeps its index, so callers can still pass it on; creating an
        // instance from it must give NONE.
        EXPECT_EQ(new_skelmodel(index, nullptr, nullptr, nullptr, nullptr, false), NONE) << patches[i].what;
        EXPECT_EQ(get_skelmodel_animation_count(index), 0);
    }
    clear_error();
}

TEST_F(SkeletalModelsTest, InstancesTakeTheirOwnersExtentsAndBounds)
{
    const i16 object = arm_object(*world, arm);
    ASSERT_NE(object, NONE);
    const skelmodel *model = model_of(object);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->owner, object);
    EXPECT_EQ(model->flags & SKELMODEL_OWNER_OBJECT, SKELMODEL_OWNER_OBJECT);
    // isqrt(100² + (250 - -30)² / 4) = isqrt(29600) = 172.
    EXPECT_EQ(model->radius, 172);
    EXPECT_EQ(get_object(object)->radius, 172);
    // These two are not the -30 and 250 behind the radius: the object gets a separate pair of
    // extents from the model.
    EXPECT_EQ(get_object(object)->lower_extent, -10);
    EXPECT_EQ(get_object(object)->upper_extent, 200);

    // A child's radius counts twice in its parent's.
    const i16 prop = new_skelmodel(get_definition_index(&skeletal_model_definitions, 'tprp'), nullptr, nullptr, nullptr,
        nullptr, false);
    ASSERT_NE(prop, NONE);
    attach_skelmodel_to_parent(prop, get_object(object)->model_instance, 2);
    EXPECT_EQ(get_skelmodel(prop)->scale, 1.0f);
    // The model pointer was taken before the child existed and is read again here, so this also
    // shows that attaching updates the parent's record in place.
    EXPECT_EQ(model->radius, 172 + 2 * get_skelmodel(prop)->radius);

    // Deleting the owner's instance deletes its subtree and clears the owner.
    const i16 instance = get_object(object)->model_instance;
    // The index is kept in a local because the delete resets the object's model_instance to NONE,
    // after which the object could no longer name the instance to check.
    delete_skelmodel(instance);
    EXPECT_EQ(get_skelmodel(instance), nullptr);
    EXPECT_EQ(get_skelmodel(prop), nullptr);
    EXPECT_EQ(get_object(object)->model_instance, NONE);
}

TEST_F(SkeletalModelsTest, ChoicesAndDrawsOfNewInstances)
{
    // Two weighted blocks: a given choice draws nothing and is kept; none draws once globally.
    const std::string two_blocks = std::string(prop_model) + "block \"other\" weight 3\nbone \"b\"\n";
    load({model_tag("two blocks", 'ttwo', two_blocks)});
    const i16 two = get_definition_index(&skeletal_model_definitions, 'ttwo');
    // The counter picks the entry of blocks to use and moves on by one per instance. The first
    // call reads blocks[0] = 1 and the second reads blocks[1] = NONE, which asks for a draw.
    i16 blocks[4] = {1, NONE, 7, 0}, variants[4] = {0, 0, 0, 0}, counter = 0;
    u32 seed = get_global_random_seed();
    i16 chosen = new_skelmodel(two, blocks, variants, &counter, nullptr, false);
    ASSERT_NE(chosen, NONE);
    EXPECT_EQ(get_skelmodel(chosen)->block, 1);
    EXPECT_EQ(get_global_random_seed(), seed);
    EXPECT_EQ(counter, 1);
    i16 drawn = new_skelmodel(two, blocks, variants, &counter, nullptr, false);
    // The seed is compared instead of the block, since a draw may land on either block but always
    // moves the seed.
    EXPECT_NE(get_global_random_seed(), seed);
    EXPECT_EQ(blocks[1], get_skelmodel(drawn)->block) << "the choice is written back";
    seed = get_global_random_seed();
    // With the last argument true the global seed must stay as it is, so that instances made only
    // for display do not disturb the draws of the others.
    i16 local = new_skelmodel(two, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(get_global_random_seed(), seed) << "a visual instance draws locally";
    EXPECT_EQ(get_skelmodel(local)->flags & SKELMODEL_LOCAL_RANDOM, SKELMODEL_LOCAL_RANDOM);
    // One block of weight 0: no draw at all.
    seed = get_global_random_seed();
    new_skelmodel(get_definition_index(&skeletal_model_definitions, 'tprp'), nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(get_global_random_seed(), seed);
}

TEST_F(SkeletalModelsTest, SelfAttachingModelsStopAtTheFirstRepeat)
{
    const std::string self = std::string(prop_model) + "bone \"again\" attachment_tag 'tslf'\n";
    const std::string a = std::string(prop_model) + "bone \"to b\" attachment_tag 'tmub'\n";
    const std::string b = std::string(prop_model) + "bone \"to a\" attachment_tag 'tmua'\n";
    // The first model names itself as attachment, and the other two name each other, so following
    // the tags blindly would never end.
    load({model_tag("self", 'tslf', self), model_tag("mutual a", 'tmua', a), model_tag("mutual b", 'tmub', b)});
    const i16 count_before = skelmodel_data_array.count;
    const i16 instance = new_skelmodel(get_definition_index(&skeletal_model_definitions, 'tslf'), nullptr, nullptr,
        nullptr, nullptr, false);
    ASSERT_NE(instance, NONE);
    EXPECT_EQ(get_skelmodel(instance)->first_child, NONE);
    const i16 mutual = new_skelmodel(get_definition_index(&skeletal_model_definitions, 'tmua'), nullptr, nullptr,
        nullptr, nullptr, false);
    ASSERT_NE(mutual, NONE);
    const i16 child = get_skelmodel(mutual)->first_child;
    ASSERT_NE(child, NONE);
    EXPECT_EQ(get_skelmodel(child)->first_child, NONE);
    // One instance for the self-attaching model plus two for the mutual pair, a and its child b.
    // The a that b asks for would repeat a model already in the chain and is not made.
    EXPECT_EQ(skelmodel_data_array.count, count_before + 3);

    // The dependency walk ends on the cycle and leaves no model marked.
    mark_skeletal_model_dependencies(get_definition_index(&skeletal_model_definitions, 'tmua'), 0);
    // A visiting bit left set would make a later walk take the model for one already in progress
    // and skip it, hence the check over every definition below.
    mark_skeletal_model_dependencies(get_definition_index(&skeletal_model_definitions, 'tslf'), 0);
    mark_skeletal_model_dependencies(NONE, 0);
    for (i16 i = 0; i < skeletal_model_definitions.count; i++)
        EXPECT_EQ(skeletal_model_definitions.definition_flags[i] & DEFINITION_VISITING, 0);
}

TEST_F(SkeletalModelsTest, FullArrayGivesNone)
{
    i16 last = NONE;
    // Makes one attempt more than the array has places, so the last must fail even if it started
    // empty; instances that already exist only make the failure come sooner.
    for (i32 i = 0; i <= MAXIMUM_SKELMODELS; i++) {
        last = new_skelmodel(arm, nullptr, nullptr, nullptr, nullptr, true);
        if (last == NONE) break;
    }
    EXPECT_EQ(last, NONE);
    EXPECT_EQ(skelmodel_data_array.count, MAXIMUM_SKELMODELS);
}

}  // namespace

namespace {

TEST_F(SkeletalModelsTest, SegmentsHitTheCollisionTrianglesInsideTheBoxes)
{
    const i16 object = arm_object(*world, arm);
    ASSERT_NE(object, NONE);
    // Facing 0 turns model x to world y: model (100, 100, z) is world (900, 2100, z).
    struct {
        // The mapping is world x = 1000 - model y and world y = 2000 + model x. The fourth case at
        // (600, 2400) is therefore model (400, 400): it crosses the plane z = 0 but misses the
        // triangle.
        world_point3d from, to;
        i32 hit;
        world_point3d end;
    } cases[] = {
        {{900, 2100, 100}, {900, 2100, -100}, 1, {900, 2100, 0}},
        {{900, 2100, -100}, {900, 2100, 100}, 1, {900, 2100, 0}},
        {{900, 2100, 100}, {900, 2100, 50}, 0, {900, 2100, 50}},       // stops short of the plane
        {{1000 - 400, 2400, 100}, {600, 2400, -100}, 0, {600, 2400, -100}},  // beside the triangle
        {{900, 2100, 900}, {900, 2100, 700}, 0, {900, 2100, 700}},     // outside the box
    };
    for (const auto &test : cases) {
        // The end point goes in as the target and comes back as the hit. From z 100 to -100 it is
        // pulled back to z 0; on a miss it must come back unchanged.
        world_point3d end = test.to;
        world_vector3d normal = {0, 0, 0};
        EXPECT_EQ(skelmodel_segment_collision(&test.from, &end, 0, &normal, object), test.hit)
            << test.from.z << " " << test.to.z;
        EXPECT_EQ(end.x, test.end.x);
        EXPECT_EQ(end.y, test.end.y);
        EXPECT_EQ(end.z, test.end.z);
        if (test.hit) {
            EXPECT_EQ(normal.i, 0);
            EXPECT_EQ(normal.j, 0);
            // The triangle is hit from above and from below, so only the size of the normal is
            // checked, not its sign.
            EXPECT_EQ(std::abs(normal.k), 16384);
        }
    }
    world_point3d end = {900, 2100, -100};
    const world_point3d from = {900, 2100, 100};
    // Also shows that a null normal is accepted and that NONE as the object is a plain miss.
    EXPECT_EQ(skelmodel_segment_collision(&from, &end, 0, nullptr, NONE), 0);
    // A model without boxes is never hit.
    const i16 prop_object = arm_object(*world, get_definition_index(&skeletal_model_definitions, 'tprp'));
    EXPECT_EQ(skelmodel_segment_collision(&from, &end, 0, nullptr, prop_object), 0);
}

}  // namespace
