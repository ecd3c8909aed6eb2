/*
 * Connects the model to the library store and turns file names held in the index into paths under
 * the library root. open_library opens the store and moves it into a StoreLibrary, which owns it
 * from then on. Lookups copy plain values out of the store's items, so callers hold no pointers
 * into it unless they ask for store(). touch alters an item in memory and marks the store dirty;
 * changed reports that flag and save hands the writing to the store.
 */
#include "app/model/library_port.hpp"

#include "core/library/query.hpp"
#include "core/library/store.hpp"

namespace qy::app::model {

Result<std::filesystem::path> confined_path(const std::filesystem::path& root,
                                            const std::string& file) {
    const std::filesystem::path rel(file);
    // On Windows "C:a.png" and "\a.png" are not absolute, yet joining either can discard the root,
    // so a root name and a root directory are tested separately.
    if (file.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return fail("refusing the library path \"{}\": not relative", file);
    // Tested part by part before normalising: "a/../b.png" would normalise to a path inside the
    // root but is refused, while a name such as "a..b" passes.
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
    // weakly_canonical resolves links in whatever leading part exists, so a file not yet written
    // can be checked too. The second call overwrites ec, which is why a failure of the first is
    // recognised by real_root being empty.
    const auto real_root = std::filesystem::weakly_canonical(base, ec);
    const auto real = std::filesystem::weakly_canonical(joined, ec);
    if (!ec && !real_root.empty()) {
        auto rr = real.lexically_relative(real_root);
        if (rr.empty() || *rr.begin() == "..")
            return fail("refusing the library path \"{}\": it leads out of the library",
                              file);
    }
    return joined;
}

namespace {

namespace lib = core::library;

// The library store as the application uses it.
class StoreLibrary final : public LibraryPort {
public:
    explicit StoreLibrary(lib::Library store) : m_store(std::move(store)) {}

    std::filesystem::path root() const override { return m_store.root(); }
    std::optional<LibraryEntry> get(const std::string& id) const override {
        const lib::LibraryItem* item = m_store.get(id);
        if (!item) return std::nullopt;
        LibraryEntry e;
        e.id = item->id;
        e.file = item->file;
        e.kind = item->kind;
        e.width = item->width;
        e.height = item->height;
        e.display_name = item->display_name();
        return e;
    }
    std::vector<std::string> pinned() const override {
        std::vector<std::string> ids;
        for (const auto* item : m_store.pinned()) ids.push_back(item->id);
        return ids;
    }
    std::vector<std::string> newest(std::size_t n) const override {
        std::vector<std::string> ids;
        // The query builds the full listing; n limits just the ids copied. The test comes before
        // the push, so an n of 0 gives an empty list.
        for (const auto* item : m_store.query(lib::Query{}, lib::SortOrder::NewestFirst)) {
            if (ids.size() == n) break;
            ids.push_back(item->id);
        }
        return ids;
    }
    std::filesystem::path thumbnail_path(const std::string& id) const override {
        return m_store.thumbnail_path(id);
    }
    bool changed() const override { return m_store.dirty; }
    Result<void> save() override { return m_store.save(); }
    void touch(const std::string& id, std::uint32_t width, std::uint32_t height) override {
        m_store.dirty = true;
        lib::LibraryItem* item = m_store.get(id);
        if (!item) return;
        item->modified = core::LocalDateTime::now();
        item->width = width;
        item->height = height;
    }
    std::size_t purge_older_than(std::uint32_t days) override {
        return m_store.purge_older_than(static_cast<std::int64_t>(days));
    }
    Result<std::string> add_document(const core::Document& document) override {
        return m_store.add_document(document);
    }
    Result<std::string> add_media(const std::filesystem::path& source, ItemKind kind,
                                  const core::CaptureMetadata& meta, std::uint32_t width,
                                  std::uint32_t height, float duration_secs,
                                  const core::RgbaImage* poster) override {
        // Images come in as documents; anything else is a movie.
        const auto k = kind == ItemKind::Gif ? ItemKind::Gif : ItemKind::Video;
        return m_store.add_media(source, k, meta, width, height, duration_secs, poster);
    }
    // Points at the member, so it is valid while this port lives, and save() writes the same store
    // that was edited through it.
    lib::Library* store() override { return &m_store; }

private:
    lib::Library m_store;
};

}  // namespace

Result<std::unique_ptr<LibraryPort>> open_library(const std::filesystem::path& root) {
    auto store = QY_TRY(lib::Library::open(root));
    return std::unique_ptr<LibraryPort>(std::make_unique<StoreLibrary>(std::move(store)));
}

}  // namespace qy::app::model
