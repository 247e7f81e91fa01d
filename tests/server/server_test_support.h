// Helpers of the server core's tests: a recorder of the main window's
// services, unique temporary folders, free loopback ports and connection
// pairs.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/sequence.h"
#include "platform/tcp.h"
#include "server/threads/core_services.h"

namespace servertest {

class FakeCore : public server::CoreServices {
public:
    bool PutMainRing(int32_t kind, std::string_view bytes) override {
        std::lock_guard<std::mutex> g(lock);
        ring.push_back({kind, std::string(bytes)});
        return true;
    }
    void WriteLog(std::string_view text) override {
        std::lock_guard<std::mutex> g(lock);
        log.emplace_back(text);
    }
    platform::SequenceCounter& Sequence() override { return sequence; }
    void EnableStatusTimer() override {}

    std::vector<std::pair<int32_t, std::string>> Ring() {
        std::lock_guard<std::mutex> g(lock);
        return ring;
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }

    std::mutex lock;
    std::vector<std::pair<int32_t, std::string>> ring;
    std::vector<std::string> log;
    platform::SequenceCounter sequence;
};

// A fresh folder under the system's temporary folder, removed at the end;
// its path ends in '/'.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "srvtest_XXXXXX").string();
        char* p = mkdtemp(tmpl.data());
        EXPECT_NE(p, nullptr);
        path_ = tmpl + "/";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + std::string(name); }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::string s;
    platform::ReadWholeFile(path, s);
    return s;
}

// A loopback port that was free a moment ago.
inline int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Two connected ends of a socket pair as connections.
struct ConnPair {
    std::shared_ptr<platform::TcpConnection> a, b;
};
inline ConnPair MakePair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {std::make_shared<platform::TcpConnection>(fds[0]),
            std::make_shared<platform::TcpConnection>(fds[1])};
}

}  // namespace servertest
