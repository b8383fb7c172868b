// Sprites for tests of the pool and of their drawing: 'spri' tags written by
// the content kit from its sprite source, and a small world whose pool starts
// with one type, 'puff' (one frame source, one single-frame sequence).
#pragma once

#include "platform/basic_types.h"
#include "kit/content_kit.h"
#include "support/world_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A 'spri' tag's data, and the tag, from the kit's sprite source (the test
// fails when the kit refuses it).
std::vector<u8> sprite_data(const std::string &source);
kit_tag sprite_tag(const std::string &name, tag subgroup, const std::string &source);

class sprite_world_test : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    i16 type = NONE;  // 'puff'

    // A fresh world with the tags and 'puff', its sprites started for the map.
    void load(std::vector<kit_tag> tags);
    void SetUp() override;
    void TearDown() override;
};
