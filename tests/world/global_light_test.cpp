// The global light: the record from the map or the defaults, its colour
// ramps, the light and second vectors and the ground shadow offset.
#include "world/global_light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/tag_files.h"
#include "kit/data_kinds.h"
#include "support/tag_folder.h"
#include "world/local_lights.h"

namespace {

u32 packed(u32 red, u32 green, u32 blue) { return red | green << 8 | blue << 16; }

f32 length(const f32 *v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

global_light_definition light_with(const i32 (&direction)[3])
{
    global_light_definition light = default_global_light;
    std::memcpy(light.direction, direction, sizeof(light.direction));
    return light;
}

void expect_default_light()
{
    const global_light_definition *light = get_global_light();
    EXPECT_EQ(std::memcmp(light, &default_global_light, sizeof(*light)), 0);
    // Ramp 0 rises from 16384 / 256 by 8192, 8192, 16384 per 16384 entries.
    EXPECT_EQ(get_global_light_ramp(0)[0], packed(64, 64, 64));
    EXPECT_EQ(get_global_light_ramp(0)[64], packed(96, 96, 128));
    EXPECT_EQ(get_global_light_ramp(1)[0], 0u);
    EXPECT_EQ(get_global_light_ramp(1)[64], packed(159, 159, 127));
    EXPECT_EQ(get_global_light_ramp(2)[64], packed(48, 0, 48));
    const f32 *vector = get_global_light_vector();
    EXPECT_NEAR(length(vector), 64.4f, 1e-3f);
    EXPECT_NEAR(vector[0] / vector[2], -0.3f, 1e-4f);
    EXPECT_NEAR(vector[1] / vector[2], -0.2f, 1e-4f);
    EXPECT_LT(vector[2], 0.0f);
    EXPECT_NEAR(get_global_light_shadow_offset()[0], 0.3f, 1e-4f);
    EXPECT_NEAR(get_global_light_shadow_offset()[1], 0.2f, 1e-4f);
    const f32 *second = get_global_light_second_vector();
    EXPECT_NEAR(length(second), 64.4f, 1e-3f);
    EXPECT_NEAR(second[0], 0.0f, 1e-6f);
    EXPECT_NEAR(second[2] / second[1], 0.5f / 0.9f, 1e-4f);
    EXPECT_LT(second[1], 0.0f);
}

// A map's light written by the kit, read back by the game: each 32-bit value
// travels as two big-endian halves, low half first.
TEST(GlobalLight, TheKitsRecordIsReadBackAndAMissingOneGivesTheDefaults)
{
    const std::string source = "ambient_base_color 1024 2048 4096\n"
                               "ambient_top_color 16384 0 8192\n"
                               "light_color 65535 0 16384\n"
                               "second_light_color 0 32768 0\n"
                               "direction 0x12345 -65536 -131072\n"
                               "second_direction 0 0 -65536\n";
    std::vector<u8> bytes;
    std::string problem;
    ASSERT_TRUE(kit_build_fields_text(source, 'glli', &bytes, &problem)) << problem;
    ASSERT_EQ(bytes.size(), sizeof(global_light_definition));
    const u8 first_direction[] = {0x23, 0x45, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(bytes.data() + offsetof(global_light_definition, direction), first_direction, 4), 0);
    const u8 light_red[] = {0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes.data() + offsetof(global_light_definition, light_color), light_red, 2), 0);

    temporary_tag_folder folder("kest-global-light");
    std::vector<u8> short_bytes(bytes.begin(), bytes.begin() + 54);
    std::string error;
    // Global lights live only in monolithic files.
    ASSERT_TRUE(folder.write_monolithic("tags/large.tag", 3,
        {make_kit_tag('glli', "valley light", bytes, 'vall'), make_kit_tag('glli', "short light", short_bytes, 'shor')},
        &error))
        << error;
    ASSERT_TRUE(folder.mount());

    load_global_light('vall');
    const global_light_definition *light = get_global_light();
    EXPECT_EQ(light->ambient_base_color.red, 1024);
    EXPECT_EQ(light->ambient_base_color.blue, 4096);
    EXPECT_EQ(light->light_color.red, 65535);
    EXPECT_EQ(light->second_light_color.green, 32768);
    EXPECT_EQ(light->direction[0], 0x12345);
    EXPECT_EQ(light->direction[1], -65536);
    EXPECT_EQ(light->direction[2], -131072);
    EXPECT_EQ(light->second_direction[2], -65536);
    EXPECT_EQ(get_global_light_ramp(0)[0], packed(4, 8, 16));
    EXPECT_EQ(get_global_light_ramp(0)[64], packed(4 + 64, 8, 16 + 32));
    EXPECT_EQ(get_global_light_ramp(1)[64], packed(255, 0, 64));
    EXPECT_EQ(get_global_light_ramp(2)[32], packed(0, 64, 0));
    EXPECT_EQ(get_global_light_ramp(3), nullptr);
    EXPECT_EQ(get_global_light_ramp(-1), nullptr);
    const f32 *second = get_global_light_second_vector();
    EXPECT_NEAR(second[2], -64.4f, 1e-4f);

    // A map without its own light, or with a tag too short or absent, never
    // keeps the last map's.
    for (tag missing : {NONE_TAG, tag('none'), tag('shor')}) {
        load_global_light('vall');
        load_global_light(missing);
        SCOPED_TRACE(missing);
        expect_default_light();
    }
    EXPECT_NE(folder.log().find("too few"), std::string::npos);
}

// The ramp formula in 64 bits, each channel held at 255: full colours never
// spill into the next channel.
TEST(GlobalLight, ColoursAtTheirTopFillEachChannelWithoutSpilling)
{
    global_light_definition light = default_global_light;
    light.ambient_base_color = {65535, 65535, 65535, 0};
    light.ambient_top_color = {65535, 65535, 65535, 0};
    light.light_color = {65535, 65535, 65535, 0};
    light.second_light_color = {65535, 0, 0, 65535};
    set_global_light(&light);
    for (i32 i = 0; i < GLOBAL_LIGHT_RAMP_SIZE; i++) EXPECT_EQ(get_global_light_ramp(0)[i], 0x00FFFFFFu) << i;
    EXPECT_EQ(get_global_light_ramp(1)[1], packed(3, 3, 3));
    EXPECT_EQ(get_global_light_ramp(1)[64], packed(255, 255, 255));
    EXPECT_EQ(get_global_light_ramp(2)[64], packed(255, 0, 0));

    // The local lights' ramps come from the same builder, black at the base.
    u32 ramp[GLOBAL_LIGHT_RAMP_SIZE];
    const u16 top[3] = {16384, 32768, 65535};
    build_light_color_ramp(ramp, nullptr, top);
    EXPECT_EQ(ramp[0], 0u);
    EXPECT_EQ(ramp[16], packed(16, 32, 63));
    EXPECT_EQ(ramp[64], packed(64, 128, 255));
    set_global_light(nullptr);
    expect_default_light();
}

// The light always points down, and its shadow falls at most 2.0 units away
// per unit of height along either axis.
TEST(GlobalLight, DirectionsGiveADownwardVectorAndABoundedShadowOffset)
{
    constexpr i32 ONE = 65536;
    struct direction_case {
        const char *name;
        i32 direction[3];
        f32 vector_x_over_z, vector_y_over_z;  // of the resulting vector
        f32 offset_x, offset_y;
    };
    const direction_case cases[] = {
        {"straight up", {0, 0, ONE}, 0.0f, 0.0f, 0.0f, 0.0f},
        {"up and east", {ONE, 0, ONE}, 1.0f, 0.0f, -1.0f, 0.0f},
        {"x over z of 5", {5 * ONE, ONE, -ONE}, -5.0f, -1.0f, 2.0f, 0.4f},
        {"x over z of -5", {-5 * ONE, ONE, -ONE}, 5.0f, -1.0f, -2.0f, 0.4f},
        {"y over z of 4", {ONE, 4 * ONE, -ONE}, -1.0f, -4.0f, 0.5f, 2.0f},
        {"both clamped", {5 * ONE, 20 * ONE, -ONE}, -5.0f, -20.0f, 0.5f, 2.0f},
        {"zero", {0, 0, 0}, -0.3f, -0.2f, 0.3f, 0.2f},
    };
    for (const direction_case &c : cases) {
        SCOPED_TRACE(c.name);
        const global_light_definition light = light_with(c.direction);
        set_global_light(&light);
        const f32 *vector = get_global_light_vector();
        EXPECT_NEAR(length(vector), 64.4f, 1e-3f);
        EXPECT_LT(vector[2], 0.0f);
        EXPECT_NEAR(vector[0] / vector[2], c.vector_x_over_z, 1e-4f);
        EXPECT_NEAR(vector[1] / vector[2], c.vector_y_over_z, 1e-4f);
        EXPECT_NEAR(get_global_light_shadow_offset()[0], c.offset_x, 1e-4f);
        EXPECT_NEAR(get_global_light_shadow_offset()[1], c.offset_y, 1e-4f);
    }

    // A level light (z = 0) still points down, by a hair, and its shadow
    // offset is finite and clamped.
    const struct {
        i32 direction[3];
        f32 offset_x, offset_y;
    } level[] = {{{ONE, 0, 0}, 2.0f, 0.0f}, {{-ONE, ONE, 0}, -2.0f, 2.0f}, {{0, -3 * ONE, 0}, 0.0f, -2.0f}};
    for (const auto &c : level) {
        const global_light_definition light = light_with(c.direction);
        set_global_light(&light);
        const f32 *vector = get_global_light_vector();
        EXPECT_LT(vector[2], 0.0f);
        EXPECT_NEAR(length(vector), 64.4f, 1e-3f);
        EXPECT_TRUE(std::isfinite(get_global_light_shadow_offset()[0]));
        EXPECT_NEAR(get_global_light_shadow_offset()[0], c.offset_x, 1e-4f);
        EXPECT_NEAR(get_global_light_shadow_offset()[1], c.offset_y, 1e-4f);
    }

    // A second direction of no length takes the default's; its sign is kept.
    global_light_definition light = default_global_light;
    light.second_direction[0] = light.second_direction[1] = light.second_direction[2] = 0;
    set_global_light(&light);
    const f32 *second = get_global_light_second_vector();
    EXPECT_NEAR(length(second), 64.4f, 1e-3f);
    EXPECT_NEAR(second[2] / second[1], 0.5f / 0.9f, 1e-4f);
    light.second_direction[2] = 3 * ONE;
    set_global_light(&light);
    EXPECT_NEAR(get_global_light_second_vector()[2], 64.4f, 1e-4f);
    set_global_light(nullptr);
}

}  // namespace
