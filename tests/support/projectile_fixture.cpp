/*
 * Turns textual projectile definitions into kit tags, and brings up the modules that use them. A
 * test world is loaded with the built tags first; start_projectile_modules then prepares the
 * modules for that map, and stop_projectile_modules disposes of them in reverse order.
 * new_test_projectile_kind bypasses the tags and writes into the shared definition group.
 */
#include "support/projectile_fixture.h"

#include "world/mesh_effects.h"

#include "foundation/definitions.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "support/module_starts.h"
#include "support/tag_folder.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/explosions.h"

bool build_projectile_tags(const std::vector<test_projectile_tag> &definitions, std::vector<kit_tag> *out,
    std::string *problem)
{
    for (const test_projectile_tag &definition : definitions) {
        std::vector<u8> bytes;
        // The first failure ends the build, with the subgroup put before the problem text; tags
        // built earlier stay in out.
        if (!kit_build_fields_text(definition.fields, definition.group, &bytes, problem)) {
            *problem = tag_to_string(definition.subgroup) + std::string(": ") + *problem;
            return false;
        }
        const u16 version = definition.group == 'proj' ? PROJECTILE_DEFINITION_VERSION
                                                       : PROJECTILE_GROUP_DEFINITION_VERSION;
        out->push_back(make_kit_tag(definition.group, tag_to_string(definition.subgroup), bytes, definition.subgroup,
            version));
    }
    return true;
}

void start_projectile_modules()
{
    start_explosions_once();
    start_projectiles_once();
    start_mesh_effects_once();
    initialize_explosions_for_new_map();
    initialize_projectiles_for_new_map();
    initialize_mesh_effects_for_new_map();
}

void stop_projectile_modules()
{
    dispose_mesh_effects();
    dispose_projectiles();
    dispose_explosions();
}

i16 new_test_projectile_kind(i16 item_kind, i16 item_class)
{
    if (projectile_definitions.count < 0) {
        allocate_definitions(&projectile_definitions);
        make_definitions_valid(&projectile_definitions);
    }
    projectile_definition definition = {};
    definition.item_kind = item_kind;
    definition.item_class = item_class;
    static i32 made = 0;
    // The static counter gives each call its own tag: made = 27 yields 'pibb'. Tags repeat after
    // 676 calls.
    const i16 index = new_definition(&projectile_definitions,
        make_tag('p', 'i', char('a' + made / 26 % 26), char('a' + made % 26)), &definition);
    made++;
    // A negative index means that no entry was made, so no flag may be written.
    if (index >= 0) projectile_definitions.definition_flags[index] |= DEFINITION_READY;
    return index;
}
