// Every input that once made a fuzz target fail or hang, replayed through the targets'
// own harness: the load, the pool and EMS checks, and for the render target the play
// through the fill in both mixer forms. A file's name starts with its target.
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
    FuzzFormat format;
    FuzzPlay play;
};

constexpr Target TARGETS[] = {
    {"mod_reader-", FuzzFormat::mod, nullptr},
    {"s3m_reader-", FuzzFormat::s3m, nullptr},
    {"render-", FuzzFormat::either, fuzz_play_render},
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

class FuzzRegression : public testing::TestWithParam<std::string> {};

TEST_P(FuzzRegression, ReplaysWithoutAFault) {
    const Target* target = target_of(GetParam());
    ASSERT_NE(target, nullptr) << "the name must start with mod_reader-, s3m_reader- or render-";
    std::ifstream in(QV_SOURCE_DIR "/fuzz/regressions/" + GetParam(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty());
    fuzz_set_failure_handler(throw_failure);
    try {
        fuzz_one_input(target->format, bytes.data(), bytes.size(), target->play);
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Saved, FuzzRegression, testing::ValuesIn(saved_inputs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
