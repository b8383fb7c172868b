/*
 * Keeps the typed, tagged parameters of map actions packed in one shared buffer, where an action
 * owns one contiguous block of headers, each followed by its padded elements. Reads go through an
 * iterator that can also follow 'link' parameters into other actions. Writes go through a resize
 * that moves the action's block to the end of the used area and closes the gap behind it. A
 * pointer into the buffer is therefore stale after a write, while a reference, which holds an
 * action and an ordinal, is looked up afresh.
 */
#include "map_actions/map_action_parameters.h"

#include <algorithm>
#include <cstring>

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "map_actions/map_actions.h"
#include "units/monsters.h"
#include "world/objects.h"

static constexpr tag LINK_TAG = 'link';

// ---------------------------------------------------------------- types

struct parameter_type_info {
    // Bytes of one element, before any padding of the whole list.
    i16 size;
    byte_swap_code swap;   // per 4 or 2 bytes, or the raw byte count
};

// Indexed by parameter type, so the order of the rows is the meaning of the type numbers; the
// assertion below ties the row count to the highest type.
static constexpr parameter_type_info parameter_types[] = {
    {1, 1}, {1, 1}, {2, BYTE_SWAP_2}, {2, BYTE_SWAP_2}, {2, BYTE_SWAP_2}, {4, BYTE_SWAP_4}, {4, BYTE_SWAP_4},
    {4, BYTE_SWAP_4}, {4, BYTE_SWAP_4}, {4, BYTE_SWAP_4}, {4, BYTE_SWAP_4}, {4, BYTE_SWAP_4}, {4, BYTE_SWAP_4},
    {8, BYTE_SWAP_4}, {16, BYTE_SWAP_4}, {2, BYTE_SWAP_2}, {2, BYTE_SWAP_2}, {2, BYTE_SWAP_2}, {12, BYTE_SWAP_4},
    {2, BYTE_SWAP_2}, {2, BYTE_SWAP_2}, {2, BYTE_SWAP_2}, {4, BYTE_SWAP_4}};
static_assert(count_of(parameter_types) == MAXIMUM_MAP_ACTION_PARAMETER_TYPE + 1);

// Each descriptor reads as a group, how often its code repeats, the code and the end. A 12-byte
// element is thus three 4-byte swaps.
static constexpr byte_swap_code raw_element[] = {BYTE_SWAP_GROUP, 1, 1, BYTE_SWAP_END};
static constexpr byte_swap_code word_element[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_END};
static constexpr byte_swap_code long_element[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_END};
static constexpr byte_swap_code point2d_element[] = {BYTE_SWAP_GROUP, 2, BYTE_SWAP_4, BYTE_SWAP_END};
static constexpr byte_swap_code point3d_element[] = {BYTE_SWAP_GROUP, 3, BYTE_SWAP_4, BYTE_SWAP_END};
static constexpr byte_swap_code quad_element[] = {BYTE_SWAP_GROUP, 4, BYTE_SWAP_4, BYTE_SWAP_END};

i32 map_action_parameter_element_size(i32 type)
{
    return type >= 0 && type <= MAXIMUM_MAP_ACTION_PARAMETER_TYPE ? parameter_types[type].size : -1;
}

// Chosen by element size alone, which works because types of equal size in the table also swap
// alike. One-byte elements and unknown types both take the raw descriptor, which swaps nothing.
byte_swap_descriptor map_action_parameter_element_descriptor(i32 type)
{
    switch (map_action_parameter_element_size(type)) {
    case 2: return word_element;
    case 4: return long_element;
    case 8: return point2d_element;
    case 12: return point3d_element;
    case 16: return quad_element;
    default: return raw_element;
    }
}

// ---------------------------------------------------------------- block access

static map_action_globals *globals() { return get_map_action_globals(); }

static u8 *block_of(const map_action *action)
{
    return globals()->parameter_buffer + action->parameter_offset;
}

// The header's type must be in range: an unknown type has size -1 and would give a negative
// length. map_action_parameter_area_is_sound refuses such types.
static i32 parameter_data_bytes(const map_action_parameter_header *header)
{
    return padded_parameter_bytes(i32(header->count) * map_action_parameter_element_size(header->type));
}

// Byte position of parameter `ordinal` within the action's block, -1 when none.
static i32 parameter_position(const map_action *action, i16 ordinal)
{
    // Parameters have no index of their own, so the position is found by stepping over the ones
    // before it. The bounds tests cover the headers, including the one returned, but not the
    // elements behind it.
    if (ordinal < 0 || ordinal >= action->parameter_count) return -1;
    const u8 *block = block_of(action);
    i32 position = 0;
    for (i16 n = 0; n < ordinal; n++) {
        if (position + MAP_ACTION_PARAMETER_HEADER_SIZE > action->parameter_bytes) return -1;
        const auto *header = reinterpret_cast<const map_action_parameter_header *>(block + position);
        position += MAP_ACTION_PARAMETER_HEADER_SIZE + parameter_data_bytes(header);
    }
    return position + MAP_ACTION_PARAMETER_HEADER_SIZE <= action->parameter_bytes ? position : -1;
}

// The pointer leads into the shared buffer and holds only until the next resize of any action's
// block. Null when the action, the buffer or the ordinal does not exist.
map_action_parameter_header *get_map_action_parameter_header(i16 action_index, i16 ordinal)
{
    map_action *action = get_map_action(action_index);
    if (!action || !globals() || !globals()->parameter_buffer) return nullptr;
    i32 position = parameter_position(action, ordinal);
    return position < 0 ? nullptr : reinterpret_cast<map_action_parameter_header *>(block_of(action) + position);
}

u8 *map_action_get_parameter_data(const map_action_parameter_reference *reference)
{
    map_action_parameter_header *header = get_map_action_parameter_header(reference->action, reference->ordinal);
    return header ? reinterpret_cast<u8 *>(header) + MAP_ACTION_PARAMETER_HEADER_SIZE : nullptr;
}

// Brings the copied tag, type and count back in line with the header after a write. A reference
// whose parameter can't be found is left as it was.
static void refresh_reference(map_action_parameter_reference *reference)
{
    if (const map_action_parameter_header *header =
            get_map_action_parameter_header(reference->action, reference->ordinal)) {
        reference->tag_code = header->tag_code;
        reference->type = header->type;
        reference->count = i16(header->count);
    }
}

// ---------------------------------------------------------------- iteration

static bool walk_bit(const map_action_parameter_iterator *iterator, i16 index)
{
    // One bit per action, 32 to a word: index 37 is bit 5 of word 1.
    return (iterator->bitmap[index >> 5] >> (index & 31)) & 1;
}

static void set_walk_bit(map_action_parameter_iterator *iterator, i16 index)
{
    iterator->bitmap[index >> 5] |= 1u << (index & 31);
}

// Adds an action to the walk once, so actions that link to each other in a ring can't keep it
// going for ever. Up to the fourth entry the list itself is searched; from then on the bitmap
// answers, and it is not read or cleared in shorter walks.
static void add_to_walk(map_action_parameter_iterator *iterator, i16 index)
{
    if (index < 0 || index >= MAXIMUM_MAP_ACTIONS) return;
    if (iterator->list_count < 4) {
        for (i16 i = 0; i < iterator->list_count; i++)
            if (iterator->list[i] == index) return;
        iterator->list[iterator->list_count++] = index;
        if (iterator->list_count == 4) {
            // The whole bitmap: actions made during a walk may lie past the high index.
            std::memset(iterator->bitmap, 0, sizeof(iterator->bitmap));
            // The first four entries came in without bits, so they must be marked here or a later
            // link would add them again.
            for (i16 i = 0; i < 4; i++) set_walk_bit(iterator, iterator->list[i]);
        }
        return;
    }
    // A full list drops further actions without a sign to the caller.
    if (walk_bit(iterator, index) || iterator->list_count >= MAXIMUM_MAP_ACTION_WALK) return;
    set_walk_bit(iterator, index);
    iterator->list[iterator->list_count++] = index;
}

void initialize_map_action_parameter_iterator(map_action_parameter_iterator *iterator, i16 action, i16 flags,
    tag tag_code, i16 type)
{
    iterator->list_index = 0;
    iterator->ordinal = 0;
    iterator->position = 0;
    iterator->flags = flags;
    iterator->type = type;
    iterator->tag_code = tag_code;
    // The bitmap is left unset until a fourth action joins. When the action doesn't exist the list
    // stays empty and the first step of the walk returns 0.
    iterator->list_count = 0;
    if (get_map_action(action)) iterator->list[iterator->list_count++] = action;
}

// Visits the starting action first and then linked ones in the order they were found, since links
// append to the list being walked. The position is relative to the block, so the walk survives a
// block being moved, but not a resize or removal of a parameter it has already passed in the same
// action.
i32 get_next_map_action_parameter(map_action_parameter_iterator *iterator, map_action_parameter_reference *reference)
{
    if (!globals() || !globals()->parameter_buffer) return 0;
    while (iterator->list_index < iterator->list_count) {
        const i16 action_index = iterator->list[iterator->list_index];
        const map_action *action = get_map_action(action_index);
        // Also steps past an action that has gone since it was put on the list.
        if (!action || iterator->ordinal >= action->parameter_count ||
            iterator->position + MAP_ACTION_PARAMETER_HEADER_SIZE > action->parameter_bytes) {
            iterator->list_index++;
            iterator->ordinal = 0;
            iterator->position = 0;
            continue;
        }
        const u8 *at = block_of(action) + iterator->position;
        const auto *header = reinterpret_cast<const map_action_parameter_header *>(at);
        const i16 ordinal = iterator->ordinal;
        // Advanced before the filters, so that each `continue` below goes on to the next
        // parameter. The ordinal saved above is the one reported.
        iterator->ordinal++;
        iterator->position += MAP_ACTION_PARAMETER_HEADER_SIZE + parameter_data_bytes(header);

        // A link is used up here and not returned, even to a caller asking for its tag, unless
        // PARAMETER_NO_LINKS is set. Its identifiers join the end of the list, so the rest of this
        // action is still read first.
        if (!(iterator->flags & PARAMETER_NO_LINKS) && header->type == parameter_actions &&
            header->tag_code == LINK_TAG) {
            const u8 *data = at + MAP_ACTION_PARAMETER_HEADER_SIZE;
            for (i32 i = 0; i < header->count; i++) {
                u16 identifier;
                std::memcpy(&identifier, data + 2 * i, 2);
                add_to_walk(iterator, find_map_action_by_identifier(identifier));
            }
            continue;
        }
        // A type of -1 and a tag of NONE_TAG each match everything.
        if (iterator->type != -1 && header->type != u16(iterator->type)) continue;
        if (iterator->tag_code != NONE_TAG && header->tag_code != iterator->tag_code) continue;
        // By default an empty parameter counts as missing, so a search goes on to a later or
        // linked one that has elements.
        if (header->count == 0 && !(iterator->flags & PARAMETER_EMPTY_TOO)) continue;
        if (header->count == 1 && (iterator->flags & PARAMETER_SKIP_SINGLE)) continue;
        // Null when the caller only asks whether a match exists.
        if (reference) {
            reference->tag_code = header->tag_code;
            reference->type = header->type;
            reference->count = i16(header->count);
            reference->action = action_index;
            reference->ordinal = ordinal;
        }
        return 1;
    }
    return 0;
}

i32 map_action_find_parameter(map_action_parameter_reference *reference, i16 action, i16 flags, tag tag_code,
    i16 type)
{
    map_action_parameter_iterator iterator;
    initialize_map_action_parameter_iterator(&iterator, action, flags, tag_code, type);
    return get_next_map_action_parameter(&iterator, reference);
}

// The parameter's presence is the flag and its contents don't matter, so an empty one counts.
// Links are followed, so a linked action can supply it.
bool map_action_has_flag(i16 action, tag tag_code, i16 type)
{
    return map_action_find_parameter(nullptr, action, PARAMETER_EMPTY_TOO, tag_code, type) != 0;
}

// Joins the elements of all matching parameters, linked actions included, into one array and
// returns how many were copied. With a maximum of 400 and lists of 300 and 150, the second gives
// only its first 100. A type of -1, which the iterator takes as any type, has no element size and
// returns 0.
i32 map_action_get_parameters(i16 action, tag tag_code, i16 type, void *buffer, i32 maximum)
{
    const i32 size = map_action_parameter_element_size(type);
    if (size < 0 || maximum <= 0) return 0;
    map_action_parameter_iterator iterator;
    map_action_parameter_reference reference;
    initialize_map_action_parameter_iterator(&iterator, action, 0, tag_code, type);
    i32 copied = 0;
    while (copied < maximum && get_next_map_action_parameter(&iterator, &reference)) {
        const i32 take = std::min<i32>(reference.count, maximum - copied);
        std::memcpy(static_cast<u8 *>(buffer) + i64(copied) * size, map_action_get_parameter_data(&reference),
            std::size_t(take) * std::size_t(size));
        copied += take;
    }
    return copied;
}

// The first matching parameter's bytes at element * width, when they lie in its elements.
static const u8 *element_at(i16 action, tag tag_code, i16 type, i32 element, i32 width)
{
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, action, 0, tag_code, type)) return nullptr;
    // The size is that of the parameter found, as the type asked for may be -1.
    const i64 size = map_action_parameter_element_size(reference.type);
    // The width is the caller's and need not equal the element size, so the end is tested in bytes
    // as well. Three 4-byte elements are 12 bytes: width 4 reaches element 2, ending at 12, but
    // width 8 at element 1 would end at 16 and gives null.
    if (element < 0 || element >= reference.count || (i64(element) + 1) * width > reference.count * size)
        return nullptr;
    return map_action_get_parameter_data(&reference) + i64(element) * width;
}

// On failure the value is not touched, so a caller can set its default beforehand. The copy by
// bytes makes no demand on the alignment of the data.
template <typename value_type> static i32 get_value(i16 action, tag tag_code, i16 type, value_type *value, i32 element)
{
    const u8 *at = element_at(action, tag_code, type, element, i32(sizeof(value_type)));
    if (!at) return 0;
    std::memcpy(value, at, sizeof(value_type));
    return 1;
}

i32 map_action_get_i8(i16 a, tag t, i16 type, i8 *value, i32 e) { return get_value(a, t, type, value, e); }
i32 map_action_get_i16(i16 a, tag t, i16 type, i16 *value, i32 e) { return get_value(a, t, type, value, e); }
i32 map_action_get_i32(i16 a, tag t, i16 type, i32 *value, i32 e) { return get_value(a, t, type, value, e); }
i32 map_action_get_point2d(i16 a, tag t, world_point2d *point, i32 e)
{
    return get_value(a, t, parameter_points2d, point, e);
}

// Returns a pointer into the shared buffer, not a copy, so it must be used before any parameter is
// resized. An empty parameter is passed over, and on null the count is not written.
const u8 *map_action_get_bytes(i16 action, tag tag_code, i16 *count)
{
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, action, 0, tag_code, parameter_bytes)) return nullptr;
    if (count) *count = reference.count;
    return map_action_get_parameter_data(&reference);
}

// Takes the parameter only when its length is exactly the one asked for, and looks at this action
// alone, at its first match. Empty ones are let through so that a length of 0 can succeed.
i32 map_action_get_fixed_bytes(i16 action, tag tag_code, i32 length, void *buffer)
{
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, action, PARAMETER_NO_LINKS | PARAMETER_EMPTY_TOO, tag_code,
            parameter_bytes) ||
        reference.count != length)
        return 0;
    if (length > 0) std::memcpy(buffer, map_action_get_parameter_data(&reference), std::size_t(length));
    return 1;
}

static i16 object_by_identifier(u16 identifier)
{
    // Scenery keeps its marker's number (below IDENTIFIER_BASE): only 0 names nothing.
    if (identifier == 0 || !object_data_array.identifier_table || object_data_array.high_index < 0) return -1;
    // The table is entered by the low 15 bits, so 0x0005 and 0x8005 share entry 5. The whole
    // identifier is therefore passed on with the index before it is accepted.
    const u16 index = object_data_array.identifier_table[identifier & 0x7FFF];
    if (index == UNUSED_IDENTIFIER_ENTRY) return -1;
    return get_object_checked(i16(index), identifier) ? i16(index) : -1;
}

// Fills indices with object indices, units first, then objects, then scenery; a tag of NONE_TAG
// leaves its list out. The array needs room for MAXIMUM_MAP_ACTION_OBJECT_LIST entries, where the
// gathering stops. Identifiers that lead to no object are dropped, and one named twice appears
// twice.
i32 map_action_get_object_list(i16 action, tag unit_tag, tag object_tag, tag scenery_tag, i16 *indices)
{
    // Read in pieces so the lists need no more than this small stack.
    constexpr i32 chunk = 64;
    i32 count = 0;
    map_action_parameter_iterator iterator;
    map_action_parameter_reference reference;
    const tag tags[3] = {unit_tag, object_tag, scenery_tag};
    const i16 types[3] = {parameter_units, parameter_objects, parameter_scenery_objects};
    for (i32 list = 0; list < 3; list++) {
        if (tags[list] == NONE_TAG) continue;
        initialize_map_action_parameter_iterator(&iterator, action, 0, tags[list], types[list]);
        while (count < MAXIMUM_MAP_ACTION_OBJECT_LIST && get_next_map_action_parameter(&iterator, &reference)) {
            for (i32 start = 0; start < reference.count && count < MAXIMUM_MAP_ACTION_OBJECT_LIST; start += chunk) {
                u16 identifiers[chunk];
                // A list of 150 is read as 64, 64 and 22.
                const i32 take = std::min(chunk, reference.count - start);
                std::memcpy(identifiers, map_action_get_parameter_data(&reference) + 2 * start, std::size_t(2 * take));
                for (i32 i = 0; i < take && count < MAXIMUM_MAP_ACTION_OBJECT_LIST; i++) {
                    i16 object = -1;
                    if (list == 0) {
                        i16 unit;
                        // Resolved singly, so one that fails costs only itself. A unit is then
                        // reported by the object that is its body, not by its own index.
                        if (monster_identifiers_to_indices(&identifiers[i], &unit, 1) == 1) {
                            const monster_data *monster = get_monster(unit);
                            if (monster && monster->object >= 0 && monster->object < object_data_array.maximum &&
                                get_object(monster->object))
                                object = monster->object;
                        }
                    } else {
                        // Scenery is stored without the bias that its objects' identifiers carry,
                        // so it is added here, and the sum is cut to 16 bits.
                        const u16 identifier =
                            list == 1 ? identifiers[i] : u16(identifiers[i] + SCENERY_OBJECT_IDENTIFIER_BIAS);
                        object = object_by_identifier(identifier);
                    }
                    if (object >= 0) indices[count++] = object;
                }
            }
        }
    }
    return count;
}

// ---------------------------------------------------------------- writes

i32 resize_map_action_parameters(i16 action_index, i32 new_size)
{
    map_action_globals *g = globals();
    map_action *action = get_map_action(action_index);
    if (!action || !g || !g->parameter_buffer) return 0;
    const i32 old_size = action->parameter_bytes;
    // The whole new size is counted on top of the used bytes, without crediting the old block:
    // with 1000 used, a block going from 200 to 300 needs a buffer larger than 1300, though it
    // ends at 1100. Callers that must not fail halfway repeat this test first.
    if (new_size < 0 || new_size > MAXIMUM_MAP_ACTION_BLOCK_BYTES || i64(g->used_bytes) + new_size >= g->buffer_size) {
        debug_trace("adjust parameters #%d==>#%d failed", old_size, new_size);
        return 0;
    }
    const i32 old_offset = action->parameter_offset;
    // Move the block to the end of the used area in place, so that it may
    // then grow without overlapping another block.
    u8 *buffer = g->parameter_buffer;
    // For a block of 40 at offset 100 with 300 used, bytes 140 to 299 slide down to 100 and the
    // block lands at 260. The offsets of the other actions must follow: those from 140 up drop by
    // 40.
    std::rotate(buffer + old_offset, buffer + old_offset + old_size, buffer + g->used_bytes);
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        map_action *other = get_map_action(i);
        if (!other || i == action_index) continue;
        if (other->parameter_offset >= old_offset + old_size) other->parameter_offset -= old_size;
        else if (other->parameter_offset > old_offset) other->parameter_offset = old_offset;  // an empty block
    }
    // Uses the old total and the old size, so it must come before used_bytes is changed.
    action->parameter_offset = g->used_bytes - old_size;
    action->parameter_bytes = i16(new_size);
    g->used_bytes += new_size - old_size;
    // Growth starts as zeroes. Shrinking simply cuts bytes off the block's end, so whatever must
    // be kept has to be moved forward beforehand.
    if (new_size > old_size) std::memset(buffer + action->parameter_offset + old_size, 0, std::size_t(new_size - old_size));
    return 1;
}

// Gives one parameter a new element count and shifts the parameters behind it. A count of 0 keeps
// a bare header, while -1 removes the header too and lowers the ordinals that follow. New elements
// are zero, and on failure nothing has changed.
i32 resize_map_action_parameter(i16 action_index, i16 ordinal, i32 count)
{
    map_action *action = get_map_action(action_index);
    if (!action) return 0;
    const i32 position = parameter_position(action, ordinal);
    if (position < 0 || count < -1 || count > MAXIMUM_MAP_ACTION_PARAMETER_ELEMENTS) return 0;
    auto *header = reinterpret_cast<map_action_parameter_header *>(block_of(action) + position);
    const i32 size = map_action_parameter_element_size(header->type);
    const i32 old_size = MAP_ACTION_PARAMETER_HEADER_SIZE + parameter_data_bytes(header);
    const i32 new_size = count < 0 ? 0 : MAP_ACTION_PARAMETER_HEADER_SIZE + padded_parameter_bytes(count * size);
    const i32 old_block = action->parameter_bytes, new_block = old_block - old_size + new_size;
    // The bytes behind this parameter. In a block of 60, a parameter of 12 at position 20 leaves a
    // tail of 28; growing it to 20 makes the block 68 and moves the tail from 32 to 40.
    const i32 tail = old_block - position - old_size;
    // Growing makes room first and then shifts the tail. Shrinking has to shift first, because the
    // block resize cuts off its end, where the tail still lies.
    if (new_size > old_size) {
        if (!resize_map_action_parameters(action_index, new_block)) return 0;
        // The resize moved the block, so its address is taken again.
        u8 *at = block_of(action) + position;
        std::memmove(at + new_size, at + old_size, std::size_t(tail));
        std::memset(at + old_size, 0, std::size_t(new_size - old_size));
    } else {
        // The same buffer test that the block resize makes, made early: once the tail has been
        // moved over the old elements, a refusal would leave the block broken.
        if (i64(globals()->used_bytes) + new_block >= globals()->buffer_size) {
            debug_trace("adjust parameters #%d==>#%d failed", old_block, new_block);
            return 0;
        }
        u8 *at = block_of(action) + position;
        std::memmove(at + new_size, at + old_size, std::size_t(tail));
        resize_map_action_parameters(action_index, new_block);
    }
    if (count < 0) {
        action->parameter_count--;
    } else {
        // The earlier header pointer is stale after the resize. The count is written last, since
        // the old size was worked out from it.
        header = reinterpret_cast<map_action_parameter_header *>(block_of(action) + position);
        header->count = u16(count);
    }
    return 1;
}

// Appends an empty parameter at the end of the block and, if asked, returns a reference to it. It
// doesn't look for an existing one of the same tag and type; map_action_set_parameter is the call
// that replaces.
i32 map_action_add_parameter(map_action_parameter_reference *reference, i16 action_index, tag tag_code, i16 type)
{
    map_action *action = get_map_action(action_index);
    // The limit keeps the 16-bit parameter count from overflowing.
    if (!action || map_action_parameter_element_size(type) < 0 || action->parameter_count >= 32767) return 0;
    if (!resize_map_action_parameters(action_index, action->parameter_bytes + MAP_ACTION_PARAMETER_HEADER_SIZE))
        return 0;
    auto *header = reinterpret_cast<map_action_parameter_header *>(
        block_of(action) + action->parameter_bytes - MAP_ACTION_PARAMETER_HEADER_SIZE);
    header->type = u16(type);
    header->count = 0;
    header->tag_code = tag_code;
    const i16 ordinal = action->parameter_count++;
    if (reference) *reference = {tag_code, u16(type), 0, action_index, ordinal};
    return 1;
}

// Later parameters of the action move down one ordinal, so this reference then names the one that
// followed, if there was one, and references to later ones are off by one.
void map_action_delete_parameter(map_action_parameter_reference *reference)
{
    resize_map_action_parameter(reference->action, reference->ordinal, -1);
}

// Copies count elements and zeroes the padding behind them.
static void write_elements(map_action_parameter_reference *reference, i32 first, i32 count, const void *data)
{
    // Expects the parameter to exist and to have been resized already: the header's count decides
    // where the padding begins. Null data writes zeroes.
    const map_action_parameter_header *header = get_map_action_parameter_header(reference->action, reference->ordinal);
    const i32 size = map_action_parameter_element_size(header->type);
    u8 *elements = map_action_get_parameter_data(reference);
    if (data) std::memcpy(elements + first * size, data, std::size_t(count) * std::size_t(size));
    else std::memset(elements + first * size, 0, std::size_t(count) * std::size_t(size));
    const i32 used = i32(header->count) * size;
    std::memset(elements + used, 0, std::size_t(padded_parameter_bytes(used) - used));
}

// Replaces all the elements, or zeroes them when data is null. The resize comes before the copy
// and moves blocks, so data must not point into the parameter buffer.
i32 map_action_set_parameter_count(map_action_parameter_reference *reference, i32 count, const void *data)
{
    if (count < 0 || !resize_map_action_parameter(reference->action, reference->ordinal, count)) return 0;
    write_elements(reference, 0, count, data);
    refresh_reference(reference);
    return 1;
}

i32 map_action_append_elements(map_action_parameter_reference *reference, i32 count, const void *data)
{
    const map_action_parameter_header *header = get_map_action_parameter_header(reference->action, reference->ordinal);
    if (!header || count < 0) return 0;
    // Read before the resize, which makes the header pointer stale. It is also the first index
    // written: adding 2 to 3 elements resizes to 5 and fills 3 and 4.
    const i32 old_count = header->count;
    if (!resize_map_action_parameter(reference->action, reference->ordinal, old_count + count)) return 0;
    write_elements(reference, old_count, count, data);
    refresh_reference(reference);
    return 1;
}

i32 map_action_copy_parameter(const map_action_parameter_reference *source, map_action_parameter_reference *destination)
{
    const map_action_parameter_header *from = get_map_action_parameter_header(source->action, source->ordinal);
    const map_action_parameter_header *to = get_map_action_parameter_header(destination->action, destination->ordinal);
    // Elements are copied as raw bytes, so both sides must have the same type.
    if (!from || !to || from->type != to->type) return 0;
    const i32 count = from->count;
    if (!resize_map_action_parameter(destination->action, destination->ordinal, count)) return 0;
    // The resize may have moved either block: find the source again.
    write_elements(destination, 0, count, map_action_get_parameter_data(source));
    refresh_reference(destination);
    return 1;
}

// Leaves the action with one parameter of this tag and type in place of any it had. The room
// needed is worked out first, then the old ones are removed and the new one is added at the
// block's end, so its ordinal may change. Linked actions are not touched.
i32 map_action_set_parameter(i16 action_index, tag tag_code, i16 type, i32 count, const void *data)
{
    map_action *action = get_map_action(action_index);
    const i32 size = map_action_parameter_element_size(type);
    map_action_globals *g = globals();
    if (!action || size < 0 || count < 0 || count > MAXIMUM_MAP_ACTION_PARAMETER_ELEMENTS || !g) return 0;

    // Walk the steps as they will be taken, so that a buffer too full for the
    // new parameter leaves the old one in place.
    i64 used = g->used_bytes, block = action->parameter_bytes;
    const u8 *base = block_of(action);
    i32 position = 0;
    for (i16 n = 0; n < action->parameter_count && position + MAP_ACTION_PARAMETER_HEADER_SIZE <= action->parameter_bytes; n++) {
        const auto *header = reinterpret_cast<const map_action_parameter_header *>(base + position);
        const i32 bytes = MAP_ACTION_PARAMETER_HEADER_SIZE + parameter_data_bytes(header);
        if (header->tag_code == tag_code && header->type == u16(type)) {
            // Mirrors the test made when a parameter is removed: the used bytes before the removal
            // plus the block after it must stay below the buffer size.
            if (used + block - bytes >= g->buffer_size) return 0;
            used -= bytes;
            block -= bytes;
        }
        position += bytes;
    }
    // Null data gives a bare header whatever the count is.
    const i64 data_bytes = data && count >= 1 ? padded_parameter_bytes(count * size) : 0;
    // Two steps are tested, adding the header and then growing it by the data, each counting the
    // whole block on top of the used bytes. With 1000 used, a block of 200, 40 bytes of data and a
    // header of H, the buffer must exceed 1240 + 2H.
    if (used + block + MAP_ACTION_PARAMETER_HEADER_SIZE >= g->buffer_size ||
        block + MAP_ACTION_PARAMETER_HEADER_SIZE + data_bytes > MAXIMUM_MAP_ACTION_BLOCK_BYTES ||
        (data_bytes && used + MAP_ACTION_PARAMETER_HEADER_SIZE + block + MAP_ACTION_PARAMETER_HEADER_SIZE + data_bytes >=
                           g->buffer_size))
        return 0;

    // After a removal n stays, because the next parameter has moved into that ordinal.
    for (i16 n = 0; n < action->parameter_count;) {
        const map_action_parameter_header *header = get_map_action_parameter_header(action_index, n);
        if (header && header->tag_code == tag_code && header->type == u16(type)) {
            resize_map_action_parameter(action_index, n, -1);
        } else {
            n++;
        }
    }
    map_action_parameter_reference reference;
    if (!map_action_add_parameter(&reference, action_index, tag_code, type)) return 0;
    if (data && count >= 1) return map_action_set_parameter_count(&reference, count, data);
    return 1;
}

// ---------------------------------------------------------------- loading

bool map_action_parameter_area_is_sound(const u8 *area, i32 size, bool big_endian)
{
    i64 position = 0;
    while (position < size) {
        if (position + MAP_ACTION_PARAMETER_HEADER_SIZE > size) return false;
        map_action_parameter_header header;
        // Swapped in a copy, so the area keeps its byte order and its elements are still to be
        // swapped by the caller when it is big-endian.
        std::memcpy(&header, area + position, sizeof(header));
        if (big_endian) byte_swap_data("map action parameter header", &header, sizeof(header), 1,
            map_action_parameter_header_descriptor);
        const i32 element = map_action_parameter_element_size(header.type);
        // Without this a size of -1 could move the position backwards, and the walk might not end.
        if (element < 0) return false;
        position += MAP_ACTION_PARAMETER_HEADER_SIZE + padded_parameter_bytes(i32(header.count) * element);
    }
    return position == size;
}
