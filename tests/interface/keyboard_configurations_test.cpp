#include "interface/keyboard_configurations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

namespace {

const key_binding *find_binding(const input_definition &set, i16 action, u16 device = INPUT_DEVICE_KEYBOARD)
{
    for (const key_binding &binding : set.bindings) {
        if (binding.action == action && binding.device == device) return &binding;
    }
    return nullptr;
}

TEST(keyboard_configurations, right_handed_defaults)
{
    input_definition set;
    mouse_controls controls;
    std::memset(&set, 0xAB, sizeof(set));
    keyboard_set_defaults(&set, &controls, 0);

    EXPECT_STREQ(set.name, "Right Handed");
    EXPECT_EQ(set.flags, INPUT_DEFINITION_BUILT_IN);
    const i16 slots[] = {35, 34, 36, 37, -1, -1, -1, -1};
    for (i32 i = 0; i < NUMBER_OF_SPECIAL_SLOTS; i++) EXPECT_EQ(set.special_slots[i], slots[i]) << i;
    EXPECT_EQ(set.mouse_look_speed, 0);
    EXPECT_EQ(set.set_number, 0);
    for (u8 byte : set.reserved) EXPECT_EQ(byte, 0);
    EXPECT_EQ(set.bindings[NUMBER_OF_KEY_BINDINGS - 1].device, INPUT_DEVICE_NONE);

    // A sample of the action table: action, key.
    const std::pair<i16, u16> keys[] = {
        {0, 31}, {2, 32}, {4, 45}, {8, 60}, {9, 61}, {10, 16}, {12, 71}, {13, 56}, {15, 70},
        {16, 11}, {19, 68}, {23, 43}, {30, 30}, {31, 0}, {32, 28}, {33, 27}, {43, 70},
        {44, 69}, {45, 68}, {46, 57}, {51, 86}, {53, 38}, {54, 75}, {55, 74},
    };
    for (auto [action, key] : keys) {
        const key_binding *binding = find_binding(set, action);
        ASSERT_NE(binding, nullptr) << action;
        EXPECT_EQ(binding->code, key) << action;
    }
    // The wheel follows key C; the buttons are mouse inputs.
    EXPECT_EQ(set.bindings[8].code, 60);
    EXPECT_EQ(set.bindings[9].device, INPUT_DEVICE_MOUSE);
    EXPECT_EQ(set.bindings[9].code, 2);
    EXPECT_EQ(set.bindings[9].action, 8);
    EXPECT_EQ(find_binding(set, 34, INPUT_DEVICE_MOUSE)->code, 3);
    EXPECT_EQ(find_binding(set, 37, INPUT_DEVICE_MOUSE)->code, 4);
    EXPECT_EQ(find_binding(set, 40, INPUT_DEVICE_MOUSE)->code, 5);

    // Digits 1-9 then 0, valued 0-9.
    i32 digit = 0;
    for (const key_binding &binding : set.bindings) {
        if (binding.action != 25) continue;
        EXPECT_EQ(binding.code, 17 + digit);
        EXPECT_EQ(binding.flags, KEY_BINDING_SHOWN | KEY_BINDING_HAS_VALUE | digit);
        digit++;
    }
    EXPECT_EQ(digit, 10);

    EXPECT_EQ(controls.flags, 0x0Du);
    const i16 words[] = {2, 3, 6, 7, 2, 3, 0, 1};
    for (i32 i = 0; i < 8; i++) EXPECT_EQ(controls.words[i], words[i]);
}

// Every keyboard binding is shown but the modifiers', and no shown key is used twice.
TEST(keyboard_configurations, shown_bindings_have_distinct_keys)
{
    for (i16 n = 0; n < NUMBER_OF_KEYBOARD_SETS; n++) {
        SCOPED_TRACE(n);
        input_definition set;
        keyboard_set_defaults(&set, nullptr, n);
        std::set<u16> keys;
        for (const key_binding &binding : set.bindings) {
            bool modifier = binding.action >= 43 && binding.action <= 46;
            if (binding.device == INPUT_DEVICE_KEYBOARD) {
                EXPECT_EQ((binding.flags & KEY_BINDING_SHOWN) != 0, !modifier) << binding.action;
            } else {
                EXPECT_EQ(binding.flags & KEY_BINDING_SHOWN, 0) << binding.action;
            }
            if (binding.flags & KEY_BINDING_SHOWN) {
                EXPECT_TRUE(keys.insert(binding.code).second) << binding.code;
            }
        }
    }
}

TEST(keyboard_configurations, left_handed_and_user_sets)
{
    input_definition right, left, user;
    keyboard_set_defaults(&right, nullptr, 0);
    keyboard_set_defaults(&left, nullptr, 1);
    EXPECT_STREQ(left.name, "Left Handed");
    EXPECT_EQ(left.special_slots[3], 38);
    const std::pair<i16, u16> keypad[] = {
        {0, 93}, {1, 95}, {2, 94}, {3, 91}, {4, 90}, {5, 92}, {6, 87}, {7, 89}, {8, 97}, {9, 96},
    };
    for (auto [action, key] : keypad) EXPECT_EQ(find_binding(left, action)->code, key) << action;
    EXPECT_EQ(find_binding(left, 12)->code, 71);

    const char *names[] = {"User 1", "User 2", "User 3"};
    for (i16 n = 2; n < 5; n++) {
        keyboard_set_defaults(&user, nullptr, n);
        EXPECT_STREQ(user.name, names[n - 2]);
        EXPECT_EQ(user.set_number, n);
        EXPECT_EQ(std::memcmp(user.bindings, right.bindings, sizeof(right.bindings)), 0);
        EXPECT_EQ(user.special_slots[3], 37);
    }
}

TEST(keyboard_configurations, initialization_makes_set_0_current)
{
    EXPECT_EQ(get_current_input_definition(), nullptr);
    EXPECT_EQ(get_current_set_number(), 0);
    initialize_keyboard_configurations();
    ASSERT_NE(get_current_input_definition(), nullptr);
    ASSERT_NE(get_current_mouse_controls(), nullptr);
    EXPECT_STREQ(get_current_input_definition()->name, "Right Handed");
    EXPECT_EQ(get_current_set_number(), 0);
    EXPECT_EQ(get_current_mouse_controls()->flags, 0x0Du);
}

} // namespace
