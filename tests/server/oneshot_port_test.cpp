// The one-shot port: its five commands, which peers it serves, and one
// message per connection answered in the request's own transport form.
#include <gtest/gtest.h>

#include <thread>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "server/command_container.h"
#include "server/oneshot_port.h"
#include "server/threads/link_client.h"
#include "server_test_support.h"
#include "tests/support/hex.h"
#include "tests/support/text_command.h"
#include "tables/field_types.h"

namespace {

using server::OneShotPort;

using testsupport::Hex;

// A relayed request as it arrives: the workstation's text command with
// "clinabs" appended.
std::string Request(std::string_view word, int64_t number = 0, std::string_view file = {}) {
    TGFDataS d;
    EXPECT_TRUE(d.LoadFromBytes(testsupport::TextCommand(word, number, "127.0.0.1", file)));
    // AddParam returns the new parameter's index, which SetInteger needs at once: group 0, that
    // parameter, record 0, value 3.
    d.SetInteger(0, d.AddParam(0, "clinabs", FieldTypeCode(FieldType::Integer), 0), 0, 3);
    return d.SaveToBytes();
}

// Packs two halves into one number: Abs(6, 0x21) is 0x0000000600000021. The high half is widened
// before the shift, because shifting a 32-bit value by 32 bits is undefined.
int64_t Abs(uint32_t high, uint32_t low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }

struct OneShotTest : ::testing::Test {
    servertest::TempDir dir;
    server::LinkList links;
    std::vector<std::string> events, requests, log;
    bool ringFull = false;
    std::string dbAnswer;  // empty: the database thread does not answer
    // Declared last and so destroyed first, while the link list and the recorders its services
    // reach are still there.
    std::unique_ptr<OneShotPort> port;

    void SetUp() override { Make(6); }
    // Builds the port anew for another own number, which is fixed when the port is made. The
    // recorders are not emptied, so a test that calls it repeatedly clears them itself.
    void Make(int32_t own) {
        platform::ForceDirectories(dir / "map/sub");
        server::OneShotSettings s;
        s.mapFolder = dir / "map/";
        s.ownNumber = own;
        s.maxFileSize = 1000;
        server::OneShotServices sv;
        sv.log = [this](std::string_view t) { log.emplace_back(t); };
        sv.postEvent = [this](std::string_view p) {
            // A full ring refuses the event and records nothing, so the events list holds just the
            // accepted ones.
            if (ringFull) return false;
            events.emplace_back(p);
            return true;
        };
        sv.askDatabase = [this](std::string_view p, int polls, std::string& answer) {
            EXPECT_EQ(polls, 1000);
            requests.emplace_back(p);
            answer = dbAnswer;
            return !dbAnswer.empty();
        };
        sv.serializedCard = [] { return std::string("CARD"); };
        server::stru_GlobalClient link;
        link.PeerIp = "10.0.0.3";
        link.LinkKind = server::kLinkFire;
        {
            std::lock_guard<std::mutex> g(links.LinkListLock);
            // Emptied first, so that calling Make again does not pile up the same links.
            links.Links.clear();
            links.Links.push_back(link);
            link.PeerIp = "10.0.0.4";
            link.LinkKind = server::kLinkDeleted;
            links.Links.push_back(link);
        }
        port = std::make_unique<OneShotPort>(server::LinkAddresses(&links, server::TrustedAddresses("10.7.7.7")), s,
                                             sv);
    }
    // The answer word and, when there is one, the data bytes.
    std::pair<std::string, std::optional<std::string>> Ask(const std::string& request) {
        TGFDataS d;
        // Even a refusal must come back as a readable container; "CommandError" is a word inside
        // it, not a failure to answer.
        EXPECT_TRUE(d.LoadFromBytes(port->HandleOneShotCommand(request)));
        std::optional<std::string> data;
        const int32_t g = d.GroupIndex("data");
        // Without a "data" group the result stays nullopt, which differs from data of length zero:
        // an empty map file gives the second, a missing one the first.
        if (g >= 0) {
            std::string bytes;
            EXPECT_EQ(d.RecordCount(g), 1);
            d.GetArrayByte(g, 1, 0, bytes);
            data = bytes;
        }
        return {server::CommandWord(d), data};
    }
};

TEST_F(OneShotTest, ConfirmationsArePostedAsTheirEvents) {
    const int64_t n = Abs(6, 0x21);
    EXPECT_EQ(Ask(Request("Mes_PodTr", n)).first, "Mes_PodTrOk");
    EXPECT_EQ(Ask(Request("Mvd_PodTr", n)).first, "Mvd_PodTrOk");
    ASSERT_EQ(events.size(), 2u);
    // Two leading bytes, then the eight bytes of the number with the lowest first: 0x21 comes out
    // as 21000000 and the 6 of the high half as 06000000. The second command's event differs just
    // in its first byte.
    EXPECT_EQ(Hex(events[0]), "ec002100000006000000");
    EXPECT_EQ(Hex(events[1]), "32002100000006000000");
    ringFull = true;
    // A confirmation that could not be posted must not be answered as done, or the sender would
    // take it as delivered.
    EXPECT_EQ(Ask(Request("Mes_PodTr", n)).first, "CommandError");
    EXPECT_EQ(Ask(Request("Mes_PutMap")).first, "CommandError");
    EXPECT_EQ(Ask(Request("mes_podtr", n)).first, "CommandError");
    EXPECT_EQ(Ask("not a container").first, "CommandError");
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(OneShotTest, TheCardGoesOutAsPred) {
    auto [word, data] = Ask(Request("Mes_GetDataPred"));
    EXPECT_EQ(word, "Mes_PutDataPred");
    EXPECT_EQ(data, std::optional<std::string>("CARD"));
}

TEST_F(OneShotTest, AMapIsSentOnlyFromInsideTheMapFolder) {
    platform::WriteFileAtomic(dir / "map/plan.bmp", "BMPDATA");
    platform::WriteFileAtomic(dir / "map/sub/floor.bmp", "FLOOR");
    platform::WriteFileAtomic(dir / "map/empty.bmp", "");
    // One byte above the limit of 1000 set in Make.
    platform::WriteFileAtomic(dir / "map/big.bmp", std::string(1001, 'x'));
    // Lies beside the map folder, so "..\secret.txt" would name it. In "sub/../../secret.txt" the
    // first step up only undoes "sub"; the second leaves the folder.
    platform::WriteFileAtomic(dir / "secret.txt", "SECRET");
    struct Case {
        std::string name;
        const char* word;
        std::optional<std::string> data;
    } cases[] = {
        {"plan.bmp", "Mes_PutMap", "BMPDATA"},
        {"sub\\floor.bmp", "Mes_PutMap", "FLOOR"},
        {"empty.bmp", "Mes_PutMap", ""},
        {"missing.bmp", "Mes_PutMapNotFind", std::nullopt},
        {"..\\secret.txt", "Mes_PutMapNotFind", std::nullopt},
        {"sub/../../secret.txt", "Mes_PutMapNotFind", std::nullopt},
        {"\\secret.txt", "Mes_PutMapNotFind", std::nullopt},
        {"C:secret.txt", "Mes_PutMapNotFind", std::nullopt},
        {"", "Mes_PutMapNotFind", std::nullopt},
        {"sub", "Mes_PutMapNotFind", std::nullopt},      // a folder: nothing to read
        {"big.bmp", "Mes_PutMapNotFind", std::nullopt},  // above the file limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [word, data] = Ask(Request("Mes_GetMap", 0, c.name));
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(data, c.data);
    }
}

TEST_F(OneShotTest, TheListOfMapsIsAskedOnlyForThisServersNumbers) {
    TGFDataS list;
    server::SetCommandAnswer(list, "Mes_PutListMaps");
    server::AddCommandData(list, "maps", "LIST");
    dbAnswer = list.SaveToBytes();
    // The high half of the number must equal the own number: 6 with 6 is asked, 6 with 7 is not.
    // An own number of -1 matches nothing, not even 0xFFFFFFFF, which has the same 32 bits, while
    // 0 is an ordinary number and matches 0.
    struct Case {
        int32_t own;
        uint32_t high;
        bool asked;
    } cases[] = {{6, 6, true},           {6, 7, false}, {6, 8, false}, {7, 6, false},
                 {-1, 0xFFFFFFFF, false}, {0, 0, true},  {-1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.own) + " " + std::to_string(c.high));
        Make(c.own);
        // The list outlives Make, so the request of the pass before would otherwise be counted
        // here.
        requests.clear();
        const std::string request = Request("Mes_GetListMaps", Abs(c.high, 9));
        auto [word, data] = Ask(request);
        if (c.asked) {
            ASSERT_EQ(requests.size(), 1u);
            // The database thread gets the request unchanged behind two bytes of its own, so the
            // bytes after b702 must be those that came in.
            EXPECT_EQ(Hex(requests[0]), "b702" + Hex(request));
            EXPECT_EQ(word, "Mes_PutListMaps");
        } else {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(word, "CommandError");
        }
    }
    // No answer in time, or an answer that is no container.
    Make(6);
    dbAnswer.clear();
    EXPECT_EQ(Ask(Request("Mes_GetListMaps", Abs(6, 1))).first, "CommandError");
    dbAnswer = "garbage";
    EXPECT_EQ(Ask(Request("Mes_GetListMaps", Abs(6, 1))).first, "CommandError");
}

// ---- over a connection ------------------------------------------------------------------------

TEST_F(OneShotTest, OneMessageIsAnsweredInTheRequestsFormAndTheConnectionClosed) {
    struct Case {
        const char* what;
        protocol::FramingOptions peer;
        bool compressed;
    } cases[] = {{"relay", protocol::FramingOptions::LinkClient(), true},
                 {"plain", protocol::FramingOptions::PlainClient(10000), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        servertest::ConnPair pair;
        protocol::FramingOptions peer = c.peer;
        peer.inflate = protocol::InflateRule::ByMode;
        protocol::TransportState state;
        // Serve runs on its own thread, because the test plays the peer on this one and has to
        // send and receive while the port waits.
        std::thread server([&] { port->Serve(*pair.a, "10.0.0.3"); });
        // The counter 31 and the start byte set below are marks: the answer must carry both back,
        // so that the peer can match it to its request.
        protocol::MessageHeader h = protocol::MessageHeader::Fresh(0x02200099, 0, 31);
        h.StartByte = 0xF0;
        const std::string request = Request("Mes_PodTr", Abs(6, 2));
        ASSERT_TRUE(protocol::SendFramed(*pair.b, state, peer, protocol::BuildMessage(h, request)).complete);
        std::string answer;
        ASSERT_TRUE(protocol::ReceiveFramed(*pair.b, state, peer, answer).complete);
        // Serve has returned after this, so the closed connection checked at the end is the port's
        // finished work and not a matter of timing.
        server.join();
        EXPECT_EQ(state.LastCompressed.load(), c.compressed);
        auto ah = protocol::MessageHeader::Decode(answer);
        ASSERT_TRUE(ah);
        EXPECT_EQ(ah->StartByte, 0xF0);
        EXPECT_EQ(ah->MsgCounter, 31);
        TGFDataS d;
        ASSERT_TRUE(d.LoadFromBytes(protocol::MessagePayload(answer)));
        EXPECT_EQ(server::CommandWord(d), "Mes_PodTrOk");
        // Closed after the one message.
        EXPECT_FALSE(pair.a->Connected());
    }
}

TEST_F(OneShotTest, OnlyLinkedServersAreServed) {
    struct Case {
        const char* address;
        bool served;
    } cases[] = {{"10.0.0.3", true}, {"127.0.0.1", true}, {"10.7.7.7", true},
                 {"10.0.0.4", false}, {"10.0.0.5", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        servertest::ConnPair pair;
        log.clear();
        events.clear();
        protocol::FramingOptions peer = protocol::FramingOptions::PlainClient(2000);
        protocol::TransportState state;
        // The request is on its way before the port looks at the peer.
        std::thread client([&] {
            // The results are not checked here: for a refused peer the port closes the connection,
            // and sending or receiving may then fail.
            protocol::SendFramed(*pair.b, state, peer,
                                 protocol::BuildFresh(0x02200099, Request("Mes_PodTr", Abs(6, 2))));
            std::string answer;
            protocol::ReceiveFramed(*pair.b, state, peer, answer);
        });
        // The address is handed over as text, so one local socket pair can play any peer.
        port->Serve(*pair.a, c.address);
        client.join();
        EXPECT_FALSE(pair.a->Connected());
        // A served request leaves its one event; a refused one leaves none, and one line in the
        // log instead.
        EXPECT_EQ(events.size(), c.served ? 1u : 0u);
        if (!c.served) {
            EXPECT_EQ(log.size(), 1u);
        }
    }
}

}  // namespace
