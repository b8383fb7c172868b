/*
 * Checks how commands are packed, read back and queued, first on bare buffers and then through the
 * module's own outgoing and incoming queues. A command is an 8-byte header followed by pieces
 * stored big-endian; nothing in the bytes names a piece, so reads must follow the order of the
 * appends. A writer or reader that has failed stays failed. Queue cases are scripted on 64 bytes,
 * then random traffic is compared with a deque. In the module tests a refused incoming command
 * also sets the game's out-of-sync flag, while a refused outgoing one does not.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "core/commands.h"
#include "core/game_data.h"
#include "support/test_game.h"

namespace {

// The middle entries follow the members of test_field: -2 for the u16, 2 for the two raw bytes, -4
// for the u32. The bytes expected by the writer test show the effect: the word and the value are
// stored big-endian and the raw bytes keep their order. A change to the struct needs the same
// change here.
constexpr i16 field_descriptor[] = {-100, 1, -2, 2, -4, -101};
constexpr i16 u16_descriptor[] = {-100, 1, -2, -101};
constexpr i16 point_descriptor[] = {-100, 1, -4, -4, -101};

struct test_field {
    u16 word;
    u8 raw[2];
    u32 value;
};
// The size passed with field_descriptor is sizeof(test_field), so padding would make the struct
// disagree with the 2 + 2 + 4 bytes described.
static_assert(sizeof(test_field) == 8);

struct test_point {
    u32 x, y;
};

std::vector<u8> bytes_of(const void *command)
{
    const u8 *p = static_cast<const u8 *>(command);
    // The length comes from the header, so the command must carry its true size; a size of 0 gives
    // an empty vector.
    return std::vector<u8>(p, p + get_command_size(command));
}

// A command of `size` bytes whose payload is a pattern derived from `seed`.
std::vector<u8> make_command(u16 size, i32 time, u8 seed = 0)
{
    // At least 8 bytes are allocated so that the header write stays in bounds when a test asks for
    // a size of 0 or 7. The header still carries the size asked for.
    std::vector<u8> command(size < 8 ? 8 : size);
    set_command_header(command.data(), {size, 3, -1, u32(time)});
    // The pattern wraps at 256 and shifts with the seed: seed 9 makes the first payload byte 17.
    // Commands of equal size can thus be told apart.
    for (u32 i = 8; i < command.size(); i++) command[i] = u8(seed + i);
    return command;
}

struct game_data_fixture : ::testing::Test {
    test_game game{game_kind_local};
};

}  // namespace

TEST(command_header, accessors_and_byte_swap)
{
    u8 command[8];
    set_command_header(command, {0x0102, 3, -1, 0x01020304});
    EXPECT_EQ(get_command_size(command), 0x0102);
    EXPECT_EQ(get_command_type(command), 3);
    EXPECT_EQ(get_command_player(command), -1);
    EXPECT_EQ(get_command_time(command), 0x01020304u);
    set_command_player(command, 5);
    set_command_time(command, 77);
    EXPECT_EQ(get_command_player(command), 5);
    EXPECT_EQ(get_command_time(command), 77u);

    // The header is written again because the setters above changed the player and the time.
    set_command_header(command, {0x0102, 3, -1, 0x01020304});
    byte_swap_command_header(command);
    // The size takes bytes 0 and 1, the type byte 2, the player byte 3 (-1 is 0xFF) and the time
    // bytes 4 to 7. Only the size and the time change order.
    const u8 big_endian[] = {0x01, 0x02, 0x03, 0xFF, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(0, std::memcmp(command, big_endian, 8));
    // The swap is its own inverse, so a second call brings back native order.
    byte_swap_command_header(command);
    EXPECT_EQ(get_command_size(command), 0x0102);
    EXPECT_EQ(get_command_time(command), 0x01020304u);
}

TEST(command_writer, every_piece_kind_is_stored_big_endian_and_reads_back)
{
    alignas(4) u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), 4);
    EXPECT_EQ(get_command_size(buffer), 8);
    EXPECT_EQ(get_command_type(buffer), 4);
    EXPECT_EQ(get_command_player(buffer), -1);
    EXPECT_EQ(get_command_time(buffer), 0u);

    test_field field = {0x1234, {0xAA, 0xBB}, 0x56789ABC};
    const u16 ids[] = {0x8001, 0x8002, 0xFFFF};
    const test_point points[] = {{1, 0x01020304}, {0xFFFFFFFF, 7}};
    ASSERT_TRUE(append_command_data(&writer, sizeof(field), &field, field_descriptor));
    ASSERT_TRUE(append_command_array(&writer, 3, sizeof(u16), ids, u16_descriptor));
    ASSERT_TRUE(append_command_array(&writer, 2, sizeof(test_point), points, point_descriptor));
    // A null pointer is accepted with a count of 0; only the two count bytes are written.
    ASSERT_TRUE(append_command_array(&writer, 0, sizeof(u16), nullptr, u16_descriptor));
    ASSERT_TRUE(append_command_string(&writer, "hello", 17));
    // The maximum counts characters without the NUL: 26 letters cut at 17 leave "a" to "q" and
    // take 18 bytes.
    ASSERT_TRUE(append_command_string(&writer, "abcdefghijklmnopqrstuvwxyz", 17));
    EXPECT_FALSE(writer.failed);
    // The caller's data is left as it was.
    EXPECT_EQ(field.word, 0x1234);

    const std::vector<u8> expected = {
        0x12, 0x34, 0xAA, 0xBB, 0x56, 0x78, 0x9A, 0xBC,              // field
        0x00, 0x03, 0x80, 0x01, 0x80, 0x02, 0xFF, 0xFF,              // ids
        0x00, 0x02, 0, 0, 0, 1, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 7,  // points
        0x00, 0x00,                                                  // empty array
        'h', 'e', 'l', 'l', 'o', 0,
        'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 0};
    // The pieces take 8 + 8 + 18 + 2 + 6 + 18 = 60 bytes, so the header must say 68. It is kept up
    // to date by each append, with no closing call.
    ASSERT_EQ(get_command_size(buffer), 8 + expected.size());
    EXPECT_EQ(writer.size, get_command_size(buffer));
    EXPECT_EQ(std::vector<u8>(buffer + 8, buffer + 8 + expected.size()), expected);

    command_reader reader;
    begin_command_read(&reader, buffer);
    test_field read_field;
    void *p = read_command_data(&reader, sizeof(read_field), field_descriptor);
    ASSERT_NE(p, nullptr);
    std::memcpy(&read_field, p, sizeof(read_field));
    EXPECT_EQ(read_field.word, 0x1234);
    EXPECT_EQ(read_field.raw[0], 0xAA);
    EXPECT_EQ(read_field.value, 0x56789ABCu);

    // The odd starting value shows that the count was really written by the read.
    u16 count = 99;
    p = read_command_array(&reader, &count, sizeof(u16), u16_descriptor);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(count, 3);
    u16 read_ids[3];
    std::memcpy(read_ids, p, sizeof(read_ids));
    EXPECT_EQ(read_ids[0], 0x8001);
    EXPECT_EQ(read_ids[2], 0xFFFF);

    p = read_command_array(&reader, &count, sizeof(test_point), point_descriptor);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(count, 2);
    test_point read_points[2];
    // The entries begin at offset 26 of the command (8 header, 8 field, 8 ids, 2 count), which is
    // not a multiple of four, so they are copied out instead of being read through a test_point
    // pointer.
    std::memcpy(read_points, p, sizeof(read_points));
    EXPECT_EQ(read_points[0].y, 0x01020304u);
    EXPECT_EQ(read_points[1].x, 0xFFFFFFFFu);

    // The pointer, not the count, tells an empty array from a failure: a failed array read also
    // sets the count to 0 but returns null.
    p = read_command_array(&reader, &count, sizeof(u16), u16_descriptor);
    EXPECT_NE(p, nullptr) << "an empty array is valid";
    EXPECT_EQ(count, 0);

    const char *text = read_command_string(&reader, 17);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    text = read_command_string(&reader, 17);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abcdefghijklmnopq");
    EXPECT_FALSE(reader.failed);
    // The position counts from the start of the command, header included, so it ends equal to the
    // size in the header.
    EXPECT_EQ(reader.position, reader.size);
    // Nothing is left: a further read fails.
    EXPECT_EQ(read_command_data(&reader, 1, nullptr), nullptr);
}

TEST(command_writer, a_string_longer_than_the_maximum_keeps_exactly_the_maximum)
{
    u8 buffer[64];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), 11);
    ASSERT_TRUE(append_command_string(&writer, "0123456789", 4));
    EXPECT_EQ(get_command_size(buffer), 8 + 5);
    // Five bytes are compared so that the literal's own NUL checks the terminator.
    EXPECT_EQ(0, std::memcmp(buffer + 8, "0123", 5));
}

TEST(command_writer, an_append_past_the_capacity_fails_the_command_for_good)
{
    alignas(4) u8 buffer[COMMAND_BUFFER_SIZE + 16];
    command_writer writer;
    // The capacity is bounded by the largest command however big the buffer.
    begin_command(&writer, buffer, sizeof(buffer), 3);
    EXPECT_EQ(writer.capacity, COMMAND_BUFFER_SIZE);

    std::vector<u16> ids(1019, 0x8000);  // 8 + 2 + 2038 = 2048 exactly
    ASSERT_TRUE(append_command_array(&writer, u16(ids.size()), sizeof(u16), ids.data(), u16_descriptor));
    EXPECT_EQ(get_command_size(buffer), 2048);
    // Even an empty string needs one byte for its NUL, and the command is exactly full.
    EXPECT_FALSE(append_command_string(&writer, "", 1));
    EXPECT_TRUE(writer.failed);
    EXPECT_EQ(get_command_size(buffer), 0) << "a failed command can never be queued";
    u8 one = 1;
    // Zero bytes would fit in any command, so this refusal can only come from the earlier failure.
    EXPECT_FALSE(append_command_data(&writer, 0, &one, nullptr)) << "failure is final";

    // A count that wraps 16 bits of size cannot sneak through either.
    begin_command(&writer, buffer, 64, 3);
    // The count of 40000 fits in 16 bits, but the entries need 80000 bytes, more than a 16-bit
    // size can express.
    std::vector<u16> many(40000, 1);
    EXPECT_FALSE(append_command_array(&writer, u16(many.size()), sizeof(u16), many.data(), u16_descriptor));
    EXPECT_EQ(get_command_size(buffer), 0);

    begin_command(&writer, buffer, 4, 3);
    EXPECT_TRUE(writer.failed) << "no room even for the header";
}

TEST(command_reader, malformed_commands_are_refused_without_reading_past_them)
{
    struct malformed_case {
        const char *name;
        std::vector<u8> payload;  // after the header
        i32 size_override;        // -1: the true size
        char piece;               // 'd' data of 8, 'a' u16 array, 's' string of max 17
    };
    // In the first two cases all eight payload bytes are there and only the header's size is
    // wrong. A count of 3 needs 6 bytes where 4 follow, and a count of 0xFFFF needs 131070. The
    // string of three bytes ends before both a NUL and its maximum of 17, which is a failure and
    // not a cut.
    const malformed_case cases[] = {
        {"size 0", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 'd'},
        {"size 7", {1, 2, 3, 4, 5, 6, 7, 8}, 7, 'd'},
        {"field past the end", {1, 2, 3, 4}, -1, 'd'},
        {"count past the end", {0x00, 0x03, 0x80, 0x01, 0x80, 0x02}, -1, 'a'},
        {"huge count", {0xFF, 0xFF, 0x80, 0x01}, -1, 'a'},
        {"no room for the count", {0x00}, -1, 'a'},
        {"unterminated string", {'a', 'b', 'c'}, -1, 's'},
        {"empty where a string belongs", {}, -1, 's'},
    };
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes past the command's own size are readable memory that must not be touched.
        std::vector<u8> command(8 + c.payload.size() + 64, 0xEE);
        u16 size = c.size_override >= 0 ? u16(c.size_override) : u16(8 + c.payload.size());
        set_command_header(command.data(), {size, 3, 0, 0});
        std::copy(c.payload.begin(), c.payload.end(), command.begin() + 8);
        // Taken after the header and payload are in place, so that any later difference in the
        // tail comes from the read.
        std::vector<u8> before = command;

        command_reader reader;
        begin_command_read(&reader, command.data());
        u16 count = 77;
        void *result = c.piece == 'd' ? read_command_data(&reader, 8, field_descriptor)
            : c.piece == 'a'          ? read_command_array(&reader, &count, sizeof(u16), u16_descriptor)
                                      : (void *)read_command_string(&reader, 17);
        EXPECT_EQ(result, nullptr);
        EXPECT_TRUE(reader.failed);
        if (c.piece == 'a') {
            EXPECT_EQ(count, 0);
        }
        EXPECT_TRUE(std::equal(before.begin() + 8 + c.payload.size(), before.end(),
            command.begin() + 8 + c.payload.size()))
            << "bytes past the command changed";
        // Every later read fails too.
        EXPECT_EQ(read_command_data(&reader, 0, nullptr), nullptr);
    }
}

TEST(command_reader, a_string_cut_at_the_maximum_is_terminated_in_place)
{
    // With a maximum of 3, "abc" is kept and the fourth byte, where "d" stood, counts as the
    // terminator. The position is therefore 8 + 4 although the command goes on for two more bytes.
    u8 command[8 + 6];
    set_command_header(command, {sizeof(command), 11, 0, 0});
    std::memcpy(command + 8, "abcdef", 6);  // no NUL anywhere
    command_reader reader;
    begin_command_read(&reader, command);
    // Longer than the maximum but not running off the end: cut like the writer.
    const char *text = read_command_string(&reader, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(reader.position, 8u + 4);
}

TEST(command_queue, enqueue_and_dequeue_cases)
{
    // Operations on a 64-byte queue: 'e' enqueue (size, time) expecting the
    // result; 'd' dequeue (limit) expecting the size of the command returned
    // (0 for none) and its time.
    struct op {
        char kind;
        i32 size_or_limit;
        i32 time;
        i32 expected;
        // Defaults to 0 so that enqueues and empty dequeues can leave it out. For a dequeue the
        // time member is not used.
        i32 expected_time = 0;
    };
    struct queue_case {
        const char *name;
        std::vector<op> ops;
    };
    // In the first case two commands of 24 fill bytes 0 to 47 and one is taken, so the reader
    // stands at 24. A command of 16 fills the tail up to 64, leaving bytes 0 to 23 free: 24 is
    // refused, since the writer would meet the reader, and 23 is taken. In the second case 20
    // bytes do not fit in the 16 left at the tail and go to offset 0. In the case of the later
    // command, the one due at 3 waits behind the one due at 10, because only the oldest command is
    // looked at.
    const queue_case cases[] = {
        {"the exact free space is refused, one byte less is taken",
            {{'e', 24, 0, 1}, {'e', 24, 1, 1}, {'d', 100, 0, 24, 0}, {'e', 16, 2, 1},
                {'e', 24, 3, 0}, {'e', 23, 4, 1},
                {'d', 100, 0, 24, 1}, {'d', 100, 0, 16, 2}, {'d', 100, 0, 23, 4}, {'d', 100, 0, 0}}},
        {"a command that does not fit at the tail goes to 0 and the reader follows",
            {{'e', 24, 0, 1}, {'e', 24, 1, 1}, {'d', 100, 0, 24, 0}, {'e', 20, 2, 1},
                {'d', 100, 0, 24, 1}, {'d', 100, 0, 20, 2}, {'d', 100, 0, 0}, {'e', 40, 3, 1},
                {'d', 100, 0, 40, 3}}},
        {"with the read offset at 0 and no room at the tail the enqueue fails",
            {{'e', 24, 0, 1}, {'e', 24, 1, 1}, {'e', 20, 2, 0},
                {'d', 100, 0, 24, 0}, {'d', 100, 0, 24, 1}, {'d', 100, 0, 0}}},
        {"a command due later stays until the limit reaches it",
            {{'e', 8, 10, 1}, {'e', 8, 3, 1}, {'d', 9, 0, 0}, {'d', 10, 0, 8, 10}, {'d', 2, 0, 0},
                {'d', 3, 0, 8, 3}}},
        {"the limit compares signed",
            {{'e', 8, -5, 1}, {'d', -6, 0, 0}, {'d', -5, 0, 8, -5}}},
        {"sizes below the header or not below the queue size are refused",
            {{'e', 0, 0, 0}, {'e', 7, 0, 0}, {'e', 64, 0, 0}, {'e', 63, 0, 1}, {'d', 100, 0, 63, 0},
                {'d', 100, 0, 0}}},
    };
    for (const queue_case &c : cases) {
        SCOPED_TRACE(c.name);
        command_queue *queue = new_command_queue("test", 64);
        ASSERT_NE(queue, nullptr);
        // A new queue starts invalid and takes commands only after a reset.
        EXPECT_EQ(queue->valid, 0u);
        reset_command_queue(queue);
        i32 step = 0;
        for (const op &o : c.ops) {
            // The step is raised here, before it is used as the seed, so the first command is made
            // with seed 1.
            SCOPED_TRACE(step++);
            if (o.kind == 'e') {
                std::vector<u8> command = make_command(u16(o.size_or_limit), o.time, u8(step));
                EXPECT_EQ(enqueue_command(queue, command.data()), o.expected);
            } else {
                void *command = dequeue_command(queue, o.size_or_limit);
                if (o.expected == 0) {
                    EXPECT_EQ(command, nullptr);
                } else {
                    ASSERT_NE(command, nullptr);
                    EXPECT_EQ(get_command_size(command), o.expected);
                    EXPECT_EQ(i32(get_command_time(command)), o.expected_time);
                }
            }
        }
        dispose_command_queue(queue);
    }
}

TEST(command_queue, latest_time_restarts_at_a_reset)
{
    command_queue *queue = new_command_queue("test", 256);
    reset_command_queue(queue);
    // The lowest i32, so that a first command with a negative time still counts as later.
    EXPECT_EQ(queue->latest_time, i32(0x80000000u));
    std::vector<u8> command = make_command(8, -5);
    enqueue_command(queue, command.data());
    EXPECT_EQ(queue->latest_time, -5) << "the first command of any time becomes the latest";
    command = make_command(8, 100);
    enqueue_command(queue, command.data());
    command = make_command(8, 50);
    // An earlier time after a later one leaves the maximum alone.
    enqueue_command(queue, command.data());
    EXPECT_EQ(queue->latest_time, 100);
    reset_command_queue(queue);
    EXPECT_EQ(queue->latest_time, i32(0x80000000u));
    // The highest limit makes any time due, so null can only mean that nothing is held.
    EXPECT_EQ(dequeue_command(queue, 0x7FFFFFFF), nullptr) << "a reset empties the queue";
    invalidate_command_queue(queue);
    EXPECT_EQ(enqueue_command(queue, command.data()), 0) << "an invalid queue takes nothing";
    dispose_command_queue(queue);
}

TEST(command_queue, commands_come_out_whole_and_in_order_under_random_traffic)
{
    // The fixed seed repeats the same traffic on each run of one build.
    std::mt19937 random(12345);
    command_queue *queue = new_command_queue("test", 1000);
    reset_command_queue(queue);
    std::deque<std::vector<u8>> model;
    i32 stored = 0, refused = 0;
    for (i32 i = 0; i < 20000; i++) {
        if (random() % 2) {
            // Sizes run from 8 to 200. The two draws are arguments of one call, whose order of
            // evaluation C++ leaves open, so another compiler may produce other traffic.
            std::vector<u8> command = make_command(u16(8 + random() % 193), i, u8(random()));
            i32 used = 0;
            for (const std::vector<u8> &c : model) used += i32(c.size());
            if (enqueue_command(queue, command.data())) {
                model.push_back(command);
                stored++;
                // The writer never catches up with the reader.
                EXPECT_LT(used + i32(command.size()), 1000);
            } else {
                // Refusals are counted but not checked against the model: bytes skipped at the
                // tail are not in the sum, so a command may be refused although the total would
                // seem to leave room.
                refused++;
            }
        } else {
            void *command = dequeue_command(queue, 0x7FFFFFFF);
            if (model.empty()) {
                ASSERT_EQ(command, nullptr);
            } else {
                ASSERT_NE(command, nullptr);
                ASSERT_EQ(bytes_of(command), model.front());
                model.pop_front();
            }
        }
    }
    // These two bounds make sure that the traffic really reached both outcomes; otherwise the
    // comparison could pass without testing a full queue.
    EXPECT_GT(stored, 1000);
    EXPECT_GT(refused, 100);
    dispose_command_queue(queue);
}

struct commands_module : game_data_fixture {
    void SetUp() override
    {
        game_data_fixture::SetUp();
        // If this fails, GoogleTest skips the test body but still runs TearDown, so
        // dispose_commands is called then too.
        ASSERT_TRUE(initialize_commands());
        initialize_commands_for_new_map();
    }
    void TearDown() override
    {
        dispose_commands();
        game_data_fixture::TearDown();
    }
};

TEST_F(commands_module, sent_commands_wait_in_the_outgoing_queue)
{
    std::vector<u8> command = make_command(20, 0, 9);
    EXPECT_EQ(send_command(command.data()), 1);
    void *out = get_next_outgoing_command();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(bytes_of(out), command);
    EXPECT_EQ(get_next_outgoing_command(), nullptr);
    // Sending alone puts nothing in the incoming queue.
    EXPECT_EQ(get_next_incoming_command(0x7FFFFFFF), nullptr);

    // A full outgoing queue drops the order quietly.
    std::vector<u8> big = make_command(1500, 0);
    EXPECT_EQ(send_command(big.data()), 1);
    EXPECT_EQ(send_command(big.data()), 0);
    EXPECT_EQ(game.flags & GAME_FLAG_OUT_OF_SYNC, 0u);
}

TEST_F(commands_module, an_overflowing_incoming_queue_marks_the_game_out_of_sync)
{
    EXPECT_EQ(get_incoming_command_space(), INCOMING_COMMAND_QUEUE_SIZE - INCOMING_COMMAND_SPACE_RESERVE);
    std::vector<u8> command = make_command(1000, 5);
    i32 taken = 0;
    while (receive_command(command.data())) taken++;
    // Twelve commands make 12000 bytes; the thirteenth is refused, which ends the loop and sets
    // the flag. The commands already taken stay readable, as the reads below show.
    EXPECT_EQ(taken, 12);
    EXPECT_EQ(get_incoming_command_space(), 0u);
    EXPECT_NE(game.flags & GAME_FLAG_OUT_OF_SYNC, 0u);

    void *first = get_next_incoming_command(4);
    EXPECT_EQ(first, nullptr) << "not due before tick 5";
    first = get_next_incoming_command(5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bytes_of(first), command);
}

TEST_F(commands_module, malformed_sizes_from_peers_are_refused_and_reported)
{
    // Only 8 bytes exist behind each header, whatever size it claims, so the size must be refused
    // before any payload is copied.
    for (u16 size : {u16(0), u16(7), u16(INCOMING_COMMAND_QUEUE_SIZE), u16(0xFFFF)}) {
        SCOPED_TRACE(size);
        // Cleared on each turn so that the flag checked below was set by this command and not by
        // the one before.
        game.flags = 0;
        std::vector<u8> command(8);
        set_command_header(command.data(), {size, 3, 0, 0});
        EXPECT_EQ(receive_command(command.data()), 0);
        EXPECT_NE(game.flags & GAME_FLAG_OUT_OF_SYNC, 0u);
        EXPECT_EQ(get_next_incoming_command(0x7FFFFFFF), nullptr);
    }
}

TEST_F(commands_module, a_new_map_empties_both_queues)
{
    std::vector<u8> command = make_command(16, 0);
    send_command(command.data());
    receive_command(command.data());
    initialize_commands_for_new_map();
    EXPECT_EQ(get_next_outgoing_command(), nullptr);
    EXPECT_EQ(get_next_incoming_command(0x7FFFFFFF), nullptr);
}
