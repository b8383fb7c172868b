/*
 * Runs the 'skan' script action in two passes. The first narrows the action's 'subj' objects to
 * model-based ones whose model has an animation set. The second judges each kept subject against
 * one request read from the action's parameters, and gives the stop, play and rate orders to those
 * that pass. State names are looked up in each subject's own set, so one name can stand for
 * different state indices on different subjects.
 */
#include "map_actions/skeletal_animation_action.h"

#include <cstring>

#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "world/objects.h"

namespace {

constexpr i16 NONE_STATE = -1;
constexpr i32 STATE_NAME_SIZE = 64;

// Shared scratch list, refilled by every call and compacted in place, so its contents mean nothing
// between calls.
i16 subjects[MAXIMUM_MAP_ACTION_OBJECT_LIST];

// A state name parameter: its bytes, at most 64, zero-padded.
struct state_name {
    // Tells an absent parameter from one that is present but holds an empty name.
    bool given = false;
    char text[STATE_NAME_SIZE] = {};
};

// Longer names are cut to 64 bytes. A name that fills all 64 has no terminator, so it must only be
// read with a length bound.
state_name read_name(i16 action, tag code)
{
    state_name name;
    i16 count = 0;
    const u8 *bytes = map_action_get_bytes(action, code, &count);
    if (!bytes) return name;
    name.given = true;
    std::memcpy(name.text, bytes, std::size_t(count < STATE_NAME_SIZE ? count : STATE_NAME_SIZE));
    return name;
}

const skan_set *animation_set_of(i16 instance)
{
    const skelmodel *model = get_skelmodel(instance);
    if (!model) return nullptr;
    const i16 set = get_skelmodel_animation_set(model->definition);
    return set >= 0 ? get_skeletal_animation_set(set) : nullptr;
}

// The state of the instance's set with that name, -1 none; names compare within 64 bytes.
i16 state_named(i16 instance, const state_name &name)
{
    const skan_set *set = animation_set_of(instance);
    // A null set skips the loop, and the first state with a matching name wins.
    for (u32 s = 0; set && s < skan_state_count(set); s++)
        if (std::strncmp(skan_get_state(set, s)->name, name.text, STATE_NAME_SIZE) == 0) return i16(s);
    return NONE_STATE;
}

struct skan_request {
    bool playing, stopped, ended, not_ended, keyed, not_keyed, stop;
    state_name in_state, not_in_state, play;
    bool has_rate;
    u32 rate;
};

bool flag(i16 action, tag code) { return map_action_has_flag(action, code, -1); }

skan_request read_request(i16 action)
{
    skan_request request;
    request.playing = flag(action, 'tply');
    request.stopped = flag(action, 'tstp');
    request.ended = flag(action, 'done');
    request.not_ended = flag(action, 'ndon');
    request.keyed = flag(action, 'akey');
    request.not_keyed = flag(action, 'bkey');
    request.stop = flag(action, 'stop');
    request.in_state = read_name(action, 'inst');
    request.not_in_state = read_name(action, 'nist');
    request.play = read_name(action, 'play');
    map_action_parameter_reference reference;
    // The rate is copied as four raw bytes, so a parameter with another element size counts as not
    // given.
    request.has_rate = map_action_find_parameter(&reference, action, 0, 'rate', -1) && reference.count >= 1 &&
                       map_action_parameter_element_size(reference.type) == 4;
    request.rate = 0;
    if (request.has_rate) std::memcpy(&request.rate, map_action_get_parameter_data(&reference), sizeof(request.rate));
    return request;
}

// All the given tests must hold. An unknown name fails 'inst' but passes 'nist', since an instance
// cannot be in a state its set lacks.
bool passes(i16 instance, const skan_request &r)
{
    if (r.playing && !skelmodel_is_playing(instance)) return false;
    if (r.stopped && skelmodel_is_playing(instance)) return false;
    const i16 requested = get_skelmodel_requested_state(instance);
    if (r.in_state.given) {
        const i16 state = state_named(instance, r.in_state);
        if (state == NONE_STATE || requested != state) return false;
    }
    if (r.not_in_state.given) {
        const i16 state = state_named(instance, r.not_in_state);
        if (state != NONE_STATE && requested == state) return false;
    }
    if (r.ended && !skelmodel_animation_ended(instance)) return false;
    if (r.not_ended && skelmodel_animation_ended(instance)) return false;
    if (r.keyed && !skelmodel_key_frame_while_turning(instance)) return false;
    if (r.not_keyed && skelmodel_key_frame_while_turning(instance)) return false;
    return true;
}

} // namespace

i32 map_action_skan(i16 action)
{
    const i32 listed = map_action_get_object_list(action, NONE_TAG, 'subj', 'subj', subjects);
    i32 kept = 0;
    for (i32 i = 0; i < listed; i++) {
        const object_data *object = get_object(subjects[i]);
        if (object && (object->flags2 & OBJECT_MODEL_BASED) && animation_set_of(object->model_instance))
            subjects[kept++] = subjects[i];
    }
    // Without this, an empty list would leave done true and report success.
    if (kept == 0) return 0;
    const skan_request request = read_request(action);
    bool done = true;
    for (i32 i = 0; i < kept; i++) {
        const object_data *object = get_object(subjects[i]);
        const i16 instance = object ? object->model_instance : NONE_STATE;
        // A failing subject spoils the result but does not hold back the others: with three
        // subjects and one failing, two still get their orders and the action returns 0.
        if (!object || !animation_set_of(instance) || !passes(instance, request)) {
            done = false;
            continue;
        }
        // Stop comes before play, so when both are given the play request is the last one made.
        if (request.stop) set_skelmodel_animation(instance, NONE_STATE, SKELMODEL_RATE_ONE, 0);
        if (request.play.given) {
            const i16 state = state_named(instance, request.play);
            // An unknown name only withholds success; a stop already made stands and the rate
            // below is still set.
            if (state == NONE_STATE) {
                done = false;
            } else {
                set_skelmodel_animation(instance, state, SKELMODEL_RATE_ONE, 0);
                clear_skelmodel_animation_marks(instance);
            }
        }
        // Comes after play, which passes SKELMODEL_RATE_ONE and would otherwise follow the
        // scripted rate with its own.
        if (request.has_rate) set_skelmodel_animation_rate(instance, request.rate);
    }
    return done ? MAP_ACTION_SUCCESS : 0;
}
