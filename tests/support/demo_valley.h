// The demo data set's valley for tests: content/demo.kit built by the content
// kit into a temporary game folder, as scripts/make_demo_data builds it.
#pragma once

#include "support/tag_folder.h"

#include <string>
#include <vector>

constexpr tag DEMO_VALLEY_MESH_TAG = '50vo';
// The valley's ground with a script of unit behaviours on it.
constexpr tag DEMO_BEHAVIOUR_VALLEY_MESH_TAG = '50bh';

// Builds content/demo.kit into the folder and mounts it; false with the kit's
// message in *error.
bool build_demo_kit(temporary_tag_folder *folder, std::string *error);

// The demo kit built and mounted, the test map's modules, objects, paths and
// skeletal models started, the valley loaded and readied for a new map, and
// players 0 and 1 made on teams 0 and 1; the units are left for the caller to
// place. With projectiles the shapes and the projectile modules start too (the
// kinds' attacks name the demo's projectiles and their shapes). False with the
// problem in *problem.
bool load_demo_valley_for_units(temporary_tag_folder *folder, bool with_projectiles, std::string *problem,
    tag mesh = DEMO_VALLEY_MESH_TAG);

// The valley's soldiers (footmen, bowmen and grenadiers) among the units, in
// their order: the valley's creatures, villagers and herbalist stand with the
// teams but are no soldiers.
bool is_demo_soldier(i16 unit);
std::vector<i16> demo_soldiers(const std::vector<i16> &units);
