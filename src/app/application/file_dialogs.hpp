#pragma once
// The desktop's open- and save-file dialogs through zenity, run on its own thread so
// the frame keeps drawing while the dialog is open.

#include "app/application/services.hpp"

#include <atomic>
#include <mutex>

namespace qy::app::application {

class ZenityDialogs final : public FileDialogs {
public:
    // None when zenity is not on PATH.
    static std::shared_ptr<ZenityDialogs> create(std::function<void()> wake);
    ~ZenityDialogs() override;  // a dialog still open then wakes nobody

    void open(const OpenRequest& request) override;
    void save(const SaveRequest& request) override;
    std::optional<std::vector<std::string>> poll() override;
    bool busy() const override;

    // The argument vectors for requests (without the program path).
    static std::vector<std::string> arguments(const OpenRequest& request);
    static std::vector<std::string> arguments(const SaveRequest& request);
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

}  // namespace qy::app::application
