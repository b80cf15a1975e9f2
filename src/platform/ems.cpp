// The EMS 4.0 driver behind interrupt 67h. The expanded memory is a memfd; each handle
// owns a run of the page table that names its logical pages' places in that store.
// Mapping a logical page maps 16 KiB of the memfd over its physical page of the frame
// at D000h, so no page is ever copied: the mixer's map per channel per tick costs one
// mmap, or nothing when the page is already there. int86 calls ems_interrupt; power-on
// calls ems_driver_reset; dos.cpp asks about the device "EMMXXXX0".
#include "platform/ems.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host_file.h"
#include "platform/memory.h"

namespace {

constexpr uint16_t MAX_STORE_PAGES = MAX_EMS_KIB / 16;
constexpr uint16_t NO_STORE_PAGE = 0xFFFF;
constexpr uint16_t PHYSICAL_PAGE_PARAGRAPHS = EMS_PAGE_BYTES / 16;
static_assert(MAX_STORE_PAGES < NO_STORE_PAGE);
static_assert(EMS_CONTEXT_BYTES == EMS_PHYSICAL_PAGES * 4);

struct EmsHandle {
    bool open = false;
    uint16_t first = 0; // its run in page_table
    uint16_t pages = 0;
};

struct FramePage {
    uint16_t handle = 0;
    uint16_t logical = EMS_UNMAP_PAGE;
    uint16_t store_page = NO_STORE_PAGE;
};

bool present = false;
uint8_t version = 0x40;
uint8_t identification = 0;
HostFd store;
uint16_t store_pages = 0;
uint16_t free_pages = 0;
std::array<bool, MAX_STORE_PAGES> store_page_taken{};
// The handles' runs of store pages, packed in the order the handles were allocated.
std::array<uint16_t, MAX_STORE_PAGES> page_table{};
uint16_t page_table_used = 0;
std::array<EmsHandle, EMS_HANDLE_LIMIT> handle_table{};
std::array<FramePage, EMS_PHYSICAL_PAGES> frame{};

uint32_t frame_linear(uint8_t physical) {
    return linear_address(uint16_t(EMS_FRAME_SEGMENT + physical * PHYSICAL_PAGE_PARAGRAPHS), 0);
}

const EmsHandle* open_handle(uint16_t handle) {
    if (handle == 0 || handle >= handle_table.size() || !handle_table[handle].open) return nullptr;
    return &handle_table[handle];
}

// ---------------------------------------------------------------- mapping

uint8_t check_mapping(uint8_t physical, uint16_t logical, uint16_t handle) {
    if (physical >= EMS_PHYSICAL_PAGES) return EMS_PHYSICAL_PAGE_RANGE;
    const EmsHandle* owner = open_handle(handle);
    if (!owner) return EMS_INVALID_HANDLE;
    if (logical != EMS_UNMAP_PAGE && logical >= owner->pages) return EMS_LOGICAL_PAGE_RANGE;
    return EMS_OK;
}

// An unmapped physical page is plain memory again; unmapping it twice leaves that as is.
void unmap_physical(uint8_t physical) {
    if (frame[physical].store_page == NO_STORE_PAGE) return;
    memory_unmap_window(frame_linear(physical), EMS_PAGE_BYTES);
    frame[physical] = FramePage{};
}

// For a mapping that check_mapping accepted.
uint8_t apply_mapping(uint8_t physical, uint16_t logical, uint16_t handle) {
    if (logical == EMS_UNMAP_PAGE) {
        unmap_physical(physical);
        return EMS_OK;
    }
    uint16_t store_page = page_table[handle_table[handle].first + logical];
    if (frame[physical].store_page != store_page &&
        !memory_map_window(frame_linear(physical), EMS_PAGE_BYTES, store.get(),
                           uint64_t(store_page) * EMS_PAGE_BYTES)) {
        unmap_physical(physical);
        return EMS_INTERNAL_ERROR;
    }
    frame[physical] = {handle, logical, store_page};
    return EMS_OK;
}

void ems_map(Regs& regs) {
    uint8_t status = check_mapping(regs.al(), regs.bx, regs.dx);
    regs.set_ah(status == EMS_OK ? apply_mapping(regs.al(), regs.bx, regs.dx) : status);
}

// Pairs of u16 logical page, u16 physical page at DS:SI; all are checked before any
// is mapped.
void ems_map_multiple(Regs& regs) {
    if (version < 0x40) return regs.set_ah(EMS_UNDEFINED_FUNCTION);
    if (regs.al() != 0x00) return regs.set_ah(EMS_UNDEFINED_SUBFUNCTION);
    if (!open_handle(regs.dx)) return regs.set_ah(EMS_INVALID_HANDLE);
    auto logical_at = [&](uint16_t i) { return peek16(regs.ds, uint16_t(regs.si + 4 * i)); };
    auto physical_at = [&](uint16_t i) { return peek16(regs.ds, uint16_t(regs.si + 4 * i + 2)); };
    for (uint16_t i = 0; i < regs.cx; ++i) {
        uint16_t physical = physical_at(i);
        if (physical >= EMS_PHYSICAL_PAGES) return regs.set_ah(EMS_PHYSICAL_PAGE_RANGE);
        if (uint8_t status = check_mapping(uint8_t(physical), logical_at(i), regs.dx))
            return regs.set_ah(status);
    }
    for (uint16_t i = 0; i < regs.cx; ++i)
        if (uint8_t status = apply_mapping(uint8_t(physical_at(i)), logical_at(i), regs.dx))
            return regs.set_ah(status);
    regs.set_ah(EMS_OK);
}

// ---------------------------------------------------------------- contexts

void save_context(uint16_t segment, uint16_t offset) {
    for (uint8_t p = 0; p < EMS_PHYSICAL_PAGES; ++p) {
        poke16(segment, uint16_t(offset + 4 * p), frame[p].handle);
        poke16(segment, uint16_t(offset + 4 * p + 2), frame[p].logical);
    }
}

// A context names each physical page's handle and logical page (handle 0 with logical
// page FFFFh: unmapped). Nothing is mapped unless the whole context is valid.
uint8_t restore_context(uint16_t segment, uint16_t offset) {
    std::array<FramePage, EMS_PHYSICAL_PAGES> wanted;
    for (uint8_t p = 0; p < EMS_PHYSICAL_PAGES; ++p) {
        wanted[p].handle = peek16(segment, uint16_t(offset + 4 * p));
        wanted[p].logical = peek16(segment, uint16_t(offset + 4 * p + 2));
        bool unmapped = wanted[p].handle == 0 && wanted[p].logical == EMS_UNMAP_PAGE;
        if (!unmapped && (wanted[p].logical == EMS_UNMAP_PAGE ||
                          check_mapping(p, wanted[p].logical, wanted[p].handle) != EMS_OK))
            return EMS_CONTEXT_CORRUPTED;
    }
    for (uint8_t p = 0; p < EMS_PHYSICAL_PAGES; ++p) {
        if (wanted[p].handle == 0)
            unmap_physical(p);
        else if (uint8_t status = apply_mapping(p, wanted[p].logical, wanted[p].handle))
            return status;
    }
    return EMS_OK;
}

void ems_page_map(Regs& regs) {
    switch (regs.al()) {
    case 0x00: save_context(regs.es, regs.di); return regs.set_ah(EMS_OK);
    case 0x01: return regs.set_ah(restore_context(regs.ds, regs.si));
    case 0x02:
        save_context(regs.es, regs.di);
        return regs.set_ah(restore_context(regs.ds, regs.si));
    case 0x03: regs.set_al(EMS_CONTEXT_BYTES); return regs.set_ah(EMS_OK);
    default: return regs.set_ah(EMS_UNDEFINED_SUBFUNCTION);
    }
}

// ---------------------------------------------------------------- handles

// Store pages are taken lowest first; a handle's page table run is appended.
void ems_allocate(Regs& regs) {
    uint16_t pages = regs.bx;
    if (pages == 0) return regs.set_ah(EMS_ZERO_PAGES);
    if (pages > store_pages) return regs.set_ah(EMS_NOT_ENOUGH_PAGES_TOTAL);
    if (pages > free_pages) return regs.set_ah(EMS_NOT_ENOUGH_PAGES_FREE);
    uint16_t handle = 1;
    while (handle < handle_table.size() && handle_table[handle].open)
        ++handle;
    if (handle == handle_table.size()) return regs.set_ah(EMS_NO_FREE_HANDLE);

    handle_table[handle] = {true, page_table_used, pages};
    for (uint16_t s = 0; page_table_used < handle_table[handle].first + pages; ++s) {
        if (store_page_taken[s]) continue;
        store_page_taken[s] = true;
        page_table[page_table_used++] = s;
    }
    free_pages = uint16_t(free_pages - pages);
    regs.dx = handle;
    regs.set_ah(EMS_OK);
}

// The handle's pages leave the frame (so that no later owner's data can be reached
// through a stale mapping) and its run leaves the page table.
void ems_deallocate(Regs& regs) {
    if (!open_handle(regs.dx)) return regs.set_ah(EMS_INVALID_HANDLE);
    EmsHandle& gone = handle_table[regs.dx];
    for (uint8_t p = 0; p < EMS_PHYSICAL_PAGES; ++p)
        if (frame[p].handle == regs.dx) unmap_physical(p);
    for (uint16_t i = 0; i < gone.pages; ++i)
        store_page_taken[page_table[gone.first + i]] = false;
    uint16_t run_end = uint16_t(gone.first + gone.pages);
    std::memmove(&page_table[gone.first], &page_table[run_end],
                 (page_table_used - run_end) * sizeof(page_table[0]));
    for (EmsHandle& other : handle_table)
        if (other.open && other.first > gone.first)
            other.first = uint16_t(other.first - gone.pages);
    page_table_used = uint16_t(page_table_used - gone.pages);
    free_pages = uint16_t(free_pages + gone.pages);
    gone = EmsHandle{};
    regs.set_ah(EMS_OK);
}

bool create_store(uint16_t pages) {
    store.reset(memfd_create("quavelle-ems", MFD_CLOEXEC));
    if (store.valid() && ftruncate(store.get(), off_t(pages) * EMS_PAGE_BYTES) == 0) return true;
    std::fprintf(stderr, "quavelle: no expanded memory: %s\n", std::strerror(errno));
    store.reset();
    return false;
}

} // namespace

// With no driver installed the vector points at an IRET: the registers come back as
// they went in.
void ems_interrupt(Regs& regs) {
    if (!present) return;
    switch (regs.ah()) {
    case 0x40: return regs.set_ah(EMS_OK);
    case 0x41: regs.bx = EMS_FRAME_SEGMENT; return regs.set_ah(EMS_OK);
    case 0x42:
        regs.bx = free_pages;
        regs.dx = store_pages;
        return regs.set_ah(EMS_OK);
    case 0x43: return ems_allocate(regs);
    case 0x44: return ems_map(regs);
    case 0x45: return ems_deallocate(regs);
    case 0x46: regs.set_al(version); return regs.set_ah(EMS_OK);
    case 0x4E: return ems_page_map(regs);
    case 0x50: return ems_map_multiple(regs);
    default: return regs.set_ah(EMS_UNDEFINED_FUNCTION);
    }
}

void ems_driver_reset(const MachineConfig& config) {
    for (uint8_t p = 0; p < EMS_PHYSICAL_PAGES; ++p)
        unmap_physical(p);
    handle_table.fill(EmsHandle{});
    store_page_taken.fill(false);
    page_table_used = 0;
    version = config.ems_version;
    identification = config.ems_id;
    store_pages = uint16_t(std::min<uint32_t>(config.ems_kib / 16, MAX_STORE_PAGES));
    present = store_pages > 0 && create_store(store_pages);
    if (!present) {
        store.reset();
        store_pages = 0;
    }
    free_pages = store_pages;
}

bool ems_driver_present() {
    return present;
}

uint8_t ems_driver_id() {
    return identification;
}
