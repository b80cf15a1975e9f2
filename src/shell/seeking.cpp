// Seeking: the jump and the two arrow commands, with the waits that fill the ring
// while the user holds the key.
#include "shell/seeking.h"

#include <cstdio>

#include "module/module.h"
#include "output/dac_driver.h"
#include "output/sound_ring.h"
#include "shell/commands.h"
#include "shell/main_loop.h"
#include "ui/line_input.h"
#include "ui/status_screen.h"

namespace {

uint32_t wait_start = 0;  // tick count at which the last wait ended

struct SeekWay {
    const char* message;
    uint16_t key;
    bool forward;
};

constexpr SeekWay FORWARD_WAY = {"Fast-forwarding ...", KEY_FAST_FORWARD, true};
constexpr SeekWay BACKWARD_WAY = {"Rewinding ...", KEY_REWIND, false};

void restart_at(uint16_t position) { buffer_state[0] = fill_sound_buffer(0, 1, 0, position); }

// Waits `ticks` from the end of the last wait, filling one buffer per look at the clock
// until the fill reaches `stop_index`. The unsigned difference ends the wait at once
// when the count goes back to 0 at midnight.
void wait_filling(uint32_t ticks, uint16_t stop_index) {
    uint32_t now = 0;
    do {
        if (fill_index != stop_index) {
            refill_buffer(fill_index);
            fill_index = uint16_t((fill_index + 1) % SOUND_BUFFER_COUNT);
        }
        now = read_tick_count();
    } while (uint32_t(now - wait_start) < ticks);
    wait_start = now;
}

uint16_t end_position(const SeekWay& way) { return way.forward ? uint16_t(order_count - 1) : 0; }

// `steps` positions on from `position`, held at the end of the song in that direction.
uint16_t step_from(const SeekWay& way, uint16_t position, uint16_t steps) {
    if (way.forward) {
        const uint32_t target = uint32_t(position) + steps;
        return target >= order_count ? end_position(way) : uint16_t(target);
    }
    const int32_t target = int32_t(position) - int32_t(steps);
    return target < 0 ? 0 : uint16_t(target);
}

void show_target(uint16_t position) {
    show_position(position);
    show_pattern(order_list[position]);
}

void seek(const SeekWay& way) {
    dma_pause();
    wait_start = read_tick_count();
    show_info(way.message);
    uint16_t position = buffer_snapshots[dma_index].order;
    const uint16_t end = end_position(way);
    const bool at_end = way.forward ? position >= end : position == 0;
    if (at_end) {
        // Nothing to restart: the key's repeats are used up and the song goes on.
        wait_filling(FIRST_STEP_TICKS, dma_index);
        while (drain_key_repeats(way.key) != 0) wait_filling(REPEAT_TICKS, dma_index);
        show_info("Playback continuing.");
        dma_resume();
        return;
    }
    shown_index = 0;
    position = step_from(way, position, 1);
    restart_at(position);
    show_target(position);
    show_row(0);
    fill_index = 1;
    wait_filling(FIRST_STEP_TICKS, 0);
    // Backwards, a first step that reached position 0 takes no batch of steps; forwards
    // the batch runs and restarts the last position once more.
    const bool batch_steps = way.forward || position != 0;
    uint16_t repeats = drain_key_repeats(way.key);
    position = step_from(way, position, repeats);
    while (batch_steps && repeats != 0) {
        restart_at(position);
        show_target(position);
        fill_index = 1;
        wait_filling(REPEAT_TICKS, 0);
        repeats = drain_key_repeats(way.key);
        if (position == end) break;
        position = step_from(way, position, repeats);
    }
    while (repeats != 0) {  // still held at the end: used up without a restart
        wait_filling(REPEAT_TICKS, 0);
        repeats = drain_key_repeats(way.key);
    }
    show_info("Playback continuing.");
    show_snapshot(0);
    dma_restart();
}

} // namespace

void fast_forward() { seek(FORWARD_WAY); }
void rewind() { seek(BACKWARD_WAY); }

void command_fast_forward() {
    if (play_state == PS_PLAYING) fast_forward();
}

void command_rewind() {
    if (play_state == PS_PLAYING) rewind();
}

void command_jump() {
    if (play_state != PS_PLAYING) return;
    dma_pause();
    std::snprintf(message_buffer.data(), message_buffer.size(), "Enter new position (0-%u):",
                  unsigned(order_count - 1));
    show_info(message_buffer.data());
    char* text = nullptr;
    if (read_line(text) != 0) {
        show_info("Playback continuing.");
        dma_resume();
        return;
    }
    uint32_t position = 0;
    if (!read_number(text, 0, uint32_t(order_count - 1), position)) {
        // The DMA stays masked: a wrong entry ends the playback.
        show_error("Invalid position.");
        play_state = PS_STOPPED;
        show_stopped_fields();
        return;
    }
    show_info("Filling sound buffer ...");
    restart_at(uint16_t(position));
    for (uint16_t i = 1; i < SOUND_BUFFER_COUNT; ++i) refill_buffer(i);
    show_info("Playback continuing.");
    show_snapshot(0);
    fill_index = 0;
    shown_index = 0;
    dma_restart();
}
