// 'mons' and 'unit' tag bytes through the loader and the post-load checks.
// Input byte 0 chooses: bit 0 the group, bit 1 whether the rest is the whole
// tag or a list of (u16 offset, u8 value) patches onto a sound definition of
// that group (so that the fuzzer reaches past the first refusals); byte 1 is
// the stored version. A unit definition names the fuzzed monster kind, and a
// ready one is varied in a player's colours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/strings.h"
#include "fuzz_tag_folder.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "units/monster_definitions.h"
#include "units/unit_definitions.h"
#include "world/objects.h"

namespace {

// The sources below are built into a model, its animations, an object, a monster and a unit that
// refer to one another by tag. set_up packs the first three into a mounted file and writes the
// last two as local tags, once. Each input then empties the definition groups, replaces the
// monster or the unit tag, loads both through their definitions and exercises what loaded. The
// sound tag is written back at the end, because the next input may fuzz the other group and rely
// on it.
const char *const model_source =
    "animations 'fsan'\n"
    "block \"body\" extents 10 -5 20 0 0 0 0 0 0 weight 0\n"
    "bone \"root\"\n"
    "vertex 0 0 0 0 0 0 1 0 0\n";
const char *const animations_source =
    "bone \"root\"\n"
    "animation \"idle\"\n"
    "frame\n"
    "frame\n"
    "state \"idle\"\n"
    "entry \"idle\" 1\n"
    "state \"other\"\n"
    "entry \"idle\" 1\n";
// The model and object named here must match the subgroups packed in set_up, as 'fsan' in the
// model source must match the animations.
const char *const monster_source =
    "flags 0x200000\nmodel_tag 'fmdl'\nobject_tag 'fobj'\n"
    "action_animations 0 1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1\n"
    "attack_count 2\nattack_0_animation 1\nattack_1_animation 0\nsight_class 1\n";
const char *const unit_source = "colour_count 1\ncolour_0_primary 100 200 300 0\n";

// Filled once by set_up and then only copied, so patches from one input never pile up in the next.
std::vector<u8> base_monster, base_unit;
// These codes are derived from the same names that write_fuzz_tag is given, which is how the
// lookups by tag find the local tags. Change a name in both places.
const tag monster_tag = string_to_tag("fuzz monster", NEW_TAG_IDENTIFIER_FILL);
const tag unit_tag = string_to_tag("fuzz unit", NEW_TAG_IDENTIFIER_FILL);

// A kind other than "model" or "animations" goes to the field builder, the only one that uses the
// group. A source that fails to build aborts at once, since without sound bases the inputs would
// test little.
std::vector<u8> build(const char *kind, tag group, const char *source)
{
    std::vector<u8> bytes;
    std::string problem;
    bool ok = false;
    if (std::strcmp(kind, "model") == 0) ok = kit_build_model_text(source, &bytes, &problem);
    else if (std::strcmp(kind, "animations") == 0) ok = kit_build_animations_text(source, &bytes, &problem);
    else ok = kit_build_fields_text(source, group, &bytes, &problem);
    if (!ok) std::abort();
    return bytes;
}

// The order counts: the packed file must exist before the tag files are opened, and the local tags
// are written once they are open.
void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-monster-definitions");
    auto packed_tag = [](tag group, tag subgroup, const char *name, std::vector<u8> bytes) {
        kit_tag t;
        t.group_tag = group;
        t.name = name;
        t.has_subgroup = true;
        t.subgroup_tag = subgroup;
        t.data = std::move(bytes);
        return t;
    };
    std::vector<kit_tag> packed = {
        packed_tag('skmd', 'fmdl', "fuzz model", build("model", 'skmd', model_source)),
        packed_tag('skan', 'fsan', "fuzz moves", build("animations", 'skan', animations_source)),
        packed_tag('obje', 'fobj', "fuzz body", build("fields", 'obje', "base_vitality 100\n")),
    };
    std::string error;
    std::filesystem::create_directories(fuzz_folder / "tags");
    if (!kit_write_monolithic_file((fuzz_folder / "tags" / "large.tag").string(), 3, 0, "", packed, &error)) std::abort();
    set_program_folder(fuzz_folder.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    base_monster = build("fields", 'mons', monster_source);
    base_unit = build("fields", 'unit', unit_source);
    // The unit names the local monster tag, whose code comes from its name.
    for (i32 k = 0; k < 4; k++) base_unit[std::size_t(k)] = u8(u32(monster_tag) >> (24 - 8 * k));
    if (write_fuzz_tag('mons', "fuzz monster", 1, base_monster.data(), base_monster.size()) == NONE ||
        write_fuzz_tag('unit', "fuzz unit", 2, base_unit.data(), base_unit.size()) == NONE)
        std::abort();
    initialize_maths();
    initialize_definitions();
    initialize_objects();
    initialize_skelmodels();
    allocate_data_array(&skeletal_animation_data_array);
    for (definition_group *group : {&monster_definitions, &unit_definitions}) allocate_definitions(group);
    clear_error();
}

// Each three bytes are one patch: 01 02 FF sets offset 258 to 255, wrapped by the tag's size. One
// or two bytes left over are ignored, and a later patch to the same offset wins. The base must not
// be empty, because the offset is taken modulo its size.
std::vector<u8> patched(const std::vector<u8> &base, const uint8_t *data, size_t size)
{
    std::vector<u8> bytes = base;
    for (size_t at = 0; at + 3 <= size; at += 3) {
        size_t offset = (size_t(data[at]) << 8 | data[at + 1]) % bytes.size();
        bytes[offset] = data[at + 2];
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    // Two bytes are the least that hold both choices, and they also keep the data[size - 1] read
    // below in range. With nothing after them the tag is either empty or the unpatched base.
    if (size < 2 || size > 4096) return 0;
    const bool unit = data[0] & 1, whole = data[0] & 2;
    // Versions 0 to 3 cover the ones the sound tags are stored with, 1 for the monster and 2 for
    // the unit, and others beside them.
    const u16 version = u16(data[1] % 4);
    std::vector<u8> bytes = whole ? std::vector<u8>(data + 2, data + size)
                                  : patched(unit ? base_unit : base_monster, data + 2, size - 2);

    // Done before the new tag is written, so that the lookups below load this input's bytes and
    // not a definition kept from the last one.
    for (definition_group *group : {&object_definitions, &skeletal_model_definitions, &monster_definitions,
             &unit_definitions}) {
        make_definitions_invalid(group);
        make_definitions_valid(group);
    }
    make_data_array_invalid(&skeletal_animation_data_array);
    make_data_array_valid(&skeletal_animation_data_array);
    initialize_skelmodels_for_new_map();

    if (unit) {
        if (write_fuzz_tag('unit', "fuzz unit", version, bytes.data(), bytes.size()) == NONE) return 0;
    } else {
        if (write_fuzz_tag('mons', "fuzz monster", version, bytes.data(), bytes.size()) == NONE) return 0;
        write_fuzz_tag('unit', "fuzz unit", 2, base_unit.data(), base_unit.size());
    }
    i16 monster = get_definition_index(&monster_definitions, monster_tag);
    // A refused tag gives no definition, and the dependency and reference walks are then skipped.
    // The callback does nothing: the walk itself is what is tested.
    if (monster_definition *definition = get_monster_definition(monster)) {
        mark_monster_dependencies(monster, 0);
        enumerate_monster_references(&monster_definitions, monster, definition, [](tag, tag, i16 *, u32) {});
    }
    const u16 colour[4] = {1, 2, 3, 0};
    i16 base = get_base_unit_definition(unit_tag);
    if (get_unit_definition(base)) {
        // The largest value, 255 * 37 = 9435, still fits an i16. Making a variant must not change
        // which definition the unit's tag finds as its base.
        i16 variant = new_unit_definition_variant(unit_tag, colour, nullptr, i16(data[size - 1] * 37));
        if (variant >= 0 && get_base_unit_definition(unit_tag) != base) std::abort();
    }
    if (unit) write_fuzz_tag('unit', "fuzz unit", 2, base_unit.data(), base_unit.size());
    else write_fuzz_tag('mons', "fuzz monster", 1, base_monster.data(), base_monster.size());
    clear_error();
    return 0;
}
