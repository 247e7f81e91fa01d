// The client port's sessions: registration, login, polls, texts, goodbye,
// detach, keep-alive, unknown codes, the access rules and the client's own
// attributes, spoken over loopback with the chunk layer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "server/client_port.h"
#include "tables/record_container.h"
#include "tests/server/client_port_fixture.h"
#include "tests/server/server_test_support.h"

namespace c = server::client_codes;
using porttest::Message;
using porttest::PortTest;
using porttest::U16;

namespace {

// The database thread's login answer: result, String[20] name, level, and
// bytes 23..55 that must never reach the client.
std::string DbLoginAnswer(uint8_t result, std::string_view name, uint8_t level) {
    // The tail is filled with 0x5A rather than zeros, so any of it copied into the client's answer
    // would differ from the zeros the tests expect there.
    std::string a;
    platform::ByteWriter w(a);
    w.u8(result).shortString(name, 20).u8(level);
    w.bytes(std::string(33, '\x5A'));
    return a;
}

std::string I32(int32_t v) {
    std::string s;
    platform::ByteWriter(s).i32(v);
    return s;
}

// The database request carries these same bytes behind its two leading bytes, so the tests reuse
// this helper for the expected packet.
std::string LoginPayload(uint16_t kind, std::string_view hash) {
    std::string p;
    platform::ByteWriter(p).u16(kind).lengthString(hash);
    return p;
}

// Kind 36, then four version numbers (8, 1, 2, 345), then the hash. The numbers end up in the
// slot's Version fields, with 345 in Version[3].
std::string DeskLoginPayload(std::string_view hash) {
    std::string p;
    platform::ByteWriter(p).u16(36).u16(8).u16(1).u16(2).u16(345).lengthString(hash);
    return p;
}

// A server that answers every login with the given answer.
void AnswerLogins(porttest::FakeHost& host, std::string answer) {
    // The answer is captured by value because the function outlives this call. Requests other than
    // logins stay unanswered.
    host.serveDb = [answer](const std::string& packet, std::string& out) {
        if (packet.size() < 2 || static_cast<uint8_t>(packet[0]) != 0xF6) return false;
        out = answer;
        return true;
    };
}

// False when nothing came back. Checking the counter ties the answer to its own request, so a late
// answer to another one can't pass.
bool IsUnknownCodeAnswer(const std::optional<Message>& m, int64_t counter) {
    return m && m->header.MsgCode == c::kUnknownCode && m->header.PayloadLength == 0 && m->payload.empty() &&
           m->header.MsgCounter == counter && m->header.StartByte == 0xFF && m->header.EndByte == 0xFE;
}

TEST_F(PortTest, RegistrationSetsTheKindAndAnswers55ZeroBytesWithTheCounter) {
    auto client = Connect();
    // The start byte 0xF0 and the counter 4242 differ from the client's defaults, which shows the
    // counter is echoed while the start byte is not.
    auto m = client->Ask(c::kRegistration, U16(36), 4242, 0xF0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, c::kAccessGranted);
    EXPECT_EQ(m->header.PayloadLength, 55);
    EXPECT_EQ(m->header.MsgCounter, 4242);
    EXPECT_EQ(m->header.StartByte, 0xFF);  // an 0xF0 request is answered with 0xFF
    EXPECT_EQ(m->header.EndByte, 0xFE);
    EXPECT_EQ(m->payload, std::string(55, '\0'));
    // The first connection has id 1; the slot is looked up by that id instead of being assumed.
    EXPECT_EQ(registry.Slot(SlotOf(1)).ClientKind.load(), 36);
}

TEST_F(PortTest, RegistrationWithoutKindIsLoggedAndNotAnswered) {
    auto client = Connect();
    // Send and not Ask, since waiting for an answer that doesn't come would use up the read
    // timeout.
    ASSERT_TRUE(client->Send(c::kRegistration, "", 5));
    // The next answer is the keep-alive's: the registration got none.
    auto m = client->Ask(c::kKeepAlive, "", 6);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, c::kKeepAlive);
    // Counter 6 and not 5: an answer to the registration would have been read first.
    EXPECT_EQ(m->header.MsgCounter, 6);
    EXPECT_TRUE(host.Logged("Error $0076"));
    EXPECT_EQ(registry.Slot(SlotOf(1)).ClientKind.load(), 0);
}

TEST_F(PortTest, UnknownCodeIsAnsweredWithTheUnknownCodeAndTheCounter) {
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(1)));
    // The counter 991 appears twice, once as sent and once as expected back. The payload has no
    // effect on the answer, which comes back empty.
    EXPECT_TRUE(IsUnknownCodeAnswer(client->Ask(0x12345678, "abc", 991), 991));
    // Not a refusal: nothing is logged for it.
    EXPECT_FALSE(host.Logged("0x12345678"));
}

TEST_F(PortTest, KeepAliveEchoesTheRequestHeader) {
    auto client = Connect();
    // Here the start byte is echoed as well, unlike in the registration's answer, and the payload
    // is not sent back.
    auto m = client->Ask(c::kKeepAlive, "ignored", 31, 0xF0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, c::kKeepAlive);
    EXPECT_EQ(m->header.StartByte, 0xF0);
    EXPECT_EQ(m->header.MsgCounter, 31);
    EXPECT_TRUE(m->payload.empty());
}

TEST_F(PortTest, BadHeadersAreNotAnsweredAndTheConnectionStays) {
    auto client = Connect();
    auto conn = client->Connection();
    // A message whose end byte is wrong, then a valid keep-alive.
    protocol::MessageHeader h = protocol::MessageHeader::Fresh(c::kKeepAlive, 0, 1);
    h.EndByte = 0x00;
    // The two bad messages go out with a transport state and options of their own, leaving those
    // of the client as they were for the keep-alive that follows.
    protocol::TransportState st;
    protocol::FramingOptions o;
    o.chunkSize = 64000;
    o.compress = protocol::CompressRule::Never;
    ASSERT_TRUE(protocol::SendFramed(*conn, st, o, protocol::BuildMessage(h, "")).complete);
    // Five bytes are fewer than the 18 of a message header, so there is nothing to decode and no
    // counter to answer with.
    ASSERT_TRUE(protocol::SendFramed(*conn, st, o, std::string("short")).complete);
    auto m = client->Ask(c::kKeepAlive, "", 2);
    ASSERT_TRUE(m);
    // Had the message with the wrong end byte been answered, its counter 1 would have been read
    // here.
    EXPECT_EQ(m->header.MsgCounter, 2);
}

// ---- access rules -------------------------------------------------------------

TEST_F(PortTest, FreshConnectionGetsOnlyTheSessionCommands) {
    auto client = Connect();
    // Refused, each with its own answer and counter, each logged.
    const uint32_t refused[] = {c::kPoll, c::kTexts, c::kDeviceNumber, 0x02200099, 0x03000000, 0x02200007};
    // Each request has a counter of its own, so the refusal of one code can't be mistaken for that
    // of the next.
    int64_t counter = 100;
    for (uint32_t code : refused) {
        // Eight payload bytes are sent with each code, so no refusal can be put down to an empty
        // request.
        EXPECT_TRUE(IsUnknownCodeAnswer(client->Ask(code, std::string(8, '\x01'), counter), counter))
            << std::hex << code;
        ++counter;
    }
    // The log tells two reasons apart: some codes need a registration, others a login.
    EXPECT_TRUE(host.Logged("0x02000000 not registered"));
    EXPECT_TRUE(host.Logged("0x02200099 not logged in"));
    EXPECT_TRUE(host.Logged("0x03000000 not registered"));
    // The refusals are decided in the port, before anything is posted to the database thread.
    EXPECT_TRUE(host.DbRequests().empty());
    // Served: keep-alive, registration.
    EXPECT_EQ(client->Ask(c::kKeepAlive)->header.MsgCode, c::kKeepAlive);
    // The refusals left the connection usable, so it can still register afterwards.
    EXPECT_EQ(client->Ask(c::kRegistration, U16(1))->header.MsgCode, c::kAccessGranted);
}

TEST_F(PortTest, RegisteredDriverSendsItsAttributesAndDeviceMessagesWithoutLogin) {
    StandInDeviceHandler();
    auto client = Connect();
    ASSERT_EQ(client->Ask(c::kRegistration, U16(21))->header.MsgCode, c::kAccessGranted);
    EXPECT_EQ(client->Ask(0x03000000, "event")->header.MsgCode, 0x03000001u);

    std::string number;
    platform::ByteWriter(number).i32(1234);
    EXPECT_EQ(client->Ask(c::kClientNumber, number)->header.MsgCode, c::kDone);
    // The device number travels as a single byte, the client number above as four.
    EXPECT_EQ(client->Ask(c::kDeviceNumber, "\x07")->header.MsgCode, c::kDone);
    std::string version;
    platform::ByteWriter(version).u16(1).u16(2).u16(3).u16(4);
    EXPECT_EQ(client->Ask(c::kVersion, version)->header.MsgCode, c::kDone);
    std::string texts;
    // Two pairs of text and flag, 8 bytes each (length byte, 6 characters, flag). The first text
    // becomes the slot's name text, the second pair its second status text and flag.
    platform::ByteWriter(texts).shortString("ab", 6).u8(1).shortString("cdef", 6).u8(2);
    EXPECT_EQ(client->Ask(c::kStatusTexts, texts)->header.MsgCode, c::kDone);

    const server::Stru_Client& s = registry.Slot(SlotOf(1));
    EXPECT_EQ(s.ClientNumber.load(), 1234);
    EXPECT_EQ(s.DeviceNumber.load(), 7);
    // The last of the four numbers is checked, so a version read short or in the wrong order would
    // show.
    EXPECT_EQ(s.Version[3].load(), 4);
    EXPECT_EQ(registry.NameText(SlotOf(1)), "ab");
    EXPECT_EQ(registry.StatusText2(SlotOf(1)), "cdef");
    EXPECT_EQ(s.StatusFlag2.load(), 2);
    // Still no login: a table write and a text command are refused.
    EXPECT_TRUE(IsUnknownCodeAnswer(client->Ask(0x02200007, "x", 9), 9));
    EXPECT_TRUE(IsUnknownCodeAnswer(client->Ask(0x0220006E, "x", 10), 10));
    EXPECT_TRUE(host.Logged("0x0220006E not logged in"));
}

TEST_F(PortTest, DeviceMessagesNeedAKindOtherThanZero) {
    StandInDeviceHandler();
    auto client = Connect();
    // Registering with kind 0 is granted like any other; the kind matters only when a device
    // message arrives.
    ASSERT_EQ(client->Ask(c::kRegistration, U16(0))->header.MsgCode, c::kAccessGranted);
    EXPECT_TRUE(IsUnknownCodeAnswer(client->Ask(0x03000000, "event", 12), 12));
    // The log wording differs from that of a connection which never registered, though the client
    // gets the same answer in both cases.
    EXPECT_TRUE(host.Logged("0x03000000 registered with kind 0"));
    // The keep-alive of the family needs nothing.
    EXPECT_EQ(client->Ask(c::kKeepAlive)->header.MsgCode, c::kKeepAlive);
}

TEST_F(PortTest, AttributeWithShortPayloadIsLoggedAndStillAnswered) {
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(21)));
    // The number takes four bytes and only two are sent. The client is told it is done all the
    // same, and the slot keeps its 0.
    EXPECT_EQ(client->Ask(c::kClientNumber, "\x01\x02")->header.MsgCode, c::kDone);
    EXPECT_TRUE(host.Logged("Error $2077"));
    // A status text whose length byte says more than 6 characters.
    EXPECT_EQ(client->Ask(c::kStatusText, std::string("\x09" "abcdefghi" "\x01", 11))->header.MsgCode, c::kDone);
    // The text was 11 bytes: a length byte of 9, nine characters and the flag. It isn't cut to the
    // 6 that fit; the name text stays empty.
    EXPECT_TRUE(host.Logged("Error $3077"));
    EXPECT_EQ(registry.Slot(SlotOf(1)).ClientNumber.load(), 0);
    EXPECT_EQ(registry.NameText(SlotOf(1)), "");
}

// ---- privileged kinds -------------------------------------------------------------

TEST_F(PortTest, PrivilegedKindsRegisterFromLoopbackByDefault) {
    for (uint16_t kind : {30, 3, 43}) {
        // A new connection for each kind, so no kind profits from the registration before it.
        auto client = Connect();
        EXPECT_EQ(client->Ask(c::kRegistration, U16(kind))->header.MsgCode, c::kAccessGranted) << kind;
    }
}

TEST_F(PortTest, PrivilegedKindFromAnUntrustedAddressIsRefused) {
    // The list names one address that isn't loopback, so the test's own client is now an untrusted
    // one.
    Restart(server::TrustedAddresses("10.20.30.40"));
    auto client = Connect();
    EXPECT_TRUE(IsUnknownCodeAnswer(client->Ask(c::kRegistration, U16(30), 61), 61));
    // The refused kind isn't stored either; a stored 30 would let the later poll through.
    EXPECT_EQ(registry.Slot(SlotOf(1)).ClientKind.load(), 0);
    EXPECT_TRUE(host.Logged("127.0.0.1"));
    // Not registered: the poll is refused.
    EXPECT_TRUE(IsUnknownCodeAnswer(client->Ask(c::kPoll, "", 62), 62));
    // Logging in as such a kind is refused as well, without asking the database.
    AnswerLogins(host, DbLoginAnswer(1, "sms", 0));
    EXPECT_EQ(client->Ask(c::kLogin, LoginPayload(43, "AB"))->header.MsgCode, c::kAccessRefused);
    EXPECT_TRUE(host.DbRequests().empty());
    // Other kinds register as before.
    EXPECT_EQ(client->Ask(c::kRegistration, U16(1))->header.MsgCode, c::kAccessGranted);
}

// ---- login ------------------------------------------------------------------------------

TEST_F(PortTest, AcceptedLoginAnswers63BytesWithoutTheDatabasesFurtherBytes) {
    AnswerLogins(host, DbLoginAnswer(1, "Operator", 3));
    auto client = Connect();
    // The clock is read on both sides of the request, so the time in the answer must lie between
    // the two readings. The slack of 1e-9 is in days, about 0.09 milliseconds.
    const double before = platform::Now();
    auto m = client->Ask(c::kLogin, LoginPayload(1, "HASH01"), 808);
    const double after = platform::Now();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, c::kAccessGranted);
    EXPECT_EQ(m->header.MsgCounter, 808);
    // Name with length byte 21, level 1, zeros 33 and time 8 make 63. The name starts at 0, the
    // level at 21, the zeros at 22 and the time at 55.
    ASSERT_EQ(m->payload.size(), 63u);
    platform::ByteReader r(m->payload);
    EXPECT_EQ(r.shortString(20), "Operator");
    EXPECT_EQ(r.u8(), 3);
    EXPECT_EQ(m->payload.substr(22, 33), std::string(33, '\0'));
    r.seek(55);
    const double t = r.f64();
    EXPECT_GE(t, before - 1e-9);
    EXPECT_LE(t, after + 1e-9);

    // The request went to the database thread as 0xF6 with kind, text and
    // the connection id (the first connection's is 1).
    ASSERT_EQ(host.DbRequests().size(), 1u);
    // 15 bytes in all: two leading bytes, two of kind, the length byte with six characters, and
    // four of connection id.
    EXPECT_EQ(host.DbRequests()[0], std::string("\xF6\x02", 2) + LoginPayload(1, "HASH01") + I32(1));
    const int32_t slot = SlotOf(1);
    EXPECT_EQ(registry.Slot(slot).ClientKind.load(), 1);
    EXPECT_EQ(registry.NameText(slot), "Operator");
    // A plain login carries no version numbers, so the slot shows the value for none instead of
    // zeros.
    EXPECT_EQ(registry.Slot(slot).Version[0].load(), server::kNoVersion);

    // The attempt and the login went to the archive: "cd_" + yyyymm with the
    // address and kind, "sk8_" + yyyymmdd with the name.
    // (posted after the answer is sent)
    ASSERT_TRUE(Eventually([&] { return host.Records().size() == 2; }));
    auto records = host.Records();
    // 2 + 31 + 1 + 8 + 2 + 4 + 2 = 50: leading number, table name with its length byte, one byte,
    // time, record number, address and kind.
    ASSERT_EQ(records[0].size(), 50u);
    platform::ByteReader a(records[0]);
    EXPECT_EQ(a.u16(), 0x0070);
    // The table name is built from the time in the client's answer, so no further clock reading
    // enters the comparison.
    EXPECT_EQ(a.shortString(30), "cd_" + platform::FormatYm(t));
    EXPECT_EQ(a.u8(), 2);
    a.f64();
    EXPECT_EQ(a.u16(), 47);
    EXPECT_EQ(a.bytes(4), std::string("\x7F\x00\x00\x01", 4));
    EXPECT_EQ(a.u16(), 1);
    // 2 + 31 + 1 + 8 + 2 + 21 = 65; the same layout up to the record number, then the user name
    // with its length byte.
    ASSERT_EQ(records[1].size(), 65u);
    platform::ByteReader b(records[1]);
    b.skip(2);
    EXPECT_EQ(b.shortString(30), "sk8_" + platform::FormatYmd(t));
    EXPECT_EQ(b.u8(), 3);
    b.f64();
    EXPECT_EQ(b.u16(), 46);
    EXPECT_EQ(b.shortString(20), "Operator");
}

TEST_F(PortTest, LoginResultsFromTheDatabaseAnswer) {
    const struct {
        std::string answer;  // "" : no answer (the wait runs out)
        uint32_t code;
    } cases[] = {
        {DbLoginAnswer(0, "", 0), c::kAccessNoUser},
        {DbLoginAnswer(2, "Blocked", 1), c::kAccessRefused},
        {std::string(), c::kAccessNoUser},
    };
    int64_t counter = 1;
    for (const auto& k : cases) {
        // Without a function the request is recorded but gets no answer, so the port polls until
        // it gives up. The client sees the same code as for result 0.
        if (k.answer.empty()) host.serveDb = nullptr;
        else AnswerLogins(host, k.answer);
        // Each case logs in on a fresh connection, so no state of an earlier case can carry over.
        auto client = Connect();
        auto m = client->Ask(c::kLogin, LoginPayload(1, "X1"), counter);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MsgCode, k.code);
        EXPECT_EQ(m->header.MsgCounter, counter);
        EXPECT_TRUE(m->payload.empty());
        // Not logged in: a table request is refused.
        EXPECT_TRUE(IsUnknownCodeAnswer(client->Ask(0x02200002, "x", counter + 100), counter + 100));
        ++counter;
    }
    // The wait that ran out gave its slot up.
    EXPECT_EQ(host.Cancels(), 1);
}

TEST_F(PortTest, LoginWithoutPasswordTextIsNotAskedOfTheDatabase) {
    AnswerLogins(host, DbLoginAnswer(1, "x", 0));
    auto client = Connect();
    EXPECT_EQ(client->Ask(c::kLogin, U16(1))->header.MsgCode, c::kAccessNoUser);
    EXPECT_EQ(client->Ask(c::kDeskLogin, std::string(10, '\0'))->header.MsgCode, c::kAccessNoUser);
    EXPECT_EQ(client->Ask(c::kLogin, "")->header.MsgCode, c::kAccessNoUser);
    EXPECT_TRUE(host.DbRequests().empty());
    EXPECT_TRUE(host.Logged("Error $0076"));
}

TEST_F(PortTest, DeskLoginQueuesTheServerCardsBeforeTheAnswerAndPollsThem) {
    AnswerLogins(host, DbLoginAnswer(1, "Desk", 0));
    host.card = "CARD-BYTES";
    auto client = Connect();
    auto m = client->Ask(c::kDeskLogin, DeskLoginPayload("9F"), 55);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, c::kAccessGranted);
    // The version numbers are left out of the database request. The literal is split after \x02
    // because a hex escape takes all the hex digits that follow, and "9F" would become part of it.
    EXPECT_EQ(host.DbRequests()[0], std::string("\xF6\x02", 2) + U16(36) + std::string("\x02" "9F", 3) + I32(1));
    const int32_t slot = SlotOf(1);
    EXPECT_EQ(registry.Slot(slot).Version[3].load(), 345);
    // Checked at once and without waiting, which holds only because the port fills the queue
    // before it sends the answer.
    EXPECT_EQ(registry.QueueCount(slot), 1);

    // No registration: the desk polls on the strength of its login.
    auto poll = client->Ask(c::kPollWithTime, "", 56);
    ASSERT_TRUE(poll);
    // The first 9 bytes are the time (8) and the message count (1), so more than 9 means a message
    // is inside.
    ASSERT_GT(poll->payload.size(), 9u);
    EXPECT_EQ(static_cast<uint8_t>(poll->payload[8]), 1);
    // The queued message starts at offset 9 with its 18-byte header, which puts its payload at 9 +
    // 18 = 27.
    auto inner = protocol::MessageHeader::Decode(std::string_view(poll->payload).substr(9));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->MsgCode, c::kTextCommand);
    EXPECT_EQ(inner->MsgCounter, 55);  // the login's own counter
    TGFDataS data;
    ASSERT_TRUE(data.LoadFromBytes(std::string_view(poll->payload).substr(27)));
    // The payload is a record container: group "main" names the command and group "data" holds the
    // card as bytes.
    EXPECT_EQ(data.GetString(data.GroupIndex("main"), 1, 0), "Mes_PutGlobalClients");
    std::string pred;
    ASSERT_TRUE(data.GetArrayByte(data.GroupIndex("data"), 1, 0, pred));
    EXPECT_EQ(pred, "CARD-BYTES");
}

TEST_F(PortTest, SessionKeepsTheWholeLevelWhileTheAnswerCarriesItsLowByte) {
    // Starts at a value neither case produces, so a handler that didn't run would fail the
    // comparison.
    int32_t seen = -2;
    // The handler runs on a port thread and writes to the test's variable; the test reads it only
    // after the handler's answer has arrived.
    port->SetHandler(0x02200044, [&seen](server::RequestContext& ctx) {
        seen = ctx.LoginLevel();
        ctx.ReplyEchoed(c::kDone, "");
        ctx.Send("$0000");
    });
    // The database answer with the whole level at bytes 23..26, and one
    // too short for it (the level byte alone).
    std::string whole(56, '\0');
    {
        std::string head;
        platform::ByteWriter(head).u8(1).shortString("Chief", 20).u8(0x04).i32(260);
        // Replaces the first 27 bytes (1 + 21 + 1 + 4) and keeps the length at 56. The level 260
        // is 0x0104, so its low byte 0x04 stands at 22 and the whole number at 23..26.
        whole.replace(0, head.size(), head);
    }
    std::string shortAnswer;
    // 23 bytes, ending with the level byte, so there is no whole level to read and the session
    // falls back to 7.
    platform::ByteWriter(shortAnswer).u8(1).shortString("Old", 20).u8(7);
    const struct {
        std::string answer;
        int32_t level;
        uint8_t levelByte;
    } cases[] = {{whole, 260, 0x04}, {shortAnswer, 7, 7}};
    for (const auto& k : cases) {
        AnswerLogins(host, k.answer);
        auto client = Connect();
        auto m = client->Ask(c::kLogin, LoginPayload(1, "H"));
        ASSERT_TRUE(m);
        ASSERT_EQ(m->payload.size(), 63u);
        // The client's answer has no result byte in front, so the level is at 21 here and at 22 in
        // the database's answer.
        EXPECT_EQ(static_cast<uint8_t>(m->payload[21]), k.levelByte);
        EXPECT_EQ(m->payload.substr(22, 33), std::string(33, '\0'));  // the level goes no further
        ASSERT_EQ(client->Ask(0x02200044, "")->header.MsgCode, c::kDone);
        EXPECT_EQ(seen, k.level);
    }
}

TEST_F(PortTest, LoginPacketCarriesThePasswordCharactersHeldThenTheConnectionId) {
    // The login is turned down because only the packet sent to the database matters here.
    AnswerLogins(host, DbLoginAnswer(0, "", 0));
    auto client = Connect();
    // The length byte promises 10 characters, the request holds 3.
    std::string payload = U16(1) + std::string("\x0A" "abc", 4);
    ASSERT_TRUE(client->Ask(c::kLogin, payload));
    ASSERT_EQ(host.DbRequests().size(), 1u);
    // The length byte is corrected from 10 to the 3 characters present, so the connection id
    // follows directly after them; with 10 kept, a reader would take the id for password text.
    EXPECT_EQ(host.DbRequests()[0], std::string("\xF6\x02", 2) + U16(1) + std::string("\x03" "abc", 4) + I32(1));
}

TEST_F(PortTest, RecordWritesCarryTheLoginNameNotTheDisplayText) {
    AnswerLogins(host, DbLoginAnswer(1, "ivanov", 2));
    std::string seen;
    // Stands in for the handler of the table writes and notes which name the session would put
    // into a record.
    port->SetHandler(0x02200007, [&seen](server::RequestContext& ctx) {
        seen = ctx.LoginName();
        ctx.ReplyEchoed(c::kDone, "");
        ctx.Send("$0057");
    });
    auto client = Connect();
    ASSERT_EQ(client->Ask(c::kLogin, LoginPayload(2, "H"))->header.MsgCode, c::kAccessGranted);
    std::string status;
    // "Post 1" has exactly the 6 characters the field holds, so nothing is cut off.
    platform::ByteWriter(status).shortString("Post 1", 6).u8(1);
    ASSERT_EQ(client->Ask(c::kStatusText, status)->header.MsgCode, c::kDone);
    EXPECT_EQ(registry.NameText(SlotOf(1)), "Post 1");  // what the clients page shows
    ASSERT_EQ(client->Ask(0x02200007, "record")->header.MsgCode, c::kDone);
    // The status text replaced the name shown for the slot, but the session keeps the login name
    // apart from it.
    EXPECT_EQ(seen, "ivanov");
}

// ---- polls ----------------------------------------------------------------------------

TEST_F(PortTest, EmptyPollsAnswerNothingOrTheTimeAlone) {
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(1)));
    auto plain = client->Ask(c::kPoll, "", 3);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->header.MsgCode, c::kPoll);
    // With nothing queued, the count byte is left out too; a client must accept an empty payload
    // as no messages.
    EXPECT_EQ(plain->header.PayloadLength, 0);
    EXPECT_EQ(plain->header.MsgCounter, 3);
    auto timed = client->Ask(c::kPollWithTime, "", 4);
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->header.PayloadLength, 8);
    platform::ByteReader r(timed->payload);
    // Times are in days, so the allowed difference of five seconds is written as 5 / 86400.
    EXPECT_LT(std::fabs(r.f64() - platform::Now()), 1.0 / 86400 * 5);
}

TEST_F(PortTest, PollCarriesAtMost250QueuedMessages) {
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(1)));
    const int32_t slot = SlotOf(1);
    for (int i = 0; i < 300; ++i) {
        // Each message carries its own number as payload, so the polls below can prove the order
        // and that none is lost or sent twice.
        std::string body;
        platform::ByteWriter(body).i32(i);
        ASSERT_TRUE(registry.PutClientQueue(slot, protocol::BuildFresh(0x0220000C, body)));
    }
    // Runs on across both polls: the second one must begin with message 250.
    int next = 0;
    for (int expected : {250, 50}) {
        auto m = client->Ask(c::kPoll);
        ASSERT_TRUE(m);
        ASSERT_FALSE(m->payload.empty());
        EXPECT_EQ(static_cast<uint8_t>(m->payload[0]), expected);
        // One count byte and 22 bytes per message, 18 of header and 4 of number: 5501 bytes for
        // the first poll and 1101 for the second.
        EXPECT_EQ(m->payload.size(), 1u + static_cast<size_t>(expected) * 22);
        for (int i = 0; i < expected; ++i) {
            std::string_view one = std::string_view(m->payload).substr(1 + static_cast<size_t>(i) * 22, 22);
            platform::ByteReader r(one.substr(18));
            EXPECT_EQ(r.i32(), next++);
        }
    }
    EXPECT_EQ(client->Ask(c::kPoll)->header.PayloadLength, 0);
}

TEST_F(PortTest, PollAsksTheArchiveForEachJournalItem) {
    host.serveSoob = [](const std::string& packet, std::string& out) {
        // The request has two leading bytes before the item, so this takes the item's first five
        // characters and the answer shows which item it belongs to.
        out = "INC" + packet.substr(2, 5);
        return true;
    };
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(36)));
    // Queued before the poll, yet expected behind both journal answers.
    ASSERT_TRUE(registry.PutClientQueue(SlotOf(1), protocol::BuildFresh(0x0220000C, "Q")));
    std::string payload;
    platform::ByteWriter w(payload);
    // The poll's payload is the number of items followed by the items, 43 bytes each.
    w.i32(2);
    w.bytes(std::string(43, 'a'));
    w.bytes(std::string(43, 'b'));
    auto m = client->Ask(c::kPollWithTime, payload, 17, 0xF0);
    ASSERT_TRUE(m);
    ASSERT_EQ(host.SoobRequests().size(), 2u);
    EXPECT_EQ(host.SoobRequests()[0], std::string("\x71\x02", 2) + std::string(43, 'a'));
    platform::ByteReader r(m->payload);
    r.f64();
    // Two journal answers and one queued message share the single count byte.
    EXPECT_EQ(r.u8(), 3);
    // Each answer under a header of its own: the poll's start byte, 0x0220000F.
    for (char ch : {'a', 'b'}) {
        auto h = protocol::MessageHeader::Decode(std::string_view(m->payload).substr(r.pos()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->StartByte, 0xF0);
        EXPECT_EQ(h->MsgCode, c::kJournalIncrement);
        EXPECT_EQ(h->MsgCounter, 0);
        EXPECT_EQ(h->PayloadLength, 8);
        // The header was decoded from a view, which doesn't move the reader, so its 18 bytes are
        // skipped by hand.
        r.skip(18);
        EXPECT_EQ(r.bytes(8), "INC" + std::string(5, ch));
    }
    auto q = protocol::MessageHeader::Decode(std::string_view(m->payload).substr(r.pos()));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->MsgCode, 0x0220000Cu);
}

TEST_F(PortTest, JournalItemCountIsBoundedByThePayload) {
    host.serveSoob = [](const std::string&, std::string& out) {
        out = "I";
        return true;
    };
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(36)));
    const struct {
        int32_t declared;
        size_t items;
        size_t asked;
    } cases[] = {{1000000, 1, 1}, {-5, 2, 0}, {3, 3, 3}, {2, 1, 1}};
    // The recorder keeps the requests of all the cases, so the expected number is a running sum:
    // 1, 1, 4, 5.
    size_t total = 0;
    for (const auto& k : cases) {
        std::string payload;
        platform::ByteWriter w(payload);
        w.i32(k.declared);
        for (size_t i = 0; i < k.items; ++i) w.bytes(std::string(43, 'x'));
        w.bytes("tail");  // a partial item is no item
        // The first case declares 1000000 items but sends 43 + 4 bytes, enough for one. The second
        // declares -5 and asks for none, though two items are there.
        auto m = client->Ask(c::kPoll, payload);
        ASSERT_TRUE(m);
        total += k.asked;
        EXPECT_EQ(host.SoobRequests().size(), total) << k.declared;
        // Where nothing was asked the payload is empty and has no count byte to read, as in the
        // case of -5.
        EXPECT_EQ(m->payload.empty() ? 0u : static_cast<size_t>(static_cast<uint8_t>(m->payload[0])), k.asked);
    }
    EXPECT_TRUE(host.Logged("1000000"));
}

TEST_F(PortTest, JournalAnswersCountTowardsThe250AndTheRestWaits) {
    host.serveSoob = [](const std::string&, std::string& out) {
        out = "J";
        return true;
    };
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(36)));
    ASSERT_TRUE(registry.PutClientQueue(SlotOf(1), protocol::BuildFresh(0x0220000C, "Q")));
    std::string payload;
    platform::ByteWriter w(payload);
    // Ten more than a poll may carry, and all of them are present in the payload, so the limit is
    // what stops the port.
    w.i32(260);
    for (int i = 0; i < 260; ++i) w.bytes(std::string(43, 'j'));
    auto m = client->Ask(c::kPoll, payload);
    ASSERT_TRUE(m);
    EXPECT_EQ(static_cast<uint8_t>(m->payload[0]), 250);
    // The last ten items aren't even asked of the archive, since their answers would have no
    // place.
    EXPECT_EQ(host.SoobRequests().size(), 250u);
    EXPECT_EQ(registry.QueueCount(SlotOf(1)), 1);  // the queued message waits for the next poll
}

TEST_F(PortTest, JournalItemWithoutAnswerIsLeftOut) {
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(36)));
    std::string payload;
    platform::ByteWriter(payload).i32(1).bytes(std::string(43, 'z'));
    // serveSoob isn't set, so the archive takes the request and stays silent until the wait runs
    // out.
    auto m = client->Ask(c::kPoll, payload);
    ASSERT_TRUE(m);
    // The item without an answer isn't counted either, which leaves the payload empty; its slot is
    // given up once.
    EXPECT_EQ(m->header.PayloadLength, 0);
    EXPECT_EQ(host.Cancels(), 1);
}

// ---- texts, goodbye, detach ---------------------------------------------------------------

TEST_F(PortTest, TextsSendTheLanguageFileFreshlyRead) {
    servertest::TempDir dir;
    // Set before Restart, because the port gets the path when it is built.
    languageFile = dir / "russian.lng";
    Restart({});
    language.ReplaceLanguageCopy("OLD");
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(36)));
    auto m = client->Ask(c::kTexts, "", 9);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, c::kTextsAnswer);
    EXPECT_EQ(m->header.MsgCounter, 0);  // a fresh header
    EXPECT_EQ(m->payload, "OLD");        // no file: the copy as it is
    {
        // Binary mode keeps the line ends as written; text mode on Windows would turn \r\n into
        // \r\r\n. The braces close the file before the next request reads it.
        std::ofstream out(languageFile, std::ios::binary);
        out << "[Main]\r\nres1=x\r\n";
    }
    EXPECT_EQ(client->Ask(c::kTexts)->payload, "[Main]\r\nres1=x\r\n");
    // Reading the file also renews the copy in memory, which had been "OLD".
    EXPECT_EQ(language.LanguageCopy(), "[Main]\r\nres1=x\r\n");
}

TEST_F(PortTest, GoodbyeAnswersThenClosesAndTellsTheDatabase) {
    auto client = Connect();
    auto m = client->Ask(c::kGoodbye, "", 71, 0xF0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, c::kGoodbyeAnswer);
    // The request's 0xF0 is not echoed, but the counter is.
    EXPECT_EQ(m->header.StartByte, 0xFF);
    EXPECT_EQ(m->header.MsgCounter, 71);
    EXPECT_TRUE(client->ClosedByServer());
    // Two leading bytes and the connection id 1 as four bytes, lowest first.
    const std::string gone = std::string("\xF3\x02", 2) + std::string("\x01\x00\x00\x00", 4);
    // Once by the goodbye, once by the disconnect event; the slot is freed.
    ASSERT_TRUE(Eventually([&] { return host.Events().size() == 2; }));
    EXPECT_EQ(host.Events()[0], gone);
    EXPECT_EQ(host.Events()[1], gone);
    EXPECT_TRUE(Eventually([&] { return registry.InUseCount() == 0; }));
}

TEST_F(PortTest, DetachClosesWithoutAnswer) {
    auto client = Connect();
    ASSERT_TRUE(client->Send(c::kDetach, ""));
    // Nothing arrives before the connection ends, in contrast to the goodbye.
    EXPECT_FALSE(client->Receive());
    EXPECT_TRUE(client->ClosedByServer());
    // The literal goes through platform::W to match the bytes the log holds.
    EXPECT_TRUE(host.Logged(platform::W("Отключаем клиента от баз 3")));
    ASSERT_TRUE(Eventually([&] { return !host.Events().empty(); }));
}

// ---- the slot and the connection --------------------------------------------------------------

TEST_F(PortTest, SlotThatChangedHandsIsNeverTouchedByTheOldConnection) {
    auto pairB = servertest::MakePair();
    int32_t otherSlot = 0;
    // Both start as true, the wrong outcome, so the test fails if the handler doesn't run.
    bool putMine = true, stillMine = true;
    // Inside a handler, the watchdog frees the slot and a new connection takes it.
    port->SetHandler(0x0220008D, [&](server::RequestContext& ctx) {
        // Freeing the slot and connecting again inside the handler gives the same slot number to
        // another connection, while ctx still belongs to the old one.
        registry.FreeSlot(ctx.slot);
        otherSlot = registry.Connect(pairB.a);
        // The slot number in ctx is valid and in use, so only a comparison of the owner can stop
        // this message from landing in the other client's queue.
        putMine = ctx.port.PutOwnQueue(ctx, protocol::BuildFresh(0x0220000C, "old"));
        stillMine = ctx.port.OwnsSlot(ctx);
        ctx.ReplyEchoed(c::kDone, "");
        ctx.Send("$1077");
    });
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(21)));
    ASSERT_TRUE(client->Ask(0x0220008D, "\x05\x00\x00\x00"));
    // Confirms that the slot really was reused; otherwise the checks below would prove nothing.
    EXPECT_EQ(otherSlot, 1);
    EXPECT_FALSE(putMine);
    EXPECT_FALSE(stillMine);
    EXPECT_EQ(registry.QueueCount(1), 0);
    // The old connection's next message finds no slot and is closed; the
    // new owner's slot keeps its state.
    registry.Slot(1).ClientKind.store(12);
    // A registration as kind 30 would overwrite the 12 if it were applied to the slot by number
    // alone.
    client->Send(c::kRegistration, U16(30));
    EXPECT_TRUE(client->ClosedByServer());
    EXPECT_TRUE(host.Logged("Error ClientN=0"));
    EXPECT_EQ(registry.Slot(1).ClientKind.load(), 12);
    // Id 2 is that of the connection made inside the handler, so the close of the old one didn't
    // free the slot.
    EXPECT_EQ(registry.Slot(1).ConnectionId.load(), 2);
}

TEST_F(PortTest, SlotShowsReceivingOnlyWhileAMessageArrives) {
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kRegistration, U16(1)));
    const int32_t slot = SlotOf(1);
    EXPECT_FALSE(registry.Slot(slot).Transport.Receiving.load());  // waiting for a message
    // The first of two chunks of a keep-alive, by hand.
    const std::string m = protocol::BuildMessage(protocol::MessageHeader::Fresh(c::kKeepAlive, 0, 9), "abcdef");
    auto conn = client->Connection();
    protocol::ChunkHeader h;
    h.ChunkCount = 2;
    h.ChunkSize = 16;
    // 18 bytes of header and 6 of payload make 24, sent as chunks of 16 and 8.
    h.TotalLength = static_cast<int32_t>(m.size());
    h.ChunkLength = 16;
    h.ChunkIndex = 0;
    ASSERT_EQ(conn->WriteExact({h.Encode(), std::string_view(m).substr(0, 16)}, 2000), platform::NetError::None);
    char ack[21];
    // The acknowledgement shows the port has handled the first chunk, so the flag can be checked
    // at once while the second is still outstanding.
    ASSERT_EQ(conn->ReadExact(ack, 21, 5000), platform::NetError::None);
    EXPECT_TRUE(registry.Slot(slot).Transport.Receiving.load());
    h.ChunkIndex = 1;
    h.ChunkLength = static_cast<int32_t>(m.size()) - 16;
    ASSERT_EQ(conn->WriteExact({h.Encode(), std::string_view(m).substr(16)}, 2000), platform::NetError::None);
    ASSERT_EQ(conn->ReadExact(ack, 21, 5000), platform::NetError::None);
    // One zero byte ends the exchange after the last acknowledgement. The length is given because
    // a view made from "\0" alone would be empty.
    ASSERT_EQ(conn->WriteExact(std::string_view("\0", 1), 2000), platform::NetError::None);
    auto answer = client->Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.MsgCounter, 9);
    EXPECT_FALSE(registry.Slot(slot).Transport.Receiving.load());
    // The answer went in the chunk size the client announced.
    EXPECT_EQ(registry.Slot(slot).Transport.AnnouncedChunkSize.load(), 16);
}

TEST_F(PortTest, ConnectionsArrivingTogetherGetSlotsAndIdsOfTheirOwn) {
    constexpr int kClients = 100;
    // Sized in advance so that each thread writes to an element of its own without a lock. The
    // clients stay here, and connected, while the slots are counted below.
    std::vector<std::unique_ptr<porttest::PortClient>> clients(kClients);
    std::vector<std::thread> threads;
    std::atomic<int> registered{0};
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value, since the loop variable changes while the threads run.
        threads.emplace_back([&, i] {
            clients[static_cast<size_t>(i)] = Connect();
            auto m = clients[static_cast<size_t>(i)]->Ask(c::kRegistration, U16(1));
            if (m && m->header.MsgCode == c::kAccessGranted) registered.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(registered.load(), kClients);
    std::set<int32_t> ids;
    // Slot numbers start at 1, and the upper bound is itself a slot.
    for (int32_t n = 1; n <= server::kClientSlots; ++n)
        if (registry.Slot(n).SlotInUse.load()) ids.insert(registry.Slot(n).ConnectionId.load());
    // A set drops duplicates, so 100 entries mean 100 different ids; with the smallest 1 and the
    // largest 100 there are no gaps either.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kClients));
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), kClients);
}

TEST_F(PortTest, DutyOperatorLoginQueuesItsProgramVersion) {
    servertest::TempDir dir;
    std::filesystem::create_directories(dir / "exe");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // port looks at it.
    std::ofstream(dir / "exe/oper.exe", std::ios::binary) << "not a program file";
    workDir = dir.path();
    // The working directory reaches the port only when it is built, hence the restart.
    Restart({});
    AnswerLogins(host, DbLoginAnswer(1, "duty", 0));
    auto client = Connect();
    ASSERT_EQ(client->Ask(c::kLogin, LoginPayload(1, "H"), 40)->header.MsgCode, c::kAccessGranted);
    std::string queued;
    // Takes the message straight from the queue, so no poll is needed to see it.
    ASSERT_TRUE(registry.TakeClientQueue(SlotOf(1), queued));
    auto h = protocol::MessageHeader::Decode(queued);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->MsgCode, c::kProgramVersion);
    // The queued message has the counter of the login that caused it, like the desk's cards.
    EXPECT_EQ(h->MsgCounter, 40);
    // String[23]: a file without a version resource gives an empty text.
    EXPECT_EQ(protocol::MessagePayload(queued), std::string(24, '\0'));
    // Kind 12's file is missing: nothing for it.
    auto other = Connect();
    ASSERT_EQ(other->Ask(c::kLogin, LoginPayload(12, "H"))->header.MsgCode, c::kAccessGranted);
    // The second connection has id 2. Its login is granted all the same; a missing program file
    // only means that no version is queued.
    EXPECT_EQ(registry.QueueCount(SlotOf(2)), 0);
}

TEST_F(PortTest, EveryMessageCountsInThePortStatistics) {
    auto client = Connect();
    ASSERT_TRUE(client->Ask(c::kKeepAlive));
    ASSERT_TRUE(client->Ask(0x7777, ""));
    // A message too short for a header counts as well.
    protocol::TransportState st;
    protocol::FramingOptions o;
    o.chunkSize = 64000;
    o.compress = protocol::CompressRule::Never;
    // Four bytes, too few for a header, sent outside the client's own state as in the test of the
    // bad headers.
    ASSERT_TRUE(protocol::SendFramed(*client->Connection(), st, o, std::string("tiny")).complete);
    ASSERT_TRUE(client->Ask(c::kKeepAlive));
    // Four messages: a keep-alive, an unknown code, the short one and the last keep-alive. The
    // count is waited for, because an answer reaching the client doesn't prove that its message
    // has been counted yet.
    EXPECT_TRUE(Eventually([&] { return host.messages.load() == 4; }));
}

}  // namespace
