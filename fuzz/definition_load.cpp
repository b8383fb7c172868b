// A tag's bytes and stored version through a test group with a descriptor, a
// converter and a postprocess, by the ordinary request and the preloader.
#include <cstddef>
#include <cstdint>

#include "foundation/definitions.h"
#include "fuzz_tag_folder.h"

namespace {

// 4 + 2 + 2 + 24 + 4 bytes make 36 with no padding. The tag's bytes take this layout, so a changed
// field must be matched in the descriptor and the size assertion.
struct gadget {
    i32 value;
    i16 count;       // entries of table used
    i16 first;
    u8 table[24];
    i32 reference;   // filled by the postprocess
};
static_assert(sizeof(gadget) == 36);
// Negative codes name a field's width and the positive 24 passes over table, whose bytes have no
// order to swap.
constexpr byte_swap_code gadget_descriptor[] = {-100, 1, -4, -2, -2, 24, -4, -101};
static_assert(byte_swap_descriptor_covers<gadget>(gadget_descriptor));

// Version 0 is refused and version 1 gets first from table[0], or 0 when count is not positive.
// Version 3 would pass here, so its refusal has to come from the loader, which the target checks
// below.
i32 convert_gadget(definition_group *, tag_handle, i32 stored_version, const void *stored, void *definition)
{
    const gadget *old = static_cast<const gadget *>(stored);
    gadget *now = static_cast<gadget *>(definition);
    if (stored_version < 1) return 0;
    now->first = i16(old->count > 0 ? old->table[0] : 0);
    return 1;
}

i32 postprocess_gadget(definition_group *, i16, tag_handle, void *definition)
{
    gadget *g = static_cast<gadget *>(definition);
    // count comes straight from the tag, so it is checked before it bounds the loop: 24 is
    // accepted, 25 would read past table. With count 3 and table 1, 2, 3, reference becomes 6.
    if (g->count < 0 || g->count > i16(sizeof(g->table))) return 0;
    i32 sum = 0;
    for (i32 i = 0; i < g->count; i++) sum += g->table[i];
    g->reference = sum;
    return 1;
}

definition_group gadgets = {"gadget", 'obje', 2, 4, sizeof(gadget), nullptr, postprocess_gadget, convert_gadget,
    nullptr, gadget_descriptor};

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-definitions");
    initialize_definitions();
    allocate_definitions(&gadgets);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 2 || size > 4096) return 0;
    // The mask gives 0 to 3: two older versions, the current one and a newer one.
    const u16 version = u16(data[0] & 3);  // around the group's version 2
    const bool ahead = data[1] & 1;
    data += 2;
    size -= 2;

    // Every input writes its tag under the same name, so a definition kept from the last input
    // must not answer for this one.
    make_definitions_invalid(&gadgets);
    make_definitions_valid(&gadgets);
    tag_info info;
    if (write_fuzz_tag('obje', "fuzz", version, data, size, &info) == NONE) return 0;

    i16 index = ahead ? read_definition_ahead(&gadgets, info.subgroup_tag) : NONE;
    i16 again = get_definition_index(&gadgets, info.subgroup_tag);
    if (ahead && index != NONE && again != index) __builtin_trap();
    if (again != NONE) {
        const gadget *g = static_cast<const gadget *>(get_definition(&gadgets, again));
        if (!g) __builtin_trap();
        // An index may come back without the loaded flag, but versions 0 and 3 must never carry
        // it.
        if ((gadgets.definition_flags[again] & DEFINITION_LOADED) && version != 2 && version != 1) __builtin_trap();
    }
    // A repeated request must give the same answer, including NONE after a failed load.
    if (get_definition_index(&gadgets, info.subgroup_tag) != again) __builtin_trap();
    if (gadgets.stack_depth != 0) __builtin_trap();
    clear_error();
    return 0;
}
