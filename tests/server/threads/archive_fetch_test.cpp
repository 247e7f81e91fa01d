// The archive thread's fetches answered through the main ring: numbered
// link messages ('v', 'w') and GPS tracks ('t').
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/datetime.h"
#include "server/threads/soob_thread.h"
#include "test_support.h"

using namespace testsupport;

namespace {

class ArchiveFetch : public ::testing::Test {
protected:
    ArchiveFetch() : soob(core, dir.path()) {
        folder = dir / "soob/";
        platform::ForceDirectories(folder);
        soob.SetArchiveFolder(folder);
        soob.SetOwnNumber(7);
        soob.SetLocalTimeShift(3);
        soob.StartUp();
    }
    void Put(const std::string& packet) {
        ASSERT_TRUE(soob.PutRecord(5, packet));
        soob.RunPass();
    }
    // A numbered message of that day about object 100 + n of server
    // `server`; its texts name it.
    void Message(const std::string& stem, double when, int n, int32_t server = 7) {
        platform::ByteWriter b;
        b.zeros(8).u8(2).u8(0).u8(1).i32(100 + n).i32(server);
        b.bytes(Text256("obj" + std::to_string(n))).bytes(Text256("org")).bytes(Text256("")).bytes(Text256("c"));
        Put(TypedPacket(stem, 3, when, 0x9900, b.str()));
    }
    static std::string Fetch(char kind, int32_t link, int64_t first, int32_t peer) {
        platform::ByteWriter w;
        w.u8(static_cast<uint8_t>(kind)).u8(5).i32(link).i64(first).i64(0).i32(peer);
        return w.take();
    }
    // The main-ring answers since the last call.
    std::vector<std::string> Answers() {
        std::vector<std::string> out;
        for (const auto& p : core.Ring()) out.push_back(p.bytes);
        std::lock_guard<std::mutex> g(core.lock);
        core.ring.clear();
        return out;
    }
    struct Head {
        uint16_t op;
        int32_t link, count, peer;
        int64_t last;
    };
    static Head HeadOf(const std::string& a) {
        platform::ByteReader r(a);
        Head h{r.u16(), r.i32(), r.i32(), r.i32(), r.i64()};
        return h;
    }
    void Patch(const std::string& name, int64_t at, const std::string& bytes) {
        std::fstream f(folder + name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Log() { return ReadFile(dir / "splog.log"); }

    FakeCore core;
    TempDir dir;
    server::SoobThread soob;
    std::string folder;
    const double day = platform::EncodeDate(2024, 3, 15);
    const double when = day + platform::EncodeTime(10, 20, 30, 0);
};

TEST_F(ArchiveFetch, TwentyFiveMessagesComeInBatchesOfTenTenAndFive) {
    for (int n = 0; n < 25; ++n) Message("mvd_20240315", when, n);
    ASSERT_EQ(soob.NextMvdNumber(), 25);
    int64_t from = 0;
    for (int32_t want : {10, 10, 5}) {
        Put(Fetch('w', 3, from, 4));
        const auto a = Answers();
        ASSERT_EQ(a.size(), 1u);
        const Head h = HeadOf(a[0]);
        EXPECT_EQ(h.op, 0x0317);
        EXPECT_EQ(h.link, 3);
        EXPECT_EQ(h.count, want);
        EXPECT_EQ(h.peer, 4);
        EXPECT_EQ(h.last, from + want - 1);
        if (from == 0) {
            // The first message, byte for byte.
            platform::ByteWriter m;
            m.u8(0xFF).u16(0x9900).u16(2024).u8(3).u8(15).u8(10).u8(20).u8(30);
            m.i64(0).u8(2).u8(3).u8(1).i32(100).i32(7);
            m.bytes(Bytes({4})).bytes("obj0").bytes(Bytes({3})).bytes("org").bytes(Bytes({0})).bytes(Bytes({1, 'c'}));
            EXPECT_EQ(a[0].substr(22, m.size()), m.str());
            EXPECT_EQ(a[0].size(), 22 + 10 * m.size());
        }
        from = h.last + 1;
    }
    // Nothing left: nothing posted; the fire-service side has none at all.
    Put(Fetch('w', 3, 25, 4));
    Put(Fetch('v', 3, 0, 4));
    EXPECT_TRUE(Answers().empty());
}

TEST_F(ArchiveFetch, GapsAndDamagedMessagesAreSkippedAndTheAnswerNamesTheLastExamined) {
    for (int n = 0; n < 4; ++n) Message("mes_20240315", when, n);
    Patch("0.dat", 8, std::string(8, '\0'));          // message 1: a zero-filled gap
    Patch("0.dat", 16, Bytes({0x10, 0x27, 0, 0}));    // message 2: its index entry lies past the file
    Put(Fetch('v', 1, 0, 4));
    auto a = Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(HeadOf(a[0]).count, 2);  // 0 and 3
    EXPECT_EQ(HeadOf(a[0]).last, 3);
    EXPECT_NE(Log().find("Message 2 of mes_20240315"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Message 1 "), std::string::npos) << Log();

    // Only skipped numbers: an answer of no message that still moves the link on.
    Patch("0.dat", 24, std::string(8, '\0'));
    Put(Fetch('v', 1, 1, 4));
    a = Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(HeadOf(a[0]).count, 0);
    EXPECT_EQ(HeadOf(a[0]).last, 3);
    EXPECT_EQ(a[0].size(), 22u);

    // A pool offset past the pool is damage too.
    Message("mes_20240315", when, 4);
    const std::string fp8 = ReadFile(folder + "mes_20240315.fp8");
    Patch("mes_20240315.fp8", static_cast<int64_t>(fp8.size()) - 16, Bytes({0xFF, 0xFF, 0, 0}));
    Put(Fetch('v', 1, 4, 4));
    a = Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(HeadOf(a[0]).count, 0);
    EXPECT_NE(Log().find("texts outside the pool"), std::string::npos);
}

TEST_F(ArchiveFetch, MessagesAboutThePeersOwnObjectsAreLeftOutAndTheAnswerStillMovesPastThem) {
    // Own objects, the peer's (4), another server's (6), the peer's again.
    const int32_t servers[] = {7, 4, 6, 4};
    for (int n = 0; n < 4; ++n) Message("mes_20240315", when, n, servers[n]);
    Put(Fetch('v', 1, 0, 4));
    auto a = Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(HeadOf(a[0]).count, 2);
    EXPECT_EQ(HeadOf(a[0]).last, 3);
    for (const char* name : {"obj0", "obj2"}) EXPECT_NE(a[0].find(name), std::string::npos) << name;
    for (const char* name : {"obj1", "obj3"}) EXPECT_EQ(a[0].find(name), std::string::npos) << name;

    // Only the peer's own: an answer of none that names the last examined.
    Put(Fetch('v', 1, 3, 4));
    a = Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(HeadOf(a[0]).count, 0);
    EXPECT_EQ(HeadOf(a[0]).last, 3);
    // The same messages all go to a peer of another number.
    Put(Fetch('v', 1, 0, 5));
    a = Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(HeadOf(a[0]).count, 4);
}

TEST_F(ArchiveFetch, AMessageWithoutItsPoolGoesWithFourEmptyTexts) {
    Message("mes_20240315", when, 0);
    std::filesystem::remove(folder + "mes_20240315.fm8");
    Put(Fetch('v', 1, 0, 4));
    const auto a = Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(HeadOf(a[0]).count, 1);
    EXPECT_EQ(a[0].size(), 22u + 1 + 2 + 2 + 5 + 19 + 4);
    EXPECT_EQ(a[0].substr(a[0].size() - 4), std::string(4, '\0'));
}

TEST_F(ArchiveFetch, ATrackKeepsTheTrackersPointsOfTheSpan) {
    auto point = [&](double at, int32_t tracker, int32_t x) {
        platform::ByteWriter b;
        b.i32(tracker).i32(x).i32(x + 1).u8(7).u16(60);
        Put(TypedPacket("gps_" + std::string(at < day + 1 ? "20240315" : "20240316"), 3, at, 0x1000, b.str()));
    };
    const double h9 = platform::EncodeTime(9, 0, 0, 0), h11 = platform::EncodeTime(11, 0, 0, 0);
    point(day + h9, 5, 1);       // before the span
    point(day + h11, 5, 2);      // in
    point(day + h11, 6, 3);      // another tracker
    point(day + 1 + h9, 5, 4);   // the span's end, in
    point(day + 1 + h11, 5, 5);  // after
    auto ask = [&](double from, double to) {
        platform::ByteWriter w;
        w.u8('t').u8(0).i32(77).i32(5).f64(from).f64(to);
        Put(w.take());
        const auto a = Answers();
        EXPECT_EQ(a.size(), 1u);
        return a.empty() ? std::string() : a[0];
    };
    const std::string a = ask(day + platform::EncodeTime(10, 0, 0, 0), day + 1 + h9);
    platform::ByteWriter want;
    want.u16(0x0308).i32(77).i32(5);
    want.f64(day + h11).i32(2).i32(3).u8(7).u16(60);
    want.f64(day + 1 + h9).i32(4).i32(5).u8(7).u16(60);
    EXPECT_EQ(a, want.str());

    // Reversed, endless or too long spans answer the head alone.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (auto span : std::vector<std::pair<double, double>>{{day + 1, day}, {nan, day}, {day, inf}, {day - 400, day}})
        EXPECT_EQ(ask(span.first, span.second).size(), 10u);
    EXPECT_NE(Log().find("no calendar span"), std::string::npos);
}

}  // namespace
