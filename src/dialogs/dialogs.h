// The dialog manager: every menu, screen, panel and alert is a dialog, a
// rectangle of items (controls) driven by a message protocol. Dialogs draw
// into offscreen bitmaps that the OpenGL side uploads and composites.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"

#include <cstdint>

struct action_queue_record;
struct dialog;
struct dialog_item;
struct opengl_dialog_tile;

// The messages between the manager and the control procedures.
enum : i16 {
    control_message_create = 0,
    control_message_initialize = 1,
    control_message_destroy = 2,
    control_message_click = 3,
    control_message_key = 4,
    control_message_focus = 5,
    control_message_draw = 6,
    control_message_state_changed = 7,
    control_message_wants_idle = 8,
    control_message_idle = 9,
};

typedef uintptr_t (*control_proc)(i16 message, dialog *window, i16 item, void *data);
typedef void (*dialog_item_hit_proc)(dialog *window, i16 item);
typedef u32 (*dialog_click_filter_proc)(dialog *window, i16 item);
typedef void (*dialog_draw_proc)(dialog *window, bitmap *target);
// Offered each key of a dialog that takes input before its shortcuts, default
// and cancel items and focus; true when it took the key.
typedef bool (*dialog_key_filter_proc)(dialog *window, const action_queue_record *event);

// The 24-byte "control definition" of a 'bina' tag.
struct control_definition {
    u32 type;
    u16 unused_4;
    i16 id;
    u16 unused_8;
    u16 unused_10;
    u16 flags;
    i16 pressed;
    rectangle bounds;
};
static_assert(sizeof(control_definition) == 24);

// Data of message 0.
struct control_creation_data {
    const control_definition *definition;
    const char *text;
};
// Data of message 6.
struct control_draw_data {
    bitmap *target;
    u32 focused;
};
// Data of message 7: -1 for the state that did not change.
struct control_state_data {
    i32 enabled;
    i32 visible;
};

enum : u32 {
    DIALOG_OPAQUE_BACKGROUND = 0x1,
    DIALOG_CREATED_HIDDEN = 0x2,
    DIALOG_NO_BACKGROUND = 0x4,
    DIALOG_CENTRED = 0x10,
    DIALOG_TAB_TO_ITEM = 0x20,
    DIALOG_REPORT_DIRTY_A = 0x40,
    DIALOG_REPORT_DIRTY_B = 0x80,
    DIALOG_DESIGN_UNITS = 0x100,
    DIALOG_FADE_STYLES = 0x7FE00,
    DIALOG_FADE_RIPPLE = 0x200,
    DIALOG_STRETCHED = 0x80000,
    DIALOG_FIT_BACKGROUND = 0x100000,
    DIALOG_BACKGROUND_FRAME_FLAG = 0x200000,
    DIALOG_ZOOMED = 0x400000,
    DIALOG_SIZE_FROM_BACKGROUND = 0x800000,
    DIALOG_FULL_BRIGHTNESS = 0x1000000,
    DIALOG_OWN_BACKGROUND = 0x2000000,
    DIALOG_LINEAR_FILTER = 0x4000000,
};

enum : u16 {
    DIALOG_STATE_SHOWN = 0x1,
    DIALOG_STATE_ITEMS_MARKED = 0x2,
    DIALOG_STATE_BACKGROUND_COLOR = 0x4,
    DIALOG_STATE_CLEANED = 0x8,
};

enum : u16 {
    ITEM_DISABLED = 0x1,
    ITEM_HIDDEN = 0x2,
    ITEM_MARKED = 0x8,
    ITEM_WANTS_IDLE = 0x10,
    ITEM_FLASHES = 0x20,
    ITEM_PASS_MARK = 0x40,
};

struct dialog_item {
    control_proc procedure;
    u16 unused;
    i16 id;
    u16 flags;
    i16 pressed;
    rectangle bounds;
    uintptr_t data;
    i16 shortcut_character;
    i16 shortcut_action_bit;
    dialog_item *next;
    u32 user_value;
};

// One per open dialog; lives in memory only.
struct dialog {
    i16 background_collection;
    i16 background_sequence;
    tag background_picture;  // a 'jpeg' picture in place of the collection's; 0 for none
    bitmap *background_bitmap;
    rgb_color background_color;
    rectangle bounds;  // relative to the screen view rectangle
    rectangle dirty;   // dialog coordinates
    i16 tracked_item;
    u32 creation_flags;
    u16 state_flags;
    i16 focus_item;
    i16 frame_limit;
    i16 frames_left;
    i16 default_item;
    i16 cancel_item;
    dialog_item_hit_proc item_hit;
    dialog_click_filter_proc click_filter;
    dialog_draw_proc draw;
    dialog_key_filter_proc key_filter;  // none: the manager alone handles keys
    u16 unused_a, unused_b;
    dialog_item *items;  // last created first
    dialog *next;
    u32 created_frame;
    i16 flashing_item;
    i32 flash_counter;
    bitmap *offscreen;
    opengl_dialog_tile *tiles;
    float opacity;
    float fade_time;
    float maximum_opacity;
    float minimum_opacity;
    u32 last_animation_frame;
    i32 fade_delay;
    u32 fading_in;
    u32 fade_on_hold;
    i16 zoom_centre_x, zoom_centre_y;
    float second_phase;
    float second_phase_time;
    float second_phase_delay;
    float zoom_factor;
    u32 needs_upload;
    u32 unused_c;
    bool background_cached;  // background_bitmap is ours to free
    bool deleted;            // unlinked, freed once the dispatch that deleted it ends
    tag built_from;          // the 'bina' tag the dialog was built from, for messages and tests
};

// Every dialog is modal during run_dialogs_modally.
#define ALL_DIALOGS_MODAL (reinterpret_cast<dialog *>(intptr_t(-1)))

dialog *new_dialog(tag dialog_tag, dialog_item_hit_proc item_hit, dialog_click_filter_proc click_filter,
                   i16 frame_limit, u32 creation_flags);
void delete_dialog(dialog *window);
uintptr_t default_control_proc(i16 message, dialog *window, i16 item, void *data);

void show_dialog(dialog *window, bool shown);
void bring_dialog_to_front(dialog *window);
void set_dialog_rectangle(dialog *window, const rectangle *bounds);
void get_dialog_rectangle(const dialog *window, rectangle *bounds);
void set_dialog_background(dialog *window, i16 collection, i16 sequence);
// The 'jpeg' picture as the background, scaled as the dialog's flags say; a
// picture that cannot be read leaves no background picture.
void set_dialog_background_picture(dialog *window, tag picture);
void set_dialog_background_color(dialog *window, const rgb_color *color);
// The dialog's own background picture as it is drawn behind the items, made
// now; NULL when the dialog draws a collection's frame in place or has no
// picture. A screen may paint into it (a frame behind a field); what it
// paints lasts until the background is set again.
bitmap *get_dialog_background_bitmap(dialog *window);
void set_dialog_fade(dialog *window, float fade_time, float maximum_opacity);
// Fades a shown dialog out over its fade time; it stays drawn until its opacity
// reaches 0, and showing it again fades it back in from there.
void fade_out_dialog(dialog *window);
void get_interface_color(rgb_color *color, i16 index);

void add_dialog_item(dialog *window, u32 type, i16 id, const rectangle *bounds, const char *creation_text);
dialog_item *find_dialog_item(dialog *window, i16 id);
dialog_item *get_nth_dialog_item(dialog *window, i16 n);
i16 get_dialog_item_index(dialog *window, i16 id);
i16 count_dialog_items(const dialog *window);
uintptr_t get_dialog_item_data(dialog *window, i16 id);
void set_dialog_item_user_value(dialog *window, i16 id, u32 value);
u32 get_dialog_item_user_value(dialog *window, i16 id);
void set_dialog_item_rectangle(dialog *window, i16 id, const rectangle *bounds);
bool get_dialog_item_rectangle(dialog *window, i16 id, rectangle *bounds);
void set_dialog_item_shortcut(dialog *window, i16 id, i16 character, i16 action_bit);
bool is_dialog_item_enabled(dialog *window, i16 id);
bool is_dialog_item_visible(dialog *window, i16 id);
void set_dialog_item_enabled(dialog *window, i16 id, bool on);
void set_dialog_item_visible(dialog *window, i16 id, bool on);
void redraw_dialog_item(dialog *window, i16 id);
void delete_dialog_items_above(dialog *window, i16 id);
void delete_dialog_items(dialog *window);

void invalidate_dialog(dialog *window);
void invalidate_all_dialogs();
void invalidate_dialog_rectangle(dialog *window, const rectangle *area);

void set_dialog_focus(dialog *window, i16 id);
i16 get_dialog_focus(const dialog *window);
bool focus_next_dialog_item(dialog *window, bool forward);
void set_dialog_default_item(dialog *window, i16 id);
void set_dialog_cancel_item(dialog *window, i16 id);

bool click_dialog_item(dialog *window, const action_queue_record *event, i16 id);
// While a dialog fades no item takes an event; the last click or key of the
// fade is kept and offered ahead of the first record after it.
bool dispatch_dialog_event(action_queue_record *record);
// Forgets a click or key kept through a fade (input flushed).
void drop_held_dialog_event();
i16 run_modal_dialog(dialog *window);
i16 run_dialogs_modally();
void wait_for_dialog_animations();

void idle_dialogs();
void update_dialog_animations();
bool dialogs_are_animating();
void clear_dialogs_animating();
// Whether the dialogs changed what the screen shows since the last call: one
// fades, has something dirty or marked to draw, or was shown, hidden,
// deleted or brought to the front.
bool dialogs_want_frame();

void draw_dialog(bitmap *target, dialog *window);
void redraw_dirty_dialogs();
bool get_dirty_dialogs_rectangle(rectangle *area, bool *reported);
struct dialog_bitmap_iterator {
    dialog *next;  // none to start
    bool started;
    dialog *window;
    i16 left, top;
    bitmap *offscreen;
};
bool get_next_dialog_bitmap(dialog_bitmap_iterator *iterator);
// Every shown dialog's surface drawn over the frame, bottom first.
void draw_dialog_bitmaps();

// The dialogs in list order, for the OpenGL side and tests.
dialog *get_first_dialog();

// Design units of 1600 x 1200 to the screen, in integers: floor for the top
// and left, ceiling for the bottom and right.
void scale_rectangle_to_screen(rectangle *r);
void scale_point_to_screen(point2d *p);
// r × numerator / denominator per axis, the same rounding.
void scale_rectangle(rectangle *r, i32 x_numerator, i32 x_denominator, i32 y_numerator, i32 y_denominator);
void get_screen_scale_factors(float *x, float *y);

// The game frame counter the fades run on.
u32 get_dialog_frame_counter();
// Test seam: when set, the frame counter the fades read.
extern u32 (*dialog_frame_counter_source)();
// Test seam: one pass of the shell loop, as modal runs make it.
extern i32 (*dialog_shell_iterate)();
// For a dialog that cannot be drawn: its dirty state and marks are dropped
// and its fade is no longer held.
void clear_dialogs_dirty_state_without_drawing(dialog *window);

// Clears the module's state (tests and start-up); open dialogs are freed.
void dispose_all_dialogs();
