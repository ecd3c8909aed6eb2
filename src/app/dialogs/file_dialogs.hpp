#pragma once
// The desktop's open- and save-file dialogs: the portal's file chooser where
// a portal runs, else zenity, else the program's own dialog. The outside
// ones run on threads of their own so the frame keeps drawing while they
// are open.

#include "app/model/services.hpp"

#include <atomic>
#include <mutex>
#include <variant>

namespace qy::app::dialogs {

using model::FileDialogs;

class ZenityDialogs final : public FileDialogs {
public:
    // None when zenity is not on PATH.
    static std::shared_ptr<ZenityDialogs> create(std::function<void()> wake);
    ~ZenityDialogs() override;  // a dialog still open then wakes nobody

    void open(const OpenRequest& request) override;
    void save(const SaveRequest& request) override;
    void choose_folder(const FolderRequest& request) override;
    std::optional<std::vector<std::string>> poll() override;
    bool busy() const override;

    // The argument vectors for requests (without the program path).
    static std::vector<std::string> arguments(const OpenRequest& request);
    static std::vector<std::string> arguments(const SaveRequest& request);
    static std::vector<std::string> arguments(const FolderRequest& request);
    // The chosen paths in zenity's answer.
    static std::vector<std::string> parse_answer(std::string_view answer);

private:
    void run(std::vector<std::string> args);

    struct Shared {
        mutable std::mutex mutex;
        std::optional<std::vector<std::string>> answer;
        bool running = false;
        std::function<void()> wake;
    };
    std::string m_program;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// The portal's FileChooser on the session bus. A request the portal cannot
// serve (no file-chooser back end) goes to `fallback`, and so do all later
// ones.
class PortalDialogs final : public FileDialogs {
public:
    PortalDialogs(std::function<void()> wake, std::shared_ptr<FileDialogs> fallback);
    ~PortalDialogs() override;  // an open dialog is closed

    void open(const OpenRequest& request) override;
    void save(const SaveRequest& request) override;
    void choose_folder(const FolderRequest& request) override;
    std::optional<std::vector<std::string>> poll() override;
    bool busy() const override;
    bool draw(frame::Context& context) override;

private:
    using Request = std::variant<OpenRequest, SaveRequest, FolderRequest>;
    void run(Request request);

    struct Shared {
        mutable std::mutex mutex;
        std::optional<std::vector<std::string>> answer;
        std::optional<Request> retry;  // for the fallback, on the GUI thread
        bool running = false;
        bool broken = false;
        std::atomic<bool> cancel{false};
        std::function<void()> wake;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::shared_ptr<FileDialogs> m_fallback;
};

// The path a portal's save answer writes to: the answered path under the
// format of the filter named `chosen_filter` (saved_name; the request's
// proposed filter counts as not picked), unchanged when no filter of the
// request has that name.
std::string saved_path(const std::string& path, const FileDialogs::SaveRequest& request,
                       std::string_view chosen_filter);

// The dialogs for this desktop: the portal, zenity or the built-in one.
std::shared_ptr<FileDialogs> desktop_file_dialogs(std::function<void()> wake);

}  // namespace qy::app::dialogs
