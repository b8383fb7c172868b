// 'txst' bytes from the input, as a texture stack tag: loaded (or refused)
// and every texture of every stack made ready to upload as the upload
// callback makes it (raw pixels checked against their size, JPEG-coded ones
// decoded into the scratch buffer).
#include "fuzz_tag_folder.h"

#include "kit/content_kit.h"

#include "render/opengl_textures.h"
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"

#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (open_fuzz_tag_folder("kest-fuzz-texture-stacks"), initialize_texture_stacks(), true);
    (void)ready;
    if (size > 1 << 20) return 0;
    const tag stack_tag = 'fuzt';
    std::string error;
    const std::filesystem::path file = fuzz_folder / "tags" / "large.tag";
    std::filesystem::create_directories(file.parent_path());
    if (!kit_write_monolithic_file(file.string(), 3, 0, "fuzz stack",
            {make_kit_tag('txst', "fuzz stack", std::vector<u8>(data, data + size), stack_tag)}, &error))
        return 0;
    set_program_folder(fuzz_folder.string().c_str());
    tag_files_open(false, nullptr, 0, NONE);
    clear_error();
    initialize_texture_stacks_for_new_map();

    const i16 stack = get_texture_stack(stack_tag, false);
    if (stack == NONE) {
        if (find_texture_stack(stack_tag) != NONE) std::abort();  // a refused stack leaves nothing
        return 0;
    }
    if (get_texture_stack(stack_tag, false) != stack) std::abort();
    u32 bytes = 0;
    const void *loaded = get_texture_stack_data(stack, &bytes);
    if (!loaded || bytes != size) std::abort();
    const u16 stacks = get_texture_stack_count(stack);
    for (i32 s = 0; s < stacks; s++) {
        const i32 textures = get_stack_texture_count(loaded, bytes, s);
        if (textures < 0) std::abort();
        for (i32 t = 0; t < textures; t++) {
            texture_header header;
            const u8 *pixels = texture_stack_pixels(loaded, bytes, s, t, &header, "fuzz");
            if (!pixels) continue;
            if (header.channels < 1 || header.channels > 4) std::abort();
            if (texture_stack_source_format(header.channels, t & 1) == NONE) std::abort();
            // Every pixel the upload would read.
            const u64 count = u64(header.width) * header.height * header.channels;
            u32 sum = 0;
            for (u64 i = 0; i < count; i++) sum += pixels[i];
            if (sum == 0xFFFFFFFF) std::abort();
        }
    }
    return 0;
}
