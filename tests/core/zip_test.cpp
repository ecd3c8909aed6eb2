/*
 * Builds small archives in memory with the writer, reads them back through the reader, and checks
 * contents, entry order, attributes and failure behaviour. Several tests start from one shared
 * four-entry archive that covers a compressible entry, a noisy one and an empty entry for both
 * storage methods. The damage tests build a good archive first and then change chosen bytes, so a
 * failure can be tied to that change. One test writes the archive to disk and lets external
 * command-line tools judge it when they are installed.
 */
#include "core/formats/zip.hpp"
#include "support/run_tool.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace zip = qy::core::zip;
using Bytes = std::vector<std::uint8_t>;

// The length comes from the view, so a literal loses its terminating zero: "PK" gives two bytes,
// not three.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The random generator has a fixed seed and the text is computed, so repeated calls feed the
// writer identical input. The byte comparison between two archives depends on this.
Bytes sample_archive() {
    zip::Writer w;
    std::string json(5000, 'x');
    // Newlines land on indexes 0, 7, 14 and so on, which is why the round trip test expects one at
    // index 7.
    for (std::size_t i = 0; i < json.size(); i += 7) json[i] = '\n';
    Bytes noise(3000);
    std::mt19937 rng(5);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    EXPECT_TRUE(w.add("header.json", bytes_of(json), zip::Method::Deflate));
    EXPECT_TRUE(w.add("assets/a_b-1.png", noise, zip::Method::Stored));
    EXPECT_TRUE(w.add("empty.json", {}, zip::Method::Deflate));
    EXPECT_TRUE(w.add("empty.png", {}, zip::Method::Stored));
    return QY_MUST(w.finish());
}

std::string run(const std::string& cmd) { return qy::test::shell_output(cmd); }

// The process id keeps test processes that run side by side from sharing a file. Within one
// process the caller must pass a distinct name, and the caller also removes the file.
std::filesystem::path write_temp(const Bytes& data, const std::string& name) {
    auto path = std::filesystem::temp_directory_path() / (name + std::to_string(getpid()));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // another program opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
}

TEST(Zip, RoundTripsThroughTheReader) {
    const Bytes archive = sample_archive();
    auto reader = QY_MUST(zip::Reader::open(archive));
    // Names are expected in the order in which they were added, not sorted.
    EXPECT_EQ(reader.names(), (std::vector<std::string>{"header.json", "assets/a_b-1.png",
                                                        "empty.json", "empty.png"}));
    const Bytes header = QY_MUST(reader.read("header.json"));
    EXPECT_EQ(header.size(), 5000u);
    EXPECT_EQ(header[7], '\n');
    EXPECT_EQ(QY_MUST(reader.read("assets/a_b-1.png")).size(), 3000u);
    EXPECT_TRUE(QY_MUST(reader.read("empty.json")).empty());
    EXPECT_TRUE(QY_MUST(reader.read("empty.png")).empty());
}

TEST(Zip, SameEntriesGiveSameBytes) { EXPECT_EQ(sample_archive(), sample_archive()); }

TEST(Zip, LookupIsExact) {
    const Bytes archive = sample_archive();
    auto reader = QY_MUST(zip::Reader::open(archive));
    // Near misses of real entries: wrong case, a bare prefix, a directory part, a leading slash
    // and an empty name.
    for (const char* name : {"HEADER.json", "header", "assets/", "/header.json", ""}) {
        SCOPED_TRACE(name);
        auto r = reader.read(name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "specified file not found in archive");
    }
}

// zipinfo (Info-ZIP) is an independent reader: it must see our methods,
// fixed dates, Unix host and mode, and a clean archive.
TEST(Zip, ZipinfoSeesFixedAttributes) {
    if (run("command -v zipinfo").empty()) GTEST_SKIP() << "zipinfo not installed";
    const auto path = write_temp(sample_archive(), "qy-zip-test-");
    const std::string listing = run("zipinfo -l " + path.string());
    // Removing the file before the checks means a failed expectation leaves nothing behind.
    std::filesystem::remove(path);
    SCOPED_TRACE(listing);
    int entries = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // Only entry rows begin with this mode string, so the heading and totals are skipped. An
        // entry with another mode is skipped as well and then shows up as a wrong count below.
        if (line.rfind("-rw-r--r--", 0) != 0) continue;
        ++entries;
        EXPECT_NE(line.find(" unx "), std::string::npos);
        EXPECT_NE(line.find("80-Jan-01 00:00"), std::string::npos);
        // The sample deflates its .json entries and stores the .png ones, so the name tells the
        // expected method, even for the empty entries.
        const bool deflated = line.find(".json") != std::string::npos;
        EXPECT_NE(line.find(deflated ? " defN " : " stor "), std::string::npos);
    }
    EXPECT_EQ(entries, 4);
    if (!run("command -v unzip").empty()) {
        const auto again = write_temp(sample_archive(), "qy-zip-test-t-");
        const std::string test = run("unzip -t " + again.string() + " 2>&1");
        std::filesystem::remove(again);
        EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
    }
}

TEST(Zip, RefusesWhatIsNoArchive) {
    // An end record without a comment takes 22 bytes, so the 21 zero bytes fall one short of it,
    // while the text is long enough but holds no signature.
    const Bytes cases[] = {
        {},
        bytes_of("PK"),
        bytes_of("this is a plain text file, not an archive at all, just words\n"),
        Bytes(21, 0),
    };
    for (const Bytes& input : cases) {
        SCOPED_TRACE(input.size());
        EXPECT_FALSE(zip::Reader::open(input));
    }
    // Only an end record at the very end is an archive with no entries.
    Bytes end_only = QY_MUST(zip::Writer{}.finish());
    ASSERT_EQ(end_only.size(), 22u);
    auto empty = QY_MUST(zip::Reader::open(end_only));
    EXPECT_TRUE(empty.names().empty());
}

TEST(Zip, DamagedDataIsAnError) {
    Bytes archive = sample_archive();
    // The stored noise entry begins after its 30-byte local header and name.
    auto reader = QY_MUST(zip::Reader::open(archive));
    const Bytes clean = QY_MUST(reader.read("assets/a_b-1.png"));
    // Find the noise in the archive and flip one byte of it.
    auto at = std::search(archive.begin(), archive.end(), clean.begin(), clean.begin() + 32);
    ASSERT_NE(at, archive.end());
    at[100] ^= 0x40;
    auto damaged = QY_MUST(zip::Reader::open(archive));
    auto r = damaged.read("assets/a_b-1.png");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("CRC"), std::string::npos) << r.error().to_string();

    // A deflate stream cut short.
    Bytes cut = sample_archive();
    // 30 header bytes plus the 11 characters of "header.json" put the data at offset 41, so offset
    // 46 is inside the deflate stream. The archive keeps its length and still has to open.
    cut[30 + 11 + 5] ^= 0xFF;
    auto broken = QY_MUST(zip::Reader::open(cut));
    EXPECT_FALSE(broken.read("header.json"));
}

// Sizes in the directory are claims: lies must fail, not allocate gigabytes.
TEST(Zip, ImpossibleSizesAreRefused) {
    zip::Writer w;
    ASSERT_TRUE(w.add("a.json", bytes_of(std::string(1000, 'a')), zip::Method::Deflate));
    const Bytes clean = QY_MUST(w.finish());
    // The central directory header starts after the one local entry.
    const auto at = std::search(clean.begin() + 4, clean.end(), std::begin("PK\x01\x02"),
                                std::begin("PK\x01\x02") + 4);
    ASSERT_NE(at, clean.end());
    const std::size_t cd = static_cast<std::size_t>(at - clean.begin());
    // ZIP stores integers with the low byte first: 0x7FFFFFF0 is written as F0 FF FF 7F.
    auto patch32 = [](Bytes& b, std::size_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    Bytes huge_output = clean;
    // The value stays below 0xFFFFFFFF, which ZIP64 reserves as a marker.
    patch32(huge_output, cd + 24, 0xFFFFFFF0);  // uncompressed size
    Bytes huge_input = clean;
    patch32(huge_input, cd + 20, 0x7FFFFFF0);  // compressed size
    for (const Bytes* b : {&huge_output, &huge_input}) {
        auto reader = zip::Reader::open(*b);
        if (!reader) continue;  // refusing the archive outright is fine too
        EXPECT_FALSE(reader->read("a.json"));
    }
}

TEST(Zip, DeflateLargeAndIncompressibleData) {
    // Three MiB: the first half repeats every seven bytes and the second half is random. The
    // archive must still be smaller than the input, because the saving on the first half far
    // outweighs the overhead on the second.
    Bytes big(3 << 20);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i < big.size() / 2 ? i % 7 : rng());
    zip::Writer w;
    ASSERT_TRUE(w.add("big.json", big, zip::Method::Deflate));
    const Bytes archive = QY_MUST(w.finish());
    EXPECT_LT(archive.size(), big.size());
    auto reader = QY_MUST(zip::Reader::open(archive));
    EXPECT_EQ(QY_MUST(reader.read("big.json")), big);
}

}  // namespace
