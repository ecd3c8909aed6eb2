// Tabs coming and going: opening files and library items, reusing the tab
// that already shows a library item, saving a tab to its file, and closing
// with the active-tab rules.

#include "app/model/tabs.hpp"

#include "app/model/app_actions.hpp"
#include "app/model/app_model.hpp"

#include "app/model/background.hpp"
#include "app/model/spawn_job.hpp"

#include "core/basics/log.hpp"
#include "core/export/filenames.hpp"
#include "core/export/formats.hpp"
#include "core/export/open.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>

namespace qy::app::model {
namespace {

constexpr std::string_view k_target = "quillotype::app";

// The text after the file name's last dot, lower-cased; none for names
// without a dot or that only start with one.
std::string extension_of(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// The error's text without the phrases that name `path` again ("opening
// /a/b.png"), for a message that names the file itself.
std::string without_path(const Error& error, const std::string& path) {
    std::string out;
    for (const std::string& phrase : error.contexts()) {
        if (phrase.find(path) != std::string::npos) continue;
        out += phrase;
        out += ": ";
    }
    return out + error.message();
}

}  // namespace

const std::optional<std::string>& library_identity(const Item& item) {
    return std::visit(
        [](const auto& d) -> const std::optional<std::string>& { return d.library_id; }, item);
}

TabId tab_of(const Item& item) {
    return std::visit([](const auto& d) { return d.tab; }, item);
}

// [SECTION] Lookups

EditorDoc* Tabs::active_image() {
    if (active >= items.size()) return nullptr;
    return std::get_if<EditorDoc>(&items[active]);
}

VideoDoc* Tabs::active_video() {
    if (active >= items.size()) return nullptr;
    return std::get_if<VideoDoc>(&items[active]);
}

std::optional<std::size_t> Tabs::index_of(TabId tab) const {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (tab_of(items[i]) == tab) return i;
    return std::nullopt;
}

Item* Tabs::find(TabId tab) {
    const auto i = index_of(tab);
    return i ? &items[*i] : nullptr;
}

EditorDoc* Tabs::find_image(TabId tab) {
    Item* item = find(tab);
    return item ? std::get_if<EditorDoc>(item) : nullptr;
}

bool Tabs::would_lose_work(const Item& item) const {
    const auto* image = std::get_if<EditorDoc>(&item);
    return image && (image->file_dirty() || (!image->path && !image->library_id));
}

// [SECTION] Opening

void Tabs::open_item(Item item) {
    if (const auto& id = library_identity(item)) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (library_identity(items[i]) == id) {
                active = i;
                m_app.show_library = false;
                return;
            }
    }
    items.insert(items.begin(), std::move(item));
    active = 0;
    m_app.show_library = false;
}

void Tabs::open_path(const std::string& path) {
    const std::string ext = extension_of(path);
    if (ext == "mp4" || ext == "mov") {
        VideoDoc video = VideoDoc::opening_of(path, std::nullopt);
        read_video(video);
        open_item(std::move(video));
        m_app.settings.push_recent(path);
        return;
    }
    auto doc = core::export_::open_document(path);
    if (!doc) {
        m_app.toast("Could not open " + path + ": " + without_path(doc.error(), path));
        return;
    }
    EditorDoc image(std::move(*doc));
    image.path = path;
    open_item(std::move(image));
    m_app.settings.push_recent(path);
}

namespace {

// A library item resolved to its file, with the project read when it is an
// image. Reading is the slow part (a 4K project is tens of megabytes of
// PNG), so start-up reads only the tab it shows before the first frame.
struct LibraryRead {
    std::string id;
    std::filesystem::path path;
    bool image = false;
    std::string display_name;
    std::optional<Result<core::Document>> document;
};

std::optional<LibraryRead> resolve_library_item(const LibraryPort& library, const std::string& id) {
    const auto entry = library.get(id);
    if (!entry) return std::nullopt;
    auto path = confined_path(library.root(), entry->file);
    if (!path) {
        log::error(k_target, "open {}: {}", entry->file, path.error().to_string());
        return std::nullopt;
    }
    return LibraryRead{id, std::move(*path), entry->kind == ItemKind::Image, entry->display_name,
                       std::nullopt};
}

std::optional<Item> library_item(LibraryRead& read) {
    if (!read.image) {
        // Its reader is opened on a worker once the tab is placed.
        VideoDoc video = VideoDoc::opening_of(read.path, read.id);
        video.name = read.display_name;
        return Item{std::move(video)};
    }
    if (!read.document) read.document = core::export_::open_document(read.path);
    if (!*read.document) {
        log::error(k_target, "open {}: {}", read.path.string(), read.document->error().to_string());
        return std::nullopt;
    }
    EditorDoc image(std::move(**read.document));
    image.library_id = read.id;
    return Item{std::move(image)};
}

}  // namespace

void Tabs::open_library_item(const std::string& id, Show show) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (library_identity(items[i]) == id) {
            if (show == Show::Now) {
                active = i;
                m_app.show_library = false;
            }
            return;
        }
    if (!m_app.library) return;
    auto read = resolve_library_item(*m_app.library, id);
    if (!read) return;
    auto item = library_item(*read);
    if (!item) return;
    if (const auto* video = std::get_if<VideoDoc>(&*item)) read_video(*video);
    if (show == Show::Now) {
        items.insert(items.begin(), std::move(*item));
        active = 0;
        m_app.show_library = false;
    } else {
        items.push_back(std::move(*item));
    }
}

void Tabs::open_library_item_later(const std::string& id) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (library_identity(items[i]) == id) {
            active = i;
            m_app.show_library = false;
            return;
        }
    if (!m_app.library) return;
    auto read = resolve_library_item(*m_app.library, id);
    if (!read) return;
    if (!read->image) {
        open_library_item(id, Show::Now);
        return;
    }
    // The logic step starts the read at once: the placeholder is shown.
    items.insert(items.begin(), PendingDoc{read->id, read->path.string(), read->display_name});
    active = 0;
    m_app.show_library = false;
}

void Tabs::open_library_items(const std::vector<std::string>& ids) {
    if (!m_app.library) return;
    // The tab the first frame shows is read now; every other image waits
    // as a placeholder, so the window appears before their projects load.
    const std::size_t shown = items.empty() ? active : items.size();
    for (const auto& id : ids) {
        const bool open = std::any_of(items.begin(), items.end(), [&](const Item& item) {
            return library_identity(item) == id;
        });
        if (open) continue;
        auto read = resolve_library_item(*m_app.library, id);
        if (!read) {
            ++m_unopened;
            continue;
        }
        if (read->image && items.size() != shown) {
            items.push_back(PendingDoc{read->id, read->path.string(), read->display_name});
            continue;
        }
        if (auto item = library_item(*read)) {
            if (const auto* video = std::get_if<VideoDoc>(&*item)) read_video(*video);
            items.push_back(std::move(*item));
        } else
            ++m_unopened;
    }
    report_unopened();
}

void Tabs::report_unopened() {
    if (m_unopened == 0 || std::any_of(items.begin(), items.end(), [](const Item& item) {
            return std::holds_alternative<PendingDoc>(item);
        }))
        return;
    m_app.toast(m_unopened == 1
                    ? "1 library item could not be opened"
                    : std::to_string(m_unopened) + " library items could not be opened");
    m_unopened = 0;
}

void Tabs::read_when_due() {
    const bool shown_pending =
        active < items.size() && std::holds_alternative<PendingDoc>(items[active]);
    if (first_frame_drawn || shown_pending) read_pending();
}

void Tabs::read_pending() {
    std::vector<std::pair<TabId, std::string>> reads;
    for (auto& item : items)
        if (auto* pending = std::get_if<PendingDoc>(&item); pending && !pending->reading) {
            pending->reading = true;
            reads.emplace_back(pending->tab, pending->path);
        }
    if (reads.empty()) return;
    // The shown tab comes first, so activating a placeholder gets it soon.
    if (const auto* shown =
            active < items.size() ? std::get_if<PendingDoc>(&items[active]) : nullptr)
        std::stable_partition(reads.begin(), reads.end(),
                              [&](const auto& r) { return r.first == shown->tab; });
    auto sender = m_app.job_sender();
    auto work = [sender, reads = std::move(reads)] {
        run_in_background(background_threads(), [&] {
            tbb::parallel_for(
                std::size_t{0}, reads.size(),
                [&](std::size_t i) {
                    sender.send(job::TabRead{reads[i].first, reads[i].second,
                                             core::export_::open_document(reads[i].second)});
                },
                tbb::simple_partitioner());
        });
    };
    if (!spawn_job("read tabs", std::move(work))) {
        // No thread now: the placeholders are tried again next frame.
        for (auto& item : items)
            if (auto* pending = std::get_if<PendingDoc>(&item)) pending->reading = false;
    }
}

void Tabs::tab_read(job::TabRead read) {
    const auto i = index_of(read.tab);
    auto* pending = i ? std::get_if<PendingDoc>(&items[*i]) : nullptr;
    if (!pending) return;  // the tab was closed meanwhile: nothing to do
    if (!read.document) {
        // As for a library image that cannot be reopened: logged, and the
        // tab goes (it held no edits).
        log::error(k_target, "open {}: {}", read.path, read.document.error().to_string());
        close_item(*i);
        ++m_unopened;
        report_unopened();
        return;
    }
    EditorDoc image(std::move(*read.document));
    image.tab = pending->tab;
    image.library_id = pending->library_id;
    items[*i] = std::move(image);
    report_unopened();
}

void Tabs::read_video(const VideoDoc& doc) {
    auto work = [sender = m_app.job_sender(), tab = doc.tab, path = doc.path] {
        job::VideoOpened done{tab};
        if (auto reader = video_tab::VideoReader::open(path))
            done.reader = std::make_shared<video_tab::VideoReader>(std::move(*reader));
        else
            done.reader = std::move(reader).error();
        sender.send(std::move(done));
    };
    // No thread: opened here, which refuses what could block.
    if (!spawn_job("open video", work)) work();
}

void Tabs::video_opened(job::VideoOpened opened) {
    Item* item = find(opened.tab);
    auto* doc = item ? std::get_if<VideoDoc>(item) : nullptr;
    if (!doc || !doc->opening) return;  // closed meanwhile: the reader goes with the job
    if (opened.reader)
        doc->opened(std::move(**opened.reader));
    else
        doc->opened(Failure{std::move(opened.reader).error()});
}

// [SECTION] Closing

void Tabs::close_item(std::size_t index) {
    if (index >= items.size()) return;
    if (auto* image = std::get_if<EditorDoc>(&items[index])) {
        closed.push_back(image->tab);
        m_app.autosave.write_back(*image, Autosave::When::Closing);
    } else if (auto* video = std::get_if<VideoDoc>(&items[index])) {
        closed.push_back(video->tab);
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    const std::size_t n = items.size();
    if (active >= n)
        active = n == 0 ? 0 : n - 1;
    else if (index < active)
        --active;
}

void Tabs::request_close(std::size_t index) {
    if (index >= items.size()) return;
    if (m_app.settings.check_unsaved_on_quit && would_lose_work(items[index])) {
        const auto& image = std::get<EditorDoc>(items[index]);
        m_app.dialog = dialog::CloseUnsaved{image.tab, image.title(), false};
        return;
    }
    close_item(index);
}

void Tabs::request_close_all() {
    while (!items.empty()) {
        if (m_app.settings.check_unsaved_on_quit && would_lose_work(items[0])) {
            const auto& image = std::get<EditorDoc>(items[0]);
            m_app.dialog = dialog::CloseUnsaved{image.tab, image.title(), true};
            return;
        }
        close_item(0);
    }
}

void Tabs::save_and_close(TabId tab, bool then_all) {
    const auto index = index_of(tab);
    if (!index || !std::holds_alternative<EditorDoc>(items[*index])) return;
    auto& image = std::get<EditorDoc>(items[*index]);
    image.commit_text_edit();
    m_close_after_save = CloseAfterSave{tab, then_all};
    if (image.path) {
        write_to_file(tab, *image.path);
        return;
    }
    // Kept nowhere yet: Save As, with this tab shown while the file is chosen.
    active = *index;
    m_app.show_library = false;
    save_active(Ask::Always);
    if (!m_app.files.waiting()) m_close_after_save.reset();  // no dialog could open
}

void Tabs::discard_and_close(TabId tab, bool then_all) {
    if (const auto index = index_of(tab)) close_item(*index);
    if (then_all) request_close_all();
}

std::optional<std::string> Tabs::add_capture(core::Document document, Show show) {
    std::optional<std::string> id;
    if (m_app.library) {
        if (auto added = m_app.library->add_document(document))
            id = std::move(*added);
        else
            log::error("quillotype::app_actions", "library: {}", added.error().to_string());
    }
    EditorDoc image(std::move(document));
    image.library_id = id;
    if (show == Show::Now) {
        open_item(std::move(image));
    } else {
        items.push_back(std::move(image));
    }
    return id;
}

void Tabs::close_library_items(const std::vector<std::string>& ids) {
    // Highest index first so the earlier indices stay valid.
    for (std::size_t i = items.size(); i-- > 0;) {
        const auto& id = library_identity(items[i]);
        if (!id || std::find(ids.begin(), ids.end(), *id) == ids.end()) continue;
        // An item that stays in the library (trashed, say) keeps the edits
        // not yet autosaved: a later Restore brings back the newest picture.
        if (auto* image = std::get_if<EditorDoc>(&items[i])) {
            closed.push_back(image->tab);
            if (m_app.library && m_app.library->get(*id)) m_app.autosave.write_back(*image, Autosave::When::Closing);
        }
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    active = items.empty() ? 0 : std::min(active, items.size() - 1);
}

// [SECTION] Saving

void Tabs::save_active(Ask ask) {
    if (active >= items.size()) return;
    EditorDoc* image = active_image();
    if (!image) {
        // The video's view opens its save dialog on its next frame.
        if (VideoDoc* video = active_video(); video && video->decoder) video->save_requested = true;
        return;
    }
    image->commit_text_edit();
    if (ask == Ask::IfNew && image->path) {
        write_to_file(image->tab, *image->path);
        return;
    }
    const shell::Settings& settings = m_app.settings;
    FileDialogs::SaveRequest r;
    r.file_name = core::export_::expand_pattern(settings.file_pattern, &image->document,
                                                settings.capture_counter) +
                  ".png";
    r.folder = settings.default_save_folder;
    r.filters = {{"PNG", {"png"}},          {"Quillotype Project (editable)", {"qyproj"}},
                 {"JPEG", {"jpg", "jpeg"}}, {"GIF", {"gif"}},
                 {"PDF", {"pdf"}},          {"TIFF", {"tiff"}},
                 {"WebP", {"webp"}},        {"BMP", {"bmp"}}};
    (void)m_app.files.ask_save(file_request::SaveItem{image->tab}, r);
}

void Tabs::write_to_file(TabId tab, std::string path) {
    EditorDoc* image = find_image(tab);
    if (!image) return;
    const auto tx = m_app.job_sender();
    const job::ItemSaved failed{tab, path, image->document.revision()};
    spawn_job("save", tx, failed,
              [doc = image->document.clone(), tab, path = std::move(path),
               options = encode_options(m_app.settings.jpeg_quality), tx]() mutable {
                  job::ItemSaved saved{tab, path, doc.revision()};
                  saved.result = core::export_::save_document(doc, path, options);
                  (void)tx.send(std::move(saved));
              });
}

void Tabs::item_saved(job::ItemSaved saved) {
    // A save asked for by the close question closes its tab once written;
    // a failed one keeps it.
    std::optional<CloseAfterSave> close;
    if (m_close_after_save && m_close_after_save->tab == saved.tab)
        close = std::exchange(m_close_after_save, std::nullopt);
    if (!saved.result) {
        m_app.toast("Save failed: " + saved.result.error().to_string());
        return;
    }
    if (EditorDoc* image = find_image(saved.tab)) {
        image->path = saved.path;
        image->document.set_saved_revision(saved.revision);
    }
    m_app.settings.push_recent(saved.path);
    m_app.toast("Saved " + saved.path);
    if (close) discard_and_close(close->tab, close->then_all);
}

}  // namespace qy::app::model
