// The `dialog "<source>"` kind: a 'bina' dialog from a readable description.
//
//   version 1                                  the header's version (default 1)
//   rectangle top 0 left 0 bottom 1200 right 1600
//   item 'butt' id 1 top 10 left 20 bottom 50 right 200 [flags 0x20] [pressed 0] [text "Start"]
//   count 3                                    only to write a wrong count on purpose
//
// Texts may be string-list references (";stli,12"). '#' starts a comment.
#include "kit/data_kinds.h"

#include "dialogs/dialog_builder.h"

#include <cstring>
#include <sstream>

namespace {

// Turns a line-based description into the bytes of a dialog: a header, the control definitions,
// then one zero-terminated text per control. kit_build_dialog_text cuts each line's comment, takes
// its keyword, and lets the small readers here consume the rest from the same stream. Controls and
// texts grow in step in two vectors, so the nth text belongs to the nth control. Byte swapping and
// output come after the last line, so a refused source sets *problem and leaves *data as it was.
bool read_quoted(std::istringstream &in, std::string *out)
{
    in >> std::ws;
    if (in.peek() != '"') return false;
    in.get();
    std::getline(in, *out, '"');
    // The closing quote counts as extracted, so "" gives an empty text and still succeeds; an
    // opening quote that ends the line fails.
    return !in.fail();
}

// Packs the four characters with the first in the highest byte: 'butt' gives 0x62757474. The
// length of six includes both quotes.
bool read_code(const std::string &word, u32 *code)
{
    if (word.size() != 6 || word.front() != '\'' || word.back() != '\'') return false;
    *code = 0;
    for (i32 i = 1; i <= 4; i++) *code = (*code << 8) | u8(word[std::size_t(i)]);
    return true;
}

// Base 0 lets 0x20 read as 32. The whole word must be a number, so 12px is refused.
bool read_number(std::istringstream &in, i64 *value)
{
    std::string word;
    if (!(in >> word)) return false;
    char *end = nullptr;
    *value = std::strtoll(word.c_str(), &end, 0);
    return end && *end == 0;
}

// False means that the name is no edge. The item branch relies on this, trying its own fields
// first and reporting an unknown field last.
bool read_rectangle_field(const std::string &name, i64 value, rectangle *r)
{
    if (name == "top") r->top = i16(value);
    else if (name == "left") r->left = i16(value);
    else if (name == "bottom") r->bottom = i16(value);
    else if (name == "right") r->right = i16(value);
    else return false;
    return true;
}

}  // namespace

bool kit_build_dialog_text(const std::string &text, std::vector<u8> *data, std::string *problem)
{
    dialog_header header = {};
    header.version = 1;
    std::vector<control_definition> items;
    std::vector<std::string> texts;
    // -1 stands for no count statement, so that a count of 0 can still be forced.
    i64 forced_count = -1;
    std::istringstream lines(text);
    std::string line;
    i32 number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank lines are skipped, so a reported number matches the source.
        number++;
        bool quoted = false;
        // A '#' within quotes belongs to the text and does not start a comment.
        for (std::size_t i = 0; i < line.size(); i++) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == '#' && !quoted) {
                line.resize(i);
                break;
            }
        }
        std::istringstream in(line);
        std::string keyword;
        if (!(in >> keyword)) continue;
        auto fail = [&](const std::string &what) {
            *problem = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (keyword == "version" || keyword == "count") {
            i64 value;
            if (!read_number(in, &value)) return fail("a number must follow " + keyword);
            if (keyword == "version") header.version = u16(value);
            else forced_count = value;
        } else if (keyword == "rectangle") {
            std::string name;
            while (in >> name) {
                i64 value;
                if (!read_number(in, &value) || !read_rectangle_field(name, value, &header.bounds))
                    return fail("rectangle takes top, left, bottom and right");
            }
        } else if (keyword == "item") {
            // Starts from zero on each line, so fields left out are written as 0.
            control_definition item = {};
            std::string word, item_text;
            if (!(in >> word) || !read_code(word, &item.type)) return fail("item starts with its type, as 'butt'");
            while (in >> word) {
                // Tested before the number is read, because a quoted text would fail there.
                if (word == "text") {
                    if (!read_quoted(in, &item_text)) return fail("text takes a quoted text");
                    continue;
                }
                i64 value;
                if (!read_number(in, &value)) return fail("a number must follow " + word);
                if (word == "id") item.id = i16(value);
                else if (word == "flags") item.flags = u16(value);
                else if (word == "pressed") item.pressed = i16(value);
                else if (!read_rectangle_field(word, value, &item.bounds)) return fail("unknown item field " + word);
            }
            items.push_back(item);
            texts.push_back(item_text);
        } else {
            return fail("unknown statement " + keyword);
        }
    }
    // A forced count changes this field only; the items read are all still written.
    header.control_count = i16(forced_count >= 0 ? forced_count : i64(items.size()));
    // Swaps in place, so the header's fields must be final by now.
    byte_swap_data("dialog header", &header, sizeof(header), 1, dialog_header_descriptor);
    if (!items.empty())
        byte_swap_data("control definition", items.data(), sizeof(control_definition), i32(items.size()),
                       control_definition_descriptor);
    data->clear();
    const u8 *bytes = reinterpret_cast<const u8 *>(&header);
    data->insert(data->end(), bytes, bytes + sizeof(header));
    bytes = reinterpret_cast<const u8 *>(items.data());
    data->insert(data->end(), bytes, bytes + items.size() * sizeof(control_definition));
    for (const std::string &t : texts) {
        data->insert(data->end(), t.begin(), t.end());
        // Written for an empty text too, which keeps one string per control.
        data->push_back(0);
    }
    return true;
}

bool kit_build_dialog(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    return kit_build_dialog_text(std::string(source.begin(), source.end()), &tag->data, problem);
}
