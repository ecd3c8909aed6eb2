// Grab Text from the application with the real models: the command over an
// opened picture, the tool's rectangle, Grab Text captures (with and
// without the models), the Text Recognition dialog, and its answer showing
// with the pointer still.

#include "app/capture/helper/protocol.hpp"
#include "app/editor/canvas.hpp"
#include "app/frame/window.hpp"
#include "app/model/text_recognition.hpp"
#include "app_fixture.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "app/dialogs/builtin_file_dialog.hpp"
#include "app/application/main_window.hpp"
#include "core/export/open.hpp"
#include "ocr/https_fixture.hpp"
#include "ocr/layout.hpp"
#include "ocr/models.hpp"
#include "ocr/qr_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/wait.hpp"

#include <GLFW/glfw3.h>
#include <cairo.h>

#include <cstdlib>
#include <thread>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
namespace helper = capture_ui::helper;
using frame::Key;

const std::string k_line = "Invoice #48213 due 2024-03-15";
const std::string k_url = "https://example.com/q";

// White page: the line at the top left, a QR code of the URL to its right.
core::RgbaImage invoice_picture() {
    const int w = 760, h = 260;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 22);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, 24, 60);
    cairo_show_text(cr, k_line.c_str());
    cairo_surface_flush(s);
    auto img = *core::RgbaImage::create(w, h);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = data + y * stride + x * 4;
            img.set_pixel(x, y, {p[2], p[1], p[0], 255});
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    ocr::testing::RgbaCanvas qr(w, h);
    std::copy(img.bytes().begin(), img.bytes().end(), qr.rgba.begin());
    qr.draw_qr(ocr::testing::qr_modules(k_url), 520, 40, 6);
    return *core::RgbaImage::from_bytes(w, h, std::move(qr.rgba));
}

std::string run_output(const std::string& cmd) { return qy::test::shell_output(cmd); }

struct GrabRun : AppRun {
    // The window opened on the invoice picture, its one tab showing.
    void open_invoice() {
        const fs::path png = dir.path / "invoice.png";
        ASSERT_TRUE(frame::write_png(invoice_picture(), png));
        ASSERT_TRUE(start({png.string()}));
        for (int i = 0; i < 100 && app->model.tabs.items.empty(); ++i) frame();
        ASSERT_EQ(app->model.tabs.items.size(), 1u);
        app->model.show_library = false;
    }
    // Frames until the Text Result dialog shows; its text, or nothing.
    std::optional<std::string> result_text() {
        for (int i = 0; i < 6000; ++i) {
            frame();
            if (app->model.dialog)
                if (auto* d = std::get_if<model::dialog::TextResult>(&*app->model.dialog))
                    return d->text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: recognition runs on a worker
        }
        return std::nullopt;
    }
};

const char* real_models() {
    const char* dir = std::getenv("QUILLOTYPE_OCR_MODELS");
    return dir && dir[0] ? dir : nullptr;
}

TEST(GrabText, TheCommandReadsTheLineAndTheCodeApart) {
    ASSERT_TRUE(real_models()) << "QUILLOTYPE_OCR_MODELS is not set (scripts/ocr-models.sh prints the folder)";
    GrabRun r;
    r.open_invoice();
    if (HasFatalFailure()) return;
    r.h->settle();

    r.h->tap(r.id, Key::G, {.ctrl = true, .shift = true});
    auto text = r.result_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, k_line + "\n\nQR code: " + k_url);
    const auto& d = std::get<model::dialog::TextResult>(*r.app->model.dialog);
    EXPECT_EQ(d.title, "Grab Text");
    if (auto shot = r.h->screenshot(r.id)) (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / "grab_text_result.png");

    // Copy All Text copies the dialog's text and leaves it open.
    ASSERT_TRUE(r.h->click_item(r.id, "Copy All Text"));
    r.frame(2);
    EXPECT_EQ(r.clipboard->text, k_line + "\n\nQR code: " + k_url);
    EXPECT_TRUE(r.app->model.dialog.has_value());

    // The tool's rectangle over the line alone gives the line, dragged
    // either way.
    for (core::Rect rect : {core::Rect{10, 30, 480, 45}, core::Rect{490, 75, -480, -45}}) {
        r.app->model.dialog.reset();
        auto& image = std::get<model::EditorDoc>(r.app->model.tabs.items[0]);
        image.requests.push_back(editor::GrabText{true, rect});
        text = r.result_text();
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, k_line);
    }
}

TEST(GrabText, ResultsCombineTheTextAndTheCodes) {
    using ocr::TextLine;
    using ocr::Word;
    const std::vector<ocr::qr::Code> code{{"https://example.com/q", core::Rect{100, 0, 50, 50}}};
    const std::vector<TextLine> lines{TextLine::from_words({{"Pay", {0, 10, 30, 12}}, {"now", {34, 10, 30, 12}}}),
                                      TextLine::from_words({{"zz", {110, 10, 20, 12}}}),
                                      TextLine::from_words({{"left", {70, 10, 30, 12}}, {"in", {120, 30, 10, 12}}})};
    struct Case {
        const char* name;
        std::vector<ocr::qr::Code> codes;
        Result<std::vector<TextLine>> lines;
        Result<std::string> result;
    };
    const std::string qr = "QR code: https://example.com/q";
    Case cases[] = {
        {"words on the code go", code, lines, std::string("Pay now left\n\n") + qr},
        {"only the code", code, std::vector<TextLine>{}, qr},
        {"a failed recognition still gives the code", code, Failure{error("engine broke")}, qr},
        {"no code: every word stays", {}, lines, ocr::layout::lines_to_text(lines)},
        {"no code and a failure", {}, Failure{error("engine broke")}, Failure{error("engine broke")}},
    };
    for (Case& c : cases) {
        auto got = model::grab_text_result(c.codes, std::move(c.lines));
        ASSERT_EQ(got.has_value(), c.result.has_value()) << c.name;
        if (c.result)
            EXPECT_EQ(*got, *c.result) << c.name;
        else
            EXPECT_EQ(got.error().to_string(), "engine broke") << c.name;
    }
}

// Where the opened picture lies on the screen: its top-left and the screen
// points per image pixel.
struct Placement {
    float x = 0, y = 0, scale = 1;
    std::pair<int, int> at(float px, float py) const {
        return {static_cast<int>(std::lround(x + px * scale)),
                static_cast<int>(std::lround(y + py * scale))};
    }
};

std::optional<Placement> placement(AppRun& r) {
    const auto central = r.h->find(r.id, "central");
    if (!central) return std::nullopt;
    const auto& doc = std::get<model::EditorDoc>(r.app->model.tabs.items[r.app->model.tabs.active]);
    const float ppp = r.h->window(r.id).pixels_per_point();
    const ImVec2 centre(central->box.x + central->box.w / 2,
                        central->box.y + central->box.h / 2);
    const ImVec2 o = editor::image_origin(doc, centre, ppp);
    const auto [wx, wy] = r.h->screen_position(r.id);
    return Placement{static_cast<float>(wx) + o.x, static_cast<float>(wy) + o.y, doc.zoom / ppp};
}

// Whether a modal dialog's backdrop dims the white picture on the screen
// (as a grab sees it): one corner at least lies outside the dialog.
bool dimmed(const std::vector<std::pair<int, int>>& corners) {
    for (auto [x, y] : corners) {
        auto px = qy::capture::screen::capture_region(core::IRect{x, y, 1, 1});
        if (px && px->pixel(0, 0).r < 200) return true;
    }
    return false;
}

// Draws what is due, as the program's loop does between its waits, with
// no input, until `pred` holds or the limit passes.
template <typename Pred>
bool loop_until(AppRun& r, Pred pred, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        r.h->frame().pump(frame::Frame::Redraw::Due);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll's period: recognition runs on a worker
    }
    return pred();
}

// A key chord through xdotool, its release sent at once (a release sent
// after a frame drawn under load lets the server repeat the key).
void keys_x(AppRun& r, const std::string& chord) {
    ASSERT_EQ(qy::capture::test::run({"xdotool", "key", chord}), 0);
    ASSERT_TRUE(r.h->x_read());
}

void drag_x(AppRun& r, std::pair<int, int> from, std::pair<int, int> to) {
    ASSERT_TRUE(r.h->x_move(from.first, from.second));
    ASSERT_TRUE(r.h->x_button(1, true));
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(r.h->x_move(from.first + (to.first - from.first) * i / 4,
                                from.second + (to.second - from.second) * i / 4));
    ASSERT_TRUE(r.h->x_button(1, false));
}

// A worker's answer wakes the window: the Text Recognition dialog shows
// while the pointer stays still, for the command (Ctrl+Shift+G) and for
// the tool's drag; closed, the next drag shows its own answer.
TEST(GrabText, TheAnswerShowsWithThePointerStill) {
    ASSERT_TRUE(real_models()) << "QUILLOTYPE_OCR_MODELS is not set";
    for (const bool tool : {false, true}) {
        SCOPED_TRACE(tool ? "the Grab Text tool" : "Ctrl+Shift+G");
        GrabRun r;
        r.open_invoice();
        if (HasFatalFailure()) return;
        r.take_focus();
        r.h->settle();
        const auto at = placement(r);
        ASSERT_TRUE(at);
        const float w = 760, h = 260;
        const std::vector<std::pair<int, int>> corners{at->at(4, 4), at->at(w - 4, 4),
                                                       at->at(4, h - 4), at->at(w - 4, h - 4)};
        ASSERT_FALSE(dimmed(corners));
        const auto [cx, cy] = at->at(w / 2, h / 2);
        auto answered = [&] {
            return r.app->model.dialog &&
                   std::holds_alternative<model::dialog::TextResult>(*r.app->model.dialog);
        };

        ASSERT_TRUE(r.h->x_move(cx, cy));
        if (tool) {
            keys_x(r, "alt+g");
            ASSERT_EQ(r.app->model.tool, core::Tool::GrabText);
            drag_x(r, at->at(2, 2), at->at(w - 2, h - 2));
        } else {
            keys_x(r, "ctrl+shift+g");
        }
        // The answer lands in a frame the worker woke; the dialog must then
        // reach the screen in the frames that follow by themselves.
        ASSERT_TRUE(loop_until(r, answered, std::chrono::seconds(120))) << "no answer";
        EXPECT_TRUE(loop_until(
            r, [&] { return dimmed(corners); }, std::chrono::seconds(10)))
            << "the answer waits for input";
        if (!tool) continue;

        // The next drag, over the line alone, is not swallowed by the old
        // answer: it gives its own.
        keys_x(r, "Escape");
        ASSERT_TRUE(loop_until(
            r, [&] { return !r.app->model.dialog && !dimmed(corners); }, std::chrono::seconds(10)));
        drag_x(r, at->at(10, 30), at->at(490, 75));
        ASSERT_TRUE(loop_until(r, answered, std::chrono::seconds(120)))
            << "the second drag gave no answer";
        EXPECT_EQ(std::get<model::dialog::TextResult>(*r.app->model.dialog).text, k_line);
        EXPECT_TRUE(loop_until(
            r, [&] { return dimmed(corners); }, std::chrono::seconds(10)));
    }
}

core::CapturePreset grab_text_preset(bool copy_only) {
    auto p = core::CapturePreset::make("Grab Text", core::CaptureMode::Image, core::SelectionKind::GrabText{});
    p.copy_text_only = copy_only;
    return p;
}

helper::response::Text text_answer(const fs::path& png) {
    helper::response::Text t;
    t.image.path = png.string();
    t.image.region = {0, 0, 760, 260};
    return t;
}

TEST(GrabText, ACopyOnlyCaptureFillsTheClipboard) {
    ASSERT_TRUE(real_models()) << "QUILLOTYPE_OCR_MODELS is not set";
    GrabRun r;
    r.clipboard_service = application::system_clipboard();
    ASSERT_TRUE(r.start());
    const fs::path png = r.dir.path / "capture.png";
    ASSERT_TRUE(frame::write_png(invoice_picture(), png));
    const auto preset = grab_text_preset(true);
    r.captures->answer(text_answer(png), preset);
    auto text = r.result_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, k_line + "\n\nQR code: " + k_url);
    std::string clip;
    for (int i = 0; i < 100 && clip != *text; ++i) {
        clip = run_output("xclip -selection clipboard -o 2>/dev/null");
        if (clip != *text) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: the clipboard's own thread
    }
    EXPECT_EQ(clip, *text);
    EXPECT_TRUE(r.app->model.tabs.items.empty())
        << "a Grab Text capture with the models is not kept";
}

struct ModelsElsewhere {
    std::string saved;
    explicit ModelsElsewhere(const fs::path& dir) {
        if (const char* m = std::getenv("QUILLOTYPE_OCR_MODELS")) saved = m;
        ::setenv("QUILLOTYPE_OCR_MODELS", dir.c_str(), 1);
        ::setenv("QUILLOTYPE_OCR_MODELS_URL", "", 1);
    }
    ~ModelsElsewhere() { ::setenv("QUILLOTYPE_OCR_MODELS", saved.c_str(), 1); }
};

TEST(GrabText, WithoutModelsTheCaptureIsKeptAndTheDialogWaits) {
    const char* real = real_models();
    ASSERT_TRUE(real) << "QUILLOTYPE_OCR_MODELS is not set";
    GrabRun r;
    const fs::path models = r.dir.path / "models";
    fs::create_directories(models);
    ModelsElsewhere env(models);
    ASSERT_TRUE(r.start());
    const fs::path png = r.dir.path / "capture.png";
    ASSERT_TRUE(frame::write_png(invoice_picture(), png));
    r.captures->answer(text_answer(png), grab_text_preset(false));
    for (int i = 0; i < 50 && !r.app->model.dialog; ++i) r.frame();
    ASSERT_EQ(r.app->model.tabs.items.size(), 1u) << "the captured picture is kept";
    ASSERT_TRUE(r.app->model.dialog);
    auto* d = std::get_if<model::dialog::DownloadModels>(&*r.app->model.dialog);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->pending);
    EXPECT_TRUE(std::holds_alternative<model::action::GrabText>(*d->pending));
    r.h->settle();
    if (auto shot = r.h->screenshot(r.id)) (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / "grab_text_download_dialog.png");

    // No server: Download fails into the dialog, which offers it again.
    ASSERT_TRUE(r.h->click_item(r.id, "Download"));
    for (int i = 0; i < 200; ++i) {
        r.frame();
        d = r.app->model.dialog ? std::get_if<model::dialog::DownloadModels>(&*r.app->model.dialog)
                                : nullptr;
        if (d && d->error) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: the download answers from a worker
    }
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->error);
    // In words a user of the installed program can follow: what goes where.
    EXPECT_EQ(*d->error, "no download server is set up for the text recognition models; copy "
                         "text-detection.onnx and text-recognition.onnx into " +
                             ocr::models::model_dir().string());
    EXPECT_EQ(d->error->find("scripts/"), std::string::npos);
    EXPECT_FALSE(d->downloading);

    // With the models in place, Download closes the dialog and Grab Text runs.
    for (auto name : {ocr::models::k_detection_model, ocr::models::k_recognition_model})
        fs::copy_file(fs::path(real) / std::string(name), models / std::string(name));
    r.h->settle();
    ASSERT_TRUE(r.h->click_item(r.id, "Download"));
    auto text = r.result_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, k_line + "\n\nQR code: " + k_url);
    EXPECT_EQ(r.next_toast(), "Text recognition is ready");
}


// A loopback HTTPS server of the real models for the application to
// download from, trusted through a test CA; its plan scripts the answers.
struct ModelServer {
    fs::path served;
    std::unique_ptr<ocr::testing::HttpsServer> server;
    ModelServer(const fs::path& dir, const fs::path& real) : served(dir / "served") {
        fs::create_directories(served);
        for (auto name : {ocr::models::k_detection_model, ocr::models::k_recognition_model})
            fs::copy_file(real / std::string(name), served / std::string(name));
        if (!ocr::testing::make_test_ca(dir, "good")) return;
        server = std::make_unique<ocr::testing::HttpsServer>(dir, "good", served);
        ::setenv("QUILLOTYPE_OCR_MODELS_URL", server->origin().c_str(), 1);
        ::setenv("QUILLOTYPE_OCR_MODELS_CA", (dir / "good-ca.pem").c_str(), 1);
    }
    ~ModelServer() {
        ::setenv("QUILLOTYPE_OCR_MODELS_URL", "", 1);
        ::unsetenv("QUILLOTYPE_OCR_MODELS_CA");
    }
    bool running() const { return server && server->running(); }
};

model::dialog::DownloadModels* download_dialog(GrabRun& r) {
    return r.app->model.dialog ? std::get_if<model::dialog::DownloadModels>(&*r.app->model.dialog)
                               : nullptr;
}

// Frames until the download dialog shows an error or is gone.
void until_answered(GrabRun& r) {
    ASSERT_TRUE(qy::test::poll_until([&] {
        r.frame();
        auto* d = download_dialog(r);
        return !d || d->error.has_value();
    }));
}

TEST(ModelDownload, FromTheServerAfterAFailureThenTheWaitingCommandRuns) {
    const char* real = real_models();
    ASSERT_TRUE(real) << "QUILLOTYPE_OCR_MODELS is not set";
    GrabRun r;
    const fs::path models = r.dir.path / "models";
    fs::create_directories(models);
    ModelsElsewhere env(models);
    ModelServer server(r.dir.path, real);
    ASSERT_TRUE(server.running());
    r.open_invoice();
    r.take_focus();

    // The server answers 404: its error in the dialog, Download offered again.
    server.server->set_plan({{"/text-detection.onnx", {"status:404"}}});
    r.keys({0xffe3, 0xffe1}, 'g');  // Ctrl+Shift+G
    ASSERT_NE(download_dialog(r), nullptr);
    EXPECT_TRUE(r.h->find(r.id, "Models folder: " + models.string()));
    ASSERT_TRUE(r.h->click_item(r.id, "Download"));
    until_answered(r);
    auto* d = download_dialog(r);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->error);
    EXPECT_NE(d->error->find("404"), std::string::npos) << *d->error;
    EXPECT_TRUE(d->error->starts_with("downloading " + server.server->origin())) << *d->error;
    EXPECT_FALSE(d->downloading);
    r.h->settle(3);
    EXPECT_TRUE(r.h->find(r.id, *d->error)) << "the error is shown";
    EXPECT_TRUE(r.h->find(r.id, "Download"));
    if (auto shot = r.h->screenshot(r.id))
        (void)frame::write_png(*shot, fs::path(QY_BUILD_DIR) / "model_download_error.png");

    // Fixed (a slow first answer, so the busy state shows): no buttons, then
    // the models arrive, the dialog closes and Grab Text runs.
    server.server->set_plan({{"/text-detection.onnx", {"wait:1"}}});
    ASSERT_TRUE(r.h->click_item(r.id, "Download"));
    r.h->settle(3);
    ASSERT_NE(download_dialog(r), nullptr);
    EXPECT_TRUE(download_dialog(r)->downloading);
    EXPECT_FALSE(download_dialog(r)->error);
    EXPECT_TRUE(r.h->find(r.id, "Downloading\u2026"));
    EXPECT_FALSE(r.h->find(r.id, "Download"));
    EXPECT_FALSE(r.h->find(r.id, "Cancel"));
    auto text = r.result_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, k_line + "\n\nQR code: " + k_url);
    EXPECT_EQ(r.next_toast(), "Text recognition is ready");
    EXPECT_TRUE(ocr::models::models_present());

    // With the models there and nothing waiting: closes and runs nothing.
    r.app->model.dialog = model::dialog::DownloadModels{};
    r.h->draw(3);
    r.h->settle(3);
    ASSERT_TRUE(r.h->click_item(r.id, "Download"));
    r.h->settle(3);
    EXPECT_FALSE(r.app->model.dialog);
    EXPECT_FALSE(r.app->model.status) << "no recognition started";
    EXPECT_EQ(r.next_toast(), "Text recognition is ready");
}

TEST(ModelDownload, AFailureAfterTheDialogClosedIsAToast) {
    const char* real = real_models();
    ASSERT_TRUE(real) << "QUILLOTYPE_OCR_MODELS is not set";
    GrabRun r;
    const fs::path models = r.dir.path / "models";
    fs::create_directories(models);
    ModelsElsewhere env(models);
    ModelServer server(r.dir.path, real);
    ASSERT_TRUE(server.running());
    // The first model comes slowly, the second not at all.
    server.server->set_plan({{"/text-detection.onnx", {"wait:2"}}, {"/text-recognition.onnx", {"status:404"}}});
    r.open_invoice();
    r.take_focus();
    r.run(model::action::GrabText{});
    ASSERT_NE(download_dialog(r), nullptr);
    r.h->settle(3);
    ASSERT_TRUE(r.h->click_item(r.id, "Download"));
    r.keys({}, 0xff1b);  // Escape while it downloads
    EXPECT_FALSE(r.app->model.dialog);
    std::string toast;
    ASSERT_TRUE(qy::test::poll_until([&] {
        r.frame();
        for (const auto& t : r.app->model.toasts)
            if (t.text.starts_with("Download failed")) toast = t.text;
        return !toast.empty();
    }));
    EXPECT_TRUE(toast.starts_with("Download failed: downloading " + server.server->origin() +
                                  "/text-recognition.onnx"))
        << toast;
    EXPECT_NE(toast.find("404"), std::string::npos) << toast;
    EXPECT_FALSE(r.app->model.dialog) << "the waiting command was dropped";
}

// Without models: Grab Text asks for them, downloads, shows the text, copies
// it; then File → Export… writes a PNG while the window keeps drawing.
TEST(GrabTextEndToEnd, DownloadRecognizeCopyAndExport) {
    const char* real = real_models();
    ASSERT_TRUE(real) << "QUILLOTYPE_OCR_MODELS is not set";
    GrabRun r;
    auto builtin = std::make_shared<dialogs::BuiltinFileDialog>(r.dir.path, [&r] { r.h->frame().wake(); });
    r.file_dialogs = builtin;
    r.clipboard_service = application::system_clipboard();
    const fs::path models = r.dir.path / "models";
    fs::create_directories(models);
    ModelsElsewhere env(models);
    ModelServer server(r.dir.path, real);
    ASSERT_TRUE(server.running());
    r.open_invoice();
    r.take_focus();

    r.keys({0xffe3, 0xffe1}, 'g');  // Ctrl+Shift+G
    ASSERT_NE(download_dialog(r), nullptr);
    EXPECT_TRUE(r.h->find(r.id, "Models folder: " + models.string()));
    ASSERT_TRUE(r.h->click_item(r.id, "Download"));
    auto text = r.result_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, k_line + "\n\nQR code: " + k_url);
    // A modal takes a frame to grow to its content and centre.
    r.h->draw(3);
    r.h->settle(3);
    EXPECT_TRUE(r.h->find(r.id, "Grab Text")) << "the result's title";
    ASSERT_TRUE(r.h->click_item(r.id, "Copy All Text"));
    std::string clip;
    EXPECT_TRUE(qy::test::poll_until([&] {
        r.frame();
        clip = run_output("xclip -selection clipboard -o 2>/dev/null");
        return clip == *text;
    })) << clip;
    ASSERT_TRUE(r.h->click_item(r.id, "Close"));
    r.h->settle(3);
    EXPECT_FALSE(r.app->model.dialog);
    r.app->model.toasts.clear();

    ASSERT_TRUE(r.h->click_item(r.id, "menu:File"));
    r.h->settle(3);
    ASSERT_TRUE(r.h->click_item(r.id, "Export\u2026"));
    r.h->settle(3);
    ASSERT_TRUE(r.app->model.dialog && std::holds_alternative<model::dialog::Export>(*r.app->model.dialog));
    r.h->draw(3);
    r.h->settle(3);
    ASSERT_TRUE(r.h->click_item(r.id, "Export\u2026"));  // the dialog's button, PNG chosen
    for (int i = 0; i < 4; ++i) r.h->settle(5);
    ASSERT_TRUE(builtin->busy());
    const fs::path target = r.dir.path / "invoice-export.png";
    r.h->type(r.id, target.string());
    for (int i = 0; i < 4; ++i) r.h->settle(5);
    r.h->tap(r.id, Key::Enter);
    // Frames go on while the worker writes; the toast names the file.
    std::string toast;
    ASSERT_TRUE(qy::test::poll_until([&] {
        r.frame();
        for (const auto& t : r.app->model.toasts)
            if (t.text.starts_with("Export")) toast = t.text;
        return !toast.empty();
    }));
    EXPECT_EQ(toast, "Exported " + target.string());
    auto back = core::export_::open_image(target);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->width(), 760u);
    EXPECT_EQ(back->height(), 260u);
}

}  // namespace
}  // namespace qy::app::test
