// Test helpers for sockets: a loopback port that was free a moment ago,
// and two connected ends of a socket pair as connections.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>

#include "platform/tcp.h"

namespace testsupport {

// The kernel may hand the same free port to two test processes that ask
// at nearly the same time, and a test server binds its ports only seconds
// after it was given them on a loaded machine.  So every port handed out is
// also claimed by a file in a folder that all test processes share, and a
// port claimed in the last two minutes is not handed out again.
inline bool ClaimPort(int port) {
    const char* folder = "/tmp/alarmmon-test-ports";
    ::mkdir(folder, 0777);
    const std::string claim = std::string(folder) + "/" + std::to_string(port);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(claim.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        struct stat st {};
        if (::stat(claim.c_str(), &st) != 0 || ::time(nullptr) - st.st_mtime < 120) return false;
        ::unlink(claim.c_str());  // an old claim: its test is long over
    }
    return false;
}

inline int FreePort() {
    for (;;) {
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
        if (ClaimPort(port)) return port;
    }
}

struct SocketPair {
    std::shared_ptr<platform::TcpConnection> a, b;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a = std::make_shared<platform::TcpConnection>(fds[0]);
        b = std::make_shared<platform::TcpConnection>(fds[1]);
    }
};

}  // namespace testsupport
