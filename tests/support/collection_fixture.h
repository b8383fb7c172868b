// Collections for tests of their loading and of their drawing: a temporary
// game folder holding two PGM pictures a collection source may name ("a.pgm",
// 3 x 2, and "b.pgm", 2 x 2), tags built by the content kit from collection
// sources, and the shapes started for a map once they are mounted.
#pragma once

#include "platform/basic_types.h"
#include "kit/content_kit.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class collection_folder_test : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;

    // A '.256' tag's data from the kit's collection source; false (and the
    // test failed) when the kit refuses it.
    bool build(const std::string &text, std::vector<u8> *data);
    // Writes the tags as local tags, mounts the folder and starts the shapes
    // for a map, with no error left pending.
    void mount(const std::vector<kit_tag> &tags);

    void SetUp() override;
    void TearDown() override;
};
