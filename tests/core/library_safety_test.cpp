// A library folder that another program shares or that someone tampered
// with: saves of two stores on one folder keep each other's changes, links
// planted below the root never carry a write outside it, records naming
// files that are not their own never make a delete remove them, and
// leftovers of killed writes are swept when the library opens.

#include "core/model/document.hpp"
#include "core/library/index.hpp"
#include "core/library/store.hpp"
#include "library_fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>

namespace {

using namespace library_test;
using qy::core::Document;
using qy::core::RgbaImage;
using qy::core::library::index_to_json;
using qy::core::library::Library;
using qy::core::library::read_index;

// Makes a 24 by 16 picture with every byte set to the shade. The created time decides the month
// folder, so callers pick the folder through the date; another shade gives other bytes to write
// over an existing item.
Document capture(std::string_view created, std::uint8_t shade = 90) {
    RgbaImage img = QY_MUST(RgbaImage::create(24, 16));
    for (std::size_t i = 0; i < img.bytes().size(); ++i) img.data()[i] = shade;
    Document doc = Document::create(std::move(img));
    doc.meta.created = at(created);
    return doc;
}

// The store makes up the ids, so their order is not known beforehand; sorting lets two lists be
// compared as sets.
std::vector<std::string> ids_of(const std::vector<LibraryItem>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.id);
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the index afresh from disk, past any store in memory. A read error is ignored here, so a
// damaged file yields just the records that could be kept.
std::vector<std::string> ids_on_disk(const fs::path& root) {
    return ids_of(read_index(read_file(root / "library.json")).items);
}

// Sets a file's (or a link's own) modification time `secs` seconds back.
void age(const fs::path& p, std::int64_t secs) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - secs;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // The flag changes a link itself rather than its target. Note that ASSERT in a helper ends
    // only the helper; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class LibrarySafety : public ::testing::Test {
protected:
    TempDir m_tmp;
    // The library is a folder one level below the temporary one, so files beside it count as
    // outside yet are still cleaned up with it.
    fs::path m_root = m_tmp.path / "lib";
    fs::path m_outside = m_tmp.path / "outside";

    // Each call reads the folder anew and gives a separate store, which is how these tests play a
    // second program.
    Library open() { return QY_MUST(Library::open(m_root)); }

    // Every file under the outside folder with its bytes.
    std::map<std::string, std::string> outside_files() const {
        std::map<std::string, std::string> out;
        // The outside folder is made only by tests that put something in it, and iterating over a
        // missing folder would throw.
        if (!fs::exists(m_outside)) return out;
        for (const auto& e : fs::recursive_directory_iterator(m_outside))
            if (e.is_regular_file()) out[fs::relative(e.path(), m_outside).string()] = read_file(e.path());
        return out;
    }
};

// [Two stores on one folder]

TEST_F(LibrarySafety, EachSaveTakesInWhatAnotherStoreWroteSince) {
    Library a = open();
    // add_document writes the index itself, so both items are on disk before the second store
    // opens.
    const std::string kept = QY_MUST(a.add_document(capture("2025-03-01T10:00:00Z")));
    const std::string gone = QY_MUST(a.add_document(capture("2025-03-02T10:00:00Z")));
    Library b = open();

    // b adds one and removes one; a, which never saw either change, flags
    // an item and adds its own.
    const std::string from_b = QY_MUST(b.add_document(capture("2025-03-03T10:00:00Z")));
    const std::vector<std::string> doomed = {gone};
    b.delete_permanently(doomed);
    // Unlike an add, the delete is followed by an explicit save so that the index on disk loses
    // the record.
    ASSERT_TRUE(b.save());
    // This changes memory only; the flag reaches the disk with the save inside the add that
    // follows.
    a.get(kept)->flagged = true;
    const std::string from_a = QY_MUST(a.add_document(capture("2025-03-04T10:00:00Z")));

    std::vector<std::string> expected = {kept, from_b, from_a};
    std::sort(expected.begin(), expected.end());
    // The item "gone" must stay gone, although this store still held it in memory when it saved.
    EXPECT_EQ(ids_on_disk(m_root), expected);
    EXPECT_EQ(ids_of(a.items), expected) << "the store in memory has the other's items too";
    const auto on_disk = read_index(read_file(m_root / "library.json"));
    const auto flagged = std::find_if(on_disk.items.begin(), on_disk.items.end(),
                                      [&](const LibraryItem& it) { return it.id == kept; });
    ASSERT_NE(flagged, on_disk.items.end());
    EXPECT_TRUE(flagged->flagged);

    // b's next save keeps a's flag and a's item, and b renames one of a's.
    b.get(kept)->name = "renamed";
    // This store has not seen the flag set by the other one. Saving its stale copy whole would
    // clear it, so what is written has to be the changed name on top of the record on disk.
    ASSERT_TRUE(b.save());
    EXPECT_EQ(ids_on_disk(m_root), expected);
    Library fresh = open();
    EXPECT_TRUE(fresh.get(kept)->flagged);
    EXPECT_EQ(fresh.get(kept)->name, "renamed");
    // A field changed on both sides: the later save wins.
    a.get(kept)->tags = {"mine"};
    ASSERT_TRUE(a.save());
    EXPECT_EQ(open().get(kept)->tags, std::vector<std::string>{"mine"});
}

// [Planted links]

TEST_F(LibrarySafety, PlantedLinksNeverCarryAWriteOutsideTheRoot) {
    // These files stand for data the library must not touch. The snapshot below holds names and
    // bytes, so a new, changed or deleted file shows up alike.
    write_file(m_outside / "victim.json", "precious index");
    write_file(m_outside / "victim.png", "precious picture");
    fs::create_directories(m_outside / "folder");
    const auto before = outside_files();
    struct Case {
        // Each case first swaps a path inside the library for a link and then writes to that path
        // through the library's own functions.
        const char* name;
        std::function<void(Library&, const std::string& id)> plant;
        std::function<bool(Library&, const std::string& id)> write;  // whether it succeeded
    };
    const Case cases[] = {
        {"library.json",
         [&](Library&, const std::string&) {
             fs::remove(m_root / "library.json");
             fs::create_symlink(m_outside / "victim.json", m_root / "library.json");
         },
         [](Library& lib, const std::string&) { return bool(lib.save()); }},
        {"a thumbnail (store)",
         [&](Library& lib, const std::string& id) {
             // remove() comes first because a link cannot be created where the thumbnail already
             // stands.
             fs::remove(lib.thumbnail_path(id));
             fs::create_symlink(m_outside / "victim.png", lib.thumbnail_path(id));
         },
         [](Library& lib, const std::string& id) {
             lib.write_thumbnail(id, capture("2025-03-01T00:00:00Z").base.image());
             return true;
         }},
        {"a thumbnail (autosave)",
         [&](Library& lib, const std::string& id) {
             fs::remove(lib.thumbnail_path(id));
             fs::create_symlink(m_outside / "victim.png", lib.thumbnail_path(id));
         },
         [](Library& lib, const std::string& id) {
             return bool(qy::core::library::write_item_files(lib.root(), id, lib.get(id)->file,
                                                             capture("2025-03-01T00:00:00Z", 7)));
         }},
        {"the project file (autosave)",
         [&](Library& lib, const std::string& id) {
             fs::remove(lib.file_path(*lib.get(id)));
             fs::create_symlink(m_outside / "victim.png", lib.file_path(*lib.get(id)));
         },
         [](Library& lib, const std::string& id) {
             return bool(qy::core::library::write_item_files(lib.root(), id, lib.get(id)->file,
                                                             capture("2025-03-01T00:00:00Z", 7)));
         }},
        {".thumbnails",
         [&](Library&, const std::string&) {
             fs::remove_all(m_root / ".thumbnails");
             fs::create_directory_symlink(m_outside / "folder", m_root / ".thumbnails");
         },
         [](Library& lib, const std::string&) {
             return bool(lib.add_document(capture("2025-03-05T00:00:00Z")));
         }},
        {"a month folder",
         [&](Library&, const std::string&) {
             // No capture has been made for April yet, so the link takes the place of a folder the
             // add would otherwise create.
             fs::create_directory_symlink(m_outside / "folder", m_root / "Captures" / "2025-04");
         },
         [](Library& lib, const std::string&) {
             return bool(lib.add_document(capture("2025-04-05T00:00:00Z")));
         }},
        {"the month folder of an autosave",
         [&](Library&, const std::string&) {
             // The real folder moves aside, leaving the item's recorded path to lead through the
             // link; a write that followed it would leave a file in the outside folder.
             fs::rename(m_root / "Captures" / "2025-03", m_tmp.path / "moved");
             fs::create_directory_symlink(m_outside / "folder", m_root / "Captures" / "2025-03");
         },
         [](Library& lib, const std::string& id) {
             return bool(qy::core::library::write_item_files(lib.root(), id, lib.get(id)->file,
                                                             capture("2025-03-01T00:00:00Z", 7)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new library. remove_all deletes links without following them, so
        // clearing the last case does not touch the outside files.
        fs::remove_all(m_root);
        // The folder moved aside has to go as well, since a rename onto a folder that is not empty
        // fails.
        fs::remove_all(m_tmp.path / "moved");
        Library lib = open();
        const std::string id = QY_MUST(lib.add_document(capture("2025-03-01T10:00:00Z")));
        c.plant(lib, id);
        const bool wrote = c.write(lib, id);
        EXPECT_EQ(outside_files(), before) << "a write left the library";
        if (std::string_view(c.name) == "library.json") {
            // The link itself was replaced by the index.
            EXPECT_FALSE(fs::is_symlink(m_root / "library.json"));
            EXPECT_EQ(ids_on_disk(m_root), std::vector<std::string>{id});
        }
        // A linked folder must make the add fail, whereas a linked index is simply replaced. The
        // prefix does not match "the month folder of an autosave", so that case is judged by the
        // outside files alone.
        if (std::string_view(c.name).starts_with("a month") ||
            std::string_view(c.name) == ".thumbnails") {
            EXPECT_FALSE(wrote) << "an add through a linked folder must fail";
        }
    }
}

// [Records naming files that are not theirs]

TEST_F(LibrarySafety, DeletesNeverRemoveTheIndexOrAnotherItemsFile) {
    Library lib = open();
    // Two real items: the flag set below spares the first one from the purge, so the second is the
    // single one it may take.
    const std::string keep = QY_MUST(lib.add_document(capture("2025-03-01T10:00:00Z")));
    const std::string other = QY_MUST(lib.add_document(capture("2025-03-02T10:00:00Z")));
    lib.get(keep)->flagged = true;  // the purge leaves it
    ASSERT_TRUE(lib.save());
    const std::string keep_file = lib.get(keep)->file;
    const std::string other_file = lib.get(other)->file;

    auto record = [&](std::string id, std::string file) {
        // The date in 2000 makes any record that slipped through old enough for the purge, which
        // would then act on the file it names.
        LibraryItem it = item(std::move(id), "2000-01-01T00:00:00Z");
        it.file = std::move(file);
        return it;
    };
    const std::string id1 = "0123456789abcdef0123456789abcdef";
    const std::string id2 = "fedcba9876543210fedcba9876543210";
    std::vector<LibraryItem> tampered = lib.items;
    // The records name, in turn, the index, another item's file twice, a thumbnail and a folder
    // that is no proper month. The first two carry ids of the usual 32-digit form, so it is the
    // file that must get them refused.
    tampered.push_back(record(id1, "library.json"));
    tampered.push_back(record(id2, keep_file));
    tampered.push_back(record("x1", "Captures/2025-03/" + keep + ".qyproj"));
    tampered.push_back(record("x2", ".thumbnails/" + keep + ".png"));
    tampered.push_back(record("x3", "Captures/25-03/x3.qyproj"));
    tampered.push_back(record(keep, keep_file));  // a second record of one id
    // Written past the store, as another program would do it, so no check made while saving can
    // filter the records first.
    write_file(m_root / "library.json", index_to_json(tampered));

    Library again = open();
    EXPECT_EQ(ids_of(again.items), ids_of(lib.items));
    // An age of 0 takes every unflagged item. The count of 1 is the real second item; a tampered
    // record let in would raise it.
    EXPECT_EQ(again.purge_older_than(0), 1u);
    ASSERT_TRUE(again.save());
    EXPECT_EQ(ids_on_disk(m_root), std::vector<std::string>{keep});
    EXPECT_TRUE(fs::exists(m_root / keep_file));
    EXPECT_FALSE(fs::exists(m_root / other_file));
    EXPECT_TRUE(fs::exists(again.thumbnail_path(keep)));

    // A file changed in memory is checked again when the item goes.
    for (const std::string& file : {std::string("library.json"), keep_file}) {
        SCOPED_TRACE(file);
        Library l = open();
        const std::string victim = QY_MUST(l.add_document(capture("2025-03-09T10:00:00Z")));
        const std::string victim_file = l.get(victim)->file;
        // The record was valid when read and goes wrong in memory, so a check made only while
        // reading the index would miss it.
        l.get(victim)->file = file;
        const std::vector<std::string> ids = {victim};
        l.delete_permanently(ids);
        ASSERT_TRUE(l.save());
        EXPECT_TRUE(fs::exists(m_root / "library.json"));
        EXPECT_TRUE(fs::exists(m_root / keep_file));
        // With its recorded path changed, nothing names the victim's own file any longer. It stays
        // behind as an orphan.
        EXPECT_TRUE(fs::exists(m_root / victim_file)) << "left for the sweep, not deleted";
    }
}

// [Leftovers]

TEST_F(LibrarySafety, OpenSweepsStaleTemporariesAndOrphans) {
    Library lib = open();
    const std::string id = QY_MUST(lib.add_document(capture("2025-03-01T10:00:00Z")));
    const fs::path month = m_root / "Captures" / "2025-03";
    const std::string orphan = "0123456789abcdef0123456789abcdef";
    struct Case {
        fs::path path;
        // Seconds since the last change. Temporaries and orphans have different limits: a
        // temporary goes at two hours and stays at one minute, an orphan goes at two days and
        // stays at one hour.
        std::int64_t age;
        bool stays;
    };
    // A name must have the exact form to be swept: 12 hex digits before the extension and .tmp at
    // the very end for a temporary, 32 hex digits for an orphan. One digit more, another folder or
    // a foreign name keeps the file.
    const Case cases[] = {
        {m_root / "library.0123456789ab.json.tmp", 2 * 3600, false},
        {m_root / "library.0123456789ab.json.tmp.x", 2 * 3600, true},  // not our form
        {m_root / "library.abcdef012345.json.tmp", 60, true},          // may be in flight
        {month / (id + ".0123456789ab.qyproj.tmp"), 2 * 3600, false},
        {m_root / ".thumbnails" / (id + ".0123456789ab.png.tmp"), 2 * 3600, false},
        {m_root / ".thumbnails" / (id + ".0123456789ab.qyproj.tmp"), 2 * 3600, false},
        {month / (orphan + ".qyproj"), 2 * 86400, false},
        {month / (orphan + ".mp4"), 2 * 86400, false},
        {m_root / ".thumbnails" / (orphan + ".png"), 2 * 86400, false},
        {month / (orphan + "0.qyproj"), 2 * 86400, true},  // not an id
        {month / "notes.txt", 2 * 86400, true},
        {m_root / "Captures" / (orphan + ".qyproj"), 2 * 86400, true},  // not in a month
        {month / ("fedcba9876543210fedcba9876543210.qyproj"), 3600, true},  // too young
        {m_root / (orphan + ".qyproj"), 2 * 86400, true},  // the root holds no items
    };
    for (const Case& c : cases) {
        write_file(c.path, "x");
        // The age is set after the write, because writing would make the file new again.
        age(c.path, c.age);
    }
    // The real item's files are made older than any orphan, so they survive because the index
    // lists them and not because they are young.
    age(lib.file_path(*lib.get(id)), 3 * 86400);
    age(lib.thumbnail_path(id), 3 * 86400);

    // Checks each file after an open. With orphans_go false, files named after the orphan id are
    // expected to stay as well, while the temporaries follow the table.
    auto check = [&](bool orphans_go) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.string());
            const bool orphan_case = c.path.filename().string().starts_with(orphan) &&
                                     !c.path.filename().string().ends_with(".tmp");
            const bool stays = c.stays || (orphan_case && !orphans_go);
            EXPECT_EQ(fs::exists(c.path), stays);
        }
        EXPECT_TRUE(fs::exists(lib.file_path(*lib.get(id))));
        EXPECT_TRUE(fs::exists(lib.thumbnail_path(id)));
    };

    // An index that did not read whole cannot tell orphans: only
    // temporaries go.
    const std::string index = read_file(m_root / "library.json");
    // Dropping the last character leaves every record readable but the array unclosed, so the item
    // is still known while the index as a whole is in error.
    write_file(m_root / "library.json", index.substr(0, index.size() - 1));
    {
        Library damaged = open();
        check(false);
    }
    write_file(m_root / "library.json", index);
    // The first open has already removed the stale temporaries, so the files are made and aged
    // again to give the second open the same start.
    for (const Case& c : cases) {
        write_file(c.path, "x");
        age(c.path, c.age);
    }
    Library again = open();
    EXPECT_EQ(again.items.size(), 1u);
    check(true);
}

// [A damaged index]

TEST_F(LibrarySafety, ACutIndexKeepsTheWholeRecordsBeforeTheCut) {
    Library lib = open();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(QY_MUST(lib.add_document(capture("2025-03-0" + std::to_string(i + 1) + "T10:00:00Z"))));
    const std::string text = read_file(m_root / "library.json");
    // The bound keeps the closing bracket out of every cut text, so each one must be an error.
    // Steps of 7 land inside keys, values and line breaks without trying every length.
    for (std::size_t cut = 0; cut + 1 < text.size(); cut += 7) {
        SCOPED_TRACE(cut);
        const auto read = read_index(text.substr(0, cut));
        ASSERT_TRUE(read.error);
        // Records ending before the cut are all kept.
        std::size_t whole = 0;
        for (const auto& id : ids) {
            // A record ends at the first brace indented by two spaces after its id. That pattern
            // is 4 characters long, so the record is whole when end + 4 does not pass the cut.
            const auto end = text.find("\n  }", text.find(id));
            if (end + 4 <= cut) ++whole;
        }
        EXPECT_EQ(read.items.size(), whole);
    }
    // Twenty characters reach back past the closing bracket and brace into the tail of the third
    // record, leaving two whole ones.
    write_file(m_root / "library.json", text.substr(0, text.size() - 20));
    Library cut = open();
    EXPECT_EQ(cut.items.size(), 2u);
    ASSERT_TRUE(cut.save());
    // The save succeeds on a damaged index and writes just the two records that were read.
    EXPECT_EQ(ids_on_disk(m_root).size(), 2u);
    bool kept = false;
    // The end of the copy's name is not fixed, so the folder is searched for the prefix.
    for (const auto& e : fs::directory_iterator(m_root))
        kept |= e.path().filename().string().starts_with("library.json.bad-");
    EXPECT_TRUE(kept) << "the cut index is kept aside";
}

}  // namespace
