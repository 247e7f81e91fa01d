// The desk's network thread against a peer on a socket pair: login, the
// loader's requests, access answers, the server's two endings, poll replies
// and their sub-messages, a lost connection.
#include <gtest/gtest.h>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include <filesystem>

#include "tables/cipher.h"
#include "tables/field_types.h"
#include "tables/record_container.h"
#include "tables/default_texts.h"
#include "tables/client/client_feed.h"
#include "tests/desk/desk_rig.h"
#include "tests/tables/client_table_fixture.h"

namespace {

using namespace desk_test;
using client_test::I32;
using client_test::Name9;
using client_test::Name16;
namespace dc = desk::code;

std::string Sub(uint32_t code, std::string_view body) { return protocol::BuildFresh(code, body); }

// The server's time comes first as an 8-byte double. Only when there are sub-messages does a count
// byte follow, with the messages after it end to end, so a reply without any is 8 bytes long. The
// single count byte limits a reply built here to 255 sub-messages.
std::string PollReply(double serverTime, const std::vector<std::string>& subs) {
    std::string p;
    platform::ByteWriter w(p);
    w.f64(serverTime);
    if (!subs.empty()) {
        w.u8(static_cast<uint8_t>(subs.size()));
        for (const auto& s : subs) w.bytes(s);
    }
    return p;
}

TEST(DeskLogin, PayloadLengthsAndVersionText) {
    EXPECT_EQ(desk::cl::LoginPayload({8, 0, 0, 0}, "").size(), 10u);
    const std::string p = desk::cl::LoginPayload({8, 0, 1, 15}, "A1B2");
    // Kind 36 is 0x24 and the numbers are little-endian, so 15 becomes 0F 00. A length byte
    // precedes the text: 2 + 4 * 2 + 1 + 4 = 15 bytes. The size is passed because the zeros would
    // otherwise end the literal, which is split before A1B2 so that those characters are not read
    // as more hex digits.
    EXPECT_EQ(p, std::string("\x24\x00\x08\x00\x00\x00\x01\x00\x0F\x00\x04" "A1B2", 15));
    // A text without any dot gives four zeros, so a bare 8 is not read as 8.0.0.0. A part that is
    // no number counts as 0 and leaves the later parts in their places; missing parts at the end
    // are 0 as well.
    struct Case {
        const char* text;
        std::array<int16_t, 4> want;
    } cases[] = {{"8.0.1.15", {8, 0, 1, 15}}, {"8", {0, 0, 0, 0}}, {"8.x.2.3", {8, 0, 2, 3}},
                 {"8.0.0.0", {8, 0, 0, 0}}, {"1.2", {1, 2, 0, 0}}};
    for (const auto& c : cases) EXPECT_EQ(desk::ParseVersion(c.text), c.want) << c.text;
}

TEST(DeskSendQueue, TheHundredAndFirstIsDroppedTheOthersKeepTheirOrder) {
    desk::SendQueue q;
    // PutQueue reports whether the message was accepted: 0 to 99 fill the hundred places, and the
    // next one is refused without pushing out an older one.
    for (int k = 0; k < 100; ++k) EXPECT_TRUE(q.PutQueue(std::to_string(k)));
    EXPECT_FALSE(q.PutQueue("100"));
    std::string m;
    for (int k = 0; k < 100; ++k) {
        ASSERT_TRUE(q.TakeQueue(m));
        EXPECT_EQ(m, std::to_string(k));
    }
    EXPECT_FALSE(q.TakeQueue(m));
}

TEST(DeskClient, LogsInLoadsTextsAndTablesThenPollsWithTheOpenDay) {
    DeskRig rig;
    rig.OnMain([&] { rig.main->LoadDay(platform::EncodeDate(2026, 12, 24)); });
    auto peer = rig.Login("demo");
    ASSERT_TRUE(peer);
    // The login: kind 36, version 8.0.0.0, the password's hex text.
    auto login = peer->Expect(dc::kLogin);
    ASSERT_TRUE(login);
    EXPECT_EQ(*login, desk::cl::LoginPayload({8, 0, 0, 0}, TCryptLib().EncryptString("demo")));
    EXPECT_EQ(rig.Read<std::string>([&] { return rig.main->LoginLabel; }), platform::W("Запрос доступа"));
    // Its two companions follow before anything the loader asks.
    std::string next = peer->Receive();
    // Expect would answer and pass over whatever came first and so hide a wrong order, hence the
    // plain Receive calls here.
    EXPECT_EQ(protocol::MessageHeader::Decode(next)->MsgCode, dc::kAsk512);
    peer->Send(dc::kAccessGranted, std::string(63, '\x07'));  // no answer to it: 0x0220008A's is ignored
    next = peer->Receive();
    EXPECT_EQ(protocol::MessageHeader::Decode(next)->MsgCode, dc::kAskAgencies);
    peer->Send(0x02200066, {});
    ASSERT_TRUE(peer->Expect(dc::kTextsRequest));
    peer->Send(dc::kTexts, "res15=fifteen\r\naddress=street\r\nres900=x\r\nres12=last");
    ASSERT_TRUE(peer->Expect(dc::kTableListRequest));
    {
        // The desk's own threads change texts, jobs and tables while this one reads them. The
        // block ends before the next Send, so the lock is not held while the test waits for the
        // desk.
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        EXPECT_EQ(rig.main->Texts[15], "fifteen");
        EXPECT_EQ(rig.main->Texts[1], DefaultTexts::Default(1));    // "address=" is no text line
        EXPECT_EQ(rig.main->Texts[12], DefaultTexts::Default(12));  // no carriage return: not taken
        EXPECT_EQ(rig.main->AccessBytes, std::string(21, '\x07'));
    }
    peer->Send(dc::kTableList, "mvd\r\nevclass\r\n");
    ASSERT_EQ(peer->Expect(dc::kTableRequest), Name9("mvd") + std::string(1, '\x01'));
    {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        ASSERT_EQ(rig.main->Jobs.size(), 2u);
        EXPECT_EQ(rig.main->Jobs[0].Tries, 1);
        EXPECT_EQ(rig.main->MvdIndex, 0);
        // The second table already exists but is still called b1; it is found as evclass once that
        // table has been asked for.
        EXPECT_EQ(rig.main->Tables.All()[1]->Name, "b1");
    }
    // A whole table without its complete flag asks for the subscription; the
    // next job is due at once (no 10 s wait).
    peer->Send(dc::kWholeTable, client_test::WholeTable("mvd", 3, MvdBlocks(), 1, 1, 0));
    ASSERT_EQ(peer->Expect(dc::kSubscribe), Name9("mvd"));
    peer->Send(dc::kSubscribed, Name9("mvd"));
    ASSERT_EQ(peer->Expect(dc::kTableRequest, 1500), Name9("evclass") + std::string(1, '\x01'));
    EXPECT_EQ(rig.main->Tables.Find("evclass") != nullptr, true);
    peer->Send(dc::kTableColumns, client_test::Records("evclass", 1, client_test::SystemBlocks({5}, {0})));
    ASSERT_EQ(peer->Expect(dc::kSubscribe), Name9("evclass"));
    peer->Send(dc::kSubscribed, Name9("evclass"));
    auto poll = peer->Expect(dc::kPoll);
    ASSERT_TRUE(poll);
    EXPECT_TRUE(rig.net->Loaded());
    std::string want;
    platform::ByteWriter(want).i32(1).shortString("mvd_20261224", 30).i32(0).i32(0).i32(0);
    EXPECT_EQ(*poll, want);
    {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        EXPECT_EQ(rig.main->Tables.Find("mvd")->Count(), 3);
        EXPECT_EQ(rig.main->MvdFields.status, 3);
        EXPECT_EQ(rig.main->Tables.Find("mvd")->Complete, 1);
        EXPECT_EQ(rig.main->Jobs[1].Tries, 1);
    }
}

TEST(DeskClient, ARefusedOrInactiveLoginGivesOneAttemptOnly) {
    for (uint32_t answer : {dc::kAccessDenied, dc::kAccessInactive}) {
        DeskRig rig;
        auto peer = rig.Login("wrong");
        ASSERT_TRUE(peer);
        ASSERT_TRUE(peer->Expect(dc::kLogin));
        peer->Send(answer, {});
        // The goodbye goes out framed, as any queued message.
        EXPECT_TRUE(peer->Expect(dc::kGoodbye)) << std::hex << answer;
        EXPECT_TRUE(WaitFor([&] {
            return rig.Read<std::string>([&] { return rig.main->LoginLabel; }) == platform::W("Пользователь не найден");
        }));
        EXPECT_FALSE(rig.net->AutoConnect());
        EXPECT_TRUE(rig.Read<bool>([&] { return rig.main->OkEnabled; }));
        // With the connection gone, a desk that still wanted to reconnect would do so now, and the
        // attempt counter would show it.
        peer->conn->Disconnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // two retry periods
        EXPECT_EQ(rig.Attempts(), 1);
    }
}

TEST(DeskClient, TheServersCloseIsAnsweredAndReconnectsItsGoodbyeDoesNot) {
    struct Case {
        uint32_t code;
        bool reconnects;
    } cases[] = {{dc::kServerClose, true}, {dc::kServerGoodbye, false}};
    for (const auto& c : cases) {
        DeskRig rig;
        auto peer = rig.Login("demo");
        ASSERT_TRUE(peer);
        ASSERT_TRUE(peer->Expect(dc::kLogin));
        // The counter 77 is there to be found again in the answer, which ties the returned header
        // to this very message.
        const std::string sent = protocol::BuildMessage(protocol::MessageHeader::Fresh(c.code, 0, 77), {});
        peer->SendRaw(sent);
        if (c.code == dc::kServerClose) {
            // The header comes back unframed with the detach code.
            char back[18];
            // Receive would take these bytes for a framed chunk, so the 18 bytes of header are
            // read straight from the connection.
            ASSERT_EQ(peer->conn->ReadExact(back, 18, 2000), platform::NetError::None);
            auto h = protocol::MessageHeader::Decode(std::string_view(back, 18));
            EXPECT_EQ(h->MsgCode, dc::kDetach);
            EXPECT_EQ(h->MsgCounter, 77);
        }
        if (c.reconnects) {
            auto second = rig.PeerAt(1, 2000);
            ASSERT_TRUE(second);
            EXPECT_TRUE(second->Expect(dc::kLogin));  // the login opens the new connection
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            EXPECT_EQ(rig.Attempts(), 1);
            EXPECT_FALSE(rig.net->AutoConnect());
        }
    }
}

TEST(DeskClient, PollReplySubMessagesAreEachReadAtTheirOwnLength) {
    DeskRig rig;
    auto peer = LoginAndLoad(rig);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->Expect(dc::kPoll));
    const std::string change = client_test::ImageHead("mvd", 1, 3) + Name16("status") + I32(42);
    std::string posted = Name9("mvd") + I32(42);
    posted.push_back('\x01');  // 14 bytes, as the server writes it
    const std::string removed = Name9("mvd") + I32(13);
    // Times are doubles counted in days, so the server's clock is put a whole day behind. The
    // unknown code and the kWord4 message stand between the known ones: the removal at the end is
    // reached only if both are stepped over by their own length.
    peer->Send(dc::kPoll, PollReply(platform::Now() - 1.0,
                                    {Sub(dc::kRecordChanged, change), Sub(0x02201234, "unknown"),
                                     Sub(dc::kRecordPosted, posted), Sub(dc::kWord4, I32(4)),
                                     Sub(dc::kRecordRemoved, removed)}));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        return rig.main->Tables.Find("mvd")->PostedNumber == 42;
    }));
    {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        auto t = rig.main->Tables.Find("mvd");
        EXPECT_EQ(t->Count(), 2);  // record 13 removed
        // Count has dropped to 2, yet the column still holds three values: 42 has replaced 2, and
        // the 3 of the removed record stays in its place.
        EXPECT_EQ(t->GetField(2)->Columns.IntValues, (std::vector<int32_t>{1, 42, 3}));
        EXPECT_EQ(t->PostedReturned, 0);  // the change came before the write answer
        // The offset is the desk's time minus the server's; the tolerance of 0.01 day is 14.4
        // minutes.
        EXPECT_NEAR(rig.main->ClockOffset, 1.0, 0.01);
    }
    // A changed record whose first field carries the posted number.
    ASSERT_TRUE(peer->Expect(dc::kPoll));
    // This time the write answer comes first and names record 12, and the change to that record
    // follows. In this order the change is taken for the posted record coming back, and
    // PostedReturned becomes 1.
    std::string posted12 = Name9("mvd") + I32(12);
    posted12.push_back('\x01');
    peer->Send(dc::kPoll, PollReply(platform::Now(), {Sub(dc::kRecordPosted, posted12),
                                                      Sub(dc::kRecordChanged, client_test::ImageHead("mvd", 1, 3) +
                                                                                  Name16("status") + I32(7))}));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        return rig.main->Tables.Find("mvd")->PostedReturned == 1;
    }));
    // A sub-message whose body runs past the container ends it; the ones
    // before it stay.
    ASSERT_TRUE(peer->Expect(dc::kPoll));
    // Despite its name, this message is whole; the next one loses its last two bytes. Of the
    // records 11 and 12 that are left, 12 is therefore removed and 11 stays, which gives the count
    // of 1.
    std::string cut = Sub(dc::kRecordRemoved, Name9("mvd") + I32(12));
    std::string bad = Sub(dc::kRecordRemoved, Name9("mvd") + I32(11));
    bad.resize(bad.size() - 2);
    peer->Send(dc::kPoll, PollReply(platform::Now(), {cut, bad}));
    ASSERT_TRUE(peer->Expect(dc::kPoll));
    std::lock_guard<tables::TableLock> g(rig.main->TableLock());
    EXPECT_EQ(rig.main->Tables.Find("mvd")->Count(), 1);
}

TEST(DeskClient, ALostConnectionReturnsToLoginOnceEmptiesTheQueueAndTriesOnce) {
    DeskRig rig;
    auto peer = LoginAndLoad(rig);
    ASSERT_TRUE(peer);
    // The refusal is set before the connection is cut; the other way round, the retry could still
    // be given a peer. A refused try counts as an attempt but adds no peer, so Attempts goes from
    // 1 to 2.
    rig.refuse = true;
    peer->conn->Disconnect();
    ASSERT_TRUE(WaitFor([&] { return rig.Attempts() == 2; }));
    EXPECT_TRUE(WaitFor([&] { return !rig.net->AutoConnect(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(rig.Attempts(), 2);
    EXPECT_TRUE(rig.Read<bool>([&] { return rig.main->LoginVisible; }));
    EXPECT_EQ(rig.Read<std::string>([&] { return rig.main->LoginLabel; }),
              platform::W("Связь с сервером отсутствует"));
    {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        EXPECT_TRUE(rig.main->Tables.All().empty());
        EXPECT_TRUE(rig.main->Jobs.empty());
        EXPECT_EQ(rig.main->MvdIndex, -1);
        // Only calls that show the form are counted, so 1 means that the lost connection brought
        // it back and the failed retry did not do so again.
        EXPECT_EQ(rig.views.loginShown.load(), 1);
    }
    // Queued while offline: not sent after the next login.
    rig.net->QueueMessage(0x02200999, "stale");
    rig.refuse = false;
    auto again = rig.Login("demo");
    ASSERT_TRUE(again);
    std::string first = again->Receive();
    EXPECT_EQ(protocol::MessageHeader::Decode(first)->MsgCode, dc::kLogin);
    for (int k = 0; k < 2; ++k) {
        std::string m = again->Receive();
        EXPECT_NE(protocol::MessageHeader::Decode(m)->MsgCode, 0x02200999u);
    }
}

TEST(DeskClient, AgencyListsGoIntoTheRingOnlyWhole) {
    DeskRig rig;
    auto peer = rig.Login("demo");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->Expect(dc::kLogin));
    std::string entry;
    platform::ByteWriter(entry).u8(1).i32(7).f64(46000.5).lengthString("agency");
    // One missing byte in the second entry spoils the whole message: the good entry before it is
    // not kept either. The ring must later hold just the packet made from the next message.
    peer->Send(dc::kAgencies, entry + entry.substr(0, entry.size() - 1));  // the second is cut
    ASSERT_TRUE(peer->Expect(dc::kAsk512));
    peer->Send(dc::kAgencies, entry + entry);
    ASSERT_TRUE(peer->Expect(dc::kAskAgencies));
    std::string packet;
    ASSERT_TRUE(WaitFor([&] { return rig.main->TakeInboundRing(packet); }));
    EXPECT_EQ(packet, I32(desk::kInboundAgencies) + entry + entry);
    EXPECT_FALSE(rig.main->TakeInboundRing(packet));
}

// Login gets its peer as soon as the connection is made, before anything has to be acknowledged,
// so it succeeds here too. The second peer, counted as 1, must appear without another Login.
TEST(DeskClient, ASendWhoseChunkIsNeverAcknowledgedDropsTheConnection) {
    DeskRig rig;
    auto peer = rig.Login("demo");
    ASSERT_TRUE(peer);
    // The peer reads nothing and echoes nothing: the login's chunk is sent
    // again until the resends run out, then the desk connects anew.
    EXPECT_TRUE(rig.PeerAt(1, 8000));
}

// Packs a command into the container that a kDataMessage carries. The group main holds the
// command's name; the group data is added only when there are map bytes, so a plain command has
// one group.
std::string Command(const std::string& command, const std::string& map = {}) {
    TGFDataS c;
    const int g = c.AddGroup("main");
    c.AddParam(g, "command", static_cast<uint8_t>(FieldType::VarString), 0);
    c.SetString(g, 1, -1, command);
    if (!map.empty()) {
        const int d = c.AddGroup("data");
        c.AddParam(d, "map", static_cast<uint8_t>(FieldType::ArrayByte), static_cast<int32_t>(map.size()));
        c.SetArrayByte(d, 1, -1, map);
    }
    return c.SaveToBytes();
}

TEST(DeskClient, DataMessagesWriteAndDeleteTheMapFileAndFillTheRing) {
    DeskRig rig;
    auto peer = rig.Login("demo");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->Expect(dc::kLogin));
    const std::string gif = rig.dir / "temp.gif";
    auto mapWaiting = [&] {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        return rig.main->MapWaiting;
    };
    peer->Send(dc::kDataMessage, Command("Mes_PutMap", "GIF89a"));
    ASSERT_TRUE(peer->Expect(dc::kAsk512));
    ASSERT_TRUE(WaitFor(mapWaiting));
    EXPECT_EQ(testsupport::ReadFile(gif), "GIF89a");
    {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        // Lowered by hand so that the second wait can succeed only on a newly raised flag and not
        // on the old value.
        rig.main->MapWaiting = false;
    }
    peer->Send(dc::kDataMessage, Command("CommandOk"));
    ASSERT_TRUE(peer->Expect(dc::kAskAgencies));
    peer->Send(dc::kDataMessage, Command("Mes_PutMapNotFind"));
    ASSERT_TRUE(WaitFor(mapWaiting));
    EXPECT_FALSE(std::filesystem::exists(gif));
    std::string packet;
    EXPECT_FALSE(rig.main->TakeInboundRing(packet));  // "CommandOk" left nothing
}

TEST(DeskClient, APasswordOver127CharactersIsNotSent) {
    DeskRig rig;
    // One character over the limit. The connection is still opened, so there is a peer, but
    // nothing is sent on it, and the user sees the same text as after a refused login.
    auto peer = rig.Login(std::string(128, 'p'));
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->Receive(500), "");
    EXPECT_FALSE(rig.net->AutoConnect());
    EXPECT_EQ(rig.Read<std::string>([&] { return rig.main->LoginLabel; }), platform::W("Пользователь не найден"));
}

}  // namespace
