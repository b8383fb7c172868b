/*
 * Tests the table of game-finder rooms and the two dialog controls that show rooms. The table, the
 * player limit and the current room are shared state outside the tests, so the table fixture
 * resets them before each test, and the room control's fixture builds on it. The control tests
 * make their own small tags, mount them, open a dialog and draw it into a 16-bit bitmap, then
 * judge the result by the brightest colour in an area. The room list control is tested apart from
 * the table, with rows handed to it directly.
 */
#include "net/metaserver_rooms.h"
#include "net_screens/metaserver_rooms_dialogs.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A collection of solid squares, one per frame of sequence 0, each of one
// palette colour: 1 red, 2 green, 3 blue, 4 white.
kit_tag solid_collection(tag code, std::initializer_list<i32> frame_colours, i32 size)
{
    // The tag code and the process id in the name keep collections, and test programs running at
    // the same time, out of each other's files.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kest_rooms_" + std::to_string(code) + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The order of these lines gives the colour numbers: black is 0, red 1, and so on up to white
    // at 4.
    std::string source = "color 0 0 0\ncolor 65535 0 0\ncolor 0 65535 0\ncolor 0 0 65535\ncolor 65535 65535 65535\n";
    // Instances and frames are gathered apart because the source text lists all bitmaps first,
    // then all instances, then the sequence with its frames.
    std::string instances, frames;
    i32 index = 0;
    for (i32 colour : frame_colours) {
        const std::string name = "frame" + std::to_string(index) + ".pgm";
        // A plain-text grey image with a highest value of 4, so that each pixel value can be a
        // colour number of the palette above.
        std::string pixels = "P2\n" + std::to_string(size) + " " + std::to_string(size) + "\n4\n";
        for (i32 i = 0; i < size * size; i++) pixels += std::to_string(colour) + " ";
        std::ofstream((folder / name).string()) << pixels << "\n";
        source += "bitmap \"" + name + "\" \"" + name + "\"\n";
        instances += "instance origin 0 0 key_point 0 0 bitmap " + std::to_string(index) + "\n";
        frames += "frame " + std::to_string(index) + "\n";
        index++;
    }
    source += instances + "sequence \"pictures\" ticks_per_frame 1\n" + frames;
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(source, folder.string(), &data, &problem)) << problem;
    // With an error code remove_all does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return make_kit_tag('.256', "pictures " + std::to_string(code), data, code, 4);
}

// Colour channels of a 1555 pixel, each from 0 to 31.
struct channels {
    i32 red = 0, green = 0, blue = 0;
    i32 brightest() const { return std::max({red, green, blue}); }
};

// The brightest of each channel in the area of a 1555 bitmap.
channels brightest_in(bitmap *target, i32 left, i32 top, i32 right, i32 bottom)
{
    // Each channel keeps its own maximum, so the three may come from different pixels. right and
    // bottom are outside the area, and an empty area gives all zeros.
    channels most;
    for (i32 y = top; y < bottom; y++)
        for (i32 x = left; x < right; x++) {
            u16 pixel;
            std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
            // Red is in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, so 0x7C00 is red 31
            // with no green or blue. The top bit is ignored.
            most.red = std::max(most.red, (pixel >> 10) & 0x1F);
            most.green = std::max(most.green, (pixel >> 5) & 0x1F);
            most.blue = std::max(most.blue, pixel & 0x1F);
        }
    return most;
}

class RoomTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Left over from an earlier test, any of these three would change the results. A limit of
        // 0 means that no room counts as full, and -1 that the player is in no room.
        reset_room_table();
        set_room_player_limit(0);
        set_current_room_slot(-1);
    }
    void TearDown() override { free_room_table(); }
};

TEST_F(RoomTableTest, SlotsInsideTheTableAreKeptAndReplacedOthersIgnored)
{
    // 0 and 127 are the first and last valid slots; the next line tries the values just outside
    // them.
    for (i32 slot : {0, 5, 53, 127}) EXPECT_TRUE(add_room(slot, 1, 2, 0x7F000001, u16(6000 + slot), 2)) << slot;
    for (i32 slot : {-1, 128, 200}) EXPECT_FALSE(add_room(slot, 1, 2, 3, 4, 2)) << slot;
    EXPECT_EQ(count_rooms(), 4);
    // Taking the mark also clears it, so the second call finds nothing new.
    EXPECT_TRUE(take_rooms_changed());
    EXPECT_FALSE(take_rooms_changed());

    // A second add to a slot replaces its values.
    add_room(5, 9, 8, 7, 6, 1);
    EXPECT_EQ(count_rooms(), 4);
    u16 players = 0, games = 0, port = 0, kind = 0;
    u32 address = 0;
    ASSERT_TRUE(get_room(5, &players, &games, &address, &port, &kind));
    EXPECT_EQ(players, 9);
    EXPECT_EQ(games, 8);
    EXPECT_EQ(address, 7u);
    EXPECT_EQ(port, 6);
    EXPECT_EQ(kind, 1);

    delete_room(5);
    delete_room(200);
    EXPECT_FALSE(room_exists(5));
    EXPECT_FALSE(get_room(200, nullptr, nullptr, nullptr, nullptr, nullptr));
    reset_room_table();
    EXPECT_EQ(count_rooms(), 0);
}

TEST_F(RoomTableTest, NextRoomSlotWrapsBothWays)
{
    // With no rooms there is nothing to move to, and the answer is -1.
    EXPECT_EQ(next_room_slot(-1, 1), -1);  // empty table
    for (i32 slot : {0, 5, 53}) add_room(slot, 0, 0, 0, 0, 2);
    struct next_case {
        i32 from, direction, expected;
    };
    // Direction 1 looks upwards and 0 downwards. A start outside the table counts as slot 0, so
    // 200 upwards gives 5. 127 is a valid slot although empty, so the search goes on from there
    // and wraps to 0.
    const next_case cases[] = {
        {-1, 1, 5},  // -1 counts as 0
        {0, 1, 5},   {5, 1, 53}, {53, 1, 0}, {127, 1, 0}, {200, 1, 5},
        {0, 0, 53},  {5, 0, 0},  {53, 0, 5}, {-1, 0, 53},
    };
    for (const next_case &c : cases)
        EXPECT_EQ(next_room_slot(c.from, c.direction), c.expected) << c.from << " " << c.direction;
    // The only room is its own next.
    reset_room_table();
    add_room(5, 0, 0, 0, 0, 2);
    EXPECT_EQ(next_room_slot(5, 1), 5);
}

TEST_F(RoomTableTest, NamesRowsAndTheRoomFoundInAText)
{
    ASSERT_NE(get_room_name(0), nullptr);
    ASSERT_NE(get_room_name(52), nullptr);
    // From slot 53 on the name is made from the number; outside 0 to 127 there is none.
    EXPECT_STREQ(get_room_name(53), "Room 53");
    EXPECT_STREQ(get_room_name(127), "Room 127");
    EXPECT_EQ(get_room_name(128), nullptr);
    EXPECT_EQ(get_room_name(-1), nullptr);

    // Every named room is found by its own name; an earlier room named inside
    // a player's name wins over the room in the brackets.
    for (i32 slot = 0; slot < NAMED_ROOM_COUNT; slot++)
        EXPECT_LE(find_room_by_name((std::string("x (") + get_room_name(slot) + ")").c_str()), slot);
    std::string row = std::string(get_room_name(3)) + "fan (" + get_room_name(9) + ")";
    EXPECT_EQ(find_room_by_name(row.c_str()), 3);
    // Names made from a slot number are not searched for, so "Room 60" is not found although slot
    // 60 has that name.
    EXPECT_EQ(find_room_by_name("Ann (Room 60)"), -1);

    EXPECT_EQ(get_room_picture_collection(0), i32('Rp19'));
    // Rooms can share a picture, as 13 and 31 do. From slot 53 on there is none, shown by -1.
    EXPECT_EQ(get_room_picture_collection(13), i32('Rp02'));
    EXPECT_EQ(get_room_picture_collection(31), i32('Rp02'));
    EXPECT_EQ(get_room_picture_collection(52), i32('Rp50'));
    EXPECT_EQ(get_room_picture_collection(53), -1);

    // Slot 60 is added before slot 2 to show that the rows come out in slot order, not in the
    // order of adding.
    add_room(60, 3, 4, 0x7F000001, 6060, 1);
    add_room(2, 5, 6, 0x7F000001, 6002, 2);
    // One row per slot of the table, enough even when it is full.
    room_row rows[ROOM_SLOT_COUNT];
    ASSERT_EQ(fill_room_rows(rows), 2);
    EXPECT_EQ(rows[0].slot, 2);
    EXPECT_STREQ(rows[0].name, get_room_name(2));
    EXPECT_EQ(rows[0].kind_2, 1u);
    EXPECT_EQ(rows[1].slot, 60);
    EXPECT_STREQ(rows[1].name, "Room 60");
    EXPECT_EQ(rows[1].kind_1, 1u);
    EXPECT_EQ(rows[1].port, 6060);
    // Outside a game-finder login the screens get nothing.
    i32 count = -1;
    get_room_list(&count, rows);
    EXPECT_EQ(count, 0);
}

TEST_F(RoomTableTest, AvailabilityFollowsThePlayerLimit)
{
    // A room is full once its players reach the limit: with 10 players it is closed at a limit of
    // 10 and open at 11. Slot 2 was never added, so it is not available at all.
    add_room(1, 10, 0, 0, 0, 2);
    EXPECT_TRUE(room_available(1));  // no room login yet: nothing is full
    set_room_player_limit(10);
    EXPECT_FALSE(room_available(1));
    set_room_player_limit(11);
    EXPECT_TRUE(room_available(1));
    EXPECT_FALSE(room_available(2));
}

// The enter procedure is a plain function without a place for test data, so it records its calls
// in globals. entered_slot means something only after a call.
i32 entered_calls, entered_slot;
i32 fake_enter(dialog *, i16, i32 slot, i32)
{
    entered_calls++;
    entered_slot = slot;
    return slot;
}

// Must match the id of the 'room' item in the 'rmts' dialog below.
constexpr i16 ROOMS = 1;

class RoomControlTest : public RoomTableTest {
protected:
    void SetUp() override
    {
        // The order matters from here on: the table is cleared first, the tags are mounted before
        // the fonts are set up from them, and the rooms and the limit are in place before the
        // dialog opens.
        RoomTableTest::SetUp();
        reset_interface_fonts();
        std::vector<u8> font;
        std::string problem;
        ASSERT_TRUE(build_small_test_font(&font, &problem)) << problem;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('rmts', "rectangle top 0 left 0 bottom 300 right 400\n"
                                    "item 'room' id 1 top 0 left 0 bottom 200 right 300\n"),
            make_kit_tag('font', "interface 10", font, 'k3s1'),
            make_kit_text_tag('stli', "room columns", "Room\nPlayers\nGames\nKind\n", 'inrg'),
            // Frame 3 marks kind 1 in red, frame 4 kind 2 in blue.
            solid_collection('JTic', {4, 4, 4, 1, 3}, 8)});
        ASSERT_TRUE(fixture->mounted);
        initialize_fonts();
        initialize_fonts_for_new_map();
        add_room(0, 10, 1, 0x7F000001, 7000, 2);  // full once the limit is 10
        add_room(1, 3, 1, 0x7F000001, 7001, 2);
        set_room_player_limit(10);
        set_enter_room_proc(fake_enter);
        entered_calls = 0;
        window = new_dialog('rmts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
        list = get_list_item_box(window, ROOMS);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        set_enter_room_proc(nullptr);
        // The dialog goes first, while the fonts and tags it uses still exist. TearDown also runs
        // when SetUp stopped early, so window may still be null.
        if (window) delete_dialog(window);
        dispose_fonts();
        fixture.reset();
        reset_interface_fonts();
        RoomTableTest::TearDown();
    }
    // The brightest channels of the row of that slot, from the sixth of its
    // width first_sixth on (the kind column is the last sixth).
    channels row_channels(i32 slot, i32 first_sixth = 0)
    {
        // 800 bytes per row are 400 pixels of 2 bytes.
        bitmap *target = new_bitmap(400, 300, 800, PIXEL_FORMAT_1555, 0);
        invalidate_dialog(window);
        draw_dialog(target, window);
        // The slot is used as the row's index, which holds as long as the rooms fill the slots
        // from 0 without a gap, as they do in these tests.
        const i32 top = list->bounds.top + list->vertical_margin + list->rows[slot].top;
        const i32 width = list->bounds.right - list->bounds.left;
        // In a list 300 pixels wide, first_sixth 5 starts 250 pixels in, at the kind column, and 0
        // takes in the whole row.
        channels most = brightest_in(target, list->bounds.left + width * first_sixth / 6, top,
                                     list->bounds.right - 20, top + list->rows[slot].height);
        dispose_pointer(target);
        return most;
    }
    i32 brightest_in_row(i32 slot) { return row_channels(slot).brightest(); }
    void click_row(i32 slot)
    {
        // Aims 10 pixels in and 2 below the row's top. The control gets the press and then the
        // release directly, without the input queue, as the address of a pointer to each record.
        i32 top = list->bounds.top + list->vertical_margin + list->rows[slot].top;
        i16 x = i16(list->bounds.left + 10), y = i16(top + 2);
        action_queue_record press = make_input(x, y, NO_KEY_CODE, -1, {primary_button, primary_click});
        action_queue_record release = make_input(x, y);
        for (const action_queue_record *record : {&press, &release})
            room_control_proc(control_message_click, window, ROOMS, &record);
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
    list_box *list = nullptr;
};

TEST_F(RoomControlTest, AFullRoomIsDrawnDimmedAndCannotBeEntered)
{
    ASSERT_EQ(list->row_count, 2);
    i32 full = brightest_in_row(0), open = brightest_in_row(1);
    EXPECT_GT(open, 0);
    // Half brightness, with 1 to spare for rounding: if the open row reaches 31, the full one may
    // reach 16. It must also stay above 0, as a full room is still shown.
    EXPECT_LE(full * 2, open + 1);
    EXPECT_GT(full, 0);

    click_row(0);
    EXPECT_EQ(entered_calls, 0);
    click_row(1);
    EXPECT_EQ(entered_calls, 1);
    EXPECT_EQ(entered_slot, 1);

    // The room the player is in stays bright even when full.
    set_current_room_slot(0);
    // The current room and the item's state are set outside the control, so it is refreshed before
    // each new look.
    refresh_room_control(window, ROOMS);
    EXPECT_GE(brightest_in_row(0) + 1, open);
    // A disabled item dims every other row.
    set_dialog_item_enabled(window, ROOMS, false);
    refresh_room_control(window, ROOMS);
    // Room 1 has places left and was bright before; it dims here because the item is disabled and
    // it is not the current room.
    EXPECT_LE(brightest_in_row(1) * 2, open + 1);
}

// The column labels stand above the rows; each room's kind shows as its
// icon, dimmed with a room that cannot be entered.
TEST_F(RoomControlTest, LabelsAboveTheRowsAndEachKindItsIcon)
{
    const dialog_item *owner = find_dialog_item(window, ROOMS);
    ASSERT_NE(owner, nullptr);
    ASSERT_GT(list->bounds.top, owner->bounds.top) << "a strip is left for the labels";
    bitmap *target = new_bitmap(400, 300, 800, PIXEL_FORMAT_1555, 0);
    invalidate_dialog(window);
    draw_dialog(target, window);
    const i32 width = list->bounds.right - list->bounds.left;
    // Each of the four labels writes into its own column of the strip.
    for (i32 column = 0; column < 4; column++) {
        // The first column takes three sixths of the width and the other three one each. Column 0
        // runs from 0 to 3 sixths, column 1 from 3 to 4, column 2 from 4 to 5 and column 3 from 5
        // to 6.
        const i32 left = list->bounds.left + width * (column == 0 ? 0 : column + 2) / 6;
        const i32 right = list->bounds.left + width * (column + 3) / 6;
        EXPECT_GT(brightest_in(target, left, owner->bounds.top, right, list->bounds.top).brightest(), 0) << column;
    }
    dispose_pointer(target);

    add_room(2, 1, 0, 0x7F000001, 7002, 1);
    refresh_room_control(window, ROOMS);
    ASSERT_EQ(list->row_count, 3);
    const channels kind_1 = row_channels(2, 5), kind_2 = row_channels(1, 5), full = row_channels(0, 5);
    // The icons are solid, so a full 31 in one channel and 0 in the other shows both the right
    // icon and that no text reaches into this column.
    EXPECT_EQ(kind_1.red, 31);
    EXPECT_EQ(kind_1.blue, 0);
    EXPECT_EQ(kind_2.blue, 31);
    EXPECT_EQ(kind_2.red, 0);
    EXPECT_GT(full.blue, 0);
    EXPECT_LE(full.blue, 16) << "a full room's icon is drawn at half brightness";
    // A room of another kind shows no icon.
    add_room(2, 1, 0, 0x7F000001, 7002, 0);
    EXPECT_EQ(row_channels(2, 5).brightest(), 0);
}

// Opens a room list next to a button, which serves as an item of the wrong type. No fonts are set
// up, so the drawing here has to work without them.
class RoomListControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('rlts', "rectangle top 0 left 0 bottom 300 right 400\n"
                                    "item 'roli' id 1 top 0 left 0 bottom 200 right 300\n"
                                    "item 'butt' id 2 top 210 left 0 bottom 240 right 100\n"),
            solid_collection('Rp19', {2}, 39), solid_collection('JTic', {4, 4, 4, 1, 3}, 39)});
        ASSERT_TRUE(fixture->mounted);
        window = new_dialog('rlts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        if (window) delete_dialog(window);
        fixture.reset();
    }
    // A row kept long enough to be handed over by address.
    static room_list_row *row(u16 slot, const char *name, i16 players)
    {
        // Eight rows are reused in turn, so a pointer stays good for the next seven calls and the
        // eighth overwrites its row. The row is cleared first, so nothing of its earlier use
        // remains.
        static room_list_row kept[8];
        static i32 next;
        room_list_row &out = kept[next++ % 8];
        out = {};
        std::snprintf(out.name, sizeof(out.name), "%s", name);
        std::snprintf(out.level, sizeof(out.level), "Any");
        out.slot = slot;
        out.players = players;
        return &out;
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
};

TEST_F(RoomListControlTest, RowsAreFoundReadAndReplacedBySlot)
{
    EXPECT_GE(add_room_row(window, 1, row(7, "Seven", 3)), 0);
    EXPECT_GE(add_room_row(window, 1, row(2, "Two", 1)), 0);
    // Item 2 is the button, so the row is refused with -1.
    EXPECT_EQ(add_room_row(window, 2, row(9, "Not a room list", 0)), -1);
    EXPECT_EQ(find_room_row(window, 1, 2), 0);  // rows keep slot order
    EXPECT_EQ(find_room_row(window, 1, 7), 1);
    EXPECT_EQ(find_room_row(window, 1, 5), -1);
    // The height is that of the 39-pixel pictures made in SetUp.
    EXPECT_EQ(get_list_item_row_height(window, 1), 39);

    EXPECT_EQ(get_selected_room_slot(window, 1), -1);
    // Selects by row index, not by slot: index 1 holds slot 7, because slot 2 sorts before it.
    select_list_item_row(window, 1, 1);
    EXPECT_EQ(get_selected_room_slot(window, 1), 7);

    room_list_row read;
    ASSERT_TRUE(get_room_row(window, 1, 7, &read));
    EXPECT_STREQ(read.name, "Seven");
    EXPECT_TRUE(set_room_row(window, 1, 7, row(7, "Seven", 12)));
    ASSERT_TRUE(get_room_row(window, 1, 7, &read));
    EXPECT_EQ(read.players, 12);
    // Slot 5 has no row, and setting does not add one.
    EXPECT_FALSE(set_room_row(window, 1, 5, &read));
    EXPECT_FALSE(get_room_row(window, 2, 7, &read));

    // Drawing rows with and without a level needs no font.
    room_list_row ranked = *row(1, "One", 4);
    ranked.ranked = 1;
    std::snprintf(ranked.level, sizeof(ranked.level), "Training");
    add_room_row(window, 1, &ranked);
    EXPECT_EQ(find_room_row(window, 1, 1), 0);
    // Slot 1 sorts to the front and moves slot 7 from index 1 to 2, so an index must be looked up
    // again after a row is added.
    EXPECT_EQ(find_room_row(window, 1, 7), 2);
    bitmap *target = new_bitmap(400, 300, 800, PIXEL_FORMAT_1555, 0);
    invalidate_dialog(window);
    draw_dialog(target, window);
    dispose_pointer(target);
}

// Each row shows its room's picture at its left: room 0 its own, a room
// with no picture (or whose picture is not loaded) the list's common one.
TEST_F(RoomListControlTest, EachRowShowsItsRoomsPicture)
{
    // Slot 0 has its picture 'Rp19' loaded, slot 1 has a picture that is not among the tags, and
    // slot 60 has none.
    for (u16 slot : {0, 1, 60}) add_room_row(window, 1, row(slot, "Room", 2));
    list_box *list = get_list_item_box(window, 1);
    ASSERT_NE(list, nullptr);
    bitmap *target = new_bitmap(400, 300, 800, PIXEL_FORMAT_1555, 0);
    invalidate_dialog(window);
    draw_dialog(target, window);
    struct expected {
        i32 slot;
        bool green;  // Rp19, else the white stand-in
    };
    for (const expected &e : {expected{0, true}, expected{1, false}, expected{60, false}}) {
        const i32 index = find_room_row(window, 1, e.slot);
        ASSERT_GE(index, 0);
        const i32 top = list->bounds.top + list->vertical_margin + list->rows[index].top;
        // From 2 to 30 pixels in, the area stays inside the 39-pixel picture and clear of its
        // edges.
        const channels picture = brightest_in(target, list->bounds.left + 2, top + 2, list->bounds.left + 30, top + 30);
        // Green and white both have full green, so this shows only that a picture was drawn; red
        // tells the two apart, 0 for green and 31 for white.
        EXPECT_EQ(picture.green, 31) << e.slot;
        EXPECT_EQ(picture.red, e.green ? 0 : 31) << e.slot;
    }
    dispose_pointer(target);
}

}  // namespace
