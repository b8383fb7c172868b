#include "dialogs/tag_name_dialogs.h"

#include "dialogs/alerts.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/simple_controls.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "world/collections.h"

#include <cstdio>
#include <cstring>

namespace {

// Centred, scaled from design units, fading in, and the background picture
// stretched over the whole dialog: the list beneath must not show through
// around a picture drawn for fewer pixels. (The old flag 0x8 means nothing here.)
constexpr u32 TAG_NAME_DIALOG_FLAGS = 0x2111 | 0x100000;
constexpr u32 FADE_IN_STYLE = 0x2000;
constexpr u32 FADE_OUT_STYLE = 0x10000;
constexpr float TAG_NAME_FADE_TIME = 0.15f;
constexpr i16 STRING_RESOURCE_LIST = 128;
constexpr i16 REPLACE_SAVED_GAME_STRING = 2;
constexpr i16 REPLACE_FILM_STRING = 4;

enum : i16 { OK_ITEM = 1, CANCEL_ITEM = 2, NAME_ITEM = 3, PROMPT_ITEM = 4, TAG_LIST_ITEM = 999 };

bool still_open(dialog *window)
{
    for (dialog *open = get_first_dialog(); open; open = open->next)
        if (open == window) return !open->deleted;
    return false;
}

void read_name(dialog *window, char *name)
{
    get_edit_text(window, NAME_ITEM, name, TAG_NAME_DIALOG_NAME_SIZE);
    name[TAG_NAME_DIALOG_NAME_SIZE - 1] = 0;
}

void update_ok_button(dialog *window)
{
    char name[TAG_NAME_DIALOG_NAME_SIZE];
    read_name(window, name);
    set_dialog_item_enabled(window, OK_ITEM, is_acceptable_tag_name(name));
}

dialog *open_tag_name_dialog(const char *prompt, tag group_tag, const char *name)
{
    dialog *window = new_dialog('stpt', nullptr, nullptr, NONE, TAG_NAME_DIALOG_FLAGS);
    if (!window) return nullptr;
    set_static_text(window, PROMPT_ITEM, prompt ? prompt : "");
    set_list_item_double_click_item(window, TAG_LIST_ITEM, OK_ITEM);
    set_edit_text(window, NAME_ITEM, name ? name : "");
    set_dialog_background(window, get_collection('insf'), 0);
    set_button_picture(window, OK_ITEM, get_collection('insj'), 0);
    set_button_picture(window, CANCEL_ITEM, get_collection('insi'), 0);
    set_dialog_default_item(window, OK_ITEM);
    set_dialog_cancel_item(window, CANCEL_ITEM);
    fill_tag_list(window, TAG_LIST_ITEM, group_tag, nullptr, nullptr, true);
    set_dialog_focus(window, NAME_ITEM);
    set_dialog_fade(window, TAG_NAME_FADE_TIME, 1.0f);
    update_ok_button(window);
    wait_for_dialog_animations();
    return window;
}

void close_tag_name_dialog(dialog *window)
{
    if (!still_open(window)) return;
    window->fading_in = 0;
    window->creation_flags = (window->creation_flags & ~FADE_IN_STYLE) | FADE_OUT_STYLE;
    wait_for_dialog_animations();
    if (still_open(window)) delete_dialog(window);
}

// Whether a tag of the group other than `except` has the name, letter case
// aside. Every tag is looked at: a same-named tag far down the group would
// otherwise be replaced without asking.
bool name_taken(tag group_tag, const char *name, tag_handle except, tag_handle *holder)
{
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = group_tag;
    std::snprintf(pattern.name, sizeof(pattern.name), "%s", name);
    i32 count = find_matching_tags(&pattern, nullptr, -1);
    if (count <= 0) return false;
    tag_handle *handles = static_cast<tag_handle *>(allocate_pointer(sizeof(tag_handle) * std::size_t(count)));
    if (!handles) return true;  // ask rather than replace unseen
    count = find_matching_tags(&pattern, handles, count);
    bool taken = false;
    for (i32 i = 0; i < count && !taken; i++)
        if (handles[i] != except) {
            taken = true;
            if (holder) *holder = handles[i];
        }
    dispose_pointer(handles);
    return taken;
}

bool ask_to_replace(tag group_tag, const char *name)
{
    char format[256];
    get_string_resource(format, STRING_RESOURCE_LIST,
                        group_tag == 'save' ? REPLACE_SAVED_GAME_STRING : REPLACE_FILM_STRING);
    char message[ALERT_MESSAGE_SIZE];
    tag_text_argument argument = {name, 0};
    format_tag_text(message, sizeof(message), format, &argument, 1);
    return show_yes_no_alert("", "%s", message) == ALERT_YES;
}

// Runs the dialog until a name is accepted (true, the name in `name`) or it
// is cancelled or closed under the run.
bool run_tag_name_dialog(dialog *window, tag group_tag, tag_handle own, char *name)
{
    for (;;) {
        i16 hit = run_modal_dialog(window);
        if (hit == NONE || hit == CANCEL_ITEM || !still_open(window)) return false;
        if (hit == NAME_ITEM) {
            update_ok_button(window);
        } else if (hit == OK_ITEM) {
            read_name(window, name);
            // The name as the tag will hold it, so the question names what is replaced.
            sanitize_tag_name(name);
            if (!is_acceptable_tag_name(name)) {
                update_ok_button(window);
                continue;
            }
            bool agreed = !name_taken(group_tag, name, own, nullptr) || ask_to_replace(group_tag, name);
            invalidate_all_dialogs();  // the alert covered them
            if (!still_open(window)) return false;
            if (agreed) return true;
        }
    }
}

}  // namespace

bool is_acceptable_tag_name(const char *name)
{
    if (!name) return false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++)
        if ((*c > ' ' && *c < 0x7F) || *c >= 0x80) return true;
    return false;
}

bool confirm_tag_name(tag group_tag, const char *name)
{
    if (!name) return false;
    return !name_taken(group_tag, name, NONE, nullptr) || ask_to_replace(group_tag, name);
}

void rename_tag_dialog(tag_handle *handle, const char *prompt, tag group_tag)
{
    if (!handle) return;
    const char *current = get_tag_name(*handle);
    if (!current) return;
    char old_name[TAG_NAME_DIALOG_NAME_SIZE], name[TAG_NAME_DIALOG_NAME_SIZE];
    std::snprintf(old_name, sizeof(old_name), "%s", current);
    std::snprintf(name, sizeof(name), "%s", current);
    dialog *window = open_tag_name_dialog(prompt, group_tag, name);
    if (!window) return;
    bool accepted = run_tag_name_dialog(window, group_tag, *handle, name);
    close_tag_name_dialog(window);
    if (!accepted) return;
    // The user agreed to replace the other item of that name: it goes first,
    // since a tag cannot be renamed onto a name in use.
    tag_handle other = NONE;
    if (name_taken(group_tag, name, *handle, &other) && !delete_local_tag(other)) {
        report_error(error_warning, __FILE__, __LINE__, "couldn't replace '%s'", name);
        return;
    }
    if (!set_tag_name(handle, name))
        report_error(error_warning, __FILE__, __LINE__, "couldn't rename '%s' to '%s'", old_name, name);
}

tag_handle new_tag_dialog(const char *prompt, tag group_tag, const char *default_name, u16 version)
{
    dialog *window = open_tag_name_dialog(prompt, group_tag, default_name);
    if (!window) return NONE;
    char name[TAG_NAME_DIALOG_NAME_SIZE] = {};
    bool accepted = run_tag_name_dialog(window, group_tag, NONE, name);
    close_tag_name_dialog(window);
    if (!accepted) return NONE;
    tag_handle created = create_local_tag(group_tag, name, version);
    if (created == NONE) report_error(error_warning, __FILE__, __LINE__, "couldn't create '%s'", name);
    return created;
}
