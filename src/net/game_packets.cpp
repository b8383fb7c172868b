/*
 * Builds, checks, converts and reads the game's packets, and runs the host's side of command
 * relaying. Builders start with begin_game_packet and grow the packet through append_packet_data,
 * which uses the header's length word as its write position. The networking library gets
 * byte_swap_game_packet and game_packet_is_valid as callbacks at program start; the other
 * functions work on packets in memory order. On the host, handle_host_packet stamps each command
 * with the network clock and passes it to relay_command, whose noted time tells send_keep_alive
 * when the line has been quiet. Clock, tick source and relay library are module-wide state.
 */
#include "net/game_packets.h"

#include "core/commands.h"
#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/system.h"

#include <cstring>

namespace {

u16 get_u16(const u8 *at) { u16 value; std::memcpy(&value, at, 2); return value; }
u32 get_u32(const u8 *at) { u32 value; std::memcpy(&value, at, 4); return value; }
void put_u16(u8 *at, u16 value) { std::memcpy(at, &value, 2); }
void put_u32(u8 *at, u32 value) { std::memcpy(at, &value, 4); }
void swap_u16(u8 *at) { put_u16(at, __builtin_bswap16(get_u16(at))); }
void swap_u32(u8 *at) { put_u32(at, __builtin_bswap32(get_u32(at))); }

u8 *bytes(void *packet) { return static_cast<u8 *>(packet); }
const u8 *bytes(const void *packet) { return static_cast<const u8 *>(packet); }

// Length of the text at offset when it ends inside the packet, else -1.
i32 text_inside(const u8 *packet, i32 length, i32 offset)
{
    // Without this the size handed to memchr could go negative and turn into a huge unsigned
    // count.
    if (offset >= length) return -1;
    const void *end = std::memchr(packet + offset, 0, size_t(length - offset));
    return end ? i32(static_cast<const u8 *>(end) - (packet + offset)) : -1;
}

// Cuts to size - 1 characters and zeroes the rest of the field, so the result is terminated and no
// leftover stack bytes go out in a packet. size must be at least 1.
void copy_text(char *to, i32 size, const char *from, i32 from_length)
{
    i32 length = from_length < size - 1 ? from_length : size - 1;
    std::memcpy(to, from, size_t(length));
    std::memset(to + length, 0, size_t(size - length));
}

// Bytes of the fixed part each type's swap converts.
constexpr i32 swap_lengths[NUMBER_OF_GAME_PACKET_TYPES] = {
    CHAT_TEXT_OFFSET, 8 + COMMAND_HEADER_SIZE, 16, 12, 8, 10, 2114, 14, 8, 8, 8, 12};

// Description layout behind the header.
constexpr i32 DESCRIPTION_PARAMETERS = 8;
// The offsets follow from each other: identifier 2100, checksum 2104, a zero u32 at 2108, flags
// 2112, the byte 2114 and the texts at 2116. The assertion below ties the last one to the header's
// constant.
constexpr i32 DESCRIPTION_IDENTIFIER = DESCRIPTION_PARAMETERS + GAME_PARAMETERS_SIZE;  // 2100
constexpr i32 DESCRIPTION_CHECKSUM = DESCRIPTION_IDENTIFIER + 4;
constexpr i32 DESCRIPTION_FLAGS = DESCRIPTION_CHECKSUM + 8;  // after a zero u32
constexpr i32 DESCRIPTION_BYTE = DESCRIPTION_FLAGS + 2;
constexpr i32 DESCRIPTION_TEXTS = DESCRIPTION_BYTE + 2;
static_assert(DESCRIPTION_TEXTS == GAME_DESCRIPTION_FIXED_SIZE);
static_assert(LIBRARY_PLAYER_LIMIT == MAXIMUM_PLAYERS);

// type must already be in host order. Types that fall to the default carry no multi-byte numbers
// that need converting here, only raw bytes or nothing.
void swap_payload(u8 *packet, u16 type)
{
    switch (type) {
    case GAME_PACKET_CHAT:
        // Covers the eight words from offset 40 to 55: four of colour, then flags, kind, target
        // and a zero. The name before them and the text after them are bytes.
        for (i32 offset = 8 + GAME_PACKET_NAME_SIZE; offset < CHAT_TEXT_OFFSET; offset += 2) swap_u16(packet + offset);
        break;
    case GAME_PACKET_COMMANDS: byte_swap_command_header(packet + 8); break;
    case GAME_PACKET_CONFIGURATION:
        swap_u16(packet + 8);
        swap_u16(packet + 10);
        swap_u32(packet + 12);
        break;
    case GAME_PACKET_PLAYER_DATA:
        // Only the player and flags words are converted; the data behind them passes through
        // untouched.
        swap_u16(packet + 8);
        swap_u16(packet + 10);
        break;
    case GAME_PACKET_CLOCK_CONTROL: swap_u16(packet + 8); break;
    case GAME_PACKET_GAME_DESCRIPTION:
        byte_swap_new_game_parameter_data(packet + DESCRIPTION_PARAMETERS);
        swap_u32(packet + DESCRIPTION_IDENTIFIER);
        swap_u32(packet + DESCRIPTION_CHECKSUM);
        swap_u16(packet + DESCRIPTION_FLAGS);
        break;
    case GAME_PACKET_PLAYER_INFORMATION:
        // Only the three words before the record are swapped. The record itself stays big-endian
        // even in memory order, since its builder and its reader swap it themselves.
        swap_u16(packet + 8);
        swap_u16(packet + 10);
        swap_u16(packet + 12);
        break;
    case GAME_PACKET_AUTHENTICATION: swap_u32(packet + 8); break;
    default: break;
    }
}

// ---- the clock
struct network_clock_state {
    bool running = false;
    u32 last_relay = 0;  // network ticks
    u32 start = 0;       // tick count, milliseconds
};
network_clock_state clock_state;
u32 (*clock_source)() = machine_tick_count;
// While this is NULL, relay_command sends nothing but still notes the time.
networking_library *relay_library = nullptr;

u32 tick_count() { return clock_source(); }

// The library checks every game packet through this module: registered as
// the program starts, before any library can exist.
[[maybe_unused]] const bool codec_registered = [] {
    set_library_game_packet_codec({byte_swap_game_packet, game_packet_is_valid});
    return true;
}();

}  // namespace

// ---------------------------------------------------------------- building

i32 begin_game_packet(void *packet, u8 destination, u16 type)
{
    game_packet_header header = {type, PACKET_HEADER_SIZE, destination, 0, 0};
    std::memcpy(packet, &header, sizeof header);
    return PACKET_HEADER_SIZE;
}

// The length word is read in host order, so a packet must be started by begin_game_packet and not
// yet swapped. A clock control packet goes from 8 to 8 + 2 = 10.
i32 append_packet_data(void *packet, const void *data, i32 size)
{
    u8 *at = bytes(packet);
    i32 length = get_u16(at + 2);
    if (size < 0 || length + size > MAXIMUM_PACKET_SIZE) return 0;
    if (size) std::memcpy(at + length, data, size_t(size));
    length += size;
    put_u16(at + 2, u16(length));
    return length;
}

i32 build_chat_packet(void *packet, u8 destination, const char *sender_name, const packet_colour &colour, u16 flags,
                      u16 kind, u16 target, const char *text)
{
    begin_game_packet(packet, destination, GAME_PACKET_CHAT);
    char name[GAME_PACKET_NAME_SIZE];
    // At most 31 characters of the name are kept, and a NULL sender gives an all-zero field.
    copy_text(name, sizeof name, sender_name ? sender_name : "", sender_name ? i32(strnlen(sender_name, 31)) : 0);
    u16 words[8] = {colour.red, colour.green, colour.blue, colour.flags, flags, kind, target, 0};
    append_packet_data(packet, name, sizeof name);
    append_packet_data(packet, words, sizeof words);
    // Text is cut to 4096 - 56 - 1 = 4039 characters, which leaves room for the terminator
    // appended last; the longest packet is then exactly 4096 bytes.
    i32 text_length = text ? i32(strnlen(text, MAXIMUM_PACKET_SIZE - CHAT_TEXT_OFFSET - 1)) : 0;
    append_packet_data(packet, text ? text : "", text_length);
    return append_packet_data(packet, "", 1);
}

i32 build_commands_packet(void *packet, u8 destination, const void *command)
{
    u16 size = get_u16(bytes(command));
    // The command's own size decides how much is copied, so it is checked before anything is read
    // behind the size word. The most that fits behind the packet header is 4096 - 8 = 4088.
    if (size < COMMAND_HEADER_SIZE || size > MAXIMUM_PACKET_SIZE - PACKET_HEADER_SIZE) return 0;
    begin_game_packet(packet, destination, GAME_PACKET_COMMANDS);
    return append_packet_data(packet, command, size);
}

i32 build_configuration_packet(void *packet, u8 destination, u16 flags, u16 setting, u32 value)
{
    begin_game_packet(packet, destination, GAME_PACKET_CONFIGURATION);
    u8 payload[8];
    put_u16(payload, flags);
    put_u16(payload + 2, setting);
    put_u32(payload + 4, value);
    return append_packet_data(packet, payload, sizeof payload);
}

i32 build_player_data_packet(void *packet, u8 destination, u16 player, u16 flags, const void *data, i32 size)
{
    // Checked here because append_packet_data would accept far more than the 512 bytes the
    // receiver's validity check allows.
    if (size < 0 || size > MAXIMUM_GAME_PLAYER_DATA) return 0;
    begin_game_packet(packet, destination, GAME_PACKET_PLAYER_DATA);
    u16 words[2] = {player, flags};
    append_packet_data(packet, words, sizeof words);
    return append_packet_data(packet, data, size);
}

i32 build_go_packet(void *packet, u8 destination)
{
    return begin_game_packet(packet, destination, GAME_PACKET_GO);
}

i32 build_clock_control_packet(void *packet, u8 destination, u16 value)
{
    begin_game_packet(packet, destination, GAME_PACKET_CLOCK_CONTROL);
    return append_packet_data(packet, &value, sizeof value);
}

i32 build_game_description_packet(void *packet, u8 destination, const network_game_record *record)
{
    begin_game_packet(packet, destination, GAME_PACKET_GAME_DESCRIPTION);
    // Zeroed at the start, so the gap behind the checksum and the last byte of the fixed part
    // travel as zeros.
    u8 fixed[GAME_DESCRIPTION_FIXED_SIZE - PACKET_HEADER_SIZE] = {};
    std::memcpy(fixed, &record->parameters, GAME_PARAMETERS_SIZE);
    // fixed leaves out the packet header, so offsets here are 8 lower than in the packet: after is
    // 2092 here and 2100 there, and after + 12 is the flags word at 2112.
    u8 *after = fixed + GAME_PARAMETERS_SIZE;
    put_u32(after, record->game_identifier);
    put_u32(after + 4, record->plugin_checksum);
    // The password bit is worked out from the password itself, whatever record->flags says about
    // it.
    u16 flags = record->password[0] ? u16(record->flags | NETWORK_GAME_RECORD_HAS_PASSWORD)
                                    : u16(record->flags & ~NETWORK_GAME_RECORD_HAS_PASSWORD);
    put_u16(after + 12, flags);
    after[14] = u8(record->description_value);
    append_packet_data(packet, fixed, sizeof fixed);
    // With names cut to 31 and descriptions to 63, the packet is at most 2116 + 32 + 64 = 2212
    // bytes, so these appends cannot run out of room.
    i32 name_length = i32(strnlen(record->name, 31));
    i32 description_length = i32(strnlen(record->description, 63));
    append_packet_data(packet, record->name, name_length);
    append_packet_data(packet, "", 1);
    append_packet_data(packet, record->description, description_length);
    return append_packet_data(packet, "", 1);
}

i32 build_player_information_packet(void *packet, u8 destination, u16 player, const network_player_data *record)
{
    begin_game_packet(packet, destination, GAME_PACKET_PLAYER_INFORMATION);
    // The third word is the record's size; game_packet_is_valid refuses a packet where it differs
    // from the receiver's own.
    u16 words[3] = {player, 0, u16(sizeof(network_player_data))};
    append_packet_data(packet, words, sizeof words);
    // The swap is done on a copy, so the caller's record stays in host order.
    network_player_data wire = *record;
    byte_swap_network_player_data(&wire);
    return append_packet_data(packet, &wire, sizeof wire);
}

i32 build_logo_request_packet(void *packet, u8 destination, const u8 key[LOGO_KEY_SIZE])
{
    begin_game_packet(packet, destination, GAME_PACKET_LOGO_REQUEST);
    return append_packet_data(packet, key, LOGO_KEY_SIZE);
}

i32 build_logo_packet(void *packet, u8 destination, const u8 key[LOGO_KEY_SIZE], const void *data, i32 size)
{
    // Keeps the packet within 16 + 2048 = 2064 bytes, the limit the validity check sets for a
    // logo.
    if (size < 0 || size > MAXIMUM_LOGO_DATA) return 0;
    begin_game_packet(packet, destination, GAME_PACKET_LOGO);
    append_packet_data(packet, key, LOGO_KEY_SIZE);
    return append_packet_data(packet, data, size);
}

i32 build_authentication_packet(void *packet, u8 destination, u32 value)
{
    begin_game_packet(packet, destination, GAME_PACKET_AUTHENTICATION);
    return append_packet_data(packet, &value, sizeof value);
}

// ---------------------------------------------------------------- byte order and checks

bool byte_swap_game_packet(void *packet, i32 length, bool to_memory)
{
    u8 *at = bytes(packet);
    if (length < PACKET_HEADER_SIZE || length > MAXIMUM_PACKET_SIZE) return false;
    // The two words are read into locals before anything is changed, so a refused packet is left
    // exactly as it came.
    u16 type = get_u16(at), length_word = get_u16(at + 2);
    if (to_memory) {
        type = __builtin_bswap16(type);
        length_word = __builtin_bswap16(length_word);
    }
    // The type test must come first: it guards the index into swap_lengths.
    if (type >= NUMBER_OF_GAME_PACKET_TYPES || length_word != length || length < swap_lengths[type]) return false;
    byte_swap_data("packet", at, sizeof(game_packet_header), 1, game_packet_header_descriptor);
    // Uses the local type, which is in host order in both directions; after the header swap the
    // packet's own word is in wire order when sending.
    swap_payload(at, type);
    return true;
}

bool game_packet_is_valid(const void *packet, i32 length)
{
    const u8 *at = bytes(packet);
    if (length < PACKET_HEADER_SIZE || length > MAXIMUM_PACKET_SIZE || get_u16(at + 2) != length) return false;
    u16 type = get_u16(at);
    switch (type) {
    // The text needs at least its terminator, so a length of exactly 56 is refused.
    case GAME_PACKET_CHAT: return length > CHAT_TEXT_OFFSET && text_inside(at, length, CHAT_TEXT_OFFSET) >= 0;
    case GAME_PACKET_COMMANDS: {
        if (length < 16) return false;
        u16 size = get_u16(at + 8);
        // The command may be shorter than the payload but not longer: in a packet of 24 bytes a
        // size of 16 passes and 17 does not.
        return size >= COMMAND_HEADER_SIZE && size <= length - PACKET_HEADER_SIZE;
    }
    case GAME_PACKET_CONFIGURATION: return length >= 16;
    case GAME_PACKET_PLAYER_DATA: return length >= PLAYER_DATA_OFFSET && length <= PLAYER_DATA_OFFSET + MAXIMUM_GAME_PLAYER_DATA;
    case GAME_PACKET_GO: return true;
    case GAME_PACKET_CLOCK_CONTROL: return length >= 10;
    case GAME_PACKET_GAME_DESCRIPTION: {
        if (length < GAME_DESCRIPTION_FIXED_SIZE) return false;
        i32 name = text_inside(at, length, DESCRIPTION_TEXTS);
        // The description starts just past the name's terminator, so it can only be looked for
        // once the name is known to end inside the packet.
        return name >= 0 && text_inside(at, length, DESCRIPTION_TEXTS + name + 1) >= 0;
    }
    case GAME_PACKET_PLAYER_INFORMATION:
        return length >= PLAYER_INFORMATION_RECORD_OFFSET + i32(sizeof(network_player_data)) &&
               get_u16(at + 12) == sizeof(network_player_data);
    case GAME_PACKET_LOGO_REQUEST: return length >= 16;
    case GAME_PACKET_LOGO: return length >= LOGO_DATA_OFFSET && length <= LOGO_DATA_OFFSET + MAXIMUM_LOGO_DATA;
    case GAME_PACKET_AUTHENTICATION: return length >= 12;
    default: return false;
    }
}

// ---------------------------------------------------------------- reading

const char *chat_packet_text(const void *packet)
{
    return reinterpret_cast<const char *>(bytes(packet) + CHAT_TEXT_OFFSET);
}

void read_chat_sender(const void *packet, char name[GAME_PACKET_NAME_SIZE], packet_colour *colour)
{
    const char *from = reinterpret_cast<const char *>(bytes(packet) + 8);
    // Reading stops after 31 characters, so a name field without a terminator still gives a
    // terminated string.
    copy_text(name, GAME_PACKET_NAME_SIZE, from, i32(strnlen(from, GAME_PACKET_NAME_SIZE - 1)));
    std::memcpy(colour, bytes(packet) + 8 + GAME_PACKET_NAME_SIZE, sizeof *colour);
}

bool read_game_description(const void *packet, i32 length, network_game_record *record)
{
    const u8 *at = bytes(packet);
    if (get_u16(at) != GAME_PACKET_GAME_DESCRIPTION || !game_packet_is_valid(packet, length)) return false;
    char password[32];
    // The password is set aside because the whole record is cleared next; it goes back in at the
    // end. A refused packet returns before this and leaves the record alone.
    copy_text(password, sizeof password, record->password, i32(strnlen(record->password, 31)));
    std::memset(record, 0, sizeof *record);
    std::memcpy(&record->parameters, at + DESCRIPTION_PARAMETERS, GAME_PARAMETERS_SIZE);
    record->game_identifier = get_u32(at + DESCRIPTION_IDENTIFIER);
    record->plugin_checksum = get_u32(at + DESCRIPTION_CHECKSUM);
    record->flags = get_u16(at + DESCRIPTION_FLAGS);
    record->description_value = at[DESCRIPTION_BYTE];
    const char *name = reinterpret_cast<const char *>(at + DESCRIPTION_TEXTS);
    i32 name_length = i32(std::strlen(name));  // ends inside: checked above
    copy_text(record->name, sizeof record->name, name, name_length);
    const char *description = name + name_length + 1;
    copy_text(record->description, sizeof record->description, description, i32(std::strlen(description)));
    std::memcpy(record->password, password, sizeof password);
    return true;
}

bool read_player_information(const void *packet, i32 length, u16 *player, network_player_data *record)
{
    const u8 *at = bytes(packet);
    if (get_u16(at) != GAME_PACKET_PLAYER_INFORMATION || !game_packet_is_valid(packet, length)) return false;
    *player = get_u16(at + 8);
    // The record is swapped after copying, so the packet keeps its big-endian record and can be
    // read again.
    std::memcpy(record, at + PLAYER_INFORMATION_RECORD_OFFSET, sizeof *record);
    byte_swap_network_player_data(record);
    return true;
}

// ---------------------------------------------------------------- the clock

void set_network_clock_source(u32 (*now)())
{
    clock_source = now ? now : machine_tick_count;
}

u32 network_clock_ticks(u32 start, u32 now)
{
    // The unsigned difference stays right across a wrap: from 0xFFFFFF00 to 0x2E8 is 1000 ms,
    // which gives 30 ticks. Fractions are dropped, so 33 ms is 0 ticks and 34 ms is 1.
    return u32(u64(u32(now - start)) * 30 / 1000);
}

u32 network_clock()
{
    return network_clock_ticks(clock_state.start, tick_count());
}

bool network_clock_running() { return clock_state.running; }

void start_network_clock()
{
    clock_state.running = true;
    // Relay times are ticks since start, so they have to be reset together with it.
    clock_state.last_relay = 0;
    clock_state.start = tick_count();
}

void stop_network_clock()
{
    // start is kept, so network_clock goes on counting; what stops is send_keep_alive.
    clock_state.running = false;
}

// ---------------------------------------------------------------- the host

void set_game_packet_library(networking_library *library)
{
    relay_library = library;
}

void relay_command(const void *command, u8 destination)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    // A command with a bad size is neither sent nor noted as a relay.
    if (build_commands_packet(packet, destination, command) == 0) return;
    if (relay_library) send_network_packet(relay_library, packet, 0);
    clock_state.last_relay = network_clock();
}

void send_keep_alive()
{
    if (!clock_state.running) return;
    u32 now = network_clock();
    // At 30 ticks a second, 4 ticks are about 133 ms. After a relay at tick 100 nothing is sent at
    // 103, but something is at 104.
    if (now - clock_state.last_relay < 4) return;
    u8 command[COMMAND_HEADER_SIZE];
    // The command is only a header, carrying the current tick. relay_command then notes the time,
    // which starts the next wait.
    command_header header = {COMMAND_HEADER_SIZE, 0, -1, now};
    set_command_header(command, header);
    relay_command(command, PACKET_TO_ALL);
}

i32 handle_host_packet(void *packet, i32 length, u8 destination, u8 sender)
{
    // 0 leaves the packet to the caller. From here on the answer is 1, even for packets that are
    // dropped.
    if (destination != PACKET_TO_HOST) return 0;
    u8 *at = bytes(packet);
    // This has to come before the switch, whose cases read payload fields without checking the
    // length again.
    if (!game_packet_is_valid(packet, length)) {
        debug_trace("malformed packet of %d bytes from %d dropped", length, sender);
        return 1;
    }
    u16 type = get_u16(at);
    switch (type) {
    case GAME_PACKET_COMMANDS: {
        u8 *command = at + PACKET_HEADER_SIZE;
        // The host's tick replaces whatever time the sender wrote. It is set in place before
        // relaying, because relay_command copies the command into a new packet.
        set_command_time(command, network_clock());
        // The host's own "player left" keeps the player it names.
        if (!(get_command_type(command) == 10 && sender == 0)) set_command_player(command, i8(sender));
        relay_command(command, PACKET_TO_ALL);
        break;
    }
    case GAME_PACKET_CLOCK_CONTROL:
        // Only the host's own player runs the clock: anyone else could stall
        // every machine or send the stamps back in time.
        if (sender != 0) {
            debug_trace("clock control from player %d dropped", sender);
            break;
        }
        // A start while the clock is running sets it back to zero; values other than start and
        // stop are ignored.
        if (get_u16(at + 8) == NETWORK_CLOCK_START) start_network_clock();
        else if (get_u16(at + 8) == NETWORK_CLOCK_STOP) stop_network_clock();
        break;
    case GAME_PACKET_AUTHENTICATION: debug_trace("authentication packet from %d", sender); break;
    default: debug_trace("Got a packet of type %d?\n", type); break;
    }
    return 1;
}
