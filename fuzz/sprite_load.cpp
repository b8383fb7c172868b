// 'spri' bytes through the sprite loader, then sprites of every variant made,
// listed, animated by many tick counts and taken off the list: nothing may
// crash, hang or leave a frame outside its sequence. Input byte 0 chooses the
// form: 0 takes the rest as the whole tag; otherwise the rest patches
// (u16 offset, u8 value) a sound kit-built sprite whose frames come from a
// texture stack with a raw and a JPEG texture.
#include "fuzz_tag_folder.h"

#include "foundation/strings.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "render/sprite_drawing.h"
#include "world/sprites.h"
#include "world/texture_stacks.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<u8> base_sprite;

const char *const sprite_source =
    "frame 'fzst' texture 0\n"
    "frame 'fzst' texture 1 corners -1 -1 1 -1 1 1 -1 1\n"
    "sequence weight 3 lifetime 9 ticks\n"
    "step 0 2 colour 1 0.5 0 1 rotation 90 size 2\n"
    "step 1 3 colour 0 0 1 0.5 rotation -45 size 0.5\n"
    "sequence weight 1 lifetime 2 loops\n"
    "step 1 1\nstep 0 0\nstep 1 4\n"
    "sequence weight 0\n"
    "step 0 5\n";

kit_tag stack;

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-spri", [] { dispose_sprites(); });
    initialize_texture_stacks();
    stack = make_kit_tag('txst', "fuzz stack", {}, 'fzst');
    const std::string stack_source = "texture 8 8 colour 200 100 50 255\ntexture 16 4 3 fill 90 jpeg\n";
    std::string problem;
    if (!kit_build_txst(std::vector<u8>(stack_source.begin(), stack_source.end()), ".", &stack, &problem) ||
        !kit_build_sprite_text(sprite_source, &base_sprite, &problem))
        std::abort();
}

// Sprites and stacks live in monolithic files: each input is packed with the
// stack as the file's tags, and the files are mounted again.
bool write_packed(const std::vector<u8> &sprite)
{
    tag_files_close_all();
    std::filesystem::create_directories(fuzz_folder / "tags");
    std::string error;
    const bool ok = kit_write_monolithic_file((fuzz_folder / "tags" / "small.tag").string(), 3, 0, "",
        {stack, make_kit_tag('spri', "fuzz sprite", sprite, 'fzsp')}, &error);
    set_program_folder(fuzz_folder.string().c_str());
    tag_files_open(false, nullptr, 0, NONE);
    return ok;
}

std::vector<u8> patched(const std::vector<u8> &base, const uint8_t *data, size_t size)
{
    std::vector<u8> bytes = base;
    for (size_t at = 0; at + 3 <= size; at += 3) bytes[(size_t(data[at]) << 8 | data[at + 1]) % bytes.size()] = data[at + 2];
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    const std::vector<u8> bytes =
        data[0] == 0 ? std::vector<u8>(data + 1, data + size) : patched(base_sprite, data + 1, size - 1);
    if (!write_packed(bytes)) return 0;
    initialize_texture_stacks_for_new_map();
    initialize_sprites_for_new_map();
    const i16 type = get_sprite_index('fzsp');
    // The sound sprite, untouched, always loads.
    if (data[0] != 0 && size < 4 && type == NONE) std::abort();
    if (type == NONE) return 0;
    const i32 sequences = get_sprite_sequence_count(type);
    if (sequences < 1) std::abort();
    std::vector<i16> made;
    for (i32 v = -1; v < sequences && v < 64; v++) {
        const i16 s = new_sprite(type, i16(v));
        if (s == NONE) std::abort();
        place_sprite(s, {100, 100, 0}, SPRITE_VISIBLE | (v & 1 ? SPRITE_EXPENDABLE : 0));
        add_sprite_to_draw_list(s);
        made.push_back(s);
    }
    const i16 ticks[] = {1, 0, 3, 17, 255, 32767, -5, 2};
    for (i16 t : ticks) {
        update_sprites(t);
        for (i16 s : made) {
            const sprite *live = get_sprite(s);
            if (!live) continue;
            animate_sprite(s, t);
            const i32 frames = get_sprite_frame_count(type, live->variant);
            if (live->frame < 0 || live->frame >= frames || live->ticks_left < 0) std::abort();
        }
    }
    for (i16 s : made) delete_sprite(s);
    if (get_sprite_count() != 0 || get_sprite_draw_list_count() != 0) std::abort();
    clear_error();
    return 0;
}
