#include "world/markers.h"

// Interface step: the module comes next.
const marker_type_definition *get_marker_type_definition(i16) { return nullptr; }
marker_type_definition set_marker_type_procedures(i16, marker_palette_proc, marker_placement_proc) { return {}; }
void initialize_markers() {}
void initialize_markers_for_new_map() {}
void create_marker_objects() {}
void initialize_marker_iterator(marker_iterator *iterator, u16 type, u16 palette_index, u16 data_index)
{
    *iterator = {type, palette_index, data_index, MARKER_ANY, 0};
}
marker_data *get_next_marker(marker_iterator *) { return nullptr; }
void initialize_marker_palette_iterator(marker_palette_iterator *iterator, u16 type, tag definition_tag)
{
    *iterator = {type, u32(definition_tag), -1, 0xFFFF, 0};
}
marker_palette_entry *get_next_marker_palette_entry(marker_palette_iterator *) { return nullptr; }
marker_palette_entry *get_marker_palette_entry(i16, i16) { return nullptr; }
marker_data *get_marker_by_identifier(i16, i16) { return nullptr; }
marker_data *get_marker_by_data_index(i16, u16) { return nullptr; }
void byte_swap_markers(marker_data *, i32) {}
void byte_swap_marker_palette(marker_palette_entry *, i32) {}
