// The Tandy DAC: its four registers, the sample clock that runs off the master clock,
// the pull of bytes from DMA channel 1, the terminal-count interrupt, and the hand-off
// of every converted byte to the audio sink. Called by port dispatch and machine_sync.
#include "platform/dac.h"

#include <array>
#include <cstring>

#include "platform/audio_sink.h"
#include "platform/dma.h"
#include "platform/pic.h"
#include "platform/ports.h"

namespace {

enum DacPort : uint16_t { CONTROL = 0, DATA = 1, DIVISOR_LOW = 2, DIVISOR_HIGH_VOLUME = 3 };

constexpr uint8_t CONTROL_MODE = 0x03;
constexpr uint8_t CONTROL_DMA = 0x04;
constexpr uint8_t CONTROL_INTERRUPT = 0x08;
constexpr uint8_t VARIANT_A_DIVISOR_HIGH = 0x1F;
constexpr uint8_t VARIANT_B_DIVISOR_HIGH = 0x0F;
constexpr int VOLUME_SHIFT = 5;

// Converted bytes go to the sink in batches of this many.
constexpr std::size_t BATCH_BYTES = 4096;
// A port group (what a program brackets with cli and sti) reaches the output stage as
// one change: on the real machine it takes microseconds, here the host may take much
// longer, and an in-between state (the new volume over the old level) must not become
// audible. A group that keeps interrupts off for longer than this is followed as it goes.
constexpr ClockCycles PORT_GROUP_SPAN = cycles_from_microseconds(500);

struct DacRegisters {
    uint8_t control = 0;
    uint8_t level = 0;
    uint16_t divisor = 0;
    uint8_t volume = 0;
    bool interrupt_pending = false;
};

// What the output stage shows: the registers as they stood outside a port group.
struct OutputStage {
    uint8_t level = 0;
    uint8_t volume = 0;
};

DacRegisters dac;
OutputStage shown;
bool in_port_group = false;
ClockCycles port_group_start = 0;
bool dac_present = true;
uint8_t divisor_high_mask = VARIANT_A_DIVISOR_HIGH;
ClockCycles synced_until = 0;
ClockCycles cycles_into_sample = 0; // master-clock cycles since the last sample
// Test hook: a divisor-low register that reads back wrong.
uint8_t divisor_stuck_high = 0;
uint8_t divisor_stuck_low = 0;

bool converting() {
    return (dac.control & CONTROL_MODE) && dac.divisor != 0;
}

void terminal_count_reached() {
    if (!(dac.control & CONTROL_INTERRUPT) || dac.interrupt_pending) return;
    dac.interrupt_pending = true;
    pic_raise_irq(TANDY_DAC_IRQ);
}

// Fill `out` with the next `count` samples: DMA bytes while DMA feeds the DAC, the
// held level otherwise. Answers how many came from the DMA.
std::size_t convert(uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count && (dac.control & CONTROL_DMA)) {
        bool terminal_count = false;
        std::size_t n = dmac_channel1_transfer_block(out + done, count - done, terminal_count);
        if (n == 0) break; // channel masked: the level holds
        done += n;
        dac.level = shown.level = out[done - 1];
        if (terminal_count) terminal_count_reached();
    }
    std::memset(out + done, shown.level, count - done);
    return done;
}

void emit_samples(uint64_t samples) {
    std::array<uint8_t, BATCH_BYTES> batch;
    while (samples > 0) {
        std::size_t n = samples < BATCH_BYTES ? std::size_t(samples) : BATCH_BYTES;
        std::size_t streamed = convert(batch.data(), n);
        audio_sink_write(batch.data(), n, dac.divisor, shown.volume, streamed);
        samples -= n;
    }
}

// Before the time up to `now` is played: what the stage showed since the last access.
void follow_registers(ClockCycles now) {
    if (interrupt_flag()) {
        in_port_group = false;
    } else if (!in_port_group) {
        in_port_group = true;
        port_group_start = synced_until;
    }
    if (!in_port_group || now - port_group_start > PORT_GROUP_SPAN)
        shown = {dac.level, dac.volume};
}

void write_control(uint8_t value) {
    dac.control = value;
    if (!(value & CONTROL_INTERRUPT) && dac.interrupt_pending) {
        dac.interrupt_pending = false;
        pic_lower_irq(TANDY_DAC_IRQ);
    }
}

} // namespace

bool tandy_dac_owns_port(uint16_t port) {
    return dac_present && port >= TANDY_DAC_BASE_PORT && port < TANDY_DAC_BASE_PORT + 4;
}

uint8_t tandy_dac_port_in(uint16_t port) {
    switch (port - TANDY_DAC_BASE_PORT) {
    case CONTROL: return dac.control;
    case DATA: return dac.level;
    case DIVISOR_LOW: return uint8_t((dac.divisor | divisor_stuck_high) & ~divisor_stuck_low);
    case DIVISOR_HIGH_VOLUME: return uint8_t((dac.divisor >> 8) | (dac.volume << VOLUME_SHIFT));
    default: return 0xFF;
    }
}

void tandy_dac_port_out(uint16_t port, uint8_t value) {
    switch (port - TANDY_DAC_BASE_PORT) {
    case CONTROL: write_control(value); break;
    case DATA: dac.level = value; break;
    case DIVISOR_LOW: dac.divisor = uint16_t((dac.divisor & 0xFF00) | value); break;
    case DIVISOR_HIGH_VOLUME:
        dac.divisor = uint16_t((dac.divisor & 0x00FF) | ((value & divisor_high_mask) << 8));
        dac.volume = uint8_t(value >> VOLUME_SHIFT);
        break;
    default: break;
    }
}

void tandy_dac_catch_up(ClockCycles now) {
    if (now <= synced_until) return;
    follow_registers(now);
    ClockCycles elapsed = now - synced_until;
    synced_until = now;
    if (!converting()) {
        cycles_into_sample = 0; // the sample clock starts afresh when conversion does
        audio_sink_hold(shown.level, shown.volume, elapsed); // the output stage still plays it
        return;
    }
    ClockCycles cycles = cycles_into_sample + elapsed;
    cycles_into_sample = cycles % dac.divisor;
    emit_samples(cycles / dac.divisor);
}

void tandy_dac_reset(const MachineConfig& config) {
    dac = DacRegisters{};
    shown = OutputStage{};
    in_port_group = false;
    port_group_start = 0;
    dac_present = config.dac != DacVariant::none;
    divisor_high_mask =
        config.dac == DacVariant::b ? VARIANT_B_DIVISOR_HIGH : VARIANT_A_DIVISOR_HIGH;
    synced_until = 0;
    cycles_into_sample = 0;
    divisor_stuck_high = 0;
    divisor_stuck_low = 0;
}

uint32_t tandy_dac_rate_hz(uint16_t divisor) {
    return divisor ? (MASTER_CLOCK_HZ + divisor / 2u) / divisor : 0;
}

uint8_t tandy_dac_level() {
    return dac.level;
}
uint16_t tandy_dac_divisor() {
    return dac.divisor;
}
uint8_t tandy_dac_volume() {
    return dac.volume;
}

void tandy_dac_set_divisor_read_fault(uint8_t stuck_high, uint8_t stuck_low) {
    divisor_stuck_high = stuck_high;
    divisor_stuck_low = stuck_low;
}
