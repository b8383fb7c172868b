/*
 * Turns requests to play a sound into a permutation, a driver channel and a set of volumes, and
 * keeps those volumes current while the sound plays. A play call computes its parameters from the
 * listener, then picks a permutation, takes a channel, applies the parameters and queues the
 * samples. The shared state is one globals block: it is null when no device opened, and its active
 * flag is set only while a map's channels are open, so entry points test one or the other first.
 * initialize_sound_manager must run before initialize_sound_manager_for_new_map, and
 * update_sound_manager then frees finished channels and moves positioned sounds.
 */
#include "sound/sound_manager.h"

#include "core/game_data.h"
#include "game/shell.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/preferences.h"
#include "foundation/random.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "interface/console.h"
#include "interface/game_preferences.h"
#include "interface/observer.h"
#include "sound/sound_definitions.h"
#include "sound/sound_sources.h"
#include "world/ambient_sounds.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

static const char SOURCE[] = "sound_manager";

definition_group ambient_sound_group = {"ambient sound", 'amso', 1, 64, sizeof(ambient_sound_definition), nullptr,
    ambient_sound_postprocess, nullptr, nullptr, ambient_sound_definition_descriptor};

sound_trace_procedure sound_trace = nullptr;

// ------------------------------------------------------------------ preferences

void set_sound_preferences_defaults(void *data)
{
    sound_preferences *preferences = static_cast<sound_preferences *>(data);
    preferences->flags = SOUND_PREFERENCE_AMBIENT;
    preferences->channels = 5;
    // 256 stands for unchanged: volumes and pitch are multiplied by these values and shifted right
    // by 8.
    preferences->volume = 256;
    preferences->pitch_scale = 256;
}

static u16 clamp_u16(u16 value, u16 low, u16 high) { return value < low ? low : value > high ? high : value; }

i32 validate_sound_preferences(void *data)
{
    sound_preferences *preferences = static_cast<sound_preferences *>(data);
    preferences->channels = clamp_u16(preferences->channels, 1, 5);
    // Above 256 the shift by 8 would make the master volume amplify instead of attenuate.
    preferences->volume = clamp_u16(preferences->volume, 0, 256);
    preferences->pitch_scale = clamp_u16(preferences->pitch_scale, 1, 25600);
    return 1;
}

preferences_definition sound_preferences_definition = {"sound", sizeof(sound_preferences), 1,
    set_sound_preferences_defaults, validate_sound_preferences, sound_preferences_descriptor, 0};

sound_preferences *get_sound_preferences()
{
    // The block already in memory is used when there is one; preferences_get is asked only while
    // data is still null.
    if (sound_preferences_definition.data) return static_cast<sound_preferences *>(sound_preferences_definition.data);
    return static_cast<sound_preferences *>(preferences_get(&sound_preferences_definition));
}

u16 get_master_volume()
{
    const sound_preferences *preferences = get_sound_preferences();
    return preferences ? preferences->volume : 256;
}

// ------------------------------------------------------------------ globals

namespace {

// The owner is kept as an index plus the identifier its slot had at the start, because an object
// slot can be reused: follow_owner checks both, so a sound never jumps to a newcomer in the same
// slot.
struct manager_channel {
    sound_channel channel;
    u16 owner_identifier;  // the owner's data identifier when the sound was started
};

struct manager_globals {
    u32 active;
    u32 muted;
    i16 ambient_override;
    // The frame counter at the last update; a second update within the same frame returns at once.
    u32 last_update;
    // The index here is also the driver's channel number, so one number serves both sides.
    manager_channel channels[SOUND_CHANNEL_COUNT];
    u32 use_3d;
    i32 fading_master;  // the master volume during a fade, -1 otherwise
};

manager_globals *manager = nullptr;
// Kept outside the globals so that it can be set before they are allocated; it is read each time a
// map opens the channels.
sound_channels_mode channels_mode = sound_channels_running;

}  // namespace

// Indexed by the definition's loudness class. Gains are in 256ths and distances in world units;
// classes 1 and 3 share the same values.
const sound_attenuation_class ATTENUATION_TABLE[4] = {
    {{0, 0, 0, 0}, {256, 2048, 0, 6144}},
    {{128, 0, 0, 7168}, {256, 6144, 0, 18432}},
    {{192, 0, 0, 10240}, {256, 8192, 28, 24576}},
    {{128, 0, 0, 7168}, {256, 6144, 0, 18432}},
};

// Without game globals the counter reads 0, so update_sound_manager sees no new frame after a map
// start, which sets last_update to 0.
u32 sound_frame_counter() { return game_globals ? game_globals->real_time_counter.load() : 0; }

// Null for an index out of range, a group with a negative count or a definition that is not ready.
// Callers take null as "no such sound" and drop the request.
static const sound_definition *get_sound(i16 sound_index)
{
    if (sound_index < 0 || sound_index >= MAXIMUM_SOUND_DEFINITIONS || sound_definitions.count < 0) return nullptr;
    if (!definition_is_ready(&sound_definitions, sound_index)) return nullptr;
    return static_cast<const sound_definition *>(get_definition(&sound_definitions, sound_index));
}

// Definitions also carry play state, such as the played mask and the count of channels playing,
// which the permutation and channel code must write.
static sound_definition *get_sound_for_update(i16 sound_index)
{
    return const_cast<sound_definition *>(get_sound(sound_index));
}

// During a fade the fading value replaces the preference, so the player's saved volume is not
// touched.
static i32 master_volume()
{
    if (manager && manager->fading_master >= 0) return manager->fading_master;
    return get_master_volume();
}

static i32 preference_pitch_scale()
{
    const sound_preferences *preferences = get_sound_preferences();
    return preferences ? preferences->pitch_scale : 256;
}

static u16 preference_flags()
{
    const sound_preferences *preferences = get_sound_preferences();
    return preferences ? preferences->flags : SOUND_PREFERENCE_AMBIENT;
}

static bool channel_index_ok(i16 channel) { return channel >= 0 && channel < SOUND_CHANNEL_COUNT; }

const sound_channel *get_sound_channel(i16 channel)
{
    return manager && channel_index_ok(channel) ? &manager->channels[channel].channel : nullptr;
}

bool sound_manager_is_active() { return manager && manager->active; }

bool sound_3d_enabled() { return manager && manager->use_3d; }
void set_sound_3d_enabled(bool enabled)
{
    if (manager) manager->use_3d = enabled ? 1 : 0;
}

bool get_sound_listener(sound_location *listener)
{
    world_point3d point;
    // False means there is no point to hear from; positioned sounds are then silent or left as
    // they were.
    if (!listener || !get_observer_listener(&point)) return false;
    *listener = {};
    listener->x = point.x;
    listener->y = point.y;
    listener->z = point.z;
    const observer_camera *camera = get_observer_camera();
    listener->words[SOUND_LOCATION_FACING_WORD] = camera ? camera->facing : 0;
    return true;
}

// ------------------------------------------------------------------ lifecycle

void set_sound_manager_channels_mode(sound_channels_mode mode) { channels_mode = mode; }

void initialize_sound_manager()
{
    // Definitions and sources are set up before the device is tried, so they exist even when the
    // game ends up silent.
    allocate_definitions(&ambient_sound_group);
    allocate_definitions(&sound_definitions);
    initialize_sound_sources();
    // A repeated call keeps the existing globals and does not open the driver again.
    if (manager) return;
    manager = static_cast<manager_globals *>(allocate_pointer(sizeof(manager_globals)));
    if (!manager) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for sound manager globals",
            i32(sizeof(manager_globals)));
        return;
    }
    manager->use_3d = 1;
    manager->fading_master = -1;
    manager->ambient_override = NONE;
    for (manager_channel &c : manager->channels) c.channel.sound = c.channel.owner = NONE;
    // No device leaves the game silent; the log says why.
    if (!initialize_sound_driver()) {
        // With the globals back to null, later tests of the manager fail and calls return early.
        dispose_pointer(manager);
        manager = nullptr;
    }
}

// Needs the globals to exist. Channels are freed before the driver closes, while the definitions
// are still loaded, so that their counts of playing channels go down properly.
static void close_manager_channels()
{
    for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) free_sound_channel(i);
    close_sound_channels();
    manager->active = 0;
}

void initialize_sound_manager_for_new_map()
{
    // No channel may still read the samples about to be freed.
    if (manager && manager->active) close_manager_channels();
    make_definitions_invalid(&ambient_sound_group);
    make_definitions_valid(&ambient_sound_group);
    // The sounds' permutation lists and samples go with their definitions.
    unload_sound_definitions();
    make_definitions_valid(&sound_definitions);
    initialize_sound_sources_for_new_map();
    const u16 flags = preference_flags();
    // The definitions are prepared for the map in either case; only the channels need a manager.
    if (!manager) return;
    // The 3D preference is taken over once per map, because the driver's channels are opened in
    // one mode or the other.
    manager->use_3d = flags & SOUND_PREFERENCE_3D ? 1 : 0;
    // On failure active stays 0, as the old channels were closed above, and the map runs without
    // sound.
    if (!open_sound_channels_in_mode(manager->use_3d != 0, channels_mode)) return;
    for (manager_channel &c : manager->channels) {
        c.channel = {};
        c.channel.sound = c.channel.owner = NONE;
        c.owner_identifier = 0;
    }
    // The first update runs as soon as the frame counter has left 0.
    manager->last_update = 0;
    manager->active = 1;
    manager->muted = 0;
    manager->ambient_override = NONE;
    manager->fading_master = -1;
}

void apply_map_reverb()
{
    // Needs both open channels and a loaded mesh, so it has to come after the map's channels are
    // opened.
    if (!sound_manager_is_active()) return;
    const mesh_header *header = get_mesh_header();
    if (!header) return;
    apply_sound_reverb(header->reverb_environment, header->reverb_volume, header->reverb_decay_time,
        header->reverb_damping);
}

// Every sample block goes with its definition.
static void free_sample_blocks()
{
    unload_sound_definitions();
    make_definitions_valid(&sound_definitions);
}

void dispose_sound_manager()
{
    if (sound_manager_is_active()) {
        // Blocks the caller for about a second (30 × 33 = 990 ms) when something is playing.
        fade_out_sounds(30);
        close_manager_channels();
        // Comes after the channels are closed, because queued blocks still refer to these samples.
        free_sample_blocks();
    }
    // Written and released after the fade, which reads the master volume from these preferences.
    // This part runs with or without a device.
    preferences_write(&sound_preferences_definition);
    preferences_release(&sound_preferences_definition);
    unload_sound_definitions();
    make_definitions_invalid(&ambient_sound_group);
    dispose_sound_sources();
}

// ------------------------------------------------------------------ parameters

i32 sound_attenuation(i16 sound_index, i32 distance, bool submerged)
{
    const sound_definition *definition = get_sound(sound_index);
    if (!definition) return 0;
    const i16 loudness = definition->loudness_class;
    // A class outside the table gives gain 0, so the sound is inaudible instead of reading past
    // the array.
    if (loudness < 0 || loudness >= SOUND_LOUDNESS_CLASS_COUNT) return 0;
    const sound_attenuation_class &table = ATTENUATION_TABLE[loudness];
    // A definition flagged to ignore submersion is heard by the clear segment even below the
    // surface.
    const sound_attenuation_segment &segment =
        submerged && !(definition->flags & SOUND_IGNORES_SUBMERSION) ? table.submerged : table.clear;
    // These two returns also protect the division below: when near and far distance are equal, one
    // of them always applies, so the divisor is never 0.
    if (distance <= segment.near_distance) return segment.near_gain;
    if (distance > segment.far_distance) return segment.far_gain;
    // Linear between the two ends. With a near gain of 256 at 2048 and a far gain of 0 at 6144, a
    // distance of 4096 gives 256 × 2048 / 4096 = 128.
    return segment.far_gain + (segment.near_gain - segment.far_gain) * (segment.far_distance - distance) /
                                  (segment.far_distance - segment.near_distance);
}

// Angles are in 65536ths of a turn, relative to the listener's facing. The nearer ear keeps the
// whole volume and the other loses up to three quarters of it: at volume 256, angle 16384 gives
// right 256 and left 64, angle 49152 the reverse, and angles 0 and 32768 give 256 on both sides.
void compute_sound_pan(angle a, i16 volume, i16 *left, i16 *right)
{
    const i32 v = volume;
    // The most the far ear can lose; at volume 256 that is 256 - 64 = 192.
    const i32 swing = v - (v >> 2);
    // The offset of three quarters of a turn puts angle 16384 at 0, and the fold below mirrors the
    // circle so that front and back pan alike. d runs from 0, fully right, through 16384, centred,
    // to 32768, fully left.
    const i32 folded = (i32(a) + 49152) & 0xFFFF;
    const i32 d = folded <= 32768 ? folded : 65536 - folded;
    if (d > 16384) {
        *left = i16(v);
        *right = i16(v - swing * (d - 16384) / 16384);
    } else {
        *right = i16(v);
        *left = i16(v - swing * (16384 - d) / 16384);
    }
}

static bool point_is_submerged(const sound_parameters *parameters)
{
    // Mesh cells are 512 world units wide, hence the shift by 9.
    const mesh_cell *cell = get_mesh_cell(parameters->x >> 9, parameters->y >> 9);
    // A point without a cell, or in a cell with no media flag, is not submerged, and the height
    // lookup is skipped.
    if (!cell || !(cell->flags & (CELL_MEDIA_BITS | CELL_INSIDE_MEDIA))) return false;
    return mesh_height_at_point(parameters->x, parameters->y, HEIGHT_MODE_MEDIA) > parameters->z;
}

// Expects base_volume and pitch to be filled in already, by compute_base_parameters or by an
// earlier call for the same sound. The result can be passed in again with a new location, which is
// how moving sounds are updated.
bool compute_positioned_sound_parameters(sound_parameters *parameters, i16 sound_index,
    const sound_location *location, bool no_attenuation)
{
    parameters->positioned = 1;
    sound_location listener;
    if (!get_sound_listener(&listener)) {
        // Nowhere to hear it from: silent, and it does not start.
        parameters->volume = parameters->left_volume = parameters->right_volume = 0;
        return false;
    }
    parameters->x = location->x;
    parameters->y = location->y;
    parameters->z = location->z;
    std::memcpy(parameters->words, location->words, sizeof(parameters->words));
    parameters->pitch_copy = parameters->pitch;
    if (no_attenuation) {
        parameters->volume = parameters->base_volume;
    } else {
        // Only the horizontal distance counts, so height alone does not make a sound quieter.
        const i32 distance = distance2d(world_point2d{parameters->x, parameters->y}, world_point2d{listener.x, listener.y});
        // Submersion is judged at the sound's own point, not the listener's, so the position must
        // be copied into the parameters before this call.
        const i32 gain = sound_attenuation(sound_index, distance, point_is_submerged(parameters));
        // Always worked out from base_volume, never from the last volume, so repeated updates do
        // not compound. A base of 200 at gain 128 gives 100.
        parameters->volume = i16((i32(parameters->base_volume) * gain) >> 8);
    }
    if (manager && manager->use_3d) {
        // In 3D mode the driver derives the direction itself, so left and right are not computed;
        // it needs the current listener before the sound's position reaches it.
        set_sound_listener(&listener);
        return true;
    }
    // At the listener's own point there is no bearing to compute, so the sound is centred.
    if (parameters->x == listener.x && parameters->y == listener.y) {
        parameters->left_volume = parameters->right_volume = parameters->volume;
    } else {
        // The vector runs from the sound to the listener, and compute_sound_pan relies on that
        // sense: reversing it would swap the ears.
        const angle a = angle(arctangent(listener.x - parameters->x, listener.y - parameters->y) -
                              listener.words[SOUND_LOCATION_FACING_WORD]);
        compute_sound_pan(a, parameters->volume, &parameters->left_volume, &parameters->right_volume);
    }
    return true;
}

// The pitch and volume of the definition with their random parts.
static void compute_base_parameters(const sound_definition *definition, i32 pitch_scale, sound_parameters *parameters)
{
    i32 pitch = pitch_scale * definition->base_pitch;
    // The shift by 16 scales the random draw to the range: a range of 32 and a draw of 32768 add
    // 16. The random part is only ever added, so base_pitch is the lowest pitch.
    if (definition->pitch_random_range > 0) pitch += pitch_scale * ((definition->pitch_random_range * i32(local_random())) >> 16);
    parameters->pitch = i16(pitch >> 8);
    i32 volume = definition->base_volume;
    if (definition->volume_random_range > 0) volume += (definition->volume_random_range * i32(local_random())) >> 16;
    parameters->base_volume = i16(volume);
    // The loudness class doubles as priority when sounds compete for channels in
    // choose_sound_channel.
    parameters->priority = definition->loudness_class;
}

bool compute_sound_parameters(i16 sound_index, const sound_location *location, i16 pitch_scale,
    bool no_attenuation, sound_parameters *parameters)
{
    *parameters = {};
    const sound_definition *definition = get_sound(sound_index);
    if (!definition) return false;
    compute_base_parameters(definition, pitch_scale, parameters);
    parameters->local = 0;
    // A sound without a location needs no listener: it plays centred at its base volume.
    if (!location) {
        parameters->positioned = 0;
        parameters->volume = parameters->left_volume = parameters->right_volume = parameters->base_volume;
        parameters->pitch_copy = parameters->pitch;
        return true;
    }
    return compute_positioned_sound_parameters(parameters, sound_index, location, no_attenuation);
}

// ------------------------------------------------------------------ permutations and channels

i16 choose_sound_permutation(i16 sound_index)
{
    // Works like drawing from a shuffled hand: a permutation is not repeated until the others have
    // had their turn. It changes the definition's play state, so call it once per block to be
    // played.
    sound_definition *definition = get_sound_for_update(sound_index);
    if (!definition) return NONE;
    u16 r = local_random();
    // The sound as a whole may fail its chance; nothing is marked as played then.
    if (definition->chance < r) return NONE;
    const i32 count = definition->permutation_count;
    if (count <= 0) return NONE;
    // The mask has one bit per permutation and is stored in 16 bits, so permutations beyond the
    // maximum are not drawn.
    const i32 kept = count < MAXIMUM_SOUND_PERMUTATIONS ? count : MAXIMUM_SOUND_PERMUTATIONS;
    const u32 full = (1u << kept) - 1;
    // Bits beyond the present count are dropped. With three permutations full is 7, and a mask of
    // 7 means the round is over and starts again from 0.
    u32 mask = definition->played_mask & full;
    if (mask == full) mask = 0;
    // The search starts at a random permutation and walks downwards, wrapping from 0 to the last.
    // With three permutations, mask 1 and a start at 0, it skips 0 and tries 2 next.
    i32 i = local_random() % kept;
    for (;;) {
        bool accepted = false;
        if (!(mask & (1u << i))) {
            // Marked even if the draw below refuses it. Each refusal therefore sets a bit, and
            // this is what ends the loop.
            mask |= 1u << i;
            r = local_random();
            const sound_permutation *permutations = get_sound_permutations(sound_index);
            // A higher threshold is refused more often; without a permutation list the choice is
            // accepted as it is.
            accepted = !permutations || permutations[i].refusal_threshold <= r;
        }
        // Once the mask is full the current permutation is taken even if refused, so the loop
        // always yields one.
        if (accepted || mask == full) break;
        i = i == 0 ? kept - 1 : i - 1;
    }
    definition->played_mask = u16(mask);
    definition->last_play_frame = sound_frame_counter();
    definition->last_permutation = u16(i);
    return i16(i);
}

void show_sound_caption(i16 sound_index, i16 permutation)
{
    const sound_definition *definition = get_sound(sound_index);
    if (!definition || definition->caption_list_index < 0) return;
    const game_preferences *game = get_game_preferences();
    const bool captions = game && (game->flags & 0x4);
    // With the master volume at 0 captions appear even when the option is off, since nothing can
    // be heard.
    if (!captions && get_master_volume() != 0) return;
    i32 n = definition->caption_base;
    // Each permutation has its own string unless the sound is flagged for one caption: base 10 and
    // permutation 2 show string 12. When no permutation was chosen the base string is shown.
    if (permutation != NONE && !(definition->flags & SOUND_ONE_CAPTION)) n += permutation;
    const char *text = get_string_from_list(definition->caption_list_index, n);
    // Passed through "%s" so that percent signs in the caption are printed as they are.
    if (text && *text) console_printf(0, "%s", text);
}

static bool channel_is_busy(i16 channel)
{
    // A channel that still names a sound but has nothing queued counts as free. The caller must
    // make sure the manager exists.
    return manager->channels[channel].channel.sound != NONE && sound_channel_status(channel) > 0;
}

// Frees the channel it returns, stopping a sound that was displaced, so call it only when a sound
// is about to start. Returns NONE when the new sound has to give way.
i16 choose_sound_channel(i16 sound_index, const sound_parameters *parameters)
{
    const sound_definition *definition = get_sound(sound_index);
    if (!manager || !definition || !parameters) return NONE;
    bool free_channel[SOUND_ORDINARY_CHANNELS], same[SOUND_ORDINARY_CHANNELS], lower[SOUND_ORDINARY_CHANNELS];
    bool any_same = false;
    for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS; i++) {
        const sound_channel &c = manager->channels[i].channel;
        free_channel[i] = !channel_is_busy(i);
        same[i] = !free_channel[i] && c.sound == sound_index;
        // A busy channel may be taken by a higher priority, or by an equal one that is louder by
        // more than the margin. Both sides compare volumes before master scaling, so the player's
        // volume setting does not shift the outcome.
        lower[i] = !free_channel[i] && (parameters->priority > c.parameters.priority ||
                                           (parameters->priority == c.parameters.priority &&
                                               parameters->volume > c.parameters.volume + CHANNEL_PRIORITY_MARGIN));
        any_same = any_same || same[i];
    }
    const bool never_two = definition->flags & SOUND_NEVER_TWO_AT_ONCE;
    i16 chosen = NONE;
    // Sounds with this rule may overlap themselves: a free channel is taken even while the same
    // sound plays, and only stealing from a copy of itself is barred by the never-two flag.
    if (definition->flags & SOUND_CHANNEL_RULE) {
        for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS && chosen == NONE; i++)
            if (free_channel[i]) chosen = i;
        for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS && chosen == NONE; i++)
            if (lower[i] && !(never_two && same[i])) chosen = i;
    } else if (any_same) {
        // Without that rule a sound already playing gets no second channel, not even a free one;
        // it can only replace a quieter copy of itself, and with the never-two flag not even that.
        if (!never_two)
            for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS && chosen == NONE; i++)
                if (same[i] && lower[i]) chosen = i;
    } else {
        // A sound not yet playing takes the first free channel and steals only when there is none.
        for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS && chosen == NONE; i++)
            if (free_channel[i]) chosen = i;
        for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS && chosen == NONE; i++)
            if (lower[i]) chosen = i;
    }
    // The channel may still name a finished or displaced sound, and assign_sound_channel refuses a
    // channel that names one.
    if (chosen != NONE) free_sound_channel(chosen);
    return chosen;
}

void assign_sound_channel(i16 channel, i16 sound_index)
{
    if (!manager || !channel_index_ok(channel)) return;
    manager_channel &c = manager->channels[channel];
    // The channel must have been freed first; overwriting the name here would leave the old
    // sound's count of channels too high.
    if (c.channel.sound != NONE) return;
    sound_definition *definition = get_sound_for_update(sound_index);
    if (!definition) return;
    c.channel.flags = 0;
    c.channel.start = sound_frame_counter();
    c.channel.sound = sound_index;
    c.channel.owner = NONE;
    c.owner_identifier = 0;
    // Balanced by the decrement in free_sound_channel.
    definition->channels_playing++;
}

void free_sound_channel(i16 channel)
{
    if (!manager || !channel_index_ok(channel)) return;
    // The driver is stopped even when no sound is named, so freeing an already free channel does
    // no harm.
    stop_sound_channel(channel);
    manager_channel &c = manager->channels[channel];
    if (c.channel.sound == NONE) return;
    sound_definition *definition = get_sound_for_update(c.channel.sound);
    // The definition may no longer be ready when its channel is let go, and the count must not
    // fall below 0.
    if (definition && definition->channels_playing > 0) definition->channels_playing--;
    c.channel.sound = NONE;
    c.channel.owner = NONE;
    c.owner_identifier = 0;
}

void apply_channel_parameters(i16 channel, const sound_parameters *parameters, bool force)
{
    if (!manager || !channel_index_ok(channel) || !parameters) return;
    const i32 master = master_volume();
    // Only this copy is scaled: a volume of 200 at master 128 goes to the driver as 100.
    sound_parameters scaled = *parameters;
    scaled.volume = i16((parameters->volume * master) >> 8);
    scaled.left_volume = i16((parameters->left_volume * master) >> 8);
    scaled.right_volume = i16((parameters->right_volume * master) >> 8);
    scaled.pitch_copy = i16((parameters->pitch_copy * preference_pitch_scale()) >> 8);
    // The channel's side is whatever its last sound left: a local sound
    // starts centred and then sets only its volume.
    if (force && parameters->local) scaled.local = 0;
    set_sound_channel_parameters(channel, &scaled, force);
    // The unscaled values are stored, so that refreshes and fades can scale them again from the
    // start instead of compounding earlier masters.
    manager->channels[channel].channel.parameters = *parameters;
}

// Queues a permutation of the sound on the driver channel; false when none
// plays (refused by chance, unloaded, or refused by the driver).
static bool queue_permutation(i16 channel, i16 sound_index, i16 permutation)
{
    // Loading comes before the header and sample lookups, which depend on the samples being in
    // memory.
    load_sound_samples(sound_index);
    const sampled_sound_header *header = get_sound_permutation_header(sound_index, permutation);
    u32 count = 0;
    const i16 *samples = get_sound_permutation_samples(sound_index, permutation, &count);
    if (!header || !samples || count == 0 || !(header->flags & SAMPLED_SOUND_MAY_PLAY)) return false;
    return queue_sound_samples(channel, header, samples);
}

void feed_sound_channel(i16 channel)
{
    if (!manager || !channel_index_ok(channel)) return;
    // A driver that refuses the permutation (its rate, its flag) would
    // otherwise be asked for ever.
    for (i32 tries = 0; tries < 2; tries++) {
        const i16 sound_index = manager->channels[channel].channel.sound;
        if (sound_index == NONE || sound_channel_status(channel) >= 2) return;
        const i16 permutation = choose_sound_permutation(sound_index);
        // When the sound's chance fails, nothing is queued and the channel is left to run out.
        if (permutation == NONE) return;
        if (!queue_permutation(channel, sound_index, permutation)) continue;
    }
}

static i16 start_sound_on_channel(i16 sound_index, const sound_parameters *parameters, bool positioned)
{
    // The permutation is chosen before volume and channel are checked, so the caption appears even
    // when the sound is too quiet or finds no channel.
    const i16 permutation = choose_sound_permutation(sound_index);
    show_sound_caption(sound_index, permutation);
    if (parameters->volume < 1 || permutation == NONE) return NONE;
    const i16 channel = choose_sound_channel(sound_index, parameters);
    if (channel == NONE) return NONE;
    if (sound_channel_status(channel) >= 2) return NONE;
    load_sound_samples(sound_index);
    const sampled_sound_header *header = get_sound_permutation_header(sound_index, permutation);
    u32 count = 0;
    const i16 *samples = get_sound_permutation_samples(sound_index, permutation, &count);
    if (!header || !samples || count == 0 || !(header->flags & SAMPLED_SOUND_MAY_PLAY)) return NONE;
    assign_sound_channel(channel, sound_index);
    // In 3D mode the driver takes the position with the first parameters.
    set_sound_channel_3d_mode(channel, positioned);
    // Must come before queueing, which starts an idle channel: otherwise the first samples would
    // play with the previous sound's volume and direction.
    apply_channel_parameters(channel, parameters, true);
    if (!queue_sound_samples(channel, header, samples)) {
        // Undoes the assignment, so the channel and the definition's count do not keep a sound
        // that never started.
        free_sound_channel(channel);
        return NONE;
    }
    return channel;
}

static void trace_play(i16 sound_index, i16 owner, const world_point3d *location, i16 pitch_scale)
{
    // Called ahead of the checks in play_sound, so requests that end up unheard are traced as
    // well.
    if (!sound_trace) return;
    sound_trace_record record = {"play_sound", sound_index, owner, location != nullptr,
        location ? *location : world_point3d {0, 0, 0}, pitch_scale, 0};
    sound_trace(&record);
}

// Needs the manager to exist; callers test sound_manager_is_active first.
static bool sound_is_silenced() { return manager->muted || master_volume() < 1; }

void play_sound(i16 sound_index, i16 owner, const world_point3d *location, i16 pitch_scale)
{
    trace_play(sound_index, owner, location, pitch_scale);
    if (!sound_manager_is_active() || sound_index == NONE || !get_sound(sound_index)) return;
    if (sound_is_silenced()) {
        // A permutation is still drawn, so captions follow the same chance and rotation as audible
        // sounds.
        show_sound_caption(sound_index, choose_sound_permutation(sound_index));
        return;
    }
    sound_location where = {};
    if (location) {
        where.x = location->x;
        where.y = location->y;
        where.z = location->z;
    }
    sound_parameters parameters;
    if (!compute_sound_parameters(sound_index, location ? &where : nullptr, pitch_scale, false, &parameters)) return;
    if (parameters.volume <= 0) return;
    // For a sound without a location, later parameter changes set only the volume.
    // apply_channel_parameters clears the mark for the first, forced call so that the channel
    // starts centred.
    parameters.local = location ? 0 : 1;
    const i16 channel = start_sound_on_channel(sound_index, &parameters, location != nullptr);
    if (channel == NONE) return;
    manager_channel &c = manager->channels[channel];
    if (!location) {
        c.channel.flags |= SOUND_CHANNEL_LOCAL;
        c.channel.owner = NONE;
        return;
    }
    // Kept for update_positioned_sounds, which works out volume and direction again from this
    // point.
    c.channel.location = where;
    // The index is checked against the object array before it is used. Without a valid object the
    // sound simply stays where it started.
    const object_data *object = owner >= 0 && owner < object_data_array.maximum && object_data_array.elements
                                    ? get_object(owner)
                                    : nullptr;
    c.channel.owner = object ? owner : i16(NONE);
    c.owner_identifier = object ? data_array_slot_identifier(&object_data_array, owner) : 0;
}

void play_sound_near(i16 sound_index, const world_point3d *point, i16 distance)
{
    if (!sound_manager_is_active() || sound_index == NONE || !point || !get_sound(sound_index)) return;
    if (sound_is_silenced()) {
        show_sound_caption(sound_index, choose_sound_permutation(sound_index));
        return;
    }
    const sound_definition *definition = get_sound(sound_index);
    const angle bearing = local_random();
    sound_parameters parameters = {};
    // A pitch scale of 256 leaves the definition's pitch unchanged.
    compute_base_parameters(definition, 256, &parameters);
    sound_location where = {};
    // Sine and cosine are scaled so that 16384 is 1: a distance of 512 at a cosine of 8192 moves
    // the point by 256.
    i32 x = point->x + cosine(bearing) * distance / 16384;
    i32 y = point->y + sine(bearing) * distance / 16384;
    const i32 width = get_mesh_width() * 512, height = get_mesh_height() * 512;
    // Keeps the point on the mesh: with 64 cells the width is 32768 and the largest x is 32767.
    x = x < 0 ? 0 : x > width - 1 ? width - 1 : x;
    y = y < 0 ? 0 : y > height - 1 ? height - 1 : y;
    // On an empty mesh the clamp above would give -1, so the coordinate is put back to 0.
    if (width <= 0) x = 0;
    if (height <= 0) y = 0;
    where.x = x;
    where.y = y;
    where.z = point->z;
    if (!compute_positioned_sound_parameters(&parameters, sound_index, &where, false)) return;
    const i16 channel = start_sound_on_channel(sound_index, &parameters, true);
    if (channel == NONE) return;
    manager->channels[channel].channel.location = where;
    // No owner, so the sound keeps the chosen point for as long as it plays.
    manager->channels[channel].channel.owner = NONE;
}

// ------------------------------------------------------------------ volume and state

void format_sound_volume_text(char *out, std::size_t size, const char *text, i32 percent)
{
    // The text is expanded by hand and never used as a printf format, so stray percent signs in a
    // string list cannot make printf read missing arguments. "Volume %d%%" with 50 becomes "Volume
    // 50%"; a second %d is copied as it stands.
    std::string result;
    bool placed = false;
    for (const char *c = text ? text : ""; *c; c++) {
        if (c[0] == '%' && c[1] == 'd' && !placed) {
            result += std::to_string(percent);
            placed = true;
            c++;
        } else if (c[0] == '%' && c[1] == '%') {
            result += '%';
            c++;
        } else {
            result += *c;
        }
    }
    // Text that does not fit is cut off at size, terminator included.
    std::snprintf(out, size, "%s", result.c_str());
}

i16 adjust_sound_volume(i16 mode)
{
    sound_preferences *preferences = get_sound_preferences();
    if (!preferences) return 0;
    // Modes 0 and 1 step by an eighth of full volume; modes 2 and 3 step by the whole range, so
    // after clamping they land on 0 and 256 from any volume.
    static const i16 steps[] = {32, -32, -256, 256};
    if (mode < 0 || mode > 3) {
        debug_trace("bad mode #%d to adjust_sound_volume()", mode);
        return i16(preferences->volume);
    }
    i32 volume = i32(preferences->volume) + steps[mode];
    volume = volume < 0 ? 0 : volume > 256 ? 256 : volume;
    preferences->volume = u16(volume);
    // Reaching 0 also mutes, and any other volume unmutes.
    if (manager) manager->muted = volume == 0 ? 1 : 0;
    refresh_sound_channels();
    if (game_globals && game_globals->shell_state == shell_state_game) {
        const i16 list = get_string_list('insv');
        char body[128];
        // The percentage is rounded down: volume 96 gives 9600 / 256 = 37. The string list has a
        // separate text for volume 0.
        format_sound_volume_text(body, sizeof(body), get_string_from_list(list, volume == 0 ? 1 : 2), volume * 100 / 256);
        set_hud_centered_message(get_string_from_list(list, 0), body, 15);
    }
    return i16(volume);
}

void detach_object_sounds(i16 object_index)
{
    if (!manager || object_index < 0) return;
    for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS; i++) {
        manager_channel &c = manager->channels[i];
        if (c.channel.sound == NONE || c.channel.owner != object_index) continue;
        const sound_definition *definition = get_sound(c.channel.sound);
        // Sounds flagged to stop with their object are cut off. Others lose only their owner and
        // play on at the last known point.
        if (definition && (definition->flags & SOUND_STOPS_WITH_OBJECT)) {
            free_sound_channel(i);
        } else {
            c.channel.owner = NONE;
            c.owner_identifier = 0;
        }
    }
}

bool is_sound_playing(i16 sound_index)
{
    if (!sound_manager_is_active()) return false;
    for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) {
        const sound_channel &c = manager->channels[i].channel;
        // NONE as the argument asks whether anything at all is playing.
        if (c.sound == NONE || (sound_index != NONE && c.sound != sound_index)) continue;
        // A channel that still names a sound but has run dry does not count as playing.
        if (sound_channel_status(i) > 0) return true;
    }
    return false;
}

// Without open channels the answer is muted, so callers need no separate test for a missing
// device.
bool is_sound_muted() { return !sound_manager_is_active() || manager->muted; }

void set_sound_muted(bool muted)
{
    if (!sound_manager_is_active()) return;
    manager->muted = muted ? 1 : 0;
    // Nothing muted is heard: its channels are let go and the driver idles,
    // so a muted catch-up costs what it would with no device at all.
    if (muted)
        for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) free_sound_channel(i);
    // Comes after the channels are freed. Unmuting starts the driver again but does not bring back
    // the sounds that were let go.
    set_sound_channels_idle(muted);
}

void set_ambient_sound_override(i16 ambient_sound_index)
{
    if (manager) manager->ambient_override = ambient_sound_index;
}

i16 get_ambient_sound_override() { return manager ? manager->ambient_override : i16(NONE); }

void refresh_sound_channels()
{
    if (!sound_manager_is_active()) return;
    for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) {
        const sound_channel &c = manager->channels[i].channel;
        // The stored parameters are unscaled, so this applies the current master volume and pitch
        // scale to sounds already playing.
        if (c.sound != NONE) apply_channel_parameters(i, &c.parameters, false);
    }
}

// ------------------------------------------------------------------ updates

// The owner's point while it is the object the sound started for.
static bool follow_owner(manager_channel &c)
{
    if (c.channel.owner == NONE) return false;
    const object_data *object = object_data_array.elements ? get_object_checked(c.channel.owner, c.owner_identifier)
                                                           : nullptr;
    // The object is gone or its slot has a new occupant. The link is cut for good and the location
    // keeps its last value.
    if (!object) {
        c.channel.owner = NONE;
        c.owner_identifier = 0;
        return false;
    }
    c.channel.location.x = object->position.x;
    c.channel.location.y = object->position.y;
    c.channel.location.z = object->position.z;
    return true;
}

static void update_positioned_sounds()
{
    for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS; i++) {
        manager_channel &c = manager->channels[i];
        if (c.channel.sound == NONE) continue;
        // The result does not matter: without an owner the sound is placed again at its stored
        // location, as the listener may have moved.
        follow_owner(c);
        sound_parameters parameters = c.channel.parameters;
        if (c.channel.flags & SOUND_CHANNEL_LOCAL) {
            parameters.volume = parameters.left_volume = parameters.right_volume = parameters.base_volume;
        } else if (!compute_positioned_sound_parameters(&parameters, c.channel.sound, &c.channel.location, false)) {
            // Without a listener the channel keeps the parameters it had.
            continue;
        }
        // A sound that has moved out of hearing is ended, not paused; it does not return when the
        // listener comes closer.
        if (parameters.volume <= 0) free_sound_channel(i);
        else apply_channel_parameters(i, &parameters, false);
    }
}

void update_sound_manager(i16 ticks)
{
    if (!sound_manager_is_active()) return;
    const u32 now = sound_frame_counter();
    if (now == manager->last_update) return;
    // Finished channels are released first, so that they no longer follow an owner or count as
    // playing in the steps below.
    for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS; i++)
        if (manager->channels[i].channel.sound != NONE && sound_channel_status(i) == 0) free_sound_channel(i);
    // Outside 3D mode these sounds keep the volume and pan they started with.
    if (manager->use_3d) update_positioned_sounds();
    update_ambient_channel();
    update_area_sound_channels(ticks);
    if (manager->use_3d) {
        sound_location listener;
        // Done last, because setting the listener commits the direction of every positioned
        // channel, including those just moved.
        if (get_sound_listener(&listener)) set_sound_listener(&listener);
    }
    manager->last_update = now;
}

void fade_out_sounds(i16 ticks)
{
    // Runs on the caller's thread and returns only when the fade is over and the channels are
    // free.
    if (!sound_manager_is_active()) return;
    // A channel whose samples have all played still names its sound until the
    // next update frees it: fading it out would wait for nothing.
    bool playing = false;
    for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) {
        if (manager->channels[i].channel.sound != NONE && sound_channel_status(i) == 0) free_sound_channel(i);
        playing = playing || manager->channels[i].channel.sound != NONE;
    }
    if (!playing) return;
    const i32 m0 = get_master_volume();
    // At volume 0 there is nothing to fade, so the channels are left as they are.
    if (m0 < 1) return;
    // Timed by the clock: the frame counter stops while the game is frozen.
    const i64 length = ticks > 0 ? i64(ticks) * 33 : 0;
    const i64 cap = length + 100;
    const u32 start = machine_tick_count();
    for (;;) {
        // The unsigned subtraction stays right when the tick count wraps around during the fade.
        const i64 elapsed = i64(u32(machine_tick_count() - start));
        const i32 f = length <= 0 || elapsed >= length ? 256 : i32(elapsed * 256 / length);
        // f grows from 0 to 256. With 30 ticks, 495 ms in, f is 495 × 256 / 990 = 128, and a
        // master of 256 is down to 128.
        manager->fading_master = (256 - f) * m0 >> 8;
        for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) {
            const sound_channel &c = manager->channels[i].channel;
            if (c.sound == NONE) continue;
            // Rounding can bring the master to 0 before f reaches 256; the channels are then freed
            // at once.
            if (manager->fading_master == 0) free_sound_channel(i);
            else apply_channel_parameters(i, &c.parameters, false);
        }
        if (f >= 256 || elapsed >= cap) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) free_sound_channel(i);
    // Hands the master volume back to the preference; left at 0, it would silence every later
    // sound.
    manager->fading_master = -1;
}
