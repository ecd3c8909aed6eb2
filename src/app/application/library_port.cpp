/*
 * Turns a file name stored in the library into a path under the library root, or fails with the
 * reason. The name is checked first as text, then with links resolved on disk. Opening a library
 * returns a failure for every root.
 */
#include "app/application/library_port.hpp"

namespace qy::app::application {

Result<std::filesystem::path> confined_path(const std::filesystem::path& root,
                                            const std::string& file) {
    const std::filesystem::path rel(file);
    // Joining an absolute path with operator/ would discard the root, so such names are refused
    // before the join.
    if (file.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return fail("refusing the library path \"{}\": not relative", file);
    for (const auto& part : rel)
        if (part == "..")
            return fail("refusing the library path \"{}\": it leaves the library", file);
    const auto joined = (root / rel).lexically_normal();
    const auto base = root.lexically_normal();
    auto r = joined.lexically_relative(base);
    if (r.empty() || *r.begin() == "..")
        return fail("refusing the library path \"{}\": it leaves the library", file);
    // A link inside the library that leads out of it is refused too.
    std::error_code ec;
    const auto real_root = std::filesystem::weakly_canonical(base, ec);
    const auto real = std::filesystem::weakly_canonical(joined, ec);
    // The second call overwrites ec, so a failure of the first shows only as an empty real_root.
    if (!ec && !real_root.empty()) {
        auto rr = real.lexically_relative(real_root);
        if (rr.empty() || *rr.begin() == "..")
            return fail("refusing the library path \"{}\": it leads out of the library",
                              file);
    }
    // The caller gets the normalized path with its links unresolved.
    return joined;
}

Result<std::unique_ptr<LibraryPort>> open_library(const std::filesystem::path& root) {
    return fail("the capture library at {} cannot be opened in this build", root.string());
}

}  // namespace qy::app::application
