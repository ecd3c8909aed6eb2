/*
 * Checks how a whole document is packed into a project archive and read back, in memory through
 * to_bytes and from_bytes and on disk through save and load. Ordinary test archives come from
 * archive_of, which uses the zip writer. For sizes and checksums the writer would not produce,
 * deflate_bomb makes the compressed data and raw_archive lays out the bytes by hand. The memory
 * tests repeat a refused load in a forked child and subtract the peak of an idle child. Tests that
 * write files do so in a TempDir of their own.
 */
#include "core/formats/project.hpp"
#include "core/model/document.hpp"
#include "core/model/document_json.hpp"
#include "core/formats/zip.hpp"
#include "support/run_tool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace project = qy::core::project;
namespace zip = qy::core::zip;
using namespace qy::core;
using Bytes = std::vector<std::uint8_t>;

// The tests give their pictures different seeds or sizes, so pixels that end up under the wrong
// entry show up as unequal.
RgbaImage noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < img.bytes().size(); ++i)
        img.data()[i] = static_cast<std::uint8_t>(rng());
    return img;
}

// The reference keeps its id, so two objects made from copies of one reference point at the same
// asset entry.
Object image_object(ImageRef ref) {
    ImageObj img;
    img.rect = {1, 1, 4, 4};
    img.image = std::move(ref);
    Object o;
    o.kind = img;
    return o;
}

// The counter sits inside the constructor and the process id is part of the name, so neither two
// tests of one run nor two runs share a folder. The destructor removes it with its contents.
struct TempDir {
    fs::path path;
    TempDir() {
        static int n = 0;
        path = fs::temp_directory_path() /
               ("qy-proj-" + std::to_string(getpid()) + "-" + std::to_string(n++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// the function returns.
void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string run(const std::string& cmd) { return qy::test::shell_output(cmd); }

// Serves as the exact text expected in a written header and as a valid header for archives built
// by hand. A change to the written layout has to be made here too.
const char* k_header =
    "{\n  \"format\": \"quillotype-project\",\n  \"version\": 1,\n  \"app_version\": \"1.0.0\"\n}";

// A real archive with the given entries, JSON deflated and PNGs stored.
Bytes archive_of(const std::vector<std::pair<std::string, Bytes>>& entries) {
    // Entries are added in the order given, and the name's ending picks the method. The checks
    // inside are EXPECT_TRUE because the fatal gtest assertions need a function that returns void.
    zip::Writer w;
    for (const auto& [name, data] : entries)
        EXPECT_TRUE(w.add(name, data,
                          name.ends_with(".json") ? zip::Method::Deflate : zip::Method::Stored));
    return QY_MUST(w.finish());
}

TEST(Project, BlankDocumentHasFourEntriesInOrder) {
    const Document d = Document::create(noise(47, 33, 1));
    const Bytes bytes = QY_MUST(project::to_bytes(d));
    auto reader = QY_MUST(zip::Reader::open(bytes));
    // The order is part of the expectation: the header comes first and the thumbnail last.
    EXPECT_EQ(reader.names(), (std::vector<std::string>{"header.json", "document.json", "base.png",
                                                        "thumbnail.png"}));
    EXPECT_EQ(text_of(QY_MUST(reader.read("header.json"))), k_header);
    EXPECT_EQ(text_of(QY_MUST(reader.read("document.json"))), document_to_json(d));
    EXPECT_EQ(QY_MUST(project::decode_png(QY_MUST(reader.read("base.png")))), d.base.image());
    // Identical bytes require that nothing variable, such as the current time, enters the archive.
    // The listing below shows the fixed date that makes this possible.
    EXPECT_EQ(bytes, QY_MUST(project::to_bytes(d))) << "same document, same bytes";

    // Skipping here gives up only the listing, since the checks above have already run.
    if (run("command -v zipinfo").empty()) GTEST_SKIP() << "zipinfo not installed";
    TempDir dir;
    write_file(dir.path / "blank.qyproj", bytes);
    const std::string listing = run("zipinfo -l " + (dir.path / "blank.qyproj").string());
    SCOPED_TRACE(listing);
    std::istringstream lines(listing);
    int entries = 0;
    for (std::string line; std::getline(lines, line);) {
        // Entry lines begin with the permissions. The headline and the totals do not and are
        // passed over, so the count at the end covers real entries.
        if (line.rfind("-rw-r--r--", 0) != 0) continue;
        ++entries;
        EXPECT_NE(line.find(" unx "), std::string::npos);
        EXPECT_NE(line.find("80-Jan-01 00:00"), std::string::npos);
        // The expected method depends on the line itself: JSON entries have to be deflated, while
        // PNG entries, whose data is compressed already, have to be stored.
        EXPECT_NE(line.find(line.find(".json") != std::string::npos ? " defN " : " stor "),
                  std::string::npos);
    }
    EXPECT_EQ(entries, 4);
}

// An 8-bit grey PNG built by hand: bytes no RGBA encoder of ours writes,
// so a project entry equal to them was stored, not encoded again.
Bytes grey_png(std::uint32_t w, std::uint32_t h) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto be32 = [](Bytes& b, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    };
    // Writes one PNG chunk: the length of the data alone, the type, the data, then a checksum over
    // type and data together. This is why both are first joined in one buffer.
    auto chunk = [&](const char* type, const Bytes& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    Bytes ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
    // The uncompressed picture is one filter byte per row followed by w grey samples of x * 16 +
    // y. For 9 × 7 the largest is 8 * 16 + 6 = 134, so no sample wraps around.
    Bytes raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < w; ++x) raw.push_back(static_cast<std::uint8_t>(x * 16 + y));
    }
    // compressBound gives the worst case, compress then replaces size with the length really used,
    // and the buffer is cut to it. compress produces the zlib format that IDAT holds, not a raw
    // deflate stream.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes idat(size);
    EXPECT_EQ(compress(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    idat.resize(size);
    chunk("IHDR", ihdr);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return out;
}

TEST(Project, PicturesReadFromPngAreStoredAsTheirBytes) {
    const Bytes png = grey_png(9, 7);
    const ImageRef read = QY_MUST(project::image_from_png(png));
    ASSERT_EQ(read.width(), 9u);
    // The sample at x = 3, y = 2 is 3 * 16 + 2 = 50, repeated in the three colour channels with
    // full alpha.
    EXPECT_EQ(read.image().pixel(3, 2), (Rgba8{50, 50, 50, 255}));
    // Passing both end iterators makes the comparison include the lengths, so a shortened copy
    // would not pass.
    EXPECT_TRUE(std::equal(read.png().begin(), read.png().end(), png.begin(), png.end()));

    // As the base and as an object's picture: the entries are the bytes read,
    // and they read back as the same pixels.
    Document d = Document::create(read);
    // A second size gives this picture bytes of its own, so mixing up base.png and the asset entry
    // would be noticed.
    const ImageRef other = QY_MUST(project::image_from_png(grey_png(4, 4)));
    d.add_object(image_object(other));
    const Bytes bytes = QY_MUST(project::to_bytes(d));
    auto reader = QY_MUST(zip::Reader::open(bytes));
    EXPECT_EQ(QY_MUST(reader.read("base.png")), png);
    EXPECT_EQ(QY_MUST(reader.read("assets/" + other.id() + ".png")), grey_png(4, 4));
    const Document back = QY_MUST(project::from_bytes(bytes));
    EXPECT_EQ(back.base.image(), read.image());
    // The original bytes do not survive loading, so saving a loaded project again cannot hand the
    // grey PNG on.
    EXPECT_TRUE(back.base.png().empty()) << "a loaded project keeps only pixels";

    // A changed base is a new picture: encoded from its pixels.
    d.base = ImageRef::make(read.image());
    const Bytes changed = QY_MUST(project::to_bytes(d));
    const Bytes base = QY_MUST(QY_MUST(zip::Reader::open(changed)).read("base.png"));
    EXPECT_NE(base, png);
    EXPECT_EQ(QY_MUST(project::decode_png(base)), read.image());

    // Bytes that are no PNG give no picture.
    EXPECT_FALSE(project::image_from_png(bytes_of("not a picture")).has_value());
    Bytes cut = png;
    // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the IDAT checksum and the
    // last 4 bytes of its data.
    cut.resize(cut.size() - 20);
    EXPECT_FALSE(project::image_from_png(cut).has_value());
}

TEST(Project, SavesAndLoadsImagesOncePerId) {
    TempDir dir;
    Document d = Document::create(noise(20, 10, 2));
    // Used by two objects and the watermark below, so three references have to lead to one entry.
    const ImageRef shared = ImageRef::make(noise(5, 7, 3));
    const ImageRef stamp_pixels = ImageRef::make(noise(3, 3, 4));
    // Carries the id of the base but other pixels. The two do not collide, because the base is
    // stored as base.png and this one under assets/.
    const ImageRef same_as_base = ImageRef::with_id(d.base.id(), noise(2, 2, 5));
    d.add_object(image_object(shared));
    StampObj stamp;
    stamp.source = StampSource{ImageStamp{stamp_pixels}};
    Object so;
    so.kind = stamp;
    d.add_object(so);
    d.add_object(image_object(shared));
    d.add_object(image_object(same_as_base));
    d.effects.push_back(Effect{Effect::Watermark{WatermarkSource{WatermarkImage{shared, 0.5f}},
                                                 Anchor::Center, 1, false, false}});
    // An arbitrary value well above the number of objects, so a counter rebuilt from the objects
    // on loading would be noticed.
    d.next_id = 77;
    const fs::path path = dir.path / "capture.qyproj";
    ASSERT_TRUE(project::save(d, path));
    EXPECT_FALSE(fs::exists(dir.path / "capture.qyproj.tmp"));

    const Bytes bytes = QY_MUST(project::to_bytes(d));
    auto reader = QY_MUST(zip::Reader::open(bytes));
    // Assets follow the order in which the document first refers to them: the image, the stamp,
    // then the one with the base's id. Repeated ids add no further entry.
    EXPECT_EQ(reader.names(),
              (std::vector<std::string>{"header.json", "document.json", "base.png",
                                        "assets/" + shared.id() + ".png",
                                        "assets/" + stamp_pixels.id() + ".png",
                                        "assets/" + d.base.id() + ".png", "thumbnail.png"}));

    Document back = QY_MUST(project::load(path));
    // A loaded document starts out as saved, with equal revisions, no unsaved changes and an empty
    // history. It is also fully dirty, because nothing of it has been drawn yet.
    EXPECT_EQ(back.revision(), 1u);
    EXPECT_EQ(back.saved_revision(), 1u);
    EXPECT_FALSE(back.has_unsaved_changes());
    EXPECT_TRUE(back.dirty().is_full());
    EXPECT_TRUE(back.history().undo.empty() && back.history().redo.empty());
    EXPECT_EQ(back.next_id, 77u);
    EXPECT_EQ(back.base.id(), d.base.id());
    EXPECT_EQ(back.base.image(), d.base.image());
    // The references come in document order, the four objects before the watermark: shared, stamp,
    // shared, base id, shared. Indices 0, 2 and 4 are therefore the same picture.
    const auto refs = back.image_refs();
    ASSERT_EQ(refs.size(), 5u);
    EXPECT_EQ(refs[0]->image(), shared.image());
    EXPECT_EQ(*refs[0], *refs[2]) << "one decoded image shared by every reference to the id";
    EXPECT_EQ(*refs[0], *refs[4]);
    EXPECT_EQ(refs[1]->image(), stamp_pixels.image());
    EXPECT_EQ(refs[3]->image(), same_as_base.image()) << "its own entry, not base.png";
    // Comparing the JSON covers everything the document writes there, including fields that the
    // checks above do not touch.
    EXPECT_EQ(document_to_json(back), document_to_json(d));
}

TEST(Project, IdsThatCannotBeEntryNamesAreReplacedOnWriting) {
    Document d = Document::create(noise(4, 4, 6));
    // Used as an entry name, this id would point outside the assets folder. The two objects that
    // share it must still share one picture after the replacement.
    const ImageRef evil = ImageRef::with_id("../../escape", noise(3, 2, 7));
    d.add_object(image_object(evil));
    d.add_object(image_object(evil));
    // One character above the longest id an entry name may carry, which is 64.
    d.add_object(image_object(ImageRef::with_id(std::string(65, 'a'), noise(1, 1, 8))));
    d.add_object(image_object(ImageRef::with_id("ok_id-1", noise(1, 2, 9))));
    const Bytes bytes = QY_MUST(project::to_bytes(d));
    // The replacement affects only what is written. The document in memory keeps its own id, so
    // saving does not alter what the user is editing.
    EXPECT_EQ(std::get<ImageObj>(d.objects[0].kind).image.id(), "../../escape")
        << "the caller's document is untouched";
    auto reader = QY_MUST(zip::Reader::open(bytes));
    for (const std::string& name : reader.names()) {
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
        // The longest name allowed is "assets/" with 7 characters, an id of 64 and ".png" with 4,
        // which makes 75.
        EXPECT_LE(name.size(), std::string("assets/").size() + 64 + 4) << name;
    }
    // Four fixed entries and three assets: the path-like id counts once for its two objects, then
    // the overlong one and ok_id-1.
    EXPECT_EQ(reader.names().size(), 4u + 3u);
    Document back = QY_MUST(project::from_bytes(bytes));
    const auto refs = back.image_refs();
    EXPECT_TRUE(project::is_safe_asset_id(refs[0]->id()));
    EXPECT_EQ(*refs[0], *refs[1]) << "references that shared an id still share one";
    EXPECT_EQ(refs[0]->image(), evil.image());
    EXPECT_EQ(refs[3]->id(), "ok_id-1");

    // Accepted ids consist of ASCII letters, digits, hyphen and underscore. Empty text, slash,
    // dot, space and non-ASCII bytes are refused.
    const std::pair<const char*, bool> ids[] = {{"a", true},        {"A-9_z", true}, {"", false},
                                                {"a/b", false},     {"a.b", false},  {"a b", false},
                                                {"\xc3\xa9", false}};
    for (auto [id, safe] : ids) EXPECT_EQ(project::is_safe_asset_id(id), safe) << id;
}

TEST(Project, HeaderVariants) {
    const Document d = Document::create(noise(3, 3, 10));
    const Bytes doc_json = bytes_of(document_to_json(d));
    const Bytes base = QY_MUST(project::encode_png(d.base.image()));
    struct Case {
        const char* header;
        const char* error;  // empty: loads
    };
    // The format text is not compared, so "something else" loads, and a lower version such as 0 is
    // accepted too. Only the higher version is refused here, with the app version from the header
    // in the message. In the short array the position is column 24, the closing bracket.
    const Case cases[] = {
        {R"({"format":"quillotype-project","version":1,"app_version":"1.0.0"})", ""},
        {R"({"format":"something else","version":0,"app_version":"0.1"})", ""},
        {R"(["quillotype-project",1,"1.0.0"])", ""},
        {R"({"app_version":"1.0.0","extra":[1,{}],"version":1,"format":"x"})", ""},
        {R"({"format":"quillotype-project","version":2,"app_version":"2.0.0"})",
         "project was created by a newer Quillotype (2.0.0), format v2"},
        {R"(["quillotype-project",1])",
         "header.json: invalid length 2, expected struct Header with 3 elements at line 1 column 24"},
        {R"({"format":"quillotype-project","version":1})", "header.json: missing field `app_version`"},
        {R"({"format":"q","version":-1,"app_version":"1"})",
         "header.json: invalid value: integer `-1`, expected u32"},
        {R"("quillotype")", "header.json: invalid type: string \"quillotype\", expected struct Header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // The document and the base are valid in each case and there is no thumbnail, so the
        // header alone decides the outcome.
        const Bytes archive = archive_of(
            {{"header.json", bytes_of(c.header)}, {"document.json", doc_json}, {"base.png", base}});
        auto r = project::from_bytes(archive);
        if (*c.error == 0) {
            EXPECT_TRUE(r) << r.error().to_string();
            continue;
        }
        ASSERT_FALSE(r);
        // Searching backwards from position 0 tests for a prefix, which lets most expected texts
        // leave out the line and column.
        EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << r.error().to_string();
    }
}

TEST(Project, LoadErrors) {
    TempDir dir;
    const Document d = Document::create(noise(3, 3, 11));
    const Bytes header = bytes_of(k_header);
    const Bytes doc_json = bytes_of(document_to_json(d));
    const Bytes base = QY_MUST(project::encode_png(d.base.image()));
    std::string with_asset = document_to_json(d);
    // The 13 characters replaced are "objects" in its quotes, the colon, the space and the two
    // brackets. This depends on the pretty layout, in which an empty list is written as [].
    with_asset.replace(
        with_asset.find("\"objects\": []"), 13,
        R"("objects": [{"id":1,"kind":{"type":"image","rect":[0,0,1,1],"image":{"asset":"gone"}}}])");
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};

    struct Case {
        const char* name;
        Bytes file;
        std::string error;  // the start of the message
    };
    // Each archive lacks or spoils one part, and the message has to name that entry. The first two
    // files are no archives at all and get a general message instead. In {"base":1} the offending
    // number stands at column 9.
    const Case cases[] = {
        {"empty file", {}, "not a Quillotype project: "},
        {"text file", bytes_of("just some notes, not an archive\n"), "not a Quillotype project: "},
        {"no header", archive_of({{"document.json", doc_json}, {"base.png", base}}),
         "missing header.json: specified file not found in archive"},
        {"no document", archive_of({{"header.json", header}, {"base.png", base}}),
         "missing document.json: specified file not found in archive"},
        {"no base", archive_of({{"header.json", header}, {"document.json", doc_json}}),
         "missing base.png: specified file not found in archive"},
        {"missing asset",
         archive_of({{"header.json", header},
                     {"document.json", bytes_of(with_asset)},
                     {"base.png", base}}),
         "missing assets/gone.png: specified file not found in archive"},
        {"base is a JPEG",
         archive_of({{"header.json", header}, {"document.json", doc_json}, {"base.png", jpeg}}),
         "base.png: not a PNG image"},
        {"document not valid",
         archive_of({{"header.json", header},
                     {"document.json", bytes_of(R"({"base":1})")},
                     {"base.png", base}}),
         "document.json: invalid type: integer `1`, expected struct ImageRefSer at line 1 column "
         "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path / (std::string(c.name) + ".qyproj");
        write_file(path, c.file);
        auto r = project::load(path);
        ASSERT_FALSE(r);
        // The file, then the entry where there is one.
        EXPECT_EQ(r.error().to_string().rfind("reading " + path.string() + ": " + c.error, 0), 0u)
            << r.error().to_string();
    }
    // A file that cannot be opened reports the system's reason, without any remark on the project
    // format.
    const fs::path absent = dir.path / "absent.qyproj";
    auto r = project::load(absent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "reading " + absent.string() + ": No such file or directory");

    // Without a thumbnail and with strangers beside it, an archive loads.
    const Bytes minimal = archive_of({{"header.json", header},
                                      {"document.json", doc_json},
                                      {"base.png", base},
                                      {"notes/readme.txt", bytes_of("hello")}});
    EXPECT_TRUE(project::from_bytes(minimal));
}

// Archives that announce far more than a project can hold are refused from
// their declared sizes and PNG headers, before anything large is inflated,
// decoded or allocated.
TEST(Project, BombsAreRefusedBeforeTheyCost) {
    const Bytes header = bytes_of(k_header);
    const Bytes base = QY_MUST(project::encode_png(noise(2, 2, 30)));

    // document.json inflating past the JSON cap (compresses about 1000:1).
    const Bytes spaces((std::size_t{65} << 20), ' ');
    const Bytes inflating =
        archive_of({{"header.json", header}, {"document.json", spaces}, {"base.png", base}});

    // Three assets that each fit the pixel budget of one image but not the
    // project's together; their pixel data is never looked at.
    auto announcing = [](std::uint32_t side) {
        Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back((side >> shift) & 0xFF);
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back((side >> shift) & 0xFF);
        png.insert(png.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
        png.resize(png.size() + 300'000);  // as if IDAT followed
        return png;
    };
    Document d = Document::create(noise(2, 2, 31));
    std::vector<std::pair<std::string, Bytes>> entries;
    std::vector<ImageRef> refs;
    // The references go into the document so that loading looks for their entries. They are kept
    // in a vector because the entry names need their ids afterwards.
    for (int i = 0; i < 3; ++i) {
        refs.push_back(ImageRef::make(noise(1, 1, 40 + i)));
        d.add_object(image_object(refs.back()));
    }
    entries = {{"header.json", header},
               {"document.json", bytes_of(document_to_json(d))},
               {"base.png", base}};
    // Each asset announces 15000 × 15000 = 225000000 pixels. Three of them and the 2 × 2 base make
    // the 675000004 pixels over 4 images that the message reports.
    for (const ImageRef& r : refs) entries.emplace_back("assets/" + r.id() + ".png", announcing(15000));
    const Bytes many = archive_of(entries);

    struct Case {
        const char* name;
        // Pointers avoid copying the archives into the table.
        const Bytes* bytes;
        const char* message;
    };
    const Case cases[] = {
        {"inflating", &inflating, "document.json is too large: 68157440 bytes"},
        {"many large assets", &many, "the project's 4 images hold 675000004 pixels together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = project::from_bytes(*c.bytes);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find(c.message), std::string::npos)
            << r.error().to_string();
    }
}

// An archive written by hand, so entries can carry any data and any
// declared size: (name, method, crc, declared size, data as stored).
struct RawEntry {
    std::string name;
    std::uint16_t method;
    // The size is what the archive claims for the inflated data. It is independent of data.size(),
    // and that gap is what these tests use.
    std::uint32_t crc, size;
    Bytes data;
};

Bytes raw_archive(const std::vector<RawEntry>& entries) {
    Bytes out, dir;
    // Writes the lowest n bytes of a value, low byte first, which is the byte order of ZIP fields.
    auto put = [](Bytes& b, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const RawEntry& e : entries) {
        // The central directory has to point back at each local header, so its offset is noted
        // before anything is appended.
        const std::size_t at = out.size();
        // The local header and the central record share most of their fields, so one pass writes
        // both. The central one goes to a separate buffer, as it may follow only after the last
        // entry.
        for (Bytes* b : {&out, &dir}) {
            const bool central = b == &dir;
            put(*b, central ? 0x02014b50 : 0x04034b50, 4);
            if (central) put(*b, 20, 2);
            // The last field is the date in DOS form: month 1 shifted left by 5, plus day 1, is
            // 0x21, with the year bits at zero for 1980.
            put(*b, 20, 2), put(*b, 0, 2), put(*b, e.method, 2), put(*b, 0, 2), put(*b, 0x21, 2);
            // The packed size is the true length of the data, whereas the unpacked size is taken
            // as declared. Readers can therefore find the next entry even when the claim is false.
            put(*b, e.crc, 4), put(*b, e.data.size(), 4), put(*b, e.size, 4);
            put(*b, e.name.size(), 2), put(*b, 0, 2);
            // Only the central record has these fields; the last one is the offset of the local
            // header noted above.
            if (central) put(*b, 0, 2), put(*b, 0, 2), put(*b, 0, 2), put(*b, 0, 4), put(*b, at, 4);
            b->insert(b->end(), e.name.begin(), e.name.end());
            if (!central) b->insert(b->end(), e.data.begin(), e.data.end());
        }
    }
    // The directory starts where the entries end. This offset and the directory's length go into
    // the closing record, from which a reader finds its way back.
    const std::size_t dir_at = out.size();
    out.insert(out.end(), dir.begin(), dir.end());
    put(out, 0x06054b50, 4), put(out, 0, 2), put(out, 0, 2);
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // single file.
    put(out, entries.size(), 2), put(out, entries.size(), 2);
    put(out, dir.size(), 4), put(out, dir_at, 4), put(out, 0, 2);
    return out;
}

// A raw deflate stream of `prefix` and then `zeros` zero bytes (a multiple
// of 1 MiB), made from one compressed MiB repeated, with its CRC: gigabytes
// of content in a few megabytes, made in milliseconds.
struct Bomb {
    Bytes deflated;
    std::uint32_t crc = 0;
    // Kept in 64 bits while being summed up. The ZIP field has 32, so a caller has to stay below 4
    // GiB when narrowing it.
    std::uint64_t size = 0;
};

Bomb deflate_bomb(const Bytes& prefix, std::uint64_t zeros) {
    const std::size_t mib = std::size_t{1} << 20;
    const Bytes block(mib, 0);
    // The negative window size selects raw deflate without the zlib header, as ZIP entries need
    // it. The full flush ends on a byte boundary and forgets earlier input, so the piece can be
    // repeated or placed after any other.
    auto flushed = [](const Bytes& in) {
        z_stream zs{};
        deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        // The margin beyond deflateBound leaves room for the flush marker, so that a single call
        // can put out everything.
        Bytes out(deflateBound(&zs, in.size()) + 64);
        zs.next_in = const_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(in.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FULL_FLUSH);  // byte-aligned, no reference back
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    };
    Bomb b;
    b.deflated = flushed(prefix);
    b.crc = static_cast<std::uint32_t>(crc32(0, prefix.data(), static_cast<uInt>(prefix.size())));
    const Bytes chunk = flushed(block);
    const uLong chunk_crc = crc32(0, block.data(), static_cast<uInt>(mib));
    // The division drops a remainder while the size below counts it. The number of zeros therefore
    // has to be a multiple of one MiB, or the declared size would not match the data.
    for (std::uint64_t i = 0; i < zeros / mib; ++i) {
        b.deflated.insert(b.deflated.end(), chunk.begin(), chunk.end());
        // Extends the checksum by one more block from the two checksums and the block's length,
        // without running over the zeros again.
        b.crc = static_cast<std::uint32_t>(crc32_combine(b.crc, chunk_crc, static_cast<z_off_t>(mib)));
    }
    // No flushed piece is marked as the last one, so without these two bytes a reader would wait
    // for more data.
    b.deflated.insert(b.deflated.end(), {0x03, 0x00});  // the final, empty block
    b.size = prefix.size() + zeros;
    return b;
}

// The most memory a child running `body` ever held, in MiB, beyond what a
// child doing nothing holds (the pages it shares with this process).
long child_peak_mib(const std::function<void()>& body) {
    // Peak memory of a process never goes down, so measuring in this process would include earlier
    // tests. A fresh child gives each body a peak of its own.
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        // Leaves at once without exit handlers or static destructors, so the child neither runs
        // the remaining tests nor flushes output inherited from its parent.
        std::_Exit(0);
    }
    int status = 0;
    struct rusage use {};
    ::wait4(pid, &status, 0, &use);
    // A body that crashes or is killed would otherwise report a low peak and look like a success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Linux reports the peak in KiB, so dividing by 1024 gives MiB.
    return use.ru_maxrss / 1024;
}

long peak_mib_of(const std::function<void()>& body) {
    return child_peak_mib(body) - child_peak_mib([] {});
}

// A deflated base.png declaring three gigabytes is refused from its first
// bytes (not a PNG, a header beyond the pixel budget, or more bytes than
// its header's pixels can explain): nothing near its size is inflated.
TEST(Project, DeflateBombsAreRefusedFromTheirFirstBytes) {
    const Document d = Document::create(noise(3, 3, 12));
    const Bytes header = bytes_of(k_header);
    const Bytes doc_json = bytes_of(document_to_json(d));
    // The result is 33 bytes long: 16 up to the end of the chunk type, 8 for the sides, 5 header
    // fields and 4 zero bytes in place of the checksum.
    auto ihdr = [](std::uint32_t w, std::uint32_t h) {
        Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        for (std::uint32_t v : {w, h})
            for (int shift = 24; shift >= 0; shift -= 8) png.push_back((v >> shift) & 0xFF);
        png.insert(png.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
        return png;
    };
    // Only base.png comes from the bomb. The header and the document are valid and honestly
    // deflated, so loading gets as far as the picture.
    auto project_with = [&](const Bomb& b) {
        auto entry = [](std::string name, const Bytes& data) {
            const Bytes packed = QY_MUST(zip::deflate_raw(data, 6));
            return RawEntry{std::move(name), 8,
                            static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))),
                            static_cast<std::uint32_t>(data.size()), packed};
        };
        // The narrowed size still fits: just under 3 GiB is below the 4 GiB that 32 bits can
        // express.
        return raw_archive({entry("header.json", header), entry("document.json", doc_json),
                            {"base.png", 8, b.crc, static_cast<std::uint32_t>(b.size), b.deflated}});
    };
    const std::uint64_t three_gib = std::uint64_t{3} << 30;
    struct Case {
        const char* name;
        Bytes prefix;
        const char* message;
    };
    // The three prefixes lead to three separate refusals: no PNG signature, a plausible header
    // with far too much data behind it, and a header whose own size is beyond the limit.
    const Case cases[] = {
        {"zeros", {}, "base.png: not a PNG image"},
        {"a small PNG header", ihdr(100, 100), "base.png: 3220176929 bytes are more than a 100 × 100 image can hold"},
        {"a header beyond the budget", ihdr(100000, 100000), "base.png: a 100000 × 100000 image is beyond the limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taking one MiB off keeps the count a whole number of blocks. With the 33 header bytes
        // the entry declares 3221225472 - 1048576 + 33 = 3220176929 bytes, the number in the
        // second message.
        const Bytes file = project_with(deflate_bomb(c.prefix, three_gib - (std::size_t{1} << 20)));
        // Confirms that the input really is small, so memory use near the declared size could only
        // come from inflating it.
        ASSERT_LT(file.size(), std::size_t{4} << 20);
        auto r = project::from_bytes(file);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
        // The load runs a second time inside the child purely for its memory, as the error was
        // checked above. The 256 MiB bound lies far below the 3 GiB an inflated entry would take.
        EXPECT_LT(peak_mib_of([&] { (void)project::from_bytes(file); }), 256)
            << "the bomb was inflated";
    }
    // A declared size of 0xFFFFFFFF (the mark of a ZIP64 entry) with no
    // ZIP64 record behind it is a damaged archive, said as such.
    {
        const Bytes base = QY_MUST(project::encode_png(d.base.image()));
        auto entry = [](std::string name, const Bytes& data, std::uint32_t size) {
            return RawEntry{std::move(name), 0,
                            static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))),
                            size, data};
        };
        // The false size is tried on the first and on the last entry. The message is the same and
        // names no entry, so the archive is refused as a whole.
        for (const char* name : {"header.json", "base.png"}) {
            SCOPED_TRACE(name);
            std::vector<RawEntry> entries = {entry("header.json", header, header.size()),
                                             entry("document.json", doc_json, doc_json.size()),
                                             entry("base.png", base, base.size())};
            for (RawEntry& e : entries)
                if (e.name == name) e.size = 0xFFFFFFFF;
            auto r = project::from_bytes(raw_archive(entries));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), "not a Quillotype project: damaged archive: the "
                                             "sizes or places of its entries are wrong");
        }
    }
    // A real picture in the same hand-made archive still loads.
    const Bytes base = QY_MUST(project::encode_png(d.base.image()));
    // With no zeros added, the stream holds just the real PNG. Its success shows that the refusals
    // above come from the content and not from the way the archive is put together.
    const Bomb honest = deflate_bomb(base, 0);
    EXPECT_TRUE(project::from_bytes(project_with(honest)));
}

// The fuzz corpus's bomb: under a megabyte declaring a gigabyte base.png.
TEST(Project, TheCorpusBombIsRefusedWithoutInflating) {
    const fs::path bomb = fs::path(QY_TEST_DATA_DIR) / "../../fuzz/corpus/fuzz_project/deflate-bomb.qyproj";
    auto r = project::load(bomb);
    ASSERT_FALSE(r);
    // The message starts with the path, which depends on where the tests are built, so only its
    // end is compared.
    EXPECT_TRUE(r.error().to_string().ends_with(": base.png: not a PNG image")) << r.error().to_string();
    EXPECT_LT(peak_mib_of([&] { (void)project::load(bomb); }), 128);
}

TEST(Project, SaveReplacesTheTargetThroughTheSibling) {
    TempDir dir;
    fs::create_directories(dir.path / "a");
    const fs::path target = dir.path / "a" / "b";
    Document d = Document::create(noise(8, 8, 12));
    // The first save creates the file and the second replaces it. The single object found after
    // loading shows that the second content is the one in place.
    ASSERT_TRUE(project::save(d, target));
    d.add_object(image_object(ImageRef::make(noise(2, 2, 13))));
    ASSERT_TRUE(project::save(d, target));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path / "a")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"b"});
    EXPECT_EQ(QY_MUST(project::load(target)).objects.size(), 1u);

    // A failed save leaves the previous file as it was.
    std::ifstream before_in(target, std::ios::binary);
    // The old content is read before the failing save, so the comparison at the end is between
    // bytes and not just between file sizes or dates.
    const Bytes before(std::istreambuf_iterator<char>(before_in), {});
    // The failure comes from encoding the base, so this covers an error in the document itself, as
    // opposed to one from the file system.
    Document unwritable = Document::create(RgbaImage{});  // a 0 × 0 base cannot be a PNG
    EXPECT_FALSE(project::save(unwritable, target));
    std::ifstream after_in(target, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(after_in), {}), before);
}

TEST(Project, ThumbnailFitsIn256) {
    const Document wide = Document::create(noise(1000, 10, 14));
    const Bytes bytes = QY_MUST(project::to_bytes(wide));
    auto reader = QY_MUST(zip::Reader::open(bytes));
    const RgbaImage thumb = QY_MUST(project::decode_png(QY_MUST(reader.read("thumbnail.png"))));
    EXPECT_EQ(thumb.width(), 256u);
    // The scale is 256 / 1000, which turns a height of 10 into 2.56 and rounds it to 3.
    EXPECT_EQ(thumb.height(), 3u);
    const Document small = Document::create(noise(30, 20, 15));
    const RgbaImage same = project::thumbnail(small, 256);
    EXPECT_EQ(same.width(), 30u) << "never enlarged";
}

}  // namespace
