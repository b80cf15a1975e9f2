// The playback commands: the song from the start, pause, resume, stop, and one sample
// played alone.
#include <cstdio>

#include "module/module.h"
#include "output/dac_driver.h"
#include "shell/commands.h"
#include "shell/main_loop.h"
#include "ui/keyboard.h"
#include "ui/line_input.h"
#include "ui/status_screen.h"

namespace {

constexpr const char* MSG_NO_FILE = "No file loaded.";

// Every start of playback: the whole ring filled, then the DMA from buffer 0.
void start_output(PlayState state) {
    play_state = state;
    fill_index = 0;
    dma_restart();
}

} // namespace

void command_play_song() {
    if (!file_loaded()) {
        show_error(MSG_NO_FILE);
        return;
    }
    if (playing()) dma_pause();
    show_info("Filling sound buffer ...");
    fill_all_buffers(0, 0);
    show_info("Playing song.");
    show_snapshot(0);
    shown_index = 0;
    start_output(PS_PLAYING);
}

void command_pause() {
    if (!playing()) return;
    dma_pause();
    show_info("Playback paused.");
}

void command_resume() {
    if (!playing()) return;
    dma_resume();
    show_info("Playback continuing.");
}

void command_stop() {
    if (!playing()) return;
    dma_pause();
    play_state = PS_STOPPED;
    show_info("Playback halted.");
    show_stopped_fields();
}

void command_play_sample() {
    if (!file_loaded()) {
        show_error(MSG_NO_FILE);
        return;
    }
    const bool was_playing = playing();
    if (was_playing) dma_pause();
    std::snprintf(message_buffer.data(), message_buffer.size(), "Enter sample to play (1-%u):",
                  unsigned(sample_count));
    show_info(message_buffer.data());
    char* text = nullptr;
    if (read_line(text) != 0) {
        // Esc: whatever played goes on; the prompt stays on the message line.
        if (was_playing) dma_resume();
        return;
    }
    uint32_t sample = 0;
    if (!read_number(text, 1, sample_count, sample)) {
        // The DMA stays masked: a wrong number during playback ends it.
        show_error("Invalid sample number.");
        play_state = PS_STOPPED;
        show_stopped_fields();
        return;
    }
    show_info("Filling sound buffer ...");
    fill_all_buffers(uint16_t(sample), 0);
    show_info("Playing sample.");
    show_stopped_fields();
    start_output(PS_SAMPLE);
}
