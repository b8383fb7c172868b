// Fixed-capacity tables of per-map records. Every element starts with a
// 16-bit identifier: 0 marks a free slot, live identifiers run 0x8000..0xFFFF.
// Elements are named by index, and by index plus identifier where a stale
// reference must be caught.
#pragma once

#include <cassert>
#include <cstring>

#include "platform/basic_types.h"

typedef i16 data_identifier;

constexpr u16 IDENTIFIER_BASE = 0x8000;
constexpr i32 DATA_ARRAY_NAME_SIZE = 16;  // at most 15 characters and a NUL
constexpr i32 DATA_IDENTIFIER_TABLE_ENTRIES = 32768;
constexpr u16 UNUSED_IDENTIFIER_ENTRY = 0xFFFF;

// Declared statically by its owner, e.g.
//   data_array monster_data_array = {"monster", 400, sizeof(monster_data), 0};
// The rest starts unallocated (high index -1).
struct data_array {
    char name[DATA_ARRAY_NAME_SIZE];
    i16 maximum;
    i16 element_size;
    i16 globals_size;
    i16 first_free_hint = 0;   // no free slot lies below this index
    i16 high_index = -1;       // one past the highest used slot; -1 while invalid
    i16 count = 0;
    i16 next_identifier = 0;
    void *elements = nullptr;
    void *globals = nullptr;
    u16 *identifier_table = nullptr;  // element index by identifier & 0x7FFF
    // Every slot from here up has held no identifier since the last clear,
    // so a new map clears only the slots the last one used.
    i16 used_extent = 0;
    // Entries of the identifier table outside these bounds read unused; a new
    // map resets only what the last one entered.
    u16 table_low = 0, table_high = DATA_IDENTIFIER_TABLE_ENTRIES;
};

void allocate_data_array(data_array *array);
void allocate_data_array_with_identifiers(data_array *array);
void make_data_array_valid(data_array *array);
void make_data_array_invalid(data_array *array);

// Index of a fresh zeroed element carrying a new identifier, or -1 when full.
i16 new_data_array_element(data_array *array);
i16 new_data_array_element_at(data_array *array, i16 index);
void delete_data_array_element(data_array *array, i16 index);

// Indices are not range-checked: callers pass 0 <= index < maximum and check
// indices that come from files or peers themselves.
// Inline: the simulation asks for elements many times per unit and tick.
inline u8 *data_array_slot_address(const data_array *array, i32 index)
{
    assert(array->elements);
    assert(index >= 0 && index < array->maximum);
    return static_cast<u8 *>(array->elements) + index * array->element_size;
}

inline u16 data_array_slot_identifier(const data_array *array, i32 index)
{
    u16 identifier;
    std::memcpy(&identifier, data_array_slot_address(array, index), sizeof(identifier));
    return identifier;
}

inline void *get_data_array_element(const data_array *array, i16 index)
{
    u8 *slot = data_array_slot_address(array, index);
    return data_array_slot_identifier(array, index) != 0 ? slot : nullptr;
}

inline void *get_data_array_slot(const data_array *array, i16 index) { return data_array_slot_address(array, index); }

inline void *get_data_array_element_by_identifier(const data_array *array, i16 index, data_identifier identifier)
{
    u16 held = data_array_slot_identifier(array, index);
    return held != 0 && held == u16(identifier) ? data_array_slot_address(array, index) : nullptr;
}

void set_data_array_element_identifier(data_array *array, i16 index, data_identifier identifier);
void trim_data_array_high_index(data_array *array);
// Recomputes the high index, count and hint from the slots (and the
// identifier table, when there is one), e.g. after the elements were restored.
void recount_data_array(data_array *array);
void add_data_array_elements(data_array *array, const void *packed_elements, i32 count);
void *get_data_array_globals(const data_array *array);
data_identifier next_data_array_identifier(data_array *array);
void rebuild_data_array_identifier_table(data_array *array);

// One block: this header, then the elements. A handle is index | identifier << 16;
// index 0xFFFF means none, identifier 0 matches whatever the slot holds.
constexpr u32 NONE_HANDLE = 0xFFFFFFFFu;
constexpr tag HANDLE_ARRAY_SIGNATURE = 'd@t@';

struct handle_array {
    const char *name;
    i16 maximum;
    i16 element_size;
    u8 valid;
    tag signature;
    i16 first_free_hint;
    i16 high_index;
    i16 count;
    u16 next_identifier;
    i16 used_extent;  // no slot from here up has held an identifier since the last clear
    u8 *elements;
};

constexpr u16 handle_index(u32 h) { return u16(h & 0xFFFF); }
constexpr u16 handle_identifier(u32 h) { return u16(h >> 16); }
constexpr u32 make_handle(u16 index, u16 identifier) { return u32(index) | (u32(identifier) << 16); }

// NULL when the block cannot be allocated. The block is freed with dispose_pointer.
handle_array *new_handle_array(const char *name, i16 maximum, i16 element_size);
void make_handle_array_valid(handle_array *array);
void clear_handle_array(handle_array *array);
// The new element's handle, or NONE_HANDLE when full.
u32 new_handle_array_element(handle_array *array);
void delete_handle_array_element(handle_array *array, u32 h);
void *get_handle_array_element(const handle_array *array, u32 h);
void *get_handle_array_element_fast(const handle_array *array, u32 h);
// Moves the used elements to the front in index order; earlier handles go stale.
void compact_handle_array(handle_array *array);
