/*
 * Samples the keyboard and mouse on a timer thread and hands the results to the main thread
 * through a lock-free ring of records. A tick polls the devices, turns the current bindings into
 * action bits, adds at most one typed key and appends the record. The main thread drains the ring
 * once per pass, rewrites held keys into press and double-press actions, and calls a handler for
 * each record. The queue must be allocated, the timer started and sampling enabled, in that order,
 * before records flow. Flushing and waiting belong to the main thread, while the key-press ring
 * and repeat state belong to whichever thread samples.
 */
#include "interface/action_queue.h"

#include "interface/interface_definition.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "core/game_data.h"
#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "interface/input_devices.h"
#include "interface/keyboard_configurations.h"
#include "interface/mouse_camera.h"
#include "interface/selection.h"
#include "platform/events.h"

namespace {

// A power of two, because indices wrap by masking with QUEUE_SLOTS - 1.
constexpr i32 QUEUE_SLOTS = 32;
// Two below the slot count. With 32 pending, the masked difference would be 0 and a full ring
// would look empty; the other spare slot covers the record a handler is still using after its
// index was released.
constexpr i32 MAXIMUM_PENDING = 30;
constexpr i16 SAMPLES_PER_SECOND = 30;

// One producer (the input thread) and one consumer (the main thread), each
// writing only its own index: release after the slot, acquire before it.
struct action_queue {
    std::atomic<i16> read_index;
    std::atomic<i16> write_index;
    action_queue_record records[QUEUE_SLOTS];
};
static_assert(sizeof(std::atomic<i16>) == 2);
// Two 2-byte indices plus 32 records of 20 bytes: 4 + 640 = 644. A change to the record's size
// stops the build here.
static_assert(sizeof(action_queue) == 644);

action_queue *queue = nullptr;

i32 pending_count(i32 read, i32 write)
{
    // The mask makes a wrapped difference positive: read 30 and write 2 give -28, and -28 & 31 is
    // 4 records.
    return (write - read) & (QUEUE_SLOTS - 1);
}

// --- Action bits --------------------------------------------------------

bool valid_action(i32 n)
{
    return n >= 0 && n < NUMBER_OF_ACTIONS;
}

// --- Key character table ------------------------------------------------

struct key_characters {
    // Indexed by 2 for option plus 1 for shift, as sample_input computes it; -1 means the key
    // types nothing in that column.
    i16 columns[4]; // plain, shifted, option, option and shift
    i16 flags;
};
constexpr i16 NO_AUTO_REPEAT = 0x1;
constexpr i16 NO_CHARACTER = -1;

// Upper-half characters are stored sign-extended, as the record carries them.
constexpr i16 byte_character(u8 c) { return i16(i8(c)); }

// A key without characters still produces a press: its record carries the key code with
// typed_character -1.
constexpr key_characters none(i16 flags = 0) { return {{-1, -1, -1, -1}, flags}; }
constexpr key_characters same(char c) { return {{c, c, c, c}, 0}; }
constexpr key_characters typed(char plain, char shifted, u8 option, u8 option_shifted)
{
    return {{plain, shifted, byte_character(option), byte_character(option_shifted)}, 0};
}

// The option columns hold what a US keyboard's option key types in the fonts'
// single-byte set (Mac OS Roman), without 0xFF, which would read back as "none".
constexpr std::array<key_characters, NUMBER_OF_GAME_KEYS> key_table = {{
    none(NO_AUTO_REPEAT), // 0 Escape
    none(), none(), none(), none(), none(), none(), none(), none(), none(), none(), // F1-F10
    none(), none(), none(), none(), none(), // F11-F15
    typed('`', '~', '`', '~'),             // 16 grave accent
    typed('1', '!', 0xC1, 0xDA),
    typed('2', '@', 0xAA, 0xDB),
    typed('3', '#', 0xA3, 0xDC),
    typed('4', '$', 0xA2, 0xDD),
    typed('5', '%', 0xB0, 0xDE),
    typed('6', '^', 0xA4, 0xDF),
    typed('7', '&', 0xA6, 0xE0),
    typed('8', '*', 0xA5, 0xA1),
    typed('9', '(', 0xBB, 0xE1),
    typed('0', ')', 0xBC, 0xE2),
    typed('-', '_', 0xD0, 0xD1),
    typed('=', '+', 0xAD, 0xB1),
    none(), none(), // 29 Backspace, 30 Tab
    typed('q', 'Q', 0xCF, 0xCE),
    typed('w', 'W', 0xB7, 0xE3),
    typed('e', 'E', 0xAB, 0xAB),
    typed('r', 'R', 0xA8, 0xE4),
    typed('t', 'T', 0xA0, 0xA0),
    typed('y', 'Y', 0xB4, 0xE7),
    typed('u', 'U', 0xAC, 0xAC),
    typed('i', 'I', 0xF6, 0xF6),
    typed('o', 'O', 0xBF, 0xAF),
    typed('p', 'P', 0xB9, 0xB8),
    typed('[', '{', 0xD2, 0xD3),
    typed(']', '}', 0xD4, 0xD5),
    typed('\\', '|', 0xC7, 0xC8),
    none(NO_AUTO_REPEAT), // 44 Caps Lock
    typed('a', 'A', 0x8C, 0x81),
    typed('s', 'S', 0xA7, 0xEA),
    typed('d', 'D', 0xB6, 0xEB),
    typed('f', 'F', 0xC4, 0xEC),
    typed('g', 'G', 0xA9, 0xFD),
    typed('h', 'H', 0xFA, 0xEE),
    typed('j', 'J', 0xC6, 0xEF),
    typed('k', 'K', 0xFB, 0xFB),
    typed('l', 'L', 0xC2, 0xF1),
    typed(';', ':', 0xC9, 0xF2),
    typed('\'', '"', 0xBE, 0xAE),
    none(NO_AUTO_REPEAT), none(NO_AUTO_REPEAT), // 56 Return, 57 Shift
    typed('z', 'Z', 0xBD, 0xFC),
    typed('x', 'X', 0xC5, 0xFE),
    typed('c', 'C', 0x8D, 0x82),
    typed('v', 'V', 0xC3, 0xD7),
    typed('b', 'B', 0xBA, 0xF5),
    typed('n', 'N', 0xF7, 0xF6),
    typed('m', 'M', 0xB5, 0xE5),
    typed(',', '<', 0xB2, 0xF8),
    typed('.', '>', 0xB3, 0xF9),
    typed('/', '?', 0xD6, 0xC0),
    none(NO_AUTO_REPEAT), none(NO_AUTO_REPEAT), none(NO_AUTO_REPEAT), // 68-70 Control, Windows, Alt
    same(' '), // 71 Space
    none(), none(), none(), none(), none(), none(), none(), none(), none(), none(), none(), // 72-82
    same('='), same('/'), same('*'), // 83-85 keypad
    same('0'), same('1'), same('2'), same('3'), same('4'),
    same('5'), same('6'), same('7'), same('8'), same('9'), // 86-95 keypad digits
    same('-'), same('+'), // 96, 97
    none(),    // 98 keypad Enter
    same('.'), // 99 keypad decimal
}};

// Checked at compile time: the option columns of the typing keys must hold upper-half characters,
// which are negative once stored. A plain ASCII value or 0xFF stops the build.
constexpr bool option_columns_typed()
{
    for (i32 key = 16; key < 68; key++) {
        // Key 16 keeps its ASCII characters under option, and the other five type nothing, so they
        // are exempt.
        if (key == 16 || key == 29 || key == 30 || key == 44 || key == 56 || key == 57) continue;
        for (i32 column = 2; column < 4; column++) {
            i16 c = key_table[key].columns[column];
            if (c >= 0 || c == NO_CHARACTER) return false;
        }
    }
    return true;
}
static_assert(option_columns_typed());

// --- Input thread state -------------------------------------------------

std::atomic<bool> sampling_enabled{false};
// Set by the main thread and consumed by the next tick, so the unlocked key-press ring is not
// touched from two threads.
std::atomic<bool> reset_requested{false};
std::atomic<i32> sampler_task{NONE};

// A ring that keeps the newest 16 presses: a full ring drops its oldest.
constexpr i32 KEY_PRESS_SLOTS = 16;
struct key_press {
    u32 character; // an i16
    u32 key;
};
key_press key_presses[KEY_PRESS_SLOTS];
i32 key_press_read = 0;
i32 key_press_count = 0;

// The key last taken from the ring, with the character it typed then. A repeat reuses that
// character, so releasing shift during a repeat does not change it.
i16 repeat_key = NONE;
i16 repeat_character = NONE;
i32 repeat_counter = 0;
constexpr i32 REPEAT_DELAY = 10;
constexpr i32 REPEAT_INTERVAL = 3;

// State at the previous sample, for finding new presses. reset_key_presses leaves it alone, so a
// key held through a reset is not reported as pressed again.
u8 key_was_down[NUMBER_OF_GAME_KEYS];

void reset_key_presses()
{
    key_press_read = key_press_count = 0;
    repeat_key = repeat_character = NONE;
    repeat_counter = 0;
}

void push_key_press(i16 character, u16 key)
{
    if (key_press_count == KEY_PRESS_SLOTS) {
        // Moving the read position on before the store frees the slot that the new press takes:
        // with 16 held, read + 15 is the slot just given up.
        key_press_read = (key_press_read + 1) % KEY_PRESS_SLOTS;
        key_press_count--;
    }
    // The character is widened with its sign, -38 becoming 0xFFFFFFDA, so the cast back to i16 in
    // fill_typed_key restores it.
    key_presses[(key_press_read + key_press_count) % KEY_PRESS_SLOTS] = {u32(i32(character)), key};
    key_press_count++;
}

// Takes one waiting press per record, so two keys that go down in the same sample reach two
// successive records. With no press waiting, it works out the auto-repeat of the last key taken.
void fill_typed_key(action_queue_record *record)
{
    record->typed_character = NO_CHARACTER;
    record->key_code = NO_KEY_CODE;
    if (key_press_count > 0) {
        const key_press &press = key_presses[key_press_read];
        key_press_read = (key_press_read + 1) % KEY_PRESS_SLOTS;
        key_press_count--;
        record->typed_character = i16(press.character);
        record->key_code = u16(press.key);
        // The newest key takes over the repeat. Pressing Shift while A is held therefore ends A's
        // repeat, since Shift itself does not repeat, and A stays silent until it is pressed
        // again.
        repeat_key = i16(press.key);
        repeat_character = i16(press.character);
        repeat_counter = 0;
        return;
    }
    // The NONE test comes first because repeat_key then indexes key_table.
    if (repeat_key == NONE || !is_input_down({INPUT_DEVICE_KEYBOARD, u16(repeat_key)})
        || (key_table[repeat_key].flags & NO_AUTO_REPEAT)) {
        repeat_key = repeat_character = NONE;
        repeat_counter = 0;
        return;
    }
    // First repeat 14 samples after the press, then every 3 (10 a second).
    if (repeat_counter > REPEAT_DELAY && (repeat_counter - REPEAT_DELAY) % REPEAT_INTERVAL == 0) {
        record->typed_character = repeat_character;
        record->key_code = u16(repeat_key);
    }
    repeat_counter++;
}

// Builds a whole record from the current device state. The order matters: bindings set the
// modifier bits, the modifiers choose the character column, and the new presses must be in the
// ring before fill_typed_key looks there.
void sample_input(action_queue_record *record)
{
    poll_input_devices();
    *record = {};
    u16 x = 0, y = 0;
    get_mouse_position(&x, &y);
    record->cursor_x = i16(x);
    record->cursor_y = i16(y);

    // One load: a set replaced meanwhile is seen whole at the next sample.
    if (const input_definition *set = begin_keyboard_set_sample()) {
        for (const key_binding &binding : set->bindings) {
            i16 action = binding.action;
            // A local copy of the action is passed by address, and the bits below use what it
            // holds after the call, not binding.action.
            if (!is_input_down({binding.device, binding.code}, &action)) continue;
            if (binding.flags & KEY_BINDING_HAS_VALUE) {
                // Must precede set_action_bit: set_action_value does nothing once the bit is set.
                // When several held bindings share an action, the first one met therefore decides
                // the value.
                set_action_value(record, action, binding.flags & KEY_BINDING_VALUE_MASK);
            }
            set_action_bit(record, action);
        }
    }
    end_keyboard_set_sample();

    // Read from the action bits, not from physical keys, so rebinding a modifier also changes
    // which key shifts typing. Option and shift together give 2 + 1 = column 3.
    i32 column = (test_action_bit(record, option_modifier) ? 2 : 0) + (test_action_bit(record, shift_modifier) ? 1 : 0);
    for (u16 key = 0; key < NUMBER_OF_GAME_KEYS; key++) {
        bool down = is_input_down({INPUT_DEVICE_KEYBOARD, key});
        // Only the change from up to down is a press. The column is fixed here, so a press that
        // waits in the ring keeps the modifiers of its own sample.
        if (down && !key_was_down[key]) push_key_press(key_table[key].columns[column], key);
        key_was_down[key] = down;
    }
    fill_typed_key(record);
}

// Runs on the sampling side. With 30 records pending the new one is discarded, its typed key
// included, and the older ones stay.
void enqueue_action_record(action_queue_record *record)
{
    i16 read = queue->read_index.load(std::memory_order_acquire);
    i16 write = queue->write_index.load(std::memory_order_relaxed);
    if (pending_count(read, write) < MAXIMUM_PENDING) {
        record->time_stamp = game_globals ? game_globals->real_time_counter.load(std::memory_order_relaxed) : 0;
        queue->records[write] = *record;
        // Published after the slot is filled; the release store pairs with the acquire load in the
        // drain, so the consumer cannot see the index before the record's contents.
        queue->write_index.store(i16((write + 1) & (QUEUE_SLOTS - 1)), std::memory_order_release);
    }
    // Time goes on for a dropped record too.
    advance_frame_counter();
}

// --- Edges (main thread) ------------------------------------------------

enum : u16 { EDGE_DOUBLE_PRESS = 0, EDGE_PRESS = 1 };
// The counter is set to 15 while the source is down and drops by one per drained record while it
// is up. It measures records, not clock time, and 15 means the previous record had the source
// down.
constexpr i16 EDGE_HELD = 15;
constexpr i16 DOUBLE_PRESS_MINIMUM = 6;

struct action_edge {
    u16 kind;
    i16 source;
    i16 target;
    i16 counter;
};

// Entries with equal source and target reduce a held action to its first record. Those with a
// different target leave the source bit as the held state and report the press separately. Entries
// sharing a source, such as the two for 34, keep their own counters.
action_edge edges[] = {
    {EDGE_DOUBLE_PRESS, 34, 36, 0}, {EDGE_DOUBLE_PRESS, 37, 39, 0}, {EDGE_PRESS, 34, 35, 0},
    {EDGE_PRESS, 37, 38, 0}, {EDGE_PRESS, 40, 41, 0}, {EDGE_PRESS, 10, 10, 0},
    {EDGE_PRESS, 11, 11, 0}, {EDGE_PRESS, 12, 12, 0}, {EDGE_PRESS, 13, 13, 0},
    {EDGE_PRESS, 17, 17, 0}, {EDGE_PRESS, 18, 18, 0}, {EDGE_PRESS, 20, 20, 0},
    {EDGE_PRESS, 15, 48, 0}, {EDGE_PRESS, 19, 49, 0}, {EDGE_PRESS, 21, 21, 0},
    {EDGE_PRESS, 22, 22, 0}, {EDGE_PRESS, 24, 24, 0}, {EDGE_PRESS, 25, 47, 0},
    {EDGE_PRESS, 30, 30, 0}, {EDGE_PRESS, 31, 31, 0}, {EDGE_PRESS, 32, 32, 0},
    {EDGE_PRESS, 54, 54, 0}, {EDGE_PRESS, 55, 55, 0}, {EDGE_PRESS, 16, 16, 0},
};
static_assert(count_of(edges) == 24);

// While keypad 0 is held the movement keys orbit and zoom.
constexpr i16 camera_swaps[][2] = {{2, 8}, {3, 9}, {4, 0}, {5, 1}};

// Must see records once and in order, as the counters carry over from one to the next. A source
// down in three records running sets a press target in the first and clears it in the other two;
// one record with the source up is enough to allow a new press.
void apply_action_edges(action_queue_record *record)
{
    for (action_edge &edge : edges) {
        if (edge.target == NONE) continue;
        if (test_action_bit(record, edge.source)) {
            // One record up leaves the counter at 14 and nine leave it at 6, both accepted; ten
            // leave 5, which is too late. A held source stays at 15 and is excluded by the upper
            // bound.
            if (edge.kind == EDGE_DOUBLE_PRESS) {
                // Released for 1 to 9 samples before this press.
                if (edge.counter >= DOUBLE_PRESS_MINIMUM && edge.counter < EDGE_HELD) set_action_bit(record, edge.target);
            } else if (edge.counter == EDGE_HELD) {
                clear_action_bit(record, edge.target);
            } else {
                set_action_bit(record, edge.target);
            }
            edge.counter = EDGE_HELD;
        } else if (edge.counter > 0) {
            edge.counter--;
        }
    }
    // Done after the edges, so the swaps do not disturb their counters. No pair's target is
    // another pair's source, so one key is not swapped twice.
    if (test_action_bit(record, camera_swap_modifier)) {
        for (const auto &swap : camera_swaps) {
            if (!test_action_bit(record, swap[0])) continue;
            clear_action_bit(record, swap[0]);
            set_action_bit(record, swap[1]);
        }
    }
}

void dispatch_game_input_record(action_queue_record *record)
{
    handle_game_input_record(record);
}

} // namespace

// --- Lifecycle ----------------------------------------------------------

void initialize_action_queue()
{
    // A repeated call keeps the block and just empties the ring. If allocation fails, queue stays
    // null and sampling is not started here; the draining, waiting and flushing functions check
    // for that.
    if (!queue) {
        void *block = allocate_pointer(sizeof(action_queue));
        if (!block) {
            report_error(error_out_of_memory, "action_queue", __LINE__, "couldn't allocate #%d bytes for action_queue.",
                i32(sizeof(action_queue)));
            return;
        }
        queue = new (block) action_queue{};
    }
    queue->read_index.store(0);
    queue->write_index.store(0);
    initialize_selection();
    // Started last, because the tick uses the queue. It adds no records until
    // set_input_sampling_enabled(true), as sampling_enabled starts false.
    start_input_sampling();
}

void start_input_sampling()
{
    // NONE means no timer is running, so a second start changes nothing.
    if (sampler_task.load() != NONE) return;
    create_direct_input();
    sampler_task.store(start_timer_task(SAMPLES_PER_SECOND, sample_input_tick));
    static bool exit_handler_registered = false;
    // Registered once even if sampling is stopped and started again, so the exit list does not
    // grow.
    if (!exit_handler_registered) {
        exit_handler_registered = true;
        std::atexit(stop_input_sampling);
    }
}

void stop_input_sampling()
{
    // The exchange lets one caller through, so an explicit stop followed by the exit handler
    // releases the devices once. The timer is stopped before the release because its tick polls
    // them.
    if (sampler_task.exchange(NONE) == NONE) return;
    stop_timer_task();
    release_direct_input();
}

void set_input_sampling_enabled(bool enabled)
{
    // Without a running timer the request is ignored, so enabling has to follow
    // start_input_sampling.
    if (sampler_task.load() == NONE) return;
    // The key-press ring belongs to the input thread: it resets it itself.
    reset_requested.store(true, std::memory_order_release);
    sampling_enabled.store(enabled, std::memory_order_release);
}

// Samples straight into the caller's record, past the queue. It shares the key-press ring, repeat
// state and key_was_down with the tick, none of them locked, so it must not run while the timer is
// sampling.
void sample_input_record(action_queue_record *record)
{
    if (record) sample_input(record);
}

bool sample_input_tick()
{
    // Handled before the enabled test, so a reset requested along with disabling is carried out
    // even though no sample follows.
    if (reset_requested.exchange(false, std::memory_order_acquire)) reset_key_presses();
    if (sampling_enabled.load(std::memory_order_acquire) && queue) {
        action_queue_record record;
        sample_input(&record);
        enqueue_action_record(&record);
    }
    return true;
}

// --- Draining -----------------------------------------------------------

i32 process_action_queue()
{
    return drain_action_queue(dispatch_game_input_record);
}

// Main thread only, since it moves read_index. A null handler still consumes the records and
// advances the edge counters. The result is the number pending at the start, even if a flush ends
// the loop early.
i32 drain_action_queue(action_record_handler handler)
{
    if (!queue) return 0;
    // The count is fixed up front, so records arriving while handlers run do not prolong the pass.
    i32 count = pending_count(queue->read_index.load(std::memory_order_relaxed),
        queue->write_index.load(std::memory_order_acquire));
    if (count < 1) return count;
    for (i32 i = 0; i < count; i++) {
        i16 read = queue->read_index.load(std::memory_order_relaxed);
        if (read == queue->write_index.load(std::memory_order_acquire)) break; // flushed by a handler
        // The slot stays the handler's: the pending limit keeps the producer two slots behind it.
        action_queue_record *record = &queue->records[read];
        // Advanced before the handler runs, so a flush or nested drain inside it starts at the
        // next record and not at this one.
        queue->read_index.store(i16((read + 1) & (QUEUE_SLOTS - 1)), std::memory_order_release);
        apply_action_edges(record);
        if (i == 0) set_action_bit(record, first_record_of_pass);
        if (handler) handler(record);
    }
    return count;
}

// Reads queue without a check; the caller must have made sure it exists.
static bool records_pending()
{
    return pending_count(queue->read_index.load(std::memory_order_relaxed),
               queue->write_index.load(std::memory_order_acquire)) > 0;
}

bool input_sampling_active()
{
    return queue && sampler_task.load() != NONE && sampling_enabled.load(std::memory_order_acquire);
}

void wait_for_input(u32 milliseconds)
{
    // Records and window events are looked for this often while the wait
    // lasts, so neither waits on the other.
    constexpr u32 CHECK_INTERVAL_MS = 4;
    // With no sampler feeding the ring the wait returns at once instead of sleeping out its time.
    if (!queue || sampler_task.load() == NONE || !sampling_enabled.load(std::memory_order_acquire)) return;
    const u32 start = machine_tick_count();
    while (!records_pending() && !system_events_pending()) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFFE to 3 is 5.
        u32 waited = machine_tick_count() - start;
        if (waited >= milliseconds) return;
        u32 rest = milliseconds - waited;
        // The last sleep is cut to what remains, so a 10 ms wait asks for 4, 4 and 2. A wait of 0
        // checks once and returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(rest < CHECK_INTERVAL_MS ? rest : CHECK_INTERVAL_MS));
    }
}

void flush_action_queue()
{
    // The mouse camera's and dialogs' leftover input is dropped even when there is no queue.
    clear_mouse_camera_entered_view();
    drop_held_dialog_event();
    if (!queue) return;
    // Catching up to the write index discards what is pending without touching the producer's
    // index. Called from a handler, it also makes the running drain stop at its next check, unless
    // a new record has arrived by then.
    queue->read_index.store(queue->write_index.load(std::memory_order_acquire), std::memory_order_release);
}

// --- Action bits --------------------------------------------------------

bool test_action_bit(const action_queue_record *record, i32 n)
{
    if (!valid_action(n)) return false;
    // Word n / 32, bit n % 32: action 37 is bit 5 of word 1. Numbers out of range, NONE included,
    // read as not set.
    return (record->action_bits[n >> 5] >> (n & 31)) & 1;
}

void set_action_bit(action_queue_record *record, i32 n)
{
    if (valid_action(n)) record->action_bits[n >> 5] |= 1u << (n & 31);
}

void clear_action_bit(action_queue_record *record, i32 n)
{
    if (valid_action(n)) record->action_bits[n >> 5] &= ~(1u << (n & 31));
}

// Returns NONE when the action is not set and 0 when it has no room for a value. The value lies
// directly above the action's own bit: action 5 with value 6 is 0x1A0, and shifting by 6 with
// width 3 gives 6 back. Too large a width reads bits of later actions.
i32 get_action_value(const action_queue_record *record, i32 n, i32 width)
{
    if (!test_action_bit(record, n)) return NONE;
    i32 shift = (n & 31) + 1;
    if (shift >= 32 || width <= 0) return 0;
    // Shifting 1u by 32 would be undefined, so 31 is the widest mask.
    if (width > 31) width = 31;
    return i32((record->action_bits[n >> 5] >> shift) & ((1u << width) - 1));
}

void set_action_value(action_queue_record *record, i32 n, u32 value)
{
    // An action already set keeps its value; a second OR would mix the two values' bits.
    if (!valid_action(n) || test_action_bit(record, n)) return;
    set_action_bit(record, n);
    i32 shift = (n & 31) + 1;
    // Bit 31 has no room above it in its word, so such an action is set without a value. The value
    // shares bits with the actions numbered just above, which therefore cannot be used
    // independently.
    if (shift < 32) record->action_bits[n >> 5] |= value << shift;
}

bool test_bound_action(const action_queue_record *record, i32 slot)
{
    const input_definition *set = get_current_input_definition();
    if (!set || slot < 0 || slot >= NUMBER_OF_SPECIAL_SLOTS) return false;
    i16 action = set->special_slots[slot];
    return action != NONE && test_action_bit(record, action);
}

// --- Key-help overlay ---------------------------------------------------

i32 layout_key_help_overlay(const input_definition *set, bool small, key_help_cell *cells, i16 destination_width,
    i16 destination_height)
{
    if (!set) return 0;
    auto shown = [](const key_binding &b) {
        return b.device == INPUT_DEVICE_KEYBOARD && (b.flags & KEY_BINDING_SHOWN);
    };
    // Counts only the cells drawn, so the columns split them evenly.
    i32 count = 0;
    for (const key_binding &binding : set->bindings) count += shown(binding);
    // Rounded up, so an odd count puts the extra cell on the left: 27 cells make 14 and 13.
    i32 rows = (count + 1) / 2;
    i16 width = small ? 155 : 310, height = small ? 10 : 25, gap = small ? 5 : 10;
    constexpr i16 MARGIN = 3, SMALLEST_HEIGHT = 10;
    // Cells shrink only if the column does not fit: 14 rows of 25 plus margins need 356, so a
    // height of 300 gives (300 - 6) / 14 = 21. A size of 0 or less skips the fitting, and the rows
    // test prevents division by zero.
    if (destination_height > 0 && rows > 0 && rows * height + 2 * MARGIN > destination_height)
        height = i16(std::max<i32>(SMALLEST_HEIGHT, (destination_height - 2 * MARGIN) / rows));
    // Large cells need 2 * 310 + 10 + 6 = 636; a width of 600 reduces them to 292. Because of the
    // minimums, a very small destination can still be overrun.
    if (destination_width > 0 && 2 * width + gap + 2 * MARGIN > destination_width)
        width = i16(std::max<i32>(155, (destination_width - gap - 2 * MARGIN) / 2));
    i32 i = 0;
    for (i32 b = 0; b < NUMBER_OF_KEY_BINDINGS; b++) {
        if (!shown(set->bindings[b])) continue;
        key_help_cell &cell = cells[i];
        // Keeps the index into the set's bindings, which differs from the cell index once a
        // binding has been skipped.
        cell.binding = i16(b);
        cell.width = width;
        cell.height = height;
        if (i < rows) {
            cell.x = 3;
            cell.y = i16(i * height + 3);
        } else {
            cell.x = i16(3 + width + gap);
            cell.y = i16((i - rows) * height + 3);
        }
        i++;
    }
    return i;
}
