// The program's start removes what killed recorders left in the private
// temporary folder, where recordings are made, and keeps what is not theirs.

#include "core/basics/temp_files.hpp"
#include "model_run.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qy::app {
namespace {

namespace fs = std::filesystem;

// TMPDIR points at a fresh folder while this lives.
class ScopedTmpdir {
public:
    ScopedTmpdir() {
        if (const char* old = std::getenv("TMPDIR")) m_old = old;
        ::setenv("TMPDIR", m_dir.path.c_str(), 1);
    }
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;
    ~ScopedTmpdir() {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    const fs::path& path() const { return m_dir.path; }

private:
    test::TempDir m_dir;
    std::optional<std::string> m_old;
};

TEST(StartUp, RemovesWhatKilledRecordersLeftInThePrivateFolder) {
    ScopedTmpdir tmp;
    const fs::path folder = core::temp_dir();
    ASSERT_EQ(folder, tmp.path() / "quillotype");
    const std::vector<std::string> leftovers = {".clip.mp4.18c2f1a0b3d4e5f6.qypart",
                                                "clip.0123456789ab.qywrite"};
    for (const auto& name : leftovers) std::ofstream(folder / name) << "payload";
    std::ofstream(folder / "clip.mp4") << "a finished movie";

    test::ModelRun run;
    run.make_library();
    ASSERT_TRUE(run.start());
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(folder / "clip.mp4"));
}

}  // namespace
}  // namespace qy::app
