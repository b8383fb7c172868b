/*
 * Checks which objects the object pass queues for drawing, with what opacity, edge and highlight
 * marks, and how rows of a media coverage region are found. The pass reports its queued items
 * through a global trace hook, which the fixture points at a recorder; tests then look an object
 * up in the recorded list by its index. The recorder only appends, so tests that run the pass
 * again empty the list first. The coverage tests need a loaded world, whose size goes with the
 * number of rows and the value that ends them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/data_arrays.h"
#include "render/frame.h"
#include "render/render_maps.h"
#include "support/test_game.h"
#include "support/unit_fakes.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

// File-level, because record_item is a free function with no fixture to reach. It keeps copies in
// queue order until SetUp or a test clears it.
std::vector<object_pass_item> queued;
void record_item(const object_pass_item &item) { queued.push_back(item); }

// A view whose planes leave everything inside, over the given cells.
render_view open_view(i16 left, i16 top, i16 right, i16 bottom)
{
    // Zero-filled, so no view flag is set. right and bottom are exclusive: 0 to 1 covers cell 0
    // alone.
    render_view view{};
    view.cell_left = left;
    view.cell_top = top;
    view.cell_right = right;
    view.cell_bottom = bottom;
    // A zero normal gives 0 for any position, which lies 2^40 above this distance. A test object's
    // radius comes to only 100 × 2048, so nothing is culled or marked as crossing.
    for (clipping_plane &plane : view.planes) plane = {0, 0, 0, -(i64(1) << 40)};
    return view;
}

// The trace hook and the local team are globals that outlive a test, so TearDown puts both back.
class ObjectPassTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    i16 saved_team = 0;

    void SetUp() override
    {
        test_map map;
        map.width_blocks = map.height_blocks = 2;  // 64 × 64 cells
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        queued.clear();
        object_pass_trace = record_item;
        saved_team = local_team_index;
    }
    void TearDown() override
    {
        object_pass_trace = nullptr;
        local_team_index = saved_team;
        world.reset();
    }
    // An object with a model at the centre of the cell.
    static i16 model_object(i32 cell_x, i32 cell_y, i16 instance = 5)
    {
        // A cell is 512 units wide, so adding 256 gives its centre: cell 2 has x = 2 × 512 + 256 =
        // 1280.
        object_creation creation = test_object_creation(-1, cell_x * 512 + 256, cell_y * 512 + 256, 0);
        i16 index = new_object(&creation);
        object_data *object = get_object(index);
        object->flags &= ~OBJECT_HIDDEN;  // hidden for want of a collection
        object->flags2 |= OBJECT_MODEL_BASED;
        object->model_instance = instance;
        object->radius = 100;
        return index;
    }
    // Returns the object's first recorded item, or null if it was not queued. The pointer goes
    // into queued, so clearing the list or running the pass again makes it stale.
    static const object_pass_item *item_for(i16 object_index)
    {
        for (const object_pass_item &item : queued)
            if (item.object_index == object_index) return &item;
        return nullptr;
    }
};

// The centre is at x = 1280. A plane at 1380 leaves the sphere just touching from outside, at 1381
// it is gone. On the inner side a plane at 1181 is 99 units away and crossed, while one at 1180 is
// a full radius away and not crossed.
TEST_F(ObjectPassTest, SphereOneRadiusOutsideAPlaneIsKeptOneUnitFurtherCulled)
{
    i16 index = model_object(2, 2);
    i32 x = get_object(index)->position.x;  // radius 100
    struct {
        i32 plane_x;  // the plane's normal points along +x; outside lies below plane_x
        bool drawn;
        bool crossing;
    } cases[] = {
        {x + 100, true, true},    // exactly one radius out
        {x + 101, false, false},  // one unit further
        {x, true, true},          // centre on the plane
        {x - 99, true, true},     // still reaches past it
        {x - 100, true, false},   // wholly inside
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plane_x - x);
        render_view view = open_view(0, 0, 8, 8);
        // The normal is 2048 long, so the distance carries the same factor; the difference of the
        // two products is the distance in units times 2048.
        view.planes[2] = {2048, 0, 0, i64(2048) * c.plane_x};
        queued.clear();
        render_object_pass(&view);
        const object_pass_item *item = item_for(index);
        ASSERT_EQ(item != nullptr, c.drawn);
        if (item) {
            EXPECT_EQ(item->crosses_edge, c.crossing);
            EXPECT_EQ(item->model_instance, 5);
            EXPECT_EQ(item->opacity, 255);
        }
    }
}

// Sets a cell's two bits in a visibility buffer of the loaded map.
void set_cell_bits(const u32 *buffer, i32 x, i32 y, u32 value)
{
    // The buffer holds two bits a cell, 16 cells to a word, row after row. On a map 64 cells wide,
    // cell (3, 1) is number 67: word 4, shift 6. The old pair is cleared first so that 0 can unset
    // it; value must stay within 0..3 or it spills into the next cell.
    u32 *words = const_cast<u32 *>(buffer);
    i32 cell = y * get_mesh_width() + x;
    words[cell / 16] &= ~(3u << (2 * (cell % 16)));
    words[cell / 16] |= value << (2 * (cell % 16));
}

// Bits of the object's flags: the first ties it to explored or seen cells, the second halves its
// opacity, the third keeps it out of the queue.
constexpr u32 ONLY_WHERE_SEEN = 0x4000000, HALF_OPACITY = 0x10000000, NOT_DRAWN = 0x20000000;

// Each case gets its own cell, so its visibility bits touch no other object, and one pass covers
// them all. Halving rounds down: 255 gives 127 and the 95 of an explored cell gives 47. An own
// invisible unit gets 28560 / 256 = 111. Objects of object_kind_flag ignore fog and halving, but
// not OBJECT_HIDDEN.
TEST_F(ObjectPassTest, OpacityAndSkipsByFlagsVisibilityKindAndInvisibility)
{
    test_game game(game_kind_network);
    initialize_monster_visibility();
    initialize_monster_visibility_for_new_map();
    ASSERT_NE(get_visibility_front_buffer(), nullptr);
    if (!monster_data_array.elements) allocate_data_array_with_identifiers(&monster_data_array);
    make_data_array_valid(&monster_data_array);
    // Must match the team given to the first fake monster below, which makes that one "own" and
    // the two of team 2 enemies.
    local_team_index = 1;
    i16 own_invisible = add_fake_monster(0, 1, 0, MONSTER_FLAG2_INVISIBLE);
    i16 enemy_invisible = add_fake_monster(0, 2, 0, MONSTER_FLAG2_INVISIBLE);
    i16 enemy = add_fake_monster(0, 2, 0);

    struct {
        const char *name;
        u32 flags;
        u16 flags2;
        u8 kind;
        i16 owner;       // monster of a unit
        u32 explored;    // the cell's permanent and front bits
        u32 seen_now;
        i32 opacity;     // -1 not drawn
    } cases[] = {
        {"plain", 0, 0, 0, -1, 3, 3, 255},
        {"hidden", OBJECT_HIDDEN, 0, 0, -1, 3, 3, -1},
        {"flagged not drawn", NOT_DRAWN, 0, 0, -1, 3, 3, -1},
        {"state not drawn", 0, 0x4, 0, -1, 3, 3, -1},
        {"fog-bound, unexplored", ONLY_WHERE_SEEN, 0, 0, -1, 0, 0, -1},
        {"fog-bound, explored only", ONLY_WHERE_SEEN, 0, 0, -1, 1, 0, 95},
        {"fog-bound, seen now", ONLY_WHERE_SEEN, 0, 0, -1, 3, 3, 255},
        {"fog-free, unexplored", 0, 0, 0, -1, 0, 0, 255},
        {"half opacity", HALF_OPACITY, 0, 0, -1, 3, 3, 127},
        {"half of fog-bound", ONLY_WHERE_SEEN | HALF_OPACITY, 0, 0, -1, 1, 0, 47},
        {"kind 6 always drawn", ONLY_WHERE_SEEN | HALF_OPACITY, 0, object_kind_flag, -1, 0, 0, 255},
        {"kind 6 hidden", OBJECT_HIDDEN, 0, object_kind_flag, -1, 3, 3, -1},
        {"own invisible unit", 0, 0, object_kind_unit, own_invisible, 3, 3, 255 * 112 / 256},
        {"enemy invisible unit", 0, 0, object_kind_unit, enemy_invisible, 3, 3, -1},
        {"enemy unit", 0, 0, object_kind_unit, enemy, 3, 3, 255},
    };
    std::vector<i16> objects;
    i32 cell = 0;
    for (const auto &c : cases) {
        i32 x = cell % 8, y = cell / 8;
        // Advanced after the cell is worked out but before the object is made: case 9 stands at
        // (1, 1) and has model instance 10.
        cell++;
        i16 index = model_object(x, y, i16(cell));
        object_data *object = get_object(index);
        object->flags |= c.flags;
        object->flags2 |= c.flags2;
        object->kind = c.kind;
        object->owner_index = c.owner;
        set_cell_bits(get_visibility_permanent_buffer(), x, y, c.explored);
        set_cell_bits(get_visibility_front_buffer(), x, y, c.seen_now);
        objects.push_back(index);
    }
    render_view view = open_view(0, 0, 8, 8);
    render_object_pass(&view);
    for (std::size_t i = 0; i < objects.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const object_pass_item *item = item_for(objects[i]);
        ASSERT_EQ(item != nullptr, cases[i].opacity >= 0);
        if (item) {
            EXPECT_EQ(item->opacity, cases[i].opacity);
            EXPECT_FALSE(item->crosses_edge);
        }
    }
    // Nine cases have an opacity of 0 or more. The total also catches an object queued twice,
    // which item_for would hide by returning the first.
    EXPECT_EQ(queued.size(), 9u);

    // Outside a network game every cell counts as explored and seen.
    game.game_kind = game_kind_local;
    queued.clear();
    render_object_pass(&view);
    // The two fog-bound cases that were skipped or dimmed to 95 above. Their cell bits have not
    // changed, so the game kind alone lifts them to 255.
    for (i32 i : {4, 5}) {
        ASSERT_NE(item_for(objects[i]), nullptr);
        EXPECT_EQ(item_for(objects[i])->opacity, 255);
    }
    dispose_monster_visibility();
    make_data_array_invalid(&monster_data_array);
}

// Two different flag bits ask for a highlight, one tried on an object with a model and one on an
// object without. A view that forbids highlights leaves the first its model item and only takes
// the mark away.
TEST_F(ObjectPassTest, HighlightsOnlyWhenTheViewAllowsThem)
{
    i16 with_model = model_object(1, 1);
    get_object(with_model)->flags |= 0x10000;
    object_creation creation = test_object_creation(-1, 2 * 512 + 256, 256, 0);
    i16 without_model = new_object(&creation);
    get_object(without_model)->flags = (get_object(without_model)->flags & ~OBJECT_HIDDEN) | 0x80000000;
    i16 plain = model_object(3, 1);

    for (u32 flags : {0u, u32(VIEW_NO_HIGHLIGHTS)}) {
        SCOPED_TRACE(flags);
        render_view view = open_view(0, 0, 8, 8);
        view.flags = flags;
        queued.clear();
        render_object_pass(&view);
        bool wanted = flags == 0;
        ASSERT_NE(item_for(with_model), nullptr);
        EXPECT_EQ(item_for(with_model)->highlighted, wanted);
        EXPECT_EQ(item_for(with_model)->model_instance, 5);
        EXPECT_EQ(item_for(without_model) != nullptr, wanted);  // nothing to queue but the highlight
        if (wanted) {
            EXPECT_EQ(item_for(without_model)->model_instance, -1);
        }
        ASSERT_NE(item_for(plain), nullptr);
        EXPECT_FALSE(item_for(plain)->highlighted);
    }
}

// The cases fit blocks of 16 cells: cell 31 is in block 1, cell 40 in block 2. A right edge of 15
// rounds up to 1 and widens to an exclusive end of 2, missing block 2; 17 gives 3 and takes it in.
// A left edge of 48 starts at block 3 - 1 = 2.
TEST_F(ObjectPassTest, BlockRangeIsOneBlockWiderThanTheViewAndClampedToTheMap)
{
    i16 near = model_object(31, 31);   // block (1, 1): inside the widened range of cells 0..0
    i16 far = model_object(40, 40);    // block (2, 2): beyond it
    struct {
        i16 left, top, right, bottom;
        bool near_drawn, far_drawn;
    } cases[] = {
        {0, 0, 1, 1, true, false},
        {32, 32, 33, 33, true, true},             // low side: one block more
        {48, 48, 64, 64, false, true},            // ... and no more
        {0, 0, 17, 17, true, true},               // high side: rounded up and one block more
        {0, 0, 15, 15, true, false},
        {-500, -500, 30000, 30000, true, true},   // clamped to the map
        {30000, 30000, -500, -500, false, false}, // nothing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.right);
        render_view view = open_view(c.left, c.top, c.right, c.bottom);
        queued.clear();
        render_object_pass(&view);
        EXPECT_EQ(item_for(near) != nullptr, c.near_drawn);
        EXPECT_EQ(item_for(far) != nullptr, c.far_drawn);
    }
}

TEST_F(ObjectPassTest, LoopingCellChainEnds)
{
    i16 a = model_object(4, 4), b = model_object(4, 4);
    i16 head = get_first_object_in_cell(4, 4);
    i16 second = get_object(head)->next_in_cell;
    // Either object may head the chain, so the test holds whichever way a cell links new objects.
    ASSERT_TRUE((head == a && second == b) || (head == b && second == a));
    i16 saved = get_object(second)->next_in_cell;
    get_object(second)->next_in_cell = head;  // a ring of two
    render_view view = open_view(0, 0, 8, 8);
    render_object_pass(&view);
    // Mended before the checks and TearDown, so that nothing after the pass walks the ring.
    // Repeated items are tolerated up to the object count.
    get_object(second)->next_in_cell = saved;
    EXPECT_LE(queued.size(), std::size_t(object_data_array.count));
    EXPECT_NE(item_for(a), nullptr);
    EXPECT_NE(item_for(b), nullptr);
}

class MediaCoverageTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    void SetUp() override
    {
        world = std::make_unique<test_world>(test_map{});  // 32 × 32 cells: 256 rows, end 256
        ASSERT_TRUE(world->loaded) << world->problem;
    }
    void TearDown() override { world.reset(); }
    // Without a region, rows 0 to 255 each give a list that ends at once, its first word being 256
    // or more, and row numbers outside that range give null.
    static bool no_coverage()
    {
        for (i32 row = 0; row < 256; row++) {
            const i16 *list = get_media_coverage_row(row);
            if (!list || list[0] < 256) return false;
        }
        return get_media_coverage_row(-1) == nullptr && get_media_coverage_row(256) == nullptr;
    }
};

TEST_F(MediaCoverageTest, RowsOfTheRegionAndTheDefault)
{
    EXPECT_TRUE(no_coverage());  // the kit's mesh gives no region

    // A row runs to its first word of 256 or more. Row 0 has five words and ends at 300, rows 1 to
    // 254 are a lone 256, row 255 is 0, 256: 5 + 254 + 2 = 261 words, passed as 522 bytes.
    std::vector<i16> region = {8, 24, 40, 48, 300};
    region.insert(region.end(), 254, 256);
    region.push_back(0);
    region.push_back(256);
    build_media_coverage_region(region.data(), i32(region.size() * 2));
    const i16 *row = get_media_coverage_row(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::vector<i16>(row, row + 5), std::vector<i16>({8, 24, 40, 48, 300}));
    EXPECT_EQ(get_media_coverage_row(1)[0], 256);
    // The row points into the caller's own words, not a copy, so region must stay alive and
    // unmoved until it is disposed of.
    EXPECT_EQ(get_media_coverage_row(255), region.data() + region.size() - 2);

    dispose_media_coverage_region();
    // Disposal removes the default rows too; they return with the next build, even one without a
    // region.
    EXPECT_EQ(get_media_coverage_row(0), nullptr);
    build_media_coverage_region(nullptr, 0);
    EXPECT_TRUE(no_coverage());
}

// Sizes are in bytes: 255 × 2 + 1 = 511 bytes hold only 255 whole words, one row end too few. In
// the second case there are 256 words, but the 12 opens row 255 and nothing ends it. A refused
// region leaves the default rows and a log line.
TEST_F(MediaCoverageTest, RegionWithoutEveryRowEndedIsRefused)
{
    std::vector<i16> full(256, 256);
    struct {
        const char *name;
        std::vector<i16> words;
        i32 size;
    } cases[] = {
        {"one row short", std::vector<i16>(255, 256), 255 * 2},
        {"last row unended", [] { std::vector<i16> w(255, 256); w.push_back(12); return w; }(), 256 * 2},
        {"size cuts the last end", full, 255 * 2 + 1},
        {"negative size", full, -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build_media_coverage_region(c.words.data(), c.size);
        EXPECT_TRUE(no_coverage());
        EXPECT_NE(world->log().find("media coverage region"), std::string::npos);
    }
}

} // namespace
