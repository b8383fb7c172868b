// A byte stream of operations on a dialog holding one of each list-based
// control: chat messages of any kind, names, text and list width; string,
// tag and keyed rows; clicks, keys and drawing.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/chat_control.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/player_list_control.h"
#include "dialogs/popup_menus.h"
#include "dialogs/tabbed_button_control.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "fuzz_tag_folder.h"

namespace {

// Runs the input as a small program against one dialog: the entry function takes an operation
// byte, then whatever arguments that operation reads, until the bytes run out. Rows, selections
// and labels stay in the dialog between operations, so later ones work on what earlier ones left.
// set_up runs once and stores the tags of the dialog and the string list, which the entry function
// reads for every input. The dialog is new for each input, so no rows pass from one input to the
// next. The constants must equal the item ids in the dialog text.
constexpr i16 STRINGS = 1, TAGS = 2, KEYED = 3, CHAT = 4, NARROW_CHAT = 5, POPUP = 6, TABS = 7, PLAYERS = 8;
// These last for the whole run, so pop-up entries can refer to them without owning them.
const char *const entry_texts[] = {"a", "bb", "ccc", "dddd", "eeeee"};

tag dialog_tag = NONE_TAG;
tag string_list_tag = NONE_TAG;

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-list-controls", dispose_all_dialogs);
    initialize_definitions();
    initialize_shapes();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    register_custom_control_types();
    std::vector<u8> bina;
    std::string problem;
    // Item 5 is a chat only one unit wide, to try wrapping with almost no room. Item 8 covers the
    // whole dialog and so overlaps the others. Item 9 has no constant and is reached only through
    // events and drawing.
    if (!kit_build_dialog_text("rectangle top 0 left 0 bottom 200 right 320\n"
                               "item 'slst' id 1 top 0 left 0 bottom 60 right 150\n"
                               "item 'lstg' id 2 top 0 left 160 bottom 60 right 310\n"
                               "item 'lstp' id 3 top 70 left 0 bottom 130 right 150\n"
                               "item 'chat' id 4 top 70 left 160 bottom 190 right 310\n"
                               "item 'chat' id 5 top 140 left 0 bottom 190 right 1\n"
                               "item 'popu' id 6 top 150 left 160 bottom 170 right 300 text \"Pick\"\n"
                               "item 'tabc' id 7 top 175 left 160 bottom 195 right 320\n"
                               "item 'plli' id 8 top 0 left 0 bottom 200 right 320\n"
                               "item 'ipop' id 9 top 180 left 0 bottom 196 right 16\n",
                               &bina, &problem))
        std::abort();
    tag_info info;
    // The tag's code is read back from info rather than chosen here, so it is stored only after
    // the write succeeds.
    if (write_fuzz_tag('bina', "lists", 1, bina.data(), bina.size(), &info) == NONE) std::abort();
    dialog_tag = info.subgroup_tag;
    // The lines end in a carriage return and a line feed, except the last. The size passed below
    // leaves out the terminating zero.
    const char lines[] = "one\r\ntwo\r\nthree\r\nfour\r\nfive";
    if (write_fuzz_tag('stli', "five", 1, reinterpret_cast<const uint8_t *>(lines), sizeof(lines) - 1, &info) == NONE)
        std::abort();
    string_list_tag = info.subgroup_tag;
}

// Reads the input in order and never past its end: numbers are made up with zeros and texts come
// out shorter, so an operation cut off halfway still runs.
struct reader {
    const uint8_t *data;
    size_t size, at;
    bool more() const { return at < size; }
    u8 byte() { return at < size ? data[at++] : 0; }
    u16 word() { return u16(byte() | (byte() << 8)); }
    // The result may hold zero bytes, so callers that pass c_str() can hand on less than was read.
    std::string text(size_t length)
    {
        std::string out;
        while (length-- && at < size) out.push_back(char(data[at++]));
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 16384) return 0;
    dialog *window = new_dialog(dialog_tag, nullptr, nullptr, 1, DIALOG_NO_BACKGROUND);
    clear_error();
    if (!window) return 0;
    window->opacity = 1.0f;
    // The bitmap has the dialog's size, 320 by 200, with two bytes a pixel and so 640 a row.
    bitmap *target = new_bitmap(320, 200, 640, PIXEL_FORMAT_1555, 0);
    reader in = {data, size, 0};
    while (in.more()) {
        // Each turn takes at least this byte, so the loop ends. Remainders 0 to 11 have their own
        // cases and 12 falls to the default; byte 14 runs case 1.
        switch (in.byte() % 13) {
        case 0: {
            // Going through i8 keeps the sign, so 0xFF becomes kind -1 and kinds outside the known
            // ones are tried.
            i16 kind = i16(i8(in.byte()));
            std::string sender = in.text(in.byte() % 48), receiver = in.text(in.byte() % 48);
            // Texts reach 2999 bytes, far longer than a sender or receiver name, which stops at
            // 47.
            std::string text = in.text(in.word() % 3000);
            rgb_color color = {in.word(), in.word(), in.word(), 0};
            add_chat_message(window, in.byte() & 1 ? NARROW_CHAT : CHAT, kind, sender.c_str(), &color,
                             in.byte() & 1 ? receiver.c_str() : nullptr, &color, text.c_str(),
                             in.byte() & 1 ? &color : nullptr);
            break;
        }
        case 1: {
            std::string text = in.text(in.word() % 400);
            add_string_list_row(window, STRINGS, text.c_str(), in.byte(), in.byte() & 1);
            break;
        }
        case 2: {
            u32 value = in.byte();
            if (in.byte() & 1) select_string_list_value(window, STRINGS, value);
            else delete_string_list_value(window, STRINGS, value);
            char text[STRING_LIST_TEXT_SIZE];
            // The starting row lies between -128 and 127, so it can be before the first row or
            // past the last. It is passed by address so that the call can change it.
            i32 row = i32(i8(in.byte()));
            get_next_selected_string_list_text(window, STRINGS, text, &row);
            get_string_list_row_text(window, STRINGS, i32(i8(in.byte())), text);
            get_string_list_selection(window, STRINGS);
            break;
        }
        case 3: {
            std::string row = in.text(in.byte() % 300);
            // Rows have at most 299 bytes, so the length fits in 16 bits. They may also be empty.
            add_list_item_row(window, KEYED, row.data(), u16(row.size()), 12, in.byte() & 1);
            break;
        }
        case 4: {
            action_queue_record record = {};
            // The cursor runs from -40 to 359 across and from -40 to 259 down, so it can leave the
            // 320 by 200 dialog on every side.
            record.cursor_x = i16(in.word() % 400) - 40;
            record.cursor_y = i16(in.word() % 300) - 40;
            record.key_code = u16(in.byte());
            record.typed_character = i16(i8(in.byte()));
            u8 bits = in.byte();
            // The three bits are independent, so combinations can arrive in one event: 5 sets the
            // click and the double click without the button.
            if (bits & 1) set_action_bit(&record, primary_click);
            if (bits & 2) set_action_bit(&record, primary_button);
            if (bits & 4) set_action_bit(&record, primary_double_click);
            dispatch_dialog_event(&record);
            break;
        }
        case 5:
            invalidate_dialog(window);
            draw_dialog(target, window);
            break;
        case 6:
            set_chat_font(window, in.byte() & 1 ? CHAT : NARROW_CHAT, i16(i8(in.byte())));
            break;
        case 7: {
            // Two words fill all 32 bits, so the mask can have bits set beyond the five strings in
            // the list.
            u32 mask = u32(in.word()) | (u32(in.word()) << 16);
            fill_string_list_control(window, STRINGS, get_string_list(string_list_tag), mask, in.byte() & 1);
            break;
        }
        case 8: {
            // set_up wrote one tag of each group, so either choice has something to list.
            tag group = in.byte() & 1 ? tag('stli') : tag('bina');
            fill_tag_list(window, TAGS, group, nullptr, nullptr, in.byte() & 1);
            get_tag_list_selection(window, TAGS);
            std::string name = in.text(in.byte() % 40);
            tag_list_contains_name(window, TAGS, name.c_str());
            break;
        }
        case 9:
            // The screen's side of a pop-up: any count, selection and line height.
            if (popup_menu *menu = get_popup_menu(window, POPUP)) {
                // Every entry up to the capacity is filled before the count is set, so a count
                // within the capacity meets no unset entry.
                for (i32 i = 0; i < menu->entry_capacity; i++) menu->entries[i] = {entry_texts[i % 5], u32(i)};
                // The count can be negative or larger than the capacity: byte 0x80 gives -128.
                menu->entry_count = i32(i8(in.byte()));
                menu->selected = i32(i8(in.byte()));
                menu->line_height = i32(i8(in.byte()));
                get_popup_menu_entry(window, POPUP, i32(i8(in.byte())));
            }
            break;
        case 10:
            // The screen's side of the tabs: any count, current tab, labels and states.
            if (tabbed_buttons *tabs = get_tabbed_buttons(window, TABS)) {
                tabs->tab_count = i16(in.word());
                tabs->current_tab = i16(in.word());
                tabs->overlap = i16(i8(in.byte()));
                // The remainder keeps this index inside the array because the code writes to the
                // entry directly, unlike the count and current tab above, which may hold any
                // 16-bit value.
                tab_entry &tab = tabs->tabs[in.byte() % MAXIMUM_TABS];
                std::string label = in.text(TAB_LABEL_SIZE);
                // Only the bytes read are copied, so a shorter label keeps the end of the one
                // before it.
                std::memcpy(tab.label, label.data(), label.size());  // not always terminated
                tab.enabled = in.byte() & 1;
                if (in.byte() & 1) set_tabbed_button_picture(window, TABS, i16(i8(in.byte())), i16(i8(in.byte())));
            }
            break;
        case 11: {
            // Player records from peers: any 172 bytes, keys added, updated and deleted.
            network_player_data player;
            // When the input runs out, the rest of the record stays zero instead of holding stack
            // bytes.
            std::memset(&player, 0, sizeof(player));
            std::string bytes = in.text(sizeof(player));
            std::memcpy(&player, bytes.data(), bytes.size());
            // Only keys 0 to 7 are used, so adds, updates and deletes often meet the same row, and
            // adding a key twice is common.
            u32 key = in.byte() % 8;
            switch (in.byte() % 6) {
            case 0: add_player_list_row(window, PLAYERS, &player, key, 0, true); break;
            case 1: add_player_list_row(window, PLAYERS, &player, key, 0, false); break;
            case 2: update_player_list_row(window, PLAYERS, &player, key); break;
            case 3: delete_player_list_key(window, PLAYERS, key); break;
            case 4: set_player_list_flags(window, PLAYERS, in.byte()); break;
            default: select_player_list_key(window, PLAYERS, key); break;
            }
            get_player_list_selected_key(window, PLAYERS);
            break;
        }
        default: {
            // This picks ids 1 to 8 whatever the control's type, so the call also reaches the
            // pop-up and the tabs. Byte 255 gives item 8.
            i16 item = i16(1 + in.byte() % 8);
            delete_list_item_rows(window, item, i32(in.byte()), i32(in.byte()));
            break;
        }
        }
        // Clearing after each operation keeps an error raised by one from carrying over into the
        // next.
        clear_error();
    }
    // A last draw shows the final state, so even an empty input draws the dialog once.
    invalidate_dialog(window);
    draw_dialog(target, window);
    delete_dialog(window);
    dispose_pointer(target);
    clear_error();
    return 0;
}
