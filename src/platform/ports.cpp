// Port dispatch and the processor's interrupt flag. Called by the program's hardware
// driver (port_in/port_out, cli/sti) and by the interrupt controller around handlers.
#include "platform/ports.h"

#include "platform/dac.h"
#include "platform/dma.h"
#include "platform/machine.h"
#include "platform/pic.h"

namespace {

constexpr uint8_t OPEN_BUS = 0xFF;

bool interrupts_enabled = true;

bool pic_owns_port(uint16_t port) {
    return port == PIC_COMMAND_PORT || port == PIC_MASK_PORT;
}

} // namespace

uint8_t port_in(uint16_t port) {
    machine_sync();
    if (dmac_owns_port(port)) return dmac_port_in(port);
    if (pic_owns_port(port)) return pic_port_in(port);
    if (tandy_dac_owns_port(port)) return tandy_dac_port_in(port);
    return OPEN_BUS;
}

void port_out(uint16_t port, uint8_t value) {
    machine_sync();
    if (dmac_owns_port(port)) {
        dmac_port_out(port, value);
    } else if (pic_owns_port(port)) {
        pic_port_out(port, value);
        machine_sync(); // an unmask or EOI lets a waiting request in at once
    } else if (tandy_dac_owns_port(port)) {
        tandy_dac_port_out(port, value);
    }
}

void cpu_cli() {
    machine_sync(); // what became due before the cli is delivered before it
    interrupts_enabled = false;
}

void cpu_sti() {
    interrupts_enabled = true;
    machine_sync();
}

bool interrupt_flag() {
    return interrupts_enabled;
}

void cpu_set_interrupt_flag(bool on) {
    interrupts_enabled = on;
}

void io_delay() {}

void ports_reset() {
    interrupts_enabled = true;
}
