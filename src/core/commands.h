// Commands: the self-describing records that carry every order that can change
// the game, their writer and reader, and the "incoming" and "outgoing" queues.
//
// A command is a byte string: an 8-byte header followed by payload pieces.
// Queued commands may start at any byte offset, so fields are only ever read
// and written through the accessors below (memcpy), never through a cast.
#pragma once

#include "platform/basic_types.h"

// Held in host order while the command waits in a queue; swapped with
// `byte_swap_command_header` when it crosses the network or a recording.
struct command_header {
    u16 size;    // whole command, header included
    u8 type;     // `command_type`, 0..17
    i8 player;   // -1 for none
    u32 time;    // the tick that executes it
};
static_assert(sizeof(command_header) == 8);

constexpr u32 COMMAND_HEADER_SIZE = 8;
constexpr u32 COMMAND_BUFFER_SIZE = 2048;             // the builders' buffers, the "outgoing" queue
constexpr u32 INCOMING_COMMAND_QUEUE_SIZE = 12288;    // the "incoming" queue
constexpr u32 INCOMING_COMMAND_SPACE_RESERVE = 4096;  // kept free of film read-ahead

// Builds a command in a caller's buffer. The capacity (at most
// COMMAND_BUFFER_SIZE) bounds every append; an append that does not fit marks
// the writer failed and zeroes the header's size, so the command can never be
// queued or read.
struct command_writer {
    u8 *command;
    u32 size;
    u32 capacity;
    bool failed;
};

// Takes a command apart once, swapping each piece back to host order in place.
// Every read is bounded by the command's own size; the first read that would
// pass it fails (NULL) and so does every later one.
struct command_reader {
    u8 *command;
    u32 position;
    u32 size;
    bool failed;
};

struct command_queue {
    const char *name;
    i32 read_offset;
    i32 write_offset;
    i32 wrap_mark;    // write offset at which the writer last jumped back to 0
    i32 latest_time;  // largest time ever enqueued; 0x80000000 after a reset
    u32 size;
    u8 *buffer;
    u32 valid;
};

// Lifecycle.
bool initialize_commands();
void initialize_commands_for_new_map();
void dispose_commands();

// Header accessors (host order).
command_header get_command_header(const void *command);
void set_command_header(void *command, const command_header &header);
u16 get_command_size(const void *command);
u8 get_command_type(const void *command);
i8 get_command_player(const void *command);
u32 get_command_time(const void *command);
void set_command_player(void *command, i8 player);
void set_command_time(void *command, u32 time);
void byte_swap_command_header(void *command);

// Queue primitives.
command_queue *new_command_queue(const char *name, u32 size);
void dispose_command_queue(command_queue *queue);
void reset_command_queue(command_queue *queue);
void invalidate_command_queue(command_queue *queue);
// 1 stored, 0 no room (or a size below the header or not below the queue size).
i32 enqueue_command(command_queue *queue, const void *command);
// The next command whose time is not later than the limit, or NULL. The
// pointer stays valid until the writer reuses that space.
void *dequeue_command(command_queue *queue, i32 time_limit);

// Queue users.
i32 send_command(const void *command);
void *get_next_outgoing_command();
i32 receive_command(const void *command);
void *get_next_incoming_command(u32 game_time);
u32 get_incoming_command_space();

// Writer. Pieces are stored big-endian as they are appended; a NULL
// descriptor stores the bytes as they are.
void begin_command(command_writer *writer, void *buffer, u32 capacity, u8 type);
bool append_command_data(command_writer *writer, u32 size, const void *data, const i16 *descriptor);
bool append_command_array(command_writer *writer, u16 count, u32 element_size, const void *elements,
    const i16 *element_descriptor);
bool append_command_string(command_writer *writer, const char *text, u32 maximum_length);

// Reader. Each returns a pointer into the command (possibly unaligned: copy
// the fields out with memcpy), or NULL when the command is malformed.
void begin_command_read(command_reader *reader, void *command);
void *read_command_data(command_reader *reader, u32 size, const i16 *descriptor);
// Count 0 is valid and returns the (non-NULL) position; a failed read gives
// NULL and count 0.
void *read_command_array(command_reader *reader, u16 *count, u32 element_size, const i16 *element_descriptor);
const char *read_command_string(command_reader *reader, u32 maximum_length);
