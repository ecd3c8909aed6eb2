// Loading the models: folders, file forms, the detection input, the
// process-wide engine.

#include "ocr/dnn_model.hpp"
#include "ocr/engine.hpp"
#include "ocr/models.hpp"
#include "ocr/onnx_fixture.hpp"
#include "ocr/onnx_header.hpp"

#include "ocr/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace qy::ocr {
namespace {

namespace fs = std::filesystem;

// An unset and an empty variable both give an empty path. The value is copied into the path, so it
// outlives a later setenv; a test that redirects the variable must call this first.
fs::path real_models() {
    const char* dir = std::getenv("QUILLOTYPE_OCR_MODELS");
    return dir && dir[0] ? fs::path(dir) : fs::path();
}

using testing::TempDir;

// The engine's full message for a folder without both models. The tests compare whole strings, so
// a change of wording there has to be made here as well.
std::string missing_message(const fs::path& dir) {
    return "OCR models not found in " + dir.string() +
           ". Download them first with qy_ocr::models::download_models() (about 12 MB, one-time).";
}

TEST(OnnxHeader, ReadsTheInputShapeAndMetadata) {
    TempDir tmp;
    ASSERT_TRUE(testing::write_onnx_fixture(tmp.path / "a.onnx", {"1", "1", "1024", "768"}, {{"keys", "a"}, {"k2", "v"}}));
    ASSERT_TRUE(testing::write_onnx_fixture(tmp.path / "b.onnx", {"N", "3", "H", "W"}));
    std::ifstream in(tmp.path / "a.onnx", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto h = read_onnx_header(bytes);
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(h->input_name, "x");
    ASSERT_TRUE(h->input_shape);
    EXPECT_EQ(*h->input_shape, (std::vector<OnnxDim>{{1}, {1}, {1024}, {768}}));
    ASSERT_NE(h->metadata_value("k2"), nullptr);
    EXPECT_EQ(*h->metadata_value("k2"), "v");
    // Every cut of the file is refused or read, never read past its end.
    for (std::size_t cut : {std::size_t{1}, std::size_t{7}, bytes.size() / 2, bytes.size() - 1}) {
        // A cut may happen to end on a field boundary and still parse, so success is allowed; it
        // then cannot report more than the two metadata entries written.
        auto part = read_onnx_header(std::span(bytes).first(cut));
        if (part) {
            EXPECT_LE(part->metadata.size(), 2u);
        }
    }
    EXPECT_FALSE(read_onnx_header(std::vector<std::uint8_t>{0x3a, 0xff, 0xff, 0xff, 0xff, 0x0f}));
}

TEST(Engine, MissingModelsNameTheFolder) {
    TempDir tmp;
    auto e = OcrEngine::from_dir(tmp.path);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), missing_message(tmp.path));
    // With only the detector there, the message is the same.
    ASSERT_TRUE(testing::write_onnx_fixture(tmp.path / "text-detection.onnx", {"1", "3", "64", "64"}));
    // The detector alone is not enough, and the message does not say which of the two files is
    // absent.
    e = OcrEngine::from_dir(tmp.path);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), missing_message(tmp.path));
}

// Each file goes through load_model, and a failure must carry the file's path in front of its
// reason. The good files are copies of one fixture, so their names alone decide: the same bytes
// load as UPPER.ONNX and are refused as other.bin.
TEST(Engine, ModelFilesByFormAndExtension) {
    TempDir tmp;
    ASSERT_TRUE(testing::write_onnx_fixture(tmp.path / "m.onnx", {"1", "3", "8", "8"}));
    fs::copy_file(tmp.path / "m.onnx", tmp.path / "UPPER.ONNX");
    // The table below spells this name native.qonx, so the row finds its file only while the
    // constant is "qonx".
    fs::copy_file(tmp.path / "m.onnx", tmp.path / ("native." + std::string(models::k_native_extension)));
    fs::copy_file(tmp.path / "m.onnx", tmp.path / "other.bin");
    // The letter x is byte 120, which as a field tag reads 120 / 8 = field 15 with 120 % 8 = wire
    // type 0, the numbers in the expected message. A zero byte likewise reads as field 0.
    std::ofstream(tmp.path / "garbage.onnx") << std::string(70000, 'x');
    std::ofstream(tmp.path / "zeros.onnx") << std::string(70000, '\0');
    // A sparse file past the download cap and a pipe: neither may be read
    // (the pipe would block the loader for ever).
    {
        // One real byte, then the length is raised to 2 << 30 = 2147483648 without writing the
        // rest, so the test does not fill the disk.
        std::ofstream(tmp.path / "huge.onnx").put('\x08');
        fs::resize_file(tmp.path / "huge.onnx", std::uint64_t{2} << 30);
    }
    ASSERT_EQ(::mkfifo((tmp.path / "fifo.onnx").c_str(), 0600), 0);
    struct Case {
        const char* file;
        bool loads;
        const char* why;
    };
    const Case cases[] = {{"m.onnx", true, ""},
                          {"UPPER.ONNX", true, ""},
                          {"native.qonx", true, ""},
                          {"other.bin", false, "unrecognised model file type"},
                          {"garbage.onnx", false, "ONNX header: field 15 of wire type 0 cannot start a model"},
                          {"zeros.onnx", false, "ONNX header: field number 0"},
                          {"huge.onnx", false, "the file is 2147483648 bytes, more than the 536870912 a model may have"},
                          {"fifo.onnx", false, "not a regular file"},
                          {"absent.onnx", false, ""}};
    for (const Case& c : cases) {
        auto m = load_model(tmp.path / c.file);
        EXPECT_EQ(bool(m), c.loads) << c.file;
        if (m) continue;
        const std::string prefix = "failed to load OCR model " + (tmp.path / c.file).string() + ": ";
        // Finding the prefix at position 0 means the message starts with it.
        EXPECT_EQ(m.error().to_string().rfind(prefix, 0), 0u) << m.error().to_string();
        // An empty reason checks the prefix alone, as for the absent file.
        if (c.why[0]) {
            EXPECT_EQ(m.error().to_string(), prefix + c.why);
        }
    }
}

// Follows the detection size from the detector's declared shape to the engine. A fixture serves as
// detector, but the recogniser must be a real one with its character list, so the test fails when
// the models are not there.
TEST(Engine, DetectionInputFromTheDetectorsShape) {
    const fs::path real = real_models();
    ASSERT_FALSE(real.empty()) << "QUILLOTYPE_OCR_MODELS is not set (scripts/ocr-models.sh prints the folder)";
    TempDir tmp;
    ASSERT_TRUE(testing::write_onnx_fixture(tmp.path / "fixed.onnx", {"1", "1", "1024", "768"}));
    ASSERT_TRUE(testing::write_onnx_fixture(tmp.path / "symbolic.onnx", {"N", "3", "H", "W"}));
    const fs::path rec = real / "text-recognition.onnx";
    auto fixed = OcrEngine::from_model_files(tmp.path / "fixed.onnx", rec, OcrOptions{});
    ASSERT_TRUE(fixed) << fixed.error().to_string();
    // Height and width stand in the order of the shape's last two entries, and fixed numbers are
    // taken as they are.
    EXPECT_EQ(fixed->detection_input(), (DetectionInput{1024, 768}));
    auto symbolic = OcrEngine::from_model_files(tmp.path / "symbolic.onnx", rec, OcrOptions{});
    ASSERT_TRUE(symbolic);
    // Symbolic dimensions give no size, so the default of 800 x 600 applies; the real detector
    // below ends at 800 x 608.
    EXPECT_EQ(symbolic->detection_input(), (DetectionInput{800, 600}));
    auto real_engine = OcrEngine::from_model_files(real / "text-detection.onnx", rec, OcrOptions{});
    ASSERT_TRUE(real_engine);
    EXPECT_EQ(real_engine->detection_input(), (DetectionInput{800, 608}));
    // A recogniser without its character list is refused by the text engine.
    auto no_keys = OcrEngine::from_model_files(tmp.path / "fixed.onnx", tmp.path / "symbolic.onnx", OcrOptions{});
    // symbolic.onnx was written without metadata and stands in the recogniser's place here.
    ASSERT_FALSE(no_keys);
    EXPECT_EQ(no_keys.error().to_string(),
              "failed to initialise OCR engine: the recognition model carries no character list");
}

// The steps depend on their order: no models, a broken recogniser, then good ones. A failure must
// not be remembered, a success must be. No engine may have been shared earlier in the process, or
// the first call would already succeed.
TEST(Engine, SharedEngineRetriesUntilTheModelsArriveThenStays) {
    const fs::path real = real_models();
    ASSERT_FALSE(real.empty()) << "QUILLOTYPE_OCR_MODELS is not set";
    TempDir tmp;
    ::setenv("QUILLOTYPE_OCR_MODELS", tmp.path.c_str(), 1);
    auto cold = shared_engine();
    ASSERT_FALSE(cold);
    EXPECT_EQ(cold.error().to_string(), missing_message(tmp.path));
    std::ofstream(tmp.path / "text-recognition.onnx") << std::string(70000, 'x');
    fs::copy_file(real / "text-detection.onnx", tmp.path / "text-detection.onnx");
    // With both files present the error changes from missing models to a failed load, which shows
    // the folder was looked at again.
    auto broken = shared_engine();
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().to_string().find("failed to load OCR model " + (tmp.path / "text-recognition.onnx").string()),
              std::string::npos);
    fs::copy_file(real / "text-recognition.onnx", tmp.path / "text-recognition.onnx",
                  fs::copy_options::overwrite_existing);
    std::shared_ptr<const OcrEngine> a, b;
    // Two threads ask for the first engine at once and must get the same one. Each writes its own
    // pointer, read after the joins, so no lock is needed. A failure becomes null and is caught by
    // the checks below.
    std::thread t1([&] { a = shared_engine().value_or(nullptr); });
    std::thread t2([&] { b = shared_engine().value_or(nullptr); });
    t1.join();
    t2.join();
    ::setenv("QUILLOTYPE_OCR_MODELS", real.c_str(), 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // Never rebuilt, even when the folder goes away.
    EXPECT_EQ(shared_engine().value_or(nullptr), a);
}

}  // namespace
}  // namespace qy::ocr
