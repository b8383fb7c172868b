// Arbitrary bytes and version as a 'pref' tag read through a test record with
// a validator: the result is the stored record only when every check passed,
// else the defaults. With the first byte's top bit, the bytes are the stored
// "input" record instead: loaded, checked and selected, then sampled with keys
// held down. With bit 0x40 they are the stored "game" record, or with 0x20 as
// well the "display options" record, loaded as at start-up and read back.
// From 0x20 to 0x3F they are the stored "networking" record, from 0x10 to 0x1F
// the "sound" record, clamped and stepped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <SDL.h>

#include "foundation/errors.h"
#include "foundation/preferences.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "interface/input_devices.h"
#include "interface/keyboard_configurations.h"
#include "net/networking_preferences.h"
#include "platform/input_devices.h"
#include "sound/sound_manager.h"
#include "fuzz_tag_folder.h"

namespace {

struct fuzz_record {
    u32 flags;
    i16 volume;
    i16 channel_count;
    char name[24];
};
static_assert(sizeof(fuzz_record) == 32);
constexpr byte_swap_code fuzz_record_descriptor[] = {-100, 1, -4, -2, -2, 24, -101};
static_assert(byte_swap_descriptor_covers<fuzz_record>(fuzz_record_descriptor));

void set_defaults(void *data)
{
    fuzz_record *record = static_cast<fuzz_record *>(data);
    record->volume = 128;
    record->channel_count = 8;
    std::strcpy(record->name, "default");
}

i32 validate(void *data)
{
    const fuzz_record *record = static_cast<const fuzz_record *>(data);
    return record->volume >= 0 && record->volume <= 256 && record->channel_count >= 1 && record->channel_count <= 8 &&
           std::memchr(record->name, 0, sizeof(record->name)) != nullptr;
}

preferences_definition definition = {"fuzz record", sizeof(fuzz_record), 3, set_defaults, validate,
    fuzz_record_descriptor, 0};

void release_record()
{
    preferences_release(&definition);
}

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-preferences", release_record);
}

}  // namespace

void push_key(i32 scancode, bool down)
{
    SDL_Event event = {};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.scancode = SDL_Scancode(scancode);
    input_devices_handle_event(event);
}

void fuzz_input_record(u16 version, const uint8_t *data, size_t size)
{
    static bool devices = (create_direct_input(), true);
    (void)devices;
    if (write_fuzz_tag('pref', "input", version, data, size) == NONE) return;
    initialize_keyboard_configurations();
    const input_definition *set = get_current_input_definition();
    const mouse_controls *controls = get_current_mouse_controls();
    if (!set || !controls) return;
    if (get_current_set_number() < 0 || get_current_set_number() >= NUMBER_OF_KEYBOARD_SETS) __builtin_trap();
    if (set->name[INPUT_DEFINITION_NAME_SIZE - 1] != 0 || set->mouse_look_speed > MAXIMUM_MOUSE_LOOK_SPEED)
        __builtin_trap();
    for (i16 slot : set->special_slots) {
        if (slot < -1 || slot > 63) __builtin_trap();
    }
    for (const key_binding &binding : set->bindings) {
        if (binding.device != INPUT_DEVICE_NONE && (binding.device > INPUT_DEVICE_MOUSE || binding.action < 0 ||
                                                       binding.action > 63))
            __builtin_trap();
    }
    // Keys named by the record's own bytes held down, then sampled.
    i32 held[4];
    for (i32 i = 0; i < 4; i++) {
        held[i] = size > std::size_t(i) ? 4 + data[size - 1 - i] % 228 : 4 + i;
        push_key(held[i], true);
    }
    input_devices_publish_snapshot();
    for (i32 n = 0; n < 3; n++) {
        action_queue_record record;
        sample_input_record(&record);
    }
    for (i32 key : held) push_key(key, false);
    input_devices_publish_snapshot();
    action_queue_record record;
    sample_input_record(&record);
    clear_error();
}

void fuzz_front_end_record(bool display, u16 version, const uint8_t *data, size_t size)
{
    if (write_fuzz_tag('pref', display ? "display options" : "game", version, data, size) == NONE) return;
    if (display) {
        display_options options;
        load_display_options(&options);
        if (options.model_detail > MAXIMUM_MODEL_DETAIL || options.texture_reduction > MAXIMUM_TEXTURE_REDUCTION ||
            options.lock_text[sizeof(options.lock_text) - 1] != 0)
            __builtin_trap();
    } else {
        load_game_preferences();
        game_preferences *preferences = get_game_preferences();
        if (!preferences) return;
        if (preferences->difficulty < 0 || preferences->difficulty > 4 || preferences->level_count < 0 ||
            preferences->level_count > MAXIMUM_UNLOCKED_LEVELS || !(preferences->flags & GAME_PREFERENCE_NO_DEMO) ||
            preferences->start_count == INT16_MIN ||
            preferences->lock_password[sizeof(preferences->lock_password) - 1] != 0)
            __builtin_trap();
        // The level list is walked and grown within its bounds.
        is_level_unlocked('none');
        add_unlocked_level('fuzz');
    }
    clear_error();
}

// The stored "networking" record: whatever it holds, what the game reads ends
// its texts inside their fields and describes a network game.
void fuzz_networking_record(u16 version, const uint8_t *data, size_t size)
{
    if (write_fuzz_tag('pref', "networking", version, data, size) == NONE) return;
    const networking_preferences *record = get_networking_preferences();
    if (!record) __builtin_trap();
    const network_game_record &game = record->game;
    if (!std::memchr(game.name, 0, 32) || !std::memchr(game.description, 0, 64) || !std::memchr(game.password, 0, 32))
        __builtin_trap();
    const player_appearance_data &appearance = record->player.appearance;
    if (!std::memchr(appearance.player_name, 0, 32) || !std::memchr(appearance.team_name, 0, 32)) __builtin_trap();
    const new_game_parameter_data &head = game.parameters.head;
    if (head.game_kind != 1 || head.network_game_type > 13 || head.parameter_flags >= 0x800000 ||
        head.difficulty_level > 4)
        __builtin_trap();
    release_networking_preferences();
    clear_error();
}

// The stored "sound" record: loaded, clamped into range, then stepped by the
// volume keys.
void fuzz_sound_record(u16 version, const uint8_t *data, size_t size)
{
    if (write_fuzz_tag('pref', "sound", version, data, size) == NONE) return;
    preferences_release(&sound_preferences_definition);
    const sound_preferences *record = get_sound_preferences();
    if (!record) return;
    if (record->channels < 1 || record->channels > 5 || record->volume > 256 || record->pitch_scale < 1 ||
        record->pitch_scale > 25600)
        __builtin_trap();
    const bool stored = version == 1 && size == sizeof(sound_preferences);
    if (!stored && (record->flags != 2 || record->volume != 256)) __builtin_trap();
    const i16 volume = adjust_sound_volume(i16(size > 0 ? data[0] % 6 - 1 : 0));
    if (volume < 0 || volume > 256 || get_master_volume() != u16(volume)) __builtin_trap();
    preferences_release(&sound_preferences_definition);
    clear_error();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1 || size > 8192) return 0;
    if ((data[0] & 0xE0) == 0x20) {
        // Version 2 mostly, so that most inputs reach the checks.
        fuzz_networking_record(u16(data[0] & 0x10 ? data[0] & 0x0F : 2), data + 1, size - 1);
        return 0;
    }
    if (size > 4096) return 0;
    if (data[0] & 0x80) {
        // Version 2 mostly, so that most inputs reach the checks.
        const u16 version = u16(data[0] & 0x40 ? 2 : data[0] & 0x3F);
        fuzz_input_record(version, data + 1, size - 1);
        return 0;
    }
    if (data[0] & 0x40) {
        // Version 1 mostly, so that most inputs reach the checks.
        const u16 version = u16(data[0] & 0x10 ? 1 : data[0] & 0x0F);
        fuzz_front_end_record(data[0] & 0x20, version, data + 1, size - 1);
        return 0;
    }
    if (data[0] & 0x10) {
        fuzz_sound_record(u16(data[0] & 1 ? 1 : (data[0] >> 1) & 0x07), data + 1, size - 1);
        return 0;
    }
    const u16 version = u16(data[0] & 1 ? 3 : data[0] >> 1);
    data += 1;
    size -= 1;

    if (write_fuzz_tag('pref', "fuzz record", version, data, size) == NONE) return 0;

    const fuzz_record *record = static_cast<const fuzz_record *>(preferences_get(&definition));
    if (!record || !validate(const_cast<fuzz_record *>(record))) __builtin_trap();
    const bool stored = version == 3 && size == sizeof(fuzz_record);
    if (!stored && std::strcmp(record->name, "default") != 0) __builtin_trap();
    preferences_release(&definition);
    clear_error();
    return 0;
}
