#pragma once
// ZIP archives held in memory: a deterministic writer of our own (fixed
// times and modes, no extras, no zip64) and a reader over a byte slice.

#include "core/basics/error.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core::zip {

enum class Method : std::uint16_t { Stored = 0, Deflate = 8 };

// The message of a lookup that finds no entry of that name.
inline constexpr std::string_view k_not_found = "specified file not found in archive";

// Builds an archive entry by entry. Every entry is dated 1980-01-01 00:00:00,
// made on Unix with mode 0644 (regular file), without extra fields or
// comments, so the same entries always give the same bytes.
class Writer {
public:
    // Appends one entry; deflated entries use level 6. Fails when the data,
    // the archive or the entry count outgrow the 32-bit ZIP format.
    Result<void> add(std::string_view name, std::span<const std::uint8_t> data, Method method);

    // Writes the central directory and the end record and hands out the
    // archive. The writer is empty afterwards.
    Result<std::vector<std::uint8_t>> finish();

private:
    struct Entry {
        std::string name;
        Method method;
        std::uint32_t crc;
        std::uint32_t compressed_size;
        std::uint32_t size;
        std::uint32_t offset;
    };
    std::vector<std::uint8_t> m_bytes;
    std::vector<Entry> m_entries;
};

// Raw deflate (no zlib header) at the given level.
Result<std::vector<std::uint8_t>> deflate_raw(std::span<const std::uint8_t> data, int level);

// Reads entries of an archive held in memory. The bytes must outlive the
// reader.
class Reader {
public:
    // Fails with the reason when the bytes are not a ZIP archive (an input
    // too short for an end record included).
    static Result<Reader> open(std::span<const std::uint8_t> bytes);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // All data of the entry with exactly this name; k_not_found when there is
    // none, the reader's reason for damaged data or a wrong CRC.
    Result<std::vector<std::uint8_t>> read(std::string_view name) const;

    // The size the archive declares for the entry's data, before anything
    // is inflated (read() checks the data against it); k_not_found when
    // there is no such entry.
    Result<std::uint64_t> declared_size(std::string_view name) const;

    // The first `n` bytes of the entry's data (fewer when it is shorter),
    // inflating no more than that: what a reader checks before it takes
    // the declared size on trust.
    Result<std::vector<std::uint8_t>> read_prefix(std::string_view name, std::size_t n) const;

    // Entry names in archive order.
    std::vector<std::string> names() const;

private:
    struct Impl;
    explicit Reader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qy::core::zip
