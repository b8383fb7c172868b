// Wind: gusts drawn from the global generator, the approach by the step, and
// the map without (or with a missing) wind.
#include "world/wind.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "kit/data_kinds.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/mesh.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class WindTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;

    // Mounts one 'wind' tag 'gust' written from the fields source.
    void mount_wind(const std::string &fields)
    {
        static bool started = false;
        if (!started) {
            initialize_definitions();
            initialize_wind();
            started = true;
        }
        folder.reset();
        folder = std::make_unique<temporary_tag_folder>("kest-wind");
        std::vector<u8> bytes;
        std::string problem;
        ASSERT_TRUE(kit_build_fields_text(fields, 'wind', &bytes, &problem)) << problem;
        ASSERT_TRUE(folder->write_local({make_kit_tag('wind', "gust", bytes, 'gust')}, &problem)) << problem;
        ASSERT_TRUE(folder->mount());
    }
    void TearDown() override
    {
        dispose_wind();
        clear_error();
    }
};

i32 current(i32 c)
{
    i32 v[3];
    get_wind_velocity(v);
    return v[c];
}

TEST_F(WindTest, NoTagMeansNoWindAndNoMessage)
{
    mount_wind("word 0");
    for (tag none : {tag(0), NONE_TAG}) {
        u32 seed = get_global_random_seed();
        EXPECT_EQ(load_wind(none), 0);
        update_wind();
        i32 v[3] = {1, 2, 3};
        EXPECT_FALSE(get_wind_velocity(v));
        EXPECT_EQ(v[0] | v[1] | v[2], 0);
        EXPECT_EQ(get_global_random_seed(), seed);
    }
    EXPECT_EQ(folder->log().find("wind"), std::string::npos);
}

TEST_F(WindTest, MissingDefinitionIsReportedAsDataMissing)
{
    mount_wind("word 0");
    EXPECT_EQ(load_wind('nope'), 0);
    EXPECT_NE(folder->log().find("wind definition missing."), std::string::npos) << folder->log();
    i32 v[3];
    EXPECT_FALSE(get_wind_velocity(v));
}

// Targets from the draws: interval first, then i, j, k; ranges below 256 draw nothing.
TEST_F(WindTest, GustTargetsFromBaseAndRange)
{
    mount_wind("base_gust_interval 100 random_gust_interval 50 approach_step 64"
               " base_wind 1000 -700 300 random_range 2560 255 0");
    set_global_random_seed(1234);
    global_random();  // the interval
    u16 d_i = global_random();
    set_global_random_seed(1234);
    ASSERT_EQ(load_wind('gust'), 1);
    EXPECT_EQ(global_draws_between(1234, get_global_random_seed()), 2);
    // i: (1000 >> 8) + ((2560 >> 8) * d >> 16), whole units; j, k: range below 256 → base rounded down.
    EXPECT_EQ(current(0), (3 + ((10 * i32(d_i)) >> 16)) * 256);
    EXPECT_EQ(current(1), -3 * 256);
    EXPECT_EQ(current(2), 256);
}

TEST_F(WindTest, ApproachesTargetByStepAndDrawsOnlyAtGusts)
{
    mount_wind("base_gust_interval 3 approach_step 100 base_wind 0 0 0 random_range 25600 0 0");
    set_global_random_seed(77);
    ASSERT_EQ(load_wind('gust'), 1);
    i32 first = current(0);
    // Countdown 3: ticks 1 and 2 draw nothing, tick 3 draws a new interval and target.
    for (i32 t = 0; t < 2; t++) {
        u32 seed = get_global_random_seed();
        update_wind();
        EXPECT_EQ(get_global_random_seed(), seed);
        EXPECT_EQ(current(0), first);
    }
    u32 before = get_global_random_seed();
    update_wind();
    // No random interval: only i draws (the j, k ranges are below 256).
    EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 1);
    set_global_random_seed(before);
    i32 target = ((25600 >> 8) * i32(global_random()) >> 16) << 8;
    i32 expected = first > target ? std::max(target, first - 100) : std::min(target, first + 100);
    EXPECT_EQ(current(0), expected);
}

TEST_F(WindTest, StepZeroOrNegativeNeverMoves)
{
    for (const char *step : {"0", "-5000"}) {
        mount_wind(std::string("base_gust_interval 1 approach_step ") + step +
                   " base_wind 0 0 0 random_range 65535 65535 65535");
        ASSERT_EQ(load_wind('gust'), 1);
        i32 start[3];
        get_wind_velocity(start);
        for (i32 t = 0; t < 20; t++) update_wind();
        for (i32 c = 0; c < 3; c++) EXPECT_EQ(current(c), start[c]) << step;
        dispose_wind();
    }
}

TEST_F(WindTest, HugeTagFieldsDoNotOverflow)
{
    mount_wind("base_gust_interval 2147483647 random_gust_interval 2147483647 approach_step 2147483647"
               " base_wind 2147483647 -2147483647 0 random_range 2147483647 2147483647 2147483647");
    ASSERT_EQ(load_wind('gust'), 1);
    update_wind();  // the sanitizers catch an overflow in the draws or the step
    EXPECT_GT(current(0), 0);
    EXPECT_LT(current(1), 0);
}

TEST(WindMesh, HeaderNamesTheWindTag)
{
    test_map map;
    map.mesh_lines = "header wind_tag 'gust'\n";
    test_world world{map};
    ASSERT_TRUE(world.loaded) << world.problem;
    EXPECT_EQ(get_mesh_wind_tag(), tag('gust'));
}

}  // namespace
