// A game folder in a temporary directory for tests that read real tag files:
// the log goes there, local tags are written by the content kit and mounted.
#pragma once

#include "platform/basic_types.h"
#include "kit/content_kit.h"

#include <filesystem>
#include <string>
#include <vector>

kit_tag make_kit_text_tag(tag group, const std::string &name, const std::string &text, tag subgroup = 0,
    u16 version = 1);

// A tag's data from one of the content kit's text builders; the test fails
// when the kit refuses the source.
std::vector<u8> kit_text_data(bool (*builder)(const std::string &, std::vector<u8> *, std::string *),
    const std::string &source);

// A 'spri' tag's data for fixtures that only need a sprite type to exist: one
// frame source with no texture and one single-frame sequence.
std::vector<u8> plain_sprite_data();

class temporary_tag_folder {
public:
    // Creates the folder, makes it current and starts a fresh log in it.
    explicit temporary_tag_folder(const std::string &prefix);
    // Closes the tag files, restores the working folder and removes the folder.
    ~temporary_tag_folder();

    // Writes local tag files; false with the kit's message in error.
    bool write_local(const std::vector<kit_tag> &tags, std::string *error);
    // Writes a monolithic file at a path inside the folder ("tags\\small.tag" as "tags/small.tag").
    // Entries give meshes their listing text and word.
    bool write_monolithic(const std::string &path, u16 kind, const std::vector<kit_tag> &tags, std::string *error,
        const std::vector<kit_entry_point> &entries = {});
    // Points root 0 here and mounts everything.
    bool mount();
    // The log written so far.
    std::string log() const;

    std::filesystem::path root;

private:
    std::filesystem::path previous;
};
