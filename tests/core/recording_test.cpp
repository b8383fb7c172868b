/*
 * Plays scripted games, reads back the film the recorder wrote for them, and checks its bytes, its
 * replay and its failure cases. A test sets options and plays; the film then lies under
 * last_recording_tag(), from where its bytes are read, decoded with the big-endian helpers and, in
 * some tests, altered and written back. The recorder's state, game_globals and the pending error
 * are shared by the whole process, so tests that go through damaged films clear the error before
 * the step they judge. Replays are judged by the commands they ran and by the out-of-sync flag.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "support/scripted_game.h"

namespace {

// Where the blocks of a newly written film start: right behind the header and the saved-game
// section. The helpers that walk or alter a film read the start from the header field at offset 4
// instead.
constexpr u32 FIRST_BLOCK = RECORDING_HEADER_SIZE + SAVED_GAME_SECTION_SIZE;

// Decoded form of the 8-byte header in front of each block: flags as a u32 at +0, payload bytes as
// a u16 at +4, command count as a u16 at +6. The byte count leaves out the header, so a block of
// 32 bytes takes up 40 in the film.
struct block_view {
    // Position of the block's header in the film, kept so that a test can rewrite one of its
    // fields in place.
    u32 offset;
    u32 flags;
    u16 bytes;
    u16 commands;
};

// Walks the blocks of a recording's bytes; every command must lie whole inside its block.
std::vector<block_view> walk_blocks(const std::vector<u8> &film, std::vector<std::vector<u8>> *commands = nullptr)
{
    std::vector<block_view> blocks;
    u32 offset = big_endian_u32(film, 4);
    // A whole block header must be left to go on. The loop ends at the block flagged last or when
    // fewer than 8 bytes remain, and the check behind it fails if that point is not the end of the
    // film.
    while (offset + 8 <= film.size()) {
        block_view block = {offset, big_endian_u32(film, offset), big_endian_u16(film, offset + 4),
            big_endian_u16(film, offset + 6)};
        blocks.push_back(block);
        u32 position = offset + 8;
        for (u16 i = 0; i < block.commands; i++) {
            u16 size = big_endian_u16(film, position);
            // The size counts the command's own header, so 8 is the least it can be; a size of 12
            // moves position 12 bytes on.
            EXPECT_GE(size, 8);
            EXPECT_LE(position + size, offset + 8 + block.bytes);
            if (commands) {
                std::vector<u8> command(film.begin() + position, film.begin() + position + size);
                // Films hold command headers big-endian, the traces in host order. Swapping the
                // copy lets callers compare whole commands and use get_command_type or
                // get_command_time on them.
                byte_swap_command_header(command.data());
                commands->push_back(command);
            }
            position += size;
        }
        // The commands must fill the block exactly: with sizes 12 and 20 the byte count has to be
        // 32.
        EXPECT_EQ(position, offset + 8 + block.bytes);
        offset += 8 + block.bytes;
        if (block.flags & RECORDING_BLOCK_LAST) break;
    }
    EXPECT_EQ(offset, film.size());
    return blocks;
}

// Descriptors of this process open on files in a "recordings" folder.
int open_recording_files()
{
    int count = 0;
    for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code form reports a link that cannot be read instead of throwing, and such an
        // entry is left out of the count.
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.find("/recordings/") != std::string::npos) count++;
    }
    return count;
}

// Zeroes the 64 bytes from 4904 up to the end of the header at 4968, where the time of recording
// stands as text. Two runs of the same game may differ there, so the field has to go before whole
// films are compared. The film is taken by value, so the caller's bytes keep their text.
std::vector<u8> without_time_text(std::vector<u8> film)
{
    std::fill(film.begin() + 4904, film.begin() + 4968, 0);
    return film;
}

// GoogleTest builds a new fixture for each test, so the scripted games are set up before it and
// torn down after it, even when an ASSERT ends the test early.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override { set_up_scripted_games(); }
    void TearDown() override { tear_down_scripted_games(); }

    // Plays one game and returns the bytes of the film it left. The callers leave stop_after
    // unset, so the recording has been closed by then, with its last block and its length in
    // place.
    std::vector<u8> record(const scripted_game_options &options, game_trace *trace = nullptr)
    {
        game_trace played = play_scripted_game(options);
        if (trace) *trace = played;
        return read_tag_bytes('reco', last_recording_tag());
    }
};

// Goes through the film from front to back: header fields, stored setup, blank section, then
// blocks. The header offsets are spelled out as numbers, so a shift in the layout on disk shows up
// here.
TEST_F(RecordingTest, a_local_game_is_recorded_into_the_last_recording)
{
    scripted_game_options options;
    game_trace trace;
    std::vector<u8> film = record(options, &trace);
    ASSERT_GT(film.size(), FIRST_BLOCK);

    EXPECT_EQ(big_endian_u16(film, 0), RECORDING_VERSION);
    EXPECT_EQ(big_endian_u16(film, 2), 0);  // origin: a new recording
    EXPECT_EQ(big_endian_u32(film, 4), FIRST_BLOCK);
    EXPECT_EQ(big_endian_u32(film, 8), game_globals->game_time);
    const u32 sections[] = {4968, SAVED_GAME_SECTION_SIZE, FIRST_BLOCK, 0, FIRST_BLOCK, 0};
    // Three pairs of offset and size fill the fields from 12 to 32: i = 0 reads offset 12, i = 5
    // reads offset 32. The second and third pairs are empty sections, both placed where the blocks
    // begin.
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(big_endian_u32(film, 12 + 4 * i), sections[i]) << i;

    game_setup stored;
    std::memcpy(&stored, film.data() + 36, sizeof(stored));
    // The setup is stored big-endian; it goes back to host order so that memcmp can hold it
    // against the setup the options describe.
    byte_swap_game_setup(&stored);
    game_setup expected = scripted_setup(options);
    EXPECT_EQ(std::memcmp(&stored, &expected, sizeof(stored)), 0);
    EXPECT_EQ(big_endian_u32(film, 4896), 0u);
    EXPECT_EQ(big_endian_u32(film, 4900), 0u);
    std::string time_text(reinterpret_cast<const char *>(film.data() + 4904));
    ASSERT_FALSE(time_text.empty());
    EXPECT_EQ(time_text.back(), '\n');

    // The blank saved-game section: 320, 240 and nothing else.
    EXPECT_EQ(big_endian_u16(film, 4968), 320);
    EXPECT_EQ(big_endian_u16(film, 4970), 240);
    for (u32 at = 4972; at < FIRST_BLOCK; at++) ASSERT_EQ(film[at], 0) << at;

    std::vector<std::vector<u8>> commands;
    std::vector<block_view> blocks = walk_blocks(film, &commands);
    // With at least two blocks ahead of the final one, the loop below sees blocks both with and
    // without the last flag.
    ASSERT_GE(blocks.size(), 3u);
    for (size_t i = 0; i < blocks.size(); i++) {
        EXPECT_LE(blocks[i].bytes, RECORDING_BUFFER_SIZE);
        EXPECT_EQ(blocks[i].flags, i + 1 == blocks.size() ? RECORDING_BLOCK_LAST : 0u) << i;
    }
    for (const auto &command : commands) EXPECT_NE(get_command_type(command.data()), empty_command);
    // Exactly what the game executed, in order.
    EXPECT_EQ(commands, trace.commands);
}

// Flushing by hand before the stop leaves nothing for the last block to carry. The stop still has
// to write that block's 8-byte header, because the last flag lives in it, so the film ends at
// offset + 8.
TEST_F(RecordingTest, stopping_with_an_empty_buffer_writes_an_empty_last_block)
{
    scripted_game_options options;
    options.stop_after = 200;
    play_scripted_game(options);
    flush_recording_buffer(false);
    EXPECT_EQ(get_recording_globals()->buffered_bytes, 0);
    // Taken before the stop, while it still tells where the next block will go.
    u32 offset = get_recording_globals()->file_offset;
    EXPECT_GT(open_recording_files(), 0);
    stop_recording();
    EXPECT_EQ(get_recording_globals()->state, recording_state_idle);
    EXPECT_EQ(open_recording_files(), 0);  // the tag layer's file is closed too
    std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
    ASSERT_EQ(film.size(), offset + 8);
    EXPECT_EQ(big_endian_u32(film, offset), RECORDING_BLOCK_LAST);
    EXPECT_EQ(big_endian_u16(film, offset + 4), 0);
    EXPECT_EQ(big_endian_u16(film, offset + 6), 0);
    EXPECT_EQ(big_endian_u32(film, 8), game_globals->game_time);
    // A second stop does nothing.
    stop_recording();
    EXPECT_EQ(read_tag_bytes('reco', last_recording_tag()).size(), film.size());
}

// A film whose end is known ends there, however far the game runs on: its
// length is the end's tick, and of the commands still to come only those
// stamped before it go in. The same game is recorded whole and ended 40 ticks
// after the first 100; it runs 60 ticks past that end.
TEST_F(RecordingTest, a_film_ended_at_a_tick_runs_no_further)
{
    scripted_game_options options;
    options.kind = game_kind_network;
    options.stop_after = 100;
    options.payload_sizes = {4, 40};
    // The 100 ticks played first plus 40. A command stamped 139 stays in the film and one stamped
    // 140 is left out.
    const u32 end = 140;
    // Indexed by the loop's bool: films[0] is the game recorded whole, films[1] the one ended at
    // tick 140.
    std::vector<std::vector<u8>> films[2];
    for (bool ended : {false, true}) {
        play_scripted_game(options);
        ASSERT_EQ(get_recording_globals()->state, recording_state_recording);
        if (ended) end_recording_at(end);
        play_more(options, 100, nullptr);
        ASSERT_GE(game_globals->game_time, end + 60);
        stop_recording();
        std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
        EXPECT_EQ(big_endian_u32(film, 8), ended ? end : game_globals->game_time);
        walk_blocks(film, &films[ended]);
        end_scripted_game();
    }
    std::vector<std::vector<u8>> expected;
    for (const std::vector<u8> &command : films[0])
        if (get_command_time(command.data()) < end) expected.push_back(command);
    // If no command were stamped 140 or later, both films would hold the same commands whether or
    // not the end took effect, and the comparison below would prove nothing.
    ASSERT_LT(expected.size(), films[0].size()) << "no command was stamped past the end";
    EXPECT_EQ(films[1], expected);
}

// Whether a game is recorded depends on its kind and, for a local game, on its mesh: 'rt00' keeps
// a local game out but not a network game.
TEST_F(RecordingTest, demos_films_and_rt00_games_are_not_recorded)
{
    struct kind_case {
        u16 kind;
        tag mesh;
        bool recorded;
    };
    const kind_case cases[] = {
        {game_kind_demo, 'mesa', false},
        {game_kind_film, 'mesa', false},
        {game_kind_local, 'rt00', false},
        {game_kind_network, 'rt00', true},
        {game_kind_local, 'mesa', true},
    };
    for (const kind_case &c : cases) {
        tag last = last_recording_tag();
        // A film left by an earlier case would still be found as the last recording. Without this
        // step the final case would pass on the film of the network case before it, even if it
        // recorded nothing itself.
        if (last != NONE_TAG) delete_local_tag(find_tag('reco', last));
        scripted_game_options options;
        options.kind = c.kind;
        options.mesh = c.mesh;
        options.ticks = 50;
        play_scripted_game(options);
        EXPECT_EQ(last_recording_tag() != NONE_TAG, c.recorded) << c.kind << " " << c.mesh;
    }
}

// The second game runs in the same process as the first, so state left over from the first would
// show here as differing bytes.
TEST_F(RecordingTest, one_scripted_game_recorded_twice_gives_the_same_bytes_but_the_time)
{
    scripted_game_options options;
    options.ticks = 400;
    std::vector<u8> first = record(options);
    std::vector<u8> second = record(options);
    EXPECT_EQ(without_time_text(first), without_time_text(second));
}

// Opens the film once to look at the setup it yields, then has it replayed from the start. A
// network film has no local player: the index is -1 in the setup and again after the replay, and
// single-player playback is off.
TEST_F(RecordingTest, a_network_game_through_the_loopback_is_recorded_and_replays_as_spectator)
{
    scripted_game_options options;
    options.kind = game_kind_network;
    options.ticks = 500;
    game_trace recorded;
    std::vector<u8> film = record(options, &recorded);
    ASSERT_GT(film.size(), FIRST_BLOCK);
    walk_blocks(film);

    game_setup setup;
    ASSERT_TRUE(open_recording(last_recording_tag(), &setup, true));
    EXPECT_EQ(setup.parameters.head.game_kind, game_kind_film);
    EXPECT_EQ(setup.local_player_index, -1);
    EXPECT_FALSE(is_single_player_playback());
    EXPECT_EQ(get_recording_globals()->state, recording_state_opened);

    game_trace replayed;
    ASSERT_TRUE(replay(last_recording_tag(), true, &replayed));
    EXPECT_EQ(get_recording_globals()->state, recording_state_done);
    EXPECT_EQ(local_player_index, -1);
    // Both traces are sorted first, so the comparison tests which commands ran and not the order
    // in which each trace holds them.
    recorded.sort_commands();
    replayed.sort_commands();
    EXPECT_EQ(replayed.commands, recorded.commands);
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
}

// The counterpart of the network film: player 0 stays the local player and single-player playback
// is on. The commands are compared unsorted, so their order has to match as well.
TEST_F(RecordingTest, a_local_film_keeps_its_player)
{
    scripted_game_options options;
    options.ticks = 300;
    game_trace recorded;
    record(options, &recorded);
    game_setup setup;
    ASSERT_TRUE(open_recording(last_recording_tag(), &setup, true));
    EXPECT_EQ(setup.parameters.head.game_kind, game_kind_film);
    EXPECT_EQ(setup.local_player_index, 0);
    EXPECT_TRUE(is_single_player_playback());

    game_trace replayed;
    ASSERT_TRUE(replay(last_recording_tag(), true, &replayed));
    EXPECT_EQ(replayed.commands, recorded.commands);
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    // The film is not recorded over.
    EXPECT_EQ(get_recording_globals()->group_tag, tag('reco'));
    EXPECT_TRUE(recording_is_not_playing());
}

// A version above 3 is refused with error_file_read, not with the data error that damaged films
// give at the open. 0xFFFF is worth a case because it would pass as -1 in a signed 16-bit
// comparison.
TEST_F(RecordingTest, header_versions_up_to_3_open_and_4_is_refused)
{
    scripted_game_options options;
    options.ticks = 60;
    std::vector<u8> film = record(options);
    tag subgroup = last_recording_tag();
    for (u16 version : {0, 1, 2, 3, 4, 0xFFFF}) {
        put_big_endian_u16(film, 0, version);
        write_tag_bytes('reco', subgroup, film);
        // An error still pending from the version before would otherwise be taken for this one's.
        clear_error();
        game_setup setup;
        bool opened = open_recording(subgroup, &setup, true);
        EXPECT_EQ(opened, version <= 3) << version;
        if (!opened) {
            EXPECT_EQ(get_pending_error_kind(), error_file_read) << version;
        }
        end_scripted_game();
    }
}

// The error kind tells a film that does not exist (error_file_open) from one with an unknown
// version (error_file_read) or a damaged header (error_data_corrupted).
TEST_F(RecordingTest, a_missing_film_fails_with_kind_5)
{
    game_setup setup;
    EXPECT_FALSE(open_recording('nope', &setup, true));
    EXPECT_EQ(get_pending_error_kind(), error_file_open);
}

// A valid film with one field changed.
struct corrupt_case {
    const char *name;
    // Alters a copy of the valid film in place. The table's lambdas capture nothing, which is what
    // lets them convert to this plain function pointer.
    void (*change)(std::vector<u8> &film);
    bool opens;  // else the open is refused; when it opens the playback ends early
};

// Start of the blocks as the film's own header gives it. From there, +4 is the first block's byte
// count, +6 its command count and +8 the size of its first command.
u32 first_block(const std::vector<u8> &film)
{
    return big_endian_u32(film, 4);
}

// Damage inside the blocks is met only during playback, so those films open; damage to the section
// table, the block start or the setup is caught at the open. For the section placed at 0xFFFFFF00,
// offset plus size wraps round in 32 bits to a small number, so comparing that sum with the film's
// size would not catch it. The section ending past the blocks starts at the first block, so 16
// bytes already reach into it.
const corrupt_case corrupt_cases[] = {
    {"block of 2049 bytes", [](std::vector<u8> &f) { put_big_endian_u16(f, first_block(f) + 4, 2049); }, true},
    {"block of 65535 bytes", [](std::vector<u8> &f) { put_big_endian_u16(f, first_block(f) + 4, 65535); }, true},
    {"size-0 command", [](std::vector<u8> &f) { put_big_endian_u16(f, first_block(f) + 8, 0); }, true},
    {"command past its block", [](std::vector<u8> &f) { put_big_endian_u16(f, first_block(f) + 8, 2000); }, true},
    {"command count too high",
        [](std::vector<u8> &f) { put_big_endian_u16(f, first_block(f) + 6, u16(big_endian_u16(f, first_block(f) + 6) + 1)); },
        true},
    {"command count too low",
        [](std::vector<u8> &f) { put_big_endian_u16(f, first_block(f) + 6, u16(big_endian_u16(f, first_block(f) + 6) - 1)); },
        true},
    {"truncated without a last block", [](std::vector<u8> &f) { f.resize(f.size() - 3); }, true},
    {"initializer size 105", [](std::vector<u8> &f) { put_big_endian_u32(f, 24, 105); }, false},
    {"initializer size 41704",
        [](std::vector<u8> &f) {
            // The block start moves by the same 41704 bytes, so a section of that size would still
            // end exactly where the blocks are said to begin.
            put_big_endian_u32(f, 24, 41704);
            put_big_endian_u32(f, 4, first_block(f) + 41704);
        },
        false},
    {"section outside the tag", [](std::vector<u8> &f) { put_big_endian_u32(f, 12, 0xFFFFFF00u); }, false},
    {"first block past the end", [](std::vector<u8> &f) { put_big_endian_u32(f, 4, u32(f.size()) + 1); }, false},
    {"section ending past the blocks", [](std::vector<u8> &f) { put_big_endian_u32(f, 32, 16); }, false},
    {"17 players", [](std::vector<u8> &f) { put_big_endian_u16(f, 36 + 2092, 17); }, false},
};

// Each damaged film meets the whole-file check, which must refuse it, and then the open. Films
// that open are also replayed, and the replay must end in the done state with an error pending.
TEST_F(RecordingTest, corrupt_films_fail_cleanly)
{
    scripted_game_options options;
    options.ticks = 300;
    std::vector<u8> valid = record(options);
    tag subgroup = last_recording_tag();
    // Checked whole before it is chosen: the valid film, and one whose game
    // never ended (no last block, its blocks running to the end of the tag).
    EXPECT_TRUE(recording_file_is_whole(find_tag('reco', subgroup), nullptr));
    std::vector<u8> unended = valid;
    std::vector<block_view> blocks = walk_blocks(valid);
    ASSERT_FALSE(blocks.empty());
    // Clears the last flag and nothing else. The blocks still end exactly where the tag ends,
    // which is enough for the film to count as whole, unlike the case that cuts 3 bytes off.
    put_big_endian_u32(unended, blocks.back().offset, blocks.back().flags & ~RECORDING_BLOCK_LAST);
    write_tag_bytes('reco', subgroup, unended);
    EXPECT_TRUE(recording_file_is_whole(find_tag('reco', subgroup), nullptr));
    for (const corrupt_case &c : corrupt_cases) {
        std::vector<u8> film = valid;
        c.change(film);
        write_tag_bytes('reco', subgroup, film);
        clear_error();
        EXPECT_FALSE(recording_file_is_whole(find_tag('reco', subgroup), nullptr)) << c.name;
        // The whole-file check may have left an error pending; the open has to be judged by its
        // own.
        clear_error();
        game_setup setup;
        bool opened = open_recording(subgroup, &setup, true);
        EXPECT_EQ(opened, c.opens) << c.name;
        if (!opened) {
            EXPECT_EQ(get_pending_error_kind(), error_data_corrupted) << c.name;
            continue;
        }
        // Closes the film opened as a probe before replay opens the same tag again.
        end_scripted_game();
        clear_error();
        game_trace trace;
        ASSERT_TRUE(replay(subgroup, true, &trace, 5, 0)) << c.name;
        EXPECT_EQ(get_recording_globals()->state, recording_state_done) << c.name;
        i16 kind = get_pending_error_kind();
        // Either kind will do for damage met during playback, while a refused open must give
        // error_data_corrupted.
        EXPECT_TRUE(kind == error_data_corrupted || kind == error_file_read) << c.name << " " << kind;
        end_scripted_game();
    }
}

// The film's tag is deleted while the recorder is still writing to it. Payloads of 1000 bytes then
// fill the buffer quickly, so a flush falls due within the 20 ticks. It has no tag to go to, and
// the recorder must drop to idle with its buffered count still within bounds.
TEST_F(RecordingTest, a_film_whose_tag_vanishes_stops_recording_at_its_last_whole_block)
{
    scripted_game_options options;
    options.stop_after = 100;
    play_scripted_game(options);
    ASSERT_EQ(get_recording_globals()->state, recording_state_recording);
    delete_local_tag(find_tag('reco', last_recording_tag()));
    options.payload_sizes = {1000};
    play_more(options, 20, nullptr);
    EXPECT_EQ(get_recording_globals()->state, recording_state_idle);
    EXPECT_LE(get_recording_globals()->buffered_bytes, i16(RECORDING_BUFFER_SIZE));
    clear_error();
}

TEST_F(RecordingTest, the_default_names_come_from_inrf)
{
    // The string lists are loaded with each map.
    ASSERT_TRUE(start_test_game(scripted_setup({})));
    EXPECT_STREQ(get_default_recording_name(0), LAST_RECORDING_NAME);
    EXPECT_STREQ(get_default_recording_name(1), DEFAULT_SAVED_GAME_NAME);
    EXPECT_STREQ(get_default_recording_name(2), "Untitled Replay");
}

// The target has to exist before the copy: a tag is created, its subgroup looked up, and the last
// recording copied into it byte for byte. For a subgroup without a film, here 'none', the copy
// returns false.
TEST_F(RecordingTest, the_last_recording_is_copied_into_another_film)
{
    scripted_game_options options;
    options.ticks = 100;
    std::vector<u8> film = record(options);
    EXPECT_TRUE(any_recordings_exist());
    tag_handle copy = create_local_tag('reco', "kept film", RECORDING_VERSION);
    ASSERT_NE(copy, NONE);
    tag_info info;
    get_tag_info(copy, &info);
    EXPECT_TRUE(copy_last_recording_to_tag(info.subgroup_tag));
    EXPECT_EQ(read_tag_bytes('reco', info.subgroup_tag), film);
    EXPECT_FALSE(copy_last_recording_to_tag('none'));
}

} // namespace
