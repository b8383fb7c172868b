/*
 * Drives an icon pop-up by calling its control procedure with made-up pointer records, then reads
 * back its grid, highlight and selection. The fixture writes a small picture to disk, builds two
 * collections from it, mounts them and opens a dialog with one pop-up item. Tests give the item a
 * picture first, because its frames, columns and entries come from the sequence chosen there. A
 * press and its release are separate calls, and the pop-up keeps its open state between them.
 */
#include "dialogs/popup_menus.h"

#include "dialogs/dialogs.h"
#include "foundation/system.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "render/screen.h"
#include "support/dialog_fixture.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr i16 ICONS = 1;
constexpr i32 CELL = 10;

// A collection whose sequences 0 and 1 have 10 and 70 frames of 10 x 10.
kit_tag icon_collection(const std::filesystem::path &folder, tag code, const std::string &name)
{
    {
        // The inner block closes the stream, so the picture is written out before the builder
        // reads it by name.
        std::ofstream out(folder / "cell.pgm");
        out << "P2\n" << CELL << " " << CELL << "\n255\n";
        for (i32 i = 0; i < CELL * CELL; i++) out << "1\n";
    }
    std::string text = "color 0 0 0\ncolor 65535 0 0\nbitmap \"cell\" \"cell.pgm\"\n"
                       "instance origin 0 0 key_point 0 0 bitmap 0\n";
    for (i32 frames : {10, 70, 1, 1, 1, 1, 1, 1}) {
        text += "sequence \"s\" ticks_per_frame 1\n";
        for (i32 f = 0; f < frames; f++) text += "frame 0\n";
    }
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(text, folder.string(), &data, &problem)) << problem;
    return make_kit_tag('.256', name, data, code, 4);
}

i32 refused_frame = 3;
bool available(i16 frame) { return frame != refused_frame; }

class IconPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        art = std::filesystem::temp_directory_path() / ("kest-icons-" + std::to_string(getpid()));
        std::filesystem::create_directories(art);
        // The item is 14 pixels square, one 10-pixel cell with 2 pixels on each side. It sits near
        // the bottom right corner of the dialog, so an open grid has no room below or to the
        // right.
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('icnt', "rectangle top 0 left 0 bottom 100 right 100\n"
                                    "item 'ipop' id 1 top 80 left 80 bottom 94 right 94\n"),
            icon_collection(art, 'baie', "interface"), icon_collection(art, 'icon', "icons")});
        ASSERT_TRUE(fixture->mounted);
        window = new_dialog('icnt', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
        collection = get_collection('icon');
        ASSERT_NE(collection, NONE);
        rectangle view;
        get_screen_view_rectangle(&view);
        origin_x = i16(view.left + window->bounds.left);
        origin_y = i16(view.top + window->bounds.top);
    }
    void TearDown() override
    {
        // A failed assertion in SetUp still leads here, so window may be null. The dialog goes
        // before the fixture that mounted its tags, and the error code form of remove_all reports
        // a failed delete without throwing.
        if (window) delete_dialog(window);
        fixture.reset();
        std::error_code ignored;
        std::filesystem::remove_all(art, ignored);
    }
    // Coordinates are local to the dialog: 85, 85 lies inside the closed item at 80 to 94. The
    // result is 1 when the call changed the selection and 0 otherwise; held false stands for the
    // release.
    uintptr_t pointer(i32 x, i32 y, bool held)
    {
        action_queue_record record = make_input(0, 0, NO_KEY_CODE, -1, {});
        record.cursor_x = i16(x);
        record.cursor_y = i16(y);
        if (held) set_action_bit(&record, primary_button);
        const action_queue_record *event = &record;
        return icon_popup_control_proc(control_message_click, window, ICONS, &event);
    }
    // The centre of a cell of the open grid.
    void cell_centre(i32 cell, i32 *x, i32 *y)
    {
        // Read afresh on each call, since opening moves the item. Cells are 12 pixels apart after
        // a 2-pixel margin: with 4 columns, cell 5 is column 1 of row 1, so its centre is 19
        // pixels right of and below the grid's corner.
        rectangle grid;
        get_dialog_item_rectangle(window, ICONS, &grid);
        icon_popup *popup = get_icon_popup(window, ICONS);
        *x = grid.left + 2 + (cell % popup->columns) * (CELL + 2) + CELL / 2;
        *y = grid.top + 2 + (cell / popup->columns) * (CELL + 2) + CELL / 2;
    }
    std::filesystem::path art;
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
    i16 collection = NONE;
    i16 origin_x = 0, origin_y = 0;
};

TEST_F(IconPopupTest, ColumnsFollowTheFrameCountAndEmptySequencesAreRefused)
{
    struct {
        i16 sequence;
        i32 frames, columns, rows;
    } cases[] = {{0, 10, 4, 3}, {1, 70, 8, 9}};
    // Ten frames in 4 columns need 3 rows (4 + 4 + 2); 70 frames in 8 columns need 9, the last
    // holding 6. Sequence 1 stays in place for the checks after the loop.
    for (const auto &c : cases) {
        ASSERT_TRUE(set_icon_popup_picture(window, ICONS, collection, c.sequence, NONE, 0, 0));
        icon_popup *popup = get_icon_popup(window, ICONS);
        EXPECT_EQ(get_icon_popup_frame_count(window, ICONS), c.frames);
        EXPECT_EQ(popup->columns, c.columns);
        EXPECT_EQ(popup->rows, c.rows);
    }
    set_icon_popup_rows(window, ICONS, 4);
    EXPECT_EQ(get_icon_popup(window, ICONS)->rows, 4);
    // Columns are held between 1 and 8, so 0 becomes 1 and 40 becomes 8.
    set_icon_popup_columns(window, ICONS, 0);
    EXPECT_EQ(get_icon_popup(window, ICONS)->columns, 1);
    set_icon_popup_columns(window, ICONS, 40);
    EXPECT_EQ(get_icon_popup(window, ICONS)->columns, 8);
    // No frames: refused, the old picture kept.
    EXPECT_FALSE(set_icon_popup_picture(window, ICONS, NONE, 0, NONE, 0, 0));
    EXPECT_EQ(get_icon_popup_frame_count(window, ICONS), 70);
}

TEST_F(IconPopupTest, RefusedFramesAreNeverHighlightedAndOnlyAChangeReportsOne)
{
    ASSERT_TRUE(set_icon_popup_picture(window, ICONS, collection, 0, NONE, 0, 0));
    set_icon_popup_available_proc(window, ICONS, available);
    EXPECT_EQ(get_icon_popup_selection(window, ICONS), 0);
    // Opening moves the grid up and left inside the dialog.
    EXPECT_EQ(pointer(85, 85, true), 0u);
    // Four columns reach 48 pixels from the grid's left edge and three rows reach 36 from its top,
    // so from 80, 80 the cells would end at 128 and 116, past the dialog's 100.
    rectangle grid;
    get_dialog_item_rectangle(window, ICONS, &grid);
    EXPECT_LE(grid.right, 100);
    EXPECT_LE(grid.bottom, 100);
    icon_popup *popup = get_icon_popup(window, ICONS);
    ASSERT_TRUE(popup->open);
    i32 x, y;
    cell_centre(5, &x, &y);
    pointer(x, y, true);
    EXPECT_EQ(popup->highlighted, 5);
    cell_centre(3, &x, &y);  // frame 3 is refused: the highlight stays
    pointer(x, y, true);
    EXPECT_EQ(popup->highlighted, 5);
    // The release is still over refused cell 3: the highlight decides what is chosen, not the cell
    // under the pointer.
    EXPECT_EQ(pointer(x, y, false), 1u);  // frame 5 chosen
    EXPECT_EQ(get_icon_popup_selection(window, ICONS), 5);
    EXPECT_FALSE(popup->open);

    // The selection now shows first; choosing it again changes nothing.
    pointer(85, 85, true);
    cell_centre(0, &x, &y);
    pointer(x, y, true);
    EXPECT_EQ(pointer(x, y, false), 0u);
    EXPECT_EQ(get_icon_popup_selection(window, ICONS), 5);
    // A release with nothing highlighted (outside) keeps the selection.
    pointer(85, 85, true);
    // Leaving the grid clears the highlight, while crossing a refused cell keeps it.
    pointer(-50, -50, true);
    EXPECT_EQ(pointer(-50, -50, false), 0u);
    EXPECT_EQ(get_icon_popup_selection(window, ICONS), 5);
}

TEST_F(IconPopupTest, DisablingKeepsTheSelectedFrameAndIgnoresFramesOutsideTheSequence)
{
    ASSERT_TRUE(set_icon_popup_picture(window, ICONS, collection, 0, NONE, 0, 0));
    select_icon_popup_frame(window, ICONS, 6);
    // Ignored because frame 6 is selected; otherwise the selection would name a frame no longer
    // among the entries.
    set_icon_popup_frame_enabled(window, ICONS, 6, false);
    EXPECT_EQ(get_icon_popup_selection(window, ICONS), 6);
    set_icon_popup_frame_enabled(window, ICONS, 2, false);
    set_icon_popup_frame_enabled(window, ICONS, 4, false);
    icon_popup *popup = get_icon_popup(window, ICONS);
    EXPECT_EQ(std::vector<i16>(popup->entries, popup->entries + popup->entry_count),
              (std::vector<i16>{0, 1, 3, 5, 6, 7, 8, 9}));
    // Removing 2 and 4 moves frame 6 from position 6 to position 4, yet the selection still reads
    // 6: it follows the frame, not the position.
    EXPECT_EQ(get_icon_popup_selection(window, ICONS), 6);
    // Frame 4 goes back between 3 and 5, not at the end, and enabling it again adds no second
    // entry.
    set_icon_popup_frame_enabled(window, ICONS, 4, true);
    set_icon_popup_frame_enabled(window, ICONS, 4, true);
    for (i32 outside : {-1, 10, 5000}) set_icon_popup_frame_enabled(window, ICONS, outside, true);
    select_icon_popup_frame(window, ICONS, 2);  // not an entry: nothing changes
    EXPECT_EQ(std::vector<i16>(popup->entries, popup->entries + popup->entry_count),
              (std::vector<i16>{0, 1, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(get_icon_popup_selection(window, ICONS), 6);
}

}  // namespace
