// A process killed at any moment of an add, an autosave or a save never
// leaves an index that does not load, loses no capture whose add returned,
// and leaves nothing behind once the library is opened again; two
// processes adding to one library at once keep each other's captures. The
// workers are this test binary started again with a variable naming the
// library; they write to descriptor 3 after each step, and the test kills
// them with SIGKILL at varying points and opens the library they leave.

#include "core/model/document.hpp"
#include "core/library/index.hpp"
#include "core/library/store.hpp"
#include "core/formats/project.hpp"
#include "core/library_fixtures.hpp"
#include "core/slow/crash_worker.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>

#include <sys/stat.h>

#include <ctime>
#include <random>
#include <set>
#include <thread>

extern char** environ;

namespace {

using namespace library_test;
using qy::core::Document;
using qy::core::RgbaImage;
using qy::core::library::Library;
using qy::core::library::read_index;

TEST(LibraryCrash, Worker) {
    const char* root = std::getenv("QY_LIBRARY_CRASH_ROOT");
    if (!root) GTEST_SKIP() << "started by LibraryCrash.KilledAddsAndSavesLeaveALoadableIndex";
    Library lib = QY_MUST(Library::open(root));
    RgbaImage img = QY_MUST(RgbaImage::create(256, 160));
    for (std::size_t i = 0; i < img.bytes().size(); ++i) img.data()[i] = static_cast<std::uint8_t>(i * 31);
    Document doc = Document::create(img);
    doc.meta.window_title = std::string(300, 'w');  // a bigger index takes longer to write
    for (unsigned n = 0;; ++n) {
        doc.meta.created = qy::json::DateTime::now();
        if (!lib.add_document(doc)) std::_Exit(3);
        (void)!::write(3, "a", 1);
        for (auto& it : lib.items) it.flagged = !it.flagged;
        if (!lib.save()) std::_Exit(4);
        (void)!::write(3, "s", 1);
    }
}

TEST(LibraryCrash, KilledAddsAndSavesLeaveALoadableIndex) {
    TempDir tmp;
    const fs::path root = tmp.path / "lib";
    std::mt19937 rng(19);
    std::size_t items_seen = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const auto worker = qy::test::spawn_crash_worker("LibraryCrash.Worker", "QY_LIBRARY_CRASH_ROOT", root.string());
        ASSERT_GT(worker.pid, 0) << "could not start the worker";
        const pid_t pid = worker.pid;
        const int progress = worker.progress;

        // Let it finish a few steps, then kill it somewhere inside the next one.
        const int steps = 1 + static_cast<int>(rng() % 4);
        char byte = 0;
        for (int s = 0; s < steps; ++s) ASSERT_EQ(::read(progress, &byte, 1), 1) << "worker died";
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));  // a random moment to kill at
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(progress);
        ASSERT_TRUE(WIFSIGNALED(status)) << "worker ended on its own: " << status;

        const auto read = read_index(read_file(root / "library.json"));
        ASSERT_TRUE(read.complete()) << (read.error ? *read.error : read.skipped[0].reason);
        EXPECT_GE(read.items.size(), items_seen);  // nothing written before is lost
        items_seen = read.items.size();
        Library lib = QY_MUST(Library::open(root));
        EXPECT_EQ(lib.items.size(), read.items.size());  // every listed file is there
    }
    EXPECT_GT(items_seen, 0u);
}

// Adds captures and autosaves earlier ones in turn; after each add returns
// its id goes to descriptor 3 as one line.
TEST(LibraryCrash, AddAndAutosaveWorker) {
    const char* root = std::getenv("QY_LIBRARY_AUTOSAVE_ROOT");
    if (!root) GTEST_SKIP() << "started by LibraryCrash.KilledAddsAndAutosavesLoseNoConfirmedCapture";
    Library lib = QY_MUST(Library::open(root));
    RgbaImage img = QY_MUST(RgbaImage::create(200, 120));
    for (std::size_t i = 0; i < img.bytes().size(); ++i) img.data()[i] = static_cast<std::uint8_t>(i * 7);
    Document doc = Document::create(img);
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    for (;;) {
        doc.meta.created = qy::json::DateTime::now();
        auto id = lib.add_document(doc);
        if (!id) std::_Exit(3);
        const std::string line = *id + "\n";
        (void)!::write(3, line.data(), line.size());
        const auto& edited = lib.items[rng() % lib.items.size()];
        if (!qy::core::library::write_item_files(lib.root(), edited.id, edited.file, doc)) std::_Exit(4);
        lib.get(edited.id)->modified = qy::json::DateTime::now();
        if (!lib.save()) std::_Exit(5);
    }
}

// Every file below the root, relative.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
    return out;
}

TEST(LibraryCrash, KilledAddsAndAutosavesLoseNoConfirmedCapture) {
    TempDir tmp;
    const fs::path root = tmp.path / "lib";
    std::mt19937 rng(41);
    std::set<std::string> confirmed;
    std::size_t adds = 0;
    while (adds < 300) {
        const auto worker = qy::test::spawn_crash_worker("LibraryCrash.AddAndAutosaveWorker",
                                                         "QY_LIBRARY_AUTOSAVE_ROOT", root.string());
        ASSERT_GT(worker.pid, 0) << "could not start the worker";
        // Kill after a random number of adds, at a random moment of the next.
        const std::size_t lines = 1 + rng() % 24;
        std::string got;
        char buf[256];
        while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
            const ssize_t n = ::read(worker.progress, buf, sizeof buf);
            ASSERT_GT(n, 0) << "worker died";
            got.append(buf, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));  // a random moment to kill at
        ::kill(worker.pid, SIGKILL);
        int status = 0;
        ::waitpid(worker.pid, &status, 0);
        // Ids written before the kill landed are confirmed too.
        for (ssize_t n; (n = ::read(worker.progress, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        ::close(worker.progress);
        ASSERT_TRUE(WIFSIGNALED(status)) << "worker ended on its own: " << status;
        for (std::size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1) {
            confirmed.insert(got.substr(at, nl - at));
            ++adds;
        }
    }

    // Everything the killed runs left is older than the sweep's limits now.
    const auto before = read_index(read_file(root / "library.json"));
    ASSERT_TRUE(before.complete());
    const std::size_t leftovers = files_below(root).size() - 1 - 2 * before.items.size();
    // Whether a kill lands between a temporary and its rename is chance; the
    // sweep itself is tested on its own in the library tests.
    if (leftovers == 0) std::printf("no kill left anything behind this time\n");
    const std::time_t old = std::time(nullptr) - 2 * 86400;
    for (const auto& f : files_below(root)) {
        struct timespec t[2] = {{old, 0}, {old, 0}};
        ::utimensat(AT_FDCWD, (root / f).c_str(), t, AT_SYMLINK_NOFOLLOW);
    }
    Library lib = QY_MUST(Library::open(root));
    std::set<std::string> listed;
    for (const auto& it : lib.items) listed.insert(it.id);
    for (const auto& id : confirmed) EXPECT_TRUE(listed.contains(id)) << "lost " << id;
    for (const auto& it : lib.items) {
        EXPECT_TRUE(qy::core::project::load(lib.file_path(it))) << it.file;
        EXPECT_TRUE(fs::exists(lib.thumbnail_path(it.id))) << it.id;
    }
    // Nothing but the index, the items' files and their thumbnails remains.
    std::set<std::string> expected = {"library.json"};
    for (const auto& it : lib.items) {
        expected.insert(it.file);
        expected.insert(".thumbnails/" + it.id + ".png");
    }
    for (const auto& f : files_below(root)) EXPECT_TRUE(expected.contains(f)) << "left behind: " << f;
}

// Adds `QY_LIBRARY_COUNT` captures to the library and ends.
TEST(LibraryProcesses, AddWorker) {
    const char* root = std::getenv("QY_LIBRARY_SHARED_ROOT");
    if (!root) GTEST_SKIP() << "started by LibraryProcesses.TwoProcessesAddingKeepEveryCapture";
    Library lib = QY_MUST(Library::open(root));
    Document doc = Document::create(QY_MUST(RgbaImage::create(16, 12)));
    for (int n = 0; n < 100; ++n) {
        doc.meta.created = qy::json::DateTime::now();
        if (!lib.add_document(doc)) std::_Exit(3);
        // Items touched here too: another process's edits of its own items
        // must survive this one's saves.
        lib.items[static_cast<std::size_t>(n) % lib.items.size()].flagged = true;
    }
    (void)!::write(3, "d", 1);
    std::_Exit(0);
}

TEST(LibraryProcesses, TwoProcessesAddingKeepEveryCapture) {
    TempDir tmp;
    const fs::path root = tmp.path / "lib";
    QY_MUST(Library::open(root));
    qy::test::CrashWorker workers[2];
    for (auto& w : workers) {
        w = qy::test::spawn_crash_worker("LibraryProcesses.AddWorker", "QY_LIBRARY_SHARED_ROOT",
                                         root.string());
        ASSERT_GT(w.pid, 0);
    }
    for (auto& w : workers) {
        int status = 0;
        ::waitpid(w.pid, &status, 0);
        ::close(w.progress);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const auto read = read_index(read_file(root / "library.json"));
    ASSERT_TRUE(read.complete());
    EXPECT_EQ(read.items.size(), 200u);
    EXPECT_EQ(QY_MUST(Library::open(root)).items.size(), 200u) << "every listed file is there";
}

}  // namespace
