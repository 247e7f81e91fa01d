// 03: the table service of the real server: the catalogue, table images and
// contents of a base that holds a field of every type, named and operator
// fields, unknown bases, the bases of "ini\dopobj.ini" and named bases, the
// unserved request, subscriptions, heat-meter statistics from a prepared
// archive, and the "password" column by the login's level.  The test writes
// the base's files itself, so every byte the server sends is known here;
// answers are compared whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "protocol/message.h"
#include "tables/gfbase.h"

namespace {

constexpr char kPassword[] = "demo";
constexpr char kClerkPassword[] = "clerk";

std::string I32(int32_t v) {
    std::string s;
    platform::ByteWriter(s).i32(v);
    return s;
}

std::string Name8(std::string_view name) {
    std::string s;
    platform::ByteWriter(s).shortString(name, 8);
    return s;
}

// A text in a fixed element of `width` bytes: length byte, characters, zeros.
std::string Fixed(std::string_view text, size_t width) {
    std::string s;
    platform::ByteWriter(s).shortString(text, width - 1);
    return s;
}

using e2e::Raw;

std::string Message(uint32_t code, int64_t counter, std::string_view payload) {
    return protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, counter), payload);
}

// ---- the base "alltypes": one field of every type, two records ----------------

struct FieldSpec {
    FieldSpec(std::string n, std::string l, uint8_t t, int32_t s, int32_t a, std::vector<std::string> e)
        : name(std::move(n)), line(std::move(l)), type(t), size(s), arrayLength(a), elements(std::move(e)) {}

    std::string name;
    std::string line;  // type word and argument of the description
    uint8_t type;
    int32_t size;
    int32_t arrayLength;
    std::vector<std::string> elements;  // the ".ffb" element of each record
    bool valuesOnWire = true;           // memo, file, desc, char: descriptor only
    std::string sideFile;               // ".ffs" or ".ffv" content
    std::string sideExt;
    std::string trailer;                // what follows the values on the wire
};

std::string Descriptor(int32_t number, const FieldSpec& f) {
    std::string s;
    platform::ByteWriter(s).i32(number).shortString(f.name, 15).u8(f.type).i32(f.size).i32(f.arrayLength).zeros(4);
    return s;
}

std::vector<FieldSpec> SystemFields(int32_t records) {
    std::vector<FieldSpec> f = {
        {"n_abs", "Integer", 1, 4, 0, {}},   {"p_d", "Byte", 3, 1, 0, {}},
        {"crc", "Byte", 3, 1, 0, {}},         {"r_dt", "Cardinal", 8, 4, 0, {}},
        {"dost", "Byte", 3, 1, 0, {}},        {"user", "Byte", 3, 1, 0, {}},
    };
    for (int32_t r = 1; r <= records; ++r) {
        f[0].elements.push_back(I32(r));
        f[1].elements.push_back(std::string(1, '\0'));
        f[2].elements.push_back(std::string(1, '\0'));
        f[3].elements.push_back(Raw<uint32_t>(1000u + static_cast<uint32_t>(r)));
        f[4].elements.push_back(std::string(1, '\0'));
        f[5].elements.push_back(std::string(1, '\0'));
    }
    return f;
}

std::vector<FieldSpec> AllTypesFields() {
    std::vector<FieldSpec> f = SystemFields(2);
    auto add = [&f](FieldSpec s) { f.push_back(std::move(s)); };
    add({"i", "Integer", 1, 4, 0, {I32(-7), I32(70000)}});
    add({"s", "String 9", 2, 10, 0, {Fixed("abc", 10), Fixed("", 10)}});
    add({"b", "Byte", 3, 1, 0, {"\x05", "\xFA"}});
    add({"bo", "Boolean", 4, 1, 0, {"\x01", std::string(1, '\0')}});
    add({"w", "Word", 5, 2, 0, {Raw<uint16_t>(513), Raw<uint16_t>(65535)}});
    add({"f", "Float", 6, 4, 0, {Raw<float>(1.5f), Raw<float>(-2.25f)}});
    add({"d", "Double", 7, 8, 0, {Raw<double>(3.125), Raw<double>(-1e10)}});
    add({"c", "Cardinal", 8, 4, 0, {Raw<uint32_t>(4000000000u), Raw<uint32_t>(9)}});
    add({"dt", "Datetime", 9, 8, 0, {Raw<double>(46000.25), Raw<double>(0)}});
    {
        FieldSpec m{"m", "Memo", 10, 4, 0, {I32(11), I32(12)}};
        m.valuesOnWire = false;
        add(m);
    }
    add({"ab", "Arraybyte 3", 11, 3, 0, {"\x01\x02\x03", std::string("\0\xFF\0", 3)}});
    {
        FieldSpec fi{"fi", "File", 12, 4, 0, {I32(1), I32(2)}};
        fi.valuesOnWire = false;
        add(fi);
    }
    add({"i64", "Int64", 13, 8, 0, {Raw<int64_t>(int64_t{1} << 40), Raw<int64_t>(-5)}});
    {
        FieldSpec de{"de", "Desc", 14, 4, 0, {I32(3), I32(4)}};
        de.valuesOnWire = false;
        add(de);
    }
    {
        // A reference list of two entries, texts of width 21.
        FieldSpec ws{"ws", "Wordspr 20", 15, 2, 21, {Raw<uint16_t>(7), Raw<uint16_t>(300)}};
        ws.sideExt = ".ffs";
        ws.sideFile = Raw<uint16_t>(7) + Fixed("seven", 21) + Raw<uint16_t>(300) + Fixed("three hundred", 21);
        ws.trailer = I32(2) + Raw<uint32_t>(7) + Fixed("seven", 21) + Raw<uint32_t>(300) + Fixed("three hundred", 21);
        add(ws);
    }
    {
        FieldSpec bs{"bs", "Bytespr 10", 16, 1, 11, {"\x02", "\x02"}};
        bs.sideExt = ".ffs";
        bs.sideFile = std::string("\x02") + Fixed("two", 11);
        bs.trailer = I32(1) + Raw<uint16_t>(2) + Fixed("two", 11);
        add(bs);
    }
    {
        FieldSpec ch{"ch", "Char", 18, 1, 0, {"Z", "y"}};
        ch.valuesOnWire = false;
        add(ch);
    }
    add({"ai", "Autoinc", 19, 4, 0, {I32(1), I32(2)}});
    add({"ai64", "Autoinc64", 20, 8, 0, {Raw<int64_t>(10), Raw<int64_t>(20)}});
    add({"co", "Color", 21, 4, 0, {I32(0x00FF00), I32(0x0000FF)}});
    add({"abo", "Arrayboolean 2", 22, 2, 0, {std::string("\x01\0", 2), std::string("\0\x01", 2)}});
    add({"as", "Arraystring 2 5", 23, 2, 6, {Fixed("ab", 6) + Fixed("cde", 6), Fixed("", 6) + Fixed("x", 6)}});
    {
        // The text store: the empty text at 0, then "hello" at 1.
        FieldSpec vs{"vs", "VarString", 24, 4, 0, {I32(1), I32(-1)}};
        vs.sideExt = ".ffv";
        vs.sideFile = std::string("\0\x05hello", 7);
        vs.trailer = I32(7) + vs.sideFile;
        add(vs);
    }
    add({"dts", "DatetimeS", 25, 4, 0, {Raw<uint32_t>(86400), Raw<uint32_t>(0)}});
    return f;
}

// The template base "tpl1": type 2, one user field, one record.
std::vector<FieldSpec> TemplateFields() {
    std::vector<FieldSpec> f = SystemFields(1);
    f.push_back({"txt", "String 4", 2, 5, 0, {Fixed("ok", 5)}});
    return f;
}

struct BaseSpec {
    std::string name;
    int32_t type;
    int32_t itype;
    int32_t records;
    std::vector<FieldSpec> fields;
    std::string extraMain;  // more lines of [Main] and the [N...] sections
};

BaseSpec AllTypes() { return {"alltypes", 1, 3, 2, AllTypesFields(), ""}; }

BaseSpec Template() {
    std::string extra = "Name=Tpl\r\nDesc=Template one\r\n";
    extra += "[N1]\r\ngo=1\r\nnn=ab\r\nni=cd\r\nnamen=First\r\n";
    extra += "[N16]\r\ngo=0\r\nnn=zz\r\nni=\r\nnamen=Last\r\n";
    return {"tpl1", 2, 7, 1, TemplateFields(), extra};
}

// Writes the description and the column files of the base.
void WriteBase(const std::string& dataDir, const BaseSpec& b) {
    std::string d = "[Main]\r\nCountRecord=" + std::to_string(b.records) + "\r\nN_AbsCount=" +
                    std::to_string(b.records + 1) + "\r\nType=" + std::to_string(b.type) + "\r\nIType=" +
                    std::to_string(b.itype) + "\r\n";
    std::string sections;
    const size_t split = b.extraMain.find('[');
    d += b.extraMain.substr(0, split);
    if (split != std::string::npos) sections = b.extraMain.substr(split);
    d += "[Fields]\r\n";
    for (size_t i = 0; i < b.fields.size(); ++i)
        d += std::to_string(i + 1) + "=" + b.fields[i].name + " " + b.fields[i].line + "\r\n";
    d += sections;
    ASSERT_TRUE(platform::WriteFileAtomic(dataDir + b.name + ".gfb", d));
    ASSERT_TRUE(platform::ForceDirectories(dataDir + b.name));
    for (const FieldSpec& f : b.fields) {
        std::string column;
        for (const std::string& e : f.elements) column += e;
        ASSERT_TRUE(platform::WriteFileAtomic(dataDir + b.name + "/" + f.name + ".ffb", column));
        if (!f.sideExt.empty()) {
            ASSERT_TRUE(platform::WriteFileAtomic(dataDir + b.name + "/" + f.name + f.sideExt, f.sideFile));
        }
    }
}

// The column blocks of every field of the base.
std::string Columns(const BaseSpec& b, const std::function<bool(const FieldSpec&)>& wanted = {}) {
    std::string s;
    for (size_t i = 0; i < b.fields.size(); ++i) {
        const FieldSpec& f = b.fields[i];
        if (wanted && !wanted(f)) continue;
        s += Descriptor(static_cast<int32_t>(i + 1), f);
        if (!f.valuesOnWire) continue;
        for (const std::string& e : f.elements) s += e;
        s += f.trailer;
    }
    return s;
}

std::string TemplateTrailer() {
    std::string s;
    platform::ByteWriter w(s);
    w.lengthString("Tpl").lengthString("Template one");
    for (int k = 1; k <= 16; ++k) {
        if (k == 1) w.u8(1).shortString("ab", 4).shortString("cd", 4).lengthString("First");
        else if (k == 16) w.u8(0).shortString("zz", 4).shortString("", 4).lengthString("Last");
        else w.u8(0).shortString("", 4).shortString("", 4).lengthString("");
    }
    return s;
}

// 0xA2's answer: name, record count, field count, the columns.
std::string ImageOf(const BaseSpec& b) {
    return Name8(b.name) + I32(b.records) + I32(static_cast<int32_t>(b.fields.size())) + Columns(b);
}

// 0xAA's answer: the same with type, IType, the flag and the trailer.
std::string ContentOf(const BaseSpec& b, uint8_t flag) {
    std::string s = Name8(b.name) + I32(b.records) + I32(static_cast<int32_t>(b.fields.size())) + I32(b.type) +
                    I32(b.itype) + std::string(1, static_cast<char>(flag)) + Columns(b);
    if (b.type == 2) s += TemplateTrailer();
    return s;
}

// ---- the heat-meter archives ---------------------------------------------------

// A reading of meter `key`: the key, then 64 bytes.
std::string Reading(int32_t key, char fill) { return I32(key) + std::string(64, fill); }

// "st_202611" (month granularity) with the reading of day 30, and
// "st_20261204" (day granularity) with the reading of hour 23.
void WriteHeatArchives(const std::string& soobDir) {
    // Month: header {2, year, month}; record {day, hour, minute, second, reading}.
    std::string index, records;
    platform::ByteWriter(index).u8(2).u16(2026).u8(11);
    platform::ByteWriter(index).u8(0xFF).u16(0xA002).i32(0);
    platform::ByteWriter(records).u8(30).u8(23).u8(59).u8(0).bytes(Reading(14, 'M'));
    ASSERT_TRUE(platform::WriteFileAtomic(soobDir + "st_202611.fz8", index));
    ASSERT_TRUE(platform::WriteFileAtomic(soobDir + "st_202611.fp8", records));
    // Day: header {3, year, month, day}; record {hour, minute, second, reading}.
    index.clear();
    records.clear();
    platform::ByteWriter(index).u8(3).u16(2026).u8(12).u8(4);
    platform::ByteWriter(index).u8(0xFF).u16(0xA001).i32(0);
    platform::ByteWriter(records).u8(23).u8(0).u8(0).bytes(Reading(14, 'D'));
    ASSERT_TRUE(platform::WriteFileAtomic(soobDir + "st_20261204.fz8", index));
    ASSERT_TRUE(platform::WriteFileAtomic(soobDir + "st_20261204.fp8", records));
}

// ---- the working folder ------------------------------------------------------------

// A second user "clerk" of level 1, allowed from every kind.
void AddClerk(e2e::RunningServer& s) {
    const std::string data = s.dir / "data/";
    TCryptLib cipher(ReadCipherSettings(s.dir / "setup.ini"));
    {
        tables::TGFBaseS users;
        users.SetAutoSave(true);
        users.SetDataPath(data);
        users.NameTable = "users";
        users.SetSorted(false);
        ASSERT_TRUE(users.Open());
        users.Append();
        users.FieldByName("name")->SetString("clerk");
        users.FieldByName("password")->SetString(cipher.EncryptString(kClerkPassword));
        users.FieldByName("level")->SetInteger(1);
        users.FieldByName("active")->SetBoolean(true);
        ASSERT_GT(users.Post(), 0);
    }
    tables::TGFBaseS ud;
    ud.SetAutoSave(true);
    ud.SetDataPath(data);
    ud.NameTable = "ud";
    ud.SetSorted(false);
    ASSERT_TRUE(ud.Open());
    ud.Append();
    ud.FieldByName("level")->SetInteger(1);
    ud.FieldByName("prog")->SetArrayByte(std::string(8, '\xFF'));
    std::string progd(512, '\0');
    for (size_t k = 0; k < 64; ++k) progd[k * 8] = 1;
    ud.FieldByName("progd")->SetArrayByte(progd);
    ASSERT_GT(ud.Post(), 0);
}

void Prepare(e2e::RunningServer& s) {
    // The bases: users, ud, alltypes, tpl1 and no other.
    e2e::OpenTheseBases(s.dir.path(), "alltypes", "tpl1");
    WriteBase(s.dir / "data/", AllTypes());
    WriteBase(s.dir / "data/", Template());
    AddClerk(s);
    e2e::WriteFile(s.dir / "ini/oper.ini", "[alltypes]\r\nField1=S\r\nField2=i\r\nField4=b\r\n");
    e2e::WriteFile(s.dir / "ini/dopobj.ini", "[DopObjects]\r\n1=alltypes\r\n3=ud\r\n");
    WriteHeatArchives(s.dir / "soob/");
}

class TableServiceE2E : public e2e::SharedServerTest<TableServiceE2E> {
protected:
    static void SetUpTestSuite() { server_ = new e2e::RunningServer({}, kPassword, Prepare); }

    // A client logged in with that kind and password.
    std::unique_ptr<e2e::Client> LoggedIn(uint16_t kind = 1, const char* password = kPassword) {
        auto c = std::make_unique<e2e::Client>(server_->clientPort);
        EXPECT_TRUE(c->Ok());
        std::string login;
        platform::ByteWriter(login).u16(kind).lengthString(Server().Hash(password));
        const std::string m = c->Ask(0x02000002, login, 1);
        EXPECT_GE(m.size(), 5u);
        EXPECT_EQ(m.substr(1, 4), Raw<uint32_t>(0x02000003)) << "login of kind " << kind;
        return c;
    }

private:
};


// The users base's descriptors.
std::vector<FieldSpec> UserFields() {
    std::vector<FieldSpec> f = SystemFields(0);
    f.push_back({"name", "String 20", 2, 21, 0, {}});
    f.push_back({"password", "String 64", 2, 65, 0, {}});
    f.push_back({"level", "Integer", 1, 4, 0, {}});
    f.push_back({"active", "Boolean", 4, 1, 0, {}});
    return f;
}

std::vector<FieldSpec> RightsFields() {
    std::vector<FieldSpec> f = SystemFields(0);
    f.push_back({"level", "Integer", 1, 4, 0, {}});
    f.push_back({"prog", "Arraybyte 8", 11, 8, 0, {}});
    f.push_back({"progd", "Arraybyte 512", 11, 512, 0, {}});
    return f;
}

std::string CatalogueBlock(std::string_view name, const std::vector<FieldSpec>& fields) {
    std::string s = Name8(name) + I32(static_cast<int32_t>(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) s += Descriptor(static_cast<int32_t>(i + 1), fields[i]);
    return s;
}

TEST_F(TableServiceE2E, Catalogue) {
    auto c = LoggedIn();
    const std::string expected = CatalogueBlock("users", UserFields()) + CatalogueBlock("ud", RightsFields()) +
                                 CatalogueBlock("alltypes", AllTypesFields()) +
                                 CatalogueBlock("tpl1", TemplateFields());
    EXPECT_EQ(c->Ask(0x02200000, "", 31), Message(0x02200001, 31, expected));
}

TEST_F(TableServiceE2E, TableImageAndContentOfEveryFieldType) {
    auto c = LoggedIn();
    const BaseSpec all = AllTypes();
    EXPECT_EQ(c->Ask(0x02200002, Name8("alltypes") + std::string(1, '\0'), 40),
              Message(0x02200003, 40, ImageOf(all)));
    EXPECT_EQ(c->Ask(0x02200019, Name8("alltypes") + std::string(1, '\0'), 41),
              Message(0x0220001A, 41, ContentOf(all, 0)));
    // A template base: its trailer follows the last column; byte 25 is the
    // request's flag.
    const BaseSpec tpl = Template();
    EXPECT_EQ(c->Ask(0x02200019, Name8("tpl1") + "\x01", 42), Message(0x0220001A, 42, ContentOf(tpl, 1)));
    // The request's event-log line comes through the main ring.
    bool logged = false;
    for (int i = 0; i < 2000 && !logged; ++i) {
        logged = Server().process->Output().find("Запрос данных базы - alltypes") != std::string::npos;
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(logged) << Server().process->Output();
}

TEST_F(TableServiceE2E, UnknownBase) {
    auto c = LoggedIn();
    for (uint32_t code : {0x02200002u, 0x02200017u, 0x02200019u})
        EXPECT_EQ(c->Ask(code, Name8("nosuch") + "\x01", 50), Message(0x02200012, 50, Name8("nosuch")))
            << std::hex << code;
}

TEST_F(TableServiceE2E, NamedFieldsWithAMissingName) {
    auto c = LoggedIn();
    std::string names;
    platform::ByteWriter(names).shortString("s", 15).shortString("nosuch", 15).shortString("w", 15);
    const BaseSpec all = AllTypes();
    // The head counts the columns that follow; they come in field order.
    const std::string expected = Name8("alltypes") + I32(2) + I32(2) +
                                 Columns(all, [](const FieldSpec& f) { return f.name == "s" || f.name == "w"; });
    EXPECT_EQ(c->Ask(0x02200017, Name8("alltypes") + names + "abc", 60), Message(0x02200003, 60, expected));
}

TEST_F(TableServiceE2E, OperatorFieldsByClientKind) {
    const BaseSpec all = AllTypes();
    // Kind 1: the fields "ini\oper.ini" lists (Field1, Field2; Field4 lies
    // past the missing Field3), compared lower-cased, in field order.
    auto duty = LoggedIn(1);
    const std::string listed = Name8("alltypes") + I32(2) + I32(2) +
                               Columns(all, [](const FieldSpec& f) { return f.name == "s" || f.name == "i"; });
    EXPECT_EQ(duty->Ask(0x02200018, Name8("alltypes"), 70), Message(0x02200003, 70, listed));
    // Kind 2: no list, the head alone.
    auto admin = LoggedIn(2);
    EXPECT_EQ(admin->Ask(0x02200018, Name8("alltypes"), 71),
              Message(0x02200003, 71, Name8("alltypes") + I32(2) + I32(0)));
}

TEST_F(TableServiceE2E, ListedBasesOfDopObjects) {
    auto c = LoggedIn();
    // Keys 1 and 3: only key 1 is read.
    const std::string embedded = Message(0x0220001A, 80, ContentOf(AllTypes(), 1));
    EXPECT_EQ(c->Ask(0x02200023, "", 80), Message(0x02200024, 80, I32(1) + embedded));
    // An unknown base is left out and not counted; without the file the
    // answer is 0x02200029.
    e2e::WriteFile(Server().dir / "ini/dopobj.ini", "[DopObjects]\r\n1=nosuch\r\n2=tpl1\r\n");
    EXPECT_EQ(c->Ask(0x02200023, "", 81),
              Message(0x02200024, 81, I32(1) + Message(0x0220001A, 81, ContentOf(Template(), 1))));
    platform::DeleteFileAt(Server().dir / "ini/dopobj.ini");
    EXPECT_EQ(c->Ask(0x02200023, "", 82), Message(0x02200029, 82, ""));
    e2e::WriteFile(Server().dir / "ini/dopobj.ini", "[DopObjects]\r\n1=alltypes\r\n3=ud\r\n");
}

TEST_F(TableServiceE2E, NamedBasesWith20Bytes) {
    auto c = LoggedIn();
    const std::string payload = Name8("alltypes") + Name8("tpl1") + "\x02u";
    ASSERT_EQ(payload.size(), 20u);
    const std::string expected = I32(2) + Message(0x0220001A, 90, ContentOf(AllTypes(), 1)) +
                                 Message(0x0220001A, 90, ContentOf(Template(), 1));
    EXPECT_EQ(c->Ask(0x02200025, payload, 90), Message(0x02200026, 90, expected));
}

TEST_F(TableServiceE2E, UnservedRequestAnswersAfterAboutHalfASecond) {
    auto c = LoggedIn();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c->Ask(0x02200027, "x", 95), Message(0x02200028, 0, ""));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 4500);  // the client waits 5 s for an answer
}

TEST_F(TableServiceE2E, SubscribeTwice) {
    auto c = LoggedIn();
    for (int64_t counter : {100, 101})
        EXPECT_EQ(c->Ask(0x0220000A, Name8("alltypes"), counter), Message(0x0220000B, counter, Name8("alltypes")));
    // A base the server does not hold is never answered by the database:
    // the wait runs out.
    EXPECT_EQ(c->Ask(0x0220000A, Name8("nosuch"), 102), Message(0x0220002B, 102, ""));
}

TEST_F(TableServiceE2E, HeatStatisticsFromThePreparedArchive) {
    auto c = LoggedIn();
    // Month-end of November for December's request; day-end of the 4th for
    // the 5th.  The answer: the record type, then the reading after its key.
    EXPECT_EQ(c->Ask(0x02200010, I32(14) + I32(12) + I32(2026), 110),
              Message(0x02200011, 0, Raw<uint16_t>(0xA002) + std::string(64, 'M')));
    std::string day = I32(14);
    platform::ByteWriter(day).f64(platform::EncodeDate(2026, 12, 5) + 0.5);
    EXPECT_EQ(c->Ask(0x0220006B, day, 111), Message(0x0220006C, 0, Raw<uint16_t>(0xA001) + std::string(64, 'D')));
    // A meter the archive does not hold: an empty answer.
    EXPECT_EQ(c->Ask(0x02200010, I32(15) + I32(12) + I32(2026), 112), Message(0x02200011, 0, ""));
}

TEST_F(TableServiceE2E, PasswordColumnByTheLoginsLevel) {
    // The password block lies after the six system fields and "name".
    const int32_t records = 2;
    size_t at = 17;
    for (int32_t size : {4, 1, 1, 4, 1, 1, 21}) at += 33 + static_cast<size_t>(records * size);
    const size_t block = 33 + records * 65;
    const FieldSpec password{"password", "String 64", 2, 65, 0, {}};

    auto clerk = LoggedIn(1, kClerkPassword);
    const std::string seen = clerk->Ask(0x02200002, Name8("users") + std::string(1, '\0'), 120);
    ASSERT_GE(seen.size(), 18 + at + block);
    EXPECT_EQ(seen.substr(18 + at, block), Descriptor(8, password) + std::string(records * 65, '\0'));

    TCryptLib cipher(ReadCipherSettings(Server().dir / "setup.ini"));
    auto admin = LoggedIn(1, kPassword);
    const std::string stored = admin->Ask(0x02200002, Name8("users") + std::string(1, '\0'), 121);
    ASSERT_GE(stored.size(), 18 + at + block);
    EXPECT_EQ(stored.substr(18 + at, block), Descriptor(8, password) + Fixed(cipher.EncryptString(kPassword), 65) +
                                                 Fixed(cipher.EncryptString(kClerkPassword), 65));
}

}  // namespace
