// A process killed at any moment while it autosaves a capture (its project
// file, then its thumbnail, over and over) leaves the previous project file,
// or the new one, whole and loadable. The worker is this test binary started
// again with QY_AUTOSAVE_CRASH_DIR set; it writes one byte to descriptor 3
// after each save, and the test kills it with SIGKILL at varying points.

#include "core/model/document.hpp"
#include "core/formats/project.hpp"
#include "core/render/render.hpp"
#include "core/slow/crash_worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qy::core;

// Two versions of one full-HD capture with annotations: a save of either
// takes long enough for kills to land in every part of it, and short enough
// that six rounds stay quick on a loaded machine under the sanitizers.
Document version(int v) {
    RgbaImage img = QY_MUST(RgbaImage::create(1920, 1080));
    std::mt19937 rng(5 + v);
    for (std::size_t i = 0; i < img.bytes().size(); i += 4) {
        const auto n = static_cast<std::uint8_t>(rng());
        img.data()[i] = n, img.data()[i + 1] = std::uint8_t(i >> 12), img.data()[i + 2] = 40;
        img.data()[i + 3] = 255;
    }
    Document doc = Document::create(std::move(img));
    for (int i = 0; i < 100; ++i) {
        ShapeObj s;
        s.rect = {float(i * 37 % 1750), float(i * 53 % 1000), 120, 80};
        s.stroke = Stroke{Color{255, 0, 0, 255}, 4, DashStyle::Solid};
        Object o;
        o.kind = s;
        doc.add_object(std::move(o));
    }
    return doc;
}

TEST(AutosaveCrash, Worker) {
    const char* dir = std::getenv("QY_AUTOSAVE_CRASH_DIR");
    if (!dir) GTEST_SKIP() << "started by AutosaveCrash.KilledSavesLeaveALoadableProject";
    const Document docs[2] = {version(0), version(1)};
    const fs::path project = fs::path(dir) / "capture.qyproj";
    const fs::path thumbnail = fs::path(dir) / "capture.png";
    for (unsigned n = 1;; ++n) {
        const Document& doc = docs[n % 2];
        if (!project::save(doc, project)) std::_Exit(3);
        const auto png = project::encode_png(render::thumbnail(doc, 320));
        if (!png || !project::write_replacing(thumbnail, *png)) std::_Exit(4);
        (void)!::write(3, "s", 1);
    }
}

TEST(AutosaveCrash, KilledSavesLeaveALoadableProject) {
    const fs::path dir =
        fs::temp_directory_path() / ("qy-autosave-crash-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const RgbaImage bases[2] = {version(0).base.image(), version(1).base.image()};
    QY_MUST(project::save(version(0), dir / "capture.qyproj"));

    std::mt19937 rng(32);
    int interrupted = 0;  // rounds killed after a save and before the next was done
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const auto worker = qy::test::spawn_crash_worker("AutosaveCrash.Worker", "QY_AUTOSAVE_CRASH_DIR", dir.string());
        ASSERT_GT(worker.pid, 0) << "could not start the worker";
        const pid_t pid = worker.pid;
        const int progress = worker.progress;

        // Let it finish one or two saves, then kill it somewhere in the next.
        const int saves = 1 + static_cast<int>(rng() % 2);
        char byte = 0;
        for (int s = 0; s < saves; ++s) ASSERT_EQ(::read(progress, &byte, 1), 1) << "worker died";
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 800));  // a random moment to kill at
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const bool next_done = ::read(progress, &byte, 1) == 1;  // the writer's end is closed
        interrupted += !next_done;
        ::close(progress);
        ASSERT_TRUE(WIFSIGNALED(status)) << "worker ended on its own: " << status;

        auto doc = project::load(dir / "capture.qyproj");
        ASSERT_TRUE(doc) << doc.error().to_string();
        const auto& base = doc->base.image().bytes();
        EXPECT_TRUE(base == bases[0].bytes() || base == bases[1].bytes());
        EXPECT_EQ(doc->objects.size(), 100u);
        for (const auto& e : fs::directory_iterator(dir))  // temporaries of the killed save
            if (e.path().filename() != "capture.qyproj" && e.path().filename() != "capture.png")
                fs::remove(e.path());
    }
    fs::remove_all(dir);
    EXPECT_GT(interrupted, 0) << "no kill landed inside a save: the test proved nothing";
}

}  // namespace
