#include "interface/epilogue.h"

#include "dialogs/dialogs.h"
#include "dialogs/scrolling_text.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "kit/jpeg_source.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- pieces

TEST(EpiloguePieces, StepLevelsStayWithinAByte)
{
    struct {
        i32 step, count, level;
    } cases[] = {{1, 8, 32}, {7, 8, 224}, {8, 8, 255}, {9, 8, 255}, {0, 8, 0},
                 {1, -1, 0}, {1000, -1, 0}, {5, 0, 0}, {2147483647, 1, 255}};
    for (const auto &c : cases) EXPECT_EQ(sequence_step_level(c.step, c.count), c.level) << c.step << "/" << c.count;
}

TEST(EpiloguePieces, MusicNamesAreWordsOfAtMost31Characters)
{
    struct {
        const char *name;
        i32 size;
        const char *path;  // nullptr: no music
    } cases[] = {
        {"ashford_win", 32, "\\movies\\ashford_win.mp3"},
        {"Theme-2", 32, "\\movies\\Theme-2.mp3"},
        {"", 32, nullptr},
        {"..\\..\\etc", 32, nullptr},
        {"a/b", 32, nullptr},
        {"%s%n", 32, nullptr},
        {"with space", 32, nullptr},
        {"0123456789012345678901234567890", 32, "\\movies\\0123456789012345678901234567890.mp3"},
        // 32 letters: no end within the header's 32 bytes.
        {"01234567890123456789012345678901", 32, nullptr},
        {"abc", 2, "\\movies\\ab.mp3"},
    };
    for (const auto &c : cases) {
        char path[64] = "stale";
        bool made = make_music_path(c.name, c.size, path, sizeof(path));
        EXPECT_EQ(made, c.path != nullptr) << c.name;
        if (c.path) EXPECT_STREQ(path, c.path) << c.name;
    }
    char small[8];
    EXPECT_FALSE(make_music_path("longer_name", 32, small, sizeof(small)));
}

TEST(EpiloguePieces, CreditsPagesStopAtNinetyNineAndTheSetFollowsTheState)
{
    EXPECT_EQ(credits_page_tag(0), tag('cr00'));
    EXPECT_EQ(credits_page_tag(4), tag('cr04'));
    EXPECT_EQ(credits_page_tag(99), tag('cr99'));
    EXPECT_EQ(credits_page_tag(100), NONE_TAG);
    EXPECT_EQ(credits_page_tag(-1), NONE_TAG);

    EXPECT_EQ(choose_level_end_set(1, 'alt1'), 0);
    EXPECT_EQ(choose_level_end_set(2, NONE_TAG), 0);
    EXPECT_EQ(choose_level_end_set(2, 0), 0);
    EXPECT_EQ(choose_level_end_set(2, 'alt1'), 1);
    EXPECT_EQ(choose_level_end_set(3, NONE_TAG), 1);
}

TEST(EpiloguePieces, StoryLinesEndAtTheFirstShortLineAndClampTheirNumbers)
{
    std::vector<const char *> lines = {"story", "sttx", "3", "abcd 90", "efgh 12", "ab", "ijkl 7"};
    story_sequence story;
    parse_story_lines(lines.data(), i32(lines.size()), &story);
    EXPECT_STREQ(story.music, "story");
    EXPECT_EQ(story.text, tag('sttx'));
    EXPECT_EQ(story.interval, 3);
    ASSERT_EQ(story.picture_count, 2);
    EXPECT_EQ(story.pictures[0].picture, tag('abcd'));
    EXPECT_EQ(story.pictures[0].ticks, 90);
    EXPECT_EQ(story.pictures[1].picture, tag('efgh'));
    EXPECT_EQ(story.pictures[1].ticks, 12);

    // Bad numbers, a bad music name and a five-character line.
    lines = {"../up", "x", "0", "abcd 99999999999999", "abcd -5", "abcd x", "abcd ", "more 1"};
    parse_story_lines(lines.data(), i32(lines.size()), &story);
    EXPECT_STREQ(story.music, "");
    EXPECT_EQ(story.text, NONE_TAG);
    EXPECT_EQ(story.interval, 1);
    ASSERT_EQ(story.picture_count, 3);
    EXPECT_EQ(story.pictures[0].ticks, STORY_MAXIMUM_TICKS);
    EXPECT_EQ(story.pictures[1].ticks, 0);
    EXPECT_EQ(story.pictures[2].ticks, 0);

    // An interval too large is held to the same limit; no lines at all is an empty story.
    lines = {"m", "text", "123456789012"};
    parse_story_lines(lines.data(), i32(lines.size()), &story);
    EXPECT_EQ(story.interval, STORY_MAXIMUM_TICKS);
    parse_story_lines(nullptr, 0, &story);
    EXPECT_EQ(story.picture_count, 0);

    // More picture lines than kept: the rest are dropped.
    std::vector<std::string> many(3 + STORY_MAXIMUM_PICTURES + 5, "abcd 1");
    std::vector<const char *> pointers;
    for (const auto &line : many) pointers.push_back(line.c_str());
    parse_story_lines(pointers.data(), i32(pointers.size()), &story);
    EXPECT_EQ(story.picture_count, STORY_MAXIMUM_PICTURES);
}

// ---------------------------------------------------------------- running

kit_tag picture_tag(tag code)
{
    kit_tag result = make_kit_text_tag('jpeg', std::string("picture ") + tag_to_string(code), "", code);
    // Pictures are colour streams, as the game shows them.
    std::string source = "P3\n2 2\n255\n0 0 0 64 64 64\n128 128 128 255 255 255\n", problem;
    std::vector<u8> bytes(source.begin(), source.end());
    result.data.clear();
    EXPECT_TRUE(kit_build_jpeg(bytes, ".", &result, &problem)) << problem;
    return result;
}

u32 frames_run;
bool frozen;
u32 fake_clock;
std::function<void()> on_frame;

i32 run_one_frame()
{
    frames_run++;
    if (!frozen) dialog_test_frame++;
    fake_clock += 10;
    if (on_frame) on_frame();
    return 0;
}

u32 read_fake_clock() { return fake_clock; }

// A dialog drawn whole into a screen-sized surface, and one of its pixels.
u16 drawn_pixel(dialog *window, i32 x, i32 y, u16 surface_flags)
{
    bitmap *target = new_bitmap(640, 480, 1280, PIXEL_FORMAT_1555, surface_flags);
    invalidate_dialog(window);
    draw_dialog(target, window);
    u16 pixel;
    std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
    dispose_pointer(target);
    return pixel;
}

const char *LAYER = "rectangle top 0 left 0 bottom 480 right 640\n";
const char *TEXT_LAYER = "rectangle top 0 left 0 bottom 480 right 640\n"
                         "item 'prol' id 1 top 120 left 40 bottom 480 right 600\n";

class Sequences : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void start(std::vector<kit_tag> tags)
    {
        fixture.reset();
        tags.push_back(make_dialog_tag('diba', LAYER));
        tags.push_back(make_dialog_tag('inge', TEXT_LAYER));
        // Pictures live only in monolithic files.
        std::vector<kit_tag> local, pictures;
        for (auto &t : tags) (t.group_tag == 'jpeg' ? pictures : local).push_back(t);
        fixture = std::make_unique<dialog_fixture>(local);
        ASSERT_TRUE(fixture->mounted);
        if (!pictures.empty()) {
            std::string error;
            ASSERT_TRUE(fixture->folder->write_monolithic("tags/small.tag", 3, pictures, &error)) << error;
            ASSERT_TRUE(fixture->folder->mount());
        }
        saved_iterate = dialog_shell_iterate;
        dialog_shell_iterate = run_one_frame;
        sequence_clock = read_fake_clock;
        frames_run = 0;
        frozen = false;
        fake_clock = 1000;
        on_frame = nullptr;
    }
    void TearDown() override
    {
        on_frame = nullptr;
        sequence_clock = nullptr;
        if (saved_iterate) dialog_shell_iterate = saved_iterate;
        fixture.reset();
    }
    // The scrolling text of whichever open dialog has one.
    static scrolling_text_record *open_text()
    {
        for (dialog *window = get_first_dialog(); window; window = window->next) {
            auto *record = reinterpret_cast<scrolling_text_record *>(get_dialog_item_data(window, 1));
            if (record && record->magic == SCROLLING_TEXT_MAGIC) return record;
        }
        return nullptr;
    }
    std::unique_ptr<dialog_fixture> fixture;
    i32 (*saved_iterate)() = nullptr;
};

std::vector<i32> levels_seen;
i32 stop_after = -1;
bool record_level(dialog *, i32 level)
{
    levels_seen.push_back(level);
    return stop_after < 0 || i32(levels_seen.size()) < stop_after;
}

TEST_F(Sequences, StepsComeEveryTicksWithRisingLevelsAndWaitOutAFrozenCounter)
{
    dialog *screen = new_dialog('inge', nullptr, nullptr, 0, 0);
    ASSERT_NE(screen, nullptr);
    levels_seen.clear();
    stop_after = -1;
    EXPECT_EQ(run_sequence_dialogs(screen, 8, 2, record_level, false, NONE), NONE);
    EXPECT_EQ(levels_seen, (std::vector<i32>{32, 64, 96, 128, 160, 192, 224, 255}));
    EXPECT_EQ(frames_run, 16u);

    // No count: level 0 until the step procedure ends it.
    levels_seen.clear();
    stop_after = 5;
    run_sequence_dialogs(screen, -1, 1, record_level, false, NONE);
    EXPECT_EQ(levels_seen, (std::vector<i32>(5, 0)));

    // A frozen frame counter: each step waits 34 ms a tick by the clock, then goes on.
    frozen = true;
    levels_seen.clear();
    stop_after = -1;
    u32 from = fake_clock;
    run_sequence_dialogs(screen, 2, 3, record_level, false, NONE);
    EXPECT_EQ(levels_seen.size(), 2u);
    EXPECT_GE(fake_clock - from, 2u * 3 * 34);
    EXPECT_LE(fake_clock - from, 2u * 3 * 34 + 20);

    // A skipped text ends a run that stops on skips.
    frozen = false;
    levels_seen.clear();
    set_scrolling_text(screen, 1, 150, nullptr, "text");
    on_frame = [] {
        if (frames_run == 3) open_text()->skipped = 1;
    };
    frames_run = 0;
    run_sequence_dialogs(screen, 100, 1, record_level, true, 1);
    EXPECT_EQ(frames_run, 3u);
    delete_dialog(screen);
}

TEST_F(Sequences, StoryShowsEachPictureForItsTicksAndEndsAtAShortLine)
{
    start({make_kit_text_tag('stli', "story", "story\r\nsttx\r\n2\r\nabcd 90\r\nab\r\nefgh 500", 'cx15'),
           make_kit_text_tag('text', "story text", "Long ago, in the valley.", 'sttx'), picture_tag('abcd'),
           picture_tag('efgh')});
    // The layers: lower, upper, then the text.
    u16 upper_fading_in = 0, upper_at_the_end = 0, text_above_its_item = 0xFFFF;
    on_frame = [&] {
        dialog *upper = get_first_dialog()->next, *text = upper->next;
        if (frames_run == 30) {
            upper_fading_in = drawn_pixel(upper, 630, 470, 0);
            text_above_its_item = drawn_pixel(text, 320, 60, BITMAP_OWN_OPACITY);
        }
        if (frames_run == 60 + 90 + 2) upper_at_the_end = drawn_pixel(upper, 630, 470, 0);
    };
    play_story_sequence('cx15');
    // A 2-second fade-in, 90 ticks of the picture, 8 steps of fading out; never 'efgh'.
    EXPECT_EQ(frames_run, 60u + 90u + 8u);
    EXPECT_EQ(get_first_dialog(), nullptr);
    // The upper layer shows the picture (white in that corner), and turns black at the end;
    // the text layer has no background of its own over the pictures.
    EXPECT_NE(upper_fading_in & 0x7FFF, 0);
    EXPECT_EQ(upper_at_the_end, 0x8000);
    EXPECT_EQ(text_above_its_item, 0);
    on_frame = nullptr;

    // Without the picture the line still keeps its ticks, with no fade-in.
    start({make_kit_text_tag('stli', "story", "story\r\nsttx\r\n2\r\nabcd 90\r\nab", 'cx15'),
           make_kit_text_tag('text', "story text", "Long ago.", 'sttx')});
    play_story_sequence('cx15');
    EXPECT_EQ(frames_run, 90u + 8u);

    // A story list that does not exist shows nothing.
    frames_run = 0;
    play_story_sequence('none');
    EXPECT_EQ(frames_run, 0u);
}

TEST_F(Sequences, AClickOnTheStoryTextEndsItAtOnce)
{
    start({make_kit_text_tag('stli', "story", "story\r\nsttx\r\n2\r\nabcd 90\r\nabcd 90\r\nabcd 90", 'ashf'),
           make_kit_text_tag('text', "story text", "Long ago.", 'sttx'), picture_tag('abcd')});
    on_frame = [] {
        if (frames_run == 40) open_text()->skipped = 1;
    };
    play_story_sequence('ashf');
    EXPECT_EQ(frames_run, 40u + 8u);
}

TEST_F(Sequences, CreditsShowAPageForEachPictureUpToTheFirstMissing)
{
    std::vector<kit_tag> tags;
    for (tag page : {'cr00', 'cr01', 'cr02', 'cr03', 'cr04', 'cr06'}) tags.push_back(picture_tag(page));
    start(tags);
    // Each page is seen to fade in to full and back out while still shown.
    dialog *page = nullptr;
    i32 faded_in = 0, faded_out = 0;
    bool was_full = false;
    on_frame = [&] {
        // As a drawn frame does, release the fades held until a picture is drawn.
        for (dialog *window = get_first_dialog(); window; window = window->next)
            clear_dialogs_dirty_state_without_drawing(window);
        update_dialog_animations();
        // The page is the dialog wearing a picture.
        dialog *shown = nullptr;
        for (dialog *window = get_first_dialog(); window; window = window->next)
            if (window->background_picture) shown = window;
        if (shown && shown != page) {
            page = shown;
            was_full = false;
        }
        if (!page || !(page->state_flags & DIALOG_STATE_SHOWN)) return;
        if (page->opacity >= 1.0f && !was_full) {
            was_full = true;
            faded_in++;
        } else if (was_full && page->opacity <= 0.0f) {
            was_full = false;
            faded_out++;
        }
    };
    run_epilogue();
    EXPECT_EQ(faded_in, 5);
    EXPECT_EQ(faded_out, 5);
    EXPECT_GT(frames_run, 5u * 390u);
    EXPECT_LE(frames_run, 5u * (390u + 30u));
    EXPECT_EQ(get_first_dialog(), nullptr);
}

}  // namespace
