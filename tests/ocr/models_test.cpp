// The model folder, stale part files and the download against a loopback
// HTTPS server serving the real models.

#include "ocr/https_fixture.hpp"
#include "ocr/models.hpp"
#include "ocr/models_p.hpp"

#include "ocr/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace qy::ocr::models {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;

using testing::TempDir;

// Only the size matters to the tests that use this; the content is no loadable model.
void write_bytes(const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }

// Moves both the access and the modification time back from now by `seconds`; a negative value
// puts them in the future. A symbolic link would be changed itself, not its target.
void set_age(const fs::path& p, long seconds) {
    struct timespec t[2];
    ::clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= seconds;
    t[1] = t[0];
    ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// Changes environment variables for one scope. A null value removes the variable, which is kept
// apart from setting it to an empty string.
struct EnvGuard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const char* value) {
        // The old value is copied before setenv runs, since the pointer from getenv may not
        // survive a change to the environment.
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        // Undone in reverse, so a name set twice ends with the value it had before the first
        // change.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
};

TEST(ModelFolder, FromTheEnvironment) {
    struct Case {
        const char* models;
        const char* xdg;
        const char* home;
        const char* dir;
    };
    // An empty models variable falls through to the cache folder just as an unset one would, and a
    // relative XDG_CACHE_HOME is passed over in favour of HOME.
    const Case cases[] = {
        {"/opt/m", "/x", "/h", "/opt/m"},
        {"", "/x", "/h", "/x/quillotype/ocr-models"},
        {nullptr, "relative", "/h", "/h/.cache/quillotype/ocr-models"},
        {nullptr, nullptr, "/h", "/h/.cache/quillotype/ocr-models"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so every case starts from the process's own environment and the
        // last one leaves it unchanged.
        EnvGuard env;
        env.set("QUILLOTYPE_OCR_MODELS", c.models);
        env.set("XDG_CACHE_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(model_dir(), fs::path(c.dir));
    }
}

TEST(ModelFolder, WhatCountsAsAModel) {
    TempDir tmp;
    // The smallest size that counts as a model is 65,536 bytes; these two files sit on either side
    // of it.
    write_bytes(tmp.path / "small.onnx", 65'535);
    write_bytes(tmp.path / "big.onnx", 65'536);
    fs::create_directory(tmp.path / "folder.onnx");
    write_bytes(tmp.path / "native.qonx", 70'000);
    fs::create_symlink(tmp.path / "big.onnx", tmp.path / "link.onnx");
    EXPECT_EQ(find_model(tmp.path, "small.onnx"), std::nullopt);
    EXPECT_EQ(find_model(tmp.path, "big.onnx"), tmp.path / "big.onnx");
    EXPECT_EQ(find_model(tmp.path, "folder.onnx"), std::nullopt);
    // The caller asks for the .onnx name and gets the .qonx file that stands in its place.
    EXPECT_EQ(find_model(tmp.path, "native.onnx"), tmp.path / "native.qonx");
    EXPECT_EQ(find_model(tmp.path, "link.onnx"), tmp.path / "link.onnx");
    EXPECT_EQ(find_model(tmp.path, "absent.onnx"), std::nullopt);

    // models_present takes its folder from the environment. None of the files made so far has a
    // name it looks for, so it is false until both models exist, one as .onnx and the other as
    // .qonx.
    EnvGuard env;
    env.set("QUILLOTYPE_OCR_MODELS", tmp.path.c_str());
    EXPECT_FALSE(models_present());
    write_bytes(tmp.path / "text-detection.onnx", 65'536);
    write_bytes(tmp.path / "text-recognition.qonx", 65'536);
    EXPECT_TRUE(models_present());
}

TEST(ModelFolder, StalePartsGoAfterAnHourAndNothingElseDoes) {
    TempDir tmp;
    struct Case {
        const char* name;
        long age;
        bool stays;
    };
    // An age of exactly 3600 seconds stays and 3601 goes. Age alone is not enough: the name must
    // start with one of the two model names and have numbers on both sides of the last dash, so
    // part-x-1 stays however old it is.
    const Case cases[] = {
        {"text-detection.part-4711-0.onnx", 3600, true},
        {"text-detection.part-4711-1.onnx", 3601, false},
        {"text-recognition.part-1-22.onnx", 90000, false},
        {"text-recognition.part-1-23.onnx", -600, true},  // in the future
        {"report.part-2.zip", 90000, true},
        {"text-detection.part-x-1.onnx", 90000, true},
        {"other.part-1-2.onnx", 90000, true},
    };
    for (const Case& c : cases) {
        write_bytes(tmp.path / c.name, 10);
        set_age(tmp.path / c.name, c.age);
    }
    remove_stale_parts(tmp.path);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(tmp.path / c.name), c.stays) << c.name;
    // A folder that does not exist must be passed over without an exception.
    remove_stale_parts(tmp.path / "absent");
}

TEST(ModelFolder, PartNames) {
    // The process id and the number go before the extension, which keeps the parts of different
    // processes and of different downloads apart. A name without an extension gets .onnx.
    EXPECT_EQ(part_path("/m/text-detection.onnx", 3),
              fs::path("/m/text-detection.part-" + std::to_string(::getpid()) + "-3.onnx"));
    EXPECT_EQ(part_path("/m/plain", 0), fs::path("/m/plain.part-" + std::to_string(::getpid()) + "-0.onnx"));
}

// The download against a server of the real models.
class Download : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests may rely on a running
    // server and on both models being present in m_served.
    void SetUp() override {
        const char* real = std::getenv("QUILLOTYPE_OCR_MODELS");
        ASSERT_TRUE(real && real[0]) << "QUILLOTYPE_OCR_MODELS is not set (scripts/ocr-models.sh prints the folder)";
        m_real = real;
        m_served = m_tmp.path / "served";
        // Only the path is set. Tests that call run create the folder first, while some that go
        // through download_models leave it absent, which makes both models missing.
        m_dir = m_tmp.path / "models";
        fs::create_directories(m_served);
        for (auto name : {k_detection_model, k_recognition_model})
            fs::copy_file(m_real / std::string(name), m_served / std::string(name));
        ASSERT_TRUE(testing::make_test_ca(m_tmp.path, "good"));
        m_server = std::make_unique<HttpsServer>(m_tmp.path, "good", m_served);
        ASSERT_TRUE(m_server->running());
        // The agent trusts the test CA through this text alone; an Agent without it refuses the
        // server, which the size probe test uses.
        m_agent.options.extra_ca_pem = testing::read_file(m_tmp.path / "good-ca.pem");
        // Kept short so that the stalling cases end quickly. The idle value also appears in an
        // expected message, "no data for 2000 ms", so the two have to change together.
        m_agent.options.idle_timeout = std::chrono::milliseconds(2000);
        m_agent.options.response_timeout = std::chrono::milliseconds(1500);
    }

    std::vector<DownloadEntry> table() const { return model_table(m_server->origin()); }
    // The first entry of the table is the detector. Its digest is replaced by the argument, so a
    // case can ask for the right one or a wrong one.
    std::vector<DownloadEntry> detector_only(std::string sha = "") const {
        auto t = table();
        t.resize(1);
        t[0].sha256 = std::move(sha);
        return t;
    }
    // Runs one download into m_dir and records every progress call as a pair of bytes done and
    // total. The record is cleared first, so m_progress holds only the latest run.
    Result<void> run(const std::vector<DownloadEntry>& entries, const std::atomic<bool>* cancel = nullptr) {
        m_progress.clear();
        return download_all(m_agent, m_dir, entries, cancel,
                            [&](std::uint64_t d, std::uint64_t t) { m_progress.emplace_back(d, t); });
    }
    // Counts files whose path contains ".part-"; a missing folder counts as none. Each test
    // expects 0 afterwards, whether its download succeeded or failed.
    std::size_t parts_left() const {
        std::size_t n = 0;
        if (fs::exists(m_dir))
            for (const auto& e : fs::directory_iterator(m_dir)) n += e.path().string().find(".part-") != std::string::npos;
        return n;
    }

    // Declared first and so destroyed last: the server is stopped before the folder that holds its
    // files goes.
    TempDir m_tmp;
    fs::path m_real, m_served, m_dir;
    std::unique_ptr<HttpsServer> m_server;
    Agent m_agent;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_progress;
};

TEST_F(Download, FetchesChecksAndPlacesBothModels) {
    fs::create_directories(m_dir);
    auto r = run(table());
    ASSERT_TRUE(r) << r.error().to_string();
    for (auto name : {k_detection_model, k_recognition_model})
        EXPECT_EQ(testing::read_file(m_dir / std::string(name)), testing::read_file(m_served / std::string(name)));
    EXPECT_EQ(parts_left(), 0u);
    // Both sizes are asked for before anything is fetched.
    EXPECT_EQ(m_server->requests(), (std::vector<std::string>{
                                        "HEAD /text-detection.onnx Quillotype/1.0.0 (qy-ocr)",
                                        "HEAD /text-recognition.onnx Quillotype/1.0.0 (qy-ocr)",
                                        "GET /text-detection.onnx Quillotype/1.0.0 (qy-ocr)",
                                        "GET /text-recognition.onnx Quillotype/1.0.0 (qy-ocr)",
                                    }));
    // The total covers both models, so progress runs once from 0 to the sum instead of starting
    // again for the second file.
    const std::uint64_t total = fs::file_size(m_dir / "text-detection.onnx") + fs::file_size(m_dir / "text-recognition.onnx");
    ASSERT_GE(m_progress.size(), 3u);
    EXPECT_EQ(m_progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, total}));
    EXPECT_EQ(m_progress.back(), (std::pair<std::uint64_t, std::uint64_t>{total, total}));

    // A second run finds both and asks for nothing, not even their sizes.
    m_server->clear_requests();
    ASSERT_TRUE(run(table()));
    EXPECT_TRUE(m_server->requests().empty());
    // With nothing left to fetch the total is 0, and the callback still gets its first and last
    // call.
    EXPECT_EQ(m_progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 0}}));
}

TEST_F(Download, Faults) {
    // Each error must begin with this address, so that a message tells which file failed.
    const std::string url = m_server->origin() + "/text-detection.onnx";
    const auto det_size = fs::file_size(m_served / "text-detection.onnx");
    // `steps` scripts the answers to the GETs in order, and `requests` is how many GETs the case
    // must cause: 2 where the download is tried again, 1 where it gives up at once.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string sha;
        std::string error;  // empty: success
        std::size_t requests;
    };
    const std::string real_sha = table()[0].sha256;
    // Cut-off bodies and timeouts are tried once more; a refused length, a small file, a wrong
    // digest, an invalid model and an error status are not. A lone step also answers the second
    // try, which is why "short twice" lists one step and still fails. The length limit is 512 *
    // 1024 * 1024 = 536870912 bytes, itself still allowed.
    const Case cases[] = {
        {"refused length", {"declare:536870913"}, "", "refusing to download a 536870913-byte model", 1},
        {"largest length is accepted (then cut short)", {"declare:536870912"}, "",
         "truncated download: got 0 of 536870912 bytes", 2},
        {"short twice", {"short:1000"}, "", "truncated download: got 1000 of " + std::to_string(det_size) + " bytes", 2},
        {"short once", {"short:1000", "ok"}, real_sha, "", 2},
        {"too small", {"zeros:65535"}, "", "downloaded file is too small (65535 bytes) to be a model", 1},
        {"wrong checksum", {"ok"}, std::string(64, '0'), "downloaded model has wrong checksum", 1},
        {"not a model", {"zeros:70000"}, "", "downloaded model is invalid: failed to load OCR model", 1},
        {"error status", {"status:404"}, "", "404", 1},
        {"stalled body, retried", {"stall:100000:6", "ok"}, real_sha, "", 2},
        {"slow response, retried", {"wait:4", "ok"}, real_sha, "", 2},
        {"stalled twice", {"stall:100000:6"}, "", "timed out: no data for 2000 ms", 2},
    };
    for (const Case& c : cases) {
        // A model placed by an earlier successful case would make the next one finish without any
        // request.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_server->set_plan({{"/text-detection.onnx", c.steps}});
        m_server->clear_requests();
        auto r = run(detector_only(c.sha));
        EXPECT_EQ(m_server->requests("GET").size(), c.requests)
            << c.name << ": " << (r ? "ok" : r.error().to_string());
        EXPECT_EQ(parts_left(), 0u) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
            continue;
        }
        // Stops the test here on an unexpected success, because the lines below read the error.
        ASSERT_FALSE(r) << c.name;
        const std::string text = r.error().to_string();
        // rfind with position 0 looks only at the start of the text, so this checks a prefix.
        EXPECT_EQ(text.rfind("downloading " + url + ": ", 0), 0u) << c.name << ": " << text;
        EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
        EXPECT_FALSE(fs::exists(m_dir / "text-detection.onnx")) << c.name;
    }
}

// The last check sees only a complete part of the right digest, holding the
// served bytes; its refusal leaves nothing behind.
TEST_F(Download, TheModelCheckComesLastAndCanRefuse) {
    std::vector<std::string> seen;
    // Stands in for the model loader: it keeps the bytes it was shown and then refuses, so neither
    // round can succeed.
    auto check = [&](const fs::path& part) -> Result<void> {
        seen.push_back(testing::read_file(part));
        return fail("refused");
    };
    const std::string real_sha = table()[0].sha256;
    // With the digest that does not match, the check must not be called at all; with the right one
    // it is called once and its own message ends up in the error.
    for (const std::string& sha : {std::string(64, '0'), real_sha}) {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        seen.clear();
        auto r = detail::download_all(m_agent, m_dir, detector_only(sha), nullptr, nullptr, check);
        ASSERT_FALSE(r);
        const bool right = sha == real_sha;
        EXPECT_NE(r.error().to_string().find(right ? "downloaded model is invalid: refused"
                                                   : "downloaded model has wrong checksum"),
                  std::string::npos)
            << r.error().to_string();
        // An ASSERT, because seen[0] below needs the element to exist.
        ASSERT_EQ(seen.size(), right ? 1u : 0u);
        if (right) EXPECT_EQ(seen[0], testing::read_file(m_served / "text-detection.onnx"));
        EXPECT_EQ(parts_left(), 0u);
        EXPECT_FALSE(fs::exists(m_dir / "text-detection.onnx"));
    }
}

TEST_F(Download, WithoutALengthTheTotalStaysTheExpectedSize) {
    fs::create_directories(m_dir);
    // Neither the HEAD nor the GET names the length.
    m_server->set_plan({{"/text-detection.onnx", {"nolength"}}, {"HEAD /text-detection.onnx", {"none"}}});
    auto entries = detector_only();
    // With no length from the server, this is the only size the first total can come from.
    entries[0].expected_size = 1000;
    ASSERT_TRUE(run(entries));
    const auto size = fs::file_size(m_dir / "text-detection.onnx");
    ASSERT_GE(m_progress.size(), 3u);
    EXPECT_EQ(m_progress.front().second, 1000u);
    // The total stays at 1000 until more bytes than that have arrived, then follows them: 400 done
    // gives 1000, 70000 done gives 70000. So done never exceeds the total, and both end at the
    // real size.
    for (auto [done, total] : m_progress) EXPECT_EQ(total, std::max<std::uint64_t>(1000, done));
    EXPECT_EQ(m_progress.back(), (std::pair<std::uint64_t, std::uint64_t>{size, size}));
}

TEST_F(Download, ACancelledDownloadLeavesNothing) {
    fs::create_directories(m_dir);
    // Set before the run begins, and still one GET reaches the server: the flag takes effect
    // during the first transfer, and the second model is never fetched. The error therefore names
    // the first entry's address.
    std::atomic<bool> cancel{true};
    auto r = run(table(), &cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "downloading " + table()[0].url + ": download cancelled");
    EXPECT_EQ(m_server->requests("GET").size(), 1u);
    EXPECT_EQ(parts_left(), 0u);
}

TEST_F(Download, NoRequestWhenNothingIsMissingAndAMessageWithoutAServer) {
    DownloadPlan plan;
    // The served folder already holds both models, so this plan has nothing to fetch.
    plan.dir = m_served;
    plan.entries = table();
    write_bytes(m_served / "text-detection.part-1-1.onnx", 10);
    set_age(m_served / "text-detection.part-1-1.onnx", 90000);
    ASSERT_TRUE(download_models(plan, nullptr));
    EXPECT_TRUE(m_server->requests().empty());
    // Nothing missing: not even the stale part is looked at.
    EXPECT_TRUE(fs::exists(m_served / "text-detection.part-1-1.onnx"));

    // This folder was never created, so both models are missing; the message has to name both
    // files and the folder they belong in.
    plan.dir = m_dir;
    plan.entries = model_table("");
    auto none = download_models(plan, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              "no download server is set up for the text recognition models; copy "
              "text-detection.onnx and text-recognition.onnx into " + m_dir.string());
}

TEST_F(Download, RefusedCertificatesGetASecondRunWithTheWebRoots) {
    // The detector comes from a server the platform roots trust; the
    // recogniser from one whose CA only the web roots hold.
    ASSERT_TRUE(testing::make_test_ca(m_tmp.path, "other"));
    HttpsServer other(m_tmp.path, "other", m_served);
    ASSERT_TRUE(other.running());
    DownloadPlan plan;
    plan.dir = m_dir;
    plan.entries = table();
    // Only the recogniser moves to the second server; the detector still comes from the fixture's.
    plan.entries[1].url = other.origin() + "/text-recognition.onnx";
    plan.platform = m_agent.options;
    plan.webpki = m_agent.options;
    plan.webpki.roots = TlsRoots::WebPki;
    // The copied options still trust the first CA. Clearing that leaves the second run with the
    // other CA only, so the detector can come from nowhere but the first run.
    plan.webpki.extra_ca_pem.clear();
    plan.webpki.webpki_pem = testing::read_file(m_tmp.path / "other-ca.pem");
    auto r = download_models(plan, nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    // One GET in all: the second run finds the detector in place and does not fetch it again.
    EXPECT_EQ(m_server->requests("GET").size(), 1u);
    // The first run's probe of the other server was refused as its GET was.
    EXPECT_EQ(other.requests(), (std::vector<std::string>{"HEAD /text-recognition.onnx Quillotype/1.0.0 (qy-ocr)",
                                                          "GET /text-recognition.onnx Quillotype/1.0.0 (qy-ocr)"}));
    EXPECT_TRUE(find_model(m_dir, k_recognition_model));

    // Refused by both: the second run's error, and the detector stays.
    fs::remove(m_dir / "text-recognition.onnx");
    plan.webpki.webpki_pem = std::string();
    r = download_models(plan, nullptr);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("certificate"), std::string::npos) << r.error().to_string();
    EXPECT_TRUE(find_model(m_dir, k_detection_model));
}

TEST(SizeProbe, TheHeaderRule) {
    struct Case {
        std::string_view raw;
        std::optional<std::uint64_t> want;
    };
    // Accepted are digits with at most one plus in front and spaces or tabs around them. Zero
    // counts as no length. 18446744073709551615 is the largest 64-bit value, and one more must be
    // refused, not wrap to 0. The NUL case gives its length because a plain literal would end at
    // the NUL, and is split so that the 4 is not read as part of the octal escape.
    const Case cases[] = {
        {"2048", 2048},
        {"+2048", 2048},
        {" 2048 ", 2048},
        {"2048\t", 2048},
        {"\t 18446744073709551615", 18446744073709551615ull},
        {"0", std::nullopt},
        {"+0", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"  ", std::nullopt},
        {"++2048", std::nullopt},
        {"-5", std::nullopt},
        {"2048x", std::nullopt},
        {"20 48", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"123456789012345678901", std::nullopt},
        {"2048\xff", std::nullopt},
        {"2048\x7f", std::nullopt},
        {"2048\r", std::nullopt},
        {std::string_view("20\0" "48", 5), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.raw), c.want) << "\"" << c.raw << "\"";
}

// Against the loopback server: what its HEAD answers becomes the size, and
// every failure the entry's own.
TEST_F(Download, TheSizeProbeReadsTheRawHeader) {
    // Writes bytes as hex pairs, "2048" becoming 32303438, so that tabs and bytes above 0x7E pass
    // through the plan's JSON unharmed.
    auto hex = [](std::string_view bytes) {
        std::string out;
        // unsigned char matters: a signed 0xE9 would be formatted as a negative number instead of
        // e9.
        for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
        return out;
    };
    const DownloadEntry entry = detector_only()[0];
    const auto size = fs::file_size(m_served / "text-detection.onnx");
    // If the entry's own size were 2048, an accepted header could not be told from a fallback.
    ASSERT_NE(entry.expected_size, 2048u);
    struct Case {
        const char* name;
        std::string step;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"the file's own length", "ok", size},
        {"0", "raw:" + hex("0"), entry.expected_size},
        {"+2048", "raw:" + hex("+2048"), 2048},
        {"spaces around", "raw:" + hex(" 2048 "), 2048},
        {"a tab after", "raw:" + hex("2048\t"), 2048},
        {"++2048", "raw:" + hex("++2048"), entry.expected_size},
        {"-5", "raw:" + hex("-5"), entry.expected_size},
        {"2048x", "raw:" + hex("2048x"), entry.expected_size},
        {"21 digits", "raw:" + hex("123456789012345678901"), entry.expected_size},
        {"a byte above 0x7E", "raw:" + hex("2048\xe9"), entry.expected_size},
        {"no header", "none", entry.expected_size},
        {"an error status", "status:404", entry.expected_size},
    };
    for (const Case& c : cases) {
        // A key that starts with "HEAD " scripts only the HEAD answers for that path.
        m_server->set_plan({{"HEAD /text-detection.onnx", {c.step}}});
        m_server->clear_requests();
        EXPECT_EQ(probe_size(m_agent, entry), c.want) << c.name;
        // Exactly one request per probe: a failed one is not tried again, not even after an error
        // status.
        EXPECT_EQ(m_server->requests(), (std::vector<std::string>{"HEAD /text-detection.onnx Quillotype/1.0.0 (qy-ocr)"}))
            << c.name;
    }
    // Nobody listening: the entry's size at once.
    DownloadEntry nowhere = entry;
    nowhere.url = "https://127.0.0.1:1/text-detection.onnx";
    EXPECT_EQ(probe_size(m_agent, nowhere), entry.expected_size);
    // An untrusted certificate is refused as the download's is.
    EXPECT_EQ(probe_size(Agent{}, entry), entry.expected_size);
}

TEST_F(Download, TheProbedSizesStartTheTotalAndAGetsLengthReplacesItsShare) {
    fs::create_directories(m_dir);
    auto entries = table();
    const auto det = fs::file_size(m_served / "text-detection.onnx");
    const auto rec = fs::file_size(m_served / "text-recognition.onnx");
    // The detector's HEAD says 2048, the recogniser's names no length.
    m_server->set_plan({{"HEAD /text-detection.onnx", {"raw:32303438"}}, {"HEAD /text-recognition.onnx", {"none"}}});
    // The recogniser's HEAD gives no length, so its share of the first total is this 1000, which
    // makes 2048 + 1000 = 3048.
    entries[1].expected_size = 1000;
    ASSERT_TRUE(run(entries));
    ASSERT_GE(m_progress.size(), 3u);
    EXPECT_EQ(m_progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 2048 + 1000}));
    // Once the detector's GET declared its length, that replaces the 2048.
    const auto declared = std::find_if(m_progress.begin(), m_progress.end(),
                                       [&](auto p) { return p.second == det + 1000; });
    EXPECT_NE(declared, m_progress.end());
    EXPECT_EQ(m_progress.back(), (std::pair<std::uint64_t, std::uint64_t>{det + rec, det + rec}));
}

TEST(TlsRootsNames, AsLogLinesShowThem) {
    EXPECT_EQ(roots_name(TlsRoots::Platform), "Platform");
    EXPECT_EQ(roots_name(TlsRoots::WebPki), "WebPki");
}

}  // namespace
}  // namespace qy::ocr::models
