// The tag file layer's writer of monolithic files, and the map cache it
// writes from the install volume.
#pragma once

#include "platform/basic_types.h"
#include "foundation/tag_file_formats.h"

struct file_specification;

struct tag_reference {
    tag group_tag;
    tag subgroup_tag;
};

// Packs the tags into a new monolithic file (any file of that name is replaced).
bool write_monolithic_tag_file(file_specification *target, const char *description, u16 kind, u16 word,
    const tag_handle *handles, i32 count);
// The map's tags that lie on the install volume go to "tags\cache" (kind 4),
// which is then mounted. The copy calls progress_step (when given) 40 times
// over its length: the loading display counts them.
typedef void (*tag_file_progress_step)();
bool write_map_cache(const tag_reference *references, i32 count, tag_file_progress_step progress_step = nullptr);
