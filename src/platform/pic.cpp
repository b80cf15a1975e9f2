// The 8259 interrupt controller: request, in-service and mask registers, the command
// words the program and a BIOS use, and delivery of the highest-priority request to
// the program's handler. Called by port dispatch, the DAC (request lines) and
// machine_sync (delivery).
#include "platform/pic.h"

#include <array>

#include "platform/cpu.h"
#include "platform/ports.h"

namespace {

constexpr int IRQ_LINES = 8;
constexpr uint8_t BIOS_VECTOR_BASE = 0x08;
constexpr uint8_t BIOS_MASK = 0xB8; // timer, keyboard, cascade and floppy enabled

// Command port values, by the bits that tell them apart.
constexpr uint8_t ICW1_BIT = 0x10;
constexpr uint8_t ICW1_NEEDS_ICW4 = 0x01;
constexpr uint8_t ICW1_SINGLE = 0x02;
constexpr uint8_t OCW3_BIT = 0x08;
constexpr uint8_t OCW3_READ_REGISTER = 0x02;
constexpr uint8_t OCW3_READ_IN_SERVICE = 0x01;
constexpr uint8_t OCW2_COMMAND_MASK = 0xE0;
constexpr uint8_t OCW2_NONSPECIFIC_EOI = 0x20;
constexpr uint8_t OCW2_SPECIFIC_EOI = 0x60;

struct PicRegisters {
    uint8_t request = 0;    // IRR
    uint8_t in_service = 0; // ISR
    uint8_t mask = BIOS_MASK;
    uint8_t vector_base = BIOS_VECTOR_BASE;
    bool read_in_service = false;   // OCW3: what a read of 20h returns
    uint8_t init_words_pending = 0; // ICW2..ICW4 still expected at 21h
    uint8_t init_word_index = 0;
};

PicRegisters pic;
// The vectors as the BIOS installed them; their handlers only acknowledge.
std::array<FarPointer, IRQ_LINES> bios_vectors{};

uint8_t irq_bit(int irq) {
    return uint8_t(1u << irq);
}

// Lowest-numbered bit of `bits`, or -1.
int highest_priority(uint8_t bits) {
    for (int irq = 0; irq < IRQ_LINES; ++irq)
        if (bits & irq_bit(irq)) return irq;
    return -1;
}

// The request that would interrupt now: pending, unmasked, and of higher priority
// than every interrupt in service.
int next_deliverable() {
    int irq = highest_priority(uint8_t(pic.request & ~pic.mask));
    if (irq < 0) return -1;
    int serving = highest_priority(pic.in_service);
    return serving >= 0 && serving <= irq ? -1 : irq;
}

void end_of_interrupt() {
    int irq = highest_priority(pic.in_service);
    if (irq >= 0) pic.in_service = uint8_t(pic.in_service & ~irq_bit(irq));
}

void start_initialisation(uint8_t icw1) {
    pic = PicRegisters{};
    pic.mask = 0;
    pic.init_words_pending =
        uint8_t(1 + ((icw1 & ICW1_SINGLE) ? 0 : 1) + ((icw1 & ICW1_NEEDS_ICW4) ? 1 : 0));
}

void command_write(uint8_t value) {
    if (value & ICW1_BIT) {
        start_initialisation(value);
    } else if (value & OCW3_BIT) {
        if (value & OCW3_READ_REGISTER) pic.read_in_service = value & OCW3_READ_IN_SERVICE;
    } else if ((value & OCW2_COMMAND_MASK) == OCW2_NONSPECIFIC_EOI) {
        end_of_interrupt();
    } else if ((value & OCW2_COMMAND_MASK) == OCW2_SPECIFIC_EOI) {
        pic.in_service = uint8_t(pic.in_service & ~irq_bit(value & 7));
    }
    // Priority rotation is not modelled: nothing on this machine asks for it.
}

void data_write(uint8_t value) {
    if (pic.init_words_pending == 0) {
        pic.mask = value;
        return;
    }
    if (pic.init_word_index == 0) pic.vector_base = uint8_t(value & 0xF8);
    ++pic.init_word_index;
    --pic.init_words_pending;
}

void run_handler(int irq) {
    uint8_t vector = uint8_t(pic.vector_base + irq);
    bool was_enabled = interrupt_flag();
    cpu_set_interrupt_flag(false); // interrupt entry clears IF; IRET restores it
    if (get_vector(vector) == bios_vectors[irq])
        end_of_interrupt();
    else
        run_vector(vector);
    cpu_set_interrupt_flag(was_enabled);
}

} // namespace

uint8_t pic_port_in(uint16_t port) {
    if (port == PIC_MASK_PORT) return pic.mask;
    return pic.read_in_service ? pic.in_service : pic.request;
}

void pic_port_out(uint16_t port, uint8_t value) {
    if (port == PIC_MASK_PORT)
        data_write(value);
    else
        command_write(value);
}

void pic_raise_irq(int irq) {
    pic.request = uint8_t(pic.request | irq_bit(irq));
}

void pic_lower_irq(int irq) {
    pic.request = uint8_t(pic.request & ~irq_bit(irq));
}

void pic_deliver() {
    while (interrupt_flag()) {
        int irq = next_deliverable();
        if (irq < 0) return;
        pic.request = uint8_t(pic.request & ~irq_bit(irq));
        pic.in_service = uint8_t(pic.in_service | irq_bit(irq));
        run_handler(irq);
    }
}

void pic_reset() {
    pic = PicRegisters{};
    for (int irq = 0; irq < IRQ_LINES; ++irq)
        bios_vectors[irq] = get_vector(uint8_t(BIOS_VECTOR_BASE + irq));
}
