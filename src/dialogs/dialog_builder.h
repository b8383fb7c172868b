// Dialogs from 'bina' tags: a 12-byte "dialog header", count 24-byte "control
// definition"s, then one NUL-terminated text per definition.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "dialogs/dialogs.h"

struct dialog_header {
    u16 version;
    i16 control_count;
    rectangle bounds;
};
static_assert(sizeof(dialog_header) == 12);

inline constexpr byte_swap_code dialog_header_descriptor[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<dialog_header>(dialog_header_descriptor));
inline constexpr byte_swap_code control_definition_descriptor[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<control_definition>(control_definition_descriptor));

// Reads the tag and creates its items. False, with no item made, when the tag
// is missing (kind 11) or its bytes do not hold a header, count definitions
// and the start of their texts (kind 10).
bool build_dialog_from_tag(dialog *window, tag dialog_tag, rectangle *bounds, i16 id_offset);
// Creates one item; the result of message 8, 0 when the item was not made.
uintptr_t create_dialog_item(dialog *window, const control_definition *definition, const char *text, i16 id_offset);
// The creation text of a definition's text: itself, or the string a
// ";list,index" reference names (exposed for tests).
const char *resolve_dialog_text(tag dialog_tag, const char *text);
