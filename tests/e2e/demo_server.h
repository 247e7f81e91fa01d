// The real server on a demo working folder, and a client of its port that
// speaks whole messages over the chunk layer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "tables/cipher.h"
#include "tables/cipher_settings.h"

namespace e2e {

inline constexpr char kPassword[] = "demo";

// A demo working folder on free ports, with the server started in it.
class RunningServer {
public:
    explicit RunningServer(const std::string& extraSetup = {}) {
        EXPECT_EQ(e2e::RunProgram({MAKE_DEMO_BINARY, dir.path(), "--password", kPassword}), 0);
        std::string setup = e2e::ReadFile(dir / "setup.ini");
        setup = e2e::SetKey(setup, "DefaultPort", std::to_string(clientPort));
        setup = e2e::SetKey(setup, "DefaultPortMch", std::to_string(e2e::FreePort()));
        setup = e2e::SetKey(setup, "DefaultPortMchIn", std::to_string(e2e::FreePort()));
        e2e::WriteFile(dir / "setup.ini", setup + extraSetup);
        process = std::make_unique<e2e::Process>(
            std::vector<std::string>{SERVER_BINARY, "--headless", "--workdir", dir.path()});
        auto probe = e2e::ConnectWithin(clientPort, 20000);
        EXPECT_TRUE(probe) << process->Output();
    }
    ~RunningServer() {
        process->Signal(SIGTERM);
        process->Wait(5000);
    }
    std::string Log() { return e2e::ReadFile(dir / "data.log"); }
    // The password hash as a workstation's cipher gives it.
    std::string Hash(std::string_view password) {
        TCryptLib cipher(ReadCipherSettings(dir / "setup.ini"));
        return cipher.EncryptString(password);
    }

    e2e::TempDir dir;
    int clientPort = e2e::FreePort();
    std::unique_ptr<e2e::Process> process;
};

// A client of the port: whole messages over the chunk layer.
class Client {
public:
    explicit Client(int port) : tcp_(e2e::ConnectWithin(port, 5000)) {
        opts_.chunkSize = 64000;
        opts_.compress = protocol::CompressRule::Never;
        opts_.firstHeaderTimeoutMs = 5000;
        opts_.readTimeoutMs = 5000;
        opts_.writeTimeoutMs = 5000;
        opts_.disconnectOnTimeout = false;
    }
    bool Ok() const { return tcp_ && tcp_->Connected(); }

    bool Send(uint32_t code, std::string_view payload, int64_t counter) {
        return SendRaw(protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, counter), payload));
    }
    bool SendRaw(const std::string& message) {
        return tcp_ && protocol::SendFramed(*tcp_->Connection(), state_, opts_, message).complete;
    }
    // The next whole message as it arrived, header included; "" when none.
    std::string Receive() {
        std::string m;
        if (!tcp_) return m;
        protocol::ReceiveFramed(*tcp_->Connection(), state_, opts_, m);
        return m;
    }
    std::string Ask(uint32_t code, std::string_view payload, int64_t counter) {
        return Send(code, payload, counter) ? Receive() : std::string();
    }
    // Whether the server has closed the connection, waiting up to boundMs.
    bool ClosedWithin(int boundMs) {
        char b;
        const platform::NetError e = tcp_->Connection()->ReadExact(&b, 1, boundMs);
        return e == platform::NetError::Closed || e == platform::NetError::Reset;
    }

private:
    std::unique_ptr<platform::TcpClient> tcp_;
    protocol::TransportState state_;
    protocol::FramingOptions opts_;
};

// The 18 header bytes of a message, then its payload.
inline std::string Message(uint32_t code, int64_t counter, std::string_view payload) {
    return protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, counter), payload);
}

inline std::string U16(uint16_t v) {
    std::string s;
    platform::ByteWriter(s).u16(v);
    return s;
}

inline std::string Login(uint16_t kind, std::string_view hash) {
    std::string p;
    platform::ByteWriter(p).u16(kind).lengthString(hash);
    return p;
}

inline std::string DeskLogin(std::string_view hash) {
    std::string p;
    platform::ByteWriter(p).u16(36).u16(8).u16(0).u16(0).u16(1).lengthString(hash);
    return p;
}

}  // namespace e2e
