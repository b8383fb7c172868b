/*
 * Saves running scripted games, loads them again, and checks the saved bytes, the replay up to the
 * saved tick and the play that follows. A saved game is laid out like a film, but its origin is 1,
 * its saved-game section is filled in, and its last block holds what the recorder still had
 * buffered. Saving needs a game in progress, so tests use stop_after to leave one running, and end
 * it before they load or replay the result. The recording globals link these steps: they remember
 * the saved game's tag and show after a load whether the film is opened, done or being recorded
 * on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "support/scripted_game.h"
#include "world/mesh.h"

namespace {

// Sets the scripted games up and tears them down around each test, and adds a lookup for the saved
// game the recorder remembers.
class SavedGamesTest : public ::testing::Test {
protected:
    void SetUp() override { set_up_scripted_games(); }
    void TearDown() override { tear_down_scripted_games(); }

    // Finds the 'save' tag by the value kept in the recording globals and returns the subgroup
    // read from the tag's own info, or NONE_TAG when no such tag is found. It follows the latest
    // save, so a test that saves twice has to ask again.
    tag saved_tag()
    {
        tag_handle handle = find_tag('save', get_recording_globals()->saved_game_tag);
        if (handle == NONE) return NONE_TAG;
        tag_info info;
        get_tag_info(handle, &info);
        return info.subgroup_tag;
    }
};

TEST_F(SavedGamesTest, only_a_local_game_off_rt00_can_be_saved)
{
    // No mesh is loaded in these tests, so the 'rt00' rule is checked through the recorder.
    for (u16 kind : {game_kind_film, game_kind_network, game_kind_demo}) {
        scripted_game_options options;
        options.kind = kind;
        options.stop_after = 20;
        play_scripted_game(options);
        EXPECT_FALSE(game_can_be_saved()) << kind;
        EXPECT_FALSE(save_game()) << kind;
        end_scripted_game();
    }
    scripted_game_options local;
    local.stop_after = 20;
    play_scripted_game(local);
    // The expected value is worked out from the loaded mesh, so the line holds whichever mesh is
    // in use: a local game can be saved unless that mesh is 'rt00'.
    EXPECT_EQ(game_can_be_saved(), get_loaded_mesh_tag() != 'rt00');
}

// A save is a copy made beside a running recording. The buffer, its command count and the file
// offset are noted first and must be the same afterwards, or the film would lose or repeat
// commands at its next flush.
TEST_F(SavedGamesTest, saving_leaves_the_recording_alone_and_holds_the_buffered_commands_last)
{
    scripted_game_options options;
    options.stop_after = 300;
    play_scripted_game(options);
    // Points at the live globals, so the values to be compared later are copied out of it before
    // the save.
    const recording_globals *recording = get_recording_globals();
    ASSERT_EQ(recording->state, recording_state_recording);
    std::vector<u8> buffered(recording->buffer, recording->buffer + recording->buffered_bytes);
    u16 buffered_commands = recording->buffered_commands;
    u32 offset = recording->file_offset;
    // With nothing buffered, the checks on the last block's contents would say nothing; the empty
    // buffer has its own test below.
    ASSERT_GT(buffered.size(), 0u);

    ASSERT_TRUE(save_game());
    EXPECT_EQ(recording->file_offset, offset);
    EXPECT_EQ(std::vector<u8>(recording->buffer, recording->buffer + recording->buffered_bytes), buffered);
    EXPECT_EQ(recording->buffered_commands, buffered_commands);
    EXPECT_STREQ(recording->name, DEFAULT_SAVED_GAME_NAME);

    std::vector<u8> saved = read_tag_bytes('save', saved_tag());
    std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
    // Makes sure the saved bytes reach past the flushed part before the ranges below are compared.
    ASSERT_GT(saved.size(), offset);
    EXPECT_EQ(big_endian_u16(saved, 2), 1);  // origin: saved game
    EXPECT_EQ(big_endian_u32(saved, 8), game_globals->game_time);
    // Everything flushed so far, then the buffered commands as the last block.
    EXPECT_TRUE(std::equal(film.begin() + 4968 + SAVED_GAME_SECTION_SIZE, film.begin() + offset,
        saved.begin() + 4968 + SAVED_GAME_SECTION_SIZE));
    // The last block adds its 8-byte header: 100 buffered bytes make the saved game 108 bytes
    // longer than the flushed part.
    EXPECT_EQ(saved.size(), offset + 8 + buffered.size());
    EXPECT_EQ(big_endian_u32(saved, offset), RECORDING_BLOCK_LAST);
    EXPECT_EQ(big_endian_u16(saved, offset + 4), buffered.size());
    EXPECT_EQ(big_endian_u16(saved, offset + 6), buffered_commands);
    EXPECT_TRUE(std::equal(buffered.begin(), buffered.end(), saved.begin() + offset + 8));
    // NONE_TAG asks for a saved game on any mesh; a given mesh must be the one the game was played
    // on.
    EXPECT_TRUE(saved_game_is_on_mesh(NONE_TAG));
    EXPECT_TRUE(saved_game_is_on_mesh(options.mesh));
    EXPECT_FALSE(saved_game_is_on_mesh('othr'));
}

// Even with nothing buffered the saved game needs its closing block, because the last flag sits in
// the block's header. The file therefore ends 8 bytes behind the flushed part, with a byte count
// of 0.
TEST_F(SavedGamesTest, an_empty_buffer_saves_an_empty_last_block)
{
    scripted_game_options options;
    options.stop_after = 100;
    play_scripted_game(options);
    flush_recording_buffer(false);
    u32 offset = get_recording_globals()->file_offset;
    ASSERT_TRUE(save_game());
    std::vector<u8> saved = read_tag_bytes('save', saved_tag());
    ASSERT_EQ(saved.size(), offset + 8);
    EXPECT_EQ(big_endian_u32(saved, offset), RECORDING_BLOCK_LAST);
    EXPECT_EQ(big_endian_u16(saved, offset + 4), 0);
}

// Follows one game through save, load, replay and further play, and then replays the film that
// results. Each stage is compared tick by tick with the trace of the stage it repeats, so a
// command that was lost, doubled or run late shows up at the tick where the states part.
TEST_F(SavedGamesTest, loading_replays_to_the_saved_length_and_records_on)
{
    scripted_game_options options;
    options.stop_after = 400;
    game_trace before = play_scripted_game(options);
    ASSERT_TRUE(save_game());
    u32 saved_length = game_globals->game_time;
    // Orders were in flight: collected and recorded, not yet run.
    u32 saved_command_time = game_globals->command_time;
    // The save has to fall while commands wait for a later tick, or the test would not cover them.
    // If the game stands at tick 400 and an order is stamped 406, that order is in the saved game
    // but has not run yet.
    ASSERT_GT(saved_command_time, saved_length);
    u32 latest_stamp = 0;
    for (const auto &command : before.commands) latest_stamp = std::max(latest_stamp, get_command_time(command.data()));
    ASSERT_GT(latest_stamp, saved_length);
    std::vector<u8> saved = read_tag_bytes('save', saved_tag());
    end_scripted_game();

    game_setup setup;
    saved_game_extras extras;
    // Loaded once to check the setup and extras, then closed again; the replay below opens the
    // saved game anew.
    ASSERT_TRUE(load_last_saved_game(&setup, &extras));
    EXPECT_EQ(extras.recording_length, saved_length);
    EXPECT_EQ(setup.parameters.head.game_kind, game_kind_film);
    EXPECT_EQ(get_recording_globals()->state, recording_state_opened);
    end_scripted_game();

    game_trace replayed;
    // Replayed with false, the saved game leaves the recorder recording at its end, where the
    // films replayed with true leave it done.
    ASSERT_TRUE(replay(saved_tag(), false, &replayed));
    EXPECT_EQ(game_globals->game_time, saved_length);
    EXPECT_EQ(get_recording_globals()->state, recording_state_recording);
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    // Play goes on behind the orders still waiting in the queue.
    EXPECT_EQ(game_globals->command_time, latest_stamp);
    // The replay met every tick of the saved game with the same state.
    ASSERT_GE(before.ticks.size(), replayed.ticks.size());
    for (size_t i = 0; i < replayed.ticks.size(); i++) ASSERT_EQ(replayed.ticks[i], before.ticks[i]) << i;

    // The new last recording holds every saved command, with no block marked last.
    std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
    u32 blocks = 4968 + SAVED_GAME_SECTION_SIZE;
    ASSERT_EQ(film.size(), saved.size());
    EXPECT_EQ(big_endian_u16(film, 2), 0);
    // Walks both files with one offset, which works because the blocks have the same sizes. The
    // comparison starts at offset + 4, behind the flags, since these differ in the final block:
    // the saved game marks it last, while the new film must have 0 there because more blocks will
    // follow.
    for (u32 offset = blocks; offset < film.size();) {
        EXPECT_EQ(big_endian_u32(film, offset), 0u) << offset;
        u16 bytes = big_endian_u16(film, offset + 4);
        EXPECT_TRUE(std::equal(film.begin() + offset + 4, film.begin() + offset + 8 + bytes,
            saved.begin() + offset + 4));
        offset += 8 + bytes;
    }
    // The next flush has to land right behind the copied blocks, neither over them nor after a
    // gap.
    EXPECT_EQ(get_recording_globals()->file_offset, film.size());

    // Recording goes on behind them.
    game_globals->game_kind = game_kind_local;
    game_trace live;
    play_more(options, 200, &live);
    // The orders in flight at the save and the new ones all run at their ticks.
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    EXPECT_GE(game_globals->game_time, saved_length + 200);
    // Live play picks up at the saved tick without a gap: for a saved length of 400 the entries
    // are at 400, 401, 402 and so on.
    for (size_t i = 0; i < live.ticks.size(); i++) ASSERT_EQ(live.ticks[i].game_time, saved_length + i) << i;
    stop_recording();
    game_trace replayed_film;
    ASSERT_TRUE(replay(last_recording_tag(), true, &replayed_film));
    // The film of the continued game plays it again, tick for tick.
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    ASSERT_FALSE(live.ticks.empty());
    // Index at which live play begins in the replay of the whole film. It must equal the saved
    // length, as the replay has one entry for each tick from 0. Entries before it are held against
    // the first game, those from it on against live play.
    size_t first = 0;
    while (first < replayed_film.ticks.size() && replayed_film.ticks[first].game_time != live.ticks[0].game_time) first++;
    // Keeps the loop below within the trace. It also fails when the search found no matching tick,
    // because first then stands at the end and live.ticks is not empty.
    ASSERT_LE(first + live.ticks.size(), replayed_film.ticks.size());
    for (size_t i = 0; i < live.ticks.size(); i++) ASSERT_EQ(replayed_film.ticks[first + i], live.ticks[i]) << i;
    ASSERT_EQ(first, size_t(saved_length));
    for (size_t i = 0; i < first; i++) ASSERT_EQ(replayed_film.ticks[i], before.ticks[i]) << i;
}

// A saved length is believed only if it lies close enough behind the last command. The first part
// shows that games without orders still have a command at least every SYNC_CHECK_COUNTDOWN + 64
// ticks; the second puts lengths at and beyond the accepted limit into a valid saved game.
TEST_F(SavedGamesTest, a_length_far_beyond_the_last_command_is_refused_when_the_last_block_is_read)
{
    // Without any order, sync checks alone keep a local game's commands close together.
    scripted_game_options options;
    options.payload_sizes = {};
    options.stop_after = 1000;
    for (u16 speed : {u16(5), u16(9)}) {
        options.speed = speed;
        game_trace trace = play_scripted_game(options);
        u32 previous = 0;
        for (const auto &command : trace.commands) {
            u32 time = get_command_time(command.data());
            // The subtraction is unsigned, so a stamp earlier than the one before it fails as
            // well: 299 - 300 gives 4294967295.
            EXPECT_LE(time - previous, u32(SYNC_CHECK_COUNTDOWN + 64)) << speed;
            previous = time;
        }
        // The stretch from the last command to the stop counts too, as this is the distance by
        // which a saved length is judged.
        EXPECT_LE(game_globals->game_time - previous, u32(SYNC_CHECK_COUNTDOWN + 64)) << speed;
        end_scripted_game();
    }

    // The loop above has left speed at 9, so it is set back to 5 for the game that is saved.
    options.speed = 5;
    game_trace before = play_scripted_game(options);
    ASSERT_TRUE(save_game());
    u32 last_command = 0;
    for (const auto &command : before.commands) last_command = std::max(last_command, get_command_time(command.data()));
    tag subgroup = saved_tag();
    std::vector<u8> valid = read_tag_bytes('save', subgroup);
    end_scripted_game();

    // The limit itself is accepted and one tick more is refused. The third length lies near the
    // top of the u32 range, where adding even a small number to it can wrap round.
    const struct {
        u32 length;
        bool refused;
    } cases[] = {
        {last_command + SAVED_GAME_TICKS_AFTER_LAST_COMMAND, false},
        {last_command + SAVED_GAME_TICKS_AFTER_LAST_COMMAND + 1, true},
        {0xFFFFFFF0u, true},
    };
    for (const auto &c : cases) {
        std::vector<u8> bytes = valid;
        // Offset 8 holds the recording's length; the rest of the saved game stays valid, so the
        // length alone decides the outcome.
        put_big_endian_u32(bytes, 8, c.length);
        write_tag_bytes('save', subgroup, bytes);
        clear_error();
        game_trace replayed;
        // The replay starts even for a length that will be refused, because the check waits for
        // the last block. The refusal therefore shows in the error and the state, not in the
        // return value, and the game must not have run past the last command by then.
        ASSERT_TRUE(replay(subgroup, false, &replayed));
        if (c.refused) {
            EXPECT_EQ(get_pending_error_kind(), error_data_corrupted) << c.length;
            EXPECT_EQ(get_recording_globals()->state, recording_state_done) << c.length;
            EXPECT_LE(game_globals->game_time, last_command) << c.length;
        } else {
            EXPECT_EQ(get_recording_globals()->state, recording_state_recording) << c.length;
            EXPECT_EQ(game_globals->game_time, c.length);
        }
        end_scripted_game();
    }
}

// Once the remembered saved game is forgotten, loading fails, and even NONE_TAG, which otherwise
// matches any mesh, finds nothing.
TEST_F(SavedGamesTest, reloading_with_nothing_remembered_fails)
{
    forget_saved_game();
    game_setup setup;
    saved_game_extras extras;
    EXPECT_FALSE(load_last_saved_game(&setup, &extras));
    EXPECT_FALSE(saved_game_is_on_mesh(NONE_TAG));
    EXPECT_FALSE(choose_and_load_saved_game(&setup, &extras));  // the load screen chooses none yet
}

// Each pixel's four bytes are turned end for end, so 11 22 33 44 becomes 44 33 22 11. The second
// pixel shows that the swap stays within a pixel. The second half reads a real snapshot back with
// its size and format.
TEST_F(SavedGamesTest, snapshot_pixels_are_stored_alpha_blue_green_red)
{
    u8 pixels[8] = {0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4};  // red, green, blue, alpha as rendered
    byte_swap_snapshot_pixels(pixels, 2, 1);
    const u8 expected[8] = {0x44, 0x33, 0x22, 0x11, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(pixels, expected, 8), 0);

    scripted_game_options options;
    options.stop_after = 50;
    play_scripted_game(options);
    ASSERT_TRUE(save_game());
    tag_handle handle = find_tag('save', saved_tag());
    u16 width, height, format;
    // The pixels come back in memory that the caller has to release with dispose_pointer.
    u8 *snapshot = read_saved_game_snapshot(handle, &width, &height, &format);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(format, 2);
    dispose_pointer(snapshot);
}

// One change to a valid saved game, with what the snapshot reader and the open must each make of
// it. A field of 16 is a special case: it means the section size in the recording header.
struct header_case {
    const char *name;
    u32 field;  // offset inside the saved-game header
    u32 value;
    // Selects a 16-bit write. Width at 0 and height at 2 lie side by side, so a 32-bit write to
    // the width would overwrite both.
    bool u16_field;
    // Whether the snapshot reader must return pixels. It is kept apart from opens because a bad
    // picture size costs the picture but not the game.
    bool picture;
    bool opens;
};

// Reads the snapshot and opens the game separately for each change, as the two may end
// differently. Each case starts from the valid bytes, so one change does not carry over into the
// next.
TEST_F(SavedGamesTest, corrupt_saved_game_headers_are_checked)
{
    scripted_game_options options;
    options.stop_after = 100;
    play_scripted_game(options);
    ASSERT_TRUE(save_game());
    tag subgroup = saved_tag();
    std::vector<u8> valid = read_tag_bytes('save', subgroup);
    end_scripted_game();
    // A section of 100 bytes is too small for the history, so the open is refused. One of 3612
    // bytes covers the history and the fields at 2604 and 2608 but not a 320 by 240 picture, so
    // the game opens without one. A count or difficulty out of range does not stop the open.
    const header_case cases[] = {
        {"valid", 0, 320, true, true, true},
        {"width 0", 0, 0, true, false, true},
        {"height 0", 2, 0, true, false, true},
        {"width 321", 0, 321, true, false, true},
        {"height 65535", 2, 65535, true, false, true},
        {"history count 11", 2604, 11, true, true, true},
        {"history count 65535", 2604, 65535, true, true, true},
        {"difficulty 65535", 2608, 65535, true, true, true},
        {"saved-game section too small", 16, 100, false, false, false},
        {"snapshot past the saved-game section", 16, 2612 + 1000, false, false, true},
    };
    for (const header_case &c : cases) {
        std::vector<u8> bytes = valid;
        u32 at = c.field == 16 ? 16 : 4968 + c.field;  // the section size lives in the recording header
        if (c.u16_field) put_big_endian_u16(bytes, at, u16(c.value));
        else put_big_endian_u32(bytes, at, c.value);
        // Every history text without its NUL.
        for (u32 entry = 0; entry < 10; entry++) std::memset(bytes.data() + 4968 + 24 + entry * 258 + 2, 'x', 256);
        write_tag_bytes('save', subgroup, bytes);
        tag_handle handle = find_tag('save', subgroup);
        clear_error();
        u16 width = 1, height = 1, format = 0;
        u8 *snapshot = read_saved_game_snapshot(handle, &width, &height, &format);
        EXPECT_EQ(snapshot != nullptr, c.picture) << c.name;
        if (snapshot) dispose_pointer(snapshot);
        game_setup setup;
        saved_game_extras extras;
        bool opened = open_saved_game(handle, &setup, &extras);
        EXPECT_EQ(opened, c.opens) << c.name;
        if (opened) {
            // Stored counts of 11 and 65535 must both come out as 10 or less.
            EXPECT_LE(extras.history_count, 10) << c.name;
            // A stored difficulty of 65535 is -1 when read as a signed 16-bit number, hence the
            // lower bound beside the upper one.
            EXPECT_GE(extras.difficulty_level, 0) << c.name;
            EXPECT_LE(extras.difficulty_level, 4) << c.name;
            // The stored texts have no NUL, so the open itself must end each one in its last byte,
            // or later string calls would run on into the memory behind it.
            for (const console_history_entry &entry : extras.history) EXPECT_EQ(entry.text[255], 0) << c.name;
            EXPECT_LT(std::strlen(extras.console_text), 256u);
        } else {
            EXPECT_EQ(get_pending_error_kind(), error_data_corrupted) << c.name;
        }
        end_scripted_game();
    }
}


// Whether a recording's header carries the local time of a second from
// `from` to `to`, in the asctime form it is written in.
::testing::AssertionResult stamped_between(const std::vector<u8> &bytes, std::time_t from, std::time_t to)
{
    const size_t at = offsetof(recording_header, time_text);
    // A buffer too short to hold the time text fails here, before the text is read.
    if (bytes.size() < at + sizeof(recording_header::time_text)) return ::testing::AssertionFailure() << "no header";
    // strnlen stops at the end of the field, so a text that fills it without a NUL is still read
    // within bounds.
    const std::string stamped(reinterpret_cast<const char *>(&bytes[at]),
        strnlen(reinterpret_cast<const char *>(&bytes[at]), sizeof(recording_header::time_text)));
    // The text is only exact to the second, so each second of the range is formatted and compared,
    // both ends included: a range from 10 to 12 tries three texts. The newline that asctime_r adds
    // is part of the match.
    for (std::time_t second = from; second <= to; second++) {
        std::tm local = {};
        char text[64] = {};
        if (localtime_r(&second, &local) && asctime_r(&local, text) && stamped == text)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "stamped \"" << stamped << "\", not between " << from << " and " << to;
}

// The saved games of that name.
i32 saved_games_named(const char *name)
{
    tag_info pattern;
    // Clears the pattern before group and name are set, so that no uninitialized field takes part
    // in the search.
    reset_tag_info(&pattern);
    pattern.group_tag = 'save';
    std::snprintf(pattern.name, sizeof(pattern.name), "%s", name);
    // Room for more matches than the one the test allows, so a second saved game of the same name
    // would show in the count.
    tag_handle handles[4];
    return find_matching_tags(&pattern, handles, 4);
}

// Saving without the screen writes the same saved game the screen's save
// writes, under the name given, replaces a saved game of that name, and
// refuses names no tag can have and games that cannot be saved.
TEST_F(SavedGamesTest, a_game_is_saved_under_a_name_without_the_screen)
{
    scripted_game_options options;
    options.stop_after = 200;
    play_scripted_game(options);
    const std::time_t screen_began = std::time(nullptr);
    ASSERT_TRUE(save_game());
    const std::time_t screen_ended = std::time(nullptr);
    std::vector<u8> by_screen = read_tag_bytes('save', saved_tag());
    { const std::time_t t = std::time(nullptr); while (std::time(nullptr) == t) {} }
    // The loop before this waits for the clock to reach a new second, so the two saves carry
    // different stamps and the comparison below has to leave the stamp out.
    ASSERT_TRUE(save_game_as("headless save"));
    const std::time_t headless_ended = std::time(nullptr);
    EXPECT_STREQ(get_recording_globals()->name, "headless save");
    tag first = saved_tag();
    std::vector<u8> headless = read_tag_bytes('save', first);
    ASSERT_EQ(headless.size(), by_screen.size());
    // Each is stamped with the time it was written, which a loaded machine
    // may have carried into the next second between the two saves.
    EXPECT_TRUE(stamped_between(by_screen, screen_began, screen_ended));
    // The range starts when the first save had ended, so the text must come from the second save
    // and not be a copy of the first stamp.
    EXPECT_TRUE(stamped_between(headless, screen_ended, headless_ended));
    // All else but the snapshot's pixels, which show the frame as drawn at each save.
    const size_t stamp = offsetof(recording_header, time_text), stamp_end = stamp + sizeof(recording_header::time_text);
    const size_t pixels = RECORDING_HEADER_SIZE + SAVED_GAME_HEADER_SIZE;
    const size_t blocks = RECORDING_HEADER_SIZE + SAVED_GAME_SECTION_SIZE;
    EXPECT_TRUE(std::equal(headless.begin(), headless.begin() + stamp, by_screen.begin()));
    EXPECT_TRUE(std::equal(headless.begin() + stamp_end, headless.begin() + pixels, by_screen.begin() + stamp_end));
    EXPECT_TRUE(std::equal(headless.begin() + blocks, headless.end(), by_screen.begin() + blocks));
    EXPECT_EQ(big_endian_u32(headless, 8), game_globals->game_time);

    // Later, under the same name: one saved game of that name, at the new tick.
    play_more(options, 100, nullptr);
    ASSERT_TRUE(save_game_as("headless save"));
    // The second save under this name must replace the first and not stand beside it; the length
    // read next shows that the later game is the one kept.
    EXPECT_EQ(saved_games_named("headless save"), 1);
    EXPECT_EQ(big_endian_u32(read_tag_bytes('save', saved_tag()), 8), game_globals->game_time);

    // It loads as the screen's saved games do.
    const u32 saved_length = game_globals->game_time;
    end_scripted_game();
    game_setup setup;
    saved_game_extras extras;
    ASSERT_TRUE(load_last_saved_game(&setup, &extras));
    EXPECT_EQ(extras.recording_length, saved_length);
    end_scripted_game();

    // A local game that can be saved is running again, so the refusals below are due to the names
    // alone.
    play_scripted_game(options);
    clear_error();
    for (const char *name : {static_cast<const char *>(""), static_cast<const char *>(nullptr)}) {
        // Streaming a null char pointer is not allowed, so the message picks a word instead of
        // printing the name.
        EXPECT_FALSE(save_game_as(name)) << (name ? "empty" : "none");
        clear_error();
    }
    end_scripted_game();
    // Here the name is fine and the kind of game is the reason for the refusal.
    scripted_game_options film = options;
    film.kind = game_kind_film;
    play_scripted_game(film);
    EXPECT_FALSE(save_game_as("a film"));
    // The refused save must not leave a tag behind under the name it was given.
    EXPECT_EQ(saved_games_named("a film"), 0);
}

} // namespace
