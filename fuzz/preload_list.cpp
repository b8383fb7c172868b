// Arbitrary bytes as a map's 'prel' tag: loading the list either refuses it
// or gives entries that lie within the tag.
#include <cstddef>
#include <cstdint>

#include "foundation/definitions.h"
#include "game/preloading.h"
#include "fuzz_tag_folder.h"

namespace {

u64 checksum = 0;  // touches every loaded entry

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-preload");
    initialize_definitions();
    initialize_preloading();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1 || size > 16384) return 0;
    const u16 version = u16(data[0] & 1 ? 1 : data[0] >> 1);
    data += 1;
    size -= 1;

    if (write_fuzz_tag('prel', "fz01", version, data, size) == NONE) return 0;

    load_preload_list('fz01');
    const preload_entry *entries = nullptr;
    const preload_header *header = get_preload_list(&entries);
    if (header) {
        if (header->entry_count > u32(MAXIMUM_PRELOAD_ENTRIES)) __builtin_trap();
        if (header->entry_size != header->entry_count * 8) __builtin_trap();
        if (u64(header->entry_offset) + header->entry_size > size) __builtin_trap();
        for (u32 i = 0; i < header->entry_count; i++) checksum += entries[i].group_tag ^ entries[i].subgroup_tag;
    }
    preload_listed_definitions();
    dispose_preloading();
    clear_error();
    return 0;
}
