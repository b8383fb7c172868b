/*
 * Checks the five keyboard sets from their built-in defaults to the stored "input" record and the
 * samples taken with them. The first tests fill sets in place and compare their bindings, flags
 * and shown names with tables written out here. The record tests encode a set of preferences in
 * the stored layout, put it in a mounted temporary folder, and see what
 * initialize_keyboard_configurations makes current. The current set is state of the whole process,
 * so the test that expects none at its start has to run before any call to that function. The last
 * test swaps the current set on one thread while another samples the input.
 */
#include "interface/keyboard_configurations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "foundation/files.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/input_devices.h"
#include "support/content_tags.h"
#include "support/input_script.h"
#include "support/tag_folder.h"

namespace {

// Returns the first binding of the action on the given device, as a pointer into the set, or null
// when there is none. The device matters because one action can be bound twice: action 8 has both
// key 60 and mouse input 2.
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
    // Filling the set with 0xAB first exposes any field the defaults leave unwritten, above all
    // the reserved bytes and the unused binding at the end.
    std::memset(&set, 0xAB, sizeof(set));
    keyboard_set_defaults(&set, &controls, 0);

    EXPECT_STREQ(set.name, "Right Handed");
    EXPECT_EQ(set.flags, INPUT_DEFINITION_BUILT_IN);
    // Unused special slots hold -1, since 0 is a valid action number.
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
        {44, 69}, {45, 68}, {46, 57}, {51, 86}, {53, 37}, {54, 75}, {55, 74},
    };
    // The second number is the game's own key code, an index into the list of key names tested
    // further down: 31 is Q, 32 is W, 71 is Space.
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
    // The low bits of the flags carry the value, which is one less than the digit for 1 to 9. Key
    // "4" is code 20 with value 3, and key "0" comes last as code 26 with value 9.
    for (const key_binding &binding : set.bindings) {
        if (binding.action != 25) continue;
        EXPECT_EQ(binding.code, 17 + digit);
        EXPECT_EQ(binding.flags, KEY_BINDING_SHOWN | KEY_BINDING_HAS_VALUE | digit);
        digit++;
    }
    // Without this count the loop would also pass on a table with no digit bindings.
    EXPECT_EQ(digit, 10);

    EXPECT_EQ(controls.flags, 0x0Du);
    const i16 words[] = {2, 3, 6, 7, 2, 3, 0, 1};
    for (i32 i = 0; i < 8; i++) EXPECT_EQ(controls.words[i], words[i]);
}

// Every keyboard binding is shown but the modifiers' and that of the action
// nothing reads (33, on "-"), and no shown key is used twice.
TEST(keyboard_configurations, shown_bindings_have_distinct_keys)
{
    for (i16 n = 0; n < NUMBER_OF_KEYBOARD_SETS; n++) {
        SCOPED_TRACE(n);
        input_definition set;
        keyboard_set_defaults(&set, nullptr, n);
        std::set<u16> keys;
        for (const key_binding &binding : set.bindings) {
            // Actions 43 to 46 are Alt, Windows, Control and Shift as held modifiers. Alt and
            // Control are also the shown keys of actions 15 and 19, so listing the modifiers would
            // show those keys twice.
            bool modifier = binding.action >= 43 && binding.action <= 46;
            if (binding.device == INPUT_DEVICE_KEYBOARD) {
                EXPECT_EQ((binding.flags & KEY_BINDING_SHOWN) != 0, !modifier && binding.action != 33) << binding.action;
            } else {
                EXPECT_EQ(binding.flags & KEY_BINDING_SHOWN, 0) << binding.action;
            }
            if (binding.flags & KEY_BINDING_SHOWN) {
                // insert reports false in its second member when the code is already there. Mouse
                // bindings are never shown, so mouse codes cannot clash with key codes here.
                EXPECT_TRUE(keys.insert(binding.code).second) << binding.code;
            }
        }
    }
}

// What the key help and the options' keyboard page show for each binding:
// its action's name by action number from the demo's action names, its key's
// name by key code from the demo's key names. A name list that lost a line,
// or a key code one off, shows another action's or key's name.
TEST(keyboard_configurations, every_shown_binding_reads_its_own_action_and_key_names)
{
    // The tags must be written before the folder is mounted, and mounted before the string lists
    // are looked up by tag.
    temporary_tag_folder folder("kest-binding-names");
    std::string error;
    ASSERT_TRUE(folder.write_local(
        {content_string_list_tag('inan', "action names"), content_string_list_tag('inkn', "key names")}, &error))
        << error;
    ASSERT_TRUE(folder.mount());
    initialize_definitions();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    const i16 actions = get_string_list('inan'), keys = get_string_list('inkn');
    ASSERT_NE(actions, NONE) << folder.log();
    ASSERT_NE(keys, NONE) << folder.log();
    // One name for each action bit and each game key.
    EXPECT_EQ(string_list_count(actions), 64);
    EXPECT_EQ(string_list_count(keys), 100);

    // One row for each shown action, with the key name expected in set 0 and in set 1.
    struct shown {
        const char *action, *right_handed, *left_handed;
    };
    // By action number; the group digits follow as their own rows.
    const std::map<i16, shown> expected = {
        {0, {"Orbit Left", "Q", "Keypad 7"}}, {1, {"Orbit Right", "E", "Keypad 9"}},
        {2, {"Move Forward", "W", "Keypad 8"}}, {3, {"Move Backward", "S", "Keypad 5"}},
        {4, {"Turn Left", "A", "Keypad 4"}}, {5, {"Turn Right", "D", "Keypad 6"}},
        {6, {"Sidestep Left", "Z", "Keypad 1"}}, {7, {"Sidestep Right", "X", "Keypad 3"}},
        {8, {"Zoom In", "C", "Keypad +"}}, {9, {"Zoom Out", "V", "Keypad -"}},
        {10, {"Cancel Selection", "`", "`"}}, {11, {"Next Group", "F", "F"}}, {12, {"Stop", "Space", "Space"}},
        {13, {"Select All", "Return", "Return"}}, {14, {"Clear Group", "Backspace", "Backspace"}},
        {15, {"Group Mode", "Alt", "Alt"}}, {16, {"Follow Selection", "F11", "F11"}},
        {17, {"Scatter", "B", "B"}}, {18, {"Retreat", "R", "R"}}, {19, {"Attack Mode", "Control", "Control"}},
        {20, {"Special Ability", "T", "T"}}, {21, {"Rename", "N", "N"}}, {22, {"Message", "Y", "Y"}},
        {23, {"Give Units", "\\", "\\"}}, {24, {"Stand Ground", "G", "G"}},
        {30, {"Overhead Map", "Tab", "Tab"}}, {31, {"Menu", "Escape", "Escape"}}, {32, {"Alliances", "=", "="}},
        {51, {"Camera Swap", "Keypad 0", "Keypad 0"}}, {53, {"Taunt", "U", "U"}},
        {54, {"Rotate Right", "Right", "Right"}}, {55, {"Rotate Left", "Left", "Left"}},
    };
    // Actions no key help row shows keep their places too.
    for (auto [action, name] : {std::pair<i32, const char *>{34, "Primary Button"}, {46, "Shift"}, {57, "Wheel Forward"}})
        EXPECT_STREQ(get_string_from_list(actions, action), name) << action;
    const char *digits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
    for (i16 n : {i16(0), i16(1)}) {
        SCOPED_TRACE(n == 0 ? "right handed" : "left handed");
        input_definition set;
        keyboard_set_defaults(&set, nullptr, n);
        // Counts how often each action was shown. A missing one reads as 0 in the check after the
        // loop, because operator[] creates the entry.
        std::map<i16, i32> seen;
        i32 digit = 0;
        for (const key_binding &binding : set.bindings) {
            if (binding.device != INPUT_DEVICE_KEYBOARD || !(binding.flags & KEY_BINDING_SHOWN)) continue;
            SCOPED_TRACE(binding.action);
            seen[binding.action]++;
            const char *action = get_string_from_list(actions, binding.action);
            const char *key = get_string_from_list(keys, binding.code);
            ASSERT_NE(action, nullptr);
            ASSERT_NE(key, nullptr);
            // Action 25 is bound ten times, so it cannot have a single row in the map; its keys
            // are matched against the digits in table order instead.
            if (binding.action == 25) {
                ASSERT_LT(digit, 10);
                EXPECT_STREQ(action, "Group Digit");
                EXPECT_STREQ(key, digits[digit++]);
                continue;
            }
            auto want = expected.find(binding.action);
            // A newly shown action without a row stops the test here, so the table has to grow
            // along with the defaults.
            ASSERT_NE(want, expected.end()) << "a shown binding of action " << binding.action << " (" << action << ")";
            EXPECT_STREQ(action, want->second.action);
            EXPECT_STREQ(key, n == 0 ? want->second.right_handed : want->second.left_handed);
        }
        EXPECT_EQ(digit, 10);
        for (const auto &[action, names] : expected) EXPECT_EQ(seen[action], 1) << names.action;
    }
    // The names of every game key, in key code order.
    const char *key_names[] = {"Escape", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
        "F13", "F14", "F15", "`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "Backspace", "Tab", "Q",
        "W", "E", "R", "T", "Y", "U", "I", "O", "P", "[", "]", "\\", "Caps Lock", "A", "S", "D", "F", "G", "H", "J",
        "K", "L", ";", "'", "Return", "Shift", "Z", "X", "C", "V", "B", "N", "M", ",", ".", "/", "Control",
        "Windows", "Alt", "Space", "Up", "Down", "Left", "Right", "Insert", "Home", "Page Up", "Delete", "End",
        "Page Down", "Num Lock", "Keypad =", "Keypad /", "Keypad *", "Keypad 0", "Keypad 1", "Keypad 2",
        "Keypad 3", "Keypad 4", "Keypad 5", "Keypad 6", "Keypad 7", "Keypad 8", "Keypad 9", "Keypad -",
        "Keypad +", "Enter", "Keypad ."};
    static_assert(std::size(key_names) == 100);
    // The sets above use only some of the keys, so this goes through the whole list. One lost line
    // would shift all names after it by one code.
    for (i32 code = 0; code < 100; code++) EXPECT_STREQ(get_string_from_list(keys, code), key_names[code]) << code;
    dispose_string_lists();
}

// The left-handed set moves actions 0 to 9 to the keypad and has 38 in special slot 3, where the
// right-handed one has 37. The three user sets start as copies of the right-handed bindings under
// names of their own.
TEST(keyboard_configurations, left_handed_and_user_sets)
{
    input_definition right, left, user;
    keyboard_set_defaults(&right, nullptr, 0);
    keyboard_set_defaults(&left, nullptr, 1);
    EXPECT_STREQ(left.name, "Left Handed");
    EXPECT_EQ(left.special_slots[3], 38);
    // Keypad 0 is code 86, so the keypad digit d is code 86 + d: action 0 on code 93 is Keypad 7.
    // Codes 96 and 97 are Keypad - and Keypad +.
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
        // A binding is four 16-bit fields with no padding between them, so comparing the bytes
        // compares the fields.
        EXPECT_EQ(std::memcmp(user.bindings, right.bindings, sizeof(right.bindings)), 0);
        EXPECT_EQ(user.special_slots[3], 37);
    }
}

// Before initialization there is no current set, yet the set number already reads 0. The first two
// checks hold only in a process where nothing has initialized the configurations so far.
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

// --- The stored "input" record ---------------------------------------------

namespace {

// Appends the high byte first whatever the machine's byte order: 0x0102 becomes 01 02.
void put16(std::vector<u8> &out, u16 v)
{
    out.push_back(u8(v >> 8));
    out.push_back(u8(v));
}
// The high half goes first, so 0x01020304 becomes 01 02 03 04.
void put32(std::vector<u8> &out, u32 v)
{
    put16(out, u16(v >> 16));
    put16(out, u16(v));
}

// The record as the game stores it, written field by field in big-endian;
// the set number is kept in host order.
std::vector<u8> stored_bytes(const input_preferences &record)
{
    // The layout is 4 bytes of header, five sets of 512 bytes and five mouse blocks of 20, or 2664
    // bytes in all. A set has its name at 0, flags at 64, special slots at 68, speed at 84, ten
    // raw bytes at 86 and its bindings from 96 on.
    std::vector<u8> out;
    put16(out, record.selected_set);
    put16(out, record.reserved);
    for (const input_definition &set : record.sets) {
        out.insert(out.end(), set.name, set.name + sizeof(set.name));
        put32(out, set.flags);
        for (i16 slot : set.special_slots) put16(out, u16(slot));
        put16(out, set.mouse_look_speed);
        const u8 *raw = set.reserved;
        // These ten bytes are copied as they lie in memory and are not turned to big-endian like
        // the fields around them.
        out.insert(out.end(), raw, raw + 10);
        for (const key_binding &b : set.bindings) {
            put16(out, b.device);
            put16(out, b.code);
            put16(out, u16(b.action));
            put16(out, b.flags);
        }
    }
    for (const mouse_controls &c : record.controls) {
        put32(out, c.flags);
        for (i16 word : c.words) put16(out, u16(word));
    }
    return out;
}

input_preferences default_record()
{
    // Zeroed first, so that a field the defaults do not write still has a known value when records
    // are compared.
    input_preferences record = {};
    input_preferences_defaults(&record);
    return record;
}

// Returns the raw contents of the stored record. A missing tag, a failed read and an empty tag all
// give an empty vector, so callers check the size before they index it.
std::vector<u8> stored_tag_bytes()
{
    tag_handle handle = find_tag('pref', string_to_tag("input"));
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size < 0) return {};
    std::vector<u8> bytes(std::size_t(info.size));
    if (!bytes.empty() && !tag_file_read(handle, 0, u32(info.size), bytes.data())) return {};
    return bytes;
}

class input_record_test : public ::testing::Test {
protected:
    // Only creates the folder. Mounting is left to store() or to the test, because a tag has to be
    // written before the mount to be found.
    void SetUp() override { folder = std::make_unique<temporary_tag_folder>("kest-input-record"); }
    void TearDown() override { folder.reset(); }

    // The version goes into the tag's header and not into the bytes, so a test can pair a
    // well-formed record with a wrong version.
    void store(const std::vector<u8> &bytes, u16 version = INPUT_PREFERENCES_VERSION)
    {
        std::string error;
        ASSERT_TRUE(folder->write_local({make_kit_tag('pref', "input", bytes, 0, version)}, &error)) << error;
        ASSERT_TRUE(folder->mount());
    }

    std::unique_ptr<temporary_tag_folder> folder;
};

// Each case changes the default record in two ways: `change` makes what is stored, `expect` what
// should be current after loading. A wrong version or size drops the whole record, while a bad
// field is corrected alone and its neighbours are kept.
TEST_F(input_record_test, stored_records_load_as_checked_sets)
{
    struct record_case {
        const char *label;
        std::function<void(input_preferences &)> change;  // to the stored record
        u16 version;
        i32 size_change;
        // The set that becomes current, from the expected record.
        std::function<void(input_preferences &)> expect;
        u16 expected_set;
    };
    auto nothing = [](input_preferences &) {};
    // Selects set 2 and alters several of its fields. The same record with a wrong version or size
    // must come back as plain set 0, which shows that nothing of it was used.
    auto valid = [](input_preferences &r) {
        r.selected_set = 2;
        std::strcpy(r.sets[2].name, "Mine");
        r.sets[2].mouse_look_speed = 45;
        r.sets[2].bindings[2].code = 45;
        r.controls[2].flags = 0x13;
    };
    // A selection of 7 falls back to set 0, but that set's stored name stays. A binding with a bad
    // action or device gets device 0 and keeps its other fields. For a value the flags are
    // followed by bits from action + 1 on: value 3 on action 29 takes bits 30 and 31 and fits, on
    // action 30 it would need 31 and 32, so 0xA3 loses its has-value bit and becomes 0x83.
    const record_case cases[] = {
        {"valid", valid, 2, 0, valid, 2},
        {"wrong version", valid, 1, 0, nothing, 0},
        {"wrong size", valid, 2, -1, nothing, 0},
        {"selected 7", [](input_preferences &r) { r.selected_set = 7; std::strcpy(r.sets[0].name, "First"); }, 2, 0,
            [](input_preferences &r) { std::strcpy(r.sets[0].name, "First"); }, 0},
        {"unterminated name", [](input_preferences &r) { std::memset(r.sets[0].name, 'x', 64); }, 2, 0,
            [](input_preferences &r) { std::memset(r.sets[0].name, 'x', 63); r.sets[0].name[63] = 0; }, 0},
        {"unassigned keyboard code", [](input_preferences &r) { r.sets[0].bindings[3].code = 0xFFFF; }, 2, 0,
            [](input_preferences &r) { r.sets[0].bindings[3].code = 0xFFFF; }, 0},
        {"action 200", [](input_preferences &r) { r.sets[0].bindings[4].action = 200; }, 2, 0,
            [](input_preferences &r) { r.sets[0].bindings[4].action = 200; r.sets[0].bindings[4].device = 0; }, 0},
        {"negative action", [](input_preferences &r) { r.sets[0].bindings[4].action = -3; }, 2, 0,
            [](input_preferences &r) { r.sets[0].bindings[4].action = -3; r.sets[0].bindings[4].device = 0; }, 0},
        {"speed 95", [](input_preferences &r) { r.sets[0].mouse_look_speed = 95; }, 2, 0,
            [](input_preferences &r) { r.sets[0].mouse_look_speed = 90; }, 0},
        {"device 9", [](input_preferences &r) { r.sets[0].bindings[5].device = 9; }, 2, 0,
            [](input_preferences &r) { r.sets[0].bindings[5].device = 0; }, 0},
        {"special slot 64", [](input_preferences &r) { r.sets[0].special_slots[4] = 64; r.sets[0].special_slots[5] = -2; },
            2, 0, [](input_preferences &r) { r.sets[0].special_slots[4] = -1; r.sets[0].special_slots[5] = -1; }, 0},
        // Action 30 with value 3: the value's bits would start at bit 31 and run past the word.
        {"value past the word", [](input_preferences &r) { r.sets[0].bindings[6] = {1, 40, 30, 0xA3}; }, 2, 0,
            [](input_preferences &r) { r.sets[0].bindings[6] = {1, 40, 30, 0x83}; }, 0},
        {"value that fits", [](input_preferences &r) { r.sets[0].bindings[6] = {1, 40, 29, 0xA3}; }, 2, 0,
            [](input_preferences &r) { r.sets[0].bindings[6] = {1, 40, 29, 0xA3}; }, 0},
        // Stored while "-" was still listed: it stays bound but leaves the lists.
        {"listed action nothing reads", [](input_preferences &r) { r.sets[0].bindings[6] = {1, 27, 33, 0x80}; }, 2, 0,
            [](input_preferences &r) { r.sets[0].bindings[6] = {1, 27, 33, 0}; }, 0},
        {"set number stamped", [](input_preferences &r) { r.selected_set = 4; r.sets[4].set_number = 0x0300; }, 2, 0,
            nothing, 4},
    };
    for (const record_case &c : cases) {
        SCOPED_TRACE(c.label);
        // Called by hand so that each case gets an empty folder, without the tag the previous case
        // stored.
        TearDown();
        SetUp();
        input_preferences stored = default_record();
        c.change(stored);
        std::vector<u8> bytes = stored_bytes(stored);
        // A change of -1 wraps in the unsigned sum and still comes out as one byte less.
        bytes.resize(bytes.size() + c.size_change);
        store(bytes, c.version);

        initialize_keyboard_configurations();
        input_preferences expected = default_record();
        c.expect(expected);
        const input_definition &want = expected.sets[c.expected_set];
        const input_definition *got = get_current_input_definition();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(get_current_set_number(), c.expected_set);
        EXPECT_EQ(std::memcmp(got->name, want.name, sizeof(want.name)), 0) << got->name;
        EXPECT_EQ(got->flags, want.flags);
        EXPECT_EQ(std::memcmp(got->special_slots, want.special_slots, sizeof(want.special_slots)), 0);
        EXPECT_EQ(got->mouse_look_speed, want.mouse_look_speed);
        // Compared field by field, so that a failure names the binding and prints what was loaded.
        for (i32 i = 0; i < NUMBER_OF_KEY_BINDINGS; i++) {
            const key_binding &g = got->bindings[i], &w = want.bindings[i];
            EXPECT_TRUE(g.device == w.device && g.code == w.code && g.action == w.action && g.flags == w.flags)
                << "binding " << i << ": " << g.device << " " << g.code << " " << g.action << " " << g.flags;
        }
        EXPECT_EQ(get_current_mouse_controls()->flags, expected.controls[c.expected_set].flags);
    }
}

// What is written is the big-endian record, read back byte for byte; a later
// start selects the set written as selected, and deleting the tag gives the
// defaults back.
TEST_F(input_record_test, written_sets_are_stored_and_selected)
{
    // Mounted without an "input" tag, so the sets read below are the defaults and the write has to
    // create the record.
    ASSERT_TRUE(folder->mount());
    input_preferences record = default_record();
    read_keyboard_sets(record.sets, record.controls);
    std::strcpy(record.sets[3].name, "Renamed");
    record.sets[3].bindings[0].code = 47;
    record.sets[3].mouse_look_speed = 60;
    record.sets[3].flags |= INPUT_DEFINITION_EDITOR_OPTION;
    record.controls[3].flags = MOUSE_INVERT_LOOK | MOUSE_WHEEL_ZOOMS;
    record.controls[3].words[6] = 6;
    write_keyboard_sets(record.sets, record.controls, 3);

    // The selection was passed to write_keyboard_sets separately. The local copy has to follow
    // before it is encoded for the comparison.
    record.selected_set = 3;
    const std::vector<u8> bytes = stored_tag_bytes();
    ASSERT_EQ(bytes.size(), 2664u);
    EXPECT_EQ(bytes, stored_bytes(record));
    // Spot checks independent of the encoder above: selected set, set 3's speed and mouse flags.
    EXPECT_EQ(bytes[0] * 256 + bytes[1], 3);
    // Set 3 starts at 4 + 3 * 512 = 1540 and its speed lies 84 bytes in, at 1624 and 1625.
    EXPECT_EQ(bytes[4 + 3 * 512 + 84] * 256 + bytes[4 + 3 * 512 + 85], 60);
    // The mouse blocks start at 2564, so set 3's is at 2624, and the low byte of its big-endian
    // flags is the fourth, at 2627.
    EXPECT_EQ(bytes[2564 + 3 * 20 + 3], MOUSE_INVERT_LOOK | MOUSE_WHEEL_ZOOMS);

    initialize_keyboard_configurations();
    EXPECT_EQ(get_current_set_number(), 3);
    EXPECT_STREQ(get_current_input_definition()->name, "Renamed");
    EXPECT_EQ(get_current_input_definition()->bindings[0].code, 47);
    EXPECT_EQ(get_current_mouse_controls()->flags, u32(MOUSE_INVERT_LOOK | MOUSE_WHEEL_ZOOMS));

    // Reading renames the sets as the built-in ones.
    input_definition sets[NUMBER_OF_KEYBOARD_SETS];
    mouse_controls controls[NUMBER_OF_KEYBOARD_SETS];
    read_keyboard_sets(sets, controls);
    EXPECT_STREQ(sets[3].name, "User 2");
    EXPECT_EQ(sets[3].mouse_look_speed, 60);

    tag_handle handle = find_tag('pref', string_to_tag("input"));
    file_specification file;
    ASSERT_TRUE(get_local_tag_file(handle, &file));
    ASSERT_TRUE(delete_file(&file));
    // The folder is mounted again after the file is deleted, so that the next initialization looks
    // for the tag afresh and finds none.
    ASSERT_TRUE(folder->mount());
    initialize_keyboard_configurations();
    EXPECT_EQ(get_current_set_number(), 0);
    EXPECT_STREQ(get_current_input_definition()->name, "Right Handed");
}

TEST_F(input_record_test, defaults_and_selection)
{
    ASSERT_TRUE(folder->mount());
    const input_preferences record = default_record();
    EXPECT_EQ(record.selected_set, 0);
    EXPECT_STREQ(record.sets[3].name, "User 2");
    EXPECT_EQ(record.sets[3].flags, INPUT_DEFINITION_BUILT_IN);
    EXPECT_EQ(std::memcmp(record.sets[3].bindings, record.sets[0].bindings, sizeof(record.sets[0].bindings)), 0);

    initialize_keyboard_configurations();
    // Set 1 is made current first, so that a refused number can be told from one that falls back
    // to set 0.
    select_keyboard_set(1);
    EXPECT_EQ(get_current_set_number(), 1);
    EXPECT_STREQ(get_current_input_definition()->name, "Left Handed");
    // Sets outside 0-4 change nothing.
    for (i16 n : {i16(-1), i16(5), i16(7)}) {
        select_keyboard_set(n);
        EXPECT_EQ(get_current_set_number(), 1) << n;
        EXPECT_STREQ(get_current_input_definition()->name, "Left Handed");
    }
}

// The input thread's callback samples on its own thread, as fast as it can,
// while the main thread swaps sets. Every binding of the stored set 0 maps W
// to action 2 and every one of set 1 maps W to action 3: a sample that read a
// block being rewritten would hold both or neither.
TEST_F(input_record_test, sets_swap_while_the_input_thread_samples)
{
    input_preferences record = default_record();
    // With all bindings of a set alike, one sample shows which set it was read from: W down gives
    // action 2 under set 0 and action 3 under set 1.
    for (key_binding &b : record.sets[0].bindings) b = {INPUT_DEVICE_KEYBOARD, 32, 2, 0};
    for (key_binding &b : record.sets[1].bindings) b = {INPUT_DEVICE_KEYBOARD, 32, 3, 0};
    // The record has to be stored and mounted before initialize_keyboard_configurations reads it.
    store(stored_bytes(record));
    // The timer thread sleeps on the fake clock; the sampling thread below stands in for it.
    install_fake_timer_clock();
    allocate_game_data();
    initialize_keyboard_configurations();
    initialize_action_queue();
    wait_for_timer_thread();
    set_input_sampling_enabled(true);
    // Scripted input starts from a lost focus, then W goes down and stays down through all the
    // samples taken below.
    script_focus_lost();
    script_key(SCANCODE_W, true);
    script_publish();
    // Replacing the timer's clock woke the timer thread, which may have
    // sampled (W not yet down) after the queue was made empty; it sleeps now,
    // and only the samples taken below are looked at.
    flush_action_queue();

    // Atomic because the main thread writes it while the sampler polls it.
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
        while (!stop.load()) {
            sample_input_tick();
            std::this_thread::yield();
        }
    });
    // Static so that the lambda below can use them without a capture and still be passed as a
    // plain function. They are reset by hand because statics keep their values if the test is
    // repeated. Only the main thread touches them, while it drains.
    static i32 torn, seen_2, seen_3;
    torn = seen_2 = seen_3 = 0;
    auto check = [](action_queue_record *sample) {
        const bool a = test_action_bit(sample, 2), b = test_action_bit(sample, 3);
        // Exactly one of the two actions may be set. Both or neither makes a == b and counts the
        // sample as torn.
        torn += a == b;
        seen_2 += a;
        seen_3 += b;
    };
    // Drained only now and then: draining orders the samples before the main
    // thread, which would hide a sample that reads a block being rewritten.
    // Swapped until the sampler has seen both sets often enough, however
    // little of the machine it gets; the limit only ends a sampler that never ran.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // At least 400 swaps, then more until each set was seen ten times or the 60 seconds are over.
    // The queue is drained on every hundredth pass, at i = 99, 199 and so on.
    for (i32 i = 0; i < 400 || ((seen_2 < 10 || seen_3 < 10) && std::chrono::steady_clock::now() < limit); i++) {
        select_keyboard_set(i16(i & 1));
        if (i % 100 == 99) drain_action_queue(check);
    }
    stop = true;
    // The sampler is joined before the queue is emptied, so that no sample can arrive afterwards.
    // What is still queued is dropped without being counted.
    sampler.join();
    drain_action_queue(nullptr);
    // W is released, the real clock put back and the sampling stopped before the checks, so that a
    // failed check leaves nothing behind for later tests.
    script_key(SCANCODE_W, false);
    script_publish();
    remove_fake_timer_clock();
    stop_input_sampling();
    EXPECT_EQ(torn, 0);
    // Zero torn samples mean something only if samples were taken under both sets.
    EXPECT_GE(seen_2, 10);
    EXPECT_GE(seen_3, 10);
}

} // namespace
