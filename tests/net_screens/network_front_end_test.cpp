// The multiplayer front end's screen machine and its entries, run on the demo
// data set in this process, and the protocol configuration text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "interface/action_queue.h"
#include "net/inet_module.h"
#include "net/metaserver.h"
#include "net_screens/gathering.h"
#include "net_screens/network_front_end.h"
#include "net/networking_preferences.h"
#include "net/transport.h"
#include "render/screen.h"
#include "support/demo_data.h"
#include "support/demo_on_screen.h"
#include "support/tag_folder.h"

namespace {

// Shared by every handler and row of the screen test: each event adds one word, joined by single
// spaces, and a row passes when the whole string equals its expected text. A missing, extra or
// misplaced event therefore fails the row.
std::string trace;
void note(const std::string &text) { trace += (trace.empty() ? "" : " ") + text; }

void record_change(i16 from, i16 to, u32 flags)
{
    // Flags show only when they are not zero, so a change from -1 to 4 with flags 2 reads "-1>4/2"
    // and one from 8 to 9 with none reads "8>9".
    note(std::to_string(from) + ">" + std::to_string(to) + (flags ? "/" + std::to_string(flags) : ""));
}
void any_screen_change(i16 from, i16 to, u32 flags)
{
    note("any");
    record_change(from, to, flags);
}
void change_then_request_9(i16 from, i16 to, u32 flags)
{
    record_change(from, to, flags);
    // Requests a further change while the change to 8 is still being reported, which is the nested
    // case the second row traces.
    request_screen(9, 0);
}

// Runs the front end's loop with `each_pass` called before every pass; at most `limit` passes.
i32 passes = 0;
std::function<void()> each_pass;
void observe_pass()
{
    // Counted before the callback runs, so the first pass a callback sees is 1.
    passes++;
    if (each_pass) each_pass();
    if (passes > 600) set_front_end_exit_word(9);  // a hang shows as a wrong exit word, not a stuck test
}

class FrontEnd : public DemoOnScreen {
protected:
    static void SetUpTestSuite() { start_on_demo_data("kest-front-end"); }
    void SetUp() override
    {
        // The shell rests in a state with no screen of its own, as it does
        // while the front end runs: the shell's passes inside the front end's
        // waits then open nothing over it.
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        // As the shell does on its way into the front end: no world, the interface's data ready.
        ASSERT_TRUE(initialize_kest_for_new_map(nullptr));
        trace.clear();
        passes = 0;
        each_pass = nullptr;
        front_end_pass_observer = observe_pass;
        // The fades run on the frame counter the input thread advances.
        set_input_sampling_enabled(true);
    }
    void TearDown() override
    {
        // The observer and callback are globals that outlast the test, so they are detached here
        // along with the handlers.
        front_end_pass_observer = nullptr;
        each_pass = nullptr;
        set_input_sampling_enabled(false);
        clear_screen_change_handlers();
        shell_set_next_state(NONE);
        flush_action_queue();
    }
};

struct screen_case {
    const char *name;
    std::function<void()> act;
    const char *expected;
};

TEST_F(FrontEnd, screen_requests_handlers_and_entries)
{
    // A -1 in either of the first two fields matches any screen. The records are handed over by
    // address and are static, so they are still valid when TearDown clears the handlers after the
    // test body has returned.
    static screen_change_handler any = {-1, -1, any_screen_change, nullptr};
    static screen_change_handler to_3 = {-1, 3, record_change, nullptr};
    static screen_change_handler to_4 = {-1, 4, record_change, nullptr};
    static screen_change_handler to_8 = {-1, 8, change_then_request_9, nullptr};
    static screen_change_handler to_9 = {-1, 9, record_change, nullptr};
    static screen_change_handler from_8 = {8, -1, record_change, nullptr};
    auto install = [](std::vector<screen_change_handler *> records) {
        // Drops the previous row's records first, so only the listed ones can write to the trace.
        clear_screen_change_handlers();
        for (screen_change_handler *record : records) add_screen_change_handler(record);
    };
    game_setup setup = {};
    // The rows run in order and lean on each other: the first expects no current screen (-1) and
    // leaves 4, which the second expects as its starting point in "4>8". Reordering them or
    // running one alone changes the expected text.
    const screen_case cases[] = {
        {"two requests before a pass: only the second is performed",
         [&] {
             install({&to_3, &to_4});
             request_screen(3, 0x1);
             // Replaces the pending request for 3, so the handler for 3 stays silent although it
             // is installed, and the flags reported are this request's 2.
             request_screen(4, 0x2);
             run_multiplayer_screens();
             note("now " + std::to_string(get_current_screen()));
         },
         "-1>4/2 now 4"},
        {"a handler's request is performed by the same call, the any-screen handler first",
         [&] {
             install({&to_8, &to_9, &from_8, &any});
             call_screen_change_handlers(-1, 0);  // the current screen stays as it was
             // Keeps whatever the handlers noted during the call above out of the expected text.
             trace.clear();
             request_screen(8, 0);
             // The change 4>8 reaches the any-screen handler, then the one for 8, which requests
             // 9. That second change is carried out before this call returns and reaches three
             // handlers: any, to 9 and from 8. Hence 8>9 appears three times.
             run_multiplayer_screens();
             note("now " + std::to_string(get_current_screen()));
         },
         "any 4>8 4>8 any 8>9 8>9 8>9 now 9"},
        {"the side word 1 opens the local-network screen with its join dialog",
         [&] {
             get_orbhaven_preferences()->front_end_side = 1;
             save_orbhaven_preferences_record();
             each_pass = [] {
                 // An exact match, so the check and the click happen once, after the front end has
                 // had two passes to open its screen and dialog.
                 if (passes != 3) return;
                 note("screen " + std::to_string(get_current_screen()) + " mode " +
                      std::to_string(get_front_end_mode()) + (get_join_dialog() ? " join" : ""));
                 handle_top_bar_item(nullptr, 3);
             };
             note("exit " + std::to_string(run_multiplayer_front_end(&setup, &setup)));
         },
         "screen 1 mode 1 join exit 1"},
        {"the side word 0 opens the login dialog, and a quit request ends the front end with 1",
         [&] {
             get_orbhaven_preferences()->front_end_side = 0;
             save_orbhaven_preferences_record();
             each_pass = [] {
                 if (passes != 3) return;
                 note("screen " + std::to_string(get_current_screen()) + (get_login_dialog() ? " login" : ""));
                 // The request goes to the shell rather than to the front end, whose loop has to
                 // notice it and return 1.
                 shell_set_next_state(shell_state_quit);
             };
             note("exit " + std::to_string(run_multiplayer_front_end(&setup, &setup)));
             note(get_login_dialog() || get_join_dialog() ? "dialogs left" : "closed");
         },
         "screen 2 login exit 1 closed"},
        {"leaving the gathering a local-network game returned to ends the front end with 1",
         [&] {
             // The expected text holds a single "pass", so the front end may make just one
             // observed pass once the gathering is left.
             each_pass = [] { note("pass"); };
             // The player leaves the gathering at once.
             gathering_pass_hook = [] { remember_screen_request(nullptr, 3); };
             bool another = return_to_network_gathering(&setup, true);
             // TearDown does not reset this hook, so it is removed here.
             gathering_pass_hook = nullptr;
             note(std::string(another ? "another game" : "no game") + " screen " +
                  std::to_string(get_current_screen()) + " exit " + std::to_string(get_front_end_exit_word()));
         },
         "pass no game screen 6 exit 1"},
    };
    for (const screen_case &row : cases) {
        SCOPED_TRACE(row.name);
        trace.clear();
        // The callbacks wait for pass 3 and the hang limit counts passes too, so each row has to
        // start from zero.
        passes = 0;
        each_pass = nullptr;
        row.act();
        EXPECT_EQ(trace, row.expected);
        // Withdraws a state request the row left behind, such as the quit of the login row, before
        // the next row starts.
        shell_set_next_state(NONE);
    }
}

// ---------------------------------------------------------------- the configuration text

TEST(ProtocolConfigText, values_are_set_in_place_and_never_overrun)
{
    struct config_case {
        const char *text;
        // The buffer size told to the function, not the length of the text.
        i32 size;
        const char *key, *value;
        bool fits;
        const char *expected;
    };
    // On success, runs of tabs shrink to one and a trailing tab goes; a key that is absent adds
    // nothing and still counts as success. On failure the text stays exactly as it was, trailing
    // tab included. The size limit: "type=1" is 6 bytes, the tab 1, "IPport=3453" 11 and the
    // terminator 1, so 19 fits and 18 does not.
    const config_case cases[] = {
        {"type=1\tIPport=0\t", 64, "IPport", "3453", true, "type=1\tIPport=3453"},
        {"type=1\t\t\tIPport=0", 64, "IPport", "3453", true, "type=1\tIPport=3453"},
        {"IPaddr=\tIPport=0", 64, "IPaddr", "10.0.0.1", true, "IPaddr=10.0.0.1\tIPport=0"},
        {"type=1\tmode=2", 64, "IPport", "3453", true, "type=1\tmode=2"},
        {"", 64, "IPport", "3453", true, ""},
        // The result needs 19 bytes with its terminator.
        {"type=1\tIPport=0\t", 19, "IPport", "3453", true, "type=1\tIPport=3453"},
        {"type=1\tIPport=0\t", 18, "IPport", "3453", false, "type=1\tIPport=0\t"},
        {"gameName=a", 16, "gameName", "a much longer game name", false, "gameName=a"},
        // A value cannot bring fields of its own.
        {"gameName=a\tIPaddr=1.2.3.4", 64, "gameName", "b\tIPaddr=6.6.6.6", false, "gameName=a\tIPaddr=1.2.3.4"},
    };
    for (const config_case &row : cases) {
        SCOPED_TRACE(std::string(row.text) + " with " + row.key);
        // Larger than the biggest size in the table, 64, so the byte at index row.size always lies
        // inside the array.
        char buffer[96];
        // A nonzero fill, so even a stray terminator written one byte too far changes the byte
        // compared below.
        std::memset(buffer, 0x5A, sizeof buffer);
        std::strcpy(buffer, row.text);
        const char past = buffer[row.size];
        EXPECT_EQ(set_protocol_config_value(buffer, row.size, row.key, row.value), row.fits);
        EXPECT_STREQ(buffer, row.expected);
        EXPECT_EQ(buffer[row.size], past) << "a byte past the buffer was written";
    }
}

TEST(ProtocolConfigText, the_inet_configuration_carries_the_game_port_for_the_transport_to_read)
{
    initialize_protocols();
    network_game_record record = {};
    std::strcpy(record.name, "Harbour");
    char text[1024];
    configure_protocol(INET_MODULE_TYPE, &record, text, sizeof text);
    // Fatal on purpose: with an empty text the index in the next check would wrap below zero.
    ASSERT_NE(text[0], 0);
    EXPECT_NE(text[std::strlen(text) - 1], '\t');
    u32 port = 0;
    i32 size = sizeof port;
    ASSERT_TRUE(get_config_value(text, "IPport", CONFIG_NUMBER, &port, &size)) << text;
    EXPECT_EQ(port, game_port());
    char name[64] = {};
    // The size is passed by address, so it is set anew for the string instead of relying on what
    // the number lookup left in it.
    size = sizeof name;
    ASSERT_TRUE(get_config_value(text, "gameName", CONFIG_STRING, name, &size)) << text;
    EXPECT_STREQ(name, "Harbour");
}

}  // namespace
