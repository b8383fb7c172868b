/*
 * Saves the commands of a running game to a tag as a film, and feeds a film or saved game back
 * into the incoming command queue. One state value says which is going on, and one buffer serves
 * both directions. A new film is staged first, written once its map has loaded, then extended
 * block by block as the buffer fills; stopping writes the last block and the final length.
 * Playback goes from opened to playing to all read, one block at a time. A film then ends as done,
 * while a saved game is copied into a new film that goes on recording.
 */
#include "core/recording.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>
#include <ctime>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/core_internal.h"
#include "core/game_data.h"
#include "core/saved_games.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "units/monster_initializers.h"

static const char *const SOURCE = "recording";

// Flags take four bytes, the byte count and the command count two each, in the order write_block
// fills them. Change this list together with the struct.
static constexpr i16 recording_block_header_descriptor[] = {-100, 1, -4, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<recording_block_header>(recording_block_header_descriptor));

// The time text is not swapped.
static constexpr auto recording_header_descriptor = byte_swap_join(1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4,
    BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, game_setup_descriptor,
    BYTE_SWAP_4, BYTE_SWAP_4, sizeof(recording_header::time_text));
static_assert(byte_swap_descriptor_covers<recording_header>(recording_header_descriptor));

// Bounds the initializer size a file may claim, so open_recording never allocates more than this
// for it.
static constexpr u32 MAXIMUM_INITIALIZER_SECTION_SIZE = MONSTER_INITIALIZER_SIZE * MAXIMUM_MONSTER_INITIALIZERS;

// Optional hook, skipped while null. It gets each command with its header in native byte order:
// false when the command is recorded, true when it is played back.
recording_command_trace_procedure recording_command_trace = nullptr;

// The buffer in here holds commands waiting to be written while recording, the block just read
// during playback, and the block being copied when a saved game goes on. These uses must not
// overlap.
static recording_globals recording = {};
// Set only once the buffer exists, so a failed allocation leaves initialize_recording free to be
// called again.
static bool recording_initialized = false;

// The latest command time read in this playback: a saved game goes on from
// it, behind the commands still waiting in the incoming queue.
static u32 highest_command_time = 0;

// Where the film being recorded ends, once it is known.
static struct {
    // While false, the length of the film is the game time at the last flush.
    bool known;
    // The first tick that is not recorded, and also the length written to the header.
    u32 tick;
} recording_end = {};

// Set by request_recording_snapshot and cleared by the next update_recording_snapshot, whether or
// not that one gets a picture.
static bool snapshot_requested = false;
// Owned here. It stays allocated after it has been written, until the next request disposes of it.
static u8 *pending_snapshot = nullptr;
static u32 pending_snapshot_size = 0;

recording_globals *recording_globals_block()
{
    return &recording;
}

const recording_globals *get_recording_globals()
{
    return &recording;
}

// An opened recording already counts as playing, although no commands are read until
// dispose_recording moves it on. A finished playback does not.
bool recording_is_not_playing()
{
    return recording.state == recording_state_idle || recording.state == recording_state_recording ||
           recording.state == recording_state_done;
}

// A four-character code as text for messages.
struct tag_text {
    // Four characters and the terminating zero.
    char text[5];
};
// Returned by value, so text_of(code).text can be passed straight to report_error: the temporary
// lives until that call is over.
static tag_text text_of(tag code)
{
    tag_text result;
    for (i32 i = 0; i < 4; i++) {
        // The first character sits in the highest byte: for 'reco' the shifts 24, 16, 8 and 0 give
        // r, e, c, o.
        char c = char(code >> (24 - 8 * i));
        result.text[i] = (c >= 32 && c < 127) ? c : '?';
    }
    result.text[4] = 0;
    return result;
}

// Reads a size while the bytes are still in file order, before any header is swapped: 0x01 0x20
// gives 288.
static u16 read_big_endian_u16(const u8 *bytes)
{
    return u16((u16(bytes[0]) << 8) | bytes[1]);
}

// ---------------------------------------------------------------- headers

void byte_swap_recording_block_header(recording_block_header *header)
{
    // Swapping twice gives the first value back, so the same call serves before a write and after
    // a read. Callers must keep track of which order a header is in.
    byte_swap_data("recording block header", header, sizeof(*header), 1, recording_block_header_descriptor);
}

void byte_swap_recording_header(recording_header *header)
{
    byte_swap_data("new game data", header, sizeof(*header), 1, recording_header_descriptor.data());
}

static void format_time_text(char *text, std::size_t size)
{
    // Clearing the whole field first leaves an empty text when the time cannot be converted, and
    // no stray bytes behind a short one.
    std::memset(text, 0, size);
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    char formatted[64] = {};
    if (localtime_r(&now, &local) && asctime_r(&local, formatted)) std::snprintf(text, size, "%s", formatted);
}

// Lays the sections out back to back behind the header. With sizes 100, 40 and 0 they start at H,
// H+100 and H+140, and the blocks at H+140, where H is the header size. It runs when a film is
// created, with length 0, and again at the last flush; the second call must pass the same sizes or
// the offsets would no longer match the data.
bool write_recording_header(tag_handle *handle, u16 origin, const game_setup *setup, u32 length,
    u32 initializer_size, u32 third_size, u32 saved_game_size)
{
    recording_header header;
    std::memset(&header, 0, sizeof(header));
    header.version = RECORDING_VERSION;
    header.origin = origin;
    header.length = length;
    header.saved_game_offset = RECORDING_HEADER_SIZE;
    header.saved_game_size = saved_game_size;
    header.initializer_offset = header.saved_game_offset + saved_game_size;
    header.initializer_size = initializer_size;
    header.third_offset = header.initializer_offset + initializer_size;
    header.third_size = third_size;
    header.first_block_offset = header.third_offset + third_size;
    // Without a setup the field stays zero from the memset above.
    if (setup) std::memcpy(&header.setup, setup, sizeof(header.setup));
    format_time_text(header.time_text, sizeof(header.time_text));
    // From here on the local header is in file order, so nothing may be read from it or set in it
    // any more.
    byte_swap_recording_header(&header);
    if (!handle || !tag_file_write(handle, 0, RECORDING_HEADER_SIZE, &header)) {
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write new game data to recording");
        return false;
    }
    return true;
}

// Gives the header back in native order. On failure its contents must not be used: a version that
// is too new is found only after the structure has been filled. Older versions are accepted.
bool read_recording_header(tag_handle handle, recording_header *header)
{
    const char *name = get_tag_name(handle);
    if (!name) name = "";
    if (!tag_file_read(handle, 0, RECORDING_HEADER_SIZE, header)) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't new game data from recording '%s'", name);
        return false;
    }
    byte_swap_recording_header(header);
    // The text comes from the file as it is, so the terminator is forced here.
    header->time_text[sizeof(header->time_text) - 1] = 0;
    if (header->version > RECORDING_VERSION) {
        report_error(error_file_read, SOURCE, __LINE__, "recording '%s' is not the latest version. (%d != %d)", name,
            i32(header->version), i32(RECORDING_VERSION));
        return false;
    }
    return true;
}

// Every section must lie inside the tag and before the blocks, and the
// initializers must be whole records that fit the initializer buffer.
static bool recording_sections_valid(tag_handle handle, const recording_header *header)
{
    tag_info info;
    if (!get_tag_info(handle, &info) || info.size < 0) return false;
    u64 tag_size = u64(info.size);
    u64 blocks = header->first_block_offset;
    const u32 sections[3][2] = {
        {header->saved_game_offset, header->saved_game_size},
        {header->initializer_offset, header->initializer_size},
        {header->third_offset, header->third_size},
    };
    // The blocks may start exactly at the end of the tag: that is a film with no block written
    // yet.
    bool valid = blocks >= RECORDING_HEADER_SIZE && blocks <= tag_size &&
                 header->initializer_size % MONSTER_INITIALIZER_SIZE == 0 &&
                 header->initializer_size <= MAXIMUM_INITIALIZER_SECTION_SIZE;
    for (const auto &section : sections) {
        // Added in 64 bits, because a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would come out as
        // 0x10 and pass the test against the start of the blocks.
        u64 end = u64(section[0]) + section[1];
        if (section[0] < RECORDING_HEADER_SIZE || end > blocks) valid = false;
    }
    if (!valid) {
        const char *name = get_tag_name(handle);
        report_error(error_data_corrupted, SOURCE, __LINE__, "recording '%s' has sections outside its data",
            name ? name : "");
    }
    return valid;
}

// ---------------------------------------------------------------- names and tags

const char *get_default_recording_name(i16 n)
{
    i16 list = get_string_list('inrf');
    // A list with fewer than three entries has no text for index 2 and up, so a fixed name stands
    // in. Index 0 is the name of the last recording.
    if (n >= 2 && string_list_count(list) < 3) return "Untitled Replay";
    return get_string_from_list(list, n);
}

const char *get_recording_name()
{
    tag_handle handle = find_tag(recording.group_tag, recording.subgroup_tag);
    const char *name = handle == NONE ? nullptr : get_tag_name(handle);
    // Gives an empty string rather than null when the tag is gone, so the result can go into a
    // message as it is.
    return name ? name : "";
}

// Looks the film up by its name, not by the subgroup tag in the globals, which may belong to
// another film or a saved game opened since.
static tag_handle find_last_recording()
{
    tag_info pattern;
    reset_tag_info(&pattern);
    std::snprintf(pattern.name, sizeof(pattern.name), "%s", get_default_recording_name(0));
    pattern.group_tag = 'reco';
    // Without a name the search would have only the group to go by, so it gives up instead.
    if (!pattern.name[0]) return NONE;
    tag_handle handle = NONE;
    return find_matching_tags(&pattern, &handle, 1) > 0 ? handle : NONE;
}

bool any_recordings_exist()
{
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'reco';
    // Only the number of matches matters here, so no array is passed for the handles.
    return find_matching_tags(&pattern, nullptr, -1) > 0;
}

static constexpr u32 COPY_CHUNK_SIZE = 65536;

// The destination tag must exist already and must not be the last recording itself. A failure
// midway leaves the destination partly overwritten.
bool copy_last_recording_to_tag(tag subgroup_tag)
{
    tag_handle source = find_last_recording();
    tag_handle destination = find_tag('reco', subgroup_tag);
    if (source == NONE || destination == NONE || source == destination) return false;
    tag_info info;
    if (!get_tag_info(source, &info) || info.size < 0) return false;
    u8 *buffer = static_cast<u8 *>(allocate_pointer(COPY_CHUNK_SIZE));
    if (!buffer) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate a buffer to copy the last recording");
        return false;
    }
    bool copied = true;
    for (u32 offset = 0; copied && offset < u32(info.size);) {
        // The last chunk is whatever remains: 150000 bytes go as 65536, 65536 and 18928.
        u32 chunk = u32(info.size) - offset < COPY_CHUNK_SIZE ? u32(info.size) - offset : COPY_CHUNK_SIZE;
        copied = tag_file_read(source, offset, chunk, buffer) && tag_file_write(&destination, offset, chunk, buffer);
        offset += chunk;
    }
    dispose_pointer(buffer);
    return copied;
}

// ---------------------------------------------------------------- recording

static void exit_handler()
{
    // Without this, a film still running at exit would lack its last block and its length. It does
    // nothing when no film is being recorded.
    stop_recording();
}

void initialize_recording()
{
    if (recording_initialized) return;
    u8 *buffer = static_cast<u8 *>(allocate_pointer(RECORDING_BUFFER_SIZE));
    if (!buffer) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate recording buffer");
        return;
    }
    // This clears every field, so the buffer has to be put back right after it.
    recording = {};
    recording.buffer = buffer;
    recording.state = recording_state_idle;
    recording.group_tag = 'reco';
    recording.subgroup_tag = NONE_TAG;
    recording_initialized = true;
    forget_saved_game();
    std::atexit(exit_handler);
}

// A new map's film waits until the map has loaded: until then the last
// recording stays as it was, so a map that fails to load does not wipe it.
static struct {
    bool staged;
    game_setup setup;
    // Owned by this struct until discard_staged_recording disposes of it, whether the film was
    // written or dropped.
    void *initializers;
    u32 initializer_size;
} new_recording = {};

static void discard_staged_recording()
{
    if (new_recording.initializers) dispose_pointer(new_recording.initializers);
    new_recording.initializers = nullptr;
    new_recording.initializer_size = 0;
    new_recording.staged = false;
}

void initialize_recording_for_new_map(const game_setup *setup)
{
    // An earlier staged film goes even if the new game turns out not to be recorded.
    discard_staged_recording();
    if (!setup || !recording_initialized) return;
    const new_game_parameter_data &head = setup->parameters.head;
    // Only network and local games are recorded. The early returns leave the state as it was,
    // which continue_recording_from_saved_game relies on to notice a refusal.
    if (head.game_kind != game_kind_network && head.game_kind != game_kind_local) return;
    if (head.game_kind == game_kind_local && head.mesh_tag == LAST_RECORDING_MESH_NOT_RECORDED) return;

    // The units carried over are the ones of this moment, whenever the film is written.
    std::memcpy(&new_recording.setup, setup, sizeof(new_recording.setup));
    get_monster_initializer_data(&new_recording.initializers, &new_recording.initializer_size, &head);
    if (!new_recording.initializers) new_recording.initializer_size = 0;
    new_recording.staged = true;
    // The end tick of the previous film must not cut this one short.
    recording_end = {};
    // Commands are buffered from now on, before the tag exists; create_staged_recording fills in
    // the real subgroup tag and file offset later.
    recording.state = recording_state_recording;
    recording.group_tag = 'reco';
    recording.subgroup_tag = NONE_TAG;
    recording.file_offset = 0;
    recording.buffered_bytes = 0;
    recording.buffered_commands = 0;
}

// Replaces the last recording with the staged one; false (and no longer
// recording) when it cannot be written.
static bool create_staged_recording()
{
    // Nothing staged means the film has been created already, so flush can call this every time.
    if (!new_recording.staged) return true;
    const game_setup *setup = &new_recording.setup;
    u32 initializer_size = new_recording.initializer_size;
    tag_handle handle = create_local_tag('reco', get_default_recording_name(0), RECORDING_VERSION);
    bool written = handle != NONE;
    if (!written) report_error(error_file_create, SOURCE, __LINE__, "couldn't create new recording");

    recording_header header;
    // The header is read back because write_recording_header swaps a copy of its own; the offsets
    // are needed here in native order.
    written = written &&
              write_recording_header(&handle, 0, setup, 0, initializer_size, 0, SAVED_GAME_SECTION_SIZE) &&
              read_recording_header(handle, &header);
    if (written) {
        saved_game_header blank_header;
        std::memset(&blank_header, 0, sizeof(blank_header));
        blank_header.snapshot_width = SNAPSHOT_WIDTH;
        blank_header.snapshot_height = SNAPSHOT_HEIGHT;
        byte_swap_saved_game_header(&blank_header);
        if (!tag_file_write(&handle, header.saved_game_offset, SAVED_GAME_HEADER_SIZE, &blank_header))
            report_error(error_file_write, SOURCE, __LINE__, "Unable to write the save game header header");
        // The blank snapshot lies past the end of the new file: a longer file
        // holds its zeros without 300 KB written at every new map.
        if (!tag_file_write_zeros(&handle, header.saved_game_offset + SAVED_GAME_HEADER_SIZE, SNAPSHOT_SIZE))
            report_error(error_file_write, SOURCE, __LINE__, "Unable to game snapshot");
        // Playback depends on the initializers, so failing to write them gives up the film, while
        // the blank saved game header and snapshot above only report an error.
        if (initializer_size &&
            !tag_file_write(&handle, header.initializer_offset, initializer_size, new_recording.initializers)) {
            report_error(error_file_write, SOURCE, __LINE__, "Unable to write the monster_initializers");
            written = false;
        }
    }
    // The staged data goes on success and on failure alike, so creation is tried once per staged
    // film.
    discard_staged_recording();
    if (!written) {
        recording.state = recording_state_idle;
        recording.buffered_bytes = 0;
        recording.buffered_commands = 0;
        return false;
    }

    tag_info info;
    get_tag_info(handle, &info);
    // Later flushes find the film again through this subgroup tag.
    recording.subgroup_tag = info.subgroup_tag;
    recording.file_offset = header.first_block_offset;
    return true;
}

// To be called once the map has loaded, as this is what replaces the last recording. A flush that
// comes earlier creates the film too.
bool begin_new_recording()
{
    return create_staged_recording();
}

void abandon_new_recording()
{
    // Once the film has been written it is no longer staged, and this leaves it running.
    if (!new_recording.staged) return;
    discard_staged_recording();
    recording.state = recording_state_idle;
    recording.buffered_bytes = 0;
    recording.buffered_commands = 0;
}

// Writes a block of the buffered commands at offset; the offset behind it, 0 on failure.
static u32 write_block(tag_handle *handle, u32 offset, bool last)
{
    // The buffer may be empty: the block is then just a header, which is enough to carry the last
    // flag.
    recording_block_header block = {last ? RECORDING_BLOCK_LAST : 0, u16(recording.buffered_bytes),
        recording.buffered_commands};
    byte_swap_recording_block_header(&block);
    if (!tag_file_write(handle, offset, sizeof(block), &block)) {
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write block header to recording");
        return 0;
    }
    offset += sizeof(block);
    u32 bytes = u32(recording.buffered_bytes);
    if (bytes && !tag_file_write(handle, offset, bytes, recording.buffer)) {
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write command data to recording");
        return 0;
    }
    // Blocks start behind the recording header, so a real end is never 0 and 0 can stand for
    // failure.
    return offset + bytes;
}

// Writes the buffered commands as a last block into the caller's tag. The buffer and the film's
// own offset stay untouched, so recording goes on and the same commands still reach the film.
u32 write_buffered_block(tag_handle *handle, u32 offset)
{
    if (!recording.buffer || !handle) return 0;
    return write_block(handle, offset, true);
}

// False when the block could not be written; the buffer then stays as it was.
static bool flush(bool last)
{
    if (!recording.buffer || !create_staged_recording()) return false;
    // An empty buffer needs no block in mid-film, but the last block is written even when empty,
    // since its flag tells playback where to stop.
    if (!last && recording.buffered_bytes == 0) return true;
    tag_handle handle = find_tag(recording.group_tag, recording.subgroup_tag);
    if (handle == NONE) {
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write block header to recording");
        return false;
    }
    // The offset moves only once the whole block is down, so a retry rewrites it in place.
    u32 end = write_block(&handle, recording.file_offset, last);
    if (!end) return false;
    recording.file_offset = end;
    // The length is known only now, so the header is written again over the first one. Origin,
    // setup and section sizes are passed back unchanged to keep the offsets where they were.
    if (last) {
        recording_header header;
        u32 length = game_globals ? game_globals->game_time : 0;
        if (recording_end.known) length = recording_end.tick;
        if (read_recording_header(handle, &header)) {
            write_recording_header(&handle, header.origin, &header.setup, length,
                header.initializer_size, header.third_size, header.saved_game_size);
        }
    }
    recording.buffered_bytes = 0;
    recording.buffered_commands = 0;
    return true;
}

void flush_recording_buffer(bool last)
{
    flush(last);
}

void stop_recording()
{
    // The state test makes a second call harmless, such as the one from the exit handler after a
    // normal stop.
    if (!recording_initialized || recording.state != recording_state_recording) return;
    flush(true);
    close_local_tag_file();
    recording.state = recording_state_idle;
}

// The first call after open_recording starts playback by turning opened into playing; the next one
// ends it. A film being recorded is closed properly instead.
void dispose_recording()
{
    switch (recording.state) {
    case recording_state_recording:
        stop_recording();
        break;
    case recording_state_opened:
        recording.state = recording_state_playing;
        break;
    case recording_state_idle:
    case recording_state_playing:
    case recording_state_all_read:
    case recording_state_done:
        recording.state = recording_state_idle;
        break;
    default:
        break;
    }
}

// Takes effect for commands recorded after this call and holds until the next new film is staged.
void end_recording_at(u32 tick)
{
    recording_end = {true, tick};
}

void record_command(const void *command)
{
    if (recording.state != recording_state_recording || !recording.buffer || !command) return;
    if (get_command_type(command) == empty_command) return;
    // The signed difference keeps the comparison right when the tick counter wraps. With an end of
    // 1000, a command at 999 gives -1 and is kept, one at 1000 gives 0 and is dropped.
    if (recording_end.known && i32(get_command_time(command) - recording_end.tick) >= 0) return;
    u32 size = get_command_size(command);
    if (size < COMMAND_HEADER_SIZE || size > RECORDING_BUFFER_SIZE) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "couldn't record a command of #%u bytes", size);
        return;
    }
    // A command is never split: when it does not fit, the buffer goes out as a block and the
    // command starts the next one.
    if (u32(recording.buffered_bytes) + size > RECORDING_BUFFER_SIZE) {
        // A film that cannot be written on ends at its last whole block.
        if (!flush(false)) {
            recording.state = recording_state_idle;
            return;
        }
    }
    u8 *copy = recording.buffer + recording.buffered_bytes;
    std::memcpy(copy, command, size);
    // The trace must come before the swap, since the buffer holds headers in file order.
    if (recording_command_trace) recording_command_trace(copy, false);
    byte_swap_command_header(copy);
    // The test above keeps the sum within RECORDING_BUFFER_SIZE, so that size must itself fit an
    // i16.
    recording.buffered_bytes = i16(recording.buffered_bytes + i16(size));
    recording.buffered_commands++;
}

// ---------------------------------------------------------------- playback

void adjust_game_setup_for_playback(game_setup *setup)
{
    new_game_parameter_data &head = setup->parameters.head;
    // Both flags depend on the original game kind and must be taken before it is replaced by film
    // below.
    recording.from_local_game = head.game_kind == game_kind_local ? 1 : 0;
    recording.keeps_local_player =
        (head.game_kind == game_kind_local || (head.parameter_flags & GAME_PARAMETER_CAMPAIGN)) ? 1 : 0;
    head.game_kind = game_kind_film;
    // Other network games are watched without a local player, so the index is cleared.
    if (!recording.keeps_local_player) {
        setup->local_player_index = -1;
        head.parameter_flags &= ~GAME_PARAMETER_FLAG_4;
    }
}

// Also true for network games with the campaign flag; is_local_game_playback is the narrower test.
bool is_single_player_playback()
{
    return recording.keeps_local_player != 0;
}

bool is_local_game_playback()
{
    return recording.from_local_game != 0;
}

// The caller's setup and the recording state change only after every check has passed, so a
// refused file leaves them alone. On success the state is opened, and dispose_recording must be
// called once before commands are read.
bool open_recording(tag subgroup_tag, game_setup *setup, bool is_film)
{
    if (!recording_initialized || !setup) return false;
    tag group = is_film ? 'reco' : 'save';
    tag_handle handle = find_tag(group, subgroup_tag);
    if (handle == NONE) {
        report_error(error_file_open, SOURCE, __LINE__, "couldn't open recording tag '%s'", text_of(subgroup_tag).text);
        return false;
    }
    recording_header header;
    if (!read_recording_header(handle, &header) || !recording_sections_valid(handle, &header)) return false;
    if (header.setup.player_count > u16(MAXIMUM_PLAYERS)) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "recording '%s' names #%d players",
            get_tag_name(handle), i32(header.setup.player_count));
        return false;
    }

    if (header.initializer_size) {
        void *initializers = allocate_pointer(header.initializer_size);
        if (!initializers) {
            report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate the monster_initializers");
            return false;
        }
        if (!tag_file_read(handle, header.initializer_offset, header.initializer_size, initializers)) {
            report_error(error_file_read, SOURCE, __LINE__, "couldn't read the monster_initializers");
            dispose_pointer(initializers);
            return false;
        }
        load_monster_initializers(initializers, header.initializer_size);
        dispose_pointer(initializers);
    } else {
        // Initializers left from an earlier game must not carry over into a film that has none.
        reset_monster_initializers();
    }

    std::memcpy(setup, &header.setup, sizeof(*setup));
    adjust_game_setup_for_playback(setup);
    recording.group_tag = group;
    recording.subgroup_tag = subgroup_tag;
    recording.state = recording_state_opened;
    recording.buffered_bytes = 0;
    recording.buffered_commands = 0;
    recording.file_offset = header.first_block_offset;
    recording.length = header.length;
    // No command has been read yet, so playback may not advance the command time until the first
    // block is in.
    recording.last_command_time = 0;
    highest_command_time = 0;
    return true;
}

static void end_playback()
{
    // Done rather than idle: every read failure ends here, and dispose_recording takes the state
    // back to idle.
    recording.state = recording_state_done;
}

// Checks a block's commands before any is handed on: exactly its command
// count, each of 8 bytes or more and within the block, nothing left over.
static bool block_commands_valid(const u8 *bytes, u32 byte_count, u32 command_count)
{
    u32 position = 0;
    for (u32 i = 0; i < command_count; i++) {
        u32 left = byte_count - position;
        // Tested before the size is read, so the read never passes the end of the block.
        if (left < COMMAND_HEADER_SIZE) return false;
        u32 size = read_big_endian_u16(bytes + position);
        // The lower bound also guarantees that the delivery loop in read_next_block moves forward
        // with each command.
        if (size < COMMAND_HEADER_SIZE || size > left) return false;
        position += size;
    }
    return position == byte_count;
}

// Walks the tag without touching the playback state or the queue. The header may be null when the
// caller has no use for it; otherwise it is filled in native order.
bool recording_file_is_whole(tag_handle handle, recording_header *header)
{
    recording_header scratch;
    if (!header) header = &scratch;
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size < 0) return false;
    if (!read_recording_header(handle, header) || !recording_sections_valid(handle, header)) return false;
    const char *name = get_tag_name(handle);
    if (!name) name = "";
    if (header->setup.player_count > u16(MAXIMUM_PLAYERS)) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "recording '%s' names #%d players", name,
            i32(header->setup.player_count));
        return false;
    }
    // Every block as playback will read it. A film whose game never ended
    // has no last block: its blocks then run exactly to the end of the tag.
    const u64 tag_size = u64(info.size);
    std::vector<u8> bytes(RECORDING_BUFFER_SIZE);
    // The offset is 64 bits wide so that adding a block size cannot wrap. A tag with no blocks
    // skips the loop and counts as whole.
    for (u64 offset = header->first_block_offset; offset < tag_size;) {
        recording_block_header block;
        if (offset + RECORDING_BLOCK_HEADER_SIZE > tag_size ||
            !tag_file_read(handle, u32(offset), sizeof(block), &block)) {
            report_error(error_data_corrupted, SOURCE, __LINE__, "recording '%s' ends inside a block header", name);
            return false;
        }
        byte_swap_recording_block_header(&block);
        offset += RECORDING_BLOCK_HEADER_SIZE;
        // The order matters: the size is checked against the buffer before the read, and the
        // commands are checked only once read.
        if (block.byte_count > RECORDING_BUFFER_SIZE || offset + block.byte_count > tag_size ||
            !tag_file_read(handle, u32(offset), block.byte_count, bytes.data()) ||
            !block_commands_valid(bytes.data(), block.byte_count, block.command_count)) {
            report_error(error_data_corrupted, SOURCE, __LINE__, "recording '%s' holds a malformed block at 0x%x",
                name, u32(offset - RECORDING_BLOCK_HEADER_SIZE));
            return false;
        }
        offset += block.byte_count;
        // Whatever follows the last block is ignored, as it is in playback.
        if (block.flags & RECORDING_BLOCK_LAST) break;
    }
    return true;
}

// Reads the block at the file offset into the incoming queue.
static void read_next_block()
{
    const char *name = get_recording_name();
    tag_handle handle = find_tag(recording.group_tag, recording.subgroup_tag);
    recording_block_header block;
    if (handle == NONE || !tag_file_read(handle, recording.file_offset, sizeof(block), &block)) {
        report_error(error_file_read, SOURCE, __LINE__,
            "couldn't read block header from replay '%s' offset: 0x%x size to read: %d size got: %d", name,
            recording.file_offset, 8, 8);
        end_playback();
        return;
    }
    byte_swap_recording_block_header(&block);
    if (block.byte_count > RECORDING_BUFFER_SIZE) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "replay '%s' holds a block of #%d bytes", name,
            i32(block.byte_count));
        end_playback();
        return;
    }
    u32 offset = recording.file_offset + RECORDING_BLOCK_HEADER_SIZE;
    if (!tag_file_read(handle, offset, block.byte_count, recording.buffer)) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read command data from replay '%s'", name);
        end_playback();
        return;
    }
    // Checked as a whole before the first command is delivered, so a malformed block adds nothing
    // to the queue.
    if (!block_commands_valid(recording.buffer, block.byte_count, block.command_count)) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "replay '%s' holds a malformed block at offset 0x%x",
            name, recording.file_offset);
        end_playback();
        return;
    }
    for (u32 position = 0; position < block.byte_count;) {
        u8 *command = recording.buffer + position;
        // The header must be swapped before the time and size are taken from it; the size then
        // leads to the next command.
        byte_swap_command_header(command);
        if (recording_command_trace) recording_command_trace(command, true);
        receive_command(command);
        u32 time = get_command_time(command);
        if (time > recording.last_command_time) recording.last_command_time = time;
        // Kept apart from last_command_time, which is replaced by the film's length once the last
        // block is read.
        if (time > highest_command_time) highest_command_time = time;
        position += get_command_size(command);
    }
    // Moves on only after the whole block has been delivered.
    recording.file_offset = offset + block.byte_count;
    if (block.flags & RECORDING_BLOCK_LAST) {
        // A saved game runs straight to its length, so a length far beyond its last command is
        // refused. Were the allowance 100 and the last command at tick 500, 600 would pass and 601
        // would not. The sum is 64 bits wide so that it cannot wrap.
        if (recording.group_tag == 'save' &&
            u64(recording.length) > u64(highest_command_time) + SAVED_GAME_TICKS_AFTER_LAST_COMMAND) {
            report_error(error_data_corrupted, SOURCE, __LINE__,
                "saved game '%s' claims #%u ticks but its last command is at tick #%u", name, recording.length,
                highest_command_time);
            end_playback();
            return;
        }
        recording.state = recording_state_all_read;
        // Lets the game run past the final command up to the recorded length.
        recording.last_command_time = recording.length;
    }
}

// Moves the command time forward, reads at most one block, and handles the end of the recording.
// The order counts: a block read now raises the limit for the next call, and a last block read now
// can finish the playback at once.
void read_recording_commands(i16 ticks)
{
    game_data *game = game_globals;
    if (!game) return;
    bool reading = recording.state == recording_state_playing || recording.state == recording_state_all_read;
    bool saved_game = reading && recording.group_tag == 'save';

    // Ticks run only as far as commands have been read; the command time never goes back.
    u32 command_time = game->command_time;
    // A saved game ignores the ticks asked for and jumps as far as its commands reach, but not
    // past its length.
    if (saved_game) {
        command_time = recording.last_command_time < recording.length ? recording.last_command_time : recording.length;
    } else {
        if (ticks > 0) command_time += u32(ticks);
        // At command time 100 with 5 ticks asked for, a last command at 103 gives 103, and one at
        // 110 gives 105. The limit is dropped once every block has been read.
        if (recording.state == recording_state_playing && i32(command_time - recording.last_command_time) > 0)
            command_time = recording.last_command_time;
    }
    if (i32(command_time - game->command_time) > 0) game->command_time = command_time;

    if (recording.state == recording_state_playing) {
        // A block can fill the whole buffer, so that much room must be free before one is read.
        if (get_incoming_command_space() >= RECORDING_BUFFER_SIZE) {
            read_next_block();
        } else if (i32(game->game_time - game->command_time) >= 0) {
            // The queue is full of commands waiting for this tick: let it run.
            game->command_time = game->game_time + 1;
        }
    }

    // Reading everything is not the end: the game must first have run through the recorded length.
    if (recording.state == recording_state_all_read && i32(game->game_time - recording.length) >= 0) {
        if (recording.group_tag == 'save') {
            recording.state = continue_recording_from_saved_game() ? recording_state_recording : recording_state_idle;
            // Orders given before the save may still wait in the queue, stamped
            // beyond its length: new orders are stamped after them, as they
            // would have been in the saved game, so none runs late.
            if (i32(highest_command_time - game->command_time) > 0) game->command_time = highest_command_time;
        } else {
            recording.state = recording_state_done;
        }
    }
}

// Makes a new last recording from the saved game's setup, copies its blocks over, and leaves the
// film open for more. The saved tag is looked up first, because creating the film replaces the
// subgroup tag in the globals. Failures after the state is set to idle leave nothing recording.
bool continue_recording_from_saved_game()
{
    tag_handle saved = find_tag('save', recording.subgroup_tag);
    if (saved == NONE) {
        report_error(error_file_general, SOURCE, __LINE__,
            "Unable to duplicate the current recording into last recording!");
        return false;
    }
    recording_header saved_header;
    if (!read_recording_header(saved, &saved_header)) {
        report_error(error_file_read, SOURCE, __LINE__, "Unable to read the current recording header (%s:%s)!",
            text_of('save').text, text_of(recording.subgroup_tag).text);
        return false;
    }
    if (!recording_sections_valid(saved, &saved_header)) return false;

    // initialize_recording_for_new_map sets the state to recording only if it accepts the setup,
    // so starting from idle makes the test below meaningful.
    recording.state = recording_state_idle;
    game_setup setup = saved_header.setup;
    // Set because only local and network setups are accepted for recording.
    setup.parameters.head.game_kind = game_kind_local;
    initialize_recording_for_new_map(&setup);
    if (recording.state != recording_state_recording || !begin_new_recording()) return false;
    recording.state = recording_state_idle;  // nothing is recorded until the copy is whole

    tag_handle last = find_tag('reco', recording.subgroup_tag);
    if (last == NONE) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read tag header for last recording");
        return false;
    }
    recording_header last_header;
    if (!read_recording_header(last, &last_header)) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read new recording header!");
        return false;
    }

    // The two offsets are tracked separately, since the sections before the blocks may differ in
    // size between the tags.
    u32 from = saved_header.first_block_offset;
    u32 to = last_header.first_block_offset;
    for (;;) {
        recording_block_header block;
        if (!tag_file_read(saved, from, sizeof(block), &block)) {
            report_error(error_file_read, SOURCE, __LINE__, "couldn't read block header from last recording");
            return false;
        }
        byte_swap_recording_block_header(&block);
        bool was_last = (block.flags & RECORDING_BLOCK_LAST) != 0;
        // The flag is remembered and then removed: left in place, it would end a later playback
        // where the saved game stopped, before the newly recorded blocks.
        block.flags &= ~RECORDING_BLOCK_LAST;
        u32 bytes = block.byte_count;
        if (bytes > RECORDING_BUFFER_SIZE) {
            report_error(error_data_corrupted, SOURCE, __LINE__, "the saved game holds a block of #%u bytes", bytes);
            return false;
        }
        // Swapped back to file order after the change. The commands below are copied as raw bytes
        // and need no swapping.
        byte_swap_recording_block_header(&block);
        if (!tag_file_write(&last, to, sizeof(block), &block)) {
            report_error(error_file_write, SOURCE, __LINE__, "couldn't write block header to last recording");
            return false;
        }
        // The recording buffer serves as scratch space here, which is why its counters are reset
        // after the loop.
        if (!tag_file_read(saved, from + RECORDING_BLOCK_HEADER_SIZE, bytes, recording.buffer)) {
            report_error(error_file_read, SOURCE, __LINE__, "couldn't read commands from last recording");
            return false;
        }
        if (!tag_file_write(&last, to + RECORDING_BLOCK_HEADER_SIZE, bytes, recording.buffer)) {
            report_error(error_file_write, SOURCE, __LINE__, "couldn't write commands to last recording");
            return false;
        }
        from += RECORDING_BLOCK_HEADER_SIZE + bytes;
        to += RECORDING_BLOCK_HEADER_SIZE + bytes;
        // This is the only successful way out; a saved game without a last block ends in a failed
        // header read instead.
        if (was_last) break;
    }
    // New blocks are appended right behind the copied ones.
    recording.file_offset = to;
    recording.buffered_bytes = 0;
    recording.buffered_commands = 0;
    recording.state = recording_state_recording;
    return true;
}

// ---------------------------------------------------------------- snapshots

void request_recording_snapshot()
{
    // A new request drops the previous picture. The next one is taken later, by
    // update_recording_snapshot.
    if (pending_snapshot) dispose_pointer(pending_snapshot);
    pending_snapshot = nullptr;
    pending_snapshot_size = 0;
    snapshot_requested = true;
}

void update_recording_snapshot()
{
    if (!snapshot_requested) return;
    // Cleared before the attempt, so a failure is not repeated on each update.
    snapshot_requested = false;
    u16 format = 0;
    pending_snapshot = take_game_snapshot(SNAPSHOT_WIDTH, SNAPSHOT_HEIGHT, &pending_snapshot_size, &format);
    if (!pending_snapshot) return;
    tag_handle handle = find_last_recording();
    recording_header header;
    if (handle == NONE || !read_recording_header(handle, &header)) return;
    // The picture must fit the section reserved behind the saved game header, or it would run into
    // the initializers and blocks that follow.
    if (header.saved_game_size < SAVED_GAME_HEADER_SIZE + pending_snapshot_size ||
        !tag_file_write(&handle, header.saved_game_offset + SAVED_GAME_HEADER_SIZE, pending_snapshot_size,
            pending_snapshot)) {
        report_error(error_file_write, SOURCE, __LINE__, "Unable to game snapshot");
    }
}
