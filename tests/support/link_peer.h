// A stand-in for a peer server's link port on loopback: receives each
// framed message and answers what the test's function returns.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"
#include "protocol/framing.h"

namespace testsupport {

// A peer's link port: receives each framed message and answers what the
// test's function returns (nothing: no answer); from message closeFrom on
// the connection is closed after the answer.
class Peer {
public:
    using Answer = std::function<std::string(const std::string& message, int index)>;

    explicit Peer(Answer answer) : answer_(std::move(answer)) {
        server_.OnExecute = [this](const std::shared_ptr<platform::TcpConnection>& c) { Serve(*c); };
        EXPECT_TRUE(server_.Start(0, "127.0.0.1"));
    }
    ~Peer() { server_.Stop(); }

    int Port() const { return server_.Port(); }
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> g(lock_);
        return received_;
    }
    bool WaitForMessages(size_t n) {
        for (int i = 0; i < 5000; ++i) {
            if (Received().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Messages from this index on are followed by closing the connection.
    std::atomic<int> closeFrom{1 << 30};

private:
    void Serve(platform::TcpConnection& c) {
        protocol::TransportState state;
        protocol::FramingOptions opts = protocol::FramingOptions::ServerPort();
        std::string message;
        protocol::FrameResult r = protocol::ReceiveFramed(c, state, opts, message);
        if (!r.complete) {
            c.Disconnect();
            return;
        }
        int index;
        {
            std::lock_guard<std::mutex> g(lock_);
            received_.push_back(message);
            index = static_cast<int>(received_.size()) - 1;
        }
        std::string answer = answer_(message, index);
        if (!answer.empty()) protocol::SendFramed(c, state, opts, answer);
        if (index >= closeFrom) c.Disconnect();
    }

    Answer answer_;
    platform::TcpServer server_;
    std::mutex lock_;
    std::vector<std::string> received_;
};

}  // namespace testsupport
