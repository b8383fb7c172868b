// The `sprite "<source>"` kind: a 'spri' sprite type.
//
//   frame '<txst tag>' [stack <n>] texture <n> [corners x0 y0 x1 y1 x2 y2 x3 y3]
//         [texture-positions f0 g0 f1 g1 f2 g2 f3 g3]
//                              a frame source (numbered from 0 in order); the
//                              corners default to a unit square about the
//                              sprite, (-0.5, -0.5) first, and the texture
//                              positions to the texture's corners in that order
//   sequence weight <w> [lifetime <n> ticks|loops]
//                              a sequence (variant); without a lifetime it
//                              runs until deleted
//   step <frame source> <duration> [colour <r> <g> <b> <a>] [rotation <degrees>] [size <s>]
//                              one frame of the last sequence; colour channels
//                              0..1 (default 1 1 1 1), size 1 = one cell at scale 1
//
// Written through the sprite records and their descriptors: the type head,
// the frame sources, the sequences, then each sequence's per-frame arrays.
#include "kit/data_kinds.h"
#include "kit/record_fields.h"

#include "render/sprite_drawing.h"
#include "world/sprites.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// One parsed step line. The defaults stand in for whichever optional words the line leaves out;
// source and duration have none, because a step is only built once both have been read.
struct kit_step {
    u32 source, duration;
    f32 colour[4] = {1, 1, 1, 1};
    f32 rotation = 0, size = 1;
};

// A sequence line with the step lines that follow it. Lifetime and flags change together: both
// stay 0 when no lifetime is given, which is how a sequence without an end is written.
struct kit_sequence {
    u32 weight = 1, lifetime = 0, flags = 0;
    std::vector<kit_step> steps;
};

// Takes the record by value because the bytes are swapped in place: the caller's record keeps its
// native order. The descriptor has to be the one for this record type.
template <typename record, std::size_t N>
void append_record(std::vector<u8> *out, record value, const byte_swap_code (&descriptor)[N])
{
    byte_swap_data("spri", &value, sizeof(value), 1, descriptor);
    const u8 *bytes = reinterpret_cast<const u8 *>(&value);
    out->insert(out->end(), bytes, bytes + sizeof(value));
}

void append_u32(std::vector<u8> *out, u32 value)
{
    // Most significant byte first, so 0x01020304 is appended as 01 02 03 04. The shift must be
    // signed, as the loop ends when it drops from 0 to -8.
    for (i32 shift = 24; shift >= 0; shift -= 8) out->push_back(u8(value >> shift));
}

// Writes the float's bit pattern, not its converted value: 1.0 goes out as 3F 80 00 00.
void append_f32(std::vector<u8> *out, f32 value)
{
    u32 bits;
    std::memcpy(&bits, &value, 4);
    append_u32(out, bits);
}

bool parse_float(const std::string &word, f32 *value)
{
    // On an empty word strtof would stop at the terminator straight away and pass the test below
    // as a valid 0.
    if (word.empty()) return false;
    char *end = nullptr;
    *value = std::strtof(word.c_str(), &end);
    // The number must use up the whole word: "1.5x" stops at the x and is refused. The value has
    // been written even then, so callers rely on the result alone.
    return *end == 0;
}

// Reads count words from *at and leaves *at just past them. On failure the values before the bad
// or missing word are already stored, so callers discard the record they were filling.
bool parse_floats(const std::vector<std::string> &words, std::size_t *at, i32 count, f32 *values)
{
    for (i32 i = 0; i < count; i++, (*at)++)
        if (*at >= words.size() || !parse_float(words[*at], &values[i])) return false;
    return true;
}

}  // namespace

// Works in two passes: the whole text is read and checked into frames and sequences, and only then
// is anything written. On failure *problem says why and *data keeps what it held.
bool kit_build_sprite_text(const std::string &text, std::vector<u8> *data, std::string *problem)
{
    std::vector<sprite_frame_source> frames;
    std::vector<kit_sequence> sequences;
    std::istringstream lines(text);
    std::string line;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        bool ok = kit_split_words(line, &words, &why);
        if (ok && !words.empty()) {
            // Nothing is accepted until a branch below sets this again, so an unknown or
            // incomplete line falls through to the error exit.
            ok = false;
            i64 v[2];
            if (words[0] == "frame" && words.size() >= 4 && kit_parse_value(words[1], &v[0])) {
                sprite_frame_source frame = {};
                const f32 corners[8] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
                // Paired with the corners by index: the second corner (0.5, -0.5) takes texture
                // position (1, 0). A line that replaces only one of the arrays keeps the default
                // order of the other.
                const f32 positions[8] = {0, 0, 1, 0, 1, 1, 0, 1};
                std::memcpy(frame.corners, corners, sizeof corners);
                std::memcpy(frame.texture_positions, positions, sizeof positions);
                frame.stack_tag = u32(v[0]);
                std::size_t at = 2;
                ok = true;
                while (ok && at < words.size()) {
                    const std::string &word = words[at++];
                    // If the value is missing or out of range the word falls to the last branch
                    // and the line is refused. A repeated word is allowed, and the last one wins.
                    if ((word == "stack" || word == "texture") && at < words.size() &&
                        kit_parse_value(words[at], &v[1]) && v[1] >= 0 && v[1] < 0x8000) {
                        (word == "stack" ? frame.stack_number : frame.texture_number) = u32(v[1]);
                        at++;
                    } else if (word == "corners") {
                        ok = parse_floats(words, &at, 8, frame.corners);
                    } else if (word == "texture-positions") {
                        ok = parse_floats(words, &at, 8, frame.texture_positions);
                    } else {
                        ok = false;
                    }
                }
                if (ok) frames.push_back(frame);
                else why = "expected: frame '<txst>' [stack <n>] texture <n> [corners <8 numbers>] "
                           "[texture-positions <8 numbers>]";
            } else if (words[0] == "sequence") {
                kit_sequence sequence;
                std::size_t at = 1;
                ok = true;
                while (ok && at < words.size()) {
                    const std::string &word = words[at++];
                    if (word == "weight" && at < words.size() && kit_parse_value(words[at], &v[0]) && v[0] >= 0 &&
                        v[0] <= 0xFFFF) {
                        sequence.weight = u32(v[0]);
                        at++;
                    } else if (word == "lifetime" && at + 1 < words.size() && kit_parse_value(words[at], &v[0]) &&
                               v[0] >= 1 && v[0] <= 0x7FFFFFFF && (words[at + 1] == "ticks" || words[at + 1] == "loops")) {
                        // At least 1 here, since 0 already stands for having no lifetime.
                        sequence.lifetime = u32(v[0]);
                        sequence.flags = words[at + 1] == "ticks" ? SPRITE_SEQUENCE_COUNTS_TICKS
                                                                 : SPRITE_SEQUENCE_COUNTS_LOOPS;
                        at += 2;
                    } else {
                        ok = false;
                    }
                }
                if (ok) sequences.push_back(sequence);
                else why = "expected: sequence weight <0-65535> [lifetime <n> ticks|loops]";
            } else if (words[0] == "step" && words.size() >= 3 && !sequences.empty() &&
                       kit_parse_value(words[1], &v[0]) && kit_parse_value(words[2], &v[1]) && v[0] >= 0 &&
                       v[0] < i64(frames.size()) && v[1] >= 0 && v[1] <= 0x7FFFFFFF) {
                // The source is known to name a frame already read: with two frames, 0 and 1 pass
                // and 2 does not. Frames are only ever added, so the index still holds when the
                // data is written.
                kit_step step;
                step.source = u32(v[0]);
                step.duration = u32(v[1]);
                std::size_t at = 3;
                ok = true;
                while (ok && at < words.size()) {
                    const std::string &word = words[at++];
                    if (word == "colour") ok = parse_floats(words, &at, 4, step.colour);
                    else if (word == "rotation") ok = parse_floats(words, &at, 1, &step.rotation);
                    else if (word == "size") ok = parse_floats(words, &at, 1, &step.size);
                    else ok = false;
                }
                if (ok) sequences.back().steps.push_back(step);
                else why = "expected: step <frame source> <duration> [colour <r> <g> <b> <a>] [rotation <degrees>] "
                           "[size <s>]";
            } else if (words[0] == "step") {
                why = "a step follows a sequence and names one of the frames above it";
            } else {
                why = "expected frame, sequence or step";
            }
        } else if (ok) {
            // Blank lines are skipped but still counted, so the number in an error matches the
            // line in the source.
            continue;
        }
        if (!ok) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    if (frames.empty() || sequences.empty()) {
        *problem = "a sprite holds at least one frame and one sequence";
        return false;
    }
    // Can only be checked after the last line, because a sequence's steps come after it.
    for (const kit_sequence &sequence : sequences)
        if (sequence.steps.empty()) {
            *problem = "every sequence holds at least one step";
            return false;
        }

    // Every check has passed by here, and nothing below reports a failure.
    std::vector<u8> &out = *data;
    out.clear();
    sprite_type_header head = {};
    head.frame_source_count = u32(frames.size());
    head.sequence_count = u32(sequences.size());
    append_record(&out, head, sprite_type_header_descriptor);
    for (const sprite_frame_source &frame : frames) append_record(&out, frame, sprite_frame_source_descriptor);
    for (const kit_sequence &sequence : sequences) {
        sprite_sequence record = {};
        record.frame_count = u32(sequence.steps.size());
        record.weight = sequence.weight;
        record.lifetime = sequence.lifetime;
        record.flags = sequence.flags;
        append_record(&out, record, sprite_sequence_descriptor);
    }
    // Same order as the sequence records above, whose frame counts give the array lengths. Each
    // array is written whole before the next, 36 bytes a step in all: for three steps the sources
    // start at 0, durations at 12, colours at 24, rotations at 72, the zeros at 84 and sizes at
    // 96, ending at 108.
    for (const kit_sequence &sequence : sequences) {
        for (const kit_step &step : sequence.steps) append_u32(&out, step.source);
        for (const kit_step &step : sequence.steps) append_u32(&out, step.duration);
        for (const kit_step &step : sequence.steps)
            for (f32 channel : step.colour) append_f32(&out, channel);
        for (const kit_step &step : sequence.steps) append_f32(&out, step.rotation);
        // One zero word per step holds the array's place; without it the sizes would land 4 bytes
        // per step too early.
        out.insert(out.end(), sequence.steps.size() * 4, 0);  // the steps are worked out at load
        for (const kit_step &step : sequence.steps) append_f32(&out, step.size);
    }
    return true;
}

// The folder goes unused, as a sprite source names no other files.
bool kit_build_sprite(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    return kit_build_sprite_text(std::string(source.begin(), source.end()), &tag->data, problem);
}
