/*
 * Writes small saved games and films piece by piece at the offsets the recording header gives.
 * write_recording_file creates the tag, writes and rereads the header, then adds the saved-game
 * section and a closing block; a failed step gives NONE. recording_file_snapshot supplies the
 * pixels, so a test can compare a drawn picture with the same data.
 */
#include "support/recording_files.h"

#include <cstring>

#include "core/game_data.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "foundation/tag_files.h"

std::vector<u8> recording_file_snapshot(u8 shade)
{
    std::vector<u8> pixels(SNAPSHOT_SIZE);
    for (u32 y = 0; y < SNAPSHOT_HEIGHT; y++)
        for (u32 x = 0; x < SNAPSHOT_WIDTH; x++) {
            u8 *p = &pixels[(y * SNAPSHOT_WIDTH + x) * 4];
            // Four quarters of different colours, so that a picture drawn
            // upside down, mirrored or with its channels swapped shows.
            bool right = x >= SNAPSHOT_WIDTH / 2, bottom = y >= SNAPSHOT_HEIGHT / 2;
            p[0] = 0xFF;                                  // alpha
            p[1] = u8(right ? 220 : 30);                  // blue
            // Only the top half follows shade; at 160 its green equals the bottom's 200.
            p[2] = u8(bottom ? 200 : 40 + shade);         // green
            p[3] = u8(right == bottom ? 230 : 20);        // red
        }
    return pixels;
}

tag_handle write_recording_file(const recording_file &file)
{
    tag_handle handle = create_local_tag(file.group, file.name, RECORDING_VERSION);
    if (handle == NONE) return NONE;
    game_setup setup;
    initialize_game_setup(&setup, game_kind_local, file.mesh);
    setup.parameters.head.difficulty_level = file.difficulty;
    // The section must have room for the pixels only when a snapshot is written after its header.
    const u32 section = file.snapshot ? SAVED_GAME_SECTION_SIZE : SAVED_GAME_HEADER_SIZE;
    recording_header header;
    // Reading the header back supplies saved_game_offset and first_block_offset for the writes
    // below.
    if (!write_recording_header(&handle, file.group == 'save' ? 1 : 0, &setup, 0, 0, 0, section) ||
        !read_recording_header(handle, &header))
        return NONE;

    saved_game_header saved;
    std::memset(&saved, 0, sizeof(saved));
    if (file.snapshot) {
        saved.snapshot_width = SNAPSHOT_WIDTH;
        saved.snapshot_height = SNAPSHOT_HEIGHT;
        saved.snapshot_format = 2;
    }
    saved.difficulty_level = file.difficulty;
    // Swapped only once every field is set, since the fields are filled in the machine's own byte
    // order.
    byte_swap_saved_game_header(&saved);
    if (!tag_file_write(&handle, header.saved_game_offset, sizeof(saved), &saved)) return NONE;
    if (file.snapshot) {
        std::vector<u8> pixels = recording_file_snapshot(file.shade);
        if (!tag_file_write(&handle, header.saved_game_offset + SAVED_GAME_HEADER_SIZE, u32(pixels.size()),
                pixels.data()))
            return NONE;
    }
    recording_block_header block = {RECORDING_BLOCK_LAST, 0, 0};
    byte_swap_recording_block_header(&block);
    if (!tag_file_write(&handle, header.first_block_offset, sizeof(block), &block)) return NONE;
    // Patched last, so every step above works on a tag of RECORDING_VERSION. The high byte comes
    // first: version 4 is stored as 0, 4.
    if (file.version != RECORDING_VERSION) {
        const u8 version[2] = {u8(file.version >> 8), u8(file.version)};
        if (!tag_file_write(&handle, 0, 2, version)) return NONE;
    }
    return handle;
}

tag_handle write_unreadable_recording(tag group, const char *name)
{
    tag_handle handle = create_local_tag(group, name, RECORDING_VERSION);
    // sizeof counts the closing zero, so 16 bytes are written from offset 0.
    const char bytes[] = "not a recording";
    if (handle == NONE || !tag_file_write(&handle, 0, sizeof(bytes), bytes)) return NONE;
    return handle;
}
