/*
 * Gives each test its own folder of pictures, builds collection data against it, then mounts the
 * tags and starts the shapes. SetUp must come first, since build and mount both use the folder.
 */
#include "support/collection_fixture.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "kit/data_kinds.h"
#include "world/collections.h"

#include <fstream>

bool collection_folder_test::build(const std::string &text, std::vector<u8> *data)
{
    std::string problem;
    bool ok = kit_build_collection_text(text, folder->root.string(), data, &problem);
    EXPECT_TRUE(ok) << problem;
    return ok;
}

void collection_folder_test::SetUp()
{
    folder = std::make_unique<temporary_tag_folder>("kest-collections");
    // The temporary stream closes at the end of the statement, so the picture is complete on disk
    // before a build reads it.
    std::ofstream(folder->root / "a.pgm") << "P2\n3 2\n255\n0 1 2\n3 4 5\n";
    std::ofstream(folder->root / "b.pgm") << "P2\n# a comment\n2 2\n15\n1 1\n1 1\n";
}

void collection_folder_test::mount(const std::vector<kit_tag> &tags)
{
    std::string error;
    // A failed assertion leaves only this method; the calling test runs on unless it checks for
    // fatal failures.
    ASSERT_TRUE(folder->write_local(tags, &error)) << error;
    ASSERT_TRUE(folder->mount());
    initialize_definitions();
    initialize_shapes();
    initialize_shapes_for_new_map(false);
    clear_error();
}

void collection_folder_test::TearDown()
{
    dispose_shapes();
    folder.reset();
}
