// The DataBase thread's start-up: settings, opening the listed bases, the
// reports to the main window, the event-class table, the first
// administrator and the template registry.  Bases are real ones of the table
// engine in a fresh folder per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "tables/cipher.h"
#include "tables/gfbase.h"
#include "tests/server/database/base_maker.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

using server::DataBase;
using server::testing::AddRecord;
using testsupport::FakeCore;
using server::testing::OpenForTest;
using testsupport::ReadFile;
using testsupport::TempDir;
using server::testing::WriteDescription;

namespace {

// Holds one 0x0301 packet as Reports() decodes it. The packet is 23 bytes: 2 for the operation
// word, 9 for the name with its length byte, and 4 for each of the three numbers. loadMs is read
// to check the layout, but no test compares its value.
struct BaseReport {
    std::string name;
    int32_t records = 0;
    int32_t dataSize = 0;
    int32_t loadMs = 0;
};

// A test writes base descriptions and records into the data folder, fills setup and calls Start(),
// which runs the start-up on the test's own thread. The outcome is then read back from core.ring,
// from dplog.log and from the returned DataBase. setup continues the [DataBase] section, so keys
// of another section need their header first.
struct StartupTest : ::testing::Test {
    TempDir dir;
    FakeCore core;
    std::string data;
    std::string setup;  // lines of setup.ini after PathData

    void SetUp() override {
        // The trailing slash is needed because file names are appended to this string directly, as
        // in data + name + ".gfb".
        data = (dir / "data/");
        std::filesystem::create_directory(data);
    }
    void WriteSetup() {
        // The stream truncates an older file and closes at the end of the method, so Startup()
        // reads a complete setup.ini, also when a test starts twice.
        std::ofstream ini((dir / "setup.ini"), std::ios::binary);
        ini << "[DataBase]\r\nPathData=" << data << "\r\n" << setup;
    }
    std::unique_ptr<DataBase> Start() {
        WriteSetup();
        auto db = std::make_unique<DataBase>(core, dir.path());
        // ASSERT macros return without a value and do not compile in a function that returns one,
        // so EXPECT is used and a failed start-up still hands back the object.
        EXPECT_TRUE(db->Startup());
        return db;
    }
    std::string Log() { return ReadFile(dir / "dplog.log"); }

    // The base-opened reports, checked for their exact layout.
    std::vector<BaseReport> Reports() {
        std::vector<BaseReport> out;
        for (const auto& p : core.ring) {
            EXPECT_EQ(p.kind, 3);
            platform::ByteReader r(p.bytes);
            if (r.u16() != 0x0301) continue;
            EXPECT_EQ(p.bytes.size(), 23u);
            BaseReport b;
            b.name = r.shortString(8);
            b.records = r.i32();
            b.dataSize = r.i32();
            b.loadMs = r.i32();
            EXPECT_TRUE(r.ok() && r.atEnd());
            out.push_back(b);
        }
        return out;
    }
    // {declared, opened} of the last report, which must be the totals.
    std::pair<int32_t, int32_t> Totals() {
        EXPECT_FALSE(core.ring.empty());
        // EXPECT does not stop the method, and back() on an empty container is undefined. The
        // value -1 cannot be mistaken for a real count.
        if (core.ring.empty()) return {-1, -1};
        const std::string& b = core.ring.back().bytes;
        EXPECT_EQ(b.size(), 10u);
        platform::ByteReader r(b);
        EXPECT_EQ(r.u16(), 0x0300);
        int32_t declared = r.i32();
        int32_t opened = r.i32();
        return {declared, opened};
    }
    std::vector<std::string> Names() {
        std::vector<std::string> n;
        for (const auto& b : Reports()) n.push_back(b.name);
        return n;
    }

    void MakeUsers() {
        WriteDescription(data, "users", {{"name", "String 20"}, {"password", "String 64"}, {"level", "Byte"}});
    }
    void MakeShablons() {
        WriteDescription(data, "shablons",
                         {{"name", "String 8"}, {"desc", "String 40"}, {"fulldesc", "String 80"}});
    }
    // Type=2 is what marks a base as a template; mainLines, such as Name and Desc, go into the
    // same part of the description.
    void MakeTemplate(const std::string& name, const std::vector<std::string>& mainLines) {
        std::vector<std::string> lines = {"Type=2"};
        lines.insert(lines.end(), mainLines.begin(), mainLines.end());
        WriteDescription(data, name, {{"code", "Integer"}}, lines);
    }
    // Needs MakeShablons() first. The base is opened, changed and let go within the call, so that
    // Start() can open it afterwards with the record in place.
    void AddShablon(const std::string& name, bool deleted = false) {
        auto t = OpenForTest(data, "shablons");
        int32_t nabs = AddRecord(*t, [&](tables::TGFBaseS& b) { b.FieldByName("name")->SetString(name); });
        if (deleted) t->DeleteRecord(nabs);
    }
};

}  // namespace

TEST_F(StartupTest, ReportsEachOpenedBaseThenTheTotalsThenResumesTheOtherThreads) {
    WriteDescription(data, "object", {{"status", "Byte"}, {"name", "String 30"}});
    {
        auto t = OpenForTest(data, "object");
        for (int i = 0; i < 3; ++i) AddRecord(*t, [](tables::TGFBaseS& b) { b.FieldByName("status")->SetInteger(1); });
    }
    // "abc" is no length, so this base fails to open: it is declared but has no report, giving
    // totals of 3 and 2.
    WriteDescription(data, "broken", {{"name", "String abc"}});
    MakeUsers();
    setup = "DataBase1=object\r\nDataBase2=broken\r\nDataBase3=users\r\nDataBase5=never\r\n"
            "[Main]\r\nChPo=3\r\n";
    auto db = Start();

    std::vector<BaseReport> reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].name, "object");
    EXPECT_EQ(reports[0].records, 3);
    EXPECT_EQ(reports[0].dataSize, db->Base(0)->DataSize());
    EXPECT_GT(reports[0].dataSize, 0);
    EXPECT_EQ(reports[1].name, "users");
    EXPECT_EQ(reports[1].records, 0);  // reported before its administrator is added
    // The name field is a length byte, the name and zeros.
    EXPECT_EQ(core.ring[0].bytes.substr(2, 9), std::string("\x06object\0\0", 9));
    EXPECT_EQ(Totals(), std::make_pair(3, 2));  // the key list ends at the missing DataBase4

    // ChPo goes to the archive thread first; the threads and the timer
    // come after the totals.
    EXPECT_EQ(core.hourOffset, 3);
    EXPECT_EQ(core.calls, (std::vector<std::string>{"chpo", "ring", "ring", "ring", "soob", "time", "timer"}));
    EXPECT_EQ(db->DeclaredCount(), 3);
    EXPECT_EQ(db->OpenedCount(), 2);
}

TEST_F(StartupTest, WithoutSetupIniNothingHappens) {
    // The constructor is used directly because Start() would write setup.ini. A start-up that
    // fails here must leave core untouched, with no report, no totals and no resumed threads.
    DataBase db(core, dir.path());
    EXPECT_FALSE(db.Startup());
    EXPECT_TRUE(core.calls.empty());
    EXPECT_EQ(db.BaseCount(), 0u);
}

TEST_F(StartupTest, KeysEndAtTheFirstGap) {
    WriteDescription(data, "object", {{"status", "Byte"}});
    WriteDescription(data, "obor", {{"status", "Byte"}});
    setup = "DataBase1=object\r\nDataBase3=obor\r\n";
    auto db = Start();
    EXPECT_EQ(Names(), std::vector<std::string>{"object"});
    // obor has a good description, yet it is not even counted as declared, because reading stops
    // at the missing DataBase2.
    EXPECT_EQ(Totals(), std::make_pair(1, 1));
    EXPECT_EQ(db->Remembered().obor, -1);
}

TEST_F(StartupTest, BaseListedTwiceIsOpenedAndCountedOnce) {
    WriteDescription(data, "object", {{"status", "Byte"}});
    WriteDescription(data, "obor", {{"status", "Byte"}});
    // Names are compared without regard to case here, so the third and fourth keys repeat the
    // first. Both repeats are logged and left out of the two totals, and object keeps index 0.
    setup = "DataBase1=object\r\nDataBase2=obor\r\nDataBase3=OBJECT\r\nDataBase4=object\r\n";
    auto db = Start();
    EXPECT_EQ(Names(), (std::vector<std::string>{"object", "obor"}));
    EXPECT_EQ(Totals(), std::make_pair(2, 2));
    EXPECT_EQ(db->BaseCount(), 2u);
    EXPECT_EQ(db->Remembered().object, 0);
    const std::string log = Log();
    EXPECT_NE(log.find("OBJECT"), std::string::npos);
    EXPECT_NE(log.find("- object"), std::string::npos);
}

TEST_F(StartupTest, RemembersBasesAndFieldsByName) {
    WriteDescription(data, "object", {{"po", "Byte"}, {"status", "Byte"}, {"zmes", "Integer"}, {"vo", "Byte"}});
    WriteDescription(data, "smsobj", {{"n_obj", "Integer"}, {"shn", "Byte"}});
    WriteDescription(data, "mvd", {{"x", "String abc"}});  // does not open
    WriteDescription(data, "strelec", {{"x", "String abc"}});
    setup = "DataBase1=smsobj\r\nDataBase2=mvd\r\nDataBase3=object\r\nDataBase4=strelec\r\n"
            "[Log]\r\nobject=1\r\n";
    auto db = Start();
    const auto& r = db->Remembered();
    // Indexes are positions in the settings list counted from 0, and a base that failed to open
    // keeps its place: object is 2 although mvd before it did not open.
    EXPECT_EQ(r.smsobj, 0);
    EXPECT_EQ(r.mvd, -1);      // only when it opened
    EXPECT_EQ(r.object, 2);
    EXPECT_EQ(r.strelec, 3);   // whether it opened or not
    EXPECT_EQ(r.mes, -1);      // not listed
    const auto& f = db->RememberedFieldNumbers();
    // Six service fields, n_abs to user, come before a base's own, so the first own field is
    // number 7. A field the description lacks gives 0.
    EXPECT_EQ(f.objPo, 7);
    EXPECT_EQ(f.objStatus, 8);
    EXPECT_EQ(f.objZmes, 9);
    EXPECT_EQ(f.objVo, 10);
    EXPECT_EQ(f.objSost, 0);
    EXPECT_EQ(f.smsobjNObj, 7);
    EXPECT_EQ(f.smsobjShn, 8);
    EXPECT_EQ(f.smsobjPeople, 0);
    EXPECT_TRUE(db->Base(2)->JournalOn);
    EXPECT_FALSE(db->Base(0)->JournalOn);
    EXPECT_EQ(db->FindBase("object"), 2);
    // Unlike the check for repeated keys, this lookup is case-sensitive.
    EXPECT_EQ(db->FindBase("OBJECT"), -1);
}

TEST_F(StartupTest, EmptyUsersBaseGetsOneAdministratorWithTheHashedSetting) {
    MakeUsers();
    setup = "DataBase1=users\r\nAdminPassword=s3cret\r\n";
    {
        // The block ends the first DataBase before the second start opens the same files.
        auto db = Start();
        tables::TGFBaseS* users = db->Base(0);
        ASSERT_EQ(users->Count(), 1);
        EXPECT_EQ(users->FieldByNameRec("name", 1)->GetString(), "Administrator");
        EXPECT_EQ(users->FieldByNameRec("level", 1)->GetInteger(), 0);
        TCryptLib cipher;
        const std::string hash = cipher.EncryptString("s3cret");
        EXPECT_EQ(users->FieldByNameRec("password", 1)->GetString(), hash);
        EXPECT_NE(hash, "s3cret");
    }
    // A second start finds the administrator and adds none.
    core.ring.clear();
    auto again = Start();
    EXPECT_EQ(again->Base(0)->Count(), 1);
    // Had the ring not been cleared, entry 0 would still be the first start's report, which
    // counted 0 records.
    EXPECT_EQ(Reports()[0].records, 1);
    // The password is never written anywhere in clear.
    EXPECT_EQ(Log().find("s3cret"), std::string::npos);
    EXPECT_EQ(ReadFile(data + "users/password.ffb").find("s3cret"), std::string::npos);
}

TEST_F(StartupTest, AdministratorPasswordHasADefault) {
    MakeUsers();
    setup = "DataBase1=users\r\n";
    auto db = Start();
    TCryptLib cipher;
    EXPECT_EQ(db->Base(0)->FieldByNameRec("password", 1)->GetString(), cipher.EncryptString("1"));
}

// A description claiming more column memory than the setting allows is not
// opened (and nothing of it allocated); the other bases open.  A setting
// that is not a positive number leaves the default.
TEST_F(StartupTest, BaseAboveMaxBaseBytesIsNotOpened) {
    // Writes only a description, with no column files behind it, so the size being judged comes
    // from CountRecord times the record width.
    auto describe = [&](const std::string& name, int count, const std::string& field) {
        std::ofstream out(data + name + ".gfb", std::ios::binary);
        out << "[Main]\r\nCountRecord=" << count << "\r\nN_Abscount=1\r\n[Fields]\r\n1=n_abs Integer\r\n"
            << "2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n5=dost Byte\r\n6=user Byte\r\n7=" << field << "\r\n";
    };
    describe("huge", 16'000'000, "a Arraybyte 65535");
    // The six service fields take 4+1+1+4+1+1 = 12 bytes and v takes 4. With 1000 records that is
    // 16000 bytes, so a limit of 15999 refuses the base and 16000 just admits it.
    describe("small", 1000, "v Integer");  // 16 bytes a record
    struct Case { const char* setting; bool smallOpens; bool logsBadSetting; } cases[] = {
        {"", true, false},
        {"MaxBaseBytes=15999\r\n", false, false},
        {"MaxBaseBytes=16000\r\n", true, false},
        {"MaxBaseBytes=-5\r\n", true, true},
        {"MaxBaseBytes=lots\r\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // The log is appended to and the ring keeps its packets, so both are emptied; otherwise
        // the checks would see what an earlier case left.
        std::filesystem::remove(dir / "dplog.log");
        core.ring.clear();
        setup = std::string("DataBase1=huge\r\nDataBase2=small\r\n") + c.setting;
        auto db = Start();
        EXPECT_FALSE(db->Base(0)->Opened);
        EXPECT_EQ(db->Base(1)->Opened, c.smallOpens);
        EXPECT_EQ(Totals(), std::make_pair(2, c.smallOpens ? 1 : 0));
        EXPECT_NE(Log().find("MaxBaseBytes"), std::string::npos);
        EXPECT_EQ(Log().find("not a positive number") != std::string::npos, c.logsBadSetting);
        EXPECT_FALSE(std::filesystem::exists(data + "huge"));
    }
}

TEST_F(StartupTest, UsersBaseWithRecordsGetsNoAdministrator) {
    MakeUsers();
    {
        auto t = OpenForTest(data, "users");
        AddRecord(*t, [](tables::TGFBaseS& b) { b.FieldByName("name")->SetString("operator"); });
    }
    setup = "DataBase1=users\r\n";
    auto db = Start();
    // The administrator is added only to an empty base; a user of another name is enough to
    // prevent it.
    ASSERT_EQ(db->Base(0)->Count(), 1);
    EXPECT_EQ(db->Base(0)->FieldByNameRec("name", 1)->GetString(), "operator");
}

namespace {

// Writes a column file of a base whose description says `count` records.
void WriteColumn(const std::string& data, const std::string& base, const std::string& field,
                 const std::string& bytes) {
    std::filesystem::create_directories(data + base);
    std::ofstream out(data + base + "/" + field + ".ffb", std::ios::binary);
    out << bytes;
}

}  // namespace

TEST_F(StartupTest, EventClassTableTakesTheLowByteOfFieldEightByCode) {
    struct Rec {
        int32_t code;
        uint8_t pd;
        int32_t cls;
    };
    // The table's last entry is 65535, so 70000 and -3 fall outside while 65535 tests the upper
    // edge. Code 5 appears twice to show which record wins, and 11 has p_d set.
    const std::vector<Rec> recs = {{5, 0, 3}, {5, 0, 7}, {70000, 0, 9}, {-3, 0, 9},
                                   {9, 0, 0x1234}, {11, 1, 5}, {65535, 0, 2}};
    // Event classes are numbered by n_abs; several records of one number
    // can only come from files written elsewhere, so the description and
    // the columns are written here directly.
    {
        std::ofstream out(data + "evclass.gfb", std::ios::binary);
        // CountRecord has to agree with the number of values written to each column below. cls is
        // the eighth field, the one the table is filled from.
        out << "[Main]\r\nCountRecord=" << recs.size() << "\r\nN_Abscount=70001\r\nType=1\r\n"
            << "[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n"
               "5=dost Byte\r\n6=user Byte\r\n7=name String 10\r\n8=cls Integer\r\n";
    }
    platform::ByteWriter nabs, pd, crc, rdt, dost, user, name, cls;
    for (const Rec& r : recs) {
        // The n-th value of each column belongs to the n-th record, so a pass must append exactly
        // one value to every writer or the later records shift against each other.
        nabs.i32(r.code);
        pd.u8(r.pd);
        crc.u8(0);
        rdt.u32(0);
        dost.u8(0);
        user.u8(0);
        // String 10 takes 11 bytes, a length byte and ten characters.
        name.zeros(11);
        cls.i32(r.cls);
    }
    WriteColumn(data, "evclass", "n_abs", nabs.str());
    WriteColumn(data, "evclass", "p_d", pd.str());
    WriteColumn(data, "evclass", "crc", crc.str());
    WriteColumn(data, "evclass", "r_dt", rdt.str());
    WriteColumn(data, "evclass", "dost", dost.str());
    WriteColumn(data, "evclass", "user", user.str());
    WriteColumn(data, "evclass", "name", name.str());
    WriteColumn(data, "evclass", "cls", cls.str());
    core.EventClasses()[100] = 1;  // whatever was there before is cleared
    setup = "DataBase1=evclass\r\n";
    auto db = Start();
    ASSERT_EQ(db->Base(0)->Count(), static_cast<int32_t>(recs.size()));
    const auto& table = core.EventClasses();
    EXPECT_EQ(table[5], 7);       // the later record wins
    EXPECT_EQ(table[9], 0x34);    // low byte
    EXPECT_EQ(table[11], 0);      // deleted record
    EXPECT_EQ(table[65535], 2);
    EXPECT_EQ(table[100], 0);
    // 70000 & 0xFFFF is 4464, the entry that would be filled if the code were cut to 16 bits.
    EXPECT_EQ(table[70000 & 0xFFFF], 0);  // out of range: skipped, not wrapped
    const std::string log = Log();
    EXPECT_NE(log.find("70000"), std::string::npos);
    EXPECT_NE(log.find("-3"), std::string::npos);
    EXPECT_EQ(db->Remembered().evclass, 0);
}

TEST_F(StartupTest, TemplateFilesAddShablonsRecordsAndEveryTemplateIsOpened) {
    MakeShablons();
    // In the added record Name becomes desc and Desc becomes fulldesc; a template with neither
    // gets its own base name in both, as the second one shows.
    MakeTemplate("sh0000ff", {"Name=Panel", "Desc=Panel of the east wing"});
    MakeTemplate("sh00ABff", {});
    WriteDescription(data, "plain", {{"code", "Integer"}});  // Type 1: not a template
    setup = "DataBase1=shablons\r\n";
    auto db = Start();

    tables::TGFBaseS* sh = db->Base(0);
    ASSERT_EQ(sh->Count(), 2);
    EXPECT_EQ(sh->FieldByNameRec("name", 1)->GetString(), "sh0000ff");
    EXPECT_EQ(sh->FieldByNameRec("desc", 1)->GetString(), "Panel");
    EXPECT_EQ(sh->FieldByNameRec("fulldesc", 1)->GetString(), "Panel of the east wing");
    EXPECT_EQ(sh->FieldByNameRec("name", 2)->GetString(), "sh00ABff");
    EXPECT_EQ(sh->FieldByNameRec("desc", 2)->GetString(), "sh00ABff");
    EXPECT_EQ(sh->FieldByNameRec("fulldesc", 2)->GetString(), "sh00ABff");

    EXPECT_EQ(Names(), (std::vector<std::string>{"shablons", "sh0000ff", "sh00ABff"}));
    // The settings list one base, and the two templates are added to both counts.
    EXPECT_EQ(Totals(), std::make_pair(3, 3));
    EXPECT_EQ(db->TemplateCount(), 2u);
    // The number is the part after "sh" read as hexadecimal: 0000ff gives 255. TemplateBase()
    // gives the index in the base list, where shablons holds 0.
    EXPECT_EQ(db->TemplateNumber(0), 255);
    EXPECT_EQ(db->TemplateBase(0), 1);
    EXPECT_EQ(db->TemplateNumber(1), 0xABFF);
    EXPECT_EQ(db->TemplateBase(1), 2);
    EXPECT_EQ(db->TemplateNumber(2), 0);
    // Past the end both calls return 0, which is also a valid base index, so only TemplateCount()
    // tells whether an entry exists.
    EXPECT_EQ(db->TemplateBase(2), 0);
}

TEST_F(StartupTest, KnownAndDeletedTemplateRecords) {
    MakeShablons();
    AddShablon("shzzzzzz");
    AddShablon("sh000001", /*deleted=*/true);
    MakeTemplate("shzzzzzz", {"Name=Other"});  // already has its record: nothing added
    setup = "DataBase1=shablons\r\n";
    auto db = Start();
    // Count() includes the deleted record, but its template is neither opened nor declared, which
    // keeps the totals at 2.
    EXPECT_EQ(db->Base(0)->Count(), 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"shablons", "shzzzzzz"}));
    EXPECT_EQ(Totals(), std::make_pair(2, 2));
    EXPECT_EQ(db->TemplateCount(), 1u);
    // The template is registered although its number falls back to 0, so a 0 here does not by
    // itself mean an unused entry.
    EXPECT_EQ(db->TemplateNumber(0), 0);  // "zzzzzz" is no hexadecimal number
    EXPECT_EQ(db->TemplateBase(0), 1);
    EXPECT_EQ(db->TemplateBase(1), 0);
    EXPECT_EQ(db->FindBase("sh000001"), -1);
}

TEST_F(StartupTest, WithoutShablonsNoTemplateIsRegistered) {
    MakeTemplate("sh0000ff", {});
    WriteDescription(data, "object", {{"status", "Byte"}});
    setup = "DataBase1=object\r\n";
    auto db = Start();
    // The template's description lies in the folder, but without the shablons base it is neither
    // opened nor registered.
    EXPECT_EQ(db->TemplateCount(), 0u);
    EXPECT_EQ(db->TemplateNumber(0), 0);
    EXPECT_EQ(db->FindBase("sh0000ff"), -1);
}

TEST_F(StartupTest, TemplatesBeyondTheRegistryAreSkipped) {
    MakeShablons();
    for (const char* n : {"sh000001", "sh000002", "sh000003"}) {
        MakeTemplate(n, {});
        AddShablon(n);
    }
    setup = "DataBase1=shablons\r\n";
    WriteSetup();
    DataBase db(core, dir.path());
    // The capacity must be set between construction and Startup(), which fills the registry, so
    // Start() cannot be used.
    db.SetTemplateCapacity(2);
    ASSERT_TRUE(db.Startup());
    EXPECT_EQ(db.TemplateCount(), 2u);
    EXPECT_EQ(db.TemplateNumber(1), 2);
    EXPECT_EQ(db.FindBase("sh000003"), -1);
    // The totals cover shablons and two templates: the one left out is logged but not declared
    // either.
    EXPECT_EQ(Totals(), std::make_pair(3, 3));
    EXPECT_NE(Log().find("sh000003"), std::string::npos);
}

TEST_F(StartupTest, TemplateAlsoListedInTheSettingsIsOpenedOnce) {
    MakeShablons();
    MakeTemplate("sh0000ff", {});
    AddShablon("sh0000ff");
    setup = "DataBase1=sh0000ff\r\nDataBase2=shablons\r\n";
    auto db = Start();
    EXPECT_EQ(Names(), (std::vector<std::string>{"sh0000ff", "shablons"}));
    EXPECT_EQ(Totals(), std::make_pair(2, 2));
    EXPECT_EQ(db->TemplateNumber(0), 255);
    // The template was opened through the settings as base 0, before shablons, and is registered
    // under that index instead of being opened again.
    EXPECT_EQ(db->TemplateBase(0), 0);
}

TEST_F(StartupTest, ReleaseFreesEveryBase) {
    WriteDescription(data, "object", {{"status", "Byte"}});
    setup = "DataBase1=object\r\n";
    auto db = Start();
    EXPECT_EQ(db->BaseCount(), 1u);
    db->ReleaseBases();
    EXPECT_EQ(db->BaseCount(), 0u);
    // An index without a base gives a null pointer, so a caller must check before using it.
    EXPECT_EQ(db->Base(0), nullptr);
}
