/*
 * Makes throwaway certificates with openssl and runs a child process that serves a folder over
 * TLS, steered through files alone. make_test_ca has to succeed first, because the HttpsServer
 * constructor hands the child the certificate and key written under the same folder and name. The
 * constructor then waits for the child's port file, after which running() is true and origin()
 * gives a usable address. set_plan rewrites the plan file and requests() rereads the log, so a
 * test can change the answers and check the traffic while one child keeps running.
 */
#pragma once
// A real HTTPS server on 127.0.0.1 for the download tests: a python3
// http.server behind ssl (tests/ocr/tools/https_server.py) with a
// certificate from a test CA that openssl makes, serving one folder, its
// answers scripted per path; stopped by its process id.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace qy::ocr::testing {

// A CA and a server certificate for 127.0.0.1 signed by it, in `dir`.
inline bool make_test_ca(const std::filesystem::path& dir, const std::string& name) {
    // The prefix of the files made here, so CAs of different names can share one folder. The paths
    // stand between single quotes in the shell command and must not contain one.
    const std::string d = dir.string() + "/" + name;
    const std::string cmd =
        "cd '" + dir.string() + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name + " test CA' "
        "-keyout '" + d + "-ca.key' -out '" + d + "-ca.pem' >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout '" + d + "-server.key' "
        "-out '" + d + "-server.csr' >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > '" + d + "-ext.cnf' && "
        "openssl x509 -req -in '" + d + "-server.csr' -CA '" + d + "-ca.pem' -CAkey '" + d + "-ca.key' "
        "-CAcreateserial -days 2 -extfile '" + d + "-ext.cnf' -out '" + d + "-server.pem' >/dev/null 2>&1";
    // The steps are joined by &&, so the first to fail gives a nonzero status.
    return std::system(cmd.c_str()) == 0;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HttpsServer {
public:
    // Serves `root` with the certificate of CA `ca` made in `dir`.
    HttpsServer(const std::filesystem::path& dir, const std::string& ca, const std::filesystem::path& root)
        : m_dir(dir), m_plan(dir / (ca + "-plan.json")), m_log(dir / (ca + "-requests.log")) {
        // The plan and an empty log are in place before the child starts.
        set_plan({});
        std::ofstream(m_log).flush();
        const std::filesystem::path port_file = dir / (ca + "-port");
#ifdef QY_HTTPS_SERVER_SCRIPT
        const std::string script = QY_HTTPS_SERVER_SCRIPT;
#else
        const std::string script = std::string(QY_TEST_DATA_DIR) + "/../ocr/tools/https_server.py";
#endif
        std::vector<std::string> args{"/usr/bin/python3", script, (dir / (ca + "-server.pem")).string(),
                                      (dir / (ca + "-server.key")).string(), root.string(), m_plan.string(),
                                      m_log.string(), port_file.string()};
        // These pointers lead into the strings of args, which must stay unchanged until
        // posix_spawn returns; a null pointer ends the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
        // Waits at most 200 * 50 ms = 10 s. Without a port file m_port stays 0 and running() is
        // false.
        for (int i = 0; i < 200 && m_pid > 0; ++i) {
            if (std::filesystem::exists(port_file)) {
                m_port = std::stoi(read_file(port_file));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the poll's period: the server writes its port
        }
    }
    ~HttpsServer() {
        // Without this check a failed spawn would call kill with -1, which signals every process
        // the user may signal. waitpid blocks until the child has ended and reaps it.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would signal and reap the same process a second time.
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    bool running() const { return m_port > 0; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

    void set_plan(const std::map<std::string, std::vector<std::string>>& plan) {
        std::ostringstream json;
        // The generation makes each plan's text differ even when the steps are the same. As it
        // comes first, every path follows a comma: {"_generation":2,"/a":["ok"]}. Paths and steps
        // are written unescaped, so they must hold no quotes or backslashes.
        json << "{\"_generation\":" << ++m_generation;
        bool first = false;
        for (const auto& [path, steps] : plan) {
            json << (first ? "" : ",") << "\"" << path << "\":[";
            for (std::size_t i = 0; i < steps.size(); ++i) json << (i ? "," : "") << "\"" << steps[i] << "\"";
            json << "]";
            first = false;
        }
        json << "}";
        std::ofstream(m_plan) << json.str();
    }
    // "METHOD /path user-agent" lines, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream in(read_file(m_log));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Those of one method ("GET", "HEAD").
    std::vector<std::string> requests(std::string_view method) const {
        // The added space makes the whole method word match, not just its beginning.
        std::vector<std::string> out;
        for (std::string& line : requests())
            if (line.starts_with(std::string(method) + " ")) out.push_back(std::move(line));
        return out;
    }
    void clear_requests() const { std::ofstream(m_log).flush(); }

private:
    std::filesystem::path m_dir, m_plan, m_log;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_generation = 0;
};

}  // namespace qy::ocr::testing
