/*
 * Drives PanoramicSession through a scripted screen, so each test decides what every grab returns
 * and when. A test adds steps to a Script, which the session's capture thread takes through
 * ScriptedSource, and waits for the thread to come back for more before it checks lengths,
 * previews or errors. The Script is shared by both threads under its mutex. Tests with a running
 * session call close() before stop() or cancel(), since a thread blocked in next() wakes only for
 * a new step or a close.
 */
#include "capture/panoramic.hpp"

#include "capture/synthetic_page.hpp"
#include "core/basics/log.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <thread>
#include <variant>

namespace qy::capture::scrolling {
namespace {

using test::SceneOptions;
using test::SyntheticPage;

// What the scripted grabber answers, one step per grab.
struct Unsettled {};
using Step = std::variant<RgbaImage, Unsettled, std::string>;  // string: an error

// A grabber that answers from a script the test feeds, and waits for more
// when the script runs out, so the test can see the loop idle.
struct Script {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Step> steps;
    // True to other threads just while next() is blocked on an empty script: with a step at hand,
    // next() sets and clears it under one lock.
    bool waiting = false;
    bool closed = false;

    void add(Step s) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(s));
        cv.notify_all();
    }
    // Returns once every step was taken and fully handled (the loop is back
    // for the next one).
    void wait_idle() {
        std::unique_lock lock(mutex);
        // An empty queue is not enough, because the last step may still be in work; waiting turns
        // true when the loop asks again. Call this before close(), after which next() no longer
        // blocks and the condition may never be seen.
        cv.wait(lock, [&] { return steps.empty() && waiting; });
    }
    // Returns once at most n steps are left untaken.
    void wait_left(std::size_t n) {
        std::unique_lock lock(mutex);
        // Serves the case where the loop ends with steps still queued, which wait_idle() would
        // wait on forever.
        cv.wait(lock, [&] { return steps.size() <= n; });
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        cv.notify_all();
    }
    Step next() {
        std::unique_lock lock(mutex);
        waiting = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !steps.empty() || closed; });
        waiting = false;
        // Steps left at close() are still handed out first; after them each grab gets Unsettled at
        // once, so the loop can run on without blocking until it is stopped.
        if (steps.empty()) return Unsettled{};
        Step s = std::move(steps.front());
        steps.pop_front();
        cv.notify_all();
        return s;
    }
};

class ScriptedSource : public FrameSource {
public:
    explicit ScriptedSource(std::shared_ptr<Script> s) : m_script(std::move(s)) {}
    Result<std::optional<RgbaImage>> grab_consistent() override {
        Step s = m_script->next();
        // The text goes in as an argument, so braces in it are not read as format fields.
        if (auto* e = std::get_if<std::string>(&s)) return fail("{}", *e);
        // An unsettled screen is a success without an image here, while grab() below reports it as
        // an error. Each call takes its own step, so a fallback from this to grab() uses up two.
        if (std::holds_alternative<Unsettled>(s)) return std::optional<RgbaImage>{};
        return std::optional<RgbaImage>(std::get<RgbaImage>(std::move(s)));
    }
    Result<RgbaImage> grab() override {
        Step s = m_script->next();
        if (auto* e = std::get_if<std::string>(&s)) return fail("{}", *e);
        if (std::holds_alternative<Unsettled>(s)) return fail("screen capture failed: no image");
        return std::get<RgbaImage>(std::move(s));
    }

private:
    std::shared_ptr<Script> m_script;
};

OpenFrameSource scripted(std::shared_ptr<Script> s) {
    // The lambda shares ownership of the script, so it lives as long as the opener or any source
    // made from it.
    return [s]() -> Result<std::unique_ptr<FrameSource>> {
        return std::unique_ptr<FrameSource>(std::make_unique<ScriptedSource>(s));
    };
}

// No waiting in tests: the clock stands still and pauses return at once.
Pacing no_pauses() {
    Pacing p;
    p.sleep = [](std::chrono::steady_clock::duration) {};
    return p;
}

// Counts directory entries, "." and ".." among them, so the number is good only for comparing two
// calls. It is 0 when the directory can't be opened.
std::size_t thread_count() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Without header, footer or scrollbar the whole frame scrolls, so the expected length is simply
// the frame height plus the furthest offset: 120 rows moved by 90 give 210.
SyntheticPage dense_page(std::uint32_t w, std::uint32_t h, std::uint32_t rows) {
    SceneOptions o;
    o.width = w;
    o.height = h;
    o.header = 0;
    o.footer = 0;
    o.scrollbar = 0;
    o.dense = true;
    return SyntheticPage(o, rows);
}

// Log lines of this process, once a sink is installed here (the first test
// that needs one installs it; another suite of the binary may have first).
std::string log_path() {
    static const std::string path = [] {
        const std::string p = std::string(QY_BUILD_DIR) + "/panoramic_test.log";
        // An empty path tells callers that the log goes elsewhere and can't be checked. The static
        // runs this once, so later calls get the same answer.
        if (log::installed()) return std::string();
        const int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
        log::SinkConfig c;
        c.filter = log::Filter::parse("warn");
        c.file_fd = fd;
        log::install(std::move(c));
        return p;
    }();
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(PanoramicSession, AFailedStartLeavesNoThread) {
    // A thread first, so a runtime's helper thread that comes with the
    // process's first thread (ThreadSanitizer's) is counted before.
    std::thread([] {}).join();
    const std::size_t before = thread_count();
    struct Case {
        const char* name;
        OpenFrameSource open;
        std::string message;
    };
    auto first_grab_fails = std::make_shared<Script>();
    first_grab_fails->add(std::string("screen capture failed: gone"));
    auto both_grabs_fail = std::make_shared<Script>();
    // Two steps for one start: the consistent grab finds no settled image, then the plain grab
    // fails with the message the case expects.
    both_grabs_fail->add(Unsettled{});
    both_grabs_fail->add(std::string("X11 GetImage reply: bad match"));
    const Case cases[] = {
        {"the region is on no monitor",
         [] () -> Result<std::unique_ptr<FrameSource>> {
             return fail(error(std::string("region Rect { x: 9000, y: 0, width: 10, height: 10 } is not on any monitor")));
         },
         "region Rect { x: 9000, y: 0, width: 10, height: 10 } is not on any monitor"},
        {"the first grab fails", scripted(first_grab_fails), "screen capture failed: gone"},
        {"the screen never settles and the plain grab fails", scripted(both_grabs_fail),
         "X11 GetImage reply: bad match"},
        {"the thread dies before reporting",
         [] () -> Result<std::unique_ptr<FrameSource>> { throw std::runtime_error("boom"); },
         "panoramic capture thread failed to start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = PanoramicSession::start(c.open, Direction::Vertical, no_pauses());
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().to_string(), c.message);
        // Counted right after start() returns, so the capture thread must be gone by then, not
        // just about to end.
        EXPECT_EQ(thread_count(), before);
    }
}

TEST(PanoramicSession, StopRightAfterStartGivesTheFirstFrame) {
    const SyntheticPage page = dense_page(200, 120, 400);
    auto script = std::make_shared<Script>();
    script->add(Unsettled{});  // the first consistent grab gives none: one plain grab
    script->add(page.frame(0, 0));
    auto session = QY_MUST(PanoramicSession::start(scripted(script), Direction::Vertical, no_pauses()));
    EXPECT_EQ(session->captured_length(), 120u);
    ASSERT_TRUE(session->preview().has_value());
    EXPECT_EQ(session->preview()->width(), 200u);
    script->close();
    EXPECT_EQ(QY_MUST(session->stop()), page.frame(0, 0));
    const auto again = session->stop();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "panoramic capture already stopped");
}

TEST(PanoramicSession, AStillScreenBuildsNoPreviewAndMovingContentGrows) {
    const SyntheticPage page = dense_page(200, 120, 600);
    auto script = std::make_shared<Script>();
    script->add(page.frame(0, 0));
    auto session = QY_MUST(PanoramicSession::start(scripted(script), Direction::Vertical, no_pauses()));
    // Five equal frames and an unsettled grab must leave both the length and the preview count of
    // the first frame alone.
    for (int i = 0; i < 5; ++i) script->add(page.frame(0, 0));
    script->add(Unsettled{});
    script->wait_idle();
    EXPECT_EQ(session->captured_length(), 120u);
    EXPECT_EQ(session->shared().previews_built.load(), 1u);

    script->add(page.frame(40, 1));
    script->add(page.frame(40, 1));
    script->add(page.frame(90, 2));
    script->wait_idle();
    EXPECT_EQ(session->captured_length(), 210u);
    // One preview from the start plus one each for offsets 40 and 90; the repeated frame at 40
    // adds none.
    EXPECT_EQ(session->shared().previews_built.load(), 3u);
    script->close();
    const RgbaImage image = QY_MUST(session->stop());
    EXPECT_EQ(image.height(), 210u);
}

TEST(PanoramicSession, ThirtyFailuresInARowAreSurvivedThirtyOneEndTheLoop) {
    const std::string log = log_path();
    const SyntheticPage page = dense_page(200, 120, 600);
    auto script = std::make_shared<Script>();
    script->add(page.frame(0, 0));
    auto session = QY_MUST(PanoramicSession::start(scripted(script), Direction::Vertical, no_pauses()));
    for (int i = 0; i < 30; ++i) script->add(std::string("screen capture failed: busy"));
    // A good frame between the two runs of failures must start the count again. Otherwise the
    // second run would end the loop at its first failure, with a "busy" error and more steps left
    // than wait_left(1) accepts.
    script->add(page.frame(50, 1));
    script->wait_idle();
    EXPECT_EQ(session->captured_length(), 170u) << "the loop runs on after 30 failures";

    for (int i = 0; i < 30; ++i) script->add(std::string("screen capture failed: busy"));
    script->add(std::string("capturing: screen capture failed: gone"));
    script->add(page.frame(100, 2));  // never taken: the loop has ended
    script->wait_left(1);
    script->close();
    const RgbaImage image = QY_MUST(session->stop());
    // Still 120 + 50 rows; had the frame at offset 100 been taken, it would be 220.
    EXPECT_EQ(image.height(), 170u);
    {
        std::lock_guard lock(const_cast<PanoShared&>(session->shared()).error_mutex);
        EXPECT_EQ(session->shared().error, "capturing: screen capture failed: gone");
    }
    if (!log.empty()) {
        EXPECT_NE(read_file(log).find("panoramic capture ended with an error: capturing: screen capture failed: gone"),
                  std::string::npos);
    }
}

// Checks that the loop keeps taking frames at the length limit but no longer adds them or builds
// previews.
TEST(PanoramicSession, NothingIsPushedOnceTheImageIsLongEnough) {
    // 16 × 1200 frames moved 1000 rows at a time reach 100,000 rows in 99
    // pushes.
    const SyntheticPage page = dense_page(16, 1200, 110'000);
    auto script = std::make_shared<Script>();
    script->add(page.frame(0, 0));
    auto session = QY_MUST(PanoramicSession::start(scripted(script), Direction::Vertical, no_pauses()));
    std::uint32_t offset = 0;
    while (offset < 99'000) script->add(page.frame(offset += 1000, 0));
    script->wait_idle();
    const std::uint64_t length = session->captured_length();
    // The start gives 1200 rows and 99 moves add 99,000, which makes 100,200; one move fewer would
    // stop at 99,200.
    EXPECT_GE(length, k_max_length);
    const std::uint64_t previews = session->shared().previews_built.load();
    for (int i = 0; i < 3; ++i) script->add(page.frame(offset += 1000, 0));
    script->wait_idle();
    EXPECT_EQ(session->captured_length(), length);
    EXPECT_EQ(session->shared().previews_built.load(), previews);
    script->close();
    EXPECT_EQ(QY_MUST(session->stop()).height(), length);
}

TEST(PanoramicSession, CancelDiscardsAndEndsTheSession) {
    const SyntheticPage page = dense_page(200, 120, 600);
    auto script = std::make_shared<Script>();
    script->add(page.frame(0, 0));
    auto session = QY_MUST(PanoramicSession::start(scripted(script), Direction::Vertical, no_pauses()));
    script->add(page.frame(50, 1));
    script->wait_idle();
    script->close();
    // The session holds 120 + 50 rows by now, so the zero length and missing preview below come
    // from cancel() and not from an empty capture.
    session->cancel();
    EXPECT_EQ(session->captured_length(), 0u);
    EXPECT_FALSE(session->preview().has_value());
    const auto r = session->stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "panoramic capture already stopped");
}

// A 0 × 0 frame does not make start() fail; the error comes from stop().
TEST(PanoramicSession, AnEmptyFirstFrameCapturesNothing) {
    auto script = std::make_shared<Script>();
    script->add(QY_MUST(RgbaImage::create(0, 0)));
    auto session = QY_MUST(PanoramicSession::start(scripted(script), Direction::Vertical, no_pauses()));
    script->close();
    const auto r = session->stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "nothing was captured");
}

TEST(PanoramicSession, PacingSleepsTheRestOfThePeriod) {
    using namespace std::chrono;
    // Each pass reads the clock twice; the clock runs 30 ms a pass, then
    // 150 ms, then backwards.
    struct Clock {
        std::mutex m;
        std::vector<steady_clock::duration> steps{milliseconds(30), milliseconds(150), milliseconds(-50)};
        std::size_t reads = 0;
        steady_clock::time_point t{};
        std::vector<steady_clock::duration> slept;
    };
    auto clock = std::make_shared<Clock>();
    Pacing p;
    p.now = [clock] {
        std::lock_guard lock(clock->m);
        // Odd reads end a pass and move the clock, so the reads give 0 and 30, 30 and 180, then
        // 180 and 130 ms. The index stays at 2 afterwards, so any later pass also runs 50 ms
        // backwards.
        if (clock->reads % 2 == 1) clock->t += clock->steps[std::min<std::size_t>(clock->reads / 2, 2)];
        ++clock->reads;
        return clock->t;
    };
    p.sleep = [clock](steady_clock::duration d) {
        std::lock_guard lock(clock->m);
        clock->slept.push_back(d);
    };
    const SyntheticPage page = dense_page(100, 60, 200);
    auto script = std::make_shared<Script>();
    script->add(page.frame(0, 0));
    auto session = QY_MUST(PanoramicSession::start(scripted(script), Direction::Vertical, p));
    for (int i = 0; i < 3; ++i) script->add(std::string("screen capture failed: busy"));
    // Once the loop is back for a fourth step, the pauses of all three failed passes have been
    // decided.
    script->wait_idle();
    script->close();
    (void)session->stop();
    std::lock_guard lock(clock->m);
    ASSERT_GE(clock->slept.size(), 2u);
    // Of a 100 ms period, 30 are used and 70 slept. The second pass takes 150 ms and must record
    // no sleep at all, so the next entry belongs to the third pass.
    EXPECT_EQ(clock->slept[0], milliseconds(70));
    EXPECT_EQ(clock->slept[1], milliseconds(100)) << "a clock that went backwards counts as 0 elapsed";
}

}  // namespace
}  // namespace qy::capture::scrolling
