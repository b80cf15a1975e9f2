// The main loop: each pass lets the transport follow the DMA through the ring while
// something plays, then carries out one key's command from the table.
#include "shell/main_loop.h"

#include <cerrno>
#include <cstdlib>

#include "engine/sequencer.h"
#include "module/module.h"
#include "output/dac_driver.h"
#include "settings/option_settings.h"
#include "settings/sample_rate.h"
#include "shell/commands.h"
#include "ui/keyboard.h"
#include "ui/line_input.h"
#include "ui/status_screen.h"

std::array<char, MESSAGE_BUFFER_BYTES> message_buffer{};

namespace {

constexpr const char* NO_FILE_NAME = "<no file loaded>";
constexpr uint16_t EMPTY_TICKS = 6;
constexpr uint16_t EMPTY_BPM = 125;
constexpr uint16_t EMPTY_GLOBAL_VOLUME = 0;

bool leave_requested = false;

void command_leave() { leave_requested = true; }

struct KeyBinding {
    uint16_t code;
    KeyCommand run;
};

constexpr std::array<KeyBinding, 29> key_table{{
    {0x266C, command_load_by_name},       // l
    {0x2166, command_select_file},        // f
    {0x1970, command_play_song},          // p
    {0x246A, command_jump},               // j
    {0x333C, command_rewind},             // <
    {0x343E, command_fast_forward},       // >
    {0x1950, command_pause},              // P
    {0x1352, command_resume},             // R
    {0x1F73, command_stop},               // s
    {0x1675, command_unload},             // u
    {0x1372, command_rip_sample},         // r
    {0x1312, command_rip_all_samples},    // Ctrl-R
    {0x1F53, command_play_sample},        // S
    {0x2004, command_dump_module},        // Ctrl-D
    {0x2F76, command_volume_down},        // v
    {0x2F56, command_volume_up},          // V
    {0x264C, command_toggle_looping},     // L
    {0x180F, command_set_rate},           // Ctrl-O
    {0x1474, command_ticks_down},         // t
    {0x1454, command_ticks_up},           // T
    {0x3062, command_bpm_down},           // b
    {0x3042, command_bpm_up},             // B
    {0x2267, command_global_volume_down}, // g
    {0x2247, command_global_volume_up},   // G
    {0x2D00, command_toggle_ems},         // Alt-X
    {0x1F00, command_toggle_save_memory}, // Alt-S
    {0x1800, command_toggle_load_opt},    // Alt-O
    {0x3B00, command_key_help},           // F1
    {KEY_ESC, command_leave},
}};

} // namespace

bool run_key_command(uint16_t code) {
    for (const KeyBinding& binding : key_table) {
        if (binding.code != code) continue;
        binding.run();
        break;
    }
    if (!leave_requested) return true;
    leave_requested = false;
    return false;
}

bool main_loop_pass() {
    if (playing()) transport_follow();
    const uint16_t code = poll_key();
    return code == 0 || run_key_command(code);
}

void run_main_loop() {
    while (main_loop_pass()) {
    }
}

void show_loaded_module() {
    show_info("File loaded.");
    show_filename(module_filename);
    show_position(0);
    show_song_length();
    show_pattern(order_list[0]);
    show_pattern_count();
    show_row(0);
    show_ticks(initial_ticks);
    show_bpm(initial_bpm);
    show_global_volume(initial_global_volume);
    show_channels();
    show_instruments();
    dac_set_rate(rate_for_channels(channel_count));
    show_rate();
    transport_module_loaded();
}

void clear_module_fields() {
    show_filename(NO_FILE_NAME);
    module_filename[0] = '\0';
    show_position(0);
    show_song_length();
    show_pattern(0);
    show_pattern_count();
    show_row(0);
    show_ticks(EMPTY_TICKS);
    show_bpm(EMPTY_BPM);
    show_global_volume(EMPTY_GLOBAL_VOLUME);
    show_channels();
    show_instruments();
    transport_no_module();
}

bool read_number(const char* text, uint32_t low, uint32_t high, uint32_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    // A number too large for the conversion is out of every range, never wrapped.
    if (*end != '\0' || errno == ERANGE || number < 0) return false;
    if (uint64_t(number) < low || uint64_t(number) > high) return false;
    value = uint32_t(number);
    return true;
}

void main_loop_reset() {
    transport_reset();
    message_buffer.fill(0);
    leave_requested = false;
}
