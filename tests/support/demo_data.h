// The demo data set, written through the content kit as scripts/make_demo_data
// writes it: every manifest under content/.
#pragma once

#include <string>

// Writes it into the game folder; false with the kit's message in *error.
bool write_demo_data(const std::string &game_folder, std::string *error);
