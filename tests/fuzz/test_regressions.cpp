// Every input that once made a fuzz target fail or hang, replayed through the targets'
// own entries: the load, the pool and EMS checks, for the render target the play
// through the fill in both mixer forms, for the tools target the dump, the rips and the
// song-length measure. A file's name starts with its target. The render checks need no
// sanitizer: a read past a sample that reaches the sound makes the two passes differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"

namespace {

struct Target {
    const char* prefix;
    void (*run)(const uint8_t* data, std::size_t size);
};

constexpr Target TARGETS[] = {
    {"mod_reader-", fuzz_mod_reader_input},
    {"s3m_reader-", fuzz_s3m_reader_input},
    {"render-", fuzz_render_input},
    {"tools-", fuzz_tools_input},
};

const Target* target_of(const std::string& name) {
    for (const Target& t : TARGETS)
        if (name.starts_with(t.prefix)) return &t;
    return nullptr;
}

std::vector<std::string> saved_inputs() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(QV_SOURCE_DIR "/fuzz/regressions"))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

[[noreturn]] void throw_failure(const char* what) {
    throw std::runtime_error(what);
}

std::vector<uint8_t> saved_bytes(const std::string& name) {
    std::ifstream in(QV_SOURCE_DIR "/fuzz/regressions/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void replay(const std::string& name) {
    const Target* target = target_of(name);
    ASSERT_NE(target, nullptr) << "the name must start with mod_reader-, s3m_reader-, render- or tools-";
    const std::vector<uint8_t> bytes = saved_bytes(name);
    ASSERT_FALSE(bytes.empty());
    fuzz_set_failure_handler(throw_failure);
    try {
        target->run(bytes.data(), bytes.size());
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << name << ": " << e.what();
    }
}

class FuzzRegression : public testing::TestWithParam<std::string> {};

TEST_P(FuzzRegression, ReplaysWithoutAFault) {
    replay(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Saved, FuzzRegression, testing::ValuesIn(saved_inputs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
