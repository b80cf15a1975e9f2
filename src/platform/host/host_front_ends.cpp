// install_host_front_ends: hands the platform the front-ends that need host libraries.
#include "platform/host/host_front_ends.h"

#include "platform/audio_sink.h"
#include "platform/host/sdl_audio.h"
#include "platform/host/terminal.h"
#include "platform/host_terminal.h"

namespace {

const RealAudioSink sdl_sink{sdl_sink_open, sdl_sink_write, sdl_sink_hold, sdl_sink_close};

} // namespace

void install_host_front_ends() {
    audio_sink_install_real(&sdl_sink);
    host_terminal_install(&ncurses_terminal);
}
