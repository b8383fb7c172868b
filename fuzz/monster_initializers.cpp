// Monster initializer sections of films and saved games: the bytes are loaded,
// searched, compacted and sorted by a capture with no survivors, and handed
// back as a new recording would take them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "foundation/system.h"
#include "support/test_game.h"
#include "units/monster_initializers.h"

namespace {

// Drives the monster initializer list through load, backup, lookup, capture, restore and export,
// with traps on unterminated names, a wrong sort order and a bad export size.
test_game game{game_kind_local};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        // A failed set-up leaves started false, so the next input tries again.
        if (!initialize_monster_initializers()) return 0;
        game.parameter_flags = GAME_PARAMETER_VETERANS;
        started = true;
    }
    u32 length = size > 0xFFFFFFu ? 0xFFFFFFu : u32(size);
    load_monster_initializers(data, length);
    backup_monster_initializers();
    i16 count = 0;
    const monster_initializer *records = get_monster_initializers(&count);
    // Each name needs a zero byte inside its own field, or string code would run into the next
    // field.
    for (i16 i = 0; i < count; i++)
        if (std::memchr(records[i].name, 0, sizeof(records[i].name)) == nullptr) __builtin_trap();
    for (i16 type : {i16(-1), i16(0), i16(7), i16(511), i16(32767)}) find_monster_initializer(type);
    capture_veteran_monsters();
    // Fetched again because the capture may have changed both the list and its count.
    records = get_monster_initializers(&count);
    // Experience must never rise along the list. Equal neighbours pass, and so do lists of none or
    // one.
    for (i16 i = 1; i < count; i++)
        if (records[i - 1].experience < records[i].experience) __builtin_trap();
    restore_monster_initializers();
    new_game_parameter_data parameters = {};
    for (u32 flags : {0u, GAME_PARAMETER_KEEP_SERIES, GAME_PARAMETER_RESTORE_VETERANS}) {
        parameters.game_kind = game_kind_local;
        parameters.parameter_flags = flags;
        void *copy = nullptr;
        u32 copied = 0;
        get_monster_initializer_data(&copy, &copied, &parameters);
        // The export must hold whole records, no more than the maximum.
        if (copied % MONSTER_INITIALIZER_SIZE || copied > MAXIMUM_MONSTER_INITIALIZERS * MONSTER_INITIALIZER_SIZE)
            __builtin_trap();
        // The copy belongs to the caller and is released here for each flag set.
        if (copy) dispose_pointer(copy);
    }
    return 0;
}
