// The program's memory: all free conventional memory taken from DOS as one pool and
// handed out by a first-fit free list of paragraph blocks whose headers live in the
// free blocks themselves; and EMS, one handle per sample, mapped 64 KiB half by half
// into the page frame. Every reader of sample data reaches a half of a sample, and
// its loop, through the sample-half service at the end.
#pragma once

#include <array>
#include <cstdint>

#include "module/module.h"

constexpr uint16_t NO_POOL_BASE = 0xFFFF;
constexpr uint16_t EMS_HANDLE_SLOTS = 99;
constexpr uint16_t DMA_BLOCK_PARAGRAPHS = 0x1000;

// Header in the first four bytes of every free block.
struct FreeBlockHeader {
    uint16_t size;  // paragraphs, >= 1
    uint16_t next;  // segment of the next free block, 0 = last
};
static_assert(sizeof(FreeBlockHeader) == 4);

struct MapEntry {
    uint16_t logical_page;
    uint16_t physical_page;
};
static_assert(sizeof(MapEntry) == 4);

// Pool.
extern uint16_t pool_base;
extern uint16_t pool_end;
extern uint16_t free_list;

// EMS. (`ems_enabled` is a loading setting, declared with the options.)
extern uint8_t ems_present;
extern uint8_t ems_version;
extern uint16_t ems_frame_segment;
extern std::array<uint16_t, EMS_HANDLE_SLOTS> ems_handles;
extern std::array<uint16_t, EMS_HANDLE_SLOTS> ems_pages;
extern uint8_t use_saved_maps;
extern std::array<MapEntry, 4> map_array;
// Segment of the far area of 99 x 32 bytes holding the saved mapping contexts, 32 bytes
// per handle value. Handle 0 is never ours, so its 32 bytes are the driver calls'
// buffer (identification reply, device name, multiple-map argument array).
extern uint16_t map_save_segment;
// The half the page frame shows since the last map: frame_handle 0 when not known.
extern uint16_t frame_handle;
extern uint8_t frame_half;

int pool_init();
void pool_release();
uint16_t block_alloc(uint16_t paragraphs);
int block_free(uint16_t segment, uint16_t paragraphs);
uint16_t block_move_down(uint16_t segment, uint16_t paragraphs);
uint16_t dma_block_alloc();
int pool_check();

void ems_detect();
uint16_t ems_alloc(uint16_t paragraphs);
int ems_free(uint16_t handle);
void ems_release_all();
void ems_map_low(uint16_t handle);
void ems_map_high(uint16_t handle);

// Program-start state: no pool, no EMS.
void memory_manager_reset();

// --- Sample halves ------------------------------------------------------------------

// A sample is read 64 KiB at a time: bit 16 of a byte offset names the half it lies in.
// In conventional memory the high half is the block's second 64 KiB; in EMS both halves
// are read at the page frame, the wanted one mapped there first.
constexpr uint32_t HALF_BYTES = 0x10000;
constexpr uint32_t HALF_WORDS = HALF_BYTES / 2;
constexpr uint16_t HALF_PARAGRAPHS = 0x1000;

constexpr uint8_t half_of(uint32_t byte_offset) { return uint8_t((byte_offset >> 16) & 1); }

// How many of a sample's first `bytes` bytes lie in half `half`.
constexpr uint32_t bytes_in_half(uint32_t bytes, uint8_t half) {
    if (half == 0) return bytes < HALF_BYTES ? bytes : HALF_BYTES;
    return bytes > HALF_BYTES ? bytes - HALF_BYTES : 0;
}

// The segment at which half `half` (0 or 1) of `sample` is read once it is shown.
constexpr uint16_t sample_half_segment(const SampleInfo& sample, uint8_t half) {
    return sample.in_ems || half == 0 ? sample.segment : uint16_t(sample.segment + HALF_PARAGRAPHS);
}

// Makes half `half` of `sample` readable (maps it into the page frame when the sample
// is in EMS) and answers its segment.
uint16_t show_sample_half(const SampleInfo& sample, uint8_t half);

// The end and loop of a sample in words. A looped record always ends at its loop end;
// taking the loop as the last loop_length words keeps every wrap inside the data even
// for a record that does not.
struct SampleLoop {
    uint16_t end_words;   // the sample's length
    uint16_t loop_start;  // loop_start + loop_words == end_words
    uint16_t loop_words;  // 0 = no loop
};

constexpr SampleLoop sample_loop(const SampleInfo& sample) {
    const uint16_t loop = sample.loop_length < sample.length ? sample.loop_length : sample.length;
    return SampleLoop{sample.length, uint16_t(sample.length - loop), loop};
}
