/*
 * Keeps the table that turns a four-character type code into the procedure running such a control.
 * The first registration of a code wins, so order matters: real procedures go in first, and a last
 * pass over the code lists gives default_control_proc to whatever is still without one.
 * register_custom_control_types runs the standard registration before adding its own types. Lookup
 * is a plain walk through the table.
 */
#include "dialogs/control_registry.h"

#include "dialogs/banner_colour_number.h"
#include "dialogs/buttons.h"
#include "dialogs/chat_control.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/picture_control.h"
#include "dialogs/player_list_control.h"
#include "dialogs/popup_menus.h"
#include "dialogs/simple_controls.h"
#include "dialogs/scrolling_text.h"
#include "dialogs/slider.h"
#include "dialogs/statistics_controls.h"
#include "dialogs/tabbed_button_control.h"
#include "foundation/system.h"
#include "interface/edit_keyboard_prefs.h"
#include "interface/map_list.h"
#include "interface/unit_selection_panel.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "net/logo_cache.h"
#include "net_screens/logo_cache_screen.h"
#include "net/metaserver_rooms.h"
#include "net_screens/metaserver_rooms_dialogs.h"

#include <cstring>

namespace {

struct control_type {
    u32 code;
    control_proc procedure;
};

// Starts out as null and zero because it is static. The block belongs to the registry and is
// released by clear_control_types.
struct {
    control_type *types;
    i16 count;
} registry;

}  // namespace

// The codes sure to have a procedure after register_standard_control_types, memory permitting. One
// added here without an entry in built_control_types gets default_control_proc.
const u32 standard_control_type_codes[STANDARD_CONTROL_TYPE_COUNT] = {
    'butt', 'stat', 'bitm', 'radi', 'chek', 'edit', 'list', 'popu', 'slst',
    'pass', 'colr', 'prog', 'slid', 'numb', 'tabc', 'sacc', 'kbls',
};
// Some of these, such as 'chat' and 'plli', are already registered by the standard pass and keep
// that procedure.
const u32 custom_control_type_codes[CUSTOM_CONTROL_TYPE_COUNT] = {
    'chat', 'plli', 'pbli', 'poli', 'bann', 'cgrf', 'cstt', 'ched', 'room', 'game', 'map_', 'popm', 'gaml',
    'snap', 'ipop', 'STAT', 'prol', 'keyb', 'lstg', 'repo', 'lstp', 'lstm', 'roli', 'logo', 'plig',
};

bool register_control_type(u32 code, control_proc procedure)
{
    if (find_control_type(code)) return true;
    // Grows by one entry: with 3 registered, room for 4 is asked for. The first entry needs a
    // fresh block, as there is none to resize.
    std::size_t size = sizeof(control_type) * std::size_t(registry.count + 1);
    void *grown = registry.types ? resize_pointer(registry.types, size) : allocate_pointer(size);
    // The pointer and the count change only once the larger block is there, so a failure adds
    // nothing.
    if (!grown) return false;
    registry.types = static_cast<control_type *>(grown);
    registry.types[registry.count++] = {code, procedure};
    return true;
}

// The whole 32-bit code is compared, so 'stat' and 'STAT' are different types. Null means
// unregistered, and create_dialog_item then makes no item.
control_proc find_control_type(u32 code)
{
    for (i16 i = 0; i < registry.count; i++)
        if (registry.types[i].code == code) return registry.types[i].procedure;
    return nullptr;
}

void clear_control_types()
{
    if (registry.types) dispose_pointer(registry.types);
    // Pointer and count are reset together, so the next registration allocates a new block.
    registry.types = nullptr;
    registry.count = 0;
}

namespace {

// Codes may share a procedure, as the four player lists do. The order of the entries has no effect
// while no code appears twice.
const control_type built_control_types[] = {
    {'butt', button_control_proc},
    {'chek', checkbox_control_proc},
    {'radi', radio_control_proc},
    {'stat', static_text_control_proc},
    {'sacc', bar_gauge_control_proc},
    {'prog', progress_bar_control_proc},
    {'snap', snap_control_proc},
    {'repo', report_control_proc},
    {'slid', slider_control_proc},
    {'numb', number_control_proc},
    {'bann', banner_control_proc},
    {'colr', color_picker_control_proc},
    {'bitm', picture_control_proc},
    {'edit', edit_text_control_proc},
    {'pass', password_control_proc},
    {'list', list_control_proc},
    {'slst', string_list_control_proc},
    {'chat', chat_control_proc},
    {'popu', popup_menu_control_proc},
    {'ipop', icon_popup_control_proc},
    {'tabc', tabbed_button_control_proc},
    {'plli', player_list_control_proc},
    {'pbli', player_list_control_proc},
    {'poli', player_list_control_proc},
    {'plig', player_list_control_proc},
    {'lstg', tag_list_control_proc},
    {'lstp', keyed_text_list_control_proc},
    {'cgrf', statistics_graph_control_proc},
    {'cstt', statistics_table_control_proc},
    {'ched', statistics_header_control_proc},
    {'prol', scrolling_text_control_proc},
    {'kbls', key_bindings_list_proc},
};

}  // namespace

// Controls not built yet stand on the default procedure until their own is registered.
void register_standard_control_types()
{
    register_list_based_controls();
    register_list_based_control(statistics_table_control_proc);
    register_key_binding_controls();
    // The first failure ends the whole registration, leaving the codes after it unregistered.
    for (const control_type &built : built_control_types)
        if (!register_control_type(built.code, built.procedure)) return;
    for (u32 code : standard_control_type_codes)
        if (!register_control_type(code, default_control_proc)) return;
}

namespace {

// The game's own controls that are built.
const control_type built_custom_control_types[] = {
    {'STAT', stat_control_proc},
    {'keyb', key_control_proc},
    {'lstm', map_list_control_proc},
    {'map_', map_picture_control_proc},
    {'popm', map_popup_control_proc},
};

}  // namespace

void register_custom_control_types()
{
    register_standard_control_types();
    register_list_based_control(map_list_control_proc);
    for (const control_type &built : built_custom_control_types)
        if (!register_control_type(built.code, built.procedure)) return;
    // These have to come before the fallback loop: a code given default_control_proc there could
    // no longer get its own procedure.
    register_logo_control();
    register_game_finder_control_types();
    register_game_record_controls();
    for (u32 code : custom_control_type_codes)
        if (!register_control_type(code, default_control_proc)) return;
}
