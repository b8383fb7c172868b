// A 'skmd' tag's bytes through the loader, then instances, bounds, bone
// positions and animation. Input byte 0 chooses the form: 0 takes the rest as
// the whole tag; otherwise the rest patches (u16 offset, u8 value) a sound
// kit-built model, so that the fuzzer reaches past the first checks.
#include <cstddef>
#include <cstdint>

#include "fuzz_models.h"

namespace {

std::vector<u8> base_model, prop, animations;

void set_up()
{
    start_fuzz_models("kest-fuzz-skmd");
    base_model = fuzz_kit_model(fuzz_arm_model);
    prop = fuzz_kit_model(fuzz_prop_model);
    animations = fuzz_kit_animations(fuzz_arm_animations);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    kit_tag model = make_kit_tag('skmd', "fuzz model", data[0] == 0
        ? std::vector<u8>(data + 1, data + size) : patched(base_model, data + 1, size - 1), 'fzmd');
    if (!write_fuzz_packed_tags({model, make_kit_tag('skmd', "fuzz prop", prop, 'fzpr'),
            make_kit_tag('skan', "fuzz moves", animations, 'fzan')}))
        return 0;
    restart_fuzz_models();
    const i16 index = get_definition_index(&skeletal_model_definitions, 'fzmd');
    if (definition_is_ready(&skeletal_model_definitions, index)) {
        exercise_fuzz_model(index, 12);
    } else if (new_skelmodel(index, nullptr, nullptr, nullptr, nullptr, false) != NONE) {
        __builtin_trap();
    }
    clear_error();
    return 0;
}
