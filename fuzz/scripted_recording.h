// Shared by the recording and saved-game fuzz targets: a game folder with the
// 'inrf' names, a short scripted local game recorded through the real
// recorder, and the fuzz input read as mutations of a valid recording, so
// that most inputs pass the header and section checks and reach playback.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz_tag_folder.h"

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/recording.h"
#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "support/scripted_start.h"

namespace scripted_recording {

// A fresh game folder with the tags every scripted game reads, and the
// program started in it.
inline void set_up(const char *prefix)
{
    open_fuzz_tag_folder(prefix);
    std::string failure;
    if (!write_scripted_game_tags(fuzz_folder, &failure) || !start_program_for_scripted_games(fuzz_folder, &failure)) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
}

// Starts a game of the setup through the shared start helper. A setup the
// program refuses is no fault (the shell goes back to its menu), but a game
// unlike the setup that started it is.
inline bool start_game(const game_setup &setup)
{
    std::string failure;
    scripted_start_result result = start_scripted_game(setup, &failure);
    if (result == scripted_game_unlike_setup) {
        std::fprintf(stderr, "the game is not its setup's: %s\n", failure.c_str());
        std::abort();
    }
    return result == scripted_game_started;
}

inline void frame(i16 records)
{
    for (i16 i = 0; i < records; i++) advance_frame_counter();
    update_game(records);
}

// A local game of `ticks` ticks with one command a frame of varied sizes; the
// recording is left running.
inline void play_local_game(u32 ticks)
{
    if (!start_game(make_scripted_setup(game_kind_local, SCRIPTED_MESH, 0x1234567))) std::abort();
    static const u16 payload_sizes[] = {4, 40, 300, 12, 0, 90};
    u32 counter = 0;
    for (u32 frames = 0; game_globals->game_time < ticks && frames < ticks * 4 + 100; frames++) {
        alignas(8) u8 buffer[COMMAND_BUFFER_SIZE];
        u8 payload[COMMAND_BUFFER_SIZE];
        u16 size = payload_sizes[counter % (sizeof(payload_sizes) / sizeof(payload_sizes[0]))];
        for (u32 i = 0; i < size; i++) payload[i] = u8(counter * 7 + i);
        counter++;
        command_writer writer;
        begin_command(&writer, buffer, sizeof(buffer), overhead_map_mark_command);
        if (size) append_command_data(&writer, size, payload, nullptr);
        if (!writer.failed) send_command(buffer);
        frame(1);
    }
}

inline std::vector<u8> read_tag(tag group, tag subgroup)
{
    tag_handle handle = find_tag(group, subgroup);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size <= 0) std::abort();
    std::vector<u8> bytes(size_t(info.size));
    if (!tag_file_read(handle, 0, u32(bytes.size()), bytes.data())) std::abort();
    return bytes;
}

inline u32 big_endian_u32(const std::vector<u8> &bytes, size_t offset)
{
    return u32(bytes[offset]) << 24 | u32(bytes[offset + 1]) << 16 | u32(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

inline void put_big_endian_u32(std::vector<u8> &bytes, size_t offset, u32 value)
{
    for (u32 i = 0; i < 4; i++) bytes[offset + i] = u8(value >> (24 - 8 * i));
}

inline void put_big_endian_u16(std::vector<u8> &bytes, size_t offset, u16 value)
{
    bytes[offset] = u8(value >> 8);
    bytes[offset + 1] = u8(value);
}

// A valid recording and where its blocks begin.
struct valid_recording {
    std::vector<u8> bytes;
    u32 first_block = 0;
    std::vector<u32> block_offsets;  // each block's header, then the end
};

inline valid_recording describe(std::vector<u8> bytes)
{
    valid_recording valid;
    valid.bytes = std::move(bytes);
    valid.first_block = big_endian_u32(valid.bytes, 4);
    u32 offset = valid.first_block;
    while (offset + RECORDING_BLOCK_HEADER_SIZE <= valid.bytes.size()) {
        valid.block_offsets.push_back(offset);
        u32 flags = big_endian_u32(valid.bytes, offset);
        offset += RECORDING_BLOCK_HEADER_SIZE + (u32(valid.bytes[offset + 4]) << 8 | valid.bytes[offset + 5]);
        if (flags & RECORDING_BLOCK_LAST) break;
    }
    valid.block_offsets.push_back(offset);
    if (valid.block_offsets.size() < 3 || offset != valid.bytes.size()) std::abort();
    return valid;
}

// The input, read as mutations of the valid recording:
//   byte 0: the number of patches;
//   byte 1: bit 7 set: everything from the header of block (bits 0-5, modulo
//           the blocks and the end) is replaced by the input behind the patches
//           (bit 6 is the target's own);
//   patches of 4 bytes {where, offset high, offset low, value}: bits 0-1 of
//   `where` choose the area (0 the recording header, 1 the saved-game header,
//   2 the blocks, 3 anywhere), bit 2 writes a big-endian u32 from a table of
//   telling values instead of the byte, bits 3-7 extend the offset.
// An empty input is the valid recording itself.
// The result goes into `bytes`, whose storage is reused from run to run.
inline void mutate(const valid_recording &valid, const u8 *data, size_t size, std::vector<u8> &bytes)
{
    bytes.assign(valid.bytes.begin(), valid.bytes.end());
    if (size < 2) return;
    size_t patch_count = data[0];
    u8 tail = data[1];
    size_t position = 2;
    size_t patches_end = position + patch_count * 4 < size ? position + patch_count * 4 : size;
    if (tail & 0x80) {
        size_t block = (tail & 0x3F) % valid.block_offsets.size();
        bytes.resize(valid.block_offsets[block]);
        bytes.insert(bytes.end(), data + patches_end, data + size);
    }
    static const u32 values[] = {0, 1, 3, 4, 7, 8, 9, 17, 104, 105, 2047, 2048, 2049, 4968, 41600, 41704,
        SAVED_GAME_SECTION_SIZE, 65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF, u32(bytes.size()),
        valid.first_block, valid.first_block + 8, 320, 321, 240, 241, 10, 11};
    for (; position + 4 <= patches_end; position += 4) {
        const u8 *patch = data + position;
        u32 offset = u32(patch[0] >> 3) << 16 | u32(patch[1]) << 8 | patch[2];
        u32 width = (patch[0] & 4) ? 4 : 1;
        u32 base = 0, span = u32(bytes.size());
        switch (patch[0] & 3) {
        case 0: span = RECORDING_HEADER_SIZE; break;
        case 1: base = RECORDING_HEADER_SIZE; span = SAVED_GAME_HEADER_SIZE; break;
        case 2: base = valid.first_block; span = bytes.size() > base ? u32(bytes.size()) - base : 0; break;
        default: break;
        }
        if (span < width || u64(base) + span > bytes.size()) continue;
        u32 at = base + offset % (span - width + 1);
        if (width == 1) {
            bytes[at] = patch[3];
        } else {
            u32 value = values[patch[3] % (sizeof(values) / sizeof(values[0]))];
            put_big_endian_u32(bytes, at, value);
        }
    }
}

// Keeps one tag holding the bytes asked for: only the bytes that changed since
// the last run are written, and the tag is made anew only when its size changes.
struct tag_image {
    tag group = 0;
    const char *name = nullptr;
    tag subgroup = NONE_TAG;
    std::vector<u8> current = {};
    bool written = false;

    // Takes the bytes (`bytes` is left with the previous ones, for reuse).
    tag write(std::vector<u8> &bytes)
    {
        tag_handle handle = written ? find_tag(group, subgroup) : tag_handle(NONE);
        if (handle == NONE || bytes.size() != current.size()) {
            handle = create_local_tag(group, name, RECORDING_VERSION);
            if (handle == NONE) std::abort();
            if (!bytes.empty() && !tag_file_write(&handle, 0, u32(bytes.size()), bytes.data())) std::abort();
        } else {
            // Runs of changed bytes, joined across small gaps.
            size_t start = 0, end = 0;
            bool open = false;
            for (size_t at = 0; at <= bytes.size(); at++) {
                if (at + 64 <= bytes.size() && std::memcmp(&bytes[at], &current[at], 64) == 0) {
                    at += 63;
                    continue;
                }
                bool changed = at < bytes.size() && bytes[at] != current[at];
                if (changed && open && at - end > 16) {
                    if (!tag_file_write(&handle, u32(start), u32(end - start), &bytes[start])) std::abort();
                    open = false;
                }
                if (changed) {
                    if (!open) start = at;
                    open = true;
                    end = at + 1;
                }
            }
            if (open && !tag_file_write(&handle, u32(start), u32(end - start), &bytes[start])) std::abort();
        }
        tag_info info;
        if (!get_tag_info(handle, &info) || info.size != i32(bytes.size())) std::abort();
        subgroup = info.subgroup_tag;
        std::swap(current, bytes);
        written = true;
        return subgroup;
    }
};

} // namespace scripted_recording
