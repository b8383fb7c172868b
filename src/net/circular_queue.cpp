/*
 * Holds bytes in fixed-size rings: queue_put adds at write, queue_take_packet hands out whole
 * packets from read, and both indices wrap at size. Equal indices mean an empty queue, so a ring
 * of n bytes holds at most n - 1. Putting, copying and taking measure the queue through
 * queue_valid first, so one that create_queue refused acts as having neither data nor room.
 */
#include "net/circular_queue.h"

#include <algorithm>
#include <cstring>

namespace {

u16 get_u16(const u8 *at) { return u16((at[0] << 8) | at[1]); }
u16 native_u16(const u8 *at) { u16 value; std::memcpy(&value, at, 2); return value; }

void copy_text(char *to, i32 size, const char *from)
{
    i32 length = 0;
    while (from && from[length] && length < size - 1) {
        to[length] = from[length];
        length++;
    }
    if (size > 0) to[length] = 0;
}

}  // namespace

bool create_queue(circular_queue *queue, const char *name, i32 size)
{
    copy_text(queue->name, sizeof queue->name, name);
    queue->size = 0;
    queue->read = queue->write = 0;
    queue->buffer.clear();
    // A ring of one byte could hold nothing beside its free byte. The buffer is left empty, which
    // makes queue_valid false.
    if (size < 2) return false;
    queue->buffer.assign(size_t(size), 0xFE);
    queue->size = size;
    return true;
}

void reset_queue(circular_queue *queue)
{
    queue->read = queue->write = 0;
    std::fill(queue->buffer.begin(), queue->buffer.end(), 0xFE);
}

bool queue_valid(const circular_queue *queue)
{
    return !queue->buffer.empty() && queue->read >= 0 && queue->read < queue->size && queue->write >= 0 &&
           queue->write < queue->size;
}

i32 queue_used(const circular_queue *queue)
{
    if (!queue_valid(queue)) return 0;
    // Adding size keeps the sum from going negative after a wrap: size 10, read 8, write 3 gives
    // 5.
    return (queue->write - queue->read + queue->size) % queue->size;
}

i32 queue_free(const circular_queue *queue)
{
    if (!queue_valid(queue)) return 0;
    return queue->size - 1 - queue_used(queue);
}

bool queue_put(circular_queue *queue, const void *data, i32 length)
{
    if (length < 0 || !queue_valid(queue) || length > queue_free(queue)) return false;
    const u8 *bytes = static_cast<const u8 *>(data);
    // The part up to the buffer's end goes first, the rest to its start: 5 bytes at write 8 of 10
    // split into 2 and 3, and write becomes 3.
    i32 first = std::min(length, queue->size - queue->write);
    std::memcpy(queue->buffer.data() + queue->write, bytes, size_t(first));
    std::memcpy(queue->buffer.data(), bytes + first, size_t(length - first));
    queue->write = (queue->write + length) % queue->size;
    return true;
}

// Leaves read where it is; the caller must know that length bytes are present.
static void queue_peek(const circular_queue *queue, u8 *out, i32 length)
{
    i32 first = std::min(length, queue->size - queue->read);
    std::memcpy(out, queue->buffer.data() + queue->read, size_t(first));
    std::memcpy(out + first, queue->buffer.data(), size_t(length - first));
}

bool queue_copy(circular_queue *from, circular_queue *to)
{
    i32 used = queue_used(from);
    if (used == 0) return true;
    if (used > queue_free(to)) return false;
    std::vector<u8> bytes(static_cast<std::size_t>(used));
    queue_peek(from, bytes.data(), used);
    queue_put(to, bytes.data(), used);
    // The bytes are moved, not shared: the source ends up empty.
    from->read = from->write;
    return true;
}

i32 queue_take_packet(circular_queue *queue, u8 *packet, bool wire_order)
{
    i32 used = queue_used(queue);
    if (used < PACKET_HEADER_SIZE) return 0;
    u8 header[PACKET_HEADER_SIZE];
    queue_peek(queue, header, PACKET_HEADER_SIZE);
    i32 length = wire_order ? get_u16(header + 2) : native_u16(header + 2);
    // A packet larger than the ring can hold would never become complete, so it counts as corrupt
    // too. Nothing is consumed on -1.
    if (length < PACKET_HEADER_SIZE || length > MAXIMUM_PACKET_SIZE || length > queue->size - 1) return -1;
    if (length > used) return 0;
    queue_peek(queue, packet, length);
    queue->read = (queue->read + length) % queue->size;
    return length;
}
