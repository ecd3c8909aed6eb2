// Sharing through real curl (file:// uploads) and through stand-ins for
// lpr and xdg-email that record what they were given.

#include "app/shell/share.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace share = qy::app::shell::share;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    std::ofstream(p, std::ios::binary) << text;
    if (executable) ::chmod(p.c_str(), 0755);
}

class Share : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::path(QY_BUILD_DIR) / "test-share" /
                testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "bin");
        m_path = std::getenv("PATH");
        ::setenv("PATH", ((m_dir / "bin").string() + ":" + m_path).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", m_path.c_str(), 1); }

    // A program on PATH that writes its arguments (one a line) and its
    // standard input next to itself, then runs `tail` (shell text).
    void fake(const std::string& name, const std::string& tail = "exit 0") {
        const fs::path log = m_dir / name;
        write_file(m_dir / "bin" / name,
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + ".tmp'\n"
                   "cat > '" + log.string() + ".stdin'\n"
                   // Whole, at once: the test may be polling for the file.
                   "mv '" + log.string() + ".tmp' '" + log.string() + ".argv'\n" + tail + "\n",
                   true);
    }
    // What the fake recorded, once it has (detached starts finish later).
    std::string recorded(const std::string& file) {
        for (int i = 0; i < 500 && !fs::exists(m_dir / file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_file(m_dir / file);
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(Share, UploadAddresses) {
    struct Case {
        const char* file;
        const char* url;
        const char* address;
    };
    const Case cases[] = {
        {"/tmp/My Shot (1).png", "ftp://host/dir/", "ftp://host/dir/My%20Shot%20%281%29.png"},
        {"/tmp/café.png", "sftp://h/", "sftp://h/caf%C3%A9.png"},
        {"/tmp/a-b_c.d~e.png", "ftp://h/", "ftp://h/a-b_c.d~e.png"},
        {"/tmp/My Shot.png", "ftp://host/exact.png", "ftp://host/exact.png"},
        {"/tmp/x.png", "", ""},
        {"/tmp/..", "ftp://h/", "ftp://h/"},
        {"/tmp/bad\xff.png", "ftp://h/", "ftp://h/bad%EF%BF%BD.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(share::upload_address(c.file, c.url), c.address);
    }
}

TEST_F(Share, RealCurlUploadWritesTheEncodedName) {
    const fs::path file = m_dir / "My Shot (1).png";
    write_file(file, "picture bytes");
    fs::create_directories(m_dir / "remote");
    const std::string url = "file://" + (m_dir / "remote").string() + "/";
    auto address = share::ftp_upload(file, url, "");
    ASSERT_TRUE(address) << address.error().to_string();
    EXPECT_EQ(*address, url + "My%20Shot%20%281%29.png");
    EXPECT_EQ(read_file(m_dir / "remote" / "My Shot (1).png"), "picture bytes");

    // curl's own message, trimmed, when it fails.
    auto failed = share::ftp_upload(m_dir / "missing.png", url, "");
    ASSERT_FALSE(failed);
    // All of curl's standard error, without the final line break.
    EXPECT_TRUE(failed.error().to_string().starts_with("curl: Can't open")) << failed.error().to_string();
    EXPECT_TRUE(failed.error().to_string().ends_with("curl: (26) Failed to open/read local data from file/application"))
        << failed.error().to_string();
}

// Just enough of an FTP server to hear the log-in: it records the USER and
// PASS lines and then refuses.
class FtpListener {
public:
    FtpListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_fd, 1), 0);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FtpListener() {
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    std::string heard() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_heard;
    }

private:
    void serve() {
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0) return;
        auto say = [c](const char* line) { (void)!::write(c, line, std::strlen(line)); };
        auto hear = [&] {
            std::string line;
            char ch;
            while (::read(c, &ch, 1) == 1 && ch != '\n') line += ch;
            m_heard += line + "\n";
        };
        say("220 ready\r\n");
        hear();
        say("331 password please\r\n");
        hear();
        say("530 no\r\n");
        ::close(c);
    }

    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_heard;
};

TEST_F(Share, RealCurlReadsTheUserTextUnchanged) {
    // Quotes, backslashes and a colon in the password survive curl's own
    // unescaping of the configuration line.
    const fs::path file = m_dir / "shot.png";
    write_file(file, "x");
    FtpListener server;
    auto done = share::ftp_upload(file, "ftp://127.0.0.1:" + std::to_string(server.port()) + "/",
                                  "me:pa\"ss\\wo:rd");
    ASSERT_FALSE(done);
    EXPECT_EQ(server.heard(), "USER me\r\nPASS pa\"ss\\wo:rd\r\n");
    EXPECT_TRUE(done.error().to_string().starts_with("curl: (67)")) << done.error().to_string();
}

TEST_F(Share, CurlArgumentsAndStandardInput) {
    fake("curl");
    const fs::path file = m_dir / "shot.png";
    write_file(file, "x");
    auto done = share::ftp_upload(file, "ftp://h/up/", "me:pa\"ss\\word");
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(recorded("curl.argv"), "--silent\n--show-error\n-T\n" + file.string() +
                                         "\nftp://h/up/shot.png\n--config\n-\n");
    EXPECT_EQ(recorded("curl.stdin"), "user = \"me:pa\\\"ss\\\\word\"\n");
    // The password is nowhere on the command line.
    EXPECT_EQ(recorded("curl.argv").find("pa"), std::string::npos);

    // A line break in the user text stays inside the one quoted value: it
    // cannot start a configuration line of its own.
    ASSERT_TRUE(share::ftp_upload(file, "ftp://h/up/", "me:a\nurl = \"file:///x\"\r"));
    EXPECT_EQ(recorded("curl.stdin"), "user = \"me:a\\nurl = \\\"file:///x\\\"\\r\"\n");

    fs::remove(m_dir / "curl.argv");
    ASSERT_TRUE(share::ftp_upload(file, "ftp://h/exact", ""));
    EXPECT_EQ(recorded("curl.argv"), "--silent\n--show-error\n-T\n" + file.string() + "\nftp://h/exact\n");
    EXPECT_EQ(recorded("curl.stdin"), "");
}

TEST_F(Share, PrintWaitsAndReportsLprsTrimmedError) {
    fake("lpr");
    const fs::path file = m_dir / "page.png";
    EXPECT_TRUE(share::print(file));
    EXPECT_EQ(read_file(m_dir / "lpr.argv"), file.string() + "\n");

    fake("lpr", "printf 'lpr: The printer or class does not exist.\\n' >&2; exit 1");
    auto failed = share::print(file);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "lpr: The printer or class does not exist.");

    fake("lpr", "exit 2");
    failed = share::print(file);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "");
}

TEST_F(Share, EmailAndOpenWithStartTheProgram) {
    fake("xdg-email");
    const fs::path file = m_dir / "-odd name.png";
    ASSERT_TRUE(share::email(file));
    EXPECT_EQ(recorded("xdg-email.argv"),
              "--subject\nCapture\n--attach\n" + file.string() + "\n");

    fake("viewer");
    ASSERT_TRUE(share::open_with("viewer", file));
    EXPECT_EQ(recorded("viewer.argv"), file.string() + "\n");
    fs::remove(m_dir / "viewer.argv");
    ASSERT_TRUE(share::open_with((m_dir / "bin" / "viewer").string(), file));
    EXPECT_EQ(recorded("viewer.argv"), file.string() + "\n");

    // A relative path that starts with "-" is not taken for an option.
    fs::remove(m_dir / "viewer.argv");
    ASSERT_TRUE(share::open_with("viewer", "-n.png"));
    EXPECT_EQ(recorded("viewer.argv"), "./-n.png\n");
}

TEST_F(Share, MissingProgramsSayWhichOne) {
    ::setenv("PATH", (m_dir / "bin").c_str(), 1);  // an empty folder
    const fs::path file = m_dir / "x.png";
    EXPECT_EQ(share::ftp_upload(file, "ftp://h/", "").error().to_string(),
              "curl not available: No such file or directory");
    EXPECT_EQ(share::email(file).error().to_string(),
              "xdg-email not available: No such file or directory");
    EXPECT_EQ(share::print(file).error().to_string(), "lpr not available: No such file or directory");
    EXPECT_EQ(share::open_with("nope", file).error().to_string(),
              "starting nope: No such file or directory");
}

TEST_F(Share, DefaultFolder) {
    const char* old_home = std::getenv("HOME");
    const std::string home = old_home ? old_home : "";
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string xdg = old_xdg ? old_xdg : "";
    ::setenv("HOME", m_dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    EXPECT_EQ(share::default_folder(), m_dir);  // no user-dirs file
    fs::create_directories(m_dir / "config");
    write_file(m_dir / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(share::default_folder(), m_dir / "Schreibtisch");
    ::setenv("HOME", home.c_str(), 1);
    if (old_xdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
