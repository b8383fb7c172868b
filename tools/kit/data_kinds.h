// The kinds of data a manifest's tag statement can take: `tag ... <kind> "<file>"`.
// Each kind turns one readable source file into a tag's data; a new kind is a
// builder in its own tools/kit/ module and one row of the table in data_kinds.cpp.
#pragma once

#include "kit/content_kit.h"

#include <string>
#include <vector>

struct kit_data_kind {
    const char *keyword;
    // source: the file's bytes; folder: the file's own folder, for files the
    // source names in turn. Fills tag->data; problem says what is wrong.
    bool (*build)(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
};

const kit_data_kind *kit_find_data_kind(const std::string &keyword);

bool kit_read_whole_file(const std::string &path, std::vector<u8> *bytes);

// "text" and "binary" take the file byte for byte; "hex" lists bytes as pairs
// of hex digits, with '#' comments.
bool kit_build_bytes(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_hex(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);

// "fields": a fixed-size definition of the tag's group from name-value lines
// (kit/record_fields.h lists the records it knows).
bool kit_build_fields(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_fields_text(const std::string &text, tag group_tag, std::vector<u8> *data, std::string *problem);

// "mesh": a map from its readable source (tools/kit/mesh_source.cpp). Files the
// source names are read from folder.
bool kit_build_mesh(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_mesh_text(const std::string &text, const std::string &folder, std::vector<u8> *data, std::string *problem);

// "txst": a texture stack of raw textures (tools/kit/txst_source.cpp).
bool kit_build_txst(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
// A terrain texture stack's source for a map of that many 32-cell blocks: one
// stack per subsection, each one plain JPEG base map of 128 × 128.
std::string kit_terrain_stack_source(i32 width_in_blocks, i32 height_in_blocks, i32 fill = 96);
// The base maps of a map's terrain painted from a ground source (the statements
// are listed in tools/kit/ground_source.cpp): one 128 × 128 24-bit picture per
// subsection, in the terrain stack's order, rows as the stack stores them.
// collapsed (0-255): the mean of the detail texture whose darkening far off is
// painted in, for a pre-collapsed stack; 0 for none.
bool kit_paint_ground(const std::string &text, const std::string &folder, i32 collapsed,
    std::vector<std::vector<u8>> *pictures, std::string *problem);
// A round mark's four channels, width x height texels: the colour
// throughout, the alpha whole over the inner third of the largest ellipse that
// fits and fading smoothly to 0 at its rim; clear outside it.
void kit_paint_scorch(i32 width, i32 height, u8 red, u8 green, u8 blue, u8 alpha, std::vector<u8> *pixels);
// A one-channel grain that tiles: values about `mean`, `spread` either way, in
// patches about `grain` texels across over a texel-fine sparkle.
void kit_paint_grain(i32 width, i32 height, i32 mean, i32 spread, i32 grain, u32 seed, std::vector<u8> *pixels);

// "ground-sprites": a 'grsp' tag of sprite slots and grey density pictures
// (tools/kit/ground_sprites_source.cpp); pictures are read from folder.
bool kit_build_ground_sprites(const std::vector<u8> &source, const std::string &folder, kit_tag *tag,
    std::string *problem);
bool kit_build_ground_sprites_text(const std::string &text, const std::string &folder, std::vector<u8> *data,
    std::string *problem);

// "sprite": a 'spri' sprite type of frame sources and weighted sequences
// (tools/kit/sprite_source.cpp).
bool kit_build_sprite(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_sprite_text(const std::string &text, std::vector<u8> *data, std::string *problem);

// '.256' collections, 'skmd' skeletal models and 'skan' animation sets from
// readable sources (see their modules for the statements). The _text forms
// serve tests that build fixtures in code; folder is where files named by
// the source are read.
bool kit_build_collection(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
// A drawing of characters laid over the middle of a width x height picture
// of colour indices, moved by the offset: '.' and blanks keep the picture,
// hexadecimal digits set that colour index, lines starting with '#' are
// comments. Short rows end in blanks; the drawing lies wholly inside the
// picture, or nothing is laid and the problem says why.
bool kit_lay_art(const std::string &text, i32 dx, i32 dy, i32 width, i32 height, std::vector<u8> *pixels,
    std::string *problem);
bool kit_build_collection_text(const std::string &text, const std::string &folder, std::vector<u8> *data,
    std::string *problem);
bool kit_read_pgm(const std::vector<u8> &bytes, i32 *width, i32 *height, std::vector<u8> *pixels, std::string *problem);
bool kit_build_model(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_model_text(const std::string &text, std::vector<u8> *data, std::string *problem);
bool kit_build_animations(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_animations_text(const std::string &text, std::vector<u8> *data, std::string *problem);

// "font": a 'font' tag rendered through FreeType from a font file's source
// (tools/kit/font_source.cpp); "shift-jis text": a UTF-8 text file stored as
// CP932 bytes (string lists of double-byte maps).
bool kit_build_font(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_font_text(const std::string &text, std::vector<u8> *data, std::string *problem);
bool kit_build_shift_jis_text(const std::vector<u8> &source, const std::string &folder, kit_tag *tag,
    std::string *problem);
bool kit_convert_utf8_to_cp932(const std::string &text, std::string *out);

// "dialog": a 'bina' dialog from named header and item fields
// (tools/kit/dialog_source.cpp).
bool kit_build_dialog(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_dialog_text(const std::string &text, std::vector<u8> *data, std::string *problem);

// "sound": a 'soun' tag synthesised from readable lines and encoded as IMA
// ADPCM; "sound-list": a 'soli' list of sound tags (tools/kit/sound_source.cpp).
bool kit_build_sound(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_sound_text(const std::string &text, std::vector<u8> *data, std::string *problem);
bool kit_build_sound_list(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
bool kit_build_sound_list_text(const std::string &text, std::vector<u8> *data, std::string *problem);
// The kit's encoder: frames of interleaved values (1 or 2 channels), padded
// with silence to whole blocks of 64 frames; stereo blocks go left, right.
void kit_encode_ima_adpcm(const i16 *samples, i32 frames, i32 channels, std::vector<u8> *blocks);
