// Writing library captures back to their project files and thumbnails: in
// the background while they are edited, and on this thread at exit.

#include "app/model/autosave.hpp"

#include "app/model/app_model.hpp"

#include "app/model/background.hpp"
#include "app/model/spawn_job.hpp"

#include "core/basics/log.hpp"
#include "core/formats/project.hpp"
#include "core/library/folder.hpp"
#include "core/library/store.hpp"

#include <algorithm>

namespace qy::app::model {
namespace {

constexpr std::string_view k_target = "quillotype::app_actions";

struct WriteTargets {
    std::filesystem::path root, project;  // project: for messages
    std::string id, file;
};

// The item's files, or nothing when the item is gone or its index entry
// names a file outside the library.
std::optional<WriteTargets> targets(const LibraryPort& library, const std::string& id) {
    const auto entry = library.get(id);
    if (!entry) return std::nullopt;
    auto project = confined_path(library.root(), entry->file);
    if (!project) {
        log::error(k_target, "autosave {}: {}", id, project.error().to_string());
        return std::nullopt;
    }
    return WriteTargets{library.root(), std::move(*project), id, entry->file};
}

// The store's own writes: never through a link planted in the library.
Result<void> write_item(const core::Document& doc, const WriteTargets& t) {
    return core::library::write_item_files(t.root, t.id, t.file, doc);
}

// Removes the project file and thumbnail of an item no longer indexed,
// only when they carry the store's own names for its id.
void remove_orphan_files(const LibraryPort& library, const job::AutosaveDone& done) {
    namespace lib = core::library;
    if (!lib::is_valid_item_id(done.id)) return;
    if (lib::is_item_file(done.id, done.file)) lib::remove_file(library.root(), done.file);
    lib::remove_file(library.root(), lib::thumbnail_file(done.id));
    log::info(k_target, "autosave {}: the item was deleted meanwhile; its files are removed",
              done.id);
}

}  // namespace

// What a finished write leaves, read by the step or by the exit save alike:
// it is no longer in flight; a failed one leaves its tab unsaved (so it is
// written again) unless the tab moved on meanwhile, a written one gives the
// item its new time and size.
void Autosave::settle(const job::AutosaveDone& done) {
    std::erase(autosaving, done.id);
    if (done.result) {
        if (m_app.library) m_app.library->touch(done.id, done.width, done.height);
        return;
    }
    for (auto& item : m_app.tabs.items)
        if (auto* image = std::get_if<EditorDoc>(&item);
            image && image->library_id == done.id && image->saved_revision == done.revision)
            image->saved_revision = 0;
}

std::optional<double> Autosave::timer(Pointer pointer) {
    const bool dirty =
        std::any_of(m_app.tabs.items.begin(), m_app.tabs.items.end(), [](const Item& item) {
            const auto* image = std::get_if<EditorDoc>(&item);
            return image && image->library_dirty();
        });
    if (!dirty) {
        autosave_due.reset();
        return std::nullopt;
    }
    if (!autosave_due) {
        autosave_due = m_app.now() + k_autosave_delay;
        return 2.1;
    }
    // The save waits only while a pointer button is down (a drag).
    if (m_app.now() >= *autosave_due && pointer == Pointer::Free) {
        autosave_due.reset();
        for (std::size_t i = 0; i < m_app.tabs.items.size(); ++i) flush(i);
        return std::nullopt;
    }
    return 0.5;
}

void Autosave::flush(std::size_t index) {
    if (index >= m_app.tabs.items.size()) return;
    if (auto* image = std::get_if<EditorDoc>(&m_app.tabs.items[index])) write_back(*image, When::Idle);
}

void Autosave::write_back(EditorDoc& image, When when) {
    if (!m_app.library || !image.library_dirty()) return;
    const std::string id = *image.library_id;
    if (when == When::Idle) {
        // Its previous write is still running, or a gesture is under way:
        // the document stays dirty and a later flush writes it.
        if (writing(id) || image.text_edit || image.interaction) return;
    }
    image.saved_revision = image.document.revision();
    if (writing(id)) {
        // The newest edits wait behind the running write (older ones waiting
        // are replaced: these contain them).
        std::erase_if(m_waiting, [&](const Waiting& w) { return w.id == id; });
        m_waiting.push_back(Waiting{id, image.document.clone()});
    } else {
        start(id, image.document);
    }
}

bool Autosave::start(const std::string& id, const core::Document& doc) {
    auto t = targets(*m_app.library, id);
    if (!t) return false;
    autosaving.push_back(id);
    auto sender = m_app.job_sender();
    // The GUI thread only takes the stored state: the object list and
    // handles to the immutable pixels (no history, no pixel copy). Encoding
    // and writing run on the worker, behind the frames.
    job::AutosaveDone done{id, doc.base.width(), doc.base.height(), doc.revision(), t->file};
    job::AutosaveDone failed = done;
    done.result = ok();
    spawn_job("autosave", sender, std::move(failed),
              [sender, done = std::move(done), copy = core::Document::from_state(doc.state()),
               t = std::move(*t)]() mutable {
                  run_in_background(1, [&] {
                      done.result = write_item(copy, t);
                      if (!done.result)
                          log::error(k_target, "autosave {}: {}", t.project.string(),
                                     done.result.error().to_string());
                  });
                  sender.send(std::move(done));
              });
    return true;
}

void Autosave::finished(job::AutosaveDone done) {
    // A failed write: the timer retries, and the index keeps its old time.
    settle(done);
    if (m_app.library && !m_app.library->get(done.id)) {
        // The item was deleted while it was written: what the write put
        // back has no entry any more, and edits waiting behind it go too.
        remove_orphan_files(*m_app.library, done);
        std::erase_if(m_waiting, [&](const Waiting& w) { return w.id == done.id; });
        return;
    }
    if (!done.result)
        m_app.toast("Autosave failed: " + done.result.error().to_string());
    else if (m_app.library)
        (void)m_app.library->save();
    // The window loads the item's new thumbnail.
    if (done.result) m_app.refreshed_thumbs.push_back(done.id);
    // A closed tab whose edits waited for this write.
    const auto next = std::find_if(m_waiting.begin(), m_waiting.end(),
                                   [&](const Waiting& w) { return w.id == done.id; });
    if (next == m_waiting.end()) return;
    core::Document doc = std::move(next->doc);
    m_waiting.erase(next);
    if (m_app.library) start(done.id, doc);
}

void Autosave::save_library_items_now(double wait_seconds) {
    // Let running writes finish first, so two writers never share a file.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(wait_seconds));
    while (!autosaving.empty() && std::chrono::steady_clock::now() < deadline) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        for (auto& job : m_app.wait_for_jobs(std::max(left, 0.0)))
            if (auto* done = std::get_if<job::AutosaveDone>(&job)) settle(*done);
    }
    if (!m_app.library) return;
    auto write = [&](const std::string& id, const core::Document& doc) {
        if (writing(id)) {
            log::error(k_target, "exit save {}: an autosave of it is still being written", id);
            return false;
        }
        const auto t = targets(*m_app.library, id);
        if (!t) return false;
        if (auto saved = write_item(doc, *t); !saved) {
            log::error(k_target, "exit save {}: {}", t->project.string(),
                       saved.error().to_string());
            return false;
        }
        m_app.library->touch(id, doc.base.width(), doc.base.height());
        return true;
    };
    for (auto& waiting : std::exchange(m_waiting, {})) write(waiting.id, waiting.doc);
    for (auto& item : m_app.tabs.items) {
        auto* image = std::get_if<EditorDoc>(&item);
        if (!image || !image->library_dirty()) continue;
        if (write(*image->library_id, image->document))
            image->saved_revision = image->document.revision();
    }
}

}  // namespace qy::app::model
