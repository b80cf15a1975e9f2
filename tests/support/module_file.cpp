// Raw overrides, text fields and file output for the test module writers.
#include "support/module_file.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

void apply_overrides(ModuleBytes& file, const RawOverrides& overrides) {
    for (const BytePatch& patch : overrides.patches) {
        size_t end = patch.offset + patch.bytes.size();
        if (file.size() < end) file.resize(end, 0);
        std::copy(patch.bytes.begin(), patch.bytes.end(), file.begin() + long(patch.offset));
    }
    if (overrides.truncate_at && *overrides.truncate_at < file.size())
        file.resize(*overrides.truncate_at);
}

void put_text(ModuleBytes& file, size_t offset, std::string_view text, size_t width) {
    if (file.size() < offset + width) file.resize(offset + width, 0);
    for (size_t i = 0; i < width; ++i)
        file[offset + i] = i < text.size() ? uint8_t(text[i]) : 0;
}

void write_module_file(const std::filesystem::path& path, const ModuleBytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

std::filesystem::path process_temp_folder() {
    auto folder =
        std::filesystem::temp_directory_path() / ("quavelle-modules-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace

TempModuleFile::TempModuleFile(std::string_view file_name, const ModuleBytes& bytes)
    : path_((process_temp_folder() / file_name).string()) {
    write_module_file(path_, bytes);
}

TempModuleFile::~TempModuleFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    // Only succeeds once the folder is empty, which is what we want.
    std::filesystem::remove(std::filesystem::path(path_).parent_path(), ignored);
}
