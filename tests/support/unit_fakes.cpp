/*
 * Puts made-up units straight into the object, monster and unit definition groups and the monster
 * data array, with no tag file read. The reset has to run first, since the add functions need
 * those groups and the array allocated and valid. Each index returned feeds the next step: a
 * monster definition's index goes into a unit definition or into a live monster.
 */
#include "support/unit_fakes.h"

#include <initializer_list>

#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/unit_definitions.h"
#include "world/objects.h"

void reset_fake_units()
{
    // Marking a group invalid and then valid again empties it, so indices kept from an earlier
    // test no longer hold.
    for (definition_group *group : {&object_definitions, &monster_definitions, &unit_definitions}) {
        allocate_definitions(group);
        make_definitions_invalid(group);
        make_definitions_valid(group);
    }
    if (!monster_data_array.elements) allocate_data_array_with_identifiers(&monster_data_array);
    make_data_array_valid(&monster_data_array);
}

i16 add_fake_monster_definition(i16 monster_class, i16 point_cost, i16 base_vitality, u32 flags)
{
    object_definition object = {};
    object.base_vitality = base_vitality;
    // The tag's third character follows the group's count: 0 gives 'ob0j', 1 gives 'ob1j', and 64
    // gives 'ob0j' again.
    i16 object_index = new_definition(&object_definitions, make_tag('o', 'b', char('0' + object_definitions.count % 64), 'j'), &object);
    monster_definition monster = {};
    monster.flags = flags;
    monster.class_ = monster_class;
    monster.point_cost = point_cost;
    monster.kind_name_list = -1;
    monster.personal_name_list = -1;
    monster.object_definition_index = object_index;
    i16 index = new_definition(&monster_definitions, make_tag('m', 'o', char('0' + monster_definitions.count % 64), 'n'), &monster);
    // Added whole, as a loaded and checked definition would be: readers that ask for a ready one find it.
    if (index >= 0) monster_definitions.definition_flags[index] |= DEFINITION_READY;
    return index;
}

i16 add_fake_unit_definition(i16 monster_definition_index, i16 owner)
{
    unit_definition unit = {};
    unit.player_index = owner;
    unit.monster_definition_index = monster_definition_index;
    return new_definition(&unit_definitions, make_tag('u', 'n', char('0' + unit_definitions.count % 64), 't'), &unit);
}

i16 add_fake_monster(i16 monster_definition_index, i16 team, u32 flags, u32 flags2)
{
    i16 index = new_data_array_element(&monster_data_array);
    if (index < 0) return index;
    monster_data *monster = static_cast<monster_data *>(get_data_array_element(&monster_data_array, index));
    // Kept in a signed byte, so the definition index has to stay within 127.
    monster->definition_index = i8(monster_definition_index);
    monster->team = i8(team);
    monster->owner = -1;
    monster->flags = flags;
    monster->flags2 = flags2;
    return index;
}
