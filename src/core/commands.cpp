/*
 * Packs commands into byte buffers, holds them in ring queues and unpacks them again. A writer
 * puts fields behind a header and keeps the header's size up to date; a reader walks the same
 * layout back, converting byte order in place. One queue holds commands to be sent, the other
 * those waiting for their tick. Both refuse commands until initialize_commands has allocated them
 * and initialize_commands_for_new_map has reset them. A writer or reader that fails stays failed,
 * so a caller may make several calls and check once.
 */
#include "core/commands.h"

#include <cstring>

#include "core/command_dispatcher.h"
#include "core/game_data.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/system.h"

// Follows the header's layout: a 2-byte size, type and player as two plain bytes, a 4-byte time.
// It must change together with command_header.
static constexpr i16 command_header_descriptor[] = {-100, 1, -2, 2, -4, -101};
static constexpr i16 command_array_header_descriptor[] = {-100, 1, -2, -101};
static_assert(byte_swap_descriptor_covers<command_header>(command_header_descriptor));
static_assert(byte_swap_descriptor_size(command_array_header_descriptor) == sizeof(u16));

static command_queue *incoming_commands = nullptr;
static command_queue *outgoing_commands = nullptr;

// ---------------------------------------------------------------- lifecycle

bool initialize_commands()
{
    // The queues outlive dispose_commands, so a later call finds them here and allocates nothing.
    // After a partial failure, only the missing queue is tried again.
    if (incoming_commands && outgoing_commands) return true;
    if (!incoming_commands) incoming_commands = new_command_queue("incoming", INCOMING_COMMAND_QUEUE_SIZE);
    if (!incoming_commands) {
        report_error(error_out_of_memory, "commands", __LINE__, "couldn't allocate incoming command queues");
        return false;
    }
    if (!outgoing_commands) outgoing_commands = new_command_queue("outgoing", COMMAND_BUFFER_SIZE);
    if (!outgoing_commands) {
        report_error(error_out_of_memory, "commands", __LINE__, "couldn't allocate outgoing command queues");
        return false;
    }
    return true;
}

void initialize_commands_for_new_map()
{
    reset_command_queue(incoming_commands);
    reset_command_queue(outgoing_commands);
}

void dispose_commands()
{
    // Only marks the queues unusable; their memory is kept, and the reset for the next map makes
    // them valid again.
    invalidate_command_queue(incoming_commands);
    invalidate_command_queue(outgoing_commands);
}

// ---------------------------------------------------------------- header

command_header get_command_header(const void *command)
{
    command_header header;
    // Copied bytewise, because commands lie packed one after another in a queue and may start at
    // an unaligned address.
    std::memcpy(&header, command, sizeof(header));
    return header;
}

void set_command_header(void *command, const command_header &header)
{
    std::memcpy(command, &header, sizeof(header));
}

u16 get_command_size(const void *command) { return get_command_header(command).size; }
u8 get_command_type(const void *command) { return get_command_header(command).type; }
i8 get_command_player(const void *command) { return get_command_header(command).player; }
u32 get_command_time(const void *command) { return get_command_header(command).time; }

void set_command_player(void *command, i8 player)
{
    std::memcpy(static_cast<u8 *>(command) + offsetof(command_header, player), &player, sizeof(player));
}

void set_command_time(void *command, u32 time)
{
    std::memcpy(static_cast<u8 *>(command) + offsetof(command_header, time), &time, sizeof(time));
}

void byte_swap_command_header(void *command)
{
    byte_swap_data("command header", command, sizeof(command_header), 1, command_header_descriptor);
}

// ---------------------------------------------------------------- queues

command_queue *new_command_queue(const char *name, u32 size)
{
    // The record and its buffer are one block.
    u8 *block = static_cast<u8 *>(allocate_pointer(sizeof(command_queue) + size));
    if (!block) return nullptr;
    command_queue *queue = reinterpret_cast<command_queue *>(block);
    queue->name = name;
    queue->size = size;
    queue->buffer = block + sizeof(command_queue);
    // A new queue takes no commands until reset_command_queue has run.
    queue->valid = 0;
    return queue;
}

void dispose_command_queue(command_queue *queue)
{
    // One call frees the buffer too, since it lies in the same block.
    if (queue) dispose_pointer(queue);
}

void reset_command_queue(command_queue *queue)
{
    if (!queue) return;
    queue->valid = 1;
    // The lowest i32, so that the first command with a higher stamp replaces it. wrap_mark needs
    // no reset: it is read only while the reader is ahead of the writer, which takes a wrap that
    // sets it.
    queue->latest_time = i32(0x80000000u);
    queue->write_offset = 0;
    queue->read_offset = 0;
}

void invalidate_command_queue(command_queue *queue)
{
    if (queue && queue->valid) queue->valid = 0;
}

i32 enqueue_command(command_queue *queue, const void *command)
{
    if (!queue || !queue->valid) return 0;
    command_header header = get_command_header(command);
    i32 size = header.size;
    // A command shorter than its header would overlap the next one (or, at 0,
    // never move the reader); one as large as the queue can never fit.
    if (u32(size) < COMMAND_HEADER_SIZE || u32(size) >= queue->size) return 0;

    if (i32(header.time) > queue->latest_time) queue->latest_time = i32(header.time);

    // Commands are stored in one piece, so one that does not fit before the buffer's end goes to
    // the start. With size 100, reader at 40 and writer at 90, a command of 20 sets wrap_mark to
    // 90 and is written at 0, as the 40 bytes before the reader are enough.
    if (queue->write_offset >= queue->read_offset && u32(queue->write_offset + size) > queue->size) {
        // With the reader at 0, moving the writer there would make the offsets equal, and a full
        // queue would look empty.
        if (queue->read_offset == 0) return 0;
        queue->wrap_mark = queue->write_offset;
        queue->write_offset = 0;
    }

    i32 free_space = queue->read_offset > queue->write_offset
        ? queue->read_offset - queue->write_offset
        : i32(queue->size) - queue->write_offset + queue->read_offset;
    // Equal offsets always mean an empty queue: the writer never catches up.
    if (free_space <= size) return 0;

    std::memcpy(queue->buffer + queue->write_offset, command, size_t(size));
    queue->write_offset += size;
    return 1;
}

// Returns a pointer into the queue's buffer, not a copy. The bytes count as free as soon as
// read_offset moves on, so the command must be used before later commands are queued over it.
void *dequeue_command(command_queue *queue, i32 time_limit)
{
    if (!queue || !queue->valid) return nullptr;
    // The reader is ahead of the writer only after a wrap. At wrap_mark nothing more lies before
    // the buffer's end, so it follows the writer to the start.
    if (queue->read_offset > queue->write_offset && queue->read_offset >= queue->wrap_mark) queue->read_offset = 0;
    if (queue->read_offset == queue->write_offset) return nullptr;

    u8 *command = queue->buffer + queue->read_offset;
    command_header header = get_command_header(command);
    // Only the oldest command is looked at: one with a later stamp holds back those behind it,
    // even if they are due.
    if (i32(header.time) > time_limit) return nullptr;
    queue->read_offset += header.size;
    return command;
}

// ---------------------------------------------------------------- queue users

i32 send_command(const void *command)
{
    return enqueue_command(outgoing_commands, command);
}

void *get_next_outgoing_command()
{
    // The highest i32 as the limit makes every stamp count as due, so outgoing commands leave in
    // the order they were queued.
    return dequeue_command(outgoing_commands, 0x7FFFFFFF);
}

i32 receive_command(const void *command)
{
    if (enqueue_command(incoming_commands, command)) return 1;
    u16 size = get_command_size(command);
    // Tells a command that could not have fitted at any time from one refused for lack of room or
    // an invalid queue; only the first is reported as corrupt data.
    if (size < COMMAND_HEADER_SIZE || (incoming_commands && size >= incoming_commands->size)) {
        report_error(error_data_corrupted, "commands", __LINE__, "refused a command of #%d bytes", i32(size));
    }
    // A refused command is lost to this machine's simulation, whatever the reason. The flag test
    // keeps the banner from being raised again for later losses.
    if (!(game_data_flags() & GAME_FLAG_OUT_OF_SYNC)) report_out_of_sync();
    return 0;
}

void *get_next_incoming_command(u32 game_time)
{
    return dequeue_command(incoming_commands, i32(game_time));
}

u32 get_incoming_command_space()
{
    const command_queue *queue = incoming_commands;
    if (!queue) return 0;
    i32 free_space = queue->read_offset > queue->write_offset
        ? queue->read_offset - queue->write_offset
        : i32(queue->size) - queue->write_offset + queue->read_offset;
    // Holds back a reserve, so a caller sees 0 before the queue is really full.
    return free_space > i32(INCOMING_COMMAND_SPACE_RESERVE) ? u32(free_space) - INCOMING_COMMAND_SPACE_RESERVE : 0;
}

// ---------------------------------------------------------------- writer

static void store_writer_size(command_writer *writer)
{
    // A failed command gets size 0, which enqueue_command refuses, so it cannot be queued even if
    // the caller overlooks the failure.
    u16 size = writer->failed ? 0 : u16(writer->size);
    std::memcpy(writer->command + offsetof(command_header, size), &size, sizeof(size));
}

// Room for `need` more bytes, or the writer fails for good.
static bool reserve(command_writer *writer, u32 need)
{
    if (writer->failed) return false;
    // need is compared with the capacity first, because capacity - need would otherwise wrap
    // around and let an oversized field through.
    if (need > writer->capacity || writer->size > writer->capacity - need) {
        writer->failed = true;
        store_writer_size(writer);
        return false;
    }
    return true;
}

void begin_command(command_writer *writer, void *buffer, u32 capacity, u8 type)
{
    writer->command = static_cast<u8 *>(buffer);
    // COMMAND_BUFFER_SIZE caps the command even when the caller's buffer is larger.
    writer->capacity = capacity < COMMAND_BUFFER_SIZE ? capacity : COMMAND_BUFFER_SIZE;
    writer->size = COMMAND_HEADER_SIZE;
    writer->failed = writer->capacity < COMMAND_HEADER_SIZE;
    if (writer->failed) {
        // Too small even for the header; still leave a size of 0 where it fits.
        if (buffer && capacity >= sizeof(u16)) store_writer_size(writer);
        return;
    }
    // Player -1 and time 0 hold until set_command_player and set_command_time replace them.
    command_header header = {u16(COMMAND_HEADER_SIZE), type, -1, 0};
    set_command_header(buffer, header);
}

bool append_command_data(command_writer *writer, u32 size, const void *data, const i16 *descriptor)
{
    if (!reserve(writer, size)) return false;
    u8 *field = writer->command + writer->size;
    if (size) {
        std::memmove(field, data, size);
        // Converts the copy in the command; the caller's data keeps its byte order. Without a
        // descriptor the bytes go in as they are.
        if (descriptor) byte_swap_data("command data", field, i32(size), 1, descriptor);
    }
    writer->size += size;
    // Stored after each field, so the command is complete at this point and needs no closing call.
    store_writer_size(writer);
    return true;
}

bool append_command_array(command_writer *writer, u16 count, u32 element_size, const void *elements,
    const i16 *element_descriptor)
{
    u32 bytes = (count == 0 || element_size == 0) ? 0 : u32(count) * element_size;
    // The element size is tested ahead of reserve, so one above the limit fails whatever the
    // 32-bit product came to. Three elements of 4 bytes need 2 + 12 = 14 bytes.
    if (element_size > COMMAND_BUFFER_SIZE || !reserve(writer, sizeof(u16) + bytes)) {
        // reserve marks its own failures; this covers an element size over the limit, where
        // reserve was not called.
        if (!writer->failed) {
            writer->failed = true;
            store_writer_size(writer);
        }
        return false;
    }
    u8 *position = writer->command + writer->size;
    std::memcpy(position, &count, sizeof(count));
    byte_swap_data("command array header", position, sizeof(u16), 1, command_array_header_descriptor);
    if (bytes) {
        std::memmove(position + sizeof(u16), elements, bytes);
        if (element_descriptor)
            byte_swap_data("command data", position + sizeof(u16), i32(element_size), count, element_descriptor);
    }
    writer->size += sizeof(u16) + bytes;
    store_writer_size(writer);
    return true;
}

bool append_command_string(command_writer *writer, const char *text, u32 maximum_length)
{
    u32 length = 0;
    if (text) {
        while (length < maximum_length && text[length]) ++length;
    }
    // The extra byte is for the closing NUL, so a null or empty text still takes one byte.
    if (!reserve(writer, length + 1)) return false;
    u8 *position = writer->command + writer->size;
    if (length) std::memmove(position, text, length);
    position[length] = 0;
    writer->size += length + 1;
    store_writer_size(writer);
    return true;
}

// ---------------------------------------------------------------- reader

static bool refuse_read(command_reader *reader)
{
    // Only the first failure is reported; later reads of the same command fail silently.
    if (!reader->failed) {
        reader->failed = true;
        report_error(error_data_corrupted, "commands", __LINE__, "malformed command (type #%d, #%d bytes)",
            reader->command ? i32(get_command_type(reader->command)) : -1, i32(reader->size));
    }
    return false;
}

// Whether `need` more bytes lie inside the command.
static bool readable(command_reader *reader, u32 need)
{
    if (reader->failed) return false;
    // The position is tested first, since size - position would wrap around if it lay past the
    // end.
    if (reader->position > reader->size || need > reader->size - reader->position) return refuse_read(reader);
    return true;
}

void begin_command_read(command_reader *reader, void *command)
{
    reader->command = static_cast<u8 *>(command);
    reader->position = COMMAND_HEADER_SIZE;
    // A null command counts as size 0 and is refused below like one shorter than its header.
    reader->size = command ? get_command_size(command) : 0;
    reader->failed = false;
    if (reader->size < COMMAND_HEADER_SIZE) refuse_read(reader);
}

// Converts the field inside the command itself, so a command should be read through only once: a
// second pass would convert it again. The result points into the command and lasts no longer than
// it does.
void *read_command_data(command_reader *reader, u32 size, const i16 *descriptor)
{
    if (!readable(reader, size)) return nullptr;
    u8 *field = reader->command + reader->position;
    if (size && descriptor) byte_swap_data("command data", field, i32(size), 1, descriptor);
    reader->position += size;
    return field;
}

void *read_command_array(command_reader *reader, u16 *count, u32 element_size, const i16 *element_descriptor)
{
    *count = 0;
    if (!readable(reader, sizeof(u16))) return nullptr;
    u8 *position = reader->command + reader->position;
    u16 stored;
    std::memcpy(&stored, position, sizeof(stored));
    // Swapped in a local copy, so that the count can be checked against the command's length
    // before any byte of it changes. Stored bytes 00 03 load as 0x0300 on a little-endian machine
    // and become 3.
    stored = u16((stored >> 8) | (stored << 8));
    u32 bytes = u32(stored) * element_size;
    if (element_size > COMMAND_BUFFER_SIZE || !readable(reader, sizeof(u16) + bytes)) {
        if (!reader->failed) refuse_read(reader);
        return nullptr;
    }
    std::memcpy(position, &stored, sizeof(stored));
    u8 *elements = position + sizeof(u16);
    if (bytes && element_descriptor)
        byte_swap_data("command data", elements, i32(element_size), i32(stored), element_descriptor);
    reader->position += sizeof(u16) + bytes;
    *count = stored;
    // An empty array also returns a pointer, with a count of 0; null means the read failed.
    return elements;
}

const char *read_command_string(command_reader *reader, u32 maximum_length)
{
    if (!readable(reader, 1)) return nullptr;
    char *text = reinterpret_cast<char *>(reader->command + reader->position);
    u32 remaining = reader->size - reader->position;
    u32 length = 0;
    while (length < maximum_length && length < remaining && text[length]) ++length;
    // A text that runs to the command's end without its NUL is refused; one
    // longer than the maximum is cut there, as the writer would have cut it.
    if (length >= remaining) {
        // With 10 bytes left, none of them NUL, and a maximum of 31, length reaches 10 and the
        // text is refused; writing the NUL would land past the command.
        refuse_read(reader);
        return nullptr;
    }
    // Changes the text only when it was cut at the maximum; otherwise a NUL is already there.
    text[length] = 0;
    reader->position += length + 1;
    return text;
}
