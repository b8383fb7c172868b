// The `animations "<source>"` kind: a 'skan' animation set from a readable
// list of bones, animations with their frames, and weighted states.
//
//   bone "<name>" [parent <index>]
//   animation "<name>" [flags no_reblend|by_distance|blend_in_wins|by_turning,...]
//       [rate <frames per second × 256>] [exponent <e>] [blend_in <s>] [interrupted <s>] [finished <s>]
//   frame [length <n>] [key] [event <kind> bone <b> [tag '<code>']]
//   pose <bone> [position <x y z>] [axis <x y z> angle <degrees>]   for the last frame
//   state "<name>" [flags once|keep,...] [total <weight>]
//   entry "<animation name>" <weight>                                 for the last state
// Positions are stored as i16 × 2^exponent, rotations as quaternions × 32767;
// a state's total weight is the sum of its entries unless given.
#include "kit/data_kinds.h"
#include "kit/record_fields.h"

#include "world/skeletal_animations.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

// The defaults are the origin and the identity rotation, so a bone without a pose line is still
// written with valid values.
struct kit_bone_pose {
    i16 position[3] = {0, 0, 0};
    i16 rotation[4] = {0, 0, 0, 32767};
};
struct kit_frame {
    u32 length = 0;
    u16 event = 0;
    tag event_tag = NONE_TAG;
    std::vector<kit_bone_pose> bones;
};
struct kit_animation {
    std::string name;
    skan_animation record = {};
    std::vector<kit_frame> frames;
};
// total_given is kept apart from the weight so that an explicit "total 0" is not mistaken for a
// missing total.
struct kit_state {
    std::string name;
    skan_state record = {};
    bool total_given = false;
    std::vector<std::pair<std::string, u16>> entries;
};

// Labels are compared as exact text, so a label passed here must be spelled just as in
// skan_record_layouts; otherwise the result is null.
static byte_swap_descriptor skan_descriptor(const char *label)
{
    for (i32 i = 0; i < skan_record_layout_count; i++)
        if (std::strcmp(skan_record_layouts[i].label, label) == 0) return skan_record_layouts[i].descriptor;
    return nullptr;
}

// The record is taken by value, so the swap changes only this copy and the caller's fields stay in
// host order.
template <typename T>
static void append_swapped(std::vector<u8> *bytes, T record, const char *label)
{
    byte_swap_data(label, &record, sizeof(T), 1, skan_descriptor(label));
    const u8 *raw = reinterpret_cast<const u8 *>(&record);
    bytes->insert(bytes->end(), raw, raw + sizeof(T));
}

// Splits on commas and ORs the bits into *flags, so "once,keep" sets both and bits already present
// survive. An unknown name stops the parse, with the flags before it already set.
static bool parse_flags(const std::string &word, const std::vector<std::pair<const char *, u16>> &names, u16 *flags)
{
    std::stringstream list(word);
    for (std::string name; std::getline(list, name, ',');) {
        bool known = false;
        for (const auto &entry : names)
            if (name == entry.first) *flags |= entry.second, known = true;
        if (!known) return false;
    }
    return true;
}

// Works in two passes. The first reads the lines into bones, animations and states, where frame,
// pose and entry lines attach to the most recent animation, frame or state. The second writes the
// header, bones, animations with their frames, and states with their entries, in that order. Entry
// names are resolved in the second pass, so a state may name an animation that appears further
// down.
bool kit_build_animations_text(const std::string &text, std::vector<u8> *data, std::string *problem)
{
    std::vector<std::pair<std::string, i32>> bones;
    std::vector<kit_animation> animations;
    std::vector<kit_state> states;
    std::istringstream lines(text);
    std::string line;
    // Blank lines advance the number too, so the line reported in a message matches the source
    // text.
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        // Returns false so that a caller can report and leave in one statement.
        auto fail = [&](const std::string &what) {
            *problem = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (!kit_split_words(line, &words, &why)) return fail(why);
        if (words.empty()) continue;
        const std::string &keyword = words[0];
        // The whole word has to be a number: "12x" fails, as does an index past the last word, so
        // callers can probe optional words without a bounds check of their own.
        auto number_at = [&](std::size_t i, double *value) {
            if (i >= words.size()) return false;
            char *end = nullptr;
            *value = std::strtod(words[i].c_str(), &end);
            return end != words[i].c_str() && !*end;
        };
        // The length limit matters later, when names are copied into the records' fixed name
        // fields with no other check on their size.
        auto quoted = [&](std::size_t i, std::string *out) {
            if (i >= words.size() || words[i].size() < 2 || words[i][0] != '"') return false;
            *out = words[i].substr(1, words[i].size() - 2);
            return out->size() < 64;
        };
        if (keyword == "bone") {
            std::string name;
            if (!quoted(1, &name)) return fail("bone takes a quoted name of at most 63 characters");
            // -1 marks a bone without a parent and is written to the file as such.
            double parent = -1;
            if (words.size() == 4 && words[2] == "parent") {
                if (!number_at(3, &parent)) return fail("parent takes a bone index");
            } else if (words.size() != 2) {
                return fail("bone takes a name and perhaps a parent");
            }
            bones.push_back({name, i32(parent)});
        } else if (keyword == "animation") {
            kit_animation animation;
            if (!quoted(1, &animation.name)) return fail("animation takes a quoted name of at most 63 characters");
            // The rate is in frames per second times 256, so the default of 7680 is 30 frames per
            // second.
            animation.record.frame_rate = 7680;
            for (std::size_t at = 2; at < words.size(); at += 2) {
                double value = 0;
                const std::string &field = words[at];
                if (field == "flags") {
                    if (at + 1 >= words.size() ||
                        !parse_flags(words[at + 1], {{"no_reblend", SKAN_ANIMATION_NO_REBLEND},
                            {"by_distance", SKAN_ANIMATION_BY_DISTANCE}, {"blend_in_wins", SKAN_ANIMATION_BLEND_IN_WINS},
                            {"by_turning", SKAN_ANIMATION_BY_TURNING}}, &animation.record.flags))
                        return fail("unknown animation flag in '" + (at + 1 < words.size() ? words[at + 1] : "") + "'");
                    // The flag word has been consumed as this field's value, so the numeric parse
                    // below must be skipped.
                    continue;
                }
                if (!number_at(at + 1, &value)) return fail("'" + field + "' takes a number");
                if (field == "rate") animation.record.frame_rate = i16(value);
                else if (field == "exponent") animation.record.position_exponent = i16(value);
                else if (field == "blend_in") animation.record.blend_in_time = f32(value);
                else if (field == "interrupted") animation.record.interrupted_blend_time = f32(value);
                else if (field == "finished") animation.record.finished_blend_time = f32(value);
                else if (field == "frames") animation.record.frame_count = u16(value);
                else return fail("an animation has no field '" + field + "'");
            }
            animations.push_back(animation);
        } else if (keyword == "frame") {
            if (animations.empty()) return fail("a frame belongs to an animation");
            kit_frame frame;
            // The pose list takes its size from the bones known at this point, so all bone lines
            // have to come before the first frame.
            frame.bones.resize(bones.size());
            // Each branch moves at by the words it used, one for key, two for length and four or
            // six for event, which is why the loop header has no step.
            for (std::size_t at = 1; at < words.size();) {
                double value;
                if (words[at] == "key") {
                    frame.event |= SKAN_EVENT_KEY_FRAME;
                    at++;
                } else if (words[at] == "length" && number_at(at + 1, &value)) {
                    frame.length = u32(i64(value));
                    at += 2;
                } else if (words[at] == "event" && number_at(at + 1, &value) && at + 3 < words.size() &&
                           words[at + 2] == "bone") {
                    double bone;
                    if (!number_at(at + 3, &bone)) return fail("event takes a kind and a bone");
                    // Packs the kind into the top four bits and the bone into the low eleven: kind
                    // 2 on bone 5 gives 0x2005. The key flag is carried over, so key may stand
                    // before or after the event. A second event on the same frame replaces the
                    // first.
                    frame.event = u16((frame.event & SKAN_EVENT_KEY_FRAME) | (u32(value) << 12) | (u32(bone) & 0x7FF));
                    at += 4;
                    // The tag is read only directly after the event it belongs to; anywhere else
                    // the word is an error.
                    if (at + 1 < words.size() && words[at] == "tag") {
                        i64 code;
                        if (!kit_parse_value(words[at + 1], &code)) return fail("tag takes a code");
                        frame.event_tag = tag(code);
                        at += 2;
                    }
                } else {
                    return fail("a frame takes length, key and event");
                }
            }
            animations.back().frames.push_back(frame);
        } else if (keyword == "pose") {
            if (animations.empty() || animations.back().frames.empty()) return fail("a pose belongs to a frame");
            double bone;
            if (!number_at(1, &bone) || bone < 0 || bone >= double(bones.size())) return fail("pose takes a bone index");
            kit_bone_pose &pose = animations.back().frames.back().bones[std::size_t(bone)];
            // The exponent comes from the animation line, which has already been read in full. A
            // position of 1.5 with exponent 10 is stored as 1.5 × 1024 = 1536.
            const double scale = std::ldexp(1.0, animations.back().record.position_exponent);
            for (std::size_t at = 2; at < words.size();) {
                double v[4];
                if (words[at] == "position" && number_at(at + 1, &v[0]) && number_at(at + 2, &v[1]) &&
                    number_at(at + 3, &v[2])) {
                    for (i32 i = 0; i < 3; i++) {
                        const double stored = std::round(v[i] * scale);
                        // Tested before the narrowing cast, which would otherwise wrap silently.
                        // With exponent 10 the largest coordinate that fits is just under 32.
                        if (stored < -32768 || stored > 32767) return fail("a position does not fit its exponent");
                        pose.position[i] = i16(stored);
                    }
                    at += 4;
                } else if (words[at] == "axis" && number_at(at + 1, &v[0]) && number_at(at + 2, &v[1]) &&
                           number_at(at + 3, &v[2]) && at + 5 < words.size() + 1 && at + 4 < words.size() &&
                           words[at + 4] == "angle" && number_at(at + 5, &v[3])) {
                    // Dividing by the length lets the axis be given at any scale; a zero axis has
                    // no direction and would divide by zero.
                    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    if (length <= 0) return fail("an axis needs a length");
                    // A quaternion uses half the angle, so degrees are divided by 360 instead of
                    // 180. Axis 0 0 2 with angle 90 gives a half angle of 45 degrees and stores 0,
                    // 0, 23170, 23170.
                    const double half = v[3] * 3.14159265358979323846 / 360.0;
                    for (i32 i = 0; i < 3; i++) pose.rotation[i] = i16(std::lround(std::sin(half) * v[i] / length * 32767));
                    pose.rotation[3] = i16(std::lround(std::cos(half) * 32767));
                    at += 6;
                } else {
                    return fail("pose takes position x y z and axis x y z angle a");
                }
            }
        } else if (keyword == "state") {
            kit_state state;
            if (!quoted(1, &state.name)) return fail("state takes a quoted name of at most 63 characters");
            for (std::size_t at = 2; at + 1 < words.size() + 1 && at < words.size(); at += 2) {
                double value;
                if (words[at] == "flags" && at + 1 < words.size()) {
                    if (!parse_flags(words[at + 1], {{"once", SKAN_STATE_ONCE}, {"keep", SKAN_STATE_KEEP}},
                            &state.record.flags))
                        return fail("unknown state flag in '" + words[at + 1] + "'");
                } else if (words[at] == "total" && number_at(at + 1, &value)) {
                    state.record.total_weight = u32(i64(value));
                    state.total_given = true;
                } else {
                    return fail("a state takes flags and total");
                }
            }
            states.push_back(state);
        } else if (keyword == "entry") {
            std::string name;
            double weight;
            if (states.empty() || !quoted(1, &name) || !number_at(2, &weight))
                return fail("entry takes an animation name and a weight, after a state");
            // Only the name is kept for now; its index is looked up once all animations have been
            // read.
            states.back().entries.push_back({name, u16(weight)});
        } else {
            return fail("unknown statement '" + keyword + "'");
        }
    }

    skan_header header = {u32(bones.size()), u32(animations.size()), u32(states.size()), {0, 0, 0}};
    // Output collects here and moves to *data at the very end, so an unresolved entry name leaves
    // the caller's data alone.
    std::vector<u8> bytes;
    append_swapped(&bytes, header, "skan header");
    for (const auto &bone : bones) {
        skan_bone_base base = {};
        // base starts zeroed, so the bytes after the copied name are zero and end the string.
        std::memcpy(base.name, bone.first.data(), bone.first.size());
        base.parent = bone.second;
        append_swapped(&bytes, base, "skan bone base");
    }
    // Reserves one zeroed four-byte slot per animation and per state between the bones and the
    // first animation: two animations and one state take 12 bytes.
    bytes.resize(bytes.size() + 4 * (animations.size() + states.size()), 0);
    for (kit_animation &animation : animations) {
        std::memcpy(animation.record.name, animation.name.data(), animation.name.size());
        // A count given with the frames field is kept as it is; zero or no count means the number
        // of frame lines read.
        if (animation.record.frame_count == 0) animation.record.frame_count = u16(animation.frames.size());
        append_swapped(&bytes, animation.record, "skan animation");
        // Each frame record is followed directly by one pose per bone, then zero bytes up to the
        // next multiple of four, so the next record starts aligned.
        for (const kit_frame &frame : animation.frames) {
            skan_frame record = {frame.length, frame.event, -1, frame.event_tag};
            append_swapped(&bytes, record, "skan frame");
            for (const kit_bone_pose &pose : frame.bones) {
                skan_bone_frame stored;
                std::memcpy(stored.position, pose.position, sizeof(pose.position));
                std::memcpy(stored.rotation, pose.rotation, sizeof(pose.rotation));
                append_swapped(&bytes, stored, "skan_bone_frame_pos");
            }
            while (bytes.size() % 4) bytes.push_back(0);
        }
    }
    for (kit_state &state : states) {
        std::memcpy(state.record.name, state.name.data(), state.name.size());
        state.record.list_length = u16(state.entries.size());
        u32 total = 0;
        // The entries are gathered first because the state record, which holds their total weight,
        // has to be written ahead of them.
        std::vector<skan_state_entry> list;
        for (const auto &entry : state.entries) {
            // 0xFFFF stands for "not found". The search runs to the end without stopping, so when
            // two animations share a name the later one is used.
            u16 index = 0xFFFF;
            for (std::size_t a = 0; a < animations.size(); a++)
                if (animations[a].name == entry.first) index = u16(a);
            if (index == 0xFFFF) {
                *problem = "state \"" + state.name + "\" names no animation \"" + entry.first + "\"";
                return false;
            }
            list.push_back({index, entry.second});
            total += entry.second;
        }
        // The sum is only a fallback: entries weighing 3 and 1 give 4, unless the state line set
        // its own total.
        if (!state.total_given) state.record.total_weight = total;
        append_swapped(&bytes, state.record, "skan state");
        for (const skan_state_entry &entry : list) append_swapped(&bytes, entry, "skan state anim list");
    }
    *data = std::move(bytes);
    return true;
}

// Adapts the text builder to a byte-vector source and a tag's data; the unnamed string argument is
// not used.
bool kit_build_animations(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    return kit_build_animations_text(std::string(source.begin(), source.end()), &tag->data, problem);
}
