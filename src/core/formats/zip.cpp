/*
 * Builds ZIP archives by appending little-endian records to one byte vector, and reads archives
 * through libzip. The writer puts each entry's local header and data straight into that vector and
 * remembers what the central directory needs, so all entries are added before finish() closes the
 * archive. The reader finds an entry by its exact name bytes and treats the sizes it finds as
 * claims, tested against the length of the archive and the data that really comes out.
 */
#include "core/formats/zip.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace qy::core::zip {

namespace {

// Fixed attributes of every entry we write.
constexpr std::uint16_t k_dos_time = 0x0000;        // 00:00:00
// Year since 1980 from bit 9, month from bit 5, day in the low bits: 0 << 9 | 1 << 5 | 1 = 0x0021.
constexpr std::uint16_t k_dos_date = 0x0021;        // 1980-01-01
constexpr std::uint32_t k_unix_mode = 0x81A4;       // regular file, rw-r--r--
// Host 3 tells unpackers that the upper half of the external attributes holds Unix mode bits, so
// this and the shift in finish() belong together.
constexpr std::uint16_t k_made_by = (3 << 8) | 20;  // Unix, ZIP version 2.0
constexpr std::uint32_t k_max32 = 0xFFFFFFFFu;

// A deflated entry cannot expand more than about 1032:1; declared sizes
// beyond that are lies and would only make us allocate for nothing.
constexpr std::uint64_t k_max_deflate_ratio = 1032;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low byte first whatever the host is: 0x04034b50 comes out as 50 4b 03 04, the "PK" mark of a
// local header.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_bytes(std::vector<std::uint8_t>& out, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}

std::uint16_t version_needed(Method m) { return m == Method::Deflate ? 20 : 10; }

}  // namespace

// Feeds zlib in pieces and collects the output in a vector that doubles when full. Window bits of
// -15 ask for the bare stream that ZIP entries hold; a positive value would add a zlib header and
// checksum.
Result<std::vector<std::uint8_t>> deflate_raw(std::span<const std::uint8_t> data, int level) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("deflate: cannot start the compressor");
    std::vector<std::uint8_t> out;
    out.resize(std::max<std::size_t>(
        64, deflateBound(&zs, static_cast<uLong>(std::min<std::size_t>(data.size(), ULONG_MAX)))));
    std::size_t in_pos = 0;
    int rc = Z_OK;
    constexpr std::size_t k_chunk = std::size_t{1} << 30;
    while (rc != Z_STREAM_END) {
        // avail_in is narrower than size_t on 64-bit platforms, so at most 1 GiB goes in at a
        // time: 2.5 GiB is fed as 1, 1 and 0.5. in_pos counts bytes handed over, not bytes already
        // compressed.
        if (zs.avail_in == 0 && in_pos < data.size()) {
            const std::size_t n = std::min(k_chunk, data.size() - in_pos);
            zs.next_in = const_cast<Bytef*>(data.data() + in_pos);
            zs.avail_in = static_cast<uInt>(n);
            in_pos += n;
        }
        if (zs.total_out >= out.size()) out.resize(out.size() * 2);
        const std::size_t room = std::min<std::size_t>(out.size() - zs.total_out, k_chunk);
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(room);
        // Z_FINISH starts with the pass that hands over the last piece and must then be repeated
        // until Z_STREAM_END. Empty input gets it on the first pass and still gives a valid, very
        // short stream.
        rc = deflate(&zs, in_pos == data.size() ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible with this input and room; the next
        // pass supplies more.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            deflateEnd(&zs);
            return fail("deflate: compression failed");
        }
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Packs the data before writing anything, so the sizes are known when the local header goes out
// and no field needs patching. Every check that returns a failure also stands before the first
// put, which leaves the writer as it was after a refused entry.
Result<void> Writer::add(std::string_view name, std::span<const std::uint8_t> data, Method method) {
    if (data.size() > k_max32)
        return fail("entry {} is larger than 4 GiB, which ZIP without zip64 cannot hold", name);
    if (name.size() > 0xFFFF) return fail("entry name too long");
    if (m_entries.size() >= 0xFFFF) return fail("too many entries for a ZIP archive");

    std::vector<std::uint8_t> packed;
    std::span<const std::uint8_t> body = data;
    if (method == Method::Deflate) {
        packed = QY_TRY(deflate_raw(data, 6));
        body = packed;
    }
    // Data that does not compress grows slightly under deflate, so passing the first size check
    // does not settle this one.
    if (body.size() > k_max32) return fail("entry {} compresses beyond 4 GiB", name);
    const std::uint64_t header_at = m_bytes.size();
    if (header_at > k_max32) return fail("archive larger than 4 GiB");

    Entry e;
    e.name = std::string(name);
    e.method = method;
    // Taken over the unpacked data, not body, because that is what ZIP readers check.
    e.crc = static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
    e.compressed_size = static_cast<std::uint32_t>(body.size());
    e.size = static_cast<std::uint32_t>(data.size());
    e.offset = static_cast<std::uint32_t>(header_at);

    // The fixed part of a local header is 30 bytes, so an entry named "base.png" has its data 38
    // bytes after e.offset.
    put32(m_bytes, 0x04034b50);
    put16(m_bytes, version_needed(method));
    put16(m_bytes, 0);  // flags
    put16(m_bytes, static_cast<std::uint16_t>(method));
    put16(m_bytes, k_dos_time);
    put16(m_bytes, k_dos_date);
    put32(m_bytes, e.crc);
    put32(m_bytes, e.compressed_size);
    put32(m_bytes, e.size);
    put16(m_bytes, static_cast<std::uint16_t>(name.size()));
    put16(m_bytes, 0);  // extra length
    put_bytes(m_bytes, name.data(), name.size());
    put_bytes(m_bytes, body.data(), body.size());
    m_entries.push_back(std::move(e));
    return ok();
}

// Repeats each entry's fields in a 46-byte record plus its name, then adds the 22-byte end record
// through which readers find the directory. Without entries the result is that end record alone,
// exactly the minimum length Reader::open asks for.
Result<std::vector<std::uint8_t>> Writer::finish() {
    const std::uint64_t dir_at = m_bytes.size();
    if (dir_at > k_max32) return fail("archive larger than 4 GiB");
    for (const Entry& e : m_entries) {
        put32(m_bytes, 0x02014b50);
        put16(m_bytes, k_made_by);
        put16(m_bytes, version_needed(e.method));
        put16(m_bytes, 0);  // flags
        put16(m_bytes, static_cast<std::uint16_t>(e.method));
        put16(m_bytes, k_dos_time);
        put16(m_bytes, k_dos_date);
        put32(m_bytes, e.crc);
        put32(m_bytes, e.compressed_size);
        put32(m_bytes, e.size);
        put16(m_bytes, static_cast<std::uint16_t>(e.name.size()));
        put16(m_bytes, 0);  // extra length
        put16(m_bytes, 0);  // comment length
        put16(m_bytes, 0);  // disk number
        put16(m_bytes, 0);  // internal attributes
        put32(m_bytes, k_unix_mode << 16);
        put32(m_bytes, e.offset);
        put_bytes(m_bytes, e.name.data(), e.name.size());
    }
    const std::uint64_t dir_size = m_bytes.size() - dir_at;
    if (m_bytes.size() > k_max32) return fail("archive larger than 4 GiB");
    const auto count = static_cast<std::uint16_t>(m_entries.size());
    put32(m_bytes, 0x06054b50);
    put16(m_bytes, 0);  // this disk
    put16(m_bytes, 0);  // disk with the directory
    put16(m_bytes, count);
    put16(m_bytes, count);
    put32(m_bytes, static_cast<std::uint32_t>(dir_size));
    put32(m_bytes, static_cast<std::uint32_t>(dir_at));
    put16(m_bytes, 0);  // comment length
    std::vector<std::uint8_t> out = std::move(m_bytes);
    m_bytes.clear();
    m_entries.clear();
    return out;
}

// [SECTION] Reader

struct Reader::Impl {
    zip_t* archive = nullptr;
    std::size_t archive_size = 0;
    ~Impl() {
        if (archive) zip_discard(archive);
    }
};

Reader::Reader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to destroy it. A moved-from reader has
// no Impl, and the methods use it unchecked, so it may only be assigned to or destroyed.
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open(std::span<const std::uint8_t> bytes) {
    // libzip takes an empty input for an empty archive; anything shorter than
    // an end record cannot be one.
    if (bytes.size() < 22) return fail("Not a zip archive");
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer, which stays the caller's and is read for as long
    // as the archive is open.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) {
        std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        return fail("{}", why);
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        // A successful open takes over the source; after a failed one it is still ours to free.
        zip_source_free(src);
        // An archive in memory has no file to miss: libzip says "No such
        // file" for entries whose sizes (a ZIP64 mark without its record)
        // or places lead nowhere.
        std::string why = zip_error_code_zip(&err) == ZIP_ER_NOENT
                              ? "damaged archive: the sizes or places of its entries are wrong"
                              : zip_error_strerror(&err);
        zip_error_fini(&err);
        return fail("{}", why);
    }
    zip_error_fini(&err);
    auto impl = std::make_unique<Impl>();
    impl->archive = za;
    impl->archive_size = bytes.size();
    return Reader(std::move(impl));
}

// Checks the declared sizes, inflates in steps, then probes one byte past the declared end. Data
// is returned only when the length is right and neither reading nor closing reports an error.
Result<std::vector<std::uint8_t>> Reader::read(std::string_view name) const {
    zip_t* za = m_impl->archive;
    const std::string key(name);
    // c_str() would end at the NUL, so "a" followed by a NUL and more would wrongly find entry
    // "a".
    if (key.find('\0') != std::string::npos) return fail("{}", k_not_found);
    const zip_int64_t index = zip_name_locate(za, key.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return fail("{}", k_not_found);
    const auto idx = static_cast<zip_uint64_t>(index);

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, idx, 0, &st) != 0) return fail("{}", zip_strerror(za));
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
        return fail("entry {} has no size", name);
    // Sizes are claims of the archive: a compressed size beyond the archive
    // itself, or an expansion no deflate stream can reach, is a lie.
    const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
    if (st.comp_size > m_impl->archive_size)
        return fail("entry {} is damaged: its data lies beyond the archive", name);
    // 1000 compressed bytes may claim up to 1000 * 1032 + 64 = 1032064; a stored entry no more
    // than its compressed size. The check before this one bounds comp_size by the archive's
    // length, which keeps the product within 64 bits.
    const std::uint64_t most = stored ? st.comp_size : st.comp_size * k_max_deflate_ratio + 64;
    if (st.size > most || st.size > std::numeric_limits<std::size_t>::max() / 2)
        return fail("entry {} claims {} bytes from {} compressed ones", name, st.size,
                    st.comp_size);

    zip_file_t* file = zip_fopen_index(za, idx, 0);
    if (!file) return fail("{}", zip_strerror(za));
    // Grown as data arrives, so a false size costs only what really inflates.
    const auto size = static_cast<std::size_t>(st.size);
    std::vector<std::uint8_t> out;
    out.reserve(std::min<std::size_t>(size, std::size_t{16} << 20));
    std::size_t got = 0;
    while (got < size) {
        const std::size_t want = std::min<std::size_t>(size - got, std::size_t{1} << 20);
        out.resize(got + want);
        const zip_int64_t n = zip_fread(file, out.data() + got, want);
        if (n < 0) {
            std::string why = zip_file_strerror(file);
            zip_fclose(file);
            return fail("{}", why);
        }
        out.resize(got + static_cast<std::size_t>(n));
        // An early end leaves got below size, and the comparison after the loop rejects it.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Reading past the end lets libzip see the end of the stream and check
    // the CRC even when the declared size was short.
    std::uint8_t extra = 0;
    const zip_int64_t tail = zip_fread(file, &extra, 1);
    if (tail < 0) {
        std::string why = zip_file_strerror(file);
        zip_fclose(file);
        return fail("{}", why);
    }
    // Closed before the checks so that neither failure leaks the handle. A tail of 1 means the
    // entry holds more than it declared.
    const int close_rc = zip_fclose(file);
    if (got != size || tail != 0) return fail("entry {} is damaged: wrong size", name);
    if (close_rc != 0) {
        zip_error_t err;
        zip_error_init_with_code(&err, close_rc);
        std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        return fail("{}", why);
    }
    return out;
}

Result<std::uint64_t> Reader::declared_size(std::string_view name) const {
    const std::string key(name);
    if (key.find('\0') != std::string::npos) return fail("{}", k_not_found);
    const zip_int64_t index = zip_name_locate(m_impl->archive, key.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return fail("{}", k_not_found);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_impl->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        return fail("{}", zip_strerror(m_impl->archive));
    if (!(st.valid & ZIP_STAT_SIZE)) return fail("entry {} has no size", name);
    return std::uint64_t{st.size};
}

// Does without the size checks of read(), since n limits the work. All n bytes are allocated at
// the start, however short the entry is, so n should be small.
Result<std::vector<std::uint8_t>> Reader::read_prefix(std::string_view name, std::size_t n) const {
    zip_t* za = m_impl->archive;
    const std::string key(name);
    if (key.find('\0') != std::string::npos) return fail("{}", k_not_found);
    const zip_int64_t index = zip_name_locate(za, key.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return fail("{}", k_not_found);
    zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
    if (!file) return fail("entry {} cannot be read: {}", name, zip_strerror(za));
    std::vector<std::uint8_t> out(n);
    std::size_t got = 0;
    while (got < n) {
        const zip_int64_t r = zip_fread(file, out.data() + got, n - got);
        if (r < 0) {
            std::string why = zip_file_strerror(file);
            zip_fclose(file);
            return fail("{}", why);
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    zip_fclose(file);  // its CRC is checked by the whole read, not here
    out.resize(got);
    return out;
}

std::vector<std::string> Reader::names() const {
    std::vector<std::string> out;
    const zip_int64_t n = zip_get_num_entries(m_impl->archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* s = zip_get_name(m_impl->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        // A name libzip cannot give becomes an empty string, which keeps positions in step with
        // entry indexes.
        out.emplace_back(s ? s : "");
    }
    return out;
}

}  // namespace qy::core::zip
