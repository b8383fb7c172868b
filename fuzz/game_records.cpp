// Any 2248 bytes as a game record from a peer: a row of the game list (drawn,
// sorted among other rows, counted down and pinged by a clock of the input's
// own) and the game summary item; the bytes after the record as a dotted
// address for the local-network browser's parser.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "net/lan_browser.h"
#include "world/collections.h"
#include "fuzz_tag_folder.h"

namespace {

// Puts each input through two kinds of check: the text routines called directly on a record, and
// then the same record inside a live dialog. set_up runs once and writes the dialog and string
// lists as tags, and each input then builds and deletes its own dialog from them. The list reads
// its time through fuzz_clock, so time moves only when the entry function changes clock_now. LIST
// and INFO must equal the item ids in the dialog text.
constexpr i16 LIST = 1, INFO = 2;
tag dialog_tag = NONE_TAG;
u32 clock_now = 0;
u32 fuzz_clock() { return clock_now; }

// The items look their lists up by these codes: the kit writes them so.
kit_tag list_tag(tag subgroup, const char *name, const char *lines)
{
    // The length comes from strlen, so the tag holds the lines without a terminating zero.
    return make_kit_tag('stli', name, std::vector<u8>(lines, lines + std::strlen(lines)), subgroup);
}

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-game-records", dispose_all_dialogs);
    std::vector<u8> bina;
    std::string problem;
    if (!kit_build_dialog_text("rectangle top 0 left 0 bottom 300 right 400\n"
                               "item 'gaml' id 1 top 0 left 0 bottom 200 right 400\n"
                               "item 'game' id 2 top 200 left 0 bottom 300 right 200\n",
                               &bina, &problem))
        std::abort();
    dialog_tag = 'gmfz';
    const std::vector<kit_tag> tags = {
        make_kit_tag('bina', "games", bina, dialog_tag),
        list_tag('ingo', "game list",
                 "%d ms\n%s s\n%s\n%s\n on \n-\nunder way\n%d min\n%d mins\nteams\n-\nallies\n, \nlocked, \n%d/%d\n"
                 "%d in\n%d alone\n%d left\nending\n-\npregame\ntrading\nany\nveterans\nno map\nmap\nallied\n"
                 "teams of %d\nlimit %d\nplan %d min\nplan %d s\n%s level\nneed %d\nmore needed\n"),
        list_tag('innn', "types", "Skirmish\nBanner\n"),
        list_tag('indl', "levels", "Easy\nNormal\nHard\n"),
    };
    // The tags go to disk before the files are closed and opened again, so that the open finds
    // them in the folder.
    if (!kit_write_local_tags(fuzz_folder.string(), tags, &problem)) std::abort();
    tag_files_close_all();
    tag_files_open(false, nullptr, 0, NONE);
    clear_error();
    initialize_definitions();
    initialize_shapes();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    register_custom_control_types();
    set_game_list_clock(fuzz_clock);
}

network_game_record other_row(u32 identifier, u16 flags, i32 ping, i16 time_left)
{
    // Zeroing first leaves each field not set below at zero, so the rows are the same on every
    // run.
    network_game_record record = {};
    std::strcpy(record.name, "other");
    record.parameters.head.game_kind = 1;
    record.parameters.head.parameter_words_32[1] = 3110;
    record.game_identifier = identifier;
    record.host_address = 0x7F000001;
    record.flags = flags;
    record.ping = ping;
    record.time_left = time_left;
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 4096) return 0;
    // The min keeps the start inside the input: 100 bytes give offset 100 and length 0, while 2260
    // bytes leave a tail of 12.
    std::string tail(reinterpret_cast<const char *>(data) + std::min(size, sizeof(network_game_record)),
                     size > sizeof(network_game_record) ? size - sizeof(network_game_record) : 0);
    u32 address = 0;
    parse_ipv4_text(tail.c_str(), &address);
    // A shorter input has given the parser an empty text by now. It ends here because the copy
    // below needs a whole record.
    if (size < sizeof(network_game_record)) return 0;

    network_game_record record;
    std::memcpy(&record, data, sizeof record);
    game_row_texts texts;
    describe_game_row(&record, &texts);
    char text[1024], options[2048];
    describe_game_info(&record, i16(record.player_count), text, sizeof text, options, sizeof options);

    dialog *window = new_dialog(dialog_tag, nullptr, nullptr, 1, DIALOG_NO_BACKGROUND);
    clear_error();
    if (!window) return 0;
    // The clock can start anywhere in 32 bits, so it may wrap during the passes: from 0xFFFFFF00,
    // a step of 1000 lands on 744.
    clock_now = record.game_identifier;
    // The last row repeats the input's identifier, flags, ping and time left under another name
    // and address, so the list meets a duplicate identifier.
    const network_game_record others[] = {
        other_row(1, 0, 20, -1), other_row(2, 0x1, 0, 30), other_row(3, 0x4, 0x7FFFFFFF, -1),
        other_row(4, 0x5, 7, 0), other_row(5, 0x10, 1000, -1), other_row(record.game_identifier, record.flags, record.ping, record.time_left),
    };
    // The input's record goes in second, with rows before and after it, so sorting has neighbours
    // to compare it with on both sides.
    add_game_row(window, LIST, &others[0]);
    add_game_row(window, LIST, &record);
    for (size_t i = 1; i < sizeof others / sizeof others[0]; i++) add_game_row(window, LIST, &others[i]);
    for (int pass = 0; pass < 3; pass++) {
        clock_now += 1000 + record.plugin_checksum % 4000;
        game_list_control_proc(control_message_idle, window, LIST, nullptr);
    }
    sort_list_item(window, LIST);
    select_game_row(window, LIST, record.host_address);
    network_game_record chosen;
    get_selected_game(window, LIST, &chosen);
    set_game_info(window, INFO, &record);
    set_game_info(window, INFO, &record, i16(record.port));
    // The bitmap matches the dialog's 400 by 300 rectangle; at two bytes a pixel, a row takes 800
    // bytes.
    bitmap *target = new_bitmap(400, 300, 800, PIXEL_FORMAT_1555, 0);
    if (target) {
        invalidate_dialog(window);
        draw_dialog(target, window);
        dispose_pointer(target);
    }
    // The rows are cleared while the dialog still exists, since the call needs its window.
    clear_game_list(window, LIST);
    delete_dialog(window);
    clear_error();
    return 0;
}
