/*
 * Checks that four-character codes put the first character in the highest byte.
 */
#include <gtest/gtest.h>

#include "platform/basic_types.h"

TEST(basic_types, four_character_codes_are_big_endian_text)
{
    EXPECT_EQ(make_tag('s', 'u', 'b', 'j'), 0x7375626Au);
    EXPECT_EQ(u32('butt'), make_tag('b', 'u', 't', 't'));
}
