// Skeletal model fixtures: a three-bone arm with its animation set and a
// one-bone prop, written by the content kit, and a world that holds them.
#pragma once

#include "platform/basic_types.h"
#include "kit/content_kit.h"
#include "support/world_fixture.h"

#include <string>
#include <vector>

extern const char *const arm_model;      // 'tarm', animations 'tsan'
extern const char *const prop_model;     // 'tprp'
extern const char *const arm_animations; // 'tsan'

kit_tag model_tag(const std::string &name, tag subgroup, const std::string &source);
kit_tag animations_tag(const std::string &name, tag subgroup, const std::string &source);
// A map carrying the arm, the prop and the arm's animations, plus more packed tags.
test_map arm_map(std::vector<kit_tag> extra = {});
// A model-based object of the model at a point, facing 0, scale 1 (the
// world's object definition "body").
i16 arm_object(const test_world &world, i16 model, i32 x = 1000, i32 y = 2000);
