// Tests of the XM reader on small files made by the XM writer: header values and
// orders in both layouts, packed and unpacked cells, pattern lengths, instruments with
// their maps, envelopes and many samples, 8- and 16-bit delta data, ping-pong loops
// unrolled, long samples halved, a file cut short, every refusal and the memory limit.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/instrument.h"
#include "module/load_common.h"
#include "module/loader.h"
#include "module/memory_manager.h"
#include "module/module.h"
#include "module/module_names.h"
#include "module/silent_sample.h"
#include "module/xm_loader.h"
#include "platform/host_file.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "shell/fatal.h"
#include "settings/option_settings.h"
#include "shell/options.h"
#include "support/xm_builder.h"

namespace {

// Throwing turns a fatal error in the code under test into an exception, which GoogleTest reports
// as a failure of the current test. Throwing also keeps the [[noreturn]] promise, since control
// does not come back to the caller.
[[noreturn]] void throw_fatal(const char* message, int) { throw std::runtime_error(message); }

// Starts a machine with the given conventional and EMS sizes in KiB, then resets the module state
// on top of it. The ASSERT macros return from this helper alone: a failure here is recorded, but a
// test that calls it directly carries on with its next statement.
void power_on(uint32_t conv_kib, uint32_t ems_kib) {
    MachineConfig config;
    // Virtual time and the null audio sink keep the tests independent of the host's clock and
    // sound device.
    config.clock = ClockMode::virtual_time;
    config.audio = AudioSinkKind::null;
    config.conv_kib = conv_kib;
    config.ems_kib = ems_kib;
    std::string error;
    ASSERT_TRUE(machine_reset(config, error)) << error;
    memory_manager_reset();
    options_reset(10000);
    ASSERT_EQ(pool_init(), 0);
    ASSERT_EQ(create_silent_sample(), 0);
    module_reset();
}

// Gives each test a newly reset machine, because the loader's results live in global tables that
// outlast a load. Tests that load several songs with success call unload_module between them, so
// that each pass starts without the previous song.
class XmLoaderTest : public testing::Test {
  protected:
    void SetUp() override {
        // The handler goes in before power_on, so that a fatal error during start-up is thrown as
        // well.
        set_fatal_handler(throw_fatal);
        power_on(560, 8192);
    }
    void TearDown() override { set_fatal_handler(nullptr); }
};

// Writes the song to a temporary file and loads it by path. The file object lives until the
// return, so it outlasts the whole load. The message is cleared first, so that text from an
// earlier call can't be taken for this one's.
int load(const XmSong& song, const char*& message) {
    TempModuleFile temp("song.xm", build_xm(song));
    message = nullptr;
    return load_module(temp.path().c_str(), message);
}

// For songs that must load; a refusal prints the loader's message. The ASSERTs leave this helper
// but not the calling test, so the checks after it still run when a load has failed.
void load_ok(const XmSong& song) {
    const char* message = nullptr;
    ASSERT_EQ(load(song, message), 0) << message;
    ASSERT_EQ(module_format, ModuleFormat::xm);
}

PatternCell cell_at(uint16_t pattern, uint16_t row, uint16_t column) {
    PatternCell cell;
    // The row and column offset is added to the linear address, not to a segment offset, so it
    // isn't held to 16 bits. The raw copy needs PatternCell to have the same byte layout as a
    // stored cell.
    mem_read(linear_address(pattern_segments[pattern], 0) + uint32_t(row) * row_bytes + column * CELL_BYTES, &cell,
             CELL_BYTES);
    return cell;
}

// Gathers a stored sample into one vector. The length is counted in words, so there are twice as
// many bytes, and they may be spread over two halves that are reached separately through
// show_sample_half.
std::vector<int8_t> sample_data(uint16_t sample) {
    const SampleInfo& record = sample_table[sample];
    std::vector<int8_t> bytes(2u * record.length);
    for (uint8_t half = 0; half < 2; ++half) {
        const uint32_t from = half ? 2 * HALF_WORDS : 0;
        // A sample of exactly 2 * HALF_WORDS bytes or fewer lies wholly in the first half, so the
        // second one isn't asked for.
        if (from >= bytes.size()) break;
        // The first half is capped at its own size; the second takes whatever is left, which is
        // why its cap is UINT32_MAX.
        const uint32_t to = std::min<uint32_t>(uint32_t(bytes.size()), half ? UINT32_MAX : 2 * HALF_WORDS);
        mem_read(linear_address(show_sample_half(record, half), 0), bytes.data() + from, to - from);
    }
    return bytes;
}

XmSample ramp_sample(size_t points, uint8_t type = 0) {
    XmSample s;
    s.type = type;
    // A 16-bit point carries its index in the high byte, the part the loader keeps, so short 8-bit
    // and 16-bit ramps both read back as 0, 1, 2 and so on. Larger indexes wrap in the cast.
    for (size_t i = 0; i < points; ++i) s.points.push_back(int16_t((type & XM_SAMPLE_16BIT) ? i * 256 : i));
    return s;
}

// The smallest useful song, which the tests alter one aspect at a time: one pattern with a single
// note in row 0 and one instrument whose sample is the ramp 0 to 7.
XmSong small_song() {
    XmSong song;
    song.patterns.push_back(XmPattern{});
    song.patterns[0].cells = {{XmCell{.channel = 0, .note = 49, .instrument = 1, .volume = 0x30}}};
    song.instruments.push_back(xm_one_sample_instrument(ramp_sample(8)));
    return song;
}

// --- Header and orders ----------------------------------------------------------------

TEST_F(XmLoaderTest, HeaderValuesAndOrdersInBothLayouts) {
    // Version 0x0104 stores the patterns before the instruments, while the two older versions
    // store the instrument headers first, then the patterns and then the sample data. The same
    // expectations must hold for all three.
    for (uint16_t version : {0x0104, 0x0103, 0x0102}) {
        SCOPED_TRACE(version);
        XmSong song = small_song();
        song.version = version;
        song.title = "header";
        song.channels = 5;
        // Order 2 names a pattern beyond the single one in the file, so the loader has to count
        // three patterns and supply the absent ones.
        song.orders = {0, 2, 0};
        song.restart = 1;
        song.speed = 3;
        song.bpm = 140;
        song.flags = 0;
        load_ok(song);
        EXPECT_EQ(file_channel_count, 5);
        // Five channels in the file give six in the player, so the two counts are checked apart.
        EXPECT_EQ(channel_count, 6);
        EXPECT_EQ(order_count, 3);
        EXPECT_EQ(order_list[1], 2);
        // The end mark sits just after the three real orders and isn't included in order_count.
        EXPECT_EQ(order_list[3], ORDER_END);
        EXPECT_EQ(pattern_count, 3);  // pattern 2 is named but not in the file: empty
        EXPECT_EQ(pattern_rows[2], 64);
        EXPECT_EQ(cell_at(2, 0, 0).sample, 0);
        EXPECT_EQ(restart_order, 1);
        EXPECT_EQ(initial_ticks, 3);
        EXPECT_EQ(initial_bpm, 140);
        EXPECT_EQ(linear_frequencies, 0);
        EXPECT_EQ(std::string(song_title.data()), "header");
        EXPECT_EQ(cell_at(0, 0, 0).period, 1712);
        EXPECT_EQ(sample_data(1), (std::vector<int8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        ASSERT_EQ(unload_module(), 0);
    }
}

TEST_F(XmLoaderTest, TheMarkIsReadInAnyCaseAndARestartPastTheEndIsZero) {
    XmSong song = small_song();
    song.mark = "extended module: ";
    song.restart = 9;
    load_ok(song);
    EXPECT_EQ(restart_order, 0);
}

// --- Patterns ---------------------------------------------------------------------------

TEST_F(XmLoaderTest, PackedAndUnpackedCellsReadAlike) {
    for (bool unpacked : {false, true}) {
        XmSong song = small_song();
        XmPattern& p = song.patterns[0];
        p.rows = 256;
        p.unpacked = unpacked;
        p.cells.resize(256);
        // Row 255 is the last one a pattern can have, so this cell shows that the row count and
        // the row offsets hold up to the limit.
        p.cells[255] = {XmCell{.channel = 3, .note = XM_NOTE_OFF, .volume = 0xF5, .effect = xm_effect('X'), .param = 0x12}};
        // Note 96 is the highest playable note, while the instrument and the effect are both out
        // of range. The bad fields must be dropped without harming the good note beside them.
        p.cells[7] = {XmCell{.channel = 1, .note = 96, .instrument = 129, .effect = 40, .param = 9}};
        load_ok(song);
        EXPECT_EQ(pattern_rows[0], 256);
        const PatternCell last = cell_at(0, 255, 3);
        EXPECT_EQ(last.period, KEY_OFF);
        EXPECT_EQ(last.volume, 0xF5);
        // Effects go on from the digits into the letters: A is 10, so X is 10 + 23 = 33.
        EXPECT_EQ(last.command, 33);
        EXPECT_EQ(last.param, 0x12);
        const PatternCell odd = cell_at(0, 7, 1);
        // Notes count from 1 and the period table from 0, so note 96 is entry 95.
        EXPECT_EQ(odd.period, note_periods[95]);
        EXPECT_EQ(odd.sample, 0);   // no instrument 129
        EXPECT_EQ(odd.command, 0);  // no effect 40
        EXPECT_EQ(odd.param, 0);
        EXPECT_EQ(xm_note_of_period(odd.period), 96);
        const PatternCell empty = cell_at(0, 100, 2);
        EXPECT_EQ(empty.volume, 0);
        ASSERT_EQ(unload_module(), 0);
    }
}

TEST_F(XmLoaderTest, EachPatternHasItsOwnLengthAndBuffer) {
    XmSong song = small_song();
    song.patterns.push_back(XmPattern{.rows = 1});
    song.patterns.push_back(XmPattern{.rows = 200});
    song.orders = {0, 1, 2};
    load_ok(song);
    EXPECT_EQ(pattern_rows[1], 1);
    EXPECT_EQ(pattern_rows[2], 200);
    // Buffers are measured in 16-byte paragraphs, rounded up, so even a one-row pattern takes
    // whole paragraphs.
    EXPECT_EQ(pattern_paragraphs_of(1), (row_bytes + 15) / 16);
    EXPECT_EQ(pattern_paragraphs_of(2), (200 * row_bytes + 15) / 16);
}

TEST_F(XmLoaderTest, SaveMemoryLeavesOutThePatternsTheSongNeverPlays) {
    for (uint8_t saving : {1, 0}) {
        // Set before each load, because the setting decides which patterns the loader stores.
        save_memory = saving;
        XmSong song = small_song();
        song.patterns.push_back(XmPattern{.rows = 32});
        song.patterns.push_back(XmPattern{.rows = 16});
        song.patterns[2].cells = {{XmCell{.channel = 0, .note = 50, .instrument = 1}}};
        // Pattern 1 is in the file but not in the orders. When it is left out, the reader must
        // still step over its data to find pattern 2.
        song.orders = {0, 2};
        load_ok(song);
        EXPECT_EQ(pattern_segments[1] == 0, saving == 1);
        ASSERT_NE(pattern_segments[2], 0);
        EXPECT_EQ(cell_at(2, 0, 0).period, note_periods[49]);  // read from its own place
        ASSERT_EQ(unload_module(), 0);
    }
}

// --- Instruments and samples -------------------------------------------------------------

TEST_F(XmLoaderTest, InstrumentMapEnvelopesAndManySamples) {
    XmSong song = small_song();
    XmInstrument in;
    in.name = "lead";
    // Sample k has 4 + k points and a relative note of k - 5, so a mix-up between samples shows in
    // the length, pitch or name. The last one, k = 19, has 23 points and relative note 14.
    for (int k = 0; k < 20; ++k) {
        XmSample s = ramp_sample(4 + k);
        s.relative_note = int8_t(k - 5);
        s.finetune = -16;
        s.name = "s" + std::to_string(k);
        in.samples.push_back(s);
    }
    // The file's map holds sample numbers local to the instrument. The loader turns them into
    // global ones: the first instrument owns sample 1, so local 0 becomes 2 and local 19 becomes
    // 21. Note index 20 wraps round to local 0, hence 2 again.
    for (int n = 0; n < 96; ++n) in.note_map[n] = uint8_t(n % 20);
    in.volume = XmEnvelopeSpec{{{0, 64}, {10, 32}, {20, 80}}, 1, 0, 2, 7};
    in.panning = XmEnvelopeSpec{{{0, 32}, {5, 0}}, 0, 0, 1, 1};
    in.vibrato_type = 2;
    in.vibrato_sweep = 3;
    in.vibrato_depth = 4;
    in.vibrato_rate = 5;
    in.fadeout = 0x200;
    song.instruments.push_back(in);
    load_ok(song);
    EXPECT_EQ(instrument_count, 2);
    EXPECT_EQ(sample_count, 21);
    const Instrument& i2 = instruments[2];
    EXPECT_EQ(std::string(instrument_names[2].data()), "lead");
    EXPECT_EQ(i2.first_sample, 2);
    EXPECT_EQ(i2.sample_count, 20);
    EXPECT_EQ(i2.note_sample[0], 2);
    EXPECT_EQ(i2.note_sample[19], 21);
    EXPECT_EQ(i2.note_sample[20], 2);
    EXPECT_EQ(i2.volume_envelope.count, 3);
    EXPECT_EQ(i2.volume_envelope.points[1].tick, 10);
    EXPECT_EQ(i2.volume_envelope.points[2].value, 64);  // 80 is out of range
    EXPECT_EQ(i2.volume_envelope.sustain, 1);
    EXPECT_EQ(i2.volume_envelope.loop_end, 2);
    EXPECT_EQ(i2.volume_envelope.flags, 7);
    EXPECT_EQ(i2.panning_envelope.count, 2);
    EXPECT_EQ(i2.panning_envelope.flags, 1);
    EXPECT_EQ(i2.fadeout, 0x200);
    EXPECT_EQ(i2.vibrato_type, 2);
    EXPECT_EQ(i2.vibrato_sweep, 3);
    EXPECT_EQ(i2.vibrato_depth, 4);
    EXPECT_EQ(i2.vibrato_rate, 5);
    EXPECT_EQ(sample_pitch[21].relative_note, 14);
    EXPECT_EQ(sample_pitch[21].finetune, -16);
    EXPECT_EQ(std::string(sample_names[21].data()), "s19");
    EXPECT_EQ(sample_table[21].length, 11);  // 23 points, whole words
    // Of the 23 points, 22 are kept as 11 words, so index 21 is the last stored byte.
    EXPECT_EQ(sample_data(21)[21], 21);
}

struct SampleCase {
    const char* name;
    XmSample sample;
    // Length and loop fields are in words of two 8-bit points, as the sample table stores them,
    // while the XmSample counts in points.
    uint16_t length_words;
    uint16_t loop_start;
    uint16_t loop_length;
    std::vector<int8_t> first;  // the first stored bytes
    std::vector<int8_t> last;   // the last stored bytes
    uint8_t halvings;
};

std::vector<SampleCase> sample_cases() {
    XmSample wide = ramp_sample(6, XM_SAMPLE_16BIT);
    // The low byte is cut off, not rounded: 0x01FF gives 1, -1 stays -1 and 0x1234 gives 0x12,
    // which is 18.
    wide.points = {0x0000, 0x7F00, -0x8000, 0x01FF, -1, 0x1234};
    // The loop covers points 2 to 5, so the sample ends after 6 points, or 3 words, and points 6
    // to 9 are dropped. In words the loop starts at 1 and is 2 long.
    XmSample forward = ramp_sample(10, XM_LOOP_FORWARD);
    forward.loop_start = 2;
    forward.loop_length = 4;
    // Points 4 to 7 are followed by their mirror image 7, 6, 5, 4, so the loop grows from 4 points
    // to 8. With the 4 points before it that makes 12 points, or 6 words, and a plain forward loop
    // plays the same path.
    XmSample pingpong = ramp_sample(10, XM_LOOP_PINGPONG);
    pingpong.loop_start = 4;
    pingpong.loop_length = 4;
    // A loop from point 3 to the end at 8 can't start inside a word. The start moves down to point
    // 2 and the end stays, giving a loop of 6 points, or 3 words, from word 1.
    XmSample odd_loop = ramp_sample(10, XM_LOOP_FORWARD);
    odd_loop.loop_start = 3;
    odd_loop.loop_length = 5;
    XmSample long_one = ramp_sample(150000);
    // Each pair is 20 and 10, so one halving gives 15 throughout and leaves 75000 points, or 37500
    // words.
    for (size_t i = 0; i < long_one.points.size(); ++i) long_one.points[i] = int16_t(i & 1 ? 10 : 20);
    // 16-bit, four times too long: each four points (x, x + 10, x + 20, x + 30) to x + 15.
    XmSample longer = ramp_sample(300000, XM_SAMPLE_16BIT);
    // With x = (i / 4) % 50, the four points average x + 15. The first groups give 15, 16, 17; the
    // last of the 75000 groups has x = 49 and gives 64. The largest value, 79 * 256, still fits in
    // 16 bits.
    for (size_t i = 0; i < longer.points.size(); ++i) longer.points[i] = int16_t(((i % 4) * 10 + (i / 4) % 50) * 256);
    return {
        {"8-bit", ramp_sample(6), 3, 0, 0, {0, 1, 2}, {3, 4, 5}, 0},
        {"16-bit keeps the high byte", wide, 3, 0, 0, {0, 127, -128}, {1, -1, 18}, 0},
        {"odd length loses its last point", ramp_sample(7), 3, 0, 0, {0}, {5}, 0},
        {"forward loop ends the sample", forward, 3, 1, 2, {0, 1}, {4, 5}, 0},
        {"ping-pong unrolled forward", pingpong, 6, 2, 4, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6}, {5, 4}, 0},
        {"odd loop start moves down", odd_loop, 4, 1, 3, {0}, {7}, 0},
        {"too long: halved, the pairs averaged", long_one, 37500, 0, 0, {15, 15}, {15, 15}, 1},
        {"16-bit, four times too long: the fours averaged", longer, 37500, 0, 0, {15, 16, 17}, {62, 63, 64}, 2},
    };
}

TEST_F(XmLoaderTest, SampleDataAndLoops) {
    for (const SampleCase& c : sample_cases()) {
        SCOPED_TRACE(c.name);
        XmSong song = small_song();
        song.instruments[0] = xm_one_sample_instrument(c.sample);
        load_ok(song);
        const SampleInfo& record = sample_table[1];
        EXPECT_EQ(record.length, c.length_words);
        EXPECT_EQ(record.loop_start, c.loop_start);
        EXPECT_EQ(record.loop_length, c.loop_length);
        EXPECT_EQ(sample_pitch[1].halvings, c.halvings);
        const std::vector<int8_t> data = sample_data(1);
        // Guards the iterator arithmetic below, which would leave the vector if the sample came
        // back too short.
        ASSERT_GE(data.size(), c.first.size());
        EXPECT_EQ(std::vector<int8_t>(data.begin(), data.begin() + c.first.size()), c.first);
        EXPECT_EQ(std::vector<int8_t>(data.end() - c.last.size(), data.end()), c.last);
        ASSERT_EQ(unload_module(), 0);
    }
}

// Every point of noise comes back (16-bit ones by their high byte), whatever the
// deltas between them and however the points fall on the decoder's blocks.
TEST_F(XmLoaderTest, NoiseSamplesDecodePointForPoint) {
    // A fixed seed repeats the same noise from run to run. The expected bytes are taken from the
    // generated points, so the test doesn't depend on particular values.
    std::mt19937 random(20270104);
    for (uint8_t type : {uint8_t(0), uint8_t(XM_SAMPLE_16BIT)}) {
        SCOPED_TRACE(type ? "16-bit" : "8-bit");
        // The point count is even, so no last point is lost to whole words and the sizes can be
        // compared directly.
        XmSample noise = ramp_sample(1002, type);
        for (int16_t& point : noise.points) point = int16_t(std::uniform_int_distribution<int>(-32768, 32767)(random));
        // Brings the points of the 8-bit sample into the range of a signed byte before the song is
        // written.
        if (!type) for (int16_t& point : noise.points) point = int16_t(int8_t(point));
        XmSong song = small_song();
        song.instruments[0] = xm_one_sample_instrument(noise);
        load_ok(song);
        const std::vector<int8_t> data = sample_data(1);
        ASSERT_EQ(data.size(), noise.points.size());
        for (size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i], int8_t(type ? noise.points[i] >> 8 : noise.points[i])) << "point " << i;
        ASSERT_EQ(unload_module(), 0);
    }
}

TEST_F(XmLoaderTest, AFileCutInsideItsSamplesLoadsWithTheRestSilent) {
    XmSong song = small_song();
    // The full size is measured before the cut is set. The sample data ends the file, so taking
    // off 4 bytes removes the last 4 of its 8 points.
    song.raw.truncate_at = build_xm(song).size() - 4;
    load_ok(song);
    EXPECT_EQ(file_cut_short, 1);
    // The lost points must be 0. Treating them as zero deltas would hold the last value instead
    // and give 3, 3, 3, 3.
    EXPECT_EQ(sample_data(1), (std::vector<int8_t>{0, 1, 2, 3, 0, 0, 0, 0}));
}

TEST_F(XmLoaderTest, AFileCutInsideTheInstrumentsKeepsThoseBefore) {
    XmSong song = small_song();
    song.instruments.push_back(xm_one_sample_instrument(ramp_sample(8)));
    // The song with one instrument gives the offset where the second one begins, so the cut falls
    // 10 bytes into that instrument's header.
    song.raw.truncate_at = build_xm(small_song()).size() + 10;
    load_ok(song);
    EXPECT_EQ(file_cut_short, 1);
    EXPECT_EQ(sample_count, 1);
    EXPECT_EQ(sample_data(1)[7], 7);
}

// --- Refusals -----------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    // Alters a fresh small_song before it is written, so each case breaks one thing and the rest
    // of the file stays valid.
    std::function<void(XmSong&)> change;
    const char* message;
};

TEST_F(XmLoaderTest, BrokenHeadersAreRefusedWithTheirOwnMessage) {
    // The numeric cases lie just past a limit. A header size of 19 is one byte short of the size
    // field and the eight 16-bit values after it. For the cuts, the header normally ends at byte
    // 336, so 70 falls inside it and 340 is 4 bytes into the first pattern's header.
    const FailureCase cases[] = {
        {"version 0x0101", [](XmSong& s) { s.version = 0x0101; }, MSG_XM_BAD_VERSION},
        {"header size 19", [](XmSong& s) { s.header_size = 19; }, MSG_XM_BAD_HEADER},
        {"no orders", [](XmSong& s) { s.song_length = 0; }, MSG_XM_BAD_ORDERS},
        {"257 orders", [](XmSong& s) { s.song_length = 257; }, MSG_XM_BAD_ORDERS},
        {"no channels", [](XmSong& s) { s.channels = 0; }, MSG_XM_BAD_CHANNELS},
        {"33 channels", [](XmSong& s) { s.channels = 33; }, MSG_XM_BAD_CHANNELS},
        {"257 patterns", [](XmSong& s) { s.pattern_count = 257; }, MSG_XM_BAD_PATTERNS},
        {"129 instruments", [](XmSong& s) { s.instrument_count = 129; }, MSG_XM_BAD_INSTRUMENTS},
        {"pattern of 0 rows", [](XmSong& s) { s.patterns[0].rows = 0; }, MSG_XM_BAD_PATTERN},
        {"pattern of 257 rows", [](XmSong& s) { s.patterns[0].rows = 257; }, MSG_XM_BAD_PATTERN},
        {"packed pattern type", [](XmSong& s) { s.patterns[0].packing_type = 1; }, MSG_XM_BAD_PATTERN},
        {"cut in the header", [](XmSong& s) { s.raw.truncate_at = 70; }, "Read failed on song file."},
        {"cut in a pattern header", [](XmSong& s) { s.raw.truncate_at = 340; }, "Read failed on song file."},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        XmSong song = small_song();
        c.change(song);
        const char* message = nullptr;
        EXPECT_EQ(load(song, message), -1);
        EXPECT_STREQ(message, c.message);
        // A refused load must leave nothing behind, neither a pattern buffer nor a sample, even
        // when the error comes after part of the file has been read.
        EXPECT_EQ(pattern_segments[0], 0);
        EXPECT_FALSE(sample_is_loaded(1));
    }
}

TEST_F(XmLoaderTest, SamplesGoToEmsAndTooMuchIsInsufficientMemory) {
    // Replaces the machine from SetUp with a small one. Its 96 KiB of conventional memory is 98304
    // bytes, less than the 100000-byte sample, so the sample has to go to EMS.
    power_on(96, 256);
    XmSong song = small_song();
    song.instruments[0] = xm_one_sample_instrument(ramp_sample(100000));
    load_ok(song);
    EXPECT_EQ(sample_table[1].in_ems, 1);
    // The last point shows that the far end of a sample this long is intact and that it wasn't
    // halved. 99999 is 0x1869F, whose low byte 0x9F reads as -97.
    EXPECT_EQ(sample_data(1)[99999], int8_t(99999 & 0xFF));
    ASSERT_EQ(unload_module(), 0);
    song.instruments.push_back(song.instruments[0]);
    // Three samples need 300000 bytes. Two of them leave at most 62144 of the 262144 bytes of EMS,
    // too little for the third, which is also too big for conventional memory.
    song.instruments.push_back(song.instruments[0]);
    const char* message = nullptr;
    EXPECT_EQ(load(song, message), -1);
    EXPECT_STREQ(message, "Insufficient memory.");
    // The first sample would fit by itself, so finding it unloaded shows that the failed load gave
    // back what it had already taken.
    EXPECT_FALSE(sample_is_loaded(1));
}

}  // namespace
