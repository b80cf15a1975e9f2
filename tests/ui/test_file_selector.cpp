// The file selector on real temporary directory trees: what it lists and in which
// order, the grid and its scrolling under every movement key, Enter on directories and
// files, the path handed back, host names that do not fit a cell or are not text, the
// three failures, and directories that vanish under it. Keys are typed by a keyboard
// hook that also records the selection and the list area each time the selector waits.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "settings/option_settings.h"
#include "support/test_machine.h"
#include "ui/file_selector.h"
#include "ui/keyboard.h"
#include "ui/line_input.h"
#include "ui/status_screen.h"

namespace {

namespace fs = std::filesystem;

// The selection as the selector left it when it next waited for a key.
struct Seen {
    // Row and column are grid positions counted from 0: the row is the line inside the list, 0 to
    // 17, and the column counts from the start of the whole grid, not of the visible part.
    int row;
    int column;
    // The grid column drawn at the left edge. Six columns fit at 13 screen columns each, so with 3
    // here the screen shows grid columns 3 to 8.
    int first_visible;
    std::array<std::string, LIST_ROWS> list_rows;  // characters of rows 5 to 22
    // One attribute byte for each screen column, kept as char; cast back to uint8_t before
    // comparing with a palette attribute, since char may be signed.
    std::array<std::string, LIST_ROWS> list_attrs;
};

// The script for one run and what was observed during it. The hook reads the keys and appends to
// seen, and the test reads seen afterwards.
struct Typist {
    std::vector<uint16_t> keys;
    // Counts the keys typed, the closing Esc included, so it ends up past the size of keys and
    // must be checked before it is used as an index.
    size_t next = 0;
    // One entry for each wait, taken before the key is typed: seen[0] is the freshly opened list
    // and seen[n] the state after n keys. A run of n keys that Esc has to end gives n + 1 entries.
    std::vector<Seen> seen;
    // Called with the number of keys typed so far, each time the selector waits.
    std::function<void(size_t)> before_key;
};
// Global because the keyboard hook is a plain function without arguments and has no other way to
// reach the script.
Typist typist;

// Takes the position from the selector's globals and the text and attributes from screen memory.
// It works with no selector open too, which lets a test compare the screen before and after a run.
Seen see() {
    Seen s{cursor_row, cursor_column, first_visible_column, {}, {}};
    for (int r = 0; r < LIST_ROWS; ++r)
        for (int c = 0; c < SCREEN_COLUMNS; ++c) {
            s.list_rows[size_t(r)] += char(screen_char(LIST_FIRST_ROW + r, c));
            s.list_attrs[size_t(r)] += char(screen_attr(LIST_FIRST_ROW + r, c));
        }
    return s;
}

// Once the keys run out it types Esc, so a selector that keeps waiting still ends.
void type_next_key() {
    // A key still in the queue has not been taken yet. Typing or recording now would put keys
    // ahead of the snapshots and break the one snapshot for each wait.
    if (bios_queued_keys() != 0) return;
    // The comparison includes equality so that the wait after the last scripted key is recorded as
    // well: with two keys, snapshots are taken at next 0, 1 and 2. Waits beyond that only get
    // another Esc.
    if (typist.next <= typist.keys.size()) {
        if (typist.before_key) typist.before_key(typist.next);
        typist.seen.push_back(see());
    }
    // The same hook call that records the state types the key, so whatever before_key changed on
    // disk is in place before the selector acts on this key.
    bios_push_key(typist.next < typist.keys.size() ? typist.keys[typist.next] : KEY_ESC);
    ++typist.next;
}

// Reads screen memory directly, so it shows what is drawn at the moment of the call; text that is
// gone once the selector closes has to be read from before_key.
std::string text_at(int row, int column, int width) {
    std::string out;
    for (int c = column; c < column + width; ++c) out += char(screen_char(row, c));
    return out;
}

// The names as the cells show them, long ones cut to 11 characters and a "~". The table keeps its
// contents after the selector returns, so this can be called after a run.
std::vector<std::string> entry_names() {
    std::vector<std::string> out;
    for (int i = 0; i < entry_count; ++i) out.push_back(file_entries[size_t(i)].name);
    return out;
}

// The full names on the host, which is what Enter uses; they differ from entry_names() only where
// a name was cut.
std::vector<std::string> host_names() {
    std::vector<std::string> out;
    for (int16_t i = 0; i < entry_count; ++i) out.push_back(entry_host_name(i));
    return out;
}

// The temporary stream is closed at the end of the statement, so the file exists before the next
// line runs.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Gives each test a machine with a fresh screen and an empty temporary directory as the current
// one. The current directory belongs to the whole process and the selector changes it, so it is
// saved and put back around each test.
class FileSelector : public testing::Test {
protected:
    fs::path saved_cwd, root;
    char* path = nullptr;
    const char* message = nullptr;

    void SetUp() override {
        MachineConfig config = test_machine_config();
        std::string error;
        ASSERT_TRUE(power_on_for_test(config, error, TestMemory::none)) << error;
        init_screen();
        saved_cwd = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "qv-selector-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so root can only be taken from
        // pattern after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::current_path(root);
        // Cleared before the hook is installed, so no script of an earlier test can be typed.
        typist = Typist{};
        bios_set_host_keyboard(type_next_key);
    }

    void TearDown() override {
        // The hook goes first, then the script, whose before_key may hold references to locals of
        // a test that has ended.
        bios_set_host_keyboard(nullptr);
        typist = Typist{};
        // Leave the tree before deleting it. The calls below take an error code so that a failed
        // cleanup does not throw.
        fs::current_path(saved_cwd);
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }

    // `count` entries in the current directory: ".." and count - 1 files.
    void make_entries(int count) {
        // Sorting must give back the number order: ".." is entry 0 and entry i is file i. With 40
        // entries the files are made as 37, 34, 31 and so on. This hits each number from 1 to
        // count - 1 once as long as count is not a multiple of 37; a count of 37 would make
        // F000.MOD over and over.
        for (int i = 1; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%03d.MOD", (i * 37) % count);  // not made in order
            touch(name);
        }
    }

    // Runs the selector in the current directory and returns its result: 0 for a chosen file, 1
    // for Esc, -1 for a failure with message set. The outputs and snapshots are cleared first, but
    // before_key is kept, so a test sets it before the call and it stays for later runs.
    int16_t run(std::vector<uint16_t> keys) {
        typist.keys = std::move(keys);
        typist.next = 0;
        typist.seen.clear();
        path = nullptr;
        message = nullptr;
        return file_selector(path, message);
    }

    // The state after all scripted keys when Esc ended the run, or the state before the final key
    // when that key ended it. At least one wait must have been recorded.
    const Seen& last_seen() { return typist.seen.back(); }
};

// --- Listing ---------------------------------------------------------------------------

TEST_F(FileSelector, ParentFirstThenDirectoriesThenFilesEachSortedAsBytes) {
    fs::create_directory("sub");
    fs::current_path("sub");
    for (const char* d : {"Zdir", "+plus", "!bang", ".hidden_dir", "apple"}) fs::create_directory(d);
    for (const char* f : {"b.mod", "C.S3M", "A.MOD", ".hidden"}) touch(f);
    ASSERT_EQ(run({}), 1);
    // In byte order "!" comes before "+", capitals come before small letters, and names starting
    // with a dot are left out, except for the parent entry.
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"..", "!bang", "+plus", "Zdir", "apple",
                                                        "A.MOD", "C.S3M", "b.mod"}));
    EXPECT_EQ(drive_entry_count, 0);
    // The parent entry counts as a directory: ".." and the four visible ones.
    EXPECT_EQ(dir_entry_count, 5);
    EXPECT_EQ(file_entry_count, 3);
    for (int i = 0; i < entry_count; ++i)
        EXPECT_EQ(file_entries[size_t(i)].kind, i < 5 ? ENTRY_DIR : ENTRY_FILE) << i;
}

// What / holds depends on the machine, so only properties are checked: no dot entries, directories
// sorted and in front. The host names are used because a cut name could not be looked up on disk.
TEST_F(FileSelector, RootHasNoParentEntry) {
    fs::current_path("/");
    ASSERT_EQ(run({}), 1);
    std::vector<std::string> names = host_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(std::count(names.begin(), names.end(), ".."), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "."), 0);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.begin() + dir_entry_count));
    for (int i = 0; i < dir_entry_count; ++i) EXPECT_TRUE(fs::is_directory("/" + names[size_t(i)]));
}

TEST_F(FileSelector, AFullTableDropsTheRest) {
    make_entries(300);
    // The table takes 256 entries, 14 full columns of 18 and 4 more. ".." keeps its place, which
    // leaves room for 255 files. With column 14 as the last of six visible ones, the view starts
    // at column 9.
    ASSERT_EQ(run({KEY_CTRL_END}), 1);
    EXPECT_EQ(entry_count, MAX_ENTRIES);
    EXPECT_EQ(file_entry_count, MAX_ENTRIES - 1);
    EXPECT_EQ(last_column, 14);
    EXPECT_EQ(last_column_rows, 4);
    EXPECT_EQ(last_seen().column, 14);
    EXPECT_EQ(last_seen().first_visible, 9);
}

// --- The grid ----------------------------------------------------------------------

struct Layout {
    int entries;
    int last_column;
    // Rows used in the last column, 1 to 18 for a list that is not empty; a full column counts as
    // 18, not as a new column with 0.
    int last_column_rows;
};

class GridLayout : public FileSelector, public testing::WithParamInterface<Layout> {};

TEST_P(GridLayout, LastColumnAndItsRows) {
    make_entries(GetParam().entries);
    ASSERT_EQ(run({}), 1);
    EXPECT_EQ(entry_count, GetParam().entries);
    EXPECT_EQ(last_column, GetParam().last_column);
    EXPECT_EQ(last_column_rows, GetParam().last_column_rows);
}

// The counts sit on both sides of a column's end: 18 entries still fill column 0, and the 19th
// opens column 1. 40 is two full columns and 4 rows, 162 is exactly nine columns.
INSTANTIATE_TEST_SUITE_P(Counts, GridLayout,
                         testing::Values(Layout{1, 0, 1}, Layout{18, 0, 18}, Layout{19, 1, 1},
                                         Layout{36, 1, 18}, Layout{40, 2, 4}, Layout{162, 8, 18}));

TEST_F(FileSelector, FortyEntriesDrawnColumnByColumnWithTheFirstHighlighted) {
    make_entries(40);
    ASSERT_EQ(run({}), 1);
    // The state at the first wait, before any key has been typed.
    const Seen& s = typist.seen.front();
    EXPECT_EQ(s.list_rows[0].substr(0, 12), "..          ");
    EXPECT_EQ(s.list_rows[1].substr(0, 12), "F001.MOD    ");
    EXPECT_EQ(s.list_rows[17].substr(0, 12), "F017.MOD    ");
    // A cell is 12 characters wide with one blank after it, so grid column k starts at screen
    // column 13 * k. Entry 18 is row 0 of column 1, and entry 39, the last, is row 3 of column 2.
    EXPECT_EQ(s.list_rows[0].substr(13, 12), "F018.MOD    ");
    EXPECT_EQ(s.list_rows[3].substr(26, 12), "F039.MOD    ");
    EXPECT_EQ(s.list_rows[4].substr(26, 12), std::string(12, ' '));
    // Three grid columns take 39 screen columns; the other 41 must be blank.
    EXPECT_EQ(s.list_rows[0].substr(39), std::string(41, ' '));
    uint8_t plain = palette_attribute(ATTR_LIST);
    EXPECT_EQ(uint8_t(s.list_attrs[0][0]), palette_attribute(ATTR_LIST_OTHER_HIGHLIGHT));  // ".."
    EXPECT_EQ(uint8_t(s.list_attrs[1][0]), plain);
    EXPECT_EQ(uint8_t(s.list_attrs[4][26]), plain);
    EXPECT_EQ(uint8_t(s.list_attrs[0][12]), plain);  // the column between two cells
}

// Keys from the first entry and where the selection then is.
struct MoveCase {
    // Used as the test's name as well, so it may hold only letters, digits and underscores and
    // must be unique.
    const char* name;
    int entries;
    std::vector<uint16_t> keys;
    int row;
    int column;
    int first_visible;
};

// Found by GoogleTest through the namespace of MoveCase; without it a failing case would be
// printed as raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint16_t> repeat(uint16_t key, int times) { return std::vector<uint16_t>(size_t(times), key); }
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// With 40 entries the last column holds only rows 0 to 3, so moving right from row 10 of column 1
// would lead to entry 46, which does not exist, and the selection stays. With 162 entries the grid
// has nine columns and the view six: End goes first to the last visible column, 5, and only the
// second End to column 8, which moves the view to start at 3. Home mirrors this, stopping at
// column 3 before it goes to 0.
const MoveCase MOVE_CASES[] = {
    {"right_from_row_10_of_column_1_stays", 40, repeat(KEY_DOWN, 10) + std::vector{KEY_RIGHT, KEY_RIGHT},
     10, 1, 0},
    {"right_into_the_short_last_column", 40, repeat(KEY_DOWN, 3) + std::vector{KEY_RIGHT, KEY_RIGHT}, 3, 2, 0},
    {"right_in_the_last_column_stays", 40, {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT}, 0, 2, 0},
    {"down_from_the_last_entry_wraps_to_the_first", 40, {KEY_CTRL_END, KEY_DOWN}, 0, 0, 0},
    {"up_from_the_first_entry_wraps_to_the_last", 40, {KEY_UP}, 3, 2, 0},
    {"down_from_row_17_goes_to_the_next_column", 40, repeat(KEY_DOWN, 18), 0, 1, 0},
    {"up_from_row_0_goes_to_the_previous_column", 40, {KEY_RIGHT, KEY_UP}, 17, 0, 0},
    {"left_in_column_0_stays", 40, {KEY_DOWN, KEY_LEFT}, 1, 0, 0},
    {"left", 40, {KEY_RIGHT, KEY_RIGHT, KEY_LEFT}, 0, 1, 0},
    {"ctrl_end", 40, {KEY_CTRL_END}, 3, 2, 0},
    {"ctrl_home", 40, {KEY_CTRL_END, KEY_CTRL_HOME}, 0, 0, 0},
    {"page_down", 40, {KEY_PAGE_DOWN}, 17, 0, 0},
    {"page_down_in_the_last_column", 40, {KEY_RIGHT, KEY_RIGHT, KEY_PAGE_DOWN}, 3, 2, 0},
    {"page_up", 40, {KEY_PAGE_DOWN, KEY_PAGE_UP}, 0, 0, 0},
    {"end_below_the_last_columns_rows", 40, repeat(KEY_DOWN, 10) + std::vector{KEY_END, KEY_END}, 10, 1, 0},
    {"end", 40, {KEY_END}, 0, 2, 0},
    {"home_in_column_0_stays", 40, {KEY_HOME}, 0, 0, 0},
    {"ctrl_end_of_36", 36, {KEY_CTRL_END}, 17, 1, 0},
    {"down_from_the_last_of_36", 36, {KEY_CTRL_END, KEY_DOWN}, 0, 0, 0},
    {"end_of_162", 162, {KEY_END}, 0, 5, 0},
    {"end_end_of_162", 162, {KEY_END, KEY_END}, 0, 8, 3},
    {"end_end_home_of_162", 162, {KEY_END, KEY_END, KEY_HOME}, 0, 3, 3},
    {"end_end_home_home_of_162", 162, {KEY_END, KEY_END, KEY_HOME, KEY_HOME}, 0, 0, 0},
    {"right_past_the_view_scrolls_by_one", 162, repeat(KEY_RIGHT, 6), 0, 6, 1},
    {"left_back_into_view_scrolls_by_one", 162, repeat(KEY_RIGHT, 7) + repeat(KEY_LEFT, 6), 0, 1, 1},
    {"up_from_the_first_of_162_scrolls_to_the_end", 162, {KEY_UP}, 17, 8, 3},
    {"ctrl_home_scrolls_back", 162, {KEY_CTRL_END, KEY_CTRL_HOME}, 0, 0, 0},
    {"other_keys_do_nothing", 40, {KEY_DOWN, KEY_F1, 0x2064, KEY_INS, KEY_BACKSPACE}, 1, 0, 0},
};

class Movement : public FileSelector, public testing::WithParamInterface<MoveCase> {};

TEST_P(Movement, EndsWhereTheKeysLeadAndOnlyThereIsHighlighted) {
    const MoveCase& mc = GetParam();
    make_entries(mc.entries);
    ASSERT_EQ(run(mc.keys), 1);
    const Seen& s = last_seen();
    EXPECT_EQ(s.row, mc.row);
    EXPECT_EQ(s.column, mc.column);
    EXPECT_EQ(s.first_visible, mc.first_visible);
    // The highlight is the selected cell's and no other's; the cell shows its entry.
    int cell_column = 13 * (mc.column - mc.first_visible);
    for (int r = 0; r < LIST_ROWS; ++r)
        for (int c = 0; c < SCREEN_COLUMNS; ++c) {
            // The blank column after the cell is not part of the highlight.
            bool selected = r == mc.row && c >= cell_column && c < cell_column + 12;
            uint8_t attr = uint8_t(s.list_attrs[size_t(r)][size_t(c)]);
            // Either highlight counts, because the selection can rest on a directory such as ".."
            // or on a file, and the two need not share an attribute.
            bool highlighted = attr == palette_attribute(ATTR_LIST_HIGHLIGHT) ||
                               attr == palette_attribute(ATTR_LIST_OTHER_HIGHLIGHT);
            // An ASSERT, so that one misplaced highlight stops the test at the first wrong cell
            // instead of reporting up to 1440 of them.
            ASSERT_EQ(highlighted, selected) << "row " << r << " column " << c;
        }
    // Entries run down each column first: row 3 of column 2 is entry 2 * 18 + 3 = 39.
    int index = mc.column * LIST_ROWS + mc.row;
    std::string name = file_entries[size_t(index)].name;
    EXPECT_EQ(s.list_rows[size_t(mc.row)].substr(size_t(cell_column), 12), name.append(12 - name.size(), ' '));
}

INSTANTIATE_TEST_SUITE_P(Keys, Movement, testing::ValuesIn(MOVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSelector, ScrolledViewShowsGridColumnsThreeToEight) {
    make_entries(162);
    ASSERT_EQ(run({KEY_END, KEY_END}), 1);
    const Seen& s = last_seen();
    char first[16], last[16];
    std::snprintf(first, sizeof first, "F%03d.MOD", 3 * 18);
    std::snprintf(last, sizeof last, "F%03d.MOD", 161);
    EXPECT_EQ(s.list_rows[0].substr(0, 8), first);
    // Screen column 65 is the sixth visible cell, 5 * 13, which is grid column 8; its row 17 is
    // entry 161, the last.
    EXPECT_EQ(s.list_rows[17].substr(65, 8), last);
}

// --- Choosing ------------------------------------------------------------------------

TEST_F(FileSelector, ChosenFileHasItsDirectoryAndOneSeparator) {
    fs::create_directory("MUSIC");
    touch("MUSIC/NAME.MOD");
    // "..", "MUSIC": into MUSIC, past its "..", Enter on NAME.MOD.
    ASSERT_EQ(run({KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_ENTER}), 0);
    ASSERT_NE(path, nullptr);
    // Compares pointers, not text: the path handed back lies in the shared input line buffer, so a
    // test should read it before anything else writes there.
    EXPECT_EQ(path, input_line);
    EXPECT_EQ(std::string(path), (root / "MUSIC" / "NAME.MOD").string());
    // Entering a directory changes the process's current directory, and choosing a file leaves it
    // there.
    EXPECT_EQ(fs::current_path(), root / "MUSIC");
}

TEST_F(FileSelector, ChosenFileInTheRootHasOneSeparator) {
    fs::current_path("/");
    // The first run only finds out whether / has a file. Files follow the directories, so if there
    // is one, Ctrl-End rests on it, and the second run can choose it.
    ASSERT_EQ(run({KEY_CTRL_END}), 1);
    if (file_entry_count == 0) GTEST_SKIP() << "no file in /";
    std::string name = entry_host_name(int16_t(entry_count - 1));
    ASSERT_EQ(run({KEY_CTRL_END, KEY_ENTER}), 0);
    EXPECT_EQ(std::string(path), "/" + name);
}

TEST_F(FileSelector, ParentEntryLeadsBackUp) {
    fs::create_directory("a");
    fs::current_path("a");
    touch("x.mod");
    // Enter on a directory does not end the selector; it lists the new directory, and the Esc
    // typed after the script gives the 1.
    ASSERT_EQ(run({KEY_ENTER}), 1);
    EXPECT_EQ(fs::current_path(), root);
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"..", "a"}));
}

TEST_F(FileSelector, PathTooLongToHandBackIsTheBareName) {
    fs::path deep = root;
    // Five names of 30 characters with their separators add 155 characters to root, more than can
    // be handed back. The bare name still opens the file, because the current directory is the one
    // that holds it.
    for (int i = 0; i < 5; ++i) deep /= std::string(30, char('a' + i));
    fs::create_directories(deep);
    fs::current_path(deep);
    touch("SONG.MOD");
    ASSERT_EQ(run({KEY_DOWN, KEY_ENTER}), 0);
    EXPECT_EQ(std::string(path), "SONG.MOD");
}

// Names as the host has them: longer than a cell, with control bytes, not UTF-8. The
// cell shows the bytes (the terminal draws every byte as a glyph); Enter uses the name.
TEST_F(FileSelector, HostNamesShownCutAndOpenedWhole) {
    const std::string long_dir = "a directory with a long name";
    const std::string control_dir = "\x1b[2J\x07";
    const std::string long_file = "a_very_long_module_name.mod";
    const std::string odd_file = "bad\xff\xfe\x9b.mod";
    fs::create_directory(long_dir);
    fs::create_directory(control_dir);
    touch(long_file);
    touch(odd_file);
    ASSERT_EQ(run({}), 1);
    // Sorted as bytes: ESC before 'a' among the directories, then the files.
    EXPECT_EQ(entry_names(),
              (std::vector<std::string>{"..", control_dir, "a directory~", "a_very_long~", odd_file}));
    // The cut is for display only; the full names stay available by the same index.
    EXPECT_EQ(host_names(), (std::vector<std::string>{"..", control_dir, long_dir, long_file, odd_file}));
    const Seen& s = typist.seen.front();
    EXPECT_EQ(s.list_rows[1].substr(0, 12), control_dir + std::string(7, ' '));
    EXPECT_EQ(s.list_rows[2].substr(0, 12), "a directory~");
    // What the terminal is given for those rows holds no control character.
    for (int r = LIST_FIRST_ROW; r < LIST_FIRST_ROW + 3; ++r)
        for (unsigned char c : screen_row_utf8(r)) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "row " << r;

    ASSERT_EQ(run({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}), 0);
    EXPECT_EQ(std::string(path), (root / long_file).string());
    // Up from ".." wraps to the last entry, which is the file with the odd bytes.
    ASSERT_EQ(run({KEY_UP, KEY_ENTER}), 0);
    EXPECT_EQ(std::string(path), (root / odd_file).string());
    EXPECT_TRUE(fs::exists(path));
    ASSERT_EQ(run({KEY_DOWN, KEY_ENTER}), 1);
    EXPECT_EQ(fs::current_path(), root / control_dir);
    // This run starts in the directory the last one entered: Enter on its ".." leads back to root,
    // where two steps down reach the long directory name.
    ASSERT_EQ(run({KEY_ENTER, KEY_DOWN, KEY_DOWN, KEY_ENTER}), 1);
    EXPECT_EQ(fs::current_path(), root / long_dir);
}

// --- Failures and vanishing directories ------------------------------------------------

TEST_F(FileSelector, DirectoryThatCannotBeEnteredFails) {
    fs::create_directory("gone");
    // Called with 0 after the list has been read but before the first key, so the directory is
    // still listed when Enter tries to go into it.
    typist.before_key = [](size_t typed) {
        if (typed == 0) fs::remove("gone");
    };
    ASSERT_EQ(run({KEY_DOWN, KEY_ENTER}), -1);
    EXPECT_STREQ(message, "Error during directory change.");
    EXPECT_EQ(fs::current_path(), root);
}

// A directory that the process cannot read: root reads every directory, so the
// selector runs in a child that has given its privileges up.
void give_up_privileges() {
    if (geteuid() != 0) return;
    // The group has to change first, since a process that has given up its user id may no longer
    // change its group. The exit code tells this failure from a failed check.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
}

TEST_F(FileSelector, UnreadableDirectoryHasNoEntriesAndFails) {
    // The test body runs in a forked child, so its changes to directory, rights and script do not
    // reach the parent, and the verdict comes back as the exit code. With execute permission only,
    // the directory can be entered but not listed. The selector must fail before it waits for a
    // key, so seen has to stay empty.
    fs::create_directory("locked");
    EXPECT_EXIT(
        {
            fs::current_path("locked");
            fs::permissions(".", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
            give_up_privileges();
            int16_t result = run({});
            bool failed = result == -1 && message != nullptr &&
                          std::string(message) == "Error constructing directory list.";
            _exit(failed && typist.seen.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The selector's directory turns unreadable while it is open: a reread lists nothing,
// the movement keys and Enter then do nothing, Esc still leaves.
TEST_F(FileSelector, DirectoryTurningUnreadableLeavesAnEmptyList) {
    // Only a directory's owner may change its mode, so when running as root the child hands the
    // directory over before it drops its privileges.
    fs::create_directory("open");
    touch("open/a.mod");
    EXPECT_EXIT(
        {
            fs::current_path("open");
            if (geteuid() == 0 && chown(".", 65534, 65534) != 0) _exit(4);
            give_up_privileges();
            typist.before_key = [](size_t typed) {
                // The first listing has succeeded by now; it is the reread by the R key that finds
                // the directory unreadable.
                if (typed == 0) fs::permissions(".", fs::perms::owner_exec);
            };
            int16_t result =
                run({KEY_R, KEY_DOWN, KEY_UP, KEY_END, KEY_HOME, KEY_CTRL_END, KEY_PAGE_DOWN, KEY_ENTER});
            bool blank = true;
            for (const std::string& row : typist.seen.back().list_rows) blank = blank && row == std::string(80, ' ');
            _exit(result == 1 && entry_count == 0 && blank ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The current directory removed while the selector is open: its own entries are gone,
// ".." is still there and leads out.
TEST_F(FileSelector, CurrentDirectoryVanishingLeavesOnlyTheWayOut) {
    fs::create_directory("here");
    fs::current_path("here");
    touch("a.mod");
    fs::path here = root / "here";
    // The path is absolute and copied into the function, so it does not depend on the current
    // directory that is being removed.
    typist.before_key = [here](size_t typed) {
        if (typed == 0) fs::remove_all(here);
    };
    ASSERT_EQ(run({KEY_R, KEY_DOWN, KEY_UP, KEY_ENTER}), 1);
    EXPECT_EQ(fs::current_path(), root);
    // Four keys and the closing Esc. Checked with ASSERT because the next lines index into the
    // list; seen[1] is the state right after the reread.
    ASSERT_EQ(typist.seen.size(), 5u);
    EXPECT_EQ(typist.seen[1].list_rows[0], ".." + std::string(78, ' '));
    EXPECT_EQ(typist.seen[1].list_rows[1], std::string(80, ' '));
}

TEST_F(FileSelector, RereadShowsWhatChangedAndStartsAtTheTop) {
    touch("a.mod");
    typist.before_key = [](size_t typed) {
        // At this point Down has been handled and R is about to be typed, so the new file can only
        // appear through the reread, and row 0 shows that the selection was moved back from row 1.
        if (typed == 1) touch("b.mod");
    };
    ASSERT_EQ(run({KEY_DOWN, KEY_R}), 1);
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"..", "a.mod", "b.mod"}));
    EXPECT_EQ(last_seen().row, 0);
    EXPECT_EQ(last_seen().list_rows[2].substr(0, 5), "b.mod");
}

// --- Leaving, switches, drives -----------------------------------------------------------

TEST_F(FileSelector, OpenShowsItsKeysAndEveryExitBringsTheKeyHelpBack) {
    // The list area before the selector opens, which both the Esc and the failure exit must
    // restore in text and attributes.
    Seen fresh = see();
    make_entries(40);
    ASSERT_EQ(run({KEY_CTRL_END}), 1);
    // Refers into typist.seen, so it must not be used after the script is reset further down.
    const Seen& open = typist.seen.front();
    EXPECT_NE(open.list_rows, fresh.list_rows);
    EXPECT_EQ(see().list_rows, fresh.list_rows);
    EXPECT_EQ(see().list_attrs, fresh.list_attrs);
    EXPECT_EQ(text_at(MESSAGE_ROW, 0, 80),
              "Keys:  <enter>, <esc>, <up arrow>, <down arrow>, <left arrow>, <right arrow>,   ");
    for (int c = 0; c < SCREEN_COLUMNS; ++c) {
        EXPECT_EQ(screen_char(INPUT_ROW, c), ' ');
        EXPECT_EQ(screen_attr(INPUT_ROW, c), palette_attribute(ATTR_INPUT_IDLE));
    }
    fs::create_directory("gone");
    // Throws away the old script. Directories sort before files, so one step down reaches "gone"
    // among the 40 earlier entries.
    typist = Typist{};
    typist.before_key = [](size_t typed) {
        if (typed == 0) fs::remove("gone");
    };
    ASSERT_EQ(run({KEY_DOWN, KEY_ENTER}), -1);
    EXPECT_EQ(see().list_rows, fresh.list_rows);
    EXPECT_EQ(see().list_attrs, fresh.list_attrs);
}

TEST_F(FileSelector, BannerOnTheInputRowWhileOpen) {
    make_entries(3);
    std::string banner;
    // Read during the wait, because closing the selector blanks this row.
    typist.before_key = [&banner](size_t) { banner = text_at(INPUT_ROW, 0, 80); };
    ASSERT_EQ(run({}), 1);
    EXPECT_EQ(banner,
              "<home>, <end>, <page up>, <page down>, <ctrl>-<home>, <ctrl>-<end>, r(eread)    ");
    EXPECT_EQ(screen_attr(INPUT_ROW, 0), palette_attribute(ATTR_INPUT_IDLE));
}

TEST_F(FileSelector, LoadingSwitchesToggleTheirFieldsWithoutAMessage) {
    make_entries(3);
    ems_enabled = save_memory = loading_optimization = 1;
    // The last switch is pressed twice and so ends where it began, which shows that a key toggles
    // its field and does not just clear it.
    ASSERT_EQ(run({KEY_ALT_X, KEY_ALT_S, KEY_ALT_O, KEY_ALT_O}), 1);
    EXPECT_EQ(ems_enabled, 0);
    EXPECT_EQ(save_memory, 0);
    EXPECT_EQ(loading_optimization, 1);
    EXPECT_EQ(text_at(4, 4, 8), "disabled");
    EXPECT_EQ(text_at(4, 27, 8), "disabled");
    // Padded to eight characters, so that nothing of a longer "disabled" is left behind.
    EXPECT_EQ(text_at(4, 59, 8), "enabled ");
    EXPECT_EQ(text_at(MESSAGE_ROW, 0, 5), "Keys:");
}

// Linux has no drive letters: none is listed, and none can be prepared.
TEST_F(FileSelector, NoDrivesOnTheHost) {
    make_entries(3);
    ASSERT_EQ(run({}), 1);
    EXPECT_EQ(drive_entry_count, 0);
    struct Case {
        const char* name;
        int16_t result;
    };
    // A letter of either case followed by a colon is a drive and fails; an empty name, a letter
    // alone and a digit with a colon are not drives and give 0.
    for (const Case& c : {Case{"", 0}, Case{"x", 0}, Case{"1:", 0}, Case{"C:", -1}, Case{"c:", -1},
                          Case{"A:", -1}})
        EXPECT_EQ(prepare_drive(c.name), c.result) << "'" << c.name << "'";
}

} // namespace
