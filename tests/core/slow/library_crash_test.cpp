// A process killed at any moment of an add or a save never leaves an index
// that does not load. The worker is this test binary started again with
// QY_LIBRARY_CRASH_ROOT set: it adds captures and saves in a loop and writes
// one byte to descriptor 3 after each step; the test kills it with
// SIGKILL at varying points and opens the library it leaves behind.

#include "core/document.hpp"
#include "core/library/index.hpp"
#include "core/library/store.hpp"
#include "core/library_fixtures.hpp"
#include "core/slow/crash_worker.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>

#include <random>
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
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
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

}  // namespace
