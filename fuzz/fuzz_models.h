// Shared by the model fuzz targets: the arm model, its animation set and a
// prop written by the content kit, packing into the fuzz folder's base file
// "tags/small.tag" (models and animation sets live only in monolithic files),
// and the model modules started for a map. Header-only: every fuzz/*.cpp is a
// program of its own.
#pragma once

#include <string>
#include <vector>

#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "fuzz_tag_folder.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "world/texture_stacks.h"

inline const char *const fuzz_arm_model =
    "animations 'fzan'\n"
    "block \"body\" extents 100 -10 200 50 0 150 20 -30 250 weight 1 scale_multiplier 1\n"
    "bone \"root\"\n"
    "bone \"spine\" parent 0 rest_position 0 0 1\n"
    "bone \"hand\" parent 1 rest_position 1 0 0 attachment_tag 'fzpr'\n"
    "vertex 0 0 0 0 0 0 1 0 0\n"
    "vertex 1 0 0 0 0 0 1 1 0\n"
    "vertex 2 0 0 0 0 0 1 0 1\n"
    "triangle 0 1 2\n"
    "box -600 -600 -600 600 600 600\n"
    "collision_triangle 0 0 0 512 0 0 0 512 0\n"
    "lowest 2\n"
    "collapse 2 1\n";

inline const char *const fuzz_prop_model = "block \"prop\" extents 10 -5 20 0 0 0 0 0 0\nbone \"grip\"\n";

inline const char *const fuzz_arm_animations =
    "bone \"root\"\n"
    "bone \"spine\" parent 0\n"
    "bone \"hand\" parent 1\n"
    "animation \"idle\" rate 7680 exponent 8 blend_in 0.2\n"
    "frame\npose 1 position 0 0 1 axis 0 1 0 angle 30\n"
    "frame key event 2 bone 2 tag 'fzpr'\npose 2 position 1 0 0\n"
    "frame event 5 bone 2\n"
    "animation \"walk\" flags by_distance exponent 8\n"
    "frame length 65536\nframe length 65536 key\n"
    "animation \"turn\" flags by_turning\n"
    "frame length 8192\nframe length 8192 key\n"
    "state \"idle\"\nentry \"idle\" 1\n"
    "state \"walk\"\nentry \"walk\" 1\n"
    "state \"turn\" flags keep\nentry \"turn\" 1\nentry \"idle\" 2\n"
    "state \"once\" flags once\nentry \"idle\" 1\n";

inline std::vector<u8> fuzz_kit_model(const char *source)
{
    std::vector<u8> bytes;
    std::string problem;
    if (!kit_build_model_text(source, &bytes, &problem)) __builtin_trap();
    return bytes;
}

inline std::vector<u8> fuzz_kit_animations(const char *source)
{
    std::vector<u8> bytes;
    std::string problem;
    if (!kit_build_animations_text(source, &bytes, &problem)) __builtin_trap();
    return bytes;
}

// Packs the tags into tags/small.tag of the fuzz folder and mounts it afresh.
inline bool write_fuzz_packed_tags(const std::vector<kit_tag> &tags)
{
    tag_files_close_all();
    std::filesystem::create_directories(fuzz_folder / "tags");
    std::string error;
    const bool ok = kit_write_monolithic_file((fuzz_folder / "tags" / "small.tag").string(), 3, 0, "", tags, &error);
    set_program_folder(fuzz_folder.string().c_str());
    tag_files_open(false, nullptr, 0, NONE);
    return ok;
}

inline void start_fuzz_models(const char *prefix)
{
    open_fuzz_tag_folder(prefix, [] {
        dispose_skelmodels();
        dispose_skeletal_animations();
    });
    initialize_definitions();
    initialize_maths();
    initialize_texture_stacks();
    allocate_data_array(&skeletal_animation_data_array);
    initialize_skelmodels();
}

// End of map and a new one: every loaded model and set goes.
inline void restart_fuzz_models()
{
    dispose_skelmodels();
    dispose_skeletal_animations();
    make_data_array_valid(&skeletal_animation_data_array);
    initialize_texture_stacks_for_new_map();
    initialize_skelmodels_for_new_map();
}

// Applies (u16 offset, u8 value) patches from the input onto a copy of base.
inline std::vector<u8> patched(const std::vector<u8> &base, const uint8_t *data, size_t size)
{
    std::vector<u8> bytes = base;
    for (size_t at = 0; at + 3 <= size && !bytes.empty(); at += 3)
        bytes[(size_t(data[at]) << 8 | data[at + 1]) % bytes.size()] = data[at + 2];
    return bytes;
}

// New instances of the model, their bounds, bone positions, key points and
// some ticks of every state: nothing may crash, hang or leave the ranges.
inline void exercise_fuzz_model(i16 definition, i32 ticks)
{
    const i16 instance = new_skelmodel(definition, nullptr, nullptr, nullptr, nullptr, false);
    if (instance == NONE) return;
    const skelmodel *model = get_skelmodel(instance);
    if (model->radius < 0 || model->light_radius < 0) __builtin_trap();
    const skmd_block_view *block = get_skelmodel_block(definition, model->block);
    const i32 bones = block ? block->header->bone_count : 0;
    const i16 set = get_skelmodel_animation_set(definition);
    const i32 states = i32(skan_state_count(get_skeletal_animation_set(set)));
    for (i32 state = -1; state <= states; state++) {
        set_skelmodel_animation(instance, i16(state), SKELMODEL_RATE_ONE, 0);
        for (i32 tick = 0; tick < ticks; tick++) {
            const i32 status = animate_skelmodel(instance);
            if (status & ~7) __builtin_trap();
            get_skelmodel_animation_key_time(instance);
        }
        for (i32 b = -1; b < bones && b < 64; b++) {
            world_point3d point;
            world_vector3d key;
            get_skelmodel_bone_position(&point, instance, i16(b));
            get_skelmodel_attachment_key_point(instance, i16(b), &key);
        }
    }
    const i16 copy = new_skelmodel(definition, nullptr, nullptr, nullptr, nullptr, true);
    if (copy != NONE) copy_skelmodel_animation_state(copy, instance);
    delete_skelmodel(copy);
    delete_skelmodel(instance);
}
