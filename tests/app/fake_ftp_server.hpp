#pragma once
// A loopback FTP server for tests of uploads through the real curl.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qy::test {

// Just enough of an FTP server on the loopback for curl's uploads: it
// records every command line it is sent (without the line end), takes one
// file by STOR over a passive data connection, and refuses the log-in when
// asked to.
class FakeFtpServer {
public:
    explicit FakeFtpServer(bool refuse_login = false) : m_refuse(refuse_login) {
        m_fd = listen_on_loopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeFtpServer() { stop(); }
    int port() const { return m_port; }
    std::string url() const { return "ftp://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // What it heard, once the client has gone (or after a few seconds).
    std::vector<std::string> commands() {
        stop();
        return m_commands;
    }
    std::map<std::string, std::string> stored() {
        stop();
        return m_stored;
    }

private:
    static int listen_on_loopback(int& port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        return fd;
    }
    // Waits a few seconds at most for a connection.
    static int accept_within(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    void stop() {
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    void serve() {
        const int c = accept_within(m_fd);
        if (c < 0) return;
        auto say = [c](const std::string& line) { (void)!::write(c, line.data(), line.size()); };
        int data_listener = -1;
        say("220 ready\r\n");
        for (;;) {
            std::string line;
            char ch;
            bool open = false;
            while ((open = ::read(c, &ch, 1) == 1) && ch != '\n') line += ch;
            if (!open && line.empty()) break;
            if (line.ends_with('\r')) line.pop_back();
            m_commands.push_back(line);
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "USER") {
                say("331 password please\r\n");
            } else if (verb == "PASS") {
                if (m_refuse) {
                    say("530 no\r\n");
                    break;
                }
                say("230 in\r\n");
            } else if (verb == "PWD") {
                say("257 \"/\"\r\n");
            } else if (verb == "CWD" || verb == "TYPE") {
                say("250 ok\r\n");
            } else if (verb == "EPSV") {
                int port = 0;
                data_listener = listen_on_loopback(port);
                say("229 passive (|||" + std::to_string(port) + "|)\r\n");
            } else if (verb == "STOR" && data_listener >= 0) {
                say("150 send it\r\n");
                const int d = accept_within(data_listener);
                std::string body;
                char buf[4096];
                for (ssize_t n; d >= 0 && (n = ::read(d, buf, sizeof buf)) > 0;)
                    body.append(buf, static_cast<std::size_t>(n));
                if (d >= 0) ::close(d);
                m_stored[line.substr(5)] = body;
                say("226 stored\r\n");
            } else if (verb == "QUIT") {
                say("221 bye\r\n");
                break;
            } else {
                say("502 not here\r\n");
            }
        }
        if (data_listener >= 0) ::close(data_listener);
        ::close(c);
    }

    bool m_refuse = false;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::vector<std::string> m_commands;
    std::map<std::string, std::string> m_stored;
};

}  // namespace qy::test
