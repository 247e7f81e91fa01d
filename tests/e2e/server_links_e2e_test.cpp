// Two real servers on one host, linked both ways: server A (own number 2)
// and server B (own number 4).  A's copies of its own objects reach B's
// workstations.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "tables/field_types.h"
#include "tables/gfbase.h"
#include "tables/record_container.h"
#include "tests/support/text_command.h"

namespace {

using e2e::Client;
using e2e::RunningServer;
using e2e::ServerStart;

struct Ends {
    int32_t own;
    int linkPort = e2e::FreePort();
    int oneShotPort = e2e::FreePort();
};

// The links of one server in its card container: an outgoing link of that
// kind to the peer's link port and an incoming one from 127.0.0.1, both
// with the peer's own number as key.
void AddLinks(const std::string& dir, uint8_t kind, const Ends& peer) {
    TGFDataS d;
    d.Path = dir + "/remote/";
    d.FileName = "card.gfd";
    ASSERT_TRUE(d.LoadFromFile());
    const int32_t r = d.AddGroup("remote");
    d.AddParam(r, "in", FieldTypeCode(FieldType::Boolean), 1);
    d.AddParam(r, "type", FieldTypeCode(FieldType::Byte), 1);
    d.AddParam(r, "ip", FieldTypeCode(FieldType::VarString), 0);
    d.AddParam(r, "port", FieldTypeCode(FieldType::Integer), 4);
    d.AddParam(r, "pred", FieldTypeCode(FieldType::VarString), 0);
    d.AddParam(r, "sernum", FieldTypeCode(FieldType::Integer), 4);
    for (bool incoming : {false, true}) {
        d.SetBoolean(r, 1, -1, incoming);
        const int32_t rec = d.RecordCount(r) - 1;
        d.SetByte(r, 2, rec, kind);
        d.SetString(r, 3, rec, "127.0.0.1");
        d.SetInteger(r, 4, rec, peer.linkPort);
        d.SetString(r, 5, rec, "server " + std::to_string(peer.own));
        d.SetInteger(r, 6, rec, peer.own);
    }
    d.SaveToFile();
}

ServerStart LinkedStart(const Ends& self, const Ends& peer, uint8_t kind) {
    ServerStart s;
    s.extraSetup = "[Links]\r\nRelayPort=" + std::to_string(peer.oneShotPort) + "\r\n";
    s.prepare = [self, peer, kind](const std::string& dir) {
        std::string setup = e2e::ReadFile(dir + "/setup.ini");
        setup = e2e::SetKey(setup, "OwnNumber", std::to_string(self.own));
        setup = e2e::SetKey(setup, "DefaultPortMch", std::to_string(self.linkPort));
        setup = e2e::SetKey(setup, "DefaultPortMchIn", std::to_string(self.oneShotPort));
        e2e::WriteFile(dir + "/setup.ini", setup);
        AddLinks(dir, kind, peer);
    };
    return s;
}

// A logged-in workstation of that kind subscribed to a base.
std::unique_ptr<Client> Subscriber(RunningServer& server, uint16_t kind, std::string_view base) {
    auto c = std::make_unique<Client>(server.clientPort);
    EXPECT_TRUE(c->Ok());
    EXPECT_EQ(c->Ask(0x02000002, e2e::Login(kind, server.Hash(e2e::kPassword)), 1).size(), 18u + 63u);
    std::string request;
    platform::ByteWriter(request).shortString(base, 8).u8(1);
    auto h = protocol::MessageHeader::Decode(c->Ask(0x02200002, request, 2));
    EXPECT_TRUE(h && h->MsgCode == 0x02200003u);
    return c;
}

// The "abs_abs" of a copy of the server's objects in a record change: the
// server's number in the high half, the object's n_abs (the demo's first
// objects) in the low one; 0 when the change holds none.
int64_t CopyIn(const std::string& message, int32_t server) {
    for (uint32_t nabs = 1; nabs <= 10; ++nabs) {
        std::string abs;
        platform::ByteWriter(abs).u32(nabs).i32(server);
        if (message.find(abs) != std::string::npos) return (int64_t{server} << 32) + nabs;
    }
    return 0;
}

// The value byte of a field in a record image (its 15-byte name, then the
// value at 16 after it).
int FieldByteOfImage(const std::string& message, std::string_view field) {
    std::string name;
    platform::ByteWriter(name).shortString(field, 15);
    const size_t at = message.find(name, 18 + 17);
    return at == std::string::npos || at + 16 >= message.size() ? -1 : static_cast<uint8_t>(message[at + 16]);
}

std::string AnswerWord(const std::string& message) {
    TGFDataS d;
    if (message.size() < 18 || !d.LoadFromBytes(std::string_view(message).substr(18))) return "(none)";
    return d.GetString(0, 1, 0);
}

// Polls the workstation until a record change satisfies `match`, up to 15 s.
template <typename Match>
bool WaitForChange(Client& c, Match match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline)
        for (const std::string& m : e2e::PollForAll(c, 0x0220000C, 50, 300))
            if (match(m)) return true;
    return false;
}

// What differs between the fire-service and the police links.
struct Service {
    const char* what;
    uint8_t linkKind;
    uint16_t deskKind;
    const char* base;
    const char* confirm;
    uint8_t statBit;  // "stat" byte 3: the object has a copy of that kind
    const char* alarm;  // a class-4 code whose alarm the copy follows (fire service only)
};

void PrintTo(const Service& s, std::ostream* os) { *os << s.what; }

// Gives the demo's first object (the only one) the copy bit of the service;
// the demo's objects have the police bit already.
void MarkFirstObject(const std::string& dir, uint8_t statBit) {
    tables::TGFBaseS t;
    t.SetAutoSave(true);
    t.SetDataPath(dir + "/data/");
    t.NameTable = "object";
    t.SetSorted(false);
    ASSERT_TRUE(t.Open());
    t.First();
    t.Edit();
    t.FieldByName("stat")->SetArrayByte(std::string("\0\0\0", 3) + static_cast<char>(statBit | 0x20) +
                                        std::string(4, '\0'));
    ASSERT_GT(t.Post(), 0);
}

// A driver's coded event of the demo's first object (number 101).
void SendAlarm(RunningServer& server, const char* code) {
    Client driver(server.clientPort);
    std::string kind;
    platform::ByteWriter(kind).u16(21);
    EXPECT_EQ(driver.Ask(0x02000001, kind, 1).size(), 18u + 55u);
    std::string event;
    platform::ByteWriter(event).u8(0).u8(0x11).u8(0x22).shortString(code, 4).i32(101).i32(1).u8(0).zeros(8).u8(0).u16(7);
    auto h = protocol::MessageHeader::Decode(driver.Ask(0x03000006, event, 40));
    EXPECT_TRUE(h && h->MsgCode == 0x03000007u);
}

class ServerLinksE2E : public ::testing::TestWithParam<Service> {};

TEST_P(ServerLinksE2E, CopiesReachTheOtherServerAndItsDeskConfirmsThemThroughTheRelay) {
    const Service& svc = GetParam();
    const Ends a{2}, b{4};
    ServerStart startA = LinkedStart(a, b, svc.linkKind);
    auto prepareA = startA.prepare;
    startA.prepare = [prepareA, svc](const std::string& dir) {
        prepareA(dir);
        MarkFirstObject(dir, svc.statBit);
    };
    // Both start at once, so that the ports picked for them are bound soon
    // after (a port picked long before may be taken by another test's
    // server meanwhile).
    std::unique_ptr<RunningServer> startedB;
    std::thread startB([&] { startedB = std::make_unique<RunningServer>(LinkedStart(b, a, svc.linkKind)); });
    RunningServer serverA(startA);
    startB.join();
    RunningServer& serverB = *startedB;
    auto desk = Subscriber(serverB, svc.deskKind, svc.base);
    auto logs = [&] { return "A:\n" + serverA.Log() + "\nB:\n" + serverB.Log(); };

    // A makes copies of its objects and sends them over its outgoing link;
    // the first object's is A's number and its n_abs 1.
    const int64_t copy = (int64_t{a.own} << 32) + 1;
    std::string abs;
    platform::ByteWriter(abs).i64(copy);
    ASSERT_TRUE(WaitForChange(*desk, [&](const std::string& m) { return CopyIn(m, a.own) == copy; })) << logs();

    // A fire alarm of the object on A: its copy on B goes to status 2.
    if (svc.alarm) {
        SendAlarm(serverA, svc.alarm);
        EXPECT_TRUE(WaitForChange(*desk, [&](const std::string& m) {
            return m.find(abs) != std::string::npos && FieldByteOfImage(m, "status") == 2;
        })) << logs();
    }

    // The desk confirms it at A through B's relay and A's one-shot port;
    // the confirmed copy comes back with status 5.
    EXPECT_EQ(AnswerWord(desk->Ask(0x02200099, testsupport::TextCommand(svc.confirm, copy, "127.0.0.1"), 9)), "CommandOk");
    EXPECT_TRUE(WaitForChange(*desk, [&](const std::string& m) {
        return m.find(abs) != std::string::npos && FieldByteOfImage(m, "status") == 5;
    })) << logs();
}

INSTANTIATE_TEST_SUITE_P(Services, ServerLinksE2E,
                         ::testing::Values(Service{"fire", 1, 34, "mes", "Mes_PodTr", 0x10, "E110"},
                                           Service{"police", 2, 36, "mvd", "Mvd_PodTr", 0x20, nullptr}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
