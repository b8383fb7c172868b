// The lobby screen in process: the frame, the tabs and the panes built from
// the demo data, the lobby tables filled by the game finder's events, and
// what the lobby sends caught where the client would write it to its stream.
#include "net_screens/lobby_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/shell.h"
#include "dialogs/buttons.h"
#include "dialogs/chat_control.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/player_list_control.h"
#include "foundation/string_lists.h"
#include "net/game_packets.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "net_screens/gathering.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_packets.h"
#include "net/metaserver_rooms.h"
#include "net_screens/metaserver_rooms_dialogs.h"
#include "net_screens/network_front_end.h"
#include "support/demo_valley.h"
#include "support/dialog_fixture.h"

namespace {

// A server packet in host order, as the client hands it to the lobby's handler.
struct packet_builder {
    // The whole packet, header first, kept complete at every stage: it can be delivered after any
    // add without a closing step.
    std::vector<u8> bytes;
    // Starts with room for the 8-byte header only. The header's own size counts in its length
    // field, so an empty packet already says 8.
    explicit packet_builder(u16 type) : bytes(8)
    {
        metaserver_packet_header header = {METASERVER_MAGIC, type, 8};
        std::memcpy(bytes.data(), &header, sizeof(header));
    }
    // Appends the raw memory of the value, padding included, so T must be a plain struct or
    // integer laid out as the packet wants it.
    template <typename T> packet_builder &add(const T &value) { return add_bytes(&value, sizeof(value)); }
    // Appends the bytes, then rewrites the length, the u32 at offset 4 behind magic and type. A
    // header followed by one u32 therefore says 12. Returns the builder so that calls can be
    // chained.
    packet_builder &add_bytes(const void *data, std::size_t size)
    {
        const u8 *from = static_cast<const u8 *>(data);
        bytes.insert(bytes.end(), from, from + size);
        u32 length = u32(bytes.size());
        std::memcpy(bytes.data() + 4, &length, sizeof(length));
        return *this;
    }
};

// Appends one player entry: a fixed head, then the player's data block, whose size varies. Entries
// lie back to back, so the head's data_length has to match the block exactly.
void add_player(packet_builder &packet, u32 id, const char *name, u16 room_slot = 1, u16 status = 0)
{
    network_player_data player = {};
    std::snprintf(player.appearance.player_name, sizeof(player.appearance.player_name), "%s", name);
    player.appearance.primary_colour[0] = 0xFFFF;
    // The block starts at the full user data size so that the encoder has room to write, and is
    // then cut to the length it returns. That shorter length goes into both the head and the
    // packet.
    std::vector<u8> block(METASERVER_USER_DATA_SIZE);
    block.resize(std::size_t(build_metaserver_player_data(block.data(), player, 0)));
    metaserver_player_entry_head head = {};
    head.room_slot = room_slot;
    head.player_id = id;
    head.data_length = u16(block.size());
    head.status = status;
    packet.add(head).add_bytes(block.data(), block.size());
}

// What the client sent, in host order (no key: the test client never finished a key exchange).
std::vector<std::vector<u8>> sent;
// Takes the place of the client's write to its stream. The bytes are copied first because the
// caller's are const, while opening a packet needs a buffer it may write to.
bool catch_sent(const u8 *bytes, i32 length)
{
    std::vector<u8> packet(bytes, bytes + length);
    packet.resize(METASERVER_BUFFER_SIZE);
    const i32 opened = open_metaserver_packet(packet.data(), length, nullptr);
    // A packet that cannot be opened is kept as an empty one, so it still counts in sent even
    // though sent_types has no type to give for it.
    packet.resize(std::size_t(opened < 0 ? 0 : opened));
    sent.push_back(packet);
    return true;
}
// The types of the caught packets in sending order. Anything shorter than a header is passed over,
// as its type cannot be read; a test that wants no traffic at all checks sent itself.
std::vector<u16> sent_types()
{
    std::vector<u16> types;
    for (const std::vector<u8> &packet : sent)
        if (packet.size() >= METASERVER_HEADER_SIZE) types.push_back(metaserver_packet_type(packet.data()));
    return types;
}
// The client needs an event callback, but the tests hand their packets straight to the lobby's
// handler through deliver, so this one has nothing to do.
void ignore_event(i32, const u8 *, i16, void *) {}

std::string mulo_strings()
{
    std::string text;
    // Each line carries its own index, "mulo 0" to "mulo 69", so a string looked up from this list
    // shows which entry was taken.
    for (i32 n = 0; n < 70; n++) text += "mulo " + std::to_string(n) + "\n";
    return text;
}

// Puts up a logged-in lobby for each test without a server: packets go in through deliver, and
// what the client sends comes out in sent. The client, the tables, the rooms and the front end's
// mode and flags are globals that outlive a test, so SetUp resets them and TearDown puts them
// back.
class LobbyScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The frame, the room players' pane and the set-up pane are the gathering's; these stand for them.
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('nema', "rectangle top 0 left 0 bottom 1200 right 1600\n"
                                    "item 'edit' id 2 top 1100 left 40 bottom 1140 right 1200\n"
                                    "item 'chat' id 444 top 800 left 40 bottom 1090 right 1200\n"
                                    "item 'butt' id 3 top 20 left 40 bottom 80 right 240 text \"Leave\"\n"
                                    "item 'butt' id 4 top 1100 left 1220 bottom 1140 right 1300 text \"Send\"\n"
                                    "item 'butt' id 5 top 20 left 260 bottom 80 right 400 text \"Mute\"\n"
                                    "item 'butt' id 6 top 20 left 420 bottom 80 right 560 text \"Info\"\n"
                                    "item 'butt' id 7 top 20 left 580 bottom 80 right 720 text \"Find\"\n"
                                    "item 'butt' id 8 top 20 left 740 bottom 80 right 880 text \"Buddy\"\n"
                                    "item 'butt' id 9 top 20 left 900 bottom 80 right 1100 text \"Host\"\n"
                                    "item 'butt' id 10 top 20 left 1120 bottom 80 right 1320 text \"Join\"\n"
                                    "item 'butt' id 11 top 20 left 1340 bottom 80 right 1540 text \"Start\"\n"),
            make_dialog_tag('plli', "rectangle top 200 left 40 bottom 760 right 560\n"
                                    "item 'plli' id 555 top 10 left 10 bottom 550 right 510\n"),
            make_kit_text_tag('stli', "lobby texts", mulo_strings(), 'mulo'),
        });
        ASSERT_TRUE(fixture->mounted);
        std::string error;
        ASSERT_TRUE(build_demo_kit(fixture->folder.get(), &error)) << error;
        shell_clear_globals();

        sent.clear();
        // Installed before the client opens, so that whatever opening sends is caught as well. The
        // second clear below drops it, and a test starts with nothing sent.
        set_metaserver_test_sender(catch_sent);
        metaserver_login_descriptor descriptor = {};
        // The same number as the user's external_identifier below and the player "me" in
        // fill_tables; the three must agree for the lobby to recognise the user's own row.
        descriptor.player_id = 77;
        ASSERT_TRUE(open_metaserver_client("127.0.0.1", ignore_event, descriptor, nullptr));
        sent.clear();
        clear_metaserver_lobby_tables();
        reset_room_table();
        // -1 means no room. GoToAnOfflineBuddyOnlySaysSo relies on this value still being there at
        // its end.
        set_current_room_slot(-1);
        status = get_metaserver_status_block();
        // No login exchange takes place, so the logged-in state is written into the client's
        // status block by hand.
        status->login_status = METASERVER_STATUS_LOGGED_IN;
        user = {};
        user.external_identifier = 77;
        // The status block only borrows the fixture's user, which goes away with the test;
        // TearDown has to clear this pointer.
        status->player = &user;
        set_front_end_mode(FRONT_END_MODE_LOBBY);
        set_front_end_flags(0);
        enter_room(0);  // no room here: only the muted names are emptied
        // Drops a request left over from earlier, so that the first one a test takes is of its own
        // making.
        take_pending_screen_request(nullptr);
        // Comes last: the dialogs are built from the mounted tags and over the tables, mode and
        // flags set above.
        ASSERT_TRUE(build_lobby_dialogs());
    }
    void TearDown() override
    {
        // The dialogs go first, while the client and the tags they were built from are still
        // there. The fixture holding the tags goes last.
        delete_lobby_dialogs();
        status->login_status = 0;
        status->player = nullptr;
        close_metaserver_client();
        // Removed only after the client has closed, so anything sent on closing still ends in
        // catch_sent.
        set_metaserver_test_sender(nullptr);
        free_room_table();
        set_front_end_mode(-1);
        set_front_end_flags(0);
        fixture.reset();
    }

    // Hands the packet to the lobby's handler as if the client had just received it. The size is
    // passed as an i16, so a packet must stay below 32768 bytes.
    void deliver(i32 event, const packet_builder &packet)
    {
        handle_metaserver_event(event, packet.bytes.data(), i16(packet.bytes.size()), status);
    }
    // Room players 12 "Ann", 13 "Bob" and the user (77); buddies 13 "Bob" online and 14 "Cy" offline.
    void fill_tables()
    {
        // None of these three gives a room slot or status, so all of them stand in room slot 1
        // with status 0.
        packet_builder players(METASERVER_PLAYER_LIST);
        add_player(players, 12, "Ann");
        add_player(players, 13, "Bob");
        add_player(players, 77, "me");
        deliver(METASERVER_EVENT_PLAYER_LIST, players);
        packet_builder buddies(METASERVER_BUDDY_LIST);
        // In a buddy list a u32 precedes every player entry, unlike in the player list above.
        buddies.add(u32(0));
        add_player(buddies, 13, "Bob", 4);
        buddies.add(u32(0));
        // Status 2 is what makes Cy offline; Bob keeps the default 0 and counts as online. Room
        // slot 5 matters to the test that looks for Cy.
        add_player(buddies, 14, "Cy", 5, 2);
        deliver(METASERVER_EVENT_BUDDY_LIST, buddies);
        // Delivering a packet changes the lobby's tables; the copies and any open pane catch up
        // here.
        refresh_lobby();
    }
    dialog *frame() { return get_lobby_dialog(LOBBY_SLOT_FRAME); }
    // Null until a players or buddies pane is shown. The two share this slot, so fetch the pointer
    // again after switching panes.
    dialog *player_pane() { return get_lobby_dialog(LOBBY_SLOT_PLAYER_PANE); }
    dialog *content_pane() { return get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE); }
    // Reads the chat box back as text. A private message becomes "sender>receiver: text", as in
    // "me>Ann: psst"; other kinds give the text alone.
    std::vector<std::string> chat_lines()
    {
        std::vector<std::string> lines;
        for (i32 i = 0; i < get_list_item_row_count(frame(), LOBBY_CHAT_ITEM); i++) {
            const void *data = nullptr;
            u16 size = 0;
            // The size is checked before the cast, so a row too short to hold a chat_row is left
            // out rather than read past its end.
            if (get_list_item_row(frame(), LOBBY_CHAT_ITEM, i, &data, &size) && size >= sizeof(chat_row)) {
                const chat_row *row = static_cast<const chat_row *>(data);
                lines.push_back(row->kind == CHAT_PRIVATE_MESSAGE ? std::string(row->sender) + ">" + row->receiver + ": " + row->text : row->text);
            }
        }
        return lines;
    }
    const char *lobby_text(tag list, i32 n) { return get_string_from_list(get_string_list(list), n); }

    std::unique_ptr<dialog_fixture> fixture;
    // Borrowed from the client, not owned; set in SetUp once the client is open.
    metaserver_status_block *status = nullptr;
    network_player_data user;
};

}  // namespace

TEST_F(LobbyScreen, BuildsTheFrameAndEightTabsAndSwitchesTabs)
{
    for (i32 slot = 0; slot <= 8; slot++) EXPECT_NE(get_lobby_dialog(slot), nullptr) << slot;
    EXPECT_EQ(player_pane(), nullptr);
    EXPECT_EQ(content_pane(), nullptr);
    EXPECT_FALSE(is_dialog_item_visible(frame(), LOBBY_SEND));
    EXPECT_EQ(frame()->default_item, LOBBY_SEND);
    // Tab 6 is built but not shown. Hit directly in the table below, it asks for no screen (-1)
    // and still becomes the one pressed tab.
    EXPECT_FALSE(get_lobby_dialog(6)->state_flags & DIALOG_STATE_SHOWN);

    struct { i16 tab; i16 screen; } cases[] = {{1, 9}, {2, 10}, {3, 11}, {4, 12}, {5, 13}, {6, -1}, {7, 19}, {8, 18}};
    for (auto c : cases) {
        // A tab's button has the item id of its slot times 1000: tab 3 is item 3000.
        handle_lobby_item(get_lobby_dialog(c.tab), i16(c.tab * 1000));
        // Taking the request also uses it up, so tab 6 gives -1 and not the screen tab 5 asked
        // for.
        EXPECT_EQ(take_pending_screen_request(nullptr), c.screen) << c.tab;
        for (i32 k = 1; k <= 8; k++)
            EXPECT_EQ(get_button_state(get_lobby_dialog(k), i16(k * 1000)), k == c.tab ? 1u : 0u) << c.tab << " " << k;
    }
}

TEST_F(LobbyScreen, PanesFollowTheTablesAndKeepTheSelection)
{
    fill_tables();
    show_players_pane();
    ASSERT_NE(player_pane(), nullptr);
    // LOBBY_PLAYER_PANES masks the bits of both panes, so equality also shows that the buddies bit
    // is off.
    EXPECT_EQ(get_front_end_flags() & LOBBY_PLAYER_PANES, FRONT_END_PLAYERS_PANE);
    EXPECT_TRUE(player_list_has_key(player_pane(), LOBBY_PLAYER_LIST, 12));
    select_player_list_key(player_pane(), LOBBY_PLAYER_LIST, 13);

    // A new list arrives: the pane is refilled and Bob stays selected.
    packet_builder more(METASERVER_PLAYER_LIST);
    add_player(more, 15, "Dee");
    deliver(METASERVER_EVENT_PLAYER_LIST, more);
    refresh_lobby();
    EXPECT_TRUE(player_list_has_key(player_pane(), LOBBY_PLAYER_LIST, 15));
    EXPECT_EQ(get_player_list_selected_key(player_pane(), LOBBY_PLAYER_LIST), 13u);
    // The second packet held only Dee, yet the count is 4 (12, 13, 77 and 15): a player list adds
    // to the table and does not replace it.
    EXPECT_EQ(get_lobby_copy_player_count(), 4);

    // The buddies pane replaces the players pane in its slot; an offline buddy cannot be chosen.
    show_buddies_pane();
    EXPECT_EQ(get_front_end_flags() & LOBBY_PLAYER_PANES, FRONT_END_BUDDIES_PANE);
    EXPECT_TRUE(player_list_has_key(player_pane(), LOBBY_BUDDY_LIST, 14));
    EXPECT_TRUE(player_list_has_key(player_pane(), LOBBY_BUDDY_LIST, 13));
}

TEST_F(LobbyScreen, ChatGoesToTheRoomToTheSelectedPlayerOrNowhere)
{
    fill_tables();
    std::snprintf(get_orbhaven_preferences()->first_name, 32, "%s", "me");
    save_orbhaven_preferences_record();
    struct chat_case {
        const char *name;
        void (*show)();
        // The key of the player to select in the pane the case shows; 0 selects nobody.
        u32 selected;
        const char *text;
        std::vector<u16> sent;
        std::vector<std::string> lines;
    };
    // A message to the room leaves no row in the chat here, while one to a single player is shown
    // at once. A dropped text leaves neither a packet nor a row.
    const std::vector<chat_case> cases = {
        {"nobody selected: to the room", show_players_pane, 0, "hello", {METASERVER_ROOM_DATA}, {}},
        {"a player selected: to that player, shown here", show_players_pane, 12, "psst",
         {METASERVER_DIRECTED_DATA}, {"me>Ann: psst"}},
        {"a buddy selected: dropped", show_buddies_pane, 13, "hey", {}, {}},
        {"an empty text is not sent", show_players_pane, 0, "", {}, {}},
    };
    for (const chat_case &c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        // The two panes use different item ids for their lists, so the list has to be chosen by
        // the pane that is now open.
        const i16 list = get_front_end_flags() & FRONT_END_BUDDIES_PANE ? LOBBY_BUDDY_LIST : LOBBY_PLAYER_LIST;
        if (c.selected) select_player_list_key(player_pane(), list, c.selected);
        // Empties the chat from row 0, so that chat_lines returns only what this case adds.
        delete_list_item_rows(frame(), LOBBY_CHAT_ITEM, get_list_item_row_count(frame(), LOBBY_CHAT_ITEM), 0);
        sent.clear();
        set_edit_text(frame(), LOBBY_CHAT_EDIT, c.text);
        handle_lobby_item(frame(), LOBBY_SEND);
        EXPECT_EQ(sent_types(), c.sent);
        EXPECT_EQ(chat_lines(), c.lines);
        // Filled with "x" beforehand, so an empty result proves that the field was read and is
        // empty. Send clears the field even when the text was dropped.
        char left[64] = "x";
        get_edit_text(frame(), LOBBY_CHAT_EDIT, left, sizeof(left));
        EXPECT_STREQ(left, "");
    }
}

TEST_F(LobbyScreen, MutingTwiceRemovesTheNameAgain)
{
    fill_tables();
    show_players_pane();
    select_player_list_key(player_pane(), LOBBY_PLAYER_LIST, 12);
    handle_lobby_item(frame(), LOBBY_MUTE);
    EXPECT_TRUE(is_name_muted("Ann"));
    handle_lobby_item(frame(), LOBBY_MUTE);
    EXPECT_FALSE(is_name_muted("Ann"));
    EXPECT_EQ(count_muted_names(), 0);
    EXPECT_EQ(chat_lines(), (std::vector<std::string>{"You no longer hear Ann.", "You hear Ann again."}));
    // Muting is the client's own affair: the server is told nothing, either time.
    EXPECT_TRUE(sent.empty());
}

// The muted names are bounded like the room's players: a full list takes no
// more, and a name in it can still be taken out.
TEST_F(LobbyScreen, MutedNamesStopAtTheirLimit)
{
    show_players_pane();
    // Mutes or unmutes a made-up player "p<key>" by the real button. The pane is filled by hand
    // with that single row, because the lobby's tables are not needed and a mute goes by name.
    auto mute = [&](u32 key) {
        network_player_data player = {};
        std::snprintf(player.appearance.player_name, sizeof(player.appearance.player_name), "p%u", key);
        delete_player_list_rows(player_pane(), LOBBY_PLAYER_LIST);
        add_player_list_row(player_pane(), LOBBY_PLAYER_LIST, &player, key, 1, true);
        select_player_list_key(player_pane(), LOBBY_PLAYER_LIST, key);
        handle_lobby_item(frame(), LOBBY_MUTE);
    };
    // One more than the limit: the last call, for key 201, finds the list full and is refused.
    for (u32 key = 1; key <= u32(LOBBY_MUTED_LIMIT) + 1; key++) mute(key);
    EXPECT_EQ(count_muted_names(), LOBBY_MUTED_LIMIT);
    // The names here and below assume a limit of 200 and have to change with LOBBY_MUTED_LIMIT.
    EXPECT_TRUE(is_name_muted("p200"));
    EXPECT_FALSE(is_name_muted("p201"));
    // The same button on a name already in the full list takes it out, leaving 199.
    mute(7);
    EXPECT_FALSE(is_name_muted("p7"));
    EXPECT_EQ(count_muted_names(), LOBBY_MUTED_LIMIT - 1);
}

TEST_F(LobbyScreen, BuddyButtonSendsOnlyForSomeoneNew)
{
    fill_tables();
    show_players_pane();
    // 77 is the user, 13 is a buddy already, and only 12 is new.
    struct { u32 key; bool sends; } cases[] = {{77, false}, {13, false}, {12, true}};
    for (auto c : cases) {
        sent.clear();
        select_player_list_key(player_pane(), LOBBY_PLAYER_LIST, c.key);
        handle_lobby_item(frame(), LOBBY_BUDDY);
        EXPECT_EQ(sent_types(), c.sends ? std::vector<u16>{METASERVER_BUDDY_LIST_UPDATE} : std::vector<u16>{}) << c.key;
    }
    // One line for three presses: the two refused ones say nothing in the chat.
    EXPECT_EQ(chat_lines(), std::vector<std::string>{"Ann is now your buddy."});

    // From the buddies pane the button removes the buddy and leaves nothing selected.
    show_buddies_pane();
    select_player_list_key(player_pane(), LOBBY_BUDDY_LIST, 13);
    sent.clear();
    handle_lobby_item(frame(), LOBBY_BUDDY);
    // Removing a buddy sends the same packet type as adding one.
    EXPECT_EQ(sent_types(), std::vector<u16>{METASERVER_BUDDY_LIST_UPDATE});
    EXPECT_EQ(get_player_list_selected_key(player_pane(), LOBBY_BUDDY_LIST), 0u);
}

TEST_F(LobbyScreen, GoToAnOfflineBuddyOnlySaysSo)
{
    fill_tables();
    // Room 5 is the slot Cy's entry names, so there is a room the lobby could try if it did not
    // stop at his being offline.
    add_room(5, 1, 0, 0x7F000001, 7000, 0);
    show_buddies_pane();
    // Selected while online, gone offline since.
    select_player_list_key(player_pane(), LOBBY_BUDDY_LIST, 14);
    ASSERT_EQ(get_player_list_selected_key(player_pane(), LOBBY_BUDDY_LIST), 14u);
    handle_lobby_item(frame(), LOBBY_FIND);
    EXPECT_EQ(chat_lines(), std::vector<std::string>{"Player Is Not Online"});
    // A failed attempt takes rooms out of the table, as the next test shows, so room 5 still being
    // listed means none was made.
    EXPECT_TRUE(room_exists(5));  // no room was tried
    EXPECT_EQ(get_current_room_slot(), -1);
}

TEST_F(LobbyScreen, TheRoomAlreadyEnteredIsNotEnteredAgain)
{
    // Makes room 3 the last room entered without entering it for real.
    get_orbhaven_preferences()->room_index = 3;
    save_orbhaven_preferences_record();
    add_room(3, 1, 0, 0x7F000001, 7000, 0);
    add_room(4, 1, 0, 0x7F000001, 7001, 0);
    refresh_lobby();
    show_rooms_pane();
    ASSERT_NE(content_pane(), nullptr);
    ASSERT_EQ(get_list_item_row_count(content_pane(), LOBBY_ROOM_LIST), 2);
    fill_tables();
    show_players_pane();
    // The muted name serves as a marker: entering a room empties the muted names, so a count still
    // at 1 after Join shows that room 3 was not entered again.
    select_player_list_key(player_pane(), LOBBY_PLAYER_LIST, 12);
    handle_lobby_item(frame(), LOBBY_MUTE);
    show_rooms_pane();

    select_list_item_row(content_pane(), LOBBY_ROOM_LIST, find_room_row(content_pane(), LOBBY_ROOM_LIST, 3));
    handle_lobby_item(frame(), LOBBY_JOIN);
    EXPECT_EQ(count_rooms(), 2);
    EXPECT_EQ(count_muted_names(), 1);

    // Another room is tried; it cannot be reached here, so the rooms are used up.
    const size_t lines = chat_lines().size();
    select_list_item_row(content_pane(), LOBBY_ROOM_LIST, find_room_row(content_pane(), LOBBY_ROOM_LIST, 4));
    handle_lobby_item(frame(), LOBBY_JOIN);
    EXPECT_EQ(count_rooms(), 0);
    EXPECT_EQ(count_muted_names(), 0);
    ASSERT_EQ(chat_lines().size(), lines + 1);
    EXPECT_EQ(chat_lines().back(), "No room could be entered (0 rooms).");
    // The next log-on still starts from the last room entered.
    EXPECT_EQ(get_orbhaven_preferences()->room_index, 3);
}

TEST_F(LobbyScreen, OnlyAGameWithoutBits0_2And4IsJoined)
{
    show_games_pane();
    ASSERT_NE(content_pane(), nullptr);
    // 0x1, 0x4 and 0x10 are bits 0, 2 and 4, and each alone keeps the game from being joined; 0x2
    // is bit 1 and does not.
    struct { u16 flags; bool joined; } cases[] = {{0, true}, {0x2, true}, {0x1, false}, {0x4, false}, {0x10, false}};
    for (auto c : cases) {
        network_game_record game = {};
        game.host_address = 0x7F000002;
        game.flags = c.flags;
        // The games share one host address, which is also the key a row is selected by, so the
        // previous row has to go first.
        clear_game_list(content_pane(), LOBBY_GAME_LIST);
        add_game_row(content_pane(), LOBBY_GAME_LIST, &game);
        select_game_row(content_pane(), LOBBY_GAME_LIST, game.host_address);
        // Starts at 1 so that the 0 expected below shows it was written, even when there is no
        // request and the screen is -1.
        u32 flags = 1;
        handle_lobby_item(frame(), LOBBY_JOIN);
        EXPECT_EQ(take_pending_screen_request(&flags), c.joined ? 5 : -1) << c.flags;
        EXPECT_EQ(flags, 0u);
        // Checked only after a join, since a refused game need not have become the selected one.
        if (c.joined) EXPECT_EQ(get_front_end_selected_game()->flags, c.flags);
    }
}

TEST_F(LobbyScreen, WhileGatheringHitsGoToTheGatheringOnly)
{
    fill_tables();
    show_players_pane();
    // Each bit is set alone and cleared again at the end of its pass, so either one by itself must
    // be enough.
    for (u32 bit : {FRONT_END_IN_GATHERING, FRONT_END_BACK_AFTER_GAME}) {
        set_front_end_flags(get_front_end_flags() | bit);
        clear_screen_request();
        select_player_list_key(player_pane(), LOBBY_PLAYER_LIST, 12);
        handle_lobby_item(frame(), LOBBY_MUTE);
        // Ann was selected and would have been muted in the lobby proper; the hit is passed on as
        // a request naming the frame and the item instead.
        EXPECT_EQ(count_muted_names(), 0);
        const screen_request request = take_screen_request();
        EXPECT_EQ(request.owner, frame());
        EXPECT_EQ(request.item, LOBBY_MUTE);
        set_front_end_flags(get_front_end_flags() & ~bit);
    }
}

// ---- back from a game (finderroad)
// Back from a game the lobby's tables are emptied until the service sends
// them again: the panes and their copies empty with them, rather than
// offering a game that has gone.
TEST_F(LobbyScreen, ClearedTablesEmptyThePanes)
{
    fill_tables();
    // This is the live table, not a copy. Writing to it goes unnoticed until
    // mark_lobby_games_changed is called, so the mark must follow the writes and come before
    // refresh_lobby.
    lobby_game_entry *games = get_lobby_game_table();
    // State 0 counts as a listed game, as the copy count of 1 below shows.
    games[0].state = 0;
    games[0].record = {};
    std::snprintf(games[0].record.name, sizeof games[0].record.name, "gone soon");
    games[0].record.host_address = 0x7F000002;
    mark_lobby_games_changed();
    show_games_pane();
    show_players_pane();
    refresh_lobby();
    // These three make sure that the copies and the pane were filled, without which the zeros
    // after clearing would prove nothing.
    ASSERT_EQ(get_lobby_copy_game_count(), 1);
    ASSERT_EQ(get_list_item_row_count(content_pane(), LOBBY_GAME_LIST), 1);
    ASSERT_EQ(get_lobby_copy_player_count(), 3);

    clear_metaserver_lobby_tables();
    refresh_lobby();
    EXPECT_EQ(get_lobby_copy_game_count(), 0);
    EXPECT_EQ(get_list_item_row_count(content_pane(), LOBBY_GAME_LIST), 0);
    EXPECT_EQ(get_lobby_copy_player_count(), 0);
    EXPECT_FALSE(player_list_has_key(player_pane(), LOBBY_PLAYER_LIST, 12));
}
