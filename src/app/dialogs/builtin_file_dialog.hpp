#pragma once
// The file dialog drawn by the program itself, for desktops with neither a
// portal nor zenity: a modal window in the main window with the folder's
// listing, a path field, the request's filters and an overwrite question;
// in its folder mode, a listing of folders to choose one.

#include "app/model/services.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::dialogs {

using model::FileDialogs;

class BuiltinFileDialog final : public FileDialogs {
public:
    // `start` is the folder shown when a request names none (default: home);
    // `wake` asks the window for a frame when a request arrives.
    explicit BuiltinFileDialog(std::optional<std::filesystem::path> start = std::nullopt,
                               std::function<void()> wake = {});

    void open(const OpenRequest& request) override;
    void save(const SaveRequest& request) override;
    // Lists only folders; Choose answers the selected or shown folder.
    void choose_folder(const FolderRequest& request) override;
    std::optional<std::vector<std::string>> poll() override;
    bool busy() const override { return m_request.has_value(); }
    bool draw(frame::Context& context) override;

    // One row of the listing: folders first, then the files the filter
    // lets through, each group by name; hidden entries are left out.
    struct Entry {
        std::string name;
        bool folder = false;
    };
    static std::vector<Entry> list(const std::filesystem::path& folder,
                                   const std::vector<std::string>& extensions);

private:
    struct Request {
        bool save = false;
        bool folder = false;
        bool multiple = false;
        std::string title;
        std::vector<Filter> filters;  // the open request's one filter too
    };
    void show(const std::filesystem::path& folder);
    void finish(std::vector<std::string> paths);
    // The typed text as a path, relative ones under the shown folder.
    std::filesystem::path typed_path() const;
    void accept();

    std::optional<Request> m_request;
    std::optional<std::vector<std::string>> m_answer;
    std::filesystem::path m_home;
    std::filesystem::path m_folder;
    std::vector<Entry> m_entries;
    std::vector<std::string> m_chosen;  // names picked in the listing (open)
    std::string m_field;
    std::size_t m_filter = 0;
    bool m_filter_chosen = false;  // picked in this dialog, not just proposed
    std::optional<std::filesystem::path> m_replace;  // asking before overwriting this
    std::string m_error;
    bool m_focus_field = false;
    int m_settling = 0;  // frames to draw at once while the dialog appears
    std::function<void()> m_wake;
};

// The filter a file name belongs to: the first whose extensions hold the
// name's (in any case); none when no filter does.
std::optional<std::size_t> filter_of_name(std::string_view name,
                                          const std::vector<FileDialogs::Filter>& filters);
// The name (or path) a save under filter `chosen` writes to, as Export's
// path_for_format does: kept when its extension is one of the filter's, the
// extension replaced when it is another filter's, the filter's first
// extension appended when it names none. An empty name stays empty.
std::string name_for_filter(std::string_view name, const std::vector<FileDialogs::Filter>& filters,
                            std::size_t chosen);
// The name a save writes to when the dialog shows filter `shown`: a filter
// the user picked decides (name_for_filter); the proposed one gives way to a
// typed extension of another filter, so typing "shot.qyproj" saves a project.
std::string saved_name(std::string_view name, const std::vector<FileDialogs::Filter>& filters,
                       std::size_t shown, bool picked);

}  // namespace qy::app::dialogs
