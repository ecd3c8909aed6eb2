/*
 * Checks the private folder for temporary files, the names and modes of files made in it, and the
 * sweep that clears out what is stale. The tests share a fixture that points TMPDIR at a new
 * folder, so whatever they create, age or sweep stays inside it. Folder tests first put something
 * unsuitable under the expected name and then ask for the folder; sweep tests create entries, set
 * their times back and compare what is left.
 */
#include "core/basics/temp_files.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>
#include <ctime>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using qy::core::temp_dir;

// Points TMPDIR at a fresh folder for one test and restores it afterwards.
class TempBase : public ::testing::Test {
protected:
    // The old value is copied and noted before anything can fail, so TearDown restores the right
    // state even if mkdtemp does not succeed. The new folder is made while the old TMPDIR still
    // applies; mkdtemp writes the final name into the pattern itself.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old) m_old = old;
        m_had_old = old != nullptr;
        std::string pattern = (fs::temp_directory_path() / "qy-temp-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_base = pattern;
        ::setenv("TMPDIR", m_base.c_str(), 1);
    }
    // A variable that was unset is removed again rather than left empty, which is why m_had_old is
    // kept beside m_old. The error code overload keeps a failed removal from throwing.
    void TearDown() override {
        if (m_had_old)
            ::setenv("TMPDIR", m_old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }
    // The fallback name carries the effective user id, for example "quillotype-0" for root.
    fs::path own_name() const { return m_base / ("quillotype-" + std::to_string(::geteuid())); }

    fs::path m_base;
    std::string m_old;
    bool m_had_old = false;
};

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST_F(TempBase, FolderIsCreatedPrivate) {
    const fs::path dir = temp_dir();
    EXPECT_EQ(dir, m_base / "quillotype");
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(temp_dir(), dir);  // an existing private folder is reused
}

TEST_F(TempBase, UnsafeSharedNameFallsBackToUidFolder) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& shared);
    };
    const Case cases[] = {
        {"mode 0755",
         [](const fs::path& p) {
             // The umask can take bits away from mkdir's mode; with 077 the folder would come out
             // as 0700 and the case would test nothing. The chmod after it sets 0755 exactly.
             ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
             ::chmod(p.c_str(), 0755);
         }},
        {"a link to a private folder",
         [](const fs::path& p) {
             // The target is a proper 0700 folder, so the link is the only thing wrong here; a
             // check that followed links would accept it.
             fs::path real = p;
             real += "-real";
             ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
             fs::create_directory_symlink(real, p);
         }},
        {"a plain file",
         [](const fs::path& p) { ASSERT_EQ(::close(::creat(p.c_str(), 0600)), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path shared = m_base / "quillotype";
        // Both names are cleared so that each case starts without a fallback folder from the one
        // before. For a link, remove_all deletes the link and leaves its target.
        fs::remove_all(shared);
        fs::remove_all(own_name());
        c.prepare(shared);
        const fs::path dir = temp_dir();
        EXPECT_EQ(dir, own_name());
        EXPECT_TRUE(qy::core::is_private_folder(dir));
    }
}

TEST_F(TempBase, FolderOwnedBySomeoneElseIsNeverUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    const fs::path shared = m_base / "quillotype";
    // Both folders have the right mode, so only the owner can rule them out. With the shared name
    // and the user's own name taken, a third folder directly under the base is expected.
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::mkdir(own_name().c_str(), 0700), 0);
    ASSERT_EQ(::chown(own_name().c_str(), 65534, 65534), 0);
    const fs::path dir = temp_dir();
    EXPECT_NE(dir, shared);
    EXPECT_NE(dir, own_name());
    EXPECT_TRUE(qy::core::is_private_folder(dir)) << dir;
    EXPECT_EQ(dir.parent_path(), m_base);
}

TEST_F(TempBase, FileNamesAreFreshUuids) {
    const fs::path a = qy::core::temp_file("json");
    const fs::path b = qy::core::temp_file("json");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), temp_dir());
    EXPECT_EQ(b.parent_path(), a.parent_path());
    // A version 4 UUID as 32 hex digits without dashes: the 13th digit is the version, 4, and the
    // 17th holds the variant, one of 8, 9, a or b.
    const std::string name = "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}\\.json";
    EXPECT_TRUE(qy::test::regex_match(a.filename().string(), name)) << a;
    // temp_file only hands out a name; nothing is created on disk.
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(TempBase, CreatedFilesAreExclusiveAndPrivate) {
    auto f = qy::core::create_temp_file("png");
    ASSERT_TRUE(f) << f.error().to_string();
    // The file comes back open, and the caller has to close the descriptor.
    EXPECT_GE(f->fd, 0);
    EXPECT_EQ(mode_of(f->path), 0600u);
    ::close(f->fd);
}

// What killed runs left (helper requests and pictures) goes once it is an
// hour old; fresh files of a run in progress and files of other names stay.
TEST_F(TempBase, SweepRemovesOnlyStaleHelperFiles) {
    const fs::path dir = qy::core::temp_dir();
    // This has the 32 hex digits of a helper's name but a "c" where a version 4 UUID has its 4, so
    // the sweep is expected to accept it without that digit.
    const std::string id = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string name;
        bool old, goes;
    };
    // The last three are old enough to go and stay only because of their names: no hex id, another
    // extension, and a letter where the step number belongs.
    const Case cases[] = {
        {id + ".json", true, true},          {id + ".png", true, true},
        {"step-" + id + "-12.png", true, true}, {"fedcba9876543210fedcba9876543210.png", false, false},
        {"notes.json", true, false},         {id + ".txt", true, false},
        {"step-" + id + "-x.png", true, false},
    };
    for (const Case& c : cases) {
        std::ofstream(dir / c.name) << "x";
        if (!c.old) continue;
        // Two hours back, against the limit of one hour given to the sweep.
        struct timespec t[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.name).c_str(), t, 0), 0);
    }
    EXPECT_EQ(qy::core::sweep_temp_dir(3600), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(dir / c.name), !c.goes);
        // The name check ignores age and existence: it holds for the files just deleted and for
        // the fresh one that stayed.
        EXPECT_EQ(qy::core::is_helper_temp_file(dir / c.name), c.goes || c.name.starts_with("fedcba"));
    }
    // The right name is not enough; the file must also be in the temporary folder.
    EXPECT_FALSE(qy::core::is_helper_temp_file(fs::path("/home") / (id + ".json")));
}

// The request pipe of a helper started ahead: one nobody holds any more
// (program and helper both killed) goes once it is old; one a living helper
// holds stays however old, as do fresh ones and pipes of other names.
TEST_F(TempBase, SweepRemovesRequestPipesNoHelperHolds) {
    const fs::path dir = qy::core::temp_dir();
    struct Case {
        std::string name;
        bool old, held, goes;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef.json", true, false, true},
        {"1123456789abcdef0123456789abcdef.json", true, true, false},
        {"2123456789abcdef0123456789abcdef.json", false, false, false},
        {"3123456789abcdef0123456789abcdef.png", true, false, false},
        {"notes.json", true, false, false},
    };
    // These descriptors stay open across the first sweep, since closing one also gives up its
    // lock.
    std::vector<int> holders;
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << c.name;
        // Without O_NONBLOCK, opening a pipe for reading would wait for a writer, and there is
        // none. A flock lock belongs to the open file and not to the process, so the test can hold
        // it in a helper's place.
        if (c.held) {
            // As a waiting helper holds its pipe.
            const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
            holders.push_back(fd);
        }
        if (!c.old) continue;
        struct timespec t[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
    }
    // Only the first pipe is old, unheld and named like a request. The old .png pipe stays,
    // although a plain file of that name would go.
    EXPECT_EQ(qy::core::sweep_temp_dir(3600), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.goes);
    }
    // Once its helper is gone, the held one goes as well.
    for (const int fd : holders) ::close(fd);
    // The pipe's time is still two hours back, so it goes as soon as nobody holds it.
    EXPECT_EQ(qy::core::sweep_temp_dir(3600), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / cases[1].name)));
}

}  // namespace
