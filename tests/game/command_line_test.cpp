/*
 * Checks how the command line's text becomes options and a first shell state, and what bytes the
 * local and demo game setups hold. Each test starts with a temporary tag folder, cleared options
 * and cleared shell globals. Tests that need data write their tags and mount them before they ask
 * for a state or a setup. The option cases parse the text directly first, and then store the line
 * and start the shell to see which state is pending. The setups are byte swapped in place and read
 * back big-endian at fixed offsets, so a field that moves or changes size fails here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "game/command_line.h"
#include "core/game_data.h"
#include "game/main.h"
#include "game/shell.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "support/tag_folder.h"

namespace {

// The high byte comes first, so the bytes 0x60 0x34 read as 0x6034.
u16 read_u16(const u8 *bytes, size_t offset)
{
    return u16((bytes[offset] << 8) | bytes[offset + 1]);
}

// The upper half is widened to u32 before the shift. A plain u16 would be promoted to a signed
// int, and 0xFFFF shifted by 16 does not fit in one; the 0xFFFFFFFF fields below would meet that
// case.
u32 read_u32(const u8 *bytes, size_t offset)
{
    return (u32(read_u16(bytes, offset)) << 16) | read_u16(bytes, offset + 2);
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-command-line");
        clear_command_line_options();
        shell_clear_globals();
    }
    void TearDown() override
    {
        // A line with the program's name alone replaces the last one stored, so the options of the
        // last case do not reach a later test.
        const char *argv[] = {"kest"};
        store_command_line(1, argv);
        folder.reset();
    }
    // Replaces nothing in the shell itself: the tags go to disk first and the mount then finds
    // them. A failed ASSERT returns from this helper alone, so the calling test still runs on with
    // the failure recorded.
    void write_tags(const std::vector<kit_tag> &tags)
    {
        std::string error;
        ASSERT_TRUE(folder->write_local(tags, &error)) << error;
        ASSERT_TRUE(folder->mount());
    }
    std::unique_ptr<temporary_tag_folder> folder;
};

} // namespace

TEST_F(CommandLineTest, texts_give_flags_values_and_the_first_state)
{
    struct line_case {
        const char *text;
        u16 flags;
        u16 mode;
        u16 ten;
        // Null marks the case with the overlong address, which is compared with a cut copy
        // instead.
        const char *join;
        u32 port;
        const char *name;
        const char *pass;
        const char *email;
        const char *password;
        u32 profile;
        u32 group;
        tag mesh;
        i32 first_state;  // without the data
    };
    const std::string long_address(300, 'a');
    const std::string join_long = "-join " + long_address;
    // The expected flags are 0x40 throughout; -mesh adds 0x01, while -host, -join and -ten add
    // 0x02. The mode is 2 for -host and -join and 1 for -ten. Numbers too large end at the field's
    // highest value: -ten 99999 gives 0xFFFF and -port 99999999999 gives 0xFFFFFFFF. Keywords
    // inside quotes are text, and -Mesh with a capital matches nothing. A -host after -join and
    // -password leaves both of their texts empty.
    const line_case cases[] = {
        {"", 0x40, 0, 0xFFFF, "", 0, "", "", "", "", 0, 0, 0, shell_state_waiting_for_data},
        {"-mesh mesb", 0x41, 0, 0xFFFF, "", 0, "", "", "", "", 0, 0, 'mesb', shell_state_new_local_game},
        {"-host", 0x42, 2, 0xFFFF, "", 0, "", "", "", "", 0, 0, 0, shell_state_waiting_for_data},
        {"-join 10.0.0.1 -port 7000", 0x42, 2, 0xFFFF, "10.0.0.1", 7000, "", "", "", "", 0, 0, 0,
            shell_state_waiting_for_data},
        {"-ten 3", 0x42, 1, 3, "", 0, "", "", "", "", 0, 0, 0, shell_state_waiting_for_data},
        {"-ten 99999 -port 99999999999", 0x42, 1, 0xFFFF, "", 0xFFFFFFFFu, "", "", "", "", 0, 0, 0,
            shell_state_waiting_for_data},
        {"-name \"Ann Lee\" -pass \"a -host b\"", 0x40, 0, 0xFFFF, "", 0, "Ann Lee", "a -host b", "", "", 0, 0, 0,
            shell_state_waiting_for_data},
        // An unquoted value is skipped: the text from the next double quote on is taken.
        {"-name Ann \"Lee Q\"", 0x40, 0, 0xFFFF, "", 0, "Lee Q", "", "", "", 0, 0, 0, shell_state_waiting_for_data},
        {"-email \"a@b", 0x40, 0, 0xFFFF, "", 0, "", "", "a@b", "", 0, 0, 0, shell_state_waiting_for_data},
        // Without its blank the keyword matches nothing.
        {"-password\"x\"", 0x40, 0, 0xFFFF, "", 0, "", "", "", "", 0, 0, 0, shell_state_waiting_for_data},
        {"-password \"x y\" -profile 12 -group 7", 0x40, 0, 0xFFFF, "", 0, "", "", "", "x y", 12, 7, 0,
            shell_state_waiting_for_data},
        {"-join a -password \"p\" -host", 0x42, 2, 0xFFFF, "", 0, "", "", "", "", 0, 0, 0,
            shell_state_waiting_for_data},
        {"x-y -- -Mesh m -profile -4", 0x40, 0, 0xFFFF, "", 0, "", "", "", "", 0, 0, 0, shell_state_waiting_for_data},
        {join_long.c_str(), 0x42, 2, 0xFFFF, nullptr, 0, "", "", "", "", 0, 0, 0, shell_state_waiting_for_data},
    };
    for (const line_case &c : cases) {
        // Each line is judged on its own: the case after -port 7000 expects port 0 again.
        clear_command_line_options();
        parse_command_line(c.text);
        const command_line_options *options = get_command_line_options();
        EXPECT_EQ(options->flags, c.flags) << c.text;
        EXPECT_EQ(options->network_mode, c.mode) << c.text;
        EXPECT_EQ(options->ten_value, c.ten) << c.text;
        // The address of 300 letters is expected to be cut to its first 127.
        if (c.join) EXPECT_STREQ(options->join_address, c.join) << c.text;
        else EXPECT_EQ(std::string(options->join_address), long_address.substr(0, 127));
        EXPECT_EQ(options->port, c.port) << c.text;
        EXPECT_STREQ(options->name, c.name) << c.text;
        EXPECT_STREQ(options->pass, c.pass) << c.text;
        EXPECT_STREQ(options->email, c.email) << c.text;
        EXPECT_STREQ(options->password, c.password) << c.text;
        EXPECT_EQ(options->profile, c.profile) << c.text;
        EXPECT_EQ(options->group, c.group) << c.text;
        EXPECT_EQ(options->start_mesh, c.mesh) << c.text;
    }

    // The first state comes from the real start with the stored line.
    write_tags({make_kit_tag('mesh', "mesb", {1}, 'mesb')});
    // With 'mesb' as the one tag written, -mesh mesb goes straight to a new local game and the
    // other lines wait for data.
    for (const line_case &c : cases) {
        // One argument carries the whole text; only the flags matter here.
        const char *argv[] = {"kest", c.text};
        // The empty text is passed as no argument at all, not as an empty one.
        store_command_line(c.text[0] ? 2 : 1, argv);
        shell_start();
        EXPECT_EQ(shell_pending_state(), c.first_state) << c.text;
    }
}

// The starts that waited for data in the test above now go on: -host and -join to the multiplayer
// state, no argument to the main menu.
TEST_F(CommandLineTest, host_and_join_lead_to_the_multiplayer_state_when_the_data_is_there)
{
    // The '!!!!' list lets the program past the data check.
    write_tags({make_kit_text_tag('stli', "!!!!", "x\n", '!!!!')});
    struct start_case {
        const char *argument;
        i32 state;
    };
    for (const start_case &c : {start_case{"-host", shell_state_multiplayer},
             start_case{"-join 10.0.0.2", shell_state_multiplayer}, start_case{"", shell_state_main_menu}}) {
        const char *argv[] = {"kest", c.argument};
        store_command_line(c.argument[0] ? 2 : 1, argv);
        shell_start();
        EXPECT_EQ(shell_pending_state(), c.state) << c.argument;
        // Comparing with the whole mask requires each of its bits to be set, where a plain test
        // for non-zero would accept one.
        EXPECT_EQ(get_command_line_flags() & COMMAND_LINE_STRING_LIST_FLAGS, COMMAND_LINE_STRING_LIST_FLAGS);
        EXPECT_FALSE(main_menu_item_enabled(1));
    }
}

TEST_F(CommandLineTest, the_local_game_setup_byte_by_byte)
{
    write_tags({make_kit_tag('mesh', "mesb", {1}, 'mesb')});
    game_setup setup;
    // The fill makes a field that is left unset read as 0xABAB, so it cannot pass for an expected
    // zero.
    std::memset(&setup, 0xAB, sizeof(setup));
    ASSERT_TRUE(prepare_game_setup_for_mesh(&setup, 'mesb'));
    // Taken before the swap, which reverses the bytes of the setup in place.
    u32 seed = setup.parameters.head.random_seed;
    byte_swap_game_setup(&setup);
    const u8 *bytes = reinterpret_cast<const u8 *>(&setup);

    EXPECT_EQ(read_u16(bytes, 0), game_kind_local);
    EXPECT_EQ(read_u16(bytes, 2), 13);
    // 0x6034 has no 0x20000 bit to lose, so the result is 0x6034 | 0x408C = 0x60BC.
    EXPECT_EQ(read_u32(bytes, 4), (0x6034u & ~0x20000u) | 0x408Cu);
    EXPECT_EQ(read_u32(bytes, 8), 0u);
    EXPECT_EQ(read_u32(bytes, 12), u32('mesb'));
    EXPECT_EQ(read_u32(bytes, 24), seed);
    // The seed is stored a second time with its low half first: 0x12345678 gives 0x5678 at 20 and
    // 0x1234 at 22.
    EXPECT_EQ(read_u16(bytes, 20), seed & 0xFFFF);
    EXPECT_EQ(read_u16(bytes, 22), seed >> 16);
    EXPECT_EQ(read_u16(bytes, 2092), 3);
    EXPECT_EQ(read_u16(bytes, 2094), 0);

    struct record_case {
        const char *name;
        u16 word_0, word_2, word_4;
        u16 colour[3];
    };
    const record_case records[] = {
        {"Light", 0, 0, 0, {65535, 65535, 65535}},
        {"Dark", 1, 1, 0, {16384, 16384, 16384}},
        {"Neutral", 2, 1, 0, {16384, 0, 0}},
    };
    std::set<u32> identifiers;
    for (size_t i = 0; i < 3; i++) {
        // Records of 172 bytes follow each other from 2096, so the third starts at 2096 + 344 =
        // 2440.
        size_t at = 2096 + i * 172;
        EXPECT_EQ(read_u16(bytes, at + 0), records[i].word_0) << i;
        EXPECT_EQ(read_u16(bytes, at + 2), records[i].word_2) << i;
        EXPECT_EQ(read_u16(bytes, at + 4), records[i].word_4) << i;
        EXPECT_EQ(read_u32(bytes, at + 8), 0xFFFFFFFFu) << i;
        // The identifiers have no fixed values here; the set's size shows afterwards that the
        // three differ.
        identifiers.insert(read_u32(bytes, at + 12));
        EXPECT_STREQ(reinterpret_cast<const char *>(bytes + at + 48), records[i].name);
        for (size_t k = 0; k < 3; k++) {
            EXPECT_EQ(read_u16(bytes, at + 148 + 2 * k), records[i].colour[k]) << i;
            EXPECT_EQ(read_u16(bytes, at + 156 + 2 * k), records[i].colour[k]) << i;
        }
    }
    EXPECT_EQ(identifiers.size(), 3u);

    // Without a level the stand-in screen chooses nothing.
    EXPECT_FALSE(prepare_game_setup_for_mesh(&setup, NONE_TAG));
}

TEST_F(CommandLineTest, the_demo_setup_byte_by_byte)
{
    game_setup setup;
    // Asked before the tags are written, because the result must be false while the mesh is
    // absent.
    EXPECT_FALSE(prepare_demo_game_setup(&setup));  // no '50vo' yet
    write_tags({make_kit_tag('mesh', "50vo", {1}, '50vo')});
    ASSERT_TRUE(prepare_demo_game_setup(&setup));
    u32 seed = setup.parameters.head.random_seed;
    byte_swap_game_setup(&setup);
    const u8 *bytes = reinterpret_cast<const u8 *>(&setup);

    EXPECT_EQ(read_u16(bytes, 0), game_kind_demo);
    EXPECT_EQ(read_u16(bytes, 2), 0);
    // 0x6034 without 0x4 is 0x6030, and 0x400 makes it 0x6430.
    EXPECT_EQ(read_u32(bytes, 4), (0x6034u & ~0x4u) | 0x400u);
    EXPECT_EQ(read_u32(bytes, 12), u32('50vo'));
    EXPECT_EQ(read_u32(bytes, 24), seed);
    EXPECT_EQ(read_u16(bytes, 20), seed & 0xFFFF);
    EXPECT_EQ(read_u16(bytes, 22), seed >> 16);
    EXPECT_EQ(read_u16(bytes, 2092), 4);
    EXPECT_EQ(read_u16(bytes, 2094), 0xFFFF);

    // The colours at 148 and at 156 differ in the demo, so each has its own table; the local setup
    // repeats one colour in both places.
    const u16 first[4][3] = {{57344, 53248, 65535}, {8192, 16384, 32768}, {32768, 8192, 0}, {0, 20480, 8192}};
    const u16 second[4][3] = {{65535, 65535, 65535}, {12288, 49152, 32768}, {16384, 0, 16384}, {20480, 20480, 20480}};
    for (size_t i = 0; i < 4; i++) {
        size_t at = 2096 + i * 172;
        EXPECT_EQ(read_u16(bytes, at + 0), 0xFFFF);
        EXPECT_EQ(read_u16(bytes, at + 2), 1);
        EXPECT_EQ(read_u16(bytes, at + 4), 1);
        EXPECT_EQ(read_u32(bytes, at + 8), 0xFFFFFFFFu);
        // The demo numbers its players from 0 to 3 where the local setup has identifiers that
        // merely differ.
        EXPECT_EQ(read_u32(bytes, at + 12), u32(i));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes + at + 48)), "Player " + std::to_string(i));
        for (size_t k = 0; k < 3; k++) {
            EXPECT_EQ(read_u16(bytes, at + 148 + 2 * k), first[i][k]) << i;
            EXPECT_EQ(read_u16(bytes, at + 156 + 2 * k), second[i][k]) << i;
        }
    }
}

// The limits are the whole range of an i16. Both variables start at 0, so neither check can pass
// unless the call wrote its value.
TEST_F(CommandLineTest, the_entry_point_range_is_unrestricted)
{
    i16 lowest = 0, highest = 0;
    get_entry_point_level_range(&lowest, &highest);
    EXPECT_EQ(lowest, -32768);
    EXPECT_EQ(highest, 32767);
}
