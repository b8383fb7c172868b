// The map-action engine: the scripted actions of a map, their records, the
// per-tick executor and the chains that carry one action's outcome to others.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/data_arrays.h"

constexpr i16 MAXIMUM_MAP_ACTIONS = 2048;
constexpr i32 MAP_ACTION_RECORD_SIZE = 64;
constexpr i16 MAXIMUM_MAP_ACTION_MODE = 5;
constexpr i32 MAXIMUM_MAP_ACTION_TRIGGER_DEPTH = 4;
constexpr i32 MAXIMUM_LISTED_MAP_ACTIONS = 30;  // identifiers applied from one list parameter
// Identifiers a map may store: 0xFFFF and 0xFFFE stay free for actions made
// at run time, and neither reads as an order's queue or AI issuer.
constexpr u16 MAXIMUM_STORED_MAP_ACTION_IDENTIFIER = 0xFFFD;

// `flags` bits.
constexpr u32 MAP_ACTION_INITIALLY_ACTIVE = 0x01;
constexpr u32 MAP_ACTION_ACTIVATE_ONCE = 0x02;
constexpr u32 MAP_ACTION_DELAY_FIRST = 0x04;
constexpr u32 MAP_ACTION_DELAY_REPEAT = 0x08;
constexpr u32 MAP_ACTION_ACTIVE = 0x10;
constexpr u32 MAP_ACTION_SUCCEEDED = 0x20;
constexpr u32 MAP_ACTION_WAS_ACTIVATED = 0x40;
constexpr u32 MAP_ACTION_NOT_YET_EXECUTED = 0x80;

// Result bits of a procedure and of a trigger.
constexpr i32 MAP_ACTION_RAN = 0x01;
constexpr i32 MAP_ACTION_SUCCESS = 0x02;
constexpr i32 MAP_ACTION_FINISHED = 0x04;

// Element of the data array "map action"; stored big-endian in the mesh.
struct map_action {
    u16 identifier;
    i16 mode;
    tag type;              // NONE_TAG for a typeless action
    u32 flags;
    u32 delay;
    u32 random_delay;
    i16 parameter_count;
    i16 parameter_bytes;
    i32 parameter_offset;
    i16 reserved;
    u8 reserved_bytes[30];
    u32 next_time;
};
static_assert(sizeof(map_action) == MAP_ACTION_RECORD_SIZE);
static_assert(offsetof(map_action, parameter_offset) == 24 && offsetof(map_action, next_time) == 60);

constexpr byte_swap_code map_action_descriptor[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4,
    BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_2, 30, BYTE_SWAP_4,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<map_action>(map_action_descriptor));

constexpr i32 MAP_ACTION_PARAMETER_BUFFER_SIZE = 0x20000;

struct map_action_globals {
    i16 valid;
    i16 started;
    i32 used_bytes;
    i32 buffer_size;
    u8 *parameter_buffer;
    i16 trigger_depth;
    i16 trigger_stack[MAXIMUM_MAP_ACTION_TRIGGER_DEPTH];
};

extern data_array map_action_data_array;
// NULL before start-up.
map_action_globals *get_map_action_globals();

// A used action; none for an index out of range or a free slot.
map_action *get_map_action(i16 index);
// The index of the action with exactly this identifier, -1 when none.
i16 find_map_action_by_identifier(u16 identifier);

// Runs the actions at game time 0 and whenever game time & 7 == 3.
void map_actions_update();

// Calls visit with the host-order elements of every parameter of the given
// parameter type (links followed) of every action whose type code is
// action_type; the visitor knows the element size of the type it asked for.
typedef void (*map_action_parameter_visit)(const void *elements, i16 count, void *context);
void for_each_map_action_parameter(tag action_type, i16 parameter_type, map_action_parameter_visit visit,
    void *context);

// From mesh_load: the map's actions (count records of 64 bytes, then their
// parameters, size bytes in all), swapped in place when asked. 0 after
// reporting a block that does not hold together (kind 10); nothing is added then.
i32 map_actions_load(i32 count, i32 size, void *data, bool swap);
// From mesh_load, after the media flags: resolves the parameters that name definitions.
void resolve_map_action_parameters();

void initialize_map_actions();
void initialize_map_actions_for_new_map();
void dispose_map_actions();

// Record operations.
i16 new_map_action(i16 template_index);
i16 create_map_action(i16 template_index);
void delete_map_action(i16 index);
tag get_map_action_type(i16 index);
void set_map_action_type(i16 index, tag type);
i16 get_map_action_identifier(i16 index);
void set_map_action_name(i16 index, const char *text);
// Points into the parameter buffer (valid until the next write) or at a constant text.
const char *get_map_action_name(i16 index);

constexpr i32 MAP_ACTION_FORM_TEXT_SIZE = 256;
struct map_action_form {
    i16 mode;
    bool activate_once;
    bool initially_active;
    bool delay_first;
    bool delay_repeat;
    char name[MAP_ACTION_FORM_TEXT_SIZE];
    char type[MAP_ACTION_FORM_TEXT_SIZE];
    char delay[MAP_ACTION_FORM_TEXT_SIZE];          // seconds
    char maximum_delay[MAP_ACTION_FORM_TEXT_SIZE];  // seconds: delay + random delay
};
void map_action_to_form(i16 index, map_action_form *form);
void map_action_from_form(i16 index, const map_action_form *form);

// Engine operations; index -1 does nothing.
void activate_map_action(i16 index);
void deactivate_map_action(i16 index);
i32 trigger_map_action(i16 index);
i32 execute_map_action(i16 index);
void map_action_succeed(i16 index);
void map_action_fail(i16 index);
void map_action_error(i16 index);
void schedule_map_action(i16 index, bool first);

typedef void (*map_action_operation)(i16 index);
void for_each_listed_map_action(map_action_operation operation, const u16 *identifiers, i32 count);
i32 for_each_map_action_in_parameter(map_action_operation operation, i16 action, tag parameter_tag);
i32 map_action_list_succeeded(const u16 *identifiers, i32 count, bool all);
