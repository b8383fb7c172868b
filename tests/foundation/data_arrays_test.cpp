/*
 * Checks fixed-size pools that hand out a slot index with a 16-bit identifier, so that a reference
 * to a slot since reused is refused. For data arrays, a table of operation sequences runs on the
 * real array and on a small model side by side; run() applies a step to both and check() compares
 * them slot by slot. The parameter of data_array_fixture selects an array with or without an
 * identifier table, which changes what happens when two identifiers clash. Handle arrays, tested
 * at the end without a model, pack index and identifier into one 32-bit value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/data_arrays.h"
#include "foundation/system.h"

namespace {

data_identifier slot_identifier_of(const data_array *array, i16 index)
{
    // Read straight from the start of the slot, so it works for a free slot too, where
    // get_data_array_element returns null.
    data_identifier identifier;
    std::memcpy(&identifier, get_data_array_slot(array, index), sizeof(identifier));
    return identifier;
}

// A plain model of a data array: the identifier in each slot and the next
// identifier. "In use" is what the slots hold; the high index and count follow
// from the slots.
struct model {
    // With a table, two live elements may not share their lower 15 bits, as these index the table.
    bool table;
    // 0 marks a free slot.
    std::vector<u16> slots;
    // Where the search for the next new identifier starts, between 0x8000 and 0xFFFF; 0 would read
    // as a free slot.
    u16 next = 0x8000;

    bool held(u16 identifier) const
    {
        for (u16 s : slots)
            if (s == identifier)
                return true;
        return false;
    }
    // Gives out `next` and steps on, from 0xFFFF back to 0x8000. With a table, live identifiers
    // are skipped; the loop ends because the few slots cannot hold all 32768. `next` itself may
    // end up live, since the skip happens when it is given out.
    u16 take()
    {
        u16 identifier;
        do {
            identifier = next;
            next = identifier == 0xFFFF ? 0x8000 : u16(identifier + 1);
        } while (table && held(identifier));
        return identifier;
    }
    // One past the highest used slot, 0 when empty: slots 0 and 2 in use give 3.
    i32 high() const
    {
        i32 high = 0;
        for (i32 i = 0; i < i32(slots.size()); i++)
            if (slots[i])
                high = i + 1;
        return high;
    }
    i32 count() const
    {
        i32 count = 0;
        for (u16 s : slots)
            count += s != 0;
        return count;
    }
    i32 lowest_free() const
    {
        for (i32 i = 0; i < i32(slots.size()); i++)
            if (!slots[i])
                return i;
        return -1;
    }
    i32 create()
    {
        // A full array returns -1 and spends no identifier.
        i32 index = lowest_free();
        if (index >= 0)
            slots[index] = take();
        return index;
    }
    i32 create_at(i32 index)
    {
        // A taken slot is not an error: the element goes to the lowest free slot instead.
        if (slots[index])
            return create();
        slots[index] = take();
        return index;
    }
    void remove(i32 index) { slots[index] = 0; }
    // Zero is ignored. With a table, a clash in the lower 15 bits gets a fresh identifier; without
    // one only an equal identifier counts, and the scan goes on with the fresh value. Example:
    // slot 0 holds 0x9000 and `next` is 0x8003; asking for 0x9000 in slot 1 gives it 0x8003.
    void set_identifier(i32 index, u16 wanted)
    {
        if (wanted == 0)
            return;
        if (table) {
            for (i32 other = 0; other < i32(slots.size()); other++)
                if (other != index && slots[other] != 0 && (slots[other] & 0x7FFF) == (wanted & 0x7FFF)) {
                    wanted = take();
                    break;
                }
        } else {
            i32 high_index = high();
            for (i32 other = 0; other < high_index; other++)
                if (other != index && slots[other] == wanted)
                    wanted = take();
        }
        slots[index] = wanted;
        // `next` must move past an identifier set by hand, or the next new element could get the
        // same one.
        if (wanted == next)
            take();
    }
    void rebuild()
    {
        if (!table)
            return;
        // Finds the lowest identifier from 0x8000 up that is not live, so numbers freed earlier
        // come back: with 0x8000 and 0x8002 live, `next` becomes 0x8001.
        u16 k = 0;
        while (k < 0x8000 && held(u16(0x8000 + k)))
            k++;
        next = u16(0x8000 + k);
    }
    void add(const std::vector<u16> &copied)
    {
        for (u16 identifier : copied) {
            i32 index = lowest_free();
            if (index < 0)
                break;
            // A fresh identifier is spent on each copy, even when the copied one then replaces it.
            u16 fresh = take();
            slots[index] = fresh;
            bool taken = false;
            for (i32 other = 0; other < i32(slots.size()); other++)
                taken |= table && other != index && slots[other] == identifier;
            // Without a table `taken` stays false, so a copied identifier may double a live one.
            if (identifier < 0x8000 || taken)
                continue;
            slots[index] = identifier;
            // Both lie in 0x8000 to 0xFFFF, where signed order equals unsigned order. A copied
            // 0x9000 moves `next` from 0x8002 to 0x9001, and a copied 0xFFFF moves it to 0x8000.
            if (i16(identifier) >= i16(next))
                next = identifier == 0xFFFF ? 0x8000 : u16(identifier + 1);
        }
        rebuild();
    }
};

// The identifier must come first: slot_identifier_of and op_clear_slot look for it at the start of
// the slot.
struct element {
    u16 identifier;
    u16 pad;
    i32 value;
    u8 bytes[16];
};

enum op_kind {
    op_new,           // expect index a
    op_new_at,        // index a, expect index b
    op_delete,        // index a
    op_churn,         // a times: new element, then delete it
    op_set,           // index a, identifier b
    op_add,           // packed identifiers
    op_clear_slot,    // zero slot a's identifier behind the array's back, then recount
    op_set_next,      // next identifier = a (to reach the wrap quickly)
    op_new_full,      // expect -1
    op_delete_free,   // index a, a free slot
};

// What a and b mean depends on the kind, as listed above; `packed` is used by op_add alone.
struct op {
    op_kind kind;
    i32 a = 0;
    i32 b = 0;
    std::vector<u16> packed = {};
};

struct sequence {
    const char *name;
    i16 maximum;
    std::vector<op> ops;
    // Identifiers that the last step must leave in these slots (both table kinds).
    std::vector<std::pair<i32, u16>> expect_with_table;
    std::vector<std::pair<i32, u16>> expect_without_table;
};

class data_array_fixture : public ::testing::TestWithParam<bool> {
protected:
    data_array array = {"test", 8, sizeof(element), 12};
    model m{GetParam(), {}};
    std::vector<std::pair<i32, u16>> references;  // every (index, identifier) ever given

    void SetUp() override
    {
        if (m.table)
            allocate_data_array_with_identifiers(&array);
        else
            allocate_data_array(&array);
        ASSERT_NE(array.elements, nullptr);
        make_data_array_valid(&array);
    }
    void TearDown() override
    {
        dispose_pointer(array.elements);
        dispose_pointer(array.globals);
        if (array.identifier_table)
            dispose_pointer(array.identifier_table);
    }
    void start(i16 maximum)
    {
        // googletest has already run SetUp for the 8-slot array, so that one is freed before the
        // new one is allocated; the final TearDown frees the last.
        TearDown();
        array = data_array{"test", maximum, sizeof(element), 12};
        SetUp();
        m.slots.assign(maximum, 0);
        m.next = 0x8000;
    }

    u16 slot(i32 index) { return u16(slot_identifier_of(&array, i16(index))); }

    void check(const std::string &where)
    {
        SCOPED_TRACE(where);
        for (i32 i = 0; i < array.maximum; i++)
            ASSERT_EQ(slot(i), m.slots[i]) << "slot " << i;
        EXPECT_EQ(array.count, m.count());
        EXPECT_EQ(array.high_index, m.high());
        EXPECT_EQ(u16(array.next_identifier), m.next);
        // The hint may lie below the lowest free slot but not above it, or a new element would
        // pass a free slot by. With no slot free the bound is the maximum.
        i32 hint_bound = m.lowest_free() < 0 ? array.maximum : m.lowest_free();
        EXPECT_LE(array.first_free_hint, hint_bound);

        for (i32 i = 0; i < array.maximum; i++) {
            void *by_index = get_data_array_element(&array, i16(i));
            EXPECT_EQ(by_index != nullptr, m.slots[i] != 0);
            if (m.slots[i]) {
                EXPECT_EQ(get_data_array_element_by_identifier(&array, i16(i), i16(m.slots[i])), by_index);
            }
        }
        // Stale references are refused.
        for (auto [index, identifier] : references) {
            void *found = get_data_array_element_by_identifier(&array, i16(index), i16(identifier));
            EXPECT_EQ(found != nullptr, m.slots[index] == identifier);
        }
        if (array.identifier_table) {
            // As many entries in use as live elements, and each live one leading to its slot,
            // means that deleted identifiers left nothing behind.
            i32 entries = 0;
            for (i32 k = 0; k < DATA_IDENTIFIER_TABLE_ENTRIES; k++)
                entries += array.identifier_table[k] != UNUSED_IDENTIFIER_ENTRY;
            EXPECT_EQ(entries, m.count());
            for (i32 i = 0; i < array.maximum; i++)
                if (m.slots[i]) {
                    EXPECT_EQ(array.identifier_table[m.slots[i] & 0x7FFF], i);
                }
        }
    }

    void remember()
    {
        // Run after each step, so identifiers that a later step deletes or replaces are still
        // tried by check().
        for (i32 i = 0; i < array.maximum; i++)
            if (m.slots[i])
                references.push_back({i, m.slots[i]});
    }

    void run(const op &o)
    {
        switch (o.kind) {
        case op_new: {
            i16 index = new_data_array_element(&array);
            EXPECT_EQ(index, o.a);
            EXPECT_EQ(m.create(), o.a);
            if (index >= 0) {
                auto *e = static_cast<element *>(get_data_array_element(&array, index));
                // The element must arrive zeroed. It is then filled with junk, so that a later use
                // of the slot shows what was not cleared; -1 also stays below the 100 by which
                // op_add knows its copies.
                EXPECT_EQ(e->value, 0);
                e->value = -1;
                std::memset(e->bytes, 0xAB, sizeof(e->bytes));
            }
            break;
        }
        case op_new_at:
            EXPECT_EQ(new_data_array_element_at(&array, i16(o.a)), o.b);
            EXPECT_EQ(m.create_at(o.a), o.b);
            break;
        case op_delete:
            delete_data_array_element(&array, i16(o.a));
            m.remove(o.a);
            break;
        case op_churn:
            for (i32 n = 0; n < o.a; n++) {
                i16 index = new_data_array_element(&array);
                // A fatal check ends the step at the first difference instead of reporting
                // thousands.
                ASSERT_EQ(index, m.create());
                delete_data_array_element(&array, index);
                m.remove(index);
            }
            break;
        case op_set:
            set_data_array_element_identifier(&array, i16(o.a), i16(o.b));
            m.set_identifier(o.a, u16(o.b));
            break;
        case op_add: {
            std::vector<element> packed(o.packed.size());
            for (std::size_t i = 0; i < packed.size(); i++) {
                packed[i] = {};
                packed[i].identifier = o.packed[i];
                packed[i].value = i32(i) + 100;
            }
            // Taken before the model adds its copies, which would use up the free slots.
            i32 free_before = array.maximum - m.count();
            add_data_array_elements(&array, packed.data(), i32(packed.size()));
            m.add(o.packed);
            // Copies land in the lowest free slots, in order, values intact.
            i32 copied = std::min<i32>(free_before, i32(packed.size()));
            i32 seen = 0;
            for (i32 i = 0; i < array.maximum; i++) {
                auto *e = static_cast<element *>(get_data_array_element(&array, i16(i)));
                if (e && e->value >= 100)
                    seen++;
            }
            // Not an equality, since copies from an earlier op_add in the same sequence would
            // count too.
            EXPECT_GE(seen, copied);
            break;
        }
        case op_clear_slot:
            // Leaves count, high index and table out of step with the slots; the recount has to
            // derive them again.
            std::memset(get_data_array_slot(&array, i16(o.a)), 0, sizeof(u16));
            m.remove(o.a);
            recount_data_array(&array);
            m.rebuild();
            break;
        case op_set_next:
            array.next_identifier = i16(u16(o.a));
            m.next = u16(o.a);
            break;
        case op_new_full:
            EXPECT_EQ(new_data_array_element(&array), -1);
            EXPECT_EQ(m.create(), -1);
            break;
        case op_delete_free:
            ASSERT_EQ(slot(o.a), 0);
            // Ignored, with an assertion in debug builds.
            EXPECT_DEBUG_DEATH(delete_data_array_element(&array, i16(o.a)), "");
            break;
        }
    }
};

// The expected identifiers are stated here as a check that does not rest on the model. In the wrap
// sequence two elements and 32766 churned ones use up all 32768 identifiers, so the next is 0x8000
// again: a table skips the live 0x8000 and 0x8001 and gives 0x8002, while an array without one
// repeats 0x8000.
const sequence sequences[] = {
    {"first identifiers and reuse of a slot", 8,
        {{op_new, 0}, {op_new, 1}, {op_new, 2}, {op_delete, 1}, {op_new, 1}},
        {{0, 0x8000}, {1, 0x8003}, {2, 0x8002}},
        {{0, 0x8000}, {1, 0x8003}, {2, 0x8002}}},
    {"deleting the only element", 8,
        {{op_new, 0}, {op_delete, 0}, {op_new, 0}},
        {{0, 0x8001}}, {{0, 0x8001}}},
    {"deleting the top lowers the high index past free slots", 8,
        {{op_new, 0}, {op_new, 1}, {op_new, 2}, {op_new, 3}, {op_delete, 1}, {op_delete, 2}, {op_delete, 3}},
        {{0, 0x8000}}, {{0, 0x8000}}},
    {"full array", 3,
        {{op_new, 0}, {op_new, 1}, {op_new, 2}, {op_new_full}, {op_delete, 1}, {op_new, 1}, {op_new_full}},
        {{1, 0x8003}}, {{1, 0x8003}}},
    {"new at a free index above the high index, then the hint", 8,
        {{op_new_at, 5, 5}, {op_new, 0}, {op_new_at, 1, 1}, {op_new, 2}, {op_new_at, 5, 3}, {op_new, 4}, {op_new, 6}},
        {{5, 0x8000}, {3, 0x8004}, {6, 0x8006}}, {{5, 0x8000}, {3, 0x8004}, {6, 0x8006}}},
    {"identifiers wrap to 0x8000; a table skips the live ones", 8,
        {{op_new, 0}, {op_new, 1}, {op_churn, 32766}, {op_new, 2}, {op_new, 3}, {op_new, 4}},
        {{0, 0x8000}, {1, 0x8001}, {2, 0x8002}, {3, 0x8003}, {4, 0x8004}},
        {{0, 0x8000}, {1, 0x8001}, {2, 0x8000}, {3, 0x8001}, {4, 0x8002}}},
    {"wrap after 0xFFFF never gives 0", 4,
        {{op_set_next, 0xFFFE}, {op_new, 0}, {op_new, 1}, {op_new, 2}},
        {{0, 0xFFFE}, {1, 0xFFFF}, {2, 0x8000}}, {{0, 0xFFFE}, {1, 0xFFFF}, {2, 0x8000}}},
    // Units keep their markers' numbers (from 1000), so any non-zero identifier is taken as given.
    {"set identifier: free, taken, below 0x8000 kept, zero, the next one", 8,
        {{op_new, 0}, {op_new, 1}, {op_new, 2}, {op_set, 0, 0x9000}, {op_set, 1, 0x9000}, {op_set, 2, 0x1234},
            {op_set, 2, 0}, {op_set, 0, 0x8005}, {op_new, 3}},
        {{0, 0x8005}, {1, 0x8003}, {2, 0x1234}, {3, 0x8004}},
        {{0, 0x8005}, {1, 0x8003}, {2, 0x1234}, {3, 0x8004}}},
    // With a table, identifiers that differ only in bit 15 share an entry: the second gets a fresh one.
    {"set identifier: 1000 and 0x8000 + 1000 share a table entry", 8,
        {{op_new, 0}, {op_new, 1}, {op_set, 0, 1000}, {op_set, 1, 0x8000 + 1000}},
        {{0, 1000}, {1, 0x8002}}, {{0, 1000}, {1, 0x8000 + 1000}}},
    {"set identifier to its own", 8,
        {{op_new, 0}, {op_set, 0, 0x8000}}, {{0, 0x8000}}, {{0, 0x8000}}},
    {"add copies identifiers; 0xFFFF wraps the next to 0x8000", 8,
        {{op_new, 0}, {op_add, 0, 0, {0x9000, 0xFFFF}}, {op_new, 3}},
        {{0, 0x8000}, {1, 0x9000}, {2, 0xFFFF}, {3, 0x8001}},
        {{0, 0x8000}, {1, 0x9000}, {2, 0xFFFF}, {3, 0x8000}}},
    {"add gives copied identifiers outside 0x8000..0xFFFF, or live with a table, fresh ones", 8,
        {{op_add, 0, 0, {0x0000, 0x1234, 0x8000}}, {op_new, 3}},
        {{0, 0x8000}, {1, 0x8001}, {2, 0x8002}, {3, 0x8003}},
        {{0, 0x8000}, {1, 0x8001}, {2, 0x8000}, {3, 0x8003}}},
    {"add drops what does not fit", 3,
        {{op_new, 0}, {op_add, 0, 0, {0x8100, 0x8101, 0x8102}}, {op_new_full}},
        {{1, 0x8100}, {2, 0x8101}}, {{1, 0x8100}, {2, 0x8101}}},
    {"recount after slots changed behind the array", 8,
        {{op_new, 0}, {op_new, 1}, {op_new, 2}, {op_new, 3}, {op_clear_slot, 3}, {op_clear_slot, 1}, {op_new, 1}},
        {{1, 0x8001}, {3, 0}}, {{1, 0x8004}, {3, 0}}},
    {"deleting a free slot is ignored", 8,
        {{op_new, 0}, {op_new, 1}, {op_delete_free, 2}, {op_delete, 1}, {op_delete_free, 1}, {op_new, 1}},
        {{0, 0x8000}, {1, 0x8002}}, {{0, 0x8000}, {1, 0x8002}}},
};

TEST_P(data_array_fixture, sequences_follow_the_model)
{
    for (const sequence &s : sequences) {
        SCOPED_TRACE(s.name);
        start(s.maximum);
        references.clear();
        check("after make valid");
        for (std::size_t i = 0; i < s.ops.size(); i++) {
            run(s.ops[i]);
            remember();
            check("step " + std::to_string(i));
            // ASSERT_ macros in run() and check() return only from those functions, so the loop
            // has to ask for itself whether to stop.
            if (HasFatalFailure())
                return;
        }
        const auto &expected = m.table ? s.expect_with_table : s.expect_without_table;
        for (auto [index, identifier] : expected) {
            EXPECT_EQ(slot(index), identifier) << "slot " << index;
        }
    }
}

TEST_P(data_array_fixture, invalid_and_valid_again)
{
    start(4);
    ASSERT_EQ(new_data_array_element(&array), 0);
    ASSERT_EQ(new_data_array_element(&array), 1);
    // A high index of -1 marks the array as not valid; making it valid empties it and starts the
    // identifiers at 0x8000 again.
    make_data_array_invalid(&array);
    EXPECT_EQ(array.high_index, -1);
    make_data_array_valid(&array);
    EXPECT_EQ(array.count, 0);
    EXPECT_EQ(array.high_index, 0);
    EXPECT_EQ(get_data_array_element(&array, 0), nullptr);
    EXPECT_EQ(new_data_array_element(&array), 0);
    EXPECT_EQ(u16(slot_identifier_of(&array, 0)), 0x8000);
}

// Making the array valid again clears only the slots used since the last
// clear; every slot a map used, however it got its identifier, must be free
// for the next one, twice over.
TEST_P(data_array_fixture, valid_again_frees_every_slot_the_last_map_used)
{
    start(8);
    // The second round shows that the record of used slots is itself started afresh by the first
    // clear.
    for (i32 map = 0; map < 2; map++) {
        for (i32 i = 0; i < 6; i++)
            ASSERT_EQ(new_data_array_element(&array), i);
        delete_data_array_element(&array, 5);                      // the high index falls back
        ASSERT_EQ(new_data_array_element_at(&array, 6), 6);        // a slot past the others
        // Restored whole, as a saved state writes the slots, then recounted.
        u16 restored = 0x8123;
        // Written past the array's own functions, so slot 7 counts as used only once the recount
        // has found it.
        std::memcpy(get_data_array_slot(&array, 7), &restored, sizeof(restored));
        recount_data_array(&array);
        // Below 0x8000 the identifier uses table entry 1000, which must be emptied as well.
        set_data_array_element_identifier(&array, 2, i16(1000));  // a marker's number
        make_data_array_invalid(&array);
        make_data_array_valid(&array);
        for (i32 i = 0; i < array.maximum; i++)
            EXPECT_EQ(slot(i), 0) << "map " << map << " slot " << i;
        i32 entries_left = 0;
        // Without a table the condition is false at once and the count stays 0.
        for (i32 i = 0; array.identifier_table && i < DATA_IDENTIFIER_TABLE_ENTRIES; i++)
            entries_left += array.identifier_table[i] != UNUSED_IDENTIFIER_ENTRY;
        EXPECT_EQ(entries_left, 0) << "map " << map;
        EXPECT_EQ(array.count, 0);
        EXPECT_EQ(array.high_index, 0);
        EXPECT_EQ(new_data_array_element(&array), 0);
        EXPECT_EQ(slot(0), 0x8000);
        // Leaves the array empty, so the next round gets indices 0 to 5 again.
        delete_data_array_element(&array, 0);
    }
}

TEST_P(data_array_fixture, globals_block_and_rebuild_of_an_empty_array)
{
    ASSERT_NE(get_data_array_globals(&array), nullptr);
    std::memset(get_data_array_globals(&array), 0x5A, 12);  // the whole block, under ASan
    // With a table, the rebuild of an empty array brings the next identifier back to 0x8000;
    // without one it leaves 0x9000 alone.
    array.next_identifier = i16(0x9000);
    rebuild_data_array_identifier_table(&array);
    EXPECT_EQ(u16(array.next_identifier), m.table ? 0x8000 : 0x9000);

    // Not yet made valid, hence the high index of -1, and a globals size of 0 gives no block.
    data_array without_globals = {"plain", 4, 8, 0};
    allocate_data_array(&without_globals);
    EXPECT_EQ(get_data_array_globals(&without_globals), nullptr);
    EXPECT_EQ(without_globals.high_index, -1);
    dispose_pointer(without_globals.elements);
}

TEST_P(data_array_fixture, new_element_is_zeroed_over_its_whole_size)
{
    start(2);
    i16 index = new_data_array_element(&array);
    // Overwrites the identifier as well; 0xFFFF is not zero, so the slot still counts as used when
    // it is deleted.
    std::memset(get_data_array_element(&array, index), 0xFF, sizeof(element));
    delete_data_array_element(&array, index);
    index = new_data_array_element(&array);
    auto *e = static_cast<const element *>(get_data_array_element(&array, index));
    EXPECT_EQ(e->pad, 0);
    EXPECT_EQ(e->value, 0);
    for (u8 b : e->bytes) {
        EXPECT_EQ(b, 0);
    }
}

// Runs the TEST_P tests twice, with and without the table.
INSTANTIATE_TEST_SUITE_P(identifier_table, data_array_fixture, ::testing::Values(true, false),
    [](const auto &info) { return info.param ? std::string("with_table") : std::string("without_table"); });

// Handle arrays.

struct record24 {
    u16 identifier;
    u8 payload[22];
};

class handle_array_test : public ::testing::Test {
protected:
    handle_array *array = nullptr;
    void SetUp() override
    {
        array = new_handle_array("tags", 4, sizeof(record24));
        ASSERT_NE(array, nullptr);
        make_handle_array_valid(array);
    }
    // One call frees header and elements, which share one block.
    void TearDown() override { dispose_pointer(array); }
    // Null when the handle does not resolve, so it is dereferenced only for elements known to be
    // live.
    record24 *at(u32 h) { return static_cast<record24 *>(get_handle_array_element(array, h)); }
};

TEST_F(handle_array_test, header_and_a_full_array)
{
    EXPECT_EQ(array->signature, u32('d@t@'));
    EXPECT_EQ(array->valid, 1);
    EXPECT_STREQ(array->name, "tags");

    for (u16 i = 0; i < 4; i++) {
        u32 h = new_handle_array_element(array);
        EXPECT_EQ(h, make_handle(i, u16(0x8000 + i)));
        // Every byte of every element lies inside the block (AddressSanitizer checks).
        std::memset(at(h)->payload, 0x11 * (i + 1), sizeof(record24::payload));
    }
    EXPECT_EQ(new_handle_array_element(array), NONE_HANDLE);
    EXPECT_EQ(array->count, 4);
    EXPECT_EQ(array->high_index, 4);
    // 0x11 * 4 = 0x44 in the last byte of the last element.
    EXPECT_EQ(at(make_handle(3, 0x8003))->payload[21], 0x44);
}

TEST_F(handle_array_test, lookups_by_handle)
{
    u32 first = new_handle_array_element(array);
    u32 second = new_handle_array_element(array);
    EXPECT_EQ(at(NONE_HANDLE), nullptr);
    EXPECT_EQ(at(make_handle(0xFFFF, 0)), nullptr);
    EXPECT_NE(at(first), nullptr);
    EXPECT_EQ(get_handle_array_element_fast(array, second), at(second));
    EXPECT_EQ(at(make_handle(1, 0)), at(second));  // identifier 0 matches any
    // Slot 1 holds 0x8001, so 0x8000 is a mismatch, not a wildcard.
    EXPECT_EQ(at(make_handle(1, 0x8000)), nullptr);
    EXPECT_EQ(at(make_handle(2, 0)), nullptr);     // free slot
    EXPECT_EQ(at(make_handle(4, 0)), nullptr);     // past the end
    EXPECT_EQ(at(make_handle(0x7FFF, 0x8000)), nullptr);
    // An index of 0x8000 would be negative as an i16, so it must be turned away before a slot is
    // looked up.
    delete_handle_array_element(array, make_handle(0x8000, 0));  // resolves to nothing: no effect
    EXPECT_EQ(array->count, 2);

    delete_handle_array_element(array, second);
    EXPECT_EQ(at(second), nullptr);
    EXPECT_EQ(at(make_handle(1, 0)), nullptr);
    EXPECT_EQ(array->high_index, 1);

    // Slot 1 is used again with the next identifier, 0x8002, which is what makes `second` stale.
    u32 third = new_handle_array_element(array);
    EXPECT_EQ(handle_index(third), 1);
    EXPECT_EQ(at(second), nullptr);  // stale
    delete_handle_array_element(array, second);  // does not resolve: nothing happens
    EXPECT_EQ(array->count, 2);
    EXPECT_NE(at(third), nullptr);
}

// Clearing touches only the slots used since the last clear: whatever was
// used, however the high index fell back since, must read free afterwards.
TEST_F(handle_array_test, clear_frees_every_slot_used_since_the_last_clear)
{
    for (i32 round = 0; round < 2; round++) {
        u32 h[4];
        for (i32 i = 0; i < 4; i++)
            h[i] = new_handle_array_element(array);
        delete_handle_array_element(array, h[3]);  // the high index falls back
        delete_handle_array_element(array, h[0]);
        // The second round also compacts, which moves the elements in slots 1 and 2 to 0 and 1 and
        // so lowers the high index once more.
        if (round == 1)
            compact_handle_array(array);
        clear_handle_array(array);
        for (u16 i = 0; i < 4; i++)
            EXPECT_EQ(at(make_handle(i, 0)), nullptr) << "round " << round << " slot " << i;
        EXPECT_EQ(array->high_index, 0);
        EXPECT_EQ(new_handle_array_element(array), make_handle(0, 0x8000));
        clear_handle_array(array);
    }
}

TEST_F(handle_array_test, identifiers_wrap_to_0x8000)
{
    array->next_identifier = 0xFFFF;
    EXPECT_EQ(handle_identifier(new_handle_array_element(array)), 0xFFFF);
    EXPECT_EQ(handle_identifier(new_handle_array_element(array)), 0x8000);
}

TEST_F(handle_array_test, compact_moves_used_elements_to_the_front)
{
    u32 h[4];
    for (i32 i = 0; i < 4; i++) {
        h[i] = new_handle_array_element(array);
        at(h[i])->payload[0] = u8(i + 1);
    }
    // Slots 1 and 3 remain, with payloads 2 and 4; compacting keeps their order.
    delete_handle_array_element(array, h[0]);
    delete_handle_array_element(array, h[2]);
    compact_handle_array(array);

    EXPECT_EQ(array->count, 2);
    EXPECT_EQ(array->high_index, 2);
    EXPECT_EQ(array->first_free_hint, 2);
    EXPECT_EQ(at(make_handle(0, 0))->payload[0], 2);
    EXPECT_EQ(at(make_handle(1, 0))->payload[0], 4);
    // Identifiers move with their elements, so old handles no longer fit: h[1] names slot 1 with
    // 0x8001, but slot 1 now holds 0x8003. Handles kept elsewhere have to be made again from the
    // new index.
    EXPECT_EQ(at(make_handle(0, 0))->identifier, 0x8001);
    EXPECT_EQ(at(h[1]), nullptr);  // its slot now holds another element
    EXPECT_EQ(at(make_handle(2, 0)), nullptr);
    EXPECT_EQ(handle_index(new_handle_array_element(array)), 2);

    clear_handle_array(array);
    EXPECT_EQ(array->count, 0);
    EXPECT_EQ(at(make_handle(0, 0)), nullptr);
    EXPECT_EQ(new_handle_array_element(array), make_handle(0, 0x8000));
}

}  // namespace
