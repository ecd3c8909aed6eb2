#pragma once
// The open items of the main window (its tabs) and the active one: opening
// files and library items, reading placeholders and videos on workers,
// saving a tab to its file, and closing with the active-tab rules and the
// Unsaved Changes question. GUI thread; workers answer through the jobs.

#include "app/model/item.hpp"
#include "app/model/job.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::model {

class AppModel;

class Tabs {
public:
    explicit Tabs(AppModel& app) : m_app(app) {}

    // [SECTION] State (the names the rest of the program reads)
    std::vector<Item> items;
    std::size_t active = 0;
    // Image and video tabs closed since the window last looked (it drops
    // what it keeps for them).
    std::vector<TabId> closed;
    // Placeholder tabs wait for this before they are read.
    bool first_frame_drawn = false;

    // [SECTION] Lookups
    EditorDoc* active_image();
    VideoDoc* active_video();
    // The one lookup of a tab by its identity: where it is now, or nothing
    // once it was closed.
    std::optional<std::size_t> index_of(TabId tab) const;
    Item* find(TabId tab);
    // The tab when it is an image (not a video or a placeholder).
    EditorDoc* find_image(TabId tab);
    // Closing this tab would lose work.
    bool would_lose_work(const Item& item) const;

    // [SECTION] Opening
    // Whether a tab opened (or found already open) becomes the active one.
    enum class Show : std::uint8_t { Behind, Now };
    void open_item(Item item);
    void open_path(const std::string& path);
    void open_library_item(const std::string& id, Show show);
    // Opens the item as the active tab (Open Library Item); an image's
    // project is read on a worker behind a placeholder tab.
    void open_library_item_later(const std::string& id);
    // Opens these library items as tabs at the end, in this order, as
    // open_library_item does without activation; only the tab shown first
    // (index `active` when no tab was open) is read now, the other images
    // are placeholders read by read_pending.
    void open_library_items(const std::vector<std::string>& ids);
    // Stores a new document in the library (when there is one) and opens
    // it, as the shown tab or behind it; returns its library id.
    std::optional<std::string> add_capture(core::Document document, Show show);
    // Placeholder tabs are read once the first frame is drawn, or at once
    // when one is the active tab.
    void read_when_due();
    // Starts one worker reading every placeholder tab not yet being read.
    void read_pending();
    // A placeholder's project arrived: the tab becomes the image, or goes
    // (with the error logged) when the read failed.
    void tab_read(job::TabRead read);
    // Opens the reader of a video tab made by VideoDoc::opening_of on a
    // worker (a file may be slow, huge or no file at all); video_opened
    // hands the result to the tab, if it is still open.
    void read_video(const VideoDoc& doc);
    void video_opened(job::VideoOpened opened);

    // [SECTION] Saving
    // Save (asks where only for a tab without a file) and Save As (always
    // asks) of the active tab; the file is written off the GUI thread and
    // reported by a job.
    enum class Ask : std::uint8_t { IfNew, Always };
    void save_active(Ask ask);
    void write_to_file(TabId tab, std::string path);
    void item_saved(job::ItemSaved saved);
    // The Save As that a close question asked for was cancelled: the tab
    // stays open.
    void save_cancelled() { m_close_after_save.reset(); }
    // A video tab's save dialog ("Save as MP4…", Save, Save As) and the
    // Create GIF window's "Export GIF…"; the chosen file starts the worker
    // (video_saves.cpp).
    void ask_video_save(TabId tab);
    void ask_gif_export(TabId tab);
    void save_video_to(TabId tab, const std::string& path);
    void export_gif_to(TabId tab, const std::string& path);

    // [SECTION] Closing
    void close_item(std::size_t index);
    // Close and Close All as the user asks them: a tab whose edits would be
    // lost (a file with unsaved changes, a picture kept nowhere) is only
    // closed after the Unsaved Changes question; library tabs close as
    // close_item does.
    void request_close(std::size_t index);
    void request_close_all();
    // The question's answers: save the tab (to its file, else through Save
    // As) and close it once written; or close it as it is.
    void save_and_close(TabId tab, bool then_all);
    void discard_and_close(TabId tab, bool then_all);
    // Drops the tabs of these library items without saving them.
    void close_library_items(const std::vector<std::string>& ids);

private:
    // Library items the start could not open, told once in one toast when
    // the last tab has been read.
    void report_unopened();

    AppModel& m_app;
    // The tab to close once its save reports, and whether a Close All goes
    // on after it.
    struct CloseAfterSave {
        TabId tab;
        bool then_all = false;
    };
    std::optional<CloseAfterSave> m_close_after_save;
    std::size_t m_unopened = 0;
};

}  // namespace qy::app::model
