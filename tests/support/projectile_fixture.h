// Projectile and projectile-group definitions for tests, from the kit's
// fields sources, packed beside a test world's map; and the modules started
// for them.
#pragma once

#include "platform/basic_types.h"
#include "support/world_fixture.h"

#include <string>
#include <vector>

struct test_projectile_tag {
    tag group;          // 'proj' or 'prgr'
    tag subgroup;
    std::string fields; // the kit's fields source
};

// The kit tags of the definitions; false with the problem when one does not build.
bool build_projectile_tags(const std::vector<test_projectile_tag> &definitions, std::vector<kit_tag> *out,
    std::string *problem);

// Starts the explosions and projectiles for the loaded test world (array,
// groups, event callback), and ends them.
void start_projectile_modules();
void stop_projectile_modules();

// A projectile kind added straight into its group, ready, with the item kind
// and class a resting item of it carries (for fetching and pick-up tests);
// the group is made valid first when nothing loaded it. -1 when it is full.
i16 new_test_projectile_kind(i16 item_kind, i16 item_class);
