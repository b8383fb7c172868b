// The byte queues the networking library and the game-finder server keep for
// every connection: circular, one byte always free, taken a whole packet at a
// time by the length word of the packet's 8-byte header.
#pragma once

#include "platform/basic_types.h"

#include <vector>

constexpr i32 MAXIMUM_PACKET_SIZE = 4096;
constexpr i32 PACKET_HEADER_SIZE = 8;

struct circular_queue {
    char name[32];
    i32 size;
    i32 read;
    i32 write;
    std::vector<u8> buffer;
};
bool create_queue(circular_queue *queue, const char *name, i32 size);
void reset_queue(circular_queue *queue);
bool queue_valid(const circular_queue *queue);
i32 queue_used(const circular_queue *queue);
i32 queue_free(const circular_queue *queue);
// All or nothing.
bool queue_put(circular_queue *queue, const void *data, i32 length);
bool queue_copy(circular_queue *from, circular_queue *to);
// The next whole packet into packet (room MAXIMUM_PACKET_SIZE): its length,
// 0 when none is wholly present, -1 when the queue is corrupt (a length word
// below 8 or above MAXIMUM_PACKET_SIZE).
i32 queue_take_packet(circular_queue *queue, u8 *packet, bool wire_order);
