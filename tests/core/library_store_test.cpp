// The library store on a real temporary folder: open, save, adding images
// and media, trash, deletion and purge, the rollback of failed adds, and a
// tampered folder that must not make us touch anything outside it.

#include "core/model/document.hpp"
#include "core/library/index.hpp"
#include "core/library/store.hpp"
#include "core/basics/limits.hpp"
#include "core/formats/project.hpp"
#include "library_fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

using namespace library_test;
using qy::core::CaptureMetadata;
using qy::core::CaptureType;
using qy::core::Document;
using qy::core::RgbaImage;
using qy::core::library::index_to_json;
using qy::core::library::ItemKind;
using qy::core::library::Library;
using qy::core::library::make_thumbnail;
namespace project = qy::core::project;

// The red channel is the same in every pixel, so a test can follow it through scaling. Green
// changes from pixel to pixel, so the picture as a whole is not flat.
RgbaImage image(std::uint32_t w, std::uint32_t h, std::uint8_t shade = 200) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    for (std::size_t i = 0; i < img.bytes().size(); i += 4) {
        img.data()[i] = shade;
        // i / 4 is the pixel number, so pixel 250 gets 250 and pixel 251 starts again at 0. The
        // remainder fits a byte, so the cast loses nothing.
        img.data()[i + 1] = static_cast<std::uint8_t>(i / 4 % 251);
        img.data()[i + 2] = 40;
        img.data()[i + 3] = 255;
    }
    return img;
}

// Gives every descriptive field a value that is not its default, so a field lost on the way into
// the index shows up. The flag also shields the item from a purge, so a test that wants a capture
// purged must clear it first.
Document capture(std::uint32_t w, std::uint32_t h, std::string_view created) {
    Document doc = Document::create(image(w, h));
    doc.meta.created = at(created);
    doc.meta.capture_type = CaptureType::Window;
    doc.meta.app_name = "Terminal";
    doc.meta.window_title = "bash";
    doc.meta.tags = {"a", "b"};
    doc.meta.flagged = true;
    return doc;
}

// Sets only the date and the capture type. The type stays Video even where a test adds a Gif item,
// because add_media takes the item kind as an argument of its own.
CaptureMetadata media_meta(std::string_view created) {
    CaptureMetadata meta;
    meta.created = at(created);
    meta.capture_type = CaptureType::Video;
    return meta;
}

// Every regular file under `dir`, relative, sorted.
std::vector<std::string> files_under(const fs::path& dir) {
    // Directory iteration has no set order, so the list is sorted to let tests compare it with ==.
    // Folders are left out, so an empty month folder that stays behind does not show in these
    // comparisons.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& p) {
    const std::string bytes = read_file(p);
    const auto img = project::decode_png(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // A picture that does not decode gives 0 by 0, which matches no expected size, so the caller's
    // comparison fails instead of a null image being read.
    if (!img) return {0, 0};
    return {img->width(), img->height()};
}

// The library sits in a subfolder of the temporary folder, so tests can put logs, sources and
// victims beside it without files_under(m_root) listing them. m_root is built from m_tmp.path, so
// m_tmp must stay declared before it. The fixed zone makes month folders and written offsets the
// same on every machine.
class LibraryStore : public ::testing::Test {
protected:
    TempDir m_tmp;
    fs::path m_root = m_tmp.path / "lib";
    ZoneGuard m_zone{"Europe/Paris"};

    // Each call reads the folder afresh. Two Library objects share nothing but the disk, which is
    // how the tests tell saved state from state in memory.
    Library open() { return QY_MUST(Library::open(m_root)); }
    std::string index_on_disk() const { return read_file(m_root / "library.json"); }
};

TEST_F(LibraryStore, NewFolderGetsItsLayoutAndNoIndexUntilTheFirstSave) {
    Library lib = open();
    EXPECT_TRUE(fs::is_directory(m_root / "Captures"));
    EXPECT_TRUE(fs::is_directory(m_root / ".thumbnails"));
    EXPECT_TRUE(lib.items.empty());
    EXPECT_FALSE(lib.dirty);
    EXPECT_FALSE(fs::exists(m_root / "library.json"));
    // dirty is an open flag: code that edits items directly has to set it itself, and a successful
    // save clears it.
    lib.dirty = true;
    ASSERT_TRUE(lib.save());
    EXPECT_FALSE(lib.dirty);
    EXPECT_EQ(index_on_disk(), "[]");
    // No temporary file may be left beside the index after a save.
    EXPECT_FALSE(fs::exists(m_root / "library.json.tmp"));
}

TEST_F(LibraryStore, OpenFailsWhenTheLayoutCannotBeMade) {
    // A plain file where a folder belongs makes the creation fail for any user, while removed
    // permissions would not stop a test run as root.
    write_file(m_root / "Captures", "a file in the way");
    auto lib = Library::open(m_root);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().contexts().at(0), "creating library at " + m_root.string());

    // The first obstacle goes away before the second is set, so this failure can come only from
    // the thumbnail folder.
    fs::remove(m_root / "Captures");
    write_file(m_root / ".thumbnails", "a file in the way");
    EXPECT_FALSE(Library::open(m_root));
}

// The index is read whole: one beyond its cap (a sparse file here, so the
// test writes nothing) is refused before any of it is read, naming the file.
TEST_F(LibraryStore, OpenRefusesAnIndexBeyondItsCap) {
    // Run only for its effect: it makes the library folder that the oversized index is then put
    // into.
    QY_MUST(Library::open(m_root));
    const fs::path index = m_root / "library.json";
    write_file(index, "[]");
    // One byte over the cap is the smallest size that has to be refused, so this also checks the
    // boundary itself.
    fs::resize_file(index, qy::limits::k_max_library_index_bytes + 1);
    auto lib = Library::open(m_root);
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().to_string().find("larger than"), std::string::npos)
        << lib.error().to_string();
    EXPECT_NE(lib.error().to_string().find(index.string()), std::string::npos);
}

TEST_F(LibraryStore, AddDocumentWritesProjectThumbnailAndIndex) {
    Library lib = open();
    // 00:30 on 1 March in Paris is still February in UTC: the month is March.
    const Document doc = capture(1000, 10, "2025-03-01T00:30:00+01:00");
    const std::string id = QY_MUST(lib.add_document(doc));
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    // The expected list is in byte order, as std::sort leaves it: "." comes before "C", and "C"
    // before the small "l".
    EXPECT_EQ(files_under(m_root), (std::vector<std::string>{
                                       ".thumbnails/" + id + ".png",
                                       "Captures/2025-03/" + id + ".qyproj",
                                       "library.json",
                                   }));
    // add_document writes the index itself, so a successful add leaves the caller nothing to save.
    EXPECT_FALSE(lib.dirty);
    ASSERT_EQ(lib.items.size(), 1u);
    const auto& it = lib.items[0];
    EXPECT_EQ(it.id, id);
    EXPECT_EQ(it.file, "Captures/2025-03/" + id + ".qyproj");
    EXPECT_EQ(it.kind, ItemKind::Image);
    EXPECT_EQ(it.created, doc.meta.created);
    EXPECT_EQ(it.capture_type, CaptureType::Window);
    EXPECT_EQ(it.app_name, "Terminal");
    EXPECT_EQ(it.window_title, "bash");
    EXPECT_EQ(it.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(it.flagged);
    EXPECT_FALSE(it.pinned || it.trashed || it.name);
    EXPECT_EQ(it.width, 1000u);
    EXPECT_EQ(it.height, 10u);
    EXPECT_EQ(it.duration_secs, 0.0f);
    // The file on disk must be exactly what the items in memory serialise to, so a field set after
    // the write would be noticed.
    EXPECT_EQ(index_on_disk(), index_to_json(lib.items));
    // 1000 wide shrinks to 320, and the height becomes 10 * 320 / 1000 = 3.2, rounded to 3.
    EXPECT_EQ(png_size(lib.thumbnail_path(id)), std::make_pair(320u, 3u));
    const Document back = QY_MUST(project::load(lib.file_path(it)));
    EXPECT_EQ(back.base.width(), 1000u);

    // A second open reads the same items (times in the local zone).
    Library again = open();
    EXPECT_EQ(again.items, lib.items);
    EXPECT_FALSE(again.dirty);
}

TEST_F(LibraryStore, ThumbnailsFitThreeHundredTwentyWithoutEnlarging) {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    // The longer side is brought to 320 and the other is rounded, but never below 1. 1001x1000
    // gives 1000 * 320 / 1001 = 319.7, so 320 and not a truncated 319. 5000x1 would give 0.06 and
    // is held at 1. 100x50 already fits and keeps its size.
    const Case cases[] = {{1000, 10, 320, 3}, {100, 50, 100, 50}, {5000, 1, 320, 1},
                          {1, 5000, 1, 320}, {320, 320, 320, 320}, {641, 1, 320, 1},
                          {3840, 2160, 320, 180}, {1001, 1000, 320, 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
        const RgbaImage t = make_thumbnail(image(c.w, c.h));
        EXPECT_EQ(t.width(), c.tw);
        EXPECT_EQ(t.height(), c.th);
    }
    // Averaging: a flat image stays flat.
    const RgbaImage flat = make_thumbnail(image(960, 960, 77));
    // 400 % 320 is 80, so this reads the red byte of pixel 80 in row 100. Only red is flat in the
    // test image, so only red can be expected to come through averaging unchanged.
    EXPECT_EQ(flat.row(100)[400 % 320 * 4], 77);
}

TEST_F(LibraryStore, AddMediaMovesTheFileUnderItsIdWithItsExtension) {
    Library lib = open();
    struct Case {
        const char* source;
        const char* extension;
    };
    // Only what follows the last dot counts. A name without an extension, or with nothing but a
    // leading dot, gets mp4. A trailing dot counts as an empty extension, so that stored name ends
    // in a dot.
    const Case cases[] = {{"clip.mov", "mov"}, {"noext", "mp4"},       {".hidden", "mp4"},
                          {"a.b.webm", "webm"}, {"anim.gif", "gif"}, {"trailing.", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const fs::path source = m_tmp.path / "out" / c.source;
        write_file(source, "movie bytes");
        const RgbaImage poster = image(1280, 720);
        const std::string id = QY_MUST(lib.add_media(source, ItemKind::Video,
                                                     media_meta("2024-12-31T23:30:00+01:00"),
                                                     1280, 720, 12.5f, &poster));
        // get returns a pointer into lib.items, which is a vector, so adding or deleting items can
        // invalidate it. It is looked up again after each add.
        const LibraryItem* it = lib.get(id);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->file, fmt::format("Captures/2024-12/{}.{}", id, c.extension));
        EXPECT_EQ(it->duration_secs, 12.5f);
        EXPECT_EQ(it->kind, ItemKind::Video);
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(read_file(lib.file_path(*it)), "movie bytes");
        // 1280x720 shrinks by four to 320x180, so the poster goes through the same scaling as a
        // document's thumbnail.
        EXPECT_EQ(png_size(lib.thumbnail_path(id)), std::make_pair(320u, 180u));
    }
    EXPECT_EQ(index_on_disk(), index_to_json(lib.items));

    // Without a thumbnail image, none is written.
    const fs::path source = m_tmp.path / "out" / "plain.mp4";
    write_file(source, "x");
    // 00:10 on 1 January in Paris is 23:10 on 31 December in UTC, and the folder must still be
    // 2025-01. The item is a Gif but keeps mp4, since the extension comes from the source name and
    // not from the kind.
    const std::string id =
        QY_MUST(lib.add_media(source, ItemKind::Gif, media_meta("2025-01-01T00:10:00+01:00"), 4, 4, 1));
    EXPECT_FALSE(fs::exists(lib.thumbnail_path(id)));
    EXPECT_EQ(lib.get(id)->file, "Captures/2025-01/" + id + ".mp4");
}

// A rename cannot cross file systems, so here the add has to copy the bytes and then remove the
// source.
TEST_F(LibraryStore, AddMediaCopiesAcrossFileSystems) {
    const fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    // Equal device numbers mean one file system, where a plain rename would work and the copy
    // would go untested. The test is then skipped rather than passed for nothing.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(m_tmp.path.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system here";
    // This file lies outside the temporary folder, so the process id in its name keeps test runs
    // in parallel from sharing it.
    const fs::path source = shm / fmt::format("qy-library-{}.mkv", ::getpid());
    write_file(source, std::string(1 << 20, 'v'));
    Library lib = open();
    const std::string id = QY_MUST(
        lib.add_media(source, ItemKind::Video, media_meta("2025-03-04T10:00:00+01:00"), 8, 8, 2));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(fs::file_size(lib.file_path(*lib.get(id))), 1u << 20);
}

// Each block blocks one step of an add, tries the add, takes the obstacle away and then compares
// everything with the snapshots. The obstacle must go first, or it would itself count as a
// difference.
TEST_F(LibraryStore, FailedAddsLeaveFolderAndIndexAsTheyWere) {
    Library lib = open();
    const std::string first = QY_MUST(lib.add_document(capture(40, 30, "2025-03-04T10:00:00+01:00")));
    lib.items[0].pinned = true;  // an unsaved change stays unsaved and dirty
    lib.dirty = true;
    // Taken after the pin, while the index on disk was written before it. A failed add must
    // therefore keep the pin in memory and must not let it slip into the file.
    const auto items_before = lib.items;
    const std::string index_before = index_on_disk();
    const auto files_before = files_under(m_root);
    auto unchanged = [&] {
        EXPECT_EQ(lib.items, items_before);
        EXPECT_TRUE(lib.dirty);
        EXPECT_EQ(index_on_disk(), index_before);
        EXPECT_EQ(files_under(m_root), files_before);
    };

    {
        SCOPED_TRACE("the index cannot be replaced");
        fs::create_directories(m_root / "blocker");
        fs::rename(m_root / "library.json", m_root / "blocker" / "library.json");
        // A file cannot be renamed over a folder, so the index cannot be replaced. The real one is
        // moved aside rather than deleted, so the comparison afterwards is against the same bytes.
        fs::create_directories(m_root / "library.json" / "in-the-way");
        EXPECT_FALSE(lib.add_document(capture(40, 30, "2025-03-04T11:00:00+01:00")));
        const fs::path source = m_tmp.path / "rec.mov";
        write_file(source, "movie");
        const RgbaImage poster = image(8, 8);
        EXPECT_FALSE(lib.add_media(source, ItemKind::Video, media_meta("2025-03-04T12:00:00+01:00"),
                                   8, 8, 1, &poster));
        EXPECT_EQ(read_file(source), "movie");  // put back where it was
        fs::remove_all(m_root / "library.json");
        fs::rename(m_root / "blocker" / "library.json", m_root / "library.json");
        fs::remove(m_root / "blocker");
        unchanged();
    }
    {
        SCOPED_TRACE("the thumbnail cannot be written");
        // The folder is moved out of the library whole, so the first item's thumbnail returns
        // untouched. An add fails when its thumbnail cannot be written, whereas write_thumbnail
        // called directly only logs.
        fs::rename(m_root / ".thumbnails", m_tmp.path / "thumbs");
        write_file(m_root / ".thumbnails", "");
        EXPECT_FALSE(lib.add_document(capture(40, 30, "2025-03-04T11:00:00+01:00")));
        fs::remove(m_root / ".thumbnails");
        fs::rename(m_tmp.path / "thumbs", m_root / ".thumbnails");
        unchanged();
    }
    {
        SCOPED_TRACE("the month folder cannot be made");
        // A file holds the name of the month folder, and the capture is dated May so that it needs
        // exactly that folder.
        write_file(m_root / "Captures" / "2025-05", "");
        EXPECT_FALSE(lib.add_document(capture(40, 30, "2025-05-04T11:00:00+01:00")));
        fs::remove(m_root / "Captures" / "2025-05");
        unchanged();
    }
    EXPECT_NE(lib.get(first), nullptr);
}

TEST_F(LibraryStore, TrashRestorePinFlagAreSavedAsTheyAre) {
    Library lib = open();
    const std::string a = QY_MUST(lib.add_document(capture(20, 20, "2025-03-04T10:00:00+01:00")));
    const std::string b = QY_MUST(lib.add_document(capture(20, 20, "2025-03-05T10:00:00+01:00")));
    // The change goes straight into the item through the pointer. Nothing reaches the disk until
    // save is called.
    lib.get(a)->trashed = at("2025-03-06T09:00:00+01:00");
    lib.get(b)->pinned = true;
    lib.get(b)->flagged = false;
    ASSERT_TRUE(lib.save());
    {
        Library back = open();
        EXPECT_EQ(back.get(a)->trashed, at("2025-03-06T09:00:00+01:00"));
        EXPECT_TRUE(back.get(b)->pinned);
        EXPECT_FALSE(back.get(b)->flagged);
    }
    // The time is written with the Paris offset, not converted to UTC.
    EXPECT_NE(index_on_disk().find("\"trashed\": \"2025-03-06T09:00:00+01:00\""), std::string::npos);
    lib.get(a)->trashed.reset();  // restore
    ASSERT_TRUE(lib.save());
    EXPECT_FALSE(open().get(a)->trashed);
    // Files never move for any of these.
    EXPECT_TRUE(fs::exists(lib.file_path(*lib.get(a))));
}

// Six items cover the rules of a purge: flagged, pinned, trashed, one second before the cutoff,
// exactly on it and one second after it.
TEST_F(LibraryStore, DeleteEmptyTrashAndPurgeRemoveItemsAndTheirFiles) {
    Library lib = open();
    std::vector<std::string> ids;
    const char* created[] = {"2015-03-04T10:00:00+01:00", "2015-03-04T10:00:00+01:00",
                             "2024-03-04T10:00:00+01:00", "2025-03-04T09:59:59+01:00",
                             "2025-03-04T10:00:00+01:00", "2025-03-04T10:00:01+01:00"};
    for (const char* c : created) ids.push_back(QY_MUST(lib.add_document(capture(20, 20, c))));
    // capture flags every document, and flagged items survive a purge, so the flags are cleared
    // before the wanted ones are set.
    for (auto& it : lib.items) it.flagged = false;
    lib.get(ids[0])->flagged = true;  // ten years old and flagged: stays
    lib.get(ids[1])->pinned = true;   // pinned: stays
    lib.get(ids[2])->trashed = at("2025-03-01T00:00:00Z");  // trashed: purged too
    ASSERT_TRUE(lib.save());

    // Now is 10:00 on 4 March 2025; 0 days removes what was created before now.
    EXPECT_EQ(lib.purge_older_than(0, at("2025-03-04T10:00:00+01:00")), 2u);
    EXPECT_TRUE(lib.dirty);
    std::vector<std::string> left;
    for (const auto& it : lib.items) left.push_back(it.id);
    EXPECT_EQ(left, (std::vector<std::string>{ids[0], ids[1], ids[4], ids[5]}));
    for (int gone : {2, 3}) {
        // The first seven characters of the date, such as "2024-03", name the month folder,
        // because the dates are already given in the library's zone.
        EXPECT_FALSE(fs::exists(m_root / "Captures" / (std::string(created[gone]).substr(0, 7)) /
                                (ids[gone] + ".qyproj")));
        EXPECT_FALSE(fs::exists(lib.thumbnail_path(ids[gone])));
    }
    // Not written until saved.
    EXPECT_EQ(qy::core::library::read_index(index_on_disk()).items.size(), 6u);

    // A cutoff before every unprotected item, or beyond the calendar: nothing goes.
    EXPECT_EQ(lib.purge_older_than(3653, at("2025-03-04T10:00:00+01:00")), 0u);
    // Going back this many days leaves the range of any date, so it must count as nothing to
    // remove and must not wrap round to a cutoff in the future.
    EXPECT_EQ(lib.purge_older_than(INT64_MAX, at("2025-03-04T10:00:00+01:00")), 0u);

    lib.get(ids[4])->trashed = at("2025-03-04T11:00:00+01:00");
    lib.empty_trash();
    EXPECT_EQ(lib.get(ids[4]), nullptr);
    EXPECT_EQ(lib.items.size(), 3u);

    // Cleared by hand to show that delete_permanently marks the library dirty even when no id
    // matched.
    lib.dirty = false;
    const std::vector<std::string> unknown = {"not-there"};
    lib.delete_permanently(unknown);
    EXPECT_TRUE(lib.dirty);
    EXPECT_EQ(lib.items.size(), 3u);

    // ids[0] is flagged and goes all the same: the flag holds off a purge, not a deletion by id.
    // The ids are also given out of item order.
    const std::vector<std::string> two = {ids[5], ids[0]};
    lib.delete_permanently(two);
    ASSERT_EQ(lib.items.size(), 1u);
    EXPECT_EQ(lib.items[0].id, ids[1]);
    ASSERT_TRUE(lib.save());
    EXPECT_EQ(files_under(m_root), (std::vector<std::string>{
                                       ".thumbnails/" + ids[1] + ".png",
                                       "Captures/2015-03/" + ids[1] + ".qyproj",
                                       "library.json",
                                   }));
}

TEST_F(LibraryStore, EntriesWhoseFileIsGoneAreDroppedAtOpen) {
    Library lib = open();
    const std::string a = QY_MUST(lib.add_document(capture(20, 20, "2025-03-04T10:00:00+01:00")));
    const std::string b = QY_MUST(lib.add_document(capture(20, 20, "2025-03-05T10:00:00+01:00")));
    // The project is removed behind the store's back, so the index on disk still lists an item
    // that has no file.
    fs::remove(lib.file_path(*lib.get(a)));
    Library again = open();
    // The list in memory is now shorter than the one on disk, so the library opens dirty and the
    // next save writes the loss down.
    EXPECT_TRUE(again.dirty);
    ASSERT_EQ(again.items.size(), 1u);
    EXPECT_EQ(again.items[0].id, b);
    EXPECT_TRUE(fs::exists(again.thumbnail_path(a)));  // thumbnails stay
    ASSERT_TRUE(again.save());
    EXPECT_EQ(index_on_disk(), index_to_json(again.items));
    // Nothing was unreadable: no copy is kept.
    for (const auto& f : files_under(m_root)) EXPECT_FALSE(f.starts_with("library.json.bad-")) << f;
}

// The copies of unreadable indexes the store kept.
std::vector<fs::path> kept_copies(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().filename().string().starts_with("library.json.bad-")) out.push_back(e.path());
    return out;
}

TEST_F(LibraryStore, AnUnreadableIndexIsKeptAsideBeforeTheFirstSave) {
    fs::create_directories(m_root);
    write_file(m_root / "library.json", "this is not json");
    // The checks inside leave through std::_Exit with separate codes instead of using EXPECT,
    // since a test failure recorded in a child process would not reach this one.
    std::string log = log_of_child(m_tmp.path / "corrupt.log", [&] {
        Library lib = open();
        if (!lib.items.empty() || lib.dirty) std::_Exit(3);
        // Opening must leave the unreadable file as it is. The copy is made by the save, just
        // before the text would be overwritten.
        if (read_file(m_root / "library.json") != "this is not json") std::_Exit(4);
        if (!lib.save()) std::_Exit(5);
    });
    // The "t" could still begin the word true, so the "h" in column 2 is the first character that
    // cannot be right.
    EXPECT_NE(log.find("ERROR qy_core::library] library index corrupt (expected ident at line 1 "
                       "column 2); starting fresh"),
              std::string::npos)
        << log;
    const auto copies = kept_copies(m_root);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), "this is not json");
    EXPECT_NE(log.find("kept the unreadable library index as " + copies[0].string()),
              std::string::npos)
        << log;
    EXPECT_EQ(index_on_disk(), "[]");

    // A later save keeps nothing more.
    Library lib = open();
    ASSERT_TRUE(lib.save());
    EXPECT_EQ(kept_copies(m_root).size(), 1u);
}

TEST_F(LibraryStore, OneBadRecordCostsOnlyItself) {
    Library lib = open();
    const std::string a = QY_MUST(lib.add_document(capture(20, 20, "2025-03-04T10:00:00+01:00")));
    const std::string b = QY_MUST(lib.add_document(capture(20, 20, "2025-03-05T10:00:00+01:00")));
    std::string text = index_on_disk();
    // The search starts at b's id, so the kind found is the one in b's record and a's record stays
    // valid.
    const auto at_kind = text.find("\"image\"", text.find(b));
    // The replaced text is seven characters with its quotes. Kinds are matched by case, so "Image"
    // is unknown while the JSON around it still parses.
    text.replace(at_kind, 7, "\"Image\"");
    write_file(m_root / "library.json", text);

    const std::string log = log_of_child(m_tmp.path / "record.log", [&] {
        Library l = open();
        if (l.items.size() != 1 || l.items[0].id != a) std::_Exit(3);
        if (!l.save()) std::_Exit(4);
    });
    // Entries are counted from 1 in the log, so the second record is entry 2.
    EXPECT_NE(log.find("WARN  qy_core::library] library index entry 2 skipped: unknown variant "
                       "`Image`"),
              std::string::npos)
        << log;
    const auto copies = kept_copies(m_root);
    ASSERT_EQ(copies.size(), 1u);
    // The copy holds the whole index as it was read, with the good record too, so the skipped
    // entry can still be recovered by hand.
    EXPECT_EQ(read_file(copies[0]), text);
    EXPECT_EQ(open().items.size(), 1u);
}

TEST_F(LibraryStore, ATamperedIndexNeverReachesOutsideTheRoot) {
    // The folder lies beside the library, so "../outside" from the root leads to it and each path
    // below points at a file that exists and could be lost.
    const fs::path outside = m_tmp.path / "outside";
    write_file(outside / "victim.qyproj", "precious");
    write_file(outside / "victim.png", "precious");
    write_file(outside / "month" / "inner.qyproj", "precious");
    write_file(outside / "month" / "linkdir.qyproj", "precious");
    Library lib = open();
    const std::string good = QY_MUST(lib.add_document(capture(20, 20, "2025-03-04T10:00:00+01:00")));
    fs::create_symlink(outside / "victim.qyproj", m_root / "Captures" / "2025-03" / "link.qyproj");
    // The month folder is itself a link, so "Captures/2025-04/linkdir.qyproj" looks harmless as
    // text and leaves the root only once links are followed.
    fs::create_symlink(outside / "month", m_root / "Captures" / "2025-04");
    // A link that stays inside is fine.
    fs::create_symlink(lib.file_path(*lib.get(good)), m_root / "Captures" / "2025-03" / "inner.qyproj");

    // Every record is trashed and dated 2000, so both empty_trash and the purge would delete its
    // file if open let the entry through.
    auto record = [&](std::string id, std::string file) {
        LibraryItem it = item(std::move(id), "2000-01-01T00:00:00Z");
        it.file = std::move(file);
        it.trashed = at("2000-01-02T00:00:00Z");
        return it;
    };
    std::vector<LibraryItem> tampered = lib.items;
    tampered.push_back(record("abs", (outside / "victim.qyproj").string()));
    tampered.push_back(record("up", "../outside/victim.qyproj"));
    // Three steps up from Captures/2025-03 end in the parent of the root, so checking only how the
    // path begins would not catch it.
    tampered.push_back(record("deepup", "Captures/2025-03/../../../outside/victim.qyproj"));
    // Here the file is fine and the id is not. Put after .thumbnails/ and given .png, it would
    // lead to outside/victim.png, which is why that victim exists.
    tampered.push_back(record("../../outside/victim", "Captures/2025-03/" + good + ".qyproj"));
    tampered.push_back(record("link", "Captures/2025-03/link.qyproj"));
    tampered.push_back(record("linkdir", "Captures/2025-04/linkdir.qyproj"));
    tampered.push_back(record("folder", "Captures/2025-03"));
    tampered.push_back(record("inner", "Captures/2025-03/inner.qyproj"));
    write_file(m_root / "library.json", index_to_json(tampered));

    const std::string log = log_of_child(m_tmp.path / "tampered.log", [&] {
        Library l = open();
        std::vector<std::string> ids;
        for (const auto& it : l.items) ids.push_back(it.id);
        // Only the two entries whose files resolve inside the root remain, in their old order.
        if (ids != std::vector<std::string>{good, "inner"}) std::_Exit(3);
        l.empty_trash();
        // The good item is far older than a cutoff of now and survives only because capture
        // flagged it.
        l.purge_older_than(0);
        if (!l.save()) std::_Exit(4);
    });
    for (const char* what : {"unsafe file", "unsafe id", "link.qyproj is outside",
                             "2025-04/linkdir.qyproj is outside", "unsafe file \"Captures/2025-03\""})
        EXPECT_NE(log.find(what), std::string::npos) << what << "\n" << log;
    EXPECT_EQ(read_file(outside / "victim.qyproj"), "precious");
    EXPECT_EQ(read_file(outside / "victim.png"), "precious");
    EXPECT_EQ(read_file(outside / "month" / "inner.qyproj"), "precious");
    EXPECT_EQ(read_file(outside / "month" / "linkdir.qyproj"), "precious");
    // The entry "inner" was trashed and its file was a link to this project. Deleting it may take
    // the link but not what it points to.
    EXPECT_TRUE(fs::exists(lib.file_path(*lib.get(good))));
    EXPECT_EQ(kept_copies(m_root).size(), 1u);

    // Entries changed in memory are checked again when deleted.
    Library l = open();
    // These changes come after open has checked the index, so only the check made at deletion
    // stands between the paths and the file outside.
    l.items[0].file = "../outside/victim.qyproj";
    l.items.push_back(record("abs2", (outside / "victim.qyproj").string()));
    const std::vector<std::string> ids = {l.items[0].id, "abs2"};
    l.delete_permanently(ids);
    EXPECT_EQ(read_file(outside / "victim.qyproj"), "precious");
}

TEST_F(LibraryStore, ThumbnailWritesAreLoggedNotFatal) {
    Library lib = open();
    const std::string log = log_of_child(m_tmp.path / "thumb.log", [&] {
        // From .thumbnails, this id would put the picture at escape.png in the library root. The
        // id is refused and the refusal logged.
        lib.write_thumbnail("../escape", image(4, 4));
        // With the folder gone, the next write fails in the file system rather than on the id,
        // which gives a second kind of failure to log.
        fs::remove_all(m_root / ".thumbnails");
        lib.write_thumbnail("abc", image(4, 4));
    });
    EXPECT_NE(log.find("WARN  qy_core::library] thumbnail save failed: unsafe id ../escape"),
              std::string::npos)
        << log;
    // The first and last match differ only if the message appears at least twice, so both failures
    // were logged and the first did not stop the second.
    EXPECT_NE(log.find("thumbnail save failed: "), log.rfind("thumbnail save failed: ")) << log;
    EXPECT_FALSE(fs::exists(m_root / "escape.png"));
    // The child removed the folder on the shared disk, so it has to be made again before a write
    // can succeed.
    fs::create_directories(m_root / ".thumbnails");
    // write_thumbnail scales the picture itself: a full 640x320 image goes in and 320x160 is
    // stored.
    lib.write_thumbnail("abc", image(640, 320));
    EXPECT_EQ(png_size(lib.thumbnail_path("abc")), std::make_pair(320u, 160u));
}

TEST(LibraryDefaultRoot, FollowsTheUserDirectories) {
    TempDir tmp;
    const fs::path home = tmp.path / "home";
    struct Case {
        const char* dirs;  // user-dirs.dirs content, or nullptr for none
        fs::path expected;
    };
    // Pictures is preferred to documents, and documents is used when pictures is not set. $HOME is
    // expanded and absolute paths are taken as they are. A pictures folder that is the home folder
    // itself, or no file at all, leads to Quillotype directly under home.
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", home / "Bilder/Quillotype"},
        {"# comment\nXDG_DOCUMENTS_DIR=\"/data/docs\"\n", "/data/docs/Quillotype"},
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", home / "Quillotype"},
        {nullptr, home / "Quillotype"},
    };
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied now, because changing the environment may invalidate the pointer getenv returned.
    // Afterwards old_xdg serves only to tell whether the variable was set.
    const std::string old_xdg_value = old_xdg ? old_xdg : "";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirs ? c.dirs : "none");
        // Clears the file of the previous case; otherwise the last case, which writes none, would
        // read the one before it.
        fs::remove_all(home);
        if (c.dirs) write_file(home / ".config" / "user-dirs.dirs", c.dirs);
        EXPECT_EQ(qy::core::library::default_root(), c.expected);
    }
    ::setenv("HOME", old_home.c_str(), 1);
    if (old_xdg) ::setenv("XDG_CONFIG_HOME", old_xdg_value.c_str(), 1);
}

}  // namespace
