// Arbitrary bytes cut into commands as a peer or a film would deliver them:
// each is queued with receive_command, taken apart with the readers in the
// layout of its type, and the queue is dispatched by execute_commands over a
// few ticks. Every command sits in a buffer of exactly its delivered size, so
// a read past it is caught. Then the same bytes arrive from a peer through
// the network loopback while the game runs frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "foundation/errors.h"
#include "interface/overhead_map.h"
#include "foundation/string_lists.h"
#include "interface/announcer.h"
#include "interface/console.h"
#include "net/network_game.h"

#include "fuzz_command_game.h"

namespace {

volatile u32 checksum = 0;

// The pieces each type's executor reads: 'd' a fixed field of the given size
// (swapped as u16 words), 'a' a counted array of elements of the given size,
// 's' a string of at most the given length.
struct piece {
    char kind;
    u16 size;
};
struct layout {
    piece pieces[3];
};
constexpr layout layouts[MAXIMUM_COMMAND_TYPES] = {
    {},
    {{{'d', 12}}},
    {{{'d', 4}, {'a', 2}}},
    {{{'d', 8}, {'a', 2}, {'a', 8}}},
    {{{'d', 2}, {'a', 2}, {'a', 2}}},
    {{{'d', 16}, {'a', 2}}},
    {{{'d', 8}, {'a', 2}}},
    {{{'d', 8}, {'a', 2}}},
    {{{'d', 2}, {'a', 2}, {'s', 17}}},
    {{{'d', 12}, {'a', 2}}},
    {},
    {{{'d', 2}, {'s', 49}}},
    {{{'d', 4}, {'a', 2}}},
    {{{'d', 2}, {'a', 2}}},
    {{{'d', 2}, {'a', 2}}},
    {{{'d', 8}}},
    {{{'d', 4}, {'a', 2}}},
    {{{'d', 40}}},
    {{{'d', 4}}},
};

void read_like_an_executor(u8 *command)
{
    command_reader reader;
    begin_command_read(&reader, command);
    u8 type = get_command_type(command);
    if (type >= MAXIMUM_COMMAND_TYPES) return;
    for (const piece &p : layouts[type].pieces) {
        if (!p.kind) break;
        const i16 words[] = {-100, i16(p.size / 2), -2, -101};
        const i16 point[] = {-100, 1, -4, -4, -101};
        const void *result = nullptr;
        if (p.kind == 'd') {
            result = read_command_data(&reader, p.size, words);
        } else if (p.kind == 'a') {
            u16 count;
            result = read_command_array(&reader, &count, p.size, p.size == 8 ? point : words);
            if (result) {
                // Touch every byte the reader vouched for.
                u32 sum = 0;
                for (u32 i = 0; i < u32(count) * p.size; i++) sum += static_cast<const u8 *>(result)[i];
                checksum = checksum + sum;
            }
        } else {
            const char *text = read_command_string(&reader, p.size);
            if (text) checksum = checksum + u32(std::strlen(text));
            result = text;
        }
        if (!result) break;
    }
}

// A game with `count` players, the local one first.
void start_game(u16 state, i16 count) { start_fuzz_command_game(state, count, 0, 1); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_fuzz_command_modules();
    return 0;
}

// Byte 0: the game state; byte 1: the player count. Then commands, each as
// many bytes as its size field claims or as are left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    start_game(u16(data[0] % 6), i16(data[1] % MAXIMUM_PLAYERS + 1));

    u32 tick = 0;
    u32 delivered_count = 0;
    size_t at = 2;
    // The transport never hands over less than a header.
    while (size - at >= COMMAND_HEADER_SIZE) {
        u16 claimed;
        std::memcpy(&claimed, data + at, sizeof(claimed));
        size_t available = size - at;
        size_t length = claimed < available ? claimed : available;
        if (length < COMMAND_HEADER_SIZE) length = COMMAND_HEADER_SIZE;

        std::unique_ptr<u8[]> command(new u8[length]);
        std::memcpy(command.get(), data + at, length);
        at += length;
        // The deliverer knows how many bytes came: one that claims more is cut there.
        if (claimed > length) {
            u16 cut = u16(length);
            std::memcpy(command.get(), &cut, sizeof(cut));
        }

        receive_command(command.get());
        read_like_an_executor(command.get());
        if (++delivered_count % 3 == 0) execute_commands(tick++);
        (void)get_incoming_command_space();
    }
    for (u32 i = 0; i < 4; i++) execute_commands(tick++);
    // Whatever is left, however far ahead it was stamped.
    execute_commands(0x7FFFFFFF);
    clear_error();

    // The same bytes from a peer through the loopback, uncut: its deliverer
    // checks each size against the bytes that came, holds stamps ahead of the
    // network clock and hands the rest over in stamp order while frames run.
    start_game(u16(data[0] % 6), i16(data[1] % MAXIMUM_PLAYERS + 1));
    game_globals->real_time_counter = data[0];
    start_network_game();
    delivered_count = 0;
    at = 2;
    while (size - at >= COMMAND_HEADER_SIZE) {
        u16 claimed;
        std::memcpy(&claimed, data + at, sizeof(claimed));
        size_t available = size - at;
        size_t length = claimed < available && claimed >= COMMAND_HEADER_SIZE ? claimed : available;
        relay_network_command(data + at, u32(length));
        at += length;
        if (++delivered_count % 3 == 0) {
            advance_frame_counter();
            update_game(1);
        }
    }
    for (u32 i = 0; i < 8; i++) {
        advance_frame_counter();
        update_game(1);
    }
    clear_error();
    return 0;
}
