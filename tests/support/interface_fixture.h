// The interface tags every map needs to start: the interface definition
// 'stin' with its collection (bitmap 0's first row holds 64 interface
// colours), the ground-marker texture stack 'ingi' (texture stacks live only
// in base files), the observer's constants 'obpc' and the string lists
// 'insm', 'insp', 'inan' and 'inkn'. Header-only: benchmarks and fuzz targets
// start maps too.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "kit/content_kit.h"
#include "kit/data_kinds.h"

struct interface_fixture_options {
    int marker_stacks = 6;           // stacks of 'ingi'
    bool with_interface = true;      // writes 'stin'
    bool with_observer_constants = true;
    // Sequence 3 of the collection holds pointer frames: 0 the swatches, 1 a
    // 16 x 16 white shape with its hot spot at (3, 4), 2 a 17 x 16 green one
    // with its hot spot at (0, 0).
    bool cursor_frames = false;
    std::string observer_constants = // the 'obpc' fields
        "forward 42 4 4 42 4 4\n"
        "sidestep 42 4 4 42 4 4\n"
        "turn 68 4 4 68 4 4\n"
        "orbit 546 78 91 546 78 91\n"
        "block_4 8 2 2 8 2 2\n"
        "block_5 34 34 34 34 34 34\n"
        "zoom 10922 1560 1560 10922 1560 1560\n";
};

namespace interface_fixture_detail {

inline bool fail(std::string *failure, const std::string &text)
{
    if (failure) *failure = text;
    return false;
}

// Interface colour 1 (the band) is green (index 2), 56 (the panels) white
// (index 1), 3 names a colour the table lacks (index 9), the rest are grey.
inline std::string swatch_picture()
{
    std::string pixels;
    for (int n = 0; n < 64; n++) pixels += std::to_string(n == 1 ? 2 : n == 56 ? 1 : n == 3 ? 9 : 3) + " ";
    return "P2\n64 1\n9\n" + pixels + "\n";
}

inline std::string string_list(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    return text;
}

} // namespace interface_fixture_detail

inline bool build_interface_fixture_tags(std::vector<kit_tag> *stacks, std::vector<kit_tag> *locals,
    std::string *failure, const interface_fixture_options &options = {})
{
    using interface_fixture_detail::fail;
    std::string problem;

    // The collection reads its picture from a file of its own.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error) /
        ("kest_interface_fixture_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder, error);
    { std::ofstream((folder / "swatches.pgm").string()) << interface_fixture_detail::swatch_picture(); }
    std::string collection_source =
        "color 0 0 0\ncolor 65535 65535 65535\ncolor 0 65535 0\ncolor 30000 30000 30000\n"
        "bitmap \"swatches\" \"swatches.pgm\"\n";
    if (options.cursor_frames) {
        auto plain = [](int width, int height, int value) {
            std::string text = "P2\n" + std::to_string(width) + " " + std::to_string(height) + "\n9\n";
            for (int i = 0; i < width * height; i++) text += std::to_string(value) + " ";
            return text + "\n";
        };
        { std::ofstream((folder / "cursor16.pgm").string()) << plain(16, 16, 1); }
        { std::ofstream((folder / "cursor17.pgm").string()) << plain(17, 16, 2); }
        collection_source += "bitmap \"cursor16\" \"cursor16.pgm\"\nbitmap \"cursor17\" \"cursor17.pgm\"\n";
    }
    collection_source += "instance origin 0 0 key_point 0 0 bitmap 0\n";
    if (options.cursor_frames)
        collection_source += "instance origin 3 4 key_point 0 0 bitmap 1\ninstance origin 0 0 key_point 0 0 bitmap 2\n";
    collection_source += "sequence \"swatches\" ticks_per_frame 1\nframe 0\n";
    if (options.cursor_frames)
        collection_source += "sequence \"unused 1\" ticks_per_frame 1\nframe 0\n"
                             "sequence \"unused 2\" ticks_per_frame 1\nframe 0\n"
                             "sequence \"pointer\" ticks_per_frame 1\nframe 0\nframe 1\nframe 2\n";
    kit_tag collection = make_kit_tag('.256', "ints", {}, 'ints', 4);
    const bool built = kit_build_collection_text(collection_source, folder.string(), &collection.data, &problem);
    std::filesystem::remove_all(folder, error);
    if (!built) return fail(failure, "the interface collection could not be built: " + problem);
    locals->push_back(std::move(collection));

    if (options.with_interface) {
        kit_tag interface = make_kit_tag('inte', "stin", {}, 'stin', 1);
        if (!kit_build_fields_text("collection_tag 'ints'\n", 'inte', &interface.data, &problem))
            return fail(failure, "the interface definition could not be built: " + problem);
        locals->push_back(std::move(interface));
    }
    if (options.with_observer_constants) {
        kit_tag constants = make_kit_tag('obpc', "obpc", {}, 'obpc', 1);
        if (!kit_build_fields_text(options.observer_constants, 'obpc', &constants.data, &problem))
            return fail(failure, "the observer constants could not be built: " + problem);
        locals->push_back(std::move(constants));
    }

    std::string markers;
    for (int k = 0; k < options.marker_stacks; k++)
        markers += "stack\ntexture 4 4 colour " + std::to_string(40 * k) + " 200 100 255\n";
    kit_tag stack = make_kit_tag('txst', "ground markers", {}, 'ingi', 1);
    if (!kit_build_txst(std::vector<u8>(markers.begin(), markers.end()), ".", &stack, &problem))
        return fail(failure, "the ground markers could not be built: " + problem);
    stacks->push_back(std::move(stack));

    using interface_fixture_detail::string_list;
    const std::pair<const char *, std::vector<std::string>> lists[] = {
        {"insm", {"Ready", "Select units.", "Attack", "Click a target."}},
        {"insp", {"Group Stored"}},
        {"inan", {"Orbit Left", "Orbit Right", "Move Forward", "Move Backward", "Turn Left", "Turn Right"}},
        {"inkn", {"Escape", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"}},
    };
    for (const auto &[name, lines] : lists) {
        const std::string text = string_list(lines);
        const tag subgroup = tag(u32(u8(name[0])) << 24 | u32(u8(name[1])) << 16 | u32(u8(name[2])) << 8 | u8(name[3]));
        locals->push_back(make_kit_tag('stli', name, std::vector<u8>(text.begin(), text.end()), subgroup, 1));
    }
    return true;
}
