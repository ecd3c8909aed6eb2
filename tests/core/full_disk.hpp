#pragma once
// A small file system that can be filled to the last byte: a tmpfs mounted
// on a fresh folder (which needs root). Tests that use it skip when the
// mount is not allowed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qy::test {

class FullDisk {
public:
    // Mounts `bytes` of tmpfs; mounted() tells whether it worked.
    explicit FullDisk(std::size_t bytes = std::size_t{1} << 20) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qy-full-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        m_path = tmpl;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    ~FullDisk() {
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }

    bool mounted() const { return m_mounted; }
    const std::filesystem::path& path() const { return m_path; }

    // Takes every free byte, so the next write fails with ENOSPC.
    void fill() {
        const int fd = ::open((m_path / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }

    // Names in the folder other than the filler.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_path))
            if (e.path().filename() != "filler") out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
};

}  // namespace qy::test

// Skips the test with a message when the tmpfs could not be mounted.
#define QY_REQUIRE_FULL_DISK(disk)                                                         \
    if (!(disk).mounted())                                                                 \
    GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk check is not run here"
