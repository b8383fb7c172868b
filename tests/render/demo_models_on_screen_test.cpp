// The Ashford battle drawn at a fixed tick, as a player looks about it: the
// farm, a tree and the felled bridge stand as their models where their
// objects stand, the two hosts wear colours a glance tells apart, and no
// shadow lies on the ground without the thing that casts it. Each look is
// drawn twice, with and without the objects it is about, and the pixels that
// differ are what those objects put on the screen.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/strings.h"
#include "interface/observer.h"
#include "render/screen.h"
#include "support/demo_battle_suite.h"
#include "support/demo_on_screen.h"
#include "support/drawn_frame.h"
#include "support/scripted_game.h"
#include "support/sdl_driver.h"
#include "world/markers.h"
#include "world/objects.h"
#include "world/scenery.h"

namespace {

// The battle is looked at once both hosts' west wings have marched down to
// the west ford.
constexpr u32 LOOK_TICK = 420;
constexpr tag FARMHOUSE = 'dvho', BARN = 'dvba', HEN_HOUSE = 'dvhh', TREE = 'dvtr', BRIDGE = 'dvbr';

class DemoModelsOnScreen : public DemoBattleSuite {
protected:
    void SetUp() override
    {
        DemoBattleSuite::SetUp();
        ASSERT_TRUE(can_draw_world_frames()) << "the offscreen screen has no OpenGL context";
        ASSERT_EQ(get_screen_width(), 640);
        ASSERT_TRUE(start_test_game(demo_battle_setup()));
        size_t next_order = 0;
        play_demo_battle(LOOK_TICK, 5, &next_order);
        ASSERT_GE(game_globals->game_time, LOOK_TICK);
    }
};

// The object a scenery marker placed, or -1.
i16 scenery_object(tag definition, i32 nth = 0)
{
    marker_iterator iterator;
    initialize_marker_iterator(&iterator, SCENERY_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    while (const marker_data *marker = get_next_marker(&iterator)) {
        const marker_palette_entry *entry = get_marker_palette_entry(SCENERY_MARKER_TYPE, marker->palette_index);
        if (!entry || entry->definition_tag != definition || marker->data_index == NO_MARKER_DATA) continue;
        if (nth-- == 0) return i16(marker->data_index);
    }
    return NONE;
}

// The camera looks at the point from the south, as a player turns to it.
void look_at(i32 x, i32 y)
{
    const observer_position point = {x, y, 16384, 0};
    move_observer_to(&point);
}

screen_pixels draw_and_read(const std::string &keep_as)
{
    bool drawn = false;
    screen_pixels frame = draw_settled_world_frame(&drawn);
    EXPECT_TRUE(drawn);
    keep_screenshot(keep_as);
    return frame;
}

// Draws the view twice, the objects hidden and then shown (with `also_hidden`
// hidden both times): the pixels the objects change.
struct difference {
    i32 count = 0;
    f32 centre_x = 0, centre_y = 0;
    std::vector<u32> colours;  // of the changed pixels whose hue changed, as shown
    // Pixels that changed hue (the objects themselves) and pixels only
    // darkened (their shadows), by where they are.
    std::vector<std::pair<i32, i32>> bodies, shadows;
};

void set_hidden(const std::vector<i16> &objects, bool hidden, std::vector<u32> *saved)
{
    for (size_t k = 0; k < objects.size(); k++) {
        object_data *object = get_object(objects[k]);
        if (!object) continue;
        if (hidden) {
            saved->push_back(object->flags);
            object->flags |= OBJECT_HIDDEN;
        } else {
            object->flags = (*saved)[k];
        }
    }
}

bool same_hue(u32 a, u32 b);

f32 luminance(u32 c) { return 0.299f * f32(c >> 16 & 255) + 0.587f * f32(c >> 8 & 255) + 0.114f * f32(c & 255); }

// The shadow pixels farther than `reach` from every pixel of the objects
// themselves: a shadow lying on the ground without what casts it (a model
// buried in a hill, or drawn nowhere). Near the frame's edges the caster may
// stand just outside the view.
i32 shadows_without_their_objects(const difference &drawn, i32 reach, i32 width = 640, i32 height = 480)
{
    i32 lonely = 0;
    for (const auto &[sx, sy] : drawn.shadows) {
        if (sx < reach || sy < reach || sx >= width - reach || sy >= height - reach) continue;
        bool near = false;
        for (const auto &[bx, by] : drawn.bodies)
            if ((sx - bx) * (sx - bx) + (sy - by) * (sy - by) <= reach * reach) {
                near = true;
                break;
            }
        lonely += !near;
    }
    return lonely;
}

difference draw_with_and_without(const std::vector<i16> &objects, const std::string &name,
    const std::vector<i16> &also_hidden = {})
{
    std::vector<u32> saved, saved_also;
    set_hidden(also_hidden, true, &saved_also);
    set_hidden(objects, true, &saved);
    const screen_pixels without = draw_and_read(name + "_without");
    set_hidden(objects, false, &saved);
    const screen_pixels with = draw_and_read(name);
    set_hidden(also_hidden, false, &saved_also);
    difference result;
    for (i32 y = 0; y < with.height; y++)
        for (i32 x = 0; x < with.width; x++) {
            if (with.at(x, y) == without.at(x, y)) continue;
            result.count++;
            result.centre_x += f32(x);
            result.centre_y += f32(y);
            // The ground only lit or shaded otherwise (where the objects' sight
            // reaches) keeps its hue: that is not the objects' own colour.
            if (!same_hue(with.at(x, y), without.at(x, y))) {
                result.colours.push_back(with.at(x, y));
                result.bodies.push_back({x, y});
            } else if (luminance(without.at(x, y)) - luminance(with.at(x, y)) > 12) {
                result.shadows.push_back({x, y});
            }
        }
    if (result.count) result.centre_x /= f32(result.count), result.centre_y /= f32(result.count);
    return result;
}


// Hue in degrees and saturation (0..1) of a colour.
void hue_of(u32 c, f32 *hue, f32 *saturation)
{
    const f32 r = f32(c >> 16 & 255), g = f32(c >> 8 & 255), b = f32(c & 255);
    const f32 high = std::max({r, g, b}), low = std::min({r, g, b});
    *saturation = high > 0 ? (high - low) / high : 0;
    if (high == low) {
        *hue = 0;
        return;
    }
    f32 h = high == r ? (g - b) / (high - low) : high == g ? 2 + (b - r) / (high - low) : 4 + (r - g) / (high - low);
    *hue = std::fmod(h * 60 + 360, 360);
}

// The mean hue of the strongly coloured pixels (a tunic's, not skin, steel
// or the shadow), by the mean of their unit vectors on the colour wheel.
bool strong_hue(const std::vector<u32> &colours, f32 *hue)
{
    f32 sx = 0, sy = 0;
    i32 n = 0;
    for (u32 c : colours) {
        f32 h, s;
        hue_of(c, &h, &s);
        if (s < 0.5f || luminance(c) < 25) continue;
        sx += std::cos(h * 3.14159265f / 180), sy += std::sin(h * 3.14159265f / 180);
        n++;
    }
    if (n < 4) return false;
    *hue = std::fmod(std::atan2(sy, sx) * 180 / 3.14159265f + 360, 360);
    return true;
}

f32 hue_distance(f32 a, f32 b)
{
    const f32 d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

bool same_hue(u32 a, u32 b)
{
    f32 hue_a, saturation_a, hue_b, saturation_b;
    hue_of(a, &hue_a, &saturation_a);
    hue_of(b, &hue_b, &saturation_b);
    return saturation_a > 0.2f && saturation_b > 0.2f && hue_distance(hue_a, hue_b) < 20.0f;
}

i32 distinct_colours(const std::vector<u32> &colours)
{
    std::vector<u32> sorted = colours;
    std::sort(sorted.begin(), sorted.end());
    return i32(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

TEST_F(DemoModelsOnScreen, the_farm_a_tree_and_the_felled_bridge_stand_as_models_where_their_objects_stand)
{
    struct look {
        const char *name;
        std::vector<tag> definitions;
        i32 least_pixels;
    };
    const look looks[] = {
        {"farm", {FARMHOUSE, BARN, HEN_HOUSE}, 2000},
        {"tree", {TREE}, 300},
        {"felled_bridge", {BRIDGE}, 300},
    };
    for (const look &l : looks) {
        SCOPED_TRACE(l.name);
        std::vector<i16> objects;
        for (tag definition : l.definitions) {
            const i16 object = scenery_object(definition);
            ASSERT_NE(object, NONE) << "no object of " << tag_to_string(definition);
            objects.push_back(object);
        }
        const object_data *first = get_object(objects[0]);
        look_at(first->position.x, first->position.y);
        const difference drawn = draw_with_and_without(objects, l.name);
        // Drawn at all, in colours of its own (a model painted from the
        // palette, lit), and about the middle of the view where the camera
        // looks at its object: not a square of one flat shade.
        EXPECT_GE(drawn.count, l.least_pixels);
        EXPECT_GE(distinct_colours(drawn.colours), 8);
        EXPECT_NEAR(drawn.centre_x, 320, 160);
        EXPECT_NEAR(drawn.centre_y, 240, 160);
        // Each shadow falls from its object: none lies apart on the ground.
        EXPECT_GT(drawn.shadows.size(), 0u);
        EXPECT_EQ(shadows_without_their_objects(drawn, 48), 0);
    }
}

TEST_F(DemoModelsOnScreen, the_two_hosts_wear_colours_far_apart_on_the_colour_wheel)
{
    // Every unit's body, so that each host's soldiers are drawn alone.
    std::vector<i16> everyone;
    for (i16 unit = 0; unit < MAXIMUM_MONSTERS; unit++)
        if (const monster_data *monster = get_monster(unit)) everyone.push_back(monster->object);
    f32 hues[2];
    for (i32 host = 0; host < 2; host++) {
        SCOPED_TRACE(host ? "north" : "south");
        // The host's west footmen, drawn where the rest are hidden.
        const std::vector<i16> units = demo_battle_detail::units_of_markers(host ? 1200 : 1000, host ? 1249 : 1049);
        ASSERT_FALSE(units.empty());
        std::vector<i16> bodies, others;
        for (i16 unit : units) bodies.push_back(get_monster(unit)->object);
        for (i16 body : everyone)
            if (std::find(bodies.begin(), bodies.end(), body) == bodies.end()) others.push_back(body);
        const object_data *first = get_object(bodies[0]);
        look_at(first->position.x, first->position.y);
        const difference drawn = draw_with_and_without(bodies, host ? "north_host" : "south_host", others);
        ASSERT_GE(drawn.count, 200);
        ASSERT_TRUE(strong_hue(drawn.colours, &hues[host]));
        EXPECT_EQ(shadows_without_their_objects(drawn, 48), 0);
    }
    EXPECT_GE(hue_distance(hues[0], hues[1]), 90.0f) << "south " << hues[0] << ", north " << hues[1];
}

} // namespace
