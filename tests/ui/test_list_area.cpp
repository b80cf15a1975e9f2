// The list area: where each cell lies and what it covers, the colours of the two kinds
// plain and highlighted on both adapters, and names of any bytes shown as glyphs.
#include <gtest/gtest.h>

#include <string>

#include "platform/bios.h"
#include "support/test_machine.h"
#include "ui/list_area.h"
#include "ui/status_screen.h"

namespace {

struct ListColours {
    const char* name;
    VideoKind video;
    // "plain" is the colour of kind 2, "other" that of kinds 0 and 1; the second pair holds the
    // same two when highlighted.
    uint8_t plain, other, plain_highlighted, other_highlighted;
};
void PrintTo(const ListColours& c, std::ostream* os) { *os << c.name; }

const ListColours LIST_COLOURS[] = {
    {"colour", VideoKind::color, 0x07, 0x09, 0x70, 0x71},
    {"mono", VideoKind::mono, 0x07, 0x01, 0x0F, 0x09},
};

class ListArea : public testing::TestWithParam<ListColours> {
protected:
    void SetUp() override {
        MachineConfig config = test_machine_config();
        config.video = GetParam().video;
        std::string error;
        ASSERT_TRUE(power_on_for_test(config, error, TestMemory::none)) << error;
        init_screen();
    }

    // The 12 attributes of a cell, when they are all the same; -1 otherwise.
    static int cell_attribute(int row, int column) {
        // Cell row 0 is screen row 5, and columns are 13 apart: 12 for the cell and one for the
        // gap. Cell (17, 5), the last one, lies on screen row 22, columns 65 to 76.
        int screen_row = 5 + row, first = 13 * column;
        uint8_t a = screen_attr(screen_row, first);
        for (int c = first; c < first + 12; ++c)
            if (screen_attr(screen_row, c) != a) return -1;
        // An attribute is 0 to 255, so it can't be mistaken for the -1 of a mixed cell.
        return a;
    }
    // Returns all 12 characters, so expected texts must be padded with blanks.
    static std::string cell_text(int row, int column) {
        std::string text;
        for (int c = 13 * column; c < 13 * column + 12; ++c) text += char(screen_char(5 + row, c));
        return text;
    }
};

TEST_P(ListArea, ClearCoversRows5To22Only) {
    const ListColours& lc = GetParam();
    // Taken before the clear, because the rows bordering the area are compared with their own
    // earlier colours.
    uint8_t above = screen_attr(4, 0), below = screen_attr(23, 0);
    clear_list_area();
    for (int row = 0; row < 25; ++row) {
        // 18 screen rows, which matches cell rows 0 to 17.
        bool inside = row >= 5 && row <= 22;
        for (int c = 0; c < 80; ++c) {
            if (!inside) continue;
            ASSERT_EQ(screen_char(row, c), ' ') << row << "," << c;
            ASSERT_EQ(screen_attr(row, c), lc.plain) << row << "," << c;
        }
    }
    EXPECT_EQ(screen_attr(4, 0), above);
    EXPECT_EQ(screen_attr(23, 0), below);
    // init_screen left this letter just below the area; a clear running one row too far would
    // blank it.
    EXPECT_EQ(screen_char(23, 0), 'P');
}

// Covers the corner cells, a name that is cut, short names that are padded, and all three kinds.
TEST_P(ListArea, CellsAtTheirPlacesTwelveWideTheGapUntouched) {
    const ListColours& lc = GetParam();
    clear_list_area();
    struct Cell {
        const char* text;
        uint8_t kind;
        int row, column;
        const char* shown;
    };
    // "A_NAME_TOO_LONG" has 15 characters and loses its last three; shorter names are filled up to
    // 12 with blanks.
    const Cell cells[] = {
        {"SONG.MOD", 2, 0, 0, "SONG.MOD    "},
        {"..", 1, 17, 5, "..          "},
        {"A_NAME_TOO_LONG", 2, 9, 3, "A_NAME_TOO_L"},
        {"C:", 0, 4, 1, "C:          "},
        {" ", 2, 5, 4, "            "},
    };
    // Fill each gap column with a mark that no cell may overwrite.
    for (int row = 5; row <= 22; ++row)
        for (int gap = 12; gap < 80; gap += 13) write_cell_text(row, gap, 1, "|");
    // All cells are drawn before the first check, so damage done by a later cell to an earlier one
    // or to a gap mark is seen too.
    for (const Cell& c : cells) draw_list_cell(c.text, c.kind, c.row, c.column);
    for (const Cell& c : cells) {
        EXPECT_EQ(cell_text(c.row, c.column), c.shown) << c.text;
        EXPECT_EQ(cell_attribute(c.row, c.column), c.kind == 2 ? lc.plain : lc.other) << c.text;
    }
    for (int row = 5; row <= 22; ++row)
        for (int gap = 12; gap < 80; gap += 13) {
            EXPECT_EQ(screen_char(row, gap), '|') << row << "," << gap;
            // The gap keeps the colour from clear_list_area, so neither the marks nor the cells'
            // colours reached it.
            EXPECT_EQ(screen_attr(row, gap), lc.plain) << row << "," << gap;
        }
    // Columns 78 and 79 lie beyond the last cell.
    EXPECT_EQ(screen_char(22, 78), ' ');
}

// Highlighting is given only a place, not a kind, yet each cell must take the highlight of its own
// kind and get its own colour back. On mono, kind 2 goes from 0x07 to 0x0F and back, the others
// from 0x01 to 0x09 and back.
TEST_P(ListArea, HighlightAndBackRestoreBothKinds) {
    const ListColours& lc = GetParam();
    clear_list_area();
    draw_list_cell("FILE.S3M", 2, 3, 2);
    draw_list_cell("MUSIC", 1, 4, 2);
    draw_list_cell("A:", 0, 5, 2);
    highlight_cell(3, 2);
    highlight_cell(4, 2);
    highlight_cell(5, 2);
    EXPECT_EQ(cell_attribute(3, 2), lc.plain_highlighted);
    EXPECT_EQ(cell_attribute(4, 2), lc.other_highlighted);
    EXPECT_EQ(cell_attribute(5, 2), lc.other_highlighted);
    EXPECT_EQ(cell_attribute(2, 2), lc.plain);  // neighbours stay
    EXPECT_EQ(cell_attribute(3, 1), lc.plain);
    unhighlight_cell(3, 2);
    unhighlight_cell(4, 2);
    unhighlight_cell(5, 2);
    EXPECT_EQ(cell_attribute(3, 2), lc.plain);
    EXPECT_EQ(cell_attribute(4, 2), lc.other);
    EXPECT_EQ(cell_attribute(5, 2), lc.other);
    // The text must survive both colour changes.
    EXPECT_EQ(cell_text(4, 2), "MUSIC       ");
}

TEST_P(ListArea, NamesOfAnyBytesShowAsGlyphs) {
    clear_list_area();
    // Ten bytes, fewer than the cell's 12, so none is cut; 0x7F is byte 9 and therefore lands in
    // column 9.
    draw_list_cell("\x1b]0;x\x07\x0a\x9b\xe9\x7f", 2, 0, 0);
    EXPECT_EQ(screen_char(5, 0), 0x1B);
    EXPECT_EQ(screen_char(5, 9), 0x7F);
    std::string shown = screen_row_utf8(5);
    for (size_t i = 0; i < shown.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up compare as large values and pass the check for
        // control codes.
        unsigned char b = uint8_t(shown[i]);
        EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << i;
        if (b == 0xC2 && i + 1 < shown.size()) {
            EXPECT_GE(uint8_t(shown[i + 1]), 0xA0) << "byte " << i;
        }
    }
}

// Runs each of the four tests once per adapter; SetUp reads the adapter from the same parameter as
// the expected colours.
INSTANTIATE_TEST_SUITE_P(Adapters, ListArea, testing::ValuesIn(LIST_COLOURS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
