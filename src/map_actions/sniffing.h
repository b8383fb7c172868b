// Input and command sniffing for scripts: a lesson waits for the player to
// press a control or give an order, and swallows everything else meanwhile.
#pragma once

#include "platform/basic_types.h"

constexpr i32 SNIFFING_BUFFER_SIZE = 4096;

// Watch flags.
constexpr u32 SNIFF_STOP_AFTER_SUCCESS = 0x1;
constexpr u32 SNIFF_KEEP_REMINDERS = 0x2;
constexpr u32 SNIFF_SUCCEEDED = 0x4;
constexpr u32 SNIFF_REMINDERS_ARMED = 0x8;

// Watch modes.
constexpr u16 SNIFF_NONE = 0;
constexpr u16 SNIFF_OVERHEAD_MAP = 1;
constexpr u16 FIRST_INPUT_WATCH = 50, LAST_INPUT_WATCH = 56;
constexpr u16 FIRST_COMMAND_WATCH = 100, LAST_COMMAND_WATCH = 169;

struct sniffing_watch_request {
    u32 flags;
    u16 action;
    u16 mode;
    u32 initial_delay;
    u32 rearm_delay;
    u32 random_delay;
};

struct sniffing_watch {
    u32 flags;
    u8 *buffer;
    u16 action;
    u16 mode;
    i32 next_reminder_time;  // -1 at once
    u32 rearm_delay;
    u32 random_delay;
};

// Mode 1 answers whether the overhead map is open, as the tick last heard of
// it; every other mode arms the watch and gives 0.
i32 set_sniffing_watch(const sniffing_watch_request *request);
// The watch as armed now (for tests and the fuzz target).
const sniffing_watch *get_sniffing_watch();

// Offered each command as it comes to execute, inside the tick: 1 lets it
// execute, 0 refuses it (it stays in the film, where the replay refuses it
// at the same tick).
i32 sniff_incoming_commands(void *command);

struct action_queue_record;
// An input watch judges this machine's input as it comes, but acts on its
// verdict (success, or a reminder that fell due) only when the verdict comes
// back as a command inside the tick: the film holds the verdicts, and the
// replay acts on them at the same ticks. A blocked record is erased at once
// so that nothing else acts on it.
void sniff_player_input(action_queue_record *record);

// The input-watch command's payload.
struct input_watch_data {
    u16 mode;     // the watch that judged the input
    u16 verdict;  // INPUT_WATCH_BLOCKED or INPUT_WATCH_MATCHED
};
static_assert(sizeof(input_watch_data) == 4);
constexpr u16 INPUT_WATCH_BLOCKED = 0, INPUT_WATCH_MATCHED = 1;
void *build_input_watch_command(void *buffer, u32 capacity, u16 mode, u16 verdict);
void execute_input_watch_command(void *command);

// The overhead map is this machine's own screen, so a script that asks
// whether it is open would read something a film cannot see. The map tells
// the tick when it has opened or closed, as an input-watch command of mode 1
// (verdict 1 open, 0 closed), and scripts read what the tick last heard.
void note_overhead_map_open(bool open);

// 'snif'
i32 sniff_map_action(i16 action);

void initialize_sniffing_for_new_map();
void dispose_sniffing();
