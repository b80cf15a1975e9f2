// What the two test module writers share: raw byte patches and truncation applied to a
// finished file, fixed-width text fields, and writing the bytes out (to a named path or
// to a temporary file that removes itself). Used by mod_builder, s3m_builder, the
// loader tests and make_demo_songs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using ModuleBytes = std::vector<uint8_t>;

// Bytes written over the finished file at `offset`; a patch past the end first extends
// the file with zeros, so a patch can also append.
struct BytePatch {
    size_t offset = 0;
    std::vector<uint8_t> bytes;
};

// Odd cases that no field of a song description expresses: applied last, patches first.
struct RawOverrides {
    std::vector<BytePatch> patches;
    std::optional<size_t> truncate_at; // cut the file to this many bytes
};

void apply_overrides(ModuleBytes& file, const RawOverrides& overrides);

// `text` into `width` bytes at `offset`, cut or padded with zero bytes.
void put_text(ModuleBytes& file, size_t offset, std::string_view text, size_t width);

// Writes the whole file; throws std::runtime_error when the host refuses.
void write_module_file(const std::filesystem::path& path, const ModuleBytes& bytes);

// A module written under the host's temporary directory (one folder per process, so
// parallel test programs never meet) and removed again when the object goes.
class TempModuleFile {
  public:
    TempModuleFile(std::string_view file_name, const ModuleBytes& bytes);
    ~TempModuleFile();
    TempModuleFile(const TempModuleFile&) = delete;
    TempModuleFile& operator=(const TempModuleFile&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
