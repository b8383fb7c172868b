#include "dialogs/player_list_control.h"

#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i16 PLAYERS = 1;

network_player_data player(u32 id, u32 captain, const char *name)
{
    network_player_data p = {};
    p.player_identifier = id;
    p.captain_identifier = captain;
    p.requested_team = -1;
    std::strncpy(p.appearance.player_name, name, sizeof(p.appearance.player_name));
    std::snprintf(p.appearance.team_name, sizeof(p.appearance.team_name), "team of %s", name);
    return p;
}

class PlayerListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{make_dialog_tag(
            'plts', "rectangle top 0 left 0 bottom 300 right 300\n"
                    "item 'plli' id 1 top 0 left 0 bottom 250 right 250\n"
                    "item 'list' id 2 top 260 left 0 bottom 290 right 250\n")});
        ASSERT_TRUE(fixture->mounted);
        window = new_dialog('plts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
    }
    void TearDown() override
    {
        if (window) delete_dialog(window);
        fixture.reset();
    }
    // Each row as "name" or "[name]" for a team bar.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (i32 i = 0; i < get_list_item_row_count(window, PLAYERS); i++) {
            const void *data = nullptr;
            u16 size = 0;
            EXPECT_TRUE(get_list_item_row(window, PLAYERS, i, &data, &size));
            const player_list_row *row = static_cast<const player_list_row *>(data);
            std::string name(row->player.appearance.player_name, strnlen(row->player.appearance.player_name, 32));
            out.push_back(row->flags & PLAYER_ROW_TEAM ? "[" + name + "]" : name);
        }
        return out;
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
};

TEST_F(PlayerListTest, TeamBarsStandAboveTheirCaptainsAndSpectatorsComeLast)
{
    // The captain sorts first: its bar's key is one below position 0.
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(13, NO_CAPTAIN_IDENTIFIER, "Watcher"), 4, 0, false);
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(11, 10, "Member"), 2, 0, true);
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(10, 10, "Captain"), 1, 0, true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Captain]", "Captain", "Member", "Watcher"}));

    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(12, NO_CAPTAIN_IDENTIFIER, "Solo"), 3, 0, true);
    std::vector<std::string> all = rows();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.back(), "Watcher");
    auto at = [&](const std::string &name) { return std::find(all.begin(), all.end(), name) - all.begin(); };
    EXPECT_EQ(at("[Captain]") + 1, at("Captain"));
    EXPECT_EQ(at("Captain") + 1, at("Member"));
    u32 captain = 0;
    EXPECT_TRUE(get_player_list_team_row(window, PLAYERS, i32(at("[Captain]")), &captain));
    EXPECT_EQ(captain, 10u);
    EXPECT_FALSE(get_player_list_team_row(window, PLAYERS, i32(at("Captain")), &captain));
    EXPECT_EQ(get_player_list_row_key(window, PLAYERS, i32(at("Solo"))), 3u);

    // Deleting a captain's key takes its bar too.
    delete_player_list_key(window, PLAYERS, 1);
    all = rows();
    EXPECT_EQ(std::count(all.begin(), all.end(), "[Captain]"), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), "Captain"), 0);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back(), "Watcher");
}

TEST_F(PlayerListTest, KeysReplaceSelectAndFindRows)
{
    EXPECT_EQ(get_player_list_selected_key(window, PLAYERS), 0u);
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(20, NO_CAPTAIN_IDENTIFIER, "first"), 7, 0, true);
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(20, NO_CAPTAIN_IDENTIFIER, "again"), 7, 0, true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"again"}));
    EXPECT_TRUE(player_list_has_key(window, PLAYERS, 7));
    EXPECT_FALSE(player_list_has_key(window, PLAYERS, 8));
    select_player_list_key(window, PLAYERS, 7);
    EXPECT_EQ(get_player_list_selected_key(window, PLAYERS), 7u);

    network_player_data renamed = player(20, NO_CAPTAIN_IDENTIFIER, "renamed");
    update_player_list_row(window, PLAYERS, &renamed, 7);
    network_player_data read = {};
    ASSERT_TRUE(get_player_list_record(window, PLAYERS, 7, &read));
    EXPECT_STREQ(read.appearance.player_name, "renamed");

    // A name from a peer filling its field without a NUL is read within it.
    network_player_data long_name = player(21, NO_CAPTAIN_IDENTIFIER, "");
    std::memset(long_name.appearance.player_name, 'z', sizeof(long_name.appearance.player_name));
    add_player_list_row(window, PLAYERS, &long_name, 9, 0, true);
    EXPECT_EQ(rows().size(), 2u);
    delete_player_list_rows(window, PLAYERS);
    EXPECT_TRUE(rows().empty());
    // Another kind of item answers nothing; the list's owner record is the player list's.
    EXPECT_NE(get_list_control_data(window, PLAYERS), nullptr);
    EXPECT_EQ(get_list_control_data(window, 2), nullptr);
    add_player_list_row(window, 2, &renamed, 1, 0, true);
    EXPECT_EQ(get_list_item_row_count(window, 2), 0);
}

TEST_F(PlayerListTest, TheShownFieldFollowsTheDisplayFlags)
{
    network_player_data p = player(30, NO_CAPTAIN_IDENTIFIER, "fields");
    p.word_28 = 1234;
    u16 raw = 4321;
    std::memcpy(p.raw_30, &raw, sizeof(raw));
    struct {
        u16 flags;
        i16 field_before;
        u16 shown;
    } cases[] = {{0, 0, 65535}, {PLAYER_FIELD_FROM_28, 0, 1234}, {PLAYER_FIELD_FROM_30, 0, 4321},
                 {PLAYER_FIELD_FROM_28, PLAYER_FIELD_KEPT, u16(PLAYER_FIELD_KEPT)}};
    for (const auto &c : cases) {
        set_player_list_flags(window, PLAYERS, c.flags);
        p.appearance.words[2] = u16(c.field_before);
        add_player_list_row(window, PLAYERS, &p, 5, 0, true);
        network_player_data read = {};
        ASSERT_TRUE(get_player_list_record(window, PLAYERS, 5, &read));
        EXPECT_EQ(read.appearance.words[2], c.shown) << c.flags;
    }
}

}  // namespace
