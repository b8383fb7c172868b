/*
 * Holds the keyboard sets with their mouse controls in a preferences record and hands the selected
 * one to the input thread. Two blocks exist for each kind of setting: one is published through an
 * atomic pointer, the other is a spare that select_keyboard_set fills and then exchanges with it.
 * The input thread brackets each sample with begin_keyboard_set_sample and
 * end_keyboard_set_sample, and the selector waits on their counter before the old block may be
 * reused. initialize_keyboard_configurations must run first, since it allocates the blocks and
 * publishes defaults before reading the record.
 */
#include "interface/keyboard_configurations.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/errors.h"
#include "foundation/preferences.h"
#include "foundation/system.h"

namespace {

// Game key codes of the bindings below.
enum : u16 {
    // The digits 1 to 9 run from 17 to 25 and 0 follows at 26, which is why the table below can
    // write KEY_1 + 8 for the 9 but names KEY_0 by itself.
    KEY_ESCAPE = 0, KEY_F11 = 11, KEY_GRAVE = 16, KEY_1 = 17, KEY_0 = 26, KEY_MINUS = 27,
    KEY_EQUALS = 28, KEY_BACKSPACE = 29, KEY_TAB = 30, KEY_Q = 31, KEY_W = 32, KEY_E = 33,
    KEY_R = 34, KEY_T = 35, KEY_Y = 36, KEY_U = 37, KEY_BACKSLASH = 43, KEY_A = 45, KEY_S = 46,
    KEY_D = 47, KEY_F = 48, KEY_G = 49, KEY_RETURN = 56, KEY_SHIFT = 57, KEY_Z = 58, KEY_X = 59,
    KEY_C = 60, KEY_V = 61, KEY_B = 62, KEY_N = 63, KEY_CONTROL = 68, KEY_WINDOWS = 69,
    KEY_ALT = 70, KEY_SPACE = 71, KEY_LEFT = 74, KEY_RIGHT = 75, KEY_KEYPAD_0 = 86,
    KEY_KEYPAD_MINUS = 96, KEY_KEYPAD_PLUS = 97,
};

// These must stay equal to the MOUSE_CODE values in input_devices.h, which the input test
// understands.
enum : u16 { MOUSE_WHEEL = 2, MOUSE_BUTTON_1 = 3, MOUSE_BUTTON_2 = 4, MOUSE_BUTTON_3 = 5 };

// One row serves both hands: the device, action and flags are shared and only the key differs.
struct default_binding {
    u16 device;
    u16 right_handed;
    u16 left_handed;
    i16 action;
    u16 flags;
};

constexpr u16 K = INPUT_DEVICE_KEYBOARD;
constexpr u16 M = INPUT_DEVICE_MOUSE;
constexpr u16 S = KEY_BINDING_SHOWN;
// The value itself is put in the low bits of the same flags word, as in the ten rows of action 25,
// which carry 0 to 9.
constexpr u16 V = KEY_BINDING_HAS_VALUE;

// The one action no part of the game reads.
constexpr i16 UNREAD_ACTION = 33;

// For digits 0 to 9 only: keypad(7) is 86 + 7 = 93, while 96 is already the keypad minus.
constexpr u16 keypad(i32 digit) { return u16(KEY_KEYPAD_0 + digit); }

// In action order; the left-handed set moves the camera to the keypad.
constexpr default_binding default_bindings[] = {
    {K, KEY_Q, keypad(7), 0, S},
    {K, KEY_E, keypad(9), 1, S},
    {K, KEY_W, keypad(8), 2, S},
    {K, KEY_S, keypad(5), 3, S},
    {K, KEY_A, keypad(4), 4, S},
    {K, KEY_D, keypad(6), 5, S},
    {K, KEY_Z, keypad(1), 6, S},
    {K, KEY_X, keypad(3), 7, S},
    {K, KEY_C, KEY_KEYPAD_PLUS, 8, S},
    {M, MOUSE_WHEEL, MOUSE_WHEEL, 8, 0},
    {K, KEY_V, KEY_KEYPAD_MINUS, 9, S},
    {K, KEY_GRAVE, KEY_GRAVE, 10, S},
    {K, KEY_F, KEY_F, 11, S},
    {K, KEY_SPACE, KEY_SPACE, 12, S},
    {K, KEY_RETURN, KEY_RETURN, 13, S},
    {K, KEY_BACKSPACE, KEY_BACKSPACE, 14, S},
    {K, KEY_ALT, KEY_ALT, 15, S},
    {K, KEY_F11, KEY_F11, 16, S},
    {K, KEY_B, KEY_B, 17, S},
    {K, KEY_R, KEY_R, 18, S},
    {K, KEY_CONTROL, KEY_CONTROL, 19, S},
    {K, KEY_T, KEY_T, 20, S},
    {K, KEY_N, KEY_N, 21, S},
    {K, KEY_Y, KEY_Y, 22, S},
    {K, KEY_BACKSLASH, KEY_BACKSLASH, 23, S},
    {K, KEY_G, KEY_G, 24, S},
    {K, KEY_1 + 0, KEY_1 + 0, 25, S | V | 0},
    {K, KEY_1 + 1, KEY_1 + 1, 25, S | V | 1},
    {K, KEY_1 + 2, KEY_1 + 2, 25, S | V | 2},
    {K, KEY_1 + 3, KEY_1 + 3, 25, S | V | 3},
    {K, KEY_1 + 4, KEY_1 + 4, 25, S | V | 4},
    {K, KEY_1 + 5, KEY_1 + 5, 25, S | V | 5},
    {K, KEY_1 + 6, KEY_1 + 6, 25, S | V | 6},
    {K, KEY_1 + 7, KEY_1 + 7, 25, S | V | 7},
    {K, KEY_1 + 8, KEY_1 + 8, 25, S | V | 8},
    {K, KEY_0, KEY_0, 25, S | V | 9},
    {K, KEY_TAB, KEY_TAB, 30, S},
    {K, KEY_ESCAPE, KEY_ESCAPE, 31, S},
    {K, KEY_EQUALS, KEY_EQUALS, 32, S},
    // No part of the game acts on action 33: its key is kept but not listed.
    {K, KEY_MINUS, KEY_MINUS, UNREAD_ACTION, 0},
    {M, MOUSE_BUTTON_1, MOUSE_BUTTON_1, 34, 0},
    {M, MOUSE_BUTTON_2, MOUSE_BUTTON_2, 37, 0},
    {M, MOUSE_BUTTON_3, MOUSE_BUTTON_3, 40, 0},
    // The modifiers share keys with shown bindings, so they are not shown:
    // the editor would see a key used twice.
    {K, KEY_ALT, KEY_ALT, 43, 0},
    {K, KEY_WINDOWS, KEY_WINDOWS, 44, 0},
    {K, KEY_CONTROL, KEY_CONTROL, 45, 0},
    {K, KEY_SHIFT, KEY_SHIFT, 46, 0},
    {K, KEY_KEYPAD_0, KEY_KEYPAD_0, 51, S},
    {K, KEY_U, KEY_U, 53, S},
    {K, KEY_RIGHT, KEY_RIGHT, 54, S},
    {K, KEY_LEFT, KEY_LEFT, 55, S},
};
// The last binding stays empty.
static_assert(count_of(default_bindings) == NUMBER_OF_KEY_BINDINGS - 1);

// Set n takes its name from string 6 + n of the list: set 0 from string 6, set 1 from string 7.
constexpr i16 FIRST_SET_NAME_RESOURCE = 6;
constexpr i16 STRING_RESOURCE_INDEX_LIST = 128;

// Odd while the input thread samples: bumped at the start and end of each sample.
std::atomic<u32> sample_sequence{0};

// The published settings. Both are null until initialization, and a block must be completely
// filled before its pointer is stored here.
std::atomic<input_definition *> current_input_definition{nullptr};
std::atomic<mouse_controls *> current_mouse_controls{nullptr};
// The spare blocks, plain pointers because the input thread never loads them. They trade places
// with the published ones at each selection.
input_definition *swap_input_definition = nullptr;
mouse_controls *swap_mouse_controls = nullptr;

// Returns null after reporting a failure. The format must take one integer, the size, and the
// caller has to fill the block before use.
template <typename T>
T *allocate_settings(const char *format)
{
    T *block = static_cast<T *>(allocate_pointer(sizeof(T)));
    if (!block) report_error(error_out_of_memory, "keyboard_configurations", __LINE__, format, i32(sizeof(T)));
    return block;
}

// Bindings may name actions 0 to 63; anything outside is treated as invalid.
constexpr i16 ACTION_COUNT = 64;

// Waits until no sample that may have loaded the set just given up is running.
void wait_for_samples_of_old_set()
{
    // Call only after the new pointers are published. An even count means no sample is running,
    // and a later one loads the new set. An odd count such as 7 means one may hold the old block,
    // so wait until the count moves on. The default sequentially consistent order matters: with
    // weaker ordering, this load and the sampler's pointer load could each miss the other's
    // change.
    const u32 sequence = sample_sequence.load();
    if (!(sequence & 1)) return;
    while (sample_sequence.load() == sequence) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void validate_binding(key_binding *binding)
{
    if (binding->device > INPUT_DEVICE_MOUSE || binding->action < 0 || binding->action >= ACTION_COUNT) {
        // Only the device is cleared: that is enough to make the binding empty, and the rest of
        // the set stays usable.
        binding->device = INPUT_DEVICE_NONE;
        return;
    }
    // Sets stored before it left the lists would still offer it to be bound.
    if (binding->action == UNREAD_ACTION) binding->flags &= u16(~KEY_BINDING_SHOWN);
    if (binding->flags & KEY_BINDING_HAS_VALUE) {
        // The value sits just above the action's bit and may not run past the word.
        const u32 value = binding->flags & KEY_BINDING_VALUE_MASK;
        // Action 25 gives shift 26; value 9 needs 4 bits, and 30 fits in 32. Action 30 gives shift
        // 31, where a value of 2 needs 2 bits and reaches 33, so its value flag is dropped.
        const i32 shift = (binding->action & 31) + 1;
        if (shift + std::bit_width(value) > 32) binding->flags &= u16(~KEY_BINDING_HAS_VALUE);
    }
}

} // namespace

// The names and the ten bytes after the speed word (reserved bytes and the
// host-order set number) are kept as they are.
#define INPUT_DEFINITION_CODES                                                                                \
    BYTE_SWAP_GROUP, 1, INPUT_DEFINITION_NAME_SIZE, BYTE_SWAP_4, BYTE_SWAP_GROUP, NUMBER_OF_SPECIAL_SLOTS,      \
        BYTE_SWAP_2, BYTE_SWAP_END, BYTE_SWAP_2, 10, BYTE_SWAP_GROUP, NUMBER_OF_KEY_BINDINGS, BYTE_SWAP_2,      \
        BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_END, BYTE_SWAP_END
static constexpr byte_swap_code input_definition_codes[] = {INPUT_DEFINITION_CODES};
// Stops the build when the structure changes size without its swap codes, which would leave fields
// in the wrong byte order.
static_assert(byte_swap_descriptor_covers<input_definition>(input_definition_codes));
static constexpr byte_swap_code mouse_controls_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_GROUP, 8, BYTE_SWAP_2, BYTE_SWAP_END, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<mouse_controls>(mouse_controls_codes));
// The mouse controls' layout is written out again here, so a change to mouse_controls_codes has to
// be repeated in this list.
static constexpr byte_swap_code input_preferences_codes[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_GROUP, NUMBER_OF_KEYBOARD_SETS, INPUT_DEFINITION_CODES, BYTE_SWAP_END, BYTE_SWAP_GROUP,
    NUMBER_OF_KEYBOARD_SETS, BYTE_SWAP_4, BYTE_SWAP_GROUP, 8, BYTE_SWAP_2, BYTE_SWAP_END, BYTE_SWAP_END,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<input_preferences>(input_preferences_codes));
#undef INPUT_DEFINITION_CODES
const byte_swap_descriptor input_preferences_descriptor = input_preferences_codes;

// Ties the stored record to its size, version, default values, validation and byte order. Each
// preferences call in this code goes through it.
static preferences_definition input_preferences_definition = {"input", sizeof(input_preferences),
    INPUT_PREFERENCES_VERSION, input_preferences_defaults, validate_input_preferences, input_preferences_codes, 0};

// Null when the record cannot be had, which is reported here with the caller's text. Each caller
// that gets a record releases it when done and does not use the pointer afterwards.
static input_preferences *get_record(const char *failure)
{
    void *record = preferences_get(&input_preferences_definition);
    if (!record) report_error(error_out_of_memory, "keyboard_configurations", __LINE__, "%s", failure);
    return static_cast<input_preferences *>(record);
}

void input_preferences_defaults(void *data)
{
    input_preferences *record = static_cast<input_preferences *>(data);
    for (i16 n = 0; n < NUMBER_OF_KEYBOARD_SETS; n++) {
        keyboard_set_defaults(&record->sets[n], &record->controls[n], n);
        record->sets[n].flags |= INPUT_DEFINITION_BUILT_IN;
    }
    // Set 0 has the right-handed keys; only set 1 is left-handed.
    record->selected_set = 0;
}

// Repairs in place instead of refusing: bad fields are clamped, emptied or reset one by one and
// the result is always 1, so one bad value does not cost the player the other bindings.
i32 validate_input_preferences(void *data)
{
    input_preferences *record = static_cast<input_preferences *>(data);
    if (record->selected_set >= NUMBER_OF_KEYBOARD_SETS) record->selected_set = 0;
    for (i16 n = 0; n < NUMBER_OF_KEYBOARD_SETS; n++) {
        input_definition &set = record->sets[n];
        // Ends the name within its array even when the stored bytes had no terminator.
        set.name[INPUT_DEFINITION_NAME_SIZE - 1] = 0;
        // The number follows from the position in the record, whatever was stored.
        set.set_number = u16(n);
        if (set.mouse_look_speed > MAXIMUM_MOUSE_LOOK_SPEED) set.mouse_look_speed = MAXIMUM_MOUSE_LOOK_SPEED;
        for (i16 &slot : set.special_slots) {
            // -1 marks an empty slot.
            if (slot < -1 || slot >= ACTION_COUNT) slot = -1;
        }
        for (key_binding &binding : set.bindings) validate_binding(&binding);
    }
    return 1;
}

// Either pointer may be null, and then only the other block is filled.
void keyboard_set_defaults(input_definition *set, mouse_controls *controls, i16 n)
{
    if (set) {
        std::memset(set, 0, sizeof(*set));
        char name[256] = {};
        get_string_resource(name, STRING_RESOURCE_INDEX_LIST, i16(FIRST_SET_NAME_RESOURCE + n));
        // At most the array's size less one is copied, so the zero left by the memset still ends a
        // name that is too long.
        std::memcpy(set->name, name, strnlen(name, sizeof(set->name) - 1));

        bool left_handed = n == 1;
        set->flags = INPUT_DEFINITION_BUILT_IN;
        constexpr i16 slots[NUMBER_OF_SPECIAL_SLOTS] = {35, 34, 36, 37, -1, -1, -1, -1};
        for (i32 i = 0; i < NUMBER_OF_SPECIAL_SLOTS; i++) set->special_slots[i] = slots[i];
        // Besides the keys, the left-handed set differs in this one slot: 38 in place of 37.
        if (left_handed) set->special_slots[3] = 38;
        set->mouse_look_speed = 0;
        set->set_number = u16(n);
        for (std::size_t i = 0; i < count_of(default_bindings); i++) {
            const default_binding &d = default_bindings[i];
            set->bindings[i] = {d.device, left_handed ? d.left_handed : d.right_handed, d.action, d.flags};
        }
        // The assertion on the table's length guarantees that this last place is not one the loop
        // has filled.
        set->bindings[NUMBER_OF_KEY_BINDINGS - 1] = {INPUT_DEVICE_NONE, 0, 0, 0};
    }
    if (controls) {
        controls->flags = MOUSE_EDGE_SCROLLING | MOUSE_EDITOR_OPTION_4 | MOUSE_EDITOR_OPTION_8;
        constexpr i16 words[8] = {2, 3, 6, 7, 2, 3, 0, 1};
        for (i32 i = 0; i < 8; i++) controls->words[i] = words[i];
    }
}

void initialize_keyboard_configurations()
{
    // Blocks already published are kept, so a repeated call allocates only what is absent and then
    // selects the stored set again.
    input_definition *definition = get_current_input_definition();
    mouse_controls *controls = get_current_mouse_controls();
    if (!definition) {
        definition = allocate_settings<input_definition>(
            "out of memory allocating %d bytes for current_settings.input_definition!");
    }
    if (!controls) {
        controls = allocate_settings<mouse_controls>(
            "out of memory allocating %d bytes for current_settings.mouse_controls!");
    }
    if (!swap_input_definition) {
        swap_input_definition = allocate_settings<input_definition>(
            "out of memory allocating %d bytes for swap_settings.input_definition!");
    }
    if (!swap_mouse_controls) {
        swap_mouse_controls = allocate_settings<mouse_controls>(
            "out of memory allocating %d bytes for swap_settings.mouse_controls!");
    }
    // Only the published pair is required here. Without the spare blocks the defaults still go
    // into use, and select_keyboard_set returns without changing them.
    if (!definition || !controls) return;

    if (!get_current_input_definition()) {
        // Something sound to sample before the record is read.
        keyboard_set_defaults(definition, controls, 0);
        // Stored after the defaults are complete, so the input thread finds either null or a
        // finished block.
        current_input_definition.store(definition);
        current_mouse_controls.store(controls);
    }

    const input_preferences *record = get_record("out of memory loading sets!");
    if (!record) return;
    // Copied out before the release, since select_keyboard_set fetches the record again for
    // itself.
    const i16 selected = i16(record->selected_set);
    preferences_release(&input_preferences_definition);
    select_keyboard_set(selected);
}

void select_keyboard_set(i16 n)
{
    // A number out of range or an absent spare block leaves the current set in force.
    if (n < 0 || n >= NUMBER_OF_KEYBOARD_SETS || !swap_input_definition || !swap_mouse_controls) return;
    const input_preferences *record = get_record("out of memory loading keyboard sets!");
    if (!record) return;
    // The idle block is filled whole, then published; the sampler loads the
    // pointer once per sample, so it sees the old set or the new one, never a mix.
    std::memcpy(swap_input_definition, &record->sets[n], sizeof(input_definition));
    std::memcpy(swap_mouse_controls, &record->controls[n], sizeof(mouse_controls));
    swap_input_definition->set_number = u16(n);
    // Everything needed has been copied into the spare blocks, so the record is given back before
    // the exchange and the wait.
    preferences_release(&input_preferences_definition);

    // Each exchange returns the block that was in use, which becomes the spare for the next
    // selection.
    swap_mouse_controls = current_mouse_controls.exchange(swap_mouse_controls);
    swap_input_definition = current_input_definition.exchange(swap_input_definition);
    // The next selection writes into the block just given up, so this must not return while a
    // sample may still be reading it.
    wait_for_samples_of_old_set();
}

// Both arrays must hold NUMBER_OF_KEYBOARD_SETS entries, as they are copied whole. This changes
// the stored record only; the set in use stays until select_keyboard_set is called.
void write_keyboard_sets(const input_definition *sets, const mouse_controls *controls, i16 selected)
{
    if (!sets || !controls) return;
    input_preferences *record = get_record("out of memory loading keyboard sets!");
    if (!record) return;
    // A selection out of range is stored as set 0.
    record->selected_set = u16(selected >= 0 && selected < NUMBER_OF_KEYBOARD_SETS ? selected : 0);
    std::memcpy(record->sets, sets, sizeof(record->sets));
    std::memcpy(record->controls, controls, sizeof(record->controls));
    // What is written is what a later read would accept.
    validate_input_preferences(record);
    preferences_write(&input_preferences_definition);
    preferences_release(&input_preferences_definition);
}

// Either array may be null to skip it. Names come from the string resources rather than the
// record, so the caller sees the resource text whatever name was stored.
void read_keyboard_sets(input_definition *sets, mouse_controls *controls)
{
    const input_preferences *record = get_record("out of memory loading keyboard sets!");
    if (!record) return;
    for (i16 n = 0; n < NUMBER_OF_KEYBOARD_SETS; n++) {
        if (sets) {
            sets[n] = record->sets[n];
            // Cleared first, so a shorter name leaves no tail of the stored one behind it.
            std::memset(sets[n].name, 0, sizeof(sets[n].name));
            char name[256] = {};
            get_string_resource(name, STRING_RESOURCE_INDEX_LIST, i16(FIRST_SET_NAME_RESOURCE + n));
            std::memcpy(sets[n].name, name, strnlen(name, sizeof(sets[n].name) - 1));
            sets[n].set_number = u16(n);
        }
        if (controls) controls[n] = record->controls[n];
    }
    preferences_release(&input_preferences_definition);
}

// The count must turn odd before the pointer is loaded; the other way round, a selector could see
// no sample running and reuse the block just loaded. The pointer is good until
// end_keyboard_set_sample, and samples must not overlap, since two at once would make the count
// even.
const input_definition *begin_keyboard_set_sample()
{
    sample_sequence.fetch_add(1);
    return current_input_definition.load();
}

// Turns the count even again, which lets a waiting select_keyboard_set go on. Each begin needs
// this call, even when it returned null.
void end_keyboard_set_sample()
{
    sample_sequence.fetch_add(1);
}

// The acquire load makes the block's contents visible along with its address. Null before
// initialization. Fetch the pointer anew after a selection, since the old block becomes the spare
// and is overwritten by the one after.
input_definition *get_current_input_definition()
{
    return current_input_definition.load(std::memory_order_acquire);
}

mouse_controls *get_current_mouse_controls()
{
    return current_mouse_controls.load(std::memory_order_acquire);
}

i16 get_current_set_number()
{
    const input_definition *definition = get_current_input_definition();
    // Answers 0, the number of the first set, when nothing is published yet.
    return definition ? i16(definition->set_number) : 0;
}
