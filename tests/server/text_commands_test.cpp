// The text commands of the client port: radio-system commands to the
// database thread, commands relayed to another server's one-shot port, the
// incoming links' state; and the relay that carries the relayed ones.
#include <gtest/gtest.h>

#include "client_port_fixture.h"
#include "platform/bytes.h"
#include "server/command_container.h"
#include "server/relay.h"
#include "server/text_commands.h"
#include "server/threads/link_client.h"
#include "server_test_support.h"
#include "tests/support/hex.h"
#include "tables/field_types.h"
#include "tests/support/link_peer.h"

namespace {

namespace c = server::client_codes;
using porttest::PortTest;

// A workstation's request: "dn_abs", "command", "number", "ip", "file".
struct Request {
    std::string command;
    int32_t number = 0;
    std::string ip;   // or, for the radio commands, the first argument byte
    std::string file;
    uint8_t byte3 = 0, byte4 = 0;
    bool radio = false;

    // Builds the container a workstation sends: one group with one record. The parameters are
    // added in a fixed order because they are then set by index, with "command" as 1 and "file" as
    // 4.
    std::string Bytes() const {
        TGFDataS d;
        const int32_t g = d.AddGroup("main");
        d.AddParam(g, "command", FieldTypeCode(FieldType::VarString), 0);
        d.AddParam(g, "number", FieldTypeCode(FieldType::Integer), 0);
        // The radio commands carry numbers in "ip" and "file", so the same two names are declared
        // as bytes and not as strings.
        if (radio) {
            d.AddParam(g, "ip", FieldTypeCode(FieldType::Byte), 0);
            d.AddParam(g, "file", FieldTypeCode(FieldType::Byte), 0);
        } else {
            d.AddParam(g, "ip", FieldTypeCode(FieldType::VarString), 0);
            d.AddParam(g, "file", FieldTypeCode(FieldType::VarString), 0);
        }
        // Record -1 is used for this first value and record 0 for the rest: this call makes the
        // record that the later ones fill, so it has to come first.
        d.SetString(g, 1, -1, command);
        d.SetInteger(g, 2, 0, number);
        if (radio) {
            d.SetByte(g, 3, 0, byte3);
            d.SetByte(g, 4, 0, byte4);
        } else {
            d.SetString(g, 3, 0, ip);
            d.SetString(g, 4, 0, file);
        }
        return d.SaveToBytes();
    }
};

std::string Word(const std::string& payload) {
    TGFDataS d;
    // The text in brackets is no command word, so a payload that cannot be loaded fails the
    // comparison with a readable message.
    if (!d.LoadFromBytes(payload)) return "(no container)";
    return server::CommandWord(d);
}

using testsupport::Hex;

// Fixture for the text commands: a port with the commands installed, a list of four links and a
// relay that the tests drive by hand. The commands reach the relay and the links through the site
// set up in SetUp. The relay does its work only when a test calls Step, so a test that just queues
// can count what is pending.
struct TextCommandTest : PortTest {
    servertest::FakeCore core;
    server::LinkList links;
    std::unique_ptr<server::RelayThread> relay;
    int32_t relayPort = 22575;

    void SetUp() override {
        PortTest::SetUp();
        auto site = std::make_shared<server::TextCommandSite>();
        // The pointer is fetched at each call and not stored. That lets the relay be created after
        // the commands are installed, and lets a test put another one in its place.
        site->relay = [this] { return relay.get(); };
        site->links = &links;
        site->targets = server::LinkAddresses(&links, server::TrustedAddresses("192.168.5.5"));
        server::InstallTextCommands(*port, site);
        relay = std::make_unique<server::RelayThread>(core, relayPort);
        // The four links cover the cases: two incoming ones in use, one outgoing, one incoming but
        // deleted. Only the first two belong in the list of connected servers, while the outgoing
        // one is still a valid target for relayed commands.
        AddLink(true, "10.0.0.3", server::kLinkFire, 4, "Station B");
        AddLink(false, "10.0.0.4", server::kLinkPolice, 6, "Outgoing");
        AddLink(true, "10.0.0.5", server::kLinkDeleted, 8, "Deleted");
        AddLink(true, "10.0.0.6", server::kLinkPolice, 10, "Station C");
    }
    void TearDown() override {
        relay.reset();
        PortTest::TearDown();
    }
    void AddLink(bool incoming, std::string ip, uint8_t kind, int32_t key, std::string name) {
        server::stru_GlobalClient l;
        l.Incoming = incoming;
        l.PeerIp = std::move(ip);
        l.LinkKind = kind;
        l.Key = key;
        l.EnterpriseName = std::move(name);
        l.LastConnect = 46000.5 + key;
        // Only Station C, with key 10, counts as connected, so the list must show both values of
        // the flag.
        l.Connected = key == 10;
        // The link is filled in before the lock is taken; only the change to the shared list needs
        // it.
        std::lock_guard<std::mutex> g(links.LinkListLock);
        links.Links.push_back(std::move(l));
    }
    std::unique_ptr<porttest::PortClient> Workstation() { return LoggedInWorkstation(); }
    // The answer word of one request.
    std::string Ask(porttest::PortClient& ws, const Request& r) {
        // The fixed counter 4242 is checked in the answer, so each call also proves that the reply
        // belongs to its request.
        auto answer = ws.Ask(c::kTextCommand, r.Bytes(), 4242);
        if (!answer) return "(no answer)";
        EXPECT_EQ(answer->header.MsgCode, c::kTextCommand);
        EXPECT_EQ(answer->header.MsgCounter, 4242);
        return Word(answer->payload);
    }
};

TEST_F(TextCommandTest, RadioCommandsPostTheirPacketToTheDatabaseThread) {
    auto ws = Workstation();
    struct Case {
        const char* word;
        // 0x37, 0x02, the number 17 as 11 00 00 00, then a byte for the action. The two release
        // commands end with the argument bytes 1 and 2, 9 bytes in all. The other two end with
        // three zeros, 10 bytes, although the request carries the same arguments. The lengths are
        // given because the literals contain zero bytes.
        std::string packet;
    } cases[] = {
        {"Strelec_ReleDisArm", std::string("\x37\x02\x11\x00\x00\x00\x07\x01\x02", 9)},
        {"Strelec_ReleArm", std::string("\x37\x02\x11\x00\x00\x00\x06\x01\x02", 9)},
        {"Strelec_Arm", std::string("\x37\x02\x11\x00\x00\x00\x03\x00\x00\x00", 10)},
        {"Strelec_DisArm", std::string("\x37\x02\x11\x00\x00\x00\x04\x00\x00\x00", 10)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.word);
        const size_t before = host.Events().size();
        Request r;
        r.command = k.word;
        r.number = 17;
        r.radio = true;
        r.byte3 = 1;
        r.byte4 = 2;
        EXPECT_EQ(Ask(*ws, r), "CommandOk");
        ASSERT_EQ(host.Events().size(), before + 1);
        EXPECT_EQ(Hex(host.Events().back()), Hex(k.packet));
    }
    // A full ring: nothing was done, and the answer says so.
    host.refuseEvents = -1;
    Request r;
    r.command = "Strelec_Arm";
    r.radio = true;
    EXPECT_EQ(Ask(*ws, r), "CommandError");
}

TEST_F(TextCommandTest, OtherWordsAreUnknownAndANonContainerIsNotAnswered) {
    auto ws = Workstation();
    // Near misses: the lower-case form of "GetConServ", a bare prefix of the radio commands, and
    // an answer word that is no command. Words are matched whole and by case.
    for (const char* word : {"getconserv", "Strelec", "Mes_PodTrOk", ""}) {
        SCOPED_TRACE(word);
        Request r;
        r.command = word;
        EXPECT_EQ(Ask(*ws, r), "CommandUnknow");
    }
    EXPECT_TRUE(host.Events().empty());
    // Sent without waiting, since no answer is expected. The request after it shows that the
    // connection is still open and in step.
    ASSERT_TRUE(ws->Send(c::kTextCommand, "no container"));
    // The next request is the one answered.
    Request r;
    r.command = "x";
    EXPECT_EQ(Ask(*ws, r), "CommandUnknow");
}

TEST_F(TextCommandTest, GetConServListsTheIncomingLinksNotDeleted) {
    auto ws = Workstation();
    Request r;
    r.command = "GetConServ";
    auto answer = ws->Ask(c::kTextCommand, r.Bytes());
    ASSERT_TRUE(answer);
    TGFDataS d;
    ASSERT_TRUE(d.LoadFromBytes(answer->payload));
    EXPECT_EQ(server::CommandWord(d), "PutConServ");
    const int32_t g = d.GroupIndex("ConServ");
    ASSERT_GE(g, 0);
    // Four links less the outgoing and the deleted one.
    ASSERT_EQ(d.RecordCount(g), 2);
    const char* params[] = {"dn_abs", "name", "key", "lasttimeconnect", "connected"};
    // The order is checked along with the names, because the values below are read by index.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.ParamIndex(g, params[i]), i);
    EXPECT_EQ(d.GetString(g, 1, 0), "Station B");
    EXPECT_EQ(d.GetInteger(g, 2, 0), 4);
    EXPECT_FALSE(d.GetBoolean(g, 4, 0));
    EXPECT_EQ(d.GetString(g, 1, 1), "Station C");
    EXPECT_EQ(d.GetInteger(g, 2, 1), 10);
    EXPECT_TRUE(d.GetBoolean(g, 4, 1));
}

TEST_F(TextCommandTest, RelayedCommandsAreQueuedOnlyForLinkedServers) {
    auto ws = Workstation();
    struct Case {
        const char* word;
        const char* target;
        const char* answer;
    } cases[] = {
        {"Mes_PodTr", "10.0.0.3", "CommandOk"},         // incoming link
        {"Mvd_PodTr", "10.0.0.4", "CommandOk"},         // outgoing link
        {"Mes_GetMap", "127.0.0.1", "CommandOk"},
        {"Mes_GetListMaps", "192.168.5.5", "CommandOk"},  // the setting's list
        {"Mes_GetDataPred", "10.0.0.5", "CommandError"},  // deleted link
        {"Mes_PodTr", "10.9.9.9", "CommandError"},
        {"Mes_PodTr", "", "CommandError"},
    };
    // Runs on over all the cases: the relay is not stepped here, so accepted commands pile up to
    // 4, and a refused one must leave the count as it was.
    size_t queued = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.word) + " " + k.target);
        Request r;
        r.command = k.word;
        r.ip = k.target;
        r.file = "plan.bmp";
        EXPECT_EQ(Ask(*ws, r), k.answer);
        if (std::string(k.answer) == "CommandOk") {
            ++queued;
            // The host reported is that of the command just queued, even while earlier ones are
            // still waiting.
            EXPECT_EQ(relay->Host(), k.target);
        }
        EXPECT_EQ(relay->Pending(), queued);
    }
}

TEST_F(TextCommandTest, AFullRelayQueueAnswersCommandError) {
    auto ws = Workstation();
    for (size_t i = 0; i < server::RelayThread::kSlots; ++i) ASSERT_TRUE(relay->Queue("127.0.0.1", 1, "x"));
    Request r;
    r.command = "Mes_PodTr";
    r.ip = "127.0.0.1";
    EXPECT_EQ(Ask(*ws, r), "CommandError");
}

// ---- the relay ------------------------------------------------------------------------------

// A one-shot port stand-in answering each message with the word chosen for
// it.
std::string OneShotAnswer(const std::string& message, std::string_view word) {
    auto h = protocol::MessageHeader::Decode(message);
    // The reply is built on the header of the message received, and its payload is a container
    // that holds just the chosen word.
    return protocol::BuildReply(*h, 0x02200099, server::CommandAnswerBytes(word));
}

TEST_F(TextCommandTest, TheRelayedContainerCarriesClinabsAndEachAnswerGoesToItsRequester) {
    // Chosen by order of arrival: the first message gets the list of maps, the second
    // "Mes_PodTrOk", the third the map not found.
    std::vector<std::string> words = {"Mes_PutListMaps", "Mes_PodTrOk", "Mes_PutMapNotFind"};
    testsupport::Peer target([&](const std::string& m, int i) { return OneShotAnswer(m, words[static_cast<size_t>(i)]); });
    // Takes the place of the fixture's relay, because the port of the target is known only once it
    // listens. The commands find the new one at their next call.
    relay = std::make_unique<server::RelayThread>(core, target.Port());

    auto ws1 = Workstation();
    auto ws2 = Workstation();
    Request r;
    r.command = "Mes_GetListMaps";
    r.ip = "127.0.0.1";
    r.number = 5;
    r.file = "plan.bmp";
    EXPECT_EQ(Ask(*ws1, r), "CommandOk");
    r.command = "Mes_PodTr";
    EXPECT_EQ(Ask(*ws2, r), "CommandOk");
    r.command = "Mes_GetMap";
    EXPECT_EQ(Ask(*ws1, r), "CommandOk");

    // One message per step, and all three are due at time 0.
    for (int i = 0; i < 3; ++i) relay->Step(0);
    ASSERT_TRUE(target.WaitForMessages(3));
    EXPECT_EQ(relay->Pending(), 0u);

    // At the target: the request with "clinabs" (the sender's connection
    // id) appended to group 0, the map name unchanged.
    const std::vector<std::string> got = target.Received();
    TGFDataS first;
    ASSERT_TRUE(first.LoadFromBytes(protocol::MessagePayload(got[0])));
    const int32_t clinabs = first.ParamIndex(0, "clinabs");
    // The sixth parameter, after "dn_abs", "command", "number", "ip" and "file". Being appended,
    // it leaves the indexes of the others as they were.
    EXPECT_EQ(clinabs, 5);
    EXPECT_EQ(first.GetInteger(0, clinabs, 0), 1);
    EXPECT_EQ(first.GetString(0, 4, 0), "plan.bmp");
    EXPECT_EQ(server::CommandWord(first), "Mes_GetListMaps");

    // Two of the three answers pass, each to the workstation that asked.
    const auto ring = core.Ring();
    // "Mes_PodTrOk", the answer to the second workstation, is the one not passed on. Both entries
    // left are for the first workstation, connection 1.
    ASSERT_EQ(ring.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        platform::ByteReader in(ring[i].bytes);
        // An entry is 24, 3, the connection id in 4 bytes and then the answer container up to the
        // end.
        EXPECT_EQ(in.u8(), 24);
        EXPECT_EQ(in.u8(), 3);
        EXPECT_EQ(in.i32(), 1) << "answer " << i;
        EXPECT_EQ(Word(std::string(in.bytes(in.remaining()))), i == 0 ? "Mes_PutListMaps" : "Mes_PutMapNotFind");
    }
}

TEST_F(TextCommandTest, ATargetNobodyAnswersIsRetriedThenItsMessageIsDropped) {
    // A port where nothing listens, so each attempt to connect fails.
    const int deadPort = servertest::FreePort();
    relay = std::make_unique<server::RelayThread>(core, deadPort);
    ASSERT_TRUE(relay->Queue("127.0.0.1", 7, server::CommandAnswerBytes("Mes_GetDataPred")));
    // The first attempt fails, yet the message stays in the queue. Time is passed in as a number,
    // so the test goes through the whole period without sleeping.
    relay->Step(0);
    EXPECT_EQ(relay->Pending(), 1u);
    // Not due again before a second.
    relay->Step(server::RelayThread::kRetryMs - 1);
    // A retry is due by now but the time to give up has not come: one millisecond is missing, so
    // another failure still keeps the message.
    relay->Step(server::RelayThread::kGiveUpMs - 1);
    EXPECT_EQ(relay->Pending(), 1u);
    // One retry interval later the next attempt is due and the limit is passed, so this failure
    // drops the message.
    relay->Step(server::RelayThread::kGiveUpMs - 1 + server::RelayThread::kRetryMs);
    EXPECT_EQ(relay->Pending(), 0u);
    bool logged = false;
    for (const std::string& l : core.Log()) logged = logged || l.find("dropped") != std::string::npos;
    EXPECT_TRUE(logged);
    // The requester, connection 7, is told nothing: the loss shows only in the log.
    EXPECT_TRUE(core.Ring().empty());
}

}  // namespace
