/*
 * Drives the shell's state machine inside the test program, on small maps and text tags that the
 * kit writes into a temporary folder. A test usually sets up a game_setup or a state, queues a
 * request, runs shell_iterate() and then checks game_globals, the pending request and the list of
 * traced steps. That list is filled by record_call(), which the fixture installs as shell_trace,
 * and a test can hang its own reaction on a step through on_call. The game is initialized once by
 * the global environment, so its globals carry over between tests, and the fixture's SetUp()
 * disposes and clears them; several tests call it again between cases. What the fixture doesn't
 * reset, such as preferences, added tags or held keys, a test has to put back itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/command_line.h"
#include "core/game_data.h"
#include "game/lifecycle.h"
#include "game/main.h"
#include "core/players.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "game/shell.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "kit/data_kinds.h"
#include "render/screen.h"
#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "interface/input_devices.h"
#include "net_screens/network_front_end.h"
#include "platform/input_devices.h"
#include "platform/platform_files.h"
#include "support/input_script.h"
#include "support/program_runner.h"
#include "support/scripted_game.h"
#include "support/scripted_start.h"
#include "support/tag_folder.h"
#include "world/mesh.h"

// A fake film playback in place of the recording module's.
namespace {
// Read by fake_recording_still_playing(). The length is in ticks of game_time. SetUp() and
// TearDown() both assign {} to it, so a length set by one test does not reach the next.
struct fake_recording_state {
    bool never_ends = false;
    u32 length = 0;
} fake;

// Answers from the game's own clock: with a length of 4000 the film still plays at tick 3999 and
// is over at tick 4000. A game whose clock stops short of the length therefore goes on reporting a
// playing film.
bool fake_recording_still_playing()
{
    return fake.never_ends || (game_globals && game_globals->game_time < fake.length);
}

// Opens a "saved game" of the given length into the shell's setup.
void open_fake_saved_game(u32 length, u32 time_limit)
{
    fake.length = length;
    // The shell asks through this hook whether the film still plays. TearDown() sets it back to
    // null, so tests that replay a real saved game are not answered by the fake.
    shell_recording_still_playing = fake_recording_still_playing;
    game_setup *setup = get_shell_game_setup();
    // The kind starts as film; the shell changes it to local once the catch-up has succeeded,
    // which the catch-up test checks in both the setup and game_globals.
    initialize_game_setup(setup, game_kind_film, 'mesb');
    setup->parameters.head.time_limit = time_limit;
    saved_game_extras extras = {};
    // Has to agree with fake.length: this is the length the catch-up aims for, the other is where
    // the fake says that the film is over.
    extras.recording_length = length;
    std::strcpy(extras.console_text, "typed");
    // Leaves shell_state_game pending, so the caller has to run shell_iterate() before the
    // catch-up takes place.
    begin_saved_game_catch_up(&extras);
}
} // namespace

// A small loadable map's bytes, built by the kit at set-up.
std::vector<u8> small_map;

// Gives the same map bytes to whatever name is asked for, so tests tell their maps apart by
// subgroup alone. small_map is filled while the environment is set up; a call before that would
// make a tag without data.
kit_tag small_map_tag(const char *name, tag subgroup)
{
    return make_kit_tag('mesh', name, small_map, subgroup, 11);
}

// Kept reachable for the leak checker when a death test's child exits.
temporary_tag_folder *shell_test_folder = nullptr;

namespace {

// The traced steps in order, each with its argument. For "leave" and "enter" the argument is the
// number of the state.
std::vector<std::pair<std::string, i32>> calls;
// A plain function pointer, so a lambda stored here cannot capture. Tests that need to pass
// something out of it use a static variable.
void (*on_call)(const char *step, i32 argument) = nullptr;

// Stores the step before it calls the hook, so steps that the hook itself sets off come later in
// the list than the step that caused them.
void record_call(const char *step, i32 argument)
{
    calls.emplace_back(step, argument);
    if (on_call) on_call(step, argument);
}

// Runs its SetUp() once, before the first test. A failed ASSERT there returns at once, so
// initialize_kest() is not reached with a half-written folder.
class shell_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder = new temporary_tag_folder("kest-shell");
        shell_test_folder = folder;
        // The maps the tests start are small real maps; their texture stacks
        // live in a base file and their media in a local tag.
        std::vector<kit_tag> stacks, locals;
        std::string failure;
        ASSERT_TRUE(build_scripted_map_tags(&stacks, &locals, &failure)) << failure;
        // Keeps the mesh's bytes for small_map_tag(). The mesh is then taken out of the local
        // tags, because it is written further down under the name 'mesb' instead.
        for (const kit_tag &local : locals)
            if (local.group_tag == 'mesh') small_map = local.data;
        locals.erase(std::remove_if(locals.begin(), locals.end(), [](const kit_tag &t) { return t.group_tag == 'mesh'; }),
            locals.end());
        ASSERT_TRUE(folder->write_monolithic("tags/large_localized.tag", 3, stacks, &failure)) << failure;
        ASSERT_TRUE(folder->write_local(locals, &failure)) << failure;
        // A death test's child runs this set-up again and leaves by the game's
        // own exit, never reaching the tear-down: its folder is made inside
        // this one, so that the parent's tear-down removes it too.
        setenv("TMPDIR", folder->root.c_str(), 1);
        std::string error;
        ASSERT_TRUE(folder->write_local({small_map_tag("mesb", 'mesb'),
                                            make_kit_text_tag('stli', "innn", "names\n", 'innn'),
                                            make_kit_text_tag('stli', "innr", "rules\n", 'innr'),
                                            make_kit_text_tag('stli', "inne", "clock\n", 'inne'),
                                            // The names of the last recording and of a saved game.
                                            make_kit_text_tag('stli', "inrf", "Last Recording\nSaved Game\n", 'inrf')},
            &error))
            << error;
        // Comes after the tags are written, so that the game starts on a complete folder. A test
        // that adds files later has to call mount() before the game can find them.
        initialize_kest();
    }
    // A raw pointer: a child that exits in a death test must not remove the folder.
    void TearDown() override
    {
        delete folder;
        folder = nullptr;
        shell_test_folder = nullptr;
    }
    temporary_tag_folder *folder = nullptr;
};

// Registered during static initialization, before the tests run. googletest owns the object and
// deletes it; this pointer is kept so that tests can reach the folder.
shell_environment *environment =
    static_cast<shell_environment *>(::testing::AddGlobalTestEnvironment(new shell_environment));

class ShellTest : public ::testing::Test {
protected:
    // Called by googletest before a test, and by hand in the middle of tests that go through
    // several cases. It must therefore work with a game, a menu or a pending request still in
    // place.
    void SetUp() override
    {
        // A test that starts on a mesh switches the input thread on; its
        // records would add frames to the next test's pass.
        set_input_sampling_enabled(false);
        flush_action_queue();
        dispose_kest();
        shell_clear_globals();
        clear_command_line_options();
        clear_error();
        fake = {};
        // Cleared after dispose_kest(): when SetUp() is called in mid-test the trace is still
        // installed, and steps recorded by the disposal would be counted in the next case.
        calls.clear();
        on_call = nullptr;
        shell_trace = record_call;
        // Idle is state 8, which is why the expected paths of tests that start from a fresh
        // fixture begin with "-8".
        game_globals->shell_state = shell_state_idle;
    }
    void TearDown() override
    {
        shell_trace = nullptr;
        on_call = nullptr;
        fake = {};
        shell_recording_still_playing = nullptr;
    }

    // Leaves and enters in order: "-8", "+1" ...
    std::vector<std::string> transitions() const
    {
        std::vector<std::string> out;
        for (const auto &[step, argument] : calls) {
            if (step == "leave") out.push_back("-" + std::to_string(argument));
            if (step == "enter") out.push_back("+" + std::to_string(argument));
        }
        return out;
    }

    // Compares the step name and ignores the argument. A name that is not traced gives 0, so a
    // misspelled name would let a check for 0 pass.
    i32 count_calls(const std::string &name) const
    {
        i32 n = 0;
        for (const auto &call : calls) n += call.first == name;
        return n;
    }

    // start_game_on_mesh() only queues the start; shell_iterate() carries it out. A failed ASSERT
    // in here leaves this helper but not the calling test. The list is cleared at the end so that
    // callers count from a running game.
    void start_local_game()
    {
        start_game_on_mesh('mesb', true);
        shell_iterate();
        ASSERT_EQ(game_globals->shell_state, shell_state_game);
        ASSERT_FALSE(game_globals->flags & GAME_FLAG_NO_GAME_LOADED);
        calls.clear();
    }
};

// Builds a record with no typed character (-1), so that just the key code and the action bits can
// match. The modifier is action bit 46; further bits are given by number.
action_queue_record key_record(u16 key, bool modifier, std::initializer_list<i32> bits = {})
{
    action_queue_record record = {};
    record.key_code = key;
    record.typed_character = -1;
    if (modifier) set_action_bit(&record, 46);
    for (i32 bit : bits) set_action_bit(&record, bit);
    return record;
}

} // namespace

TEST_F(ShellTest, each_request_leaves_the_old_state_and_enters_the_new_one)
{
    // The path holds the requested change and the ones that follow from it. For {2, 4} the shell
    // leaves 2 and enters 4, which asks for 5 in turn, so "-4" and "+5" appear too, all within one
    // shell_iterate().
    struct state_case {
        u16 from;
        i32 request;
        std::vector<std::string> path;
        u16 outcome;
    };
    // Stand-ins: no slideshow pictures, the front ends go back, the data set has
    // no '50vo' demo, and this folder's first start asks for the intro movie.
    const state_case cases[] = {
        {8, 1, {"-8", "+1"}, 1},
        {1, 5, {"-1", "+5"}, 5},
        {2, 4, {"-2", "+4", "-4", "+5"}, 5},
        {8, 13, {"-8", "+13", "-13", "+1"}, 1},
        {8, 0, {"-8", "+0", "-0", "+13", "-13", "+1"}, 1},
        {8, 3, {"-8", "+3", "-3", "+1"}, 1},
        {8, 14, {"-8", "+14", "-14", "+4", "-4", "+5"}, 5},
        {8, 7, {"-8", "+7", "-7", "+1"}, 1},
        {8, 10, {"-8", "+10", "-10", "+1"}, 1},
        {8, 11, {"-8", "+11", "-11", "+2", "-2", "+1"}, 1},  // the unset setup has no mesh
        {8, 12, {"-8", "+12", "-12", "+1"}, 1},
        {8, 9, {"-8", "+9", "-9", "+1"}, 1},
        {1, 6, {"-1", "+6"}, 6},
    };
    // The row from 8 to 0 passes through 13 just because the intro movie is wanted, so this
    // premise is checked before the table runs.
    ASSERT_TRUE(game_preferences_want_intro_movie());
    // The player leaves the multiplayer front end on its first pass.
    front_end_pass_observer = [] { set_front_end_exit_word(1); };
    for (const state_case &c : cases) {
        SetUp();
        // The starting state is written straight into the globals without being entered, so
        // leaving it has to cope with a world that was not loaded.
        game_globals->shell_state = c.from;
        shell_set_next_state(c.request);
        shell_iterate();
        EXPECT_EQ(transitions(), c.path) << c.from << " -> " << c.request;
        EXPECT_EQ(game_globals->shell_state, c.outcome) << c.from << " -> " << c.request;
        EXPECT_FALSE(shell_state_change_pending());
    }
    // The fixture does not reset this observer; left in place it would end the front end's first
    // pass in later tests as well.
    front_end_pass_observer = nullptr;
}

// Checks for exactly one disposal on each way out, so neither a skipped nor a doubled one passes.
// The calls are cleared after the game or the menu has opened, which leaves the steps of quitting
// to be counted.
TEST_F(ShellTest, leaving_a_game_or_the_menu_disposes_the_map)
{
    start_local_game();
    shell_set_next_state(shell_state_quit);
    shell_iterate();
    EXPECT_EQ(count_calls("dispose_kest"), 1);
    EXPECT_EQ(game_globals->shell_state, shell_state_quit);

    SetUp();
    game_globals->shell_state = shell_state_idle;
    shell_set_next_state(shell_state_main_menu);
    shell_iterate();
    ASSERT_TRUE(main_menu_is_open());
    calls.clear();
    shell_set_next_state(shell_state_quit);
    shell_iterate();
    EXPECT_EQ(count_calls("dispose_main_menu"), 1);
    EXPECT_EQ(count_calls("dispose_kest"), 1);
    EXPECT_FALSE(main_menu_is_open());
}

// There is one slot for the next state, not a queue: the second request overwrites the first, and
// the path shows 6 with no trace of the end slideshow.
TEST_F(ShellTest, the_last_request_of_a_pass_wins)
{
    shell_set_next_state(shell_state_end_slideshow);
    shell_set_next_state(shell_state_modal_dialog);
    EXPECT_EQ(shell_pending_state(), shell_state_modal_dialog);
    shell_iterate();
    EXPECT_EQ(transitions(), (std::vector<std::string>{"-8", "+6"}));
}

// The folder has no mesh 'nope'. The failed load must not leave the shell in the game state
// without a world.
TEST_F(ShellTest, a_map_that_cannot_load_returns_to_the_main_menu)
{
    game_setup *setup = get_shell_game_setup();
    initialize_game_setup(setup, game_kind_local, 'nope');
    shell_set_next_state(shell_state_game);
    shell_iterate();
    EXPECT_EQ(game_globals->shell_state, shell_state_main_menu);
    EXPECT_TRUE(game_globals->flags & GAME_FLAG_NO_GAME_LOADED);
}

TEST_F(ShellTest, a_screen_state_that_cannot_clear_the_world_exits_with_status_0)
{
    // In this style the child starts the test program afresh and runs this test up to the death
    // statement, so it goes through the environment's set-up again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (u16 state : {shell_state_multiplayer, shell_state_network_setup, shell_state_new_local_game}) {
        // The hook reports an error just as the world is to be cleared. If shell_iterate() came
        // back after all, the child would leave with status 3, which cannot be mistaken for the
        // expected 0.
        EXPECT_EXIT(
            {
                on_call = [](const char *step, i32) {
                    if (!std::strcmp(step, "initialize_kest_for_new_map"))
                        report_error(error_file_read, "test", 1, "the world cannot be cleared.");
                };
                shell_set_next_state(state);
                shell_iterate();
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0), "")
            << state;
    }
}

TEST_F(ShellTest, mesh_on_the_command_line_starts_a_local_game_without_the_menu)
{
    const char *argv[] = {"kest", "-mesh", "mesb"};
    store_command_line(3, argv);
    shell_start();
    // shell_start() has read the options and only queued the state; nothing has been entered until
    // shell_iterate() runs.
    EXPECT_EQ(shell_pending_state(), shell_state_new_local_game);
    shell_iterate();
    EXPECT_EQ(transitions(), (std::vector<std::string>{"-8", "+11", "-11", "+2"}));
    EXPECT_EQ(game_globals->shell_state, shell_state_game);
    EXPECT_EQ(game_globals->game_kind, game_kind_local);
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_NO_GAME_LOADED);
    EXPECT_EQ(get_loaded_mesh_tag(), tag('mesb'));
    EXPECT_EQ(count_calls("open_main_menu"), 0);
    // Stores the program name alone, so that a later shell_start() does not find -mesh again.
    store_command_line(1, argv);
}

TEST_F(ShellTest, mesh_on_the_command_line_plays_a_map_of_a_kit_built_base_file)
{
    std::string error;
    ASSERT_TRUE(environment->folder->write_monolithic("tags/small.tag", 3,
        {small_map_tag("mest", 'mest')}, &error))
        << error;
    // The new base file is found only after a remount.
    ASSERT_TRUE(environment->folder->mount());

    const char *argv[] = {"kest", "-mesh", "mest"};
    store_command_line(3, argv);
    shell_start();
    EXPECT_TRUE(get_command_line_flags() & COMMAND_LINE_START_ON_MESH);
    shell_iterate();
    EXPECT_EQ(transitions(), (std::vector<std::string>{"-8", "+11", "-11", "+2"}));
    EXPECT_EQ(game_globals->shell_state, shell_state_game);
    EXPECT_EQ(game_globals->game_kind, game_kind_local);
    EXPECT_EQ(get_loaded_mesh_tag(), tag('mest'));
    EXPECT_EQ(count_calls("open_main_menu"), 0);
    // The game runs: records advance its clock once the local commands come back.
    u32 before = game_globals->game_time;
    // Stops at the first frame that moves the clock. The limit of 10 frames turns a stuck clock
    // into a failed check instead of an endless loop.
    for (i32 frame = 0; frame < 10 && game_globals->game_time == before; frame++) shell_update_frame(8);
    EXPECT_GT(game_globals->game_time, before);
    store_command_line(1, argv);

    // The map is disposed before its file is removed, and the remount then drops 'mest' from what
    // later tests can find.
    dispose_kest();
    std::filesystem::remove(environment->folder->root / "tags" / "small.tag");
    ASSERT_TRUE(environment->folder->mount());
}

TEST_F(ShellTest, the_pre_game_screen_sees_the_setups_plugin_and_the_next_switch_remounts)
{
    std::string error;
    ASSERT_TRUE(environment->folder->write_monolithic("plugins/extra.tag", 2,
        {small_map_tag("mesp", 'mesp')}, &error))
        << error;
    ASSERT_TRUE(environment->folder->mount());
    // Mounting the folder does not bring in the plugin's tags. This makes the later find_tag() in
    // the hook a real proof that the plugin was opened for the screen.
    ASSERT_EQ(find_tag('mesh', 'mesp'), NONE);
    i16 plugin = NONE;
    // The setup names a plugin by its index, so the index of extra.tag is looked up by name among
    // the first eight.
    for (i16 index = 0; index < 8 && plugin == NONE; index++) {
        plugin_info info;
        if (get_plugin_info(index, &info) && !std::strcmp(info.name, "extra.tag")) plugin = index;
    }
    ASSERT_NE(plugin, NONE);

    game_setup *setup = get_shell_game_setup();
    initialize_game_setup(setup, game_kind_local, 'mesp');
    // The encoded list is reached by its byte offset in the parameters, 44, and not through a
    // field. A change to the layout of the parameters has to be followed here.
    u8 *list = reinterpret_cast<u8 *>(&setup->parameters) + 44;
    ASSERT_GT(encode_plugin_list(&plugin, 1, list), 0);

    // Static because the hook cannot capture. It is set to false again on the next line since a
    // static keeps its value if the test is repeated in one process.
    static bool mesh_seen_by_screen = false;
    mesh_seen_by_screen = false;
    on_call = [](const char *step, i32) {
        if (!std::strcmp(step, "open_plugin")) mesh_seen_by_screen = find_tag('mesh', 'mesp') != NONE;
    };
    shell_set_next_state(shell_state_new_local_game);
    shell_iterate();
    EXPECT_TRUE(mesh_seen_by_screen);
    std::vector<std::string> order;
    for (const auto &call : calls) {
        if (call.first == "open_plugin" || call.first == "close_plugin" || call.first == "tag_files_open" ||
            call.first == "leave" || call.first == "enter")
            order.push_back(call.first + (call.first == "leave" || call.first == "enter" ? " " + std::to_string(call.second) : ""));
    }
    // The plugin is open for the screen of state 11 alone: it is closed and the tag files are
    // reopened before that state is left, so state 2 starts from a fresh mount.
    EXPECT_EQ(order, (std::vector<std::string>{"leave 8", "enter 11", "open_plugin", "close_plugin",
                         "tag_files_open", "leave 11", "enter 2"}));
    EXPECT_FALSE(tag_files_remount_wanted());
    // The game mounts the setup's plugins itself.
    EXPECT_EQ(game_globals->shell_state, shell_state_game);
    EXPECT_EQ(get_loaded_mesh_tag(), tag('mesp'));

    // A setup told to use no plugins opens none.
    SetUp();
    initialize_game_setup(setup, game_kind_local, 'mesb');
    ASSERT_GT(encode_plugin_list(&plugin, 1, list), 0);
    // The same plugin list is encoded as before, so the two zero counts below come from this flag
    // and not from an empty list.
    setup->parameters.head.parameter_flags |= 0x400000;
    shell_set_next_state(shell_state_new_local_game);
    shell_iterate();
    EXPECT_EQ(count_calls("open_plugin"), 0);
    EXPECT_EQ(count_calls("tag_files_open"), 0);

    dispose_kest();
    std::filesystem::remove(environment->folder->root / "plugins" / "extra.tag");
    ASSERT_TRUE(environment->folder->mount());
}

TEST_F(ShellTest, a_network_setup_starts_through_the_loopback)
{
    game_setup *setup = get_shell_game_setup();
    ASSERT_TRUE(prepare_game_setup_for_mesh(setup, 'mesb'));
    // Changed after the setup was prepared for the mesh; the rest of the setup stays the same as
    // for a local game.
    setup->parameters.head.game_kind = game_kind_network;
    shell_set_next_state(shell_state_game);
    shell_iterate();
    EXPECT_EQ(game_globals->shell_state, shell_state_game);
    EXPECT_EQ(game_globals->game_kind, game_kind_network);
    EXPECT_FALSE(shell_state_change_pending());
    EXPECT_EQ(environment->folder->log().find("Quitting networked game"), std::string::npos);
}

TEST_F(ShellTest, a_started_local_or_network_game_is_being_recorded)
{
    start_local_game();
    EXPECT_EQ(get_recording_globals()->state, recording_state_recording);
    // Disposing the game puts the recording state back to idle, as the last check of this test
    // shows. The second check for a running recording therefore cannot be met by the first game's.
    dispose_kest();
    game_setup *setup = get_shell_game_setup();
    ASSERT_TRUE(prepare_game_setup_for_mesh(setup, 'mesb'));
    setup->parameters.head.game_kind = game_kind_network;
    shell_set_next_state(shell_state_game);
    shell_iterate();
    ASSERT_EQ(game_globals->game_kind, game_kind_network);
    EXPECT_EQ(get_recording_globals()->state, recording_state_recording);
    dispose_kest();
    EXPECT_EQ(get_recording_globals()->state, recording_state_idle);
}

TEST_F(ShellTest, a_saved_game_catches_up_muted_at_most_1800_ticks_a_call_and_becomes_local)
{
    std::vector<u32> times;
    // The hook reaches the local vector through this static pointer, which is set anew on each
    // run. TearDown() removes the hook once the test body is over, so nothing is pushed into a
    // dead vector.
    static std::vector<u32> *seen = nullptr;
    seen = &times;
    on_call = [](const char *step, i32) {
        if (!std::strcmp(step, "update_game")) seen->push_back(game_globals->game_time);
    };
    open_fake_saved_game(4000, 0);
    ASSERT_EQ(shell_pending_state(), shell_state_game);
    shell_iterate();

    // Catching up 4000 ticks at no more than 1800 a call takes at least three calls: 1800 + 1800 +
    // 400. The final clock is added below so that the last stretch is measured too.
    ASSERT_GE(times.size(), 3u);
    times.push_back(game_globals->game_time);
    // The subtraction is unsigned: a clock that ran backwards would wrap to a huge number and fail
    // the check as well.
    for (size_t i = 1; i < times.size(); i++) EXPECT_LE(times[i] - times[i - 1], 1800u);
    EXPECT_GE(game_globals->game_time, 4000u);
    // Muted from before the first call to after the last.
    std::vector<i32> muting;
    // Merges mute changes and updates into one sequence, with -1 for an update. A good run looks
    // like 1, -1, -1, -1, 0: muted first, unmuted last, and unmuted just once.
    for (const auto &call : calls) {
        if (call.first == "set_sound_muted") muting.push_back(call.second);
        if (call.first == "update_game") muting.push_back(-1);
    }
    ASSERT_GE(muting.size(), 2u);
    EXPECT_EQ(muting.front(), 1);
    EXPECT_EQ(muting.back(), 0);
    EXPECT_EQ(std::count(muting.begin(), muting.end(), 0), 1);

    EXPECT_EQ(game_globals->shell_state, shell_state_game);
    EXPECT_EQ(game_globals->game_kind, game_kind_local);
    EXPECT_EQ(get_shell_game_setup()->parameters.head.game_kind, game_kind_local);
    EXPECT_EQ(game_globals->real_time_counter, game_globals->command_time);
    EXPECT_FALSE(is_saved_game_catch_up_active());
}

// With a time limit of 100 the clock does not get to 100000, so the fake keeps saying that the
// film plays. The shell has to notice this, give up and log corrupted data instead of looping.
TEST_F(ShellTest, a_recording_that_cannot_reach_its_length_returns_to_the_menu)
{
    open_fake_saved_game(100000, 100);  // the game ends long before the recording would
    shell_iterate();
    EXPECT_EQ(game_globals->shell_state, shell_state_main_menu);
    EXPECT_FALSE(is_saved_game_catch_up_active());
    std::string log = environment->folder->log();
    EXPECT_NE(log.find(std::string(get_error_kind_name(error_data_corrupted)) + " in shell"), std::string::npos)
        << log;
}

TEST_F(ShellTest, a_saved_game_claiming_ticks_far_beyond_its_commands_returns_to_the_menu)
{
    start_local_game();
    // Plays up to 600 ticks so that there is something worth saving. The limit of 2000 rounds
    // keeps a clock that does not move from hanging the test.
    for (i32 frame = 0; frame < 2000 && game_globals->game_time < 600; frame++) update_game(1);
    ASSERT_TRUE(save_game());
    u32 saved_length = game_globals->game_time;
    tag saved = get_recording_globals()->saved_game_tag;
    std::vector<u8> bytes = read_tag_bytes('save', saved);
    // Four bytes are overwritten at offset 8 further down, so the data has to reach past byte 11.
    ASSERT_GT(bytes.size(), 12u);

    // The genuine saved game still loads and becomes a local game.
    reload_last_saved_game();
    shell_iterate();
    ASSERT_EQ(game_globals->shell_state, shell_state_game);
    EXPECT_EQ(game_globals->game_kind, game_kind_local);
    // The unchanged save must end on exactly the tick it was saved at. This shows that the failure
    // below is caused by the altered bytes.
    EXPECT_EQ(game_globals->game_time, saved_length);

    // Replaces the stored length by 4294967280 ticks. At 1800 a call that would take more than two
    // million updates, so the limit of 4 calls below shows that the replay stops where its
    // commands end and not at the claimed length.
    put_big_endian_u32(bytes, 8, 0xFFFFFFF0u);
    write_tag_bytes('save', saved, bytes);
    calls.clear();
    reload_last_saved_game();
    shell_iterate();
    EXPECT_EQ(game_globals->shell_state, shell_state_main_menu);
    EXPECT_FALSE(is_saved_game_catch_up_active());
    EXPECT_LE(count_calls("update_game"), 4);
    std::string log = environment->folder->log();
    EXPECT_NE(log.find(std::string(get_error_kind_name(error_data_corrupted)) + " in recording"), std::string::npos)
        << log;
}

TEST_F(ShellTest, in_game_keys)
{
    start_local_game();
    struct key_case {
        u16 key;
        bool modifier;
        bool taken;
        u16 speed;  // after the key
    };
    // The rows build on one another, so their order matters: the speed goes to 6, 9, 8, 5 and 4
    // and then stays at 4. The last key still counts as taken although it changes nothing.
    const key_case speed_cases[] = {
        {2, false, true, 6},
        {2, true, true, 9},
        {1, false, true, 8},
        {1, true, true, 5},
        {1, false, true, 4},  // the lowest of a local game
        {1, false, true, 4},
    };
    for (const key_case &c : speed_cases) {
        action_queue_record record = key_record(c.key, c.modifier);
        EXPECT_EQ(handle_in_game_key(&record), c.taken) << c.key << c.modifier;
        EXPECT_EQ(game_globals->speed_index, c.speed) << c.key << c.modifier;
    }

    struct volume_case {
        u16 key;
        bool modifier;
        i32 mode;
    };
    for (const volume_case &c : {volume_case{3, false, 1}, {3, true, 2}, {4, false, 0}, {4, true, 3}}) {
        calls.clear();
        action_queue_record record = key_record(c.key, c.modifier);
        EXPECT_TRUE(handle_in_game_key(&record));
        // Checked with ASSERT, because calls.back() on the next line needs a list that is not
        // empty.
        ASSERT_EQ(count_calls("adjust_sound_volume"), 1);
        EXPECT_EQ(calls.back().second, c.mode) << c.key << c.modifier;
    }

    // The game menu: only in a game.
    calls.clear();
    action_queue_record menu = key_record(0, false);
    handle_in_game_key(&menu);
    EXPECT_EQ(count_calls("open_game_menu"), 1);
    // The state alone is changed, with the game still loaded, to show that the key depends on the
    // state. It is set back below because the debug endings need a running game.
    game_globals->shell_state = shell_state_main_menu;
    EXPECT_FALSE(handle_in_game_key(&menu));
    EXPECT_EQ(count_calls("open_game_menu"), 1);
    game_globals->shell_state = shell_state_game;

    // The debug endings need key 68 held, and a local game.
    action_queue_record win = key_record(96, false);
    EXPECT_FALSE(handle_in_game_key(&win));
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_ENDED);
    // A scripted key counts as held only after it has been published and the devices have been
    // polled; the ASSERT below confirms it before the endings are tried.
    script_key(SCANCODE_LEFT_CONTROL, true);
    script_publish();
    poll_input_devices();
    ASSERT_TRUE(is_keyboard_key_down(68));
    action_queue_record lose = key_record(97, false);
    EXPECT_TRUE(handle_in_game_key(&lose));
    EXPECT_EQ(game_globals->winning_team, 0);
    EXPECT_EQ(game_globals->result, 1);
    EXPECT_TRUE(game_globals->flags & GAME_FLAG_ENDED);
    // The game has already ended with a loss here. The key is taken all the same and the winning
    // team changes from 0 to 1.
    EXPECT_TRUE(handle_in_game_key(&win));
    EXPECT_EQ(game_globals->winning_team, 1);
    // Released and polled again, since the fixture has no step that lets go of a held key.
    script_key(SCANCODE_LEFT_CONTROL, false);
    script_publish();
    poll_input_devices();
}

TEST_F(ShellTest, the_exit_chord_ends_at_once_except_in_a_network_game_of_teams)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start_local_game();
    // The chord is key 31 together with action bits 43 and 45. The half chord lacks bit 45 and
    // must be refused.
    action_queue_record chord = key_record(31, false, {43, 45});
    action_queue_record half = key_record(31, false, {43});
    EXPECT_FALSE(handle_in_game_key(&half));
    EXPECT_EXIT(handle_in_game_key(&chord), ::testing::ExitedWithCode(0), "");

    // A network game of three teams opens the game menu instead.
    game_setup *setup = get_shell_game_setup();
    setup->parameters.head.game_kind = game_kind_network;
    shell_set_next_state(shell_state_game);
    shell_iterate();
    ASSERT_EQ(game_globals->game_kind, game_kind_network);
    // The map's stand-in offers no teams: make one per player.
    ASSERT_TRUE(build_players_and_teams(i16(setup->player_count), setup->players, 0, 3, 0, 0));
    ASSERT_GE(get_team_count(), 2);
    calls.clear();
    handle_in_game_key(&chord);
    EXPECT_EQ(count_calls("open_game_menu"), 1);
    // The test still running is the other half of the proof: an exit here would end the whole test
    // program.
    EXPECT_EQ(count_calls("exit"), 0);
}

TEST_F(ShellTest, quitting_a_game_goes_where_its_kind_goes)
{
    struct quit_case {
        u16 kind;
        const char *line;
        i32 state;
    };
    const quit_case cases[] = {
        {game_kind_network, "Quitting networked game...", shell_state_network_setup},
        {game_kind_demo, "Quitting demo...", shell_state_main_menu},
        {game_kind_local, "Quitting single player game...", shell_state_main_menu},
        {game_kind_film, "Quitting replay...", shell_state_main_menu},
    };
    for (const quit_case &c : cases) {
        // The kind is written into the globals without starting a game, as quit_current_game()
        // picks its log line and next state by it. The requests are not carried out, so each case
        // overwrites the one before.
        game_globals->game_kind = c.kind;
        quit_current_game(0);
        EXPECT_EQ(shell_pending_state(), c.state) << c.kind;
        EXPECT_NE(environment->folder->log().find(c.line), std::string::npos) << c.line;
    }
    // A game started from the command line ends the program.
    parse_command_line("-mesh mesb");
    game_globals->game_kind = game_kind_local;
    quit_current_game(0);
    EXPECT_EQ(shell_pending_state(), shell_state_leaving);
    shell_clear_globals();
}

TEST_F(ShellTest, main_menu_buttons_fade_after_300_idle_calls_when_the_demo_may_show)
{
    game_preferences *preferences = get_game_preferences();
    ASSERT_NE(preferences, nullptr);
    // As stored the demo never shows, so nothing fades.
    ASSERT_TRUE(preferences->flags & GAME_PREFERENCE_NO_DEMO);
    // 500 calls are more than the 450 after which the fade would be complete, so a 0 afterwards
    // means that it did not run.
    for (i32 i = 0; i < 500; i++) main_menu_idle();
    EXPECT_EQ(main_menu_idle(), 0);

    preferences->flags &= ~GAME_PREFERENCE_NO_DEMO;
    // The counting below starts from cleared shell globals, so the idle calls made above have no
    // part in it.
    shell_clear_globals();
    struct fade_case {
        i32 calls;
        u16 fade;
    };
    // The fade takes 150 calls and rounds down: call 301 gives 1 * 65536 / 150 = 436, call 375
    // gives 75 * 65536 / 150 = 32768. Call 450 would give 65536 and is held at 0xFFFF.
    const fade_case cases[] = {{300, 0}, {301, 436}, {375, 32768}, {449, 65099}, {450, 0xFFFF}, {600, 0xFFFF}};
    i32 done = 0;
    for (const fade_case &c : cases) {
        u16 fade = 0;
        // The call counts in the table are totals, not steps, so the rows must stay in rising
        // order. A smaller count would skip the loop and leave fade at 0.
        while (done < c.calls) {
            fade = main_menu_idle();
            done++;
        }
        EXPECT_EQ(fade, c.fade) << c.calls;
    }
    main_menu_mouse_moved();
    EXPECT_EQ(main_menu_idle(), 0);
    // The preferences are shared by the tests and the fixture does not restore them.
    preferences->flags |= GAME_PREFERENCE_NO_DEMO;
}

TEST_F(ShellTest, the_demo_plays_behind_the_menu_only_when_the_preferences_let_it_and_its_mesh_exists)
{
    game_preferences *preferences = get_game_preferences();
    ASSERT_NE(preferences, nullptr);
    std::string error;
    ASSERT_TRUE(environment->folder->write_local({small_map_tag("50vo", '50vo')}, &error))
        << error;
    ASSERT_TRUE(environment->folder->mount());

    struct demo_case {
        bool demo_allowed;
        bool world_loaded;
    };
    for (const demo_case &c : {demo_case{false, false}, demo_case{true, true}}) {
        // Disposes the world and the menu of the case before, so that the loaded flag speaks for
        // this case alone.
        SetUp();
        if (c.demo_allowed) preferences->flags &= ~GAME_PREFERENCE_NO_DEMO;
        shell_set_next_state(shell_state_main_menu);
        shell_iterate();
        ASSERT_TRUE(main_menu_is_open());
        EXPECT_EQ(!(game_globals->flags & GAME_FLAG_NO_GAME_LOADED), c.world_loaded) << c.demo_allowed;
        if (c.world_loaded) {
            EXPECT_EQ(game_globals->game_kind, game_kind_demo);
            EXPECT_EQ(get_loaded_mesh_tag(), tag('50vo'));
            EXPECT_TRUE(is_game_view_active());
        }
        preferences->flags |= GAME_PREFERENCE_NO_DEMO;
    }

    // A demo map that does not load leaves the menu without a world; the
    // program goes on.
    dispose_kest();
    // The good demo is deleted before a four-byte one is written under the same name, so that the
    // lookup cannot fall back on the working map.
    tag_handle demo = find_tag('mesh', '50vo');
    ASSERT_NE(demo, NONE);
    EXPECT_TRUE(delete_local_tag(demo));
    ASSERT_TRUE(environment->folder->write_local({make_kit_tag('mesh', "50vo", {7, 7, 7, 7}, '50vo')}, &error))
        << error;
    ASSERT_TRUE(environment->folder->mount());
    SetUp();
    preferences->flags &= ~GAME_PREFERENCE_NO_DEMO;
    shell_set_next_state(shell_state_main_menu);
    shell_iterate();
    preferences->flags |= GAME_PREFERENCE_NO_DEMO;
    ASSERT_TRUE(main_menu_is_open());
    EXPECT_TRUE(game_globals->flags & GAME_FLAG_NO_GAME_LOADED);
    EXPECT_EQ(count_calls("initialize_kest_for_new_map"), 2);
    clear_error();

    dispose_kest();
    // The demo must not stay behind: the table of state changes expects a request for the main
    // menu to run without a '50vo' mesh.
    demo = find_tag('mesh', '50vo');
    ASSERT_NE(demo, NONE);
    EXPECT_TRUE(delete_local_tag(demo));
}

TEST_F(ShellTest, the_new_game_button_is_off_when_the_lock_list_exists)
{
    EXPECT_TRUE(main_menu_item_enabled(1));
    std::string error;
    ASSERT_TRUE(environment->folder->write_local({make_kit_text_tag('stli', "lock", "locked\n", '!!!!')}, &error))
        << error;
    ASSERT_TRUE(environment->folder->mount());
    // An empty command line still gives flags here, because parsing finds the lock list among the
    // mounted tags. It has to follow mount() for that reason.
    parse_command_line("");
    EXPECT_EQ(get_command_line_flags(), 0x15C);
    EXPECT_FALSE(main_menu_item_enabled(1));
    // Flag 0x10 alone leaves networking to the network layer.
    EXPECT_EQ(main_menu_item_enabled(2), network_available());
    char message[256];
    EXPECT_EQ(network_available(), check_networking_available(message, i32(sizeof(message))));
    // A click on a disabled button is dropped: -1 means that no state is pending.
    main_menu_click(1);
    EXPECT_EQ(shell_pending_state(), -1);

    // With the list left in place, the next parse in a later test would lock the button again.
    tag_handle lock = find_tag('stli', '!!!!');
    ASSERT_NE(lock, NONE);
    EXPECT_TRUE(delete_local_tag(lock));
    clear_command_line_options();
}

TEST_F(ShellTest, main_menu_buttons_run_their_actions_one_at_a_time)
{
    struct button_case {
        i16 item;
        i32 state;
    };
    // Stand-ins: the new-game screen chooses nothing, nothing is saved, no film is chosen.
    const button_case cases[] = {{1, -1}, {3, -1}, {4, -1}, {5, shell_state_main_menu},
        {6, shell_state_intro_movie}, {7, shell_state_leaving}};
    for (const button_case &c : cases) {
        // Drops the state that the click before has queued, so that an expected -1 cannot be
        // hidden by an old request.
        shell_clear_globals();
        main_menu_click(c.item);
        EXPECT_EQ(shell_pending_state(), c.state) << c.item;
    }
    // The buttons' shortcut keys belong to the menu's dialogs: see
    // main_menu_dialogs_take_the_pointer_and_the_keys.

    // Without a network the second button does nothing.
    EXPECT_EQ(main_menu_item_enabled(2), network_available());
    shell_clear_globals();
    main_menu_click(2);
    EXPECT_EQ(shell_pending_state(), -1);

    // A click that comes while the options screen runs is ignored.
    shell_clear_globals();
    calls.clear();
    // The hook fires while action 5 is still running and clicks button 7 from inside it. If that
    // click got through there would be a second action, and leaving would be pending in place of
    // the main menu.
    on_call = [](const char *step, i32 argument) {
        if (!std::strcmp(step, "main_menu_action") && argument == 5) main_menu_click(7);
    };
    main_menu_click(5);
    EXPECT_EQ(count_calls("main_menu_action"), 1);
    EXPECT_EQ(shell_pending_state(), shell_state_main_menu);
}

// Runs the game as a process of its own, without the fixture. This test plays the first instance
// by holding the marker file open while the program starts.
TEST(shell_process, a_second_instance_is_refused_with_255)
{
    i32 held = -1;
    program_run_options options;
    options.timeout_seconds = 60;
    // Called with the folder the program will use. The handle has to outlive this function, so it
    // is handed out through the captured variable and closed after run_game() has returned.
    options.prepare = [&held](const std::string &folder) {
        std::string marker = folder + "/local/kest3";
        std::ofstream(marker).put('\n');
        held = platform_open(marker.c_str(), false, true, true);
    };
    program_run_result result = run_game(options);
    // Without a held marker the exit status would prove nothing. The handle is closed right after
    // this check, so that a later ASSERT cannot return with it still open.
    ASSERT_GE(held, 0);
    platform_close(held);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_NE(result.standard_error.find(
                  "Kest III, Kiln, or Lanthorn is already running. Please exit the other application and try again."),
        std::string::npos)
        << result.standard_error;
}

namespace {

// Uses EXPECT because googletest's ASSERT macros need a function that returns void. After a
// failure the test goes on with whatever bytes were built.
std::vector<u8> dialog_bytes(const std::string &source)
{
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_dialog_text(source, &data, &problem)) << problem;
    return data;
}

} // namespace

TEST_F(ShellTest, main_menu_dialogs_take_the_pointer_and_the_keys)
{
    std::string error;
    std::string buttons = "rectangle top 0 left 0 bottom 1200 right 1600\n";
    // Stacks seven buttons 120 apart and 100 high. Item 4 lies from top 480 to bottom 580 and from
    // left 100 to right 500.
    for (i32 item = 1; item <= 7; item++)
        buttons += "item 'butt' id " + std::to_string(item) + " top " + std::to_string(item * 120) +
                   " left 100 bottom " + std::to_string(item * 120 + 100) + " right 500\n";
    buttons += "item 'stat' id 8 top 1100 left 0 bottom 1160 right 1600\n";
    ASSERT_TRUE(environment->folder->write_local(
                    {make_kit_tag('bina', "main", dialog_bytes(buttons), 'main'),
                     make_kit_tag('bina', "maio", dialog_bytes("rectangle top 0 left 0 bottom 100 right 100\n"), 'maio')},
                    &error))
        << error;
    ASSERT_TRUE(environment->folder->mount());
    ASSERT_GT(get_screen_width(), 0);
    register_custom_control_types();  // as main does

    shell_set_next_state(shell_state_main_menu);
    shell_iterate();
    ASSERT_TRUE(main_menu_is_open());
    dialog *menu = get_first_dialog();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->next, nullptr);
    EXPECT_EQ(menu->next->fade_time, 30.0f);
    EXPECT_EQ(menu->next->maximum_opacity, 0.5f);
    EXPECT_EQ(is_dialog_item_enabled(menu, 2), main_menu_item_enabled(2));
    // Nothing takes input until the fades are over: the title's lasts 113 frame-counter steps.
    draw_dialog_bitmaps();
    // The fades follow real_time_counter, which the test moves by hand: 100 steps are short of the
    // 113, and 20 more make 120 and end them.
    game_globals->real_time_counter += 100;
    update_dialog_animations();
    EXPECT_TRUE(dialogs_are_animating());
    game_globals->real_time_counter += 20;
    update_dialog_animations();
    EXPECT_FALSE(dialogs_are_animating());

    // Takes the record by value, so that the caller's copy can be used again. The idle record
    // afterwards lets the flash finish before the test looks for the action.
    auto feed = [](action_queue_record record) {
        handle_game_input_record(&record);
        action_queue_record idle = key_record(NO_KEY_CODE, false);
        handle_game_input_record(&idle);  // the flash step
    };
    calls.clear();
    feed(key_record(78, false));  // Page Up is no shortcut any more
    EXPECT_EQ(count_calls("main_menu_action"), 0);
    action_queue_record q = key_record(200, false);
    // The shortcut goes by the typed character, which key_record() leaves at -1. Its result is the
    // state that button 7 asks for.
    q.typed_character = 'q';
    feed(q);
    EXPECT_EQ(shell_pending_state(), shell_state_leaving);
    // Withdraws the request to leave, so that the check after Escape starts with nothing pending.
    shell_set_next_state(NONE);
    feed(key_record(0, false));  // Escape does nothing on the main menu: the menu has no cancel item
    EXPECT_EQ(menu->cancel_item, NONE);
    EXPECT_EQ(shell_pending_state(), NONE);
    EXPECT_TRUE(main_menu_is_open());

    // A click at item 4's centre: design (170, 300) .. (170 + ..) scaled to the screen.
    calls.clear();
    rectangle item;
    ASSERT_TRUE(get_dialog_item_rectangle(menu, 4, &item));
    rectangle view;
    get_screen_view_rectangle(&view);
    action_queue_record press = key_record(NO_KEY_CODE, false, {primary_click, primary_button});
    // The item's rectangle is relative to its dialog and the dialog's bounds to the view, so both
    // origins are added to the middle of the item.
    press.cursor_x = i16(view.left + menu->bounds.left + (item.left + item.right) / 2);
    press.cursor_y = i16(view.top + menu->bounds.top + (item.top + item.bottom) / 2);
    handle_game_input_record(&press);
    // Copied from the press to keep the cursor on the same spot; just the button bits are cleared.
    // Press and release over one item make the click.
    action_queue_record release = press;
    release.action_bits[0] = release.action_bits[1] = 0;
    feed(release);
    ASSERT_EQ(count_calls("main_menu_action"), 1);
    EXPECT_EQ(std::find(calls.begin(), calls.end(), std::pair<std::string, i32>("main_menu_action", 4)) != calls.end(),
              true);

    // Leaving the menu has to close both of its dialogs, so that none is left in the list to take
    // input.
    shell_set_next_state(shell_state_quit);
    shell_iterate();
    EXPECT_EQ(get_first_dialog(), nullptr);
}
