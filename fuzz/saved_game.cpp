// A 'save' tag made from a valid saved game of a scripted game and the input's
// mutations of it (see scripted_recording.h): read_saved_game_snapshot,
// open_saved_game, then the catch-up replay and the continued recording.
#include "scripted_recording.h"

#include "core/saved_games.h"
#include "foundation/system.h"

namespace sr = scripted_recording;

static sr::valid_recording valid;
static sr::tag_image image = {'save', "fuzz save"};

static u16 play(const u8 *data, std::size_t size);

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sr::set_up("kest-fuzz-saved-game");
    sr::play_local_game(150);
    if (!save_game()) std::abort();
    const recording_globals *recording = get_recording_globals();
    // The stored picture cut to 8 × 6 pixels (the sections behind it moved up):
    // still a valid saved game, and each run reads and writes 300 KB less.
    std::vector<u8> bytes = sr::read_tag('save', recording->saved_game_tag);
    constexpr u32 width = 8, height = 6, picture_end = 4968 + SAVED_GAME_HEADER_SIZE + width * height * 4;
    constexpr u32 removed = SAVED_GAME_SECTION_SIZE - (picture_end - 4968);
    if (sr::big_endian_u32(bytes, 16) != SAVED_GAME_SECTION_SIZE) std::abort();
    bytes.erase(bytes.begin() + picture_end, bytes.begin() + picture_end + removed);
    for (u32 field : {4u, 16u, 20u, 28u}) sr::put_big_endian_u32(bytes, field, sr::big_endian_u32(bytes, field) - removed);
    sr::put_big_endian_u16(bytes, 4968, width);
    sr::put_big_endian_u16(bytes, 4970, height);
    valid = sr::describe(std::move(bytes));
    end_scripted_game();
    clear_error();
    // The unchanged saved game must replay to its end and record on, or the
    // fuzzing reaches nothing.
    if (play(nullptr, 0) != recording_state_recording || (game_globals->flags & GAME_FLAG_OUT_OF_SYNC)) std::abort();
    return 0;
}

// The recorder's state at the end of the catch-up; 0xFFFF when the saved game did not open.
static u16 play(const u8 *data, std::size_t size)
{
    static std::vector<u8> bytes;
    sr::mutate(valid, data, size, bytes);
    tag subgroup = image.write(bytes);
    tag_handle handle = find_tag('save', subgroup);
    u16 width = 0, height = 0, format = 0;
    u8 *pixels = read_saved_game_snapshot(handle, &width, &height, &format);
    if (pixels) {
        volatile u8 last = pixels[u32(width) * height * 4 - 1];
        (void)last;
        dispose_pointer(pixels);
    }
    game_setup setup;
    saved_game_extras extras;
    u16 state = 0xFFFF;
    if (open_saved_game(handle, &setup, &extras)) {
        if (sr::start_game(setup)) {
            // The shell's catch-up: as many ticks a call as the commands allow.
            // Going on recording writes a whole new last recording: only inputs
            // with bit 6 of their second byte (and the valid saved game) get there.
            bool to_the_end = size < 2 || (data[1] & 0x40);
            set_maximum_ticks_per_frame(1800);
            for (int call = 0; call < 64 && !recording_is_not_playing(); call++) {
                if (!to_the_end && get_recording_globals()->state == recording_state_all_read) break;
                update_game(1800);
            }
            set_maximum_ticks_per_frame(0xFFFF);
        }
        state = get_recording_globals()->state;
        end_scripted_game();
    }
    clear_error();
    return state;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size)
{
    if (size <= (1 << 16)) play(data, size);
    return 0;
}
