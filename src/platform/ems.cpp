// The EMS 4.0 driver behind interrupt 67h. The expanded memory is one host mapping,
// made once per power-on; each handle owns a run of consecutive pages in it, kept in the
// order the handles were allocated (a deallocation closes the gap). Mapping a logical
// page points the frame page's entry of the memory table at its 16 KiB in the store, so
// a map costs no system call and no copy, and a half mapped as four consecutive logical
// pages reads as one run of host bytes. int86 calls ems_interrupt; power-on calls
// ems_driver_reset; dos.cpp asks about the device "EMMXXXX0".
#include "platform/ems.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/memory.h"

EmsCounts ems_counts;

namespace {

constexpr uint16_t MAX_STORE_PAGES = MAX_EMS_KIB / 16;
static_assert(EMS_CONTEXT_BYTES == EMS_PHYSICAL_PAGES * 4);
static_assert(EMS_PAGE_BYTES == FRAME_PAGE_BYTES && EMS_PHYSICAL_PAGES == FRAME_PAGE_COUNT);

// The store's host memory: anonymous pages, zero until written, unmapped when dropped.
class StoreMapping {
  public:
    StoreMapping() = default;
    StoreMapping(const StoreMapping&) = delete;
    StoreMapping& operator=(const StoreMapping&) = delete;
    ~StoreMapping() { reset(); }

    bool create(uint32_t bytes) {
        reset();
        ++ems_counts.host_operations;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        bytes_ = bytes;
        data_ = static_cast<uint8_t*>(p);
        return true;
    }
    void reset() {
        if (data_) {
            ++ems_counts.host_operations;
            munmap(data_, bytes_);
        }
        data_ = nullptr;
        bytes_ = 0;
    }
    uint8_t* page(uint16_t index) const { return data_ + uint32_t(index) * EMS_PAGE_BYTES; }

  private:
    uint8_t* data_ = nullptr;
    uint32_t bytes_ = 0;
};

struct EmsHandle {
    bool open = false;
    uint16_t first = 0; // its first page in the store
    uint16_t pages = 0;
};

struct FramePage {
    uint16_t handle = 0;
    uint16_t logical = EMS_UNMAP_PAGE;
};

bool present = false;
uint8_t version = 0x40;
uint8_t identification = 0;
StoreMapping store;
uint16_t store_pages = 0;
uint16_t store_used = 0; // pages 0..store_used-1 belong to open handles
std::array<EmsHandle, EMS_HANDLE_LIMIT> handle_table{};
std::array<FramePage, EMS_PHYSICAL_PAGES> frame{};

uint16_t free_pages() { return uint16_t(store_pages - store_used); }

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

// An unmapped physical page is plain memory again.
void unmap_physical(uint8_t physical) {
    ++ems_counts.pages_set;
    memory_unmap_frame_page(physical);
    frame[physical] = FramePage{};
}

void show_physical(uint8_t physical) {
    const FramePage& shown = frame[physical];
    memory_map_frame_page(physical, store.page(uint16_t(handle_table[shown.handle].first + shown.logical)));
}

// For a mapping that check_mapping accepted.
void apply_mapping(uint8_t physical, uint16_t logical, uint16_t handle) {
    if (logical == EMS_UNMAP_PAGE) return unmap_physical(physical);
    ++ems_counts.pages_set;
    frame[physical] = {handle, logical};
    show_physical(physical);
}

void ems_map(Regs& regs) {
    uint8_t status = check_mapping(regs.al(), regs.bx, regs.dx);
    if (status == EMS_OK) apply_mapping(regs.al(), regs.bx, regs.dx);
    regs.set_ah(status);
}

// Pairs of u16 logical page, u16 physical page at DS:SI; all are checked before any
// is mapped. (The mixer makes this call once per channel and tick.)
void ems_map_multiple(Regs& regs) {
    if (version < 0x40) return regs.set_ah(EMS_UNDEFINED_FUNCTION);
    if (regs.al() != 0x00) return regs.set_ah(EMS_UNDEFINED_SUBFUNCTION);
    const uint16_t handle = regs.dx, count = regs.cx, segment = regs.ds, pairs = regs.si;
    const EmsHandle* owner = open_handle(handle);
    if (!owner) return regs.set_ah(EMS_INVALID_HANDLE);
    auto logical_at = [=](uint16_t i) { return peek16(segment, uint16_t(pairs + 4 * i)); };
    auto physical_at = [=](uint16_t i) { return peek16(segment, uint16_t(pairs + 4 * i + 2)); };
    for (uint16_t i = 0; i < count; ++i) {
        if (physical_at(i) >= EMS_PHYSICAL_PAGES) return regs.set_ah(EMS_PHYSICAL_PAGE_RANGE);
        const uint16_t logical = logical_at(i);
        if (logical != EMS_UNMAP_PAGE && logical >= owner->pages) return regs.set_ah(EMS_LOGICAL_PAGE_RANGE);
    }
    for (uint16_t i = 0; i < count; ++i)
        apply_mapping(uint8_t(physical_at(i)), logical_at(i), handle);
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
        else
            apply_mapping(p, wanted[p].logical, wanted[p].handle);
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

// A new handle's pages follow the last open handle's.
void ems_allocate(Regs& regs) {
    uint16_t pages = regs.bx;
    if (pages == 0) return regs.set_ah(EMS_ZERO_PAGES);
    if (pages > store_pages) return regs.set_ah(EMS_NOT_ENOUGH_PAGES_TOTAL);
    if (pages > free_pages()) return regs.set_ah(EMS_NOT_ENOUGH_PAGES_FREE);
    uint16_t handle = 1;
    while (handle < handle_table.size() && handle_table[handle].open)
        ++handle;
    if (handle == handle_table.size()) return regs.set_ah(EMS_NO_FREE_HANDLE);

    handle_table[handle] = {true, store_used, pages};
    store_used = uint16_t(store_used + pages);
    regs.dx = handle;
    regs.set_ah(EMS_OK);
}

// The handle's pages leave the frame (so that no later owner's data can be reached
// through a stale mapping); the handles above it move down over its pages with their
// bytes, the frame following them, and the pages set free are cleared, so a later
// owner starts from zeros.
void ems_deallocate(Regs& regs) {
    if (!open_handle(regs.dx)) return regs.set_ah(EMS_INVALID_HANDLE);
    EmsHandle& gone = handle_table[regs.dx];
    for (uint8_t p = 0; p < EMS_PHYSICAL_PAGES; ++p)
        if (frame[p].handle == regs.dx) unmap_physical(p);
    const uint16_t run_end = uint16_t(gone.first + gone.pages);
    ++ems_counts.host_operations;  // the clear
    if (run_end < store_used) {
        ++ems_counts.host_operations;  // the move down
        std::memmove(store.page(gone.first), store.page(run_end),
                     uint32_t(store_used - run_end) * EMS_PAGE_BYTES);
    }
    store_used = uint16_t(store_used - gone.pages);
    std::memset(store.page(store_used), 0, uint32_t(gone.pages) * EMS_PAGE_BYTES);
    for (EmsHandle& other : handle_table)
        if (other.open && other.first > gone.first)
            other.first = uint16_t(other.first - gone.pages);
    gone = EmsHandle{};
    for (uint8_t p = 0; p < EMS_PHYSICAL_PAGES; ++p)
        if (frame[p].handle != 0) show_physical(p);
    regs.set_ah(EMS_OK);
}

bool create_store(uint16_t pages) {
    if (store.create(uint32_t(pages) * EMS_PAGE_BYTES)) return true;
    std::fprintf(stderr, "quavelle: no expanded memory: %s\n", std::strerror(errno));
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
        regs.bx = free_pages();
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
    ems_counts = EmsCounts{};
    handle_table.fill(EmsHandle{});
    store_used = 0;
    version = config.ems_version;
    identification = config.ems_id;
    store_pages = uint16_t(std::min<uint32_t>(config.ems_kib / 16, MAX_STORE_PAGES));
    present = store_pages > 0 && create_store(store_pages);
    if (!present) {
        store.reset();
        store_pages = 0;
    }
}

bool ems_driver_present() {
    return present;
}

uint8_t ems_driver_id() {
    return identification;
}
