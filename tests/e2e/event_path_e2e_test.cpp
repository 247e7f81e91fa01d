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

#include "desk_session.h"
#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tables/field_types.h"
#include "tables/gfbase.h"
#include "tables/record_container.h"
#include "tests/support/hex.h"

namespace {

using e2e::ArchiveRecord;
using e2e::BaseEventually;
using e2e::Client;
using e2e::FieldByteOfImage;
using e2e::PoolText;
using e2e::ReadTrio;
using e2e::RunningServer;
using e2e::ValueWhere;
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
constexpr int64_t kDemoOwnNumber = 2;  // the high half of the demo's own copies

// The 28-byte payload of 0x03000006 (sub-op 0x04).
std::string Event04(int32_t object, std::string_view code, uint16_t zone = 7) {
    std::string p;
    platform::ByteWriter w(p);
    w.u8(0).u8(0x11).u8(0x22).shortString(code, 4).i32(object).i32(0x0A0B0C0D).u8(0).zeros(8).u8(0).u16(zone);
    return p;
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
        return WaitRecordWhere(stem, type, [skip](const ArchiveRecord&, size_t k) { return k == skip; });
    }
    // Likewise, the first record of that type for which match(record, its
    // place among the records of that type) holds.
    static std::optional<ArchiveRecord> WaitRecordWhere(
        const std::string& stem, uint16_t type, const std::function<bool(const ArchiveRecord&, size_t)>& match) {
        for (int i = 0; i < 1500; ++i) {
            size_t seen = 0;
            for (const ArchiveRecord& r : ReadTrio(Soob(stem)))
                if (r.type == type && match(r, seen++)) return r;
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
    // The copy of object 103 (its n_abs 3, own number 2) is now status 2.
    EXPECT_TRUE(BaseEventually(Data(), "mvd", [](tables::TGFBaseS& t) {
        return ValueWhere(t, (kDemoOwnNumber << 32) + 3, "status") == 2;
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

namespace {

constexpr int32_t kRadioSystem = 30517;  // device 1 of its repeater 1 guards object 101

// The 36-byte payload of 0x0300003C: event number 1 with digits 0x0A and 1
// (code "1A1", the demo's radio alarm) for the flagged devices of repeater 1.
std::string RadioEvent(uint8_t deviceFlags, const std::string& radioBytes) {
    std::string p;
    platform::ByteWriter(p).i32(kRadioSystem).u8(0x0A).u8(0x01).u8(1).u8(deviceFlags).u8(0).u8(1).u8(2).zeros(17)
        .bytes(radioBytes);
    return p;
}

}  // namespace

TEST_F(EventPathE2E, ARadioEventReachesTheObjectThroughStrelecAndAnUnknownDeviceIsArchivedAsSuch) {
    auto driver = Driver();
    const std::string radioBytes("RADIO-01", 8);
    EXPECT_EQ(driver->Ask(0x0300003C, RadioEvent(0x01, radioBytes), 64), EmptyAnswer(0x0300003D, 64));
    // Record 0x0500 of object 101, ending in the radio bytes and number.
    const std::string tail = radioBytes + e2e::Raw<int32_t>(kRadioSystem);
    auto found = WaitRecordWhere("sk8_" + Today(), 0x0500, [&](const ArchiveRecord& r, size_t) {
        return EndsWith(r.bytes, tail);
    });
    ASSERT_TRUE(found) << Server().Log();
    platform::ByteReader r(std::string_view(found->bytes).substr(3));
    EXPECT_EQ(r.i32(), kGuarded);
    EXPECT_EQ(r.u16(), 1);  // the class of "1A1"
    r.skip(1 + 4);
    EXPECT_EQ(r.u8(), 2);   // zone
    EXPECT_EQ(r.bytes(5), std::string("\x03" "1A1\0", 5));
    r.skip(4);
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(Soob("sk8_" + Today()), r.i32())), "Тревога по радиоканалу");

    // Device 2 has no "strelec" record: 0x05FF with the radio-system number.
    const std::string other("RADIO-02", 8);
    EXPECT_EQ(driver->Ask(0x0300003C, RadioEvent(0x02, other), 65), EmptyAnswer(0x0300003D, 65));
    auto unmatched = WaitRecord("sk8_" + Today(), 0x05FF);
    ASSERT_TRUE(unmatched) << Server().Log();
    platform::ByteReader u(std::string_view(unmatched->bytes).substr(3));
    EXPECT_EQ(u.i32(), kRadioSystem);
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(Soob("sk8_" + Today()), u.i32())), "Объект не найден");
    EXPECT_EQ(u.bytes(8), other);
}

namespace {

// The demo folder with a data set relative to the real time, for the state
// sweeps: a fire-service copy of object 101 passed on an hour ago, object
// 201 not guarded while its weekly schedule books every quarter of every
// day, and object 202 in service mode until tomorrow (the test moves the
// end into the past once its subscriber listens).
constexpr int32_t kScheduled = 201;
constexpr int32_t kInService = 202;
constexpr int32_t kInServiceNAbs = 5;  // after the demo's three objects and 201
constexpr char kServiceText[] = "Ремонт@#Замена датчика";

void AddSweepData(const std::string& dir) {
    const double now = platform::Now();
    auto mes = std::make_unique<tables::TGFBaseS>();
    e2e::OpenBase(*mes, dir + "data/", "mes");
    mes->Append();
    mes->FieldByName("abs_abs")->SetInt64((kDemoOwnNumber << 32) + 1);  // object 101
    mes->FieldByName("status")->SetInteger(2);
    mes->FieldByName("name")->SetString(platform::W("Магазин \"Светлана\""));
    mes->FieldByName("date_p")->SetDateTime(now - 1.0 / 24);
    EXPECT_EQ(mes->Post(), 1);

    auto object = std::make_unique<tables::TGFBaseS>();
    e2e::OpenBase(*object, dir + "data/", "object");
    auto add = [&](int32_t number, const char* name, int status, std::string sost, std::string stat,
                   const std::function<void(tables::TGFBaseS&)>& more) {
        object->Append();
        object->FieldByName("number")->SetInteger(number);
        object->FieldByName("name")->SetString(platform::W(name));
        object->FieldByName("status")->SetInteger(status);
        object->FieldByName("typeo")->SetInteger(1);
        object->FieldByName("sost")->SetArrayByte(sost);
        object->FieldByName("stat")->SetArrayByte(stat);
        object->FieldByName("ktime")->SetArrayByte(std::string(3, '\0'));
        more(*object);
        return object->Post();
    };
    add(kScheduled, "Склад №2", 4, std::string(4, '\0'), std::string("\x20\0\0\0\0\0\0\0", 8),
        [](tables::TGFBaseS& t) {
            for (const char* day : {"po", "vt", "sr", "ch", "pa", "su", "vo"})
                t.FieldByName(day)->SetArrayByte(std::string(12, '\xFF'));
        });
    EXPECT_EQ(add(kInService, "Гараж", 3, std::string("\x20\0\0\x44", 4), std::string(8, '\0'),
                  [&](tables::TGFBaseS& t) {
                      t.FieldByName("bobsl")->SetDateTime(now + 1);
                      t.FieldByName("obsls")->SetString(platform::W(kServiceText));
                  }),
              kInServiceNAbs);
}

class StateSweepsE2E : public EventPathE2E {
protected:
    static void SetUpTestSuite() {
        e2e::ServerStart start;
        start.prepare = AddSweepData;
        server_ = new RunningServer(start);
    }
};

}  // namespace

TEST_F(StateSweepsE2E, AFireCopyLeftUnansweredForAnHourIsConfirmedWithItsNumberedMessage) {
    auto message = WaitRecord("mes_" + Today(), 0x9900);
    ASSERT_TRUE(message) << Server().Log();
    // Time, number, the two time shifts, kind, abs_abs, then the texts as
    // pool offsets: name, card's organisation, text, city.
    platform::ByteReader r(std::string_view(message->bytes).substr(3));
    EXPECT_GE(r.i64(), 0);
    r.skip(2);
    EXPECT_EQ(r.u8(), 2);  // a confirmation
    EXPECT_EQ(r.i64(), (kDemoOwnNumber << 32) + 1);
    const int32_t name = r.i32();
    r.skip(4);
    const int32_t text = r.i32();
    const fs::path stem = Soob("mes_" + Today());
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(stem, name)), "Магазин \"Светлана\"");
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(stem, text)), "Автоматическое подтверждение факта пожара");
    EXPECT_TRUE(BaseEventually(Data(), "mes", [](tables::TGFBaseS& t) {
        return ValueWhere(t, (kDemoOwnNumber << 32) + 1, "status") == 3;
    })) << Server().Log();
    // Object 101 is marked as confirmed by the fire desk: "sost" byte 2 bit 0x20.
    EXPECT_TRUE(BaseEventually(Data(), "object", [](tables::TGFBaseS& t) {
        t.First();
        std::string sost;
        t.FieldByName("sost")->GetArrayByte(sost);
        return sost.size() == 4 && static_cast<uint8_t>(sost[2]) == 0x20;
    }));
}

TEST_F(StateSweepsE2E, AnObjectLeftUnguardedInABookedQuarterHourGoesIntoAlarm) {
    auto rec = WaitRecord("sk8_" + Today(), 0x001A);
    ASSERT_TRUE(rec) << Server().Log();
    platform::ByteReader r(std::string_view(rec->bytes).substr(3));
    EXPECT_EQ(r.u8(), 1);  // typeo
    EXPECT_EQ(r.i32(), kScheduled);
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(Soob("sk8_" + Today()), r.i32())), "Склад №2");
    EXPECT_TRUE(BaseEventually(Data(), "object", [](tables::TGFBaseS& t) {
        return ValueWhere(t, kScheduled, "status") == 1 && ValueWhere(t, kScheduled, "statusp") == 4;
    }));
}

TEST_F(StateSweepsE2E, AServiceModeWhoseEndHasPassedIsLeftAndTheSubscriberTold) {
    auto watcher = ObjectSubscriber();
    Client desk(Server().clientPort);
    ASSERT_EQ(desk.Ask(0x02000002, e2e::Login(1, Server().Hash(e2e::kPassword)), 1).size(), 18u + 63u);
    const std::string yesterday = e2e::Raw<double>(platform::Now() - 1);
    const std::string edit = e2e::Str("object", 8) + e2e::Raw<int32_t>(kInServiceNAbs) + e2e::Item("bobsl", yesterday);
    ASSERT_EQ(desk.Ask(0x02200008, edit, 3).size(), 18u + 14u) << Server().Log();
    // The sweep's report: the record's place and count, "sost" alone, bit
    // 0x20 of byte 0 cleared.
    const std::string expected = e2e::Str("object", 8) + e2e::Raw<int32_t>(kInServiceNAbs - 1) +
                                 e2e::Raw<int32_t>(kInServiceNAbs) + e2e::Item("sost", std::string("\0\0\0\x44", 4));
    std::string found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::vector<std::string> seen;
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
        // Every change of a poll counts: the edit's own and the sweep's may
        // come together.
        for (const std::string& m : e2e::PollForAll(*watcher, 0x0220000C, 1000, 300)) {
            if (m.size() > 18 && m.substr(18) == expected) found = m;
            else seen.push_back(m);
        }
    }
    std::string shown;
    for (const std::string& m : seen) shown += "\n" + testsupport::Hex(m.substr(18));
    ASSERT_FALSE(found.empty()) << "changes seen:" << shown << "\n" << Server().Log();
    auto rec = WaitRecord("sk8_" + Today(), 0xF005);
    ASSERT_TRUE(rec) << Server().Log();
    platform::ByteReader r(std::string_view(rec->bytes).substr(3));
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.i32(), kInService);
    const fs::path stem = Soob("sk8_" + Today());
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(stem, r.i32())), "Гараж");
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(stem, r.i32())), "Ремонт");
    EXPECT_EQ(platform::Cp1251ToUtf8(PoolText(stem, r.i32())), "Замена датчика");
}

namespace {

// Object 102 is on a radio system of the short command form.
constexpr int32_t kShortFormSystem = 980001;

void AddShortFormDevice(const std::string& dir) {
    tables::TGFBaseS strelec;
    e2e::OpenBase(strelec, dir + "data/", "strelec");
    strelec.Append();
    strelec.FieldByName("numrr")->SetInteger(7);
    strelec.FieldByName("numdu")->SetInteger(2);
    strelec.FieldByName("numsys")->SetInteger(kShortFormSystem);
    strelec.FieldByName("number")->SetInteger(102);
    EXPECT_GT(strelec.Post(), 0);
}

// A workstation's "Strelec_Arm" for an object ("number" an integer, as the
// radio commands read it).
std::string ArmCommand(int32_t object) {
    TGFDataS d;
    const int32_t g = d.AddGroup("main");
    d.AddParam(g, "command", FieldTypeCode(FieldType::VarString), 0);
    d.AddParam(g, "number", FieldTypeCode(FieldType::Integer), 0);
    d.SetString(g, 1, -1, "Strelec_Arm");
    d.SetInteger(g, 2, 0, object);
    return d.SaveToBytes();
}

// Every message of that code the client's polls bring: once the first has
// come (within boundMs), those of a further 300 ms too.
std::vector<std::string> Collect(Client& c, uint32_t code, int boundMs) {
    std::vector<std::string> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (all.empty() && std::chrono::steady_clock::now() < deadline) all = e2e::PollForAll(c, code, 1000, 300);
    for (std::string& m : e2e::PollForAll(c, code, 1000, 300)) all.push_back(std::move(m));
    return all;
}

class RadioCommandsE2E : public EventPathE2E {
protected:
    static void SetUpTestSuite() {
        e2e::ServerStart start;
        start.prepare = AddShortFormDevice;
        server_ = new RunningServer(start);
    }
    // A radio-system driver of that kind (from loopback, a trusted
    // address) that told its number (kind 43) or device number (kind 3).
    std::unique_ptr<Client> RadioDriver(uint16_t kind) {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_EQ(c->Ask(0x02000001, Kind(kind), 1).size(), 18u + 55u);
        std::string number;
        if (kind == 43) platform::ByteWriter(number).i32(kShortFormSystem);
        else platform::ByteWriter(number).u8(static_cast<uint8_t>(kRadioSystem / 10000));
        EXPECT_NE(c->Ask(kind == 43 ? 0x0220008D : 0x02200065, number, 2), "");
        return c;
    }
};

}  // namespace

TEST_F(RadioCommandsE2E, ArmingFromALoggedInWorkstationReachesTheObjectsRadioSystemDriver) {
    auto shortForm = RadioDriver(43);
    auto longForm = RadioDriver(3);

    // Registered only: refused like an unknown code, nothing is sent.
    Client registered(Server().clientPort);
    ASSERT_EQ(registered.Ask(0x02000001, Kind(1), 1).size(), 18u + 55u);
    auto refused = protocol::MessageHeader::Decode(registered.Ask(0x02200099, ArmCommand(kGuarded), 2));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->MsgCode, 0x02200066u);

    Client desk(Server().clientPort);
    ASSERT_EQ(desk.Ask(0x02000002, e2e::Login(1, Server().Hash(e2e::kPassword)), 1).size(), 18u + 63u);
    auto ok = protocol::MessageHeader::Decode(desk.Ask(0x02200099, ArmCommand(kGuarded), 3));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->MsgCode, 0x02200099u);
    // Object 101: system 30517, repeater 1, device 1, the 22-byte form
    // without its first four bytes; the refused command sent nothing.
    const auto toDevice = Collect(*longForm, 0x0220009F, 10000);
    ASSERT_EQ(toDevice.size(), 1u) << Server().Log();
    EXPECT_EQ(toDevice[0].substr(18), e2e::Raw<int32_t>(kRadioSystem) + std::string("\x01\x03\x01\x00\x01", 5) +
                                          std::string(9, '\0'));

    ASSERT_NE(desk.Ask(0x02200099, ArmCommand(102), 4), "");
    const auto toSystem = Collect(*shortForm, 0x0220009E, 10000);
    ASSERT_EQ(toSystem.size(), 1u) << Server().Log();
    EXPECT_EQ(toSystem[0].substr(18), std::string("\x07\x02\x03", 3));  // repeater, device, command
    EXPECT_TRUE(e2e::PollForAll(*longForm, 0x0220009F, 1000, 300).empty());
}
