#pragma once
// Writing library images back to their project files: in the background
// while they are edited (the timer, Show Library, a tab that closes) and on
// this thread at exit. It keeps the items being written, the edits of closed
// tabs waiting behind a write and the timer. GUI thread.

#include "app/model/item.hpp"
#include "app/model/job.hpp"
#include "core/model/document.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::model {

class AppModel;

inline constexpr double k_autosave_delay = 2.0;

class Autosave {
public:
    explicit Autosave(AppModel& app) : m_app(app) {}

    // Whether a pointer button is down: a gesture is under way, the save waits.
    enum class Pointer : std::uint8_t { Free, Held };
    // Seconds after which the timer wants to look again, if it is running.
    std::optional<double> timer(Pointer pointer);
    // Hands the tab's unsaved edits to a writer now, if it is a library image.
    void flush(std::size_t index);
    // The one rule for handing a library tab's unsaved edits to a writer:
    // from the timer and Show Library (`Idle`: nothing while the item is
    // being written or a gesture runs), or as the tab closes (`Closing`: its
    // edits wait behind a running write; a gesture is over).
    enum class When : std::uint8_t { Idle, Closing };
    void write_back(EditorDoc& image, When when);
    // A writer's answer.
    void finished(job::AutosaveDone done);
    // Writes every library image with unsaved changes now, on this thread
    // (the exit save). Waits for running autosaves of the same items first.
    void save_library_items_now(double wait_seconds);

    // [SECTION] State (the names the rest of the program reads)
    // Library item ids whose write is running; an id is in it at most once,
    // so two writers never work on one project file.
    std::vector<std::string> autosaving;
    // GUI time the timer fires at while a library tab is unsaved.
    std::optional<double> autosave_due;

    bool writing(const std::string& id) const {
        return std::find(autosaving.begin(), autosaving.end(), id) != autosaving.end();
    }

private:
    bool start(const std::string& id, const core::Document& doc);
    // What a finished write leaves, read by the step or by the exit save.
    void settle(const job::AutosaveDone& done);

    AppModel& m_app;
    // A closed tab's edits that arrived while the item's previous write was
    // running: written once that write reports, so no edit is dropped.
    struct Waiting {
        std::string id;
        core::Document doc;
    };
    std::vector<Waiting> m_waiting;
};

}  // namespace qy::app::model
