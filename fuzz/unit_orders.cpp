// Unit order commands, as peers and films send them, through the dispatcher
// and the executors on a small map with two teams of units. The input is a
// list of commands: type (taken modulo 16, plus 2), a player byte, an issuer
// selector (0 the queue, else a direct order with an issuer from the next
// two bytes), a payload length and the payload bytes as they travel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/unit_definitions.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

namespace {

const char *const monster_source =
    "flags 0x200000\nmodel_tag 'fmdl'\nobject_tag 'fobj'\nspeed 256\nmaximum_energy 10\n"
    "action_animations 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nattack_count 1\n";

test_game game{game_kind_local};

void set_up()
{
    open_fuzz_unit_map("kest-fuzz-unit-orders", monster_source);

    start_fuzz_unit_world(&game);
    if (!initialize_commands()) std::abort();
    clear_error();
}


typedef void (*direct_executor)(void *command, i32 issuer);
direct_executor direct_executor_of(u8 type)
{
    switch (type) {
    case general_order_command: return execute_general_order_command;
    case movement_command: return execute_movement_command;
    case attack_command: return execute_attack_command;
    case attack_location_command: return execute_attack_location_command;
    case pick_up_command: return execute_pick_up_command;
    case object_activation_command: return execute_object_activation_command;
    case rename_command: return execute_rename_command;
    case rotation_command: return execute_rotation_command;
    case detach_command: return execute_detach_command;
    case formation_settings_command: return execute_formation_settings_command;
    default: return nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 8192) return 0;
    initialize_commands_for_new_map();
    place_fuzz_units();
    set_global_random_seed(0x5EED);
    u32 tick = 1;
    for (size_t at = 0; at + 5 <= size;) {
        const u8 type = u8(2 + data[at] % 16);
        const i8 player = i8(i32(data[at + 1] % 3) - 1);
        const u8 selector = data[at + 2];
        const u16 length = u16(data[at + 3] << 8 | data[at + 4]) % 2048;
        at += 5;
        i32 issuer = -1;
        if (selector && at + 2 <= size) {
            issuer = i32(u16(data[at] << 8 | data[at + 1]));
            if (selector & 0x80) issuer = -2;
            at += 2;
        }
        const size_t taken = length < size - at ? length : size - at;
        alignas(4) u8 buffer[COMMAND_BUFFER_SIZE];
        command_writer writer;
        begin_command(&writer, buffer, sizeof(buffer), type);
        if (taken > 0) append_command_data(&writer, u32(taken), data + at, nullptr);
        at += taken;
        if (writer.failed) continue;
        set_command_player(buffer, player);
        direct_executor direct = direct_executor_of(type);
        if (issuer != -1 && direct) {
            direct(buffer, issuer);
        } else {
            set_command_time(buffer, tick);
            if (receive_command(buffer)) execute_commands(tick);
            tick++;
        }
    }
    // Every order is then walked through the units' update.
    for (i32 t = 0; t < 64; t++) {
        update_monsters();
        game.game_time++;
    }
    // Whatever ran, every unit is still a unit with a sound record, standing on the map.
    const i32 width = get_mesh_width() * MESH_CELL_SIZE, height = get_mesh_height() * MESH_CELL_SIZE;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster) continue;
        if (monster->waypoint_count > MAXIMUM_MONSTER_WAYPOINTS || monster->name[sizeof(monster->name) - 1] != 0)
            std::abort();
        if (monster->waypoint_count > 0 && monster->waypoint_index >= monster->waypoint_count) std::abort();
        const object_data *body = get_object(monster->object);
        if (!body || body->position.x < 0 || body->position.y < 0 || body->position.x > width ||
            body->position.y > height)
            std::abort();
    }
    clear_error();
    return 0;
}
