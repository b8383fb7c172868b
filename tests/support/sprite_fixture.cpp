/*
 * Builds sprite tags from source text and gives each test a world holding at least the 'puff'
 * sprite. A test may call load again with its own tags to replace the world.
 */
#include "support/sprite_fixture.h"

#include "kit/data_kinds.h"
#include "support/tag_folder.h"
#include "world/sprites.h"

std::vector<u8> sprite_data(const std::string &source) { return kit_text_data(kit_build_sprite_text, source); }

kit_tag sprite_tag(const std::string &name, tag subgroup, const std::string &source)
{
    return make_kit_tag('spri', name, sprite_data(source), subgroup, 1);
}

void sprite_world_test::load(std::vector<kit_tag> tags)
{
    test_map map;
    map.packed_tags = std::move(tags);
    map.packed_tags.push_back(make_kit_tag('spri', "puff", plain_sprite_data(), 'puff', 1));
    // The old world must be gone before the new one is built; assigning alone would destroy it
    // afterwards.
    world.reset();
    world = std::make_unique<test_world>(map);
    ASSERT_TRUE(world->loaded) << world->problem;
    initialize_sprites_for_new_map();
    // Looked up by tag, since the caller's tags come before 'puff'.
    type = get_sprite_index('puff');
    ASSERT_NE(type, NONE);
}

void sprite_world_test::SetUp() { load({}); }

void sprite_world_test::TearDown() { dispose_sprites(); }
