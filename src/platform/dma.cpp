// The 8237 DMA controller as this machine uses it: channel 1's registers and its
// memory-to-device transfers, the controller-wide mask, mode, flip-flop and status
// registers, and the page registers. Called by port dispatch and by the DAC.
#include "platform/dma.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/memory.h"

namespace {

constexpr uint16_t LAST_CONTROLLER_PORT = 0x0F;
constexpr uint16_t FIRST_PAGE_PORT = 0x81;
constexpr uint16_t LAST_PAGE_PORT = 0x8F;
constexpr uint16_t PAGE_PORT_BASE = 0x80;
constexpr uint16_t CHANNEL1_PAGE_PORT = 0x83;

enum ControllerPort : uint16_t {
    CHANNEL1_ADDRESS = 0x02,
    CHANNEL1_COUNT = 0x03,
    STATUS_COMMAND = 0x08,
    SINGLE_MASK = 0x0A,
    MODE = 0x0B,
    CLEAR_FLIP_FLOP = 0x0C,
    MASTER_CLEAR = 0x0D,
    CLEAR_ALL_MASKS = 0x0E,
    WRITE_ALL_MASKS = 0x0F,
};

constexpr uint8_t CHANNEL = 1;
constexpr uint8_t CHANNEL1_BIT = 1u << CHANNEL;
constexpr uint8_t SELECT_MASK = 0x03;
constexpr uint8_t MASK_SET_BIT = 0x04;
constexpr uint8_t MODE_TRANSFER_MASK = 0x0C;
constexpr uint8_t MODE_MEMORY_TO_DEVICE = 0x08; // the 8237 calls it a "read" transfer
constexpr uint8_t MODE_AUTO_INITIALISE = 0x10;
constexpr uint8_t MODE_DECREMENT = 0x20;
// The XT wires four page bits, address lines 16-19; the rest of the register is a latch.
constexpr uint8_t PAGE_ADDRESS_BITS = 0x0F;

struct Channel {
    uint16_t base_address = 0;
    uint16_t current_address = 0;
    uint16_t base_count = 0;
    uint16_t current_count = 0;
    uint8_t mode = 0;
};

struct Controller {
    Channel channel1;
    uint8_t masks = 0x0F; // bit n: channel n masked
    uint8_t status = 0;   // bits 0-3: terminal count reached, cleared by reading
    bool flip_flop_high = false;
    std::array<uint8_t, 16> page{}; // 80h-8Fh
};

Controller dmac;

uint8_t& channel1_page() {
    return dmac.page[CHANNEL1_PAGE_PORT - PAGE_PORT_BASE];
}

// A 16-bit register through the byte flip-flop: low byte first, then high.
void write_through_flip_flop(uint16_t& base, uint16_t& current, uint8_t value) {
    uint16_t v = dmac.flip_flop_high ? uint16_t((base & 0x00FF) | (value << 8))
                                     : uint16_t((base & 0xFF00) | value);
    base = current = v;
    dmac.flip_flop_high = !dmac.flip_flop_high;
}

uint8_t read_through_flip_flop(uint16_t current) {
    uint8_t v = dmac.flip_flop_high ? uint8_t(current >> 8) : uint8_t(current);
    dmac.flip_flop_high = !dmac.flip_flop_high;
    return v;
}

void write_mode(uint8_t value) {
    if ((value & SELECT_MASK) == CHANNEL) dmac.channel1.mode = value;
}

void write_single_mask(uint8_t value) {
    if ((value & SELECT_MASK) != CHANNEL) return;
    // Unmasking leaves the current address alone, so a paused transfer resumes.
    dmac.masks = (value & MASK_SET_BIT) ? uint8_t(dmac.masks | CHANNEL1_BIT)
                                        : uint8_t(dmac.masks & ~CHANNEL1_BIT);
}

void master_clear() {
    dmac.masks = 0x0F;
    dmac.status = 0;
    dmac.flip_flop_high = false;
}

// After the transfer that took the count past zero.
void reach_terminal_count() {
    Channel& c = dmac.channel1;
    dmac.status = uint8_t(dmac.status | CHANNEL1_BIT);
    if (c.mode & MODE_AUTO_INITIALISE) {
        c.current_address = c.base_address;
        c.current_count = c.base_count;
    } else {
        dmac.masks = uint8_t(dmac.masks | CHANNEL1_BIT);
    }
}

uint32_t page_linear() {
    return uint32_t(channel1_page() & PAGE_ADDRESS_BITS) << 16;
}

} // namespace

bool dmac_owns_port(uint16_t port) {
    return port <= LAST_CONTROLLER_PORT || (port >= FIRST_PAGE_PORT && port <= LAST_PAGE_PORT);
}

uint8_t dmac_port_in(uint16_t port) {
    if (port >= FIRST_PAGE_PORT) return dmac.page[port - PAGE_PORT_BASE];
    switch (port) {
    case CHANNEL1_ADDRESS: return read_through_flip_flop(dmac.channel1.current_address);
    case CHANNEL1_COUNT: return read_through_flip_flop(dmac.channel1.current_count);
    case STATUS_COMMAND: {
        uint8_t status = dmac.status;
        dmac.status = 0;
        return status;
    }
    default: return 0xFF; // channels 0, 2 and 3 have nothing attached
    }
}

void dmac_port_out(uint16_t port, uint8_t value) {
    if (port >= FIRST_PAGE_PORT) {
        dmac.page[port - PAGE_PORT_BASE] = value;
        return;
    }
    Channel& c = dmac.channel1;
    switch (port) {
    case CHANNEL1_ADDRESS: write_through_flip_flop(c.base_address, c.current_address, value); break;
    case CHANNEL1_COUNT: write_through_flip_flop(c.base_count, c.current_count, value); break;
    case SINGLE_MASK: write_single_mask(value); break;
    case MODE: write_mode(value); break;
    case CLEAR_FLIP_FLOP: dmac.flip_flop_high = false; break;
    case MASTER_CLEAR: master_clear(); break;
    case CLEAR_ALL_MASKS: dmac.masks = 0; break;
    case WRITE_ALL_MASKS: dmac.masks = uint8_t(value & 0x0F); break;
    default: break; // other channels' registers, command and request: nothing attached
    }
}

bool dmac_channel1_running() {
    return !(dmac.masks & CHANNEL1_BIT) &&
           (dmac.channel1.mode & MODE_TRANSFER_MASK) == MODE_MEMORY_TO_DEVICE;
}

uint8_t dmac_channel1_transfer(bool& terminal_count) {
    Channel& c = dmac.channel1;
    uint8_t byte = *mem_linear_ptr(page_linear() + c.current_address);
    // The address counter has 16 bits: it wraps inside the page, never into the next.
    c.current_address = uint16_t(c.current_address + ((c.mode & MODE_DECREMENT) ? -1 : 1));
    terminal_count = c.current_count-- == 0;
    if (terminal_count) reach_terminal_count();
    return byte;
}

std::size_t dmac_channel1_transfer_block(uint8_t* dest, std::size_t count, bool& terminal_count) {
    terminal_count = false;
    if (!dmac_channel1_running()) return 0;
    Channel& c = dmac.channel1;
    if (c.mode & MODE_DECREMENT) {
        std::size_t done = 0;
        while (done < count && !terminal_count)
            dest[done++] = dmac_channel1_transfer(terminal_count);
        return done;
    }
    // Incrementing: one copy up to the end of the page or the terminal count.
    std::size_t to_page_end = 0x10000u - c.current_address;
    std::size_t to_terminal = std::size_t(c.current_count) + 1;
    std::size_t n = std::min({count, to_page_end, to_terminal});
    std::memcpy(dest, mem_linear_ptr(page_linear() + c.current_address, uint32_t(n)), n);
    c.current_address = uint16_t(c.current_address + n);
    c.current_count = uint16_t(c.current_count - n);
    if (n == to_terminal) {
        terminal_count = true;
        reach_terminal_count();
    }
    return n;
}

uint16_t dmac_channel1_current_address() {
    return dmac.channel1.current_address;
}
uint16_t dmac_channel1_current_count() {
    return dmac.channel1.current_count;
}

void dmac_reset() {
    dmac = Controller{};
}
