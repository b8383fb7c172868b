/*
 * Hands out slots in fixed-capacity blocks and keeps the bookkeeping that makes finding a free
 * slot and catching stale references cheap. A data_array is allocated, then made valid, and only
 * then takes elements; each new one passes through claim_slot, which zeroes it, draws an
 * identifier and updates the count, the high index and the identifier table if there is one. The
 * first free hint, high index and used extent are bounds that let searches and clears skip slots,
 * so code that writes slots directly must call recount_data_array afterwards. Handle arrays follow
 * the same scheme in a single block, with index and identifier packed into one u32 and no
 * identifier table.
 */
#include "foundation/data_arrays.h"

#include <cassert>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/system.h"

// Writing 0 does not lower used_extent: it bounds the slots touched since the last clear, not
// those in use now. With an extent of 5, an identifier written to slot 9 raises it to 10.
static void set_slot_identifier(data_array *array, i32 index, u16 identifier)
{
    std::memcpy(data_array_slot_address(array, index), &identifier, sizeof(identifier));
    if (identifier != 0 && index >= array->used_extent)
        array->used_extent = i16(index + 1);
}

// Tests the generated range, not whether a slot is in use: a slot may also hold a lower non-zero
// identifier given through set_data_array_element_identifier.
static bool identifier_is_live(u16 identifier)
{
    return identifier >= IDENTIFIER_BASE;
}

// Steps an identifier on, wrapping from 0xFFFF back to 0x8000 (never to 0,
// the free marker).
static u16 following_identifier(u16 identifier)
{
    u16 next = u16(identifier + 1);
    return next < IDENTIFIER_BASE ? IDENTIFIER_BASE : next;
}

// Dropping bit 15 maps 0x8000..0xFFFF onto entries 0..32767, so 0x83E8 and 1000 share entry 1000.
static u16 *identifier_entry(data_array *array, u16 identifier)
{
    return &array->identifier_table[identifier & 0x7FFF];
}

// Every entry that names an element is written here, so that the bounds of
// the entries in use stay true.
static void enter_identifier(data_array *array, u16 identifier, u16 index)
{
    u16 entry = u16(identifier & 0x7FFF);
    array->identifier_table[entry] = index;
    if (entry < array->table_low)
        array->table_low = entry;
    if (entry >= array->table_high)
        array->table_high = u16(entry + 1);
}

// The range must cover every entry in use, or a stale one survives the reset. The bounds are left
// crossed (low 32768, high 0) so that the next entry sets both: entering 5 gives low 5 and high 6.
static void clear_identifier_entries(data_array *array, i32 low, i32 high)
{
    for (i32 i = low; i < high; i++)
        array->identifier_table[i] = UNUSED_IDENTIFIER_ENTRY;
    array->table_low = u16(DATA_IDENTIFIER_TABLE_ENTRIES);
    array->table_high = 0;
}

void allocate_data_array(data_array *array)
{
    // An element needs at least the room for its own identifier.
    assert(array->maximum > 0 && array->element_size >= i16(sizeof(data_identifier)));
    assert(array->globals_size >= 0);

    // Two positive i16 factors cannot overflow here: 32767 * 32767 is 1073676289.
    i32 bytes = i32(array->maximum) * array->element_size;
    array->elements = allocate_pointer(std::size_t(bytes));
    if (!array->elements)
        report_error(error_out_of_memory, "data", __LINE__, "couldn't allocate #%d bytes for %s data array.",
            bytes, array->name);

    array->globals = nullptr;
    if (array->globals_size != 0) {
        array->globals = allocate_pointer(std::size_t(array->globals_size));
        if (!array->globals)
            report_error(error_out_of_memory, "data", __LINE__, "couldn't allocate #%d bytes for %s globals.",
                i32(array->globals_size), array->name);
    }

    // Allocated but not yet valid: adding elements asserts until make_data_array_valid sets this
    // to 0.
    array->high_index = -1;
    array->identifier_table = nullptr;
    // Fresh blocks are zeroed: no slot holds an identifier yet.
    array->used_extent = 0;
}

void allocate_data_array_with_identifiers(data_array *array)
{
    allocate_data_array(array);

    i32 bytes = DATA_IDENTIFIER_TABLE_ENTRIES * i32(sizeof(u16));
    array->identifier_table = static_cast<u16 *>(allocate_pointer(std::size_t(bytes)));
    // Zero is no unused entry: the first clear covers the whole table.
    array->table_low = 0;
    array->table_high = u16(DATA_IDENTIFIER_TABLE_ENTRIES);
    if (!array->identifier_table)
        report_error(error_out_of_memory, "data", __LINE__, "couldn't allocate #%d bytes for %s identifier table.",
            bytes, array->name);
}

void make_data_array_valid(data_array *array)
{
    if (!array->elements)
        return;

    array->first_free_hint = 0;
    array->high_index = 0;
    array->count = 0;
    array->next_identifier = data_identifier(IDENTIFIER_BASE);
    // The big arrays hold thousands of slots a map rarely reaches; each
    // cleared slot costs a cache line.
    for (i32 index = 0; index < array->used_extent; index++)
        set_slot_identifier(array, index, 0);
    // Reset only after the loop above, which uses it as its bound.
    array->used_extent = 0;
    if (array->identifier_table)
        clear_identifier_entries(array, array->table_low, array->table_high);
}

// Only the high index changes. The slots and used_extent stay, so the next make_data_array_valid
// still knows what to clear.
void make_data_array_invalid(data_array *array)
{
    if (array->elements)
        array->high_index = -1;
}

// Each call moves next_identifier past the value it returns, even if the caller drops the result.
data_identifier next_data_array_identifier(data_array *array)
{
    // With a table, identifiers still in use are skipped; the maximum is below
    // 32768 so a free one always exists. Without one they simply repeat.
    u16 identifier;
    do {
        identifier = u16(array->next_identifier);
        // A value below the live range, such as the initial 0, starts again at 0x8000.
        if (!identifier_is_live(identifier))
            identifier = IDENTIFIER_BASE;
        array->next_identifier = data_identifier(following_identifier(identifier));
    } while (array->identifier_table && *identifier_entry(array, identifier) != UNUSED_IDENTIFIER_ENTRY);
    return data_identifier(identifier);
}

// Zeroes a free slot and makes it a used element with a fresh identifier.
static void claim_slot(data_array *array, i32 index)
{
    std::memset(data_array_slot_address(array, index), 0, std::size_t(array->element_size));
    u16 identifier = u16(next_data_array_identifier(array));
    set_slot_identifier(array, index, identifier);
    if (array->identifier_table)
        enter_identifier(array, identifier, u16(index));
    array->count++;
    // The high index is one past the top element: claiming slot 7 while it stands at 5 raises it
    // to 8.
    if (index >= array->high_index)
        array->high_index = i16(index + 1);
}

// Takes the lowest free slot. No free slot lies below the hint, so the search can start there; a
// full array is left unchanged.
i16 new_data_array_element(data_array *array)
{
    assert(array->high_index >= 0);

    i32 index = array->first_free_hint;
    while (index < array->maximum && data_array_slot_identifier(array, index) != 0)
        index++;
    if (index >= array->maximum)
        return -1;

    claim_slot(array, index);
    // Every slot below this one was found in use and this one now is too, so the next search may
    // start after it. The slot the hint names may itself be in use.
    array->first_free_hint = i16(index + 1);
    return i16(index);
}

// The index is only a wish: if that slot is in use the element goes to the first free one instead.
// Callers must use the returned index, which may be -1.
i16 new_data_array_element_at(data_array *array, i16 index)
{
    assert(array->high_index >= 0);

    if (data_array_slot_identifier(array, index) != 0)
        return new_data_array_element(array);

    claim_slot(array, index);
    // Claiming a slot above the hint leaves the hint true. Claiming the hinted slot moves it on
    // past used neighbours: with hint 3 and slots 4 and 5 in use, it becomes 6.
    if (array->first_free_hint == index) {
        i32 hint = index;
        while (hint < array->maximum && data_array_slot_identifier(array, hint) != 0)
            hint++;
        array->first_free_hint = i16(hint);
    }
    return index;
}

void delete_data_array_element(data_array *array, i16 index)
{
    // Read before the slot is cleared, since the table entry can only be found through it.
    u16 identifier = data_array_slot_identifier(array, index);
    // Deleting a free slot would drop the count below the truth and clear the
    // table entry of identifier 0x8000.
    assert(identifier != 0);
    if (identifier == 0)
        return;

    // The entry is released only while it names this slot, because two identifiers that differ in
    // bit 15 share it.
    if (array->identifier_table && *identifier_entry(array, identifier) == u16(index))
        *identifier_entry(array, identifier) = UNUSED_IDENTIFIER_ENTRY;
    set_slot_identifier(array, index, 0);
    if (index < array->first_free_hint)
        array->first_free_hint = index;
    // Only deleting the top element can lower the high index. With slots 0, 2 and 6 in use,
    // deleting 6 steps down over the free slots and takes it from 7 to 3.
    if (index + 1 == array->high_index) {
        i32 high = index;
        while (high > 0 && data_array_slot_identifier(array, high - 1) == 0)
            high--;
        array->high_index = i16(high);
    }
    array->count--;
}

// Changes the identifier of an element already in use. The count and high index are not touched,
// so marking a free slot this way would need recount_data_array afterwards.
void set_data_array_element_identifier(data_array *array, i16 index, data_identifier identifier)
{
    u16 wanted = u16(identifier);
    if (wanted == 0)
        return;
    // Any non-zero identifier may be given: units keep their marker's number
    // (from 1000). The table is shared by identifiers that differ only in bit
    // 15, so a taken entry gives a fresh identifier instead.
    if (array->identifier_table) {
        u16 entry = *identifier_entry(array, wanted);
        // An entry that already names this slot does not count as taken, so an element may be
        // given its own number again.
        if (entry != UNUSED_IDENTIFIER_ENTRY && entry != u16(index))
            wanted = u16(next_data_array_identifier(array));
    } else {
        for (i32 other = 0; other < array->high_index; other++) {
            if (other != index && data_array_slot_identifier(array, other) == wanted)
                wanted = u16(next_data_array_identifier(array));
        }
    }

    if (array->identifier_table) {
        // The old entry must be released before the new one is entered. When 1000 is replaced by
        // 0x83E8 both use entry 1000, and the other order would erase what was just written.
        u16 old = data_array_slot_identifier(array, index);
        if (old != 0 && *identifier_entry(array, old) == u16(index))
            *identifier_entry(array, old) = UNUSED_IDENTIFIER_ENTRY;
        enter_identifier(array, wanted, u16(index));
    }

    set_slot_identifier(array, index, wanted);
    // If the number just given is the one due next, step past it so that the next new element does
    // not repeat it. The result is dropped on purpose.
    if (wanted == u16(array->next_identifier))
        next_data_array_identifier(array);
}

// An invalid array keeps its -1, as the loop runs only for a positive high index.
void trim_data_array_high_index(data_array *array)
{
    i32 high = array->high_index;
    while (high > 0 && data_array_slot_identifier(array, high - 1) == 0)
        high--;
    array->high_index = i16(high);
}

// Reads only slots below high_index, so that must be right first. If two slots share an entry, the
// higher index ends up in it.
void rebuild_data_array_identifier_table(data_array *array)
{
    if (!array->identifier_table)
        return;

    clear_identifier_entries(array, 0, DATA_IDENTIFIER_TABLE_ENTRIES);
    for (i32 index = 0; index < array->high_index; index++) {
        u16 identifier = data_array_slot_identifier(array, index);
        if (identifier != 0)
            enter_identifier(array, identifier, u16(index));
    }
    // New identifiers resume at the lowest unused entry: with entries 0 and 1 taken and 2 unused,
    // the next is 0x8002.
    i32 lowest = 0;
    while (lowest < DATA_IDENTIFIER_TABLE_ENTRIES && array->identifier_table[lowest] != UNUSED_IDENTIFIER_ENTRY)
        lowest++;
    array->next_identifier = data_identifier(u16(IDENTIFIER_BASE + lowest));
}

void recount_data_array(data_array *array)
{
    i32 high = 0;
    i32 count = 0;
    // The maximum doubles as "no free slot seen yet". A full array keeps it as its hint, and
    // new_data_array_element then returns -1 at once.
    i32 hint = array->maximum;
    for (i32 index = 0; index < array->maximum; index++) {
        if (data_array_slot_identifier(array, index) != 0) {
            high = index + 1;
            count++;
        } else if (hint == array->maximum) {
            hint = index;
        }
    }
    array->high_index = i16(high);
    array->count = i16(count);
    array->first_free_hint = i16(hint);
    // The slots may have been written whole, past the reach of the setters.
    if (high > array->used_extent)
        array->used_extent = i16(high);
    // Must come last, because the rebuild scans up to the high index set above.
    rebuild_data_array_identifier_table(array);
}

// Puts each packed record, element_size bytes long, into the first free slot and tries to keep the
// identifier it carries. When the array fills up the remaining records are dropped and those
// already added stay.
void add_data_array_elements(data_array *array, const void *packed_elements, i32 count)
{
    const u8 *packed = static_cast<const u8 *>(packed_elements);
    for (i32 i = 0; i < count; i++) {
        i16 index = new_data_array_element(array);
        if (index < 0)
            break;

        // Saved now because the copy below overwrites the slot's identifier along with everything
        // else.
        u16 fresh = data_array_slot_identifier(array, index);
        std::memcpy(data_array_slot_address(array, index), packed, std::size_t(array->element_size));
        packed += array->element_size;

        // A copied 0 would leave a counted element marked free; a copy of an
        // identifier that another element holds would hide one of the two
        // from the table. Either keeps its fresh identifier.
        u16 copied = data_array_slot_identifier(array, index);
        bool taken = array->identifier_table && *identifier_entry(array, copied) != UNUSED_IDENTIFIER_ENTRY &&
            *identifier_entry(array, copied) != u16(index);
        if (!identifier_is_live(copied) || taken) {
            set_slot_identifier(array, index, fresh);
            continue;
        }
        // Live identifiers are negative as i16 but keep their order, from -32768 to -1. A copied
        // 0x8005 with 0x8003 due next moves the next one to 0x8006.
        if (data_identifier(copied) >= array->next_identifier)
            array->next_identifier = data_identifier(following_identifier(copied));
        // Keep the table true as we go, so later fresh identifiers skip copied ones.
        if (array->identifier_table) {
            // Release first, then enter: if the copied identifier equals the fresh one, the other
            // order would erase the entry just made.
            if (*identifier_entry(array, fresh) == u16(index))
                *identifier_entry(array, fresh) = UNUSED_IDENTIFIER_ENTRY;
            enter_identifier(array, copied, u16(index));
        }
    }
    rebuild_data_array_identifier_table(array);
}

void *get_data_array_globals(const data_array *array)
{
    return array->globals;
}

// Handle arrays.

static u8 *handle_slot(const handle_array *array, i32 index)
{
    assert(index >= 0 && index < array->maximum);
    return array->elements + index * array->element_size;
}

static u16 handle_slot_identifier(const handle_array *array, i32 index)
{
    u16 identifier;
    std::memcpy(&identifier, handle_slot(array, index), sizeof(identifier));
    return identifier;
}

handle_array *new_handle_array(const char *name, i16 maximum, i16 element_size)
{
    assert(maximum > 0 && element_size >= i16(sizeof(u16)));

    // The header is bigger than its stored 28 bytes once it holds 64-bit pointers.
    std::size_t bytes = sizeof(handle_array) + std::size_t(maximum) * std::size_t(element_size);
    // Header and elements share one block, so a single dispose_pointer releases both.
    auto *array = static_cast<handle_array *>(allocate_pointer(bytes));
    if (!array)
        return nullptr;

    // Only the header is cleared. A used_extent of 0 states that no slot holds an identifier,
    // which rests on the block arriving zeroed.
    std::memset(array, 0, sizeof(*array));
    array->signature = HANDLE_ARRAY_SIGNATURE;
    // The pointer is kept, not the text, so the string must outlive the array.
    array->name = name;
    array->maximum = maximum;
    array->element_size = element_size;
    array->valid = 0;
    array->elements = reinterpret_cast<u8 *>(array) + sizeof(handle_array);
    return array;
}

// Must run before the first element is added: until then next_identifier is 0, and an element
// given that would read as a free slot.
void make_handle_array_valid(handle_array *array)
{
    array->valid = 1;
    clear_handle_array(array);
}

void clear_handle_array(handle_array *array)
{
    array->first_free_hint = 0;
    array->high_index = 0;
    array->count = 0;
    array->next_identifier = IDENTIFIER_BASE;
    // The tag headers alone are 16384 slots, cleared at every mount.
    for (i32 index = 0; index < array->used_extent; index++)
        std::memset(handle_slot(array, index), 0, sizeof(u16));
    array->used_extent = 0;
}

u32 new_handle_array_element(handle_array *array)
{
    i32 index = array->first_free_hint;
    while (index < array->maximum && handle_slot_identifier(array, index) != 0)
        index++;
    if (index >= array->maximum)
        return NONE_HANDLE;

    u8 *slot = handle_slot(array, index);
    std::memset(slot, 0, std::size_t(array->element_size));
    // Not checked against identifiers in use: a handle also carries the index, so a repeat matters
    // only within one slot.
    u16 identifier = array->next_identifier;
    std::memcpy(slot, &identifier, sizeof(identifier));
    array->next_identifier = following_identifier(identifier);
    array->count++;
    array->first_free_hint = i16(index + 1);
    if (index >= array->high_index)
        array->high_index = i16(index + 1);
    if (index >= array->used_extent)
        array->used_extent = i16(index + 1);
    // The first element after a clear gets index 0 and identifier 0x8000, so its handle is
    // 0x80000000. If it is deleted and slot 0 is claimed next, the new handle is 0x80010000 and
    // the old one no longer matches.
    return make_handle(u16(index), identifier);
}

void *get_handle_array_element(const handle_array *array, u32 h)
{
    u16 index = handle_index(h);
    // 0xFFFF is "none"; any other index past the end names no element either.
    if (index == 0xFFFF || index >= u16(array->maximum))
        return nullptr;
    u16 held = handle_slot_identifier(array, index);
    if (held == 0)
        return nullptr;
    u16 wanted = handle_identifier(h);
    // If slot 3 holds 0x8001, handles 0x80010003 and 0x00000003 both find it, while 0x80000003 is
    // stale and gives null.
    return wanted == 0 || wanted == held ? handle_slot(array, index) : nullptr;
}

// Makes the same checks as the ordinary lookup, so a stale handle gives null here too.
void *get_handle_array_element_fast(const handle_array *array, u32 h)
{
    return get_handle_array_element(array, h);
}

// A handle that names no element changes nothing. One with identifier 0 deletes whatever the slot
// holds.
void delete_handle_array_element(handle_array *array, u32 h)
{
    u8 *slot = static_cast<u8 *>(get_handle_array_element(array, h));
    if (!slot)
        return;

    i32 index = handle_index(h);
    // Clearing the identifier is enough to free the slot; the other bytes stay until the slot is
    // claimed again.
    std::memset(slot, 0, sizeof(u16));
    if (index < array->first_free_hint)
        array->first_free_hint = i16(index);
    if (index + 1 == array->high_index) {
        i32 high = index;
        while (high > 0 && handle_slot_identifier(array, high - 1) == 0)
            high--;
        array->high_index = i16(high);
    }
    array->count--;
}

// Elements keep their identifiers but change index: those in slots 1 and 4 move to 0 and 1, so
// handles must be made anew from the slots. If the temporary block cannot be allocated, nothing
// moves and old handles still work.
void compact_handle_array(handle_array *array)
{
    std::size_t element_size = std::size_t(array->element_size);
    std::size_t bytes = std::size_t(array->maximum) * element_size;
    u8 *temporary = static_cast<u8 *>(allocate_pointer(bytes));
    if (!temporary)
        return;

    i32 used = 0;
    for (i32 index = 0; index < array->maximum; index++) {
        if (handle_slot_identifier(array, index) != 0) {
            std::memcpy(temporary + used * element_size, handle_slot(array, index), element_size);
            used++;
        }
    }
    std::memcpy(array->elements, temporary, used * element_size);
    // The tail must be zeroed, or moved elements would also remain at their old places and read as
    // in use.
    std::memset(array->elements + used * element_size, 0, bytes - used * element_size);
    dispose_pointer(temporary);

    // The elements now fill slots 0 to used - 1 without gaps, so all four fields take the same
    // value.
    array->first_free_hint = i16(used);
    array->high_index = i16(used);
    array->count = i16(used);
    array->used_extent = i16(used);
}
