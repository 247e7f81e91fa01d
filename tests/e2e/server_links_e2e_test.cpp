// Two real servers on one host, linked both ways: server A (own number 2)
// and server B (own number 4).  A's copies of its own objects reach B's
// workstations.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tables/field_types.h"
#include "tables/gfbase.h"
#include "tables/record_container.h"
#include "tests/support/text_command.h"

namespace {

using e2e::BaseEventually;
using e2e::Client;
using e2e::FieldByteOfImage;
using e2e::PoolText;
using e2e::ReadTrio;
using e2e::RunningServer;
using e2e::ServerStart;
using e2e::ValueWhere;
namespace fs = std::filesystem;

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
    const char* stem;   // the numbered messages' day archive
    uint8_t confirmedBit;  // "sost" byte 2 once the other desk confirmed the copy
    const char* confirmedText;
};

void PrintTo(const Service& s, std::ostream* os) { *os << s.what; }

// Gives the demo's first object (the only one) the copy bit of the service;
// the demo's objects have the police bit already.  address: what its copy's
// "address" holds ("addrnp" - "address").
void MarkFirstObject(const std::string& dir, uint8_t statBit, std::string& address) {
    tables::TGFBaseS t;
    t.SetAutoSave(true);
    t.SetDataPath(dir + "/data/");
    t.NameTable = "object";
    t.SetSorted(false);
    ASSERT_TRUE(t.Open());
    t.First();
    address = t.FieldByName("addrnp")->GetString() + " - " + t.FieldByName("address")->GetString();
    t.Edit();
    t.FieldByName("stat")->SetArrayByte(std::string("\0\0\0", 3) + static_cast<char>(statBit | 0x20) +
                                        std::string(4, '\0'));
    ASSERT_GT(t.Post(), 0);
}

// Empties a base of a demo folder: the demo's own police copies would
// stand for those the link step makes.
void ClearBase(const std::string& dir, const char* name) {
    tables::TGFBaseS t;
    t.SetAutoSave(true);
    t.SetDataPath(dir + "/data/");
    t.NameTable = name;
    t.SetSorted(false);
    ASSERT_TRUE(t.Open());
    std::vector<int32_t> records;
    for (t.First(); !t.Eof(); t.Next()) records.push_back(static_cast<int32_t>(t.FieldByNumber(1)->GetInt64()));
    for (int32_t nabs : records) ASSERT_TRUE(t.DeleteRecord(nabs));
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

// A numbered message of a day archive "mes_"/"mvd_": its kind (1 a relayed
// alarm, 2 a confirmation), the copy it is about and its text.
struct Numbered {
    int64_t number;
    int kind;
    int64_t abs;
    std::string text;
};

std::vector<Numbered> NumberedMessages(RunningServer& server, const char* stem) {
    const fs::path trio = fs::path(server.dir.path()) / "soob" / (stem + platform::FormatYmd(platform::Now()));
    std::vector<Numbered> out;
    for (const e2e::ArchiveRecord& rec : ReadTrio(trio)) {
        if (rec.type != 0x9900 || rec.bytes.size() < 3) continue;
        // The day's time bytes, then number, the two time shifts, kind,
        // abs_abs and the texts as pool offsets: name, organisation, text.
        platform::ByteReader r(std::string_view(rec.bytes).substr(3));
        Numbered n;
        n.number = r.i64();
        r.skip(2);
        n.kind = r.u8();
        n.abs = r.i64();
        r.skip(8);
        const int32_t text = r.i32();
        if (!r.ok()) continue;
        n.text = platform::Cp1251ToUtf8(PoolText(trio, text));
        out.push_back(n);
    }
    return out;
}

std::string Describe(const std::vector<Numbered>& messages) {
    std::string out;
    for (const Numbered& n : messages)
        out += "#" + std::to_string(n.number) + " kind " + std::to_string(n.kind) + " abs " + std::to_string(n.abs) +
               " \"" + n.text + "\"\n";
    return out.empty() ? "(no numbered messages)\n" : out;
}

size_t CountOf(const std::vector<Numbered>& messages, int kind, int64_t abs) {
    size_t n = 0;
    for (const Numbered& m : messages) n += m.kind == kind && m.abs == abs;
    return n;
}

// A copy's string field in a base of the server's data folder.
std::string CopyString(tables::TGFBaseS& t, int64_t abs, const char* field) {
    for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByNumber(7)->GetInt64() == abs) return t.FieldByName(field)->GetString();
    return "(no copy)";
}

// A (first object marked for the service's copies, its copy's address
// given back) and B, linked both ways, with none of the demo's copies.
void StartPair(const Service& svc, const Ends& a, const Ends& b, std::string& address,
               std::unique_ptr<RunningServer>& serverA, std::unique_ptr<RunningServer>& serverB) {
    ServerStart startA = LinkedStart(a, b, svc.linkKind);
    auto prepareA = startA.prepare;
    startA.prepare = [prepareA, svc, &address](const std::string& dir) {
        prepareA(dir);
        ClearBase(dir, svc.base);
        MarkFirstObject(dir, svc.statBit, address);
    };
    ServerStart startB = LinkedStart(b, a, svc.linkKind);
    auto prepareB = startB.prepare;
    startB.prepare = [prepareB, svc](const std::string& dir) {
        prepareB(dir);
        ClearBase(dir, svc.base);
    };
    // Both start at once, so that the ports picked for them are bound soon
    // after (a port picked long before may be taken by another test's
    // server meanwhile).
    std::thread starting([&] { serverB = std::make_unique<RunningServer>(startB); });
    serverA = std::make_unique<RunningServer>(startA);
    starting.join();
}

class ServerLinksE2E : public ::testing::TestWithParam<Service> {};

TEST_P(ServerLinksE2E, CopiesReachTheOtherServerAndItsDeskConfirmsThemThroughTheRelay) {
    const Service& svc = GetParam();
    const Ends a{2}, b{4};
    std::string address;
    std::unique_ptr<RunningServer> startedA, startedB;
    StartPair(svc, a, b, address, startedA, startedB);
    RunningServer& serverA = *startedA;
    RunningServer& serverB = *startedB;
    const auto bothUp = std::chrono::steady_clock::now();
    auto desk = Subscriber(serverB, svc.deskKind, svc.base);
    auto logs = [&] { return "A:\n" + serverA.Log() + "\nB:\n" + serverB.Log(); };
    const fs::path dataA = fs::path(serverA.dir.path()) / "data";
    const fs::path dataB = fs::path(serverB.dir.path()) / "data";

    // A makes copies of its objects and sends them over its outgoing link;
    // the first object's is A's number and its n_abs 1, with status 1 and
    // the object's place and address.
    const int64_t copy = (int64_t{a.own} << 32) + 1;
    std::string abs;
    platform::ByteWriter(abs).i64(copy);
    int firstStatus = -1;
    ASSERT_TRUE(WaitForChange(*desk, [&](const std::string& m) {
        if (CopyIn(m, a.own) != copy) return false;
        firstStatus = FieldByteOfImage(m, "status");
        return true;
    })) << logs();
    std::cout << "[ figure ] " << svc.what << " copy reached B's desk "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - bothUp).count()
              << " ms after both servers accepted\n";
    EXPECT_EQ(firstStatus, 1);
    ASSERT_NE(address, " - ");
    std::string onB;
    EXPECT_TRUE(BaseEventually(dataB, svc.base, [&](tables::TGFBaseS& t) {
        onB = CopyString(t, copy, "address");
        return onB == address;
    }, 15000)) << "B's copy has \"" << onB << "\", A's object \"" << address << "\"\n" << logs();

    // A fire alarm of the object on A: its copy on B goes to status 2 and
    // B's day archive gets A's numbered message about it.
    if (svc.alarm) {
        SendAlarm(serverA, svc.alarm);
        EXPECT_TRUE(WaitForChange(*desk, [&](const std::string& m) {
            return m.find(abs) != std::string::npos && FieldByteOfImage(m, "status") == 2;
        })) << logs();
        EXPECT_TRUE(e2e::WaitUntil([&] { return CountOf(NumberedMessages(serverB, svc.stem), 1, copy) > 0; }))
            << Describe(NumberedMessages(serverB, svc.stem)) << logs();
    }

    // The desk confirms it at A through B's relay and A's one-shot port:
    // A's copy has status 5, the object the desk flag, A's day archive the
    // confirmation, and the confirmed copy comes back to B with status 5.
    EXPECT_EQ(AnswerWord(desk->Ask(0x02200099, testsupport::TextCommand(svc.confirm, copy, "127.0.0.1"), 9)), "CommandOk");
    EXPECT_TRUE(WaitForChange(*desk, [&](const std::string& m) {
        return m.find(abs) != std::string::npos && FieldByteOfImage(m, "status") == 5;
    })) << logs();
    EXPECT_TRUE(BaseEventually(dataA, svc.base, [&](tables::TGFBaseS& t) { return ValueWhere(t, copy, "status") == 5; },
                               15000)) << logs();
    int sostA = -1;
    EXPECT_TRUE(BaseEventually(dataA, "object", [&](tables::TGFBaseS& t) {
        t.First();
        std::string sost;
        t.FieldByName("sost")->GetArrayByte(sost);
        sostA = sost.size() > 2 ? static_cast<uint8_t>(sost[2]) : -1;
        return sostA >= 0 && (sostA & svc.confirmedBit) != 0;
    }, 15000)) << "A's sost byte 2 is " << sostA << "\n" << logs();
    auto confirmation = [&](RunningServer& server) {
        for (const Numbered& n : NumberedMessages(server, svc.stem))
            if (n.kind == 2 && n.abs == copy && n.text == svc.confirmedText) return true;
        return false;
    };
    EXPECT_TRUE(e2e::WaitUntil([&] { return confirmation(serverA); }))
        << Describe(NumberedMessages(serverA, svc.stem)) << logs();

    // Then nothing more: no change of the copy goes back and forth between
    // the two servers, and no further numbered message about it is made.
    const std::vector<Numbered> beforeA = NumberedMessages(serverA, svc.stem);
    const std::vector<Numbered> beforeB = NumberedMessages(serverB, svc.stem);
    std::vector<int> later;
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < quiet)
        for (const std::string& m : e2e::PollForAll(*desk, 0x0220000C, 50, 300))
            if (m.find(abs) != std::string::npos) later.push_back(FieldByteOfImage(m, "status"));
    EXPECT_TRUE(later.empty()) << later.size() << " further changes of the copy on B, the last with status "
                               << later.back() << "\n" << logs();
    EXPECT_EQ(NumberedMessages(serverA, svc.stem).size(), beforeA.size()) << Describe(NumberedMessages(serverA, svc.stem));
    EXPECT_EQ(NumberedMessages(serverB, svc.stem).size(), beforeB.size()) << Describe(NumberedMessages(serverB, svc.stem));
    EXPECT_TRUE(BaseEventually(dataA, svc.base, [&](tables::TGFBaseS& t) { return ValueWhere(t, copy, "status") == 5; }))
        << logs();
}

const Service kFire{"fire", 1, 34, "mes", "Mes_PodTr", 0x10, "E110", "mes_", 0x40, "Подтверждение приема информации МЧС"};

INSTANTIATE_TEST_SUITE_P(
    Services, ServerLinksE2E,
    ::testing::Values(kFire, Service{"police", 2, 36, "mvd", "Mvd_PodTr", 0x20, nullptr, "mvd_", 0x04,
                                     "Подтверждение приема информации МВД"}),
    [](const auto& info) { return std::string(info.param.what); });

// B is down for over a minute while A archives 25 numbered messages (one
// service only: the test waits that minute).  After B's restart each
// reaches B's archive once, and none comes again later.
TEST(ServerLinksDownE2E, MessagesArchivedWhileThePeerIsDownReachItOnceAfterItsRestart) {
    const Service& svc = kFire;
    const Ends a{2}, b{4};
    std::string address;
    std::unique_ptr<RunningServer> serverA, serverB;
    StartPair(svc, a, b, address, serverA, serverB);
    auto logs = [&] { return "A:\n" + serverA->Log() + "\nB:\n" + serverB->Log(); };
    const int64_t copy = (int64_t{a.own} << 32) + 1;
    {
        auto desk = Subscriber(*serverB, svc.deskKind, svc.base);
        ASSERT_TRUE(WaitForChange(*desk, [&](const std::string& m) { return CopyIn(m, a.own) == copy; })) << logs();
    }

    serverB->Stop();
    const auto down = std::chrono::steady_clock::now();
    constexpr size_t kMessages = 25;
    for (size_t i = 0; i < kMessages; ++i) SendAlarm(*serverA, svc.alarm);
    ASSERT_TRUE(e2e::WaitUntil([&] { return CountOf(NumberedMessages(*serverA, svc.stem), 1, copy) == kMessages; }))
        << Describe(NumberedMessages(*serverA, svc.stem)) << logs();
    // The peer stays down past a minute: the scenario itself, not a wait
    // for something to happen.
    std::this_thread::sleep_until(down + std::chrono::seconds(61));
    serverB->Restart();

    // Unloaded they all come within about 20 s (the link client's
    // reconnection, then batches of ten a second); the bound leaves room
    // for a loaded machine, and the time taken is shown.
    const auto up = std::chrono::steady_clock::now();
    size_t onB = 0;
    EXPECT_TRUE(e2e::WaitUntil([&] { return (onB = CountOf(NumberedMessages(*serverB, svc.stem), 1, copy)) >= kMessages; },
                               45000))
        << onB << " on B\n" << Describe(NumberedMessages(*serverB, svc.stem)) << logs();
    std::cout << "[ figure ] " << onB << " messages on B "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - up).count()
              << " ms after its restart\n";
    std::this_thread::sleep_for(std::chrono::seconds(65));
    EXPECT_EQ(CountOf(NumberedMessages(*serverB, svc.stem), 1, copy), kMessages)
        << Describe(NumberedMessages(*serverB, svc.stem)) << logs();
    EXPECT_EQ(CountOf(NumberedMessages(*serverA, svc.stem), 1, copy), kMessages)
        << Describe(NumberedMessages(*serverA, svc.stem));
}

}  // namespace
