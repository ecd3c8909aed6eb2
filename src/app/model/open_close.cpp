// Tabs coming and going: opening files and library items, reusing the tab
// that already shows a library item, and closing with the active-tab rules.

#include "app/model/app_model.hpp"

#include "app/model/background.hpp"

#include "core/export/open.hpp"
#include "core/basics/log.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <system_error>
#include <thread>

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

void AppModel::open_item(Item item) {
    if (const auto& id = library_identity(item)) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (library_identity(items[i]) == id) {
                active = i;
                show_library = false;
                return;
            }
    }
    items.insert(items.begin(), std::move(item));
    active = 0;
    show_library = false;
}

void AppModel::open_path(const std::string& path) {
    const std::string ext = extension_of(path);
    if (ext == "mp4" || ext == "mov") {
        VideoDoc video = VideoDoc::opening_of(path, std::nullopt);
        read_video(video);
        open_item(std::move(video));
        settings.push_recent(path);
        return;
    }
    auto doc = core::export_::open_document(path);
    if (!doc) {
        toast("Could not open " + path + ": " + without_path(doc.error(), path));
        return;
    }
    EditorDoc image(std::move(*doc));
    image.path = path;
    open_item(std::move(image));
    settings.push_recent(path);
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

std::optional<LibraryRead> resolve_library_item(const LibraryPort& library,
                                                const std::string& id) {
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

void AppModel::open_library_item(const std::string& id, bool activate) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (library_identity(items[i]) == id) {
            if (activate) {
                active = i;
                show_library = false;
            }
            return;
        }
    if (!library) return;
    auto read = resolve_library_item(*library, id);
    if (!read) return;
    auto item = library_item(*read);
    if (!item) return;
    if (const auto* video = std::get_if<VideoDoc>(&*item)) read_video(*video);
    if (activate) {
        items.insert(items.begin(), std::move(*item));
        active = 0;
        show_library = false;
    } else {
        items.push_back(std::move(*item));
    }
}

void AppModel::open_library_items(const std::vector<std::string>& ids) {
    if (!library) return;
    // The tab the first frame shows is read now; every other image waits
    // as a placeholder, so the window appears before their projects load.
    const std::size_t shown = items.empty() ? active : items.size();
    for (const auto& id : ids) {
        const bool open = std::any_of(items.begin(), items.end(),
                                      [&](const Item& item) { return library_identity(item) == id; });
        if (open) continue;
        auto read = resolve_library_item(*library, id);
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

void AppModel::report_unopened() {
    if (m_unopened == 0 || std::any_of(items.begin(), items.end(), [](const Item& item) {
            return std::holds_alternative<PendingDoc>(item);
        }))
        return;
    toast(m_unopened == 1 ? "1 library item could not be opened"
                          : std::to_string(m_unopened) + " library items could not be opened");
    m_unopened = 0;
}

void AppModel::read_pending_tabs() {
    std::vector<std::pair<TabId, std::string>> reads;
    for (auto& item : items)
        if (auto* pending = std::get_if<PendingDoc>(&item); pending && !pending->reading) {
            pending->reading = true;
            reads.emplace_back(pending->tab, pending->path);
        }
    if (reads.empty()) return;
    // The shown tab comes first, so activating a placeholder gets it soon.
    if (const auto* shown = active < items.size() ? std::get_if<PendingDoc>(&items[active]) : nullptr)
        std::stable_partition(reads.begin(), reads.end(),
                              [&](const auto& r) { return r.first == shown->tab; });
    auto sender = m_jobs.sender();
    auto work = [sender, reads = std::move(reads)] {
        run_in_background(background_threads(), [&] {
            tbb::parallel_for(std::size_t{0}, reads.size(), [&](std::size_t i) {
                job::TabRead done{reads[i].first, reads[i].second, std::nullopt, {}};
                if (auto doc = core::export_::open_document(reads[i].second))
                    done.document = std::move(*doc);
                else
                    done.error = doc.error().to_string();
                sender.send(std::move(done));
            }, tbb::simple_partitioner());
        });
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread now: the placeholders are tried again next frame.
        for (auto& item : items)
            if (auto* pending = std::get_if<PendingDoc>(&item)) pending->reading = false;
    }
}

void AppModel::tab_read(job::TabRead read) {
    const auto i = tab_index(read.tab);
    auto* pending = i ? std::get_if<PendingDoc>(&items[*i]) : nullptr;
    if (!pending) return;  // the tab was closed meanwhile: nothing to do
    if (!read.document) {
        // As for a library image that cannot be reopened: logged, and the
        // tab goes (it held no edits).
        log::error(k_target, "open {}: {}", read.path, read.error);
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

void AppModel::read_video(const VideoDoc& doc) {
    auto work = [sender = m_jobs.sender(), tab = doc.tab, path = doc.path] {
        job::VideoOpened done{tab, nullptr, std::nullopt};
        if (auto reader = video::VideoReader::open(path))
            done.reader = std::make_shared<video::VideoReader>(std::move(*reader));
        else
            done.error = std::move(reader).error();
        sender.send(std::move(done));
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        // No thread: opened here, which refuses what could block.
        work();
    }
}

void AppModel::video_opened(job::VideoOpened opened) {
    Item* item = find_tab(opened.tab);
    auto* doc = item ? std::get_if<VideoDoc>(item) : nullptr;
    if (!doc || !doc->opening) return;  // closed meanwhile: the reader goes with the job
    if (opened.reader)
        doc->opened(std::move(*opened.reader));
    else
        doc->opened(Failure{std::move(*opened.error)});
}

void AppModel::close_item(std::size_t index) {
    if (index >= items.size()) return;
    if (auto* image = std::get_if<EditorDoc>(&items[index])) {
        closed_tabs.push_back(image->tab);
        write_back(*image, true);
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    const std::size_t n = items.size();
    if (active >= n)
        active = n == 0 ? 0 : n - 1;
    else if (index < active)
        --active;
}

bool AppModel::would_lose_work(const Item& item) const {
    const auto* image = std::get_if<EditorDoc>(&item);
    return image && (image->file_dirty() || (!image->path && !image->library_id));
}

void AppModel::request_close(std::size_t index) {
    if (index >= items.size()) return;
    if (settings.check_unsaved_on_quit && would_lose_work(items[index])) {
        const auto& image = std::get<EditorDoc>(items[index]);
        dialog = dialog::CloseUnsaved{image.tab, image.title(), false};
        return;
    }
    close_item(index);
}

void AppModel::request_close_all() {
    while (!items.empty()) {
        if (settings.check_unsaved_on_quit && would_lose_work(items[0])) {
            const auto& image = std::get<EditorDoc>(items[0]);
            dialog = dialog::CloseUnsaved{image.tab, image.title(), true};
            return;
        }
        close_item(0);
    }
}

void AppModel::save_and_close(TabId tab, bool then_all) {
    const auto index = tab_index(tab);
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
    show_library = false;
    save_active(true);
    if (!m_file_request) m_close_after_save.reset();  // no dialog could open
}

void AppModel::discard_and_close(TabId tab, bool then_all) {
    if (const auto index = tab_index(tab)) close_item(*index);
    if (then_all) request_close_all();
}

std::optional<std::string> AppModel::add_capture(core::Document document, bool activate) {
    std::optional<std::string> id;
    if (library) {
        if (auto added = library->add_document(document))
            id = std::move(*added);
        else
            log::error("quillotype::app_actions", "library: {}", added.error().to_string());
    }
    EditorDoc image(std::move(document));
    image.library_id = id;
    if (activate) {
        open_item(std::move(image));
    } else {
        items.push_back(std::move(image));
    }
    return id;
}

}  // namespace qy::app::model
