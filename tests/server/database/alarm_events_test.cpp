// The alarm-event processor: which record each event gets, the payload
// layouts, redirects, the sub-op rules, receivers, device messages, heat
// meters, the link relays, SMS texts and full rings.
#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "server/database/events/alarm_event.h"
#include "tests/server/database/event_fixture.h"

using server::testing::EventFixture;

namespace {

// Sends alarm and device events to the database server run by the fixture and checks the results:
// archive records, table fields, ring packets and log lines. A test sets the setup text and the
// clock where it needs them, calls Start, adds its rows, then raises events with Alarm or Event
// and reads back with Records, Status or B. State carries over between the events of one test, so
// their order matters. Text takes offsets counted from behind the packet's first two bytes, which
// is why raw substr calls on the same packets add 2.
struct AlarmTest : EventFixture {
    void SetUp() override { EventFixture::SetUp(); }
    // Reads a string stored as a length byte followed by its characters: for offset 46 the length
    // is at packet byte 48 and the text starts at 49. The cast keeps lengths from 128 to 255 from
    // turning negative where char is signed.
    std::string Text(const std::string& packet, size_t recordOffset) {
        const size_t n = static_cast<uint8_t>(packet[2 + recordOffset]);
        return packet.substr(3 + recordOffset, n);
    }
};

// A payload of the "object, aux2, code" sub-ops (0x68, 0xC9, 0xE0, 0xE2).
std::string ShortPayload(int32_t object, std::string_view code) {
    std::string p;
    platform::ByteWriter(p).i32(object).u8(9).shortString(code, 4).zeros(10);
    return p;
}

}  // namespace

TEST_F(AlarmTest, EachSubOpGetsItsRecordByTheOutcomeOfItsLookups) {
    Start();
    AddObject(500, 4);
    struct Case {
        uint8_t subOp;
        int32_t object;  // 500 found, 999 unknown
        const char* code;
        uint16_t type;   // 0: no record
    };
    // The high byte of the type tells a failed lookup: 0x0F for an unknown object, 0x0E for a
    // known object with an unknown code. Sub-op 0x04 thus gives 0x0104, 0x0F37 or 0x0E37, while
    // 0xC9 gives 0x0401, 0x0F01 or 0x0E01.
    const Case cases[] = {
        {0x04, 500, "E120", 0x0104}, {0x04, 999, "E120", 0x0F37}, {0x04, 500, "zzzz", 0x0E37},
        {0x90, 500, "E120", 0x0104}, {0xB9, 500, "E120", 0x0184}, {0xB8, 500, "E120", 0x0184},
        {0x03, 500, "E120", 0x0103}, {0x17, 500, "E120", 0x0123}, {0x01, 500, "E120", 0},
        {0x01, 999, "E120", 0x0F37}, {0x20, 500, "", 0x0132},     {0xC9, 500, "e120", 0x0401},
        {0xC9, 999, "e120", 0x0F01}, {0xC9, 500, "zz", 0x0E01},   {0xE2, 500, "e120", 0x0426},
        {0xE0, 999, "e120", 0x0F04}, {0xE0, 500, "zz", 0x0E04},   {0x6D, 500, "E120", 0x0109},
        {0x6D, 999, "E120", 0x0F09}, {0xFE, 999, "E120", 0x0FFE}, {0x13, 999, "E120", 0x0FFE},
        {0x13, 500, "zz", 0x0E37},   {0x1F, 999, "E120", 0x0F31}, {0x1F, 500, "zz", 0x0E31},
        {0xFF, 500, "E120", 0x01FF}, {0x55, 500, "E120", 0},      // no layout: dropped
    };
    for (const Case& k : cases) {
        const size_t before = core.Archive().size();
        std::string payload;
        platform::ByteWriter w(payload);
        // The object number does not sit at one place: it comes first for 0x20 and 0x13, but after
        // one byte for 0xFF. A sub-op added to the table needs its layout here, or it is sent in
        // the 0x04 layout.
        switch (k.subOp) {
        case 0x20: w.i32(k.object).u8(1).u8(2); break;
        case 0xC9: case 0xE0: case 0xE2: payload = ShortPayload(k.object, k.code); break;
        case 0x6D: w.i32(k.object).i32(0).u8(0).shortString(k.code, 4); break;
        case 0xFE: case 0x1F: w.i32(k.object).shortString(k.code, 4); break;
        case 0x13: w.i32(k.object).zeros(6).shortString(k.code, 4); break;
        case 0xFF: w.u8(0).i32(k.object).shortString(k.code, 4); break;
        default: payload = Payload04(k.object, k.code);
        }
        Alarm(k.subOp, payload);
        const auto all = core.Archive();
        const std::string where = "sub-op " + std::to_string(k.subOp) + " " + k.code;
        if (k.type == 0) {
            EXPECT_EQ(all.size(), before) << where;
            continue;
        }
        ASSERT_EQ(all.size(), before + 1) << where;
        EXPECT_EQ(At<uint16_t>(all.back().bytes, 40), k.type) << where;
        EXPECT_EQ(all.back().kind, 5) << where;
    }
}

TEST_F(AlarmTest, ShortPayloadsReadAsZeroPaddedAndLongCodeLengthsAsFour) {
    Start();
    AddObject(500, 4);
    // Sub-op 0x04 cut after the object number: address and zone read 0.
    std::string payload = Payload04(500, "E120", 99).substr(0, 12);
    payload[3] = 9;  // a code length byte above 4
    Alarm(0x04, payload);
    const auto rec = Records(0x0104);
    ASSERT_EQ(rec.size(), 1u);
    // The code is stored in lower case with length 4. The literal is split because e, 1, 2 and 0
    // are hex digits and would otherwise be read as part of the \x04 escape.
    EXPECT_EQ(rec[0].substr(2 + 54, 5), std::string("\x04" "e120", 5));
    EXPECT_EQ(At<int32_t>(rec[0], 46), 0);
    EXPECT_EQ(At<uint8_t>(rec[0], 576), 0);
}

TEST_F(AlarmTest, OverridesRedirectOncePerObjectAndChangeTexts) {
    Start();
    const int32_t a = AddObject(600, 4);
    const int32_t b = AddObject(601, 4);
    for (auto [owner, target, text] : {std::tuple{a, 601, "to 601"}, std::tuple{b, 600, "back to 600"}})
        Add("shuser", [&](tables::TGFBaseS& t) {
            t.FieldByName("code")->SetString("E120");
            t.FieldByName("n_obj")->SetInteger(owner);
            t.FieldByName("desc")->SetString(text);
            t.FieldByName("clas")->SetInteger(255);
            t.FieldByName("newobj")->SetInteger(target);
        });
    Alarm(0x04, Payload04(600, "e120"));
    const auto rec = Records(0x0104);
    ASSERT_EQ(rec.size(), 1u);
    // 600 redirects to 601, whose redirect back to 600 ends the chain.
    EXPECT_EQ(At<int32_t>(rec[0], 42), 601);
    // The text comes from the override of 601, the last one reached, although its redirect is not
    // followed. The status change lands on 601 and leaves 600 at 4.
    EXPECT_EQ(Text(rec[0], 315), "back to 600");
    EXPECT_EQ(Status(601), 1);
    EXPECT_EQ(Status(600), 4);
}

TEST_F(AlarmTest, ShiftedCodesOfSubOp68AndTheirObjectBySecondNumber) {
    Start();
    Add("object", [](tables::TGFBaseS& t) {
        t.FieldByName("number")->SetInteger(700);
        t.FieldByName("nduble")->SetInteger(70);
        t.FieldByName("nsh")->SetInteger(server::testing::kTemplate);
    });
    // The code is read as hex, 0x80 is added and the low byte is written back without leading
    // zeros: 10 gives 90, FF gives 17F and so 7F, 8A gives 10A and so A. Text that is not hex ends
    // as 0, not as 80.
    const std::pair<const char*, const char*> cases[] = {{"10", "90"}, {"80", "0"}, {"FF", "7F"}, {"8A", "A"}, {"xy", "0"}};
    for (const auto& [sent, archived] : cases) {
        Alarm(0x68, ShortPayload(70, sent));
        const auto rec = Records(0x0E04);
        ASSERT_FALSE(rec.empty()) << sent;
        EXPECT_EQ(At<int32_t>(rec.back(), 42), 700) << sent;
        EXPECT_EQ(Text(rec.back(), 46), archived) << sent;
    }
}

TEST_F(AlarmTest, UnknownReceiversAreAddedOnceAndTheirEventsDropped) {
    Start();
    std::string payload;
    platform::ByteWriter(payload).i32(0x5151).u8(3).u8(0).shortString("e120", 4).zeros(8);
    // The first event adds the receiver; the second finds it and adds no further row. The number
    // in that row stays 0, and neither event is archived.
    Alarm(0xE1, payload);
    Alarm(0xE1, payload);
    tables::TGFBaseS& rd = B("rs200rd");
    ASSERT_EQ(rd.TotalCount, 1);
    rd.SetRecordIndex(1);
    EXPECT_EQ(rd.FieldByName("numrd")->GetInteger(), 0x5151);
    EXPECT_EQ(rd.FieldByName("number")->GetInteger(), 0);
    EXPECT_TRUE(core.Archive().empty());

    // Without the base: the receiver number times 10,000.
    db.reset();
    // The argument names a base to start without. The 3 in the payload then gives object 3 *
    // 10,000 = 30000, which is unknown, hence type 0x0F37.
    Start({"rs200rd"});
    Alarm(0xE1, payload);
    const auto rec = Records(0x0F37);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(At<int32_t>(rec[0], 42), 30000);
}

TEST_F(AlarmTest, DeviceMessagesAreArchivedAndSubTypeTenSetsTheDeviceBits) {
    Start();
    Add("object", [](tables::TGFBaseS& t) {
        t.FieldByName("number")->SetInteger(800);
        t.FieldByName("name")->SetString("Device");
        t.FieldByName("typeu")->SetInteger(37);
        t.FieldByName("adr")->SetInteger((2 << 24) + 0x1234);
        t.FieldByName("sost")->SetArrayByte(std::string(6, '\0'));
    });
    auto message = [](uint8_t subType, uint8_t selector) {
        std::string p(30, '\0');
        platform::ByteWriter w(p);
        p.clear();
        // Thirty bytes: 1 + 4 + 4 + 9 puts the sub-type at 18, the constant 2 at 19 and the
        // selector at 20.
        w.u8(37).i32(800).i32(0x1234).zeros(9).u8(subType).u8(2).u8(selector).zeros(9);
        return p;
    };
    // Each step starts from the bits the one before left. Selector 1 sets 0x08, selector 2
    // replaces it with 0x10, sub-type 3 leaves that alone, and selector 0 under sub-type 10 clears
    // it.
    const struct {
        uint8_t subType, selector, want3;
    } steps[] = {{10, 1, 0x08}, {10, 2, 0x10}, {3, 1, 0x10}, {10, 0, 0x00}};
    for (const auto& s : steps) {
        Event(0x8A, message(s.subType, s.selector));
        EXPECT_EQ(static_cast<uint8_t>(Sost(800)[3]), s.want3) << int(s.selector);
    }
    const auto rec = Records(0x0055);
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(Text(rec[0], 51), "Device");
    EXPECT_EQ(At<uint8_t>(rec[0], 307), 10);
    EXPECT_EQ(rec[0].substr(2 + 308, 3), std::string("\x02\x01\x00", 3));  // payload 19, 20, 21
}

TEST_F(AlarmTest, HeatReadingsStoreTheTemperaturesOnlyForCode0006) {
    Start();
    Add("teplo", [](tables::TGFBaseS& t) {
        t.FieldByName("number")->SetInteger(5001);
        t.FieldByName("name")->SetString("Boiler");
    });
    auto reading = [](const char* code, uint16_t tna, uint16_t tvn) {
        std::string p;
        platform::ByteWriter w(p);
        // This part is 29 bytes long; the 16-byte heat block follows, with tna at its offset 8 and
        // tvn at 10.
        w.u8(0).u8(0).u8(0).shortString(code, 4).i32(5001).i32(0).u8(0).zeros(8).u8(0).u16(0).u8(1);
        w.zeros(8).u16(tna).u16(tvn).zeros(4);
        return p;
    };
    Alarm(0x01, reading("0001", 160, 160));
    // The temperatures travel in sixteenths: 400 / 16 = 25.0 and 328 / 16 = 20.5. The archive
    // record keeps the raw 400.
    Alarm(0x01, reading("0006", 400, 328));
    EXPECT_EQ(RecordTypes(), (std::vector<uint16_t>{0x0100, 0x0101}));
    tables::TGFBaseS& t = B("teplo");
    t.SetRecordIndex(1);
    EXPECT_FLOAT_EQ(t.FieldByName("tna")->GetFloat(), 25.0f);
    EXPECT_FLOAT_EQ(t.FieldByName("tvn")->GetFloat(), 20.5f);
    const auto rec = Records(0x0101);
    EXPECT_EQ(Text(rec[0], 60), "Boiler");
    EXPECT_EQ(At<uint16_t>(rec[0], 572 + 8), 400);  // the heat block
}

TEST_F(AlarmTest, TheLinkRelaysEditNewCopiesAndNumberTheirMessages) {
    // Set before Start, like the clock below. The 3 is the number of hours taken off for the
    // archive name: 01:30 on 9 March becomes 22:30 on 8 March.
    setupMain = "ChPo=3\r\n";
    now = platform::EncodeDate(2026, 3, 9) + platform::EncodeTime(1, 30, 0, 0);
    Start();
    core.SetOrganisation("Agency", "Town");
    std::string stat(8, '\0');
    stat[3] = 0x30;  // both links
    const int32_t fire = AddObject(900, 4, std::string(6, '\0'), stat);
    const int32_t police = AddObject(901, 4, std::string(6, '\0'), stat);
    for (auto [base, owner, status] : {std::tuple{"mes", fire, 2}, std::tuple{"mvd", police, 1}})
        Add(base, [&](tables::TGFBaseS& t) {
            // The key packs 1 into the high 32 bits and the owner into the low ones; int64_t is
            // needed because shifting a 32-bit int by 32 is undefined.
            t.FieldByName("abs_abs")->SetInt64((int64_t{1} << 32) + owner);
            t.FieldByName("status")->SetInteger(status);
            t.FieldByName("name")->SetString(std::string("copy ") + base);
        });
    // Three alarms give two messages: the fire relay still sends with its copy at status 2, while
    // the police relay sends on the change from 1 to 2 and then stays silent.
    Alarm(0x04, Payload04(900, "e110"));  // fire class: the copy is already status 2
    Alarm(0x04, Payload04(901, "e130"));  // police class: status 1 becomes 2
    Alarm(0x04, Payload04(901, "e130"));  // now 2: the police relay does nothing
    const auto messages = Records(0x9900);
    ASSERT_EQ(messages.size(), 2u);
    // 01:30 minus three hours: the previous day's archives.
    EXPECT_EQ(Text(messages[0], 0), "mes_20260308");
    EXPECT_EQ(Text(messages[1], 0), "mvd_20260308");
    EXPECT_EQ(At<uint8_t>(messages[0], 52), 1);
    EXPECT_EQ(At<int64_t>(messages[1], 53), (int64_t{1} << 32) + police);
    EXPECT_EQ(Text(messages[1], 61), "copy mvd");
    EXPECT_EQ(Text(messages[1], 317), "Agency");
    EXPECT_EQ(Text(messages[1], 573), "police");
    EXPECT_EQ(Text(messages[1], 829), "Town");
    tables::TGFBaseS& mvd = B("mvd");
    mvd.SetRecordIndex(1);
    EXPECT_EQ(mvd.FieldByName("status")->GetInteger(), 2);
    // The field holds the unshifted clock, unlike the archive name. Times are days in a double, so
    // the tolerance is about 0.09 milliseconds.
    EXPECT_NEAR(mvd.FieldByName("date_p")->GetDateTime(), now, 1e-9);
    tables::TGFBaseS& mes = B("mes");
    mes.SetRecordIndex(1);
    EXPECT_EQ(mes.FieldByName("status")->GetInteger(), 2);
}

TEST_F(AlarmTest, SmsTextsByClassBitsFlagsAndPrefix) {
    // With this setting the text starts with the object number's last four digits: 1234567 gives
    // 4567, and -5 is short enough to stay whole.
    setupMain = "TypeSmsSend=2\r\n";
    Start();
    const int32_t o1 = AddObject(1234567, 4);
    const int32_t o2 = AddObject(-5, 4);
    const int32_t o3 = AddObject(77, 4, std::string("\x04\0\0\0\0\0", 6));  // 0x04 in sost
    Add("smstype", [](tables::TGFBaseS& t) {
        // Bits count from 0: 0x02 selects class 1, and class 2 would need 0x04.
        t.FieldByName("classes")->SetArrayByte(std::string("\x02\0\0\0", 4));  // class 1
        t.FieldByName("flags")->SetInteger(2);
    });
    const int32_t tel = Add("smstel", [](tables::TGFBaseS& t) {
        t.FieldByName("tel")->SetString("+7123");
        t.FieldByName("oper")->SetString("op");
    });
    for (int32_t obj : {o1, o2, o3})
        Add("smsobj", [&](tables::TGFBaseS& t) {
            t.FieldByName("n_obj")->SetInteger(obj);
            t.FieldByName("people")->SetInteger(tel);
            t.FieldByName("typesms")->SetInteger(1);
            t.FieldByName("typed")->SetInteger(6);
            t.FieldByName("shn")->SetInteger(0x01020304);
        });
    Alarm(0x04, Payload04(1234567, "E120"));
    Alarm(0x04, Payload04(-5, "E120"));
    Alarm(0x04, Payload04(77, "E120"));        // flag 2 with sost 0x04: no SMS
    Alarm(0x04, Payload04(1234567, "e380"));   // class 2: no SMS
    std::vector<std::string> sms;
    for (const auto& p : core.Ring())
        if (p.bytes.size() > 2 && p.bytes[0] == 0x15) sms.push_back(p.bytes);
    ASSERT_EQ(sms.size(), 2u);
    std::string want;
    platform::ByteWriter(want).u8(0x15).u8(0x03).u8(6).i32(0x01020304).lengthString("+7123").lengthString("op").lengthString(
        "4567-Alarm-alarm");
    EXPECT_EQ(sms[0], want);
    EXPECT_NE(sms[1].find("-5-Alarm-alarm"), std::string::npos);

    // A failure while composing is logged; the archive record is written.
    core.mainThrows = true;
    const size_t records = Records(0x0104).size();
    Alarm(0x04, Payload04(1234567, "E120"));
    EXPECT_EQ(Records(0x0104).size(), records + 1);
    EXPECT_NE(Log().find("SMS texts of object 1234567 not composed"), std::string::npos);
}

TEST_F(AlarmTest, AFullArchiveRingIsWaitedForThenTheRecordIsDroppedWithALogLine) {
    Start();
    AddObject(500, 3);
    core.archiveFull = true;
    // The call returns although the ring stays full: waiting ends by giving the record up, but the
    // object has still gone from status 3 to 8.
    Alarm(0x04, Payload04(500, "E120"));
    EXPECT_TRUE(core.Archive().empty());
    EXPECT_NE(Log().find("Ring full, dropped: Error $9008_3"), std::string::npos) << Log();
    // The object's change stands.
    EXPECT_EQ(Status(500), 8);
    core.archiveFull = false;
    Alarm(0x04, Payload04(500, "r401"));
    // One record, from the second alarm: the dropped one is not written later.
    EXPECT_EQ(Records(0x0104).size(), 1u);
}

TEST_F(AlarmTest, CodedEventsUseTheirCodeAsItCame) {
    Start();
    AddObject(500, 4);
    auto coded = [](int32_t object, const char* code) {
        std::string p;
        platform::ByteWriter(p).u8(3).shortString(code, 4).i32(object).u8(0).zeros(8).u16(0x0102);
        return p;
    };
    Event(0x84, coded(999, "E120"));
    Event(0x84, coded(500, "QQ"));
    Event(0x84, coded(500, "r401"));
    EXPECT_EQ(RecordTypes(), (std::vector<uint16_t>{0x0F05, 0x0E05, 0x0500}));
    const auto rec = Records(0x0500);
    EXPECT_EQ(At<uint16_t>(rec[0], 46), 5);  // class of r401
    // The record keeps the 4 from before the event, though the event then sets the object to 3.
    EXPECT_EQ(At<uint8_t>(rec[0], 48), 4);   // status at lookup time
    EXPECT_EQ(rec[0].substr(2 + 49, 4), std::string(4, '\0'));
    EXPECT_EQ(At<uint8_t>(rec[0], 53), 0x02);
    EXPECT_EQ(Text(rec[0], 54), "r401");
    EXPECT_EQ(Status(500), 3);
}

TEST_F(AlarmTest, SubscribersOfObjectGetEveryChangeOfTheRules) {
    Start();
    AddObject(500, 3);
    std::string subscribe;
    platform::ByteWriter(subscribe).u8(0xF2).u8(0x02).shortString("object", 8).i32(42);
    const int64_t slot = db->PostRequest(subscribe);
    db->RunPass();
    std::string answer;
    ASSERT_TRUE(db->TakeReply(answer, slot));
    auto changes = [this] {
        std::vector<std::string> out;
        for (const auto& p : core.Ring())
            if (p.bytes.size() > 2 && static_cast<uint8_t>(p.bytes[0]) == 0x05 && p.bytes[1] == 0x03) out.push_back(p.bytes);
        return out;
    };
    Alarm(0x04, Payload04(999, "E120"));  // unknown object: no change
    Alarm(0x04, Payload04(500, "zz"));    // unknown code: no change
    EXPECT_TRUE(changes().empty());
    Alarm(0x04, Payload04(500, "E120"));
    const auto reports = changes();
    ASSERT_EQ(reports.size(), 1u);
    platform::ByteReader r(reports[0]);
    // Skips the two head bytes and 9 more, the size of a name field of 8 characters with its
    // length byte. A count of 1 follows, then the 42 given at subscription.
    r.seek(2 + 9);
    ASSERT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 42);
    const std::string image = reports[0].substr(r.pos());
    // A field name in the image fills 16 bytes: length 6, the letters, then zeros. Searching for
    // the whole block avoids a chance hit on the bare word, and the value starts 16 bytes on.
    std::string name(16, '\0');
    name.replace(0, 7, "\x06status", 7);
    const size_t at = image.find(name);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(static_cast<uint8_t>(image[at + 16]), 8);
}

TEST_F(AlarmTest, AnSmsTextLongerThan255CharactersIsCut) {
    Start();
    const int32_t obj = AddObject(42, 4);
    Add("sh000101", [](tables::TGFBaseS& t) {
        t.FieldByName("code")->SetString("e199");
        t.FieldByName("clas")->SetInteger(1);
        t.FieldByName("desc")->SetString(std::string(300, 'd'));
    });
    Add("smstype", [](tables::TGFBaseS& t) { t.FieldByName("classes")->SetArrayByte(std::string("\x02\0\0\0", 4)); });
    const int32_t tel = Add("smstel", [](tables::TGFBaseS& t) { t.FieldByName("tel")->SetString("1"); });
    Add("smsobj", [&](tables::TGFBaseS& t) {
        t.FieldByName("n_obj")->SetInteger(obj);
        t.FieldByName("people")->SetInteger(tel);
        t.FieldByName("typesms")->SetInteger(1);
    });
    Alarm(0x04, Payload04(42, "e199"));
    std::string sms;
    for (const auto& p : core.Ring())
        if (p.bytes.size() > 2 && p.bytes[0] == 0x15) sms = p.bytes;
    ASSERT_FALSE(sms.empty());
    // word, typed, shn, "1", "" (no operator), then the text.
    const size_t text = 2 + 1 + 4 + 2 + 1;
    // Ten bytes of head, a length byte and 255 characters make 266. The prefix checked below takes
    // 16 characters, so 239 of the 300 remain.
    ASSERT_EQ(sms.size(), text + 1 + 255);
    EXPECT_EQ(static_cast<uint8_t>(sms[text]), 255);
    EXPECT_EQ(sms.substr(text + 1, 16), "Object 42-Alarm-");
    // The archive record's full text is cut alike.
    EXPECT_EQ(static_cast<uint8_t>(Records(0x0104).back()[2 + 315]), 255);
}
