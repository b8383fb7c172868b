/*
 * Exercises the record that describes a network game, from building it to showing it on screen.
 * The first two tests fill a record from game parameters and a mounted map, then swap it in place
 * to its big-endian wire form and back. The later tests add records to a game list inside a dialog
 * and read back row order, texts, selection, count-down, pings and drawn pixels. They share a
 * fixture that mounts a small set of made-up tags and gives the list a fake clock, so time passes
 * for the list when a test moves that clock and then sends the idle message.
 */
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"

#include "core/game_data.h"
#include "foundation/tag_files.h"
#include "support/content_tags.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Assembles the value from single bytes, so the result depends neither on the host's byte order
// nor on the alignment of the pointer. That lets the descriptor test read the swapped record at
// arbitrary offsets.
u32 wire_u32(const u8 *at) { return (u32(at[0]) << 24) | (u32(at[1]) << 16) | (u32(at[2]) << 8) | at[3]; }
u16 wire_u16(const u8 *at) { return u16((at[0] << 8) | at[1]); }

// Starts from the default setup and changes two head fields, so the rest of the parameters hold
// the defaults when the tests compare or swap them.
game_parameters parameters_on(tag mesh)
{
    game_parameters parameters = default_game_setup;
    parameters.head.game_kind = 1;
    parameters.head.mesh_tag = mesh;
    return parameters;
}

}  // namespace

TEST(game_records, building_takes_the_mounted_maps_name_and_the_password_flag)
{
    // The mesh tag's own name, "Ashford crossing", is what the record's description must pick up,
    // so the tag has to be written and mounted before any record is built.
    temporary_tag_folder folder("kest-game-records");
    std::string error;
    ASSERT_TRUE(folder.write_local({make_kit_tag('mesh', "Ashford crossing", std::vector<u8>(64, 0), '01yu')}, &error))
        << error;
    ASSERT_TRUE(folder.mount());

    struct row {
        const char *label;
        tag mesh;
        const char *password;
        u16 flags;
        const char *description;
        u16 expected_flags;
    } rows[] = {
        {"mounted map, password", '01yu', "sesame", NETWORK_GAME_RECORD_IN_PROGRESS, "Ashford crossing",
         NETWORK_GAME_RECORD_IN_PROGRESS | NETWORK_GAME_RECORD_HAS_PASSWORD},
        {"map not mounted, no password", '99zz', "", NETWORK_GAME_RECORD_HAS_PASSWORD | 0x10, "", 0x10},
    };
    // The password flag must follow the password and not the caller's flags. The first row passes
    // no password flag but a password, and the flag is added; the second passes the flag with an
    // empty password, and it is removed while the unrelated bit 0x10 stays.
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        game_parameters parameters = parameters_on(entry.mesh);
        network_game_record record;
        // Filling the record with 0x55 makes a field that the build leaves unwritten show up:
        // host_address, for one, must come out as 0 and not 0x55555555.
        std::memset(&record, 0x55, sizeof record);
        build_network_game_record(&record, "a game name longer than thirty-one characters", entry.password,
                                  &parameters, 3453, entry.flags, 7);
        // The name is cut to 31 characters, ending at the hyphen of "thirty-", which leaves the
        // last byte of the field for the terminator.
        EXPECT_STREQ(record.name, "a game name longer than thirty-");
        EXPECT_STREQ(record.password, entry.password);
        EXPECT_STREQ(record.description, entry.description);
        EXPECT_EQ(record.flags, entry.expected_flags);
        EXPECT_EQ(record.ping, NETWORK_GAME_PING_UNKNOWN);
        EXPECT_EQ(record.port, 3453);
        EXPECT_EQ(record.description_value, 7u);
        EXPECT_EQ(record.host_address, 0u);
        // Compared byte for byte, so the record must hold an exact copy of the parameters,
        // including the part past the head.
        EXPECT_EQ(std::memcmp(&record.parameters, &parameters, sizeof parameters), 0);
    }
}

TEST(game_records, the_descriptor_puts_each_field_big_endian_at_its_offset)
{
    game_parameters parameters = parameters_on('01yu');
    // One marked byte just past the parameter head, looked for below at offset 44 within the
    // parameters.
    parameters.rest[0] = 0x12;
    network_game_record record;
    build_network_game_record(&record, "n", "p", &parameters, 0x0D7D, 0x0102, 9);
    record.host_address = 0x7F000001;
    record.game_identifier = 0x01020304;
    record.player_count = 0x0506;
    // A negative value shows that the sign survives the 16-bit swap: -2 travels as 0xFFFE.
    record.time_left = -2;
    // The swap works in place, so the host-order record is copied first to compare with after the
    // second swap.
    network_game_record memory = record;
    byte_swap_network_game_record(&record);
    const u8 *bytes = reinterpret_cast<const u8 *>(&record);
    // The parameters start at byte 128 of the record and the mesh tag lies 12 bytes into them,
    // giving 140.
    EXPECT_EQ(wire_u32(bytes + 140), u32('01yu'));
    EXPECT_EQ(bytes[128 + 44], 0x12);  // the parameters past their head travel as bytes
    EXPECT_EQ(wire_u32(bytes + 2220), 0x7F000001u);
    // The ping was never set after the build, so this is the unknown value, 0x7FFFFFFF, as it goes
    // on the wire.
    EXPECT_EQ(wire_u32(bytes + 2224), 0x7FFFFFFFu);
    EXPECT_EQ(wire_u16(bytes + 2228), 0x0D7D);
    // The build was given 0x0102 and the password "p", so the password flag is added to the
    // caller's bits before the swap.
    EXPECT_EQ(wire_u16(bytes + 2230), 0x0102 | NETWORK_GAME_RECORD_HAS_PASSWORD);
    EXPECT_EQ(wire_u32(bytes + 2232), 0x01020304u);
    EXPECT_EQ(wire_u32(bytes + 2240), 9u);
    EXPECT_EQ(wire_u16(bytes + 2244), 0x0506);
    EXPECT_EQ(wire_u16(bytes + 2246), 0xFFFE);
    // The same function serves both directions: applied twice, it must give back the starting
    // record byte for byte.
    byte_swap_network_game_record(&record);
    EXPECT_EQ(std::memcmp(&record, &memory, sizeof record), 0);
}

// ---------------------------------------------------------------- the game list and the game item

#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "net/ping.h"
#include "platform/sockets.h"
#include "support/dialog_fixture.h"
#include "world/mesh.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Item numbers in the 'gmts' dialog that SetUp describes: id 1 is the game list, id 2 the game
// item.
constexpr i16 LIST = 1, INFO = 2;
// The loopback address in host byte order, which is how host_address is held until the record is
// swapped for the wire.
constexpr u32 LOOPBACK = 0x7F000001;

// One string per line, numbered as the game reads them ("-" unused).
const char *const game_list_strings =
    "%d ms\n%s s\n%s\n%s\n on \n-\nunder way\n%d min\n%d mins\nteams\n-\nallies\n, \nlocked, \n%d/%d\n%d in\n"
    "%d alone\n%d left\nending\n-\npregame\ntrading\nany teams\nveterans\nno map\nmap\nallied\nteams of %d\n"
    "limit %d\nplan %d min\nplan %d s\n%s level\nneed %d\nranked needs more\n";

// The list's time in milliseconds. It stands still until a test adds to it, so count-downs and
// ping intervals don't depend on how fast the test runs.
u32 fake_now = 0;
u32 fake_clock() { return fake_now; }

// A map whose header names a preview collection, and the collection: one
// 30 x 30 picture, or the same picture with its size cut to nothing.
kit_tag preview_map(tag mesh, tag preview)
{
    std::vector<u8> header(MESH_HEADER_SIZE, 0);
    // Stores the preview's tag big-endian at bytes 148 to 151 of the header: i = 0 shifts by 24
    // and writes the first character, i = 3 shifts by 0 and writes the last.
    for (int i = 0; i < 4; i++) header[size_t(148 + i)] = u8(preview >> (24 - 8 * i));
    return make_kit_tag('mesh', "map " + std::to_string(mesh & 0xFF), header, mesh, MESH_VERSION);
}

// Builds the collection from text and a picture file, then, if asked, patches the finished bytes.
// EXPECT is used throughout because ASSERT returns without a value and can't be used in a function
// that returns one.
kit_tag preview_collection(tag code, bool without_size)
{
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text("color 0 0 0\ncolor 65535 0 0\ncolor 0 65535 0\ncolor 0 0 65535\n"
                                          "color 30000 6000 8000\ncolor 65535 65535 65535\ncolor 1 2 3\n"
                                          "bitmap \"p\" \"skirmish.pgm\"\n"
                                          "instance origin 0 0 key_point 0 0 bitmap 0\n"
                                          "sequence \"s\" ticks_per_frame 1\nframe 0\n",
                                          std::string(KEST_CONTENT_DIR) + "/interface/game_types", &data, &problem))
        << problem;
    if (without_size) {
        const u8 size[6] = {0, 30, 0, 30, 0, 30};  // width, height, bytes a row
        // Finds the bitmap's size by its byte pattern, 30 three times as big-endian 16-bit values.
        // Another picture size in the source file would need another pattern here.
        auto at = std::search(data.begin(), data.end(), std::begin(size), std::end(size));
        EXPECT_NE(at, data.end());
        // EXPECT_NE doesn't stop the function, so a failed search must not reach the fill. Four
        // bytes are cleared, making width and height 0 while the bytes a row stay 30.
        if (at != data.end()) std::fill(at, at + 4, u8(0));
    }
    return make_kit_tag('.256', "preview " + std::to_string(code & 0xFF), data, code, 4);
}

// Makes an open, joinable game unless told otherwise: no flags, ping unknown and time left -1 for
// unknown. The identifier also sets the name and the host address, so games with different
// identifiers have different hosts unless a test overrides that.
network_game_record game(u32 identifier, u16 flags = 0, i32 ping = NETWORK_GAME_PING_UNKNOWN, i16 time_left = -1)
{
    network_game_record record = {};
    std::snprintf(record.name, sizeof record.name, "game %u", identifier);
    std::snprintf(record.description, sizeof record.description, "Valley");
    record.parameters.head.game_kind = 1;
    record.parameters.head.network_game_type = 0;
    // With this bit set the texts leave out the options, as the body and game item tests show.
    // Tests that want times or team settings in the text replace the flags.
    record.parameters.head.parameter_flags = 0x80;
    // No map by default, so a row has no preview unless a test names a mesh.
    record.parameters.head.mesh_tag = u32(NONE);
    // The version number that the row texts show as "V1.1.0" with the title "Kest3".
    record.parameters.head.parameter_words_32[1] = 3110;
    record.game_identifier = identifier;
    record.host_address = 0x0A000000u + identifier;
    record.flags = flags;
    record.ping = ping;
    record.time_left = time_left;
    return record;
}

// Gives each test a fresh dialog with an empty game list, built on tags made in memory and run by
// the fake clock. The helpers read rows back through the list's public calls or draw the dialog
// into a bitmap and count pixels.
class GameListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_interface_fonts();
        std::vector<u8> font;
        std::string problem;
        ASSERT_TRUE(build_small_test_font(&font, &problem)) << problem;
        // The string tags supply what the texts are checked against: type 0 is "Skirmish" and 1
        // "Banner", level 0 is "Easy". Map 'pm01' has a usable preview and 'pm02' one without
        // size, while 'pm09', used by the preview test, is left out on purpose.
        std::vector<kit_tag> tags = {
            make_dialog_tag('gmts', "rectangle top 0 left 0 bottom 400 right 600\n"
                                    "item 'gaml' id 1 top 0 left 0 bottom 250 right 500\n"
                                    "item 'game' id 2 top 260 left 0 bottom 400 right 300\n"),
            make_kit_text_tag('stli', "game list", game_list_strings, 'ingo'),
            make_kit_text_tag('stli', "types", "Skirmish\nBanner\n", 'innn'),
            make_kit_text_tag('stli', "levels", "Easy\nNormal\nHard\n", 'indl'),
            preview_map('pm01', 'pv01'), preview_collection('pv01', false),
            preview_map('pm02', 'pv02'), preview_collection('pv02', true),
        };
        // Size classes 0 and 2 both take the first slot at this screen size.
        tags.push_back(make_kit_tag('font', "interface 10", font, 'k3s1'));
        // Mounting comes before the font setup, so the font tag pushed above is there when the
        // fonts are initialized.
        fixture = std::make_unique<dialog_fixture>(tags);
        ASSERT_TRUE(fixture->mounted);
        initialize_fonts();
        initialize_fonts_for_new_map();
        fake_now = 100000;
        // Set before the dialog is made, so any time the list notes while being created comes from
        // the fake clock.
        set_game_list_clock(fake_clock);
        window = new_dialog('gmts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
        list = get_list_item_box(window, LIST);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an ASSERT in SetUp has failed, so the dialog may
        // never have been made. It is deleted first, while the fonts and the mounted tags it was
        // built on still exist.
        if (window) delete_dialog(window);
        set_game_list_clock(nullptr);
        dispose_fonts();
        fixture.reset();
        reset_interface_fonts();
    }
    // The identifiers from the top row down, which is how the tests check the order of the list.
    std::vector<u32> identifiers()
    {
        std::vector<u32> out;
        for (i32 i = 0; i < get_list_item_row_count(window, LIST); i++) {
            network_game_record record;
            EXPECT_TRUE(get_game_row(window, LIST, i, &record));
            out.push_back(record.game_identifier);
        }
        return out;
    }
    // Returns a copy, so a test has to call it again to see a ping or time that changed after the
    // last idle message.
    network_game_record row(i32 index)
    {
        network_game_record record = {};
        EXPECT_TRUE(get_game_row(window, LIST, index, &record));
        return record;
    }
    // Sends the list one idle message, the point at which it looks at the clock. The result is
    // true when the message changed something, as when a second has been counted down.
    bool idle() { return game_list_control_proc(control_message_idle, window, LIST, nullptr) != 0; }
    // Pixels of a row whose colour is exactly pure red.
    i32 pure_red_pixels(i32 index)
    {
        // Two bytes a pixel in this format, so 600 pixels need 1200 bytes a row. The bitmap covers
        // the whole 'gmts' rectangle of 600 by 400.
        bitmap *target = new_bitmap(600, 400, 1200, PIXEL_FORMAT_1555, 0);
        invalidate_dialog(window);
        draw_dialog(target, window);
        // A row's top is relative to the list's contents, so the list's own top and its vertical
        // margin are added to reach dialog coordinates.
        i32 top = list->bounds.top + list->vertical_margin + list->rows[index].top, count = 0;
        for (i32 y = top; y < top + list->rows[index].height; y++)
            for (i32 x = list->bounds.left; x < list->bounds.right - 20; x++) {
                u16 pixel;
                std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
                // Masking with 0x7FFF drops the unused top bit. 0x7C00 then means all five red
                // bits set and green and blue zero, so a blended or darker red isn't counted.
                count += (pixel & 0x7FFF) == 0x7C00;
            }
        dispose_pointer(target);
        return count;
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
    list_box *list = nullptr;
};

}  // namespace

TEST_F(GameListTest, rows_sort_by_class_then_ping_or_time_left_then_identifier)
{
    struct entry {
        u32 identifier;
        u16 flags;
        i32 ping;
        i16 time_left;
        i32 sort_class;
    } entries[] = {
        {9, NETWORK_GAME_RECORD_NOT_JOINABLE | NETWORK_GAME_RECORD_IN_PROGRESS, 5, 30, 4},
        {8, NETWORK_GAME_RECORD_NOT_JOINABLE | NETWORK_GAME_RECORD_IN_PROGRESS, 5, 10, 4},
        {7, NETWORK_GAME_RECORD_NOT_JOINABLE, 40, -1, 3},
        {6, NETWORK_GAME_RECORD_IN_PROGRESS, NETWORK_GAME_PING_UNKNOWN, 300, 2},
        {5, NETWORK_GAME_RECORD_IN_PROGRESS, 10, 100, 2},
        {4, NETWORK_GAME_RECORD_SORTS_AS_IN_PROGRESS, 50, -1, 1},
        {3, 0, 0, -1, 0},                           // unknown (0) after every known ping
        {2, 0, NETWORK_GAME_PING_UNKNOWN, -1, 0},   // two unknowns: the identifier decides
        {11, 0, 80, -1, 0},
        {12, 0, 20, -1, 0},
        {10, 0, 20, -1, 0},                          // equal pings: the identifier decides
    };
    // The entries go in roughly from last to first, so the expected order can only come from the
    // list sorting them as they are added.
    for (const entry &e : entries) {
        network_game_record record = game(e.identifier, e.flags, e.ping, e.time_left);
        EXPECT_EQ(get_game_sort_class(&record), e.sort_class) << e.identifier;
        ASSERT_GE(add_game_row(window, LIST, &record), 0);
    }
    // Class 0 comes first, by ping: 10 and 12 tie at 20 ms and fall back to the identifier, 11
    // follows with 80, then 2 and 3 with unknown pings. Next come 4 in class 1, 5 and 6 in class 2
    // with 100 and 300 seconds left, 7 in class 3, and 8 before 9 in class 4 with 10 and 30
    // seconds.
    EXPECT_EQ(identifiers(), (std::vector<u32>{10, 12, 11, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A strict weak order: never both ways, equal only to itself.
    for (const entry &a : entries)
        for (const entry &b : entries) {
            network_game_record left = game(a.identifier, a.flags, a.ping, a.time_left);
            network_game_record right = game(b.identifier, b.flags, b.ping, b.time_left);
            i32 forward = compare_game_rows(&left, &right), backward = compare_game_rows(&right, &left);
            EXPECT_EQ(forward, -backward) << a.identifier << " " << b.identifier;
            EXPECT_EQ(forward == 0, a.identifier == b.identifier) << a.identifier << " " << b.identifier;
        }
    // A ping of 0 and the unknown constant both mean unknown, so two records that differ only in
    // that must compare equal.
    network_game_record unknown_a = game(1, 0, 0), unknown_b = game(1, 0, NETWORK_GAME_PING_UNKNOWN);
    EXPECT_EQ(compare_game_rows(&unknown_a, &unknown_b), 0);

    // Only open games can be chosen.
    EXPECT_TRUE(list->rows[0].flags & ROW_SELECTABLE);
    // Rows 0 to 4 are the five games of class 0. Row 5 is identifier 4, whose flag alone puts it
    // in class 1 and makes it unselectable.
    for (i32 i = 5; i < list->row_count; i++) EXPECT_FALSE(list->rows[i].flags & ROW_SELECTABLE) << i;
}

TEST_F(GameListTest, row_texts)
{
    auto with_version = [](u32 version) {
        network_game_record record = game(1, 0, 25);
        record.parameters.head.parameter_words_32[1] = version;
        return record;
    };
    auto pinged = [](i32 ping) { return game(1, 0, ping); };
    auto running = [](i16 left) { return game(1, NETWORK_GAME_RECORD_IN_PROGRESS, 25, left); };
    // Game kind 0 leaves the state column empty even though the ping, 25 ms, is known.
    network_game_record no_state = game(1, 0, 25);
    no_state.parameters.head.game_kind = 0;
    network_game_record local = with_version(LOCAL_NETWORK_GAME_VERSION);
    // Clearing the flags turns the options back on, so the short body checked at the end comes
    // from the version and not from the 0x80 bit.
    local.parameters.head.parameter_flags = 0;

    struct row {
        const char *label;
        network_game_record record;
        const char *version, *title, *state;
    } rows[] = {
        {"this program", with_version(3110), "V1.1.0", "Kest3", "25 ms"},
        {"demo", with_version(12345), "Demo 2.3", "Kest Orn", "25 ms"},
        {"unknown version", with_version(0), "Kest", "Kest", "25 ms"},
        {"local network", local, "LAN", "LAN Game", "25 ms"},
        {"below 1000: no digits past the end", with_version(999), "999", "Unkown", "25 ms"},
        {"one digit", with_version(7), "7", "Unkown", "25 ms"},
        {"999 ms", pinged(999), "V1.1.0", "Kest3", "999 ms"},
        {"1000 ms in seconds", pinged(1000), "V1.1.0", "Kest3", "1.0 s"},
        {"ping 0 unknown", pinged(0), "V1.1.0", "Kest3", "--"},
        {"ping unknown", pinged(NETWORK_GAME_PING_UNKNOWN), "V1.1.0", "Kest3", "--"},
        {"under way, time unknown", running(-1), "V1.1.0", "Kest3", "under way"},
        {"under way, a minute left", running(60), "V1.1.0", "Kest3", "ending"},
        {"under way, ten minutes", running(600), "V1.1.0", "Kest3", "10 left"},
        {"no state column", no_state, "V1.1.0", "Kest3", ""},
    };
    // The state shows the ping for an open game and the time for one under way. Pings below 1000
    // are given in ms and 1000 becomes "1.0 s"; 600 seconds give "10 left" in minutes, while 60
    // seconds already read "ending".
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        game_row_texts texts;
        describe_game_row(&r.record, &texts);
        EXPECT_STREQ(texts.version, r.version);
        EXPECT_STREQ(texts.title, r.title);
        EXPECT_STREQ(texts.state, r.state);
    }
    // A local-network game shows its name and nothing below it.
    game_row_texts texts;
    describe_game_row(&local, &texts);
    EXPECT_STREQ(texts.body, "game 1\n");
}

TEST_F(GameListTest, row_bodies_keep_peer_values_in_range)
{
    auto body_of = [](const network_game_record &record) {
        game_row_texts texts;
        describe_game_row(&record, &texts);
        return std::string(texts.body);
    };
    network_game_record open = game(1);
    open.parameters.head.parameter_flags = 0;
    // Time limits count 1800 units to the minute, that is 30 a second, so 18000 reads as 10 mins.
    open.parameters.head.time_limit = 18000;
    // The most players the game takes: with three present the row shows "3/8".
    open.parameters.head.parameter_word_18 = 8;
    open.player_count = 3;
    EXPECT_EQ(body_of(open), "game 1\nSkirmish on Valley\n3/8, 10 mins");

    network_game_record hostile = open;
    std::memset(hostile.name, 'x', sizeof hostile.name);  // no terminator
    hostile.parameters.head.network_game_type = 200;        // no such type
    hostile.parameters.head.parameter_word_18 = 2;          // limit below the count
    hostile.player_count = 300;                             // more than a game holds
    hostile.flags = NETWORK_GAME_RECORD_HAS_PASSWORD;
    hostile.parameters.head.parameter_flags = 0x2 | 0x100000;
    hostile.parameters.head.time_limit = 1800;
    // A name without a terminator is cut at 31 characters, and the unknown type drops the
    // "Skirmish on " part. The 300 players are held to 16 and the limit of 2 is raised to match,
    // giving "16/16". The password adds "locked" in front, 1800 gives the singular "1 min", and
    // the two flag bits add "teams" and "allies".
    EXPECT_EQ(body_of(hostile), std::string(31, 'x') + "\nValley\nlocked, 16/16, 1 min, teams, allies");

    network_game_record running = open;
    running.flags = NETWORK_GAME_RECORD_IN_PROGRESS;
    // One player in a running game has a wording of its own, "1 alone", where four read "4 in".
    // Neither shows the limit of 8.
    running.player_count = 1;
    running.parameters.head.network_game_type = NETWORK_GAME_TYPE_NO_NAME;
    EXPECT_EQ(body_of(running), "game 1\nValley\n1 alone, 10 mins");
    running.player_count = 4;
    // The 0x80 bit removes the ", 10 mins" seen just before, though the time limit is unchanged.
    running.parameters.head.parameter_flags = 0x80;
    EXPECT_EQ(body_of(running), "game 1\nValley\n4 in");
}

TEST_F(GameListTest, time_left_counts_down_once_a_second_by_the_lists_clock)
{
    // The four games cover the cases: 3 counts down, -1 is unknown and must stay so, 0 must not
    // fall below zero, and the 9 belongs to a game that isn't under way.
    network_game_record a = game(1, NETWORK_GAME_RECORD_IN_PROGRESS, 5, 3);
    network_game_record b = game(2, NETWORK_GAME_RECORD_IN_PROGRESS, 5, -1);
    network_game_record c = game(3, NETWORK_GAME_RECORD_IN_PROGRESS, 5, 0);
    network_game_record d = game(4, 0, 5, 9);  // not under way: no count-down
    for (const network_game_record *record : {&a, &b, &c, &d}) add_game_row(window, LIST, record);
    // Looks the game up by identifier, because a row's index depends on sorting and may differ
    // from the order of adding. -99 is a time no row here can have, so a lost row fails the check.
    auto left = [&](u32 identifier) {
        for (i32 i = 0; i < list->row_count; i++)
            if (row(i).game_identifier == identifier) return row(i).time_left;
        return i16(-99);
    };
    // Just short of a second nothing may change; the next millisecond completes it and 3 becomes
    // 2.
    fake_now += 999;
    EXPECT_FALSE(idle());
    EXPECT_EQ(left(1), 3);
    fake_now += 1;
    EXPECT_TRUE(idle());
    EXPECT_EQ(left(1), 2);
    // Five more seconds for a game with 2 left, so the last three test that the count stops at 0.
    for (int second = 0; second < 5; second++) {
        fake_now += 1000;
        idle();
    }
    EXPECT_EQ(left(1), 0);
    EXPECT_EQ(left(2), -1);
    EXPECT_EQ(left(3), 0);
    EXPECT_EQ(left(4), 9);
}

TEST_F(GameListTest, a_game_not_joinable_here_is_drawn_in_pure_red)
{
    // Equal pings, so the class alone puts the open game in row 0 and the unjoinable one in row 1.
    network_game_record open = game(1, 0, 30), missing = game(2, NETWORK_GAME_RECORD_NOT_JOINABLE, 30);
    add_game_row(window, LIST, &open);
    add_game_row(window, LIST, &missing);
    ASSERT_EQ(identifiers(), (std::vector<u32>{1, 2}));
    EXPECT_EQ(pure_red_pixels(0), 0);
    EXPECT_GT(pure_red_pixels(1), 20);
}

TEST_F(GameListTest, rows_are_found_selected_and_cleared_by_host_address)
{
    network_game_record first = game(1, 0, 10), second = game(2, 0, 20), running = game(3, NETWORK_GAME_RECORD_IN_PROGRESS);
    // Two games now share a host address, so a lookup by address has two matches.
    second.host_address = first.host_address;
    // The second game is added first but has the larger ping, 20 against 10, so the first game
    // ends up in row 0.
    for (const network_game_record *record : {&second, &first, &running}) add_game_row(window, LIST, record);
    network_game_record chosen;
    EXPECT_FALSE(get_selected_game(window, LIST, &chosen));
    // With two matches the upper row is found, and selecting by the same address below must pick
    // that game too, identifier 1.
    EXPECT_EQ(find_game_row(window, LIST, first.host_address), 0);
    EXPECT_EQ(find_game_row(window, LIST, 0x01020304), -1);
    select_game_row(window, LIST, first.host_address);
    ASSERT_TRUE(get_selected_game(window, LIST, &chosen));
    EXPECT_EQ(chosen.game_identifier, 1u);
    // Not a game list: nothing is added or found.
    EXPECT_EQ(add_game_row(window, INFO, &first), -1);
    EXPECT_EQ(find_game_row(window, INFO, first.host_address), -1);
    clear_game_list(window, LIST);
    EXPECT_EQ(get_list_item_row_count(window, LIST), 0);
}

TEST_F(GameListTest, pings_to_loopback_fill_the_column)
{
    // Without a ping socket no reply can come, so the test is skipped rather than failed.
    if (!ping_service_active())
        GTEST_SKIP() << "no ICMP socket: a raw one needs CAP_NET_RAW, a datagram one a group in "
                        "net.ipv4.ping_group_range (its default \"1 0\" allows nobody)";
    network_game_record local = game(1);
    local.host_address = LOOPBACK;
    add_game_row(window, LIST, &local);
    game_row_texts texts;
    network_game_record shown = row(0);
    describe_game_row(&shown, &texts);
    // No idle message has been sent yet, so no ping can have been recorded and the column still
    // shows the unknown mark.
    EXPECT_STREQ(texts.state, "--");
    // Each pass moves the list's clock by 10 ms, lets it act, then handles socket events so that a
    // reply can arrive. The loop ends as soon as the ping is known, and gives up after 200 passes,
    // 2 seconds by the fake clock.
    for (int pass = 0; pass < 200 && !network_game_ping_known(row(0).ping); pass++) {
        fake_now += 10;
        idle();
        socket_poll_events(10);
    }
    shown = row(0);
    ASSERT_TRUE(network_game_ping_known(shown.ping));
    describe_game_row(&shown, &texts);
    EXPECT_NE(std::string(texts.state).find(" ms"), std::string::npos) << texts.state;
    // At most ten pings a host, one each 1.5 s.
    for (int pass = 0; pass < 40; pass++) {
        // 1600 ms is longer than the interval, so a ping is due in each pass until the limit of
        // ten is reached. Forty passes go well beyond that, after which nothing may remain
        // outstanding.
        fake_now += 1600;
        idle();
        socket_poll_events(5);
    }
    EXPECT_EQ(outstanding_ping_count(), 0);
}

TEST_F(GameListTest, the_game_item_shows_its_record_and_options_from_peers_in_range)
{
    network_game_record record = game(7, NETWORK_GAME_RECORD_IN_PROGRESS);
    record.parameters.head.network_game_type = 1;
    record.parameters.head.parameter_flags = 0x2 | 0x10 | 0x2000 | 0x4000;
    // The team size, shown as "teams of 3".
    record.parameters.head.parameter_word_22 = 3;
    record.parameters.head.time_limit = 36000;
    // Counted in the same units as the time limit: 900 at 30 a second gives "plan 30 s", while
    // 3600 further down is two full minutes and gives "plan 2 min".
    record.parameters.head.pre_game_time = 900;
    record.parameters.head.difficulty_level = 0;
    char text[1024], options[2048];
    // The 4 passed in reappears in the last line as "need 4". Type 1 is the second line of the
    // types tag, "Banner", and the time limit of 36000 gives "limit 20".
    describe_game_info(&record, 4, text, sizeof text, options, sizeof options);
    EXPECT_STREQ(text, "game 7\nBanner\nValley\n\n");
    EXPECT_STREQ(options, "pregame\nteams of 3\nlimit 20\nplan 30 s\nEasy level\n\nneed 4");

    record.parameters.head.difficulty_level = 40;  // no such level
    record.parameters.head.network_game_type = 99;
    record.parameters.head.parameter_flags = 0;
    record.parameters.head.pre_game_time = 3600;
    // An unknown level or type loses its line instead of reading past the string list, and the
    // cleared flags change the wording to "veterans" and "map".
    describe_game_info(&record, 4, text, sizeof text, options, sizeof options);
    EXPECT_STREQ(text, "game 7\nValley\n\n");
    EXPECT_STREQ(options, "veterans\nmap\nlimit 20\nplan 2 min\n\nneed 4");
    record.parameters.head.parameter_flags = 0x80;
    describe_game_info(&record, 4, text, sizeof text, options, sizeof options);
    EXPECT_STREQ(options, "");

    // The item keeps its own copy, shown as open; drawing without a map picture fills black.
    set_game_info(window, INFO, &record);
    set_game_info(window, LIST, &record);  // not a game item: nothing happens
    bitmap *target = new_bitmap(600, 400, 1200, PIXEL_FORMAT_1555, 0);
    invalidate_dialog(window);
    draw_dialog(target, window);
    dispose_pointer(target);
}

TEST_F(GameListTest, a_map_preview_without_size_shows_no_picture)
{
    // Each row's map: a usable preview, one of no size, none at all.
    network_game_record shown = game(1, 0, 30), empty = game(2, 0, 40), missing = game(3, 0, 50);
    // Pings of 30, 40 and 50 keep the three games in rows 0, 1 and 2, matching the indexes checked
    // below.
    shown.parameters.head.mesh_tag = 'pm01';
    empty.parameters.head.mesh_tag = 'pm02';
    missing.parameters.head.mesh_tag = 'pm09';
    for (const network_game_record *record : {&shown, &empty, &missing}) add_game_row(window, LIST, record);
    // The usable preview is drawn with its shadow: the row has its picture's red.
    auto red_in_picture = [&](i32 index) {
        // Looks only at the leftmost 40 pixels of the row, where the preview is drawn.
        bitmap *target = new_bitmap(600, 400, 1200, PIXEL_FORMAT_1555, 0);
        invalidate_dialog(window);
        draw_dialog(target, window);
        i32 top = list->bounds.top + list->vertical_margin + list->rows[index].top, count = 0;
        for (i32 y = top; y < top + list->rows[index].height; y++)
            for (i32 x = list->bounds.left; x < list->bounds.left + 40; x++) {
                u16 pixel;
                std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
                // Accepts a dull red too: red of at least 12 out of 31 and green below 8, with
                // blue free. The collection's color 30000 6000 8000 comes to about 14, 2 and 3 in
                // five bits, so it counts, while white and gray text fail on green.
                count += (pixel & 0x7C00) >= 0x3000 && (pixel & 0x3FF) < 0x100;
            }
        dispose_pointer(target);
        return count;
    };
    EXPECT_GT(red_in_picture(0), 20);
    EXPECT_EQ(red_in_picture(1), 0);
    EXPECT_EQ(red_in_picture(2), 0);
    // The game item: a picture without size is filled black, never scaled.
    for (const network_game_record *record : {&shown, &empty, &missing}) {
        // Sets each record on the same item in turn, so the sizeless and missing maps also follow
        // a game that had a picture. No pixels are read back; each drawing only has to finish.
        set_game_info(window, INFO, record);
        bitmap *target = new_bitmap(600, 400, 1200, PIXEL_FORMAT_1555, 0);
        invalidate_dialog(window);
        draw_dialog(target, window);
        dispose_pointer(target);
    }
}
