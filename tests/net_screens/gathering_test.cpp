// The gathering between two real machines: kest_net_peer_screens processes in gather
// mode, a host and a joiner on loopback, each in the gathering screen on the
// kit's lobby dialogs, their hits scripted.
#include "core/game_data.h"
#include "core/players.h"
#include "net/game_records.h"
#include "net/inet_module.h"
#include "net/lan_browser.h"
#include "net/networking_preferences.h"
#include "net/metaserver_lobby.h"
#include "platform/platform_system.h"
#include "support/net_peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct gathering_pair {
    peer_process host, joiner;
    std::vector<std::string> host_lines, joiner_lines;
};

// The host writes its port once it has built the demo data set: that takes a while.
u16 wait_long_for_port(const std::string &path)
{
    u16 port = 0;
    for (int pass = 0; pass < 36 && !port; pass++) port = wait_for_port(path);
    return port;
}

gathering_pair gather(const std::string &folder, const std::string &host_script, const std::string &joiner_script)
{
    setenv("KEST_LAN_BROADCAST", "loopback", 1);
    const std::string manifest = std::string(KEST_CONTENT_DIR) + "/demo.kit";
    gathering_pair pair;
    pair.host = start_peer_in_mode(folder, "host", "gather",
        {"--host", "--manifest", manifest, "--folder", folder + "/host", "--seat", "0", "--port-file",
            folder + "/host.port", "--setup", folder + "/host.setup", "--script", host_script});
    u16 port = wait_long_for_port(folder + "/host.port");
    if (port) {
        pair.joiner = start_peer_in_mode(folder, "joiner", "gather",
            {"--join", "127.0.0.1:" + std::to_string(port), "--manifest", manifest, "--folder", folder + "/joiner",
                "--seat", "1", "--setup", folder + "/joiner.setup", "--script", joiner_script});
        wait_peer(pair.joiner, 300);
    }
    wait_peer(pair.host, port ? 300 : 1);
    pair.host_lines = log_lines(pair.host);
    if (port) pair.joiner_lines = log_lines(pair.joiner);
    return pair;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines after the first that starts with `from`.
std::vector<std::string> after(const std::vector<std::string> &lines, const std::string &from)
{
    auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string &line) { return line.rfind(from, 0) == 0; });
    return at == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(at + 1, lines.end());
}

// The lines before the first that starts with `to`.
std::vector<std::string> before(const std::vector<std::string> &lines, const std::string &to)
{
    auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string &line) { return line.rfind(to, 0) == 0; });
    return std::vector<std::string>(lines.begin(), at);
}

std::vector<u8> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// Both machines set up the game alike, but for whose machine it is: the
// game's seed the creation time the host stamped last, the allowed game types
// Yule Field's, which allows every type.
void expect_both_set_up_one_game(const std::string &folder)
{
    std::vector<u8> host_setup = read_file(folder + "/host.setup");
    std::vector<u8> joiner_setup = read_file(folder + "/joiner.setup");
    ASSERT_EQ(host_setup.size(), sizeof(game_setup));
    ASSERT_EQ(joiner_setup.size(), sizeof(game_setup));
    const size_t local = offsetof(game_setup, local_player_index);
    EXPECT_EQ(host_setup[local], 0);
    EXPECT_EQ(joiner_setup[local], 1);
    for (size_t i = local; i < local + sizeof(i16); i++) host_setup[i] = joiner_setup[i] = 0;
    EXPECT_TRUE(host_setup == joiner_setup);
    game_setup started;
    std::memcpy(&started, joiner_setup.data(), sizeof started);
    EXPECT_EQ(started.parameters.head.mesh_tag, u32('01yu'));
    EXPECT_NE(started.parameters.head.random_seed, default_game_setup.head.random_seed);
    EXPECT_EQ(started.parameters.head.parameter_words_32[0] & 0xFFFF, 0xFFFFu);
}

}  // namespace

// Chat both ways; ready pressed twice is not ready; a team founded, joined
// and closed; a set-up change clears every ready flag; the name typed twice
// in a row travels once; the host's start ends both screens with a game, and
// both machines set it up alike.
TEST(gathering, two_machines_chat_team_up_and_start_one_game)
{
    peer_game_folder folder;
    const std::string host_script =
        "players 2;wait-chat hello from joiner;chat hello from host;wait-team 1 0;close;wait-ready 1 1;"
        "option 7;name First;name Second;wait-ready 1 0;wait-ready 1 1;start";
    const std::string joiner_script =
        "players 2;chat hello from joiner;wait-chat hello from host;ready;wait-ready 1 1;ready;wait-ready 1 0;"
        "team 0;wait-team 0 0;wait-team 1 0;ready;wait-name Second;wait-ready 1 0;ready";
    gathering_pair pair = gather(folder.path, host_script, joiner_script);
    SCOPED_TRACE("host:\n" + joined(pair.host_lines) + "joiner:\n" + joined(pair.joiner_lines));
    EXPECT_EQ(pair.host.exit_status, 0);
    EXPECT_EQ(pair.joiner.exit_status, 0);

    for (const std::vector<std::string> *lines : {&pair.host_lines, &pair.joiner_lines}) {
        EXPECT_TRUE(has_line(*lines, "chat Seat 2: hello from joiner"));
        EXPECT_TRUE(has_line(*lines, "chat Seat 1: hello from host"));
        EXPECT_TRUE(has_line(*lines, "ended started=1"));
    }
    // Ready, then not ready again: the button offers "Ready" (networking string 36) once more.
    EXPECT_TRUE(has_line(after(pair.joiner_lines, "step ready"), "ready label Not ready"));
    EXPECT_TRUE(has_line(after(after(pair.joiner_lines, "step ready"), "step ready"), "ready label Ready"));
    // The founder's team holds both, closed by its founder.
    EXPECT_TRUE(std::any_of(pair.joiner_lines.begin(), pair.joiner_lines.end(),
        [](const std::string &line) { return line.rfind("players 0:0:1:1 1:0:", 0) == 0; }));
    // The set-up change cleared the joiner's flag; only the second name reached it.
    EXPECT_TRUE(has_line(pair.joiner_lines, "name Second"));
    EXPECT_FALSE(has_line(pair.joiner_lines, "name First"));
    // (The start sends the game once more, for the joiner to start from.)
    std::vector<std::string> after_names = before(after(pair.host_lines, "step name Second"), "step start");
    EXPECT_EQ(std::count(after_names.begin(), after_names.end(), "description sent"), 1);

    expect_both_set_up_one_game(folder.path);
}

// With nothing of the set-up touched, the start alone brings the joiner the
// game as the host last stamped it.
TEST(gathering, a_game_whose_set_up_was_never_touched_starts_alike_on_both_machines)
{
    peer_game_folder folder;
    gathering_pair pair = gather(folder.path, "players 2;wait-ready 1 1;start", "players 2;ready");
    SCOPED_TRACE("host:\n" + joined(pair.host_lines) + "joiner:\n" + joined(pair.joiner_lines));
    EXPECT_EQ(pair.host.exit_status, 0);
    EXPECT_EQ(pair.joiner.exit_status, 0);
    for (const std::vector<std::string> *lines : {&pair.host_lines, &pair.joiner_lines})
        EXPECT_TRUE(has_line(*lines, "ended started=1"));
    expect_both_set_up_one_game(folder.path);
}

// A team of two whose member leaves the gathering is dissolved: its founder
// is on its own again.
TEST(gathering, a_team_of_two_dissolves_when_the_partner_leaves)
{
    peer_game_folder folder;
    gathering_pair pair = gather(folder.path, "players 2;wait-team 1 0;players 1;wait-team 0 -1;leave",
        "players 2;team 0;wait-team 1 0;quit");
    SCOPED_TRACE("host:\n" + joined(pair.host_lines) + "joiner:\n" + joined(pair.joiner_lines));
    EXPECT_EQ(pair.host.exit_status, 0);
    EXPECT_TRUE(has_line(pair.host_lines, "players 0:0:1:0 1:0:0:0"));
    EXPECT_TRUE(has_line(pair.host_lines, "players 0:-1:1:0"));
    EXPECT_TRUE(has_line(pair.host_lines, "ended started=0"));
}

namespace {

// One field of a player's entry in the lines of a kind ("players
// ID:TEAM:READY:CLOSED", "flags ID:FLAGS": field 1 is the first after the
// identifier), in turn, each value once while it holds.
std::vector<long> field_history(const std::vector<std::string> &lines, const std::string &kind, u32 player, int field)
{
    std::vector<long> history;
    const std::string entry = " " + std::to_string(player) + ":";
    for (const std::string &line : lines) {
        if (line.rfind(kind + " ", 0) != 0) continue;
        size_t at = line.find(entry);
        if (at == std::string::npos) continue;
        at += 1;
        for (int skipped = 0; skipped < field && at != std::string::npos; skipped++) at = line.find(':', at) + 1;
        const long value = std::strtol(line.c_str() + at, nullptr, 10);
        if (history.empty() || history.back() != value) history.push_back(value);
    }
    return history;
}

std::string listed(const std::vector<long> &values)
{
    std::string text;
    for (long value : values) text += " " + std::to_string(value);
    return "{" + text + " }";
}

// A machine may show two changes that come in one pass as one: the values it
// showed are those of `path` in order, some perhaps left out, and end with its last.
::testing::AssertionResult followed_the_path(const std::vector<long> &shown, const std::vector<long> &path)
{
    bool fits = !shown.empty() && !path.empty() && shown.back() == path.back();
    size_t at = 0;  // the earliest place of each value but the last, which is the path's end
    for (size_t i = 0; fits && i + 1 < shown.size(); i++, at++) {
        while (at + 1 < path.size() && path[at] != shown[i]) at++;
        fits = at + 1 < path.size();
    }
    if (fits) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "showed " << listed(shown) << " along " << listed(path);
}

struct founders_field {
    const char *kind;
    int field;
    std::vector<long> path;
};

struct settled_change_case {
    const char *name;
    const char *host_steps;  // between the team of two and the chat that settles it
    std::vector<founders_field> fields;
};

}  // namespace

// The founder changes its own record twice before any table can show the
// first change (a close, then a set-up change that clears the ready flags;
// the host no longer playing, which also dissolves its team, then that
// clearing): each change must start from the one before. Once the chat sent
// after them has arrived, both machines have seen the founder's record only
// go forward along the changes made.
TEST(gathering, a_founders_change_holds_when_another_follows_in_the_next_pass)
{
    const settled_change_case cases[] = {
        {"a closed team stays closed", "close;option 7", {{"players", 3, {0, 1}}}},
        {"a host that stops playing leaves its team and keeps its mark", "option 6",
            {{"players", 1, {-1, 0, -1}}, {"flags", 1, {0, NETWORK_PLAYER_NOT_PLAYING}}}},
    };
    for (const settled_change_case &change : cases) {
        SCOPED_TRACE(change.name);
        peer_game_folder folder;
        const std::string host_script =
            std::string("players 2;wait-team 1 0;") + change.host_steps + ";chat settled;wait-chat settled;players 1;leave";
        gathering_pair pair = gather(folder.path, host_script, "players 2;team 0;wait-chat settled;quit");
        SCOPED_TRACE("host:\n" + joined(pair.host_lines) + "joiner:\n" + joined(pair.joiner_lines));
        EXPECT_EQ(pair.host.exit_status, 0);
        for (const std::vector<std::string> *lines : {&pair.host_lines, &pair.joiner_lines}) {
            std::vector<std::string> settled = before(*lines, "step wait-chat settled");
            ASSERT_NE(settled.size(), lines->size());
            for (const founders_field &field : change.fields)
                EXPECT_TRUE(followed_the_path(field_history(settled, field.kind, 0, field.field), field.path)) << field.kind;
        }
    }
}

namespace {

bool listed_on_loopback(std::string *name)
{
    for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++) {
        const lobby_game_entry *entry = get_lobby_game(i);
        if (entry && entry->record.parameters.head.parameter_words_32[1] == LOCAL_NETWORK_GAME_VERSION &&
            entry->record.host_address == 0x7F000001) {
            if (name) *name = entry->record.name;
            return true;
        }
    }
    return false;
}

}  // namespace

// A host's gathering answers the local-network browser's probes: it is listed
// within a second of hosting, and no longer once its gathering screen has
// ended, while its network game is still open.
TEST(gathering, the_hosts_gathering_is_found_on_the_local_network_only_while_it_runs)
{
    setenv("KEST_LAN_BROADCAST", "loopback", 1);
    clear_metaserver_lobby_tables();
    peer_game_folder folder;
    const std::string manifest = std::string(KEST_CONTENT_DIR) + "/demo.kit";
    peer_process host = start_peer_in_mode(folder.path, "host", "gather",
        {"--host", "--port", std::to_string(game_port()), "--game-code", "kest", "--manifest", manifest,
            "--folder", folder.path + "/host", "--seat", "0", "--port-file", folder.path + "/host.port",
            "--script", "wait-file " + folder.path + "/leave;leave", "--linger-ms", "7000"});
    ASSERT_EQ(wait_long_for_port(folder.path + "/host.port"), game_port());
    // The host answers probes from its gathering screen's first pass (its
    // first "players" line), which a loaded machine reaches well after the
    // port is known: a browser started from then lists it within a second,
    // a probe going out each half second.
    ASSERT_TRUE(wait_for_line(host, "players ")) << joined(log_lines(host));
    const u64 browsing = platform_monotonic_ms();
    ASSERT_TRUE(start_lan_browser());
    std::string name;
    bool seen = false;
    u64 seen_after = 0;
    while (!seen && platform_monotonic_ms() - browsing < 30000) {
        poll_lan_browser();
        seen = listed_on_loopback(&name);
        seen_after = platform_monotonic_ms() - browsing;
        socket_poll_events(10);
    }
    EXPECT_TRUE(seen) << "never listed";
    EXPECT_LT(seen_after, 1000u);
    EXPECT_EQ(name, "Gathering");
    // Told only now to leave, so a loaded machine's slow start cannot have
    // ended the gathering before the browser looked.
    { std::FILE *file = std::fopen((folder.path + "/leave").c_str(), "w"); ASSERT_NE(file, nullptr); std::fclose(file); }

    // The screen ends; the host lingers in its network game for seven seconds.
    u64 ended = 0;
    for (u64 limit = platform_monotonic_ms() + 20000; !ended && platform_monotonic_ms() < limit;) {
        poll_lan_browser();
        socket_poll_events(10);
        if (has_line(log_lines(host), "ended started=0")) ended = platform_monotonic_ms();
    }
    ASSERT_NE(ended, 0u) << joined(log_lines(host));
    u64 gone = 0;
    while (!gone && platform_monotonic_ms() - ended < 6000) {
        poll_lan_browser();
        socket_poll_events(10);
        if (!listed_on_loopback(nullptr)) gone = platform_monotonic_ms() - ended;
    }
    EXPECT_NE(gone, 0u) << "still answering after its gathering ended";
    EXPECT_LE(gone, 4000u);
    set_lan_browser(false);
    clear_metaserver_lobby_tables();
    wait_peer(host);
    EXPECT_EQ(host.exit_status, 0);
}

// The password the host types into its set-up pane guards the game from then
// on: a joiner giving another is refused, one giving it comes in.
TEST(gathering, the_password_set_in_the_hosts_pane_is_asked_of_joiners)
{
    setenv("KEST_LAN_BROADCAST", "loopback", 1);
    peer_game_folder folder;
    const std::string manifest = std::string(KEST_CONTENT_DIR) + "/demo.kit";
    peer_process host = start_peer_in_mode(folder.path, "host", "gather",
        {"--host", "--manifest", manifest, "--folder", folder.path + "/host", "--seat", "0", "--port-file",
            folder.path + "/host.port", "--script", "password sesame;sleep 100;players 2;players 1;leave"});
    const u16 port = wait_long_for_port(folder.path + "/host.port");
    ASSERT_NE(port, 0);
    // The step after the password is logged once the pane's hit has been taken.
    for (u64 limit = platform_monotonic_ms() + 30000;
         !has_line(log_lines(host), "step sleep 100") && platform_monotonic_ms() < limit;)
        platform_sleep_ms(20);
    ASSERT_TRUE(has_line(log_lines(host), "step sleep 100")) << joined(log_lines(host));

    const std::string address = "127.0.0.1:" + std::to_string(port);
    auto joiner = [&](const char *name, const char *password) {
        return start_peer_in_mode(folder.path, name, "gather",
            {"--join", address, "--manifest", manifest, "--folder", folder.path + "/" + name, "--seat", "1",
                "--password", password, "--script", "players 2;leave"});
    };
    peer_process none = joiner("none", ""), wrong = joiner("wrong", "open");
    wait_peer(none, 300);
    wait_peer(wrong, 300);
    peer_process right = joiner("right", "sesame");
    wait_peer(right, 300);
    wait_peer(host, 300);
    SCOPED_TRACE("host:\n" + joined(log_lines(host)) + "none:\n" + joined(log_lines(none)) + "wrong:\n" +
                 joined(log_lines(wrong)) + "right:\n" + joined(log_lines(right)));
    for (peer_process *refused : {&none, &wrong}) {
        EXPECT_EQ(refused->exit_status, 1);
        const std::vector<std::string> lines = log_lines(*refused);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
            [](const std::string &line) { return line.rfind("join failed: ", 0) == 0; }));
    }
    EXPECT_EQ(right.exit_status, 0);
    EXPECT_TRUE(has_line(log_lines(right), "ended started=0"));
    EXPECT_EQ(host.exit_status, 0);
    EXPECT_TRUE(has_line(log_lines(host), "ended started=0"));
}

// ---- relay-7: the gathering peer's script waits have a time limit
// A wait that is never met (a second player who never comes) ends the peer
// with a message naming the step, instead of hanging the test that runs it.
TEST(gathering, a_script_wait_never_met_fails_naming_its_step)
{
    peer_game_folder folder;
    const std::string manifest = std::string(KEST_CONTENT_DIR) + "/demo.kit";
    peer_process host = start_peer_in_mode(folder.path, "host", "gather",
        {"--host", "--manifest", manifest, "--folder", folder.path + "/host", "--seat", "0", "--script",
            "sleep 50;players 2;leave", "--step-limit-ms", "1500"});
    wait_peer(host, 300);
    const std::vector<std::string> lines = log_lines(host);
    EXPECT_EQ(host.exit_status, 1) << joined(lines);
    EXPECT_TRUE(has_line(lines, "step sleep 50")) << joined(lines);
    EXPECT_TRUE(has_line(lines, "failed: step players 2 not done within 1500 ms")) << joined(lines);
}
