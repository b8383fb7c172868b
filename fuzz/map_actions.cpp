// A map's action block through loading and resolution, then eight runs of the
// engine, then writes against a nearly full parameter buffer.
// Input byte 0 chooses the form: 0 takes byte 1 as the action count and the
// rest as the block; otherwise the rest is a list of (u16 offset, u8 value)
// patches onto a sound block written by the content kit ('acli' fans, 'ctrl',
// links and chains), so that the fuzzer reaches past the load checks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "fuzz_tag_folder.h"
#include "kit/map_action_source.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"

namespace {

std::vector<u8> base_block;
u32 base_count = 0;

const char *base_script =
    "action \"start\" 'acli' mode 3 initially_active delay_repeat random 20\n"
    "param 'acti' 3 \"a\" \"b\" \"c\"\nparam 'rand' 0\nparam 'acch' 8 0.5 1.0 0.25\n"
    "param 'deac' 3 \"c\"\nparam 'dech' 8 0.5\nparam 'isrt' 3 \"a\"\nparam 'inhi' 3 \"c\"\n"
    "action \"a\" 'ctrl' mode 1 delay_first delay 3\nparam 'link' 3 \"units\" \"a\"\nparam 'invi' 0\n"
    "param 'soca' 3 \"b\"\nparam 'foca' 3 \"c\"\nparam 'isrt' 3 \"b\"\n"
    "action \"b\" 'acli' mode 2\nparam 'acti' 3 \"a\" \"start\"\nparam 'only' 0\nparam 'prer' 3 \"a\" \"c\"\n"
    "param 'aoca' 3 \"b\" \"c\"\nparam 'doed' 3 \"a\"\n"
    "action \"c\" 'ctrl' mode 4 activate_once\nparam 'subj' 2 1000 1001\nparam 'hefr' 8 0.5\nparam 'rein' 0\n"
    "param 'acmp' 3 \"start\"\nparam 'acin' 3 \"b\"\n"
    "action \"units\" none\nparam 'subj' 2 1000 1002 1003\nparam 'soun' 11 'abcd'\nparam 'pnts' 13 1 2 3 4\n"
    "param '#glo' 1 hex 01 02 03 04 05\nparam 'clrd' 10 7\nparam 'scen' 22 'scen'\n";

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-map-actions");
    allocate_game_data();
    initialize_map_actions();
    std::string problem;
    if (!kit_build_map_action_block_text(base_script, &base_block, &base_count, &problem)) __builtin_trap();
    clear_error();
}

// Writes of every kind on each action, first with room, then with the buffer
// filled to within a few bytes of its end by one large action.
void write_everything()
{
    const u8 bytes[64] = {1, 2, 3};
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        if (!get_map_action(i)) continue;
        map_action_set_parameter(i, '#glo', parameter_bytes, 37, bytes);
        map_action_parameter_reference reference;
        if (map_action_find_parameter(&reference, i, PARAMETER_EMPTY_TOO, NONE_TAG, -1)) {
            map_action_append_elements(&reference, 3, nullptr);
            map_action_set_parameter_count(&reference, 1, nullptr);
        }
        if (map_action_add_parameter(&reference, i, 'more', parameter_points2d)) map_action_append_elements(&reference, 2, bytes);
        get_map_action_name(i);
        map_action_form form;
        map_action_to_form(i, &form);
        map_action_from_form(i, &form);
    }
    map_action_globals *g = get_map_action_globals();
    while (g->used_bytes + 32000 < g->buffer_size) {
        const i16 filler = new_map_action(-1);
        map_action_parameter_reference reference;
        if (filler < 0 || !map_action_add_parameter(&reference, filler, 'fill', parameter_bytes) ||
            !map_action_set_parameter_count(&reference, 32000 - 16, nullptr))
            break;
    }
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        if (!get_map_action(i)) continue;
        map_action_set_parameter(i, '#glo', parameter_bytes, 64, bytes);
        map_action_parameter_reference reference;
        if (map_action_find_parameter(&reference, i, 0, NONE_TAG, -1)) map_action_append_elements(&reference, 100, nullptr);
        new_map_action(i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 2 || size > 65536) return 0;
    std::vector<u8> block;
    i32 count;
    if (data[0] == 0) {
        count = data[1];
        block.assign(data + 2, data + size);
    } else {
        count = i32(base_count);
        block = base_block;
        for (size_t at = 1; at + 3 <= size; at += 3) {
            const size_t offset = (size_t(data[at]) << 8 | data[at + 1]) % block.size();
            block[offset] = data[at + 2];
        }
    }
    dispose_map_actions();
    initialize_map_actions_for_new_map();
    game_globals->game_kind = game_kind_local;
    if (map_actions_load(count, i32(block.size()), block.empty() ? nullptr : block.data(), true)) {
        resolve_map_action_parameters();
        const u32 times[8] = {0, 0, 3, 11, 19, 27, 35, 43};
        for (u32 time : times) {
            game_globals->game_time = time;
            map_actions_update();
        }
        write_everything();
        for (i16 i = 0; i < map_action_data_array.high_index; i++) trigger_map_action(i);
    }
    dispose_map_actions();
    clear_error();
    return 0;
}
