// Arbitrary bytes as a map's 'prel' tag: loading the list either refuses it
// or gives entries that lie within the tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/preloading.h"
#include "foundation/tag_files.h"

namespace fs = std::filesystem;

namespace {

fs::path folder;
u64 checksum = 0;  // touches every loaded entry

void remove_folder()
{
    tag_files_close_all();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void set_up()
{
    folder = fs::temp_directory_path() / ("kest-fuzz-preload-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    fs::current_path(folder);
    initialize_error_log("Kest III");
    set_program_folder(folder.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    initialize_definitions();
    initialize_preloading();
    std::atexit(remove_folder);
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

    tag_handle handle = create_local_tag('prel', "fz01", version);
    if (handle == NONE) return 0;
    if (size > 0 && !tag_file_write(&handle, 0, u32(size), data)) return 0;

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
