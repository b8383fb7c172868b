/*
 * Turns the tags stored in a media definition into definition indices at load, and serves the
 * loaded map from those indices. Postprocessing resolves the projectile group tags and the ambient
 * tag, and fails the definition when a tag names something missing. After that the ambient group
 * can be started, its number being recorded in the definition itself, and contact kinds can be
 * looked up through the media index of the mesh. Throughout, 0xFFFF in a run-time slot means
 * nothing there.
 */
#include "world/media.h"

#include "foundation/definitions.h"
#include "world/collections.h"
#include "world/local_projectile_groups.h"
#include "world/mesh.h"

static i32 postprocess_media_definition(definition_group *group, i16 index, tag_handle handle, void *record);

definition_group media_definitions = {"media", 'medi', 1, 2, sizeof(media_definition), nullptr,
    postprocess_media_definition, nullptr, nullptr, media_definition_descriptor};

constexpr i16 MEDIA_SHADING_RAMP_SLOT = 3;
constexpr i16 MEDIA_SHADING_RAMP_KIND = 1;

// The ready definition the tag names in its group; false when it names one
// that is missing. NONE and 0 name nothing and are never looked up.
static bool resolve(tag group_tag, tag subgroup_tag, u16 *index)
{
    *index = 0xFFFF;
    if (subgroup_tag == NONE_TAG || subgroup_tag == 0) return true;
    definition_group *group = find_definition_group(group_tag);
    if (!group || group->count < 0) return false;
    i16 found = get_definition_index(group, subgroup_tag);
    if (found == NONE || !definition_is_ready(group, found)) return false;
    *index = u16(found);
    return true;
}

static i32 postprocess_media_definition(definition_group *, i16, tag_handle, void *record)
{
    media_definition *media = static_cast<media_definition *>(record);
    set_shading_ramp(MEDIA_SHADING_RAMP_SLOT, MEDIA_SHADING_RAMP_KIND, u16(media->shading_ramp_value),
        media->shading_ramp_color);
    media->unused_222 = -1;
    media->ambient_group = 0xFFFF;
    bool ok = true;
    // The call stands before "&& ok", so after one failure the remaining tags are still resolved
    // and their slots still written.
    for (i32 kind = 0; kind < NUMBER_OF_MEDIA_CONTACT_KINDS; kind++)
        ok = resolve('prgr', media->projectile_group_tags[kind], &media->projectile_group_indices[kind]) && ok;
    ok = resolve('lpgr', media->ambient_group_tag, &media->ambient_group_definition_index) && ok;
    return ok ? 1 : 0;
}

static media_definition *get_media(i16 media_index)
{
    if (media_index < 0 || !definition_is_ready(&media_definitions, media_index)) return nullptr;
    return static_cast<media_definition *>(get_definition(&media_definitions, media_index));
}

void start_media_ambient_group(i16 media_index)
{
    media_definition *media = get_media(media_index);
    if (!media) return;
    // Cleared before the early return, so a group number from a previous map can't survive in a
    // definition that starts nothing.
    media->ambient_group = 0xFFFF;
    if (media->ambient_group_definition_index == 0xFFFF) return;
    local_projectile_group_spec spec = {};
    spec.definition = i16(media->ambient_group_definition_index);
    // Widened to i32 before multiplying, because 16 bits would overflow: a width of 128 gives 128
    // * 512 / 2 = 32768.
    spec.point = {i32(get_mesh_width()) * 512 / 2, i32(get_mesh_height()) * 512 / 2, 0};
    spec.followed_object = spec.copied_object = NONE;
    i16 group = new_local_projectile_group(&spec);
    media->ambient_group = group < 0 ? 0xFFFF : u16(group);
}

i16 get_media_projectile(i16 contact_kind)
{
    // The kind indexes a table of 16; callers outside it get none.
    if (contact_kind < 0 || contact_kind >= NUMBER_OF_MEDIA_CONTACT_KINDS) return NONE;
    const media_definition *media = get_media(get_mesh_media_index());
    if (!media || media->projectile_group_indices[contact_kind] == 0xFFFF) return NONE;
    return i16(media->projectile_group_indices[contact_kind]);
}
