// The test module writers: the fields they are told land at the file offsets the MOD and
// S3M layouts give them, so fixtures elsewhere can trust them.
#include "support/mod_builder.h"
#include "support/s3m_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// MOD words are stored high byte first, so the bytes 0x00 0x64 read as 100. at() throws past the
// end, which turns a file that came out too short into a failed test.
uint16_t be16(const ModuleBytes& f, size_t at) {
    return uint16_t(f.at(at) << 8 | f.at(at + 1));
}
uint16_t le16(const ModuleBytes& f, size_t at) {
    return uint16_t(f.at(at) | f.at(at + 1) << 8);
}
// Low word first. The upper word is widened before the shift, because a uint16_t would be promoted
// to int and a value from 0x8000 up would reach its sign bit.
uint32_t le32(const ModuleBytes& f, size_t at) {
    return le16(f, at) | uint32_t(le16(f, at + 2)) << 16;
}
// The range must lie inside the file: unlike at(), iterator arithmetic checks nothing.
std::string text(const ModuleBytes& f, size_t at, size_t n) {
    return std::string(f.begin() + long(at), f.begin() + long(at + n));
}

TEST(ModBuilder, ThirtyOneSampleLayout) {
    ModSong song;
    song.title = "demo";
    song.samples = {
        {.name = "one", .finetune = 15, .volume = 40, .data = {1, 2, 3, 4}},
        {.length_words = 100, .loop_start_words = 2, .loop_length_words = 8, .data = {9}}};
    song.orders = {0, 1, 0};
    // The arguments are pattern, row and channel, as the offset worked out below confirms.
    song.set_cell(1, 2, 3,
                  {.sample = 0x1F, .period = mod_period("C-4"), .effect = 0xC, .param = 0x40});
    ModuleBytes f = build_mod(song);

    // The length is given so that the string keeps its NUL and the first padding byte after the
    // title is compared too.
    EXPECT_EQ(text(f, 0, 5), std::string("demo\0", 5));
    // Sample records are 30 bytes each and follow the 20-byte title, so record 1 starts at 20 and
    // record 2 at 50. Lengths and loops count 16-bit words: four data bytes give 2.
    EXPECT_EQ(be16(f, 20 + 22), 2); // length from the data
    EXPECT_EQ(f[20 + 24], 15);
    EXPECT_EQ(f[20 + 25], 40);
    EXPECT_EQ(be16(f, 50 + 22), 100); // header says more than the data
    EXPECT_EQ(be16(f, 50 + 26), 2);
    EXPECT_EQ(be16(f, 50 + 28), 8);
    EXPECT_EQ(f[950], 3);   // song length
    EXPECT_EQ(f[951], 127); // restart
    EXPECT_EQ(f[953], 1);   // orders from 952
    EXPECT_EQ(text(f, 1080, 4), "M.K.");
    // A pattern is 64 rows of 4 channels at 4 bytes, 1024 in all, and a row is 16 bytes. Pattern
    // 1, row 2, channel 3 is therefore at 1084 + 1024 + 32 + 12 = 2152.
    size_t cell = 1084 + 1024 + 2 * 16 + 3 * 4;
    EXPECT_EQ(mod_pattern_offset(song, 1), 1084u + 1024);
    // The sample number is split over two bytes: 0x1F puts its 1 above the period's top digit and
    // its F above the effect. Period 428 is 0x1AC, so the cell becomes 11 AC FC 40.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + long(cell), f.begin() + long(cell + 4)),
              (std::vector<uint8_t>{0x11, 0xAC, 0xFC, 0x40}));
    EXPECT_EQ(mod_sample_data_offset(song, 2), 1084u + 2048 + 4);
    ASSERT_EQ(f.size(), 1084u + 2048 + 5); // sample data written as given
    EXPECT_EQ(f[1084 + 2048], 1);
    EXPECT_EQ(f.back(), 9);
}

TEST(ModBuilder, FifteenSampleLayoutHasNoSignature) {
    ModSong song;
    song.signature = "";
    song.orders = {0};
    song.samples = {{.data = {5, 6}}};
    ModuleBytes f = build_mod(song);
    // Fifteen records end at 20 + 15 * 30 = 470, where the song length stands. The restart byte
    // and 128 orders follow, and with no signature after them the patterns begin at 600.
    EXPECT_EQ(f[470], 1);
    EXPECT_EQ(mod_pattern_offset(song, 0), 600u);
    ASSERT_EQ(f.size(), 600u + 1024 + 2);
    EXPECT_EQ(f[600 + 1024], 5);
    // A sixteenth sample has no record in this layout, and the writer must refuse it instead of
    // dropping it.
    song.samples.resize(16);
    EXPECT_THROW(build_mod(song), std::out_of_range);
}

TEST(ModBuilder, PatternsWrittenFollowAllOrderBytes) {
    struct Case {
        std::string signature;
        std::vector<uint8_t> orders;
        uint8_t length;
        size_t patterns_bytes;
    };
    // The highest order byte decides how many patterns are written. For 6CHN, order 2 means three
    // patterns of 64 * 6 * 4 = 1536 bytes; for FLT8, order 4 takes file patterns 4 and 5, hence
    // six of 1024.
    const Case cases[] = {
        {"M.K.", {0, 1, 0, 0, 5}, 2, 6 * 1024}, // byte past the song length still counts
        {"6CHN", {2}, 1, 3 * 1536},
        {"FLT8", {0, 2, 4}, 3, 6 * 1024}, // pairs of 4-channel file patterns
        {"16CH", {0}, 1, 4096},
    };
    for (const Case& c : cases) {
        ModSong song{.signature = c.signature, .orders = c.orders, .song_length = c.length};
        EXPECT_EQ(build_mod(song).size(), 1084 + c.patterns_bytes) << c.signature;
    }
}

TEST(ModBuilder, NoteNamesAndSignatures) {
    EXPECT_EQ(mod_period("C-2"), 1712);
    EXPECT_EQ(mod_period("C-4"), 428);
    EXPECT_EQ(mod_period("A#4"), 240);
    EXPECT_EQ(mod_period("B-6"), 57);
    // The octaves just outside 2 to 6, a sharp that has no period, an unknown letter and a name
    // without its dash.
    for (const char* bad : {"C-1", "C-7", "E#4", "H-4", "C4"})
        EXPECT_THROW(mod_period(bad), std::invalid_argument) << bad;

    // The count comes from a known name, from leading digits (6CHN, 32CH) or from the last digit
    // (TDZ3); an unknown signature falls back to 4.
    const std::pair<const char*, int> signatures[] = {{"M.K.", 4}, {"FLT8", 8},  {"OCTA", 8},
                                                      {"6CHN", 6}, {"32CH", 32}, {"10CH", 10},
                                                      {"TDZ3", 3}, {"ABCD", 4},  {"", 4}};
    for (auto [signature, channels] : signatures)
        EXPECT_EQ(mod_signature_channels(signature), channels) << signature;
}

TEST(ModBuilder, RawOverridesAndBadDescriptions) {
    ModSong song{.orders = {0}};
    // One pattern and no samples make 1084 + 1024 = 2108 bytes, so the patch at 3000 leaves a gap
    // that has to be filled with zeros.
    song.raw = {.patches = {{1080, {'x'}}, {3000, {7}}}, .truncate_at = std::nullopt};
    ModuleBytes f = build_mod(song);
    EXPECT_EQ(f[1080], 'x');
    ASSERT_EQ(f.size(), 3001u); // a patch past the end appends
    EXPECT_EQ(f[2500], 0);
    // The patch at 3000 is still set, so a size of 1000 shows that the cut is made after the
    // patches.
    song.raw.truncate_at = 1000;
    EXPECT_EQ(build_mod(song).size(), 1000u);

    // The orders name pattern 0 alone, so a cell in pattern 1 would be lost silently if the writer
    // did not throw.
    ModSong outside{.orders = {0}};
    outside.set_cell(1, 0, 0, {.sample = 1});
    EXPECT_THROW(build_mod(outside), std::out_of_range);
    EXPECT_THROW(build_mod(ModSong{.signature = "M.K"}), std::invalid_argument);
}

TEST(S3mBuilder, HeaderTablesAndInstrument) {
    S3mSong song{.title = "tune", .global_volume = 48, .initial_speed = 4, .initial_tempo = 150};
    song.orders = {0, 1, 0xFE};
    song.instruments = {{.file_name = "A.SMP",
                         .loop_begin = 2,
                         .loop_end = 6,
                         .volume = 50,
                         .flags = S3M_LOOP | S3M_STEREO | S3M_16BIT,
                         .c2spd = 22050,
                         .data = s3m_words({0x1234, 0x8000}),
                         .right = {0xAA, 0xBB}}};
    song.patterns.resize(2);
    ModuleBytes f = build_s3m(song);

    EXPECT_EQ(text(f, 0, 4), "tune");
    EXPECT_EQ(f[28], 0x1A);
    EXPECT_EQ(f[29], 16);
    EXPECT_EQ(le16(f, 32), 4); // made even
    EXPECT_EQ(le16(f, 34), 1);
    EXPECT_EQ(le16(f, 36), 2);
    EXPECT_EQ(le16(f, 40), 0x1320);
    EXPECT_EQ(le16(f, 42), S3M_UNSIGNED);
    EXPECT_EQ(text(f, 44, 4), "SCRM");
    EXPECT_EQ((std::vector<uint8_t>{f[48], f[49], f[50]}), (std::vector<uint8_t>{48, 4, 150}));
    // Values from 0 are left channels and from 8 right ones; the default is four channels, and
    // 0xFF marks the fifth as unused.
    EXPECT_EQ((std::vector<uint8_t>{f[64], f[65], f[66], f[67], f[68]}),
              (std::vector<uint8_t>{0, 8, 9, 1, 0xFF}));
    EXPECT_EQ((std::vector<uint8_t>{f[96], f[97], f[98], f[99]}),
              (std::vector<uint8_t>{0, 1, 0xFE, 0xFF}));

    // Parapointers count 16-byte paragraphs. The four order bytes from 96 put the instrument table
    // at 100 and the pattern table right after its single entry.
    size_t header = size_t(le16(f, 100)) * 16;
    EXPECT_EQ(header, s3m_instrument_offset(song, 1));
    EXPECT_EQ(size_t(le16(f, 102)) * 16, s3m_pattern_offset(song, 0));
    EXPECT_EQ(f[header], 1);
    EXPECT_EQ(text(f, header + 1, 5), "A.SMP");
    // The sample pointer has 24 bits, with its highest byte stored ahead of the low word.
    size_t data = (size_t(f[header + 13]) << 16 | le16(f, header + 14)) * 16;
    EXPECT_EQ(data, s3m_sample_data_offset(song, 1));
    // Only the left channel's two 16-bit points are counted; the two bytes of the right one follow
    // them in the file but not in this length.
    EXPECT_EQ(le32(f, header + 16), 4u); // header length counts the data bytes
    EXPECT_EQ(le32(f, header + 20), 2u);
    EXPECT_EQ(le32(f, header + 24), 6u);
    EXPECT_EQ(f[header + 28], 50);
    EXPECT_EQ(f[header + 31], 7);
    EXPECT_EQ(le32(f, header + 32), 22050u);
    EXPECT_EQ(text(f, header + 76, 4), "SCRS");
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + long(data), f.begin() + long(data + 6))),
              (std::vector<uint8_t>{0x34, 0x12, 0x00, 0x80, 0xAA, 0xBB}));
}

TEST(S3mBuilder, PatternsArePackedWithTheirLength) {
    S3mSong song{.orders = {0, 0}};
    song.patterns.resize(1);
    song.patterns[0].rows[0] = {{.channel = 3,
                                 .note = s3m_note("C-4"),
                                 .instrument = 1,
                                 .volume = 32,
                                 .command = 'A',
                                 .param = 6},
                                {.channel = 1, .volume = 0}};
    song.patterns[0].rows[2] = {{.channel = 2, .note = S3M_NOTE_OFF},
                                {.channel = 4, .command = 13, .param = 9},
                                {.channel = 5, .instrument = 2}};
    ModuleBytes f = build_s3m(song);
    size_t at = s3m_pattern_offset(song, 0);
    // The first byte is the channel plus 0x20 for note and instrument, 0x40 for volume and 0x80
    // for command: 3 with all of them is 0xE3. Volume 0 is still written, 'A' becomes 1, and an
    // instrument without a note gets 0xFF as its note.
    const std::vector<uint8_t> expected{0xE3, 0x40, 1, 32,   1,  6, 0x41, 0,    0, // row 0
                                        0,                                         // row 1
                                        0x22, 0xFE, 0, 0x84, 13, 9, 0x25, 0xFF, 2, 0};
    // Rows 3 to 63 are empty and take one zero byte each, so the length is 20 + 61 = 81, without
    // the two bytes of the length word itself.
    EXPECT_EQ(le16(f, at), expected.size() + 61);
    EXPECT_EQ(
        std::vector<uint8_t>(f.begin() + long(at + 2), f.begin() + long(at + 2 + expected.size())),
        expected);
    EXPECT_EQ(s3m_note("B-9"), 0x9B);
    EXPECT_THROW(s3m_note("X-4"), std::invalid_argument);
}

TEST(S3mBuilder, OverridesReachTheFile) {
    S3mSong song{
        .orders = {0, 0},
        .instruments = {
            {.parapointer = 0, .data_parapointer = 0x012345, .length = 99999, .data = {1, 2}}}};
    song.patterns = {{.length_word = 3, .packed = std::vector<uint8_t>{0, 0, 0}}};
    song.channel_settings = s3m_channel_settings(8);
    ModuleBytes f = build_s3m(song);
    // Two orders need no filler, so the instrument table starts at 98. The zero pointer goes into
    // the table only; the header itself is still written at its usual place.
    EXPECT_EQ(le16(f, 98), 0); // instrument parapointer
    size_t header = s3m_instrument_offset(song, 1);
    EXPECT_EQ(f[header + 13], 0x01);
    EXPECT_EQ(le16(f, header + 14), 0x2345);
    EXPECT_EQ(le32(f, header + 16), 99999u);
    EXPECT_EQ(le16(f, s3m_pattern_offset(song, 0)), 3);
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + 64, f.begin() + 73)),
              (std::vector<uint8_t>{0, 8, 9, 1, 2, 10, 11, 3, 0xFF}));
}

TEST(ModuleFile, TemporaryFileHoldsTheBytesAndGoes) {
    std::string path;
    {
        // The inner block ends the object's life while the copied path lives on for the check
        // after it.
        TempModuleFile file("SONG.MOD", {1, 2, 3});
        path = file.path();
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}),
                  (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
