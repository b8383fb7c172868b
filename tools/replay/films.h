// What the replay programs share: their messages, the film read from a file
// into the game folder and opened, and the digests written out.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/recording.h"
#include "foundation/tag_files.h"
#include "support/tick_digest.h"

inline int replay_fail(const char *program, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 1;
}

inline bool write_whole_file(const std::string &path, const void *data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char *>(data), std::streamsize(size));
    return bool(out);
}

// The film at `film_path` written into the game folder as a local tag and
// opened for playback into *setup; empty on success, else the reason.
inline std::string open_film_file(const std::string &film_path, game_setup *setup)
{
    std::ifstream in(film_path, std::ios::binary);
    std::vector<u8> film((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (film.size() <= RECORDING_HEADER_SIZE) return "no film at " + film_path;
    tag_handle handle = create_local_tag('reco', "film to compare", RECORDING_VERSION);
    tag_info info;
    if (handle == NONE || !tag_file_write(&handle, 0, u32(film.size()), film.data()) || !get_tag_info(handle, &info))
        return "the film could not be written into the game folder";
    if (!open_recording(info.subgroup_tag, setup, true)) return "the film does not open";
    return "";
}
