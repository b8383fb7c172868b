/*
 * Runs whole games from a script and replays the films they leave, in this process or in a second
 * one. The first set-up writes the tags and starts the program; after that, games begin through
 * start_test_game, whether their setup comes from options or from an opened recording. play_more
 * drives a scripted game frame by frame, with command bytes that follow from a shared counter. The
 * last two functions are the ends of one exchange: the parent puts a film into a folder, and the
 * child replays it and leaves its digests there.
 */
#include "support/scripted_game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/commands.h"
#include "core/recording.h"
#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "support/program_runner.h"

namespace {

scripted_game_folder *environment_folder = nullptr;
// Counts the commands built since the game began; start_test_game sets it to zero, so games with
// the same options send the same bytes.
u32 command_counter = 0;

void send_scripted_command(u16 payload_size)
{
    alignas(8) u8 buffer[COMMAND_BUFFER_SIZE];
    u8 payload[COMMAND_BUFFER_SIZE];
    // Successive commands differ: the third (counter 2) with size 4 carries 14, 15, 16, 17. The
    // size must not exceed COMMAND_BUFFER_SIZE, the length of this array.
    for (u32 i = 0; i < payload_size; i++) payload[i] = u8(command_counter * 7 + i);
    command_counter++;
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), overhead_map_mark_command);
    if (payload_size) append_command_data(&writer, payload_size, payload, nullptr);
    if (!writer.failed) send_command(buffer);
}

} // namespace

scripted_game_folder::scripted_game_folder()
{
    folder = std::make_unique<temporary_tag_folder>("kest-recording");
    folder->mount();
    std::string failure;
    if (!write_scripted_game_tags(folder->root, &failure) || !start_program_for_scripted_games(folder->root, &failure))
        ADD_FAILURE() << failure << "\n" << folder->log();
    environment_folder = this;
}

scripted_game_folder::~scripted_game_folder()
{
    environment_folder = nullptr;
}

void set_up_scripted_games()
{
    static scripted_game_folder *folder = nullptr;
    if (!folder) {
        // The folder lives as long as the program and goes after the exit
        // handlers that the program's start-up registers (they write to it).
        std::atexit([] { delete folder; });
        // Exit handlers run in reverse order of registration, so this construction, which starts
        // the program, must come after the atexit call above.
        folder = new scripted_game_folder();
    }
    clear_error();
}

void tear_down_scripted_games()
{
    // The game ends first, so that an error left by its ending is cleared too.
    end_scripted_game();
    clear_error();
}

game_setup scripted_setup(const scripted_game_options &options)
{
    return make_scripted_setup(options.kind, options.mesh, options.seed, options.players, options.local_player);
}

bool start_test_game(const game_setup &setup)
{
    std::string failure;
    command_counter = 0;
    if (start_scripted_game(setup, &failure) == scripted_game_started) return true;
    ADD_FAILURE() << "the scripted game did not start as its setup says: " << failure;
    return false;
}

void play_more(const scripted_game_options &options, u32 ticks, game_trace *trace)
{
    trace_scope scope(trace);
    game_globals->speed_index = options.speed;
    u32 end = game_globals->game_time + ticks;
    size_t next = 0;
    // The frame limit ends the loop when game time stands still: 600 ticks allow 2500 frames. A
    // normal return therefore does not prove that all the ticks were played.
    for (u32 frames = 0; game_globals->game_time < end && frames < ticks * 4 + 100; frames++) {
        for (i32 i = 0; i < options.per_frame && !options.payload_sizes.empty(); i++) {
            // With two commands per frame, the default sizes go out as 4 and 40, then 300 and 12.
            // The cycle starts anew with each call, while command_counter runs on.
            send_scripted_command(options.payload_sizes[next % options.payload_sizes.size()]);
            next++;
        }
        play_frame(1);
    }
}

game_trace play_scripted_game(const scripted_game_options &options)
{
    game_trace trace;
    if (!start_test_game(scripted_setup(options))) return trace;
    play_more(options, options.stop_after ? options.stop_after : options.ticks, &trace);
    if (!options.stop_after) stop_recording();
    return trace;
}

bool replay(tag subgroup, bool is_film, game_trace *trace, u16 speed, u32 extra_ticks)
{
    game_setup setup;
    if (!open_recording(subgroup, &setup, is_film)) return false;
    if (!start_test_game(setup)) return false;
    trace_scope scope(trace);
    play_recording_to_end(is_film, speed, extra_ticks);
    return true;
}

void write_tag_bytes(tag group, tag subgroup, const std::vector<u8> &bytes)
{
    // The tag must already exist, because its name is taken from here for the replacement.
    tag_handle handle = find_tag(group, subgroup);
    tag_info info;
    get_tag_info(handle, &info);
    std::string name = info.name;
    // A tag of the same name is replaced and keeps its subgroup tag.
    handle = create_local_tag(group, name.c_str(), 3);
    if (!bytes.empty()) tag_file_write(&handle, 0, u32(bytes.size()), bytes.data());
}

u32 big_endian_u32(const std::vector<u8> &bytes, u32 offset)
{
    return u32(bytes[offset]) << 24 | u32(bytes[offset + 1]) << 16 | u32(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

u16 big_endian_u16(const std::vector<u8> &bytes, u32 offset)
{
    return u16(bytes[offset] << 8 | bytes[offset + 1]);
}

void put_big_endian_u32(std::vector<u8> &bytes, u32 offset, u32 value)
{
    // The shifts are 24, 16, 8 and 0, so 0x01234567 is stored as 01 23 45 67.
    for (u32 i = 0; i < 4; i++) bytes[offset + i] = u8(value >> (24 - 8 * i));
}

void put_big_endian_u16(std::vector<u8> &bytes, u32 offset, u16 value)
{
    bytes[offset] = u8(value >> 8);
    bytes[offset + 1] = u8(value);
}

std::vector<tick_digest> replay_in_second_process(tag film, const char *variable, const char *child_case,
    const std::string &environment)
{
    const std::string folder = make_temporary_folder("kest-second-process");
    const std::vector<u8> bytes = read_tag_bytes('reco', film);
    {
        // The inner block closes the stream, so the film is fully written before the child opens
        // it.
        std::ofstream out(folder + "/film", std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = (environment.empty() ? "" : environment + " ") + variable + "='" + folder + "' '" +
                                program + "' --gtest_filter=" + child_case + " > '" + folder + "/output' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // The digests must be read before the folder is removed.
    std::vector<tick_digest> digests = read_digest_file(folder + "/digests");
    remove_folder(folder);
    return digests;
}

void replay_film_of_first_process(const std::string &folder)
{
    std::ifstream in(folder + "/film", std::ios::binary);
    const std::vector<u8> film((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(film.size(), RECORDING_HEADER_SIZE);
    tag_handle handle = create_local_tag('reco', "second process film", RECORDING_VERSION);
    ASSERT_NE(handle, NONE);
    ASSERT_TRUE(tag_file_write(&handle, 0, u32(film.size()), film.data()));
    tag_info info;
    get_tag_info(handle, &info);
    // The film's length in ticks is at offset 8, so bytes 00 00 02 58 mean 600. Digests from that
    // tick on are left out below.
    const u32 length = big_endian_u32(film, 8);
    game_trace replayed;
    ASSERT_TRUE(replay(info.subgroup_tag, true, &replayed));
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    EXPECT_TRUE(write_digest_file(folder + "/digests", ticks_before(replayed, length)));
}
