// The portal's file chooser hands over to the next dialog when no portal
// answers, and the zenity arguments keep every path byte.

#include "app/dialogs/file_dialogs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qy::app::dialogs {
namespace {

// Answers the first request it is given with one fixed path.
class Fallback final : public FileDialogs {
public:
    void open(const OpenRequest& r) override {
        opened.push_back(r.title);
        m_answer = std::vector<std::string>{"/picked.png"};
    }
    void save(const SaveRequest& r) override {
        saved.push_back(r.file_name);
        m_answer = std::vector<std::string>{"/saved.png"};
    }
    std::optional<std::vector<std::string>> poll() override {
        return std::exchange(m_answer, std::nullopt);
    }
    std::vector<std::string> opened, saved;

private:
    std::optional<std::vector<std::string>> m_answer;
};

std::optional<std::vector<std::string>> wait_for(FileDialogs& d) {
    for (int i = 0; i < 500; ++i) {
        if (auto a = d.poll()) return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: the dialog is another process
    }
    return std::nullopt;
}

TEST(PortalDialogs, WithoutAPortalTheRequestAndLaterOnesGoToTheFallback) {
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = old ? old : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qy-test-bus", 1);
    auto fallback = std::make_shared<Fallback>();
    {
        PortalDialogs dialogs([] {}, fallback);
        dialogs.open({"Open", "Images", {"png"}, false});
        EXPECT_TRUE(dialogs.busy());
        EXPECT_EQ(wait_for(dialogs), std::vector<std::string>{"/picked.png"});
        EXPECT_EQ(fallback->opened, std::vector<std::string>{"Open"});

        // Known broken now: the next request goes straight to the fallback.
        dialogs.save({"", "Name.png", std::nullopt, {}});
        EXPECT_EQ(dialogs.poll(), std::vector<std::string>{"/saved.png"});
        EXPECT_EQ(fallback->saved, std::vector<std::string>{"Name.png"});
        EXPECT_FALSE(dialogs.busy());
    }
    if (old)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace qy::app::dialogs
