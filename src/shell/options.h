// The option settings: the user's start values for output level, looping, the loading
// flags, the sampling rate per channel count and the module to load. Start-up resets
// them and feeds them the words of QVPARMS and of the command line; the main loop
// toggles the flags, and the loaders, sequencer and DAC driver read them.
#pragma once

#include <array>
#include <cstdint>

constexpr uint16_t CHANNEL_RATE_ENTRIES = 15;   // modules of 4, 6, .. 32 channels
constexpr uint16_t MODULE_FILENAME_BYTES = 144; // 143 characters and the zero
constexpr uint16_t QVPARMS_MAX_LENGTH = 255;    // a longer QVPARMS is ignored
constexpr uint16_t MIN_CHANNEL_RATE = 4000;
constexpr uint16_t MAX_CHANNEL_RATE = 44100;

constexpr uint8_t DEFAULT_DAC_VOLUME = 7;

extern uint8_t dac_volume;            // DAC output level 0..7
extern uint8_t looping_disabled;      // 1 = the song ends instead of looping
extern uint8_t ems_enabled;           // next load may put samples in EMS
extern uint8_t save_memory;           // next load drops unused patterns and columns
extern uint8_t loading_optimization;  // next load takes samples in order of use
// Entry (channel_count - 4) / 2 is the rate set after loading such a module.
extern std::array<uint16_t, CHANNEL_RATE_ENTRIES> channel_rates;
// Module to load, or the loaded one; upper case; empty = none.
extern char module_filename[MODULE_FILENAME_BYTES];

// Start values; `default_rate` (the build's) fills every entry of channel_rates.
void options_reset(uint16_t default_rate);

// Handles one word as an option or as a module file name. A word names a file when it
// does not begin with "/", or when it does and names an existing regular file (an
// absolute path). Answers 0 when the word was taken or, being a malformed option,
// ignored; -1 when it is a file name longer than 143 characters, which is rejected
// and leaves module_filename as it was.
int parse_option(const char* word);

// Passes each word of QVPARMS (split at spaces and tabs) to parse_option; a value that
// is empty or longer than 255 characters is ignored whole. Answers 0, or -1 when any
// of its words was a file name rejected as too long.
int read_env_options();
