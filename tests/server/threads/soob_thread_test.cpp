// The archive thread's mailbox answers (statistics, journal increments,
// heat-meter lookups), its ring dispatch, and a run of the real thread.
#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "platform/mailbox.h"
#include "server/threads/soob_packets.h"
#include "server/threads/soob_thread.h"
#include "test_support.h"

using namespace testsupport;
using server::SoobThread;

namespace {

// Drives the archive thread's work from the test itself: StartUp replaces the running thread and
// each RunPass is called by hand, so results do not depend on timing.
class SoobRequests : public ::testing::Test {
protected:
    // core and dir are declared before soob because its constructor takes them. The folder ends in
    // a slash, as file names are appended to it as plain text.
    SoobRequests() : soob(core, dir.path()) {
        folder = dir / "soob/";
        soob.SetArchiveFolder(folder);
        soob.SetOwnNumber(7);
        soob.StartUp();
    }
    // Posts, runs one pass and takes the answer; "<none>" when none came.
    std::string Ask(const std::string& request) {
        int64_t slot = soob.PostRequest(request);
        EXPECT_GE(slot, 0);
        soob.RunPass();
        std::string answer;
        if (!soob.TakeReply(slot, answer)) {
            soob.CancelRequest(slot);
            return "<none>";
        }
        return answer;
    }
    void Write(const std::string& packet) {
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(soob.PutRecord(5, packet));
        soob.RunPass();
    }
    std::string Log() { return ReadFile(dir / "splog.log"); }

    FakeCore core;
    TempDir dir;
    SoobThread soob;
    std::string folder;
};

TEST_F(SoobRequests, StatisticsWhileIdle) {
    soob.RunPass();
    soob.RunPass();
    std::string a = Ask(Bytes({14, 2}));
    // Two 8-byte counters and four 4-byte numbers: 16 + 16 = 32.
    ASSERT_EQ(a.size(), 32u);
    EXPECT_GE(At<int64_t>(a, 0), 0);   // busy milliseconds
    EXPECT_EQ(At<int64_t>(a, 8), 3);   // two passes and this request
    EXPECT_EQ(At<int32_t>(a, 16), 1);  // the asking request's own slot
    EXPECT_EQ(At<int32_t>(a, 20), 999);
    // The last two numbers are compared with each other, their value being left open.
    EXPECT_EQ(At<int32_t>(a, 24), At<int32_t>(a, 28));
}

// Asks for what was added to a day's three files, giving the sizes the desk already holds. Two
// lead bytes, 31 for the stem with its length byte and three sizes make 45 bytes.
std::string IncrementRequest(std::string_view stem, int32_t fm8, int32_t fp8, int32_t fz8) {
    platform::ByteWriter w;
    w.u8(113).u8(2).shortString(stem, 30).i32(fm8).i32(fp8).i32(fz8);
    return w.take();
}

// Where a file's new bytes start and how many follow. Negative pairs are marks and carry no bytes:
// -1 for nothing new, -2 for a missing or refused file.
struct Piece {
    int32_t offset, length;
};

// The expected answer: the stem repeated, three offset and length pairs in the order fm8, fp8,
// fz8, then the bytes those pairs announce.
std::string IncrementAnswer(std::string_view stem, Piece fm8, Piece fp8, Piece fz8,
                            std::string_view bytes) {
    platform::ByteWriter w;
    w.shortString(stem, 30);
    for (Piece p : {fm8, fp8, fz8}) w.i32(p.offset).i32(p.length);
    w.bytes(bytes);
    return w.take();
}

TEST_F(SoobRequests, JournalIncrementSendsWhatTheDeskLacks) {
    // The two patterns run in opposite directions, so bytes taken from the wrong file or a shifted
    // offset would show up.
    std::string fz8(735, '\0'), fp8(100, '\0');
    for (size_t i = 0; i < fz8.size(); ++i) fz8[i] = char(i);
    for (size_t i = 0; i < fp8.size(); ++i) fp8[i] = char(200 - i);
    // The second trio exists on disk too, so its refusal below is due to the stem and not to
    // missing files.
    for (const char* stem : {"mvd_20240315", "sk8_20240315"}) {
        ASSERT_TRUE(platform::WriteFileAtomic(folder + stem + ".fz8", fz8));
        ASSERT_TRUE(platform::WriteFileAtomic(folder + stem + ".fp8", fp8));
        ASSERT_TRUE(platform::WriteFileAtomic(folder + std::string(stem) + ".fm8", ""));
    }
    const Piece same{-1, -1}, missing{-2, -2};
    // Sizes on disk are fm8 0, fp8 100 and fz8 735. A desk at 700 gets 35 bytes from offset 700. A
    // desk at 800 holds more than there is, so it gets the whole file from 0; for the empty fm8
    // that is the pair 0, 0. The path with "../soob/" would lead to a real file, so the stem
    // itself must be rejected.
    struct Case {
        const char* what;
        std::string stem;
        int32_t fm8, fp8, fz8;
        std::string answer;
    } cases[] = {
        {"the rest of the index", "mvd_20240315", 0, 100, 700,
         IncrementAnswer("mvd_20240315", same, same, {700, 35}, fz8.substr(700))},
        {"nothing new", "mvd_20240315", 0, 100, 735,
         IncrementAnswer("mvd_20240315", same, same, same, "")},
        {"the desk holds more", "mvd_20240315", 5, 100, 800,
         IncrementAnswer("mvd_20240315", {0, 0}, same, {0, 735}, fz8)},
        {"negative sizes count as 0", "mvd_20240315", -4, -100, 735,
         IncrementAnswer("mvd_20240315", same, {0, 100}, same, fp8)},
        {"day not yet archived", "mvd_20240316", 0, 0, 0,
         IncrementAnswer("mvd_20240316", missing, missing, missing, "")},
        {"not a journal stem", "sk8_20240315", 0, 0, 0,
         IncrementAnswer("sk8_20240315", missing, missing, missing, "")},
        {"stem leaving the folder", "../soob/mvd_20240315", 0, 0, 0,
         IncrementAnswer("../soob/mvd_20240315", missing, missing, missing, "")},
        {"date too short", "mvd_2024031", 0, 0, 0,
         IncrementAnswer("mvd_2024031", missing, missing, missing, "")},
        {"capital letters", "MVD_20240315", 0, 0, 0,
         IncrementAnswer("MVD_20240315", missing, missing, missing, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ask(IncrementRequest(c.stem, c.fm8, c.fp8, c.fz8)), c.answer);
    }
    // 31 bytes of stem and three pairs of 8 bytes; missing files add nothing.
    EXPECT_EQ(Ask(IncrementRequest("mvd_20240316", 0, 0, 0)).size(), 55u);
    // Refused stems and missing days are ordinary answers and leave no log line.
    EXPECT_EQ(Log(), "");
}

TEST_F(SoobRequests, UnreadableRequestsAreAnsweredEmptyAndLogged) {
    // One byte short of the 45 a request needs. The caller still gets a reply, though an empty
    // one, so it need not wait for a timeout.
    EXPECT_EQ(Ask(IncrementRequest("mvd_20240315", 0, 0, 0).substr(0, 44)), "");
    EXPECT_NE(Log().find("Error $00AD"), std::string::npos);
    // A month-end request takes 14 bytes; this one breaks off inside the month, after 8.
    EXPECT_EQ(Ask(Bytes({114, 0, 1, 0, 0, 0, 3, 0})), "");
    EXPECT_NE(Log().find("Error $00AA"), std::string::npos);
}

// A heat-meter reading: the meter key, then 64 bytes that tell readings apart.
std::string Reading(int32_t key, uint8_t mark) {
    // The result is 68 bytes long, 4 of key and 64 of data; marks near 255 would wrap round to 0.
    platform::ByteWriter w;
    w.i32(key);
    for (int i = 0; i < 64; ++i) w.u8(static_cast<uint8_t>(mark + i));
    return w.take();
}

// The answer carries the record type and the 64 data bytes; the key is cut off, as the asker named
// it.
std::string LookupAnswer(uint16_t type, const std::string& reading) {
    platform::ByteWriter w;
    w.u16(type).bytes(reading.substr(4));
    return w.take();
}

// Two lead bytes, then key, month and year as 4-byte numbers. The month named is the one after the
// reading wanted: 1 and 2010 ask for the end of December 2009.
std::string MonthEndRequest(int32_t key, int32_t month, int32_t year) {
    platform::ByteWriter w;
    w.u8(114).u8(0).i32(key).i32(month).i32(year);
    return w.take();
}

// The day is sent as a floating-point date and names the day after the reading wanted.
std::string DayEndRequest(int32_t key, double day) {
    platform::ByteWriter w;
    w.u8(117).u8(0).i32(key).f64(day);
    return w.take();
}

// The date part counts whole days and the time part is a fraction of one, so they can be added.
// Noon is the default where the hour does not matter.
double When(int y, int m, int d, int h = 12, int mi = 0) {
    return platform::EncodeDate(y, m, d) + platform::EncodeTime(h, mi, 0, 0);
}

TEST_F(SoobRequests, MonthEndLooksAtTheLastDayOfThePreviousMonth) {
    // December 2009: the wrong day, the wrong meter, then the answer.
    Write(TypedPacket("st_200912", 2, When(2009, 12, 30), 0xA002, Reading(5, 10)));
    // Right day but another meter; the lookup must read on past it.
    Write(TypedPacket("st_200912", 2, When(2009, 12, 31), 0xA002, Reading(6, 20)));
    Write(TypedPacket("st_200912", 2, When(2009, 12, 31), 0xA001, Reading(5, 25)));  // day type
    // Last in the file, so it is found only if the three records before it are passed over for
    // day, meter and type.
    Write(TypedPacket("st_200912", 2, When(2009, 12, 31), 0xA002, Reading(5, 30)));
    // February of a leap year ends on the 29th.
    Write(TypedPacket("st_201202", 2, When(2012, 2, 28), 0xA054, Reading(5, 40)));
    Write(TypedPacket("st_201202", 2, When(2012, 2, 29), 0xA054, Reading(5, 50)));
    // January steps back into the year before. Meter 6 has a reading in December 2009 but none in
    // February 2012, so a hit from another month's file would show. Months 0 and 13 get an empty
    // answer.
    struct Case {
        int32_t key, month, year;
        std::string answer;
    } cases[] = {
        {5, 1, 2010, LookupAnswer(0xA002, Reading(5, 30))},
        {5, 3, 2012, LookupAnswer(0xA054, Reading(5, 50))},
        {6, 3, 2012, ""},   // no reading of that meter
        {5, 2, 2010, ""},   // st_201001 does not exist
        {5, 13, 2010, ""},  // no such month
        {5, 0, 2010, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.month) + "." + std::to_string(c.year));
        EXPECT_EQ(Ask(MonthEndRequest(c.key, c.month, c.year)), c.answer);
    }
}

TEST_F(SoobRequests, DayEndWantsHour23OfThePreviousDay) {
    // One minute before hour 23, so it does not count.
    Write(TypedPacket("st_20240314", 3, When(2024, 3, 14, 22, 59), 0xA001, Reading(5, 10)));
    // The hour fits here, but the meter does not; the first question therefore finds nothing.
    Write(TypedPacket("st_20240314", 3, When(2024, 3, 14, 23, 10), 0xA001, Reading(6, 20)));
    EXPECT_EQ(Ask(DayEndRequest(5, When(2024, 3, 15, 8))), "");
    Write(TypedPacket("st_20240314", 3, When(2024, 3, 14, 23, 30), 0xA051, Reading(5, 30)));
    // The same question now succeeds, so the earlier miss was not remembered. 23:30 shows that the
    // hour alone decides, not the minute.
    EXPECT_EQ(Ask(DayEndRequest(5, When(2024, 3, 15, 8))), LookupAnswer(0xA051, Reading(5, 30)));
    // Infinity is no calendar day; it must be turned down before any date arithmetic and still be
    // answered.
    EXPECT_EQ(Ask(DayEndRequest(5, std::numeric_limits<double>::infinity())), "");
}

TEST_F(SoobRequests, DamagedIndexEntriesAreSkippedAndTheTrioStays) {
    // Month archive st_200912 built by hand: header, then entries pointing
    // past the end of .fp8, before it, an entry without its lead byte, the
    // good one, and a cut-off entry at the end.
    platform::ByteWriter fz8, fp8;
    // The header takes 4 bytes and each entry 7: lead byte, type and offset. The entries start at
    // 4, 11, 18 and 25, which puts the cut-off one at 32, the position named in the log.
    fz8.u8(2).u16(2009).u8(12);
    fz8.u8(0xFF).u16(0xA002).i32(40);   // 4 time bytes + 68 run past 100 bytes
    // A negative offset must fail the bounds check and not be used as a position.
    fz8.u8(0xFF).u16(0xA002).i32(-1);
    fz8.u8(0x00).u16(0xA002).i32(28);
    // 28 + 4 time bytes + 68 = 100, exactly the size of .fp8: a record that ends at the end of the
    // file is still valid.
    fz8.u8(0xFF).u16(0xA002).i32(28);
    fz8.bytes(Bytes({0xFF, 0x02, 0xA0}));
    // The time bytes begin with 31, the day the lookup wants for December.
    fp8.zeros(28).bytes(Bytes({31, 23, 0, 0})).bytes(Reading(5, 70));
    ASSERT_TRUE(platform::WriteFileAtomic(folder + "st_200912.fz8", fz8.str()));
    ASSERT_TRUE(platform::WriteFileAtomic(folder + "st_200912.fp8", fp8.str()));
    ASSERT_TRUE(platform::WriteFileAtomic(folder + "st_200912.fm8", ""));

    EXPECT_EQ(Ask(MonthEndRequest(5, 1, 2010)), LookupAnswer(0xA002, Reading(5, 70)));
    std::string log = Log();
    EXPECT_NE(log.find("st_200912.fp8: record at 40 runs past the end, skipped"), std::string::npos)
        << log;
    EXPECT_NE(log.find("st_200912.fp8: record at -1 runs past the end, skipped"), std::string::npos);
    // A lookup reads; damage found on the way must change neither file.
    EXPECT_EQ(ReadFile(folder + "st_200912.fz8"), fz8.str());
    EXPECT_EQ(ReadFile(folder + "st_200912.fp8"), fp8.str());

    // Reaching the cut-off entry (no match before it) logs it as well.
    EXPECT_EQ(Ask(MonthEndRequest(9, 1, 2010)), "");
    EXPECT_NE(Log().find("st_200912.fz8: entry at 32 runs past the end"), std::string::npos);
    // The damaged files are not moved aside either.
    EXPECT_FALSE(platform::FileExists(folder + "st_200912.fz8.aside1"));
}

TEST_F(SoobRequests, UnknownCodesAreNeverAnsweredAndCancelFreesTheSlots) {
    std::vector<int64_t> slots;
    for (int i = 0; i < platform::RequestMailbox::kSlots; ++i) {
        // Code 99 is unknown, so these requests hold their slots through the pass. Slots are given
        // out in ascending order from 0.
        slots.push_back(soob.PostRequest(Bytes({99, 0})));
        ASSERT_EQ(slots.back(), i);
    }
    // With the slots used up a post returns -1, which callers must check before they wait.
    EXPECT_EQ(soob.PostRequest(Bytes({14, 0})), -1);
    soob.RunPass();
    std::string answer;
    EXPECT_FALSE(soob.TakeReply(slots[0], answer));
    EXPECT_EQ(soob.PostRequest(Bytes({14, 0})), -1);  // still held by their callers
    for (int64_t s : slots) soob.CancelRequest(s);
    // A normal question works again once the slots have been given back.
    EXPECT_EQ(Ask(Bytes({14, 0})).size(), 32u);
}

TEST_F(SoobRequests, CancelledRequestGetsNoAnswer) {
    int64_t slot = soob.PostRequest(Bytes({14, 0}));
    // Cancelled before the pass, so the request must not be carried out for a caller that has
    // gone.
    soob.CancelRequest(slot);
    soob.RunPass();
    std::string answer;
    EXPECT_FALSE(soob.TakeReply(slot, answer));
    EXPECT_EQ(soob.PostRequest(Bytes({14, 0})), slot);  // the slot is free again
}

TEST_F(SoobRequests, RingPacketsOfOtherKindsAreDroppedSilently) {
    // Taken before the packets, as StartUp may already have put files there.
    const auto before = platform::ListFiles(folder, "*");
    // The one-character string is built by count, since a C string would lose the zero kind.
    for (char kind : {'Z', 'P', '\0'})
        Write(std::string(1, kind) + std::string("\x05", 1) +
              RecordHead("sk8_20240315", 3, When(2024, 3, 15), 0x0F05) + std::string(17, '\0'));
    // An empty record is accepted by the ring as well and then ignored.
    ASSERT_TRUE(soob.PutRecord(0, ""));
    soob.RunPass();
    EXPECT_EQ(platform::ListFiles(folder, "*"), before);
    EXPECT_FALSE(platform::FileExists(dir / "splog.log"));
}

TEST_F(SoobRequests, LogLinesCarryDateTimeAndTag) {
    // An empty request has no code to act on: it gets no answer but does leave a line.
    EXPECT_EQ(Ask(""), "<none>");
    // "dd.mm.yyyy H:mm:ss - Error $0097" and CR LF, one line.
    const std::string log = Log();
    const std::string tail = " - Error $0097\r\n";
    // Guards the subtractions below, which would wrap round if the log were shorter than the tail.
    ASSERT_GT(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    const std::string stamp = log.substr(0, log.size() - tail.size());
    std::string shape;
    // Each digit becomes a 9, so the comparison does not depend on the clock; the hour may have
    // one or two digits.
    for (char c : stamp) shape += (c >= '0' && c <= '9') ? '9' : c;
    EXPECT_TRUE(shape == "99.99.9999 9:99:99" || shape == "99.99.9999 99:99:99") << log;
}

// Here the real thread does the passes, so results are awaited with WaitFor and not read straight
// after a call.
TEST(SoobThreadRun, AnswersAndWritesWhileRunning) {
    FakeCore core;
    TempDir dir;
    SoobThread soob(core, dir.path());
    soob.SetArchiveFolder(dir / "soob/");
    soob.SetOwnNumber(1);
    // Posted while suspended: waits in the ring.
    ASSERT_TRUE(soob.PutRecord(5, TypedPacket("sk8_20240315", 3, When(2024, 3, 15), 0x001E, "abc")));
    soob.Resume();
    int64_t slot = soob.PostRequest(Bytes({14, 2}));
    std::string answer;
    ASSERT_TRUE(WaitFor([&] { return soob.TakeReply(slot, answer); }));
    EXPECT_EQ(answer.size(), 32u);
    // Waits for the size as well as the name, since the file may exist before its bytes are
    // written. The 6 bytes include the 3 of "abc".
    ASSERT_TRUE(WaitFor([&] { return platform::FileExists(dir / "soob/sk8_20240315.fp8") &&
                                     platform::FileSize(dir / "soob/sk8_20240315.fp8") == 6; }));
    EXPECT_TRUE(platform::FileExists(dir / "soob/n_abs.dat"));
    soob.Stop();
    // Checked without waiting: Stop must not return before the thread has ended, as the objects it
    // uses are destroyed when the test leaves.
    EXPECT_TRUE(soob.Finished());
    // Posts after the stop are accepted and never taken.
    EXPECT_TRUE(soob.PutRecord(5, "p"));
    EXPECT_GE(soob.PostRequest(Bytes({14, 2})), 0);
}

}  // namespace
