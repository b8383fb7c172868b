// The player's key binding sets: the current set that the input thread tests,
// and the built-in defaults.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

#include <cstddef>

enum : u16 {
    KEY_BINDING_SHOWN = 0x80,      // listed in the editor and the key-help overlay
    KEY_BINDING_HAS_VALUE = 0x20,  // sets its action with the value in bits 0-3
    KEY_BINDING_VALUE_MASK = 0x0F,
};

enum : u16 {
    INPUT_DEVICE_NONE = 0,
    INPUT_DEVICE_KEYBOARD = 1,
    INPUT_DEVICE_MOUSE = 2,
};

constexpr u16 UNASSIGNED_INPUT_CODE = 0xFFFF;

struct key_binding {
    u16 device;
    u16 code;
    i16 action;
    u16 flags;
};
static_assert(sizeof(key_binding) == 8);

constexpr i32 NUMBER_OF_KEY_BINDINGS = 52;
constexpr i32 NUMBER_OF_SPECIAL_SLOTS = 8;
constexpr i32 NUMBER_OF_KEYBOARD_SETS = 5;
constexpr i32 INPUT_DEFINITION_NAME_SIZE = 64;

enum : u32 {
    INPUT_DEFINITION_BUILT_IN = 0x2,
    INPUT_DEFINITION_EDITOR_OPTION = 0x4,
};

struct input_definition {
    char name[INPUT_DEFINITION_NAME_SIZE];
    u32 flags;
    i16 special_slots[NUMBER_OF_SPECIAL_SLOTS];
    u16 mouse_look_speed;
    u8 reserved[8];
    u16 set_number;
    key_binding bindings[NUMBER_OF_KEY_BINDINGS];
};
static_assert(sizeof(input_definition) == 512);
static_assert(offsetof(input_definition, special_slots) == 68);
static_assert(offsetof(input_definition, set_number) == 94);
static_assert(offsetof(input_definition, bindings) == 96);

enum : u32 {
    MOUSE_EDGE_SCROLLING = 0x1,
    MOUSE_INVERT_LOOK = 0x2,
    MOUSE_EDITOR_OPTION_4 = 0x4,
    MOUSE_EDITOR_OPTION_8 = 0x8,
    MOUSE_WHEEL_ZOOMS = 0x10,
    MOUSE_WHEEL_AS_KEYS = 0x20,
};

struct mouse_controls {
    u32 flags;
    i16 words[8];
};
static_assert(sizeof(mouse_controls) == 20);

// Fills binding set n (0 "Right Handed", 1 "Left Handed", 2-4 right-handed
// copies named "User 1".."User 3") and its mouse settings.
void keyboard_set_defaults(input_definition *set, mouse_controls *controls, i16 n);

// The "input" preference record: the selected set and all five sets with
// their mouse settings.
struct input_preferences {
    u16 selected_set;
    u16 reserved;
    input_definition sets[NUMBER_OF_KEYBOARD_SETS];
    mouse_controls controls[NUMBER_OF_KEYBOARD_SETS];
};
static_assert(sizeof(input_preferences) == 2664);
constexpr i32 INPUT_PREFERENCES_VERSION = 2;
// The mouse-look speed the mouse camera can use; more would stop or flip the look.
constexpr u16 MAXIMUM_MOUSE_LOOK_SPEED = 90;

// Start-up: allocates the current and swap settings, reads the "input" record
// and makes its selected set current.
void initialize_keyboard_configurations();

// Makes stored set n (0-4) current; another n does nothing.
void select_keyboard_set(i16 n);
// Stores all five sets and their mouse settings with `selected` as the selected set.
void write_keyboard_sets(const input_definition *sets, const mouse_controls *controls, i16 selected);
// All five stored sets, named and numbered as the built-in ones.
void read_keyboard_sets(input_definition *sets, mouse_controls *controls);

// The input thread brackets each sample with these: a set given up by
// `select_keyboard_set` is rewritten only once no sample can still read it.
const input_definition *begin_keyboard_set_sample();
void end_keyboard_set_sample();

// The record's fill and check, for tools and the fuzz target.
void input_preferences_defaults(void *record);
i32 validate_input_preferences(void *record);
extern const byte_swap_descriptor input_preferences_descriptor;

// The current set: the input thread loads the pointer once per sample, so a
// set is replaced by publishing a whole new copy, never edited in place.
input_definition *get_current_input_definition();
mouse_controls *get_current_mouse_controls();
i16 get_current_set_number();
