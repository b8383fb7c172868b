// Encoded plugin lists from game setups → decode, then encode what was found.
#include "fuzz_tag_folder.h"

#include "foundation/files.h"
#include "foundation/tag_files.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The folder has to be open before the plugins are written, and both files must exist before
    // tag_files_open below looks for them.
    open_fuzz_tag_folder("kest-fuzz-plugins");
    // Two installed plugins, written by the game's own writer.
    const char *names[] = {"alpha.tag", "beta.tag"};
    for (const char *name : names) {
        tag_handle handle = create_local_tag('unit', name, 1);
        // Each tag's data is its own file name without the terminator: 9 bytes for "alpha.tag", 8
        // for "beta.tag".
        tag_file_write(&handle, 0, u32(std::strlen(name)), name);
        file_specification target;
        initialize_file_specification(&target, file_root_program);
        add_folder_to_specification(&target, "plugins");
        set_file_name(&target, name);
        write_monolithic_tag_file(&target, "example.com", tag_file_kind_plugin, 0, &handle, 1);
        delete_local_tag(handle);
    }
    tag_files_open(false, nullptr, 0, NONE);
    if (get_plugin_count() != 2) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size)
{
    i16 indices[MAXIMUM_ENCODED_PLUGINS];
    // Starts out of range, so a decode that leaves the count unset fails the check below.
    i16 count = -1;
    char missing[512];
    char tiny[5];
    bool all = decode_plugin_list(indices, &count, data, i32(size), missing, sizeof(missing));
    if (count < 0 || count > MAXIMUM_ENCODED_PLUGINS || std::strlen(missing) >= sizeof(missing)) std::abort();
    // Decodes again with room for four characters and a terminator. This overwrites indices and
    // count, which the encoding below pairs with the first call's result, so the text buffer's
    // size must not change what is found.
    decode_plugin_list(indices, &count, data, i32(size), tiny, sizeof(tiny));
    if (std::strlen(tiny) >= sizeof(tiny)) std::abort();
    if (all) {
        u8 list[ENCODED_PLUGIN_LIST_SIZE];
        i32 encoded = encode_plugin_list(indices, count, list);
        // An encoded size of 0 is accepted only above 20 entries, and then skips the decode below.
        if (count <= 20 && encoded == 0) std::abort();
        i16 again[MAXIMUM_ENCODED_PLUGINS];
        i16 again_count;
        if (encoded && !decode_plugin_list(again, &again_count, list, encoded, missing, sizeof(missing))) std::abort();
    }
    return 0;
}
