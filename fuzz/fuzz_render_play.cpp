// The render target's play: the loaded input through the real sound-buffer fill for a
// bounded number of buffers, looping on, once in each mixer form. The input's last
// bytes choose (besides the loading switches, the very last) the rate (the two before
// it), the start position and whether a single sample plays instead of the song, and
// which. The two forms must give the same bytes, and playing must leave the module
// as it was loaded. Under AddressSanitizer the pool is poisoned while the fill runs,
// apart from the blocks it may read (ring, mixing buffer, patterns, samples, the
// silent block), and so is the rest of the EMS page each EMS sample ends in, since a
// read past a sample inside the emulated memory is otherwise no fault to the sanitizer.
#include <array>
#include <cstring>

#include "engine/sequencer.h"
#include "fuzz/fuzz_harness.h"
#include "module/load_common.h"
#include "module/memory_manager.h"
#include "headless/render.h"
#include "module/module.h"
#include "output/dac_driver.h"
#include "output/mixer.h"
#include "output/sound_ring.h"
#include "platform/memory.h"
#include "settings/option_settings.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_POISON_POOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_POISON_POOL 1
#endif
#endif
#ifdef QV_POISON_POOL
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Enough for a few rows at any rate, few enough to keep thousands of inputs a second.
constexpr uint32_t PLAYED_BUFFERS = 48;
constexpr uint32_t PLAYED_BYTES = PLAYED_BUFFERS * SOUND_BUFFER_BYTES;

std::array<uint8_t, PLAYED_BYTES> first_form;

constexpr uint32_t HALF_BYTES = 0x10000;  // a long sample plays in two 64 KiB halves

struct Pass {
    bool compare = false;
    uint32_t bytes = 0;
};

void take(const uint8_t* bytes, uint16_t count, void* context) {
    Pass& pass = *static_cast<Pass*>(context);
    if (pass.bytes + count > PLAYED_BYTES) fuzz_fail("the fill gave more bytes than asked for");
    if (!pass.compare) std::memcpy(first_form.data() + pass.bytes, bytes, count);
    else if (std::memcmp(first_form.data() + pass.bytes, bytes, count) != 0)
        fuzz_fail("the two passes (one in each mixer form) gave different bytes");
    pass.bytes += count;
}

uint64_t hash_bytes(uint64_t hash, const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

// What playing only reads: the records, the orders and the patterns and samples held
// in conventional memory.
uint64_t module_fingerprint() {
    uint64_t hash = 0xCBF29CE484222325ull;
    hash = hash_bytes(hash, reinterpret_cast<const uint8_t*>(sample_table.data()),
                      sizeof(sample_table));
    hash = hash_bytes(hash, reinterpret_cast<const uint8_t*>(order_list.data()),
                      sizeof(order_list));
    for (uint16_t segment : pattern_segments)
        if (segment != 0) {
            const uint32_t bytes = uint32_t(pattern_paragraphs) * 16u;
            hash = hash_bytes(hash, mem_ptr(segment, 0, bytes), bytes);
        }
    for (uint16_t n = 1; n <= sample_count; ++n) {
        const SampleInfo& s = sample_table[n];
        if (!sample_is_loaded(n) || s.in_ems) continue;
        const uint32_t bytes = 2u * s.length;
        hash = hash_bytes(hash, mem_linear_ptr(linear_address(s.segment, 0), bytes), bytes);
    }
    return hash;
}

// For one pass: every paragraph of the pool is out of bounds but the blocks playing
// reads or writes; all of it back in bounds at the end.
class PoolFence {
  public:
    PoolFence() {
        set(pool_base, uint16_t(pool_end - pool_base), true);
        set(dma_buffer_seg, DMA_BLOCK_PARAGRAPHS, false);
        set(mix_buffer_seg, MIX_BUFFER_PARAGRAPHS, false);
        for (uint16_t segment : pattern_segments) set(segment, pattern_paragraphs, false);
        // The multiply form reads each sample byte as a word with the byte after it
        // (and drops that byte), so a sample's block has one byte of slack.
        set(sample_table[0].segment, 1, false, 1);  // the silent block
        for (uint16_t n = 1; n <= sample_count; ++n) {
            const SampleInfo& s = sample_table[n];
            if (sample_is_loaded(n) && !s.in_ems)
                set(s.segment, sample_paragraphs(s.length), false, 1);
            else if (sample_is_loaded(n) && s.length != 0)
                fence_ems_tail(s);
        }
    }
    ~PoolFence() {
        set(pool_base, uint16_t(pool_end - pool_base), false);
        for (std::size_t i = 0; i < tail_count_; ++i)
            poison(tails_[i].start, tails_[i].bytes, false);
    }
    PoolFence(const PoolFence&) = delete;
    PoolFence& operator=(const PoolFence&) = delete;

  private:
    struct Tail {
        uint8_t* start;
        uint32_t bytes;
    };

    static void poison(uint8_t* start, uint32_t bytes, bool poisoned) {
#ifdef QV_POISON_POOL
        if (poisoned) ASAN_POISON_MEMORY_REGION(start, bytes);
        else ASAN_UNPOISON_MEMORY_REGION(start, bytes);
#else
        (void)start, (void)bytes, (void)poisoned;
#endif
    }

    static void set(uint16_t segment, uint16_t paragraphs, bool poisoned, uint32_t slack = 0) {
        if (segment == 0 || paragraphs == 0 || pool_base == NO_POOL_BASE) return;
        const uint32_t bytes = uint32_t(paragraphs) * 16u + slack;
        poison(mem_ptr(segment, 0, bytes), bytes, poisoned);
    }

    // A sample in EMS: the rest of the store page its data end in (after the byte of
    // slack), found by showing the half that holds the end in the page frame.
    void fence_ems_tail(const SampleInfo& s) {
        const uint32_t end = 2u * s.length;
        const bool high = end > HALF_BYTES;
        if (high) ems_map_high(s.ems_handle);
        else ems_map_low(s.ems_handle);
        const uint32_t in_half = end - (high ? HALF_BYTES : 0);
        const uint32_t used = in_half % FRAME_PAGE_BYTES + 1;
        if (in_half % FRAME_PAGE_BYTES == 0 || used >= FRAME_PAGE_BYTES ||
            tail_count_ == tails_.size())
            return;
        const Tail tail{frame_pages[in_half / FRAME_PAGE_BYTES] + used, FRAME_PAGE_BYTES - used};
        poison(tail.start, tail.bytes, true);
        tails_[tail_count_++] = tail;
    }

    std::array<Tail, MAX_SAMPLE_RECORDS> tails_{};
    std::size_t tail_count_ = 0;
};

// Byte `k` from the end, 0 past the start.
uint8_t tail(const uint8_t* data, std::size_t size, std::size_t k) {
    return k < size ? data[size - 1 - k] : 0;
}

} // namespace

void fuzz_play_render(const uint8_t* data, std::size_t size) {
    const uint16_t rate_bits = uint16_t(tail(data, size, 1) | (tail(data, size, 2) << 8));
    const uint16_t rate =
        uint16_t(MIN_CHANNEL_RATE + rate_bits % (MAX_CHANNEL_RATE - MIN_CHANNEL_RATE + 1));
    const uint16_t start_order = tail(data, size, 3) & 0x7F;
    const uint8_t sample_bits = tail(data, size, 4);
    const bool solo = (sample_bits & 0x80) && sample_count != 0;
    const uint16_t sample = solo ? uint16_t(1 + (sample_bits & 0x7F) % sample_count) : 0;

    dac_set_rate(rate);
    looping_disabled = 0;
    const uint64_t loaded = module_fingerprint();
    // A song started at a later position keeps the speed, tempo and global volume in
    // force, so both passes start from those the load left.
    const RunningSongValues kept;
    Pass passes[2];
    passes[1].compare = true;
    const MixerForm forms[2] = {MixerForm::table, MixerForm::multiply};
    for (int i = 0; i < 2; ++i) {
        mixer_form = forms[i];
        kept.restore();
        const PoolFence fence;
        render_stream(sample, start_order, PLAYED_BYTES, take, &passes[i]);
    }
    if (passes[0].bytes != passes[1].bytes)
        fuzz_fail("the two passes (one in each mixer form) gave different lengths");
    if (module_fingerprint() != loaded) fuzz_fail("playing changed the module");
}
