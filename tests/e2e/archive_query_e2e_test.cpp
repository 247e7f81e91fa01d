// The archive queries of the real server over day archives written with
// the archive writer: the acknowledgement and the result of every mode, the
// refused requests, the cap on running queries and a result that must not
// reach the client that took the asker's slot over.
#include <gtest/gtest.h>
#include <cmath>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tests/support/archive_day.h"
#include "tables/archive_format.h"

namespace {

using e2e::Client;
using e2e::Login;
using e2e::Message;
using e2e::PollFor;
using e2e::RunningServer;

constexpr char kPassword[] = "demo";
const double kJan5 = platform::EncodeDate(2024, 1, 5);
// Every day of 2023 has one large index of bytes that are no entries (one
// file under 365 names), so that a query over the year runs for a while.
const double kYear2023 = platform::EncodeDate(2023, 1, 1);
constexpr size_t kSlowIndexBytes = 3u << 20;

using W = testsupport::Fields;

class Day {
public:
    Day(const std::string& folder, int y, int m, int d) : day_(folder, platform::EncodeDate(y, m, d)) {}
    int32_t Text(std::string_view s) { return day_.Text(s); }
    void Add(uint16_t type, int h, int mi, std::string block) { day_.Add(type, h, mi, 0, std::move(block)); }

private:
    testsupport::ArchiveDay day_;
};

// One record of each report's type for object 7 on Jan 5, a type-57
// record filed on Jan 6 that started on Jan 5, and the held day.
void Prepare(RunningServer& s) {
    const std::string folder = s.dir / "soob/";
    std::filesystem::create_directories(folder);
    {
        Day d(folder, 2024, 1, 5);
        const int32_t open = d.Text("open"), to2 = d.Text(platform::W("ТО2")), call = d.Text(platform::W("Вызов ПЧ"));
        const int32_t a = d.Text("a"), b = d.Text("b");
        d.Add(4, 10, 0, W().u8(0).i32(7).at(13).i32(open).i32(to2).b);
        d.Add(5, 10, 5, W().u8(0).i32(7).i32(-1).b);
        d.Add(14, 11, 0, W().u8(0).i32(7).i32(-1).i32(-1).u8(0).i32(call).b);
        d.Add(33, 12, 0, W().u8(0).i32(7).i32(-1).b);
        d.Add(12, 13, 0, W().u8(0).i32(7).i32(a).i32(-1).i32(b).b);
        W r72;
        r72.u8(0).i32(7);
        for (int i = 0; i < 8; ++i) r72.i32(i == 0 ? a : -1);
        d.Add(72, 14, 0, r72.f64(1).f64(2).f64(3).f64(4).b);
        // Event codes 5 and 6 are the demo's classes 3 (start) and 4 (stop).
        d.Add(260, 15, 0, W().i32(7).i32(0).u8(0).u8(0).u16(5).at(17).i32(-1).i32(-1).b);
        d.Add(260, 16, 0, W().i32(7).i32(0).u8(0).u8(0).u16(6).at(17).i32(-1).i32(-1).b);
    }
    {
        Day d(folder, 2024, 1, 6);
        const int32_t alarm = d.Text(platform::W("Тревога"));
        d.Add(57, 8, 0, W().u8(0).i32(7).i32(-1).i32(-1).f64(kJan5 + 0.375).f64(kJan5 + 0.375 + 10.0 / 1440)
                            .i32(alarm).u8(1).i32(-1).b);
    }
    const std::string first = folder + "sk8_20230101";
    e2e::WriteFile(first + ".fz8", archive::IndexHeader(archive::kDay, {2023, 1, 1, 0, 0, 0}) +
                                       std::string(kSlowIndexBytes, '\0'));
    for (int d = 1; d < 365; ++d) {
        archive::ArchiveTime t;
        archive::SplitArchiveTime(kYear2023 + d, t);
        char stem[16];
        std::snprintf(stem, sizeof stem, "sk8_%04d%02d%02d", t.year, t.month, t.day);
        std::filesystem::create_hard_link(first + ".fz8", folder + stem + ".fz8");
    }
}

std::string Objects(std::vector<int32_t> objects) {
    W w;
    w.i32(static_cast<int32_t>(objects.size()));
    for (int32_t o : objects) w.i32(o);
    return w.b;
}
std::string Period(double from, double to, int options = -1) {
    W w;
    if (options >= 0) w.u8(options);
    return w.f64(from).f64(to).b;
}

class ArchiveQueryE2E : public e2e::SharedServerTest<ArchiveQueryE2E> {
protected:
    static void SetUpTestSuite() {
        server_ = new RunningServer("[ArchiveQuery]\r\nMaxRunning=1\r\nMaxWaiting=1\r\n", kPassword, Prepare);
    }

    std::unique_ptr<Client> LoggedIn() {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_TRUE(c->Ok());
        EXPECT_EQ(c->Ask(0x02000002, Login(1, Server().Hash(kPassword)), 1).size(), 18u + 63u);
        return c;
    }
    // Asks, checks the acknowledgement (the request's header, code + 1,
    // no payload) and gives the result (code + 2), "" when none came.
    std::string Query(Client& c, uint32_t code, const std::string& payload, int boundMs = 3000) {
        EXPECT_EQ(c.Ask(code, payload, 4242), Message(code + 1, 4242, "")) << std::hex << code;
        return PollFor(c, code + 2, boundMs);
    }

private:
};


TEST_F(ArchiveQueryE2E, EveryModeAnswersWithItsReport) {
    auto c = LoggedIn();
    const std::string seven = Objects({7});
    const double from = kJan5, to = kJan5 + 0.99;
    EXPECT_EQ(Query(*c, 0x0220006F, Period(from, to)),
              Message(0x02200071, 0, W().u8(5).u8(1).u8(24).i32(7).i32(300).text("open").b));
    EXPECT_EQ(Query(*c, 0x0220007D, Period(from, to, 0)),
              Message(0x0220007F, 0, W().i32(1).i32(1).text(platform::W("Вызов ПЧ")).b));
    {
        W six;
        six.at(1024).i32(1).i32(7).i32(1).i32(24);
        for (int h = 0; h < 24; ++h) six.f64(kJan5 + h / 24.0).i32(h == 12 ? 1 : 0);
        W groups;  // object 7 is in group 0
        groups.i32(1);
        six.b.replace(0, 4, groups.b);
        EXPECT_EQ(Query(*c, 0x02200080, Period(from, to, 0) + seven), Message(0x02200082, 0, six.b));
    }
    EXPECT_EQ(Query(*c, 0x02200083, Period(from, to, 0) + seven),
              Message(0x02200085, 0, W().u8(24).u8(1).u8(5).i32(7).text("a").text("b").b));
    {
        W eight;
        eight.u8(24).u8(1).u8(5).i32(7).f64(1).f64(2).f64(3).f64(4).text("a");
        for (int i = 1; i < 8; ++i) eight.text("");
        EXPECT_EQ(Query(*c, 0x02200087, Period(from, to, 0) + seven), Message(0x02200089, 0, eight.b));
    }
    EXPECT_EQ(Query(*c, 0x02200092, Period(from, to, 0) + seven),
              Message(0x02200094, 0, W().i32(7).f64((kJan5 + 16 * 3600 / 86400.0) - (kJan5 + 15 * 3600 / 86400.0)).b));
    // Mode 2, event code 5: the type-260 start.  Both its texts are empty:
    // the first empty entry is the pool's last byte when the second comes,
    // so each has its own.
    {
        W ext;
        ext.i32(8).i32(6 + 31).i32(2);
        ext.u8(0xFF).raw(archive::IndexEntry(260, 0));
        ext.u8(24).u8(1).u8(5).u8(15).u8(0).u8(0);
        ext.raw(W().i32(7).i32(0).u8(0).u8(0).u16(5).at(17).i32(0).i32(1).at(31).b);
        ext.u8(0).u8(0);
        EXPECT_EQ(Query(*c, 0x02200075, Period(from, to, 0) + seven + W().u16(1).u16(5).b),
                  Message(0x02200077, 0, ext.b));
    }
    // Mode 3: the type-57 record filed the next day, its time from its start.
    {
        const std::string result =
            Query(*c, 0x02200078, Period(from, to, 0) + seven + W().u16(1).str(platform::W("Тревога"), 40).b);
        ASSERT_GT(result.size(), 18u + 12 + 8 + 6);
        platform::ByteReader in(std::string_view(result).substr(18));
        EXPECT_EQ(in.i32(), 8);
        EXPECT_EQ(in.i32(), 6 + 38);
        in.skip(4 + 8);
        EXPECT_EQ(in.bytes(6), (std::string{24, 1, 5, 9, 0, 0}));
    }
    // An archive without records in the period gives the empty reports.
    EXPECT_EQ(Query(*c, 0x02200083, Period(kJan5 + 3, kJan5 + 3, 0) + seven), Message(0x02200085, 0, ""));
    EXPECT_EQ(Query(*c, 0x02200075, Period(kJan5 + 3, kJan5 + 3, 0) + seven + W().u16(1).u16(3).b),
              Message(0x02200077, 0, W().i32(1).i32(0).i32(0).u8(0xFF).b));
}

TEST_F(ArchiveQueryE2E, RefusedQueriesAreAcknowledgedWithoutAResult) {
    auto c = LoggedIn();
    const struct {
        const char* what;
        uint32_t code;
        std::string payload;
        const char* tag;
    } cases[] = {
        {"over-long period", 0x02200083, Period(kJan5, kJan5 + 400, 0) + Objects({7}), "s0002"},
        {"NaN period", 0x02200083, Period(std::nan(""), kJan5, 0) + Objects({7}), "s0002"},
        {"infinite end", 0x0220006F, Period(kJan5, INFINITY), "s0001"},
        {"short payload", 0x02200075, Period(kJan5, kJan5, 0), "s0003"},
        {"short mode 1", 0x0220006F, std::string(15, '\0'), "s0001"},
    };
    for (const auto& k : cases) EXPECT_EQ(Query(*c, k.code, k.payload, 300), "") << k.what;
    const std::string log = Server().Log();
    EXPECT_NE(log.find("s0002 archive query refused: period longer than 366 days"), std::string::npos) << log;
    EXPECT_NE(log.find("s0002 archive query refused: period not a calendar date"), std::string::npos);
    EXPECT_NE(log.find("s0001 archive query refused: period not a calendar date"), std::string::npos);
    EXPECT_NE(log.find("s0003 archive query refused: request too short"), std::string::npos);
    EXPECT_NE(log.find("s0001 archive query refused: request too short"), std::string::npos);
}

TEST_F(ArchiveQueryE2E, OneRunningOneWaitingTheRestRefusedAndNoResultForANewSlotOwner) {
    auto asker = LoggedIn();
    const std::string held = Period(kYear2023, kYear2023 + 364, 0) + Objects({7});
    const std::string quick = Period(kJan5, kJan5 + 0.99, 0) + Objects({7});
    // The first reads the year; the second waits for it; the third is
    // refused.
    EXPECT_EQ(asker->Ask(0x02200083, held, 1), Message(0x02200084, 1, ""));
    EXPECT_EQ(asker->Ask(0x02200083, quick, 2), Message(0x02200084, 2, ""));
    EXPECT_EQ(asker->Ask(0x02200083, quick, 3), Message(0x02200084, 3, ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(PollFor(*asker, 0x02200085, 200), "");
    EXPECT_NE(Server().Log().find("s0002 archive query refused: too many queries waiting"), std::string::npos);

    // The asker leaves; a new client takes its slot before the results.
    asker.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto taker = LoggedIn();
    EXPECT_EQ(PollFor(*taker, 0x02200085, 3000), "");

    // The runner serves again: a fresh query of the new client is answered
    // (asked again while the year still runs and this one is refused).
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (answer.empty() && std::chrono::steady_clock::now() < deadline) answer = Query(*taker, 0x02200083, quick, 1000);
    EXPECT_EQ(answer, Message(0x02200085, 0, W().u8(24).u8(1).u8(5).i32(7).text("a").text("b").b));
}

}  // namespace
