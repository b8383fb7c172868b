// Gravity, speeds, factors, points and the lob flag as any file or film could
// bring them, through both ballistic answers: no trap, no undefined arithmetic,
// and an out-of-reach answer never sends the shot behind the thrower.
#include <cstdint>
#include <cstring>

#include "foundation/maths.h"
#include "units/monster_attacks.h"

namespace {

template <typename T>
T take(const std::uint8_t *&data, std::size_t &size)
{
    T value{};
    if (size >= sizeof(T)) {
        std::memcpy(&value, data, sizeof(T));
        data += sizeof(T);
        size -= sizeof(T);
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool started = false;
    if (!started) {
        initialize_maths();
        started = true;
    }
    while (size >= 40) {
        ballistic_projectile projectile = {take<std::int32_t>(data, size), take<std::int32_t>(data, size)};
        world_point3d from = {take<std::int32_t>(data, size), take<std::int32_t>(data, size), take<std::int32_t>(data, size)};
        world_point3d to = {take<std::int32_t>(data, size), take<std::int32_t>(data, size), take<std::int32_t>(data, size)};
        i32 factor = take<std::int32_t>(data, size);
        u16 elevation = take<std::uint16_t>(data, size);
        bool lob = take<std::uint8_t>(data, size) & 1;
        take<std::uint8_t>(data, size);
        i32 speed = factor, time = 0;
        ballistic_solution(projectile, from, to, &speed, &time, angle(elevation));
        angle aim = 0;
        world_point3d landing = to;
        if (!ballistic_aim(projectile, from, &landing, factor, &time, &aim, lob) && landing.z != to.z) __builtin_trap();
    }
    return 0;
}
