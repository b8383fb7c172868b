/*
 * Turns a text script of actions and their parameters into the binary block of map actions. Each
 * line is split into words and added to a script held in memory, where a param or record field
 * belongs to the latest action. Once the whole text is read, a second pass writes the fixed-size
 * action records followed by one shared parameter area. References between actions stay as names
 * until that pass, so an action can refer to one defined further down. Values are held in host
 * byte order and swapped just before they are appended to the output.
 */
#include "kit/map_action_source.h"

#include "kit/action_records.h"
#include "kit/record_fields.h"

#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"

#include <cstring>
#include <sstream>

namespace {

// Needs a quote at both ends and at least two characters, so a lone quote mark doesn't count as
// both. On failure *out is left alone.
bool unquote(const std::string &word, char quote, std::string *out)
{
    if (word.size() < 2 || word.front() != quote || word.back() != quote) return false;
    *out = word.substr(1, word.size() - 2);
    return true;
}

// Appends the low bytes of value in host order; width must be 1, 2 or 4. Signed and unsigned
// spellings meet here: at width 2, -1 and 65535 both store 0xFFFF.
void put(std::vector<u8> *data, i64 value, i32 width)
{
    const u64 bits = u64(value);
    u8 bytes[8];
    if (width == 1) bytes[0] = u8(bits);
    if (width == 2) {
        const u16 v = u16(bits);
        std::memcpy(bytes, &v, 2);
    }
    if (width == 4) {
        const u32 v = u32(bits);
        std::memcpy(bytes, &v, 4);
    }
    data->insert(data->end(), bytes, bytes + width);
}

// A decimal as 16.16 fixed point, exactly: "0.25" is 16384.
bool parse_fraction(const std::string &word, i64 *value)
{
    std::size_t at = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (negative) at++;
    i64 whole = 0, fraction = 0, scale = 1;
    bool digits = false;
    for (; at < word.size() && word[at] >= '0' && word[at] <= '9'; at++, digits = true) whole = whole * 10 + (word[at] - '0');
    if (at < word.size() && word[at] == '.') {
        for (at++; at < word.size() && word[at] >= '0' && word[at] <= '9'; at++, digits = true) {
            // Digits past the ninth decimal are still read, so the word stays valid, but they no
            // longer count; this keeps the product below well inside 64 bits.
            if (scale < 1000000000) {
                fraction = fraction * 10 + (word[at] - '0');
                scale *= 10;
            }
        }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "-" and "."
    // don't. The whole part is capped at what signed 16.16 can hold.
    if (!digits || at != word.size() || whole > 32767) return false;
    // For "1.5" this is 65536 + 5 * 65536 / 10 = 98304. The division drops the remainder, and the
    // sign is applied afterwards, so negative values also round towards zero.
    const i64 fixed = whole * 65536 + fraction * 65536 / scale;
    *value = negative ? -fixed : fixed;
    return true;
}

// Reads the words from index at onwards into the parameter's data and sets its count in elements,
// not bytes or words. How a word is read depends on the type, which the caller has already checked
// to be in range.
bool read_elements(kit_map_action_parameter *parameter, const std::vector<std::string> &words, std::size_t at,
    std::string *problem)
{
    const i32 type = parameter->type;
    const i32 size = map_action_parameter_element_size(type);
    std::vector<u8> &data = parameter->data;
    // A flag carries no data; its count stays 0.
    if (type == parameter_flag) {
        if (at != words.size()) *problem = "a flag takes no elements";
        return at == words.size();
    }
    if (type == parameter_bytes) {
        std::string text;
        if (at + 1 == words.size() && unquote(words[at], '"', &text)) {
            data.assign(text.begin(), text.end());
            // The closing zero is part of the data and of the count: "abc" gives 4 bytes.
            data.push_back(0);
        } else if (at < words.size() && words[at] == "hex") {
            for (std::size_t i = at + 1; i < words.size(); i++) {
                const std::string &pair = words[i];
                char *end = nullptr;
                const long byte = std::strtol(pair.c_str(), &end, 16);
                if (pair.size() != 2 || *end != 0) {
                    *problem = "hex bytes are pairs of hex digits";
                    return false;
                }
                data.push_back(u8(byte));
            }
        } else if (at != words.size()) {
            *problem = "bytes are one quoted text or hex <pairs...>";
            return false;
        }
        parameter->count = u16(data.size());
        return true;
    }
    // Counts the numbers stored, which exceeds the number of words once a range is used; name
    // positions rely on it.
    i32 values = 0;
    for (std::size_t i = at; i < words.size(); i++, values++) {
        i64 value = 0;
        std::string name;
        // "first..last" stands for every number between, for long unit lists.
        const std::size_t dots = words[i].find("..");
        // Quoted words are left out so that an action name may contain two dots.
        if (dots != std::string::npos && type != parameter_fractions && words[i][0] != '"') {
            i64 first = 0, last = 0;
            // The span limit is checked before anything is stored, so one range adds at most 32768
            // numbers.
            if (!kit_parse_value(words[i].substr(0, dots), &first) || !kit_parse_value(words[i].substr(dots + 2), &last) ||
                last < first || last - first >= 32768) {
                *problem = "'" + words[i] + "' is not a range of numbers";
                return false;
            }
            const i32 width = size == 2 ? 2 : 4;
            if (width == 2 ? first < -32768 || last > 65535 : first < -2147483648ll || last > 4294967295ll) {
                *problem = "'" + words[i] + "' does not fit its element";
                return false;
            }
            for (i64 v = first; v <= last; v++) put(&data, v, width);
            // The loop's own increment counts the remaining one: 5..8 stores four numbers, adding
            // 3 here and 1 there.
            values += i32(last - first);
            continue;
        }
        if (type == parameter_actions && unquote(words[i], '"', &name)) {
            // The named action may not exist yet, so a zero holds its place and its index is noted
            // for kit_map_action_statement's caller to resolve when the block is built.
            parameter->names.push_back(name);
            parameter->name_positions.push_back(values);
            value = 0;
        } else if (type == parameter_fractions) {
            if (!parse_fraction(words[i], &value)) {
                *problem = "'" + words[i] + "' is not a decimal fraction";
                return false;
            }
        } else if (!kit_parse_value(words[i], &value)) {
            *problem = "'" + words[i] + "' is not a number or code";
            return false;
        }
        const i32 width = size == 2 ? 2 : 4;
        // Accepts both the signed and the unsigned range of the width, so -1 and 65535 are equally
        // valid in two bytes.
        const bool fits = width == 2 ? value >= -32768 && value <= 65535 : value >= -2147483648ll && value <= 4294967295ll;
        if (!fits) {
            *problem = "'" + words[i] + "' does not fit its element";
            return false;
        }
        put(&data, value, width);
    }
    // Elements wider than four bytes are made of 4-byte values: at 12 bytes each, six values make
    // two elements and seven are refused.
    const i32 per_element = size == 2 ? 1 : size / 4;
    if (values % per_element != 0) {
        *problem = "type " + std::to_string(type) + " takes its values in groups of " + std::to_string(per_element);
        return false;
    }
    parameter->count = u16(values / per_element);
    return true;
}

}  // namespace

// True only while the latest parameter of the latest action is a record that has a field of this
// name, so adding another param or action closes the record to further lines.
bool kit_map_action_takes_line(const kit_map_actions &script, const std::string &word)
{
    if (script.actions.empty() || script.actions.back().parameters.empty()) return false;
    const kit_map_action_parameter &last = script.actions.back().parameters.back();
    return !last.record.empty() && kit_action_record_has_field(last, word);
}

// Adds one line to the script; words must not be empty. An open record gets the first claim on the
// line, then "action", and whatever is left is read as a param, so callers have to turn away
// unknown words beforehand.
bool kit_map_action_statement(kit_map_actions *script, const std::vector<std::string> &words, std::string *problem)
{
    if (kit_map_action_takes_line(*script, words[0]))
        return kit_action_record_line(&script->actions.back().parameters.back(), words, problem);
    if (words[0] == "action") {
        kit_map_action action = {"", NONE_TAG, 0, 0, 0, 0, {}};
        i64 code = 0;
        if (words.size() < 3 || !unquote(words[1], '"', &action.name) || !kit_parse_value(words[2], &code)) {
            *problem = "expected: action \"<name>\" <'code'|none> ...";
            return false;
        }
        action.type = tag(code);
        // Settings come in any order. Repeating a valued one keeps the last value, while the flags
        // simply add up.
        for (std::size_t at = 3; at < words.size(); at++) {
            const std::string &word = words[at];
            i64 value = 0;
            if (word == "mode" || word == "delay" || word == "random") {
                if (at + 1 >= words.size() || !kit_parse_value(words[at + 1], &value) || value < 0 ||
                    value > 0xFFFFFFFFll || (word == "mode" && value > MAXIMUM_MAP_ACTION_MODE)) {
                    *problem = "'" + word + "' needs a value in range";
                    return false;
                }
                // Steps over the value so that it isn't read as the next setting.
                at++;
                if (word == "mode") action.mode = i16(value);
                if (word == "delay") action.delay = u32(value);
                if (word == "random") action.random_delay = u32(value);
            } else if (word == "initially_active") {
                action.flags |= MAP_ACTION_INITIALLY_ACTIVE;
            } else if (word == "activate_once") {
                action.flags |= MAP_ACTION_ACTIVATE_ONCE;
            } else if (word == "delay_first") {
                action.flags |= MAP_ACTION_DELAY_FIRST;
            } else if (word == "delay_repeat") {
                action.flags |= MAP_ACTION_DELAY_REPEAT;
            } else {
                *problem = "unknown action setting '" + word + "'";
                return false;
            }
        }
        // References find actions by name, so a second action with the same name could never be
        // reached.
        for (const kit_map_action &other : script->actions) {
            if (other.name == action.name) {
                *problem = "two actions are named \"" + action.name + "\"";
                return false;
            }
        }
        // The map action record is filled without a name, so the name goes out as the action's
        // first parameter, closing zero included: "door" counts 5. It also means an added action
        // has at least one parameter.
        kit_map_action_parameter name = {'name', parameter_bytes, 0, {}, {}, {}, {}, {}, {}};
        name.data.assign(action.name.begin(), action.name.end());
        name.data.push_back(0);
        name.count = u16(name.data.size());
        action.parameters.push_back(name);
        script->actions.push_back(action);
        return true;
    }
    // param
    i64 code = 0, type = 0;
    if (script->actions.empty()) {
        *problem = "a param comes after its action";
        return false;
    }
    // The upper bound on type matters beyond the message: the element size lookup and the cast to
    // u16 both follow it.
    if (words.size() < 3 || !kit_parse_value(words[1], &code) || !kit_parse_value(words[2], &type) || type < 0 ||
        type > MAXIMUM_MAP_ACTION_PARAMETER_TYPE) {
        *problem = "expected: param <'tag'> <type 0-22> <elements...>";
        return false;
    }
    kit_map_action_parameter parameter = {tag(code), u16(type), 0, {}, {}, {}, {}, {}, {}};
    // Starts a record whose fields arrive on later lines. It is added to the action at once,
    // because those lines find it as the last parameter.
    if (type == parameter_bytes && words.size() == 5 && words[3] == "record") {
        if (!kit_start_action_record(&parameter, words[4], script->actions.back().name, problem)) return false;
        script->actions.back().parameters.push_back(parameter);
        return true;
    }
    // The parameter is built locally and joins the action only if its elements were read without
    // error.
    if (!read_elements(&parameter, words, 3, problem)) return false;
    script->actions.back().parameters.push_back(parameter);
    return true;
}

// Lays out all the records first and the parameter area after them. Both are built in local
// buffers, so *block and *count change only on success.
bool kit_build_map_action_block(const kit_map_actions &script, std::vector<u8> *block, u32 *count, std::string *problem)
{
    if (script.actions.size() > std::size_t(MAXIMUM_MAP_ACTIONS)) {
        *problem = "at most 2048 actions";
        return false;
    }
    std::vector<u8> records, area;
    for (std::size_t a = 0; a < script.actions.size(); a++) {
        const kit_map_action &source = script.actions[a];
        map_action record = {};
        // Identifiers follow the order of the script, so moving an action changes its number; the
        // references below use the same sum.
        record.identifier = u16(IDENTIFIER_BASE + a);
        record.mode = source.mode;
        record.type = source.type;
        record.flags = source.flags;
        record.delay = source.delay;
        record.random_delay = source.random_delay;
        // Counted from the start of the parameter area, not of the block.
        record.parameter_offset = i32(area.size());
        for (const kit_map_action_parameter &parameter : source.parameters) {
            // Works on a copy because the references are patched in and the script is const.
            std::vector<u8> data = parameter.data;
            for (std::size_t n = 0; n < parameter.names.size(); n++) {
                std::size_t found = 0;
                while (found < script.actions.size() && script.actions[found].name != parameter.names[n]) found++;
                if (found == script.actions.size()) {
                    *problem = "no action is named \"" + parameter.names[n] + "\"";
                    return false;
                }
                const u16 identifier = u16(IDENTIFIER_BASE + found);
                // Action references are two-byte elements, so position 3 is patched at byte 6.
                // This has to precede the swap below, as the identifier is in host order.
                std::memcpy(data.data() + 2 * parameter.name_positions[n], &identifier, 2);
            }
            // Records name actions by their position in the block, in the record's own order.
            for (std::size_t n = 0; n < parameter.position_names.size(); n++) {
                std::size_t found = 0;
                while (found < script.actions.size() && script.actions[found].name != parameter.position_names[n]) found++;
                if (found == script.actions.size()) {
                    *problem = "no action is named \"" + parameter.position_names[n] + "\"";
                    return false;
                }
                // Written low byte first whatever the host: position 300 (0x012C) becomes 2C 01.
                const u8 position[2] = {u8(found), u8(found >> 8)};
                std::memcpy(data.data() + parameter.position_offsets[n], position, 2);
            }
            const i32 size = map_action_parameter_element_size(parameter.type);
            // The length is worked out from count, so count must agree with the data or bytes
            // would be cut off. Padding is zero and isn't included in the count.
            data.resize(std::size_t(padded_parameter_bytes(i32(parameter.count) * size)), 0);
            // Single bytes have no order to swap, and an empty parameter has nothing to convert.
            if (size > 1 && parameter.count)
                byte_swap_data("map action parameter data", data.data(), size, parameter.count,
                    map_action_parameter_element_descriptor(parameter.type));
            map_action_parameter_header header = {parameter.type, parameter.count, parameter.tag_code};
            byte_swap_data("map action parameter header", &header, sizeof(header), 1,
                map_action_parameter_header_descriptor);
            const u8 *bytes = reinterpret_cast<const u8 *>(&header);
            area.insert(area.end(), bytes, bytes + sizeof(header));
            area.insert(area.end(), data.begin(), data.end());
        }
        // Covers headers and padding too. It reads parameter_offset, so it must run before the
        // record is swapped.
        const std::size_t block_bytes = area.size() - std::size_t(record.parameter_offset);
        // The size and the number of parameters are both stored as i16 just below, hence the
        // limits first.
        if (block_bytes > std::size_t(MAXIMUM_MAP_ACTION_BLOCK_BYTES) || source.parameters.size() > 32767) {
            *problem = "action \"" + source.name + "\" has more than 32767 bytes of parameters";
            return false;
        }
        record.parameter_count = i16(source.parameters.size());
        record.parameter_bytes = i16(block_bytes);
        byte_swap_data("map action", &record, sizeof(record), 1, map_action_descriptor);
        const u8 *bytes = reinterpret_cast<const u8 *>(&record);
        records.insert(records.end(), bytes, bytes + sizeof(record));
    }
    // A limit on all actions together; each can be within its own bound and the sum still be too
    // large.
    if (area.size() > std::size_t(MAP_ACTION_PARAMETER_BUFFER_SIZE)) {
        *problem = "the parameters need more than 128 KB";
        return false;
    }
    block->assign(records.begin(), records.end());
    block->insert(block->end(), area.begin(), area.end());
    *count = u32(script.actions.size());
    return true;
}

// Parses the whole text before building, so a syntax error carries its line number, while an error
// such as an unknown action name comes from the build step without one.
bool kit_build_map_action_block_text(const std::string &text, std::vector<u8> *block, u32 *count, std::string *problem)
{
    kit_map_actions script;
    std::istringstream lines(text);
    std::string line;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        bool ok = kit_split_words(line, &words, &why);
        if (ok && !words.empty()) {
            // Filters the first word here because the statement reader would take an unknown one
            // for a param.
            if (words[0] == "action" || words[0] == "param" || kit_map_action_takes_line(script, words[0]))
                ok = kit_map_action_statement(&script, words, &why);
            else {
                ok = false;
                why = "unknown statement '" + words[0] + "'";
            }
        }
        if (!ok) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return kit_build_map_action_block(script, block, count, problem);
}
