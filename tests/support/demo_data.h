// The demo data set, written through the content kit as scripts/make_demo_data
// writes it: every manifest under content/.
//
// Writing it takes seconds (the ground's pictures are painted from noise), and
// almost every program that plays the demo needs a folder of its own, several
// for a network game: the build writes each manifest's tag files once (the
// kest_demo_data target) and the programs copy them. A manifest the build did
// not write is built as before.
#pragma once

#include <string>

// Writes the tag files of the manifest at `manifest_path` into the game
// folder; false with the kit's message in *error.
bool place_kit_tags(const std::string &manifest_path, const std::string &game_folder, std::string *error);

// Every manifest under content/ placed into the game folder; false with the
// kit's message in *error.
bool write_demo_data(const std::string &game_folder, std::string *error);
