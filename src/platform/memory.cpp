// The address space: one anonymous mapping, and the table of the page frame's pages
// that the EMS driver points into its store.
#include "platform/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t* map_address_space() {
    void* p = mmap(nullptr, MEMORY_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("quavelle: cannot map the emulated address space");
        std::abort();
    }
    return static_cast<uint8_t*>(p);
}

uint8_t* plain_frame_page(uint8_t physical) {
    return memory_base + FRAME_LINEAR + uint32_t(physical) * FRAME_PAGE_BYTES;
}

// Host bytes are one run except at the edges of the frame's pages (its start, each
// page boundary and its end), where they may jump.
uint32_t run_forward(uint32_t linear, uint32_t bytes) {
    if (linear >= FRAME_LINEAR + FRAME_BYTES) return bytes;
    const uint32_t edge =
        linear < FRAME_LINEAR ? FRAME_LINEAR : (linear / FRAME_PAGE_BYTES + 1) * FRAME_PAGE_BYTES;
    return std::min(bytes, edge - linear);
}

// The same, for the bytes that end just below `end`.
uint32_t run_backward(uint32_t end, uint32_t bytes) {
    const uint32_t last = end - 1;
    if (last < FRAME_LINEAR) return bytes;
    const uint32_t edge = last >= FRAME_LINEAR + FRAME_BYTES ? FRAME_LINEAR + FRAME_BYTES
                                                              : last / FRAME_PAGE_BYTES * FRAME_PAGE_BYTES;
    return std::min(bytes, end - edge);
}

} // namespace

static_assert(MEMORY_BYTES % 4096 == 0);
static_assert(FRAME_LINEAR % FRAME_PAGE_BYTES == 0);

uint8_t* memory_base = map_address_space();
std::array<uint8_t*, FRAME_PAGE_COUNT> frame_pages = {plain_frame_page(0), plain_frame_page(1),
                                                      plain_frame_page(2), plain_frame_page(3)};

void memory_address_fault(uint32_t linear, uint32_t length) {
    std::fprintf(stderr, "quavelle: memory access outside the address space: %05X, %u bytes\n",
                 linear, length);
    std::abort();
}

// Outside the frame a range is one run of host bytes; through it, the copy goes piece
// by piece, backwards when the destination lies above the source, as memmove would.
void mem_copy(uint32_t dest_linear, uint32_t source_linear, uint32_t bytes) {
    if (bytes == 0) return;
    check_address_range(dest_linear, bytes);
    check_address_range(source_linear, bytes);
    if (!meets_frame(dest_linear, bytes) && !meets_frame(source_linear, bytes)) {
        std::memmove(memory_base + dest_linear, memory_base + source_linear, bytes);
        return;
    }
    if (dest_linear <= source_linear) {
        for (uint32_t done = 0; done < bytes;) {
            const uint32_t piece =
                run_forward(source_linear + done, run_forward(dest_linear + done, bytes - done));
            std::memmove(mem_linear_ptr(dest_linear + done), mem_linear_ptr(source_linear + done), piece);
            done += piece;
        }
        return;
    }
    for (uint32_t left = bytes; left > 0;) {
        const uint32_t piece =
            run_backward(source_linear + left, run_backward(dest_linear + left, left));
        left -= piece;
        std::memmove(mem_linear_ptr(dest_linear + left), mem_linear_ptr(source_linear + left), piece);
    }
}

void mem_fill(uint32_t linear, uint8_t value, uint32_t bytes) {
    check_address_range(linear, bytes);
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t piece = run_forward(linear + done, bytes - done);
        std::memset(mem_linear_ptr(linear + done), value, piece);
        done += piece;
    }
}

void mem_write(uint32_t linear, const void* source, uint32_t bytes) {
    check_address_range(linear, bytes);
    const auto* from = static_cast<const uint8_t*>(source);
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t piece = run_forward(linear + done, bytes - done);
        std::memcpy(mem_linear_ptr(linear + done), from + done, piece);
        done += piece;
    }
}

void mem_read(uint32_t linear, void* dest, uint32_t bytes) {
    check_address_range(linear, bytes);
    auto* to = static_cast<uint8_t*>(dest);
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t piece = run_forward(linear + done, bytes - done);
        std::memcpy(to + done, mem_linear_ptr(linear + done), piece);
        done += piece;
    }
}

void memory_reset() {
    // A fresh anonymous mapping over everything: zeroed, with the frame's own pages.
    void* p = mmap(memory_base, MEMORY_BYTES, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("quavelle: cannot restore emulated memory");
        std::abort();
    }
    for (uint8_t physical = 0; physical < FRAME_PAGE_COUNT; ++physical)
        memory_unmap_frame_page(physical);
}
