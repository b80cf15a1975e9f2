// The fill state machine: the song and single-sample handler tables, the ramps, the
// silent end buffer and the snapshots of song buffers.
#include "output/sound_ring.h"

#include <cstring>

#include "engine/sequencer.h"
#include "engine/song_state.h"
#include "module/memory_manager.h"
#include "output/channel_view.h"
#include "output/mixer.h"
#include "platform/memory.h"

// The part of one sound buffer that a handler fills: from `offset` to its end.
struct FillOutput {
    uint16_t buffer;   // 0..31
    uint16_t segment;  // the buffer's segment
    uint16_t offset;   // next byte to write
    uint16_t bytes_left() const { return uint16_t(SOUND_BUFFER_BYTES - offset); }
};

namespace {

int16_t start_song(FillOutput& out);
int16_t continue_song(FillOutput& out);
int16_t ramp_to_mid(FillOutput& out);
int16_t write_silence(FillOutput& out);
int16_t report_done(FillOutput& out);
int16_t start_sample(FillOutput& out);
int16_t continue_sample(FillOutput& out);

const FillHandlerTable sample_handlers{start_sample, continue_sample, ramp_to_mid,
                                       write_silence, report_done};

// What the last reset asked for: the sample number (low 8 bits) and the start order.
uint8_t fill_sample_number = 0;
uint16_t fill_start_order = 0;

// Song conversion: frames of the current tick converted and not yet converted, and
// the MixBuffer frame at which conversion goes on.
uint32_t tick_frames_done = 0;
uint32_t tick_frames_left = 0;
uint16_t mix_read_pos = 0;

// The play state before the tick being converted was played: with tick_frames_done it
// is where a buffer starting now can be filled again from.
SongState tick_start{};
bool tick_start_kept = false;  // tick_start was copied at the tick's start

// Everything the fill needs to fill a buffer again from its start.
struct BufferStart {
    SongState song;             // before the tick that sounds at the buffer's first byte
    uint32_t tick_frames_done;  // of that tick, in the buffers before
    const FillHandlerTable* handlers;
    FillState state;
    uint8_t ramp_level;
    ChannelViewPlace view;
};

std::array<BufferStart, SOUND_BUFFER_COUNT> buffer_starts{};
// Bit b: buffer_starts[b] was written since the reset. The reset clears the others
// when first asked for, so that a render touches no more of the table than it fills.
uint32_t buffer_starts_kept = 0;
static_assert(SOUND_BUFFER_COUNT <= 32);

// A buffer filled again from its start first plays the tick it begins in up to the
// frames the buffers before it held; NO_REPLAY when nothing is to be replayed.
constexpr uint32_t NO_REPLAY = 0xFFFFFFFF;
uint32_t replay_frames = NO_REPLAY;

// Single-sample play.
const SampleInfo* solo_sample = &sample_table[SILENT_SAMPLE];
uint32_t solo_step = 0;      // 16.16 sample words per output byte
uint32_t solo_position = 0;  // word index (high 16 bits) and fraction
uint16_t solo_segment = 0;   // the segment of the half being read
uint8_t solo_high_half = 0;  // 0 or 1

}  // namespace

std::array<BufferSnapshot, SOUND_BUFFER_COUNT> buffer_snapshots{};
bool fill_keeps_starts = true;

const FillHandlerTable song_handlers{start_song, continue_song, ramp_to_mid, write_silence,
                                     report_done};

FillState fill_state = FILL_DONE;
const FillHandlerTable* fill_handlers = &song_handlers;
uint8_t ramp_level_out = MID_LEVEL;

namespace {

constexpr uint8_t FULL_VOLUME = 64;

uint8_t* output_bytes(const FillOutput& out, uint16_t count) {
    return mem_ptr(out.segment, out.offset, count);
}

uint8_t last_byte_written(const FillOutput& out) {
    return out.offset == 0 ? ramp_level_out : peek8(out.segment, uint16_t(out.offset - 1));
}

void fill_rest(FillOutput& out, uint8_t level) {
    const uint16_t count = out.bytes_left();
    std::memset(output_bytes(out, count), level, count);
    out.offset = SOUND_BUFFER_BYTES;
}

void write_snapshot(uint16_t buffer) {
    const uint16_t pattern = song_state.current_order < MAX_ORDERS ? order_list[song_state.current_order] : ORDER_END;
    buffer_snapshots[buffer] = BufferSnapshot{song_state.current_order, pattern, song_state.current_row, song_state.current_bpm,
                                              song_state.current_ticks, song_state.current_global_volume, 0};
    channel_view_begin_buffer(buffer);
}

// The start handlers' common ending: sound from this buffer's first byte. A DAC that
// holds another level (where a stop or pause left the DMA) walks to the mid level first
// through its data register, so the song starts as promptly as from rest instead of
// after a whole buffer of ramp.
int16_t begin_after_ramp(FillOutput& out, FillHandler play) {
    fill_state = FILL_PLAY;
    dac_walk_to_mid();
    ramp_level_out = MID_LEVEL;
    return play(out);
}

// The sound has run out after the bytes written so far: ramp from the last of them.
int16_t end_of_sound(FillOutput& out) {
    ramp_level_out = last_byte_written(out);
    fill_state = FILL_RAMP;
    return ramp_to_mid(out);
}

// --- Song ---------------------------------------------------------------------------

// The next tick played and mixed (its first piece), the play state before it kept;
// false when the song has ended.
bool next_tick() {
    tick_start_kept = fill_keeps_starts;
    if (tick_start_kept) copy_song_state(tick_start, song_state, channel_count);
    if (play_tick() != SONG_OK) return false;
    tick_frames_done = 0;
    tick_frames_left = song_state.samples_per_tick;
    mix_read_pos = 0;
    return true;
}

// Converts up to the end of the buffer, the tick or the mixed piece of a long tick,
// whichever comes first; answers false when the song has ended.
bool convert_some(FillOutput& out) {
    const uint16_t piece_left = uint16_t(MIX_FRAMES - mix_read_pos);
    uint16_t n = out.bytes_left();
    if (n > tick_frames_left) n = uint16_t(tick_frames_left);
    if (n > piece_left) n = piece_left;
    convert_frames(mix_read_pos, n, out.segment, out.offset);
    out.offset = uint16_t(out.offset + n);
    tick_frames_done += n;
    tick_frames_left -= n;
    mix_read_pos = uint16_t(mix_read_pos + n);
    if (tick_frames_left == 0) return next_tick();
    if (mix_read_pos == MIX_FRAMES) {
        mix_channels(mix_piece_frames(tick_frames_left));
        mix_read_pos = 0;
    }
    return true;
}

// Plays the tick that the buffer being filled again begins in, with the play state
// its start was given (and whatever change was made to it since), up to the frames
// the buffers before it held. A key that shortened the tick (a faster tempo) leaves
// nothing of it to convert, and the next tick follows at once.
bool replay_tick(uint32_t frames_done) {
    if (!next_tick()) return false;
    while (frames_done > 0 && tick_frames_left > 0) {
        uint32_t n = MIX_FRAMES - mix_read_pos;
        if (n > frames_done) n = frames_done;
        if (n > tick_frames_left) n = tick_frames_left;
        frames_done -= n;
        tick_frames_done += n;
        tick_frames_left -= n;
        mix_read_pos = uint16_t(mix_read_pos + n);
        if (tick_frames_left > 0 && mix_read_pos == MIX_FRAMES) {
            mix_channels(mix_piece_frames(tick_frames_left));
            mix_read_pos = 0;
        }
    }
    return true;
}

// --- Single sample ------------------------------------------------------------------

void show_half(const SampleInfo& s, uint8_t half) {
    solo_high_half = half;
    solo_segment = show_sample_half(s, half);
}

// floor(s x V / 64) + 128; at full volume s + 128.
uint8_t solo_byte(int8_t s, uint8_t volume) {
    const int16_t scaled = int16_t(s * volume);
    return uint8_t((scaled >> 6) + 128);
}

// --- The handlers -------------------------------------------------------------------

int16_t start_song(FillOutput& out) {
    channel_view_song_start(fill_start_order);
    sequencer_start(fill_start_order);
    select_output_converter(channel_count);
    if (!next_tick()) {
        ramp_level_out = dac_read_level();
        ramp_to_mid(out);
        ramp_level_out = MID_LEVEL;
        fill_state = FILL_DONE;
        return BUFFER_FINAL;
    }
    return begin_after_ramp(out, continue_song);
}

int16_t continue_song(FillOutput& out) {
    if (replay_frames != NO_REPLAY) {
        const uint32_t frames = replay_frames;
        replay_frames = NO_REPLAY;
        if (!replay_tick(frames)) return end_of_sound(out);
    }
    write_snapshot(out.buffer);
    while (out.bytes_left() > 0) {
        if (!convert_some(out)) return end_of_sound(out);
    }
    return BUFFER_OUTPUT;
}

int16_t ramp_to_mid(FillOutput& out) {
    uint8_t level = ramp_level_out;
    const int direction = level < MID_LEVEL ? 1 : -1;
    while (level != MID_LEVEL && out.bytes_left() >= RAMP_RUN_BYTES) {
        std::memset(output_bytes(out, RAMP_RUN_BYTES), level, RAMP_RUN_BYTES);
        out.offset = uint16_t(out.offset + RAMP_RUN_BYTES);
        level = uint8_t(level + direction);
    }
    fill_rest(out, level);
    ramp_level_out = level;
    if (level == MID_LEVEL) fill_state = FILL_SILENCE;
    return BUFFER_OUTPUT;
}

int16_t write_silence(FillOutput& out) {
    out.offset = 0;
    fill_rest(out, MID_LEVEL);
    fill_state = FILL_DONE;
    return BUFFER_FINAL;
}

int16_t report_done(FillOutput&) { return BUFFER_EMPTY; }

int16_t start_sample(FillOutput& out) {
    const uint8_t number = fill_sample_number;
    // A number past the records, or a sample whose data were left out, plays the silent
    // record: the header length of a left-out sample has nothing behind it.
    solo_sample = &playable_sample(number);
    solo_segment = sample_half_segment(*solo_sample, 0);
    solo_position = 0;
    solo_high_half = 0;
    solo_step = compute_step(MIDDLE_C_PERIOD, solo_sample->c4spd) / 2;
    return begin_after_ramp(out, continue_sample);
}

int16_t continue_sample(FillOutput& out) {
    const SampleInfo& s = *solo_sample;
    const SampleLoop bounds = sample_loop(s);
    const uint8_t volume = s.volume < FULL_VOLUME ? s.volume : FULL_VOLUME;
    uint64_t position = solo_position;
    // Only a record without data can be at its end before anything was played.
    if ((position >> 16) >= bounds.end_words) return end_of_sound(out);
    show_half(s, solo_high_half);
    const uint16_t count = out.bytes_left();
    uint8_t* dest = output_bytes(out, count);
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t byte_position = uint32_t(position >> 15);
        if (half_of(byte_position) != solo_high_half) show_half(s, half_of(byte_position));
        dest[i] = solo_byte(int8_t(peek8(solo_segment, uint16_t(byte_position))), volume);
        position += solo_step;
        if ((position >> 16) < bounds.end_words) continue;
        if (bounds.loop_words == 0) {
            out.offset = uint16_t(out.offset + i + 1);
            return end_of_sound(out);
        }
        const uint32_t word = uint32_t(position >> 16);
        const uint32_t wrapped = bounds.loop_start + (word - bounds.loop_start) % bounds.loop_words;
        position = (uint64_t(wrapped) << 16) | uint16_t(position);
    }
    out.offset = SOUND_BUFFER_BYTES;
    solo_position = uint32_t(position);
    return BUFFER_OUTPUT;
}

// What fill_again_from needs to fill `buffer` again. While the song plays, the tick
// in progress is replayed from its start; a buffer whose filling is itself a replay
// keeps the start it replays from.
void keep_buffer_start(uint16_t buffer) {
    BufferStart& start = buffer_starts[buffer];
    const bool replaying = replay_frames != NO_REPLAY;
    if (!replaying && !tick_start_kept && fill_state == FILL_PLAY) {
        buffer_starts_kept &= ~(uint32_t(1) << buffer);  // begun in a tick no start was kept of
        return;
    }
    buffer_starts_kept |= uint32_t(1) << buffer;
    copy_song_state(start.song, replaying ? song_state : tick_start, channel_count);
    start.tick_frames_done = replaying ? replay_frames : tick_frames_done;
    start.handlers = fill_handlers;
    start.state = fill_state;
    start.ramp_level = ramp_level_out;
    start.view = channel_view_place();
}

}  // namespace

// --- Entry --------------------------------------------------------------------------

int16_t fill_sound_buffer(uint16_t buffer, uint16_t reset, uint16_t sample, uint16_t start_order) {
    if (reset == FILL_RESET) {
        fill_state = FILL_START;
        fill_handlers = sample != FILL_SONG ? &sample_handlers : &song_handlers;
        fill_sample_number = uint8_t(sample);
        fill_start_order = start_order;
    }
    buffer %= SOUND_BUFFER_COUNT;  // the ring has no other buffers to write
    if (fill_keeps_starts) keep_buffer_start(buffer);
    else buffer_starts_kept &= ~(uint32_t(1) << buffer);  // what it held is gone
    FillOutput out{buffer, sound_buffer_segments[buffer], 0};
    return (*fill_handlers)[fill_state](out);
}

void fill_again_from(uint16_t buffer) {
    buffer %= SOUND_BUFFER_COUNT;
    if ((buffer_starts_kept & (uint32_t(1) << buffer)) == 0) buffer_starts[buffer] = BufferStart{};
    const BufferStart& start = buffer_starts[buffer];
    copy_song_state(song_state, start.song, channel_count);
    fill_handlers = start.handlers;
    fill_state = start.state;
    ramp_level_out = start.ramp_level;
    channel_view_go_back(start.view);
    replay_frames = start.state == FILL_PLAY && start.handlers == &song_handlers ? start.tick_frames_done : NO_REPLAY;
}

void sound_ring_reset() {
    buffer_snapshots.fill(BufferSnapshot{});
    fill_state = FILL_DONE;
    fill_handlers = &song_handlers;
    fill_sample_number = 0;
    fill_start_order = 0;
    tick_frames_done = 0;
    tick_frames_left = 0;
    mix_read_pos = 0;
    tick_start = SongState{};
    tick_start_kept = true;
    buffer_starts_kept = 0;
    fill_keeps_starts = true;
    replay_frames = NO_REPLAY;
    ramp_level_out = MID_LEVEL;
    solo_sample = &sample_table[SILENT_SAMPLE];
    solo_step = 0;
    solo_position = 0;
    solo_segment = 0;
    solo_high_half = 0;
}
