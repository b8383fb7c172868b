#include "world/markers.h"

void initialize_marker_palette_iterator(marker_palette_iterator *iterator, u16 type, tag definition_tag)
{
    iterator->type = type;
    iterator->definition_tag = u32(definition_tag);
    iterator->last_index = -1;
    iterator->ordinal = 0xFFFF;
    iterator->next_index = 0;
}

// No mesh holds a palette yet.
marker_palette_entry *get_next_marker_palette_entry(marker_palette_iterator *)
{
    return nullptr;
}

// Least behaviour until the module is built.
void initialize_markers() {}
void initialize_markers_for_new_map() {}
void create_marker_objects() {}
