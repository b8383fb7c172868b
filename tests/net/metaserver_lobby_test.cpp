/*
 * Drives the metaserver lobby's event handler with hand-built packets and checks the tables,
 * status block and preferences that result. Packets come from small builders, reach
 * handle_metaserver_event through the fixture, and their effects are read back through the lobby's
 * getters or through dialogs stepped by frame number. Two hooks stand in for the client
 * connection: one records the types of packets sent, the other answers which room to try next. The
 * room table, lobby tables, hooks and current room slot are global state, so the fixture resets
 * them before each test and the derived fixtures run that reset before adding dialogs or a chat
 * window. The encoders for player data and game descriptions are also checked alone, against exact
 * byte positions and against input that is cut short.
 */
#include "net/metaserver_lobby.h"
#include "net/metaserver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/shell.h"
#include "dialogs/chat_control.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/bitmaps.h"
#include "dialogs/simple_controls.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_file_plugins.h"
#include "world/collections.h"
#include "support/demo_valley.h"
#include "support/dialog_fixture.h"
#include "support/dialog_frames.h"
#include "support/finder_packets.h"
#include "net/game_packets.h"
#include "net/metaserver_packets.h"
#include "net/metaserver_rooms.h"
#include "net_screens/lobby_dialogs.h"

namespace {

using packet_builder = finder_packet_builder;

// The record starts zeroed and both texts are bounded by their fields, so a name too long is cut
// and still terminated. Passing the name through "%s" keeps any percent signs in it as plain text.
network_player_data player_named(const char *name, const char *team = "Reds")
{
    network_player_data player = {};
    std::snprintf(player.appearance.player_name, sizeof(player.appearance.player_name), "%s", name);
    std::snprintf(player.appearance.team_name, sizeof(player.appearance.team_name), "%s", team);
    return player;
}

// Allocates the largest size the builder may fill, then shrinks to the length it returns, so the
// last byte of the block is the team name's terminator. Tests rely on that to break a block by
// changing its last byte.
std::vector<u8> player_block(const char *name)
{
    std::vector<u8> block(METASERVER_USER_DATA_SIZE);
    block.resize(std::size_t(build_metaserver_player_data(block.data(), player_named(name), 3)));
    return block;
}

// One entry of a player list (types 1, 8 and, after a room id, 14-16).
void add_player_entry(packet_builder &packet, u16 kind, u32 id, const std::vector<u8> &block, u32 flags = 0,
    u16 shown = 0, u16 status = 0)
{
    // The head's data length is taken from the block itself, so an entry made here agrees with its
    // data. Tests that need a false length fill in a head by hand.
    metaserver_player_entry_head head = {};
    head.kind = kind;
    head.room_slot = 1;
    head.player_id = id;
    head.flags = flags;
    head.shown_value = shown;
    head.data_length = u16(block.size());
    head.status = status;
    packet.add(head).add_bytes(block.data(), block.size());
}

// Names each player after its id, so {0, 12} gives "p12" and a test can tell which entry a stored
// name came from. In these lists kind 0 adds, kind 1 removes and kind 2 updates.
packet_builder player_list(std::initializer_list<std::pair<u16, u32>> entries)
{
    packet_builder packet(METASERVER_PLAYER_LIST);
    for (auto [kind, id] : entries) add_player_entry(packet, kind, id, player_block(("p" + std::to_string(id)).c_str()));
    return packet;
}

// The hooks are free functions and cannot reach the fixture, so what they record is kept here.
// SetUp has to clear it, or one test's packets would be counted in the next.
std::vector<u16> sent_types;
i32 next_room_calls, next_room_from, next_room_answer;

// Keeps just the packet type, in sending order, and reports success so that the caller goes on as
// if the packet had left.
bool capture_send(u8 *packet)
{
    sent_types.push_back(metaserver_packet_type(packet));
    return true;
}

// Records where the search started and returns the slot the test chose beforehand; -1 means that
// no room could be entered. The direction is checked here because the tests have no other view of
// it.
i32 fake_next_room(dialog *, i16, i32 slot, i32 direction)
{
    next_room_calls++;
    next_room_from = slot;
    EXPECT_EQ(direction, 1);
    return next_room_answer;
}

// Common ground for the lobby tests: a user with id 77 and a status block pointing at that user.
// Handlers write through the pointer, so a test sees changes to the user's id and shown value
// directly in the user member.
class LobbyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tables and settings outlive a test, so they are emptied before the hooks are
        // installed and the test adds its own rooms or players.
        clear_metaserver_lobby_tables();
        reset_room_table();
        set_current_room_slot(-1);
        set_room_player_limit(0);
        set_metaserver_room_connection_active(false);
        set_metaserver_lobby_hooks({capture_send, fake_next_room});
        sent_types.clear();
        next_room_calls = 0;
        // A start slot that no test expects, so it cannot be mistaken for a real slot or for the
        // -1 that means none.
        next_room_from = -99;
        next_room_answer = -1;
        user = player_named("me");
        // Tests use 77 wherever an entry or a chat line must count as the user's own.
        user.external_identifier = 77;
        status = {};
        status.player = &user;
        status.minus_one = -1;
    }
    void TearDown() override
    {
        // The hooks are dropped so that the lobby no longer calls into this test's recorders once
        // it has ended.
        set_metaserver_lobby_hooks({});
        free_room_table();
    }
    // Passes the packet with its true length. Tests of cut packets call the handler themselves
    // with a shorter one.
    void deliver(i32 event, const packet_builder &packet) { handle_metaserver_event(event, packet.data(), packet.length(), &status); }
    network_player_data user;
    metaserver_status_block status;
};

// Each pair gives an event number and the login status it must leave; event 4, for instance, turns
// a connecting status into 9.
TEST_F(LobbyTest, LoginEventsSetTheStatus)
{
    struct event_case {
        i32 event;
        u16 status;
    };
    const event_case cases[] = {{0, 2}, {1, 4}, {2, 5}, {3, 3}, {4, 9}, {6, 14}, {13, 11}};
    for (const event_case &c : cases) {
        // Set back before each event, so that a handler that did nothing would leave the
        // connecting status and fail the check.
        status.login_status = METASERVER_STATUS_CONNECTING;
        handle_metaserver_event(c.event, nullptr, 0, &status);
        EXPECT_EQ(status.login_status, c.status) << "event " << c.event;
    }
    // Events no one handles are only logged; a missing status block is harmless.
    status.login_status = 1;
    handle_metaserver_event(11, nullptr, 0, &status);
    handle_metaserver_event(99, nullptr, 0, &status);
    handle_metaserver_event(0, nullptr, 0, nullptr);
    EXPECT_EQ(status.login_status, 1);
}

// The same event has two outcomes, chosen by whether a room connection is under way. During one,
// the refusal is just noted for the waiting code to collect; otherwise the room is removed and
// another is looked for.
TEST_F(LobbyTest, AFullRoomMovesOnOrOnlyRefusesDuringARoomConnection)
{
    add_room(5, 1, 0, 1, 2, 2);
    add_room(9, 1, 0, 1, 2, 2);
    set_current_room_slot(5);

    // Inside the room connection's own wait: no nested connection, no table change.
    set_metaserver_room_connection_active(true);
    handle_metaserver_event(METASERVER_EVENT_ROOM_FULL, nullptr, 0, &status);
    EXPECT_EQ(next_room_calls, 0);
    EXPECT_TRUE(room_exists(5));
    // Taking the refusal also clears it, so the second call reports false and one refusal cannot
    // be acted on twice.
    EXPECT_TRUE(take_metaserver_room_refused());
    EXPECT_FALSE(take_metaserver_room_refused());
    set_metaserver_room_connection_active(false);

    // In the lobby: the full room goes and the next one is tried from it.
    status.login_status = 2;
    // With 9 as the answer a next room is found, so the status stays at 2. The later answer of -1
    // turns the same event into the no-room status.
    next_room_answer = 9;
    handle_metaserver_event(METASERVER_EVENT_ROOM_FULL, nullptr, 0, &status);
    EXPECT_FALSE(room_exists(5));
    EXPECT_EQ(next_room_calls, 1);
    EXPECT_EQ(next_room_from, 5);
    EXPECT_EQ(status.login_status, 2);

    next_room_answer = -1;
    handle_metaserver_event(METASERVER_EVENT_ROOM_FULL, nullptr, 0, &status);
    EXPECT_EQ(status.login_status, METASERVER_STATUS_NO_ROOM);

    // The service shutting down tells so, then leaves the room as a full one does.
    next_room_answer = 9;
    // A next room is on offer again, yet the status still has to tell of the shutdown: finding a
    // room must not overwrite it.
    handle_metaserver_event(METASERVER_EVENT_SERVICE_SHUT_DOWN, nullptr, 0, &status);
    EXPECT_EQ(status.login_status, METASERVER_STATUS_SERVICE_SHUT_DOWN);

    // Without a client connection there is nowhere to go.
    set_metaserver_lobby_hooks({});
    // Empty hooks have no function to ask for the next room, so this ends like a search that found
    // none rather than in a call through nothing.
    handle_metaserver_event(METASERVER_EVENT_ROOM_FULL, nullptr, 0, &status);
    EXPECT_EQ(status.login_status, METASERVER_STATUS_NO_ROOM);
}

// A room list replaces the whole table. If the user is still connecting, it also starts the search
// for a room to enter.
TEST_F(LobbyTest, RoomListFillsTheTableAndEntersARoomWhileConnecting)
{
    add_room(7, 1, 1, 1, 1, 1);  // emptied by the new list
    packet_builder packet(METASERVER_ROOM_LIST);
    // Players and port are derived from the slot, so slot 53 must come back with 54 players and
    // port 7053. Four whole entries are sent and three rooms are counted afterwards, so one of
    // these slots is refused.
    for (u16 slot : {0, 5, 53, 200}) {
        metaserver_room_entry entry = {};
        entry.room_slot = slot;
        entry.players = u16(slot + 1);
        entry.address = 0x7F000001;
        entry.port = u16(7000 + slot);
        entry.kind = 2;
        packet.add(entry);
    }
    packet.add_bytes("\1\2\3", 3);  // a part entry at the end is not read
    status.login_status = METASERVER_STATUS_CONNECTING;
    // The stored slot is where the search has to start, which the fake shows by recording 53 as
    // its starting point.
    status.current_room_slot = 53;
    next_room_answer = 53;
    deliver(METASERVER_EVENT_ROOM_LIST, packet);
    EXPECT_EQ(count_rooms(), 3);
    EXPECT_FALSE(room_exists(7));
    u16 players = 0, port = 0;
    ASSERT_TRUE(get_room(53, &players, nullptr, nullptr, &port, nullptr));
    EXPECT_EQ(players, 54);
    EXPECT_EQ(port, 7053);
    EXPECT_EQ(next_room_calls, 1);
    EXPECT_EQ(next_room_from, 53);  // the stored room first
    // The list handler leaves the status as connecting when a room was found.
    EXPECT_EQ(status.login_status, METASERVER_STATUS_CONNECTING);

    // Once in a room a new list only updates the table.
    status.login_status = 2;
    deliver(METASERVER_EVENT_ROOM_LIST, packet);
    // The count is still 1 from the first delivery, so this list did not ask for a room.
    EXPECT_EQ(next_room_calls, 1);

    // No room could be entered.
    status.login_status = METASERVER_STATUS_CONNECTING;
    next_room_answer = -1;
    deliver(METASERVER_EVENT_ROOM_LIST, packet);
    EXPECT_EQ(status.login_status, METASERVER_STATUS_NO_ROOM);
}

TEST_F(LobbyTest, PlayerListAddsUpdatesAndFreesByIdWithinTheTable)
{
    // Kind 2 for an id that is not in the table yet adds it just as kind 0 does, so 12 is found
    // although it was sent as an update.
    deliver(METASERVER_EVENT_PLAYER_LIST, player_list({{0, 10}, {0, 11}, {2, 12}}));
    EXPECT_EQ(count_lobby_players(), 3);
    // Reading the changed flag clears it, so a caller redraws once for each change rather than on
    // every look.
    EXPECT_TRUE(take_lobby_players_changed());
    EXPECT_FALSE(take_lobby_players_changed());
    ASSERT_NE(find_lobby_player(12), nullptr);
    EXPECT_STREQ(find_lobby_player(12)->appearance.player_name, "p12");

    // An update keeps one entry; a removal of an unknown id changes nothing.
    packet_builder update(METASERVER_PLAYER_LIST);
    // Entry 10 changes its name in place. Had it been added again, the count would be 4 instead of
    // 3.
    add_player_entry(update, 2, 10, player_block("renamed"));
    add_player_entry(update, 1, 999, player_block("nobody"));
    deliver(METASERVER_EVENT_PLAYER_LIST, update);
    EXPECT_EQ(count_lobby_players(), 3);
    EXPECT_STREQ(find_lobby_player(10)->appearance.player_name, "renamed");

    deliver(METASERVER_EVENT_PLAYER_LIST, player_list({{1, 11}}));
    EXPECT_EQ(count_lobby_players(), 2);
    EXPECT_EQ(find_lobby_player(11), nullptr);

    // Player data without its terminator is not stored.
    std::vector<u8> broken = player_block("broken");
    // The last byte is the team name's terminator. Overwriting it leaves a text that runs to the
    // end of the entry, and the whole player must then be refused.
    broken.back() = 'x';
    packet_builder bad(METASERVER_PLAYER_LIST);
    add_player_entry(bad, 0, 50, broken);
    deliver(METASERVER_EVENT_PLAYER_LIST, bad);
    EXPECT_EQ(find_lobby_player(50), nullptr);

    // The table holds 200: the 201st is dropped, the rest kept.
    clear_metaserver_lobby_tables();
    // Three packets of 70 make 210 players with ids 1000 to 1209. The 200th is 1199 and the first
    // without a place is 1200, and the limit has to hold across packets, not just within one.
    for (u32 batch = 0; batch < 3; batch++) {
        packet_builder many(METASERVER_PLAYER_LIST);
        for (u32 i = 0; i < 70; i++) add_player_entry(many, 0, 1000 + batch * 70 + i, player_block("x"));
        deliver(METASERVER_EVENT_PLAYER_LIST, many);
    }
    EXPECT_EQ(count_lobby_players(), LOBBY_PLAYER_LIMIT);
    EXPECT_NE(find_lobby_player(1199), nullptr);
    EXPECT_EQ(find_lobby_player(1200), nullptr);
}

// The value shown beside the user comes from the user's own entry in the list. With flag bit 18
// set the entry's 1234 is not used and 800 is stored instead.
TEST_F(LobbyTest, TheUsersOwnEntryCarriesItsShownValue)
{
    struct shown_case {
        u32 flags;
        u16 shown;
        u16 expected;
    };
    for (const shown_case &c : {shown_case{0, 1234, 1234}, shown_case{1u << 18, 1234, 800}}) {
        packet_builder packet(METASERVER_PLAYER_LIST);
        add_player_entry(packet, 0, 77, player_block("me"), c.flags, c.shown);
        // The other player's entry follows the user's own, so a handler that took the value from
        // whichever entry came last would store 55 and fail.
        add_player_entry(packet, 0, 78, player_block("other"), 0, 55);
        deliver(METASERVER_EVENT_PLAYER_LIST, packet);
        EXPECT_EQ(user.appearance.words[2], c.expected);
    }
}

// This packet is what gives the user an id: the entry carries 4242 and replaces the 77 set by the
// fixture, and its shown value goes to the same word as in a player list.
TEST_F(LobbyTest, PlayerDataFromTheServerGivesTheUsersIdAndValue)
{
    packet_builder packet(METASERVER_PLAYER_DATA_FROM_SERVER);
    add_player_entry(packet, 0, 4242, player_block("me"), 0, 321);
    deliver(METASERVER_EVENT_PLAYER_DATA, packet);
    EXPECT_EQ(user.external_identifier, 4242u);
    EXPECT_EQ(user.appearance.words[2], 321);

    // Data past the packet's end is not read.
    packet_builder cut(METASERVER_PLAYER_DATA_FROM_SERVER);
    add_player_entry(cut, 0, 5, player_block("me"));
    // Four bytes are taken off the stated packet length, so the entry's data no longer fits inside
    // it. Accepting the entry would change the id to 5.
    handle_metaserver_event(METASERVER_EVENT_PLAYER_DATA, cut.data(), i16(cut.length() - 4), &status);
    metaserver_player_entry_head head = {};
    head.player_id = 6;
    // The opposite fault: the packet length is right, but the head claims 100 bytes where 5
    // follow. The id must stay 4242 and not become 6.
    head.data_length = 100;
    packet_builder lying(METASERVER_PLAYER_DATA_FROM_SERVER);
    lying.add(head).add_bytes("me\0x\0", 5);
    deliver(METASERVER_EVENT_PLAYER_DATA, lying);
    EXPECT_EQ(user.external_identifier, 4242u);
}

// The record gives a login value, kept in the status block, and a player limit, kept outside it
// and read back through its own getter.
TEST_F(LobbyTest, RoomLoginKeepsTheValueAndThePlayerLimit)
{
    metaserver_room_login_successful login = {9, 16, 0};
    handle_metaserver_event(METASERVER_EVENT_ROOM_LOGIN_SUCCESSFUL, reinterpret_cast<const u8 *>(&login), 8, &status);
    EXPECT_EQ(status.room_login_value, 9u);
    EXPECT_EQ(get_room_player_limit(), 16);
    // Too short to hold the record: nothing changes.
    login = {1, 2, 0};
    // Six bytes end inside the record. Its limit of 2 differs from the stored 16, so reading it
    // anyway would show.
    handle_metaserver_event(METASERVER_EVENT_ROOM_LOGIN_SUCCESSFUL, reinterpret_cast<const u8 *>(&login), 6, &status);
    EXPECT_EQ(get_room_player_limit(), 16);
}

// Three events that each make the lobby send one packet. The recorded types have to match in order
// as well as in number: a notice asks for the version control data, the data is acknowledged, and
// so is the member table.
TEST_F(LobbyTest, RequestsAnsweredThroughTheConnection)
{
    handle_metaserver_event(METASERVER_EVENT_SERVER_NOTICE, nullptr, 0, &status);
    u8 table[64] = {};
    handle_metaserver_event(METASERVER_EVENT_VERSION_CONTROL, table, 64, &status);
    packet_builder members(METASERVER_ORDER_MEMBERS);
    // A count of zero with no members after it is still a valid table and still gets its
    // acknowledgement.
    members.add(u32(0));
    deliver(METASERVER_EVENT_ORDER_MEMBERS, members);
    EXPECT_EQ(sent_types, (std::vector<u16>{METASERVER_VERSION_CONTROL_REQUEST, METASERVER_VERSION_CONTROL_ACK,
                              METASERVER_ORDER_ACK}));
}

// These three lists share one shape, a 32-bit value before each player entry. In the buddy and
// order lists the tests leave it zero, while in search results it is the room the player is in.
TEST_F(LobbyTest, BuddiesOrderMembersAndSearchResults)
{
    packet_builder buddies(METASERVER_BUDDY_LIST);
    for (u32 id : {1u, 2u}) {
        buddies.add(u32(0));
        // Player 1 has status 0 and player 2 has status 2. The handler turns the 2 into an offline
        // byte of 1 inside the stored player, which is read below by its offset.
        add_player_entry(buddies, 0, id, player_block(id == 1 ? "on" : "off"), 0, 0, id == 2 ? 2 : 0);
    }
    deliver(METASERVER_EVENT_BUDDY_LIST, buddies);
    EXPECT_TRUE(take_lobby_buddies_changed());
    ASSERT_NE(get_lobby_buddy(1), nullptr);
    EXPECT_EQ(reinterpret_cast<const u8 *>(get_lobby_buddy(0))[PLAYER_OFFLINE_BYTE], 0);
    EXPECT_EQ(reinterpret_cast<const u8 *>(get_lobby_buddy(1))[PLAYER_OFFLINE_BYTE], 1);
    // A new list replaces the old one whole.
    packet_builder one(METASERVER_BUDDY_LIST);
    one.add(u32(0));
    add_player_entry(one, 0, 3, player_block("new"));
    deliver(METASERVER_EVENT_BUDDY_LIST, one);
    EXPECT_STREQ(get_lobby_buddy(0)->appearance.player_name, "new");
    // An index past the last entry gives null, which is also how a caller finds the end of the
    // list.
    EXPECT_EQ(get_lobby_buddy(1), nullptr);

    // The order-member table marks members with a non-zero value; its count
    // is bounded by the packet.
    packet_builder table(METASERVER_ORDER_MEMBERS);
    // The count claims 1000 members but two follow, so reading must stop at the packet's end.
    // Member 21 has the value 1 and ends up marked, member 22 has 0 and does not.
    table.add(u32(1000)).add(metaserver_order_member{21, 1}).add(metaserver_order_member{22, 0});
    deliver(METASERVER_EVENT_ORDER_MEMBERS, table);
    packet_builder order(METASERVER_ORDER_LIST);
    for (u32 id : {21u, 22u}) {
        order.add(u32(0));
        add_player_entry(order, 0, id, player_block("m"));
    }
    // The member table was delivered before this list, so the marks are known by the time the rows
    // are checked.
    deliver(METASERVER_EVENT_ORDER_LIST, order);
    EXPECT_TRUE(take_lobby_order_members_changed());
    EXPECT_EQ(get_lobby_order_member(0)->word_6, ORDER_MEMBER_MARKED);
    EXPECT_EQ(get_lobby_order_member(1)->word_6, 0);

    // Search rows name the room the player is in, numbered past the named rooms.
    packet_builder found(METASERVER_SEARCH_RESULTS);
    for (u32 room : {0u, 53u, 300u}) {
        found.add(room);
        add_player_entry(found, 0, room + 1, player_block("Ann"));
    }
    deliver(METASERVER_EVENT_SEARCH_RESULTS, found);
    EXPECT_TRUE(take_lobby_search_results_changed());
    EXPECT_EQ(std::string(get_lobby_search_result(0)), std::string("Ann (") + get_room_name(0) + ")");
    EXPECT_STREQ(get_lobby_search_result(1), "Ann (Room 53)");
    EXPECT_STREQ(get_lobby_search_result(2), "Ann (Room 300)");
    EXPECT_EQ(get_lobby_search_result(3), nullptr);
}

// Builds the fixed record followed by six terminated texts. They are read back by index: the name
// is 0, the account 1, and "one" to "four" are 2 to 5.
packet_builder player_info_packet(const char *name, bool order_member = false)
{
    packet_builder packet(METASERVER_PLAYER_INFO);
    metaserver_player_info info = {};
    info.player_id = 5;
    // The other scores stay zero, which is why the info dialog's list has a single row.
    info.scores[4].values[0] = 9;  // one game type played
    // Red, then blue.
    const u16 colours[8] = {65535, 0, 0, 0, 0, 0, 65535, 0};
    std::memcpy(info.colours, colours, sizeof colours);
    if (order_member) {
        info.flags = METASERVER_PLAYER_INFO_ORDER_MEMBER;
        std::memset(info.orders[0].name, 'K', sizeof info.orders[0].name);  // no NUL of its own
    }
    packet.add(info);
    // The added 1 copies each text's terminator, which is what separates it from the next.
    for (const char *text : {name, "account", "one", "two", "three", "four"}) packet.add_bytes(text, std::strlen(text) + 1);
    return packet;
}

// Info is matched by name against the one asked for. Both packets carry player id 5, so Bob's is
// refused for his name alone.
TEST_F(LobbyTest, PlayerInfoIsKeptOnlyWhileAskedFor)
{
    deliver(METASERVER_EVENT_PLAYER_INFO, player_info_packet("Ann"));
    EXPECT_EQ(get_lobby_player_info(), nullptr);

    expect_lobby_player_info("Ann");
    deliver(METASERVER_EVENT_PLAYER_INFO, player_info_packet("Bob"));
    EXPECT_FALSE(take_lobby_player_info_arrived());
    deliver(METASERVER_EVENT_PLAYER_INFO, player_info_packet("Ann"));
    EXPECT_TRUE(take_lobby_player_info_arrived());
    ASSERT_NE(get_lobby_player_info(), nullptr);
    EXPECT_EQ(get_lobby_player_info()->player_id, 5u);
    EXPECT_STREQ(get_lobby_player_info_text(2), "one");
    EXPECT_STREQ(get_lobby_player_info_text(5), "four");
    // An index past the last text reads as empty rather than as null, so callers can print it
    // without a check.
    EXPECT_STREQ(get_lobby_player_info_text(6), "");

    // Texts missing at the end read as empty; a packet shorter than the fixed part is not kept.
    packet_builder few(METASERVER_PLAYER_INFO);
    // The name is still awaited after the first arrival, so this packet replaces the stored info.
    // Text 3 was "two" and now has to read empty, not keep its old value.
    few.add(metaserver_player_info{}).add_bytes("Ann", 4);
    deliver(METASERVER_EVENT_PLAYER_INFO, few);
    EXPECT_STREQ(get_lobby_player_info_text(0), "Ann");
    EXPECT_STREQ(get_lobby_player_info_text(3), "");
    packet_builder tiny(METASERVER_PLAYER_INFO);
    tiny.add_bytes("Ann", 4);
    deliver(METASERVER_EVENT_PLAYER_INFO, tiny);
    EXPECT_STREQ(get_lobby_player_info_text(0), "Ann");
    // The awaited name is held outside the fixture, so the test withdraws it itself.
    stop_expecting_lobby_player_info();
}

// The handler only records that an update is needed and from where; the caller collects this once.
// The second take reports false and accepts null for results that are not wanted.
TEST_F(LobbyTest, UpdateInfoAsksForAnUpdate)
{
    packet_builder packet(METASERVER_UPDATE_INFO);
    packet.add(metaserver_update_info{1, 0x7F000001, 8080, 0});
    deliver(METASERVER_EVENT_UPDATE_INFO, packet);
    u32 address = 0;
    u16 port = 0;
    EXPECT_TRUE(take_metaserver_update_required(&address, &port));
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(port, 8080);
    EXPECT_FALSE(take_metaserver_update_required(nullptr, nullptr));
}

// The mesh tag matters to the tests below: since that map is not installed, a decoded copy of this
// record is flagged as not joinable.
network_game_record game_named(const char *name)
{
    network_game_record record = {};
    std::snprintf(record.name, sizeof(record.name), "%s", name);
    std::snprintf(record.description, sizeof(record.description), "a map");
    record.parameters.head.game_kind = 3;
    record.parameters.head.mesh_tag = 'none';  // no such map is installed
    record.description_value = 1;
    record.player_count = 4;
    return record;
}

// Each entry is a game head followed by an encoded description. The buffer leaves 128 bytes after
// the fixed part for the texts and is then shrunk to the encoded length, which the head repeats as
// its data length.
packet_builder game_list(std::initializer_list<std::pair<u8, u32>> entries)
{
    packet_builder packet(METASERVER_GAME_LIST);
    for (auto [kind, id] : entries) {
        network_game_record record = game_named(("game " + std::to_string(id)).c_str());
        std::vector<u8> description(GAME_DESCRIPTION_HEAD_SIZE + 128);
        description.resize(std::size_t(encode_game_description(description.data(), &record)));
        metaserver_game_entry_head head = {};
        head.game_id = id;
        head.host_address = 0x7F000002;
        head.port = 3453;
        head.kind = kind;
        head.seconds_left = -1;
        head.data_length = u16(description.size());
        packet.add(head).add_bytes(description.data(), description.size());
    }
    return packet;
}

// Games are kept by id like players: kind 0 adds, 1 removes, 2 updates.
TEST_F(LobbyTest, GameListKeepsFiftyGamesByIdAndMarksUninstalledMaps)
{
    deliver(METASERVER_EVENT_GAME_LIST, game_list({{0, 1}, {0, 2}}));
    EXPECT_TRUE(take_lobby_games_changed());
    ASSERT_EQ(count_lobby_games(), 2);
    const lobby_game_entry *game = get_lobby_game(0);
    ASSERT_NE(game, nullptr);
    EXPECT_STREQ(game->record.name, "game 1");
    // The encoded record has no address or port set, so these values can have come only from the
    // entry's head.
    EXPECT_EQ(game->record.host_address, 0x7F000002u);
    EXPECT_EQ(game->record.port, 3453);
    EXPECT_TRUE(game->record.flags & NETWORK_GAME_RECORD_NOT_JOINABLE);

    // Game 1 is removed, 404 is unknown and ignored, and game 2 is updated in place, so one game
    // of the two is left.
    deliver(METASERVER_EVENT_GAME_LIST, game_list({{1, 1}, {1, 404}, {2, 2}}));
    EXPECT_EQ(count_lobby_games(), 1);

    clear_metaserver_lobby_tables();
    // Six packets of ten games give the ids 100 to 159, more than the table holds, so the limit is
    // reached over several packets.
    for (u32 batch = 0; batch < 6; batch++) {
        packet_builder packet(METASERVER_GAME_LIST);
        for (u32 i = 0; i < 10; i++) {
            packet_builder one = game_list({{0, 100 + batch * 10 + i}});
            // A finished one-game packet starts with 8 bytes of packet header. They are skipped so
            // that just the entry is appended to the shared packet.
            packet.add_bytes(one.data() + 8, one.bytes.size() - 8);
        }
        deliver(METASERVER_EVENT_GAME_LIST, packet);
    }
    EXPECT_EQ(count_lobby_games(), LOBBY_GAME_LIMIT);
}

// Another list under the game list's event: its entries' heads are shorter
// than a game's, so they are not read as games (nor read past).
TEST_F(LobbyTest, GameListEventRefusesAnotherListsPacket)
{
    // One player entry whose bytes also frame a whole game entry: the status
    // word sits where a game head keeps its data length, and the player data
    // runs on into a game description.
    network_game_record record = game_named("not a game");
    std::vector<u8> description(GAME_DESCRIPTION_HEAD_SIZE + 128);
    description.resize(std::size_t(encode_game_description(description.data(), &record)));
    // How much longer a game's head is than a player's. Read as a game, the entry takes this many
    // bytes of the player data as the rest of its head.
    constexpr std::size_t game_head_rest = sizeof(metaserver_game_entry_head) - sizeof(metaserver_player_entry_head);
    // Zeros complete the false game head, so the description starts exactly where a game entry
    // would keep its data.
    std::vector<u8> data(game_head_rest, 0);
    data.insert(data.end(), description.begin(), description.end());
    for (u16 type : {u16(METASERVER_PLAYER_LIST), u16(METASERVER_GAME_LIST)}) {
        SCOPED_TRACE(type);
        clear_metaserver_lobby_tables();
        packet_builder packet(type);
        metaserver_player_entry_head head = {};
        head.player_id = 9;
        head.data_length = u16(data.size());
        head.status = u16(description.size());
        packet.add(head).add_bytes(data.data(), data.size());
        // Exactly the packet's bytes, so a read past them is caught.
        std::unique_ptr<u8[]> exact(new u8[packet.bytes.size()]);
        std::memcpy(exact.get(), packet.data(), packet.bytes.size());
        handle_metaserver_event(METASERVER_EVENT_GAME_LIST, exact.get(), packet.length(), &status);
        // The same bytes as a game list do make a game: the type alone refuses them.
        EXPECT_EQ(count_lobby_games(), type == METASERVER_GAME_LIST ? 1 : 0);
    }
}

// A round trip through the wire form. The checks in between fix the byte layout, since a builder
// and a reader that were wrong in the same way would still agree with each other.
TEST(PlayerDataBlock, BuildThenReadGivesThePlayerBack)
{
    network_player_data player = player_named("Kestrel of the long name that will be cut", "Blue");
    player.flags = 0xAB00;
    player.appearance.words[0] = 7;
    player.appearance.words[2] = 900;
    for (i32 i = 0; i < 3; i++) {
        // Each channel gets a value of its own, from 1000 to 3000 and from 40000 to 40002, so
        // swapped channels or colours cannot pass the comparison.
        player.appearance.primary_colour[i] = u16(1000 * (i + 1));
        player.appearance.secondary_colour[i] = u16(40000 + i);
    }
    u8 block[METASERVER_USER_DATA_SIZE];
    i32 length = build_metaserver_player_data(block, player, 0x1234);
    // The name is cut to 31 characters plus its terminator, 32 bytes, and "Blue" with its
    // terminator adds 5.
    EXPECT_EQ(length, PLAYER_DATA_HEAD_SIZE + 32 + 5);
    EXPECT_EQ(block[0], 0xFF);
    // The high byte of the flags 0xAB00 is in the second byte, and the logo's high byte follows it
    // in the third.
    EXPECT_EQ(block[1], 0xAB);
    EXPECT_EQ(block[2], 0x12);  // big-endian on the wire
    network_player_data back;
    u16 logo = 0;
    ASSERT_TRUE(read_metaserver_player_data(block, length, &back, &logo));
    EXPECT_EQ(logo, 0x1234);
    EXPECT_EQ(back.flags, 0xAB00);
    EXPECT_EQ(back.appearance.words[0], 7);
    EXPECT_EQ(back.appearance.words[2], 900);
    EXPECT_EQ(std::memcmp(back.appearance.primary_colour, player.appearance.primary_colour, 6), 0);
    EXPECT_EQ(std::memcmp(back.appearance.secondary_colour, player.appearance.secondary_colour, 6), 0);
    EXPECT_EQ(std::string(back.appearance.player_name), std::string(player.appearance.player_name, 31));
    EXPECT_STREQ(back.appearance.team_name, "Blue");

    // Short, unterminated or longer than the user data: refused.
    struct bad_case {
        const char *name;
        i32 length;
        i32 poke_at;
    };
    // The third case ends 10 characters into a name of 31, so no terminator lies within the length
    // given. The last case is one byte longer than player data may be, whatever the bytes hold.
    const bad_case cases[] = {
        {"head only", PLAYER_DATA_HEAD_SIZE, -1},
        {"team unterminated", length, length - 1},
        {"name unterminated", PLAYER_DATA_HEAD_SIZE + 10, -1},
        {"past the user data", METASERVER_USER_DATA_SIZE + 1, -1},
    };
    for (const bad_case &c : cases) {
        // Eight bytes larger than the limit, so the case that claims one byte too many still
        // refers to memory that exists.
        u8 copy[METASERVER_USER_DATA_SIZE + 8] = {};
        std::memcpy(copy, block, std::size_t(length));
        if (c.poke_at >= 0) copy[c.poke_at] = 'x';
        EXPECT_FALSE(read_metaserver_player_data(copy, c.length, &back, nullptr)) << c.name;
    }
}

// Encoding takes the current room slot from global state and also writes the description version
// into the record it is given, so the caller's record is changed too.
TEST(GameDescription, EncodeThenDecodeAndTheChecks)
{
    set_current_room_slot(12);
    network_game_record record = game_named("A game whose name runs well past thirty-one");
    std::snprintf(record.password, sizeof(record.password), "secret");
    record.flags = NETWORK_GAME_RECORD_IN_PROGRESS;
    u8 data[GAME_DESCRIPTION_HEAD_SIZE + 128];
    i32 length = encode_game_description(data, &record);
    EXPECT_EQ(record.parameters.head.parameter_words_32[1], GAME_DESCRIPTION_VERSION);
    // The name takes 31 characters plus a terminator, 32 bytes, and "a map" takes 6. The password
    // adds no text of its own to the length.
    EXPECT_EQ(length, GAME_DESCRIPTION_HEAD_SIZE + 32 + 6);
    EXPECT_EQ(data[0], 0);  // game kind 3, big-endian
    EXPECT_EQ(data[1], 3);
    EXPECT_EQ(data[40] << 8 | data[41], 12);  // the room slot
    // The record went in with just the in-progress flag. The encoder adds the password flag
    // because the password is not empty.
    EXPECT_EQ(data[565], NETWORK_GAME_RECORD_IN_PROGRESS | NETWORK_GAME_RECORD_HAS_PASSWORD);

    network_game_record back;
    ASSERT_TRUE(decode_game_description(data, length, &back, nullptr));
    EXPECT_EQ(back.parameters.head.game_kind, 3);
    EXPECT_EQ(back.parameters.head.mesh_tag, u32('none'));
    EXPECT_EQ(std::string(back.name), std::string(record.name, 31));
    EXPECT_STREQ(back.description, "a map");
    // The reader learns that there is a password, not what it is: "secret" comes back as "a",
    // which is enough to make the field non-empty.
    EXPECT_STREQ(back.password, "a");
    EXPECT_EQ(back.player_count, 4);
    EXPECT_EQ(back.plugin_checksum, get_plugin_checksum());
    // Set by the reader and not sent, as the flag byte checked above shows: whether the map is
    // installed depends on the machine that receives the description.
    EXPECT_TRUE(back.flags & NETWORK_GAME_RECORD_NOT_JOINABLE);

    // A name longer than 31 on the wire is cut on reading.
    std::vector<u8> long_name(data, data + GAME_DESCRIPTION_HEAD_SIZE);
    // A hundred characters with a terminator, then an empty second text. The reader has to skip to
    // the name's real end to find that text, even though it keeps just 31 characters.
    long_name.insert(long_name.end(), 100, 'n');
    long_name.push_back(0);
    long_name.push_back(0);
    ASSERT_TRUE(decode_game_description(long_name.data(), i32(long_name.size()), &back, nullptr));
    EXPECT_EQ(std::strlen(back.name), 31u);

    EXPECT_FALSE(decode_game_description(data, GAME_DESCRIPTION_HEAD_SIZE - 1, &back, nullptr));
    EXPECT_FALSE(decode_game_description(data, GAME_DESCRIPTION_HEAD_SIZE + 5, &back, nullptr));  // name cut
    EXPECT_FALSE(decode_game_description(data, length - 1, &back, nullptr));  // second text cut
    // This test has no fixture to reset the slot, so it puts back the value for no room itself.
    set_current_room_slot(-1);
}

// The lobby's dialogs from the demo data set, driven a frame at a time.
class LobbyDialogTest : public LobbyTest {
protected:
    // The lobby state is reset first and the frames are created on top of it. If the demo data
    // cannot be loaded, the test stops here with the reason.
    void SetUp() override
    {
        LobbyTest::SetUp();
        frames = std::make_unique<dialog_frames>();
        ASSERT_TRUE(frames->ready) << frames->error;
    }
    void TearDown() override
    {
        // Released before the base class clears the hooks and the room table, in the reverse order
        // of SetUp.
        frames.reset();
        LobbyTest::TearDown();
    }
    std::unique_ptr<dialog_frames> frames;
};

// The dialogs below depend on these strings and collections, so gaps in the demo data fail here by
// name and not as a puzzling dialog error.
TEST_F(LobbyDialogTest, TheDemoDataHoldsTheLobbysTexts)
{
    EXPECT_EQ(string_list_count(get_string_list('inrg')), 4);
    EXPECT_EQ(string_list_count(get_string_list('JMRk')), 6);
    EXPECT_GT(string_list_count(get_string_list('inas')), 0);
    // On failure the tag's four bytes are printed in memory order, so a little-endian machine
    // shows the letters reversed.
    for (tag code : {tag('inst'), tag('infp'), tag('JTic'), tag('Rp19'), tag('Rp20'), tag('Rp21'), tag('Rp08')})
        EXPECT_NE(get_collection(code), NONE) << std::string(reinterpret_cast<const char *>(&code), 4);
}

TEST_F(LobbyDialogTest, TheQuestionAnswersYesOnlyForItsYesItem)
{
    // Item 3 is the yes answer and gives 1, item 2 gives 0. Both must also leave no dialog open.
    for (i16 item : {3, 2}) {
        on_frame = [&](dialog *window) {
            if (frames_run == 3) click_dialog_item(window, nullptr, item);
        };
        EXPECT_EQ(ask_metaserver_question("Leave the room?"), item == 3 ? 1 : 0);
        EXPECT_EQ(get_first_dialog(), nullptr);
    }
}

// Walks through the search in the order a user would. The search button, item 6, needs a text
// first, and item 1 needs a chosen row.
TEST_F(LobbyDialogTest, PlayerSearchFindsTheRoomOfTheChosenRow)
{
    on_frame = [&](dialog *window) {
        if (frames_run == 3) {
            EXPECT_FALSE(is_dialog_item_enabled(window, 6));
            set_edit_text(window, 5, "Ann");
        }
        // The text was set three frames earlier, which gives the running dialog time to enable the
        // button before it is checked.
        if (frames_run == 6) {
            EXPECT_TRUE(is_dialog_item_enabled(window, 6));
            EXPECT_FALSE(is_dialog_item_enabled(window, 1));
            click_dialog_item(window, nullptr, 6);
        }
        if (frames_run == 20) {
            // The first room named anywhere in a row wins: a player named after an
            // earlier room leads to that room.
            packet_builder found(METASERVER_SEARCH_RESULTS);
            found.add(u32(53));
            add_player_entry(found, 0, 1, player_block("Ann"));
            found.add(u32(9));
            // This player is in room 9, but the name contains the name of room 2.
            add_player_entry(found, 0, 2, player_block((std::string("Ann of ") + get_room_name(2)).c_str()));
            deliver(METASERVER_EVENT_SEARCH_RESULTS, found);
            EXPECT_EQ(get_list_item_row_count(window, 3), 2);
            select_list_item_row(window, 3, 1);
        }
        if (frames_run == 23) {
            EXPECT_TRUE(is_dialog_item_enabled(window, 1));
            click_dialog_item(window, nullptr, 1);
        }
    };
    // The result is 2 and not 9, since the room is found by searching the row's text and room 2's
    // name is in it.
    EXPECT_EQ(run_player_search_dialog(), 2);
    EXPECT_EQ(sent_types, std::vector<u16>{METASERVER_PLAYER_SEARCH});
    EXPECT_EQ(get_first_dialog(), nullptr);

    // A lost connection ends the search.
    on_frame = [&](dialog *) {
        if (frames_run == 30) handle_metaserver_event(METASERVER_EVENT_CONNECTION_LOST, nullptr, 0, &status);
    };
    // With no connection there is no room to go to, so the search returns -1 and the lost
    // connection stays in the status.
    EXPECT_EQ(run_player_search_dialog(), -1);
    EXPECT_EQ(status.login_status, METASERVER_STATUS_CONNECTION_LOST);
}

// The labels come from the game finder's strings, the names into them; the
// colours show side by side; an order member gets the order's line and button.
TEST_F(LobbyDialogTest, PlayerInfoLabelsColoursAndOrder)
{
    for (bool member : {false, true}) {
        // Shows that the checks inside the callback ran. If the dialog closed before frame 20 they
        // would be skipped and the test would pass without them.
        bool checked = false;
        on_frame = [&](dialog *window) {
            // Until the info arrives the order button has to stay hidden, for members as well.
            if (frames_run == 5) EXPECT_FALSE(is_dialog_item_visible(window, 14));
            if (frames_run == 10) deliver(METASERVER_EVENT_PLAYER_INFO, player_info_packet("Ann%s%d", member));
            if (frames_run != 20) return;
            checked = true;
            auto text_of = [&](i16 item) {
                const auto *record = reinterpret_cast<const static_text_record *>(get_control_data(window, item));
                return record ? std::string(record->text) : std::string("(none)");
            };
            EXPECT_EQ(text_of(4), "Name: Ann%s%d") << "a name is shown as it is, never read as a format";
            EXPECT_EQ(text_of(3), "Account: account");
            EXPECT_EQ(text_of(6), "Location");
            EXPECT_EQ(text_of(13 - 1), "Quote");
            EXPECT_EQ(text_of(16), "Scores by game type");
            EXPECT_EQ(text_of(17), "Ranked games: 0");
            // The order's name fills its 32 bytes without a terminator, so exactly 32 letters show
            // that the reader stopped at the field's end.
            EXPECT_EQ(text_of(5), member ? "Member of the order " + std::string(32, 'K') : "");
            EXPECT_EQ(is_dialog_item_visible(window, 14), member);

            rectangle bounds;
            ASSERT_TRUE(get_dialog_item_rectangle(window, 25, &bounds));
            // Two bytes for each pixel make a row of 720 pixels 1440 bytes long.
            bitmap *target = new_bitmap(720, 640, 1440, PIXEL_FORMAT_1555, 0);
            invalidate_dialog(window);
            draw_dialog(target, window);
            auto pixel = [&](i32 x, i32 y) {
                u16 value;
                std::memcpy(&value, get_bitmap_row_address(target, x, y), 2);
                // Drops the top bit, which is not part of the colour. Five bits are left for each
                // channel, so full red is 31 shifted left by 10, or 0x7C00, and full blue is 31,
                // or 0x001F.
                return value & 0x7FFF;
            };
            const i32 middle = (bounds.top + bounds.bottom) / 2;
            // Sampled at mid height and just inside the left and right edges, well away from where
            // the two colours meet.
            EXPECT_EQ(pixel(bounds.left + 2, middle), 0x7C00) << "the first colour, red";
            EXPECT_EQ(pixel(bounds.right - 3, middle), 0x001F) << "the second colour, blue";
            dispose_pointer(target);
            click_dialog_item(window, nullptr, 2);
        };
        // The callback goes by frame numbers, so the count restarts for the second pass.
        frames_run = 0;
        run_player_info_dialog(5, "Ann%s%d");
        EXPECT_TRUE(checked) << member;
    }
}

// The same dialog for the user's own id, 77, and for another player's. The packet says player 5
// both times, so it is the id the dialog was opened with that decides whether the texts can be
// edited.
TEST_F(LobbyDialogTest, PlayerInfoShowsTheTextsAndSendsTheUsersOwnBack)
{
    handle_metaserver_event(METASERVER_EVENT_LOGGED_IN, nullptr, 0, &status);  // the user's id is known
    for (u32 id : {77u, 5u}) {
        sent_types.clear();
        on_frame = [&](dialog *window) {
            if (frames_run % 100 == 10) deliver(METASERVER_EVENT_PLAYER_INFO, player_info_packet("Ann"));
            if (frames_run % 100 == 20) {
                char text[64];
                get_edit_text(window, 7, text, sizeof(text));
                EXPECT_STREQ(text, "one");
                get_edit_text(window, 13, text, sizeof(text));
                EXPECT_STREQ(text, "four");
                EXPECT_EQ(is_dialog_item_enabled(window, 7), id == 77);
                // One row, for the one game type that has a score in the packet.
                EXPECT_EQ(get_list_item_row_count(window, 15), 1);
                EXPECT_TRUE(is_dialog_item_enabled(window, 15));
                click_dialog_item(window, nullptr, 1);
            }
        };
        run_player_info_dialog(id, "Ann");
        std::vector<u16> expected = {METASERVER_PLAYER_INFO_REQUEST};
        // Closing the dialog with item 1 sends the texts back for the user's own entry; for
        // another player the request remains the one packet sent.
        if (id == 77) expected.push_back(METASERVER_PLAYER_INFO_UPDATE);
        EXPECT_EQ(sent_types, expected) << id;
        frames_run = 0;
    }
}

// A closed window or Ctrl-C while a lobby dialog waits ends it as cancelled:
// the modal run returns at once from then on, so a loop that only waits for a
// hit would never end. Past frame 400 the test closes the dialog itself, so a
// wait that ignores the quit shows as a failure rather than a stuck test.
TEST_F(LobbyDialogTest, AQuitRequestEndsTheSearchAndInfoDialogsAsCancelled)
{
    // The two dialogs return different things, so each is wrapped to give a number. The info
    // dialog returns nothing and its wrapper gives 0.
    struct quit_case {
        const char *name;
        std::function<i32()> run;
        i32 expected;
    };
    const quit_case cases[] = {
        {"player search", [] { return run_player_search_dialog(); }, -1},
        {"player info", [] { run_player_info_dialog(5, "Ann"); return 0; }, 0},
    };
    for (const quit_case &row : cases) {
        SCOPED_TRACE(row.name);
        sent_types.clear();
        frames_run = 0;
        bool forced = false;
        on_frame = [&](dialog *window) {
            if (frames_run == 5) shell_set_next_state(shell_state_quit);
            if (frames_run == 400 && !forced) {
                forced = true;
                delete_dialog(window);
            }
        };
        EXPECT_EQ(row.run(), row.expected);
        EXPECT_FALSE(forced) << "the dialog kept waiting after the quit request";
        EXPECT_EQ(get_first_dialog(), nullptr);
        // The quit request is global. Left in place, it would end the next dialog at once, before
        // that case had asked for anything.
        shell_set_next_state(NONE);
        shell_clear_globals();
    }
}

// Room chat into the lobby's chat item.
class LobbyChatTest : public LobbyTest {
protected:
    void SetUp() override
    {
        LobbyTest::SetUp();
        // A window with a single list item. Its id, 444, must equal LOBBY_CHAT_ITEM, through which
        // the rows are read back.
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('lbch', "rectangle top 0 left 0 bottom 300 right 400\n"
                                    "item 'chat' id 444 top 0 left 0 bottom 200 right 300\n")});
        ASSERT_TRUE(fixture->mounted);
        window = new_dialog('lbch', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        set_lobby_chat_dialog(window);
    }
    void TearDown() override
    {
        // The lobby is told to forget the window before it is deleted, so it keeps no pointer to a
        // dialog that is gone. The window is still null if SetUp stopped early.
        set_lobby_chat_dialog(nullptr);
        if (window) delete_dialog(window);
        fixture.reset();
        LobbyTest::TearDown();
    }
    // A chat record as the server relays it: big-endian.
    std::vector<u8> chat(u32 sender, u32 flags, const char *name, const char *text)
    {
        std::vector<u8> record(256);
        // The builder returns the record's real length, and the 256-byte buffer is shrunk to it.
        // The record is built in the machine's byte order and swapped afterwards.
        record.resize(std::size_t(build_game_finder_chat_record(record.data(), 256, packet_colour{1, 2, 3, 0}, 0,
            sender, flags, name, text)));
        byte_swap_game_finder_chat_record(record.data());
        return record;
    }
    // Reads the shown rows in order and gives their sender names. A row smaller than a chat row is
    // passed over rather than read past its end.
    std::vector<std::string> senders()
    {
        std::vector<std::string> out;
        for (i32 i = 0; i < get_list_item_row_count(window, LOBBY_CHAT_ITEM); i++) {
            const void *data = nullptr;
            u16 size = 0;
            if (get_list_item_row(window, LOBBY_CHAT_ITEM, i, &data, &size) && size >= sizeof(chat_row))
                out.push_back(static_cast<const chat_row *>(data)->sender);
        }
        return out;
    }
    // A negative length means the whole record; a test passes a smaller one to claim that the
    // packet was cut.
    void say(i32 event, const std::vector<u8> &record, i32 length = -1)
    {
        handle_metaserver_event(event, record.data(), i16(length < 0 ? record.size() : length), &status);
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
};

// The name shown comes from the room's player list if the sender is in it, and otherwise from the
// record. A line is dropped as an echo only if it has both the user's id and the flag, so the
// unflagged one from 77 is shown.
TEST_F(LobbyChatTest, ChatIsShownUnderTheSendersNameUnlessItIsTheUsersOwnEcho)
{
    deliver(METASERVER_EVENT_PLAYER_LIST, player_list({{0, 12}}));
    say(METASERVER_EVENT_ROOM_DATA, chat(12, 0, "claimed", "hello"));     // the room's name for 12 wins
    say(METASERVER_EVENT_DIRECTED_DATA, chat(40, 0, "stranger", "hi"));  // not in the room: its own name
    say(METASERVER_EVENT_ROOM_DATA, chat(77, 1, "me", "echo"));          // the user's own, flagged
    say(METASERVER_EVENT_ROOM_DATA, chat(77, 0, "me", "kept"));
    say(METASERVER_EVENT_CHAT_TEXT, chat(41, 0, "server", "notice"));
    EXPECT_EQ(senders(), (std::vector<std::string>{"p12", "stranger", "me", "server"}));

    // Cut before the text ends, or shorter than the record's head: nothing shown.
    std::vector<u8> record = chat(40, 0, "stranger", "cut short");
    // One byte short loses the text's terminator. The count stays at four after both bad records.
    say(METASERVER_EVENT_ROOM_DATA, record, i32(record.size()) - 1);
    say(METASERVER_EVENT_ROOM_DATA, record, 20);
    EXPECT_EQ(senders().size(), 4u);
}

// Lines said while no chat window is open (the lobby still being built after
// a room login, or the player away in a game) show when it opens: the latest
// sixteen in order, none from an earlier room.
TEST_F(LobbyChatTest, ChatBeforeTheWindowOpensIsShownWhenItOpens)
{
    set_lobby_chat_dialog(nullptr);
    // Held while no window is open, then discarded by the room login that follows.
    say(METASERVER_EVENT_ROOM_DATA, chat(40, 0, "earlier room", "gone"));
    const metaserver_room_login_successful login = {};
    handle_metaserver_event(METASERVER_EVENT_ROOM_LOGIN_SUCCESSFUL, reinterpret_cast<const u8 *>(&login),
        i16(sizeof login), &status);
    std::vector<std::string> said;
    // Twenty lines go in and sixteen are kept, so s0 to s3 are lost and s4 to s19 remain.
    // Alternating the two events shows that both kinds wait in one queue and keep their common
    // order.
    for (i32 i = 0; i < 20; i++) {
        said.push_back("s" + std::to_string(i));
        say(i % 2 ? METASERVER_EVENT_ROOM_DATA : METASERVER_EVENT_DIRECTED_DATA,
            chat(u32(100 + i), 0, said.back().c_str(), "a line"));
    }
    // The user's own echo must not take a place in the queue. If it did, s4 would be pushed out as
    // well.
    say(METASERVER_EVENT_ROOM_DATA, chat(77, 1, "me", "echo"));
    EXPECT_TRUE(senders().empty());

    set_lobby_chat_dialog(window);
    EXPECT_EQ(senders(), std::vector<std::string>(said.begin() + 4, said.end()));
    // Shown once: opening the window again adds nothing.
    set_lobby_chat_dialog(window);
    EXPECT_EQ(senders().size(), 16u);
}

}  // namespace

// The lobby's fields go into the login record; what is not given is kept, and
// texts that fill their fields end inside them.
TEST_F(LobbyTest, SavedLoginFieldsKeepWhatIsNotGiven)
{
    // A game folder of its own: the record is read back from what was written.
    dialog_fixture folder(std::vector<kit_tag>{});
    ASSERT_TRUE(folder.mounted);
    orbhaven_preferences *record = load_orbhaven_preferences();
    ASSERT_NE(record, nullptr);
    // A copy of the starting record, used to check that the account values are untouched and to
    // put everything back at the end.
    orbhaven_preferences before = *record;
    record->options = 0;
    // Written out straight away, so the stored record and the one in memory agree on the options
    // before the fields are saved.
    save_orbhaven_preferences_record();
    // A null account means that none was given, so the account values compared below have to keep
    // their old contents.
    save_orbhaven_preferences(5, "finder.example", nullptr);
    // The saved values are read through the pointer from the first load, without loading again, so
    // it refers to the live record.
    EXPECT_EQ(record->room_index, 5);
    EXPECT_STREQ(record->host, "finder.example");
    // With options 0 the current player id is stored. With options 2, used further down,
    // 0xFFFFFFFF is stored instead.
    EXPECT_EQ(record->player_id, get_metaserver_player_id());
    EXPECT_EQ(0, std::memcmp(record->account_values, before.account_values, sizeof before.account_values));

    orbhaven_account_fields account = {};
    for (i32 i = 0; i < 6; i++) account.values[i] = u16(100 + i);
    // Both texts fill their fields without a terminator, so the saving code has to stop at the
    // field's size and add one itself.
    std::memset(account.text_1, 'a', sizeof account.text_1);
    std::memset(account.text_2, 'b', sizeof account.text_2);
    std::string long_host(400, 'h');
    record->options = 2;
    save_orbhaven_preferences_record();
    save_orbhaven_preferences(0xFFFF, long_host.c_str(), &account);
    EXPECT_EQ(record->room_index, 5) << "0xFFFF keeps the stored room";
    // A host name of 400 characters is cut to the field's size less one, which leaves room for the
    // terminator.
    EXPECT_EQ(std::strlen(record->host), sizeof record->host - 1);
    EXPECT_EQ(record->player_id, 0xFFFFFFFFu) << "a record that logs in without an id stores none";
    EXPECT_EQ(record->account_values[5], 105);
    EXPECT_EQ(std::strlen(record->account_text_1), sizeof record->account_text_1 - 1);
    EXPECT_EQ(std::strlen(record->account_text_2), sizeof record->account_text_2 - 1);
    // Read again from the folder, the record is what was saved.
    orbhaven_preferences saved = *record;
    // The comparison is made against a copy taken before this load, since loading may refill the
    // record that the pointer refers to.
    EXPECT_EQ(0, std::memcmp(load_orbhaven_preferences(), &saved, sizeof saved));
    *record = before;
}
