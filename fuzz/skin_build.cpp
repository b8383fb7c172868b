// A texture stack tag with base, colour-mask and detail textures, and the
// colours and logo asked for, from the input: every stack's skin built into
// its pixels as the texture cache's callback builds them.
//
// Input: six u16 (first and second colour, red, green, blue), one byte of
// switches (bit 0 first colour, bit 1 second, bit 2 a logo), then the 'txst'.
#include "fuzz_tag_folder.h"

#include "kit/content_kit.h"

#include "dialogs/bitmaps.h"
#include "render/skins.h"
#include "world/texture_stacks.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

u8 logo[64 * 64 * 4];
const u8 *fuzz_logo(i32 index) { return index == 3 ? logo : nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        open_fuzz_tag_folder("kest-fuzz-skins");
        initialize_texture_stacks();
        initialize_skins();
        for (i32 i = 0; i < 64 * 64 * 4; i++) logo[i] = u8(i * 37);
        skin_logo_pixels = fuzz_logo;
        return true;
    }();
    (void)ready;
    if (size < 13 || size > 1 << 20) return 0;
    u16 values[6];
    for (i32 i = 0; i < 6; i++) values[i] = u16(data[2 * i] << 8 | data[2 * i + 1]);
    const u8 switches = data[12];
    const rgb_color first = {values[0], values[1], values[2], 0}, second = {values[3], values[4], values[5], 0};

    const tag stack_tag = 'fuzs';
    std::string error;
    const std::filesystem::path file = fuzz_folder / "tags" / "large.tag";
    std::filesystem::create_directories(file.parent_path());
    if (!kit_write_monolithic_file(file.string(), 3, 0, "fuzz skin",
            {make_kit_tag('txst', "fuzz skin", std::vector<u8>(data + 13, data + size), stack_tag)}, &error))
        return 0;
    set_program_folder(fuzz_folder.string().c_str());
    tag_files_open(false, nullptr, 0, NONE);
    clear_error();
    initialize_skins_for_new_map();
    initialize_texture_stacks_for_new_map();

    const i16 stack = get_texture_stack(stack_tag, false);
    if (stack == NONE) return 0;
    const u16 stacks = get_texture_stack_count(stack);
    for (i16 s = 0; s < stacks && s < 8; s++) {
        const i16 slot = get_skin_slot(stack, s, switches & 1 ? &first : nullptr, switches & 2 ? &second : nullptr,
                                       switches & 4 ? 3 : NONE);
        if (slot == NONE) std::abort();  // the cache has room for these few
        i32 width = 0, height = 0;
        u8 channels = 0;
        const u16 *pixels = build_skin_pixels(slot, &width, &height, &channels);
        if (!pixels) continue;
        if (width <= 0 || height <= 0 || channels < 1 || channels > 4) std::abort();
        u32 sum = 0;
        for (i64 i = 0; i < i64(width) * height; i++) sum += pixels[i];
        if (sum == 0xFFFFFFFF) std::abort();
    }
    dispose_skins();
    return 0;
}
