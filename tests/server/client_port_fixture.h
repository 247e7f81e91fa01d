// The client port on a loopback listener of its own, with a recorder in
// place of the worker threads, and a client that speaks the chunk layer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "server/client_port.h"
#include "server/client_registry.h"
#include "server/language.h"

namespace porttest {

// The worker threads as the port sees them: each request is answered (or
// not) at once by the test's function.
class FakeHost : public server::ClientPortHost {
public:
    using Serve = std::function<bool(const std::string& packet, std::string& answer)>;

    // The port's threads write here while the test thread reads, so each list is touched under the
    // lock and the readers below hand out copies.
    void WriteLog(std::string_view text) override {
        std::lock_guard<std::mutex> g(lock);
        log.emplace_back(text);
    }
    // Both mailboxes run through the same Post, Take and Cancel with one slot counter, so a slot
    // number is unique across the two and Take needs no hint which mailbox it came from.
    int64_t DbPostRequest(std::string_view packet) override { return Post(true, packet); }
    bool DbTakeReply(int64_t slot, std::string& answer) override { return Take(slot, answer); }
    void DbCancelRequest(int64_t slot) override { Cancel(slot); }
    // The refusal is decided before the lock is taken, and a refused event leaves no trace in the
    // list, just as a full ring would hold nothing of it.
    bool DbPostEvent(std::string_view packet) override {
        if (Refused(refuseEvents)) return false;
        std::lock_guard<std::mutex> g(lock);
        events.emplace_back(packet);
        return true;
    }
    int64_t SoobPostRequest(std::string_view packet) override { return Post(false, packet); }
    bool SoobTakeReply(int64_t slot, std::string& answer) override { return Take(slot, answer); }
    void SoobCancelRequest(int64_t slot) override { Cancel(slot); }
    // The first argument is dropped; tests see the packets alone, in the order of posting.
    bool SoobPutRecord(int32_t, std::string_view packet) override {
        if (Refused(refuseRecords)) return false;
        std::lock_guard<std::mutex> g(lock);
        records.emplace_back(packet);
        return true;
    }
    std::string SerializedCard() override { return card; }
    // Counts the calls and ignores the time given, so a test can compare the number of messages
    // handled.
    void AddMessageTime(int64_t) override { messages.fetch_add(1); }

    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }
    // Searches a copy of the log as it stands now, without waiting; a line written after an answer
    // was sent needs Eventually around this call.
    bool Logged(std::string_view part) {
        for (const std::string& l : Log())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> DbRequests() {
        std::lock_guard<std::mutex> g(lock);
        return dbRequests;
    }
    std::vector<std::string> SoobRequests() {
        std::lock_guard<std::mutex> g(lock);
        return soobRequests;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    std::vector<std::string> Records() {
        std::lock_guard<std::mutex> g(lock);
        return records;
    }
    int Cancels() {
        std::lock_guard<std::mutex> g(lock);
        return cancels;
    }
    // Polls of either mailbox so far.
    int Polls() {
        std::lock_guard<std::mutex> g(lock);
        return polls;
    }

    // Post calls these with the lock held, so they must not call the recorder's own readers, which
    // would deadlock on the same mutex. Returning false leaves the request unanswered. Set them
    // while no request is under way, because the assignment itself takes no lock.
    Serve serveDb;
    Serve serveSoob;
    // Full rings: the next n posts are refused (-1: every post).
    std::atomic<int> refuseEvents{0};
    std::atomic<int> refuseRecords{0};
    std::string card;
    std::atomic<int> messages{0};
    // Every slot of both mailboxes taken: posts return -1 and record nothing.
    std::atomic<bool> mailboxFull{false};

private:
    // Uses up one refusal per call: from 2 it refuses twice, reaches 0 and then accepts. A
    // negative count is left as it is and refuses each time. When the exchange fails, v holds the
    // fresh value and the loop decides again, so two threads can't spend the same refusal.
    static bool Refused(std::atomic<int>& n) {
        int v = n.load();
        while (v != 0) {
            if (v < 0 || n.compare_exchange_weak(v, v - 1)) return true;
        }
        return false;
    }
    // Records the request first and serves it on the spot, so the answer is stored before the
    // caller knows its slot and the first poll finds it. A request without an answer still gets a
    // slot, which the caller then polls in vain.
    int64_t Post(bool db, std::string_view packet) {
        if (mailboxFull.load()) return -1;
        std::lock_guard<std::mutex> g(lock);
        (db ? dbRequests : soobRequests).emplace_back(packet);
        const int64_t slot = next++;
        std::string answer;
        const Serve& serve = db ? serveDb : serveSoob;
        if (serve && serve(std::string(packet), answer)) answers[slot] = answer;
        return slot;
    }
    // Hands out an answer once and erases it. Polls that find nothing are counted too.
    bool Take(int64_t slot, std::string& answer) {
        std::lock_guard<std::mutex> g(lock);
        ++polls;
        auto it = answers.find(slot);
        if (it == answers.end()) return false;
        answer = it->second;
        answers.erase(it);
        return true;
    }
    // Erasing a slot that has no answer does nothing, but the call still counts, which is how
    // tests see that a wait was given up.
    void Cancel(int64_t slot) {
        std::lock_guard<std::mutex> g(lock);
        answers.erase(slot);
        ++cancels;
    }

    std::mutex lock;
    std::vector<std::string> log, dbRequests, soobRequests, events, records;
    std::map<int64_t, std::string> answers;
    // The first slot is 0, so 0 is a valid slot and only the -1 of a full mailbox means failure.
    int64_t next = 0;
    int cancels = 0;
    int polls = 0;
};

struct Message {
    protocol::MessageHeader header;
    std::string payload;
};

// A workstation or driver on the port.
class PortClient {
public:
    // A failed connect isn't reported here, only kept in connected_; Connected() tells it.
    explicit PortClient(uint16_t port) {
        tcp_.SetHost("127.0.0.1");
        tcp_.SetPort(port);
        tcp_.SetConnectTimeout(3000);
        tcp_.SetReadTimeout(5000);
        connected_ = tcp_.Connect() == platform::NetError::None;
        opts_ = protocol::FramingOptions::PlainClient(5000);
    }
    bool Connected() const { return connected_ && tcp_.Connected(); }

    // The counter and start byte can be chosen because tests check which of them the port echoes.
    // True means the whole message went out, not that it was answered.
    bool Send(uint32_t code, std::string_view payload, int64_t counter = 77, uint8_t start = 0xFF) {
        protocol::MessageHeader h = protocol::MessageHeader::Fresh(code, 0, counter);
        h.StartByte = start;
        const std::string m = protocol::BuildMessage(h, payload);
        auto conn = tcp_.Connection();
        if (!conn) return false;
        return protocol::SendFramed(*conn, state_, opts_, m).complete;
    }
    // Empty for a missing connection, for a frame that broke off or timed out, and for a message
    // whose header can't be decoded; the caller can't tell these apart.
    std::optional<Message> Receive() {
        auto conn = tcp_.Connection();
        if (!conn) return std::nullopt;
        std::string m;
        const protocol::FrameResult r = protocol::ReceiveFramed(*conn, state_, opts_, m);
        if (!r.complete) return std::nullopt;
        auto h = protocol::MessageHeader::Decode(m);
        if (!h) return std::nullopt;
        return Message{*h, std::string(protocol::MessagePayload(m))};
    }
    // Returns the next message that arrives, whichever request it belongs to. Tests use this to
    // prove silence: an unexpected earlier answer would turn up here with the wrong counter.
    std::optional<Message> Ask(uint32_t code, std::string_view payload = {}, int64_t counter = 77,
                               uint8_t start = 0xFF) {
        if (!Send(code, payload, counter, start)) return std::nullopt;
        return Receive();
    }
    // True once the server has closed the connection.
    bool ClosedByServer() {
        // A failed read alone could be a timeout on an open connection, so the connection must
        // also report that it is down. A byte that does arrive is consumed and gives false.
        auto conn = tcp_.Connection();
        if (!conn) return true;
        char b;
        return conn->ReadExact(&b, 1, 5000) != platform::NetError::None && !conn->Connected();
    }
    std::shared_ptr<platform::TcpConnection> Connection() { return tcp_.Connection(); }
    void Close() { tcp_.Disconnect(); }

private:
    platform::TcpClient tcp_;
    // Kept for the life of the connection and shared by Send and Receive.
    protocol::TransportState state_;
    protocol::FramingOptions opts_;
    bool connected_ = false;
};

inline std::string U16(uint16_t v) {
    std::string s;
    platform::ByteWriter(s).u16(v);
    return s;
}

// The port on 127.0.0.1, a free port, with its registry and recorder.
class PortTest : public ::testing::Test {
protected:
    void SetUp() override { StartPort({}); }
    // Stops the server while the port and registry its callbacks use still exist.
    void TearDown() override { server.Stop(); }

    // A device message handler standing in for the one of the forwarded
    // commands: answers 0x03000000 with 0x03000001.
    void StandInDeviceHandler() {
        // The handler belongs to the current port object; StartPort builds a new one, so call this
        // after a Restart, not before it.
        port->SetHandler(0x03000000, [](server::RequestContext& ctx) {
            ctx.ReplyEchoed(0x03000001, "");
            ctx.Send("$000D");
        });
    }

    // Reads languageFile and workDir at the time of the call, so a test sets them first and then
    // calls Restart. Registry, recorder and language texts are kept across restarts.
    void StartPort(server::TrustedAddresses trusted) {
        server::ClientPortSettings settings;
        settings.trusted = std::move(trusted);
        settings.languageFile = languageFile;
        settings.workDir = workDir;
        // This destroys the previous port, which is why Restart stops the server beforehand.
        port = std::make_unique<server::ClientPort>(registry, host, language, settings);
        // Polling for an answer doesn't pause, so a wait that runs out ends quickly in the tests.
        port->SetPollSleep([] {});
        // The connection gets its slot here, which the messages handled by Execute then rely on.
        server.OnConnect = [this](const auto& c) { registry.Connect(c); };
        server.OnExecute = [this](const auto& c) { port->Execute(c); };
        server.OnDisconnect = [this](const auto& c) {
            registry.Disconnect(*c, [this](std::string_view p) { host.DbPostEvent(p); });
        };
        // Port 0 lets the system pick a free one; Connect asks the server for the number.
        ASSERT_TRUE(server.Start(0, "127.0.0.1"));
    }
    void Restart(server::TrustedAddresses trusted) {
        server.Stop();
        StartPort(std::move(trusted));
    }
    std::unique_ptr<PortClient> Connect() { return std::make_unique<PortClient>(server.Port()); }
    // A workstation (kind 1) whose login the stand-in database accepted.
    std::unique_ptr<PortClient> LoggedInWorkstation() {
        // Only packets starting with 0xF6 are answered, with 1 + 21 + 1 + 33 = 56 bytes: result,
        // name with its length byte, level and zeros.
        host.serveDb = [](const std::string& packet, std::string& out) {
            if (packet.empty() || static_cast<uint8_t>(packet[0]) != 0xF6) return false;
            platform::ByteWriter w(out);
            w.u8(1).shortString("Operator", 20).u8(3).zeros(33);
            return true;
        };
        auto client = Connect();
        std::string login;
        platform::ByteWriter(login).u16(1).lengthString("AB");
        auto answer = client->Ask(0x02000002, login);
        // An EXPECT, because the ASSERT macros return without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(answer && answer->header.MsgCode == 0x02000003u);
        return client;
    }

    // Waits (bounded) until the condition holds; the port works on its own
    // threads.
    static bool Eventually(const std::function<bool()>& cond) {
        // Up to 5000 tries a millisecond apart, so at least five seconds before it gives up, with
        // one last try after the final sleep.
        for (int i = 0; i < 5000; ++i) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return cond();
    }
    // The slot of the n-th connection (ids count from 1).
    int32_t SlotOf(int32_t id) { return registry.FindSlotById(id); }

    server::ClientRegistry registry;
    FakeHost host;
    server::LanguageTexts language;
    std::string languageFile;
    std::string workDir;
    std::unique_ptr<server::ClientPort> port;
    // Declared last and so destroyed first, since its callbacks reach into the members above.
    platform::TcpServer server;
};

}  // namespace porttest
