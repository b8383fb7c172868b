/*
 * Exercises the input sampling queue from scripted key, button and wheel input down to the action
 * records a drain hands to its callback. Most tests go through the fixture: input is scripted, one
 * tick samples it into a queued record, and a drain pass copies that record into a shared vector
 * for checking. The last test instead moves a fake clock and lets the timer thread do the
 * sampling. The remaining tests need no queue and check record bit helpers and the key help layout
 * directly. Clock and real time counter run on from test to test, so checks compare differences,
 * not absolute values.
 */
#include "interface/action_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/game_data.h"
#include "interface/input_devices.h"
#include "interface/keyboard_configurations.h"
#include "support/input_script.h"

namespace {

// Total of all fake time so far. No setup resets it, because the timer's own fake clock keeps its
// progress too and the two must agree.
u64 fake_clock_ms = 0;

void advance_clock(u64 milliseconds)
{
    fake_clock_ms += milliseconds;
    advance_fake_timer_clock(milliseconds);
}

// Number of sampler calls due after this much total time: 30 a second, rounded down, but at least
// 1. For example 20 ms gives 0, raised to 1, and 100 ms gives 3. The u64 product matters: the
// pacing test reaches totals where 30 x milliseconds passes 32 bits.
u32 expected_calls(u64 milliseconds)
{
    u64 due = 30 * milliseconds / 1000;
    return u32(due < 1 ? 1 : due);
}

// The initializer of this namespace-scope constant runs before main, so the environment is
// registered before the tests start. GoogleTest owns the object from then on and deletes it.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new_input_thread_environment());

// Filled by collect, which as a plain function pointer has no other place to put its records. It
// only grows, so a test clears it before a drain whose records it wants alone.
std::vector<action_queue_record> drained;

void collect(action_queue_record *record)
{
    // Stores a copy, so the checks made after the drain don't depend on the queue's own storage.
    drained.push_back(*record);
}

u32 counter()
{
    return game_globals->real_time_counter.load();
}

class action_queue_test : public ::testing::Test {
protected:
    // Brings the queue, devices and bindings to a known state. Some tests also call it between
    // table cases, so it must work at any point in a test and not just at its start.
    void SetUp() override
    {
        game_globals->flags = 0;
        // Has to come before the settling loop, since a tick with sampling disabled does nothing
        // and the old state would never run out.
        set_input_sampling_enabled(true);
        // Let go of everything and let the edge counters and the wheel settle.
        script_focus_lost();
        // Sixteen idle samples outlast the longest leftovers the tests produce: a wheel zoom stays
        // down for 10 samples, and a press after fewer than 10 released samples counts as double.
        // Draining each round keeps the queue from filling.
        for (i32 i = 0; i < 16; i++) {
            script_publish();
            sample_input_tick();
            drain_action_queue(nullptr);
        }
        // Some tests overwrite the live bindings and the mouse flags, so the defaults are put back
        // here.
        keyboard_set_defaults(get_current_input_definition(), get_current_mouse_controls(), 0);
        // Enabling again, even when already enabled, discards key presses not yet reported and a
        // running auto-repeat.
        set_input_sampling_enabled(true);
        flush_action_queue();
        drained.clear();
    }

    // One sample, drained alone.
    action_queue_record sample()
    {
        // The order matters: publishing first lets the tick see what was scripted since the last
        // sample. Expecting exactly one drained record also means the queue must be empty on
        // entry, otherwise older records would be counted along.
        script_publish();
        sample_input_tick();
        drained.clear();
        EXPECT_EQ(drain_action_queue(collect), 1);
        // If nothing was drained the expectation above has already failed; the empty record just
        // avoids indexing an empty vector.
        return drained.empty() ? action_queue_record{} : drained[0];
    }

    // Every record is drained before the next is sampled, so a count beyond the pending limit is
    // no problem, and each record is the first of its own pass.
    std::vector<action_queue_record> samples(i32 count)
    {
        std::vector<action_queue_record> records;
        for (i32 i = 0; i < count; i++) records.push_back(sample());
        return records;
    }
};

TEST_F(action_queue_test, pending_limit_and_frame_counter)
{
    struct {
        const char *name;
        i32 pending_before;
        bool frozen;
        bool enabled;
        i32 pending_after;
        u32 counter_step;
    } cases[] = {
        {"queued below the limit", 29, false, true, 30, 1},
        {"dropped at the limit", 30, false, true, 30, 1},
        {"frozen game keeps its time", 5, true, true, 6, 0},
        {"disabled sampling does nothing", 5, false, false, 5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        flush_action_queue();
        for (i32 i = 0; i < c.pending_before; i++) sample_input_tick();
        if (c.frozen) game_globals->flags |= GAME_FLAG_FROZEN;
        if (!c.enabled) set_input_sampling_enabled(false);
        // Read after the queue is filled and the switches are set, so the difference covers only
        // the one tick under test. A sample dropped at the limit still moves the counter by 1,
        // while a frozen game queues a record with a step of 0.
        u32 before = counter();
        sample_input_tick();
        EXPECT_EQ(counter() - before, c.counter_step);
        game_globals->flags = 0;
        // Turning sampling back on leaves queued records alone: the disabled case still drains its
        // 5.
        set_input_sampling_enabled(true);

        drained.clear();
        EXPECT_EQ(drain_action_queue(collect), c.pending_after);
        ASSERT_EQ(i32(drained.size()), c.pending_after);
        // Each record carries the counter of its own sample.
        for (std::size_t i = 1; i < drained.size(); i++) {
            EXPECT_LE(drained[i - 1].time_stamp, drained[i].time_stamp);
        }
    }
}

TEST_F(action_queue_test, time_stamp_is_the_counter_when_queued)
{
    // Read before the tick, because a record is stamped with the value from before its own sample
    // advances the counter.
    u32 now = counter();
    sample_input_tick();
    sample_input_tick();
    drain_action_queue(collect);
    ASSERT_EQ(drained.size(), 2u);
    EXPECT_EQ(drained[0].time_stamp, now);
    EXPECT_EQ(drained[1].time_stamp, now + 1);
}

TEST_F(action_queue_test, first_record_of_pass_and_flush)
{
    for (i32 i = 0; i < 3; i++) sample_input_tick();
    EXPECT_EQ(drain_action_queue(collect), 3);
    ASSERT_EQ(drained.size(), 3u);
    EXPECT_TRUE(test_action_bit(&drained[0], first_record_of_pass));
    EXPECT_FALSE(test_action_bit(&drained[1], first_record_of_pass));
    EXPECT_FALSE(test_action_bit(&drained[2], first_record_of_pass));

    for (i32 i = 0; i < 4; i++) sample_input_tick();
    flush_action_queue();
    EXPECT_EQ(drain_action_queue(collect), 0);
}

// A handler that flushes (a screen change) ends the pass; the count stays.
TEST_F(action_queue_test, handler_flush_stops_the_drain)
{
    for (i32 i = 0; i < 5; i++) sample_input_tick();
    // Static so that the lambda can reach it without a capture and still convert to a plain
    // function pointer. It keeps its value between runs of the test, hence the separate reset.
    static i32 handled;
    handled = 0;
    // The result is the number of records waiting when the pass began, so it is 5 although the
    // handler saw only one.
    EXPECT_EQ(drain_action_queue([](action_queue_record *) {
        handled++;
        flush_action_queue();
    }), 5);
    EXPECT_EQ(handled, 1);
}

// Only the released stretch decides: up to 9 samples up make the next press a double one, 10 or
// more do not, however long the first press was held.
TEST_F(action_queue_test, double_press_by_release_length)
{
    struct {
        i32 held;
        i32 released;
        bool double_press;
    } cases[] = {
        {1, 1, true}, {1, 3, true}, {4, 3, true}, {1, 9, true}, {1, 10, false}, {2, 14, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "held " << c.held << ", released " << c.released);
        // Without a fresh start, the last press of the previous case could make this case's first
        // press count as double.
        SetUp();
        script_button(SDL_LEFT_BUTTON, true);
        auto first = samples(c.held);
        EXPECT_TRUE(test_action_bit(&first[0], primary_click));
        EXPECT_FALSE(test_action_bit(&first[0], primary_double_click));
        for (std::size_t i = 1; i < first.size(); i++) {
            EXPECT_TRUE(test_action_bit(&first[i], primary_button));
            EXPECT_FALSE(test_action_bit(&first[i], primary_click));
        }
        script_button(SDL_LEFT_BUTTON, false);
        samples(c.released);
        script_button(SDL_LEFT_BUTTON, true);
        auto second = sample();
        EXPECT_TRUE(test_action_bit(&second, primary_click));
        EXPECT_EQ(test_action_bit(&second, primary_double_click), c.double_press);
        script_button(SDL_LEFT_BUTTON, false);
    }
}

TEST_F(action_queue_test, press_edges_and_held_modifiers)
{
    script_key(SCANCODE_RETURN, true);
    script_key(SCANCODE_LEFT_SHIFT, true);
    script_key(SCANCODE_LEFT_ALT, true);
    script_button(SDL_RIGHT_BUTTON, true);
    script_button(SDL_MIDDLE_BUTTON, true);
    auto records = samples(4);
    // Actions compared with first are press edges, set in the first sample only. Those expected
    // true are levels and stay set in all four records while the inputs are held.
    for (std::size_t i = 0; i < records.size(); i++) {
        SCOPED_TRACE(i);
        bool first = i == 0;
        EXPECT_EQ(test_action_bit(&records[i], 13), first);                  // select_all_key
        EXPECT_EQ(test_action_bit(&records[i], group_mode_pressed), first);  // from Alt (15)
        EXPECT_EQ(test_action_bit(&records[i], secondary_click), first);
        EXPECT_EQ(test_action_bit(&records[i], middle_click), first);
        EXPECT_TRUE(test_action_bit(&records[i], 15));
        EXPECT_TRUE(test_action_bit(&records[i], shift_modifier));
        EXPECT_TRUE(test_action_bit(&records[i], command_modifier));
        EXPECT_TRUE(test_action_bit(&records[i], secondary_button));
        EXPECT_TRUE(test_action_bit(&records[i], middle_button));
    }
}

TEST_F(action_queue_test, camera_swap_with_keypad_0)
{
    struct {
        u16 scancode;
        i16 plain;
        i16 swapped;
    } cases[] = {
        {SCANCODE_W, 2, 8}, {SCANCODE_S, 3, 9}, {SCANCODE_A, 4, 0}, {SCANCODE_D, 5, 1},
        {SCANCODE_Q, 0, 0}, {SCANCODE_C, 8, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scancode);
        script_key(c.scancode, true);
        auto plain = sample();
        EXPECT_TRUE(test_action_bit(&plain, c.plain));
        script_key(SCANCODE_KEYPAD_0, true);
        auto swapped = sample();
        EXPECT_TRUE(test_action_bit(&swapped, camera_swap_modifier));
        EXPECT_TRUE(test_action_bit(&swapped, c.swapped));
        // Q and C map to the same action with and without the modifier, so for them the absence
        // check would contradict the one above.
        if (c.plain != c.swapped) {
            EXPECT_FALSE(test_action_bit(&swapped, c.plain));
        }
        script_key(c.scancode, false);
        script_key(SCANCODE_KEYPAD_0, false);
        // Publishes both releases, so that neither key is still down when the next case starts.
        sample();
    }
}

TEST_F(action_queue_test, digit_value_and_binding_order)
{
    script_key(SCANCODE_3, true);
    auto records = samples(3);
    EXPECT_EQ(get_action_value(&records[0], group_digit, GROUP_DIGIT_VALUE_WIDTH), 2);
    // Looks at the raw layout: group_digit is bit 25 and its value sits in the four bits above it,
    // 26 to 29. Values count from zero in keyboard order, so key 3 gives 2, key 1 gives 0 and key
    // 0 gives 9.
    EXPECT_EQ(records[0].action_bits[0] >> 26 & 15, 2u);
    EXPECT_TRUE(test_action_bit(&records[0], group_digit_pressed));
    EXPECT_FALSE(test_action_bit(&records[1], group_digit_pressed));
    EXPECT_EQ(get_action_value(&records[2], group_digit, GROUP_DIGIT_VALUE_WIDTH), 2);

    // With two digits down the earlier binding's value stays, whatever the press order.
    script_key(SCANCODE_1, true);
    auto both = sample();
    EXPECT_EQ(get_action_value(&both, group_digit, GROUP_DIGIT_VALUE_WIDTH), 0);
    script_key(SCANCODE_1, false);
    script_key(SCANCODE_3, false);
    script_key(SCANCODE_0, true);
    auto zero = sample();
    EXPECT_EQ(get_action_value(&zero, group_digit, GROUP_DIGIT_VALUE_WIDTH), 9);
    script_key(SCANCODE_0, false);
    auto none = sample();
    // With no digit down the action bit is clear and the value reads -1, which keeps it apart from
    // the 0 of key 1.
    EXPECT_EQ(get_action_value(&none, group_digit, GROUP_DIGIT_VALUE_WIDTH), -1);
}

// Characters from 0x80 up are sign-extended into the 16-bit field, so 0x8C is expected as -116. A
// result of -1 means nothing was typed, which can go with a valid key code: Escape reports code 0
// and keypad Enter 98.
TEST_F(action_queue_test, typed_characters_in_four_columns)
{
    struct {
        const char *name;
        u16 shift;
        u16 option;
        u16 key_scancode;
        u16 key_code;
        i16 character;
    } cases[] = {
        {"plain a", 0, 0, SCANCODE_A, 45, 'a'},
        {"shifted a", SCANCODE_LEFT_SHIFT, 0, SCANCODE_A, 45, 'A'},
        {"option a", 0, SCANCODE_LEFT_GUI, SCANCODE_A, 45, i16(i8(0x8C))},
        {"option shift a", SCANCODE_RIGHT_SHIFT, SCANCODE_RIGHT_GUI, SCANCODE_A, 45, i16(i8(0x81))},
        {"shifted 2", SCANCODE_RIGHT_SHIFT, 0, SCANCODE_2, 18, '@'},
        {"keypad 7 ignores shift", SCANCODE_LEFT_SHIFT, 0, SCANCODE_KEYPAD_7, 93, '7'},
        {"space in the option column", 0, SCANCODE_LEFT_GUI, SCANCODE_SPACE, 71, ' '},
        {"escape types nothing", 0, 0, SCANCODE_ESCAPE, 0, -1},
        {"keypad Enter types nothing", 0, 0, SCANCODE_KEYPAD_ENTER, 98, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shift) script_key(c.shift, true);
        if (c.option) script_key(c.option, true);
        // Each record reports one key press, and up to two modifiers are down. Two samples use up
        // their presses, so the next one reports the key under test.
        samples(2); // the modifiers' own presses
        script_key(c.key_scancode, true);
        auto record = sample();
        EXPECT_EQ(record.key_code, c.key_code);
        EXPECT_EQ(record.typed_character, c.character);
        auto after = sample();
        EXPECT_EQ(after.key_code, NO_KEY_CODE);
        EXPECT_EQ(after.typed_character, -1);
        // Lets go of the key and its modifiers at once; the sample after it makes the release take
        // effect before the next case.
        script_focus_lost();
        sample();
    }
}

TEST_F(action_queue_test, auto_repeat_timing)
{
    struct {
        const char *name;
        u16 scancode;
        u16 key_code;
        std::vector<i32> typed_at;
    } cases[] = {
        {"a repeats after 14 samples, then every 3", SCANCODE_A, 45, {0, 14, 17, 20, 23}},
        {"Shift never repeats", SCANCODE_LEFT_SHIFT, 57, {0}},
        {"Return never repeats", SCANCODE_RETURN, 56, {0}},
        {"Backspace repeats", SCANCODE_BACKSPACE, 29, {0, 14, 17, 20, 23}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        script_key(c.scancode, true);
        std::vector<i32> typed_at;
        // Twenty-five samples, 0 to 24, cover the first press, the delay of 14 and three further
        // repeats at 17, 20 and 23. The next would fall on 26.
        auto records = samples(25);
        for (i32 i = 0; i < 25; i++) {
            if (records[i].key_code == NO_KEY_CODE) continue;
            EXPECT_EQ(records[i].key_code, c.key_code);
            typed_at.push_back(i);
        }
        EXPECT_EQ(typed_at, c.typed_at);
        script_key(c.scancode, false);
        EXPECT_EQ(sample().key_code, NO_KEY_CODE);
    }
}

// More presses in one sample than the ring holds: the newest 16 are kept.
TEST_F(action_queue_test, key_press_ring_keeps_the_newest)
{
    const u16 letters[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}; // a-r
    for (u16 scancode : letters) script_key(scancode, true);
    auto records = samples(18);
    // Key order within one sample is game key order: q w e r t y u i o p, then a s d f g h j k l, ...
    std::vector<u16> expected;
    // The keys are still held, so walking the game keys in ascending order lists the presses in
    // the order they entered the ring.
    for (u16 key = 0; key < NUMBER_OF_GAME_KEYS; key++) {
        if (is_keyboard_key_down(key)) expected.push_back(key);
    }
    ASSERT_EQ(expected.size(), 18u);
    // Eighteen presses into sixteen places lose the two oldest. The records then report one press
    // each, which leaves samples 16 and 17 with none.
    expected.erase(expected.begin(), expected.begin() + 2);
    for (i32 i = 0; i < 16; i++) EXPECT_EQ(records[i].key_code, expected[i]) << i;
    EXPECT_EQ(records[16].key_code, NO_KEY_CODE);
    EXPECT_EQ(records[17].key_code, NO_KEY_CODE);
}

TEST_F(action_queue_test, enabling_resets_pending_presses)
{
    script_key(SCANCODE_A, true);
    script_key(SCANCODE_S, true);
    script_key(SCANCODE_D, true);
    // Takes one of the three presses, leaving two pending for the call below to discard. The 20
    // samples that follow are longer than the 14-sample repeat delay, so a surviving repeat would
    // show up.
    EXPECT_NE(sample().key_code, NO_KEY_CODE);
    set_input_sampling_enabled(true);
    // The rest of the ring and the repeat are gone; the held keys stay held.
    for (const auto &record : samples(20)) EXPECT_EQ(record.key_code, NO_KEY_CODE);
}

TEST_F(action_queue_test, wheel_modes)
{
    struct {
        const char *name;
        u32 flags;
        i32 notches;
        i16 action;
        i32 samples_down;
    } cases[] = {
        {"zoom mode, toward the user", MOUSE_WHEEL_ZOOMS, -1, zoom_out, 10},
        {"zoom mode, away", MOUSE_WHEEL_ZOOMS, 1, zoom_in, 10},
        {"key mode, toward the user", MOUSE_WHEEL_AS_KEYS, -1, wheel_back, 1},
        {"key mode, away", MOUSE_WHEEL_AS_KEYS, 2, wheel_forward, 1},
        {"neither mode", 0x0D, 1, zoom_in, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        get_current_mouse_controls()->flags = c.flags;
        script_wheel(c.notches);
        // Twelve samples run past the 10 that a zoom notch stays down, so its end is checked too.
        // In key mode the action lasts one sample, even for two notches.
        auto records = samples(12);
        for (i32 i = 0; i < 12; i++) {
            EXPECT_EQ(test_action_bit(&records[i], c.action), i < c.samples_down) << i;
            for (i16 other : {zoom_in, zoom_out, wheel_back, wheel_forward}) {
                if (other != c.action) {
                    EXPECT_FALSE(test_action_bit(&records[i], other)) << i;
                }
            }
        }
    }
}

TEST_F(action_queue_test, bad_codes_and_actions_in_a_hand_made_set)
{
    input_definition *set = get_current_input_definition();
    for (key_binding &binding : set->bindings) binding = {};
    // Unusable codes, devices and actions must leave no trace. A value that does not fit is cut at
    // bit 31 of its word: action 63 keeps its bit but reads 0, and action 30 has just bit 31 left,
    // so 15 is stored as 1.
    const key_binding bindings[] = {
        {1, 100, 1, 0},                   // past the key table
        {1, 111, 2, 0},
        {1, 0xFFFF, 3, 0},                // unassigned
        {2, 1, 4, 0},                     // no such mouse input
        {2, 6, 5, 0},
        {3, 45, 6, 0},                    // no such device
        {0, 45, 7, 0},                    // none
        {1, 45, 64, 0},                   // A, but actions out of range
        {1, 45, -1, 0},
        {1, 45, 1000, 0},
        {1, 45, 63, KEY_BINDING_HAS_VALUE | 5}, // no room for a value above bit 31
        {1, 45, 30, KEY_BINDING_HAS_VALUE | 15}, // room for one value bit
        {1, 45, 12, 0},                   // the one sound binding
    };
    for (std::size_t i = 0; i < count_of(bindings); i++) set->bindings[i] = bindings[i];

    // Holds A, code 45, and three mouse buttons, so that a binding wrongly accepted would have
    // live input to set its bit.
    script_key(SCANCODE_A, true);
    script_button(SDL_LEFT_BUTTON, true);
    script_button(SDL_RIGHT_BUTTON, true);
    script_button(SDL_MIDDLE_BUTTON, true);
    auto record = sample();
    // Comparing whole words catches any stray bit. Word 0 holds actions 12 and 30 plus the one
    // value bit at 31; word 1 holds action 63 as its bit 31, and the mark for the first record of
    // a pass.
    EXPECT_EQ(record.action_bits[0], (1u << 12) | (1u << 30) | (1u << 31));
    EXPECT_EQ(record.action_bits[1], (1u << 31) | (1u << (first_record_of_pass - 32)));
    EXPECT_EQ(get_action_value(&record, 63, 4), 0);
    EXPECT_EQ(get_action_value(&record, 30, 4), 1);
    EXPECT_FALSE(test_action_bit(&record, 64));
    EXPECT_FALSE(test_action_bit(&record, -1));
    EXPECT_EQ(get_action_value(&record, 1000, 4), -1);
}

TEST(action_bits, values_and_bounds)
{
    action_queue_record record = {};
    set_action_value(&record, group_digit, 7);
    set_action_value(&record, group_digit, 3); // the first value stays
    EXPECT_EQ(get_action_value(&record, group_digit, 4), 7);
    EXPECT_EQ(record.action_bits[0], (1u << 25) | (7u << 26));
    set_action_bit(&record, 63);
    clear_action_bit(&record, 25);
    EXPECT_FALSE(test_action_bit(&record, 25));
    EXPECT_TRUE(test_action_bit(&record, 63));
    // Indexes outside 0 to 63 are ignored by setting and clearing alike, so word 1 still holds
    // nothing but action 63.
    set_action_bit(&record, 64);
    set_action_bit(&record, -33);
    clear_action_bit(&record, 96);
    EXPECT_EQ(record.action_bits[1], 1u << 31);
    // Action 63 is the top bit of its word, so even a 31-bit wide read finds no value bits and
    // returns 0 instead of -1, as the action itself is set.
    EXPECT_EQ(get_action_value(&record, 63, 31), 0);
}

TEST_F(action_queue_test, bound_action_slots)
{
    script_button(SDL_LEFT_BUTTON, true);
    auto record = sample();
    EXPECT_TRUE(test_bound_action(&record, 0));  // primary click
    EXPECT_TRUE(test_bound_action(&record, 1));  // primary button
    EXPECT_FALSE(test_bound_action(&record, 3)); // secondary button
    // Slot 4 is bound to no action, and 8 and -1 lie outside the slots; all three read as not set.
    EXPECT_FALSE(test_bound_action(&record, 4)); // -1
    EXPECT_FALSE(test_bound_action(&record, 8));
    EXPECT_FALSE(test_bound_action(&record, -1));
}

TEST(key_help_overlay, column_split)
{
    input_definition set = {};
    // Seven shown keyboard bindings among others that are not drawn.
    i32 b = 0;
    for (i32 i = 0; i < 7; i++) {
        set.bindings[b++] = {INPUT_DEVICE_KEYBOARD, u16(31 + i), i16(i), KEY_BINDING_SHOWN};
        set.bindings[b++] = {INPUT_DEVICE_MOUSE, 3, 34, KEY_BINDING_SHOWN};
        set.bindings[b++] = {INPUT_DEVICE_KEYBOARD, 45, 43, 0};
    }
    key_help_cell cells[MAXIMUM_KEY_HELP_CELLS];
    struct {
        bool small;
        i16 second_x, width, height;
    } layouts[] = {{false, 323, 310, 25}, {true, 163, 155, 10}};
    for (const auto &l : layouts) {
        ASSERT_EQ(layout_key_help_overlay(&set, l.small, cells), 7);
        for (i32 i = 0; i < 7; i++) {
            SCOPED_TRACE(i);
            // Only the first of each group of three is both a keyboard binding and marked as
            // shown, so cell 5 refers to binding 15.
            EXPECT_EQ(cells[i].binding, i * 3);
            EXPECT_EQ(cells[i].width, l.width);
            EXPECT_EQ(cells[i].height, l.height);
            EXPECT_EQ(cells[i].x, i < 4 ? 3 : l.second_x);
            // The left column takes the odd cell: four on the left, three on the right. Cell 5 is
            // thus row 1 of the second column, at y 1 x 25 + 3 = 28 in the large layout.
            EXPECT_EQ(cells[i].y, (i < 4 ? i : i - 4) * l.height + 3);
        }
    }
}

// Forty cells in rows of 25 would run 503 pixels down a 480 screen: given the
// destination's size, the rows are lowered so the last cell ends on it; on a
// destination with room they keep their height, and they never get lower
// than the small cells.
TEST(key_help_overlay, rows_fit_the_destination)
{
    input_definition set = {};
    for (i32 i = 0; i < 40; i++) set.bindings[i] = {INPUT_DEVICE_KEYBOARD, u16(10 + i), i16(i), KEY_BINDING_SHOWN};
    key_help_cell cells[MAXIMUM_KEY_HELP_CELLS];
    struct {
        i16 width, height, cell_height;
    } cases[] = {{640, 480, 23}, {1024, 768, 25}, {640, 100, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ASSERT_EQ(layout_key_help_overlay(&set, false, cells, c.width, c.height), 40);
        // Forty cells make 20 rows a column, starting at y 3. On 480 pixels (480 - 3) / 20 rounds
        // down to 23; on 768 the full 25 fits; on 100 the result of 4 is raised to 10.
        EXPECT_EQ(cells[0].height, c.cell_height);
        i32 bottom = 0, right = 0;
        for (i32 i = 0; i < 40; i++) {
            bottom = std::max(bottom, cells[i].y + cells[i].height);
            right = std::max(right, cells[i].x + cells[i].width);
            // Cell 20 opens the second column at the top again, so it has no row above it to
            // touch.
            if (i > 0 && i != 20) EXPECT_EQ(cells[i].y, cells[i - 1].y + cells[i].height) << "rows touch, no overlap";
        }
        // At the minimum height 20 rows end at 203, below a screen of 100, so the bottom is
        // checked only where rows could be fitted.
        if (c.cell_height > 10) EXPECT_LE(bottom, c.height);
        EXPECT_LE(right, c.width);
    }
}

// The timer thread on the fake clock: calls stay at 30 a second of elapsed
// time, also where 30 x elapsed no longer fits 32 bits, and a blocked main
// thread loses no time.
TEST_F(action_queue_test, pacing_on_the_fake_clock)
{
    u32 start_calls = expected_calls(fake_clock_ms);
    u32 start_counter = counter();
    u64 start_ms = fake_clock_ms;
    for (i32 step = 0; step < 40; step++) {
        // Uneven steps of 7 to 19 ms are shorter than the 33 ms between calls, so many steps bring
        // no call, and rounding errors would add up to a visible drift. The counter is read right
        // after, which relies on the thread having caught up by then.
        advance_clock(7 + step % 13);
        EXPECT_EQ(counter() - start_counter, expected_calls(fake_clock_ms) - start_calls)
            << "at " << fake_clock_ms - start_ms << " ms";
        drain_action_queue(nullptr);
    }

    // Sampling is off for the 40 hour jump, so the calls due in it neither queue records nor move
    // the counter. Afterwards 30 x 144,000,123 is about 4.32 billion, just past the 32-bit range.
    set_input_sampling_enabled(false);
    advance_clock(40ull * 3600 * 1000 + 123);
    set_input_sampling_enabled(true);
    flush_action_queue();
    u32 calls = expected_calls(fake_clock_ms);
    u32 before = counter();
    advance_clock(1000);
    EXPECT_EQ(counter() - before, expected_calls(fake_clock_ms) - calls);
    // A full second adds exactly 30 to the rounded-down total wherever it starts, so the plain
    // number can be checked as well. It is also exactly the pending limit, and nothing is dropped.
    EXPECT_EQ(counter() - before, 30u);
    EXPECT_EQ(drain_action_queue(nullptr), 30);

    // Two seconds without a pass: 30 records wait, the rest are dropped, time is whole.
    calls = expected_calls(fake_clock_ms);
    before = counter();
    advance_clock(2000);
    u32 sampled = counter() - before;
    EXPECT_EQ(sampled, expected_calls(fake_clock_ms) - calls);
    EXPECT_EQ(sampled, 60u);
    drained.clear();
    i32 count = drain_action_queue(collect);
    EXPECT_EQ(count, 30);
    ASSERT_EQ(drained.size(), 30u);
    EXPECT_EQ(drained.front().time_stamp, before);
    // The oldest 30 of the 60 samples are the ones kept, stamped without gaps; the newer 30 were
    // dropped on arrival.
    EXPECT_EQ(drained.back().time_stamp, before + 29);
    // The dropped samples moved the counter too: the next record is stamped after them.
    advance_clock(1000);
    drained.clear();
    EXPECT_EQ(drain_action_queue(collect), 30);
    ASSERT_FALSE(drained.empty());
    EXPECT_EQ(drained.front().time_stamp, before + sampled);
}

} // namespace
