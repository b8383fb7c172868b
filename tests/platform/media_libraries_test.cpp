/*
 * Checks that the media libraries are loaded as a whole or not at all, and that the outcome is
 * remembered. The loader's state belongs to the process, so the tests reset it to get a first load
 * again; the reset can also name a library that does not exist, to make the load fail. A
 * function's address is null until a load has succeeded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/media_libraries.h"

namespace {

class MediaLibrariesTest : public testing::Test {
protected:
    // Resetting with null also drops the missing library's name, so a failed load does not carry
    // over to the next test.
    void TearDown() override { forget_media_libraries_for_tests(nullptr); }
};

TEST_F(MediaLibrariesTest, the_first_load_resolves_every_function_the_decoder_calls)
{
    forget_media_libraries_for_tests(nullptr);
    EXPECT_FALSE(media_libraries_loaded()) << "nothing is loaded before the first use";
    EXPECT_EQ(media_function_address(media_avformat_open_input), nullptr);
    ASSERT_TRUE(load_media_libraries()) << get_media_libraries_error();
    EXPECT_TRUE(media_libraries_loaded());
    EXPECT_STREQ(get_media_libraries_error(), "");
    for (i32 i = 0; i < media_function_count; i++)
        EXPECT_NE(media_function_address(media_function(i)), nullptr) << "function " << i;
    // A second load only reads the answer.
    void *const first = media_function_address(media_swr_convert);
    EXPECT_TRUE(load_media_libraries());
    EXPECT_EQ(media_function_address(media_swr_convert), first);
    // Numbers just outside the range, -1 and the count itself, give null instead of reading beyond
    // the table.
    EXPECT_EQ(media_function_address(media_function(-1)), nullptr);
    EXPECT_EQ(media_function_address(media_function_count), nullptr);
}

TEST_F(MediaLibrariesTest, a_missing_library_fails_the_load_and_says_which)
{
    forget_media_libraries_for_tests("libkest-no-such-media-library.so.1");
    EXPECT_FALSE(load_media_libraries());
    EXPECT_FALSE(media_libraries_loaded());
    const std::string error = get_media_libraries_error();
    EXPECT_NE(error.find("libkest-no-such-media-library.so.1"), std::string::npos) << error;
    // No address may be left from a load that failed part of the way.
    for (i32 i = 0; i < media_function_count; i++)
        EXPECT_EQ(media_function_address(media_function(i)), nullptr) << "function " << i;
    // The answer is kept: the game does not look again at every movie.
    EXPECT_FALSE(load_media_libraries());
    // With the library there the next look finds it.
    forget_media_libraries_for_tests(nullptr);
    EXPECT_TRUE(load_media_libraries()) << get_media_libraries_error();
}

}  // namespace
