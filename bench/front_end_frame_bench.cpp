// One frame of the game-finder lobby with a full room: the frame, its eight
// tabs, the room's 200 players in their pane and the 50 games of the games
// pane, drawn over a cleared offscreen frame. "frames_per_33ms" is how many
// such frames fit in one frame's time (1 or more keeps 30 frames a second).
// The second case takes fresh copies and refills both panes every frame, as a
// pass does when the game finder has sent new lists.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialog_bench_frame.h"
#include "net/game_records.h"
#include "net_screens/lobby_screen.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_packets.h"
#include "net_screens/network_front_end.h"
#include "support/demo_valley.h"
#include "support/dialog_fixture.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"

namespace {

// Times the lobby dialogs being refreshed and drawn with full player and game lists, which are fed
// in as hand-built server packets instead of over a connection. A packet builder grows each packet
// entry by entry, and a scene object sets up the GL context, the dialogs and the shared metaserver
// status block, then undoes all of it when destroyed. The lists go through the ordinary metaserver
// event handler, and a refresh has to follow before the lobby's own copies show them. Both
// benchmark cases share one routine and differ only in whether the lists are delivered again
// before each frame.
struct packet_builder {
    std::vector<u8> bytes;
    explicit packet_builder(u16 type) : bytes(8)
    {
        metaserver_packet_header header = {METASERVER_MAGIC, type, 8};
        std::memcpy(bytes.data(), &header, sizeof(header));
    }
    template <typename T> void add(const T &value) { add_bytes(&value, sizeof(value)); }
    // Rewrites the length field at offset 4 after every append, so the packet is well formed at
    // any moment: 12 bytes added to a bare 8-byte header make it read 20.
    void add_bytes(const void *data, std::size_t size)
    {
        const u8 *from = static_cast<const u8 *>(data);
        bytes.insert(bytes.end(), from, from + size);
        u32 length = u32(bytes.size());
        std::memcpy(bytes.data() + 4, &length, sizeof(length));
    }
};

// The room's players, all of them, with names of a usual length.
packet_builder full_room()
{
    packet_builder packet(METASERVER_PLAYER_LIST);
    for (u32 id = 1; id <= u32(LOBBY_PLAYER_LIMIT); id++) {
        network_player_data player = {};
        std::snprintf(player.appearance.player_name, sizeof(player.appearance.player_name), "Player %u", id);
        std::snprintf(player.appearance.team_name, sizeof(player.appearance.team_name), "Team %u", id % 16);
        // Gives each player a different colour value; the largest, 200 * 300 = 60000, still fits
        // in 16 bits, but ids above 218 would wrap.
        player.appearance.primary_colour[0] = u16(id * 300);
        std::vector<u8> block(METASERVER_USER_DATA_SIZE);
        // The block starts at the largest size allowed and is cut to the length actually written,
        // which the entry head must carry because entries follow one another without padding.
        block.resize(std::size_t(build_metaserver_player_data(block.data(), player, 0)));
        metaserver_player_entry_head head = {};
        head.room_slot = 1;
        head.player_id = id;
        head.data_length = u16(block.size());
        packet.add(head);
        packet.add_bytes(block.data(), block.size());
    }
    return packet;
}

struct lobby_scene {
    std::unique_ptr<temporary_tag_folder> folder;
    network_player_data user = {};
    packet_builder players = full_room();

    // Returns false at the first step that fails; the destructor still runs then, so teardown has
    // to cope with a half-built scene.
    bool open()
    {
        if (!make_gl_test_context()) return false;
        folder = std::make_unique<temporary_tag_folder>("kest-lobby-bench");
        std::string error;
        // The frame and the room players' pane as the lobby's tests lay them out.
        const std::vector<kit_tag> tags = {
            make_dialog_tag('nema', "rectangle top 0 left 0 bottom 1200 right 1600\n"
                                    "item 'edit' id 2 top 1100 left 40 bottom 1140 right 1200\n"
                                    "item 'chat' id 444 top 800 left 40 bottom 1090 right 1200\n"
                                    "item 'butt' id 3 top 20 left 40 bottom 80 right 240 text \"Leave\"\n"
                                    "item 'butt' id 4 top 1100 left 1220 bottom 1140 right 1300 text \"Send\"\n"
                                    "item 'butt' id 9 top 20 left 900 bottom 80 right 1100 text \"Host\"\n"
                                    "item 'butt' id 10 top 20 left 1120 bottom 80 right 1320 text \"Join\"\n"),
            make_dialog_tag('plli', "rectangle top 200 left 40 bottom 760 right 560\n"
                                    "item 'plli' id 555 top 10 left 10 bottom 550 right 510\n"),
        };
        if (!folder->write_local(tags, &error) || !build_demo_kit(folder.get(), &error)) return false;
        start_dialog_modules();

        metaserver_status_block *status = get_metaserver_status_block();
        status->login_status = METASERVER_STATUS_LOGGED_IN;
        // The status block keeps a pointer into this scene, so the destructor clears it before the
        // user record goes away.
        status->player = &user;
        clear_metaserver_lobby_tables();
        set_front_end_mode(FRONT_END_MODE_LOBBY);
        set_front_end_flags(0);
        if (!build_lobby_dialogs()) return false;
        deliver_lists();
        refresh_lobby();
        show_players_pane();
        show_games_pane();
        for (dialog *window = get_first_dialog(); window; window = window->next) {
            window->opacity = 1.0f;
            window->fade_on_hold = 0;
        }
        // Fails unless both lists arrived whole, so a lobby with missing entries is never timed as
        // a full one.
        return get_lobby_copy_player_count() == LOBBY_PLAYER_LIMIT && get_lobby_copy_game_count() == LOBBY_GAME_LIMIT;
    }
    void deliver_lists()
    {
        metaserver_status_block *status = get_metaserver_status_block();
        // The size is passed as an i16, so the whole player packet must stay below 32768 bytes.
        handle_metaserver_event(METASERVER_EVENT_PLAYER_LIST, players.bytes.data(), i16(players.bytes.size()), status);
        // Two lists of 25: a packet holds at most the client's buffer.
        for (u32 first = 1; first <= u32(LOBBY_GAME_LIMIT); first += 25) {
            packet_builder games(METASERVER_GAME_LIST);
            // With a limit of 50 the two packets carry ids 1 to 25 and 26 to 50, so no game
            // replaces another.
            for (u32 id = first; id < first + 25; id++) {
                network_game_record record = {};
                std::snprintf(record.name, sizeof(record.name), "Game %u", id);
                u8 description[GAME_DESCRIPTION_HEAD_SIZE + 128];
                const i32 length = encode_game_description(description, &record);
                metaserver_game_entry_head head = {};
                head.game_id = id;
                head.host_address = 0x7F000001 + id;
                head.port = 3453;
                head.data_length = u16(length);
                games.add(head);
                games.add_bytes(description, std::size_t(length));
            }
            handle_metaserver_event(METASERVER_EVENT_GAME_LIST, games.bytes.data(), i16(games.bytes.size()), status);
        }
    }
    void frame()
    {
        refresh_lobby();
        draw_dialog_frame();
    }
    ~lobby_scene()
    {
        delete_lobby_dialogs();
        metaserver_status_block *status = get_metaserver_status_block();
        status->login_status = 0;
        status->player = nullptr;
        set_front_end_mode(-1);
        stop_dialog_modules();
        // Released by hand because members are destroyed only after this body ends, which would be
        // after the GL window is gone.
        folder.reset();
        destroy_gl_test_window();
    }
};

void lobby_frame(benchmark::State &state, bool lists_arrive)
{
    lobby_scene scene;
    if (!scene.open()) {
        state.SkipWithError("the lobby could not be built");
        return;
    }
    // One frame is drawn before the clock starts, keeping first-draw work out of the figures.
    scene.frame();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Delivery is inside the timed loop, so this case also pays for encoding the game packets,
        // while the player packet was built once with the scene.
        if (lists_arrive) scene.deliver_lists();
        scene.frame();
    }
    report_frames_per_33ms(state, start);
}

void lobby_frame_full_room(benchmark::State &state) { lobby_frame(state, false); }
void lobby_frame_full_room_new_lists(benchmark::State &state) { lobby_frame(state, true); }
BENCHMARK(lobby_frame_full_room)->Unit(benchmark::kMillisecond);
BENCHMARK(lobby_frame_full_room_new_lists)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
