/*
 * Turns a text manifest into tag files. Parsing goes line by line into outputs, each tag or entry
 * joining the last output above it, and tag data is read and built at that moment; then the tags
 * of each output are checked together. Building writes local tags straight into a folder, while a
 * monolithic file is made by writing local tags to a staging folder, mounting them, packing them
 * and patching the result. The writers work through the program folder, a shared setting that has
 * to be put back afterwards. Failures return false, mostly with a message that cites the source
 * and line.
 */
#include "kit/content_kit.h"
#include "kit/data_kinds.h"

#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/strings.h"
#include "foundation/tag_file_formats.h"
#include "foundation/tag_files.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

static std::string cite(const std::string &source, i32 line)
{
    return line > 0 ? source + ":" + std::to_string(line) + ": " : source + ": ";
}

static std::string code_text(tag code)
{
    std::string text = "'";
    // Goes from the high byte to the low one, so the text shows the characters in the order in
    // which they were written.
    for (i32 shift = 24; shift >= 0; shift -= 8) text += char((code >> shift) & 0xFF);
    return text + "'";
}

// ---------------------------------------------------------------- manifest parsing

namespace {

enum token_kind { token_word, token_string, token_code };

// The text is held without its quotes, so the kind is all that tells a quoted "tag" from the
// keyword tag. Parsers must test both.
struct token {
    token_kind kind;
    std::string text;
};

}  // namespace

// Scans the line once and appends tokens as it goes; on failure those found so far remain in the
// vector. A blank or comment line succeeds with no tokens.
static bool tokenize(const std::string &line, std::vector<token> *tokens, std::string *problem)
{
    std::size_t at = 0;
    while (at < line.size()) {
        char c = line[at];
        // Reached only between tokens, so a '#' inside quoted text or a four-character code is an
        // ordinary character.
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            at++;
            continue;
        }
        if (c == '"') {
            std::string text;
            at++;
            while (at < line.size() && line[at] != '"') {
                if (line[at] == '\\' && at + 1 < line.size()) at++;
                text += line[at++];
            }
            // The loop stopped at the end of the line instead of at a closing quote.
            if (at >= line.size()) {
                *problem = "unterminated text";
                return false;
            }
            at++;
            tokens->push_back({token_string, text});
        } else if (c == '\'') {
            // With the opening quote at 0, a code of four characters closes at 5, and 5 - 0 - 1 =
            // 4. Blanks inside the quotes count as characters.
            std::size_t end = line.find('\'', at + 1);
            if (end == std::string::npos || end - at - 1 != 4) {
                *problem = "a four-character code needs exactly four characters between single quotes";
                return false;
            }
            tokens->push_back({token_code, line.substr(at + 1, 4)});
            at = end + 1;
        } else {
            std::size_t end = at;
            // Quotes don't end a word: only a blank, tab, carriage return or '#' does.
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '#')
                end++;
            tokens->push_back({token_word, line.substr(at, end - at)});
            at = end;
        }
    }
    return true;
}

// Needs at least four characters; callers pass the text of code tokens, which the tokenizer has
// held to exactly four.
static tag code_of(const std::string &text)
{
    return make_tag(text[0], text[1], text[2], text[3]);
}

// Takes bare words only, never quoted numbers. *value is written only on success.
static bool number_of(const token &t, u32 maximum, u32 *value)
{
    if (t.kind != token_word || t.text.empty()) return false;
    char *end = nullptr;
    // Base 0 reads the prefix: 0x10 is 16 and 010 is 8. The test on the next line refuses
    // leftovers such as the x in 12x, and "-1" wraps to a huge value that is over the maximum.
    unsigned long long parsed = std::strtoull(t.text.c_str(), &end, 0);
    if (*end || parsed > maximum) return false;
    *value = u32(parsed);
    return true;
}

// The second token picks the form. File and local outputs have a fixed number of tokens, while a
// monolithic one goes on with pairs of a key and a value in free order.
static bool parse_output(const std::vector<token> &tokens, const std::string &base_folder, kit_output *output,
    std::string *problem)
{
    if (tokens.size() < 3 || tokens[2].kind != token_string) {
        *problem = "expected: output local|monolithic|file \"<path>\" ...";
        return false;
    }
    // Kept as written. It is joined to the output folder only when the output is built, unlike a
    // source path, which is resolved against the manifest's folder here.
    output->path = tokens[2].text;
    if (tokens[1].text == "file" && tokens[1].kind == token_word) {
        output->kind = kit_output_file;
        if (tokens.size() != 5 || tokens[3].kind != token_word || tokens[4].kind != token_string) {
            *problem = "expected: output file \"<file>\" <kind> \"<source>\"";
            return false;
        }
        output->file_writer = tokens[3].text;
        output->file_source = (fs::path(base_folder) / tokens[4].text).string();
        return true;
    }
    if (tokens[1].text == "local" && tokens[1].kind == token_word) {
        output->kind = kit_output_local;
        if (tokens.size() != 3) {
            *problem = "a local output takes only its folder";
            return false;
        }
        return true;
    }
    if (tokens[1].text != "monolithic" || tokens[1].kind != token_word) {
        *problem = "an output is local, monolithic or file";
        return false;
    }
    output->kind = kit_output_monolithic;
    // The kind has to be stated; word and description may be left out.
    bool has_kind = false;
    // Steps over a key and its value together, so a key without a value can only be the last
    // token.
    for (std::size_t at = 3; at < tokens.size(); at += 2) {
        if (at + 1 >= tokens.size()) {
            *problem = "'" + tokens[at].text + "' needs a value";
            return false;
        }
        const std::string &key = tokens[at].text;
        u32 value;
        if (key == "kind") {
            // The upper limit is checked by the number reader and the lower one here, which is
            // reached only when value has been set.
            if (!number_of(tokens[at + 1], 4, &value) || value < 1) {
                *problem = "kind must be 1 to 4";
                return false;
            }
            output->file_kind = u16(value);
            has_kind = true;
        } else if (key == "word") {
            if (!number_of(tokens[at + 1], 0xFFFF, &value)) {
                *problem = "word must be 0 to 65535";
                return false;
            }
            output->word = u16(value);
        } else if (key == "description") {
            if (tokens[at + 1].kind != token_string) {
                *problem = "the description is quoted text";
                return false;
            }
            output->description = tokens[at + 1].text;
            // A length equal to the field size is refused too, so that a terminating zero still
            // fits.
            if (output->description.size() >= u32(TAG_FILE_DESCRIPTION_SIZE)) {
                *problem = "the description is longer than 63 characters";
                return false;
            }
        } else {
            *problem = "unknown output field '" + key + "'";
            return false;
        }
    }
    if (!has_kind) {
        *problem = "a monolithic output needs its kind";
        return false;
    }
    return true;
}

// The game gives an empty line of a string list no string, so every string
// after one would answer to the index before its own: each line must hold text.
static bool string_list_lines_filled(const std::vector<u8> &text, std::string *problem)
{
    i32 line = 1;
    std::size_t start = 0;
    // Runs one step past the last byte, so that a last line without a line end is closed as well.
    for (std::size_t at = 0; at <= text.size(); at++) {
        const bool end = at == text.size();
        // A line feed, a carriage return and a zero byte each end a line. Blanks don't, so a line
        // of blanks counts as filled.
        if (!end && text[at] != '\n' && text[at] != '\r' && text[at] != 0) continue;
        // An empty line; what follows the file's last line end is no line.
        if (at == start && !end) {
            *problem = "line " + std::to_string(line) +
                       " of the string list is empty: the game skips it and the later strings move up a place";
            return false;
        }
        // CR LF ends one line.
        if (!end && text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') at++;
        line++;
        start = at + 1;
    }
    return true;
}

// Reads the group and name, then pairs of a key and a value in free order. Keys that are not fixed
// fields are looked up among the data kinds, so a new kind needs no change here.
static bool parse_tag(const std::vector<token> &tokens, const std::string &base_folder, kit_tag *result,
    std::string *problem)
{
    // The tests run from left to right, so each token is looked at only once the line is known to
    // be long enough.
    if (tokens.size() < 2 || tokens[1].kind != token_code || tokens.size() < 3 || tokens[2].kind != token_string) {
        *problem = "expected: tag '<group>' \"<name>\" version <n> ...";
        return false;
    }
    result->group_tag = code_of(tokens[1].text);
    result->name = tokens[2].text;
    // A tag must have both, and this can be judged only after the last pair.
    bool has_version = false, has_data = false;
    for (std::size_t at = 3; at < tokens.size(); at += 2) {
        if (at + 1 >= tokens.size()) {
            *problem = "'" + tokens[at].text + "' needs a value";
            return false;
        }
        const std::string &key = tokens[at].text;
        const token &value_token = tokens[at + 1];
        u32 value;
        if (key == "version") {
            if (!number_of(value_token, 0xFFFF, &value)) {
                *problem = "version must be 0 to 65535";
                return false;
            }
            result->version = u16(value);
            has_version = true;
        } else if (key == "subgroup") {
            if (value_token.kind != token_code) {
                *problem = "the subgroup is a four-character code";
                return false;
            }
            // The flag sets a stated subgroup apart from one still to be derived from the name
            // when the tags are written.
            result->has_subgroup = true;
            result->subgroup_tag = code_of(value_token.text);
        } else if (key == "class") {
            if (!number_of(value_token, 255, &value) || (value > 3 && value != 255)) {
                *problem = "class must be 0 to 3 or 255";
                return false;
            }
            // Without this flag the writer falls back on the class of the group's folder entry.
            result->has_class = true;
            result->file_class = u8(value);
        } else if (const kit_data_kind *kind = kit_find_data_kind(key)) {
            // A second source would replace or mix with the data already built, so it is refused
            // even when it is of the same kind.
            if (has_data) {
                *problem = "a tag takes its data from one source";
                return false;
            }
            if (value_token.kind != token_string) {
                *problem = "the data file is quoted text";
                return false;
            }
            fs::path path = fs::path(base_folder) / value_token.text;
            std::vector<u8> bytes;
            if (!kit_read_whole_file(path.string(), &bytes)) {
                *problem = "couldn't read '" + path.string() + "'";
                return false;
            }
            // The builder gets the folder of the data file, not of the manifest, so files named
            // inside a source are found beside it. String lists made from text are checked after
            // the build, on the finished data.
            if (!kind->build(bytes, path.parent_path().string(), result, problem) ||
                (result->group_tag == 'stli' && key == "text" && !string_list_lines_filled(result->data, problem))) {
                *problem = "'" + value_token.text + "': " + *problem;
                return false;
            }
            has_data = true;
        } else {
            *problem = "unknown tag field '" + key + "'";
            return false;
        }
    }
    // The version is reported first when both are missing.
    if (!has_version || !has_data) {
        *problem = has_version ? "a tag needs its data, from a source of one of the data kinds" : "a tag needs its version";
        return false;
    }
    return true;
}

// The form is fixed at five tokens, so the count, kinds and number are tested in one condition and
// there is one message for them all.
static bool parse_entry(const std::vector<token> &tokens, kit_entry_point *entry, std::string *problem)
{
    u32 value = 0;
    if (tokens.size() != 5 || tokens[1].kind != token_code || tokens[2].kind != token_string ||
        tokens[3].kind != token_word || tokens[3].text != "word" || !number_of(tokens[4], 0xFFFFFFFF, &value)) {
        *problem = "expected: entry '<mesh code>' \"<level text>\" word <n>";
        return false;
    }
    // The text is later copied into a fixed field of the packed file, which must keep room for a
    // terminating zero.
    if (tokens[2].text.size() >= u32(TAG_FILE_DESCRIPTION_SIZE)) {
        *problem = "the level text is longer than 63 characters";
        return false;
    }
    entry->mesh_tag = code_of(tokens[1].text);
    entry->text = tokens[2].text;
    entry->word = value;
    return true;
}

// Earlier outputs in the manifest are dropped, and after a failure it holds what was parsed up to
// that point. Relative data sources are resolved against base_folder.
bool kit_parse_manifest(const std::string &text, const std::string &source_name, const std::string &base_folder,
    kit_manifest *manifest, std::string *error)
{
    manifest->source_name = source_name;
    manifest->outputs.clear();
    std::istringstream lines(text);
    std::string line;
    i32 number = 0;
    while (std::getline(lines, line)) {
        // Counts blank and comment lines too, so that messages match the line numbers an editor
        // shows.
        number++;
        std::vector<token> tokens;
        std::string problem;
        if (!tokenize(line, &tokens, &problem)) {
            *error = cite(source_name, number) + problem;
            return false;
        }
        if (tokens.empty()) continue;
        if (tokens[0].kind == token_word && tokens[0].text == "output") {
            kit_output output;
            output.line = number;
            if (!parse_output(tokens, base_folder, &output, &problem)) {
                *error = cite(source_name, number) + problem;
                return false;
            }
            manifest->outputs.push_back(std::move(output));
        } else if (tokens[0].kind == token_word && tokens[0].text == "tag") {
            // Tested before back() is used below, which needs at least one output.
            if (manifest->outputs.empty()) {
                *error = cite(source_name, number) + "a tag needs an output above it";
                return false;
            }
            if (manifest->outputs.back().kind == kit_output_file) {
                *error = cite(source_name, number) + "a file output takes no tags";
                return false;
            }
            kit_tag result;
            result.line = number;
            if (!parse_tag(tokens, base_folder, &result, &problem)) {
                *error = cite(source_name, number) + problem;
                return false;
            }
            manifest->outputs.back().tags.push_back(std::move(result));
        } else if (tokens[0].kind == token_word && tokens[0].text == "entry") {
            // Entries change the entry points of a packed file, and local tag files have none.
            if (manifest->outputs.empty() || manifest->outputs.back().kind != kit_output_monolithic) {
                *error = cite(source_name, number) + "an entry needs a monolithic output above it";
                return false;
            }
            kit_entry_point entry;
            entry.line = number;
            if (!parse_entry(tokens, &entry, &problem)) {
                *error = cite(source_name, number) + problem;
                return false;
            }
            manifest->outputs.back().entries.push_back(std::move(entry));
        } else {
            *error = cite(source_name, number) + "expected 'output', 'tag' or 'entry'";
            return false;
        }
    }
    // Done after the last line, when each output has its full list. Every output is checked by
    // itself, so two outputs may hold tags of the same name.
    for (const kit_output &output : manifest->outputs) {
        if (!kit_check_tags(output.tags, source_name, output.kind == kit_output_monolithic, error)) return false;
    }
    return true;
}

bool kit_read_manifest(const std::string &path, kit_manifest *manifest, std::string *error)
{
    std::vector<u8> bytes;
    if (!kit_read_whole_file(path, &bytes)) {
        *error = path + ": couldn't read the manifest";
        return false;
    }
    // A manifest named without a folder has an empty parent path. With "." instead, a builder that
    // joins folder, "/" and a file name gets "./picture.pgm" and not a path from the root.
    std::string folder = fs::path(path).parent_path().string();
    return kit_parse_manifest(std::string(bytes.begin(), bytes.end()), path, folder.empty() ? "." : folder, manifest,
        error);
}

// ---------------------------------------------------------------- checks

static bool name_is_sanitized(const std::string &name)
{
    // The length limit leaves at least one zero at the end of the copy made below.
    if (name.empty() || name.size() >= u32(TAG_NAME_SIZE)) return false;
    char copy[TAG_NAME_SIZE] = {};
    std::memcpy(copy, name.data(), name.size());
    // The sanitiser works on the copy in place, and both its result and a comparison are tested.
    // The comparison also refuses a name with a zero byte inside, because the copy ends there as a
    // C string.
    return !sanitize_tag_name(copy) && name == copy;
}

// Stops at the first problem. The writers call it again, so tags that don't come from a manifest
// are held to the same rules.
bool kit_check_tags(const std::vector<kit_tag> &tags, const std::string &source_name, bool monolithic,
    std::string *error)
{
    for (std::size_t at = 0; at < tags.size(); at++) {
        const kit_tag &t = tags[at];
        const tag_group_folder *row = find_tag_group_folder(t.group_tag);
        // Groups without a local folder (texture stacks, models) live only in monolithic files.
        if (!row && !monolithic) {
            *error = cite(source_name, t.line) + "the group " + code_text(t.group_tag) +
                     " has no folder (its tags go into monolithic files only)";
            return false;
        }
        // The two forms differ here: a top-level group may be written locally but not packed,
        // while a group without a folder may be packed but not written locally.
        if (monolithic && row && (row->flags & TAG_FOLDER_TOP_LEVEL)) {
            *error = cite(source_name, t.line) + "tags of " + code_text(t.group_tag) +
                     " are never packed into a monolithic file";
            return false;
        }
        if (!name_is_sanitized(t.name)) {
            *error = cite(source_name, t.line) + "\"" + t.name + "\" is not a sanitised tag name";
            return false;
        }
        if (t.data.size() > MAXIMUM_TAG_DATA_SIZE) {
            *error = cite(source_name, t.line) + "the data of \"" + t.name + "\" is too large";
            return false;
        }
        // Looking back at earlier tags only is enough to meet each pair once, and it puts the
        // message on the later line while naming the earlier one.
        for (std::size_t before = 0; before < at; before++) {
            const kit_tag &other = tags[before];
            if (other.group_tag != t.group_tag) continue;
            // Case is ignored, so "Rock" and "rock" clash within a group. The same name in two
            // groups is allowed.
            if (compare_strings_case_insensitive(other.name.c_str(), t.name.c_str()) == 0) {
                *error = cite(source_name, t.line) + "duplicate name \"" + t.name + "\" in " + code_text(t.group_tag) +
                         " (line " + std::to_string(other.line) + ")";
                return false;
            }
            // Only stated subgroups can clash here; derived ones are moved to a free value later.
            if (t.has_subgroup && other.has_subgroup && other.subgroup_tag == t.subgroup_tag) {
                *error = cite(source_name, t.line) + "duplicate pair " + code_text(t.group_tag) + " " +
                         code_text(t.subgroup_tag) + " (line " + std::to_string(other.line) + ")";
                return false;
            }
        }
    }
    return true;
}

// Explicit pairs first, so a derived one never takes a stated one.
static std::vector<tag> resolve_subgroups(const std::vector<kit_tag> &tags)
{
    // The result runs parallel to the tags. The same tags give the same subgroups every time, and
    // the monolithic writer relies on this to find what the local writer stored.
    std::vector<tag> subgroups(tags.size());
    // Counts only the subgroups already settled: all stated ones and the derived ones before upto.
    // The rest still hold zero and must not be taken for real values.
    auto taken = [&](tag group, tag subgroup, std::size_t upto) {
        for (std::size_t at = 0; at < tags.size(); at++) {
            bool assigned = tags[at].has_subgroup || at < upto;
            if (assigned && tags[at].group_tag == group && subgroups[at] == subgroup) return true;
        }
        return false;
    };
    for (std::size_t at = 0; at < tags.size(); at++)
        if (tags[at].has_subgroup) subgroups[at] = tags[at].subgroup_tag;
    for (std::size_t at = 0; at < tags.size(); at++) {
        if (tags[at].has_subgroup) continue;
        // Starts from the name and counts up while the pair is taken. If two tags of a group both
        // derive 'abcd', the second gets 'abce'.
        tag subgroup = string_to_tag(tags[at].name.c_str(), NEW_TAG_IDENTIFIER_FILL);
        while (taken(tags[at].group_tag, subgroup, at)) subgroup++;
        subgroups[at] = subgroup;
    }
    return subgroups;
}

// ---------------------------------------------------------------- writing

static bool ensure_folder(file_specification *folder)
{
    // Creation is tried only when the folder isn't there, so a folder from an earlier run is
    // reused.
    return file_exists(folder) || create_file_or_folder(folder);
}

// Leaves the program folder pointing at game_folder, also on failure. The monolithic writer
// depends on this, and kit_build sets it back. Files written before a failure stay in place.
bool kit_write_local_tags(const std::string &game_folder, const std::vector<kit_tag> &tags, std::string *error,
    const std::string &source_name)
{
    // The check also guarantees a folder entry for each group, so row below is not null.
    if (!kit_check_tags(tags, source_name, false, error)) return false;
    std::error_code ignored;
    // The result is not looked at here; if the folder can't be made, creating the first tag file
    // fails and is reported.
    fs::create_directories(game_folder, ignored);
    set_program_folder(game_folder.c_str());
    std::vector<tag> subgroups = resolve_subgroups(tags);
    for (std::size_t at = 0; at < tags.size(); at++) {
        const kit_tag &t = tags[at];
        const tag_group_folder *row = find_tag_group_folder(t.group_tag);
        file_specification folder;
        initialize_file_specification(&folder, file_root_program);
        bool ready = true;
        // Top-level groups sit directly in the program folder, the others under "local". The &&
        // chain stops at the first step that fails.
        if (!(row->flags & TAG_FOLDER_TOP_LEVEL))
            ready = add_folder_to_specification(&folder, "local") && ensure_folder(&folder);
        ready = ready && add_folder_to_specification(&folder, row->folder_name) && ensure_folder(&folder);
        file_specification file = folder;
        ready = ready && set_file_name(&file, t.name.c_str());
        // Deleted and made anew, so longer old contents can't remain behind the new data.
        if (ready && file_exists(&file)) ready = delete_file(&file);
        ready = ready && create_file_or_folder(&file) && open_file(&file, file_mode_read_write);
        if (!ready) {
            *error = cite(source_name, t.line) + "couldn't create the local tag file \"" + t.name + "\"";
            clear_error();
            return false;
        }
        tag_header header = {};
        // The zeroed header supplies the terminating zero, since the checked name is shorter than
        // the field.
        std::memcpy(header.name, t.name.data(), t.name.size());
        header.group_tag = t.group_tag;
        header.subgroup_tag = subgroups[at];
        header.data_offset = LOCAL_TAG_DATA_OFFSET;
        header.data_size = u32(t.data.size());
        header.owning_file = NONE;
        header.version = t.version;
        header.file_class = t.has_class ? t.file_class : row->file_class;
        header.signature = TAG_HEADER_SIGNATURE;
        // Data is written only after its header has succeeded, and a tag without data gets the
        // header alone.
        bool written = write_local_tag_header(&file, &header) &&
                       (t.data.empty() || file_write_to_position(&file, LOCAL_TAG_DATA_OFFSET, u32(t.data.size()),
                                              t.data.data()));
        // Closed before the result is looked at, so a failed write doesn't leave the file open.
        close_file(&file);
        if (!written) {
            *error = cite(source_name, t.line) + "couldn't write the local tag file \"" + t.name + "\"";
            // The failure is passed on as text, so the error kept by the file layer is dropped and
            // can't be reported again later.
            clear_error();
            return false;
        }
    }
    return true;
}

// Tries up to 100 random names in the system's temporary folder. The caller owns the folder and
// has to remove it.
static bool make_staging_folder(fs::path *folder)
{
    std::random_device random;
    std::error_code code;
    fs::path base = fs::temp_directory_path(code);
    if (code) return false;
    for (i32 attempt = 0; attempt < 100; attempt++) {
        fs::path candidate = base / ("kest-kit-" + std::to_string(random()) + std::to_string(random()));
        // Gives true only if this call made the folder, so an existing one of the same name is
        // never used.
        if (fs::create_directory(candidate, code)) {
            *folder = candidate;
            return true;
        }
    }
    return false;
}

// Works in stages under one ok flag: stage as local tags, mount and pack, restore groups, set
// entry points, copy out. Once the staging folder exists nothing returns early, so the cleanup at
// the end always runs.
bool kit_write_monolithic_file(const std::string &file_path, u16 kind, u16 word, const std::string &description,
    const std::vector<kit_tag> &tags, std::string *error, const std::string &source_name,
    const std::vector<kit_entry_point> &entries)
{
    if (!kit_check_tags(tags, source_name, true, error)) return false;
    // Checked before anything is written, because the texts are later copied into fixed fields
    // without another test.
    for (const kit_entry_point &entry : entries) {
        if (entry.text.size() >= u32(TAG_FILE_DESCRIPTION_SIZE)) {
            *error = cite(source_name, entry.line) + "the entry " + code_text(entry.mesh_tag) +
                     " has a level text longer than 63 characters";
            return false;
        }
    }
    // Only the last part of the path has to be a usable tag file name; the folders before it
    // matter only for the final copy.
    std::string file_name = fs::path(file_path).filename().string();
    if (!name_is_sanitized(file_name)) {
        *error = cite(source_name, 0) + "\"" + file_name + "\" is not a usable monolithic file name";
        return false;
    }
    // The manifest parser has the same limits; they are repeated for callers that pass the values
    // directly.
    if (kind < 1 || kind > 4 || description.size() >= u32(TAG_FILE_DESCRIPTION_SIZE)) {
        *error = cite(source_name, 0) + "kind must be 1 to 4 and the description at most 63 characters";
        return false;
    }
    // Tags of groups without a folder are staged as local tags of a carrier
    // group that the manifest does not use, packed by the game's writer, and
    // given their own group again in the packed file's tag headers.
    std::vector<kit_tag> staged = tags;
    // Zero marks a tag that keeps its own group through staging.
    std::vector<tag> real_groups(tags.size(), 0);
    // Has to be a group none of the tags use: the regrouping step picks headers by carrier and
    // subgroup and could otherwise change a tag that belongs there. Zero means that all three
    // candidates are in use, which matters only if a tag needs one.
    tag carrier = 0;
    for (tag candidate : {tag('meli'), tag('phys'), tag('temp')}) {
        bool used = false;
        for (const kit_tag &t : tags) used |= t.group_tag == candidate;
        if (!used) {
            carrier = candidate;
            break;
        }
    }
    for (std::size_t at = 0; at < staged.size(); at++) {
        if (find_tag_group_folder(staged[at].group_tag)) continue;
        if (!carrier) {
            *error = cite(source_name, staged[at].line) + "no free carrier group to stage " +
                     code_text(staged[at].group_tag) + " tags";
            return false;
        }
        real_groups[at] = staged[at].group_tag;
        staged[at].group_tag = carrier;
        // The derived subgroup becomes a stated one. All carried tags share one group while
        // staged, so their names and subgroups must differ even between their real groups, or the
        // check in the local writer refuses them.
        if (!staged[at].has_subgroup) {
            staged[at].has_subgroup = true;
            staged[at].subgroup_tag = string_to_tag(staged[at].name.c_str(), NEW_TAG_IDENTIFIER_FILL);
        }
    }
    fs::path staging;
    if (!make_staging_folder(&staging)) {
        *error = cite(source_name, 0) + "couldn't make a staging folder";
        return false;
    }
    // Also points the program folder at the staging folder, where the mounting and the file
    // specifications below expect it.
    bool ok = kit_write_local_tags(staging.string(), staged, error, source_name);
    std::vector<tag> subgroups = resolve_subgroups(staged);
    if (ok) {
        // The tag files are opened only now, because the staged files have to exist before they
        // can be mounted.
        tag_files_initialize();
        tag_files_open(false, nullptr, 0, NONE);
        std::vector<tag_handle> handles;
        for (std::size_t at = 0; at < tags.size() && ok; at++) {
            // Looks the tag up by its staged group, which for a carried tag is the carrier, and by
            // the subgroup it was written with.
            tag_handle handle = find_tag(staged[at].group_tag, subgroups[at]);
            if (handle == NONE) {
                *error = cite(source_name, tags[at].line) + "the staged tag \"" + tags[at].name + "\" did not mount";
                // Ends the loop through its condition. The NONE still goes into the list, but the
                // list is not used once ok is false.
                ok = false;
            }
            handles.push_back(handle);
        }
        file_specification target;
        initialize_file_specification(&target, file_root_program);
        ok = ok && set_file_name(&target, file_name.c_str());
        // The handles keep the manifest's order and refer to mounted tags, so packing has to
        // happen before the tag files are closed.
        if (ok && !write_monolithic_tag_file(&target, description.c_str(), kind, word, handles.data(),
                      i32(handles.size()))) {
            *error = cite(source_name, 0) + "couldn't write the monolithic file \"" + file_name + "\"";
            ok = false;
        }
        // Runs whether or not packing worked, and before the packed file is opened again for
        // changes.
        tag_files_close_all();
    }
    // A carrier is chosen whenever one is free, so this also runs when no tag was carried; the
    // headers are then written back as they were read.
    if (ok && carrier) {
        file_specification packed;
        initialize_file_specification(&packed, file_root_program);
        tag_file_header file_header;
        std::vector<tag_header> headers;
        ok = set_file_name(&packed, file_name.c_str()) && open_file(&packed, file_mode_read_write) &&
             read_valid_tag_file_header(&packed, &file_header);
        if (ok) {
            // Sized from the file's own count, as the read fills the whole array.
            headers.resize(file_header.tag_count);
            ok = read_tag_file_tag_headers(&packed, &file_header, headers.data());
        }
        for (std::size_t at = 0; ok && at < staged.size(); at++) {
            // A header given its real group no longer matches the carrier, so a later tag can't
            // change it again.
            if (!real_groups[at]) continue;
            for (tag_header &header : headers)
                if (header.group_tag == carrier && header.subgroup_tag == subgroups[at]) header.group_tag = real_groups[at];
        }
        ok = ok && write_tag_file_tag_headers(&packed, &file_header, headers.data());
        close_file(&packed);
        if (!ok) *error = cite(source_name, 0) + "couldn't regroup the staged tags of \"" + file_name + "\"";
    }
    if (ok && !entries.empty()) {
        // The game's writer lists each mesh with its string list's first
        // string; the entries give theirs their own text and word.
        file_specification packed;
        initialize_file_specification(&packed, file_root_program);
        tag_file_header file_header;
        std::vector<tag_file_entry_point> listed;
        ok = set_file_name(&packed, file_name.c_str()) && open_file(&packed, file_mode_read_write) &&
             read_valid_tag_file_header(&packed, &file_header);
        if (ok) {
            // The file's entry point count sets the size, so the list holds the points the packer
            // made, and entries can only change these, not add any.
            listed.resize(file_header.entry_point_count);
            ok = read_tag_file_entry_points(&packed, &file_header, listed.data());
        }
        // Keeps the message on the first entry without a mesh; later ones don't overwrite it.
        bool all_found = true;
        for (const kit_entry_point &entry : entries) {
            bool found = false;
            for (tag_file_entry_point &point : listed) {
                // The comparison goes through all points without stopping, so an entry changes
                // each one that has its mesh code.
                if (!ok || point.mesh_tag != entry.mesh_tag) continue;
                found = true;
                // Cleared first, so a shorter text leaves no tail of the old one and ends in a
                // zero.
                std::memset(point.description, 0, sizeof(point.description));
                std::memcpy(point.description, entry.text.data(), entry.text.size());
                point.word = entry.word;
            }
            if (ok && !found && all_found) {
                *error = cite(source_name, entry.line) + "the entry " + code_text(entry.mesh_tag) +
                         " names no mesh of this file";
                all_found = false;
            }
        }
        // Nothing is written unless every entry found its mesh.
        bool written = ok && all_found && write_tag_file_entry_points(&packed, listed.data(), i32(listed.size()));
        close_file(&packed);
        if (ok && all_found && !written)
            *error = cite(source_name, 0) + "couldn't write the entry points of \"" + file_name + "\"";
        ok = written;
    }
    if (ok) {
        std::error_code code;
        fs::path destination(file_path);
        if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), code);
        // The destination is first touched here, so a failure in an earlier stage leaves a file
        // already there as it was.
        fs::copy_file(staging / file_name, destination, fs::copy_options::overwrite_existing, code);
        if (code) {
            *error = cite(source_name, 0) + "couldn't place \"" + file_path + "\": " + code.message();
            ok = false;
        }
    }
    // Reset before the staging folder is removed, so the program folder doesn't go on naming a
    // folder that is gone.
    set_program_folder(nullptr);
    std::error_code ignored;
    // Best effort: a staging folder that can't be removed doesn't turn a finished build into a
    // failure.
    fs::remove_all(staging, ignored);
    if (!ok) clear_error();
    return ok;
}

// Builds the outputs in the manifest's order and stops at the first failure; those already written
// stay.
bool kit_build(const kit_manifest &manifest, const std::string &output_folder, std::string *error)
{
    for (const kit_output &output : manifest.outputs) {
        // File outputs are passed over here: this function writes only local and monolithic ones.
        if (output.kind == kit_output_file) continue;
        fs::path path = fs::path(output.path);
        if (!path.is_absolute()) path = fs::path(output_folder) / path;
        // Makes "kit.txt:12" by cutting the ": " from the citation. Passed as the source name, it
        // lets messages about the whole monolithic file still point to the output's line.
        std::string source = cite(manifest.source_name, output.line);
        source.resize(source.size() - 2);
        bool ok = output.kind == kit_output_local
                      ? kit_write_local_tags(path.string(), output.tags, error, manifest.source_name)
                      : kit_write_monolithic_file(path.string(), output.file_kind, output.word, output.description,
                            output.tags, error, source, output.entries);
        // The local writer leaves the program folder set, so it is reset after each output, also
        // when that output failed.
        set_program_folder(nullptr);
        if (!ok) return false;
    }
    return true;
}
