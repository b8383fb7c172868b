/*
 * Brings up sounds for a test in a fixed order: tags are written to a folder, the folder is
 * mounted, and only then do the modules start. The list reload is a separate step for later.
 */
#include "support/sound_fixture.h"

#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "support/module_starts.h"
#include "world/sound_definitions.h"
#include "world/sound_lists.h"

#include <gtest/gtest.h>

void start_sound_modules()
{
    initialize_definitions();
    initialize_string_lists();
    start_sound_definitions_once();
}

bool mount_sound_folder(std::unique_ptr<temporary_tag_folder> *folder, const std::string &prefix,
    const std::vector<kit_tag> &tags)
{
    *folder = std::make_unique<temporary_tag_folder>(prefix);
    std::string error;
    const bool written = (*folder)->write_local(tags, &error);
    EXPECT_TRUE(written) << error;
    // On failure the caller still holds the new folder, but no sound module has been started.
    if (!written) return false;
    const bool mounted = (*folder)->mount();
    EXPECT_TRUE(mounted);
    if (!mounted) return false;
    start_sound_modules();
    return true;
}

void reload_sound_lists()
{
    allocate_definitions(&sound_list_definitions);
    unload_sound_definitions();
    make_definitions_valid(&sound_definitions);
    // Marked invalid first so that making the lists valid again starts them afresh.
    make_definitions_invalid(&sound_list_definitions);
    make_definitions_valid(&sound_list_definitions);
}
