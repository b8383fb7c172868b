// Two ready-made modal dialogs that ask for the name of a stored item (a
// saved game or a film, each a tag of its group): one renames a tag, the
// other names a new one. Both list the group's tags, refuse names with
// nothing readable in them and ask before replacing an item of the same name.
#pragma once

#include "platform/basic_types.h"
#include "foundation/tag_file_formats.h"

constexpr i32 TAG_NAME_DIALOG_NAME_SIZE = 32;

// Renames the tag on OK with an accepted name; the handle follows the tag.
void rename_tag_dialog(tag_handle *handle, const char *prompt, tag group_tag);
// The new local tag, or -1 when cancelled or when it could not be made.
tag_handle new_tag_dialog(const char *prompt, tag group_tag, const char *default_name, u16 version);
// 1 when the name may be used: no tag of the group has it (letter case aside),
// or the user agreed to replace that item.
bool confirm_tag_name(tag group_tag, const char *name);
// Whether the name holds at least one letter, digit or punctuation mark.
bool is_acceptable_tag_name(const char *name);
