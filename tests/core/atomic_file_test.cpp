/*
 * Saves files through write_file_atomic and replace_file_with, then checks what is left on disk. A
 * save first fills a temporary sibling and then renames it over the target, so the checks look at
 * the target's content and mode and at whether the temporary is gone, after success and after
 * failure alike. The fixture gives each test its own empty folder, which makes a full listing of
 * that folder a test for stray files. The last test lets several threads save one target through
 * one temporary and accepts only a whole version.
 */
#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using qy::core::write_file_atomic;

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six trailing X characters in place, so it needs a writable string,
        // and m_dir can only be taken from it after the call.
        std::string pattern = (fs::temp_directory_path() / "qy-atomic-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // A file that cannot be opened reads as an empty string, so a check for empty content proves
    // nothing about existence unless entries() is checked as well.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir))
            names.push_back(e.path().filename().string());
        // directory_iterator gives no particular order; sorting makes the list comparable with a
        // fixed one.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path m_dir;
};

TEST(AtomicFileNames, SiblingWithExtension) {
    struct Case {
        const char* target;
        const char* sibling;
    };
    // Only the last extension is replaced, or one is added when there is none: a.b.json keeps its
    // "a.b". The first three targets therefore share one sibling.
    const Case cases[] = {
        {"/c/settings.json", "/c/settings.json.tmp"},
        {"/c/settings", "/c/settings.json.tmp"},
        {"/c/settings.conf", "/c/settings.json.tmp"},
        {"rel/a.b.json", "rel/a.b.json.tmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qy::core::sibling_with_extension(c.target, "json.tmp"), fs::path(c.sibling))
            << c.target;
}

TEST_F(AtomicFile, ReplacesContentKeepsModeAndLeavesNoTemporary) {
    const fs::path target = m_dir / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "first", m_dir / "settings.json.tmp"));
    EXPECT_EQ(read(target), "first");
    // The rename puts a new file in the target's place, so the old mode survives only if it is
    // carried over. 0640 differs from the 0644 a new file gets under the common umask 022, which
    // makes a lost mode visible.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    const std::string big(3 << 20, 'x');  // more than one write call takes
    ASSERT_TRUE(write_file_atomic(target, big, m_dir / "settings.json.tmp"));
    EXPECT_EQ(read(target), big);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});

    // Without a third argument the function picks the temporary's name itself. The listing below
    // also shows that the target exists, which an empty read alone would not.
    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_EQ(read(target), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFile, FailureLeavesTargetUntouched) {
    // The temporary sibling cannot be made inside a folder that is a file.
    const fs::path blocker = m_dir / "file";
    std::ofstream(blocker) << "x";
    auto r = write_file_atomic(blocker / "a.json", "data");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("a.json.tmp"), std::string::npos) << r.error().to_string();

    // A rename onto a folder fails after the write: the folder stays and the
    // temporary is gone.
    const fs::path folder_target = m_dir / "target";
    // The child makes the folder non-empty, so its survival shows that nothing was cleared to make
    // way for the file.
    fs::create_directory(folder_target);
    fs::create_directory(folder_target / "child");
    EXPECT_FALSE(write_file_atomic(folder_target, "data"));
    EXPECT_TRUE(fs::is_directory(folder_target / "child"));
    EXPECT_FALSE(fs::exists(m_dir / "target.tmp"));

    // A producer that fails leaves the old content and no temporary.
    const fs::path target = m_dir / "p.qyproj";
    ASSERT_TRUE(write_file_atomic(target, "old"));
    auto produced = qy::core::replace_file_with(target, m_dir / "p.qyproj.tmp",
                                                [](const fs::path& temp) -> qy::Result<void> {
                                                    // The unnamed stream closes at the end of this
                                                    // statement, so the partial data is already in the
                                                    // temporary when the failure is returned.
                                                    std::ofstream(temp) << "half";
                                                    return qy::fail("encoder gave up");
                                                });
    ASSERT_FALSE(produced);
    EXPECT_EQ(produced.error().to_string(), "encoder gave up");
    EXPECT_EQ(read(target), "old");
    EXPECT_FALSE(fs::exists(m_dir / "p.qyproj.tmp"));

    auto good = qy::core::replace_file_with(target, m_dir / "p.qyproj.tmp",
                                            [](const fs::path& temp) -> qy::Result<void> {
                                                // Closing here matters for success too: the content
                                                // has to be flushed before the callback returns and
                                                // the temporary takes the target's place.
                                                std::ofstream(temp) << "new";
                                                return qy::ok();
                                            });
    ASSERT_TRUE(good);
    EXPECT_EQ(read(target), "new");
}

// An autosave and an exit save of the same file at once: each must land
// whole, never a mixture written through the shared temporary sibling.
TEST_F(AtomicFile, ConcurrentSavesOfOnePathNeverMix) {
    const fs::path target = m_dir / "doc.qyproj";
    const fs::path temp = m_dir / "doc.qyproj.tmp";
    constexpr int k_threads = 6;
    std::vector<std::string> contents;
    // Each thread gets its own letter and length, from 200,000 bytes of 'a' to 385,000 bytes of
    // 'f', so mixed bytes and a wrong length both fail to match any entry.
    for (int i = 0; i < k_threads; ++i)
        contents.push_back(std::string(static_cast<std::size_t>(200'000 + i * 37'000),
                                       static_cast<char>('a' + i)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < k_threads; ++i) {
        threads.emplace_back([&, i] {
            // Rounds 0, 5 and 10 save twice, which makes 18 saves per thread and 108 in all. The
            // second path names the same file with an extra "." in it, so saves kept apart merely
            // by comparing path text would collide.
            for (int round = 0; round < 15; ++round) {
                if (!write_file_atomic(target, contents[static_cast<std::size_t>(i)], temp))
                    ++failures;
                // Through another spelling of the same path too.
                if (round % 5 == 0 &&
                    !write_file_atomic(m_dir / "." / "doc.qyproj",
                                       contents[static_cast<std::size_t>(i)], temp))
                    ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string final_content = read(target);
    // Which thread saves last is not fixed, so any one of the six contents is right.
    EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end())
        << "the file holds a mixture of " << final_content.size() << " bytes";
    EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
