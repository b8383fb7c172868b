#include "dialogs/slider.h"

#include "dialogs/dialogs.h"
#include "interface/interface_definition.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Slider, ValueFromThePointerStepsAndRelease)
{
    std::vector<kit_tag> tags = {make_dialog_tag('slds', "rectangle top 0 left 0 bottom 100 right 800\n"
                                                          "item 'slid' id 1 top 10 left 100 bottom 40 right 595\n"
                                                          "item 'slid' id 2 top 50 left 100 bottom 80 right 130\n")};
    for (i16 width : {i16(800), i16(640)}) {
        SCOPED_TRACE(width);
        dialog_fixture fixture(tags, width, i16(width * 3 / 4));
        static std::vector<i16> sounds;
        sounds.clear();
        play_interface_sound_seam = [](i16 index) { sounds.push_back(index); };
        dialog *window = new_dialog('slds', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        const i32 thumb = get_slider_thumb_width();
        EXPECT_EQ(thumb, width == 800 ? 48 : 38);
        const i32 track = 495 - thumb;
        set_slider_range(window, 1, 0, 100);
        set_slider_value(window, 1, 50);
        auto send = [&](i16 item, i16 x, bool held) {
            action_queue_record record = held ? make_input(x, 20, NO_KEY_CODE, -1, {primary_button}) : make_input(x, 20);
            const action_queue_record *pointer = &record;
            return slider_control_proc(control_message_click, window, item, &pointer);
        };
        // Beside the thumb: one step toward the pointer per press, however long it is held.
        EXPECT_EQ(send(1, 101, true), 0u);
        EXPECT_EQ(send(1, 101, true), 0u);
        EXPECT_EQ(get_slider_value(window, 1), 49);
        EXPECT_EQ(send(1, 101, false), 1u);
        EXPECT_EQ(sounds, std::vector<i16>{9});
        send(1, 590, true);
        send(1, 590, false);
        EXPECT_EQ(get_slider_value(window, 1), 50);

        // On the thumb: it is held and follows the pointer, clamped to the range.
        i16 on_thumb = i16(100 + 50 * track / 100 + 1);
        send(1, on_thumb, true);
        send(1, i16(100 + track / 4), true);
        EXPECT_EQ(get_slider_value(window, 1), 25);
        send(1, 20, true);
        EXPECT_EQ(get_slider_value(window, 1), 0);
        send(1, 790, true);
        EXPECT_EQ(get_slider_value(window, 1), 100);
        send(1, 790, false);

        // Out of range values stay until the thumb moves; an empty range or a
        // track no wider than the thumb gives the minimum and no tracking.
        set_slider_value(window, 1, 500);
        EXPECT_EQ(get_slider_value(window, 1), 500);
        set_slider_range(window, 1, 7, 7);
        send(1, 300, true);
        EXPECT_EQ(get_slider_value(window, 1), 7);
        set_slider_range(window, 2, 0, 10);
        set_slider_value(window, 2, 3);
        send(2, 129, true);
        EXPECT_EQ(get_slider_value(window, 2), 0);
        play_interface_sound_seam = nullptr;
    }
}

}  // namespace
