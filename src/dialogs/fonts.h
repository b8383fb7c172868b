// Fonts ('font' tags): the definitions, their character records by code, and
// the text settings of the map's 'in#1' list.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/tag_file_formats.h"

struct definition_group;

constexpr i16 MAXIMUM_FONTS = 16;
constexpr i32 FONT_STYLE_COUNT = 4;

// The "font" definition, 64 bytes, big-endian when stored.
struct font_definition {
    u32 flags;
    i16 ascent, descent;
    i16 leading;
    i16 inset;  // set at load to (ascent + descent) / 5
    i32 character_count;
    i32 characters_offset;  // in the tag
    i32 characters_size;
    tag style_tags[FONT_STYLE_COUNT];  // italic, bold and two more; -1 none
    u8 kept_40[8];
    i16 style_fonts[FONT_STYLE_COUNT];  // in memory: the variants' font indices
    // In memory the records and the lead-byte tables sit in the module's side
    // table; these stay 0.
    u32 characters;
    u32 lead_byte_table;
};
static_assert(sizeof(font_definition) == 64);
extern const byte_swap_descriptor font_definition_descriptor;

// "font character": 16 bytes, then width × height pixel bytes (0 solid, 255
// empty), one pad byte after an odd count.
struct font_character {
    u16 code;  // lead byte high for double-byte characters
    i16 advance;
    i16 width, height;
    i16 origin_x;  // drawn at pen x - origin x
    i16 origin_y;  // drawn at baseline - origin y
    i16 cache_slot;  // -1 at load
    u8 kept_14[2];
};
static_assert(sizeof(font_character) == 16);
extern const byte_swap_descriptor font_character_descriptor;

inline const u8 *font_character_pixels(const font_character *record) { return reinterpret_cast<const u8 *>(record + 1); }
constexpr i32 font_character_size(i32 width, i32 height) { return 16 + width * height + ((width * height) & 1); }

extern definition_group font_definitions;

void initialize_fonts();
// Loads the map's text settings ('in#1') and sets the text encoding.
void initialize_fonts_for_new_map();
// Frees every loaded font's records and tables, empties the glyph cache and
// makes the group invalid.
void dispose_fonts();

// Reads the font's character records, through the read-ahead window when
// preloading; nonzero on success.
bool read_font_characters(tag_handle handle, font_definition *definition, bool preload);
i32 postprocess_font(definition_group *group, i16 index, tag_handle handle, void *definition);

// Loads the font on first use; -1 when missing.
i16 get_font_index(tag font_tag);
// None for -1 or a font that is not loaded.
const font_definition *get_font(i16 font);
i16 get_font_line_height(i16 font);
// style -1 is the base font; a style whose variant is -1 uses the base font.
i16 get_font_style_index(i16 font, i16 style);
const font_character *get_character_record(i16 font, i16 style, u16 code);

// The 'in#1' entries.
enum : i32 {
    TEXT_SETTING_ENCODING = 0,
    TEXT_SETTING_SHORTENING = 1,
    TEXT_SETTING_TRIM = 2,
    TEXT_SETTING_BREAK_AFTER = 3,
    TEXT_SETTING_NO_BREAK_AFTER = 4,
    TEXT_SETTING_NO_BREAK_BEFORE = 5,
    TEXT_SETTING_NUMBER = 6,
};
// "" when the list or the entry is missing.
const char *get_text_setting(i32 entry);
i32 get_text_settings_number();
