// The portal's file chooser hands over to the next dialog when no portal
// answers, and the zenity arguments keep every path byte.

#include "app/dialogs/builtin_file_dialog.hpp"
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
    void choose_folder(const FolderRequest& r) override {
        folders.push_back(r.title);
        m_answer = std::vector<std::string>{"/picked"};
    }
    std::optional<std::vector<std::string>> poll() override {
        return std::exchange(m_answer, std::nullopt);
    }
    std::vector<std::string> opened, saved, folders;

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

const std::vector<FileDialogs::Filter> k_save_filters = {
    {"PNG", {"png"}}, {"Quillotype Project (editable)", {"qyproj"}}, {"JPEG", {"jpg", "jpeg"}}};

TEST(SaveFilters, TheNameTakesTheChosenFormatsExtension) {
    struct Case {
        const char* name;
        std::size_t chosen;
        const char* expected;
    };
    const Case cases[] = {
        {"Shot 1.png", 1, "Shot 1.qyproj"},   // another format's extension is replaced
        {"Shot 1.PNG", 0, "Shot 1.PNG"},      // the chosen one's, in any case, stays
        {"photo.jpeg", 2, "photo.jpeg"},      // any of the format's extensions stays
        {"photo.jpeg", 0, "photo.png"},
        {"plain", 1, "plain.qyproj"},         // no extension: appended
        {"v1.2 notes", 0, "v1.2 notes.png"},  // a dot that names no format is the name's
        {"/tmp/a.b/shot", 1, "/tmp/a.b/shot.qyproj"},  // a dotted folder is left alone
        {".hidden", 0, ".hidden.png"},
        {"", 1, ""},
        {"x.png", 7, "x.png"},  // no such filter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " under filter " + std::to_string(c.chosen));
        EXPECT_EQ(name_for_filter(c.name, k_save_filters, c.chosen), c.expected);
    }
    EXPECT_EQ(filter_of_name("a.QYPROJ", k_save_filters), 1u);
    EXPECT_EQ(filter_of_name("a.jpg", k_save_filters), 2u);
    EXPECT_FALSE(filter_of_name("a.txt", k_save_filters));
    EXPECT_FALSE(filter_of_name("png", k_save_filters));
}

TEST(SaveFilters, APortalAnswerTakesTheExtensionOfTheFilterItChose) {
    FileDialogs::SaveRequest r{"Save As", "Shot.png", std::nullopt, k_save_filters};
    EXPECT_EQ(saved_path("/home/u/Shot.png", r, "Quillotype Project (editable)"),
              "/home/u/Shot.qyproj");
    EXPECT_EQ(saved_path("/home/u/Shot", r, "JPEG"), "/home/u/Shot.jpg");
    // Left on the proposed PNG: a typed format stands, a bare name is a PNG.
    EXPECT_EQ(saved_path("/home/u/Shot.qyproj", r, "PNG"), "/home/u/Shot.qyproj");
    EXPECT_EQ(saved_path("/home/u/Shot", r, "PNG"), "/home/u/Shot.png");
    EXPECT_EQ(saved_path("/home/u/Shot.txt", r, "PNG"), "/home/u/Shot.txt.png");
    // A chooser that names no filter (or one we did not send) leaves the path.
    EXPECT_EQ(saved_path("/home/u/Shot.png", r, ""), "/home/u/Shot.png");
    EXPECT_EQ(saved_path("/home/u/Shot.png", r, "All files"), "/home/u/Shot.png");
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
        // A folder request follows the same road.
        dialogs.choose_folder({"Library Folder", std::nullopt});
        EXPECT_EQ(dialogs.poll(), std::vector<std::string>{"/picked"});
        EXPECT_EQ(fallback->folders, std::vector<std::string>{"Library Folder"});
    }
    if (old)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(ZenityDialogs, AFolderRequestOpensTheFolderInDirectoryMode) {
    const std::vector<std::string> want{"--file-selection", "--directory", "--title=Library Folder",
                                        "--filename=/home/me/My Shots/"};
    EXPECT_EQ(ZenityDialogs::arguments(FileDialogs::FolderRequest{"Library Folder", "/home/me/My Shots"}),
              want);
    EXPECT_EQ(ZenityDialogs::arguments(FileDialogs::FolderRequest{"Pick", std::nullopt}),
              (std::vector<std::string>{"--file-selection", "--directory", "--title=Pick"}));
}

}  // namespace
}  // namespace qy::app::dialogs
