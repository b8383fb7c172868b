/*
 * Keeps two stored records, the game settings and the display options, each tied to its defaults,
 * validation and byte layout by a preferences_definition. The game record stays loaded after
 * load_game_preferences, and the functions on it work through that one pointer, changing it in
 * place and then writing it. Display options are instead copied into a global and their record is
 * released at once. The lock at the end builds on the game record: a modal dialog checks or stores
 * the password, and toggle_game_lock then flips the flag and saves.
 */
#include "interface/game_preferences.h"

#include <cstring>

#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "foundation/byte_swapping.h"
#include "foundation/preferences.h"
#include "world/collections.h"

// Follows game_preferences field by field: one 4-byte and two 2-byte values, the level array, two
// more 2-byte values, then the 64 password bytes, which need no swapping. A change to the struct
// needs the same change here.
static constexpr byte_swap_code game_preferences_descriptor[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_GROUP, MAXIMUM_UNLOCKED_LEVELS, BYTE_SWAP_4, BYTE_SWAP_END,
    BYTE_SWAP_2, BYTE_SWAP_2, 64, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<game_preferences>(game_preferences_descriptor));

static constexpr byte_swap_code display_options_descriptor[] = {
    BYTE_SWAP_GROUP, 1, 1, 1, BYTE_SWAP_2, 64, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<display_options>(display_options_descriptor));

static void game_preferences_defaults(void *data)
{
    game_preferences *preferences = static_cast<game_preferences *>(data);
    // 0x13E includes GAME_PREFERENCE_NO_DEMO (0x2) and GAME_PREFERENCE_NETWORK_WARNING (0x8) but
    // not GAME_PREFERENCE_LOCKED (0x1), so a default record starts unlocked.
    preferences->flags = 0x13E;
    preferences->difficulty = 2;
    preferences->level_count = 1;
    preferences->levels[0] = '01yu';
}

static i32 validate_game_preferences(void *data)
{
    game_preferences *preferences = static_cast<game_preferences *>(data);
    preferences->flags |= GAME_PREFERENCE_NO_DEMO;
    if (preferences->difficulty < 0) preferences->difficulty = 0;
    if (preferences->difficulty > 4) preferences->difficulty = 4;
    // Difficulty is clamped to the nearest bound, but a bad count empties the list: 300 stays, 301
    // becomes 0. This keeps the scan in is_level_unlocked inside the array.
    if (preferences->level_count < 0 || preferences->level_count > MAXIMUM_UNLOCKED_LEVELS) preferences->level_count = 0;
    preferences->lock_password[sizeof(preferences->lock_password) - 1] = 0;
    return 1;
}

static void display_options_defaults(void *data)
{
    display_options *options = static_cast<display_options *>(data);
    options->model_detail = 100;
    options->texture_reduction = 2;
    options->options = 0x339;
}

// The readers take the detail value as a percentage and the reduction as a
// count of mipmap levels to drop, so neither may run past its range.
i32 validate_display_options(void *data)
{
    display_options *options = static_cast<display_options *>(data);
    // Both fields are unsigned, so only the upper bound needs a test: a detail of 140 becomes 100.
    if (options->model_detail > MAXIMUM_MODEL_DETAIL) options->model_detail = MAXIMUM_MODEL_DETAIL;
    if (options->texture_reduction > MAXIMUM_TEXTURE_REDUCTION) options->texture_reduction = MAXIMUM_TEXTURE_REDUCTION;
    options->lock_text[sizeof(options->lock_text) - 1] = 0;
    return 1;
}

static preferences_definition game_definition = {"game", sizeof(game_preferences), 1, game_preferences_defaults,
    validate_game_preferences, game_preferences_descriptor, 0};
static preferences_definition display_definition = {"display options", sizeof(display_options), 1,
    display_options_defaults, validate_display_options, display_options_descriptor, 0};

// Points at the record the preferences code handed out, not at a copy, so edits made through
// get_game_preferences are what the next save writes.
static game_preferences *loaded = nullptr;
// Starts with the same values as display_options_defaults, so the getters give usable options
// before any load.
static display_options global_display_options = {100, 2, 0x339, {}};

// Call once per start: a second call would raise a first start's count from 1 to 2, and
// game_preferences_want_intro_movie would then return false.
void load_game_preferences()
{
    loaded = static_cast<game_preferences *>(preferences_get(&game_definition));
    if (!loaded) return;
    // Held at the top rather than wrapping round to a "first" start.
    if (loaded->start_count < INT16_MAX) loaded->start_count++;
    preferences_write(&game_definition);
}

void save_game_preferences()
{
    if (loaded) preferences_write(&game_definition);
}

game_preferences *get_game_preferences()
{
    return loaded;
}

u32 get_game_preference_flags()
{
    return loaded ? loaded->flags : 0;
}

bool game_preferences_want_intro_movie()
{
    return loaded && loaded->start_count == 1;
}

bool is_level_unlocked(tag level)
{
    if (!loaded) return false;
    for (i16 i = 0; i < loaded->level_count; i++) {
        if (loaded->levels[i] == level) return true;
    }
    return false;
}

// A level already listed is not added twice, and once 300 are stored a new one is dropped without
// notice.
void add_unlocked_level(tag level)
{
    if (!loaded || is_level_unlocked(level) || loaded->level_count >= MAXIMUM_UNLOCKED_LEVELS) return;
    loaded->levels[loaded->level_count++] = level;
    preferences_write(&game_definition);
}

void load_display_options(display_options *options)
{
    void *record = preferences_get(&display_definition);
    // Copied before the release below, since the record is not used after it. When there is no
    // record, the global keeps its earlier values.
    if (record) std::memcpy(&global_display_options, record, sizeof(global_display_options));
    preferences_release(&display_definition);
    if (options) *options = global_display_options;
}

// Writes the record only; get_display_options returns the earlier values until
// load_display_options runs again. Unlike there, options must not be null.
void save_display_options(const display_options *options)
{
    void *record = preferences_get(&display_definition);
    if (!record) return;
    std::memcpy(record, options, sizeof(*options));
    preferences_write(&display_definition);
    preferences_release(&display_definition);
}

const display_options *get_display_options()
{
    return &global_display_options;
}

u16 get_display_option_flags()
{
    return global_display_options.options;
}

// ---------------------------------------------------------------- the lock

namespace {

constexpr u32 PASSWORD_DIALOG_FLAGS = 24;
enum : i16 { PASSWORD_OK_ITEM = 1, PASSWORD_CANCEL_ITEM = 2, FIRST_PASSWORD_ITEM = 3, SECOND_PASSWORD_ITEM = 4 };
constexpr i32 PASSWORD_SIZE = sizeof(game_preferences::lock_password);

dialog *open_password_dialog(tag dialog_tag, tag background)
{
    dialog *window = new_dialog(dialog_tag, nullptr, nullptr, NONE, PASSWORD_DIALOG_FLAGS);
    if (!window) return nullptr;
    set_dialog_background(window, get_collection(background), 0);
    set_dialog_default_item(window, PASSWORD_OK_ITEM);
    set_dialog_cancel_item(window, PASSWORD_CANCEL_ITEM);
    set_dialog_focus(window, FIRST_PASSWORD_ITEM);
    return window;
}

// Compares pointers along the list of open dialogs, so window itself is read only once it is found
// there. The window may have gone while the modal loop ran.
bool still_open(dialog *window)
{
    for (dialog *open = get_first_dialog(); open; open = open->next)
        if (open == window) return !open->deleted;
    return false;
}

void close_password_dialog(dialog *window)
{
    if (still_open(window)) delete_dialog(window);
}

void read_password(dialog *window, i16 item, char *text)
{
    // Clears the whole buffer first, because ask_new_lock_password copies all 64 bytes into the
    // record, not just the text. At most 63 characters count.
    std::memset(text, 0, PASSWORD_SIZE);
    get_edit_text(window, item, text, PASSWORD_SIZE);
    text[PASSWORD_SIZE - 1] = 0;
}

}  // namespace

// Changes the password in memory only; toggle_game_lock saves it together with the flag.
bool ask_new_lock_password()
{
    if (!loaded) return false;
    dialog *window = open_password_dialog('nobp', 'innc');
    if (!window) return false;
    bool stored = false;
    for (;;) {
        i16 hit = run_modal_dialog(window);
        // The window must be known to be open before its fields are read below, so this test comes
        // first.
        if (hit == NONE || hit == PASSWORD_CANCEL_ITEM || !still_open(window)) break;
        if (hit != PASSWORD_OK_ITEM) continue;
        char first[PASSWORD_SIZE], second[PASSWORD_SIZE];
        read_password(window, FIRST_PASSWORD_ITEM, first);
        read_password(window, SECOND_PASSWORD_ITEM, second);
        if (std::strcmp(first, second) == 0) {
            std::memcpy(loaded->lock_password, first, PASSWORD_SIZE);
            stored = true;
            break;
        }
        set_edit_text(window, FIRST_PASSWORD_ITEM, "");
        set_edit_text(window, SECOND_PASSWORD_ITEM, "");
        set_dialog_focus(window, SECOND_PASSWORD_ITEM);
    }
    close_password_dialog(window);
    return stored;
}

bool ask_lock_password()
{
    if (!loaded) return false;
    dialog *window = open_password_dialog('nobu', 'innb');
    if (!window) return false;
    bool right = false;
    for (;;) {
        i16 hit = run_modal_dialog(window);
        if (hit == NONE || hit == PASSWORD_CANCEL_ITEM || !still_open(window)) break;
        if (hit != PASSWORD_OK_ITEM) continue;
        char typed[PASSWORD_SIZE];
        read_password(window, FIRST_PASSWORD_ITEM, typed);
        if (std::strncmp(typed, loaded->lock_password, PASSWORD_SIZE) == 0) {
            right = true;
            break;
        }
        set_edit_text(window, FIRST_PASSWORD_ITEM, "");
    }
    close_password_dialog(window);
    return right;
}

bool toggle_game_lock()
{
    if (!loaded) return false;
    if (loaded->flags & GAME_PREFERENCE_LOCKED) {
        if (loaded->lock_password[0] == 0 || ask_lock_password()) {
            loaded->flags &= ~GAME_PREFERENCE_LOCKED;
            save_game_preferences();
        }
    } else if (ask_new_lock_password()) {
        loaded->flags |= GAME_PREFERENCE_LOCKED;
        save_game_preferences();
    }
    // Read back from the record, so a cancelled dialog reports the unchanged state: true if the
    // game was locked, false if it was not.
    return (loaded->flags & GAME_PREFERENCE_LOCKED) != 0;
}
