/*
 * Saves the running game into a 'save' tag and loads it back. A save brings the current film up to
 * date, takes a snapshot, gets a tag from the save screen or by name, and then writes the
 * recording header, the saved-game header, the pixels, the film's data and the commands still in
 * the buffer. A load checks both headers, hands the tag to open_recording for playback and returns
 * the camera, difficulty and console history as extras. Both directions share the recorder's
 * global block, whose saved_game_tag and name remember the last saved game for the next save or
 * reload. Screens, camera and console are reached through simulation hooks, so an empty hook gives
 * a neutral answer.
 */
#include "core/saved_games.h"

#include <cstdio>
#include <cstring>

#include "core/core_internal.h"
#include "core/game_data.h"
#include "core/recording.h"
#include "core/simulation_hooks.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "world/mesh.h"

static const char *const SOURCE = "saved_games";

// The entries follow the fields of saved_game_header in order, padding and history text included.
// A change to the struct needs the matching change here, or the fields behind it are swapped at
// the wrong places.
static constexpr i16 saved_game_header_descriptor[] = {-100, 1, -2, -2, -4, -4, -2, 2, -2, 2, -4,
    -100, CONSOLE_HISTORY_ENTRIES, -2, CONSOLE_HISTORY_TEXT_SIZE, -101, -2, 2, -2, 2, -101};
static_assert(byte_swap_descriptor_covers<saved_game_header>(saved_game_header_descriptor));

static constexpr u32 COPY_CHUNK_SIZE = 65536;
static constexpr u16 MAXIMUM_DIFFICULTY_LEVEL = 4;

void byte_swap_saved_game_header(saved_game_header *header)
{
    byte_swap_data("saved game header", header, sizeof(*header), 1, saved_game_header_descriptor);
}

// Reverses the four bytes of each pixel in place, so 11 22 33 44 becomes 44 33 22 11, and a second
// call restores the first order. The buffer must hold width × height × 4 bytes: 307200 for 320 ×
// 240.
void byte_swap_snapshot_pixels(void *pixels, u16 width, u16 height)
{
    if (!pixels) return;
    u8 *bytes = static_cast<u8 *>(pixels);
    u32 count = u32(width) * height;
    for (u32 i = 0; i < count; i++, bytes += 4) {
        u8 a = bytes[0], b = bytes[1];
        bytes[0] = bytes[3];
        bytes[1] = bytes[2];
        bytes[2] = b;
        bytes[3] = a;
    }
}

// The pixels come back already swapped into their stored order, ready to be written to a tag. A
// zero width or height gives null like a failed allocation; size is then 0 and format is left
// untouched.
u8 *take_game_snapshot(u16 width, u16 height, u32 *size, u16 *format)
{
    u32 bytes = u32(width) * 4 * height;
    u8 *pixels = bytes ? static_cast<u8 *>(allocate_pointer(bytes)) : nullptr;
    if (size) *size = pixels ? bytes : 0;
    if (!pixels) return nullptr;
    u16 pixel_format = 0;
    run_hook(&simulation_hooks::screen_snapshot, pixels, width, height, &pixel_format);
    if (format) *format = pixel_format;
    byte_swap_snapshot_pixels(pixels, width, height);
    return pixels;
}

// The null test comes first because game_globals is read right after it. Both save entry points
// ask this before they touch the film.
bool game_can_be_saved()
{
    return game_globals && game_globals->game_kind == game_kind_local &&
           get_loaded_mesh_tag() != LAST_RECORDING_MESH_NOT_RECORDED;
}

// With the tag gone, load_last_saved_game finds nothing to reload; with the name empty, save_game
// proposes the default name again.
void forget_saved_game()
{
    recording_globals *recording = recording_globals_block();
    recording->saved_game_tag = NONE_TAG;
    recording->name[0] = 0;
}

// The header and the saved-game header of a recording, both checked; the
// history count is kept to 10 and every text ends within its entry.
static bool read_saved_game_headers(tag_handle handle, recording_header *header, saved_game_header *saved)
{
    if (!read_recording_header(handle, header)) return false;
    tag_info info;
    // The sum is made in 64 bits because both numbers come from the file. In 32 bits an offset of
    // 4294967280 plus 2612 would wrap to 2596 and pass as lying inside the tag.
    if (!get_tag_info(handle, &info) || header->saved_game_size < SAVED_GAME_HEADER_SIZE ||
        u64(header->saved_game_offset) + header->saved_game_size > u64(u32(info.size))) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "saved game '%s' has no room for its header",
            get_tag_name(handle));
        return false;
    }
    if (!tag_file_read(handle, header->saved_game_offset, sizeof(*saved), saved)) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read save game header");
        return false;
    }
    // The swap must come before the count is limited: on a little-endian machine a stored count of
    // 10 would otherwise read as 2560.
    byte_swap_saved_game_header(saved);
    if (saved->history_count > CONSOLE_HISTORY_ENTRIES) saved->history_count = CONSOLE_HISTORY_ENTRIES;
    for (console_history_entry &entry : saved->history) entry.text[CONSOLE_HISTORY_TEXT_SIZE - 1] = 0;
    return true;
}

// Both headers are checked before open_recording is called, so a tag with a bad head is refused
// before playback is set up. The remembered tag and name change only after the recording has
// opened, and extras is not written on failure.
bool open_saved_game(tag_handle handle, game_setup *setup, saved_game_extras *extras)
{
    recording_header header;
    saved_game_header saved;
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || !read_saved_game_headers(handle, &header, &saved))
        return false;
    if (!open_recording(info.subgroup_tag, setup, false)) return false;

    recording_globals *recording = recording_globals_block();
    recording->saved_game_tag = info.subgroup_tag;
    std::snprintf(recording->name, sizeof(recording->name), "%s", info.name);
    if (extras) {
        std::memset(extras, 0, sizeof(*extras));
        extras->recording_length = header.length;
        extras->observer_x = i32(saved.observer_x);
        extras->observer_y = i32(saved.observer_y);
        extras->observer_facing = saved.observer_facing;
        extras->observer_zoom = i32(saved.observer_zoom);
        // It becomes the difficulty preference: only the levels the game knows.
        extras->difficulty_level = i16(saved.difficulty_level > MAXIMUM_DIFFICULTY_LEVEL ? MAXIMUM_DIFFICULTY_LEVEL
                                                                                       : saved.difficulty_level);
        std::memcpy(extras->history, saved.history, sizeof(extras->history));
        extras->history_count = i16(saved.history_count);
        // The newest line is the last one counted: with a count of 3 it is entry 2. With no
        // history the text stays empty from the memset above. Copying the whole entry is enough,
        // as its last byte was set to zero when the header was read.
        if (saved.history_count)
            std::memcpy(extras->console_text, saved.history[saved.history_count - 1].text, CONSOLE_HISTORY_TEXT_SIZE);
    }
    return true;
}

// The pixels are returned in stored byte order, without a swap. The pointer alone tells success:
// width and height are filled in before the buffer is allocated and read, so they may be set
// although null comes back.
u8 *read_saved_game_snapshot(tag_handle handle, u16 *width, u16 *height, u16 *format)
{
    if (width) *width = 0;
    if (height) *height = 0;
    recording_header header;
    saved_game_header saved;
    if (handle == NONE || !read_saved_game_headers(handle, &header, &saved)) return nullptr;
    // Only a picture the size of a snapshot or smaller is believed.
    if (saved.snapshot_width == 0 || saved.snapshot_height == 0 || saved.snapshot_width > SNAPSHOT_WIDTH ||
        saved.snapshot_height > SNAPSHOT_HEIGHT)
        return nullptr;
    // The limits above keep this at 307200 bytes or less, so the product cannot overflow.
    u32 size = u32(saved.snapshot_width) * saved.snapshot_height * 4;
    // The pixels must lie inside the saved-game section, not in the sections behind it.
    if (u64(SAVED_GAME_HEADER_SIZE) + size > header.saved_game_size) return nullptr;
    if (width) *width = saved.snapshot_width;
    if (height) *height = saved.snapshot_height;
    if (format) *format = saved.snapshot_format;
    u8 *pixels = static_cast<u8 *>(allocate_pointer(size));
    if (!pixels) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "Unable to allocate buffer for snapshot");
        return nullptr;
    }
    if (!tag_file_read(handle, header.saved_game_offset + SAVED_GAME_HEADER_SIZE, size, pixels)) {
        report_error(error_file_read, SOURCE, __LINE__, "unable to read the snapshot from the save game file");
        dispose_pointer(pixels);
        return nullptr;
    }
    return pixels;
}

// The remembered tag is looked up and its header read anew on each call with a real mesh tag, so a
// saved game that has since gone answers false. With NONE_TAG no file is looked at.
bool saved_game_is_on_mesh(tag mesh_tag)
{
    const recording_globals *recording = recording_globals_block();
    if (mesh_tag == NONE_TAG) return recording->saved_game_tag != NONE_TAG;
    if (recording->saved_game_tag == NONE_TAG) return false;
    tag_handle handle = find_tag('save', recording->saved_game_tag);
    recording_header header;
    return handle != NONE && read_recording_header(handle, &header) &&
           header.setup.parameters.head.mesh_tag == mesh_tag;
}

// Copies from..end of the current recording to the save tag at `to`.
static bool copy_recording_data(tag_handle current, u32 from, u32 end, tag_handle *save, u32 to)
{
    u8 *buffer = static_cast<u8 *>(allocate_pointer(COPY_CHUNK_SIZE));
    if (!buffer) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "Unable to allocate buffer for save game");
        return false;
    }
    bool copied = true;
    while (copied && from < end) {
        // The last chunk is whatever remains: 150000 bytes go as 65536, 65536 and 18928. An empty
        // range copies nothing and succeeds.
        u32 chunk = end - from < COPY_CHUNK_SIZE ? end - from : COPY_CHUNK_SIZE;
        if (!tag_file_read(current, from, chunk, buffer)) {
            report_error(error_file_read, SOURCE, __LINE__, "Unable to read the current recording for the save");
            copied = false;
        } else if (!tag_file_write(save, to, chunk, buffer)) {
            report_error(error_file_write, SOURCE, __LINE__, "Unable to write the recording up to this point");
            copied = false;
        }
        from += chunk;
        to += chunk;
    }
    dispose_pointer(buffer);
    return copied;
}

// Everything a save needs before the name is asked for: the film brought up
// to date and the snapshot. The current recording tag, or NONE (reported).
static tag_handle prepare_save(u8 **snapshot, u32 *snapshot_size, u16 *format)
{
    *snapshot = nullptr;
    recording_globals *recording = recording_globals_block();
    // A game being played has its film; one not yet written is written now.
    if (recording->state == recording_state_recording) begin_new_recording();
    tag_handle current = recording->state == recording_state_recording
                             ? find_tag(recording->group_tag, recording->subgroup_tag)
                             : tag_handle(NONE);
    if (current == NONE) {
        report_error(error_file_read, SOURCE, __LINE__, "Unable to read the current recording tag");
        return NONE;
    }
    *snapshot = take_game_snapshot(SNAPSHOT_WIDTH, SNAPSHOT_HEIGHT, snapshot_size, format);
    if (!*snapshot) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "Unable to allocate the snapshot");
        return NONE;
    }
    return current;
}

// Writes the running game into the saved game `save` (made for it, empty):
// the headers, the snapshot and the film up to the last tick.
static bool write_saved_game(tag_handle current, tag_handle save, const u8 *snapshot, u32 snapshot_size, u16 format)
{
    recording_globals *recording = recording_globals_block();
    if (save == NONE) {
        report_error(error_file_read, SOURCE, __LINE__, "Unable to read the current recording header");
        return false;
    }
    const char *name = get_tag_name(save);
    // The name is stored before anything is written, so it is the next default name even if a
    // later step fails.
    std::snprintf(recording->name, sizeof(recording->name), "%s", name ? name : "");

    saved_game_header header;
    // Clearing the whole header keeps stray memory out of the file, since the padding and the
    // unused history entries are written too.
    std::memset(&header, 0, sizeof(header));
    header.snapshot_width = SNAPSHOT_WIDTH;
    header.snapshot_height = SNAPSHOT_HEIGHT;
    observer_position observer = {};
    run_hook(&simulation_hooks::observer_place, &observer);
    header.observer_x = u32(observer.x);
    header.observer_y = u32(observer.y);
    header.observer_facing = observer.facing;
    header.snapshot_format = format;
    header.observer_zoom = u32(run_hook(&simulation_hooks::observer_zoom));
    i16 history_count = 0;
    run_hook(&simulation_hooks::console_message_history, header.history, &history_count);
    // The count is brought into 0..10 before it becomes unsigned; -1 would otherwise be stored as
    // 65535.
    if (history_count < 0) history_count = 0;
    if (history_count > CONSOLE_HISTORY_ENTRIES) history_count = CONSOLE_HISTORY_ENTRIES;
    header.history_count = u16(history_count);
    header.difficulty_level = u16(game_globals->difficulty_level);

    recording_header current_header;
    if (!read_recording_header(current, &current_header)) return false;
    // The setup and the section sizes are taken over from the running film, while the length is
    // the current game time. The saved-game section is sized for the header and the pixels
    // together, 2612 + 307200 = 309812 bytes.
    if (!write_recording_header(&save, 1, &current_header.setup, game_globals->game_time,
            current_header.initializer_size, current_header.third_size, SAVED_GAME_HEADER_SIZE + snapshot_size)) {
        report_error(error_file_write, SOURCE, __LINE__, "Unable to write the new recording header");
        return false;
    }
    recording_header new_header;
    // The header is read back to learn where the sections of the new tag lie; the writes below
    // depend on these offsets.
    if (!read_recording_header(save, &new_header)) return false;
    // From here on the header is in file order, so its fields must be set before this line.
    byte_swap_saved_game_header(&header);
    if (!tag_file_write(&save, new_header.saved_game_offset, sizeof(header), &header)) {
        report_error(error_file_write, SOURCE, __LINE__, "Unable to write the save game header header");
        return false;
    }
    if (!tag_file_write(&save, new_header.saved_game_offset + SAVED_GAME_HEADER_SIZE, snapshot_size, snapshot)) {
        report_error(error_file_write, SOURCE, __LINE__, "Unable to game snapshot");
        return false;
    }
    // Everything from the initializers up to the last flushed block.
    u32 from = current_header.initializer_offset;
    // This is where the film's next block would go, so the range ends behind the last block
    // written. Commands still in the buffer are not part of it.
    u32 end = recording->file_offset;
    if (end < from) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "the current recording ends before its blocks");
        return false;
    }
    // The range moves as one piece: a byte 100 past the film's initializers lands 100 past those
    // of the save.
    if (!copy_recording_data(current, from, end, &save, new_header.initializer_offset)) return false;
    // The buffered commands go directly behind the copied bytes, as the last block. Without them
    // the save would lack the latest commands. An answer of 0 means the write failed.
    if (!write_buffered_block(&save, new_header.initializer_offset + (end - from))) return false;

    tag_info info;
    // The save is remembered for reloading only after its last block is written; a save that
    // failed earlier leaves the previous one remembered.
    if (get_tag_info(save, &info)) recording->saved_game_tag = info.subgroup_tag;
    return true;
}

bool save_game_as(const char *name)
{
    if (!game_can_be_saved() || !name) return false;
    u8 *snapshot = nullptr;
    u32 snapshot_size = 0;
    u16 format = 0;
    tag_handle current = prepare_save(&snapshot, &snapshot_size, &format);
    // The tag is made only when the film and the snapshot are ready, so a failed preparation does
    // not replace an existing saved game of that name.
    const tag_handle save =
        current == NONE ? NONE : run_hook_or(tag_handle(NONE), &simulation_hooks::make_saved_game_tag, name);
    bool saved = current != NONE && write_saved_game(current, save, snapshot, snapshot_size, format);
    dispose_pointer(snapshot);
    return saved;
}

bool save_game()
{
    if (!game_can_be_saved()) return false;
    u8 *snapshot = nullptr;
    u32 snapshot_size = 0;
    u16 format = 0;
    tag_handle current = prepare_save(&snapshot, &snapshot_size, &format);
    // No snapshot has to be freed here: prepare_save leaves the pointer null when it answers NONE.
    if (current == NONE) return false;
    const recording_globals *recording = recording_globals_block();
    const char *default_name = recording->name[0] ? recording->name : get_default_recording_name(1);
    bool cancelled = false;
    // The screen asks for the name and makes the saved game's tag as save_game_as would.
    tag_handle save = run_hook_or(tag_handle(NONE), &simulation_hooks::run_save_game_screen, snapshot, snapshot_size,
        format, default_name, &cancelled);
    // Cancelling counts as success and skips the write, so the remembered name and tag stay as
    // they were. A screen that gives no tag without cancelling is reported as a failure by
    // write_saved_game.
    bool saved = cancelled || write_saved_game(current, save, snapshot, snapshot_size, format);
    dispose_pointer(snapshot);
    return saved;
}

bool choose_and_load_saved_game(game_setup *setup, saved_game_extras *extras)
{
    tag_handle handle = run_hook_or(tag_handle(NONE), &simulation_hooks::run_load_game_screen);
    // Leaving the screen without a choice returns before stop_recording, so the running game's
    // film goes on.
    if (handle == NONE) return false;
    stop_recording();
    recording_globals *recording = recording_globals_block();
    const char *name = get_tag_name(handle);
    std::snprintf(recording->name, sizeof(recording->name), "%s", name ? name : "");
    return open_saved_game(handle, setup, extras);
}

bool load_last_saved_game(game_setup *setup, saved_game_extras *extras)
{
    const recording_globals *recording = recording_globals_block();
    tag_handle handle = recording->saved_game_tag == NONE_TAG ? tag_handle(NONE) : find_tag('save', recording->saved_game_tag);
    if (handle == NONE) {
        // With nothing to reload, the hook is called without a mesh and the caller gets false; the
        // running recording is not stopped on this path.
        run_hook(&simulation_hooks::start_game_on_mesh, NONE_TAG, false);
        return false;
    }
    // Loading a saved game ends the running recording first.
    stop_recording();
    return open_saved_game(handle, setup, extras);
}
