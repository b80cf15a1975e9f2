// The golden renders: the SHA-256 of `qvtool render` for the demo songs and a few
// corpus modules in both builds. A change that alters the sound by accident fails
// here; an intended one rewrites the table with scripts/update_golden_renders.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/run_program.h"
#include "support/sha256.h"

namespace {

struct GoldenRender {
    std::string digest;
    std::string build;
    std::string module;   // demo/NAME (in the build) or corpus/NAME (short corpus name)
    std::string machine;  // QVMACHINE items for the run ("conv=130"), or empty
    std::string options;  // further render options
};

void PrintTo(const GoldenRender& entry, std::ostream* os) {
    *os << entry.module << " " << entry.build << " " << entry.machine << " " << entry.options;
}

std::vector<GoldenRender> golden_table() {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "golden_renders.txt");
    std::vector<GoldenRender> table;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        GoldenRender entry;
        words >> entry.digest >> entry.build >> entry.module >> std::ws;
        if (words.peek() == 'Q') {
            words >> entry.machine;
            if (!entry.machine.starts_with("QVMACHINE=")) throw std::runtime_error(line + ": bad word");
            entry.machine.erase(0, 10);
        }
        std::getline(words >> std::ws, entry.options);
        table.push_back(entry);
    }
    return table;
}

// The module's path, or empty when it is a corpus module and the corpus is absent.
std::string module_path(const std::string& module) {
    if (module.starts_with("demo/")) return binary_dir() + "/" + module;
    const std::vector<CorpusModule> corpus = corpus_modules();
    const CorpusModule* found = corpus_module_by_tail(corpus, module.substr(module.find('/') + 1));
    return found ? found->path : "";
}

class GoldenRenders : public testing::TestWithParam<GoldenRender> {};

TEST_P(GoldenRenders, RenderHasItsRecordedDigest) {
    const GoldenRender& entry = GetParam();
    std::string path = module_path(entry.module);
    if (path.empty()) GTEST_SKIP() << entry.module << " is not in the corpus";
    std::string out = make_temp_dir() + "/render.wav";
    ProgramResult r = run_program("qvtool", "render '" + path + "' " + out + " --build " +
                                                entry.build + " " + entry.options,
                                    entry.machine.empty() ? "" : "QVMACHINE='" + entry.machine + "'");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(sha256_file_hex(out), entry.digest)
        << entry.module << " " << entry.build << " " << entry.machine << " " << entry.options
        << ": the render changed; if that is intended, run scripts/update_golden_renders.sh";
    std::filesystem::remove_all(std::filesystem::path(out).parent_path());
}

std::string entry_name(const testing::TestParamInfo<GoldenRender>& info) {
    std::string name = info.param.module.substr(info.param.module.rfind('_') + 1) + "_" +
                       info.param.build + "_" + std::to_string(info.index);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, GoldenRenders, testing::ValuesIn(golden_table()), entry_name);

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the last block; 1000 bytes: several blocks.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000, 'a')),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

} // namespace
