/*
 * Turns named text fields into the raw bytes of a game struct held in a kit_map_action_parameter.
 * kit_start_action_record finds the record by name in a table and lays down its default bytes;
 * kit_action_record_line then passes field lines to that record's handler, which overwrites those
 * bytes at struct offsets. The start call must come first, because field writes never grow the
 * buffer. Action names wait in two parallel lists, name and byte offset, until their positions are
 * known. Failures return false with a message in *problem.
 */
#include "kit/action_records.h"

#include "kit/record_fields.h"
#include "map_actions/monster_waves.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "type-1 records are written in host order");

namespace {

// A lone quote character fails on the size test, while "" passes and yields an empty name. *out is
// untouched on failure.
bool unquote(const std::string &word, std::string *out)
{
    if (word.size() < 2 || word.front() != '"' || word.back() != '"') return false;
    *out = word.substr(1, word.size() - 2);
    return true;
}

// The type of value sets how many bytes are written, so callers pick T to match the field's width.
// offset + sizeof(T) must lie inside data as the record's start function sized it.
template <typename T>
void store(kit_map_action_parameter *parameter, std::size_t offset, T value)
{
    std::memcpy(parameter->data.data() + offset, &value, sizeof(T));
}

// An action name (resolved to its block position when the block is built) or none (-1).
bool action_position(kit_map_action_parameter *parameter, std::size_t offset, const std::string &word,
    std::string *problem)
{
    std::string name;
    // Only the bare word means no action; a quoted "none" goes on to be treated as an action name.
    if (word == "none") {
        store<i16>(parameter, offset, NONE);
        return true;
    }
    if (!unquote(word, &name)) {
        *problem = "'" + word + "' is neither a quoted action name nor none";
        return false;
    }
    // The two lists are matched by index, so they must always grow together.
    parameter->position_names.push_back(name);
    parameter->position_offsets.push_back(i32(offset));
    return true;
}

bool numbers(const std::vector<std::string> &words, std::size_t count, i64 *values, std::string *problem)
{
    if (words.size() != count + 1) {
        *problem = "'" + words[0] + "' takes " + std::to_string(count) + " value(s)";
        return false;
    }
    for (std::size_t i = 0; i < count; i++) {
        // The range covers signed and unsigned 32-bit input alike: -1 and 4294967295 are both
        // accepted and end up as the same four bytes.
        if (!kit_parse_value(words[i + 1], &values[i]) || values[i] < -2147483648ll || values[i] > 4294967295ll) {
            *problem = "'" + words[i + 1] + "' is not a 32-bit number";
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- knot

constexpr const char *knot_fields[] = {"arrival", "radius", "state", "exchange_pending", "change_time", "hold_time",
    "start_action", "waiting", "in_play", "partner", "centring"};

// Handles one line, with words[0] as the field name. The names accepted here have to agree with
// knot_fields, which kit_action_record_has_field searches.
bool knot_line(kit_map_action_parameter *parameter, const std::vector<std::string> &words, std::string *problem)
{
    const std::string &field = words[0];
    i64 values[2] = {};
    if (field == "arrival") {
        if (!numbers(words, 2, values, problem)) return false;
        // The two coordinates sit next to each other as 32-bit values: "arrival 4096 8192" puts
        // 4096 at the field's offset and 8192 four bytes later.
        store<i32>(parameter, offsetof(monster_wave_globals, arrival), i32(values[0]));
        store<i32>(parameter, offsetof(monster_wave_globals, arrival) + 4, i32(values[1]));
        return true;
    }
    const struct {
        const char *name;
        std::size_t offset;
        i32 width;
    } plain[] = {{"radius", offsetof(monster_wave_globals, radius), 4},
        {"state", offsetof(monster_wave_globals, state), 2},
        {"exchange_pending", offsetof(monster_wave_globals, exchange_pending), 4},
        {"change_time", offsetof(monster_wave_globals, change_time), 4},
        {"hold_time", offsetof(monster_wave_globals, hold_time), 4},
        {"centring", offsetof(monster_wave_globals, centring), 4}};
    for (const auto &p : plain) {
        if (field != p.name) continue;
        if (!numbers(words, 1, values, problem)) return false;
        // A two-byte field takes signed or unsigned input, so -1 and 65535 both store 0xFFFF,
        // while 70000 is refused instead of being cut down.
        if (p.width == 2 && (values[0] < -32768 || values[0] > 65535)) {
            *problem = "'" + words[1] + "' does not fit 16 bits";
            return false;
        }
        if (p.width == 2) store<u16>(parameter, p.offset, u16(values[0]));
        else store<u32>(parameter, p.offset, u32(values[0]));
        return true;
    }
    if (field == "start_action" || field == "partner") {
        if (words.size() != 2) {
            *problem = "'" + field + "' takes one action name or none";
            return false;
        }
        const std::size_t offset = field == "partner" ? offsetof(monster_wave_globals, partner)
                                                      : offsetof(monster_wave_globals, start_action);
        return action_position(parameter, offset, words[1], problem);
    }
    if (field == "waiting" || field == "in_play") {
        if (words.size() != 4) {
            *problem = "'" + field + "' takes the subject, completion and destination actions (names or none)";
            return false;
        }
        const bool waiting = field == "waiting";
        const std::size_t count_offset = waiting ? offsetof(monster_wave_globals, waiting_count)
                                                 : offsetof(monster_wave_globals, in_play_count);
        // The number of entries so far lives only in the record's own bytes, so repeated lines
        // append by reading it back.
        i16 count;
        std::memcpy(&count, parameter->data.data() + count_offset, 2);
        if (count >= MAXIMUM_MONSTER_WAVES) {
            *problem = "a wave list holds " + std::to_string(MAXIMUM_MONSTER_WAVES) + " entries";
            return false;
        }
        const std::size_t entry = (waiting ? offsetof(monster_wave_globals, waiting)
                                           : offsetof(monster_wave_globals, in_play)) +
                                  std::size_t(count) * sizeof(monster_wave);
        // An entry starts with three 16-bit positions, at +0 subject, +2 completion and +4
        // destination.
        for (std::size_t i = 0; i < 3; i++)
            if (!action_position(parameter, entry + 2 * i, words[1 + i], problem)) return false;
        // Counted last, so a line with a bad name leaves the count as it was.
        store<i16>(parameter, count_offset, i16(count + 1));
        return true;
    }
    *problem = "the knot record has no field '" + field + "'";
    return false;
}

bool knot_start(kit_map_action_parameter *parameter)
{
    monster_wave_globals record = {};
    // Zero does not mean "none" here, so clearing the struct is not enough for these two
    // positions. The wave lists need nothing more, since their counts start at zero.
    record.start_action = NONE;
    record.partner = NONE;
    const u8 *bytes = reinterpret_cast<const u8 *>(&record);
    parameter->data.assign(bytes, bytes + sizeof(record));
    return true;
}

// One row per record type. Supporting another record means adding its start and line functions,
// its field names and a row in the table below.
struct action_record {
    const char *name;
    bool (*start)(kit_map_action_parameter *);
    const char *const *fields;
    std::size_t field_count;
    bool (*line)(kit_map_action_parameter *, const std::vector<std::string> &, std::string *);
    std::size_t own_position_offset;  // where the owning action's position goes
};

const action_record records[] = {
    {"knot", knot_start, knot_fields, std::size(knot_fields), knot_line, offsetof(monster_wave_globals, action)},
};

const action_record *find_record(const std::string &name)
{
    for (const action_record &record : records)
        if (name == record.name) return &record;
    return nullptr;
}

}  // namespace

bool kit_start_action_record(kit_map_action_parameter *parameter, const std::string &record, const std::string &action,
    std::string *problem)
{
    const action_record *found = find_record(record);
    if (!found) {
        *problem = "no record is named '" + record + "'";
        return false;
    }
    // The lookup has succeeded by now, so an unknown name leaves the parameter unchanged. The
    // start function must run before count is taken, because count is the size in bytes of the
    // data it creates.
    found->start(parameter);
    parameter->record = found->name;
    parameter->count = u16(parameter->data.size());
    // The owning action's position is queued like any other named action and is filled in with
    // them.
    parameter->position_names.push_back(action);
    parameter->position_offsets.push_back(i32(found->own_position_offset));
    return true;
}

bool kit_action_record_has_field(const kit_map_action_parameter &parameter, const std::string &field)
{
    const action_record *found = find_record(parameter.record);
    if (!found) return false;
    for (std::size_t i = 0; i < found->field_count; i++)
        if (field == found->fields[i]) return true;
    return false;
}

bool kit_action_record_line(kit_map_action_parameter *parameter, const std::vector<std::string> &words,
    std::string *problem)
{
    const action_record *found = find_record(parameter->record);
    if (!found) {
        *problem = "no record is open";
        return false;
    }
    return found->line(parameter, words, problem);
}
