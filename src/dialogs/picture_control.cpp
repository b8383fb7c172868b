/*
 * Draws a dialog item as a caller's bitmap, a frame of a collection sequence or a colour fill,
 * with an optional caption on top. Its state sits in a picture_record that the create message
 * allocates and the destroy message frees; the setters find it through the dialog item. A
 * cross-fade spans several calls: set_picture_item_flags notes the frame counter and turns on idle
 * messages, an idle message redraws the item, and draw_picture works out the blend and ends the
 * fade. The frame must therefore be set before the cross-fade flag.
 */
#include "dialogs/picture_control.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstring>

namespace {

constexpr u32 PLACE_BY_ORIGIN = 0x10;
// One past the fade's length: at elapsed 30 the new frame is still blended, by then fully opaque.
constexpr u32 FADE_DONE = PICTURE_FADE_FRAMES + 1;
constexpr i64 NOT_DRAWN = 65536;

// The procedure is checked before the cast because other controls keep other data behind the same
// pointer.
picture_record *picture_of(dialog_item *item)
{
    if (!item || !item->data || item->procedure != picture_control_proc) return nullptr;
    picture_record *record = reinterpret_cast<picture_record *>(item->data);
    return record->magic == PICTURE_MAGIC ? record : nullptr;
}

picture_record *find_picture(dialog *window, i16 id)
{
    return picture_of(find_dialog_item(window, id));
}

void drop_bitmap(picture_record *record)
{
    if (record->picture) dispose_pointer(record->picture);
    if (record->shading_table) dispose_pointer(record->shading_table);
    // Cleared after disposal so that a later drop cannot free the same memory twice.
    record->picture = nullptr;
    record->shading_table = nullptr;
}

void end_fade(dialog_item *item, picture_record *record)
{
    record->fading = 0;
    record->fade_start = 0;
    // Left set, this flag would keep the item being redrawn after the fade is over.
    item->flags &= u16(~ITEM_WANTS_IDLE);
}

void draw_frame(bitmap *target, dialog_item *item, picture_record *record, i16 frame, u32 placement, u16 translucency)
{
    rectangle area = item->bounds;
    draw_sequence_frame(target, record->collection, record->sequence, NONE, frame, &area, &item->bounds,
                        record->colors_set ? record->colors : nullptr, translucency, 0, u16(placement), 0);
}

void draw_picture(bitmap *target, dialog_item *item, picture_record *record)
{
    // A bitmap takes precedence over the sequence, so collection and frame are not looked at while
    // one is held.
    if (record->picture) {
        point2d at = {item->bounds.left, item->bounds.top};
        draw_bitmap(target, &at, record->picture, &item->bounds, record->shading_table, record->translucency,
                    get_transparency_table(0));
    } else if (record->sequence == NONE) {
        if (record->fill)
            fill_bitmap_rectangle(target, &record->fill_color, &item->bounds, &item->bounds, record->translucency, nullptr);
    } else {
        // Held in 32 bits: at the fade's first frame the new frame is fully
        // transparent, which a u16 cannot say.
        i64 translucency = record->translucency;
        if (record->fading && record->frame != 0) {
            u32 elapsed = get_dialog_frame_counter() - record->fade_start;
            if (elapsed < FADE_DONE) {
                draw_frame(target, item, record, i16(record->frame - 1), record->placement, record->translucency);
                // The old frame lies underneath. At elapsed 0 this gives 65536 and the new frame
                // is left out; at 15 it gives 32768, half see-through; at 30 it gives 0, opaque.
                translucency = NOT_DRAWN - (i64(elapsed) << 16) / PICTURE_FADE_FRAMES;
                if (translucency < 0) translucency = 0;
            } else {
                end_fade(item, record);
            }
        }
        // Cast to u16, 65536 would become 0 and draw the new frame opaque, so that value has to be
        // skipped here.
        if (translucency < NOT_DRAWN)
            draw_frame(target, item, record, record->frame, record->placement | 0x40, u16(translucency));
    }
    if (record->caption)
        draw_text(target, nullptr, &item->bounds, &item->bounds, record->caption_font, i32(std::strlen(record->caption)),
                  &record->caption_color, record->caption, u16(record->caption_justification), record->translucency);
}

}  // namespace

uintptr_t picture_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    // On destroy the record is reached through data, not through the item.
    dialog_item *item = message == control_message_destroy ? nullptr : find_dialog_item(window, id);
    switch (message) {
    case control_message_create: {
        picture_record *record = static_cast<picture_record *>(allocate_pointer(sizeof(picture_record)));
        if (!record) return 0;
        std::memset(record, 0, sizeof(picture_record));
        record->magic = PICTURE_MAGIC;
        // A sequence of NONE sends draw_picture to the fill branch; with fill and caption still
        // zero, a new control draws nothing.
        record->collection = record->sequence = NONE;
        record->placement = PLACE_BY_ORIGIN;
        return uintptr_t(record);
    }
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            picture_record *record = reinterpret_cast<picture_record *>(*private_data);
            // What the record points to goes first, since its pointers are lost with it.
            drop_bitmap(record);
            if (record->caption) dispose_pointer(record->caption);
            dispose_pointer(record);
            *private_data = 0;
        }
        return 0;
    }
    case control_message_key:
    case control_message_focus: {
        picture_record *record = picture_of(item);
        return record ? record->parameter : 0;
    }
    case control_message_draw: {
        picture_record *record = picture_of(item);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (!record || !draw || !draw->target) return 0;
        draw_picture(draw->target, item, record);
        return 0;
    }
    case control_message_idle:
        if (picture_of(item)) redraw_dialog_item(window, id);
        return 0;
    default:
        return default_control_proc(message, window, id, data);
    }
}

void set_picture_item_sequence(dialog *window, i16 item, i16 collection, i16 sequence, i16 frame)
{
    picture_record *record = find_picture(window, item);
    if (!record) return;
    // A bitmap left in place would hide the sequence.
    drop_bitmap(record);
    record->collection = collection;
    record->sequence = sequence;
    record->frame = frame;
    redraw_dialog_item(window, item);
}

void set_picture_item_bitmap(dialog *window, i16 item, bitmap *picture)
{
    picture_record *record = find_picture(window, item);
    if (!record) return;
    // Dropping an unchanged pointer would free the very bitmap the item is to keep. No redraw is
    // requested here; a new bitmap shows at the item's next draw.
    if (record->picture != picture) {
        drop_bitmap(record);
        record->picture = picture;
    }
}

void set_picture_item_colors(dialog *window, i16 item, const void *colors)
{
    picture_record *record = find_picture(window, item);
    if (!record) return;
    record->colors_set = colors ? 1 : 0;
    // Copied, so the caller's 16 bytes need not outlive the call.
    if (colors) std::memcpy(record->colors, colors, sizeof(record->colors));
    redraw_dialog_item(window, item);
}

void set_picture_item_flags(dialog *window, i16 item, u32 flags)
{
    dialog_item *found = find_dialog_item(window, item);
    picture_record *record = picture_of(found);
    if (!record) return;
    record->placement = flags;
    // Frame 0 has no frame before it to fade from, so it appears at once.
    if ((flags & PICTURE_CROSS_FADE) && record->frame != 0) {
        record->fade_start = get_dialog_frame_counter();
        record->fading = 1;
        found->flags |= ITEM_WANTS_IDLE;
    }
    redraw_dialog_item(window, item);
}

void set_picture_item_translucency(dialog *window, i16 item, u16 translucency)
{
    picture_record *record = find_picture(window, item);
    if (!record) return;
    record->translucency = translucency;
    redraw_dialog_item(window, item);
}

void set_picture_item_parameter(dialog *window, i16 item, u32 parameter)
{
    if (picture_record *record = find_picture(window, item)) record->parameter = parameter;
}
