// The host's game description while it edits the game in its gathering, in
// process: the real gathering screen on the kit's lobby dialogs, hosting on
// loopback, the screen's frame counter and hits scripted pass by pass; the
// set-up pane's game-type chooser driven a frame at a time.
#include "net_screens/gathering.h"

#include "core/game_data.h"
#include "core/players.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "game/shell.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "interface/map_list.h"
#include "net/game_packets.h"
#include "net/game_records.h"
#include "net/inet_module.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "net/transport.h"
#include "support/demo_battle.h"
#include "support/dialog_fixture.h"
#include "support/net_peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr u32 PACING_GAME = 0x6B706163;  // 'kpac'

// One pass of the screen: the frame counter's value, then a hit on the set-up
// pane (item, with the name typed first when one is given), or none (item 0).
struct pass_step {
    u32 frame;
    i16 item;
    const char *name;
};

struct sent_description {
    u32 frame;
    std::string name;
    u32 options;
    u32 map;
    u32 allowed_types;
    u32 seed;
};

std::vector<pass_step> steps;
size_t next_step = 0;
u32 frame_counter = 0;
std::vector<sent_description> sent;
u32 chooser_frames = 0, frames_in_choosers = 0;

u32 scripted_frames() { return frame_counter; }

void scripted_pass()
{
    if (next_step >= steps.size()) {
        remember_screen_request(get_lobby_dialog(0), 3);  // leave
        return;
    }
    const pass_step &step = steps[next_step++];
    frame_counter = step.frame;
    chooser_frames = 0;  // a chooser opened in this pass is taken down afresh
    if (!step.item) return;
    dialog *pane = get_lobby_dialog(10);
    if (step.name) set_edit_text(pane, 1, step.name);
    remember_screen_request(pane, step.item);
}

void keep_description(const u8 *packet, i32 length)
{
    network_game_record record = {};
    if (!read_game_description(packet, length, &record)) return;
    const new_game_parameter_data &head = record.parameters.head;
    sent.push_back({frame_counter, std::string(record.name, strnlen(record.name, sizeof record.name)),
        head.parameter_flags, head.mesh_tag, head.parameter_words_32[0], head.random_seed});
}

// The game-type chooser, which runs modally inside a pass: on its third frame
// the types it offers are taken down and its cancel button pressed. One that
// never answers ends in a quit rather than a hang.
std::vector<std::vector<u32>> offered_types;
u32 dialog_clock = 0;

u32 dialog_clock_now() { return dialog_clock; }

i32 chooser_frame()
{
    // A frame of the dialogs, as the shell's pass gives them, on a clock of
    // their own so that the chooser's fade ends: a pressed button answers once
    // its flash has run.
    dialog_clock++;
    draw_dialog_bitmaps();
    update_dialog_animations();
    action_queue_record idle = make_input(-1, -1);
    dispatch_dialog_event(&idle);
    dialog *chooser = nullptr;
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && find_dialog_item(window, 1099)) chooser = window;
    if (!chooser) return 0;
    if (++frames_in_choosers > 600) shell_set_next_state(shell_state_quit);
    if (++chooser_frames != 3) return 0;  // once: the press flashes before it answers
    std::vector<u32> types;
    for (i32 row = 0; row < get_list_item_row_count(chooser, 1099); row++) {
        const void *data = nullptr;
        u16 size = 0;
        if (get_list_item_row(chooser, 1099, row, &data, &size))
            types.push_back(static_cast<const string_list_row *>(data)->value);
    }
    std::sort(types.begin(), types.end());  // the list shows them by name
    offered_types.push_back(types);
    click_dialog_item(chooser, nullptr, 2);
    return 0;
}

class GatheringPacing : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_custom_control_types();
        std::filesystem::current_path(folder.path);
        std::string failure;
        ASSERT_TRUE(prepare_demo_battle_folder(std::string(KEST_CONTENT_DIR) + "/demo.kit", folder.path, &failure))
            << failure;
        build_entry_point_cache();
        initialize_string_lists_for_new_map();
        initialize_network_protocols();
        ASSERT_EQ(protocol_create_config(INET_MODULE_TYPE, PACING_GAME, "Gathering", nullptr, &config), 0);
        ASSERT_TRUE(create_network_game(NETWORK_PROTOCOL_INET));
        frame = new_dialog('nema', remember_screen_request, nullptr, NONE, 0);
        players = new_dialog('plli', remember_screen_request, nullptr, NONE, 0);
        content = new_dialog('neop', remember_screen_request, nullptr, NONE, 0);
        ASSERT_TRUE(frame && players && content);
        set_lobby_dialog(0, frame);
        set_lobby_dialog(9, players);
        set_lobby_dialog(10, content);
        set_front_end_flags(1u << 6 | 1u << 10);

        networking_library *library = get_network_library();
        inet_set_config_host(config, "");
        inet_set_config_port(config, 0);
        char message[256] = {};
        ASSERT_TRUE(host_network_game(library, config, "", PACING_GAME, message, sizeof message)) << message;
        initialize_game_setup(&setup, game_kind_network, '01yu');
        setup.parameters.head.parameter_flags |= 0x2;  // teams allowed
        build_network_game_record(&record, "Gathering", "", &setup.parameters, library_host_port(library), 0, 1);
        *get_current_network_game_record() = record;
        fill_game_setup_dialog(content, &record);
        network_player_data own = {};
        own.requested_team = -1;
        own.captain_identifier = NO_CAPTAIN_IDENTIFIER;
        std::snprintf(own.appearance.player_name, sizeof own.appearance.player_name, "Host");
        ASSERT_TRUE(join_network_game(library, config, own.appearance.player_name, "", &own, sizeof own, message,
            sizeof message, true))
            << message;

        steps.clear();
        next_step = 0;
        frame_counter = 0;
        sent.clear();
        offered_types.clear();
        chooser_frames = frames_in_choosers = 0;
        saved_iterate = dialog_shell_iterate;
        saved_clock = dialog_frame_counter_source;
        gathering_frame_counter = scripted_frames;
        gathering_pass_hook = scripted_pass;
        set_network_send_observer(keep_description);
    }
    void TearDown() override
    {
        set_network_send_observer(nullptr);
        if (saved_iterate) dialog_shell_iterate = saved_iterate;
        dialog_frame_counter_source = saved_clock;
        gathering_pass_hook = nullptr;
        gathering_frame_counter = nullptr;
        dispose_network_game(true);
        for (i32 slot : {0, 9, 10}) set_lobby_dialog(slot, nullptr);
        for (dialog *window : {content, players, frame})
            if (window) delete_dialog(window);
        if (config) protocol_dispose_config(config);
    }

    // Runs the screen through the passes, the frame counter starting at
    // `base`: the descriptions sent for the host's edits (those after its own
    // arrival, at `base`), and the game's record as the screen left it in `kept`.
    std::vector<sent_description> run_edits(u32 base, std::vector<pass_step> passes, network_game_record *kept)
    {
        steps = std::move(passes);
        next_step = 0;
        frame_counter = base;
        sent.clear();
        game_setup ended = setup;
        *kept = record;
        EXPECT_FALSE(run_gathering_screen(&ended, kept, true, false));
        std::vector<sent_description> edits;
        for (const sent_description &description : sent)
            if (description.frame != base) edits.push_back(description);
        return edits;
    }

    peer_game_folder folder;
    i32 (*saved_iterate)() = nullptr;
    u32 (*saved_clock)() = nullptr;
    protocol_config config = 0;
    dialog *frame = nullptr, *players = nullptr, *content = nullptr;
    game_setup setup = {};
    network_game_record record = {};
};

std::string describe(const std::vector<sent_description> &descriptions)
{
    std::string text;
    for (const sent_description &description : descriptions)
        text += std::to_string(description.frame) + ":" + description.name + " ";
    return text;
}

}  // namespace

// While the host types the game's name, its description goes out at most once
// every 30 frames, and the name last typed follows once they have passed; a
// change of anything else goes out at once.
TEST_F(GatheringPacing, a_name_typed_goes_out_once_per_thirty_frames_and_the_last_one_follows)
{
    for (u32 base : {1000u, 0xFFFFFFF0u}) {  // the counter runs from anywhere, and wraps
        SCOPED_TRACE(base);
        network_game_record kept = {};
        const std::vector<sent_description> edits = run_edits(base, {
            {base, 0, nullptr},  // quiet passes: the host's own arrival is taken
            {base, 0, nullptr},
            {base + 1, 7, nullptr},  // an option: at once
            {base + 5, 1, "Alder"},
            {base + 12, 1, "Birch"},
            {base + 30, 1, "Cedar"},
            {base + 30, 0, nullptr},  // still inside the 30 frames
            {base + 31, 0, nullptr},  // they have passed: "Cedar" goes, the names before it never
            {base + 33, 1, "Dogwood"},
            {base + 50, 1, "Elm"},
            {base + 60, 0, nullptr},
            {base + 61, 0, nullptr},  // "Elm", not "Dogwood"
            {base + 63, 7, nullptr},  // an option again: at once, with the name as it stands
            {base + 64, 0, nullptr},
        }, &kept);
        SCOPED_TRACE(describe(sent));
        ASSERT_EQ(edits.size(), 4u);
        EXPECT_EQ(edits[0].frame, base + 1);
        EXPECT_EQ(edits[1].frame, base + 31);
        EXPECT_EQ(edits[1].name, "Cedar");
        EXPECT_EQ(edits[2].frame, base + 61);
        EXPECT_EQ(edits[2].name, "Elm");
        EXPECT_EQ(edits[3].frame, base + 63);
        EXPECT_EQ(edits[3].name, "Elm");
        EXPECT_EQ(kept.name, std::string("Elm"));
    }
}

// A name typed once 30 frames or more have passed since the last description
// goes out at once, in the pass of the edit, wherever the frame counter stands:
// also when the counter wraps between the last description and the edit.
TEST_F(GatheringPacing, a_name_typed_late_goes_out_at_once_across_the_counters_wrap)
{
    // The first base runs clear of the wrap; with the second the counter wraps
    // between the last description (35 frames short of it) and the 40-frame
    // late edit; with the third, between the last description and the edit
    // exactly 30 frames later.
    for (u32 base : {1000u, 0xFFFFFFA0u, 0xFFFFFFC8u}) {
        SCOPED_TRACE(base);
        network_game_record kept = {};
        const std::vector<sent_description> edits = run_edits(base, {
            {base, 0, nullptr},  // the host's own arrival
            {base, 0, nullptr},
            {base + 1, 7, nullptr},  // an option: at once
            {base + 30, 1, "Alder"},  // 29 frames: held back
            {base + 31, 0, nullptr},  // and sent when they have passed
            {base + 61, 1, "Birch"},  // exactly 30 frames later: at once
            {base + 101, 1, "Cedar"},  // 40 frames later: at once
            {base + 102, 0, nullptr},
            {base + 140, 0, nullptr},  // nothing left to send
        }, &kept);
        SCOPED_TRACE(describe(sent));
        ASSERT_EQ(edits.size(), 4u);
        EXPECT_EQ(edits[0].frame, base + 1);
        EXPECT_EQ(edits[1].frame, base + 31);
        EXPECT_EQ(edits[1].name, "Alder");
        EXPECT_EQ(edits[2].frame, base + 61);
        EXPECT_EQ(edits[2].name, "Birch");
        EXPECT_EQ(edits[3].frame, base + 101);
        EXPECT_EQ(edits[3].name, "Cedar");
        EXPECT_EQ(kept.name, std::string("Cedar"));
    }
}

// The types the game-type chooser offers for a map: those the map allows, less
// the two never hosted from the set-up pane.
static std::vector<u32> map_types(u32 map)
{
    const u32 flags = u32(get_entry_point_flags(map));
    std::vector<u32> types;
    for (u32 type = 0; type < u32(string_list_count(get_string_list('innn'))) && type < 16; type++)
        if ((flags & (1u << type)) && type != 13 && type != 14) types.push_back(type);
    return types;
}

// However the host edits its game, the allowed game types it describes are
// those of its map, so the game-type chooser offers the map's types; the
// creation time stamped into each description is the game's seed.
TEST_F(GatheringPacing, the_described_game_keeps_its_maps_types_and_its_creation_time_is_the_seed)
{
    // Yule Field allows every network type; the campaign's first level none.
    ASSERT_EQ(get_entry_point_flags('01yu') & 0xFFFF, 0xFFFF);
    ASSERT_EQ(get_entry_point_flags('50vo') & 0xFFFF, 0);
    steps = {
        {100, 0, nullptr},  // the host's own arrival
        {100, 0, nullptr},
        {101, 7, nullptr},  // an option
        {102, 4, nullptr},  // the game-type chooser on Yule Field
        {103, 1, "Rowan"},  // the name alone keeps the creation time
        {140, 2, nullptr},  // no limits: Yule Field again
        {141, 2, nullptr},  // limits: the campaign's first level
        {142, 4, nullptr},  // the game-type chooser on it
        {143, 0, nullptr},
    };
    record.parameters.head.random_seed = 0xDEADBEEF;
    record.parameters.head.parameter_words_32[0] = 0;
    dialog_shell_iterate = chooser_frame;
    dialog_frame_counter_source = dialog_clock_now;
    game_setup ended = setup;
    network_game_record kept = record;
    const u32 opened = machine_tick_count();
    EXPECT_FALSE(run_gathering_screen(&ended, &kept, true, false));
    const u32 closed = machine_tick_count();

    ASSERT_EQ(offered_types.size(), 2u);
    EXPECT_EQ(offered_types[0], map_types('01yu'));
    EXPECT_FALSE(offered_types[0].empty());
    EXPECT_EQ(offered_types[1], map_types('50vo'));
    EXPECT_TRUE(offered_types[1].empty());

    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent.back().map, u32('50vo'));
    for (const sent_description &description : sent) {
        SCOPED_TRACE(std::to_string(description.frame) + " " + description.name);
        EXPECT_EQ(description.allowed_types, u32(get_entry_point_flags(description.map)));
        EXPECT_LE(description.seed - opened, closed - opened) << "a creation time from while the screen ran";
    }
    EXPECT_EQ(kept.parameters.head.parameter_words_32[0], u32(get_entry_point_flags('50vo')));
    EXPECT_EQ(kept.parameters.head.random_seed, sent.back().seed);
}
