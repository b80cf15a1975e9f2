// The memory manager: the conventional pool taken whole from DOS and carved by a
// first-fit free list whose headers sit in the free blocks themselves, and the EMS
// handles of samples with the mapping of their two 64 KiB halves into the page frame.
// Start-up and shutdown call pool_init/pool_release; the readers, unloading, the mixer,
// the DMA driver and the rip call the block_ and ems_ routines, and every reader of
// sample data shows a sample's halves through show_sample_half.
#include "module/memory_manager.h"

#include <cstring>

#include "platform/cpu.h"
#include "platform/direct_calls.h"
#include "platform/dos.h"
#include "platform/dos_calls.h"
#include "platform/ems_calls.h"
#include "platform/memory.h"
#include "settings/option_settings.h"

uint16_t pool_base = NO_POOL_BASE;
uint16_t pool_end = 0;
uint16_t free_list = 0;

uint8_t ems_present = 0;
uint8_t ems_version = 0;
uint16_t ems_frame_segment = 0;
std::array<uint16_t, EMS_HANDLE_SLOTS> ems_handles{};
std::array<uint16_t, EMS_HANDLE_SLOTS> ems_pages{};
uint8_t use_saved_maps = 1;
std::array<MapEntry, 4> map_array{};
uint16_t map_save_segment = 0;
// What the scratch space holds of the multiple-page map's argument array: a mixer maps
// once per channel and tick, nearly always the same four pages of another handle, and
// writing the array into PC memory each time was a third of the map's cost.
std::array<MapEntry, 4> scratch_map{};
bool scratch_map_written = false;
uint16_t frame_handle = 0;
uint8_t frame_half = 0;

namespace {

constexpr uint16_t MAP_SAVE_PARAGRAPHS = 198;
constexpr uint16_t MAP_SAVE_SLOT_BYTES = 32;
constexpr uint16_t MAP_CONTEXT_BYTES = 16;
static_assert(MAP_SAVE_PARAGRAPHS * 16 == EMS_HANDLE_SLOTS * MAP_SAVE_SLOT_BYTES);
static_assert(2 * MAP_CONTEXT_BYTES == MAP_SAVE_SLOT_BYTES);

// Handle 0 is never one of ours, so its slot of the save area is scratch space for
// the driver calls that need a buffer in PC memory: the identification reply at 0,
// the device name at 16, and the argument array of the multiple-page map at 0.
constexpr uint16_t SCRATCH_REPLY = 0;
constexpr uint16_t SCRATCH_DEVICE_NAME = 16;
constexpr uint16_t SCRATCH_MAP_ARRAY = 0;
constexpr char EMS_DEVICE_NAME[] = "EMMXXXX0";
static_assert(sizeof(EMS_DEVICE_NAME) <= MAP_CONTEXT_BYTES);
static_assert(sizeof(map_array) <= MAP_CONTEXT_BYTES);
constexpr uint16_t IDENTIFICATION_BYTES = 10;

constexpr uint16_t PARAGRAPHS_PER_EMS_PAGE = 1024;
constexpr uint16_t FRAME_PAGES = 4;
constexpr uint8_t EMS_VERSION_MULTIPLE_MAP = 0x40;
constexpr uint8_t EMS_VERSION_SAVED_MAPS = 0x41;
constexpr uint16_t DEVICE_IS_CHARACTER = 0x0080;
constexpr uint8_t DEVICE_READY = 0xFF;
constexpr uint8_t DOS_OPEN_READ_WRITE = 2;

enum class Half : uint8_t { low, high };

// --- Free-block headers in PC memory --------------------------------------------------

uint16_t block_size(uint16_t segment) { return peek16(segment, 0); }
uint16_t block_next(uint16_t segment) { return peek16(segment, 2); }
void set_block_size(uint16_t segment, uint16_t size) { poke16(segment, 0, size); }
void set_block_next(uint16_t segment, uint16_t next) { poke16(segment, 2, next); }
void write_block(uint16_t segment, uint16_t size, uint16_t next) {
    set_block_size(segment, size);
    set_block_next(segment, next);
}
// End of a free block, one past its last paragraph; 32 bits so that a damaged header
// cannot wrap.
uint32_t block_end(uint16_t segment) { return uint32_t(segment) + block_size(segment); }

void copy_paragraphs(uint16_t dest, uint16_t source, uint16_t paragraphs) {
    mem_copy(linear_address(dest, 0), linear_address(source, 0), uint32_t(paragraphs) * 16);
}

// Start of a new free block at `segment` of `size` paragraphs followed by `next`,
// absorbing `next` when it touches.
void write_merged_block(uint16_t segment, uint16_t size, uint16_t next) {
    if (next != 0 && uint32_t(segment) + size == next)
        write_block(segment, uint16_t(size + block_size(next)), block_next(next));
    else
        write_block(segment, size, next);
}

// Read or write `count` bytes at map_save_segment:`offset`; answers the count moved,
// or -1 on a DOS error.
int dos_transfer(bool write, uint16_t handle, uint16_t offset, uint16_t count) {
    FarPointer buffer = far_pointer(map_save_segment, offset);
    return write ? dos_write(handle, buffer, count) : dos_read(handle, buffer, count);
}

// --- EMS driver --------------------------------------------------------------------

int find_handle_slot(uint16_t handle) {
    // The driver gives out the lowest free handle and a load takes the lowest free slot,
    // so handle h mostly lies in slot h - 1: looked at first (the mixer asks per tick).
    if (handle != 0 && handle <= EMS_HANDLE_SLOTS && ems_handles[handle - 1u] == handle) return handle - 1;
    for (int i = 0; i < EMS_HANDLE_SLOTS; ++i)
        if (ems_handles[i] == handle) return i;
    return -1;
}

// The slot of a handle that mapping and freeing may act on, or -1.
int owned_handle_slot(uint16_t handle) {
    if (!ems_present || handle == 0) return -1;
    return find_handle_slot(handle);
}

// The save area holds contexts for handles 0..98 only; a larger handle value would
// index past it, so such handles always switch halves page by page.
bool has_saved_maps(uint16_t handle) { return use_saved_maps && handle < EMS_HANDLE_SLOTS; }

uint16_t saved_map_offset(uint16_t handle, Half half) {
    return uint16_t(handle * MAP_SAVE_SLOT_BYTES + (half == Half::high ? MAP_CONTEXT_BYTES : 0));
}

FarPointer saved_map(uint16_t handle, Half half) {
    return far_pointer(map_save_segment, saved_map_offset(handle, half));
}

void save_map(uint16_t handle, Half half) { ems_save_page_map(saved_map(handle, half)); }
uint8_t restore_map(uint16_t handle, Half half) { return ems_restore_page_map(saved_map(handle, half)); }

uint8_t map_pages_one_by_one(uint16_t handle, uint16_t first_logical, uint16_t count) {
    for (uint16_t physical = 0; physical < count; ++physical)
        if (uint8_t status = ems_map_page(handle, uint8_t(physical), uint16_t(first_logical + physical)))
            return status;
    return 0;
}

uint8_t map_pages_at_once(uint16_t handle, uint16_t first_logical, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) map_array[i].logical_page = uint16_t(first_logical + i);
    if (!scratch_map_written || std::memcmp(&scratch_map, &map_array, sizeof(map_array)) != 0) {
        uint16_t offset = SCRATCH_MAP_ARRAY;
        for (const MapEntry& entry : map_array) {
            poke16(map_save_segment, offset, entry.logical_page);
            poke16(map_save_segment, uint16_t(offset + 2), entry.physical_page);
            offset = uint16_t(offset + sizeof(MapEntry));
        }
        scratch_map = map_array;
        scratch_map_written = true;
    }
    return ems_map_pages(handle, far_pointer(map_save_segment, SCRATCH_MAP_ARRAY), count);
}

// Map one half of the handle in `slot` page by page: up to four logical pages of the
// half go to physical pages 0 upwards. Answers the driver's status.
uint8_t map_half_by_pages(int slot, Half half) {
    uint16_t pages = ems_pages[slot];
    uint16_t first = half == Half::low ? 0 : FRAME_PAGES;
    if (pages <= first) return 0;
    uint16_t count = uint16_t(pages - first < FRAME_PAGES ? pages - first : FRAME_PAGES);
    if (ems_version < EMS_VERSION_MULTIPLE_MAP)
        return map_pages_one_by_one(ems_handles[slot], first, count);
    return map_pages_at_once(ems_handles[slot], first, count);
}

void forget_frame() {
    frame_handle = 0;
    frame_half = 0;
}

// The mixer asks for a half per channel and tick, mostly the one the frame already
// shows: that costs no call to the driver.
void map_half(uint16_t handle, Half half) {
    if (handle == frame_handle && uint8_t(half) == frame_half) return;
    int slot = owned_handle_slot(handle);
    if (slot < 0) return;
    const uint8_t status = has_saved_maps(handle) ? restore_map(handle, half) : map_half_by_pages(slot, half);
    if (status == 0) {
        frame_handle = handle;
        frame_half = uint8_t(half);
    } else {
        forget_frame();
    }
}

// --- Detection ---------------------------------------------------------------------

// Opens "EMMXXXX0" and checks that it is a ready character device; answers the DOS
// handle, or -1 (the device closed again).
int open_ems_device() {
    for (uint16_t i = 0; i < sizeof(EMS_DEVICE_NAME); ++i)
        poke8(map_save_segment, uint16_t(SCRATCH_DEVICE_NAME + i), uint8_t(EMS_DEVICE_NAME[i]));
    int opened = dos_open(far_pointer(map_save_segment, SCRATCH_DEVICE_NAME), DOS_OPEN_READ_WRITE);
    if (opened < 0) return -1;
    uint16_t handle = uint16_t(opened);
    uint16_t information = 0;
    uint8_t status = 0;
    bool usable = dos_device_information(handle, information) && (information & DEVICE_IS_CHARACTER) &&
                  dos_output_status(handle, status) && status == DEVICE_READY;
    if (!usable) {
        dos_close(handle);
        return -1;
    }
    return handle;
}

// The identification exchange: one byte out, ten bytes back with "BW" at 8 and 9.
bool driver_identifies(uint16_t handle) {
    scratch_map_written = false;  // the reply goes where the map's array lies
    if (dos_transfer(true, handle, SCRATCH_REPLY, 1) != 1) return false;
    if (dos_transfer(false, handle, SCRATCH_REPLY, IDENTIFICATION_BYTES) != IDENTIFICATION_BYTES)
        return false;
    return peek8(map_save_segment, SCRATCH_REPLY + 8) == 'B' &&
           peek8(map_save_segment, SCRATCH_REPLY + 9) == 'W';
}

// Status, page frame and version; false when any of them fails.
bool driver_answers() {
    return ems_get_status() == 0 && ems_get_page_frame(ems_frame_segment) == 0 &&
           ems_get_version(ems_version) == 0;
}

// A driver that reports a context larger than the 16 bytes kept per half cannot use
// the save area. Drivers that do not know the size query answer an error and are
// taken at 16 bytes.
bool context_fits() {
    uint8_t bytes = 0;
    return ems_page_map_size(bytes) != 0 || bytes <= MAP_CONTEXT_BYTES;
}

void set_ems_absent() {
    ems_present = 0;
    use_saved_maps = 0;
}

} // namespace

// --- Pool --------------------------------------------------------------------------

int pool_init() {
    if (pool_end != 0 || pool_base != NO_POOL_BASE) return -1;
    uint16_t error = 0, largest = 0;
    uint16_t probe = dos_allocate(0xFFFF, error, largest);
    if (probe != 0) {
        dos_free(probe);  // cannot happen under DOS; do not keep a block we did not ask for
        return -1;
    }
    if (error != DOS_ERROR_INSUFFICIENT_MEMORY || largest == 0) return -1;
    uint16_t size = largest;
    uint16_t segment = dos_allocate(size, error, largest);
    if (segment == 0) return -1;
    if (uint32_t(segment) + size > 0xFFFF) {  // pool_end must stay a 16-bit segment
        dos_free(segment);
        return -1;
    }
    pool_base = free_list = segment;
    write_block(segment, size, 0);
    pool_end = uint16_t(segment + size);
    ems_detect();
    return 0;
}

void pool_release() {
    if (pool_base != NO_POOL_BASE) dos_free(pool_base);
    free_list = 0;
    pool_base = NO_POOL_BASE;
    pool_end = 0;
    ems_release_all();
}

uint16_t block_alloc(uint16_t paragraphs) {
    if (paragraphs == 0 || free_list == 0) return 0;
    uint16_t previous = 0;
    uint16_t block = free_list;
    while (block != 0 && block_size(block) < paragraphs) {
        previous = block;
        block = block_next(block);
    }
    if (block == 0) return 0;
    uint16_t successor = block_next(block);
    if (block_size(block) != paragraphs) {
        uint16_t rest = uint16_t(block + paragraphs);
        write_block(rest, uint16_t(block_size(block) - paragraphs), successor);
        successor = rest;
    }
    if (previous == 0)
        free_list = successor;
    else
        set_block_next(previous, successor);
    return block;
}

int block_free(uint16_t segment, uint16_t paragraphs) {
    uint32_t end = uint32_t(segment) + paragraphs;
    if (paragraphs == 0 || segment < pool_base || end > 0xFFFF || end > pool_end) return -1;
    if (free_list == 0 || end <= free_list) {
        write_merged_block(segment, paragraphs, free_list);
        free_list = segment;
        return 0;
    }
    for (uint16_t block = free_list; block != 0; block = block_next(block)) {
        if (segment < block_end(block)) return -1;  // overlaps a free block, or a double free
        uint16_t next = block_next(block);
        if (next != 0 && end > next) continue;
        write_merged_block(segment, paragraphs, next);
        set_block_next(block, segment);
        if (block_end(block) == segment)
            write_block(block, uint16_t(block_size(block) + block_size(segment)), block_next(segment));
        return 0;
    }
    return -1;  // not reached: the walk ends at the last block, which always accepts
}

uint16_t block_move_down(uint16_t segment, uint16_t paragraphs) {
    uint16_t target = block_alloc(paragraphs);
    if (target == 0) return segment;
    copy_paragraphs(target, segment, paragraphs);
    block_free(segment, paragraphs);
    if (target < segment) return target;
    // Nothing lay below: the block's own room, now free, is the lowest fit.
    uint16_t lowest = block_alloc(paragraphs);
    copy_paragraphs(lowest, target, paragraphs);
    block_free(target, paragraphs);
    return lowest;
}

uint16_t dma_block_alloc() {
    uint16_t head = free_list;
    if (head == 0) return 0;
    uint32_t end = block_end(head);
    uint32_t aligned = (uint32_t(head) + 0x0FFF) & 0xF000u;
    uint32_t aligned_end = aligned + DMA_BLOCK_PARAGRAPHS;
    if (aligned >= end || aligned_end > end) return 0;
    if (aligned_end < end) {
        uint16_t rest = uint16_t(aligned_end);
        write_block(rest, uint16_t(end - aligned_end), block_next(head));
        set_block_next(head, rest);
    }
    if (aligned == head)
        free_list = block_next(head);
    else
        set_block_size(head, uint16_t(aligned - head));
    return uint16_t(aligned);
}

int pool_check() {
    if (pool_base == NO_POOL_BASE) return pool_end == 0 && free_list == 0 ? 0 : -1;
    if (pool_base >= pool_end) return -1;
    if (free_list == 0) return 0;
    if (free_list < pool_base) return -1;
    for (uint16_t block = free_list; block != 0; block = block_next(block)) {
        if (block >= pool_end || block_size(block) == 0 || block_end(block) > pool_end) return -1;
        uint16_t next = block_next(block);
        // Strictly ascending, so the walk always ends.
        if (next != 0 && block_end(block) >= next) return -1;
    }
    return 0;
}

// --- EMS ---------------------------------------------------------------------------

void ems_detect() {
    use_saved_maps = 1;
    ems_present = 0;
    // Every exchange with the driver needs the save area.
    int device = map_save_segment == 0 ? -1 : open_ems_device();
    if (device < 0) {
        set_ems_absent();
        return;
    }
    if (!driver_identifies(uint16_t(device))) use_saved_maps = 0;
    dos_close(uint16_t(device));
    if (!driver_answers()) {
        set_ems_absent();
        return;
    }
    if (ems_version != EMS_VERSION_SAVED_MAPS || !context_fits()) use_saved_maps = 0;
    forget_frame();
    ems_present = 1;
    ems_handles.fill(0);
    ems_pages.fill(0);
}

uint16_t ems_alloc(uint16_t paragraphs) {
    if (!ems_present || !ems_enabled || paragraphs == 0) return 0;
    int slot = find_handle_slot(0);
    if (slot < 0) return 0;
    uint32_t pages = (uint32_t(paragraphs) + PARAGRAPHS_PER_EMS_PAGE - 1) / PARAGRAPHS_PER_EMS_PAGE;
    uint16_t handle = 0;
    if (ems_allocate_pages(uint16_t(pages), handle) != 0) return 0;
    ems_handles[slot] = handle;
    ems_pages[slot] = uint16_t(pages);
    forget_frame();
    if (has_saved_maps(handle)) {
        map_half_by_pages(slot, Half::low);
        save_map(handle, Half::low);
        map_half_by_pages(slot, Half::high);
        save_map(handle, Half::high);
    }
    return handle;
}

int ems_free(uint16_t handle) {
    int slot = owned_handle_slot(handle);
    if (slot < 0) return -1;
    forget_frame();  // the driver may move the pages of the handles that remain
    if (ems_deallocate(handle) != 0) return -1;
    ems_handles[slot] = 0;
    ems_pages[slot] = 0;
    return 0;
}

void ems_release_all() {
    forget_frame();
    if (!ems_present) return;
    // Last slot first: the newest handles, which the driver moves nothing to free.
    for (int slot = EMS_HANDLE_SLOTS - 1; slot >= 0; --slot) {
        if (ems_handles[slot] == 0) continue;
        ems_deallocate(ems_handles[slot]);
        ems_handles[slot] = 0;
        ems_pages[slot] = 0;
    }
}

void ems_map_low(uint16_t handle) { map_half(handle, Half::low); }

void ems_map_high(uint16_t handle) { map_half(handle, Half::high); }

uint16_t show_sample_half(const SampleInfo& sample, uint8_t half) {
    if (sample.in_ems) map_half(sample.ems_handle, half ? Half::high : Half::low);
    return sample_half_segment(sample, half);
}

void memory_manager_reset() {
    pool_base = NO_POOL_BASE;
    pool_end = 0;
    free_list = 0;
    ems_present = 0;
    ems_version = 0;
    ems_frame_segment = 0;
    ems_handles.fill(0);
    ems_pages.fill(0);
    use_saved_maps = 1;
    forget_frame();
    for (uint16_t i = 0; i < map_array.size(); ++i) map_array[i] = MapEntry{0, i};
    scratch_map_written = false;
    map_save_segment = dos_static_segment(MAP_SAVE_PARAGRAPHS);
    if (map_save_segment == 0) return;  // no save area: detection then finds no EMS
    mem_fill(linear_address(map_save_segment, 0), 0, uint32_t(MAP_SAVE_PARAGRAPHS) * 16);
}
