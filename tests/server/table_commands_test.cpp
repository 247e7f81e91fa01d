// The table commands of the client port against a stand-in for the worker
// threads: the packets they post, their waits, and the answers they build
// from what the workers give (or do not give).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "protocol/message_format.h"
#include "server/client_port.h"
#include "server/table_commands.h"
#include "tests/server/client_port_fixture.h"
#include "tests/server/server_test_support.h"

namespace c = server::client_codes;
namespace t = server::table_codes;
using porttest::Message;
using porttest::U16;

namespace {

// Four bytes, the form in which record numbers, counts and dates stand in the packets and answers
// below.
std::string I32(int32_t v) {
    std::string s;
    platform::ByteWriter(s).i32(v);
    return s;
}

// A base name as it travels: one length byte, then a field of 8, so 9 bytes whatever the name.
// Name("mvd") starts with the byte 3. The lengths expected further down are sums over this 9.
std::string Name(std::string_view name) {
    std::string s;
    platform::ByteWriter(s).shortString(name, 8);
    return s;
}

// The two bytes that open each expected request: the request code, then 0x02. The braces matter:
// they build a string from two characters, while parentheses would mean a repeat count and a
// character.
std::string Op(uint8_t request) { return std::string{static_cast<char>(request), '\x02'}; }

// An empty packet gives 0 instead of reading past its end. The cast keeps codes such as 0xA6
// positive where char is signed; without it the comparisons with 0xA6 or 0xF6 would fail.
uint8_t RequestCode(const std::string& packet) { return packet.empty() ? 0 : static_cast<uint8_t>(packet[0]); }

// Fixture for the table commands. A test sets serve or serveSoob, sends a command with
// client->Ask, and then checks both the answer and the packets kept by the host. Both handlers are
// looked up at each request, so a test can swap them between two commands. A handler that is unset
// or returns false leaves the request unanswered, and the command's wait runs out.
class TableCommands : public porttest::PortTest {
protected:
    void SetUp() override {
        PortTest::SetUp();
        Install();
    }
    // Kept apart from SetUp because a test that restarts the port has to register the commands
    // again on the new one.
    void Install() {
        server::InstallTableCommands(*port);
        // Logins are granted (user "ivanov"); every other request goes to the
        // test's own stand-in.
        host.serveDb = [this](const std::string& packet, std::string& answer) {
            // The login is answered here, before serve is looked at, so a test may set serve ahead
            // of LoggedIn() without having to handle 0xF6 itself. The name "ivanov" given here is
            // the one expected later in front of an added record.
            if (RequestCode(packet) == 0xF6) {
                platform::ByteWriter(answer).u8(1).shortString("ivanov", 20).u8(1).zeros(33);
                return true;
            }
            // An unset handler must be tested first, since calling an empty std::function throws.
            // False means no answer, which is how the tests bring about a time-out.
            return serve && serve(packet, answer);
        };
        // The archive requests have their own handler, so a heat command that went to the database
        // by mistake would find no answer here.
        host.serveSoob = [this](const std::string& packet, std::string& answer) {
            return serveSoob && serveSoob(packet, answer);
        };
    }
    // A logged-in client (kind 1 unless said otherwise).
    std::unique_ptr<porttest::PortClient> LoggedIn(uint16_t kind = 1) {
        auto client = Connect();
        std::string login;
        // The kind is the first field of the login. The operator fields command later puts it at
        // the end of its packet, which is why one test logs in with 12.
        platform::ByteWriter(login).u16(kind).lengthString("HASH");
        auto m = client->Ask(c::kLogin, login, 1);
        // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which does not compile in
        // a function that returns a client.
        EXPECT_TRUE(m && m->header.MsgCode == c::kAccessGranted);
        return client;
    }
    // The requests posted to the database, the login's left out.
    std::vector<std::string> Posted() {
        // Builds a new list at each call, so sizes and indexes count table requests only, and a
        // list fetched before a command does not grow with it.
        std::vector<std::string> out;
        for (const std::string& p : host.DbRequests())
            if (RequestCode(p) != 0xF6) out.push_back(p);
        return out;
    }
    // Answers every request of that code with the answer.
    void Answer(uint8_t request, std::string answer) {
        // Both values are captured by copy, because the handler outlives this call. Requests with
        // another code get no answer, so a command that posts the wrong code shows up as a
        // time-out.
        serve = [request, answer](const std::string& packet, std::string& out) {
            if (RequestCode(packet) != request) return false;
            out = answer;
            return true;
        };
    }

    porttest::FakeHost::Serve serve;
    porttest::FakeHost::Serve serveSoob;
};

// True only for an answer that arrived, has the expected code, repeats the request's counter and
// is empty both by its header and by its bytes. A missing answer gives false and not a crash, so
// the result can go straight into EXPECT_TRUE.
bool IsEmptyAnswer(const std::optional<Message>& m, uint32_t code, int64_t counter) {
    return m && m->header.MsgCode == code && m->header.PayloadLength == 0 && m->payload.empty() &&
           m->header.MsgCounter == counter;
}

// ---- record writes ---------------------------------------------------------------

TEST_F(TableCommands, RecordWriteAnswersNameNumberAndKindRebuiltFromTheDatabaseAnswer) {
    auto client = LoggedIn();
    // The database answers number (4), name (9), kind (1).
    std::string dbAnswer;
    platform::ByteWriter(dbAnswer).i32(517).shortString("object", 8).u8(2);
    Answer(0xA6, dbAnswer);
    // 9 + 4 + 20 = 33 bytes. The 20 bytes of values are not interpreted: the packet must hold all
    // 33 unchanged after the two opening bytes.
    std::string edit = Name("object") + I32(517) + std::string(20, 'v');
    auto m = client->Ask(t::kEditRecord, edit, 90);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, t::kRecordWritten);
    EXPECT_EQ(m->header.MsgCounter, 90);
    // The database gives number, name, kind; the client gets name, number, kind. The same 14 bytes
    // are therefore reordered and not passed through.
    EXPECT_EQ(m->payload, Name("object") + I32(517) + "\x02");
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_EQ(Posted()[0], Op(0xA6) + edit);

    // A deletion: number 1, kind 3.
    std::string deleted;
    platform::ByteWriter(deleted).i32(1).shortString("mvd", 8).u8(3);
    Answer(0xA7, deleted);
    // The client asks to delete number 4 and the database answers 1. The payload below must hold
    // 1, which proves that the number comes from the answer and not from the request.
    m = client->Ask(t::kDeleteRecord, Name("mvd") + I32(4), 91);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, t::kRecordWritten);
    EXPECT_EQ(m->payload, Name("mvd") + I32(1) + "\x03");
}

TEST_F(TableCommands, RecordAddedCarriesTheLoginNameInFront) {
    auto client = LoggedIn();
    std::string dbAnswer;
    platform::ByteWriter(dbAnswer).i32(12).shortString("object", 8).u8(1);
    Answer(0xA5, dbAnswer);
    // Sets a status text that differs from the login name, so that the packet check can tell the
    // two apart: "ivanov" must be posted, not "Post 1".
    std::string display;
    platform::ByteWriter(display).shortString("Post 1", 6).u8(1);
    ASSERT_EQ(client->Ask(c::kStatusText, display)->header.MsgCode, c::kDone);
    auto m = client->Ask(t::kAddRecord, Name("object"), 5);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, Name("object") + I32(12) + "\x01");
    std::string expected = Op(0xA5);
    // After the two opening bytes come 21 bytes of login name (a length byte and 20) and then the
    // client's 9 bytes.
    platform::ByteWriter(expected).shortString("ivanov", 20).bytes(Name("object"));
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_EQ(Posted()[0], expected);
}

TEST_F(TableCommands, RecordWriteThatWroteNothingAnswersDone) {
    std::string minusOne;
    // A complete answer of 4 + 9 + 1 = 14 bytes, so only the number -1 can be the reason for the
    // empty acknowledgement.
    platform::ByteWriter(minusOne).i32(-1).shortString("object", 8).u8(1);
    std::string shortAnswer;
    // 4 + 9 = 13 bytes: the number is valid but the kind byte is missing, one byte short of a
    // usable answer.
    platform::ByteWriter(shortAnswer).i32(7).shortString("object", 8);  // 13 bytes
    const struct {
        const char* what;
        std::string answer;  // "" : no answer, the wait runs out
    } cases[] = {{"number -1", minusOne}, {"13 bytes", shortAnswer}, {"time-out", ""}};
    auto client = LoggedIn();
    int64_t counter = 10;
    for (const auto& k : cases) {
        for (uint32_t code : {t::kAddRecord, t::kEditRecord, t::kDeleteRecord}) {
            // Without a handler no answer arrives at all. Returning true with an empty string
            // would be something else, an answer of no bytes.
            if (k.answer.empty()) serve = nullptr;
            else serve = [&k](const std::string&, std::string& out) { out = k.answer; return true; };
            // 9 + 4 = 13 bytes is the least that the edit and delete commands accept, so none of
            // the three commands is turned down for its length before it posts.
            EXPECT_TRUE(IsEmptyAnswer(client->Ask(code, Name("object") + I32(3), counter), c::kDone, counter))
                << k.what << " " << std::hex << code;
            ++counter;
        }
    }
}

// ---- table requests ---------------------------------------------------------------

TEST_F(TableCommands, TableRequestsPostTheirPacketsAndAnswerByTheLengthOfTheAnswer) {
    // Kind 12 and not the default 1, so that the U16(12) at the end of the operator fields packet
    // can only come from this login.
    auto client = LoggedIn(12);
    const std::string payload = Name("object") + "\x01";
    const struct {
        uint32_t code;
        std::string packet;  // what the database gets
        uint32_t answer;     // for an answer of 10 bytes or more
    } cases[] = {
        {t::kTableImage, Op(0xA2) + I32(1) + payload, t::kTableImageAnswer},
        {t::kNamedFields, Op(0xA8) + payload, t::kTableImageAnswer},
        {t::kOperatorFields, Op(0xA9) + payload + U16(12), t::kTableImageAnswer},
        {t::kTableContent, Op(0xAA) + I32(1) + payload, t::kTableContentAnswer},
    };
    // 9 + 4 + 4 = 17 bytes, past the limit of 10 that separates a table from a bare name.
    const std::string image = Name("object") + I32(3) + I32(0);  // 17 bytes
    int64_t counter = 100;
    for (const auto& k : cases) {
        // Taken per case, because the list keeps growing: each case posts three requests, and only
        // the first is compared with the expected packet.
        const size_t before = Posted().size();
        serve = [&](const std::string&, std::string& out) { out = image; return true; };
        auto m = client->Ask(k.code, payload, counter);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MsgCode, k.answer) << std::hex << k.code;
        EXPECT_EQ(m->header.MsgCounter, counter);
        EXPECT_EQ(m->payload, image);
        ASSERT_EQ(Posted().size(), before + 1);
        EXPECT_EQ(Posted().back(), k.packet) << std::hex << k.code;

        // An unknown base: the database answers the 9 name bytes.
        serve = [](const std::string&, std::string& out) { out = Name("nosuch"); return true; };
        m = client->Ask(k.code, Name("nosuch"), counter + 1);
        ASSERT_TRUE(m);
        // The 9 bytes stay under the limit of 10, so the same command now answers the unknown base
        // code, with the name as payload.
        EXPECT_EQ(m->header.MsgCode, t::kUnknownBase);
        EXPECT_EQ(m->payload, Name("nosuch"));

        serve = nullptr;
        EXPECT_TRUE(IsEmptyAnswer(client->Ask(k.code, payload, counter + 2), t::kTableTimedOut, counter + 2));
        // Each case uses three counters, one per outcome: 100 to 102 for the first, 103 to 105 for
        // the second. A late answer to an earlier request would not match.
        counter += 3;
    }
}

// ---- template texts, pass-through answers ------------------------------------------

TEST_F(TableCommands, TemplateTextsAnswerIsTheDatabaseAnswerAndNineZeroBytes) {
    auto client = LoggedIn();
    // The literals are split because a hex escape takes all the hex digits that follow: "\x01a"
    // would be the single byte 0x1A. Joined, the request has 9 + 1 + 2 + 2 = 14 bytes.
    const std::string request = Name("sh1") + "\x02" + "\x01" "a" + "\x01" "b";
    const struct {
        std::string dbAnswer;
    } cases[] = {{""}, {Name("sh1") + "\x02\x01" "a\x01" "b"}};
    for (const auto& k : cases) {
        Answer(0xAB, k.dbAnswer);
        auto m = client->Ask(t::kTemplateTexts, request, 8);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MsgCode, t::kTemplateTextsAnswer);
        // The length in the header must count the added zeros too: the second case has 14 bytes
        // from the database, so 14 + 9 = 23.
        EXPECT_EQ(m->header.PayloadLength, static_cast<int32_t>(k.dbAnswer.size() + 9));
        EXPECT_EQ(m->payload, k.dbAnswer + std::string(9, '\0'));
    }
    EXPECT_EQ(Posted().back(), Op(0xAB) + request);
}

TEST_F(TableCommands, PassThroughCommandsPostTheirBytesAndAnswerUnderTheirCode) {
    auto client = LoggedIn();
    // 9 + 33 = 42 bytes that the command uses, then a tail of 4 that must not reach the database.
    const std::string field = Name("object") + std::string(33, 'd') + "tail";
    // 9 + 16 = 25 bytes and a tail of 4. Two commands get it: removing a field posts only the
    // first 25, while the change of a dictionary to a varstring posts all 29.
    const std::string remove = Name("object") + std::string(16, 'f') + "tail";
    const struct {
        uint32_t code;
        std::string payload;
        std::string packet;
        uint32_t answer;  // the worker's answer "ANSWER" follows it
    } cases[] = {
        {t::kListBases, "ignored", Op(0xA1), t::kListBasesAnswer},
        {t::kRemoveField, remove, Op(0xA4) + remove.substr(0, 25), t::kRemoveFieldAnswer},
        {t::kSubscribe, Name("object") + "xyz", Op(0xF2) + Name("object") + I32(1), t::kSubscribeAnswer},
        {t::kDictionaryEdit, std::string(30, 'e'), Op(0xAF) + std::string(30, 'e'), t::kDictionaryEditAnswer},
        {t::kDictionaryToVarstring, remove, Op(0xB4) + remove, t::kDictionaryToVarstringAnswer},
    };
    // Six bytes with no structure, so an answer that arrives as "ANSWER" was passed on without
    // being parsed.
    serve = [](const std::string&, std::string& out) { out = "ANSWER"; return true; };
    int64_t counter = 40;
    for (const auto& k : cases) {
        auto m = client->Ask(k.code, k.payload, counter);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MsgCode, k.answer) << std::hex << k.code;
        EXPECT_EQ(m->header.MsgCounter, counter);
        EXPECT_EQ(m->payload, "ANSWER");
        EXPECT_EQ(Posted().back(), k.packet) << std::hex << k.code;
        ++counter;
    }
    // Adding a field answers the empty acknowledgement whatever the
    // database says, and when it says nothing.
    EXPECT_TRUE(IsEmptyAnswer(client->Ask(t::kAddField, field, 50), c::kDone, 50));
    EXPECT_EQ(Posted().back(), Op(0xA3) + field.substr(0, 42));
    serve = nullptr;
    // Without an answer the result is the same as with one, so the client cannot learn from this
    // acknowledgement whether the field was added.
    EXPECT_TRUE(IsEmptyAnswer(client->Ask(t::kAddField, field, 51), c::kDone, 51));
}

// ---- waits -------------------------------------------------------------------------------

TEST_F(TableCommands, EachCommandWaitsItsLimitThenGivesTheSlotUp) {
    auto client = LoggedIn();
    serve = nullptr;
    const std::string name = Name("object");
    const struct {
        uint32_t code;
        std::string payload;
        // The number of polls after which the command stops waiting. It differs by command, from
        // 800 to 2000 here.
        int limit;
        uint32_t failure;
    } cases[] = {
        {t::kListBases, "", 1000, c::kDone},
        {t::kTableImage, name, 1000, t::kTableTimedOut},
        {t::kEditRecord, name + I32(1), 2000, c::kDone},
        {t::kDeleteRecord, name + I32(1), 1000, c::kDone},
        {t::kSubscribe, name, 900, c::kDone},
        {t::kDictionaryToVarstring, name + std::string(16, 'f'), 1500, c::kDone},
        {t::kHeatMonth, std::string(12, '\0'), 800, c::kDone},
    };
    int64_t counter = 300;
    for (const auto& k : cases) {
        // The host's counters run on through the whole test, so each case is measured as a
        // difference.
        const int polls = host.Polls();
        const int cancels = host.Cancels();
        EXPECT_TRUE(IsEmptyAnswer(client->Ask(k.code, k.payload, counter), k.failure, counter)) << std::hex << k.code;
        // One look more than the limit: a limit of 1000 ends after 1001 polls.
        EXPECT_EQ(host.Polls() - polls, k.limit + 1) << std::hex << k.code;
        // One cancel for each wait that ran out; without it the abandoned request would keep its
        // slot.
        EXPECT_EQ(host.Cancels() - cancels, 1) << std::hex << k.code;
        ++counter;
    }
}

TEST_F(TableCommands, UnservedRequestAnswersAFreshEmptyMessageAfter500Polls) {
    auto client = LoggedIn();
    const int polls = host.Polls();
    // Asked with counter 4444 and 0xF0. The answer shows counter 0 and start byte 0xFF, so its
    // header is not derived from the request's.
    auto m = client->Ask(t::kUnservedRequest, "anything", 4444, 0xF0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, t::kUnservedAnswer);
    EXPECT_EQ(m->header.MsgCounter, 0);  // fresh
    EXPECT_EQ(m->header.StartByte, 0xFF);
    EXPECT_TRUE(m->payload.empty());
    EXPECT_EQ(host.Polls() - polls, 501);
    EXPECT_EQ(Posted().back(), Op(0xAE) + "anything");
}

TEST_F(TableCommands, FullMailboxAnswersTheFailureAtOnceWithoutPolling) {
    auto client = LoggedIn();
    // Set after the login, which itself needs an answer from the database.
    host.mailboxFull = true;
    const std::string name = Name("object");
    const struct {
        uint32_t code;
        std::string payload;
        uint32_t failure;
    } cases[] = {
        {t::kListBases, "", c::kDone},
        {t::kTableContent, name, t::kTableTimedOut},
        {t::kAddRecord, name, c::kDone},
        {t::kSubscribe, name, c::kDone},
        {t::kTemplateTexts, name + "\x01\x00\x00", c::kDone},
        {t::kUnservedRequest, "", t::kUnservedAnswer},
        {t::kHeatDay, std::string(12, '\0'), c::kDone},
    };
    const int polls = host.Polls();
    for (const auto& k : cases) {
        auto m = client->Ask(k.code, k.payload, 9);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MsgCode, k.failure) << std::hex << k.code;
        EXPECT_TRUE(m->payload.empty());
    }
    // No slot was obtained, so there is nothing to wait for and nothing to cancel. This is what
    // tells a full mailbox from a time-out, which gives the client the same codes.
    EXPECT_EQ(host.Polls(), polls);
    EXPECT_EQ(host.Cancels(), 0);
    // 0x02200025 has no failure answer: the aggregate is empty.
    auto m = client->Ask(t::kNamedBases, name, 10);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, t::kNamedBasesAnswer);
    // A count of zero and no embedded messages. The client cannot tell this from a request in
    // which no name was known.
    EXPECT_EQ(m->payload, I32(0));
}

TEST_F(TableCommands, ShortPayloadGetsTheFailureAnswerWithoutAPost) {
    auto client = LoggedIn();
    // 20 bytes would be long enough for a table or a record answer. If a command did post, it
    // would not answer as if it had failed, so the failures below must come from the length check.
    serve = [](const std::string&, std::string& out) { out = std::string(20, 'a'); return true; };
    const struct {
        uint32_t code;
        // The least lengths follow from the fields: 9 + 33 = 42 to add a field, 9 + 16 = 25 to
        // remove one, 9 + 4 = 13 to edit a record, three numbers of 4 for the heat statistics. The
        // value here is one less, or 0.
        size_t length;  // one byte less than the command copies
        uint32_t failure;
    } cases[] = {
        {t::kAddField, 41, c::kDone},          {t::kRemoveField, 24, c::kDone},
        {t::kSubscribe, 8, c::kDone},          {t::kHeatMonth, 11, c::kDone},
        {t::kHeatDay, 0, c::kDone},            {t::kTableImage, 8, t::kTableTimedOut},
        {t::kTableContent, 0, t::kTableTimedOut}, {t::kAddRecord, 8, c::kDone},
        {t::kEditRecord, 12, c::kDone},        {t::kDeleteRecord, 12, c::kDone},
        {t::kDictionaryEdit, 27, c::kDone},    {t::kDictionaryToVarstring, 24, c::kDone},
        {t::kTemplateTexts, 11, c::kDone},
    };
    int64_t counter = 200;
    for (const auto& k : cases) {
        EXPECT_TRUE(IsEmptyAnswer(client->Ask(k.code, std::string(k.length, '\x03'), counter), k.failure, counter))
            << std::hex << k.code;
        ++counter;
    }
    // Both mailboxes are checked, since the heat commands post to the archive and the others to
    // the database.
    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(host.SoobRequests().empty());
    EXPECT_TRUE(host.Logged("0x02200004"));
    EXPECT_TRUE(host.Logged("0x0220006B"));
}

// ---- heat statistics ----------------------------------------------------------------------

TEST_F(TableCommands, HeatStatisticsGoToTheArchiveAndComeBackFresh) {
    auto client = LoggedIn();
    // Three numbers of 4 bytes and 5 bytes more. Only the first 12 are forwarded.
    const std::string request = I32(14) + I32(11) + I32(2026) + "extra";
    const struct {
        uint32_t code;
        uint8_t archiveRequest;
        uint32_t answer;
    } cases[] = {{t::kHeatMonth, 0x72, t::kHeatMonthAnswer}, {t::kHeatDay, 0x75, t::kHeatDayAnswer}};
    for (const auto& k : cases) {
        serveSoob = [](const std::string&, std::string& out) { out = "STATS"; return true; };
        auto m = client->Ask(k.code, request, 61);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MsgCode, k.answer);
        EXPECT_EQ(m->header.MsgCounter, 0);
        EXPECT_EQ(m->payload, "STATS");
        EXPECT_EQ(host.SoobRequests().back(), Op(k.archiveRequest) + request.substr(0, 12));
        serveSoob = nullptr;
        // The empty acknowledgement repeats counter 62, while the statistics above came with 0. A
        // client can match only the failure to its request by the counter.
        EXPECT_TRUE(IsEmptyAnswer(client->Ask(k.code, request, 62), c::kDone, 62));
    }
}

// ---- aggregates ---------------------------------------------------------------------------

// Answers 0xAA with a table image for the names given, the 9 name bytes for
// any other.
porttest::FakeHost::Serve ImagesOf(std::vector<std::string> known) {
    // The names are captured by copy, since the handler is used after the vector passed in is
    // gone.
    return [known](const std::string& packet, std::string& out) {
        // The least size is 2 opening bytes, 4 of number, 9 of name and 1 at the end, 16 in all.
        // The check comes before the reads at offsets 6 and 7.
        if (RequestCode(packet) != 0xAA || packet.size() < 16) return false;
        const std::string name = packet.substr(7, static_cast<uint8_t>(packet[6]));
        // The name alone is the answer for an unknown base. A known one gets two numbers and a
        // text after it, which takes it over the limit of 10 bytes.
        out = Name(name);
        for (const std::string& k : known)
            if (k == name) out += I32(2) + I32(1) + "image of " + name;
        return true;
    };
}

TEST_F(TableCommands, NamedBasesAskWholeEntriesAndCountTheEmbeddedAnswers) {
    auto client = LoggedIn();
    serve = ImagesOf({"object", "mvd"});
    // Two whole entries and 2 bytes that are ignored; "nosuch" is unknown.
    const std::string payload = Name("object") + Name("nosuch") + "\x03m";
    auto m = client->Ask(t::kNamedBases, payload, 77);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MsgCode, t::kNamedBasesAnswer);
    EXPECT_EQ(m->header.MsgCounter, 77);
    const std::string image = Name("object") + I32(2) + I32(1) + "image of object";
    protocol::MessageHeader embedded = protocol::MessageHeader::Fresh(t::kTableContentAnswer, 0, 77);
    // Two names were asked but the count is 1: it counts the messages that follow, not the names.
    // The embedded message is complete, with its own header and the counter of the outer request.
    EXPECT_EQ(m->payload, I32(1) + protocol::BuildMessage(embedded, image));
    ASSERT_EQ(Posted().size(), 2u);
    EXPECT_EQ(Posted()[0], Op(0xAA) + I32(1) + Name("object") + "\x01");
    EXPECT_EQ(Posted()[1], Op(0xAA) + I32(1) + Name("nosuch") + "\x01");

    // A length byte beyond 8 reads no further than its entry.
    m = client->Ask(t::kNamedBases, std::string("\xFF") + std::string("mvd\0\0\0\0\0", 8) + Name("object"), 78);
    ASSERT_TRUE(m);
    ASSERT_EQ(Posted().size(), 4u);
    EXPECT_EQ(Posted()[2], Op(0xAA) + I32(1) + Name(std::string("mvd\0\0\0\0\0", 8)) + "\x01");
    EXPECT_EQ(Posted()[3], Op(0xAA) + I32(1) + Name("object") + "\x01");
}

TEST_F(TableCommands, ListedBasesReadTheSettingsFileUpToTheFirstMissingKey) {
    servertest::TempDir dir;
    workDir = dir.path();
    // The port is started anew after workDir is set, and the new one has no table commands until
    // Install() runs again.
    Restart({});
    Install();
    serve = ImagesOf({"object", "mvd"});
    auto client = LoggedIn();
    const std::string file = dir / "ini/dopobj.ini";

    // No file: 0x02200029, empty.
    EXPECT_TRUE(IsEmptyAnswer(client->Ask(t::kListedBases, "", 3), t::kNoListFile, 3));

    const struct {
        std::string content;
        std::vector<std::string> asked;
        int32_t count;
    } cases[] = {
        {"[DopObjects]\r\n1=object\r\n3=mvd\r\n", {"object"}, 1},
        {"[DopObjects]\r\n", {}, 0},
        {"[DopObjects]\r\n1=objectlongname\r\n2=mvd\r\n", {"objectlo", "mvd"}, 1},
    };
    int64_t counter = 20;
    for (const auto& k : cases) {
        // The file is replaced for each case while the same client stays logged in, so the command
        // has to read it again at each request.
        ASSERT_TRUE(platform::ForceDirectories(dir / "ini"));
        ASSERT_TRUE(platform::WriteFileAtomic(file, k.content));
        const size_t before = Posted().size();
        auto m = client->Ask(t::kListedBases, "", counter);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MsgCode, t::kListedBasesAnswer);
        platform::ByteReader r(m->payload);
        // In the first case key 2 is missing, so "mvd" under key 3 is not asked. In the third the
        // long name is cut to "objectlo", which is unknown: two names are asked and one is
        // counted.
        EXPECT_EQ(r.i32(), k.count) << k.content;
        const auto posted = Posted();
        ASSERT_EQ(posted.size() - before, k.asked.size()) << k.content;
        for (size_t i = 0; i < k.asked.size(); ++i)
            EXPECT_EQ(posted[before + i], Op(0xAA) + I32(1) + Name(k.asked[i]) + "\x01");
        ++counter;
    }
}

TEST_F(TableCommands, AggregateStopsBeforeAnAnswerThatWouldPassTheMessageBound) {
    auto client = LoggedIn();
    // Each answer is half the bound: the second would pass it.
    const std::string big = Name("object") + std::string(protocol::kDefaultMaxMessageLength / 2, 'x');
    serve = [&big](const std::string& packet, std::string& out) {
        if (RequestCode(packet) != 0xAA) return false;
        out = big;
        return true;
    };
    auto m = client->Ask(t::kNamedBases, Name("object") + Name("mvd") + Name("ud"), 5);
    ASSERT_TRUE(m);
    platform::ByteReader r(m->payload);
    EXPECT_EQ(r.i32(), 1);
    // Count, one header and one image. The second answer was fetched but left out whole, not cut
    // to fit.
    EXPECT_EQ(m->payload.size(), 4 + protocol::kMessageHeaderSize + big.size());
    EXPECT_EQ(Posted().size(), 2u);  // the third name is not asked
    EXPECT_TRUE(host.Logged("0x02200026"));
}

}  // namespace
