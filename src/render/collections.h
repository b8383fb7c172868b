// Collections: the sprite shapes ('.256' tags) and their bitmaps.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/tag_file_formats.h"

struct collection_definition;

// Allocates the collection's data block and reads it from the tag, through
// the read-ahead window when preloading; nonzero on success.
bool bootstrap_collection(tag_handle handle, collection_definition *definition, bool preload);
// Writes the collections' own preload records beside the map's preload list.
void save_collection_preload_data(tag map_tag, tag_handle preload_tag);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_shapes();
void initialize_shapes_for_new_map(bool game_loaded);
void dispose_shapes();
// A collection ('.256') by tag: its index, or -1 when it is missing.
i16 get_collection(tag collection_tag);
// The pictures of a loaded collection (0 for -1).
i16 get_collection_picture_count(i16 collection);
