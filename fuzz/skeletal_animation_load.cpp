// A 'skan' tag's bytes through the loader, then 64 ticks of every state of a
// model that uses it. Input byte 0 chooses the form: 0 takes the rest as the
// whole tag; otherwise the rest patches (u16 offset, u8 value) a sound
// kit-built set.
#include <cstddef>
#include <cstdint>

#include "fuzz_models.h"

namespace {

std::vector<u8> model, prop, base_animations;

void set_up()
{
    start_fuzz_models("kest-fuzz-skan");
    model = fuzz_kit_model(fuzz_arm_model);
    prop = fuzz_kit_model(fuzz_prop_model);
    base_animations = fuzz_kit_animations(fuzz_arm_animations);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    kit_tag animations = make_kit_tag('skan', "fuzz moves", data[0] == 0
        ? std::vector<u8>(data + 1, data + size) : patched(base_animations, data + 1, size - 1), 'fzan');
    if (!write_fuzz_packed_tags({make_kit_tag('skmd', "fuzz model", model, 'fzmd'),
            make_kit_tag('skmd', "fuzz prop", prop, 'fzpr'), animations}))
        return 0;
    restart_fuzz_models();
    const i16 index = get_definition_index(&skeletal_model_definitions, 'fzmd');
    if (!definition_is_ready(&skeletal_model_definitions, index)) __builtin_trap();
    exercise_fuzz_model(index, 64);
    clear_error();
    return 0;
}
