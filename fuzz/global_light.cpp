// 'glli' bytes from the input, as a map's global light tag: the record read
// (or refused for the defaults), its three colour ramps, the light and second
// vectors and the ground shadow offset, each checked against what the
// renderer counts on.
#include "fuzz_tag_folder.h"

#include "kit/content_kit.h"

#include "world/global_light.h"
#include "world/local_lights.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool vector_is_sound(const f32 *v)
{
    for (i32 i = 0; i < 3; i++)
        if (!std::isfinite(v[i])) return false;
    const f32 length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::fabs(length - GLOBAL_LIGHT_VECTOR_LENGTH) < 0.01f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (open_fuzz_tag_folder("kest-fuzz-global-light"), true);
    (void)ready;
    if (size > 256) return 0;
    // Global lights live only in monolithic files: each input is packed as
    // the map file's one tag, and the files are mounted again.
    const tag light_tag = 'fuzl';
    std::string error;
    const std::filesystem::path file = fuzz_folder / "tags" / "large.tag";
    std::filesystem::create_directories(file.parent_path());
    if (!kit_write_monolithic_file(file.string(), 3, 0, "fuzz light",
            {make_kit_tag('glli', "fuzz light", std::vector<u8>(data, data + size), light_tag)}, &error))
        return 0;
    set_program_folder(fuzz_folder.string().c_str());
    tag_files_open(false, nullptr, 0, NONE);
    clear_error();
    load_global_light(light_tag);

    const global_light_definition *light = get_global_light();
    if (size < sizeof(global_light_definition) &&
        std::memcmp(light, &default_global_light, sizeof(global_light_definition)) != 0)
        std::abort();
    for (i32 r = 0; r < GLOBAL_LIGHT_RAMP_COUNT; r++) {
        const u32 *ramp = get_global_light_ramp(r);
        if (!ramp) std::abort();
        for (i32 i = 0; i < GLOBAL_LIGHT_RAMP_SIZE; i++) {
            if (ramp[i] >> 24) std::abort();  // a channel spilled
            if (i > 0)
                for (i32 c = 0; c < 3; c++)
                    if (((ramp[i] >> (8 * c)) & 0xFF) < ((ramp[i - 1] >> (8 * c)) & 0xFF)) std::abort();
        }
    }
    const f32 *vector = get_global_light_vector();
    if (!vector_is_sound(vector) || !(vector[2] < 0.0f)) std::abort();
    if (!vector_is_sound(get_global_light_second_vector())) std::abort();
    const f32 *offset = get_global_light_shadow_offset();
    for (i32 i = 0; i < 2; i++)
        if (!std::isfinite(offset[i]) || std::fabs(offset[i]) > 2.0001f) std::abort();

    // The local lights' ramps take any top colour, with and without a base.
    if (size >= 12) {
        u16 base[3], top[3];
        std::memcpy(base, data, sizeof(base));
        std::memcpy(top, data + 6, sizeof(top));
        u32 ramp[GLOBAL_LIGHT_RAMP_SIZE];
        build_light_color_ramp(ramp, data[0] & 1 ? base : nullptr, top);
        for (u32 entry : ramp)
            if (entry >> 24) std::abort();
    }
    return 0;
}
