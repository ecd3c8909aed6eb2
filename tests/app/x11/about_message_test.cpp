// The dialogs that only inform, in a real main window: About shows the
// version and Escape closes it; Enter closes a message.

#include "app_fixture.hpp"

namespace qy::app::test {
namespace {

std::filesystem::path shot_path(const std::string& name) {
    return std::filesystem::path(QY_BUILD_DIR) / name;
}

TEST(InformingDialogs, AboutShowsTheVersionEscapeClosesItAndEnterAMessage) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.frame(2);
    run.app->model.dialog = vocabulary::dialog::About{};
    run.frame(4);
    EXPECT_TRUE(run.h->find(run.id, "Version 1.0.0"));
    EXPECT_TRUE(run.h->find(run.id, "Close"));
    if (auto shot = run.h->screenshot(run.id))
        EXPECT_TRUE(frame::write_png(*shot, shot_path("about_dialog.png")).has_value());
    run.h->tap(run.id, frame::Key::Escape);
    run.frame(3);
    EXPECT_FALSE(run.app->model.dialog.has_value());

    run.app->model.dialog = vocabulary::dialog::Message{"Saved", "The picture was saved."};
    run.frame(4);
    ASSERT_TRUE(run.h->find(run.id, "OK"));
    run.h->tap(run.id, frame::Key::Enter);
    run.frame(3);
    EXPECT_FALSE(run.app->model.dialog.has_value());
}

}  // namespace
}  // namespace qy::app::test
