// Formation records as commands and films bring them, 40 bytes each, stored
// for a player (any index) and laid out for every type at counts 0 to 400:
// no hang, crash or undefined arithmetic, and the same spots twice.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/byte_swapping.h"
#include "foundation/maths.h"
#include "world/formations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool started = false;
    if (!started) {
        initialize_maths();
        initialize_player_formations();
        initialize_player_formations_for_new_map();
        started = true;
    }
    static world_point2d points[400], again[400];
    static angle facings[400];
    while (size >= sizeof(formation_record) + 8) {
        formation_record record;
        std::memcpy(&record, data, sizeof(record));
        byte_swap_data("formation", &record, i32(sizeof(record)), 1, formation_record_tag_descriptor);
        i16 player = i16(i8(data[40]));
        i16 type = i16(i8(data[41]));
        i16 count = i16((data[42] << 8 | data[43]) % 401);
        world_point2d centre = {i32(u32(data[44]) << 16 | data[45]), i32(u32(data[46]) << 16 | data[47]) - 100000};
        set_player_formation(player, &record);
        angle facing = angle(data[44] << 8 | data[45]);
        lay_out_formation(player, type, centre, points, facings, facing, count);
        lay_out_formation(player, type, centre, again, facings, facing, count);
        if (std::memcmp(points, again, sizeof(world_point2d) * std::size_t(count)) != 0) std::abort();
        formation_parameter_allowed(player, type, count);
        data += sizeof(formation_record) + 8;
        size -= sizeof(formation_record) + 8;
    }
    return 0;
}
