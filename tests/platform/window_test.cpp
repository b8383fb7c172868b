/*
 * Exercises the game window, its OpenGL context, the event pump, the system cursor and the
 * displays through SDL, and reads the results back from pixels, from SDL's own state and from the
 * module's queries. The fixture starts video, opens a 640 by 480 window and makes its context
 * before each of its tests, then takes them down again. Events are built by hand and pushed into
 * SDL's queue or classified directly. Window, queue, cursor state, close request and press handler
 * outlive a single call, so tests drain or reset what they depend on.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <vector>

#include "platform/events.h"
#include "platform/window.h"

namespace {

class game_window_test : public testing::Test {
protected:
    // Each step needs the one before it: a window needs video, and a context needs a window. A
    // failed assertion here skips the test body, but googletest still calls TearDown, which then
    // has to cope with whatever was set up.
    void SetUp() override
    {
        ASSERT_TRUE(start_video()) << get_video_error();
        ASSERT_TRUE(sdl_display_system()->open_window(windowed(640, 480))) << get_video_error();
        ASSERT_TRUE(create_window_context()) << get_video_error();
    }
    void TearDown() override
    {
        // The window goes while its video is still running. A test may already have closed it, so
        // closing has to work with no window open.
        sdl_display_system()->close_window();
        stop_video();
    }
    static window_placement windowed(i32 width, i32 height)
    {
        // Zeroing leaves fullscreen false and the mode empty, so only position and size count.
        window_placement placement = {};
        placement.x = 20;
        placement.y = 20;
        placement.width = width;
        placement.height = height;
        return placement;
    }
};

// Addresses the event to the current game window. SDL gives the id 0 when there is none, so the
// classification test can use this without opening a window.
SDL_Event window_event(u8 which)
{
    SDL_Event event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.event = which;
    event.window.windowID = SDL_GetWindowID(get_game_window());
    return event;
}

// The pressed state follows from the type, so the two cannot disagree. The repeat count stays 0,
// which makes a key-down a first press unless the caller changes it.
SDL_Event key_event(u32 type, SDL_Scancode scancode, SDL_Keycode key, u16 modifiers)
{
    SDL_Event event = {};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = key;
    event.key.keysym.mod = modifiers;
    return event;
}

} // namespace

TEST_F(game_window_test, context_runs_fixed_function_drawing)
{
    ASSERT_TRUE(window_context_current());
    // A new context starts cleared to black.
    u8 first[4] = {1, 1, 1, 1};
    // The bytes start at 1, so a read that wrote nothing would fail the check instead of passing
    // as black.
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, first);
    EXPECT_EQ(first[0] | first[1] | first[2], 0);

    glViewport(0, 0, 640, 480);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel, with y running down from the top. glReadPixels counts rows from the
    // bottom, but the quad leaves 100 pixels free on each side, so the sampled points mean the
    // same either way round.
    glOrtho(0, 640, 480, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(0.0f, 1.0f, 0.0f);
    glBegin(GL_QUADS);
    glVertex2f(100, 100);
    glVertex2f(540, 100);
    glVertex2f(540, 380);
    glVertex2f(100, 380);
    glEnd();
    glFinish();
    // OpenGL keeps an error until it is read, so this one check covers all the calls above.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    u8 inside[4] = {}, outside[4] = {};
    glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside);
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside);
    EXPECT_EQ(inside[0], 0);
    EXPECT_EQ(inside[1], 255);
    EXPECT_EQ(outside[0], 255);
    EXPECT_EQ(outside[1], 0);
    swap_window_buffers();
    // The clear colour set above is red and the centre was drawn green, so black here shows that
    // the clear brings its own colour.
    clear_window_buffers();
    glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside);
    EXPECT_EQ(inside[0] | inside[1] | inside[2], 0);
}

TEST_F(game_window_test, deleting_the_context_keeps_the_window_and_a_new_one_can_be_made)
{
    // Kept for comparison: the window must be the very same one, not a replacement opened in its
    // place.
    SDL_Window *window = get_game_window();
    delete_window_context();
    EXPECT_FALSE(window_context_current());
    EXPECT_EQ(get_game_window(), window);
    swap_window_buffers();  // nothing to show without a context
    ASSERT_TRUE(create_window_context()) << get_video_error();
    EXPECT_TRUE(window_context_current());
}

TEST_F(game_window_test, opening_again_gives_a_window_of_the_new_size_that_draws_all_of_it)
{
    ASSERT_TRUE(sdl_display_system()->open_window(windowed(800, 600))) << get_video_error();
    // The old context does not carry over to the new window, so it has to be created again before
    // any drawing.
    EXPECT_FALSE(window_context_current());
    i32 width = 0, height = 0;
    ASSERT_TRUE(get_game_window_size(&width, &height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    ASSERT_TRUE(create_window_context()) << get_video_error();
    GLint viewport[4] = {};
    // The test has set no viewport here, so this reads the one the new context started with. A
    // leftover 640 by 480 would confine drawing to part of the window.
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 600);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    u8 corner[4] = {};
    // This point lies beyond 640 by 480, so it exists only if the drawing surface has grown with
    // the window.
    glReadPixels(790, 590, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_EQ(corner[2], 255);
}

TEST_F(game_window_test, closing_ends_window_and_context_and_refuses_an_empty_window)
{
    sdl_display_system()->close_window();
    EXPECT_EQ(get_game_window(), nullptr);
    EXPECT_FALSE(window_context_current());
    // A context cannot be made without a window, and the failure is reported by the return value.
    EXPECT_FALSE(create_window_context());
    // A width of 0 is refused even though the height is valid, and no half-made window may remain.
    EXPECT_FALSE(sdl_display_system()->open_window(windowed(0, 480)));
    EXPECT_EQ(get_game_window(), nullptr);
    u16 ramp[GAMMA_RAMP_ENTRIES] = {};
    // Reading the gamma ramp is refused as well while no window is open.
    EXPECT_FALSE(sdl_display_system()->read_gamma(ramp));
}

TEST(displays, the_offscreen_driver_shows_one_display_with_its_desktop)
{
    ASSERT_GE(sdl_display_system()->display_count(), 1) << get_video_error();
    static platform_display display;
    ASSERT_TRUE(sdl_display_system()->describe_display(0, &display));
    // The name, desktop size and pixel format are those of SDL's offscreen driver, so these checks
    // hold only when the tests run on it.
    EXPECT_STREQ(display.name, "offscreen - 0");
    ASSERT_TRUE(display.has_desktop_mode);
    EXPECT_EQ(display.desktop.width, 1024);
    EXPECT_EQ(display.desktop.height, 768);
    // XRGB8888: 24 bits of colour in 4 bytes.
    EXPECT_EQ(display.desktop.bytes_per_pixel, 4);
    // Index 1 is one past the single display. It and a negative index must be refused, not
    // clamped.
    EXPECT_FALSE(sdl_display_system()->describe_display(1, &display));
    EXPECT_FALSE(sdl_display_system()->describe_display(-1, &display));
}

TEST(probe, trial_window_and_context_leave_nothing_behind)
{
    // Both the module's window and SDL's current context are checked afterwards, since either
    // could survive the other.
    ASSERT_TRUE(probe_window_and_context()) << get_video_error();
    EXPECT_EQ(get_game_window(), nullptr);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
}

TEST(system_events, each_kind_is_handled_as_the_game_needs)
{
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    SDL_Event click = {};
    click.type = SDL_MOUSEBUTTONDOWN;
    struct event_case {
        const char *name;
        SDL_Event event;
        system_event_handling handling;
    };
    // Only SDL's quit event and the window's close event mean quitting. Alt+F4 and the super keys
    // are plain input, and a window event with no special meaning, such as a resize, falls to the
    // last kind.
    const event_case cases[] = {
        {"quit", quit, system_event_quit},
        {"close request", window_event(SDL_WINDOWEVENT_CLOSE), system_event_quit},
        {"activation", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), system_event_activation},
        {"alt down", key_event(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT), system_event_to_input},
        {"alt up", key_event(SDL_KEYUP, SDL_SCANCODE_RALT, SDLK_RALT, 0), system_event_to_input},
        {"alt+f4", key_event(SDL_KEYDOWN, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT), system_event_to_input},
        {"left super", key_event(SDL_KEYDOWN, SDL_SCANCODE_LGUI, SDLK_LGUI, KMOD_LGUI), system_event_to_input},
        {"right super", key_event(SDL_KEYDOWN, SDL_SCANCODE_RGUI, SDLK_RGUI, KMOD_RGUI), system_event_to_input},
        {"motion", motion, system_event_to_input},
        {"click", click, system_event_to_input},
        {"resize", window_event(SDL_WINDOWEVENT_RESIZED), system_event_other},
    };
    for (const event_case &c : cases) EXPECT_EQ(classify_system_event(c.event), c.handling) << c.name;
}

// A close request is the game's to act on: the pump only notes it, and the
// window stays until the game has ended through its own exit path.
TEST_F(game_window_test, pump_takes_every_event_and_notes_a_close_request_without_closing)
{
    // Opening the window can queue events of its own, so the pump runs until it takes none. The
    // close request is cleared too, because it stays set after the pump that noted it.
    while (pump_system_events() > 0) {}
    clear_window_close_request();
    SDL_Event keys_only[] = {key_event(SDL_KEYDOWN, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT)};
    for (SDL_Event &event : keys_only) ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    pump_system_events();
    EXPECT_FALSE(window_close_requested()) << "Alt+F4 is a key for the game, not a close";

    SDL_Event events[] = {
        {},
        window_event(SDL_WINDOWEVENT_CLOSE),
        key_event(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT),
        key_event(SDL_KEYDOWN, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT),
        key_event(SDL_KEYUP, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT),
        key_event(SDL_KEYUP, SDL_SCANCODE_LALT, SDLK_LALT, 0),
        key_event(SDL_KEYDOWN, SDL_SCANCODE_LGUI, SDLK_LGUI, KMOD_LGUI),
    };
    // The empty first entry becomes the quit event here, so the batch holds both forms of close
    // request.
    events[0].type = SDL_QUIT;
    for (SDL_Event &event : events) ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();

    // SDL may add events of its own, so the count is a lower bound.
    EXPECT_GE(pump_system_events(), i32(std::size(events)));
    // With no array to fill, this counts what is still queued without removing it.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
    EXPECT_NE(get_game_window(), nullptr);
    EXPECT_TRUE(window_context_current());
    // SDL_QuitRequested looks for a quit event still in the queue. False shows that the pump took
    // it, so the request now lives only in the module's own flag.
    EXPECT_FALSE(SDL_QuitRequested());
    EXPECT_TRUE(window_close_requested());
    clear_window_close_request();
}

// The handler receives nothing but the press, so what it records goes through this shared list,
// which has to be emptied before each event.
std::vector<system_press> presses_handed;
void record_press(system_press press) { presses_handed.push_back(press); }

// The movie player skips a video on these presses: a key's first press and the
// three main buttons, never a repeat, a release or a side button. They still
// reach the game's input after the handler.
TEST_F(game_window_test, presses_that_may_skip_a_video_go_to_the_press_handler)
{
    while (pump_system_events() > 0) {}
    SDL_Event repeat = key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE, SDLK_SPACE, 0);
    repeat.key.repeat = 1;
    auto button = [](u32 type, u8 which) {
        SDL_Event event = {};
        event.type = type;
        event.button.button = which;
        return event;
    };
    struct press_case {
        const char *name;
        SDL_Event event;
        std::vector<system_press> handed;
    };
    const press_case cases[] = {
        {"space down", key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE, SDLK_SPACE, 0), {system_press_key}},
        {"escape down", key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0), {system_press_key}},
        {"space repeat", repeat, {}},
        {"space up", key_event(SDL_KEYUP, SDL_SCANCODE_SPACE, SDLK_SPACE, 0), {}},
        {"left button", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), {system_press_button}},
        {"right button", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), {system_press_button}},
        {"middle button", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE), {system_press_button}},
        {"side button", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1), {}},
        {"left release", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT), {}},
        {"activation", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), {}},
    };
    // The handler stays set across pumps, so the test has to remove it again below.
    set_system_press_handler(record_press);
    for (const press_case &c : cases) {
        presses_handed.clear();
        SDL_Event event = c.event;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        pump_system_events();
        // Comparing whole lists also catches a press handed over twice: "space down" must give
        // exactly one entry, "space up" none.
        EXPECT_EQ(presses_handed, c.handed) << c.name;
    }
    // Without a handler the presses go only to the game's input.
    set_system_press_handler(nullptr);
    presses_handed.clear();
    SDL_Event key = key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE, SDLK_SPACE, 0);
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    // The event must still be taken from the queue when no handler is set.
    EXPECT_GE(pump_system_events(), 1);
    EXPECT_TRUE(presses_handed.empty());
}

TEST_F(game_window_test, activation_brings_back_the_hidden_game_cursor)
{
    while (pump_system_events() > 0) {}
    hide_system_cursor();
    // SDL_QUERY returns the cursor's state without changing it.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    // Something outside the game showed the system cursor while it was away.
    SDL_ShowCursor(SDL_ENABLE);
    SDL_Event activation = window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    ASSERT_EQ(SDL_PushEvent(&activation), 1);
    pump_system_events();
    // The focus event alone hides the cursor again, so the wish to hide it must be remembered
    // apart from SDL's state, which said shown.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    show_system_cursor();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST(system_cursor, hiding_before_video_starts_takes_effect_when_it_starts)
{
    // Video is not running yet, so the call can only record the wish, and start_video has to apply
    // it.
    hide_system_cursor();
    ASSERT_TRUE(start_video()) << get_video_error();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_TRUE(system_cursor_hidden());
    // Undone before video stops, so that the hidden state does not carry over into later tests.
    show_system_cursor();
    stop_video();
}

TEST(displays, a_full_screen_window_takes_the_mode_and_leaving_keeps_the_window)
{
    ASSERT_TRUE(start_video()) << get_video_error();
    window_placement placement = {};
    placement.width = 640;
    placement.height = 480;
    placement.fullscreen = true;
    // The mode matches the window's 640 by 480 and is smaller than the 1024 by 768 desktop.
    placement.mode = {640, 480, 24, 4, 60};
    ASSERT_TRUE(sdl_display_system()->open_window(placement)) << get_video_error();
    // SDL's desktop full-screen flag contains this bit too, so the check accepts either kind, and
    // after leaving, neither may remain.
    EXPECT_TRUE(SDL_GetWindowFlags(get_game_window()) & SDL_WINDOW_FULLSCREEN);
    sdl_display_system()->leave_fullscreen();
    EXPECT_FALSE(SDL_GetWindowFlags(get_game_window()) & SDL_WINDOW_FULLSCREEN);
    sdl_display_system()->close_window();
    EXPECT_EQ(get_game_window(), nullptr);
    stop_video();
}
