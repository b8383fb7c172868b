#include "dialogs/simple_controls.h"

#include "dialogs/dialogs.h"
#include "dialogs/rectangles.h"
#include "foundation/system.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct report_text {
    rectangle area;
    i16 font;
    u16 red;  // tells the three colours apart
    std::string text;
    u16 flags;
};
std::vector<report_text> report_texts;

void record_report_text(const rectangle *area, i16 font, const rgb_color *color, const char *text, u16 flags)
{
    report_texts.push_back({*area, font, color->red, text, flags});
}

// Fills the block with the strings one after another, each with its 0.
report_statistics make_report(u16 mask, std::initializer_list<i16> rows, std::initializer_list<const char *> texts)
{
    report_statistics report = {};
    report.section_mask = mask;
    i32 section = 0;
    for (i16 count : rows) report.rows[section++] = count;
    i32 offset = 0;
    for (const char *text : texts) {
        std::size_t length = std::strlen(text) + 1;
        std::memcpy(report.strings + offset, text, length);
        offset += i32(length);
    }
    return report;
}

// A 'repo' item at (40, 20) on a 1280 x 960 screen: layout units are doubled.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        report_texts.clear();
        report_text_seam = record_report_text;
        fixture = std::make_unique<dialog_fixture>(
            std::vector<kit_tag>{make_dialog_tag('rept', "rectangle top 0 left 0 bottom 900 right 700\n"
                                                         "item 'repo' id 1 top 40 left 20 bottom 900 right 700\n")},
            1280, 960);
        ASSERT_TRUE(fixture->mounted);
        window = new_dialog('rept', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
        record = reinterpret_cast<report_record *>(get_control_data(window, 1));
        ASSERT_NE(record, nullptr);
        rgb_color title = {1, 0, 0, 0}, first = {2, 0, 0, 0}, others = {3, 0, 0, 0};
        set_report_colors(window, 1, &title, &first, &others);
    }
    void TearDown() override
    {
        set_report_statistics(nullptr);
        report_text_seam = nullptr;
        fixture.reset();
    }
    void draw(const report_statistics &report)
    {
        report_texts.clear();
        set_report_statistics(&report);
        bitmap *target = new_bitmap(700, 900, 1400, PIXEL_FORMAT_1555, 0);
        invalidate_dialog(window);
        draw_dialog(target, window);
        dispose_pointer(target);
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
    report_record *record = nullptr;
};

TEST_F(ReportTest, CreationStampsTheRecordAndColorsKeepWhatIsNotGiven)
{
    EXPECT_EQ(record->signature, REPORT_SIGNATURE);
    rgb_color changed = {9, 0, 0, 0};
    set_report_colors(window, 1, nullptr, &changed, nullptr);
    EXPECT_EQ(record->title_color.red, 1);
    EXPECT_EQ(record->first_row_color.red, 9);
    EXPECT_EQ(record->other_rows_color.red, 3);
}

TEST_F(ReportTest, TwoSectionsLaidOutInBoxesWithTheirColumns)
{
    // Sections 1 (four columns) and 3 (two columns); section 2's row count is
    // ignored as its mask bit is clear.
    report_statistics report = make_report(0x0A, {0, 2, 7, 1},
        {"Kills", "a", "b", "c", "d", "e", "f", "g", "h", "Losses", "x", "y", "left over"});
    draw(report);
    const i16 top = 40, left = 20;
    // Layout (top, left, bottom, right) at 640 x 480, scaled by 2.
    struct expected {
        i32 top, left, bottom, right;
        i16 font;
        u16 red;
        const char *text;
        u16 flags;
    } const cases[] = {
        {0, 0, 25, 330, 3, 1, "Kills", 0x20},
        {25, 0, 39, 150, 0, 2, "a", 0x20},
        {25, 150, 39, 200, 0, 2, "b", 0x24},
        {25, 200, 39, 250, 0, 2, "c", 0x24},
        {25, 250, 39, 330, 0, 2, "d", 0x24},
        {39, 0, 53, 150, 0, 3, "e", 0x20},
        {39, 150, 53, 200, 0, 3, "f", 0x24},
        {39, 200, 53, 250, 0, 3, "g", 0x24},
        {39, 250, 53, 330, 0, 3, "h", 0x24},
        // The second box: 10 below the first (25 + 2 x 14 high).
        {63, 0, 88, 330, 3, 1, "Losses", 0x20},
        {88, 0, 102, 150, 0, 2, "x", 0x20},
        {88, 150, 102, 200, 0, 2, "y", 0x24},
    };
    ASSERT_EQ(report_texts.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const expected &e = cases[i];
        const report_text &got = report_texts[i];
        SCOPED_TRACE(e.text);
        EXPECT_EQ(got.text, e.text);
        EXPECT_EQ(got.area.top, top + 2 * e.top);
        EXPECT_EQ(got.area.left, left + 2 * e.left);
        EXPECT_EQ(got.area.bottom, top + 2 * e.bottom);
        EXPECT_EQ(got.area.right, left + 2 * e.right);
        EXPECT_EQ(got.font, e.font);
        EXPECT_EQ(got.red, e.red);
        EXPECT_EQ(got.flags, e.flags);
    }
}

TEST_F(ReportTest, TitleOnlySectionsTakeNoCellsButKeepTheirHeight)
{
    report_statistics report = make_report(0x11, {3, 0, 0, 0, 1}, {"first", "second"});
    draw(report);
    ASSERT_EQ(report_texts.size(), 2u);
    EXPECT_EQ(report_texts[1].text, "second");
    EXPECT_EQ(report_texts[1].area.top, 40 + 2 * (25 + 3 * 14 + 10));
}

TEST_F(ReportTest, DrawingStopsAtTheBlocksEnd)
{
    // A huge row count over a mostly empty block: the rest are empty strings,
    // drawn only while they start inside the item (860 pixels: 29 rows of 4).
    report_statistics many = make_report(0x02, {0, 30000}, {"title", "a", "b"});
    draw(many);
    ASSERT_EQ(report_texts.size(), 1u + 29 * 4);
    EXPECT_EQ(report_texts[2].text, "b");
    EXPECT_EQ(report_texts[3].text, "");
    for (const report_text &text : report_texts) EXPECT_LT(text.area.top, 900);
    // Section 0's box (35 high) pushes section 1 down to 27 visible rows; the
    // later sections start below the item.
    draw(make_report(0x3F, {0, 40, 40}, {"big"}));
    EXPECT_EQ(report_texts.size(), 2u + 27 * 4);

    // Negative counts are no rows.

    report_statistics negative = make_report(0x06, {0, -4, 1}, {"one", "two", "p", "q", "r"});
    draw(negative);
    ASSERT_EQ(report_texts.size(), 5u);
    EXPECT_EQ(report_texts[1].area.top, 40 + 2 * (25 + 10));

    // The block's last string has no 0 inside the block: it is never read.
    report_statistics unterminated = make_report(0x01, {}, {});
    std::memset(unterminated.strings, 'z', sizeof(unterminated.strings));
    draw(unterminated);
    EXPECT_TRUE(report_texts.empty());

    report_statistics tail = make_report(0x03, {0, 1}, {"t"});
    std::memset(tail.strings + 2, 'z', sizeof(tail.strings) - 2);
    draw(tail);
    ASSERT_EQ(report_texts.size(), 1u);
    EXPECT_EQ(report_texts[0].text, "t");

    // A last string whose 0 is the block's last byte is drawn.
    report_statistics full = make_report(0x01, {}, {});
    std::memset(full.strings, 'w', sizeof(full.strings) - 1);
    draw(full);
    ASSERT_EQ(report_texts.size(), 1u);
    EXPECT_EQ(report_texts[0].text.size(), std::size_t(REPORT_STRINGS_SIZE - 1));

    set_report_statistics(nullptr);
    report_texts.clear();
    invalidate_dialog(window);
    bitmap *target = new_bitmap(700, 900, 1400, PIXEL_FORMAT_1555, 0);
    draw_dialog(target, window);
    dispose_pointer(target);
    EXPECT_TRUE(report_texts.empty());
}

}  // namespace
