#pragma once
// What the guide writers share: a file written in place (created or
// truncated, mode 0666 before the umask), whose errors carry the system's
// reason alone so each writer adds the context it reports.

#include "core/basics/error.hpp"
#include "core/basics/file.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace qy::core::guide::detail {

class OutFile {
public:
    static Result<OutFile> create(const std::filesystem::path& path);

    // The whole span, however many writes it takes.
    Result<void> write(std::span<const std::uint8_t> bytes);
    Result<void> write(std::string_view text) {
        return write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // Closes and reports a delayed write error.
    Result<void> close();

private:
    explicit OutFile(file::Fd fd) : m_fd(std::move(fd)) {}
    file::Fd m_fd;
};

}  // namespace qy::core::guide::detail
