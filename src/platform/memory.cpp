// The address space: one anonymous mapping, with windows mapped over it by the EMS
// driver's page frame.
#include "platform/memory.h"

#include <sys/mman.h>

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

} // namespace

static_assert(MEMORY_BYTES % 4096 == 0);

uint8_t* memory_base = map_address_space();

void memory_address_fault(uint32_t linear, uint32_t length) {
    std::fprintf(stderr, "quavelle: memory access outside the address space: %05X, %u bytes\n",
                 linear, length);
    std::abort();
}

void mem_copy(uint32_t dest_linear, uint32_t source_linear, uint32_t bytes) {
    if (bytes == 0) return;
    std::memmove(mem_linear_ptr(dest_linear, bytes), mem_linear_ptr(source_linear, bytes), bytes);
}

void mem_fill(uint32_t linear, uint8_t value, uint32_t bytes) {
    if (bytes == 0) return;
    std::memset(mem_linear_ptr(linear, bytes), value, bytes);
}

void mem_write(uint32_t linear, const void* source, uint32_t bytes) {
    if (bytes == 0) return;
    std::memcpy(mem_linear_ptr(linear, bytes), source, bytes);
}

void mem_read(uint32_t linear, void* dest, uint32_t bytes) {
    if (bytes == 0) return;
    std::memcpy(dest, mem_linear_ptr(linear, bytes), bytes);
}

bool memory_map_window(uint32_t linear, uint32_t bytes, int fd, uint64_t file_offset) {
    if (linear % 4096 || bytes % 4096 || linear > MEMORY_BYTES - bytes) return false;
    void* p = mmap(memory_base + linear, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd,
                   off_t(file_offset));
    return p != MAP_FAILED;
}

void memory_unmap_window(uint32_t linear, uint32_t bytes) {
    if (linear % 4096 || bytes % 4096 || linear > MEMORY_BYTES - bytes) return;
    void* p = mmap(memory_base + linear, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("quavelle: cannot restore emulated memory");
        std::abort();
    }
}

void memory_reset() {
    // A fresh anonymous mapping over everything: zeroed and without windows.
    memory_unmap_window(0, MEMORY_BYTES);
}
