/*
 * Loads fonts from tags and finds a character's record by font, style and code. The definition
 * group holds the definitions, while the character records and their lookup tables sit in a side
 * table under the same index. When a definition loads, postprocess_font reads the record block
 * unless a preload already did, walks it to fill a two-level table, then resolves the style
 * variants. Lookups return pointers straight into that block, so block and table are freed
 * together. initialize_fonts must allocate the group before initialize_fonts_for_new_map can make
 * it valid again.
 */
#include "dialogs/fonts.h"

#include <cstdlib>
#include <cstring>

#include "dialogs/bitmap_text.h"
#include "platform/text_encoding.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

static const char *const SOURCE = "fonts";

// The swapped fields take 4 + 4×2 + 3×4 + 4×4 = 40 bytes. The final 24 are passed over unswapped:
// kept_40, style_fonts and the two memory-only words, which postprocess_font fills itself where
// they are used.
static constexpr byte_swap_code font_definition_codes[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4,
    24, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<font_definition>(font_definition_codes));
const byte_swap_descriptor font_definition_descriptor = font_definition_codes;

// Six 2-byte fields are swapped; the last 4 bytes are left alone because cache_slot is overwritten
// with -1 during the walk and kept_14 is not read here.
static constexpr byte_swap_code font_character_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, 4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<font_character>(font_character_codes));
const byte_swap_descriptor font_character_descriptor = font_character_codes;

definition_group font_definitions = {"font", 'font', 1, MAXIMUM_FONTS, i16(sizeof(font_definition)), nullptr,
    postprocess_font, nullptr, nullptr, font_definition_descriptor};

// One row covers the 256 low bytes that share a lead byte; an empty entry means the font has no
// such character.
typedef font_character *character_row[256];

// What a loaded font keeps beside its definition.
struct font_side {
    u8 *block;            // the character records as read
    i32 block_size;
    character_row **lead_table;  // 256 rows by lead byte, each allocated on first use
};

// Parallel to font_definitions: entry i belongs to the definition at index i, so the two must be
// freed and reloaded in step.
static font_side sides[MAXIMUM_FONTS];
static bool globals_allocated = false;
static i16 settings_list = NONE;

// Used when table 0 has no space of its own.
static const font_character built_in_space = {' ', 4, 0, 0, 0, 0, -1, {0, 0}};

// Finds the index by comparing addresses, because read_font_characters is handed only the
// definition and needs the index to reach its side entry.
static i16 index_of_definition(const font_definition *definition)
{
    for (i16 i = 0; i < font_definitions.count; i++)
        if (get_definition(&font_definitions, i) == definition) return i;
    return NONE;
}

// The rows point into the block and own no records, so just the row arrays, the table and the
// block are released. Resetting the entry makes a later block or lead_table test read as not
// loaded.
static void free_font_side(i16 index)
{
    font_side &side = sides[index];
    if (side.lead_table) {
        for (i32 i = 0; i < 256; i++) dispose_pointer(side.lead_table[i]);
        dispose_pointer(side.lead_table);
    }
    dispose_pointer(side.block);
    side = font_side{};
}

void initialize_fonts()
{
    allocate_definitions(&font_definitions);
    globals_allocated = true;
}

void initialize_fonts_for_new_map()
{
    // A negative count marks the group as invalid, the state dispose_fonts leaves behind.
    if (font_definitions.count < 0) make_definitions_valid(&font_definitions);
    // A map set without text settings draws single-byte text with no shortening text.
    settings_list = find_tag('stli', 'in#1') != NONE ? get_string_list('in#1') : i16(NONE);
    // Must follow the assignment of settings_list, since get_text_setting reads the encoding
    // through it.
    set_text_encoding(i16(std::atoi(get_text_setting(TEXT_SETTING_ENCODING))));
}

void dispose_fonts()
{
    // The cache's slots name records about to be freed.
    empty_glyph_cache();
    for (i16 i = 0; i < MAXIMUM_FONTS; i++) free_font_side(i);
    if (font_definitions.count >= 0) make_definitions_invalid(&font_definitions);
    settings_list = NONE;
    set_text_encoding(0);
}

// Fills the side entry with raw, still big-endian records; walk_characters swaps them later. Once
// the range check has passed, the old block is dropped, so a failed allocation or read leaves the
// entry empty, not stale. The range test subtracts instead of adding, which cannot overflow: in a
// 1000-byte tag, offset 900 leaves 100 bytes, so a size of 200 is refused.
bool read_font_characters(tag_handle handle, font_definition *definition, bool preload)
{
    i16 index = index_of_definition(definition);
    if (index == NONE) return false;
    const char *name = get_tag_name(handle);
    tag_info info;
    // The walk never leaves the block read: an offset or size outside the tag is refused here.
    if (!get_tag_info(handle, &info) || info.size < 0 || definition->characters_offset < 0 ||
        definition->characters_size < 0 || definition->characters_offset > info.size ||
        definition->characters_size > info.size - definition->characters_offset) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read characters from font %s.", name);
        return false;
    }
    free_font_side(index);
    i32 size = definition->characters_size;
    // A font with no records still gets a one-byte block, because postprocess_font takes a null
    // block to mean that nothing was read.
    u8 *block = static_cast<u8 *>(allocate_pointer(std::size_t(size ? size : 1)));
    if (!block) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for characters for font %s.",
            size, name);
        return false;
    }
    bool read = size == 0 || (preload ? tag_file_read_ahead(handle, u32(definition->characters_offset), u32(size), block)
                                      : tag_file_read(handle, u32(definition->characters_offset), u32(size), block));
    if (!read) {
        dispose_pointer(block);
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read characters from font %s.", name);
        return false;
    }
    sides[index].block = block;
    sides[index].block_size = size;
    return true;
}

// Splits the code into row and column: 0x8140 goes to row 0x81, column 0x40. If a row can't be
// allocated, the character is left out and the walk goes on.
static void enter_character(font_side &side, font_character *record)
{
    u8 high = u8(record->code >> 8), low = u8(record->code);
    if (!side.lead_table[high]) {
        side.lead_table[high] = static_cast<character_row *>(allocate_pointer(sizeof(character_row)));
        if (!side.lead_table[high]) {
            report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for character table.",
                i32(sizeof(character_row)));
            return;
        }
    }
    font_character *&slot = (*side.lead_table[high])[low];
    if (!slot) slot = record;  // the first record of a code wins
}

// Records vary in length, so each can be found only by stepping over the one before. They are
// swapped in place and must be walked just once per read. A bad record ends the walk, and the
// characters entered before it stay usable.
static void walk_characters(font_definition *definition, font_side &side, const char *name)
{
    i32 at = 0;
    for (i32 n = 0; n < definition->character_count; n++) {
        if (side.block_size - at < i32(sizeof(font_character))) {
            report_error(error_data_corrupted, SOURCE, __LINE__, "font %s: character #%d runs past its records.", name, n);
            return;
        }
        font_character *record = reinterpret_cast<font_character *>(side.block + at);
        byte_swap_data("font character", record, sizeof(font_character), 1, font_character_descriptor);
        // Header, pixels and a pad byte after an odd count: a 5 × 7 character takes 16 + 35 + 1 =
        // 52 bytes. A negative dimension gives -1 and is reported as corrupt.
        i64 size = record->width < 0 || record->height < 0
            ? -1
            : 16 + i64(record->width) * record->height + ((i64(record->width) * record->height) & 1);
        if (size < 0 || size > side.block_size - at) {
            report_error(error_data_corrupted, SOURCE, __LINE__, "font %s: character #%d runs past its records.", name, n);
            return;
        }
        record->cache_slot = -1;
        enter_character(side, record);
        at += i32(size);
    }
}

// Returns 1 even when the records can't be read or the table can't be allocated. The definition
// then stays loaded with no lead_table, and get_character_record answers null for it.
i32 postprocess_font(definition_group *group, i16 index, tag_handle handle, void *record)
{
    font_definition *definition = static_cast<font_definition *>(record);
    const char *name = get_tag_name(handle);
    definition->characters = 0;
    definition->lead_byte_table = 0;
    for (i16 &style : definition->style_fonts) style = NONE;
    // An ascent of 12 and a descent of 3 give an inset of 3.
    definition->inset = i16((definition->ascent + definition->descent) / 5);

    font_side &side = sides[index];
    bool preloaded = group->definition_flags[index] & DEFINITION_PRELOADED;
    // Records already walked are swapped: only a block read ahead and not yet walked is kept.
    if (side.lead_table) free_font_side(index);
    if (!preloaded || !side.block) {
        if (!read_font_characters(handle, definition, false)) return 1;
    }
    side.lead_table = static_cast<character_row **>(allocate_pointer(256 * sizeof(character_row *)));
    if (!side.lead_table) {
        report_error(error_out_of_memory, SOURCE, __LINE__,
            "couldn't allocate #%d bytes for lead byte character tables for font.", i32(256 * sizeof(character_row *)));
        return 1;
    }
    walk_characters(definition, side, name);
    // Resolving a variant may load another font, so it comes after this font's own table is
    // complete. A variant that can't be loaded stays NONE, and lookups fall back to the base font.
    for (i32 i = 0; i < FONT_STYLE_COUNT; i++) {
        tag style = definition->style_tags[i];
        // A font naming itself keeps its own index without loading again.
        if (style == NONE_TAG || style == 0) continue;
        definition->style_fonts[i] = style == get_definition_subgroup_tag(group, index) ? index : get_font_index(style);
    }
    return 1;
}

i16 get_font_index(tag font_tag)
{
    if (font_tag == NONE_TAG || font_tag == 0 || font_definitions.count < 0) return NONE;
    i16 index = get_definition_index(&font_definitions, font_tag);
    return index != NONE && definition_is_ready(&font_definitions, index) ? index : i16(NONE);
}

const font_definition *get_font(i16 font)
{
    if (font < 0 || font_definitions.count < 0) return nullptr;
    return static_cast<const font_definition *>(get_definition(&font_definitions, font));
}

// Leaves out leading. Without a font the result is 0, which set_list_font takes as no default row
// height.
i16 get_font_line_height(i16 font)
{
    const font_definition *definition = get_font(font);
    return definition ? i16(definition->ascent + definition->descent) : i16(0);
}

i16 get_font_style_index(i16 font, i16 style)
{
    const font_definition *definition = get_font(font);
    if (!definition || style < 0 || style >= FONT_STYLE_COUNT) return font;
    i16 variant = definition->style_fonts[style];
    return variant != NONE && get_font(variant) ? variant : font;
}

// The style is resolved first, so the record may come from the variant's table; a code missing
// there is not looked up again in the base font. The built-in space needs row 0 to exist, that is,
// at least one character entered with a lead byte of zero.
const font_character *get_character_record(i16 font, i16 style, u16 code)
{
    font = get_font_style_index(font, style);
    if (!get_font(font)) return nullptr;
    const font_side &side = sides[font];
    if (!side.lead_table) return nullptr;
    const character_row *row = side.lead_table[code >> 8];
    const font_character *record = row ? (*row)[code & 0xFF] : nullptr;
    if (!record && code == ' ' && side.lead_table[0]) record = &built_in_space;
    return record;
}

const char *get_text_setting(i32 entry) { return get_string_from_list(settings_list, entry); }

i32 get_text_settings_number() { return std::atoi(get_text_setting(TEXT_SETTING_NUMBER)); }
