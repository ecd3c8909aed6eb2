/*
 * Encodes a picture as PNG and writes it into a folder that is opened once and then used through
 * its descriptor. The folder is checked before anything is encoded or created. A write that fails
 * part-way tries to remove the file, so a path is returned only after all bytes are written.
 */
#include "app/capture/helper/picture_file.hpp"

#include "core/formats/codecs.hpp"
#include "core/basics/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qy::app::capture_ui::helper {

Result<std::string> write_picture(const std::filesystem::path& folder, std::string_view name,
                                  const core::RgbaImage& picture) {
    core::file::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        if (errno == ELOOP || errno == ENOTDIR)
            return fail("the capture folder {} is a link or not a folder", folder.string());
        return fail("opening the capture folder {}: {}", folder.string(), std::strerror(errno));
    }
    struct stat st {};
    // Tests the opened descriptor rather than the path, so the folder checked is the one the file
    // is created in.
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid())
        return fail("the capture folder {} belongs to another user", folder.string());
    const auto png = QY_TRY(core::export_::encode_png(picture));
    const std::string file(name);
    const std::filesystem::path path = folder / file;
    // An existing name fails here with EEXIST and that file stays untouched, since failed() is
    // used only once this open succeeded.
    core::file::Fd out(::openat(dir.get(), file.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail("writing {}: {}", path.string(), std::strerror(errno));
    auto failed = [&](int err) -> Result<std::string> {
        (void)::unlinkat(dir.get(), file.c_str(), 0);
        return fail("writing {}: {}", path.string(), std::strerror(err));
    };
    // write() may take less than asked: of 100 bytes, a first write of 60 leaves done at 60 and
    // the next asks for 40.
    for (std::size_t done = 0; done < png.size();) {
        const ssize_t n = ::write(out.get(), png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        if (n <= 0) return failed(n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    // Closing can still report a delayed write error, so it counts as a failed write.
    if (const int err = out.close()) return failed(err);
    return path.string();
}

}  // namespace qy::app::capture_ui::helper
