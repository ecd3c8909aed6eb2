// The upload form's applies without a window: the address rules, and where
// the password goes (settings, log, curl's arguments and standard input,
// seen by a fake curl on PATH).

#include "app/model/output_dialogs.hpp"
#include "model_run.hpp"
#include "support/log_capture.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
namespace dialog = vocabulary::dialog;
namespace action = vocabulary::action;
namespace apply = model::output_dialogs;
using qy::test::slurp;
using qy::test::write_text;

// [SECTION] Upload via FTP / SFTP

TEST(UploadForm, TheAddressAndTheUserText) {
    // The pointers are to string literals, which live for the whole run, so the table can hold
    // them without copies.
    struct Case {
        const char* typed;
        const char* url;
    };
    const Case urls[] = {
        {"sftp://h/up", "sftp://h/up/"},
        {"sftp://h/up/", "sftp://h/up/"},
        {"  ftp://h/up/  ", "ftp://h/up/"},
        {"ftp://h/up/file.txt", "ftp://h/up/file.txt"},
        {"\tftp://h/up/file.txt \n", "ftp://h/up/file.txt"},
        // A folder with a dot in its last segment counts as a file.
        {"ftp://h/a/b.c", "ftp://h/a/b.c"},
        {"ftp://h", "ftp://h/"},
    };
    for (const Case& c : urls) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(apply::upload_url(c.typed), c.url);
    }
    // The user name is trimmed and the password is not, since spaces may belong to it. The first
    // colon separates the two, so a colon inside the password survives, and an empty password adds
    // no colon at all.
    EXPECT_EQ(apply::upload_user(" me ", ""), "me");
    EXPECT_EQ(apply::upload_user(" me ", " pa:ss "), "me: pa:ss ") << "the password as typed";
    EXPECT_EQ(apply::upload_user("", "pw"), ":pw");
}

TEST(UploadForm, ThePasswordReachesCurlsStandardInputOnly) {
    // An unusual string, so that finding it in a file or the log can't be a chance match.
    const std::string secret = "hunter2-s3cr3t";
    ModelRun r;
    ASSERT_TRUE(r.start());
    const fs::path bin = r.dir.path / "bin";
    fs::create_directories(bin);
    // The fake curl writes its arguments to argv.tmp, drains its standard input, and renames
    // argv.tmp last. Once argv exists, both files are therefore complete.
    write_text(bin / "curl",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (r.dir.path / "argv.tmp").string() + "'\n"
               "cat > '" + (r.dir.path / "stdin").string() + "'\n"
               "mv '" + (r.dir.path / "argv.tmp").string() + "' '" + (r.dir.path / "argv").string() + "'\n",
               true);
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    // A destructor puts PATH back even when a failed ASSERT leaves the test early, so later tests
    // in this process don't find the fake curl.
    struct Restore {
        std::string path;
        ~Restore() { ::setenv("PATH", path.c_str(), 1); }
    } restore{path};
    // Capturing starts before the upload is applied, so the check at the end covers both the apply
    // and the run.
    qy::test::LogCapture log;
    r.open(core::Document::create(solid(20, 20, {30, 140, 90, 255})));

    // A blank address does nothing.
    std::vector<vocabulary::Action> actions;
    EXPECT_FALSE(apply::apply_upload(*r.app, dialog::FtpUpload{"   ", "me", secret}, actions));
    EXPECT_TRUE(actions.empty());

    ASSERT_TRUE(apply::apply_upload(*r.app, dialog::FtpUpload{" ftp://127.0.0.1/up ", " me ", secret}, actions));
    ASSERT_EQ(actions.size(), 1u);
    // get_if gives null for another alternative, so the ASSERT has to come before the pointer is
    // used.
    const auto* share = std::get_if<action::Share>(&actions[0]);
    ASSERT_NE(share, nullptr);
    const auto* ftp = std::get_if<core::ShareDestination::Ftp>(&share->destination);
    ASSERT_NE(ftp, nullptr);
    EXPECT_EQ(ftp->url, "ftp://127.0.0.1/up/");
    // The action itself does carry the password, joined to the trimmed user. The checks below are
    // about where it goes from here.
    EXPECT_EQ(ftp->user, "me:" + secret);

    // Stored at once: the address and user, never the password.
    const std::string settings = slurp(r.settings_path());
    EXPECT_NE(settings.find("\"ftp_url\": \"ftp://127.0.0.1/up/\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"ftp_user\": \"me\""), std::string::npos) << settings;
    EXPECT_EQ(settings.find(secret), std::string::npos);

    // Moves the action out, so share and ftp, which point into actions[0], must not be used after
    // this.
    r.run(std::move(actions[0]));
    ASSERT_TRUE(qy::test::poll_until([&] { return fs::exists(r.dir.path / "argv"); }));
    const std::string argv = slurp(r.dir.path / "argv");
    EXPECT_EQ(argv.find(secret), std::string::npos) << argv;
    EXPECT_NE(slurp(r.dir.path / "stdin").find(secret), std::string::npos);
    // The progress toast may or may not come first, so it is skipped when seen and the result is
    // judged on the one after it.
    std::string toast = r.next_toast();
    if (toast == "Uploading\u2026") toast = r.next_toast();
    EXPECT_TRUE(toast.starts_with("Uploaded")) << toast;
    EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
    // Read again, because running the upload could have written the settings once more.
    EXPECT_EQ(slurp(r.settings_path()).find(secret), std::string::npos);
}

}  // namespace
}  // namespace qy::app::test
