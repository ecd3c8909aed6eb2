// A process killed while it saves a movie leaves the old file or the new
// one, never a cut one.

#include "capture/video/mp4/writer.hpp"

#include "../mp4_test_util.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace qy::capture::video::mp4 {
namespace {

namespace fs = std::filesystem;
using test::be32;
using test::find_box;

Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ftyp, moov and an mdat holding the whole payload, nothing after.
bool complete_movie(const Bytes& file, std::uint64_t payload_len) {
    const auto ftyp = find_box(file, {"ftyp"});
    const auto moov = find_box(file, {"moov"});
    const auto mdat = find_box(file, {"mdat"});
    return !ftyp.empty() && !moov.empty() && mdat.size() == payload_len + 8 &&
           ftyp.size() + moov.size() + mdat.size() == file.size();
}

TEST(Mp4WriterKill, KilledSaveLeavesOldOrNewOutput) {
    std::string tmpl = (fs::temp_directory_path() / "qy-mp4kill-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    const fs::path dir = tmpl;
    const fs::path out = dir / "clip.mp4";
    // About 24 MiB of payload, so a save takes a while.
    const Bytes sample(256 * 1024, 0x5A);
    constexpr int k_samples = 96;
    const std::uint64_t payload_len = std::uint64_t{k_samples} * sample.size();
    {
        Mp4Writer w = QY_MUST(Mp4Writer::create(out, 64, 64, 30));
        w.set_parameter_sets(Bytes{0x67, 0x42, 0, 10}, Bytes{0x68});
        QY_MUST(w.write_video_sample(Bytes{0, 0, 0, 1, 0x65}, 1, true));
        QY_MUST(w.write_file(out, Flavour::Mp4));
    }
    const Bytes old = read_all(out);
    ASSERT_TRUE(complete_movie(old, 5));

    std::mt19937 random(12345);
    int saw_new = 0;
    // Odd rounds kill only after the child has finished one whole save, so
    // a slow machine still sees the new output replace the old.
    int saved[2];
    ASSERT_EQ(::pipe(saved), 0);
    for (int round = 0; round < 12; ++round) {
        std::ofstream(out, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto w = Mp4Writer::create(dir / "child.mp4", 64, 64, 30);
            if (!w) ::_exit(2);
            w->set_parameter_sets(Bytes{0x67, 0x42, 0, 10}, Bytes{0x68});
            for (int i = 0; i < k_samples; ++i)
                if (!w->write_video_sample(sample, 1, i == 0)) ::_exit(3);
            for (bool told = false;; told = true) {
                if (!w->write_file(out, Flavour::Mp4)) ::_exit(4);
                if (!told && ::write(saved[1], "s", 1) != 1) ::_exit(5);
            }
        }
        if (round % 2 == 1) {
            pollfd p{saved[0], POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 60'000), 1) << "the child finished no save in a minute";
            char c = 0;
            ASSERT_EQ(::read(saved[0], &c, 1), 1);
        }
        ::usleep(std::uniform_int_distribution<int>(20'000, 400'000)(random));  // a random moment to kill at
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // An even round's child may have told too: start the next clean.
        for (pollfd p{saved[0], POLLIN, 0}; ::poll(&p, 1, 0) == 1;) {
            char c = 0;
            if (::read(saved[0], &c, 1) != 1) break;
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        const Bytes now = read_all(out);
        if (now == old) continue;
        EXPECT_TRUE(complete_movie(now, payload_len)) << "round " << round << ": " << now.size();
        ++saw_new;
    }
    ::close(saved[0]);
    ::close(saved[1]);
    std::error_code ec;
    fs::remove_all(dir, ec);
    RecordProperty("new_outputs", saw_new);
    EXPECT_GT(saw_new, 0);
}

}  // namespace
}  // namespace qy::capture::video::mp4
