// The main loop and the state it owns: the play state, the bookkeeping of the 32
// sound buffers (their state words and the fill, DMA and display indices) and the
// message buffer; the sequences several commands share; the key table that binds the
// BIOS key codes to the commands. Start-up runs the loop once; the commands
// (shell/commands.h) and seeking work on its state.
#pragma once

#include <array>
#include <cstdint>

#include "output/dac_driver.h"

enum PlayState : uint8_t {
    PS_STARTING,  // start-up, before the sound buffers exist
    PS_NO_FILE,   // no module loaded
    PS_STOPPED,   // a module is loaded, nothing sounds
    PS_PLAYING,   // the song plays, or is paused
    PS_SAMPLE,    // one sample plays alone, or is paused
};

constexpr uint16_t MESSAGE_BUFFER_BYTES = 80;

extern PlayState play_state;
// Per sound buffer, the state word its last fill answered (see output/sound_ring.h).
extern std::array<int16_t, SOUND_BUFFER_COUNT> buffer_state;
extern uint16_t fill_index;   // next buffer to fill
extern uint16_t dma_index;    // buffer the DMA was in at the last look
extern uint16_t shown_index;  // buffer whose snapshot the screen shows
extern std::array<char, MESSAGE_BUFFER_BYTES> message_buffer;  // formatted messages

// "No file" is any state below PS_STOPPED; "playing" any state above it.
inline bool file_loaded() { return play_state >= PS_STOPPED; }
inline bool playing() { return play_state > PS_STOPPED; }

// Passes until Esc.
void run_main_loop();
// One pass: follow the DMA and refill behind it, then at most one command. Answers
// false once Esc has been pressed.
bool main_loop_pass();

// Carries out the command bound to a BIOS key code; unknown codes do nothing. Answers
// false for Esc.
bool run_key_command(uint16_t code);

// --- Shared sequences ---------------------------------------------------------------

// Fills buffer `index` going on from the last fill, and keeps its state word.
void refill_buffer(uint16_t index);
// Every buffer from a reset: the song from order `start_order` (sample 0), else that
// sample alone.
void fill_all_buffers(uint16_t sample, uint16_t start_order);
// The display after playback ends or stops: position 0 and the initial values.
void show_stopped_fields();
// After a successful load: the module's fields, its sampling rate, PS_STOPPED.
void show_loaded_module();
// After an unload: the empty module's fields, PS_NO_FILE.
void clear_module_fields();

// A number typed at a prompt: signed decimal, leading white space and a sign allowed,
// an empty text reading 0. True when the whole text was a number within low..high.
bool read_number(const char* text, uint32_t low, uint32_t high, uint32_t& value);

// Program start: PS_STARTING, every index 0, every state word 0.
void main_loop_reset();
