#pragma once
// What the model keeps about writing library images back to their project
// files: the items being written, the edits of closed tabs waiting behind
// a write and the timer. The rules that use it (flush a tab, a write
// finished, a tab closes, the exit save) are the model's, in autosave.cpp.

#include "core/model/document.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qy::app::model {

class AutosaveBook {
public:
    // Library item ids whose write is running; an id is in it at most once,
    // so two writers never work on one project file.
    std::vector<std::string> autosaving;
    // GUI time the timer fires at while a library tab is unsaved.
    std::optional<double> autosave_due;

    bool writing(const std::string& id) const {
        return std::find(autosaving.begin(), autosaving.end(), id) != autosaving.end();
    }

protected:
    // A closed tab's edits that arrived while the item's previous write was
    // running: written once that write reports, so no edit is dropped.
    struct Waiting {
        std::string id;
        core::Document doc;
    };
    // The newest edits of `id` wait behind its running write (older ones
    // waiting are replaced: these contain them).
    void wait_behind(std::string id, core::Document doc) {
        std::erase_if(m_waiting, [&](const Waiting& w) { return w.id == id; });
        m_waiting.push_back(Waiting{std::move(id), std::move(doc)});
    }
    // The edits that waited behind the write of `id`, if any.
    std::optional<core::Document> take_waiting(const std::string& id) {
        const auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                                     [&](const Waiting& w) { return w.id == id; });
        if (it == m_waiting.end()) return std::nullopt;
        core::Document doc = std::move(it->doc);
        m_waiting.erase(it);
        return doc;
    }
    std::vector<Waiting> take_all_waiting() { return std::exchange(m_waiting, {}); }

private:
    std::vector<Waiting> m_waiting;
};

}  // namespace qy::app::model
