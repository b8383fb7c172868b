/*
 * Checks how saved display options, game preferences and the lock password are read, corrected and
 * kept. The first half builds raw records byte by byte, mounts them as tags in a temporary folder
 * and compares what the loaders deliver. The second half drives modal dialogs without a user:
 * input is queued as steps before the blocking call, and run_one_step, installed as
 * dialog_shell_iterate, plays at most one step per pass of the dialog loop. The queue and its
 * counters are globals because that hook is a plain function pointer, so the lock fixture resets
 * them before each test.
 */
#include "interface/game_preferences.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/tag_folder.h"
#include "support/test_game.h"

namespace {

void put16(std::vector<u8> &out, u16 v)
{
    out.push_back(u8(v >> 8));
    out.push_back(u8(v));
}
void put32(std::vector<u8> &out, u32 v)
{
    put16(out, u16(v >> 16));
    put16(out, u16(v));
}
// The field is 64 bytes. A terminated text is cut at 63 characters and padded with zeros;
// otherwise all 64 bytes repeat the first character, so the loader has to end the text itself.
void put_text(std::vector<u8> &out, const char *text, bool terminated)
{
    u8 field[64] = {};
    if (terminated) std::strncpy(reinterpret_cast<char *>(field), text, 63);
    else std::memset(field, text[0], sizeof(field));
    out.insert(out.end(), field, field + sizeof(field));
}

// The records as the game stores them, big-endian, field by field.
std::vector<u8> stored_display_options(u8 detail, u8 reduction, u16 options, const char *lock, bool terminated)
{
    // Two single bytes, a 16-bit word and 64 bytes of text make 68, so the 67-byte record in the
    // test below is one byte short.
    std::vector<u8> out = {detail, reduction};
    put16(out, options);
    put_text(out, lock, terminated);
    return out;
}

std::vector<u8> stored_game(u32 flags, i16 difficulty, i16 level_count, i16 start_count, const char *password,
                            bool terminated)
{
    std::vector<u8> out;
    put32(out, flags);
    put16(out, u16(difficulty));
    put16(out, u16(level_count));
    // Every slot is written whatever level_count says, because the record has a fixed size. Only
    // the first slot names a level, which matches a count of 1.
    for (i32 i = 0; i < MAXIMUM_UNLOCKED_LEVELS; i++) put32(out, i == 0 ? '01yu' : 0);
    put16(out, u16(start_count));
    put16(out, 0);
    put_text(out, password, terminated);
    return out;
}

class stored_preferences : public ::testing::Test {
protected:
    void SetUp() override { folder = std::make_unique<temporary_tag_folder>("kest-game-preferences"); }
    void TearDown() override { folder.reset(); }
    // Mounting comes after writing so that the next load finds the new record. A failed assertion
    // here leaves only this helper, and the calling test goes on.
    void store(const char *name, std::vector<u8> bytes, u16 version = 1)
    {
        std::string error;
        ASSERT_TRUE(folder->write_local({make_kit_tag('pref', name, bytes, 0, version)}, &error)) << error;
        ASSERT_TRUE(folder->mount());
    }
    std::unique_ptr<temporary_tag_folder> folder;
};

// The readers take the detail as a percentage and the reduction as mipmap
// levels to drop: out-of-range values are cut to the range, texts terminated.
TEST_F(stored_preferences, DisplayOptionsAreCheckedWhereTheyAreRead)
{
    const std::string x63(63, 'x');
    // The left part is what is stored, the right part what must come out: a detail of 150 becomes
    // 100 and a reduction of 9 becomes 3. A wrong version or size discards the whole record for
    // the defaults 100, 2 and 0x339, even where single fields were valid.
    struct {
        const char *label;
        std::vector<u8> bytes;
        u16 version;
        u8 detail, reduction;
        u16 options;
        std::string lock;
    } cases[] = {
        {"valid", stored_display_options(80, 1, 0x3, "key", true), 1, 80, 1, 0x3, "key"},
        {"detail 150", stored_display_options(150, 1, 0x3, "", true), 1, 100, 1, 0x3, ""},
        {"reduction 9", stored_display_options(80, 9, 0x3, "", true), 1, 80, 3, 0x3, ""},
        {"unterminated lock text", stored_display_options(80, 0, 0x80, "x", false), 1, 80, 0, 0x80, x63},
        {"wrong version", stored_display_options(80, 1, 0x3, "key", true), 2, 100, 2, 0x339, ""},
        {"short", std::vector<u8>(67, 0), 1, 100, 2, 0x339, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.label);
        store("display options", c.bytes, c.version);
        display_options options;
        // Filling the struct with 0xEE first shows that the loader writes each field checked
        // below, since a skipped one would not hold the expected value.
        std::memset(&options, 0xEE, sizeof(options));
        load_display_options(&options);
        EXPECT_EQ(options.model_detail, c.detail);
        EXPECT_EQ(options.texture_reduction, c.reduction);
        EXPECT_EQ(options.options, c.options);
        EXPECT_EQ(options.lock_text[63], 0);
        EXPECT_EQ(std::string(options.lock_text), c.lock);
        EXPECT_EQ(get_display_options()->model_detail, c.detail) << "the global copy";
    }
}

TEST_F(stored_preferences, GameRecordIsCheckedAndCountsStarts)
{
    const std::string y63(63, 'y');
    // Loading changes the record as well as checking it: flag 0x2 is set, so 0x101 becomes 0x103,
    // and the start count goes from 4 to 5. Difficulty is cut to 0 through 4, while a level count
    // of 301 drops to 0 rather than to the maximum.
    struct {
        const char *label;
        std::vector<u8> bytes;
        u16 version;
        u32 flags;
        i16 difficulty, level_count, start_count;
        std::string password;
    } cases[] = {
        {"valid", stored_game(0x101, 3, 1, 4, "pw", true), 1, 0x103, 3, 1, 5, "pw"},
        {"difficulty 7", stored_game(0x2, 7, 1, 0, "", true), 1, 0x2, 4, 1, 1, ""},
        {"difficulty -3", stored_game(0x2, -3, 1, 0, "", true), 1, 0x2, 0, 1, 1, ""},
        {"level count 301", stored_game(0x2, 2, 301, 0, "", true), 1, 0x2, 2, 0, 1, ""},
        {"unterminated password", stored_game(0x3, 2, 1, 0, "y", false), 1, 0x3, 2, 1, 1, y63},
        // A later start never counts as the first one again.
        {"start count at the top", stored_game(0x2, 2, 1, 32767, "", true), 1, 0x2, 2, 1, 32767, ""},
        {"wrong version", stored_game(0x2, 3, 1, 9, "pw", true), 2, 0x13E, 2, 1, 1, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.label);
        store("game", c.bytes, c.version);
        load_game_preferences();
        const game_preferences *preferences = get_game_preferences();
        ASSERT_NE(preferences, nullptr);
        EXPECT_EQ(preferences->flags, c.flags);
        EXPECT_EQ(preferences->difficulty, c.difficulty);
        EXPECT_EQ(preferences->level_count, c.level_count);
        EXPECT_EQ(preferences->start_count, c.start_count);
        EXPECT_EQ(preferences->lock_password[63], 0);
        EXPECT_EQ(std::string(preferences->lock_password), c.password);
        // The intro movie belongs to the first start only, which is a count of exactly 1 after
        // loading. This is why the count stays at 32767 instead of wrapping round.
        EXPECT_EQ(game_preferences_want_intro_movie(), c.start_count == 1);
    }
}

TEST_F(stored_preferences, UnlockedLevelsAreKeptOnceAndAtMostThreeHundred)
{
    store("game", stored_game(0x2, 2, 1, 0, "", true));
    load_game_preferences();
    // The stored record already holds this level, so adding it again must leave the count at 1.
    add_unlocked_level('01yu');
    EXPECT_EQ(get_game_preferences()->level_count, 1);
    // Starting at 1 leaves room for the level already stored, so the list ends exactly full. The
    // numbered tags differ from each other and from both named ones.
    for (u32 n = 1; n < MAXIMUM_UNLOCKED_LEVELS; n++) add_unlocked_level(tag(0x4C000000 + n));
    EXPECT_EQ(get_game_preferences()->level_count, MAXIMUM_UNLOCKED_LEVELS);
    add_unlocked_level('last');
    EXPECT_FALSE(is_level_unlocked('last'));
    EXPECT_EQ(get_game_preferences()->level_count, MAXIMUM_UNLOCKED_LEVELS);
    // The record on disk holds them too.
    load_game_preferences();
    EXPECT_TRUE(is_level_unlocked(tag(0x4C000000 + MAXIMUM_UNLOCKED_LEVELS - 1)));
}

// ---------------------------------------------------------------- the lock

constexpr u16 TAB_KEY = 30;
// Sent as the key code for typed characters; the character itself travels in the last argument of
// make_input.
constexpr u16 TYPED_KEY = 200;

std::unique_ptr<test_game> game;
std::vector<std::function<void()>> steps;
i32 empty_passes = 0;
i32 probes_queued = 0, probes_run = 0;
i32 dialogs_seen = 0;
dialog *last_seen = nullptr;

// The last dialog in the list is taken as the top one. The result is null when no dialog is open.
dialog *top_dialog()
{
    dialog *window = get_first_dialog();
    while (window && window->next) window = window->next;
    return window;
}

// Stands in for one pass of the shell while a dialog waits. A change of the top dialog is counted
// by comparing addresses, before any step is played.
i32 run_one_step()
{
    dialog_test_frame++;
    draw_dialog_bitmaps();
    update_dialog_animations();
    dialog *window = top_dialog();
    if (window && window != last_seen) dialogs_seen++, last_seen = window;
    if (steps.empty()) {
        // A dialog that is still open after the queue has run dry would wait for ever, so pass 201
        // without a step asks the shell to quit.
        if (++empty_passes > 200) game->shell_state = shell_state_quit;
        return 0;
    }
    // Steps wait until the dialog has fully faded in; the pass still advances the animation, so
    // the wait ends.
    if (window && window->opacity < 1.0f) return 0;
    // The step is copied and removed before it runs, so it stays alive through the erase and
    // cannot be played twice if it leads back into this function.
    std::function<void()> step = steps.front();
    steps.erase(steps.begin());
    step();
    return 0;
}

void send(action_queue_record record)
{
    steps.push_back([record] {
        // The captured record is const inside the lambda, while the dispatcher takes a pointer it
        // may write through.
        action_queue_record copy = record;
        dispatch_dialog_event(&copy);
    });
}
void idle(i32 passes)
{
    for (i32 i = 0; i < passes; i++) send(make_input());
}
void type(const std::string &text)
{
    // The cast through u8 keeps characters above 127 from turning negative when widened to i16.
    for (char c : text) send(make_input(0, 0, TYPED_KEY, i16(u8(c))));
}
void tab()
{
    send(make_input(0, 0, TAB_KEY));
}
void click(i16 item)
{
    // The dialog is looked up when the step runs, because none is open yet while the test is
    // filling the queue. Two empty inputs follow before the next real step.
    steps.push_back([item] { click_dialog_item(top_dialog(), nullptr, item); });
    idle(2);
}
// Queued and run probes are counted apart. Comparing the two afterwards catches a dialog that
// closed early, whose checks would otherwise be skipped in silence.
void check(std::function<void(dialog *)> probe)
{
    probes_queued++;
    steps.push_back([probe] {
        probes_run++;
        probe(top_dialog());
    });
}

std::string field(dialog *window, i16 item)
{
    char text[TEXT_BUFFER_SIZE] = {};
    get_edit_text(window, item, text, sizeof(text));
    return text;
}

class lock_password : public ::testing::Test {
protected:
    void SetUp() override
    {
        steps.clear();
        empty_passes = probes_queued = probes_run = dialogs_seen = 0;
        last_seen = nullptr;
        game = std::make_unique<test_game>(game_kind_local);
        // The previous hook is kept so that TearDown can put it back before the game object goes
        // away.
        saved_iterate = dialog_shell_iterate;
        dialog_shell_iterate = run_one_step;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('nobp', read_content("interface/new_lock_password.dialog")),
            make_dialog_tag('nobu', read_content("interface/lock_password.dialog"))});
        ASSERT_TRUE(fixture->mounted);
        load_game_preferences();
        ASSERT_NE(get_game_preferences(), nullptr);
        EXPECT_FALSE(get_game_preferences()->flags & GAME_PREFERENCE_LOCKED);
    }
    void TearDown() override
    {
        fixture.reset();
        dialog_shell_iterate = saved_iterate;
        game.reset();
    }
    // The flag as the record on disk holds it.
    static bool stored_lock()
    {
        game_preferences *loaded = get_game_preferences();
        const i16 starts = loaded->start_count;
        load_game_preferences();
        loaded->start_count = starts;
        return get_game_preferences()->flags & GAME_PREFERENCE_LOCKED;
    }
    std::unique_ptr<dialog_fixture> fixture;
    i32 (*saved_iterate)() = nullptr;
};

TEST_F(lock_password, TwoDifferentNewPasswordsEmptyBothFields)
{
    // All input for both attempts is queued here, before ask_new_lock_password blocks and begins
    // to play it.
    type("abc");
    tab();
    type("abd");
    click(1);
    check([](dialog *window) {
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(field(window, 3), "");
        EXPECT_EQ(field(window, 4), "");
        EXPECT_EQ(get_dialog_focus(window), 4);
    });
    type("xy");
    // After the mismatch the focus is on item 4, which takes the first "xy"; the focus is then
    // moved to item 3 for the second.
    steps.push_back([] { set_dialog_focus(top_dialog(), 3); });
    type("xy");
    click(1);
    EXPECT_TRUE(ask_new_lock_password());
    EXPECT_EQ(probes_run, probes_queued);
    EXPECT_STREQ(get_game_preferences()->lock_password, "xy");
    EXPECT_EQ(get_first_dialog(), nullptr) << "the dialog is gone";
}

TEST_F(lock_password, TheLockTogglesOnlyWithTheRightPassword)
{
    // Setting it asks for a new password.
    type("pw");
    tab();
    type("pw");
    click(1);
    // The result is the state of the lock after the call, not whether the password was accepted.
    // Cancelling the unlock below therefore still gives true.
    EXPECT_TRUE(toggle_game_lock());
    EXPECT_TRUE(stored_lock());

    // A wrong password empties the field and keeps the dialog; Cancel keeps the lock.
    type("no");
    click(1);
    check([](dialog *window) {
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(field(window, 3), "");
    });
    click(2);
    EXPECT_TRUE(toggle_game_lock());
    EXPECT_TRUE(stored_lock());
    EXPECT_EQ(probes_run, probes_queued);

    type("pw");
    click(1);
    EXPECT_FALSE(toggle_game_lock());
    EXPECT_FALSE(stored_lock());

    // A lock without a password is cleared without asking.
    get_game_preferences()->flags |= GAME_PREFERENCE_LOCKED;
    get_game_preferences()->lock_password[0] = 0;
    // Inputs queued behind the last click may be left over once its dialog has closed.
    steps.clear();
    dialogs_seen = 0;
    EXPECT_FALSE(toggle_game_lock());
    EXPECT_EQ(dialogs_seen, 0);
    // This counter is not reset above, so zero means that no pass in the whole test found the
    // queue empty. With the queue cleared, even one pass of a dialog loop in the last call would
    // raise it.
    EXPECT_EQ(empty_passes, 0);
}

}  // namespace
