// The status timer through the window's models: the clock, the client list
// with its sort and the driver table pushed to duty operators, the card and
// version pushes every 30 seconds, and the statistics of the worker threads
// taken without waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "main_window_fixture.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ticks.h"
#include "protocol/message.h"
#include "server/main_window_status.h"
#include "server/threads/link_client.h"
#include "tables/field_types.h"
#include "tests/support/pe_image.h"

namespace {

using platform::W;
using server::StatusTimer;
// Size of an encoded message header: a push without payload is exactly this long, and a payload
// starts at this offset.
constexpr size_t kHeader = 18;
namespace ui = platform::ui;

// The text is days, hours, minutes, seconds and milliseconds; only minutes and seconds are padded.
// 90,061,001 ms is 86,400,000 + 3,600,000 + 60,000 + 1,000 + 1, hence "1 1:01:01.1" with a bare 1
// at the end.
TEST(StatusFormats, WorkingTime) {
    struct Case {
        int64_t ms;
        const char* text;
    } cases[] = {
        {90'061'001, "1 1:01:01.1"},
        {0, "0 0:00:00.0"},
        {86'399'999, "0 23:59:59.999"},
        {86'400'000 * 3LL + 45'000, "3 0:00:45.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::FormatWorkingTime(c.ms), c.text) << c.ms;
}

// Where the bar moves below 100, its new position is 11 plus the whole hundreds of the value
// modulo 10,000: 3,700 gives 48, 7,900 gives 90, and 18,499 gives 95 just as 8,499 does. From
// 8,500 on the sum would be 96 or more and the bar goes to 100. Small advances are ignored: at 40,
// the results 41 to 47 leave the bar alone and 48 moves it.
TEST(StatusFormats, ActivityCircle) {
    struct Case {
        int from;
        int64_t value;
        int to;
    } cases[] = {
        {0, 8'499, 95},    {0, 8'500, 100},  {40, 3'000, 40},  {40, 3'699, 40},  // P = 41 .. 47
        {40, 3'700, 48},   {100, 7'900, 90}, {100, 9'999, 100}, {0, 10'000, 0},  // wraps every 10,000
        {0, 18'499, 95},   {0, 10'100, 12},  {11, 0, 11},
    };
    for (const Case& c : cases) {
        ui::ProgressBar bar;
        bar.SetPosition(c.from);
        StatusTimer::ActivityCircle(bar, c.value);
        EXPECT_EQ(bar.Position(), c.to) << "from " << c.from << " value " << c.value;
    }
}

// A key is a two-digit group followed by what orders clients inside it. Group 01 uses the number
// padded to two digits, so that 5 sorts before 12 as text ("0105", "0112"); others use the name or
// nothing, in which case their clients tie. Kinds without a group of their own, such as 28 and 0,
// get "99" and come last.
TEST(StatusFormats, SortKeys) {
    struct Case {
        uint16_t kind;
        uint8_t number;
        const char* name;
        const char* key;
    } cases[] = {
        {21, 5, "COM1", "0105"}, {3, 12, "x", "0112"},  {1, 0, "Ivanov", "02Ivanov"},
        {12, 0, "Adams", "03Adams"}, {10, 0, "N", "04N"}, {9, 0, "N", "05N"}, {6, 0, "N", "06"},
        {7, 0, "N", "07"},  {14, 0, "N", "08"},  {16, 0, "N", "08N"}, {13, 0, "N", "09"},
        {2, 0, "N", "10"},  {4, 0, "N", "11"},   {5, 0, "N", "12N"},
        {28, 3, "N", "99"}, {0, 0, "N", "99"},
    };
    for (const Case& c : cases) EXPECT_EQ(server::ClientSortKey(c.kind, c.number, c.name), c.key) << c.kind;
}

TEST(StatusFormats, DriverAndVersionMessagesByteForByte) {
    // Header only for an empty table.
    EXPECT_EQ(StatusTimer::DriverTableMessage({}), protocol::BuildFresh(0x0220006D, ""));
    server::DriverEntry e;
    e.Connected = 1;
    e.DriverNumber = 5;
    e.Kind = 21;
    e.ConnectTime = 46000.5;
    e.MessageCount = 77;
    e.ConnectionId = 9;
    std::string expected = protocol::BuildFresh(0x0220006D, "");
    std::string payload;
    // One entry is 1 + 1 + 2 + 8 + 8 + 4 = 24 bytes, in this order. A changed width or order here
    // changes what the receivers read.
    platform::ByteWriter(payload).u8(1).u8(5).i16(21).f64(46000.5).i64(77).i32(9);
    const std::string m = StatusTimer::DriverTableMessage({e});
    ASSERT_EQ(m.size(), 18u + 24u);
    EXPECT_EQ(m, protocol::BuildFresh(0x0220006D, payload));

    // A 30-character version travels as its first 23 characters.
    const std::string v = StatusTimer::VersionPushMessage("123456789012345678901234567890");
    // 18 bytes of header and a fixed 24-byte field: one length byte and room for 23 characters.
    // That is why the longer version is cut at 23.
    ASSERT_EQ(v.size(), 42u);
    std::string versionPayload;
    platform::ByteWriter(versionPayload).u8(23).bytes("12345678901234567890123");
    EXPECT_EQ(v, protocol::BuildFresh(0x02200067, versionPayload));
    // Shorter texts are padded with zeros to the 24 bytes.
    const std::string shortOne = StatusTimer::VersionPushMessage("8.0.1.25");
    ASSERT_EQ(shortOne.size(), 42u);
    EXPECT_EQ(shortOne.substr(18, 9), std::string("\x08") + "8.0.1.25");
    // The length byte and the eight characters take 9 of the 24 bytes, so 15 zeros remain, from
    // offset 27 to the end.
    EXPECT_EQ(shortOne.substr(27), std::string(15, '\0'));
}

// Runs the status timer of a real window on fake time. The clock moves only through AdvanceMs, so
// the 30-second pushes come exactly when a test asks for them.
struct StatusTimerTest : ::testing::Test, servertest::MainWindowFixture {
    int64_t now = 0;  // fake ticks
    void SetUp() override {
        Create();
        // Must follow Create, which makes the form that owns the status timer.
        form->Status().SetTickSource([this] { return now; });
    }
    void TearDown() override {
        // Also runs after a test that has closed the form itself, so FormClose has to accept a
        // second call.
        if (form) form->FormClose();
    }
    // Tests count in milliseconds while the tick source counts in ticks; the factor converts
    // between them.
    void AdvanceMs(int64_t ms) { now += ms * platform::kTicksPerMs; }
};

TEST_F(StatusTimerTest, ClientRowsSortAndTheDriverTableReachesDutyOperators) {
    const int32_t petrov = AddClient(1, "Petrov");
    const int32_t manager = AddClient(12, "Adams");
    // The small first letter matters: compared byte by byte, "ivanov" would sort after "Petrov".
    const int32_t ivanov = AddClient(1, "ivanov");
    const int32_t delta = AddClient(28, "", 3);
    const int32_t driverLow = AddClient(21, "COM1", 5);
    const int32_t driverHigh = AddClient(21, "COM2", 5);  // same number and kind, higher slot
    // A count that the lower slot does not have, so the driver table shows which of the two slots
    // it was filled from.
    form->Clients().Slot(driverHigh).MessageCount.store(42);
    form->Status().RefreshClients();
    // The drivers first, then the duty operators by name whatever the
    // letter case, then the object manager; kind 28 sorts with "99".
    const std::vector<int32_t> rows = form->ClientRows;
    ASSERT_EQ(rows.size(), 6u);
    // Both drivers have the key "0105", so their order among themselves is not fixed and either
    // one is accepted.
    EXPECT_TRUE((rows[0] == driverLow && rows[1] == driverHigh) || (rows[0] == driverHigh && rows[1] == driverLow));
    EXPECT_EQ(rows[2], ivanov);
    EXPECT_EQ(rows[3], petrov);
    EXPECT_EQ(rows[4], manager);
    EXPECT_EQ(rows[5], delta);
    // Six clients and the header row.
    EXPECT_EQ(View().AdvStringGrid2.RowCount(), 7);

    // Entry (5, 21) matched by the higher slot; (7, 3) not connected.
    ASSERT_EQ(form->DriverTable.size(), 2u);
    const server::DriverEntry& e = form->DriverTable[0];
    EXPECT_EQ(e.Connected, 1);
    EXPECT_EQ(e.ConnectionId, form->Clients().Slot(driverHigh).ConnectionId.load());
    EXPECT_EQ(e.MessageCount, 42);
    EXPECT_EQ(form->DriverTable[1].Connected, 0);

    // Each duty operator gets the table; nobody else.
    const std::string message = StatusTimer::DriverTableMessage(form->DriverTable);
    // TakeAll empties the queue as it reads, so this also proves that one refresh queued one
    // message and not more.
    EXPECT_EQ(TakeAll(petrov), std::vector<std::string>{message});
    EXPECT_EQ(TakeAll(ivanov), std::vector<std::string>{message});
    EXPECT_TRUE(TakeAll(manager).empty());
    EXPECT_TRUE(TakeAll(driverLow).empty());

    // The driver goes: the entry is not connected but keeps its fields.
    form->Clients().FreeSlot(driverHigh);
    // Both slots must go: the lower one has the same number and kind and would otherwise still
    // match the entry.
    form->Clients().FreeSlot(driverLow);
    form->Status().RefreshClients();
    EXPECT_EQ(form->DriverTable[0].Connected, 0);
    EXPECT_EQ(form->DriverTable[0].MessageCount, 42);
}

TEST_F(StatusTimerTest, EmptyDriversSectionStillPushesAHeaderEveryTick) {
    form->DriverTable.clear();
    const int32_t op = AddClient(1, "op");
    // The clock stands still between the two ticks, so the table push is bound to each tick and
    // not to the 30-second period. With no entries the message is the bare header.
    form->Status().me();
    form->Status().me();
    EXPECT_EQ(TakeAll(op), (std::vector<std::string>{protocol::BuildFresh(0x0220006D, ""),
                                                      protocol::BuildFresh(0x0220006D, "")}));
    // No client: two rows (header and one empty).
    form->Clients().FreeSlot(op);
    form->Status().RefreshClients();
    EXPECT_EQ(View().AdvStringGrid2.RowCount(), 2);
}

TEST_F(StatusTimerTest, AFullQueueLosesThePushAndTheGridShowsTenThousand) {
    const int32_t full = AddClient(1, "full");
    const int32_t other = AddClient(1, "other");
    // Fills the queue to its limit, so the push made by the refresh finds no room. It must be
    // dropped without blocking, while the other operator still gets its own.
    for (int i = 0; i < server::kClientQueueEntries; ++i) ASSERT_TRUE(form->PutClientQueue(full, "x"));
    form->Status().RefreshClients();
    EXPECT_EQ(TakeAll(other).size(), 1u);
    EXPECT_EQ(form->Clients().QueueCount(full), server::kClientQueueEntries);
    int row = 0;
    for (size_t i = 0; i < form->ClientRows.size(); ++i)
        if (form->ClientRows[i] == full) row = static_cast<int>(i) + 1;
    // Grid rows are one above the index in ClientRows because row 0 is the header. Column 5 shows
    // the queue length.
    EXPECT_EQ(View().AdvStringGrid2.View(5, row).Text(), "10000");
}

// Links whose threads never run: what the push queues stays in their queues.
struct CardPushTest : StatusTimerTest {
    // Holds only the links that have a thread, so its indexes can differ from those in the link
    // list: after one link without a thread, threads[2] belongs to link 3.
    std::vector<std::shared_ptr<server::gcl>> threads;
    // The acknowledged count is what the push compares with the card's revision to choose between
    // a full and an empty message. Returns the link's index in the list.
    int32_t AddLink(int32_t acked, bool withThread = true) {
        server::LinkList& list = form->Links().List();
        std::lock_guard<std::mutex> g(list.LinkListLock);
        server::stru_GlobalClient& link = list.Links.emplace_back();
        link.LinkKind = server::kLinkFire;
        link.AckedPushCount = acked;
        if (withThread) {
            link.Thread = std::make_shared<server::gcl>(*form, &list, nullptr);
            threads.push_back(link.Thread);
        }
        return static_cast<int32_t>(list.Links.size()) - 1;
    }
    // The queued messages of a thread, taken.
    std::vector<std::string> Queued(server::gcl& t) {
        std::vector<std::string> out;
        std::string m;
        // PeekQueue leaves the message at the head, so without DropQueueHead this loop would read
        // the same one for ever.
        while (t.PeekQueue(m)) {
            out.push_back(m);
            t.DropQueueHead();
        }
        return out;
    }
    void SetCard(const std::string& ip, const std::string& city) {
        // The card is shared with the window's threads, so it is changed under its lock. Record 0
        // of "main" is the own card.
        std::lock_guard<std::mutex> g(form->Card().CardContainerLock);
        TGFDataS& d = form->Card().Data;
        const int32_t m = d.GroupIndex("main");
        d.SetString(m, d.ParamIndex(m, "ip"), 0, ip);
        d.SetString(m, d.ParamIndex(m, "descorg"), 0, W("Охрана"));
        d.SetString(m, d.ParamIndex(m, "city"), 0, city);
    }
};

TEST_F(CardPushTest, EveryThirtySecondsFullToUnacknowledgedEmptyToAcknowledgedNoneToBusy) {
    SetCard("10.0.0.1", W("Город"));
    // The links are set up relative to the current revision, whatever its value: one behind it
    // counts as unacknowledged, equal to it as acknowledged.
    const int32_t revision = form->Card().CardRevision();
    AddLink(revision - 1);  // 0: unacknowledged
    AddLink(revision);      // 1: acknowledged
    AddLink(0, false);      // 2: incoming, no thread
    AddLink(0);             // 3: its queue still holds a message
    // A link whose queue is not empty is passed over, so pushes do not pile up behind a peer that
    // is slow to take them.
    threads[2]->QueueMessage(99, "busy");

    AdvanceMs(30'000);
    form->Status().me();  // exactly 30 s: not yet
    EXPECT_TRUE(Queued(*threads[0]).empty());
    // The bound is strict: 30,000 ms is not enough and 30,001 ms is.
    AdvanceMs(1);
    form->Status().me();
    // Reading also empties the queues. Left in place, these messages would make both links busy
    // and the next round would skip them.
    const std::vector<std::string> full = Queued(*threads[0]);
    const std::vector<std::string> empty = Queued(*threads[1]);
    ASSERT_EQ(full.size(), 1u);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(Queued(*threads[2]).size(), 1u);  // only its own message

    auto fullHeader = protocol::MessageHeader::Decode(full[0]);
    auto emptyHeader = protocol::MessageHeader::Decode(empty[0]);
    ASSERT_TRUE(fullHeader && emptyHeader);
    EXPECT_EQ(fullHeader->MsgCode, 3u);
    EXPECT_EQ(emptyHeader->MsgCode, 3u);
    // An acknowledged link gets the same message code with no payload, 18 bytes in all.
    EXPECT_EQ(emptyHeader->PayloadLength, 0);
    EXPECT_EQ(empty[0].size(), kHeader);

    // The payload: "co" with the revision, "main" with the own card only
    // (no group "clients").
    TGFDataS push;
    ASSERT_TRUE(push.LoadFromBytes(std::string_view(full[0]).substr(kHeader)));
    const int32_t co = push.GroupIndex("co");
    ASSERT_GE(co, 0);
    EXPECT_EQ(push.GetInteger(co, 1, 0), revision);
    const int32_t cards = push.GroupIndex("main");
    ASSERT_EQ(push.RecordCount(cards), 1);
    // Fields are read by position: 1 is the number, 2 the address, 4 the organisation and 5 the
    // city.
    EXPECT_EQ(push.GetInteger(cards, 1, 0), 5);  // [Main] OwnNumber
    EXPECT_EQ(push.GetString(cards, 2, 0), "10.0.0.1");
    EXPECT_EQ(push.GetString(cards, 4, 0), W("Охрана"));
    EXPECT_EQ(push.GetString(cards, 5, 0), W("Город"));

    // The next chance comes 30 s later; nothing in between.
    AdvanceMs(20'000);
    form->Status().me();
    EXPECT_TRUE(Queued(*threads[0]).empty());
    // 20,000 + 10,001 = 30,001 ms since the last push, so the period is counted from that push.
    AdvanceMs(10'001);
    form->Status().me();
    EXPECT_EQ(Queued(*threads[0]).size(), 1u);
    EXPECT_EQ(Queued(*threads[1]).size(), 1u);
}

TEST_F(CardPushTest, ReceivedCardsFollowTheOwnCard) {
    {
        std::lock_guard<std::mutex> g(form->Card().CardContainerLock);
        TGFDataS& d = form->Card().Data;
        const int32_t c = d.AddGroup("clients");
        const int32_t number = d.AddParam(c, "number", FieldTypeCode(FieldType::Integer), 4);
        for (const char* p : {"ip", "ip2", "descorg", "city"}) d.AddParam(c, p, FieldTypeCode(FieldType::VarString), 0);
        for (int k = 0; k < 2; ++k) {
            // Index -1 appends a record. The group is new, so the record just added has index k
            // and the city can be set through it.
            d.SetInteger(c, number, -1, 70 + k);
            d.SetString(c, d.ParamIndex(c, "city"), k, "town" + std::to_string(k));
        }
    }
    TGFDataS push;
    // The payload is taken straight from the builder, so there is no header to cut off. The card
    // lock above was released at the end of its block.
    ASSERT_TRUE(push.LoadFromBytes(form->Status().CardPushPayload()));
    const int32_t cards = push.GroupIndex("main");
    // The own card is record 0 and the two received ones follow in their stored order as records 1
    // and 2.
    ASSERT_EQ(push.RecordCount(cards), 3);
    EXPECT_EQ(push.GetInteger(cards, 1, 1), 70);
    EXPECT_EQ(push.GetString(cards, 5, 1), "town0");
    EXPECT_EQ(push.GetInteger(cards, 1, 2), 71);
    EXPECT_EQ(push.GetString(cards, 5, 2), "town1");
}

TEST_F(StatusTimerTest, VersionPushByKindAndProgramFile) {
    const int32_t op = AddClient(1, "op");
    const int32_t manager = AddClient(12, "m");
    const int32_t driver = AddClient(21, "d", 5);
    // Operators also get the driver table on each tick, so the queue is filtered by message code.
    // The whole queue is emptied, and each call therefore sees only what came since the one
    // before.
    auto versions = [&](int32_t slot) {
        std::vector<std::string> out;
        for (const std::string& m : TakeAll(slot)) {
            auto h = protocol::MessageHeader::Decode(m);
            if (h && h->MsgCode == 0x02200067) out.push_back(m);
        }
        return out;
    };
    auto push = [&] {
        // One millisecond past the 30-second bound, so each call of push brings one round of
        // version messages.
        AdvanceMs(30'001);
        form->Status().me();
    };
    // No folder "exe": nobody.
    push();
    EXPECT_TRUE(versions(op).empty());
    EXPECT_TRUE(versions(manager).empty());
    // Only "objects.exe": the object manager gets its version.
    platform::ForceDirectories(dir / "exe");
    platform::WriteFileAtomic(dir / "exe/objects.exe", testsupport::pe::PeWithVersionText(u"8.0.3.17"));
    push();
    EXPECT_TRUE(versions(op).empty());
    EXPECT_EQ(versions(manager), std::vector<std::string>{StatusTimer::VersionPushMessage("8.0.3.17")});
    // "oper.exe" with a 30-character version: the first 23 travel.
    platform::WriteFileAtomic(dir / "exe/oper.exe",
                              testsupport::pe::PeWithVersionText(u"123456789012345678901234567890"));
    push();
    // The message built from the full 30 characters equals the one built from its first 23,
    // because the rest is cut before sending.
    EXPECT_EQ(versions(op), std::vector<std::string>{StatusTimer::VersionPushMessage("12345678901234567890123")});
    EXPECT_EQ(versions(manager).size(), 1u);
    // The driver's queue was not read before, so this covers all three rounds.
    EXPECT_TRUE(versions(driver).empty());
}

// Statistics through fake mailboxes.
struct FakeMailbox {
    int posts = 0, takes = 0, cancels = 0;
    bool full = false;       // post finds no free slot
    bool silent = false;     // never answers
    std::string answer;
    // Starts at -1 so that cancelling slot 0 can be told from no cancel at all.
    int64_t lastCancelled = -1;
    // The three functions are post, take and cancel, in that order. They hold a pointer to this
    // mailbox, which must stay where it is as long as the status timer can call them.
    server::StatisticsSource Source() {
        return {[this](std::string_view r) -> int64_t {
                    // The length is given because the request contains a zero byte; a view made
                    // from the bare literal would end before it and hold one byte.
                    EXPECT_EQ(r, std::string_view("\x0E\x00", 2));
                    ++posts;
                    return full ? -1 : 0;  // slot 0 is polled like any other
                },
                [this](int64_t, std::string& a) {
                    ++takes;
                    // False means no answer yet, and the caller's string is left untouched.
                    if (silent) return false;
                    a = answer;
                    return true;
                },
                [this](int64_t slot) {
                    ++cancels;
                    lastCancelled = slot;
                }};
    }
};

struct StatisticsTest : StatusTimerTest {
    FakeMailbox db, soob, time;
    void SetUp() override {
        // The base class makes the form, so the sources can be set only after it has run.
        StatusTimerTest::SetUp();
        form->Status().SetSource(StatusTimer::kDataBase, db.Source());
        form->Status().SetSource(StatusTimer::kSoob, soob.Source());
        form->Status().SetSource(StatusTimer::kTime, time.Source());
    }
};

TEST_F(StatisticsTest, AnswersFillTheLabelsAndCountsShowTheDifference) {
    // The arguments are working time, message count and two pairs that are shown as "a/b": 500
    // goes to Label26, 3 and 997 to Label15, 10 and 12 to Label16.
    db.answer = servertest::StatisticsAnswer(90'061'001, 500, 3, 997, 10, 12);
    soob.answer = servertest::StatisticsAnswer(1'000, 8'500, 1, 999, 4, 4);
    // The time thread's answer has only the first two values, which take 16 bytes.
    time.answer = servertest::StatisticsAnswer(2'000, 7, 0, 0, 0, 0).substr(0, 16);
    form->MessageCount.store(40);
    form->MessageTimeSum.store(61'000);
    form->Status().me();
    EXPECT_EQ(View().Label26.Caption(), "500");
    EXPECT_EQ(View().Label15.Caption(), "3/997");
    EXPECT_EQ(View().Label16.Caption(), "10/12");
    EXPECT_EQ(View().Label9.Caption(), "1 1:01:01.1");
    EXPECT_EQ(View().Label23.Caption(), "8500");
    EXPECT_EQ(View().Label18.Caption(), "1/999");
    EXPECT_EQ(View().Label19.Caption(), "4/4");
    // The count 8,500 is the first value at which the activity circle jumps to 100.
    EXPECT_EQ(View().AdvCircularProgress4.Position(), 100);
    EXPECT_EQ(View().Label24.Caption(), "7");
    EXPECT_EQ(View().Label13.Caption(), "0 0:00:02.0");
    EXPECT_EQ(View().Label25.Caption(), "40");
    EXPECT_EQ(View().Label11.Caption(), "0 0:01:01.0");
    EXPECT_FALSE(form->Status().AnyWaiting());

    db.answer = servertest::StatisticsAnswer(90'061'002, 530, 0, 1000, 11, 11);
    form->MessageCount.store(45);
    form->Status().me();
    // The label shows the growth since the last answer: 530 - 500 = 30. On the first tick the
    // count was compared with zero and shown whole.
    EXPECT_EQ(View().Label26.Caption(), "30");
    // The window's own message count is treated alike: 45 - 40 = 5.
    EXPECT_EQ(View().Label25.Caption(), "5");
    EXPECT_EQ(db.cancels, 0);
}

TEST_F(StatisticsTest, ShortAnswersAreLoggedAndChangeNothing) {
    struct Case {
        // Pointers to members let one loop pick the mailbox to spoil and the label to watch. Sizes
        // 31 and 15 are one byte short of the 32 and 16 that are needed.
        FakeMailbox StatisticsTest::*box;
        size_t size;
        const char* tag;
        ui::Label server::MainWindowView::*label;
    } cases[] = {
        {&StatisticsTest::db, 31, "Error $008B", &server::MainWindowView::Label26},
        {&StatisticsTest::soob, 31, "Error $008F", &server::MainWindowView::Label23},
        {&StatisticsTest::time, 15, "Error $0091", &server::MainWindowView::Label24},
        {&StatisticsTest::time, 1, "Error $0091", &server::MainWindowView::Label24},
    };
    for (const Case& c : cases) {
        // All three answers are made good again before one is cut, so a case cannot inherit the
        // short answer of the case before.
        db.answer = soob.answer = servertest::StatisticsAnswer(1, 1, 1, 1, 1, 1);
        time.answer = db.answer.substr(0, 16);
        (this->*c.box).answer = servertest::StatisticsAnswer(5, 99, 5, 5, 5, 5).substr(0, c.size);
        // Read anew in each case, since good answers in other rounds change the labels.
        const std::string before = (View().*c.label).Caption();
        form->Status().me();
        EXPECT_EQ((View().*c.label).Caption(), before) << c.tag;
        EXPECT_NE(testsupport::ReadFile(dir / "data.log").find(c.tag), std::string::npos) << c.tag;
    }
}

TEST_F(StatisticsTest, ASilentThreadCostsNoWaitAndIsCancelledAfterItsBound) {
    db.silent = soob.silent = time.silent = true;
    form->Status().me();
    // One post and one poll each, and me has returned.
    EXPECT_EQ(db.posts, 1);
    EXPECT_EQ(db.takes, 1);
    EXPECT_TRUE(form->Status().Waiting(StatusTimer::kDataBase));
    EXPECT_TRUE(form->Status().PollTimer.Enabled());
    // A thread with a request out gets no second one.
    form->Status().me();
    // The second tick neither posts nor polls for a thread that still owes an answer; otherwise
    // requests would pile up in its mailbox.
    EXPECT_EQ(db.posts, 1);
    EXPECT_EQ(soob.posts, 1);
    EXPECT_EQ(db.takes, 1);
    // The tick itself polled once, so 98 more steps make 99.
    for (int i = 0; i < 98; ++i) form->Status().PollStep();
    // 99 polls: all still waiting.
    EXPECT_EQ(soob.cancels + time.cancels + db.cancels, 0);
    form->Status().PollStep();  // the 100th
    EXPECT_EQ(soob.cancels, 1);
    EXPECT_EQ(time.cancels, 1);
    // The database thread's bound is one poll longer than that of the other two: 101 against 100.
    EXPECT_EQ(db.cancels, 0);
    form->Status().PollStep();  // the database thread's 101st
    EXPECT_EQ(db.cancels, 1);
    EXPECT_EQ(db.lastCancelled, 0);
    EXPECT_FALSE(form->Status().AnyWaiting());
    // With no request left there is nothing to poll for, and the timer is switched off.
    EXPECT_FALSE(form->Status().PollTimer.Enabled());
    EXPECT_EQ(View().Label26.Caption(), "0");
    // The next tick asks again.
    form->Status().me();
    EXPECT_EQ(db.posts, 2);
}

TEST_F(StatisticsTest, ALateAnswerIsShownByThePollStep) {
    db.silent = true;
    // The answer is ready from the start but stays hidden while silent is set, which stands for a
    // thread that replies after the tick.
    db.answer = servertest::StatisticsAnswer(0, 12, 1, 999, 0, 0);
    soob.answer = servertest::StatisticsAnswer(0, 1, 0, 0, 0, 0);
    time.answer = soob.answer.substr(0, 16);
    form->Status().me();
    EXPECT_EQ(View().Label26.Caption(), "0");
    db.silent = false;
    form->Status().PollStep();
    EXPECT_EQ(View().Label26.Caption(), "12");
    EXPECT_FALSE(form->Status().Waiting(StatusTimer::kDataBase));
}

TEST_F(StatisticsTest, NoFreeSlotSkipsTheThreadForTheTick) {
    db.full = true;
    soob.answer = servertest::StatisticsAnswer(0, 1, 0, 0, 0, 0);
    time.answer = soob.answer.substr(0, 16);
    form->Status().me();
    EXPECT_EQ(db.posts, 1);
    // A failed post leaves no slot to poll, so the thread is not marked as waiting and the tick
    // goes on with the others.
    EXPECT_EQ(db.takes, 0);
    EXPECT_FALSE(form->Status().Waiting(StatusTimer::kDataBase));
}

TEST_F(StatisticsTest, ClosingMidWaitCancelsEveryOpenRequest) {
    db.silent = soob.silent = time.silent = true;
    form->Status().me();
    form->FormClose();
    // Exactly one cancel per mailbox: each open slot is given back once.
    EXPECT_EQ(db.cancels, 1);
    EXPECT_EQ(soob.cancels, 1);
    EXPECT_EQ(time.cancels, 1);
    EXPECT_FALSE(form->Status().AnyWaiting());
    EXPECT_FALSE(form->Status().PollTimer.Enabled());
    EXPECT_FALSE(form->Timer3.Enabled());
}

TEST(StatusTimerRealThreads, TheThreadsAnswerAndClosingWhileTheyAreAskedIsClean) {
    // Used without the fake ticks and mailboxes, so the requests go to the running threads.
    servertest::MainWindowFixture f;
    server::TForm2& form = f.Create();
    server::MainWindowView& v = form.View();
    // The three threads answer within a few ticks once they run.
    for (int i = 0; i < 5000 && (v.Label26.Caption() == "0" || v.Label23.Caption() == "0" ||
                                 v.Label24.Caption() == "0");
         ++i) {
        // A new round starts only when the last one is settled. The labels show growth since the
        // previous answer and can fall back to "0", so the loop ends only when all three are above
        // zero together.
        if (!form.Status().AnyWaiting()) form.Status().me();
        form.Status().PollStep();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(v.Label26.Caption(), "0");
    EXPECT_NE(v.Label23.Caption(), "0");
    EXPECT_NE(v.Label24.Caption(), "0");
    EXPECT_NE(v.Label15.Caption().find('/'), std::string::npos);
    // Closing with requests out.
    form.Status().me();
    form.FormClose();
    EXPECT_FALSE(form.Status().AnyWaiting());
}

TEST_F(StatusTimerTest, ClockAndMainRingPositions) {
    form->Status().me();
    EXPECT_NE(View().Label21.Caption(), "00:00:00");
    // Seven characters are enough for an hour of one digit, as in "9:05:07".
    EXPECT_EQ(View().Label21.Caption().size() >= 7, true);
    EXPECT_EQ(View().Label29.Caption(), std::to_string(form->MainRing().ReadIndex()) + "/" +
                                            std::to_string(form->MainRing().WriteIndex()));
    EXPECT_EQ(View().Label28.Caption(), "0");
}

}  // namespace
