// Step guides: the HTML page, the Markdown file and its pictures, and the
// Word and PowerPoint packages, against golden files of a two-step fixture;
// captions, format choice, escaping, picture sizes and failures.

#include "core/export/guide.hpp"
#include "core/export/office.hpp"
#include "core/formats/codecs.hpp"
#include "core/formats/zip.hpp"
#include "core/model/document.hpp"
#include "export_test_util.hpp"
#include "support/regex.hpp"
#include "support/run_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace qy::core::guide {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// HTML and Markdown goldens lie directly in this folder, and the parts of the Office packages in
// one subfolder for each extension.
const fs::path k_golden = fs::path(test_paths::data_dir) / "guide";

// Binary mode keeps line endings as they are, so the comparison is truly byte for byte. A missing
// file reads as an empty string, and an absent golden therefore appears as a mismatch.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares with the golden file; QY_WRITE_GOLDEN=1 writes it instead (then
// read the new file against the format's description before committing).
void expect_golden(const std::string& got, const fs::path& name) {
    const fs::path file = k_golden / name;
    // Merely setting the variable is enough, whatever its value. The test then reads back what it
    // has just written and passes, so a run in this mode checks nothing against the old golden.
    if (std::getenv("QY_WRITE_GOLDEN")) {
        // Package parts keep their inner path, for example docx/word/_rels, so several levels may
        // have to be created.
        fs::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of this statement, which flushes the
        // text before it is read again below.
        std::ofstream(file, std::ios::binary) << got;
    }
    EXPECT_EQ(got, read_text(file)) << "golden file " << file;
}

// The two-step fixture: 3 × 2 pictures, a caption to escape and a blank one,
// a title with white space around it.
constexpr std::string_view k_title = "  Saving a \"draft\" <fast> & sure  ";

// The pictures use fixed arguments and so stay the same from run to run, as the golden files need.
// The two steps differ in both picture and caption, so swapped steps would be noticed.
std::vector<GuideStep> two_steps() {
    std::vector<GuideStep> steps(2);
    steps[0].image = test::noise_image(3, 2, true, 7);
    steps[0].caption = "Click \"Save\" & <wait>, it's done";
    steps[1].image = test::flat_image(3, 2, {20, 120, 220, 255});
    steps[1].caption = "";
    return steps;
}

// The core properties' time is the moment of writing: one placeholder.
std::string without_times(std::string xml) {
    // The pattern covers the whole UTC stamp, so 2023-11-14T22:13:20Z becomes {time} wherever it
    // occurs. The regex is static and therefore compiled once.
    static const std::regex k_time("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
    return std::regex_replace(xml, k_time, "{time}");
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing entry is reported here and gives an empty string, so the caller's searches for
// expected text fail as well and do not stop the test.
std::string entry_text(const zip::Reader& zip, std::string_view name) {
    auto bytes = zip.read(name);
    EXPECT_TRUE(bytes) << name;
    if (!bytes) return {};
    return {bytes->begin(), bytes->end()};
}

// [SECTION] Golden files

TEST(GuideGolden, HtmlPageByteForByte) {
    TempDir dir;
    const auto path = dir.path() / "guide.html";
    auto written = export_guide(k_title, two_steps(), path);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(*written, std::vector<fs::path>{path});
    // The page must be the only thing in the folder: no picture file or temporary may be left
    // beside it.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path()), {}).size(), 1u);
    expect_golden(read_text(path), "two-steps.html");
}

TEST(GuideGolden, MarkdownAndItsPictures) {
    TempDir dir;
    const auto path = dir.path() / "guide.md";
    const auto steps = two_steps();
    auto written = export_guide(k_title, steps, path);
    ASSERT_TRUE(written) << written.error().to_string();
    const auto folder = dir.path() / "guide_images";
    // The list of written files starts with the guide itself and continues with the pictures in
    // step order. The folder is named after the guide's stem, and step numbers are padded to two
    // digits.
    EXPECT_EQ(*written, (std::vector<fs::path>{path, folder / "step-01.png", folder / "step-02.png"}));
    expect_golden(read_text(path), "two-steps.md");
    for (std::size_t i = 0; i < 2; ++i) {
        // Index 0 is the Markdown file, so the picture of step i is at i + 1. Comparing decoded
        // pixels leaves the PNG compression free to change.
        auto back = export_::decode_png(read_bytes((*written)[i + 1]));
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, steps[i].image) << i;
    }
}

// Pairs a file name, whose extension picks the exporter, with the exact entry list expected in the
// archive.
struct PackageCase {
    const char* file;
    std::vector<std::string> names;  // archive order
};

// Six fixed parts come first, then one picture for each step, which makes eight here.
const PackageCase k_docx{"guide.docx",
                         {"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                          "word/document.xml", "word/styles.xml", "word/_rels/document.xml.rels",
                          "word/media/step1.png", "word/media/step2.png"}};
// Twelve fixed parts include the title slide and its relationships, and each step adds a slide,
// its relationships and a picture: 12 + 3 × 2 = 18. Because slide1 is the title, step 1 is on
// slide2 but its picture is called step1.png.
const PackageCase k_pptx{"guide.pptx",
                         {"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                          "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels",
                          "ppt/slideMasters/slideMaster1.xml",
                          "ppt/slideMasters/_rels/slideMaster1.xml.rels",
                          "ppt/slideLayouts/slideLayout1.xml",
                          "ppt/slideLayouts/_rels/slideLayout1.xml.rels", "ppt/theme/theme1.xml",
                          "ppt/slides/slide1.xml", "ppt/slides/_rels/slide1.xml.rels",
                          "ppt/slides/slide2.xml", "ppt/slides/_rels/slide2.xml.rels",
                          "ppt/media/step1.png", "ppt/slides/slide3.xml",
                          "ppt/slides/_rels/slide3.xml.rels", "ppt/media/step2.png"}};

TEST(GuideGolden, OfficePackagesPartForPart) {
    const auto steps = two_steps();
    for (const auto* c : {&k_docx, &k_pptx}) {
        SCOPED_TRACE(c->file);
        TempDir dir;
        const auto path = dir.path() / c->file;
        auto written = export_guide(k_title, steps, path);
        ASSERT_TRUE(written) << written.error().to_string();
        EXPECT_EQ(*written, std::vector<fs::path>{path});
        const auto bytes = read_bytes(path);
        auto zip = zip::Reader::open(bytes);
        ASSERT_TRUE(zip) << zip.error().to_string();
        // Order matters as well as content. This has to be an assertion, since the loop below
        // reads entries by the expected names.
        ASSERT_EQ(zip->names(), c->names);
        // Counts the pictures met so far. It can serve as the step index because the media entries
        // are listed in step order.
        std::size_t picture = 0;
        for (const auto& name : c->names) {
            SCOPED_TRACE(name);
            if (name.ends_with(".png")) {
                auto back = export_::decode_png(QY_MUST(zip->read(name)));
                ASSERT_TRUE(back);
                EXPECT_EQ(*back, steps[picture++].image);
                continue;
            }
            const std::string xml = entry_text(*zip, name);
            // One declaration line, then one line without white space
            // between elements.
            EXPECT_TRUE(xml.starts_with(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"));
            // The one line break is the one after the declaration. This holds because the
            // fixture's title and captions contain none of their own.
            EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 1);
            EXPECT_EQ(xml.find("> <"), std::string::npos);
            expect_golden(without_times(xml),
                          fs::path(fs::path(c->file).extension().string().substr(1)) / name);
        }
    }
}

// What an outside ZIP reader says of each entry: stored pictures, deflated
// XML, all dated 1980-01-01 00:00.
TEST(GuideGolden, ZipinfoSeesStoredPicturesAndDeflatedXml) {
    // A harmless call finds out whether the tool can be started. Without it the test is skipped,
    // since its absence says nothing about the exporter.
    if (!test::run_tool({"zipinfo", "-h"}).started) GTEST_SKIP() << "no zipinfo";
    const auto steps = two_steps();
    for (const auto* c : {&k_docx, &k_pptx}) {
        SCOPED_TRACE(c->file);
        TempDir dir;
        const auto path = dir.path() / c->file;
        ASSERT_TRUE(export_guide(k_title, steps, path));
        // This option prints bare names, one to a line and in archive order, so the output can be
        // compared as one string.
        const auto order = test::run_tool({"zipinfo", "-1", path.string()});
        ASSERT_EQ(order.status, 0) << order.output;
        std::string want;
        for (const auto& n : c->names) want += n + "\n";
        EXPECT_EQ(order.output, want);

        const auto verbose = test::run_tool({"zipinfo", "-v", path.string()});
        ASSERT_EQ(verbose.status, 0) << verbose.output;
        // One block per entry, each starting at its "Central directory entry".
        std::vector<std::string> blocks;
        std::istringstream lines(verbose.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Central directory entry")) blocks.emplace_back();
            // Lines before the first entry describe the archive as a whole. They are dropped
            // because no block is open yet.
            if (!blocks.empty()) blocks.back() += line + "\n";
        }
        // The loop uses one index for both lists, so their lengths must agree first.
        ASSERT_EQ(blocks.size(), c->names.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(c->names[i]);
            const bool png = c->names[i].ends_with(".png");
            // The run of spaces belongs to the tool's column layout and has to match exactly. PNG
            // data is already compressed, so storing it costs next to nothing, while XML shrinks
            // well.
            EXPECT_NE(blocks[i].find(png ? "compression method:                             none (stored)"
                                         : "compression method:                             deflated"),
                      std::string::npos)
                << blocks[i];
            // The date is the earliest a ZIP entry can hold. Being fixed, it keeps the time of the
            // export out of the entry headers.
            EXPECT_NE(blocks[i].find("1980 Jan 1 00:00:00"), std::string::npos) << blocks[i];
        }
    }
}

// [SECTION] Captions and formats

Object object_of(ObjectKind kind) {
    // Wraps one kind of object and leaves the other fields at their defaults, so an object is
    // visible unless a case hides it.
    Object o;
    o.kind = std::move(kind);
    return o;
}

Object text_object(std::string text) {
    TextObj t;
    t.rect = {0, 0, 10, 10};
    t.text = std::move(text);
    return object_of(std::move(t));
}

Object callout_object(std::string text) {
    CalloutObj c;
    c.rect = {0, 0, 10, 10};
    c.text = std::move(text);
    return object_of(std::move(c));
}

Object arrow_object() {
    ArrowObj a;
    a.start = {0, 0};
    a.end = {5, 5};
    return object_of(std::move(a));
}

TEST(GuideStep, CaptionIsTheFirstNonBlankTextElseTheWindowTitle) {
    struct Case {
        const char* name;
        std::vector<Object> objects;
        std::optional<std::string> title;
        std::string want;
    };
    // The text is framed by a no-break space, an ordinary space and an ideographic space. All
    // three must go, so trimming only ASCII white space would fail this case.
    Object hidden = text_object("\u00a0 hidden words\u3000");
    hidden.hidden = true;
    StepObj badge;
    // Objects are searched in the order they were added, and the first text or callout that is not
    // blank wins. In the first case "   " is passed over, "  two words \n" is trimmed to "two
    // words", and neither "later" nor the window title is reached. The title is the fallback and
    // is taken as it stands, spaces included; without one the caption is empty.
    const std::vector<Case> cases{
        {"blank text skipped, callout trimmed",
         {text_object("   "), callout_object("  two words \n"), text_object("later")},
         "Window",
         "two words"},
        {"hidden objects count, Unicode spaces trimmed", {hidden}, std::nullopt, "hidden words"},
        {"arrows and badges skipped, title untrimmed",
         {arrow_object(), object_of(badge)},
         "  Files — Home ",
         "  Files — Home "},
        {"nothing", {arrow_object()}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = Document::create(test::flat_image(4, 3, {1, 2, 3, 255}));
        for (const auto& o : c.objects) doc.add_object(o);
        doc.meta.window_title = c.title;
        const auto step = GuideStep::from_document(doc);
        EXPECT_EQ(step.caption, c.want);
        // The step's picture has the size of the document, 4 × 3.
        EXPECT_EQ(step.image.width(), 4u);
        EXPECT_EQ(step.image.height(), 3u);
    }
}

TEST(GuideFormat, FollowsTheLastComponentsExtension) {
    // Whatever is not recognised falls back to HTML, so this from_path returns a format even for
    // an empty path. Only the last extension counts, as in "g.tar.pptx". The literal with \xff is
    // split in two because the d after it would otherwise be read as another hex digit.
    const std::vector<std::pair<std::string, GuideFormat>> cases{
        {"a/guide.md", GuideFormat::Markdown},      {"guide.MD", GuideFormat::Markdown},
        {"guide.Markdown", GuideFormat::Markdown},  {"g.docx", GuideFormat::Word},
        {"g.PPTX", GuideFormat::PowerPoint},        {"g.pPtX", GuideFormat::PowerPoint},
        {"g.html", GuideFormat::Html},              {"g.htm", GuideFormat::Html},
        {"guide", GuideFormat::Html},               {".md", GuideFormat::Html},
        {"dir.md/guide", GuideFormat::Html},        {"..", GuideFormat::Html},
        {"dir/", GuideFormat::Html},                {"", GuideFormat::Html},
        {"g.m\xff" "d", GuideFormat::Html},            {"g.tar.pptx", GuideFormat::PowerPoint},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(from_path(path), want) << path;
}

// The fallback to HTML must not add or replace an extension, unlike export_document for images. A
// guide called ".md" is therefore an HTML page under that very name.
TEST(GuideFormat, HtmlIsWrittenToExactlyThePathChosen) {
    for (const char* name : {"guide", ".md", "guide.htm"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        ASSERT_TRUE(export_guide("T", two_steps(), dir.path() / name));
        const std::vector<fs::path> files(fs::directory_iterator(dir.path()), {});
        // Guards the access to the first element and also shows that nothing else was written.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename(), name);
        EXPECT_TRUE(read_text(files[0]).starts_with("<!doctype html>\n"));
    }
}

// [SECTION] Escaping and encoding

TEST(GuideText, EscapeHtmlReplacesFourCharactersAmpersandFirst) {
    EXPECT_EQ(escape_html(R"(a<b>&"c"'d)"), "a&lt;b&gt;&amp;&quot;c&quot;'d");
    // Text that already looks escaped is escaped again, so it displays as typed. The ampersand
    // must be replaced first: done last, it would also hit the entities just inserted and turn "<"
    // into "&amp;lt;".
    EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
    EXPECT_EQ(escape_html(""), "");
}

TEST(GuideText, XmlEscapeDropsWhatXmlCannotHold) {
    // Tab, line feed, carriage return and DEL are legal in XML 1.0 and stay, while other control
    // characters and the noncharacters U+FFFE and U+FFFF are dropped. Bytes that are not valid
    // UTF-8 are replaced, not dropped: \xff and the cut-off \xc3 each become U+FFFD, and the "("
    // after them survives. The length 14 is given explicitly because a plain literal would end at
    // its embedded zero byte.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"(<a & "b"> 'c')", "&lt;a &amp; &quot;b&quot;&gt; 'c'"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {std::string("nul\0bell\x07" "esc\x1b" ".", 14), "nulbellesc."},
        {"del\x7f", "del\x7f"},
        // Invalid UTF-8 from another program's window title.
        {"bad\xff\xc3(", "bad\uFFFD\uFFFD("},
        {"non\uFFFE\uFFFFchar\uFFFD", "nonchar\uFFFD"},
        {"é — ✓ 😀", "é — ✓ 😀"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(office::esc(in), want) << in;
}

TEST(GuideText, Base64AsRfc4648) {
    // The prefixes of "foobar" go through every remainder of three: one leftover byte gives two
    // padding signs, two give one, none gives none. The last case forces the value 63, which the
    // standard alphabet writes as a slash.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd\xfc", "//79/A=="},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(base64({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), want) << in;
}

// [SECTION] Office details

TEST(GuideOffice, PictureSizesInBothBoxes) {
    struct Case {
        std::uint32_t w, h;
        office::Extent word, slide;
        std::int64_t slide_x;
    };
    // A pixel counts as 9525 units, so 100 × 50 becomes 952500 × 476250 and fits both boxes
    // without being enlarged. 1920 × 1080 is too wide for the Word box and shrinks to 5943600 ×
    // 3343275. On the slide its height is the limit, giving 5440680 × 16 / 9 = 9672320. The x
    // positions centre the picture on a slide 12192000 wide: (12192000 - 9672320) / 2 = 1259840.
    const Case cases[] = {
        {100, 50, {952500, 476250}, {952500, 476250}, 5619750},
        {1920, 1080, {5943600, 3343275}, {9672320, 5440680}, 1259840},
        {800, 2000, {2926080, 7315200}, {2176272, 5440680}, 5007864},
        {0, 10, {0, 95250}, {0, 95250}, 6096000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(office::picture_size(c.w, c.h, 5943600, 7315200), c.word);
        EXPECT_EQ(office::picture_size(c.w, c.h, 11460480, 5440680), c.slide);
    }
    // The slide places the picture centred, as the deck shows it.
    for (const auto& c : cases) {
        // The zero-width case only checks that the size calculation copes with it. It is not sent
        // through the writers, as there is no picture to encode.
        if (c.w == 0) continue;
        SCOPED_TRACE(c.w);
        TempDir dir;
        std::vector<GuideStep> steps(1);
        steps[0].image = test::flat_image(c.w, c.h, {0, 0, 0, 255});
        const auto path = dir.path() / "g.pptx";
        ASSERT_TRUE(office::write_pptx("T", steps, path));
        const auto bytes = read_bytes(path);
        const auto zip = QY_MUST(zip::Reader::open(bytes));
        // The first slide is the title, so the first step's picture is on the second.
        const std::string slide = entry_text(zip, "ppt/slides/slide2.xml");
        EXPECT_NE(slide.find(fmt::format(R"(<a:off x="{}" y="1143000"/><a:ext cx="{}" cy="{}"/>)",
                                         c.slide_x, c.slide.cx, c.slide.cy)),
                  std::string::npos)
            << slide;
        const auto docx_path = dir.path() / "g.docx";
        ASSERT_TRUE(office::write_docx("T", steps, docx_path));
        const auto docx_bytes = read_bytes(docx_path);
        const auto docx = QY_MUST(zip::Reader::open(docx_bytes));
        EXPECT_NE(entry_text(docx, "word/document.xml")
                      .find(fmt::format(R"(<wp:extent cx="{}" cy="{}"/>)", c.word.cx, c.word.cy)),
                  std::string::npos);
    }
}

TEST(GuideOffice, StepCountsHeadingsAndEmptyGuides) {
    for (std::size_t count : {0u, 1u, 2u}) {
        SCOPED_TRACE(count);
        TempDir dir;
        // Count 0 covers a guide without steps, 1 the singular subtitle, and 2 a step whose
        // caption is blank.
        std::vector<GuideStep> steps(count);
        for (auto& s : steps) s.image = test::flat_image(2, 2, {9, 9, 9, 255});
        if (count > 0) steps[0].caption = " \t trimmed caption \n";
        const auto pptx_path = dir.path() / "g.pptx";
        ASSERT_TRUE(office::write_pptx(" Title ", steps, pptx_path));
        const auto pptx_bytes = read_bytes(pptx_path);
        const auto pptx = QY_MUST(zip::Reader::open(pptx_bytes));
        // Only exactly one step takes the singular, so an empty guide says "0 steps".
        const std::string subtitle = count == 1 ? "1 step" : fmt::format("{} steps", count);
        const std::string title_slide = entry_text(pptx, "ppt/slides/slide1.xml");
        EXPECT_NE(title_slide.find("<a:t>" + subtitle + "</a:t>"), std::string::npos);
        EXPECT_NE(title_slide.find("<a:t> Title </a:t>"), std::string::npos);
        // The same count as in the golden package: twelve fixed parts and three for each step.
        EXPECT_EQ(pptx.names().size(), 12 + 3 * count);

        const auto docx_path = dir.path() / "g.docx";
        ASSERT_TRUE(office::write_docx(" Title ", steps, docx_path));
        const auto docx_bytes = read_bytes(docx_path);
        const auto docx = QY_MUST(zip::Reader::open(docx_bytes));
        EXPECT_EQ(docx.names().size(), 6 + count);
        const std::string document = entry_text(docx, "word/document.xml");
        // Finding the whole string at the position of the body tag means that the title is the
        // very first paragraph. Its outer spaces are kept, unlike those of a caption.
        EXPECT_EQ(document.find("<w:body><w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r>"
                                "<w:t xml:space=\"preserve\"> Title </w:t>"),
                  document.find("<w:body>"));
        if (count == 0) {
            EXPECT_EQ(document.find("Heading1"), std::string::npos);
            continue;
        }
        EXPECT_NE(document.find(">Step 1. trimmed caption<"), std::string::npos);
        EXPECT_NE(entry_text(pptx, "ppt/slides/slide2.xml").find("<a:t>Step 1. trimmed caption</a:t>"),
                  std::string::npos);
        if (count == 2) {
            // With a blank caption the heading is just the number. The closing bracket in the
            // pattern rules out a full stop or space left over after "Step 2".
            EXPECT_NE(document.find(">Step 2<"), std::string::npos);
        }
    }
}

TEST(GuideOffice, UserTextIsEscapedWhereverItLands) {
    TempDir dir;
    std::vector<GuideStep> steps(1);
    steps[0].image = test::flat_image(2, 2, {9, 9, 9, 255});
    // The caption ends in a control character and the title contains another, so escaping and
    // dropping are tested together in both places.
    steps[0].caption = "a<b>&\"c\"\x01";
    const std::string title = "T<&\"\x02>";
    for (const char* name : {"g.docx", "g.pptx"}) {
        SCOPED_TRACE(name);
        const auto path = dir.path() / name;
        auto written = export_guide(title, steps, path);
        ASSERT_TRUE(written) << written.error().to_string();
        const auto bytes = read_bytes(path);
        const auto zip = QY_MUST(zip::Reader::open(bytes));
        std::string all;
        // Pictures are left out because their binary data may well contain the bytes 1 and 2,
        // which the last two checks must not find.
        for (const auto& n : zip.names())
            if (!n.ends_with(".png")) all += entry_text(zip, n);
        EXPECT_NE(all.find("T&lt;&amp;&quot;&gt;"), std::string::npos);
        // The title also goes into the core properties, a separate part that needs its own
        // escaping.
        EXPECT_NE(all.find("<dc:title>T&lt;&amp;&quot;&gt;</dc:title>"), std::string::npos);
        EXPECT_NE(all.find("Step 1. a&lt;b&gt;&amp;&quot;c&quot;<"), std::string::npos);
        EXPECT_EQ(all.find('\x01'), std::string::npos);
        EXPECT_EQ(all.find('\x02'), std::string::npos);
    }
}

TEST(GuideOffice, CorePropertiesCarryTheTimeInUtc) {
    // The time is a parameter, so this result is fixed: 1700000000 seconds after the epoch is
    // 22:13:20 on 14 November 2023 in UTC. A conversion to local time would fail in most time
    // zones. Created and modified carry the same moment.
    const std::string xml = office::core_props("T", 1700000000);
    EXPECT_NE(xml.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2023-11-14T22:13:20Z</dcterms:created>"
                       "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2023-11-14T22:13:20Z</dcterms:modified>"),
              std::string::npos)
        << xml;
}

// [SECTION] HTML and Markdown details

TEST(GuideMarkdown, EmptyGuidesHoldOnlyTheTitle) {
    TempDir dir;
    auto md = export_guide("  Plain title ", {}, dir.path() / "empty.md");
    ASSERT_TRUE(md) << md.error().to_string();
    EXPECT_EQ(md->size(), 1u);
    // Markdown trims the title, because the heading is built from the bare text. The HTML page
    // further down keeps the outer spaces in both places.
    EXPECT_EQ(read_text(dir.path() / "empty.md"), "# Plain title\n\n");
    // The pictures' folder is made even when there is nothing to put in it, but it does not appear
    // in the returned list.
    EXPECT_TRUE(fs::is_directory(dir.path() / "empty_images"));

    ASSERT_TRUE(export_guide("  Plain title ", {}, dir.path() / "empty.html"));
    const std::string html = read_text(dir.path() / "empty.html");
    EXPECT_NE(html.find("<title>  Plain title </title>"), std::string::npos);
    EXPECT_NE(html.find("<main>\n<h1>  Plain title </h1>\n</main>\n</body>\n</html>\n"),
              std::string::npos);
}

TEST(GuideMarkdown, SpacesInTheStemAndHundredsOfSteps) {
    TempDir dir;
    // A hundred steps take the number past its two padded digits: step-99 is followed by step-100,
    // so the width is a minimum and nothing is cut off.
    std::vector<GuideStep> steps(100);
    for (auto& s : steps) s.image = test::flat_image(1, 1, {1, 1, 1, 255});
    steps[99].caption = "Last <b> & \"all\"";
    const auto path = dir.path() / "my guide.v2.markdown";
    auto written = export_guide("T", steps, path);
    ASSERT_TRUE(written) << written.error().to_string();
    // Only the last extension is removed, so ".v2" stays in the folder's name. On disk the name
    // has a real space, while the links in the text write it as %20, since a bare space would end
    // the link target.
    const auto folder = dir.path() / "my guide.v2_images";
    // One Markdown file and a hundred pictures.
    ASSERT_EQ(written->size(), 101u);
    EXPECT_EQ((*written)[1], folder / "step-01.png");
    EXPECT_EQ((*written)[99], folder / "step-99.png");
    EXPECT_EQ((*written)[100], folder / "step-100.png");
    EXPECT_TRUE(fs::exists(folder / "step-100.png"));
    const std::string text = read_text(path);
    // A step without a caption uses "Step 1" as its heading text, so the number appears twice in
    // that line.
    EXPECT_NE(text.find("## 1. Step 1\n\n![Step 1](my%20guide.v2_images/step-01.png)\n\n"),
              std::string::npos);
    // The caption goes into Markdown unescaped, tags and quotes included, in contrast to the HTML
    // and Office formats. The picture's alternative text is the step number, not the caption.
    EXPECT_TRUE(text.ends_with(
        "## 100. Last <b> & \"all\"\n\n![Step 100](my%20guide.v2_images/step-100.png)\n\n"));

    // A shorter export to the same path leaves the later pictures there.
    steps.resize(2);
    // The export overwrites what it needs and deletes nothing, so the folder can hold pictures
    // that the new text no longer mentions.
    ASSERT_TRUE(export_guide("T", steps, path));
    EXPECT_TRUE(fs::exists(folder / "step-100.png"));
    EXPECT_NE(read_text(path).find("step-02.png"), std::string::npos);
    EXPECT_EQ(read_text(path).find("step-03.png"), std::string::npos);
}

TEST(GuideFailures, ReportWhatCouldNotBeWritten) {
    TempDir dir;
    const auto blocker = dir.path() / "file";
    // A plain file in the place of a parent folder makes creating anything below it fail, without
    // depending on access rights.
    std::ofstream(blocker) << "x";
    const auto steps = two_steps();
    struct Case {
        fs::path path;
        std::string context;
    };
    // The context names the step that failed. Markdown makes its folder first and so reports
    // creating that, the Office formats report creating the package, and HTML reports writing the
    // page.
    const std::vector<Case> cases{
        // The pictures' folder would be inside a plain file.
        {blocker / "g.md", "creating " + (blocker / "g_images").string()},
        // A folder where the guide file should be.
        {dir.path(), "writing " + dir.path().string()},
        {dir.path() / "missing" / "g.html", "writing " + (dir.path() / "missing" / "g.html").string()},
        {dir.path() / "missing" / "g.docx", "creating " + (dir.path() / "missing" / "g.docx").string()},
        {dir.path() / "missing" / "g.pptx", "creating " + (dir.path() / "missing" / "g.pptx").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto written = export_guide("T", steps, c.path);
        ASSERT_FALSE(written);
        // front() needs at least one context, so an error without any must stop the test here.
        ASSERT_FALSE(written.error().contexts().empty()) << written.error().to_string();
        EXPECT_EQ(written.error().contexts().front(), c.context) << written.error().to_string();
    }

    // A picture that cannot be written: the earlier ones stay, no Markdown.
    const auto md = dir.path() / "g.md";
    // A folder that already has the second picture's name cannot be opened as a file, so the
    // export fails after the first picture is done.
    fs::create_directories(dir.path() / "g_images" / "step-02.png");
    auto written = export_guide("T", steps, md);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().contexts().front(),
              "writing " + (dir.path() / "g_images" / "step-02.png").string());
    EXPECT_TRUE(fs::exists(dir.path() / "g_images" / "step-01.png"));
    // The text is written after its pictures, so a failure among them leaves no guide with broken
    // links.
    EXPECT_FALSE(fs::exists(md));
}

}  // namespace
}  // namespace qy::core::guide
