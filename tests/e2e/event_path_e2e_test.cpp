// 03: the event path of the real server on the demo folder: a driver's
// events through the database thread into the objects, the day archive,
// the police copies with their numbered messages, the SMS senders and the
// heat meters.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <thread>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tables/gfbase.h"

namespace {

using e2e::BaseEventually;
using e2e::Client;
using e2e::RunningServer;
namespace fs = std::filesystem;

std::string Kind(uint16_t kind) {
    std::string s;
    platform::ByteWriter(s).u16(kind);
    return s;
}

// An empty answer with the request's counter.
std::string EmptyAnswer(uint32_t code, int64_t counter) {
    return protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, counter), "");
}

constexpr int32_t kGuarded = 101;     // status 3, police copy, SMS on alarms
constexpr int32_t kNotGuarded = 103;  // status 4, police copy
constexpr int32_t kHeatMeter = 5001;

// The 28-byte payload of 0x03000006 (sub-op 0x04).
std::string Event04(int32_t object, std::string_view code, uint16_t zone = 7) {
    std::string p;
    platform::ByteWriter w(p);
    w.u8(0).u8(0x11).u8(0x22).shortString(code, 4).i32(object).i32(0x0A0B0C0D).u8(0).zeros(8).u8(0).u16(zone);
    return p;
}

// One archive record of a trio: its type and the .fp8 bytes from its time.
struct ArchiveRecord {
    uint16_t type;
    std::string bytes;
};

std::vector<ArchiveRecord> ReadTrio(const fs::path& stem) {
    std::vector<ArchiveRecord> out;
    const std::string index = e2e::ReadFile(stem.string() + ".fz8");
    const std::string records = e2e::ReadFile(stem.string() + ".fp8");
    if (index.size() < 5) return out;
    const uint8_t granularity = static_cast<uint8_t>(index[0]);
    const size_t head = granularity == 2 ? 4 : 5;  // granularity, year, month (, day)
    std::vector<std::pair<uint16_t, int32_t>> entries;
    for (size_t at = head; at + 7 <= index.size(); at += 7) {
        platform::ByteReader r(std::string_view(index).substr(at + 1, 6));
        const uint16_t type = r.u16();
        entries.emplace_back(type, r.i32());
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t from = static_cast<size_t>(entries[i].second);
        const size_t to = i + 1 < entries.size() ? static_cast<size_t>(entries[i + 1].second) : records.size();
        out.push_back({entries[i].first, records.substr(from, to - from)});
    }
    return out;
}

// The text of the pool at an offset.
std::string PoolText(const fs::path& stem, int32_t offset) {
    const std::string pool = e2e::ReadFile(stem.string() + ".fm8");
    if (offset < 0 || static_cast<size_t>(offset) >= pool.size()) return "<none>";
    return pool.substr(static_cast<size_t>(offset) + 1, static_cast<uint8_t>(pool[static_cast<size_t>(offset)]));
}

// Reads a base of the running server's data folder with the table engine
// until check holds for it (the server writes every post at once).
// The value byte of a Byte field in a RecordImage message (header
// included); -1 when the image does not hold the field.
int FieldByteOfImage(const std::string& message, std::string_view field) {
    std::string name;
    platform::ByteWriter(name).shortString(field, 15);
    const size_t at = message.find(name, 18 + 17);
    return at == std::string::npos || at + 16 >= message.size() ? -1 : static_cast<uint8_t>(message[at + 16]);
}

// The integer of a field of the first record whose field 7 equals key.
int64_t ValueWhere(tables::TGFBaseS& t, int64_t key, const char* field) {
    for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByNumber(7)->GetInt64() == key) return t.FieldByName(field)->GetInt64();
    return -1;
}

class EventPathE2E : public e2e::SharedServerTest<EventPathE2E> {
protected:
    static void SetUpTestSuite() { server_ = new RunningServer(); }
    std::unique_ptr<Client> Driver() {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_TRUE(c->Ok());
        EXPECT_EQ(c->Ask(0x02000001, Kind(21), 1).size(), 18u + 55u);
        return c;
    }
    // A logged-in workstation that asked for "object"'s image with the
    // subscription flag.
    std::unique_ptr<Client> ObjectSubscriber() {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_TRUE(c->Ok());
        EXPECT_EQ(c->Ask(0x02000002, e2e::Login(1, server_->Hash(e2e::kPassword)), 1).size(), 18u + 63u);
        std::string request;
        platform::ByteWriter(request).shortString("object", 8).u8(1);
        auto h = protocol::MessageHeader::Decode(c->Ask(0x02200002, request, 2));
        EXPECT_TRUE(h && h->MsgCode == 0x02200003u);
        return c;
    }
    static fs::path Data() { return fs::path(server_->dir.path()) / "data"; }
    static fs::path Soob(const std::string& stem) { return fs::path(server_->dir.path()) / "soob" / stem; }
    static std::string Today() { return platform::FormatYmd(platform::Now()); }
    // Waits until the day archive holds a record of that type past `skip`
    // records of it; the record or nothing. The bound is generous: a loaded
    // machine running many servers at once can hold the archive thread back
    // for seconds.
    static std::optional<ArchiveRecord> WaitRecord(const std::string& stem, uint16_t type, size_t skip = 0) {
        for (int i = 0; i < 1500; ++i) {
            size_t seen = 0;
            for (const ArchiveRecord& r : ReadTrio(Soob(stem)))
                if (r.type == type && seen++ == skip) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
};


}  // namespace

TEST_F(EventPathE2E, AnAlarmOfTheGuardedObjectIsArchivedWithTheLookupStatusAndTheRulesSost) {
    auto subscriber = ObjectSubscriber();
    auto driver = Driver();
    EXPECT_EQ(driver->Ask(0x03000006, Event04(kGuarded, "E120"), 40), EmptyAnswer(0x03000007, 40));
    // The subscriber sees the object in alarm (status 8).
    const std::string change = e2e::PollFor(*subscriber, 0x0220000C);
    ASSERT_FALSE(change.empty()) << Server().Log();
    platform::ByteReader head(std::string_view(change).substr(18));
    EXPECT_EQ(head.shortString(8), "object");
    EXPECT_EQ(FieldByteOfImage(change, "status"), 8);
    auto rec = WaitRecord("sk8_" + Today(), 0x0104);
    ASSERT_TRUE(rec) << Server().Log();
    // Time bytes (hour, minute, second), then the 0x0104 block with its
    // texts as pool offsets.
    ASSERT_EQ(rec->bytes.size(), 3u + 4 + 4 + 1 + 1 + 2 + 5 + 4 + 4 + 1 + 4 + 1);
    platform::ByteReader r(std::string_view(rec->bytes).substr(3));
    EXPECT_EQ(r.i32(), kGuarded);
    EXPECT_EQ(r.i32(), 0x0A0B0C0D);
    EXPECT_EQ(r.u8(), 0x11);
    EXPECT_EQ(r.u8(), 0x22);
    EXPECT_EQ(r.u16(), 1);                 // the class of "e120"
    EXPECT_EQ(r.bytes(5), std::string("\x04" "e120", 5));  // lower-cased
    const int32_t name = r.i32();
    const int32_t text = r.i32();
    EXPECT_EQ(r.u8(), 3);                  // status at lookup time
    EXPECT_EQ(r.bytes(4), std::string("\x40\0\0\0", 4));  // the alarm flag of the rules
    EXPECT_EQ(r.u8(), 7);                  // zone, low byte
    const fs::path stem = Soob("sk8_" + Today());
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(stem, name)), "Магазин \"Светлана\"");
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(stem, text)), "Тревога в зоне");
}

TEST_F(EventPathE2E, UnknownObjectsAndCodesGetTheirOwnRecords) {
    auto subscriber = ObjectSubscriber();
    auto driver = Driver();
    EXPECT_EQ(driver->Ask(0x03000006, Event04(9999, "E120"), 41), EmptyAnswer(0x03000007, 41));
    auto unknownObject = WaitRecord("sk8_" + Today(), 0x0F37);
    ASSERT_TRUE(unknownObject) << Server().Log();
    // No object changed: nothing for the subscriber.
    EXPECT_EQ(e2e::PollFor(*subscriber, 0x0220000C, 300), "");
    platform::ByteReader r(std::string_view(unknownObject->bytes).substr(3));
    EXPECT_EQ(r.i32(), 9999);
    EXPECT_EQ(r.i32(), 0x0A0B0C0D);
    EXPECT_EQ(r.bytes(5), std::string("\x04" "e120", 5));
    EXPECT_EQ(r.u16(), 7);
    EXPECT_EQ(driver->Ask(0x03000006, Event04(102, "X999"), 42), EmptyAnswer(0x03000007, 42));
    auto unknownCode = WaitRecord("sk8_" + Today(), 0x0E37);
    ASSERT_TRUE(unknownCode) << Server().Log();
    platform::ByteReader c(std::string_view(unknownCode->bytes).substr(3));
    EXPECT_EQ(c.i32(), 102);
}

TEST_F(EventPathE2E, APoliceClassEventRelaysToThePoliceCopyWithANumberedMessage) {
    auto driver = Driver();
    EXPECT_EQ(driver->Ask(0x03000006, Event04(kNotGuarded, "E130"), 43), EmptyAnswer(0x03000007, 43));
    auto message = WaitRecord("mvd_" + Today(), 0x9900);
    ASSERT_TRUE(message) << Server().Log();
    platform::ByteReader r(std::string_view(message->bytes).substr(3));
    const int64_t number = r.i64();
    EXPECT_GE(number, 0);
    r.skip(2);
    EXPECT_EQ(r.u8(), 1);  // a relay
    // The copy of object 103 (its n_abs 3, own number 1) is now status 2.
    EXPECT_TRUE(BaseEventually(Data(), "mvd", [](tables::TGFBaseS& t) {
        return ValueWhere(t, (int64_t{1} << 32) + 3, "status") == 2;
    }));
    EXPECT_TRUE(fs::exists(fs::path(Server().dir.path()) / "soob" / "n_abs.dam"));
    EXPECT_TRUE(fs::exists(fs::path(Server().dir.path()) / "soob" / "0.dam"));
}

TEST_F(EventPathE2E, AnSmsSenderGetsTheTextOfAnAlarm) {
    auto sms = std::make_unique<Client>(Server().clientPort);
    ASSERT_EQ(sms->Ask(0x02000001, Kind(30), 2).size(), 18u + 55u);
    auto driver = Driver();
    EXPECT_EQ(driver->Ask(0x03000006, Event04(kGuarded, "E120"), 44), EmptyAnswer(0x03000007, 44));
    std::string expected;
    platform::ByteWriter w(expected);
    w.u8(1).i32(1).lengthString("+70000000001").lengthString("demo");
    w.lengthString(platform::W("Магазин \"Светлана\"-Тревога-Тревога в зоне"));
    std::string found;
    for (int i = 0; i < 300 && found.empty(); ++i) {
        const std::string poll = sms->Ask(0x02000000, "", 100 + i);
        if (poll.size() > 19) found = poll.substr(19);
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(found.empty());
    auto h = protocol::MessageHeader::Decode(found);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->MsgCode, 0x0220008Cu);
    EXPECT_EQ(found.substr(18), expected);
}

TEST_F(EventPathE2E, CodedEventsDeviceMessagesDriverRecordsAndHeatReadings) {
    auto driver = Driver();
    // 0x0300000C: event 0x84 with its code as it came.
    std::string coded;
    platform::ByteWriter(coded).u8(3).shortString("R401", 4).i32(102).u8(0).zeros(8).u16(2);
    EXPECT_EQ(driver->Ask(0x0300000C, coded, 45), EmptyAnswer(0x0300000D, 45));
    ASSERT_TRUE(WaitRecord("sk8_" + Today(), 0x0500));
    // 0x03000036: a device message, archived as it came.
    std::string device(30, '\0');
    device[0] = 5;
    device[18] = 3;
    device[29] = 0x77;
    EXPECT_EQ(driver->Ask(0x03000036, device, 46), EmptyAnswer(0x03000037, 46));
    auto dev = WaitRecord("sk8_" + Today(), 0x0055);
    ASSERT_TRUE(dev);
    EXPECT_EQ(static_cast<uint8_t>(dev->bytes.back()), 0x77);
    // 0x03000013 and 0x03000015: the driver's own month and day records.
    const double when = platform::EncodeDate(2026, 5, 17) + platform::EncodeTime(9, 30, 0, 0);
    std::string rec(30, '\0');
    std::string t;
    platform::ByteWriter(t).f64(when);
    rec.replace(17, 8, t);
    rec[8] = 0x2A;
    EXPECT_EQ(driver->Ask(0x03000013, rec, 47), EmptyAnswer(0x03000014, 47));
    EXPECT_EQ(driver->Ask(0x03000015, rec, 48), EmptyAnswer(0x03000016, 48));
    ASSERT_TRUE(WaitRecord("st_202605", 0xA045));
    auto day = WaitRecord("sk8_20260517", 0x009D);
    ASSERT_TRUE(day);
    EXPECT_EQ(static_cast<uint8_t>(day->bytes[3]), 0x2A);
    // A heat reading "0006" of the demo meter: record 0x0101, temperatures.
    std::string heat(45, '\0');
    platform::ByteWriter hw(heat);
    heat.clear();
    hw.u8(0).u8(0).u8(0).shortString("0006", 4).i32(kHeatMeter).i32(0).u8(0).zeros(8).u8(0).u16(0).u8(1);
    hw.zeros(8).u16(400).u16(328).zeros(4);
    EXPECT_EQ(driver->Ask(0x03000000, heat, 49), EmptyAnswer(0x03000001, 49));
    ASSERT_TRUE(WaitRecord("sk8_" + Today(), 0x0101)) << Server().Log();
    float tna = 0, tvn = 0;
    EXPECT_TRUE(BaseEventually(Data(), "teplo", [&](tables::TGFBaseS& t) {
        t.First();
        tna = t.FieldByName("tna")->GetFloat();
        tvn = t.FieldByName("tvn")->GetFloat();
        return tna != 0;
    }));
    EXPECT_FLOAT_EQ(tna, 25.0f);  // raw 400 / 16
    EXPECT_FLOAT_EQ(tvn, 20.5f);  // raw 328 / 16
}

namespace {

constexpr int32_t kTracker = 7001;

// A 90-byte heat reading of the demo meter, kind and BCD date as given; the
// body bytes are numbered so that the archive shows each one in place.
std::string HeatReading(std::string_view kind, std::vector<uint8_t> bcd) {
    std::string r(90, '\0');
    for (size_t i = 25; i < 90; ++i) r[i] = static_cast<char>(0x30 + i);
    r[3] = static_cast<char>(kind.size());
    r.replace(4, 4, kind);
    std::string meter;
    platform::ByteWriter(meter).i32(kHeatMeter);
    r.replace(8, 4, meter);
    for (size_t i = 0; i < bcd.size(); ++i) r[26 + i] = static_cast<char>(bcd[i]);
    return r;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST_F(EventPathE2E, DayHeatReadingsLandInTheirTriosAndTheNewestInTeplo) {
    auto driver = Driver();
    Client desk(Server().clientPort);
    ASSERT_EQ(desk.Ask(0x02000002, e2e::Login(1, Server().Hash(e2e::kPassword)), 1).size(), 18u + 63u);
    std::string teplo;
    platform::ByteWriter(teplo).shortString("teplo", 8);
    ASSERT_EQ(desk.Ask(0x0220000A, teplo, 2).size(), 18u + 9u);
    std::string st31 = HeatReading("st31", {0x17, 0x05, 0x26, 0, 0x10, 0x20, 0x30});
    const uint8_t e[4] = {0x85, 0x48, 0x00, 0x00};  // 25.0 in the meter's form
    st31.replace(85, 4, std::string(reinterpret_cast<const char*>(e), 4));
    EXPECT_EQ(driver->Ask(0x03000002, st31, 60), EmptyAnswer(0x03000003, 60));
    std::string block;
    platform::ByteWriter(block).i32(kHeatMeter).bytes(st31.substr(25, 64));
    auto day = WaitRecord("st_20260517", 0xA001);
    ASSERT_TRUE(day) << Server().Log();
    EXPECT_TRUE(EndsWith(day->bytes, block));
    float energy = 0;
    EXPECT_TRUE(BaseEventually(Data(), "teplo", [&](tables::TGFBaseS& t) {
        t.First();
        energy = t.FieldByName("e")->GetFloat();
        return t.FieldByName("actual")->GetDateTime() ==
               platform::EncodeDate(2026, 5, 17) + platform::EncodeTime(10, 20, 30, 0);
    }));
    EXPECT_FLOAT_EQ(energy, 25.0f);
    EXPECT_NE(e2e::PollFor(desk, 0x0220000C), "") << "the teplo subscriber is told of the change";

    const std::string st51 = HeatReading("st51", {0x18, 0x05, 0x26, 0, 0x01, 0x00, 0x00});
    EXPECT_EQ(driver->Ask(0x0300000A, st51, 61), EmptyAnswer(0x0300000B, 61));
    block.clear();
    platform::ByteWriter(block).i32(kHeatMeter).bytes(st51.substr(25, 64));
    auto day51 = WaitRecord("st_20260518", 0xA051);
    ASSERT_TRUE(day51);
    EXPECT_TRUE(EndsWith(day51->bytes, block));
    EXPECT_TRUE(BaseEventually(Data(), "teplo", [&](tables::TGFBaseS& t) {
        t.First();
        return t.FieldByName("actual")->GetDateTime() == platform::EncodeDate(2026, 5, 18);  // hour 1 becomes 0
    }));
}

TEST_F(EventPathE2E, AGpsMoveIsArchivedAndAStillReportRightAfterLeavesTheFlagClear) {
    auto driver = Driver();
    const double fix = platform::Now();
    auto report = [&](uint8_t minute) {
        std::string r;
        platform::ByteWriter(r).i32(kTracker).f64(fix).u8(55).u8(minute).u8(0).u8(0).u8(37).u8(36).u8(0).u8(0)
            .u8(1).u8(12).u8(5);
        return r;
    };
    EXPECT_EQ(driver->Ask(0x03000011, report(45), 62), EmptyAnswer(0x03000012, 62));
    auto track = WaitRecord("gps_" + Today(), 0x1000);
    ASSERT_TRUE(track) << Server().Log();
    std::string block;
    platform::ByteWriter(block).i32(kTracker).u8(55).u8(45).u8(0).u8(0).u8(37).u8(36).u8(0).u8(0).u8(1).u8(12).u8(5);
    EXPECT_NE(track->bytes.find(block), std::string::npos);
    EXPECT_TRUE(BaseEventually(Data(), "gps", [&](tables::TGFBaseS& t) {
        t.First();
        return t.FieldByName("speed")->GetInteger() == 20;
    }));
    EXPECT_EQ(driver->Ask(0x03000011, report(45), 63), EmptyAnswer(0x03000012, 63));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(BaseEventually(Data(), "gps", [&](tables::TGFBaseS& t) {
        t.First();
        std::string x;
        t.FieldByName("lastx")->GetArrayByte(x);
        return t.FieldByName("status")->GetInteger() == 0 && x == std::string("\x25\x24\x00\x00", 4);
    }));
}
