// (being written)
#include "platform/audio_sink.h"
bool audio_sink_open(const MachineConfig&, std::string&) { return true; }
void audio_sink_write(const uint8_t*, std::size_t, uint16_t, uint8_t) {}
void audio_sink_close() {}
