// Sounds and sound lists for tests: the modules every such test starts, a
// temporary folder of tags the content kit wrote, and the lists loaded afresh
// as a new map loads them.
#pragma once

#include "kit/content_kit.h"
#include "support/tag_folder.h"

#include <memory>
#include <string>
#include <vector>

// The definitions, the string lists and the sounds' definitions (started once
// in a program's life), in the order the program starts them.
void start_sound_modules();

// Writes the tags into a fresh temporary folder, mounts it and starts the
// sound modules; false (and the test failed) when the folder could not be
// written or mounted.
bool mount_sound_folder(std::unique_ptr<temporary_tag_folder> *folder, const std::string &prefix,
    const std::vector<kit_tag> &tags);

// The sound lists loaded afresh: the sounds' definitions unloaded and valid
// again, and the lists' group allocated and made valid again.
void reload_sound_lists();
