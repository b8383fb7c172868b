// The input split into an 'inte' record (256 bytes), an 'obpc' record (256
// bytes) and an 'ingi' texture stack (the rest), through the interface's and
// the observer's new-map steps; then camera records, world markers and a view,
// each checked against the limits the rest of the game counts on.
#include "fuzz_tag_folder.h"

#include "kit/content_kit.h"
#include "support/interface_fixture.h"

#include "core/game_data.h"
#include "foundation/maths.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "world/interface_definition.h"
#include "interface/observer.h"
#include "world/collections.h"
#include "render/frame.h"
#include "world/texture_stacks.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "render/mesh_decals.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Loads every input as freshly written tags and then uses whatever the loaders accepted, aborting
// when a result leaves its range. start_modules runs once, before the first input, and leaves the
// '.256' fixture tags in the folder for the records to refer to. It builds the fixture without
// interface and observer records because those come from the input. The entry function writes its
// tags, opens the files again and runs the new-map steps in that order. The interface and the
// observer are then used separately, each only if its own step succeeded, and both are disposed at
// the end.
void start_modules()
{
    open_fuzz_tag_folder("kest-fuzz-interface");
    initialize_maths();
    initialize_texture_stacks();
    initialize_shapes();
    initialize_sound_manager();
    initialize_mesh_decals();
    allocate_game_data();
    initialize_interface();
    initialize_observer();
    // The collection the records may name, valid.
    std::vector<kit_tag> stacks, locals;
    std::string failure;
    if (!build_interface_fixture_tags(&stacks, &locals, &failure, {.with_interface = false, .with_observer_constants = false}))
        std::abort();
    for (const kit_tag &local : locals)
        if (local.group_tag == '.256')
            write_fuzz_tag(local.group_tag, local.name.c_str(), local.version, local.data.data(), local.data.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (start_modules(), true);
    (void)ready;
    if (size > 4096) return 0;
    // Each part takes what the one before it left, so short inputs give short or empty tags: 300
    // bytes split into 256, 44 and 0, and 600 into 256, 256 and 88.
    const size_t interface_size = std::min<size_t>(size, 256);
    const size_t constants_size = std::min<size_t>(size - interface_size, 256);
    write_fuzz_tag('inte', "stin", 1, data, interface_size);
    write_fuzz_tag('obpc', "obpc", 1, data + interface_size, constants_size);
    const u8 *stack = data + interface_size + constants_size;
    const size_t stack_size = size - interface_size - constants_size;
    // Texture stacks live only in monolithic files.
    std::string error;
    const std::filesystem::path file = fuzz_folder / "tags" / "small.tag";
    std::filesystem::create_directories(file.parent_path());
    if (!kit_write_monolithic_file(file.string(), 3, 0, "fuzz markers",
            {make_kit_tag('txst', "fuzz markers", std::vector<u8>(stack, stack + stack_size), 'ingi')}, &error))
        return 0;
    set_program_folder(fuzz_folder.string().c_str());
    // The files are opened after all three tags are written, so that the loading below sees this
    // input's tags.
    tag_files_open(false, nullptr, 0, NONE);
    clear_error();

    initialize_texture_stacks_for_new_map();
    initialize_shapes_for_new_map(true);
    initialize_mesh_decals_for_new_map();
    // Markers are added at time 100 and drawn below at 100, 106, 112, 118 and 124, so they are
    // seen at several ages.
    game_globals->game_time = 100;
    const bool interface_ready = initialize_interface_for_new_map('stin');
    clear_error();
    const bool observer_ready = initialize_observer_for_new_map('obpc');
    clear_error();

    if (interface_ready) {
        // The range starts below zero so that negative indexes are tried as well.
        for (i16 n = -2; n < 70; n++) {
            u16 color[4];
            get_interface_swatch_color(n, color);
        }
        for (size_t i = 0; i < 300; i++) {
            // The input repeats to fill 300 markers, and an empty one gives zeros, which avoids a
            // remainder by zero. Byte 9 gives first argument 0, x 576 and a set flag.
            const u8 byte = size ? data[i % size] : 0;
            add_world_marker(i16(byte % 8) - 1, {i32(byte) * 64, i32(i) * 32}, byte & 1);
        }
        if (get_world_marker_count() > MAXIMUM_WORLD_MARKERS) std::abort();
        for (u32 t = 0; t < 25; t += 6) {
            game_globals->game_time = 100 + t;
            draw_world_markers();
        }
    }
    if (observer_ready) {
        set_observer_axes(1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        for (i32 r = 0; r < 64; r++) {
            action_queue_record record = {};
            // Ten action bits come from two neighbouring bytes: 0x05 followed by 0x03 gives 0x305.
            record.action_bits[0] = size ? u32(data[r % size]) | (u32(data[(r + 1) % size] & 3) << 8) : 0;
            update_observer(&record);
            const observer_camera *camera = get_observer_camera();
            // Pitch is compared as an unsigned 16-bit value, so a stored -1 counts as 65535.
            if (u16(camera->pitch) < OBSERVER_MINIMUM_PITCH || u16(camera->pitch) > OBSERVER_MAXIMUM_PITCH) std::abort();
            if (camera->zoom < -OBSERVER_MAXIMUM_ZOOM || camera->zoom > OBSERVER_MAXIMUM_ZOOM) std::abort();
        }
        // The first argument runs from -1 to 1. The other two are -1 when the input has no byte
        // for them.
        start_observer_shake(i16(size ? data[0] % 3 : 0) - 1, size > 1 ? i32(data[1]) << 20 : -1, size > 2 ? data[2] % 4 : -1);
        render_view view = {};
        for (i32 f = 0; f < 3; f++) build_observer_view(&view, 1);
        // Written as a negated equality, so a NaN aborts too.
        if (!(view.field_of_view == 50.0f)) std::abort();
    }
    dispose_interface();
    dispose_observer();
    return 0;
}
