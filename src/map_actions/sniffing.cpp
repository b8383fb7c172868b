#include "map_actions/sniffing.h"

#include <climits>
#include <cstring>
#include <new>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/player_input.h"
#include "core/recording.h"
#include "core/unit_orders.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"

static sniffing_watch watch = {0, nullptr, 0, SNIFF_NONE, -1, 0, 0};
// The game time and verdict of the last input verdict sent: one a tick is
// enough, the watch acts on the first and the rest change nothing.
static i64 last_verdict_time = -1;
static u16 last_verdict = INPUT_WATCH_BLOCKED;
// Whether the overhead map is open as the tick last heard of it, and what this
// machine last told it.
static bool overhead_map_open_in_game = false;
static bool overhead_map_open_sent = false;

static constexpr i16 input_watch_descriptor[] = {-100, 1, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<input_watch_data>(input_watch_descriptor));

const sniffing_watch *get_sniffing_watch() { return &watch; }

static i64 game_time() { return game_globals ? i64(game_globals->game_time) : 0; }

static i32 clamp_time(i64 time) { return time > INT_MAX ? INT_MAX : time < INT_MIN ? INT_MIN : i32(time); }

// Input and the overhead map are this machine's own, read outside the tick:
// another machine or a replay cannot see them, so in a network game and in
// a film these watches stand aside.
static bool input_watch_stands_aside()
{
    return game_globals &&
           (game_globals->game_kind == game_kind_network || game_globals->game_kind == game_kind_film);
}

// Commands are judged where they execute, inside the tick, so a local game
// and its film (or a saved game catching up) judge the same commands at the
// same ticks. The peers of a network game cannot see one machine's watch, so
// there, and in the film of such a game, it stands aside.
static bool command_watch_stands_aside()
{
    if (!game_globals) return false;
    if (game_globals->game_kind == game_kind_network) return true;
    return game_globals->game_kind == game_kind_film && !is_local_game_playback();
}

void initialize_sniffing_for_new_map()
{
    watch.mode = SNIFF_NONE;
    watch.flags = 0;
    watch.next_reminder_time = -1;
    last_verdict_time = -1;
    overhead_map_open_in_game = overhead_map_open_sent = false;
    if (!watch.buffer) {
        watch.buffer = new (std::nothrow) u8[SNIFFING_BUFFER_SIZE];
        if (!watch.buffer)
            report_error(error_out_of_memory, "sniffing", __LINE__, "couldn't allocate #%d bytes for command header",
                SNIFFING_BUFFER_SIZE);
    }
}

void dispose_sniffing()
{
    delete[] watch.buffer;
    watch.buffer = nullptr;
    watch.mode = SNIFF_NONE;
}

i32 set_sniffing_watch(const sniffing_watch_request *request)
{
    if (request->mode == SNIFF_OVERHEAD_MAP) return overhead_map_open_in_game ? 1 : 0;
    watch.flags = request->flags | SNIFF_REMINDERS_ARMED;
    watch.action = request->action;
    watch.mode = request->mode;
    watch.next_reminder_time = clamp_time(game_time() + request->initial_delay);
    watch.rearm_delay = request->rearm_delay;
    watch.random_delay = request->random_delay;
    last_verdict_time = -1;
    return 0;
}

static void matched()
{
    if (!(watch.flags & SNIFF_SUCCEEDED)) map_action_succeed(i16(watch.action));
    if (watch.flags & SNIFF_STOP_AFTER_SUCCESS) watch.mode = SNIFF_NONE;
    if (!(watch.flags & SNIFF_KEEP_REMINDERS)) watch.flags &= ~SNIFF_REMINDERS_ARMED;
    watch.flags |= SNIFF_SUCCEEDED;
}

static void remind_when_due()
{
    if (!(watch.flags & SNIFF_REMINDERS_ARMED) || !(game_time() > watch.next_reminder_time)) return;
    map_action_error(i16(watch.action));
    i64 next = game_time() + watch.rearm_delay;
    if (watch.random_delay > 0) next += (i64(global_random()) * i64(watch.random_delay)) >> 16;
    watch.next_reminder_time = clamp_time(next);
}

// ---------------------------------------------------------------- input

static bool has_action(const action_queue_record *record, i32 bit)
{
    return record->action_bits[bit >> 5] & (1u << (bit & 31));
}

static bool input_record_is_relevant(const action_queue_record *record)
{
    constexpr u32 relevant_bits = 0x7FFu | (1u << 30) | (1u << 31);
    return (record->action_bits[0] & relevant_bits) || (record->key_code != NO_KEY_CODE && record->key_code > 15);
}

static bool input_matches(const action_queue_record *record, u16 mode)
{
    if (mode == 50) return has_action(record, 30);
    if (mode == 56) return has_action(record, 10);
    const i32 first = (mode - 51) * 2;
    return has_action(record, first) || has_action(record, first + 1);
}

void *build_input_watch_command(void *buffer, u32 capacity, u16 mode, u16 verdict)
{
    input_watch_data data = {mode, verdict};
    command_writer writer;
    begin_command(&writer, buffer, capacity, input_watch_command);
    append_command_data(&writer, sizeof(data), &data, input_watch_descriptor);
    return writer.failed ? nullptr : buffer;
}

static void send_input_verdict(u16 verdict)
{
    if (game_time() == last_verdict_time && verdict == last_verdict) return;
    u8 buffer[COMMAND_HEADER_SIZE + sizeof(input_watch_data)];
    if (void *command = build_input_watch_command(buffer, sizeof(buffer), watch.mode, verdict)) {
        if (send_command(command)) {
            last_verdict_time = game_time();
            last_verdict = verdict;
        }
    }
}

void sniff_player_input(action_queue_record *record)
{
    if (!record || watch.mode < FIRST_INPUT_WATCH || watch.mode > LAST_INPUT_WATCH || input_watch_stands_aside())
        return;
    if (!input_record_is_relevant(record)) return;
    if (input_matches(record, watch.mode)) {
        if (!(watch.flags & SNIFF_SUCCEEDED)) send_input_verdict(INPUT_WATCH_MATCHED);
        return;
    }
    // Only a reminder that may fall due is worth a command; the tick decides.
    if ((watch.flags & SNIFF_REMINDERS_ARMED) && game_time() > watch.next_reminder_time)
        send_input_verdict(INPUT_WATCH_BLOCKED);
    record->time_stamp = 0;
    record->action_bits[0] = record->action_bits[1] = 0;
    record->cursor_x = record->cursor_y = 0;
    record->typed_character = -1;
    record->key_code = NO_KEY_CODE;
}

void note_overhead_map_open(bool open)
{
    if (!game_globals || input_watch_stands_aside() || open == overhead_map_open_sent) return;
    u8 buffer[COMMAND_HEADER_SIZE + sizeof(input_watch_data)];
    void *command = build_input_watch_command(buffer, sizeof(buffer), SNIFF_OVERHEAD_MAP, open ? 1 : 0);
    if (command && send_command(command)) overhead_map_open_sent = open;
}

void execute_input_watch_command(void *command)
{
    if (!command || command_watch_stands_aside()) return;
    command_reader reader;
    begin_command_read(&reader, command);
    const void *field = read_command_data(&reader, sizeof(input_watch_data), input_watch_descriptor);
    if (!field) return;
    input_watch_data data;
    std::memcpy(&data, field, sizeof(data));
    if (data.mode == SNIFF_OVERHEAD_MAP) {
        overhead_map_open_in_game = data.verdict != 0;
        return;
    }
    // A verdict on a watch that has since been replaced says nothing about this one.
    if (data.mode != watch.mode || data.mode < FIRST_INPUT_WATCH || data.mode > LAST_INPUT_WATCH) return;
    if (data.verdict == INPUT_WATCH_MATCHED) matched();
    else if (data.verdict == INPUT_WATCH_BLOCKED) remind_when_due();
}

// ---------------------------------------------------------------- commands

template <typename field_type> static bool read_field(command_reader *reader, field_type *field, const i16 *descriptor)
{
    const void *at = read_command_data(reader, sizeof(field_type), descriptor);
    if (!at) return false;
    std::memcpy(field, at, sizeof(field_type));
    return true;
}

// Attack commands of the force flag, by how their two lists compare.
static bool attack_matches(command_reader *reader, u16 mode)
{
    attack_order_data field;
    if (!read_field(reader, &field, attack_order_descriptor)) return false;
    if (mode == 106 || mode == 109) return true;
    if (!(field.flags & ATTACK_ORDER_FORCE)) return false;
    if (mode == 152) return true;
    u16 attacker_count = 0, target_count = 0;
    const u8 *attackers = static_cast<const u8 *>(read_command_array(reader, &attacker_count, 2, identifier_descriptor));
    if (!attackers) return false;
    // Copy before the second read: both point into the same command.
    u16 first[MAXIMUM_ORDERED_UNITS];
    if (attacker_count > MAXIMUM_ORDERED_UNITS) return false;
    std::memcpy(first, attackers, std::size_t(attacker_count) * 2);
    const u8 *targets = static_cast<const u8 *>(read_command_array(reader, &target_count, 2, identifier_descriptor));
    if (!targets) return false;
    const u16 shorter = attacker_count < target_count ? attacker_count : target_count;
    const bool same = std::memcmp(first, targets, std::size_t(shorter) * 2) == 0;
    return mode == 150 ? same : mode == 151 ? !same : false;
}

static bool command_matches(u8 *copy, u16 mode)
{
    command_reader reader;
    begin_command_read(&reader, copy);
    const u8 type = get_command_type(copy);
    if (mode <= 104 || mode == 109) {
        if (type == general_order_command) {
            general_order_data field;
            if (!read_field(&reader, &field, general_order_descriptor)) return false;
            return mode == 109 ? field.kind == general_order_stop : field.kind == mode - 100;
        }
        if (mode != 109) return false;
    }
    switch (mode) {
    case 105: return type == movement_command;
    case 106: return type == attack_command && attack_matches(&reader, mode);
    case 107: return type == attack_location_command;
    case 108: return type == pick_up_command;
    case 109: return type == movement_command || (type == attack_command && attack_matches(&reader, mode));
    case 150:
    case 151:
    case 152: return type == attack_command && attack_matches(&reader, mode);
    default: break;
    }
    if (mode >= 160 && mode <= 169 && type == movement_command) {
        movement_order_data field;
        if (!read_field(&reader, &field, movement_order_descriptor)) return false;
        return (field.flags & MOVEMENT_IN_FORMATION) && field.formation == mode - 160;
    }
    return false;
}

i32 sniff_incoming_commands(void *command)
{
    if (!command || watch.mode < FIRST_COMMAND_WATCH || watch.mode > LAST_COMMAND_WATCH ||
        command_watch_stands_aside() || !watch.buffer)
        return 1;
    const u16 size = get_command_size(command);
    // A size the buffer cannot hold, or one too small for a header, is not the sniffer's to judge.
    if (size < COMMAND_HEADER_SIZE || size > SNIFFING_BUFFER_SIZE) return 1;
    std::memcpy(watch.buffer, command, size);
    const u8 type = get_command_type(watch.buffer);
    // An input watch's verdict is the watch's own business, whatever watch is armed now.
    if (type == empty_command || type == sync_check_command || type == input_watch_command) return 1;
    if (command_matches(watch.buffer, watch.mode)) {
        matched();
        return 1;
    }
    remind_when_due();
    return 0;
}

// ---------------------------------------------------------------- 'snif'

constexpr u32 DEFAULT_SNIFF_DELAY = 150;

i32 sniff_map_action(i16 action)
{
    i32 mode = 0;
    if (!map_action_get_i32(action, 'case', parameter_integers, &mode, 0)) return 0;
    sniffing_watch_request request = {0, u16(action), u16(mode), DEFAULT_SNIFF_DELAY, DEFAULT_SNIFF_DELAY, 0};
    i32 times[2];
    if (map_action_get_parameters(action, 'time', parameter_integers, times, 2) == 2) {
        request.rearm_delay = u32(times[0]);
        request.initial_delay = u32(times[1]);
    }
    i32 initial = 0;
    if (map_action_get_i32(action, 'inde', parameter_integers, &initial, 0)) request.initial_delay = u32(initial);
    if (!map_action_has_flag(action, 'nclr', -1)) request.flags |= SNIFF_STOP_AFTER_SUCCESS;
    if (map_action_has_flag(action, 'keep', -1)) request.flags |= SNIFF_KEEP_REMINDERS;
    return set_sniffing_watch(&request) ? MAP_ACTION_SUCCESS : 0;
}
