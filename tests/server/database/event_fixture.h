// A database thread on a fresh data folder with the bases the event
// handlers read: "object" (fields 7, 8, 15, 39 and 91 where the handlers
// read them by number), a template base "sh000101" (number 257, Type 2,
// zone bits 1 and 2), event classes with their methods, overrides, police
// and fire-service copies, SMS bases, heat meters and receivers.  The
// calendar clock is the test's; archive posts and main-ring posts are
// recorded by the fake core.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "server/database/database.h"
#include "tables/gfbase.h"
#include "tests/server/database/base_maker.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

namespace server::testing {

// Sets up a database thread object over table files in a temporary folder and gives tests short
// ways to seed records, feed in events and read back the results. SetUp writes the descriptions
// and fills the template and class bases on disk. A test may then change setupMain or extraBases
// or rewrite a description, and must call Start before it uses a helper that reaches db. After
// that, Add and AddObject put records into the open bases, Alarm and Event call the handlers
// directly, and the outcome is read from the bases, from the archive posts in core or from the
// log.
constexpr int32_t kTemplate = 0x000101;

// Classes by number (the evclass n_abs): 1 alarm, 2 zone fault, 3 police
// alarm, 4 fire alarm, 5 arming, 6 disarming, 7 test, 8 zone restored.
struct EventFixture : ::testing::Test {
    testsupport::TempDir dir;
    testsupport::FakeCore core;
    // Null until Start. It is declared after dir and core, so it is destroyed before them; the
    // thread object holds on to core and works in that folder.
    std::unique_ptr<DataBase> db;
    std::string data;
    // Monday 9 March 2026, 10:07.
    double now = platform::EncodeDate(2026, 3, 9) + platform::EncodeTime(10, 7, 0, 0);
    // Pasted as it stands between the [Main] heading and the [DataBase] heading, so each line
    // needs its own "\r\n"; without one the heading would run on behind the last setting. It
    // counts only when set before Start.
    std::string setupMain;  // further lines of [Main]
    std::vector<std::string> extraBases;  // further bases to open, after the usual ones

    // The description of "object"; ktime: the type of its field "ktime".
    void WriteObjectBase(const std::string& ktime = "Arraybyte 3") {
        std::vector<FieldLine> object;
        const std::vector<std::pair<int, FieldLine>> named = {
            {7, {"number", "Integer"}},      {8, {"name", "String 60"}},      {9, {"status", "Byte"}},
            {10, {"statusp", "Byte"}},       {11, {"sost", "Arraybyte 6"}},   {12, {"stat", "Arraybyte 8"}},
            {13, {"typeo", "Integer"}},      {14, {"stat03", "Arraybyte 128"}}, {15, {"typeu", "Integer"}},
            {16, {"byten", "Word"}},         {17, {"testdate", "Datetime"}},  {18, {"trtime", "Datetime"}},
            {19, {"lsdate", "Datetime"}},    {20, {"lsdate2", "Datetime"}},   {21, {"otr1m", "Arraybyte 4"}},
            {22, {"po", "Arraybyte 12"}},    {23, {"vt", "Arraybyte 12"}},    {24, {"sr", "Arraybyte 12"}},
            {25, {"ch", "Arraybyte 12"}},    {26, {"pa", "Arraybyte 12"}},    {27, {"su", "Arraybyte 12"}},
            {28, {"vo", "Arraybyte 12"}},    {29, {"nduble", "Integer"}},     {30, {"bobsl", "Datetime"}},
            {31, {"obsls", "String 100"}},   {32, {"ktime", ktime}},  {33, {"zmes", "Byte"}},
            {39, {"nsh", "Integer"}},
            {91, {"adr", "Integer"}}};
        // The first field described here is field 7, so the loop runs from 7 to 91 and fills each
        // gap with an Integer. The list must stay in ascending order, because k moves on only at a
        // match: after 33 it waits at 39, so 34 to 38 become "f34" to "f38" and "nsh" lands on 39.
        // An entry out of order would hold k back and turn all the names behind it into fillers.
        size_t k = 0;
        for (int n = 7; n <= 91; ++n) {
            if (k < named.size() && named[k].first == n) object.push_back(named[k++].second);
            else object.push_back({"f" + std::to_string(n), "Integer"});
        }
        WriteDescription(data, "object", object);
    }

    void SetUp() override {
        data = dir / "data/";
        std::filesystem::create_directory(data);
        WriteObjectBase();
        const std::vector<FieldLine> tpl = {{"code", "String 4"}, {"zoneuser", "Word"}, {"clas", "Word"},
                                            {"desc", "VarString"}};
        // The [N1] section names the codes e380 and r380, which also get template records below.
        // The [N2] section names e381 and r381, for which no record is added.
        WriteDescription(data, "sh000101", tpl,
                         {"Type=2", "[N1]", "go=1", "nn=e380", "ni=r380", "[N2]", "go=1", "nn=e381", "ni=r381"});
        WriteDescription(data, "sh0003fc", tpl, {"Type=2"});
        WriteDescription(data, "shablons", {{"name", "String 8"}});
        WriteDescription(data, "evclass", {{"name", "String 40"}, {"class", "Integer"}, {"typem", "Integer"}});
        WriteDescription(data, "shuser", {{"code", "String 4"}, {"zoneuser", "Word"}, {"n_obj", "Integer"},
                                          {"desc", "String 60"}, {"clas", "Integer"}, {"newobj", "Integer"}});
        // One layout serves both copies, so a field has the same number in "mes" as in "mvd".
        const std::vector<FieldLine> link = {{"abs_abs", "Int64"}, {"status", "Integer"}, {"name", "String 60"},
                                             {"date_p", "Datetime"}};
        WriteDescription(data, "mes", link);
        WriteDescription(data, "mvd", link);
        WriteDescription(data, "smstype", {{"name", "String 20"}, {"classes", "Arraybyte 4"}, {"flags", "Word"}});
        WriteDescription(data, "smstel", {{"name", "String 20"}, {"tel", "String 20"}, {"oper", "String 20"}});
        WriteDescription(data, "smsobj", {{"n_obj", "Integer"}, {"people", "Integer"}, {"typesms", "Integer"},
                                          {"typed", "Integer"}, {"shn", "Integer"}});
        WriteDescription(data, "teplo", {{"number", "Integer"}, {"name", "String 40"}, {"tna", "Float"},
                                         {"tvn", "Float"}});
        WriteDescription(data, "rs200rd", {{"numrd", "Integer"}, {"number", "Integer"}});

        // The middle number is a record of "evclass", so it depends on the order of the class list
        // below. "E120" is stored in upper case and the other codes in lower case; a byte-for-byte
        // search for "e120" would miss it.
        Fill("sh000101", {{"E120", 1, "alarm"}, {"e130", 3, "police"}, {"e110", 4, "fire"},
                          {"e380", 2, "fault"}, {"r380", 8, "restored"}, {"r401", 5, "armed"},
                          {"e401", 6, "disarmed"}, {"e602", 7, "test"}});
        Fill("sh0003fc", {{"0006", 9, "temperatures"}, {"0001", 9, "reading"}});
        auto evclass = OpenForTest(data, "evclass");
        // The order is the numbering: the records go into an empty base, so the first gets n_abs 1
        // and the ninth 9. "Restored" stands eighth, which is the class that "r380" names above.
        // Insert new classes at the end, or the numbers in the Fill calls shift. The number in
        // each pair goes to "typem" and is not the class number; Alarm, Police and Fire share
        // typem 1.
        const std::pair<const char*, int> classes[] = {{"Alarm", 1},  {"Fault", 2},   {"Police", 1},
                                                       {"Fire", 1},   {"Armed", 3},   {"Disarmed", 4},
                                                       {"Test", 5},   {"Restored", 6}, {"Reading", 0}};
        for (const auto& c : classes)
            AddRecord(*evclass, [&](tables::TGFBaseS& t) {
                t.FieldByName("name")->SetString(c.first);
                t.FieldByName("typem")->SetInteger(c.second);
            });
    }

    // One template record: a code of at most four characters (the field is "String 4"), the n_abs
    // of its event class, and the description.
    struct Code {
        const char* code;
        int cls;
        const char* desc;
    };
    // Opens the base files through a handle of its own and not through the thread, so it belongs
    // before Start. Once the thread has the bases open, use Add.
    void Fill(const std::string& base, const std::vector<Code>& codes) {
        auto t = OpenForTest(data, base);
        for (const Code& c : codes)
            AddRecord(*t, [&](tables::TGFBaseS& r) {
                r.FieldByName("code")->SetString(c.code);
                r.FieldByName("clas")->SetInteger(c.cls);
                r.FieldByName("desc")->SetString(c.desc);
            });
    }

    // Bases named in except stay out of setup.ini, for tests of a handler that lacks one. Since n
    // grows only when a line is written, the numbering has no holes: without "shablons", "object"
    // is DataBase1 and "evclass" is DataBase2. The template bases are on disk but are not among
    // these names.
    void Start(const std::vector<std::string>& except = {}) {
        std::ofstream ini(dir / "setup.ini", std::ios::binary);
        ini << "[Main]\r\n" << setupMain << "[DataBase]\r\nPathData=" << data << "\r\n";
        int n = 1;
        for (const char* b : {"object", "shablons", "evclass", "shuser", "mes", "mvd", "smstype", "smstel", "smsobj",
                              "teplo", "rs200rd"}) {
            if (std::find(except.begin(), except.end(), b) != except.end()) continue;
            ini << "DataBase" << n++ << "=" << b << "\r\n";
        }
        for (const std::string& b : extraBases) ini << "DataBase" << n++ << "=" << b << "\r\n";
        // The stream must be closed before Startup, or the last lines could still sit in its
        // buffer when the settings are read.
        ini.close();
        db = std::make_unique<DataBase>(core, dir.path());
        db->SetTemplateCapacity(64);
        // The lambda reads the member at each call, so a test moves the thread's calendar simply
        // by assigning now.
        db->SetCalendarSource([this] { return now; });
        db->SetOwnNumber(1);
        db->SetPostWaitMs(20);
        // A failed ASSERT_TRUE leaves only Start, not the test that called it; the test body runs
        // on unless it checks for the failure itself.
        ASSERT_TRUE(db->Startup());
    }

    // The name must be that of an open base. The index found is used without a check, so a base
    // left out through except must not be asked for here.
    tables::TGFBaseS& B(const std::string& name) { return *db->Base(static_cast<size_t>(db->FindBase(name))); }

    // Adds a record to an open base of the thread; its n_abs.
    int32_t Add(const std::string& base, const std::function<void(tables::TGFBaseS&)>& fill) {
        // The fields are set between Append and Post, and Post gives back the record number that
        // tests later use as n_abs.
        tables::TGFBaseS& t = B(base);
        t.Append();
        fill(t);
        return t.Post();
    }
    static void SetBytes(tables::TGFBaseS& t, const char* field, std::string bytes) {
        t.FieldByName(field)->SetArrayByte(bytes);
    }
    // A guarded object of the template; stat and sost as given.
    int32_t AddObject(int32_t number, int status, std::string sost = std::string(6, '\0'),
                      std::string stat = std::string(8, '\0'), uint16_t byten = 0) {
        return Add("object", [&](tables::TGFBaseS& t) {
            t.FieldByName("number")->SetInteger(number);
            t.FieldByName("name")->SetString("Object " + std::to_string(number));
            t.FieldByName("status")->SetInteger(status);
            // Ties the object to its template: 0x000101 written as six hex digits gives the base
            // name "sh000101".
            t.FieldByName("nsh")->SetInteger(kTemplate);
            t.FieldByName("typeo")->SetInteger(2);
            t.FieldByName("byten")->SetInteger(byten);
            SetBytes(t, "sost", sost);
            SetBytes(t, "stat", stat);
        });
    }
    // A field of the object with that number.
    template <typename Get>
    auto ObjectValue(int32_t number, Get get) {
        // Walks the records from 1 and compares field 7, the object's number; the first match
        // wins. CurRecord is set again after the comparison so that get starts on the matching
        // record.
        tables::TGFBaseS& t = B("object");
        for (int32_t p = 1; p <= t.TotalCount; ++p) {
            t.CurRecord = p;
            if (t.FieldByNumberAbs(7, p)->GetInteger() == number) {
                t.CurRecord = p;
                return get(t);
            }
        }
        // With no match the first record is read, so a wrong number gives another object's values
        // and not a failure. Ask only for numbers the test has added.
        t.CurRecord = 1;
        return get(t);
    }
    int Status(int32_t number) {
        return ObjectValue(number, [&](tables::TGFBaseS& t) { return Int(t, "status"); });
    }
    std::string Sost(int32_t number) {
        return ObjectValue(number, [&](tables::TGFBaseS& t) {
            std::string b;
            Field(t, "sost")->GetArrayByte(b);
            return b;
        });
    }
    static tables::FieldGFB* Field(tables::TGFBaseS& t, const char* name) {
        // The position is kept across the lookup by name, so the value comes from the record that
        // ObjectValue chose, whatever the lookup does to CurRecord.
        const int32_t p = t.CurRecord;
        tables::FieldGFB* f = t.FieldByName(name);
        t.CurRecord = p;
        return f;
    }
    static int Int(tables::TGFBaseS& t, const char* name) { return Field(t, name)->GetInteger(); }

    // The driver payload of sub-op 0x04 (28 bytes).
    static std::string Payload04(int32_t object, std::string_view code, uint16_t zone = 0, uint8_t source = 0) {
        std::string p;
        platform::ByteWriter w(p);
        // The short string takes a length byte and four characters, so the sizes are 3 + 5 + 4 + 4
        // + 1 + 8 + 1 + 2 = 28. The object number starts at offset 8 and the zone at offset 26.
        w.u8(source).u8(0x11).u8(0x22).shortString(code, 4).i32(object).i32(0x01020304).u8(0).zeros(8).u8(0).u16(zone);
        return p;
    }
    void Alarm(uint8_t subOp, std::string_view payload) {
        // The length 2 is given because the zero byte would otherwise end the literal after 0x80.
        // The handler is called straight away on the test's thread, with no queue between.
        std::string packet = std::string("\x80\x00", 2) + static_cast<char>(subOp) + std::string(payload);
        DbEvent ev;
        ev.packet = packet;
        ev.op = 0x0080;
        db->OnEventAlarm(ev);
    }
    void Event(uint8_t code, std::string_view payload) {
        std::string packet = std::string(1, static_cast<char>(code)) + '\0' + std::string(payload);
        DbEvent ev;
        ev.packet = packet;
        ev.op = code;
        // Only 0x84 goes to the coded alarm handler; any other code is taken as a device message.
        if (code == 0x84) db->OnEventAlarmCoded(ev);
        else db->OnEventDeviceMessage(ev);
    }
    // Archive packets of a record type (packet offset 42 holds it).
    std::vector<std::string> Records(uint16_t type) {
        std::vector<std::string> out;
        for (const auto& p : core.Archive()) {
            platform::ByteReader r(p.bytes);
            // The offset counts from the start of the packet: 'p' and the channel (2), the stem
            // with its length byte (31), the granularity (1) and the time (8) make 42.
            r.seek(42);
            if (r.u16() == type) out.push_back(p.bytes);
        }
        return out;
    }
    // The types in the order of posting, for tests that check which records an event leaves and in
    // what sequence.
    std::vector<uint16_t> RecordTypes() {
        std::vector<uint16_t> out;
        for (const auto& p : core.Archive()) {
            platform::ByteReader r(p.bytes);
            r.seek(42);
            out.push_back(r.u16());
        }
        return out;
    }
    std::string Log() { return testsupport::ReadFile(dir / "dplog.log"); }
    template <typename T>
    static T At(const std::string& packet, size_t recordOffset) {
        platform::ByteReader r(packet);
        // Offsets are given from the start of the record, and the two bytes 'p' and channel come
        // before it. At<uint16_t>(packet, 40) thus reads the type at packet offset 42.
        r.seek(recordOffset + 2);
        return r.get<T>();
    }
};

}  // namespace server::testing
