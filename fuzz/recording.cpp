// A 'reco' tag made from a valid film of a scripted game and the input's
// mutations of it (see scripted_recording.h): open_recording, then playback
// at the highest speed until the film is done.
#include "scripted_recording.h"

namespace sr = scripted_recording;

static sr::valid_recording valid;
static sr::tag_image image = {'reco', "fuzz film"};

static u16 play(const u8 *data, std::size_t size);

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sr::set_up("kest-fuzz-recording");
    sr::play_local_game(240);
    stop_recording();
    const recording_globals *recording = get_recording_globals();
    if (recording->subgroup_tag == NONE_TAG) std::abort();
    valid = sr::describe(sr::read_tag('reco', recording->subgroup_tag));
    clear_error();
    // The unchanged film must play to its end, or the fuzzing reaches nothing.
    if (play(nullptr, 0) != recording_state_done || (game_globals->flags & GAME_FLAG_OUT_OF_SYNC)) std::abort();
    return 0;
}

// The recorder's state at the end of playback; 0xFFFF when the film did not open.
static u16 play(const u8 *data, std::size_t size)
{
    static std::vector<u8> bytes;
    sr::mutate(valid, data, size, bytes);
    tag subgroup = image.write(bytes);
    game_setup setup;
    u16 state = 0xFFFF;
    if (open_recording(subgroup, &setup, true)) {
        if (sr::start_game(setup)) {
            game_globals->speed_index = 9;
            // A whole valid film plays out well within these frames.
            for (int frame = 0; frame < 96 && !recording_is_not_playing(); frame++) sr::frame(1);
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
