/*
 * Checks how export names are made: expand_pattern turns a pattern with tokens into a file name,
 * and unique_path finds a free path for it in a folder. The pattern table takes one fixed document
 * from capture(), replaces its app, title and type for each row, and compares the full result.
 * Without a document, tokens fall back to fixed words or to nothing. The path test works on real
 * files in a temporary folder, because the answer depends on what exists there.
 */
#include "core/model/document.hpp"
#include "core/export/filenames.hpp"
#include "export_test_util.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace qy::core;
using namespace qy::core::export_;

// A 640 × 480 capture of "Files" made on 14 March 2026 at 09:05:07, one
// hour east of UTC.
Document capture() {
    Document d = Document::create(qy::test::flat_image(640, 480, {1, 2, 3, 255}));
    // 1773475507 is 08:05:07 UTC, and the offset of 3600 seconds makes it 09:05:07. The offset is
    // stored with the time, so the expected names do not depend on the time zone of the machine.
    d.meta.created = LocalDateTime{1773475507, 0, 3600};
    d.meta.app_name = "Files";
    d.meta.window_title = "Home: Documents";
    d.meta.capture_type = CaptureType::Window;
    return d;
}

TEST(ExportFilenames, PatternsWithADocument) {
    const std::string long_title(70, 'x');
    struct Case {
        const char* name;
        std::string pattern;
        // A missing value and an empty one are separate inputs, but both end up as "Capture".
        std::optional<std::string> app, title;
        CaptureType type;
        std::uint32_t counter;
        std::string want;
    };
    // Tokens are replaced in a fixed order, not from left to right. A title "a {counter} b"
    // becomes "a 007 b" because the counter comes later, while a title "{date}" stays as it is
    // because dates are already done. Cuts count characters, not bytes: 59 letters and two é keep
    // one é. The row with control characters passes its length, 6, since the text contains a zero
    // byte, and its literals are split so that \x1f does not take the following c as another hex
    // digit.
    const Case cases[] = {
        {"app and date", "{app} - {date}", "Files", "t", CaptureType::Window, 1,
         "Files - 2026-03-14"},
        {"datetime", "{datetime}", "Files", "t", CaptureType::Window, 1, "2026-03-14 at 09.05.07"},
        {"time", "{time}", "Files", "t", CaptureType::Window, 1, "09.05.07"},
        {"slash never names a folder", "{date}/{time}", "Files", "t", CaptureType::Window, 1,
         "2026-03-14-09.05.07"},
        {"title is cleaned", "{title}", "Files", "Home: Documents", CaptureType::Window, 1,
         "Home- Documents"},
        {"missing facts", "{app} {title}", std::nullopt, std::nullopt, CaptureType::Window, 1,
         "Capture Capture"},
        {"empty app", "{app}", "", "t", CaptureType::Window, 1, "Capture"},
        {"blank pattern", "    ", "Files", "t", CaptureType::Window, 1, "Capture"},
        {"counter padded", "{counter}", "Files", "t", CaptureType::Window, 5, "005"},
        {"counter wide", "{counter}", "Files", "t", CaptureType::Window, 12345, "12345"},
        {"type word", "{type}", "Files", "t", CaptureType::Blank, 1, "New Image"},
        {"size", "{width}x{height}", "Files", "t", CaptureType::Window, 1, "640x480"},
        {"unknown token kept", "{user} {Date}", "Files", "t", CaptureType::Window, 1,
         "{user} {Date}"},
        {"inserted tokens expand later", "{title}", "Files", "a {counter} b", CaptureType::Window,
         7, "a 007 b"},
        {"earlier tokens do not", "{counter}{title}", "Files", "{date}", CaptureType::Window, 7,
         "007{date}"},
        {"title cut to 60 first", "{title}!", "Files", long_title, CaptureType::Window, 1,
         std::string(60, 'x')},  // the "!" falls beyond the second cut
        {"cut may leave a space", "{app}", "Files", "t", CaptureType::Window, 1, "Files"},
        {"unicode trimmed", "\u3000{app}\u00a0", "Files", "t", CaptureType::Window, 1, "Files"},
        {"cut by characters", "{app}", std::string(59, 'a') + "\u00e9\u00e9", "t",
         CaptureType::Window, 1, std::string(59, 'a') + "\u00e9"},
        {"controls replaced", "{title}", "Files",
         std::string("a\0b\x1f"
                     "c\x7f",
                     6),
         CaptureType::Window, 1, "a-b-c-"},
        {"white space controls at the ends are trimmed", "{title}", "Files", "\tTab\n",
         CaptureType::Window, 1, "Tab"},
        {"invalid utf-8", "{title}", "Files",
         "a\xff"
         "b",
         CaptureType::Window, 1, "a\uFFFDb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each row, so no row sees the values set by the one before.
        Document d = capture();
        d.meta.app_name = c.app;
        d.meta.window_title = c.title;
        d.meta.capture_type = c.type;
        EXPECT_EQ(expand_pattern(c.pattern, &d, c.counter), c.want);
    }
    // A space left by the final cut stays.
    Document d = capture();
    // 59 letters and " tail" make 64 characters, and the cut at 60 ends just after the space.
    // Nothing is trimmed after that cut.
    d.meta.app_name = std::string(59, 'a');
    EXPECT_EQ(expand_pattern("{app} tail", &d, 1), std::string(59, 'a') + " ");
}

TEST(ExportFilenames, PatternsWithoutADocument) {
    // There is no image to measure, so both size tokens become empty and only the literal x is
    // left.
    EXPECT_EQ(expand_pattern("{width}x{height}", nullptr, 1), "x");
    EXPECT_EQ(expand_pattern("{app}-{title}-{type}", nullptr, 1), "Capture-Capture-Capture");
    EXPECT_EQ(expand_pattern("{counter}", nullptr, 42), "042");
    // Without a document there is no fixed time to compare with, so only the shape of the text is
    // checked.
    EXPECT_TRUE(qy::test::regex_match(expand_pattern("{datetime}", nullptr, 1),
                                      R"(\d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d)"));
}

TEST(ExportFilenames, UniquePathCountsFromTwo) {
    qy::test::TempDir dir;
    EXPECT_EQ(unique_path(dir.path(), "Capture", "png"), dir / "Capture.png");
    // The temporary stream closes at the end of the statement, so the file exists before
    // unique_path looks.
    std::ofstream(dir / "Capture.png") << "x";
    std::ofstream(dir / "Capture 2.png") << "x";
    // The bare name and the one with 2 are taken, so counting goes on to 3. The extension is part
    // of the name, so the jpg below is still free.
    EXPECT_EQ(unique_path(dir.path(), "Capture", "png"), dir / "Capture 3.png");
    EXPECT_EQ(unique_path(dir.path(), "Capture", "jpg"), dir / "Capture.jpg");
    // A dangling link has no readable metadata, so its name counts as free.
    std::filesystem::create_symlink(dir / "nowhere", dir / "Link.png");
    EXPECT_EQ(unique_path(dir.path(), "Link", "png"), dir / "Link.png");
    // unique_path only picks a name and creates nothing; the file appears when the caller writes
    // it.
    EXPECT_FALSE(std::filesystem::exists(dir / "Capture 3.png"));
}

}  // namespace
