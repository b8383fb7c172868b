#include "dialogs/text_encoding.h"

// Encoding 0, the only one so far: every character is one byte.
bool is_lead_byte(const char *)
{
    return false;
}

u16 get_next_character(const char *text, i32 *position)
{
    const u8 *bytes = reinterpret_cast<const u8 *>(text);
    u8 first = bytes[*position];
    if (first == 0) return 0;
    if (is_lead_byte(text + *position) && bytes[*position + 1] != 0) {
        u16 code = u16((first << 8) | bytes[*position + 1]);
        *position += 2;
        return code;
    }
    *position += 1;
    return first;
}
