// Map scripts of the logic, test, object and sniffing types, then input
// records and commands through the sniffer with each watch mode armed.
// Input byte 0 chooses the form: 0 takes byte 1 as the action count and the
// rest (up to the first 0xFF 0xFE pair) as the block; otherwise the bytes up
// to that pair are (u16 offset, u8 value) patches onto a sound block written
// by the content kit, so that the fuzzer reaches the procedures' own checks.
// The bytes after the pair are cut into 20-byte input records and commands.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/game_data.h"
#include "foundation/errors.h"
#include "fuzz_tag_folder.h"
#include "interface/action_queue.h"
#include "kit/map_action_source.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/sniffing.h"

namespace {

std::vector<u8> base_block;
u32 base_count = 0;

const char *base_script =
    "action \"math\" 'math' initially_active\nparam 'lact' 3 \"lock\"\nparam 'lfld' 7 '#sta'\nparam 'rint' 5 -1\n"
    "param 'div_' 0\nparam '%___' 0\nparam 'dact' 3 \"mung\"\nparam 'dfld' 7 'vals'\n"
    "action \"lock\" 'lock' initially_active\nparam 'keys' 3 \"math\" \"plan\" \"tuni\"\nparam 0x32FFFFFF 3 \"mung\" \"plan\"\n"
    "param 'acti' 3 \"dela\" \"miss\" \"obac\"\nparam 'deac' 3 \"obco\" \"snif\" \"plyc\"\n"
    "param '#sta' 1 hex 00 03 80 00 80 01 80 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00\n"
    "action \"dela\" 'dela' initially_active\nparam 'subj' 2 1000 1001\nparam 'time' 8 2.0\nparam 'user' 3 \"tuni\"\n"
    "param '#del' 5 3 -1 7\nparam 'dist' 0\n"
    "action \"mung\" 'mung' initially_active\nparam 'pins' 3 \"math\" \"mung\"\nparam 'vals' 5 1 2\n"
    "param 'user' 2 5\nparam 'papp' 3 \"lock\"\nparam '#sta' 1 hex 01 02\nparam 'adel' 3 \"miss\"\n"
    "param 'aact' 3 \"endg\"\n"
    "action \"gene\" 'gene' initially_active\nparam 'subj' 2 1000\nparam 'type' 5 2\n"
    "action \"pick\" 'pick' initially_active\nparam 'subj' 2 1000\nparam 'obje' 15 0x8001 0x8002\n"
    "action \"ngty\" 'ngty' initially_active\nparam 'type' 5 1 2 3\nparam 'team' 5 0\nparam 'patc' 5 2\n"
    "action \"plan\" 'plan' initially_active\nparam 'plan' 0\nparam 'time' 5 -2147483648\n"
    "action \"plyc\" 'plyc' initially_active\nparam 'tc_>' 5 0\nparam 'pc_<' 5 4\n"
    "action \"goal\" 'goal' initially_active\nparam 'team' 5 3\nparam 'poly' 13 1 2 3 4 5 6\n"
    "action \"endg\" 'endg'\nparam 'team' 5 1\nparam 'noce' 0\n"
    "action \"miss\" 'miss' initially_active\nparam 'adva' 0\n"
    "action \"tuni\" 'tuni' initially_active\nparam 'team' 5 0\nparam 'poly' 13 0 0 100 0 100 100\n"
    "param 'radi' 13 5 5\nparam 'crad' 6 1000\nparam 'chng' 5 -1\nparam 'devi' 8 0.5\nparam 'clos' 6 10 20\n"
    "param 'hold' 7 'arro'\nparam 'por<' 8 1.0\nparam '#glo' 1 hex 7f ff 80 00 ff ff 00 00 80 00 00 00 ff ff ff ff\n"
    "action \"obac\" 'obac' initially_active\nparam 'sobj' 21 1 2\nparam 'teac' 0\nparam 'acde' 0\n"
    "action \"obco\" 'obco' initially_active\nparam 'type' 7 'arro'\nparam 'rera' 0\nparam 'real' 0\n"
    "action \"snif\" 'snif' initially_active\nparam 'case' 5 106\nparam 'time' 5 5 0\nparam 'keep' 0\n"
    "param 'reca' 3 \"math\"\n";

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-script-procedures");
    allocate_game_data();
    initialize_map_actions();
    std::string problem;
    if (!kit_build_map_action_block_text(base_script, &base_block, &base_count, &problem)) __builtin_trap();
    clear_error();
}

constexpr u16 watched_modes[] = {0, 1, 50, 51, 52, 53, 54, 55, 56, 100, 104, 105, 106, 107, 108, 109, 120, 150, 151,
    152, 153, 160, 163, 169, 170};

void sniff_everything(const u8 *data, size_t size)
{
    initialize_sniffing_for_new_map();
    for (u16 mode : watched_modes) {
        const sniffing_watch_request request = {u32(mode & 3), 0, mode, 0, mode, u32(mode) * 1000};
        set_sniffing_watch(&request);
        for (size_t at = 0; at + sizeof(action_queue_record) <= size; at += sizeof(action_queue_record)) {
            action_queue_record record;
            std::memcpy(&record, data + at, sizeof record);
            sniff_player_input(&record);
        }
        // Commands as the queue holds them: as many bytes as their header
        // claims (when the copy buffer could take them), zeros past the input's end.
        for (size_t at = 0; at + COMMAND_HEADER_SIZE <= size;) {
            u16 claimed = 0;
            std::memcpy(&claimed, data + at, 2);
            size_t length = claimed < COMMAND_HEADER_SIZE ? COMMAND_HEADER_SIZE : claimed;
            if (length > SNIFFING_BUFFER_SIZE) length = SNIFFING_BUFFER_SIZE;
            std::vector<u8> command(length, 0);
            std::memcpy(command.data(), data + at, size - at < length ? size - at : length);
            sniff_incoming_commands(command.data());
            at += length;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 2 || size > 65536) return 0;
    size_t split = size;
    for (size_t at = 1; at + 1 < size; at++)
        if (data[at] == 0xFF && data[at + 1] == 0xFE) {
            split = at;
            break;
        }
    std::vector<u8> block;
    i32 count;
    if (data[0] == 0) {
        count = data[1];
        block.assign(data + 2, data + (split > 2 ? split : 2));
    } else {
        count = i32(base_count);
        block = base_block;
        for (size_t at = 1; at + 3 <= split; at += 3) {
            const size_t offset = (size_t(data[at]) << 8 | data[at + 1]) % block.size();
            block[offset] = data[at + 2];
        }
    }
    dispose_map_actions();
    initialize_map_actions_for_new_map();
    game_globals->game_kind = game_kind_local;
    game_globals->game_time = 0;
    // The game's end is left out: it belongs to a running game, not to a script.
    game_globals->winning_team = 0;
    if (map_actions_load(count, i32(block.size()), block.empty() ? nullptr : block.data(), true)) {
        resolve_map_action_parameters();
        const u32 times[8] = {0, 0, 3, 11, 19, 27, 35, 43};
        for (u32 time : times) {
            game_globals->game_time = time;
            map_actions_update();
        }
        for (i16 i = 0; i < map_action_data_array.high_index; i++) trigger_map_action(i);
    }
    const size_t rest = split + 2 <= size ? split + 2 : size;
    sniff_everything(data + rest, size - rest);
    dispose_sniffing();
    dispose_map_actions();
    clear_error();
    return 0;
}
