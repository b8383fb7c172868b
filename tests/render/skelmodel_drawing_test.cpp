// Models on screen: the demo soldier drawn offscreen and read back, winding,
// detail by distance, the per-frame pool, adaptive detail and picking.
#include "render/skelmodel_drawing.h"
#include "world/skelmodel_instances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/game_preferences.h"
#include "kit/data_kinds.h"
#include "world/global_light.h"
#include "render/ground_shadow_decal.h"
#include "render/opengl_frame.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "world/skeletal_models.h"
#include "render/skins.h"
#include "world/texture_stacks.h"
#include "support/gl_test_context.h"
#include "support/module_starts.h"
#include "support/skelmodel_fixture.h"
#include "support/world_fixture.h"
#include "world/local_lights.h"
#include "render/local_light_drawing.h"
#include "render/mesh_decals.h"
#include "world/objects.h"

namespace {

std::string demo_source(const std::string &path)
{
    std::vector<u8> bytes;
    EXPECT_TRUE(kit_read_whole_file(std::string(KEST_SOURCE_DIR) + "/content/" + path, &bytes)) << path;
    return std::string(bytes.begin(), bytes.end());
}

kit_tag demo_stack(const std::string &name, tag subgroup, const std::string &path)
{
    kit_tag stack = make_kit_tag('txst', name, {}, subgroup, 1);
    const std::string source = demo_source(path);
    std::string problem;
    EXPECT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()),
                               std::string(KEST_SOURCE_DIR) + "/content/models", &stack, &problem)) << problem;
    return stack;
}

// One one-sided card in the model's y-z plane, stored counter-clockwise as
// seen from +x.
const char *const card_model =
    "block \"card\" default_scale 1.0 extents 64 0 320 0 0 0 0 0 0 weight 1\n"
    "bone \"root\"\n"
    "vertex 0 0 -0.2 0 1 0 0 0 0\n"
    "vertex 0 0 0.2 0 1 0 0 1 0\n"
    "vertex 0 0 0.2 0.4 1 0 0 1 1\n"
    "vertex 0 0 -0.2 0.4 1 0 0 0 1\n"
    "triangle 0 1 2\n"
    "triangle 0 2 3\n";

// A crate of the kit's solid shapes: a box 0.4 units wide and high, and a
// cone on it, untextured.
const char *const crate_model =
    "block \"crate\" default_scale 1.0 extents 64 0 320 0 0 0 0 0 0 weight 1\n"
    "swatch \"plain\" 0 0\n"
    "bone \"root\"\n"
    "cuboid 0 -0.2 -0.2 0 0.2 0.2 0.4 \"plain\"\n"
    "frustum 0 6 0 0 0.4 z 0.3 0.2 0 \"plain\"\n";

// A post whose one bone throws a shadow along its height, 0 to 0.4 units,
// 0.1 units wide.
const char *const post_model =
    "block \"post\" default_scale 1.0 extents 64 0 320 0 0 0 0 0 0 weight 1\n"
    "bone \"root\" flags 8 shadow_start 0 shadow_end 0.4 shadow_width 0.1\n"
    "vertex 0 0 0 0 1 0 0 0 0\n";

// A strip of three quads that collapses to its first (4 vertices): the
// triangles need 0, 0, 6, 6, 8 and 8 vertices.
const char *const strip_model =
    "block \"strip\" two_sided 1 default_scale 1.0 extents 64 0 320 0 0 0 0 0 0 weight 1\n"
    "bone \"root\"\n"
    "vertex 0 0 0 0 1 0 0 0 0\n"
    "vertex 0 0 0.1 0 1 0 0 0 0\n"
    "vertex 0 0 0.1 0.1 1 0 0 0 0\n"
    "vertex 0 0 0 0.1 1 0 0 0 0\n"
    "vertex 0 0 0.2 0 1 0 0 0 0\n"
    "vertex 0 0 0.2 0.1 1 0 0 0 0\n"
    "vertex 0 0 0.3 0 1 0 0 0 0\n"
    "vertex 0 0 0.3 0.1 1 0 0 0 0\n"
    "triangle 0 1 2\n"
    "triangle 0 2 3\n"
    "triangle 1 4 5\n"
    "triangle 1 5 2\n"
    "triangle 4 6 7\n"
    "triangle 4 7 5\n"
    "lowest 4\n"
    "collapse 4 1\n"
    "collapse 5 2\n"
    "collapse 6 1\n"
    "collapse 7 2\n";

// Pale light from straight above: a card standing upright gets ramp 0's
// middle entry and the bottom of ramps 1 and 2.
const global_light_definition overhead_light = {
    {6000, 6000, 6000, 0}, {40000, 36000, 30000, 0}, {30000, 30000, 30000, 0}, {8000, 8000, 8000, 0},
    {0, 0, -65536}, {0, 0, -65536}};

class models_on_screen : public gl_test_context {
protected:
    std::unique_ptr<test_world> world;
    display_options saved_options = {};
    i16 soldier = NONE, card = NONE, strip = NONE, post = NONE;

    void SetUp() override
    {
        gl_test_context::SetUp();
        display_options *options = const_cast<display_options *>(get_display_options());
        saved_options = *options;
        options->options &= u16(~0x1);  // uncompressed skins read back as built
        options->texture_reduction = 0;
        world = std::make_unique<test_world>(
            arm_map({model_tag("soldier", 'dsol', demo_source("models/soldier.model")),
                     animations_tag("soldier moves", 'dsoa', demo_source("models/soldier.animations")),
                     demo_stack("soldier skin", 'dsks', "models/soldier_skin.txst"), model_tag("card", 'tcrd', card_model), model_tag("post", 'tpst', post_model),
                     model_tag("strip", 'tstr', strip_model),
                     model_tag("crate", 'tcra', crate_model)}),
            std::vector<test_object_definition>{{"body", ""}});
        ASSERT_TRUE(world->loaded) << world->problem;
        soldier = get_definition_index(&skeletal_model_definitions, 'dsol');
        card = get_definition_index(&skeletal_model_definitions, 'tcrd');
        strip = get_definition_index(&skeletal_model_definitions, 'tstr');
        post = get_definition_index(&skeletal_model_definitions, 'tpst');
        ASSERT_TRUE(definition_is_ready(&skeletal_model_definitions, soldier));
        set_global_light(&overhead_light);
        set_skelmodel_detail_scale(1.0f);
    }
    void TearDown() override
    {
        world.reset();
        *const_cast<display_options *>(get_display_options()) = saved_options;
        gl_test_context::TearDown();
    }

    // An orthographic camera in front of the object (along its model x axis,
    // facing it) looking back at it, one model unit (512 world units) to 480
    // pixels: screen x is the model's y (0.5 units each side), screen y the
    // height above the object.
    void look_at(const object_data *object, f32 distance = 4.0f)
    {
        fixed_matrix3x3 rotation;
        build_rotation_matrix(rotation, object->facing, 0, 0);
        const f32 ax[3] = {f32(rotation[0][0]) / 16384.0f, f32(rotation[1][0]) / 16384.0f, 0.0f};
        const f32 right[3] = {-ax[1], ax[0], 0.0f};
        const f32 o[3] = {f32(object->position.x) / 512.0f, f32(object->position.y) / 512.0f,
                          f32(object->position.z) / 512.0f};
        const f32 camera[3] = {o[0] + distance * ax[0], o[1] + distance * ax[1], o[2]};
        const i32 axis[3] = {-rotation[0][0], -rotation[1][0], 0};
        start_skelmodel_frame();
        set_skelmodel_camera(camera, axis);
        glViewport(0, 0, 640, 480);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.5 * 640.0 / 480.0, 0.5 * 640.0 / 480.0, 0.0, 1.0, 0.01, 100.0);
        const GLfloat view[16] = {right[0], 0, ax[0], 0, right[1], 0, ax[1], 0, 0, 1, 0, 0,
                                  -(right[0] * o[0] + right[1] * o[1]), -o[2], -(ax[0] * o[0] + ax[1] * o[1]) - distance,
                                  1};
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(view);
        glClearColor(0.0f, 0.0f, 0.5f, 1.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        opengl_reset_render_state();
    }
    i16 place(i16 model, u32 extra_flags = 0, const skelmodel_colors *colors = nullptr, i32 x = 4000, i32 y = 4000)
    {
        object_creation creation = test_object_creation(world->object_definition_index("body"), x, y, 0);
        creation.flags |= OBJECT_CREATION_MODEL_BASED;
        creation.model_definition = model;
        creation.model_colors = colors;
        const i16 object = new_object(&creation);
        EXPECT_NE(object, NONE);
        get_object(object)->flags |= extra_flags;
        return object;
    }
    void draw(i16 object, i16 pass = 0, u16 mask = 0x80, u16 value = 0)
    {
        const skelmodel_draw_item item = {get_object(object)->model_instance, 255, 0};
        draw_skelmodel_list(pass, mask, value, &item, 1);
        glFinish();
    }
    static std::vector<i32> pixel_at(i32 x, i32 y)
    {
        u8 rgba[4] = {0, 0, 0, 0};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }
};

constexpr i32 background[3] = {0, 0, 128};

bool is_background(const std::vector<i32> &p)
{
    return std::abs(p[0] - background[0]) <= 2 && std::abs(p[1] - background[1]) <= 2 && std::abs(p[2] - background[2]) <= 2;
}

// The spine's card spans y -0.05..0.05 and heights 0.45..0.59 at rest: its
// centre falls on pixel (320, 250) and shows skin texel (8, 8), in the
// tunic. Its colour is that texel lit by the overhead light: ramp 0 at 31
// (an upright normal), ramps 1 and 2 at 0.
TEST_F(models_on_screen, TheDemoSoldierShowsItsLitSkinWhereItStands)
{
    const i16 object = place(soldier);
    look_at(get_object(object));
    draw(object);
    const skelmodel *model = get_skelmodel(get_object(object)->model_instance);
    ASSERT_NE(model->skin, NONE);
    opengl_texture *skin = get_skin_texture(model->skin);
    ASSERT_NE(skin, nullptr);
    ASSERT_NE(skin->gl_name, 0u);

    std::vector<u8> texels(16 * 16 * 4);
    glBindTexture(GL_TEXTURE_2D, skin->gl_name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    const u8 *texel = &texels[(8 * 16 + 8) * 4];
    const u32 light = get_global_light_ramp(0)[31];
    u32 lit[3];
    for (i32 c = 0; c < 3; c++) {
        const u32 sum = ((light >> (8 * c)) & 255) + ((get_global_light_ramp(1)[0] >> (8 * c)) & 255) +
                        ((get_global_light_ramp(2)[0] >> (8 * c)) & 255);
        lit[c] = std::min<u32>(sum, 255);
    }
    const std::vector<i32> seen = pixel_at(320, 250);
    for (i32 c = 0; c < 3; c++) EXPECT_NEAR(seen[c], i32(texel[c] * lit[c] / 255), 6) << "channel " << c;
    EXPECT_GT(seen[1], seen[0]) << "the tunic's reference green, no team colour asked for";

    // Beside the soldier and above his head: nothing drawn.
    EXPECT_TRUE(is_background(pixel_at(320 + 100, 250)));
    EXPECT_TRUE(is_background(pixel_at(320, 400)));
}

TEST_F(models_on_screen, TeamColoursRecolourTheTunic)
{
    const skelmodel_colors blue_and_red = {0, NONE, {0, 0, 65535, 0}, {65535, 0, 0, 0}};
    const i16 object = place(soldier, 0, &blue_and_red);
    look_at(get_object(object));
    draw(object);
    const std::vector<i32> tunic = pixel_at(320, 250);
    EXPECT_FALSE(is_background(tunic));
    EXPECT_GT(tunic[2], 2 * tunic[1]) << "blue";
    EXPECT_GT(tunic[2], 2 * tunic[0]);
}

// Seen from +x, the card's stored order runs counter-clockwise. A plain
// owner has its triangles turned round (so the card faces -x and is culled
// here); a mirrored owner turns the model inside out, so the stored order is
// kept and the card shows.
TEST_F(models_on_screen, MirroredOwnersKeepTheStoredWinding)
{
    struct winding_case {
        const char *name;
        u32 flags;
        bool seen;
    };
    const winding_case cases[] = {
        {"plain", 0, false},
        {"mirrored across x", OBJECT_MIRRORED_X, true},
        {"mirrored across z", OBJECT_MIRRORED_Y, true},
        {"mirrored twice", OBJECT_MIRRORED_X | OBJECT_MIRRORED_Y, false},
    };
    for (const winding_case &c : cases) {
        SCOPED_TRACE(c.name);
        const i16 object = place(card, c.flags);
        look_at(get_object(object));
        draw(object);
        // The card reaches from height 0 to 0.4 (or 0 to -0.4 when z is
        // turned over); its middle row at heights 0.1 and, mirrored in z, -0.1.
        const bool flipped = c.flags & OBJECT_MIRRORED_Y;
        bool drawn = false;
        for (i32 y : {2, 48, 96, 150})
            if (!is_background(pixel_at(320, y))) drawn = true;
        EXPECT_EQ(drawn, c.seen && !flipped) << "upright part";
        EXPECT_EQ(bool(get_skelmodel(get_object(object)->model_instance)->flags & SKELMODEL_MIRRORED),
                  bool((c.flags & OBJECT_MIRRORED_X) != 0) != bool((c.flags & OBJECT_MIRRORED_Y) != 0));
        delete_object(object);
    }
}

// The strip's index count at distances of 0.5, 2.5 and 8.5 units with detail
// scale 1: detail 256, 128 and 32 give 8, 6 and 4 vertices.
// The kit's shapes show their outside to a plain owner: the box's near face
// and the cone on it are drawn, nothing beside them.
TEST_F(models_on_screen, SolidShapesShowTheirOutside)
{
    const i16 crate = get_definition_index(&skeletal_model_definitions, 'tcra');
    ASSERT_TRUE(definition_is_ready(&skeletal_model_definitions, crate));
    const i16 object = place(crate);
    look_at(get_object(object));
    draw(object);
    EXPECT_FALSE(is_background(pixel_at(320, 96))) << "the box's near face";
    EXPECT_FALSE(is_background(pixel_at(320, 250))) << "the cone";
    EXPECT_TRUE(is_background(pixel_at(320 + 140, 96)));
    EXPECT_TRUE(is_background(pixel_at(320, 400)));
}

TEST_F(models_on_screen, DetailFallsWithDistance)
{
    struct distance_case {
        f32 distance;
        u16 detail;
        i64 indices;
    };
    const distance_case cases[] = {{0.5f, 256, 18}, {2.5f, 128, 12}, {8.5f, 32, 6}, {100.0f, 4, 6}};
    for (const distance_case &c : cases) {
        SCOPED_TRACE(c.distance);
        const i16 object = place(strip);
        look_at(get_object(object), c.distance);
        start_recording_gl_calls();
        draw(object);
        stop_recording_gl_calls();
        EXPECT_EQ(get_skelmodel(get_object(object)->model_instance)->detail, c.detail);
        std::vector<i64> counts;
        for (const gl_call &call : recorded_gl_calls()) {
            if (call.name == "glDrawElements") counts.push_back(call.arguments[1]); }
        EXPECT_EQ(counts, std::vector<i64>{c.indices});
        clear_recorded_gl_calls();
        delete_object(object);
    }
    // With the largest scale every distance draws everything.
    set_skelmodel_detail_scale(64.0f);
    for (u16 entry : get_skelmodel_detail_settings()->table) EXPECT_EQ(entry, 256);
    set_skelmodel_detail_scale(1.0f);
    const u16 *table = get_skelmodel_detail_settings()->table;
    EXPECT_EQ(table[0], 256);
    EXPECT_EQ(table[1], 256);
    EXPECT_EQ(table[3], 85);
    EXPECT_EQ(table[63], 4);
}

// The soldier has 8 bones, 9 records: 910 fit in the pool of 8192; the 911th
// is not drawn this frame, and the next frame starts the pool again.
TEST_F(models_on_screen, AFullTransformPoolSkipsAnInstance)
{
    std::vector<i16> instances;
    for (i32 i = 0; i < 911; i++) instances.push_back(new_skelmodel(soldier, nullptr, nullptr, nullptr, nullptr, true));
    ASSERT_EQ(instances.back() == NONE, false);
    const i16 object = place(soldier);
    look_at(get_object(object));
    for (i32 i = 0; i < 910; i++) pose_skelmodel(instances[std::size_t(i)]);
    EXPECT_EQ(get_skelmodel_transform_pool_used(), 910 * 9);
    pose_skelmodel(instances[910]);
    EXPECT_EQ(get_skelmodel(instances[910])->bone_transforms, NONE);
    EXPECT_EQ(get_skelmodel_bone_transform(instances[910], 0), nullptr);
    start_recording_gl_calls();
    draw(object);
    stop_recording_gl_calls();
    i32 draws = 0;
    for (const gl_call &call : recorded_gl_calls()) draws += call.name == "glDrawElements";
    EXPECT_EQ(draws, 0);
    EXPECT_TRUE(is_background(pixel_at(320, 250)));
    clear_recorded_gl_calls();

    look_at(get_object(object));
    draw(object);
    EXPECT_FALSE(is_background(pixel_at(320, 250)));
    EXPECT_EQ(get_skelmodel_transform_pool_used(), 9);
}

// The post's shadow runs from its foot away from the light, its far end
// where the light through its top meets the ground: 0.4 units x the slope,
// which is held to 1.5 for a low light.
TEST_F(models_on_screen, ShadowsFallAwayFromTheLight)
{
    struct light_case {
        const char *name;
        i32 direction[3];
        i32 far_x, far_y;
    };
    const light_case cases[] = {
        {"overhead", {0, 0, -65536}, 0, 0},
        {"from the west at 45 degrees", {65536, 0, -65536}, 204, 0},
        {"from the south, steep", {0, -32768, -65536}, 0, -102},
        {"low from the west", {3 * 65536, 0, -65536}, 307, 0},
        {"level", {65536, 65536, 0}, 307, 307},
    };
    for (const light_case &c : cases) {
        SCOPED_TRACE(c.name);
        global_light_definition light = overhead_light;
        for (i32 i = 0; i < 3; i++) light.direction[i] = c.direction[i];
        set_global_light(&light);
        const i16 object = place(post);
        const object_data *o = get_object(object);
        look_at(o);
        pose_skelmodel(o->model_instance);
        skelmodel_shadow_strip strips[4];
        ASSERT_EQ(add_skelmodel_shadow(o->model_instance, strips, 4), 1);
        EXPECT_EQ(strips[0].start_x, o->position.x);
        EXPECT_EQ(strips[0].start_y, o->position.y);
        EXPECT_NEAR(strips[0].end_x, o->position.x + c.far_x, 1);
        EXPECT_NEAR(strips[0].end_y, o->position.y + c.far_y, 1);
        EXPECT_NEAR(strips[0].half_width, 61.44f, 0.01f);
        delete_object(object);
    }
    // Blended models and models without an owner cast none.
    const i16 loose = new_skelmodel(post, nullptr, nullptr, nullptr, nullptr, true);
    pose_skelmodel(loose);
    skelmodel_shadow_strip strip;
    EXPECT_EQ(add_skelmodel_shadow(loose, &strip, 1), 0);
    const i16 object = place(post);
    get_skelmodel(get_object(object)->model_instance)->flags |= SKELMODEL_BLENDED;
    pose_skelmodel(get_object(object)->model_instance);
    EXPECT_EQ(add_skelmodel_shadow(get_object(object)->model_instance, &strip, 1), 0);
}

// Seen from straight above, the ground (the clear colour here) darkens where
// the post's shadow falls once the post is drawn: under it with the sun
// overhead, east of it with the sun in the west. Blended models cast none.
TEST_F(models_on_screen, DrawnModelsDarkenTheGroundWithTheirShadows)
{
    static bool decals_allocated = false;
    if (!decals_allocated) initialize_mesh_decals();
    decals_allocated = true;
    initialize_mesh_decals_for_new_map();
    initialize_shbl_decal();
    {
        kit_tag stack = make_kit_tag('txst', "ground shadow", {}, 'shbl');
        const std::string source = "texture 4 4 1 fill 0\nstack\ntexture 8 8 2 fill 128\n";
        std::string problem;
        ASSERT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem)) << problem;
        world.reset();
        world = std::make_unique<test_world>(
            arm_map({model_tag("post", 'tpst', post_model), stack}), std::vector<test_object_definition>{{"body", ""}});
        ASSERT_TRUE(world->loaded) << world->problem;
        post = get_definition_index(&skeletal_model_definitions, 'tpst');
    }
    initialize_shbl_decal_for_new_map();
    ASSERT_NE(get_shbl_decal_list()->texture, nullptr);

    // 1.875 world units a pixel, (3500, 3550) at the bottom left.
    auto pixel_of = [](i32 x, i32 y) { return std::pair<i32, i32>{i32((x - 3500) / 1.875), i32((y - 3550) / 1.875)}; };
    struct sun_case {
        const char *name;
        i32 direction[3];
        bool shades_under, shades_east;
    };
    const sun_case cases[] = {
        {"overhead", {0, 0, -65536}, true, false},
        {"from the west at 45 degrees", {65536, 0, -65536}, true, true},
    };
    for (const sun_case &c : cases) {
        SCOPED_TRACE(c.name);
        global_light_definition light = overhead_light;
        for (i32 i = 0; i < 3; i++) light.direction[i] = c.direction[i];
        set_global_light(&light);
        for (const bool blended : {false, true}) {
            SCOPED_TRACE(blended ? "blended" : "opaque");
            const i16 object = place(post);
            if (blended) get_skelmodel(get_object(object)->model_instance)->flags |= SKELMODEL_BLENDED;
            start_skelmodel_frame();
            glViewport(0, 0, 640, 480);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glOrtho(3500.0 / 512, (3500.0 + 1200) / 512, 3550.0 / 512, (3550.0 + 900) / 512, -100.0, 100.0);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glClearColor(0.8f, 0.8f, 0.8f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            opengl_reset_render_state();
            draw(object, blended ? 1 : 0, 0x80, blended ? 0x80 : 0);
            draw_shbl_decals();
            glFinish();
            EXPECT_EQ(get_shbl_decal_list()->first, NONE) << "the strips live one frame";

            const auto ground = pixel_at(pixel_of(4500, 4300).first, pixel_of(4500, 4300).second);
            EXPECT_NEAR(ground[0], 204, 2) << "far from the post the ground is as it was";
            auto shaded = [&](i32 x, i32 y) {
                const auto seen = pixel_at(pixel_of(x, y).first, pixel_of(x, y).second);
                return seen[0] < ground[0] - 20 && seen[1] < ground[1] - 20 && seen[2] < ground[2] - 20;
            };
            EXPECT_EQ(shaded(4000, 4000), c.shades_under && !blended) << "at the post's foot";
            EXPECT_EQ(shaded(4150, 4000), c.shades_east && !blended) << "east of the post";
            EXPECT_FALSE(shaded(4000, 4150)) << "north of the post";
            delete_object(object);
        }
    }
    dispose_shbl_decal();
    dispose_mesh_decals();
}

// A skin with a shine texture (kind 6) mirrors the map texture on the model,
// added over its lit colour: under an unlit sky the black card shows the
// map's grey. Without the skins' detail textures it stays black.
TEST_F(models_on_screen, ShinySkinsMirrorTheMapTexture)
{
    const std::string shiny_source = "texture 16 16 colour 0 0 0 255 kind 0\ntexture 8 8 1 fill 255 kind 6\n";
    kit_tag shiny = make_kit_tag('txst', "shiny", {}, 'tshn', 1);
    std::string problem;
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(shiny_source.begin(), shiny_source.end()), ".", &shiny, &problem))
        << problem;
    std::string shiny_card = card_model;
    shiny_card.replace(shiny_card.find("default_scale"), 0, "texture_stack_tag 'tshn' ");
    world.reset();
    world = std::make_unique<test_world>(arm_map({model_tag("shiny card", 'tscd', shiny_card), shiny}),
        std::vector<test_object_definition>{{"body", ""}});
    ASSERT_TRUE(world->loaded) << world->problem;
    const i16 shiny_model = get_definition_index(&skeletal_model_definitions, 'tscd');
    ASSERT_NE(shiny_model, NONE);
    const global_light_definition dark = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, -65536},
                                          {0, 0, -65536}};
    set_global_light(&dark);
    opengl_load_map_textures();
    opengl_texture *map = opengl_get_map_texture();
    ASSERT_NE(map, nullptr);
    opengl_set_texture(0, map);
    opengl_commit_state();
    u8 map_texel[4] = {0, 0, 0, 0};
    std::vector<u8> map_pixels(128 * 128 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, map_pixels.data());
    std::memcpy(map_texel, &map_pixels[(64 * 128 + 64) * 4], 4);
    ASSERT_GT(map_texel[0], 40) << "a grey map";

    display_options *options = const_cast<display_options *>(get_display_options());
    for (const bool detail : {true, false}) {
        SCOPED_TRACE(detail ? "with the skins' detail textures" : "without");
        options->options = u16(detail ? options->options | 0x200 : options->options & ~0x200);
        initialize_skins_for_new_map();
        const i16 object = place(shiny_model, OBJECT_MIRRORED_X);
        look_at(get_object(object));
        draw(object);
        const std::vector<i32> seen = pixel_at(320, 100);
        for (i32 c = 0; c < 3; c++)
            EXPECT_NEAR(seen[c], detail ? i32(map_texel[c]) : 0, 8) << "channel " << c;
        delete_object(object);
        // The next look resets the state cache to a new context's state: put
        // the context back there first.
        opengl_set_blend(GL_ONE, GL_ZERO);
        opengl_set_texture(1, nullptr);
        opengl_set_texture_env(0, GL_MODULATE);
        opengl_commit_state();
    }
    opengl_free_map_textures();
}

// A red lamp beside the card, applied this frame, reddens it under an unlit
// sky; the same lamp on the other side adds nothing. (The card is mirrored so
// that it faces the camera at +x, its normal along -x.)
TEST_F(models_on_screen, LocalLightsNearAModelColourIt)
{
    std::vector<u8> lamp_fields;
    std::string problem;
    ASSERT_TRUE(kit_build_fields_text("fade_in_time 0 on_time -1 fade_out_time 0 radius 2048 first_color 32767 0 0 "
                                      "second_color 32767 0 0",
        'loli', &lamp_fields, &problem))
        << problem;
    world.reset();
    world = std::make_unique<test_world>(
        arm_map({model_tag("card", 'tcrd', card_model), make_kit_tag('loli', "red lamp", lamp_fields, 'lamp')}),
        std::vector<test_object_definition>{{"body", ""}});
    ASSERT_TRUE(world->loaded) << world->problem;
    card = get_definition_index(&skeletal_model_definitions, 'tcrd');
    start_local_lights_once();
    initialize_local_lights_for_new_map();
    const global_light_definition dark = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, -65536},
                                          {0, 0, -65536}};
    set_global_light(&dark);

    struct lamp_case {
        const char *name;
        bool lamp;
        i32 dx;  // from the card towards the camera, world units
        bool reddened;
    };
    const lamp_case cases[] = {
        {"no lamp", false, 0, false},
        {"between the card and the camera", true, 200, true},
        {"behind the card", true, -200, false},
    };
    for (const lamp_case &c : cases) {
        SCOPED_TRACE(c.name);
        const i16 object = place(card, OBJECT_MIRRORED_X);
        const object_data *o = get_object(object);
        i16 lamp = NONE;
        if (c.lamp) {
            lamp = new_local_light(get_definition_index(&local_light_definitions, 'lamp'));
            ASSERT_NE(lamp, NONE);
            local_light *light = static_cast<local_light *>(get_data_array_element(&local_light_data_array, lamp));
            // Along the axis the camera looks back at the card from.
            fixed_matrix3x3 rotation;
            build_rotation_matrix(rotation, o->facing, 0, 0);
            light->x = o->position.x + c.dx * rotation[0][0] / 16384;
            light->y = o->position.y + c.dx * rotation[1][0] / 16384;
            light->z = o->position.z + 100;
            add_local_light_to_world(lamp);
        }
        reset_frame_local_lights();
        apply_world_local_lights();
        look_at(o);
        {
            i16 found[3];
            const world_point3d at = o->position;
            EXPECT_EQ(find_local_lights_at_point(&at, 300, found, 3), c.lamp ? 1 : 0) << "lamps at the card";
        }
        draw(object);
        const std::vector<i32> seen = pixel_at(320, 100);
        EXPECT_FALSE(is_background(seen)) << "the card is drawn there";
        if (c.reddened) EXPECT_GT(seen[0], 40);
        else EXPECT_LE(seen[0], 2);
        EXPECT_LE(seen[1], 2);
        if (lamp != NONE) remove_local_light(lamp);
        delete_object(object);
    }
    dispose_local_lights();
}

// Frames arrive evenly at a rate (frame-counter units of 1/30 s); a sample
// falls every half second or so. Each scale the samples leave is recorded.
std::vector<f32> scales_at(i32 frames_per_second, f32 start, i32 seconds)
{
    static i32 clock = 100000;
    clock += 1000;  // a pause: the first frame only starts the count
    set_skelmodel_detail_scale(start);
    std::vector<f32> scales;
    for (i32 k = 0; k < frames_per_second * seconds; k++) {
        update_detail_scale_at(clock + k * 30 / frames_per_second);
        const f32 scale = get_skelmodel_detail_settings()->scale;
        if (scales.empty() || scale != scales.back()) scales.push_back(scale);
    }
    return scales;
}

TEST(ModelDetail, AdaptiveDetailFollowsTheFrameRate)
{
    display_options *options = const_cast<display_options *>(get_display_options());
    const display_options saved = *options;
    options->options |= 0x100;

    // 14 frames a second: 0.66 at every sample until 1.0.
    std::vector<f32> falling = scales_at(14, 4.0f, 5);
    ASSERT_EQ(falling.size(), 5u);
    for (std::size_t i = 1; i + 1 < falling.size(); i++) EXPECT_NEAR(falling[i], falling[i - 1] * 0.66f, 1e-4f);
    EXPECT_EQ(falling.back(), 1.0f);
    EXPECT_EQ(get_skelmodel_detail_settings()->rate, 14);
    EXPECT_EQ(get_skelmodel_detail_settings()->table[1], 256);
    EXPECT_EQ(get_skelmodel_detail_settings()->table[2], 128);
    // In between the scale stays; fast frames raise it by 1.5151515 up to 64.
    EXPECT_EQ(scales_at(20, 4.0f, 5), std::vector<f32>{4.0f});
    std::vector<f32> rising = scales_at(40, 30.0f, 3);
    ASSERT_EQ(rising.size(), 3u);
    EXPECT_NEAR(rising[1], 30.0f * 1.5151515f, 1e-3f);
    EXPECT_EQ(rising.back(), 64.0f);
    // Without the option the rate is measured but the scale stays.
    options->options &= u16(~0x100);
    EXPECT_EQ(scales_at(14, 4.0f, 5), std::vector<f32>{4.0f});
    *options = saved;
}

// A local light's ramp index is bounded whatever its coefficients, and a
// light at the vertex itself adds nothing (it has no direction).
TEST(ModelLighting, LocalLightsStayInTheirRamp)
{
    set_global_light(&overhead_light);
    u32 ramp[65];
    for (i32 i = 0; i < 65; i++) ramp[i] = u32(i) << 8;  // green = the index
    const f32 position[3] = {0, 0, 0}, normal[3] = {1, 0, 0};
    struct light_case {
        const char *name;
        skelmodel_vertex_light light;
        i32 added_green;
    };
    const light_case cases[] = {
        {"huge falloff", {{-1, 0, 0}, 1.0e6f, 0.0f, ramp}, 64},
        {"facing away", {{1, 0, 0}, 1.0e6f, 0.0f, ramp}, 0},
        {"at the vertex", {{0, 0, 0}, 1.0e6f, 0.0f, ramp}, 0},
        {"half strength", {{-1, 0, 0}, 20.0f, 0.0f, ramp}, 20},
    };
    u8 alone[4];
    light_skelmodel_vertices(position, 4, normal, 4, 1, nullptr, 0, 200, alone, 4);
    EXPECT_EQ(alone[3], 200);
    for (const light_case &c : cases) {
        SCOPED_TRACE(c.name);
        u8 colour[4];
        light_skelmodel_vertices(position, 4, normal, 4, 1, &c.light, 1, 200, colour, 4);
        EXPECT_EQ(colour[1], std::min(alone[1] + c.added_green, 255));
        EXPECT_EQ(colour[0], alone[0]);
    }
}

TEST_F(models_on_screen, RaysMeetTheOwnersCylinder)
{
    const i16 object = place(soldier);
    const object_data *o = get_object(object);
    const i16 instance = o->model_instance;
    // Extents: radius 64, from 0 below to 320 above the position.
    const f32 from_side[3] = {f32(o->position.x) + 1000, f32(o->position.y), f32(o->position.z) + 100};
    const f32 towards[3] = {-1, 0, 0}, away[3] = {1, 0, 0}, down[3] = {0, 0, -1};
    EXPECT_NEAR(skelmodel_ray_distance(instance, from_side, towards), 936.0f, 0.5f);
    EXPECT_EQ(skelmodel_ray_distance(instance, from_side, away), SKELMODEL_RAY_NO_HIT);
    const f32 above[3] = {f32(o->position.x) + 10, f32(o->position.y), f32(o->position.z) + 1000};
    EXPECT_NEAR(skelmodel_ray_distance(instance, above, down), 680.0f, 0.5f);
    const f32 over_the_head[3] = {f32(o->position.x) + 1000, f32(o->position.y), f32(o->position.z) + 400};
    EXPECT_EQ(skelmodel_ray_distance(instance, over_the_head, towards), SKELMODEL_RAY_NO_HIT);
    EXPECT_EQ(skelmodel_ray_distance(NONE, from_side, towards), SKELMODEL_RAY_NO_HIT);
}

}  // namespace
