/*
 * Checks the game port setting and the networking preferences record. The port is tested twice:
 * first as a plain conversion from setting text to number, then in child processes, where the
 * environment is read for real. The record is followed from its defaults, through validation of
 * damaged copies, to a save and reload through a tag in a temporary folder. The last test works on
 * the record shared behind get_networking_preferences, so get, save and release must come in that
 * order, while the defaults and validation tests use records of their own.
 */
#include "net/networking_preferences.h"

#include "foundation/system.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

// Games are hosted, joined and looked for on 3453 unless KEST_GAME_PORT names
// a port; a value that is not one leaves the default rather than a port the
// player never chose.
TEST(game_port, kest_game_port_names_the_port_and_anything_else_leaves_3453)
{
    EXPECT_EQ(GAME_PORT, 3453);
    struct row {
        const char *setting;
        u16 port;
    };
    // The rows sit on the edges of a 16-bit port. 65535 is the largest that fits; cut to 16 bits,
    // 65536 would become 0 and 70000 would become 4464, and the twenty-digit value overflows even
    // 64 bits. Signs, spaces and trailing letters are refused although the strtol family would
    // accept or skip them, and "00080" is read as decimal 80.
    const row rows[] = {
        {nullptr, 3453},
        {"", 3453},
        {"21001", 21001},
        {"1", 1},
        {"65535", 65535},
        {"00080", 80},
        {"abc", 3453},
        {"0", 3453},
        {"000", 3453},
        {"70000", 3453},
        {"65536", 3453},
        {"99999999999999999999", 3453},
        {"-1", 3453},
        {"+21001", 3453},
        {" 21001", 3453},
        {"21001 ", 3453},
        {"21001x", 3453},
        {"0x5000", 3453},
    };
    for (const row &row : rows) {
        SCOPED_TRACE(row.setting ? row.setting : "(unset)");
        EXPECT_EQ(game_port_from_setting(row.setting), row.port);
    }
}

// A fresh run takes its port from the environment at the first call, and a
// later change does not move it: every part of one run hosts, joins and probes
// on one port.
TEST(game_port, a_run_reads_kest_game_port_once)
{
    // Each run is a fresh process: this one has read its port already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is copied because a later setenv or unsetenv may invalidate the pointer getenv
    // returned. After that, kept serves only to tell an unset variable from an empty one.
    const char *kept = std::getenv("KEST_GAME_PORT");
    const std::string saved = kept ? kept : "";
    struct row {
        const char *setting;
        // A pattern matched against what the child writes to stderr: the port at the first call,
        // then at the second.
        const char *ports;
    };
    const row rows[] = {
        {nullptr, "port 3453 then 3453"},
        {"21001", "port 21001 then 21001"},
        {"70000", "port 3453 then 3453"},
    };
    for (const row &row : rows) {
        SCOPED_TRACE(row.setting ? row.setting : "(unset)");
        // Set before the child starts, so that its first game_port call finds this row's value.
        // This process must not call game_port inside the loop expecting the row's port, since its
        // own reading may already be fixed.
        if (row.setting) setenv("KEST_GAME_PORT", row.setting, 1);
        else unsetenv("KEST_GAME_PORT");
        // The block runs in the child, so its setenv does not reach this process. 21003 appears in
        // no row, so a second reading of the environment would show up in the output. _Exit ends
        // the child with code 0 without running exit handlers or static destructors.
        EXPECT_EXIT(
            {
                const u16 first = game_port();
                setenv("KEST_GAME_PORT", "21003", 1);
                std::fprintf(stderr, "port %u then %u\n", unsigned(first), unsigned(game_port()));
                std::fflush(stderr);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), row.ports);
    }
    if (kept) setenv("KEST_GAME_PORT", saved.c_str(), 1);
    else unsetenv("KEST_GAME_PORT");
}

TEST(networking_preferences, defaults_describe_a_network_game_and_the_local_player)
{
    networking_preferences preferences;
    // Filled with a non-zero pattern first, so that a field the defaults leave unwritten fails its
    // check instead of passing as a lucky zero.
    std::memset(&preferences, 0x5A, sizeof preferences);
    networking_preferences_defaults(&preferences);
    const network_game_record &game = preferences.game;
    EXPECT_STRNE(game.name, "");
    EXPECT_STREQ(game.password, "");
    EXPECT_EQ(game.parameters.head.game_kind, 1);
    // Compared with game_port() rather than 3453, so the test also holds when KEST_GAME_PORT is
    // set for the run.
    EXPECT_EQ(game.port, game_port());
    EXPECT_EQ(game.flags, 0);
    EXPECT_EQ(game.description_value, 1u);
    EXPECT_EQ(game.ping, NETWORK_GAME_PING_UNKNOWN);

    const network_player_data &player = preferences.player;
    EXPECT_EQ(player.requested_team, -1);
    EXPECT_EQ(player.player_word, 0);
    EXPECT_EQ(player.flags, 1);
    EXPECT_EQ(player.word_6, 0);
    EXPECT_EQ(player.captain_identifier, 0xFFFFFFFFu);
    char name[32];
    get_name_from_system(name, sizeof name);
    EXPECT_STREQ(player.appearance.player_name, name);
    // The team name need only contain the system name, so the words around it are free to change.
    EXPECT_NE(std::strstr(player.appearance.team_name, name), nullptr);
    // Eight bytes are compared, four u16 values each, so the trailing zero is checked as well.
    const u16 primary[4] = {22936, 2291, 12107, 0}, secondary[4] = {50212, 36018, 6695, 0};
    EXPECT_EQ(std::memcmp(player.appearance.primary_colour, primary, 8), 0);
    EXPECT_EQ(std::memcmp(player.appearance.secondary_colour, secondary, 8), 0);
    EXPECT_EQ(preferences.protocol, 0u);
    // ASSERT stops at the first wrong byte, where EXPECT would report every one of them.
    for (u8 byte : preferences.logo) ASSERT_EQ(byte, 0);
}

// A stored record is the player's file: nothing in it may leave a text
// without its end or the game outside what a network game can be.
TEST(networking_preferences, validation_brings_a_stored_record_within_bounds)
{
    // Each row damages one part of a valid record and states what must be true after validation.
    // The rows marked "stay" hold the highest accepted values, which guards against a check that
    // is one too strict: type 13 is kept, while 14 falls back to 2.
    struct row {
        const char *label;
        std::function<void(networking_preferences &)> spoil;
        std::function<bool(const networking_preferences &)> holds;
    } rows[] = {
        {"game name without its end", [](networking_preferences &p) { std::memset(p.game.name, 'n', 32); },
         [](const networking_preferences &p) { return std::strlen(p.game.name) == 31; }},
        {"password without its end", [](networking_preferences &p) { std::memset(p.game.password, 'p', 32); },
         [](const networking_preferences &p) { return std::strlen(p.game.password) == 31; }},
        {"description without its end", [](networking_preferences &p) { std::memset(p.game.description, 'd', 64); },
         [](const networking_preferences &p) { return std::strlen(p.game.description) == 63; }},
        {"second name without its end",
         [](networking_preferences &p) { std::memset(p.player.appearance.team_name, 't', 32); },
         [](const networking_preferences &p) { return std::strlen(p.player.appearance.team_name) == 31; }},
        {"player name without its end",
         [](networking_preferences &p) { std::memset(p.player.appearance.player_name, 'x', 32); },
         [](const networking_preferences &p) {
             // Unlike the other texts, an unterminated player name is not cut to 31 characters but
             // replaced by the name from the system.
             char name[32];
             get_name_from_system(name, sizeof name);
             return std::strcmp(p.player.appearance.player_name, name) == 0;
         }},
        {"single-player kind", [](networking_preferences &p) { p.game.parameters.head.game_kind = 2; },
         [](const networking_preferences &p) { return p.game.parameters.head.game_kind == 1; }},
        {"game type 14", [](networking_preferences &p) { p.game.parameters.head.network_game_type = 14; },
         [](const networking_preferences &p) { return p.game.parameters.head.network_game_type == 2; }},
        {"game type 13 stays", [](networking_preferences &p) { p.game.parameters.head.network_game_type = 13; },
         [](const networking_preferences &p) { return p.game.parameters.head.network_game_type == 13; }},
        {"flags 0x800000", [](networking_preferences &p) { p.game.parameters.head.parameter_flags = 0x800000; },
         [](const networking_preferences &p) { return p.game.parameters.head.parameter_flags == 0; }},
        {"flags 0x7FFFFF stay", [](networking_preferences &p) { p.game.parameters.head.parameter_flags = 0x7FFFFF; },
         [](const networking_preferences &p) { return p.game.parameters.head.parameter_flags == 0x7FFFFF; }},
        {"difficulty 5", [](networking_preferences &p) { p.game.parameters.head.difficulty_level = 5; },
         [](const networking_preferences &p) { return p.game.parameters.head.difficulty_level == 2; }},
        {"player words", [](networking_preferences &p) {
             p.player.requested_team = 3;
             p.player.player_word = 4;
             p.player.flags = 5;
         }, [](const networking_preferences &p) {
             return p.player.requested_team == -1 && p.player.player_word == 0 && p.player.flags == 1;
         }},
    };
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        // Built anew for each row, so damage from one row cannot hide or cause a failure in the
        // next.
        networking_preferences preferences;
        networking_preferences_defaults(&preferences);
        entry.spoil(preferences);
        // The result is 1 for repaired records and for those left as they were, so it does not
        // tell whether anything changed.
        EXPECT_EQ(validate_networking_preferences(&preferences), 1);
        EXPECT_TRUE(entry.holds(preferences));
    }
}

TEST(networking_preferences, a_saved_record_comes_back_through_its_tag)
{
    temporary_tag_folder folder("kest-networking-preferences");
    ASSERT_TRUE(folder.mount());
    networking_preferences *preferences = get_networking_preferences();
    ASSERT_NE(preferences, nullptr);
    std::strcpy(preferences->game.name, "stored game");
    preferences->game.port = 0x1234;
    // Out of range on purpose: it must come back as 2, which shows that validation takes place
    // somewhere between saving and reading back.
    preferences->game.parameters.head.network_game_type = 40;
    // All four bytes differ, as do the two of port 0x1234, so a byte order mix-up on the way
    // through the tag would be seen; the port would read 0x3412.
    preferences->player.captain_identifier = 0x01020304;
    preferences->logo[2047] = 0x99;
    save_networking_preferences();
    // Released before the next get, so that the values checked below come from the stored tag and
    // not from the record edited above.
    release_networking_preferences();
    ASSERT_TRUE(folder.mount());
    preferences = get_networking_preferences();
    ASSERT_NE(preferences, nullptr);
    EXPECT_STREQ(preferences->game.name, "stored game");
    EXPECT_EQ(preferences->game.port, 0x1234);
    EXPECT_EQ(preferences->game.parameters.head.network_game_type, 2);
    EXPECT_EQ(preferences->player.captain_identifier, 0x01020304u);
    EXPECT_EQ(preferences->logo[2047], 0x99);
    release_networking_preferences();
}
