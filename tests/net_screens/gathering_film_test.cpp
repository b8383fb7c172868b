// Saving the film of the game just played from the gathering.
#include "net_screens/gathering.h"

#include "core/recording.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "support/scripted_game.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr i64 SUNDAY_MORNING = 1797130747;  // 2026-12-13 02:59:07 UTC

// The clock hook is a global, so it is replaced before each test and cleared after it; the time
// zone set here stays set for the rest of the process.
struct GatheringFilm : ::testing::Test {
    void SetUp() override
    {
        // The expected names are written in UTC, so the machine's own zone must not shift them;
        // tzset makes the C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        set_up_scripted_games();
        gathering_clock = [] { return SUNDAY_MORNING; };
    }
    void TearDown() override
    {
        gathering_clock = nullptr;
        tear_down_scripted_games();
    }
};

// Used for failure messages: each film's name in quotes, followed by a space, from at most 64
// matches.
std::string film_names()
{
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'reco';
    std::vector<tag_handle> handles(64);
    i32 count = find_matching_tags(&pattern, handles.data(), i32(handles.size()));
    std::string names;
    for (i32 i = 0; i < count; i++) {
        tag_info info;
        if (get_tag_info(handles[size_t(i)], &info)) names += std::string("\"") + info.name + "\" ";
    }
    return names;
}

// Compares whole names and returns the first match, or NONE; a film beyond the first 64 matches
// would not be found.
tag_handle film_named(const char *name)
{
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'reco';
    std::vector<tag_handle> handles(64);
    i32 count = find_matching_tags(&pattern, handles.data(), i32(handles.size()));
    for (i32 i = 0; i < count; i++) {
        tag_info info;
        if (get_tag_info(handles[size_t(i)], &info) && std::string(info.name) == name) return handles[size_t(i)];
    }
    return NONE;
}

}  // namespace

TEST(gathering_film_name, the_date_reads_weekday_month_day_time_and_year)
{
    setenv("TZ", "UTC", 1);
    tzset();
    char text[40];
    format_gathering_date(text, sizeof text, SUNDAY_MORNING);
    EXPECT_STREQ(text, "Sun Dec 13 02.59.07 2026");
    // A one-digit day is padded with a space, so 6 gives "Dec  6" and the text keeps its 24
    // characters.
    format_gathering_date(text, sizeof text, 1796518800);  // 2026-12-06 01:00:00
    EXPECT_STREQ(text, "Sun Dec  6 01.00.00 2026");
}

// Without networking strings the name is the date alone.
TEST_F(GatheringFilm, the_film_just_played_is_kept_under_the_dated_name)
{
    scripted_game_options options;
    options.ticks = 60;
    play_scripted_game(options);
    // Read before the save, so that the kept film is compared with what the game itself recorded;
    // an empty film would make that comparison prove nothing.
    std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
    ASSERT_FALSE(film.empty());

    ASSERT_TRUE(save_gathering_recording());
    tag_handle saved = film_named("Sun Dec 13 02.59.07 2026");
    ASSERT_NE(saved, NONE) << film_names();
    tag_info info;
    ASSERT_TRUE(get_tag_info(saved, &info));
    EXPECT_EQ(info.version, 3);
    // The bytes are looked up by the subgroup tag of the film found by name, so this checks the
    // saved entry's contents, not just its title.
    EXPECT_EQ(read_tag_bytes('reco', info.subgroup_tag), film);
}
