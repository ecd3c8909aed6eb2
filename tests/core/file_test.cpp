/*
 * Checks that a save leaves a target with its whole old or whole new content, despite errors,
 * links, threads, other processes, a full disk or a kill. Saves go through a temporary sibling
 * that is renamed over the target, so many tests finish by listing the folder to show that no
 * temporary stayed behind. The File fixture gives each of its tests a folder of its own. Versions
 * holds two distinguishable contents for three writers, used by the full-disk and kill tests.
 * Process tests start this binary again with a job in the environment, which FileChildProcess.Run
 * carries out.
 */
#include "core/basics/file.hpp"

#include "core/model/document.hpp"
#include "core/export/formats.hpp"
#include "core/export/open.hpp"
#include "core/formats/project.hpp"
#include "export_test_util.hpp"
#include "full_disk.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace file = qy::core::file;
namespace export_ = qy::core::export_;
namespace project = qy::core::project;
using qy::core::Document;
using qy::core::RgbaImage;

// A missing file also reads as an empty string, so a test that expects empty content must check
// the folder listing too. Inside this namespace the name hides the system call, which is therefore
// written ::read.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so names are sorted before they are compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

class File : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qy-file-test-XXXXXX").string();
        // mkdtemp writes the final name into its argument, so the path is copied from pattern only
        // after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // Owner rights come back first, so that a folder a test made unwritable can still be
        // emptied. The error_code overloads keep clean-up from throwing.
        fs::permissions(m_dir, fs::perms::owner_all, ec);
        fs::remove_all(m_dir, ec);
    }
    std::vector<std::string> entries() const { return names_in(m_dir); }
    fs::path m_dir;
};

// [SECTION] Names

TEST(FileNames, TemporarySiblingKeepsTheExtensionAndFitsTheNameLimit) {
    struct Case {
        const char* target;
        const char* extension;
        const char* temp;
    };
    // A given extension replaces only the last one, so "b.tar.qyproj" keeps "b.tar". Without one,
    // the target's own extension is kept before ".tmp". A leading dot doesn't start an extension,
    // so ".hidden" counts as all stem.
    const Case cases[] = {
        {"/c/settings.json", "json.tmp", "/c/settings.T.json.tmp"},
        {"/c/settings", "json.tmp", "/c/settings.T.json.tmp"},
        {"/c/settings.conf", "json.tmp", "/c/settings.T.json.tmp"},
        {"a/b.qyproj", "qyproj.tmp", "a/b.T.qyproj.tmp"},
        {"a/b.tar.qyproj", "qyproj.tmp", "a/b.tar.T.qyproj.tmp"},
        {"shot.png", "", "shot.T.png.tmp"},
        {"README", "", "README.T.tmp"},
        {".hidden", "", ".hidden.T.tmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file::temp_sibling(c.target, c.extension, "T"), fs::path(c.temp)) << c.target;

    // Long names are cut, never inside a UTF-8 sequence, to leave room for
    // the token and the extension.
    const std::string long_ascii(255 - 4, 'n');
    // Built from two-byte characters, this stops at 250 bytes, since one more would pass 251.
    const std::string long_utf8 = [] {
        std::string s;
        while (s.size() + 2 <= 251) s += "\xc3\xa9";  // é
        return s;
    }();
    for (const std::string& stem : {long_ascii, long_utf8}) {
        const fs::path temp = file::temp_sibling("/d/" + stem + ".png", "", "0123456789ab");
        const std::string name = temp.filename().string();
        SCOPED_TRACE(name);
        EXPECT_LE(name.size(), file::k_max_name);
        EXPECT_TRUE(name.ends_with(".0123456789ab.png.tmp"));
        // The fixed ending takes 21 bytes: a dot, the 12-byte token, ".png" and ".tmp". What comes
        // before it must be an uncut or shortened start of the stem.
        const std::string kept = name.substr(0, name.size() - 21);
        EXPECT_TRUE(stem.starts_with(kept));
        if (stem == long_utf8) {
            // Each character here takes two bytes, so an odd length would mean that a character
            // was split.
            EXPECT_EQ(kept.size() % 2, 0u);
        }
    }
}

// [SECTION] Replacing

TEST_F(File, ReplacesContentKeepsModeAndLeavesNoTemporary) {
    const fs::path target = m_dir / "settings.json";
    ASSERT_TRUE(file::replace(target, "first", "json.tmp"));
    EXPECT_EQ(read(target), "first");
    // A rename puts a new file in place of the old one, so the mode survives only if the save
    // carries it over. 0640 is set by hand to make a lost mode visible.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    const std::string big(3 << 20, 'x');  // more than one write call takes
    ASSERT_TRUE(file::replace(target, big, "json.tmp"));
    EXPECT_EQ(read(target), big);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});

    // Empty content is a valid save and truncates the file; it isn't treated as missing data.
    ASSERT_TRUE(file::replace(target, ""));
    EXPECT_EQ(read(target), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(File, RefusalsAndFailuresLeaveTheTargetUntouched) {
    struct Case {
        const char* name;
        fs::path target;
        const char* message;
    };
    std::ofstream(m_dir / "file") << "x";
    fs::create_directories(m_dir / "folder" / "child");
    // Renaming needs write permission on the folder, not on the file, so without an explicit check
    // a read-only target would be replaced.
    std::ofstream(m_dir / "locked.png") << "old";
    ASSERT_EQ(::chmod((m_dir / "locked.png").c_str(), 0444), 0);
    // Opening a pipe for writing can block until a reader appears, so a save that simply opened it
    // could hang the test.
    ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
    // The folder path ends in a separator and so has no file name. The save onto a folder gets as
    // far as the rename, which makes the listing at the end a check on clean-up as well.
    const Case cases[] = {
        {"empty path", fs::path(), "no file name given"},
        {"folder path", m_dir / "folder" / "", "is not a file name"},
        {"under a file", m_dir / "file" / "a.json", "Not a directory"},
        {"onto a folder", m_dir / "folder", "renaming onto"},
        {"read-only (root included)", m_dir / "locked.png", "the file is read-only"},
        {"not a regular file", m_dir / "pipe", "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = file::replace(c.target, "data");
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find(c.message), std::string::npos)
            << r.error().to_string();
    }
    EXPECT_EQ(read(m_dir / "locked.png"), "old");
    EXPECT_TRUE(fs::is_directory(m_dir / "folder" / "child"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"file", "folder", "locked.png", "pipe"}));
}

TEST_F(File, ProducerFailuresAndSwappedTemporariesAreRefused) {
    const fs::path target = m_dir / "p.qyproj";
    ASSERT_TRUE(file::replace(target, "old"));
    // The producer writes to the path it is given, and its own error must come back unchanged. The
    // half-written temporary is then dropped instead of being renamed.
    auto failed = file::replace_with(target, "qyproj.tmp", [](const fs::path& temp) {
        std::ofstream(temp) << "half";
        return qy::Result<void>(qy::fail("encoder gave up"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "encoder gave up");

    // Someone replaces the temporary with a link to another file while the
    // producer runs: the link is neither followed nor renamed into place.
    const fs::path victim = m_dir / "victim";
    std::ofstream(victim) << "precious";
    // This producer reports success, so the swap can be noticed only by examining the temporary
    // after it returns.
    auto swapped = file::replace_with(target, "qyproj.tmp", [&](const fs::path& temp) {
        fs::remove(temp);
        fs::create_symlink(victim, temp);
        return qy::ok();
    });
    ASSERT_FALSE(swapped);
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(read(target), "old");

    auto good = file::replace_with(target, "qyproj.tmp", [](const fs::path& temp) {
        std::ofstream(temp) << "new";
        return qy::ok();
    });
    ASSERT_TRUE(good);
    EXPECT_EQ(read(target), "new");
    // Covers all three attempts: neither the half-written file nor the planted link may remain.
    EXPECT_EQ(entries(), (std::vector<std::string>{"p.qyproj", "victim"}));
}

TEST_F(File, LinksAtTheOldTemporaryNamesAreNotFollowed) {
    // Links planted where earlier versions put their temporaries, pointing
    // at a file the attacker wants overwritten, and a stale one pointing
    // nowhere.
    const fs::path victim = m_dir / "victim";
    std::ofstream(victim) << "precious";
    // Each link sits at the target's name plus ".tmp". Opening such a name for writing would
    // follow the link and overwrite the victim, or create "gone" through the dangling one.
    fs::create_symlink(victim, m_dir / "settings.json.tmp");
    fs::create_symlink(victim, m_dir / "doc.qyproj.tmp");
    fs::create_symlink(m_dir / "gone", m_dir / "shot.png.tmp");
    ASSERT_TRUE(file::replace(m_dir / "settings.json", "{}", "json.tmp"));
    ASSERT_TRUE(project::write_replacing(m_dir / "doc.qyproj", std::vector<std::uint8_t>{1, 2}));
    ASSERT_TRUE(file::replace(m_dir / "shot.png", "png"));
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(read(m_dir / "settings.json"), "{}");
    EXPECT_EQ(read(m_dir / "shot.png"), "png");
    EXPECT_FALSE(fs::exists(m_dir / "gone"));
}

TEST_F(File, SavingOntoALinkReplacesTheFileItPointsTo) {
    fs::create_directories(m_dir / "real");
    std::ofstream(m_dir / "real" / "shot.png") << "old";
    ASSERT_EQ(::chmod((m_dir / "real" / "shot.png").c_str(), 0600), 0);
    // A relative link is resolved from the folder that holds it, not from the working directory.
    fs::create_symlink("real/shot.png", m_dir / "first");  // relative
    fs::create_symlink(m_dir / "first", m_dir / "second");  // a chain
    fs::create_symlink("real/new.png", m_dir / "dangling");
    ASSERT_TRUE(file::replace(m_dir / "second", "new"));
    ASSERT_TRUE(file::replace(m_dir / "dangling", "made"));
    // Renaming onto the link's own name would turn it into a regular file and leave the real one
    // old, so the links must still be links afterwards.
    EXPECT_TRUE(fs::is_symlink(m_dir / "first"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "second"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling"));
    EXPECT_EQ(read(m_dir / "real" / "shot.png"), "new");
    EXPECT_EQ(read(m_dir / "real" / "new.png"), "made");
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "real" / "shot.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Both saves ended in this folder, so it is checked for leftover temporaries too.
    EXPECT_EQ(names_in(m_dir / "real"), (std::vector<std::string>{"new.png", "shot.png"}));

    // A link to itself never resolves, so the save has to give up with an error instead of
    // following it forever.
    fs::create_symlink(m_dir / "loop", m_dir / "loop");
    EXPECT_FALSE(file::replace(m_dir / "loop", "x"));
}

TEST_F(File, NamesUpToTheLimitSave) {
    // Lengths count the whole name with its extension. At 255 the stem has 251 letters and there
    // is no room for a token, so the temporary's stem must be shortened while the target keeps its
    // full name.
    for (std::size_t length : {250u, 252u, 253u, 254u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".png";
        const fs::path target = m_dir / name;
        ASSERT_TRUE(file::replace(target, "one"));
        // The second save takes the path for an existing file, the first the one for a new file.
        ASSERT_TRUE(file::replace(target, "two"));
        EXPECT_EQ(read(target), "two");
        EXPECT_TRUE(project::write_replacing(m_dir / (std::string(length - 7, 'p') + ".qyproj"),
                                             std::vector<std::uint8_t>{9}));
    }
    // Five lengths with two extensions make ten files; a leftover temporary or two names cut to
    // the same one would change the count.
    EXPECT_EQ(entries().size(), 10u);
}

// An autosave and an exit save of the same file at once: each must land
// whole, never a mixture.
TEST_F(File, ConcurrentSavesOfOnePathNeverMix) {
    const fs::path target = m_dir / "doc.qyproj";
    constexpr int k_threads = 6;
    std::vector<std::string> contents;
    // Every content has its own letter and length, from 200,000 times 'a' to 385,000 times 'f', so
    // a truncated or mixed file equals none of them.
    for (int i = 0; i < k_threads; ++i)
        contents.push_back(std::string(static_cast<std::size_t>(200'000 + i * 37'000),
                                       static_cast<char>('a' + i)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < k_threads; ++i) {
        // The index is captured by value because the loop changes it while threads run. The shared
        // objects may be captured by reference since all threads are joined before they go away.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 15; ++round) {
                const std::string& mine = contents[static_cast<std::size_t>(i)];
                if (!file::replace(target, mine, "qyproj.tmp")) ++failures;
                // Through another spelling of the same path too.
                if (round % 5 == 0 && !file::replace(m_dir / "." / "doc.qyproj", mine)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string final_content = read(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end())
        << "the file holds a mixture of " << final_content.size() << " bytes";
    EXPECT_EQ(entries(), std::vector<std::string>{"doc.qyproj"});
}

// [SECTION] Reading

TEST_F(File, ReadsTakeASizeCap) {
    std::ofstream(m_dir / "ten") << "0123456789";
    ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
    // The cap is inclusive: ten bytes pass with a cap of 10 and fail with 9.
    EXPECT_EQ(QY_MUST(file::read_text(m_dir / "ten", 10)), "0123456789");
    struct Case {
        fs::path path;
        std::uint64_t cap;
        const char* message;
    };
    const Case cases[] = {
        {m_dir / "ten", 9, "the file is larger than 9 bytes"},
        {m_dir / "missing", 100, "No such file or directory"},
        {m_dir, 100, "Is a directory"},
        {m_dir / "pipe", 100, "not a regular file"},  // and it does not block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto r = file::read(c.path, c.cap);
        ASSERT_FALSE(r);
        // The messages are compared whole, so they must not include the path.
        EXPECT_EQ(r.error().to_string(), c.message);
    }
}

// [SECTION] Every writer

// The three writers of the core, each given version 0 or 1 of its content.
struct Versions {
    std::string raw[2];
    RgbaImage image[2];

    Versions() {
        for (int v = 0; v < 2; ++v) {
            // Version 0 has 3,145,728 bytes of 'a' and version 1 has 3,149,827 of 'b', so length
            // and letter both tell them apart. The images differ in width as well as in seed.
            raw[v] = std::string((std::size_t{3} << 20) + static_cast<std::size_t>(v) * 4099,
                                 static_cast<char>('a' + v));
            image[v] = qy::test::noise_image(301 + v * 20, 203, true, 7 + v);
        }
    }
    // The files are saved one after another, so an interrupted call can leave different versions
    // side by side. expect_whole therefore judges each file alone.
    void write(const fs::path& dir, int v) const {
        QY_MUST(file::replace(dir / "raw.bin", raw[v]));
        QY_MUST(export_::save_image(image[v], dir / "shot.png", {}));
        QY_MUST(project::save(Document::create(image[v]), dir / "doc.qyproj"));
    }
    // Whether every file holds one whole version.
    void expect_whole(const fs::path& dir) const {
        const std::string raw_now = read(dir / "raw.bin");
        // Only the size is printed on failure, as the content runs to megabytes.
        EXPECT_TRUE(raw_now == raw[0] || raw_now == raw[1]) << raw_now.size() << " bytes";
        auto shot = export_::open_image(dir / "shot.png");
        ASSERT_TRUE(shot) << shot.error().to_string();
        EXPECT_TRUE(shot->bytes() == image[0].bytes() || shot->bytes() == image[1].bytes());
        auto doc = project::load(dir / "doc.qyproj");
        ASSERT_TRUE(doc) << doc.error().to_string();
        const auto& base = doc->base.image().bytes();
        EXPECT_TRUE(base == image[0].bytes() || base == image[1].bytes());
    }
};

TEST_F(File, AFullDiskLeavesTheOldFileOfEveryWriter) {
    qy::test::FullDisk disk(std::size_t{16} << 20);
    QY_REQUIRE_FULL_DISK(disk);
    const Versions versions;
    // The old version has to be in place before the disk is filled, since every later save is
    // expected to fail for lack of space.
    versions.write(disk.path(), 0);
    disk.fill();
    struct Writer {
        const char* name;
        std::function<qy::Result<void>()> save;
    };
    const Writer writers[] = {
        {"file", [&] { return file::replace(disk.path() / "raw.bin", versions.raw[1]); }},
        {"export",
         [&] { return export_::save_image(versions.image[1], disk.path() / "shot.png", {}); }},
        {"project",
         [&] { return project::save(Document::create(versions.image[1]), disk.path() / "doc.qyproj"); }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        auto r = w.save();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find("No space left on device"), std::string::npos)
            << r.error().to_string();
    }
    versions.expect_whole(disk.path());
    // expect_whole accepts either version; this line requires the old one.
    EXPECT_EQ(read(disk.path() / "raw.bin"), versions.raw[0]);
    EXPECT_EQ(disk.names(), (std::vector<std::string>{"doc.qyproj", "raw.bin", "shot.png"}));
}

// [SECTION] Other processes
//
// The writers run in copies of this test binary, started with the child
// test below and told what to do through the environment.

constexpr const char* k_child_env = "QY_FILE_TEST_CHILD";

// In a normal run the variable is unset and the test passes at once. In a child, it carries out
// the job and never returns to the test framework.
TEST(FileChildProcess, Run) {
    const char* job = std::getenv(k_child_env);
    if (!job) return;  // only a helper of the tests below
    std::istringstream in(job);
    // Extraction stops at white space, so the paths handed to a child must not contain any.
    std::string mode, path;
    in >> mode >> path;
    const int progress = 3;
    if (mode == "race") {
        int index = 0, rounds = 0;
        in >> index >> rounds;
        // Child 2 writes 1,048,838 bytes of 'c'. The parent's check in the race test uses the same
        // formula, so the two must change together.
        const std::string mine((std::size_t{1} << 20) + static_cast<std::size_t>(index) * 131,
                               static_cast<char>('a' + index));
        int failures = 0;
        for (int r = 0; r < rounds; ++r) failures += !file::replace(path, mine, "json.tmp");
        // Leaves without the framework's own reporting, so the exit status is exactly the result
        // of the saves.
        std::_Exit(failures == 0 ? 0 : 1);
    }
    if (mode == "cycle") {
        const Versions versions;
        // Runs until it is killed. A byte is sent only after all three files are written, so the
        // reader can count complete rounds.
        for (int round = 0;; ++round) {
            versions.write(path, round % 2);
            (void)!::write(progress, "s", 1);
        }
    }
    // An unknown mode exits with 2, apart from the 1 used for failed saves.
    std::_Exit(2);
}

// Starts a copy of this binary running `job`; its fd 3 is `progress_fd`.
pid_t start_child(const std::string& job, int progress_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Hides the child's test output; its stderr still reaches the parent's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (progress_fd >= 0) posix_spawn_file_actions_adddup2(&actions, progress_fd, 3);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    // All strings are in place before pointers to them are taken, because growing env_text later
    // could move them.
    env_text.push_back(std::string(k_child_env) + "=" + job);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // The link names the running binary whatever the working directory or argv[0]. The filter
    // below limits the child to its own test, so it doesn't start children in turn.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FileChildProcess.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

TEST_F(File, TwoProcessesSavingOnePathNeverTearItNorFail) {
    const fs::path target = m_dir / "settings.json";
    constexpr int k_children = 4, k_rounds = 40;
    std::vector<pid_t> children;
    for (int i = 0; i < k_children; ++i) {
        children.push_back(start_child(fmt::format("race {} {} {}", target.string(), i, k_rounds), -1));
        ASSERT_GT(children.back(), 0);
    }
    // The first letter tells which child wrote the content; from it follow the exact length and
    // the rule that all other bytes are the same letter.
    auto whole = [](const std::string& s) {
        return !s.empty() &&
               s.size() == (std::size_t{1} << 20) + static_cast<std::size_t>(s[0] - 'a') * 131 &&
               s.find_first_not_of(s[0]) == std::string::npos;
    };
    // Read while they write: every read sees one whole version.
    int reads = 0, torn = 0;
    // -1 marks a child that hasn't been reaped. Each one is reaped once, so recorded children are
    // skipped in later passes.
    std::vector<int> statuses(children.size(), -1);
    for (bool any = true; any;) {
        // A failed read isn't counted as torn, because the file doesn't exist until the first save
        // lands.
        auto text = file::read_text(target, std::uint64_t{1} << 24);
        if (text) {
            ++reads;
            torn += !whole(*text);
        }
        any = false;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (statuses[i] != -1) continue;
            int status = 0;
            // With WNOHANG, 0 means that the child is still running, which keeps the outer loop
            // reading.
            if (::waitpid(children[i], &status, WNOHANG) == 0) {
                any = true;
                continue;
            }
            statuses[i] = status;
        }
    }
    for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_TRUE(whole(read(target)));
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(File, AKillAtAnyMomentLeavesTheOldOrTheNewFile) {
    const Versions versions;
    // Gives even the first round an old version to fall back on.
    versions.write(m_dir, 0);
    std::mt19937 rng(18);
    int interrupted = 0;  // rounds whose kill landed inside a save
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        // The parent's write end is closed right after the start. If the child dies early, the
        // read below then reports the end of the pipe instead of waiting forever.
        const pid_t child = start_child("cycle " + m_dir.string(), pipe_fds[1]);
        ::close(pipe_fds[1]);
        ASSERT_GT(child, 0);
        // Let it finish a few saves, then kill it somewhere inside the next:
        // at a random moment, or (every other round) as soon as a temporary
        // shows, since on a loaded machine random moments can all fall
        // between the files' writes, while the pictures are encoded.
        const int saves = static_cast<int>(rng() % 3);
        char c;
        for (int i = 0; i < saves; ++i) ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1);
        // Up to 59,999 microseconds. It is drawn in every round, even when unused, so the sequence
        // of random numbers doesn't depend on the branch taken.
        const auto pause = static_cast<useconds_t>(rng() % 60'000);
        if (round % 2 == 1) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            auto writing = [&] {
                const auto names = entries();
                return std::any_of(names.begin(), names.end(),
                                   [](const std::string& n) { return n.ends_with(".tmp"); });
            };
            // Polls without sleeping, because a temporary may exist only briefly. After 20 seconds
            // it gives up and the kill goes ahead anyway.
            while (!writing() && std::chrono::steady_clock::now() < give_up) {
            }
        } else {
            ::usleep(pause);  // a random moment to kill at
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(pipe_fds[0]);
        // The child has been waited for by now, so nothing changes the files while they are
        // checked.
        versions.expect_whole(m_dir);
        // SIGKILL allows no clean-up, so a leftover temporary is acceptable here and proves that
        // the kill came during a save. It is removed so that a later round can't count it again or
        // mistake it for a new one.
        bool left = false;
        for (const std::string& name : entries())
            if (name.ends_with(".tmp")) left = true, fs::remove(m_dir / name);
        interrupted += left;
    }
    EXPECT_GT(interrupted, 0) << "no kill landed inside a save: the test proved nothing";
}

}  // namespace
