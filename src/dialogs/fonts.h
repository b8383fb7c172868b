// Fonts ('font' tags) and their character records.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/tag_file_formats.h"

struct font_definition;

// Reads the font's character records, through the read-ahead window when
// preloading; nonzero on success.
bool read_font_characters(tag_handle handle, font_definition *definition, bool preload);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_fonts();
void initialize_fonts_for_new_map();
void dispose_fonts();
