// A story list of any bytes: split into its strings as the string list loader
// splits them, read as a story, and every number and name it gives checked.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interface/epilogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> strings(1);
    for (size_t i = 0; i < size; i++) {
        char c = char(data[i]);
        if (c == '\r' || c == '\n') strings.emplace_back();
        else if (c) strings.back() += c;
    }
    std::vector<const char *> lines;
    for (const auto &line : strings) lines.push_back(line.c_str());

    static story_sequence story;
    parse_story_lines(lines.data(), i32(lines.size()), &story);
    if (story.interval < 1 || story.interval > STORY_MAXIMUM_TICKS) std::abort();
    if (story.picture_count < 0 || story.picture_count > STORY_MAXIMUM_PICTURES) std::abort();
    for (i16 p = 0; p < story.picture_count; p++)
        if (story.pictures[p].ticks < 0 || story.pictures[p].ticks > STORY_MAXIMUM_TICKS) std::abort();
    if (std::memchr(story.music, 0, sizeof(story.music)) == nullptr) std::abort();
    char path[64];
    if (story.music[0] && !make_music_path(story.music, MUSIC_NAME_SIZE, path, sizeof(path))) std::abort();

    // The raw first string as a header's 32-byte music name.
    char name[MUSIC_NAME_SIZE] = {};
    std::memcpy(name, data, size < sizeof(name) ? size : sizeof(name));
    if (make_music_path(name, MUSIC_NAME_SIZE, path, sizeof(path))) {
        for (const char *c = path + 8; *c && *c != '.'; c++)
            if (!std::isalnum(u8(*c)) && *c != '_' && *c != '-') std::abort();
    }
    return 0;
}
