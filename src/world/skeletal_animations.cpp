/*
 * Loads skeletal animation sets from 'skan' tags, plays them on model instances and works out the
 * pose of each bone. Loading converts a whole tag in place and checks its counts and indices, so
 * the accessors and the playing code can follow them without checking them again. A state request
 * draws one of the state's animations and sets up a blend from the old pose. The tick routine then
 * advances the frame by time, by the owner's movement or by its turning, runs frame events and
 * asks for the next animation at the end. Sampling reads the resulting frame, fraction and blend
 * weight, so it must follow the tick that set them.
 */
#include "world/skeletal_animations.h"

#include <cmath>
#include <cstring>

#include "core/simulation_hooks.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "world/skelmodel_pose.h"
#include "units/projectiles.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/mesh_stains.h"
#include "world/terrain.h"
#include "world/objects.h"

static const char *const SOURCE = "skeletal_animations";

constexpr i32 MAXIMUM_SKELETAL_ANIMATION_SETS = 350;
constexpr i32 MAXIMUM_SKAN_BONES = 2047;       // the event word names a bone in 11 bits
constexpr i32 MAXIMUM_SKAN_SIZE = 16 << 20;
// Bounds the work of one instance in one tick, for stepping by time as well as by the owner.
// Frames of zero length would otherwise let the owner stepping run on without end.
constexpr i32 MAXIMUM_FRAMES_PER_TICK = 1024;

struct skelanims_element {
    i16 identifier;
    i16 unused;
    tag set_tag;
    u32 data;  // kept zero: the module keeps the data beside the element
};
// Must agree with the element size given to the data array below: 2 + 2 + 4 + 4 = 12 bytes.
static_assert(sizeof(skelanims_element) == 12);

// An element's index is also the index of its slot in sets, so an element and its slot have to be
// made and released together.
data_array skeletal_animation_data_array = {"skelanims", MAXIMUM_SKELETAL_ANIMATION_SETS, 12, 0};

// Owns three allocations: the converted tag and two tables of byte offsets from the start of data.
// The three counts stay zero until a conversion has succeeded, so the bounds checks in the
// accessors give nothing for a set that is only half converted.
struct skan_set {
    u8 *data;
    u32 size;
    u32 bones, animations, states;
    u32 *animation_offsets;
    u32 *state_offsets;
};
static skan_set sets[MAXIMUM_SKELETAL_ANIMATION_SETS];

static constexpr byte_swap_code skan_header_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 12, BYTE_SWAP_END};
static constexpr byte_swap_code skan_bone_base_codes[] = {
    BYTE_SWAP_GROUP, 1, 64, BYTE_SWAP_GROUP, 8, BYTE_SWAP_4, BYTE_SWAP_END, BYTE_SWAP_END};
static constexpr byte_swap_code skan_animation_codes[] = {
    BYTE_SWAP_GROUP, 1, 64, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4,
    BYTE_SWAP_END};
static constexpr byte_swap_code skan_frame_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_END};
static constexpr byte_swap_code skan_bone_frame_codes[] = {BYTE_SWAP_GROUP, 7, BYTE_SWAP_2, BYTE_SWAP_END};
static constexpr byte_swap_code skan_state_codes[] = {
    BYTE_SWAP_GROUP, 1, 64, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_END};
static constexpr byte_swap_code skan_state_entry_codes[] = {BYTE_SWAP_GROUP, 2, BYTE_SWAP_2, BYTE_SWAP_END};
// These tie each descriptor to the size of its record, so a field added to a record without its
// swap code fails to build. For an animation the codes add up to 64 + 4 * 2 + 3 * 4 = 84 bytes.
static_assert(byte_swap_descriptor_covers<skan_header>(skan_header_codes));
static_assert(byte_swap_descriptor_covers<skan_bone_base>(skan_bone_base_codes));
static_assert(byte_swap_descriptor_covers<skan_animation>(skan_animation_codes));
static_assert(byte_swap_descriptor_covers<skan_frame>(skan_frame_codes));
static_assert(byte_swap_descriptor_covers<skan_bone_frame>(skan_bone_frame_codes));
static_assert(byte_swap_descriptor_covers<skan_state>(skan_state_codes));
static_assert(byte_swap_descriptor_covers<skan_state_entry>(skan_state_entry_codes));

const skan_record_layout skan_record_layouts[] = {
    {"skan header", sizeof(skan_header), skan_header_codes},
    {"skan bone base", sizeof(skan_bone_base), skan_bone_base_codes},
    {"skan animation", sizeof(skan_animation), skan_animation_codes},
    {"skan frame", sizeof(skan_frame), skan_frame_codes},
    {"skan_bone_frame_pos", sizeof(skan_bone_frame), skan_bone_frame_codes},
    {"skan state", sizeof(skan_state), skan_state_codes},
    {"skan state anim list", sizeof(skan_state_entry), skan_state_entry_codes},
};
const i32 skan_record_layout_count = i32(count_of(skan_record_layouts));

// ---- loading ----

static void free_set(i16 index)
{
    // Works on an empty slot as well, since each pointer is tested and the slot is zeroed
    // afterwards; a second call then does nothing. It leaves the data array element alone, which
    // the caller has to release.
    skan_set &set = sets[index];
    if (set.data) dispose_pointer(set.data);
    if (set.animation_offsets) dispose_pointer(set.animation_offsets);
    if (set.state_offsets) dispose_pointer(set.state_offsets);
    set = {};
}

// The definition an event names, through the group registry: -1, silently,
// when the group is not there or the tag is missing.
static i16 event_definition(i32 kind, tag event_tag)
{
    // Indexed by the event kind, the top four bits of the event word. Kinds 5, 7 and 8 have no
    // group because their handling in process_frame_event uses no definition.
    static constexpr tag groups[9] = {0, 'soun', 'skmd', 'loli', 'lpgr', 0, 'proj', 0, 0};
    if (kind < 0 || kind > 8 || !groups[kind] || event_tag == NONE_TAG || event_tag == 0) return NONE;
    definition_group *group = find_definition_group(groups[kind]);
    if (!group || group->count < 0) return NONE;
    return get_definition_index(group, event_tag);
}

static f32 sane_blend_time(f32 value)
{
    // The times come from the file, so a NaN, an infinity or a negative value becomes 0 before it
    // can reach the blend arithmetic.
    return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

// Converts the whole tag in place. Counts, sizes and indices come from the
// file: everything is checked against the tag before it is swapped or used.
static bool convert_skeletal_animations(skan_set *set, const char *name)
{
    // Reports and returns false in one step, so a check can end the conversion with a single
    // return. Nothing is freed here: the loader releases the data and the offset tables after a
    // failure.
    auto refuse = [name](const char *what) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "skeletal animations %s are corrupted (%s).", name, what);
        return false;
    };
    u8 *data = set->data;
    const u64 size = set->size;
    if (size < sizeof(skan_header)) return refuse("header");
    byte_swap_data("skan header", data, sizeof(skan_header), 1, skan_header_codes);
    const skan_header *header = reinterpret_cast<const skan_header *>(data);
    // Animation and state indices are kept in i16 fields with -1 for none, so 32767 is the limit
    // for both counts. The bone limit also keeps a bone index within the event word's mask.
    if (header->bone_count > u32(MAXIMUM_SKAN_BONES) || header->animation_count > 32767 || header->state_count > 32767)
        return refuse("counts");
    const u32 bones = header->bone_count, animations = header->animation_count, states = header->state_count;
    u64 at = sizeof(skan_header);
    // The sums are made in 64 bits so that large counts can't wrap round and pass the test. With
    // 20 bones, 5 animations and 3 states the first animation lies at 24 + 1920 + 32 = 1976.
    if (at + 96 * u64(bones) + 4 * (u64(animations) + states) > size) return refuse("bones and tables");
    byte_swap_data("skan bone base", data + at, 96, i32(bones), skan_bone_base_codes);
    // The tables behind the bones are stepped over unread and unswapped. The offsets used later
    // are the ones gathered while walking the records.
    at += 96 * u64(bones) + 4 * (u64(animations) + states);

    // One entry more than needed keeps the request above zero bytes when the set has no
    // animations, so a null result means only a failed allocation.
    set->animation_offsets = static_cast<u32 *>(allocate_pointer(4 * (animations + 1)));
    set->state_offsets = static_cast<u32 *>(allocate_pointer(4 * (states + 1)));
    if (!set->animation_offsets || !set->state_offsets) return refuse("out of memory");
    const u64 stride = u64(skan_frame_stride(i32(bones)));
    for (u32 a = 0; a < animations; a++) {
        if (at + sizeof(skan_animation) > size) return refuse("animation");
        byte_swap_data("skan animation", data + at, sizeof(skan_animation), 1, skan_animation_codes);
        skan_animation *animation = reinterpret_cast<skan_animation *>(data + at);
        // At least one frame is a rule the playing code leans on: last_frame would give -1 for an
        // empty animation, and sampling would then read in front of the first frame.
        if (animation->frame_count < 1) return refuse("animation without frames");
        animation->blend_in_time = sane_blend_time(animation->blend_in_time);
        animation->interrupted_blend_time = sane_blend_time(animation->interrupted_blend_time);
        animation->finished_blend_time = sane_blend_time(animation->finished_blend_time);
        set->animation_offsets[a] = u32(at);
        at += sizeof(skan_animation);
        // Covers all frames of the animation at once, which is why the loop below swaps them
        // without further size checks.
        if (at + stride * animation->frame_count > size) return refuse("frames");
        for (u32 f = 0; f < animation->frame_count; f++, at += stride) {
            byte_swap_data("skan frame", data + at, sizeof(skan_frame), 1, skan_frame_codes);
            byte_swap_data("skan_bone_frame_pos", data + at + sizeof(skan_frame), 14, i32(bones),
                skan_bone_frame_codes);
            skan_frame *frame = reinterpret_cast<skan_frame *>(data + at);
            // The event word holds the kind in its top four bits and the bone in its low eleven,
            // beside a key frame mark. 0x2005 is kind 2 on bone 5. An unknown kind clears the
            // whole word, mark included, while a bone outside the set drops kind and bone but
            // keeps the mark.
            const i32 kind = frame->event >> 12;
            if (kind > 8) {
                frame->event = 0;
            } else if ((frame->event & SKAN_EVENT_BONE_MASK) >= bones) {
                frame->event &= SKAN_EVENT_KEY_FRAME;
            }
            // Looked up once at load and kept in the frame, so playing needs no search by tag.
            // This has to come after the event word is cleaned, because the kind selects the
            // group.
            frame->event_definition = event_definition(frame->event >> 12, frame->event_tag);
        }
    }
    for (u32 s = 0; s < states; s++) {
        if (at + sizeof(skan_state) > size) return refuse("state");
        byte_swap_data("skan state", data + at, sizeof(skan_state), 1, skan_state_codes);
        const skan_state *state = reinterpret_cast<const skan_state *>(data + at);
        set->state_offsets[s] = u32(at);
        at += sizeof(skan_state);
        if (at + 4 * u64(state->list_length) > size) return refuse("state list");
        byte_swap_data("skan state anim list", data + at, 4, state->list_length, skan_state_entry_codes);
        const skan_state_entry *list = reinterpret_cast<const skan_state_entry *>(data + at);
        // Because of this check a drawn animation index can be used later without testing for a
        // null record, as set_skelmodel_animation does.
        for (u32 i = 0; i < state->list_length; i++)
            if (list[i].animation >= animations) return refuse("state's animation");
        at += 4 * u64(state->list_length);
    }
    // Stored last, after every record has passed its checks, since these counts are what opens the
    // set to the accessors.
    set->bones = bones;
    set->animations = animations;
    set->states = states;
    return true;
}

i16 find_skeletal_animations(tag set_tag)
{
    // A slot without data doesn't count as loaded even when its element carries the tag, so the
    // index returned leads to a usable set.
    if (skeletal_animation_data_array.high_index < 0) return NONE;
    for (i16 i = 0; i < skeletal_animation_data_array.high_index; i++) {
        const skelanims_element *element =
            static_cast<const skelanims_element *>(get_data_array_element(&skeletal_animation_data_array, i));
        if (element && element->set_tag == set_tag && sets[i].data) return i;
    }
    return NONE;
}

i16 load_skeletal_animations(tag set_tag, bool read_ahead)
{
    // A set that is already loaded is returned as it is, so all instances using a tag share one
    // copy. No count of users is kept, and the data stays until dispose_skeletal_animations.
    if (set_tag == NONE_TAG || set_tag == 0 || skeletal_animation_data_array.high_index < 0) return NONE;
    i16 index = find_skeletal_animations(set_tag);
    if (index != NONE) return index;
    tag_handle handle = find_tag('skan', set_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size < 0) return NONE;
    const char *name = get_tag_name(handle);
    if (info.size > MAXIMUM_SKAN_SIZE) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "skeletal animations %s are corrupted (size).", name);
        return NONE;
    }
    index = new_data_array_element(&skeletal_animation_data_array);
    if (index == NONE) return NONE;
    skelanims_element *element =
        static_cast<skelanims_element *>(get_data_array_element(&skeletal_animation_data_array, index));
    element->set_tag = set_tag;
    // Anything still held by the slot is released before its pointers are overwritten, which would
    // otherwise leak it. This also zeroes the counts of the set about to be filled.
    free_set(index);
    skan_set &set = sets[index];
    set.size = u32(info.size);
    // An empty tag still asks for one byte, so a null pointer can only mean lack of memory. The
    // conversion then refuses the tag for being shorter than its header.
    set.data = static_cast<u8 *>(allocate_pointer(set.size ? set.size : 1));
    bool ok = set.data != nullptr;
    if (ok) {
        // The read is checked: a short tag would otherwise leave garbage to convert.
        ok = read_ahead ? tag_file_read_ahead(handle, 0, set.size, set.data) : tag_file_read(handle, 0, set.size, set.data);
        if (!ok) report_error(error_file_read, SOURCE, __LINE__, "couldn't read skeletal animations %s.", name);
    }
    if (ok) ok = convert_skeletal_animations(&set, name);
    if (!ok) {
        // Both halves go back, so a failed tag leaves no element behind and a later request tries
        // the load again.
        free_set(index);
        delete_data_array_element(&skeletal_animation_data_array, index);
        return NONE;
    }
    return index;
}

void dispose_skeletal_animations()
{
    // Walks every slot, not just those with a live element. Record pointers obtained from the
    // accessors are dead after this.
    for (i16 i = 0; i < MAXIMUM_SKELETAL_ANIMATION_SETS; i++) free_set(i);
    make_data_array_invalid(&skeletal_animation_data_array);
}

const skan_set *get_skeletal_animation_set(i16 set)
{
    // A slot with no data gives null, and the accessors below accept a null set, so calls can be
    // chained without a test at each step.
    if (set < 0 || set >= MAXIMUM_SKELETAL_ANIMATION_SETS || !sets[set].data) return nullptr;
    return &sets[set];
}
u32 skan_bone_count(const skan_set *set) { return set ? set->bones : 0; }
u32 skan_animation_count(const skan_set *set) { return set ? set->animations : 0; }
u32 skan_state_count(const skan_set *set) { return set ? set->states : 0; }
const skan_bone_base *skan_get_bone(const skan_set *set, u32 bone)
{
    return set && bone < set->bones ? reinterpret_cast<const skan_bone_base *>(set->data + 24 + 96 * bone) : nullptr;
}
const skan_animation *skan_get_animation(const skan_set *set, u32 animation)
{
    // Callers cast an i16 index to u32, which turns -1 into 4294967295. The single comparison
    // therefore refuses "none" as well as an index past the end.
    return set && animation < set->animations
               ? reinterpret_cast<const skan_animation *>(set->data + set->animation_offsets[animation])
               : nullptr;
}
const skan_frame *skan_get_frame(const skan_set *set, u32 animation, u32 frame)
{
    const skan_animation *record = skan_get_animation(set, animation);
    if (!record || frame >= record->frame_count) return nullptr;
    // Frames follow their animation's record directly and are all the same size, so one offset per
    // animation is enough to find any frame by multiplication.
    return reinterpret_cast<const skan_frame *>(reinterpret_cast<const u8 *>(record) + sizeof(skan_animation) +
                                                u64(frame) * u64(skan_frame_stride(i32(set->bones))));
}
const skan_bone_frame *skan_get_bone_frame(const skan_set *set, u32 animation, u32 frame, u32 bone)
{
    const skan_frame *record = skan_get_frame(set, animation, frame);
    if (!record || bone >= set->bones) return nullptr;
    // The bone poses follow the 12 bytes of the frame record, 14 bytes each. Bone 2 starts 12 + 28
    // = 40 bytes into the frame.
    return reinterpret_cast<const skan_bone_frame *>(reinterpret_cast<const u8 *>(record) + sizeof(skan_frame) + 14 * bone);
}
const skan_state *skan_get_state(const skan_set *set, u32 state)
{
    return set && state < set->states ? reinterpret_cast<const skan_state *>(set->data + set->state_offsets[state])
                                      : nullptr;
}
const skan_state_entry *skan_get_state_list(const skan_set *set, u32 state)
{
    const skan_state *record = skan_get_state(set, state);
    // The list lies directly behind the state's record and carries no length itself; a reader must
    // take list_length from the state.
    return record ? reinterpret_cast<const skan_state_entry *>(reinterpret_cast<const u8 *>(record) + sizeof(skan_state))
                  : nullptr;
}

// ---- instance animation ----

static const skan_set *set_of(const skelmodel *model)
{
    // Null for a missing instance as well as for one without animations, so a caller that tests
    // the set has tested the model too.
    return model ? get_skeletal_animation_set(get_skelmodel_animation_set(model->definition)) : nullptr;
}

static i32 last_frame(const skan_set *set, i16 animation)
{
    // An index of -1 gives 0 here, so a result of 0 doesn't prove that there is an animation.
    const skan_animation *record = skan_get_animation(set, u32(animation));
    return record ? i32(record->frame_count) - 1 : 0;
}

static bool in_state_list(const skan_set *set, i16 state, i16 animation)
{
    const skan_state *record = skan_get_state(set, u32(state));
    const skan_state_entry *list = skan_get_state_list(set, u32(state));
    for (u32 i = 0; record && animation >= 0 && i < record->list_length; i++)
        if (list[i].animation == u16(animation)) return true;
    return false;
}

static void store_owner_state(skelmodel *model)
{
    // The next tick measures distance and turning from these values. They are refreshed when an
    // animation starts and at the end of each animated tick; with no owner object the old values
    // stay.
    if (const object_data *object = skelmodel_owner_object(model)) {
        model->owner_position[0] = object->position.x;
        model->owner_position[1] = object->position.y;
        model->owner_position[2] = object->position.z;
        model->owner_facing = object->facing;
    }
}

// A state that cannot be played: playing on to the end, or fading out.
static void stop_animation(skelmodel *model, const skan_set *set)
{
    // An animation still within its frames is left to finish, and only the follow-up is cancelled.
    // With 10 frames, frame 9 is still within them; at frame 10 animation_ended comes here again
    // and the part below takes over.
    if (model->animation == NONE || model->frame < i32(skan_get_animation(set, u32(model->animation))->frame_count)) {
        model->requested_state = NONE;
        return;
    }
    // The pose to hold is the one that counts for more at this moment: the current animation's
    // last frame, or the older blend source while its weight is still 0.5 or more.
    if (model->blend_from_animation == NONE || model->blend_weight < 0.5f) {
        model->blend_from_animation = model->animation;
        model->blend_from_frame = i16(last_frame(set, model->animation));
    }
    // With no animation left, sampling returns the blend source alone, so the model stands in that
    // pose.
    model->blend_weight = 1.0f;
    model->animation = NONE;
    model->frame = NONE;
    model->requested_state = NONE;
}

void set_skelmodel_animation(i16 instance, i16 state, u32 rate, u32)
{
    // Called from outside to request a state, and by animation_ended to follow up on the requested
    // one. The request ends in one of three ways: the model stops, the current animation plays on
    // with a new follow-up, or a new animation starts at frame 0. An index outside the set, -1
    // included, counts as a request to stop.
    skelmodel *model = get_skelmodel(instance);
    if (!model) return;
    const skan_set *set = set_of(model);
    if (!set) {
        model->requested_state = model->animation = NONE;
        model->frame = model->blend_from_animation = model->blend_from_frame = NONE;
        model->fraction = 0;
        model->blend_weight = 0.0f;
        model->blend_time = 0.1f;
        model->rate = rate;
        return;
    }
    const skan_state *record = skan_get_state(set, u32(state));
    // The test for zero weight also protects the remainder taken in the draw below from a division
    // by zero.
    if (!record || record->total_weight == 0) {
        stop_animation(model, set);
        return;
    }
    const skan_state_entry *list = skan_get_state_list(set, u32(state));
    const bool current_in_list = in_state_list(set, state, model->animation);
    // A state marked as played once leaves no follow-up, so the end of its animation leads to
    // stop_animation instead of another draw.
    const i16 requested = (record->flags & SKAN_STATE_ONCE) ? i16(NONE) : state;
    // Asking again for the state being played doesn't restart it. With 10 frames this holds up to
    // frame 8; from frame 9, the last one, a new animation is chosen. The given rate is not taken
    // over on this path.
    if (current_in_list && model->frame < last_frame(set, model->animation)) {
        model->requested_state = requested;
        return;
    }
    i16 chosen = NONE;
    if ((record->flags & SKAN_STATE_KEEP) && current_in_list) {
        chosen = model->animation;
    } else {
        // A model marked for the local generator takes no number from the global one, so how often
        // it is animated doesn't shift the global sequence.
        const u16 random = (model->flags & SKELMODEL_LOCAL_RANDOM) ? local_random() : global_random();
        // Weighted draw: the weights are taken off r until it falls below zero. With weights 3, 1,
        // 4 and a random number of 11, r starts at 11 % 8 = 3, becomes 0 after the first entry and
        // -1 after the second, which is chosen.
        i64 r = i64(random % record->total_weight);
        for (u32 i = 0; i < record->list_length && chosen == NONE; i++) {
            r -= list[i].weight;
            if (r < 0) chosen = i16(list[i].animation);
        }
        // Weights that never reach the draw: the state counts as out of range.
        if (chosen == NONE) {
            stop_animation(model, set);
            return;
        }
    }
    model->requested_state = requested;

    // The current pose becomes the blend source unless the animation was itself started since the
    // last tick began, as it has not been advanced yet. An older source still weighing 0.5 or more
    // is kept too, with its weight, because replacing it would make the model jump.
    if (model->animation != NONE && !model->changed &&
        (model->blend_from_animation == NONE || model->blend_weight < 0.5f)) {
        model->blend_from_animation = model->animation;
        // The source is the frame the model was moving towards, held at the last one: frame 4 of
        // 10 gives 5, while frames 9 and 10 both give 9.
        const i32 next = model->frame + 1, last = last_frame(set, model->animation);
        model->blend_from_frame = i16(next < last ? next : last);
        model->blend_weight = 1.0f;
    }
    model->animation = chosen;
    model->frame = 0;
    model->rate = rate;
    const skan_animation *animation = skan_get_animation(set, u32(chosen));
    if (model->blend_from_animation != NONE) {
        const skan_animation *from = skan_get_animation(set, u32(model->blend_from_animation));
        // Judged by the stored source frame, which is already one ahead. An animation of 10 frames
        // left at frame 8 has source frame 9 and counts as finished.
        const bool finished = model->blend_from_frame >= i32(from->frame_count) - 1;
        // An animation that follows itself may ask to loop without a blend. The fraction is kept
        // on this path, so time left over from the last frame carries into the new round.
        if (chosen == model->blend_from_animation && finished && (animation->flags & SKAN_ANIMATION_NO_REBLEND)) {
            model->blend_weight = 0.0f;
        } else {
            model->fraction = 0;
            // The longer of the two times wins, unless the new animation insists on its own. A
            // source time of 0.2 against a blend-in time of 0.1 gives 0.2, or 0.1 with the flag
            // set.
            f32 time = finished ? from->finished_blend_time : from->interrupted_blend_time;
            if (animation->blend_in_time > time || (animation->flags & SKAN_ANIMATION_BLEND_IN_WINS))
                time = animation->blend_in_time;
            model->blend_time = time;
        }
    } else {
        // Nothing to blend from: a weight of zero keeps the source out of sampling, and the
        // negative time keeps the tick from fading it.
        model->blend_time = -1.0f;
        model->blend_weight = 0.0f;
    }
    // Stays set until animate_skelmodel begins the next tick, and until then keeps a further
    // request from using this animation as a blend source.
    model->changed = 1;
    store_owner_state(model);
}

// Runs the event of a frame; bit 2 of the status for a key frame.
static i32 run_frame_events(i16 instance, const skan_set *set, i16 animation, i32 frame)
{
    const skan_frame *record = skan_get_frame(set, u32(animation), u32(frame));
    if (!record) return 0;
    // The key frame is reported through the status even when the frame has no event kind to run.
    i32 status = (record->event & SKAN_EVENT_KEY_FRAME) ? SKELMODEL_STATUS_KEY_FRAME : 0;
    if (record->event >> 12) process_frame_event(instance, animation, i16(frame));
    return status;
}

static bool next_frame_is_key(const skan_set *set, i16 animation, i32 frame)
{
    const skan_frame *record = skan_get_frame(set, u32(animation), u32(frame + 1));
    return record && (record->event & SKAN_EVENT_KEY_FRAME);
}

// The length of the current frame in the owner's units (distance or angle).
static i64 frame_length(const skelmodel *model, const skan_set *set, bool turning)
{
    // When turning, only the low 16 bits count, as an angle. As a distance the length is scaled by
    // the owner, where 256 is full size, and then by the model: length 12800 is 100 after the
    // shift by 7, an owner scale of 512 makes it 200, and a multiplier of 1 with shift 0 leaves it
    // there.
    const skan_frame *record = skan_get_frame(set, u32(model->animation), u32(model->frame));
    if (!record) return 0;
    if (turning) return record->length & 0xFFFF;
    const skmd_block_view *block = get_skelmodel_block(model->definition, model->block);
    const object_data *object = skelmodel_owner_object(model);
    const i64 multiplier = block ? block->header->scale_multiplier : 1;
    i32 shift = block ? block->header->scale_shift : 0;
    if (shift > 31) shift = 31;
    const i64 owner_scale = object ? object->scale : 256;
    const i64 length = (multiplier * ((owner_scale * i64(record->length >> 7)) >> 8)) >> shift;
    return length > 0 ? length : 0;
}

// Past the last frame: the next animation from the requested state. False
// when the instance stops.
static bool animation_ended(i16 instance, skelmodel *model, i32 *status)
{
    *status |= SKELMODEL_STATUS_ENDED;
    // Unlike the status, which describes a single tick, this flag stays until
    // clear_skelmodel_animation_marks, so code that runs less often can still see it.
    model->flags |= SKELMODEL_ANIMATION_ENDED;
    set_skelmodel_animation(instance, model->requested_state, model->rate, 0);
    return model->animation != NONE;
}

static i32 advance_by_owner(i16 instance, skelmodel *model, const skan_set *set, i64 left, bool turning)
{
    i32 status = 0;
    // Spends the distance or angle in left frame by frame. With frames 200 long, a fraction of
    // 0x8000 and 250 to spend, the first frame takes its remaining 100, and the other 150 set the
    // next one's fraction to (150 << 16) / 200 = 0xC000. A frame of length zero costs nothing and
    // is passed at once.
    for (i32 step = 0; step < MAXIMUM_FRAMES_PER_TICK; step++) {
        const i64 length = frame_length(model, set, turning);
        const i64 rest = ((0x10000 - i64(model->fraction)) * length) >> 16;
        if (rest > left) {
            if (length > 0) model->fraction += u32((left << 16) / length);
            return status;
        }
        left -= rest;
        model->frame++;
        model->fraction = 0;
        status |= SKELMODEL_STATUS_NEW_FRAME;
        if (model->frame > last_frame(set, model->animation)) {
            if (!animation_ended(instance, model, &status)) return status;
            continue;
        }
        // While turning, the key is announced one frame ahead, and the flag keeps that until it is
        // cleared. Entering the key frame itself is reported again by run_frame_events.
        if (turning && next_frame_is_key(set, model->animation, model->frame)) {
            model->flags |= SKELMODEL_KEY_WHILE_TURNING;
            status |= SKELMODEL_STATUS_KEY_FRAME;
        }
        status |= run_frame_events(instance, set, model->animation, model->frame);
        // An event may reach code that stops this instance, so the animation is tested again
        // before the next frame is measured.
        if (model->animation == NONE) return status;
    }
    // The frame limit was reached; what is left of the movement is dropped and not carried into
    // the next tick.
    model->fraction = 0;
    return status;
}

static i64 time_step(const skelmodel *model, const skan_set *set)
{
    const skan_animation *animation = skan_get_animation(set, u32(model->animation));
    if (!animation) return 0;
    // The part of a frame passed per tick, with 0x10000 as one whole frame and 30 ticks to the
    // second. A frame_rate of 3840 and a rate of 65536 give 3840 * 65536 / 30 >> 8 = 32768, half a
    // frame. The cap keeps the sum with the old fraction within 32 bits.
    const i64 step = ((i64(animation->frame_rate) * i64(model->rate)) / 30) >> 8;
    if (step <= 0) return 0;
    return step > i64(MAXIMUM_FRAMES_PER_TICK) << 16 ? i64(MAXIMUM_FRAMES_PER_TICK) << 16 : step;
}

i32 animate_skelmodel(i16 instance)
{
    skelmodel *model = get_skelmodel(instance);
    const skan_set *set = set_of(model);
    if (!set) return SKELMODEL_STATUS_ENDED;
    // Marks the start of a tick: from here on the playing animation may again serve as a blend
    // source.
    model->changed = 0;
    if (model->animation == NONE) {
        // A stopped model has its weight pinned to 1 while there is a pose to hold, so the pose
        // doesn't fade away.
        model->blend_weight = model->blend_from_animation == NONE ? 0.0f : 1.0f;
        return SKELMODEL_STATUS_ENDED;
    }
    i32 status = 0;
    if (model->frame < 0) model->frame = 0;
    // Stepping runs events only for frames above 0, so the first frame's event is run here, before
    // any part of the frame has passed.
    if (model->frame == 0 && model->fraction == 0) status |= run_frame_events(instance, set, model->animation, 0);
    const object_data *object = skelmodel_owner_object(model);
    // Fetched after the event above, which may have changed the animation. The record is null when
    // there is none, hence the test of model->animation ahead of each use of its flags.
    const skan_animation *animation = skan_get_animation(set, u32(model->animation));
    if (model->animation != NONE && object && (animation->flags & SKAN_ANIMATION_BY_DISTANCE)) {
        const i64 dx = i64(object->position.x) - model->owner_position[0];
        const i64 dy = i64(object->position.y) - model->owner_position[1];
        // Only movement across the map counts, not height. Moves of 300 and 400 give a square of
        // 250000 and a distance of 500. The square is held at the 32-bit maximum because a plain
        // cast would turn a very long move into a random short one.
        const u64 square = u64(dx * dx) + u64(dy * dy);
        const i64 moved = isqrt(square > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(square));
        status |= advance_by_owner(instance, model, set, moved, false);
    } else if (model->animation != NONE && object && (animation->flags & SKAN_ANIMATION_BY_TURNING)) {
        const i64 turned = absolute_angle_difference(model->owner_facing, object->facing);
        status |= advance_by_owner(instance, model, set, turned, true);
    } else if (model->animation != NONE) {
        // Also reached by a distance or turning animation whose instance has no owner object; it
        // then runs by time.
        model->fraction += u32(time_step(model, set));
        for (i32 step = 0; model->fraction >= 0x10000 && model->animation != NONE; step++) {
            if (step == MAXIMUM_FRAMES_PER_TICK) {
                model->fraction &= 0xFFFF;
                break;
            }
            model->frame++;
            model->fraction -= 0x10000;
            status |= SKELMODEL_STATUS_NEW_FRAME;
            // If the follow-up starts with a blend, set_skelmodel_animation has cleared the
            // fraction and the loop ends; otherwise the remaining time goes on into the new
            // animation.
            if (model->frame > last_frame(set, model->animation)) {
                if (!animation_ended(instance, model, &status)) break;
                continue;
            }
            status |= run_frame_events(instance, set, model->animation, model->frame);
        }
    }
    if (status < SKELMODEL_STATUS_ENDED && model->blend_weight > 0.0f && model->blend_time > 0.0f) {
        // The weight falls in equal steps. A blend time of 0.5 takes off 1/15 per tick, so a full
        // blend is gone after about 15 ticks.
        model->blend_weight -= 1.0f / (30.0f * model->blend_time);
        if (model->blend_weight < 0.0f) model->blend_weight = 0.0f;
    }
    // Has to come after the distance and the angle were measured; stored earlier, they would both
    // come out as zero.
    store_owner_state(model);
    return status;
}

void copy_skelmodel_animation_state(i16 to_instance, i16 from_instance)
{
    skelmodel *to = get_skelmodel(to_instance);
    const skelmodel *from = get_skelmodel(from_instance);
    if (!to || !from || to == from) return;
    // Only a pose of the same set fits: another set's indices would run past its animations.
    if (get_skelmodel_animation_set(to->definition) != get_skelmodel_animation_set(from->definition)) return;
    to->requested_state = from->requested_state;
    to->animation = from->animation;
    to->frame = from->frame;
    to->fraction = from->fraction;
    to->rate = from->rate;
    to->blend_from_animation = from->blend_from_animation;
    to->blend_from_frame = from->blend_from_frame;
    to->blend_weight = from->blend_weight;
    to->blend_time = from->blend_time;
    to->changed = from->changed;
    // Taken over with the frame, so the copy's next step is measured from the same place as the
    // source's would be. The target keeps its own flags.
    for (i32 i = 0; i < 3; i++) to->owner_position[i] = from->owner_position[i];
    to->owner_facing = from->owner_facing;
    to->death_animation = from->death_animation;
}

i16 find_skeletal_animation_state(i16 instance, const char *name)
{
    const skan_set *set = set_of(get_skelmodel(instance));
    for (u32 s = 0; name && s < skan_state_count(set); s++) {
        const skan_state *state = skan_get_state(set, s);
        // A state name may fill its 64 bytes without a terminator, so the comparison stops there.
        // The length test refuses longer names, which would otherwise match on their first 64
        // characters. The first match wins.
        if (std::strncmp(state->name, name, 64) == 0 && std::strlen(name) < 64) return i16(s);
    }
    return NONE;
}

i32 find_key_frame(i16 set_index, i16 animation, i32 n)
{
    // n counts from 0, and an animation with too few keys gives its last one. With keys at frames
    // 3 and 8, n = 1 and n = 5 both give 8. Without any key the middle serves, frame 5 of 10; a
    // missing animation gives 0.
    const skan_set *set = get_skeletal_animation_set(set_index);
    const skan_animation *record = skan_get_animation(set, u32(animation));
    if (!record) return 0;
    i32 found = NONE, count = 0;
    for (u32 f = 0; f < record->frame_count; f++) {
        if (!(skan_get_frame(set, u32(animation), f)->event & SKAN_EVENT_KEY_FRAME)) continue;
        found = i32(f);
        if (count++ == n) return found;
    }
    return found != NONE ? found : record->frame_count / 2;
}

i32 get_skelmodel_animation_key_time(i16 instance)
{
    const skelmodel *model = get_skelmodel(instance);
    const skan_set *set = set_of(model);
    const skan_animation *animation = skan_get_animation(set, u32(model ? model->animation : NONE));
    // Movement and turning set the pace of these animations, so no number of ticks can be told in
    // advance.
    if (!animation || (animation->flags & (SKAN_ANIMATION_BY_DISTANCE | SKAN_ANIMATION_BY_TURNING))) return 0;
    const i64 step = time_step(model, set);
    if (step <= 0) return 0;
    const i64 k = find_key_frame(get_skelmodel_animation_set(model->definition), model->animation, 0);
    // Ticks from the start of the animation, not from its present frame, rounded up. Key frame 5
    // with a step of 50000 gives (327680 + 49999) / 50000 = 7.
    return i32((k * 0x10000 + step - 1) / step);
}

bool skelmodel_is_playing(i16 instance)
{
    const skelmodel *model = get_skelmodel(instance);
    return model && model->animation != NONE;
}
i16 get_skelmodel_requested_state(i16 instance)
{
    const skelmodel *model = get_skelmodel(instance);
    return model ? model->requested_state : i16(NONE);
}
bool skelmodel_animation_ended(i16 instance)
{
    const skelmodel *model = get_skelmodel(instance);
    return model && (model->flags & SKELMODEL_ANIMATION_ENDED);
}
bool skelmodel_key_frame_while_turning(i16 instance)
{
    const skelmodel *model = get_skelmodel(instance);
    return model && (model->flags & SKELMODEL_KEY_WHILE_TURNING);
}
void clear_skelmodel_animation_marks(i16 instance)
{
    if (skelmodel *model = get_skelmodel(instance))
        model->flags &= u16(~(SKELMODEL_ANIMATION_ENDED | SKELMODEL_KEY_WHILE_TURNING));
}
void set_skelmodel_animation_rate(i16 instance, u32 rate)
{
    // Takes effect with the next time step; the present frame and fraction are kept. A follow-up
    // after the animation's end inherits this rate.
    if (skelmodel *model = get_skelmodel(instance)) model->rate = rate;
}

// ---- maths ----

// One wrapper each, so that every build calls the same library routine.
[[gnu::noinline]] static f32 animation_acos(f32 x) { return f32(std::acos(double(x))); }
[[gnu::noinline]] static f32 animation_sin(f32 x) { return f32(std::sin(double(x))); }

void slerp_quaternion(f32 out[4], const f32 q1[4], const f32 q2_in[4], f32 t)
{
    f32 q2[4] = {q2_in[0], q2_in[1], q2_in[2], q2_in[3]};
    f32 c = q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2] + q1[3] * q2[3];
    // A quaternion and its negative are the same rotation. Turning the sign of the local copy
    // makes the blend take the shorter way round and leaves the caller's values alone.
    if (c < 0.0f) {
        for (f32 &v : q2) v = -v;
        c = -c;
    } else if ((q1[0] == q2[0] && q1[1] == q2[1] && q1[2] == q2[2] && q1[3] == q2[3]) || t >= 0.99999899f) {
        for (i32 i = 0; i < 4; i++) out[i] = q2[i];
        return;
    }
    f32 a, b;
    // For nearly equal rotations the sine in the divisor goes to zero, so plain linear weights
    // take over. Otherwise an angle of 60 degrees with t = 0.5 gives both weights 0.5 / 0.866 =
    // 0.577.
    if (1.0f - c > 0.000001f) {
        const f32 theta = animation_acos(c > 1.0f ? 1.0f : c);
        const f32 s = animation_sin(theta);
        a = animation_sin((1.0f - t) * theta) / s;
        b = animation_sin(t * theta) / s;
    } else {
        a = 1.0f - t;
        b = t;
    }
    for (i32 i = 0; i < 4; i++) out[i] = a * q1[i] + b * q2[i];
}

void multiply_matrix3x3(f32 out[3][3], const f32 a[3][3], const f32 b[3][3])
{
    // Gathered in a local matrix so that out may be the same array as a or b.
    f32 result[3][3];
    for (i32 i = 0; i < 3; i++)
        for (i32 j = 0; j < 3; j++) {
            double sum = 0.0;
            for (i32 m = 0; m < 3; m++) sum += double(a[i][m]) * double(b[m][j]);
            result[i][j] = f32(sum);
        }
    std::memcpy(out, result, sizeof(result));
}

static f32 dot3(const f32 a[3], const f32 b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

i32 closest_points_on_lines(const f32 p1[3], const f32 d1[3], const f32 p2[3], const f32 d2[3], f32 c1[3], f32 c2[3],
    f32 *s, f32 *t)
{
    auto null = [](const f32 d[3]) {
        return std::fabs(d[0]) < 0.000001f && std::fabs(d[1]) < 0.000001f && std::fabs(d[2]) < 0.000001f;
    };
    // On a result of 0 none of the outputs has been written, so the caller must look at the result
    // before using them.
    if (null(d2) || null(d1)) return 0;
    const f32 d11 = dot3(d1, d1), d22 = dot3(d2, d2), d12 = dot3(d1, d2);
    const f32 determinant = d11 * d22 - d12 * d12;
    // The determinant is zero for parallel lines, which have no single closest pair, and the
    // divisions below need it well above zero. It also shrinks with the length of the directions,
    // so very short ones are refused too.
    if (determinant < 0.000001f) return 0;
    // s and t count in lengths of d1 and d2, which needn't be unit vectors. The line through the
    // origin along x and the line through (3, 4, 5) along y give s = 3 and t = -4, and so the
    // points (3, 0, 0) and (3, 0, 5).
    const f32 r[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    const f32 rd1 = dot3(r, d1), rd2 = dot3(r, d2);
    *s = (rd2 * d12 - rd1 * d22) / determinant;
    *t = (rd2 + d12 * *s) / d22;
    for (i32 i = 0; i < 3; i++) {
        c1[i] = p1[i] + *s * d1[i];
        c2[i] = p2[i] + *t * d2[i];
    }
    return 1;
}

// ---- sampling ----

static void frame_pose(const skan_set *set, i16 animation, i32 frame, u32 bone, f32 position[3], f32 rotation[4])
{
    // Animation, frame and bone must already be known to exist, as neither record is tested.
    // Positions are integers scaled by a power of two: 160 with an exponent of 4 is 10. Rotation
    // parts map 32767 to 1.
    const skan_animation *record = skan_get_animation(set, u32(animation));
    const skan_bone_frame *pose = skan_get_bone_frame(set, u32(animation), u32(frame), bone);
    const f32 scale = power_of_two(-record->position_exponent);
    for (i32 i = 0; i < 3; i++) position[i] = f32(pose->position[i]) * scale;
    for (i32 i = 0; i < 4; i++) rotation[i] = f32(pose->rotation[i]) / 32767.0f;
}

bool sample_skelmodel_bone(i16 instance, i16 animation_bone, f32 position[3], f32 rotation[4])
{
    // On false, position and rotation are left untouched. A stopped instance still gives a pose as
    // long as it has a blend source with some weight.
    const skelmodel *model = get_skelmodel(instance);
    const skan_set *set = set_of(model);
    if (!set || animation_bone < 0 || u32(animation_bone) >= set->bones) return false;
    const bool playing = model->animation != NONE && skan_get_animation(set, u32(model->animation));
    const bool blending = model->blend_from_animation != NONE && model->blend_weight > 0.0f &&
                          skan_get_frame(set, u32(model->blend_from_animation), u32(model->blend_from_frame));
    if (!playing && !blending) return false;
    const f32 w = blending ? model->blend_weight : 0.0f;
    f32 p0[3] = {0, 0, 0}, p1[3] = {0, 0, 0}, r0[4] = {0, 0, 0, 1}, r1[4] = {0, 0, 0, 1}, current[4] = {0, 0, 0, 1};
    const f32 t = f32(model->fraction) / 65536.0f;
    if (playing) {
        const i32 last = last_frame(set, model->animation);
        // The last frame is paired with itself, not with frame 0, so the pose holds still there
        // until the next animation starts.
        const i32 k = model->frame < 0 ? 0 : model->frame > last ? last : model->frame;
        frame_pose(set, model->animation, k, u32(animation_bone), p0, r0);
        frame_pose(set, model->animation, k < last ? k + 1 : k, u32(animation_bone), p1, r1);
        slerp_quaternion(current, r0, r1, t);
    }
    if (blending) {
        f32 bp[3], br[4];
        frame_pose(set, model->blend_from_animation, model->blend_from_frame, u32(animation_bone), bp, br);
        if (!playing) {
            for (i32 i = 0; i < 3; i++) position[i] = bp[i];
            for (i32 i = 0; i < 4; i++) rotation[i] = br[i];
            return true;
        }
        // The three weights add up to 1: with w = 0.25 and t = 0.5 they are 0.25, 0.375 and 0.375.
        // The rotation gets there in two steps, first between the frames and then towards the
        // blend source.
        for (i32 i = 0; i < 3; i++) position[i] = w * bp[i] + (1.0f - t) * (1.0f - w) * p0[i] + t * (1.0f - w) * p1[i];
        slerp_quaternion(rotation, current, br, w);
        return true;
    }
    for (i32 i = 0; i < 3; i++) position[i] = (1.0f - t) * p0[i] + t * p1[i];
    for (i32 i = 0; i < 4; i++) rotation[i] = current[i];
    return true;
}

// ---- frame events ----

// The model bone that carries the event's set bone, climbing the set's
// parents when none does (at most once per bone); bone 0 otherwise.
static i16 event_model_bone(const skelmodel *model, const skan_set *set, u32 set_bone)
{
    const skmd_block_view *view = get_skelmodel_block(model->definition, model->block);
    if (!view) return 0;
    for (u32 step = 0; step <= set->bones && set_bone < set->bones; step++) {
        for (u32 b = 0; b < view->header->bone_count; b++)
            if (view->bones[b].animation_bone == i16(set_bone)) return i16(b);
        const i32 parent = skan_get_bone(set, set_bone)->parent;
        if (parent < 0) break;
        set_bone = u32(parent);
    }
    return 0;
}

// A visual instance (drawn with the local generator, or with no world object
// up its chain) must not change the game at frame pace.
static i16 first_owner_object_up_chain(i16 instance)
{
    // Gives the index of the object, not of the instance that has it. The depth limit ends the
    // climb even if the parent links form a ring.
    for (i32 depth = 0; depth < 64 && instance != NONE; depth++) {
        const skelmodel *model = get_skelmodel(instance);
        if (!model) break;
        if (skelmodel_owner_object(model)) return model->owner;
        instance = model->parent;
    }
    return NONE;
}

static void launch_projectile(i16 instance, skelmodel *model, i16 definition, i16 bone)
{
    definition_group *projectiles = find_definition_group('proj');
    const u8 *record = projectiles ? static_cast<const u8 *>(get_definition(projectiles, definition)) : nullptr;
    // The two words are read from the raw record at offsets 144 and 248, so the definition must be
    // at least 250 bytes long.
    if (!record || !definition_is_ready(projectiles, definition) || projectiles->definition_size < 250) return;
    u16 hand_over_mark, model_definition;
    std::memcpy(&hand_over_mark, record + 144, 2);
    std::memcpy(&model_definition, record + 248, 2);
    i16 handed = NONE;
    // With this mark, a child model already hanging on the bone becomes the projectile's model,
    // provided its definition matches. It is detached first, so that it no longer hangs on the
    // launching model when it is handed over.
    if (hand_over_mark == 0xFEDC) {
        for (i16 child = model->first_child, guard = 0; child != NONE && guard < MAXIMUM_SKELMODELS; guard++) {
            const skelmodel *candidate = get_skelmodel(child);
            if (!candidate) break;
            if (candidate->parent_bone == bone && candidate->definition == i16(model_definition)) {
                handed = child;
                break;
            }
            child = candidate->next_sibling;
        }
        if (handed != NONE) detach_skelmodel(handed);
    }
    projectile_spec spec = {};
    spec.definition = definition;
    spec.flags = handed != NONE ? PROJECTILE_SPEC_REUSE_MODEL : 0;
    get_skelmodel_bone_position(&spec.position, instance, bone);
    // The first orientation word carries the bone's height above the mesh at that point.
    spec.orientation[0] = i16(spec.position.z - mesh_height_at_point(spec.position.x, spec.position.y, 1));
    spec.damage_word = 256;
    spec.owner = NONE;
    // The owner is the nearest unit up the chain, whereas source_object below takes the nearest
    // object of whatever kind. For a model owned by a non-unit object and hanging from a unit's
    // model, the two differ.
    for (i16 at = instance, depth = 0; at != NONE && depth < 64; depth++) {
        const skelmodel *link = get_skelmodel(at);
        if (!link) break;
        const object_data *object = skelmodel_owner_object(link);
        if (object && object->kind == object_kind_unit) {
            spec.owner = object->owner_index;
            break;
        }
        at = link->parent;
    }
    spec.source_projectile = NONE;
    spec.source_object = first_owner_object_up_chain(instance);
    spec.target = NONE;
    const skelmodel *handed_model = get_skelmodel(handed);
    spec.model = handed_model ? u16(handed) : u16(NONE);
    spec.model_identifier = handed_model ? u16(handed_model->identifier) : 0;
    spec.color = model->colors.word;
    // Remembered before the launch, because afterwards the slot may hold another model. If the
    // same model is still there with neither owner nor parent, nothing has taken it over, and it
    // is deleted so that it doesn't linger.
    const i16 identifier = handed_model ? handed_model->identifier : 0;
    new_projectile(&spec);
    const skelmodel *after = get_skelmodel(handed);
    if (after && after->identifier == identifier && after->owner == NONE && after->parent == NONE)
        delete_skelmodel(handed);
}

void process_frame_event(i16 instance, i16 animation, i16 frame)
{
    skelmodel *model = get_skelmodel(instance);
    const skan_set *set = set_of(model);
    const skan_frame *record = skan_get_frame(set, u32(animation), u32(frame));
    if (!record) return;
    const i32 kind = record->event >> 12;
    const i16 definition = record->event_definition;
    const i16 bone = event_model_bone(model, set, record->event & SKAN_EVENT_BONE_MASK);
    const bool visual = (model->flags & SKELMODEL_LOCAL_RANDOM) || first_owner_object_up_chain(instance) == NONE;
    switch (kind) {
    case 1: {
        // The sound belongs to the model at the top of the chain, so an event on an attached model
        // plays at the position of the object carrying the whole. If the top has no owner object,
        // there is no sound.
        const i16 root = [&] {
            i16 at = instance;
            for (i32 depth = 0; depth < 64; depth++) {
                const skelmodel *link = get_skelmodel(at);
                if (!link || link->parent == NONE) break;
                at = link->parent;
            }
            return at;
        }();
        if (const object_data *object = skelmodel_owner_object(get_skelmodel(root)))
            if (definition != NONE)
                run_hook(&simulation_hooks::play_sound, definition, get_skelmodel(root)->owner, &object->position,
                    i16(0x100));
        break;
    }
    case 2: {
        if (definition == NONE) break;
        // The child takes over the parent's colours and its choice of random generator, so a
        // visual model's attachments draw from the local generator too.
        const i16 child = new_skelmodel(definition, nullptr, nullptr, nullptr, &model->colors,
            (model->flags & SKELMODEL_LOCAL_RANDOM) != 0);
        if (child != NONE) attach_skelmodel_to_parent(child, instance, bone);
        break;
    }
    case 3: {
        const i16 light = definition == NONE ? i16(NONE) : new_local_light(definition);
        if (light != NONE) attach_local_light_to_skelmodel(light, instance, bone);
        break;
    }
    case 4: {
        if (definition == NONE) break;
        local_projectile_group_spec spec = {};
        spec.definition = definition;
        // Set by hand because the cleared spec holds 0, which is an object index and not "none".
        spec.followed_object = spec.copied_object = NONE;
        const i16 group = new_local_projectile_group(&spec);
        if (group != NONE) attach_local_projectile_group_to_skelmodel(group, instance, bone);
        break;
    }
    case 5:
        for (i16 child = model->first_child, guard = 0; child != NONE && guard < MAXIMUM_SKELMODELS; guard++) {
            const skelmodel *candidate = get_skelmodel(child);
            if (!candidate) break;
            if (candidate->parent_bone == bone) {
                // Only the first child found on the bone goes. The loop must end here, since the
                // sibling link would be read from a deleted model.
                delete_skelmodel(child);
                break;
            }
            child = candidate->next_sibling;
        }
        break;
    case 6:
        if (!visual && definition != NONE) launch_projectile(instance, model, definition, bone);
        break;
    case 7:
    case 8: {
        // Only the instance's own object takes part, not one further up the chain, so an attached
        // model without an owner object leaves no stain.
        object_data *object = skelmodel_owner_object(model);
        if (visual || !object) break;
        world_point3d point;
        get_skelmodel_bone_position(&point, instance, bone);
        u8 tint[4] = {object->stain_color.r, object->stain_color.g, object->stain_color.b, object->stain_color.a};
        // Reads the stain table, which the drawn frames' flow also spreads; the tint only ever goes back into stains.
        exchange_mesh_stain(&point, tint);
        object->stain_color = {tint[0], tint[1], tint[2], tint[3]};
        break;
    }
    default: break;
    }
}

void preload_skelmodel_animation(i16, i16) {}
