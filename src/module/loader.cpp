// load_module, is_s3m_file and unload_module: the two doors through which the rest of
// the program changes the loaded module.
#include "module/loader.h"

#include <algorithm>
#include <array>
#include <functional>

#include "module/load_common.h"
#include "module/memory_manager.h"
#include "module/mod_loader.h"
#include "module/module.h"
#include "module/s3m_loader.h"
#include "module/xm_loader.h"
#include "platform/host_file.h"

HostFileIdentity loaded_module_file;

namespace {

constexpr int64_t S3M_MARK_OFFSET = 44;
constexpr int64_t S3M_TYPE_OFFSET = 29;
constexpr int64_t S3M_VERSION_OFFSET = 40;
constexpr uint8_t S3M_TYPE = 16;
constexpr uint16_t S3M_LOWEST_VERSION = 0x1300;

// The module file's bytes, read once at the start of a load: the readers go back and
// forth through the file (headers, patterns, instruments, sample data), and a buffered
// stream reads again what each seek drops. A larger file is read from disk as it goes.
constexpr int64_t MODULE_IMAGE_BYTES = int64_t(8) << 20;
std::array<uint8_t, MODULE_IMAGE_BYTES> module_image;

// Opens `image` on the whole of `file`, read into module_image in one go; false when it
// is larger or cannot be read whole.
bool read_whole(HostFile& file, HostFile& image) {
    const int64_t size = file.read_whole(module_image.data(), module_image.size());
    return size > 0 && image.open_image(module_image.data(), std::size_t(size));
}

bool read_at(HostFile& file, int64_t offset, void* dest, std::size_t bytes) {
    return file.seek(offset, SeekOrigin::start) && file.read(dest, bytes) == bytes;
}

// Answers whether any block was refused. The EMS handles go newest first (the driver
// gives out the lowest free number): it moves every handle above a freed one down
// over its pages, so freeing from the top moves nothing.
bool unload_samples() {
    bool refused = false;
    std::array<uint16_t, MAX_SAMPLE_RECORDS> handles;
    std::size_t handle_count = 0;
    for (uint16_t s = SILENT_SAMPLE + 1; s < MAX_SAMPLE_RECORDS; ++s) {
        if (!sample_is_loaded(s)) continue;
        const SampleInfo& record = sample_table[s];
        if (record.in_ems) handles[handle_count++] = record.ems_handle;
        else refused |= block_free(record.segment, sample_paragraphs(record.length)) != 0;
        sample_table[s] = sample_table[SILENT_SAMPLE];
    }
    std::sort(handles.begin(), handles.begin() + handle_count, std::greater<>());
    for (std::size_t i = 0; i < handle_count; ++i) refused |= ems_free(handles[i]) != 0;
    return refused;
}

bool unload_patterns() {
    bool refused = false;
    for (uint16_t p = 0; p < MAX_PATTERNS; ++p) {
        if (pattern_segments[p] == 0) continue;
        refused |= block_free(pattern_segments[p], pattern_paragraphs_of(p)) != 0;
        pattern_segments[p] = 0;
    }
    return refused;
}

} // namespace

int check_drive(const char* name) {
    return host_has_drive_letter(name) ? -1 : 0;
}

int load_module(const char* name, const char*& message) {
    message = MSG_INVALID_DRIVE;
    if (check_drive(name) != 0) return -1;
    message = MSG_OPEN_FAILED;
    HostFile file;
    if (!file.open_read(name)) return -1;
    const HostFileIdentity identity = file.identity();
    HostFile image;
    HostFile& source = read_whole(file, image) ? image : file;
    const int result = is_xm_file(source)    ? xm_load(source, message)
                       : is_s3m_file(source) ? s3m_load(source, message)
                                             : mod_load(source, message);
    if (result == 0) {
        loaded_module_file = identity;
        ++load_serial;
    }
    return result;
}

int is_s3m_file(HostFile& file) {
    std::array<uint8_t, 4> mark;
    if (!read_at(file, S3M_MARK_OFFSET, mark.data(), mark.size())) return 0;
    if (mark != std::array<uint8_t, 4>{'S', 'C', 'R', 'M'}) return 0;
    uint8_t type = 0;
    if (!read_at(file, S3M_TYPE_OFFSET, &type, 1) || type != S3M_TYPE) return 0;
    std::array<uint8_t, 2> version;
    if (!read_at(file, S3M_VERSION_OFFSET, version.data(), version.size())) return 0;
    return uint16_t(version[0] | (version[1] << 8)) >= S3M_LOWEST_VERSION ? 1 : 0;
}

int is_xm_file(HostFile& file) {
    std::array<uint8_t, XM_MARK_BYTES> mark;
    return read_at(file, 0, mark.data(), mark.size()) && is_xm_mark(mark.data()) ? 1 : 0;
}

int unload_module() {
    loaded_module_file = {};
    const bool samples_refused = unload_samples();
    const bool patterns_refused = unload_patterns();
    module_set_unloaded_values();
    if (samples_refused || patterns_refused || pool_check() != 0) return LOAD_MEMORY_BROKEN;
    return 0;
}
