// How soon a click becomes an order: a mouse click pushed onto SDL's event
// queue goes through the main thread's event pump, the input snapshot, the
// sampler's input records and the selection, and its command must be in the
// outgoing queue within two records of the click (67 ms at 30 records a
// second), however the press and the release fall between the samples.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "interface/action_queue.h"
#include "interface/keyboard_configurations.h"
#include "platform/events.h"
#include "platform/input_devices.h"
#include "support/input_script.h"
#include "support/selection_world.h"

namespace {

const auto *const environment = ::testing::AddGlobalTestEnvironment(new_input_thread_environment());

constexpr i32 RECORD_LIMIT = 2;

struct input_latency : selection_world {
    void SetUp() override
    {
        selection_world::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(input_devices_open()) << input_devices_error();
        while (pump_system_events() > 0) {}
        script_focus_lost();
        for (i32 i = 0; i < 16; i++) record();
        keyboard_set_defaults(get_current_input_definition(), get_current_mouse_controls(), 0);
        set_input_sampling_enabled(true);
        flush_action_queue();
    }

    void push_button(point2d at, bool down)
    {
        SDL_Event event = {};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = SDL_LEFT_BUTTON;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = at.x;
        event.button.y = at.y;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    void push_motion(point2d at)
    {
        SDL_Event event = {};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = at.x;
        event.motion.y = at.y;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // One pass of the main loop as the input thread's tick falls in it: the
    // events pumped, one record sampled and handed to the selection.
    void record()
    {
        pump_system_events();
        sample_input_tick();
        drain_action_queue(update_selection);
    }

    // A click at the point, the button held over `held` records first;
    // returns the records sampled from the one the release reached until a
    // command left (an order given on the press counts one), RECORD_LIMIT + 8
    // when none did, with the commands in `left`.
    i32 records_until_order(point2d at, i32 held, std::vector<sent_command> *left)
    {
        push_motion(at);
        push_button(at, true);
        for (i32 records = 1; records <= held + RECORD_LIMIT + 8; records++) {
            if (records == held + 1) push_button(at, false);
            record();
            *left = sent();
            if (!left->empty()) return records <= held ? 1 : records - held;
        }
        return RECORD_LIMIT + 8;
    }
};

TEST_F(input_latency, a_pushed_click_orders_within_two_input_records)
{
    struct order_case {
        const char *name;
        bool on_enemy;
        u8 command;
    };
    const order_case orders[] = {
        {"a ground click moves", false, movement_command},
        {"a click on an enemy attacks", true, attack_command},
    };
    // Released within the press's own record, one record later, two later.
    for (const order_case &order : orders)
        for (i32 held : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << order.name << ", held over " << held << " records");
            std::vector<sent_command> left;
            ASSERT_LE(records_until_order(on_unit(own[0]), 0, &left), RECORD_LIMIT + 8);
            EXPECT_TRUE(left.empty()) << "selecting sends nothing";
            for (i32 i = 0; i < 12; i++) record();  // too late for a double press
            ASSERT_EQ(selected(), std::vector<i16>{own[0]});

            const point2d target = order.on_enemy ? on_unit(enemy) : screen(8192, 3072);
            EXPECT_LE(records_until_order(target, held, &left), RECORD_LIMIT);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].type, order.command);
            EXPECT_EQ(left[0].units, std::vector<i16>{own[0]});
            for (i32 i = 0; i < 12; i++) record();
            sent();
        }
}

} // namespace
