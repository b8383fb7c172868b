/*
 * Keeps the map's sound sources and decides what the ambient channel and the two area channels
 * play. Each update builds its candidates afresh: sounds are offered with a volume, repeats of one
 * ambient are merged, the result is scaled by the ambient's loop sound, and the channels are then
 * kept, restarted or freed to match. What lasts between updates is the source array with its
 * volume ramps, the one-shot timers in the ambient definitions and the channels themselves. The
 * array must be allocated by initialize_sound_sources, then made valid for the map, before markers
 * can create sources. The decompression buffer used by the sample decoder is also allocated here.
 */
#include "sound/sound_sources.h"

#include "core/game_data.h"
#include "game/shell.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/system.h"
#include "sound/sound_definitions.h"
#include "sound/sound_manager.h"
#include "world/ambient_sounds.h"
#include "world/fire_cells.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/particle_systems.h"
#include "render/particle_system_drawing.h"


data_array sound_source_data_array = {"sound source", MAXIMUM_SOUND_SOURCES, sizeof(sound_source), 0};

static u8 *decompression_buffer = nullptr;

// Can be called again: the array and the buffer are each allocated only if absent, so a later call
// retries a buffer that failed.
void initialize_sound_sources()
{
    if (sound_source_data_array.elements == nullptr) allocate_data_array(&sound_source_data_array);
    if (decompression_buffer) return;
    decompression_buffer = static_cast<u8 *>(allocate_pointer(SOUND_DECOMPRESSION_BUFFER_SIZE));
    if (!decompression_buffer)
        report_error(error_out_of_memory, "sound_sources", __LINE__,
            "couldn't allocate #%d bytes for decompression buffer", SOUND_DECOMPRESSION_BUFFER_SIZE);
}

u8 *get_sound_decompression_buffer() { return decompression_buffer; }

void initialize_sound_sources_for_new_map()
{
    if (sound_source_data_array.elements) make_data_array_valid(&sound_source_data_array);
}

// Only marks the array invalid. Its storage and the decompression buffer stay allocated, so the
// next map can make the array valid again without another initialize.
void dispose_sound_sources()
{
    if (sound_source_data_array.elements) make_data_array_invalid(&sound_source_data_array);
}

// The ambient definition when the index names a ready one.
static ambient_sound_definition *get_ambient(i16 ambient_sound)
{
    if (ambient_sound < 0 || ambient_sound >= ambient_sound_group.maximum || ambient_sound_group.count < 0) return nullptr;
    if (!definition_is_ready(&ambient_sound_group, ambient_sound)) return nullptr;
    return static_cast<ambient_sound_definition *>(get_definition(&ambient_sound_group, ambient_sound));
}

// Accepts null, so the result of get_ambient can be passed straight in. Null comes back when the
// ambient has no loop, or its loop is out of range or not ready.
static const sound_definition *get_loop_sound(const ambient_sound_definition *ambient)
{
    const i16 loop = ambient ? ambient->loop_sound_index : i16(NONE);
    if (loop < 0 || loop >= MAXIMUM_SOUND_DEFINITIONS || sound_definitions.count < 0) return nullptr;
    if (!definition_is_ready(&sound_definitions, loop)) return nullptr;
    return static_cast<const sound_definition *>(get_definition(&sound_definitions, loop));
}

// ------------------------------------------------------------------ sources

static sound_source *get_source(i16 index)
{
    if (index < 0 || index >= sound_source_data_array.high_index || !sound_source_data_array.elements) return nullptr;
    return static_cast<sound_source *>(get_data_array_element(&sound_source_data_array, index));
}

// Looks sources up by the identifier taken from their marker, not by array index. If two share
// one, the lowest index wins.
static sound_source *find_source(i16 identifier)
{
    for (i16 i = 0; i < sound_source_data_array.high_index; i++) {
        sound_source *source = get_source(i);
        if (source && source->identifier == identifier) return source;
    }
    return nullptr;
}

// Goes through the stored index on each call, so a source follows its marker's current position.
// Null when the mesh has no markers or the index lies outside them.
static const marker_data *source_marker(const sound_source *source)
{
    i32 count = 0;
    const marker_data *markers = get_mesh_markers(&count);
    if (!markers || source->marker_index < 0 || source->marker_index >= count) return nullptr;
    return &markers[source->marker_index];
}

void sound_source_palette_proc(marker_palette_entry *entry)
{
    if (!entry) return;
    const i16 index = ambient_sound_group.count < 0 ? i16(NONE) : get_definition_index(&ambient_sound_group, entry->definition_tag);
    // 0xFFFF records an ambient that can't be used; new_sound_source tests for it and creates
    // nothing.
    entry->definition_index = get_ambient(index) ? u16(index) : u16(0xFFFF);
}

// Creates the source for a marker and links the two both ways: the source keeps the marker's
// index, the marker the source's index and identifier. Returns NONE, leaving the marker untouched,
// if any check fails.
i16 new_sound_source(marker_data *marker)
{
    if (!marker || !sound_source_data_array.elements || sound_source_data_array.high_index < 0) return NONE;
    const marker_palette_entry *entry = get_marker_palette_entry(SOUND_SOURCE_MARKER_TYPE, marker->palette_index);
    // A missing entry, or one whose ambient is missing, leaves the marker silent.
    if (!entry || entry->definition_index == 0xFFFF || !get_ambient(i16(entry->definition_index))) return NONE;
    i32 count = 0;
    marker_data *markers = get_mesh_markers(&count);
    // The index comes from pointer arithmetic, so the marker must be an element of the mesh's own
    // array, not a copy.
    const std::ptrdiff_t marker_index = markers ? marker - markers : -1;
    if (marker_index < 0 || marker_index >= count) return NONE;
    const i16 index = new_data_array_element(&sound_source_data_array);
    if (index == NONE) return NONE;
    set_data_array_element_identifier(&sound_source_data_array, index, marker->identifier);
    sound_source *source = static_cast<sound_source *>(get_data_array_element(&sound_source_data_array, index));
    source->ambient_sound = i16(entry->definition_index);
    // Volumes run from 0 to 256, with 256 as full. A marker with the low flag bit starts silent
    // and is heard only after set_sound_source_volume raises it.
    source->volume = source->target_volume = (marker->flags & 0x1) ? 0 : 256;
    source->ramp_start = -1;
    source->ramp_length = 0;
    source->marker_index = i16(marker_index);
    marker->data_index = u16(index);
    marker->data_identifier = u16(source->identifier);
    return index;
}

// The volume in force, ending the ramp once its time is up (or the counter
// went back, as after a new game).
static i32 current_source_volume(sound_source *source)
{
    // A start of -1 means no ramp is running. During a ramp, volume keeps the starting level and
    // only the return value moves.
    if (source->ramp_start == -1) return source->volume;
    const i32 elapsed = i32(sound_frame_counter() - u32(source->ramp_start));
    // A ramp of length 0 ends here on its first query, so the division below never sees a zero
    // length.
    if (elapsed >= source->ramp_length || elapsed < 0) {
        source->volume = source->target_volume;
        source->ramp_start = -1;
        return source->volume;
    }
    // Linear from volume to target: from 0 to 256 over 60 frames, 15 frames in gives 15 * 256 / 60
    // = 64.
    return source->volume + (elapsed * source->target_volume - source->volume * elapsed) / source->ramp_length;
}

void set_sound_source_volume(i16 identifier, u16 volume, u16 ticks)
{
    // Traced before the lookup and the clamping, so calls for unknown identifiers show up too,
    // with the values as passed.
    if (sound_trace) {
        sound_trace_record record = {"set_sound_source_volume", identifier, NONE, false, {0, 0, 0}, volume, ticks};
        sound_trace(&record);
    }
    sound_source *source = find_source(identifier);
    if (!source) return;
    const i16 target = i16(volume > 256 ? 256 : volume);
    const i16 length = i16(ticks > 32767 ? 32767 : ticks);
    if (source->ramp_start == -1) {
        if (source->volume == target) return;
    } else {
        // Asking again for the target already being approached leaves the ramp on its first
        // schedule; the new ticks are ignored. Callers can therefore repeat a request without
        // holding the ramp back.
        if (source->target_volume == target) return;
        // A new target starts from where the running ramp has got to.
        source->volume = i16(current_source_volume(source));
        source->ramp_start = -1;
    }
    source->target_volume = target;
    source->ramp_start = i32(sound_frame_counter());
    source->ramp_length = length;
}

// Returns -1 for an unknown identifier, which can't be mistaken for a silent source's 0. Asking
// may also close a ramp that has run out.
i32 get_sound_source_volume(i16 identifier)
{
    sound_source *source = find_source(identifier);
    return source ? current_source_volume(source) : -1;
}

bool get_sound_source_position(i16 identifier, world_point3d *out)
{
    const sound_source *source = find_source(identifier);
    const marker_data *marker = source ? source_marker(source) : nullptr;
    // The output is written even on failure, as the origin, so only the return value tells a
    // missing source from one placed there.
    if (out) *out = marker ? marker->position : world_point3d {0, 0, 0};
    return marker && out;
}

// ------------------------------------------------------------------ candidates

// The candidate's volumes from its ambient's loop sound at volume v.
static void merge_candidate_volumes(ambient_candidate *entry, const sound_location *location, i32 volume)
{
    const ambient_sound_definition *ambient = get_ambient(entry->ambient_sound);
    // Without a ready loop sound the volumes stay at 256. finish_candidate drops such an entry
    // later, but in the area update its one-shots have had their turn by then.
    i32 computed[3] = {256, 256, 256};
    if (get_loop_sound(ambient)) {
        sound_parameters parameters;
        compute_sound_parameters(ambient->loop_sound_index, location, 256, true, &parameters);
        // Computed at full level, then scaled by the offered volume: 200 at volume 128 gives 100.
        computed[0] = (parameters.volume * volume) >> 8;
        computed[1] = (parameters.left_volume * volume) >> 8;
        computed[2] = (parameters.right_volume * volume) >> 8;
    }
    sound_parameters &p = entry->parameters;
    // Merging keeps the loudest value of each part instead of adding them, so many sources of one
    // ambient don't pile up past the nearest one's level.
    if (computed[0] > p.volume) p.volume = i16(computed[0]);
    if (computed[1] > p.left_volume) p.left_volume = i16(computed[1]);
    if (computed[2] > p.right_volume) p.right_volume = i16(computed[2]);
}

// A loop sound with the channel rule flag is kept apart, so each of its sources takes an entry of
// its own. An ambient without a loop may merge.
static bool mergeable(i16 ambient_sound)
{
    const sound_definition *loop = get_loop_sound(get_ambient(ambient_sound));
    return !loop || !(loop->flags & SOUND_CHANNEL_RULE);
}

// The volumes start at zero, so the merge that follows takes the first source's values whole.
// base_volume holds that first source's volume and isn't raised by later merges.
static void take_candidate(ambient_candidate *entry, i16 ambient_sound, i32 volume)
{
    *entry = {};
    entry->ambient_sound = ambient_sound;
    entry->parameters.base_volume = i16(volume);
    entry->parameters.pitch = 256;
}

// Here the list is a single entry. The first ambient offered holds it and a different one is
// ignored, so the order of calls sets the precedence.
void add_ambient_candidate(ambient_candidate *list, i16 ambient_sound, i32 volume)
{
    if (!list || !get_ambient(ambient_sound)) return;
    if (list->ambient_sound == NONE) take_candidate(list, ambient_sound, volume);
    else if (list->ambient_sound != ambient_sound || !mergeable(ambient_sound)) return;
    merge_candidate_volumes(list, nullptr, volume);
}

// Uses the first entry that is free or can merge. Entries fill from the front, so no match can lie
// beyond a free one. The list must hold AREA_SOUND_CANDIDATES entries prepared by
// empty_candidates; when none fits, the sound is dropped.
void add_area_sound_candidate(ambient_candidate *list, const world_point3d *point, i16 ambient_sound, i32 volume)
{
    if (!list || !get_ambient(ambient_sound)) return;
    for (i32 i = 0; i < AREA_SOUND_CANDIDATES; i++) {
        ambient_candidate *entry = &list[i];
        if (entry->ambient_sound == NONE) {
            take_candidate(entry, ambient_sound, volume);
            // The position is that of the first source. Later merges raise the volumes but don't
            // move the entry.
            if (point) {
                entry->parameters.x = point->x;
                entry->parameters.y = point->y;
                entry->parameters.z = point->z;
                entry->parameters.positioned = 1;
            }
        } else if (entry->ambient_sound != ambient_sound || !mergeable(ambient_sound)) {
            continue;
        }
        sound_location location = {};
        if (point) {
            location.x = point->x;
            location.y = point->y;
            location.z = point->z;
        }
        merge_candidate_volumes(entry, point ? &location : nullptr, volume);
        return;
    }
}

static void empty_candidates(ambient_candidate *list, i32 count)
{
    for (i32 i = 0; i < count; i++) {
        list[i] = {};
        // Zeroing alone isn't enough: 0 is a valid ambient index, and a free entry is recognised
        // by NONE.
        list[i].ambient_sound = NONE;
    }
}

void add_map_ambient_sound(ambient_candidate *list, i16 *count)
{
    sound_location listener;
    const mesh_header *header = get_mesh_header();
    if (!header || header->ambient_sound_tag == NONE_TAG || !get_sound_listener(&listener)) return;
    const i16 ambient = i16(header->ambient_sound_index);
    if (!get_ambient(ambient)) return;
    add_ambient_candidate(list, ambient, 256);
    // Counts sounds offered, not entries filled: it rises even when an override already holds the
    // entry.
    if (count) (*count)++;
}

void add_area_ambient_sounds(ambient_candidate *list, i16 *count)
{
    sound_location listener;
    if (!get_sound_listener(&listener)) return;
    const world_point3d at = {listener.x, listener.y, listener.z};
    i16 weather = NONE, p = 0;
    if (get_particle_system_sound(&at, &weather, &p) && *count < AREA_SOUND_CANDIDATES) {
        // A curve that rises fast and then flattens: p of 128 leaves headroom 128, and 256 -
        // (16384 >> 8) = 192. At 256 it gives full volume, at 0 silence. The sound is placed at
        // the listener.
        const i32 headroom = 256 - p;
        add_area_sound_candidate(list, &at, weather, 256 - ((headroom * headroom) >> 8));
        (*count)++;
    }
    for (i16 i = 0; i < sound_source_data_array.high_index; i++) {
        sound_source *source = get_source(i);
        const marker_data *marker = source ? source_marker(source) : nullptr;
        if (!marker) continue;
        i32 volume = current_source_volume(source);
        const i32 dx = marker->position.x - listener.x, dy = marker->position.y - listener.y;
        // A cheap test on each axis comes before the distance. It also limits an ambient whose
        // maximum distance is longer than the hearing range.
        if (dx <= -SOUND_SOURCE_HEARING_RANGE || dx >= SOUND_SOURCE_HEARING_RANGE ||
            dy <= -SOUND_SOURCE_HEARING_RANGE || dy >= SOUND_SOURCE_HEARING_RANGE)
            continue;
        const ambient_sound_definition *ambient = get_ambient(source->ambient_sound);
        if (!ambient) continue;
        const i32 d = distance2d(world_point2d{marker->position.x, marker->position.y}, world_point2d{listener.x, listener.y});
        const i32 inner = ambient->minimum_distance, outer = ambient->maximum_distance;
        if (d >= outer) continue;
        // Full volume up to inner, then a linear fall to nothing at outer: with inner 1000, outer
        // 3000 and a distance of 2000, 256 becomes 128. Height doesn't count. The second condition
        // keeps the divisor above zero.
        if (d > inner && outer > inner) volume = volume * (outer - d) / (outer - inner);
        // Silent sources are not offered, so they use up none of the limit, which counts merged
        // offers as well.
        if (volume != 0 && *count < AREA_SOUND_CANDIDATES) {
            add_area_sound_candidate(list, &marker->position, source->ambient_sound, volume);
            (*count)++;
        }
    }
}

// Scales the candidate by its loop sound; false when it is to be dropped.
static bool finish_candidate(ambient_candidate *candidate)
{
    const sound_definition *loop = get_loop_sound(get_ambient(candidate->ambient_sound));
    if (!loop) return false;
    sound_parameters &p = candidate->parameters;
    // The loop's own level is applied once, after all merging: 128 with a base volume of 192
    // becomes 96.
    p.volume = i16((p.volume * loop->base_volume) >> 8);
    p.left_volume = i16((p.left_volume * loop->base_volume) >> 8);
    p.right_volume = i16((p.right_volume * loop->base_volume) >> 8);
    p.priority = loop->loudness_class;
    return p.volume > 0;
}

// Removes the weakest until two are left, one for each area channel. Lower priority goes first,
// then lower volume; on a full tie the later entry goes. The others keep their order, and lists of
// two or fewer are unchanged.
i32 keep_strongest_area_candidates(ambient_candidate *candidates, i32 count)
{
    while (count > 2) {
        i32 worst = 0;
        for (i32 i = 1; i < count; i++) {
            const sound_parameters &a = candidates[i].parameters, &w = candidates[worst].parameters;
            if (a.priority < w.priority || (a.priority == w.priority && a.volume <= w.volume)) worst = i;
        }
        for (i32 i = worst; i + 1 < count; i++) candidates[i] = candidates[i + 1];
        count--;
    }
    return count;
}

static i16 candidate_loop(const ambient_candidate *candidate)
{
    // The ambient isn't checked here: pass only candidates that finish_candidate accepted, since
    // that proves the ambient and its loop are ready.
    return get_ambient(candidate->ambient_sound)->loop_sound_index;
}

static void start_candidate(i16 channel, const ambient_candidate *candidate)
{
    assign_sound_channel(channel, candidate_loop(candidate));
    set_sound_channel_3d_mode(channel, candidate->parameters.positioned != 0);
    apply_channel_parameters(channel, &candidate->parameters, true);
}

void update_ambient_channel()
{
    const sound_channel *channel = get_sound_channel(SOUND_AMBIENT_CHANNEL);
    if (!channel || !sound_manager_is_active()) return;
    const bool in_game = game_globals && game_globals->shell_state == shell_state_game;
    ambient_candidate candidate;
    empty_candidates(&candidate, 1);
    i16 count = 0;
    const sound_preferences *preferences = get_sound_preferences();
    const bool ambient_on = preferences && (preferences->flags & SOUND_PREFERENCE_AMBIENT);
    // The ambient preference matters only in the game; outside it the sounds are offered whatever
    // the player chose.
    if (!in_game || ambient_on) {
        // Offered before the map's ambient because the single entry goes to the first comer.
        const i16 override = get_ambient_sound_override();
        if (override != NONE && get_ambient(override)) {
            add_ambient_candidate(&candidate, override, 256);
            count++;
        }
        add_map_ambient_sound(&candidate, &count);
    }
    if (count == 0) {
        // Outside the game an epilogue's ambient plays on behind dialogs.
        if (in_game) free_sound_channel(SOUND_AMBIENT_CHANNEL);
        return;
    }
    const bool remains = candidate.ambient_sound != NONE && finish_candidate(&candidate);
    // A channel already on the right loop only has its parameters updated, so the loop runs on
    // instead of starting over at each update.
    if (remains && channel->sound == candidate_loop(&candidate)) {
        apply_channel_parameters(SOUND_AMBIENT_CHANNEL, &candidate.parameters, false);
    } else {
        free_sound_channel(SOUND_AMBIENT_CHANNEL);
        if (remains) start_candidate(SOUND_AMBIENT_CHANNEL, &candidate);
    }
    feed_sound_channel(SOUND_AMBIENT_CHANNEL);
}

// Adapter for the fire code's untyped callback; list must point to the start of a full area
// candidate array.
static void fire_sound_proc(void *list, const world_point3d *point, i16 ambient_sound, i32 volume)
{
    add_area_sound_candidate(static_cast<ambient_candidate *>(list), point, ambient_sound, volume);
}

// The one-shots of the candidate's ambient, timed in the ticks the frames cover.
static void play_candidate_one_shots(const ambient_candidate *candidate, i16 ticks)
{
    ambient_sound_definition *ambient = get_ambient(candidate->ambient_sound);
    if (!ambient || ambient->one_shot_sound_index == NONE) return;
    // The timer lives in the ambient definition, so all entries of one ambient share it.
    // runtime_60 gathers ticks and runtime_62 holds the wait they must exceed.
    ambient->runtime_60 = u16(ambient->runtime_60 + (ticks > 0 ? ticks : 0));
    if (ambient->runtime_60 <= ambient->runtime_62) return;
    // A wait of 0 means none has been chosen yet, so the first pass only picks one and plays
    // nothing.
    if (ambient->runtime_62 != 0) {
        const world_point3d at = {candidate->parameters.x, candidate->parameters.y, candidate->parameters.z};
        play_sound_near(ambient->one_shot_sound_index, &at, i16((ambient->one_shot_distance * i32(local_random())) >> 16));
    }
    ambient->runtime_60 = 0;
    const i32 range = ambient->one_shot_period_range > 0 ? ambient->one_shot_period_range : 0;
    // The random number serves as a fraction of 65536: base 90, range 60 and a draw of 32768 give
    // 90 + 30 = 120 ticks.
    const i32 period = ambient->one_shot_period_base + ((range * i32(local_random())) >> 16);
    ambient->runtime_62 = u16(period < 0 ? 0 : period);
}

void update_area_sound_channels(i16 ticks)
{
    if (!sound_manager_is_active()) return;
    ambient_candidate list[AREA_SOUND_CANDIDATES];
    empty_candidates(list, AREA_SOUND_CANDIDATES);
    i16 count = 0;
    // Fire sounds are gathered whatever the ambient preference says; only weather and placed
    // sources depend on it. Coming first, they also get the first entries.
    update_fire_sounds(list, &count, fire_sound_proc);
    const sound_preferences *preferences = get_sound_preferences();
    if (preferences && (preferences->flags & SOUND_PREFERENCE_AMBIENT)) add_area_ambient_sounds(list, &count);
    if (count == 0) {
        free_sound_channel(SOUND_AREA_CHANNEL_0);
        free_sound_channel(SOUND_AREA_CHANNEL_1);
        return;
    }
    ambient_candidate kept[AREA_SOUND_CANDIDATES];
    i32 remaining = 0;
    for (const ambient_candidate &candidate : list) {
        if (candidate.ambient_sound == NONE) continue;
        // Played before scaling and selection, so an ambient still gives its one-shots when its
        // loop is missing or loses to stronger ones.
        play_candidate_one_shots(&candidate, ticks);
        ambient_candidate scaled = candidate;
        if (finish_candidate(&scaled)) kept[remaining++] = scaled;
    }
    remaining = keep_strongest_area_candidates(kept, remaining);
    const i16 channels[2] = {SOUND_AREA_CHANNEL_0, SOUND_AREA_CHANNEL_1};
    bool matched[2] = {false, false};
    bool used[2] = {false, false};
    // First pass: channels already playing a wanted loop claim it. With A and B playing and B and
    // C wanted, B stays on its channel and the next pass replaces A with C. Filling channels in
    // order instead would cut B off.
    for (i32 k = 0; k < remaining; k++) {
        for (i32 c = 0; c < 2; c++) {
            if (matched[c] || get_sound_channel(channels[c])->sound != candidate_loop(&kept[k])) continue;
            apply_channel_parameters(channels[c], &kept[k].parameters, false);
            matched[c] = used[k] = true;
            break;
        }
    }
    for (i32 c = 0; c < 2; c++) {
        if (matched[c]) continue;
        // Freed even when no candidate is left for it, which is how a loop that is no longer
        // wanted stops.
        free_sound_channel(channels[c]);
        for (i32 k = 0; k < remaining; k++) {
            if (used[k]) continue;
            start_candidate(channels[c], &kept[k]);
            used[k] = true;
            break;
        }
    }
    feed_sound_channel(SOUND_AREA_CHANNEL_0);
    feed_sound_channel(SOUND_AREA_CHANNEL_1);
}
