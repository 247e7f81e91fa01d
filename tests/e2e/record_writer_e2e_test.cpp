// Record writes through the real server: 0x02200007 (add), 0x02200008
// (edit) and 0x02200009 (delete) with their answers, the column files they
// leave, what a subscriber's polls get, and the follow-ups of "object",
// "zayavki", "otsl", "shablons" and of a base linked to "object".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "protocol/message.h"
#include "tables/gfbase.h"
#include "tables/record_container.h"
#include "tests/support/link_peer.h"

namespace {

namespace fs = std::filesystem;
using e2e::Client;
using e2e::Login;
using e2e::Message;
using e2e::PollFor;
using e2e::RunningServer;

// Used for starting the servers of these tests and for the logins. A login sends server.Hash of
// it, not the text, so the two uses must stay the same password.
constexpr char kPassword[] = "demo";
// The high half of the 64-bit key of a "mes" copy, the object's n_abs being the low half: object 5
// has the key (1 << 32) + 5 = 4294967301. It is 64 bits wide because the shift by 32 needs that.
constexpr int64_t kOwnNumber = 1;  // the demo's

using e2e::Raw;
using e2e::Str;

using e2e::Gone;
using e2e::Item;
using e2e::Written;

// The base as the server's files hold it now (opened read-only by this
// process; the server keeps writing its own copy).
std::unique_ptr<tables::TGFBaseS> Stored(const RunningServer& s, const std::string& name) {
    auto b = std::make_unique<tables::TGFBaseS>();
    b->SetDataPath(s.dir / "data/");
    b->NameTable = name;
    b->SetSorted(false);
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. The base is
    // returned even when it did not open, so the message naming it is the first thing to look for
    // when later lookups fail.
    EXPECT_TRUE(b->Open()) << name;
    return b;
}

// The n_abs of the undeleted "mes" copy of that absolute number once the
// server's files hold it; 0 when none came within 15 s.
int32_t CopyEventually(const RunningServer& s, int64_t key) {
    // Stays 0 unless the lambda finds the key. The result of BaseEventually is dropped, so 0 is
    // the only sign of a timeout and callers have to check for a number above 0.
    int32_t nabs = 0;
    e2e::BaseEventually(s.dir / "data", "mes", [&](tables::TGFBaseS& t) {
        // Field 7 of "mes" holds the key. What comes back is a place in the base, not an n_abs, so
        // the n_abs is read from field 1 at that place.
        const int32_t p = t.FirstRecordWith(7, key);
        if (p > 0) nabs = t.FieldByNumberAbs(1, p)->GetInteger();
        return p > 0;
    }, 15000);
    return nabs;
}

// Gives the whole column file as raw bytes. While a base has a single record this equals that
// record's value, which is what the comparisons on "wtypes" rely on; with a second record they
// would no longer hold.
std::string ReadColumn(const RunningServer& s, const std::string& base, const std::string& field) {
    return e2e::ReadFile(s.dir / ("data/" + base + "/" + field + ".ffb"));
}

// Writes the description file of an empty base and enters the base in the text of setup.ini. Only
// the string is changed here; Prepare writes it out once at the end. `data` must end in a slash,
// and entry n - 1 must already be listed.
void AddBase(const std::string& data, std::string& setup, int n, const std::string& name,
             const std::string& fields, const std::string& sections = {}) {
    // The six system fields take numbers 1 to 6, so the callers' own fields start at 7. Sections
    // are appended directly to the fields, hence the field text has to end with its own line
    // break.
    std::string d = "[Main]\r\nCountRecord=0\r\nN_AbsCount=1\r\nType=1\r\n[Fields]\r\n1=n_abs Integer\r\n"
                    "2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n5=dost Byte\r\n6=user Byte\r\n" +
                    fields + sections;
    e2e::WriteFile(data + name + ".gfb", d);
    // Listed after the entry before it.
    const std::string before = "DataBase" + std::to_string(n - 1) + "=";
    // The "=" in the searched text keeps entry 1 from matching entry 10. A failed ASSERT leaves
    // only this helper; Prepare goes on with the next base.
    const size_t at = setup.find(before);
    ASSERT_NE(at, std::string::npos) << before;
    // For n = 12 the new line goes in after the line break that ends "DataBase11=...", which keeps
    // the numbering without a gap.
    setup.insert(setup.find('\n', at) + 1, "DataBase" + std::to_string(n) + "=" + name + "\r\n");
}

// Extends the demo folder with the bases the tests need. Each AddBase call takes the next number
// and looks for the entry of the call before it, so the calls cannot skip a number.
void Prepare(RunningServer& s) {
    const std::string data = s.dir / "data/";
    std::string setup = e2e::ReadFile(s.dir / "setup.ini");
    // After the demo's own list, which ends at the first missing number.
    int n = 1;
    while (setup.find("DataBase" + std::to_string(n) + "=") != std::string::npos) ++n;
    // One field for each type the first test writes, numbered 7 to 28. The test addresses them by
    // name, so its own order may differ from this one.
    AddBase(data, setup, n++, "wtypes",
            "7=i Integer\r\n8=s String 9\r\n9=b Byte\r\n10=bo Boolean\r\n11=w Word\r\n12=f Float\r\n"
            "13=d Double\r\n14=c Cardinal\r\n15=dt Datetime\r\n16=ab Arraybyte 3\r\n17=i64 Int64\r\n"
            "18=vs VarString\r\n19=m Memo\r\n20=fi File\r\n21=de Desc\r\n22=co Color\r\n23=ch Char\r\n"
            "24=abo Arrayboolean 2\r\n25=as Arraystring 2 5\r\n26=dts DatetimeS\r\n27=ws Wordspr 10\r\n"
            "28=bs Bytespr 10\r\n");
    AddBase(data, setup, n++, "zayavki", "7=text String 40\r\n");
    // "numdop" receives the n_abs of the follow-up record in "otsl_1" or "otsl_2"; the departure
    // test goes through it to find that record.
    AddBase(data, setup, n++, "otsl", "7=vviezd String 40\r\n8=numdop Integer\r\n");
    AddBase(data, setup, n++, "otsl_1", "7=timev Datetime\r\n8=timevo Datetime\r\n");
    AddBase(data, setup, n++, "otsl_2",
            "7=t_obn Datetime\r\n8=t_viezd Datetime\r\n9=t_prib Datetime\r\n10=t_local Datetime\r\n"
            "11=t_licvid Datetime\r\n12=t_end Datetime\r\n13=pds Integer\r\n14=rang Integer\r\n");
    AddBase(data, setup, n++, "otvls", "7=n_obj Integer\r\n", "[Link]\r\nobject=n_obj#1:M\r\n");
    // Has the same link line as "otvls" but no field "n_obj", so the link names a field the base
    // lacks. Deleting an object must still work with such a base present.
    AddBase(data, setup, n++, "nolink", "7=other Integer\r\n", "[Link]\r\nobject=n_obj#1:M\r\n");
    e2e::WriteFile(s.dir / "setup.ini", setup);
}

// The tests share one server, so records of one test are still there in the next. They therefore
// work with the n_abs an add returned. The exception is "wtypes", which only one test uses and
// where the first record can be expected to be number 1.
class RecordWriterE2E : public e2e::SharedServerTest<RecordWriterE2E> {
protected:
    static void SetUpTestSuite() { server_ = new RunningServer({}, kPassword, Prepare); }

    std::unique_ptr<Client> LoggedIn() {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_TRUE(c->Ok());
        const std::string answer = c->Ask(0x02000002, Login(1, Server().Hash(kPassword)), 1);
        // The message code lies in bytes 1 to 4, after one leading byte. A failed login is
        // reported here, but the client is still returned.
        EXPECT_EQ(answer.substr(1, 4), Raw<uint32_t>(0x02000003));
        return c;
    }
    // Subscribes the client to the base (0x0220000A).
    static void Subscribe(Client& c, const std::string& base) {
        EXPECT_EQ(c.Ask(0x0220000A, Str(base, 8), 5), Message(0x0220000B, 5, Str(base, 8))) << base;
    }
    // Adds a record; its n_abs from the answer (-1 when refused).
    static int32_t Add(Client& c, const std::string& base, const std::string& items) {
        const std::string m = c.Ask(0x02200007, Str(base, 8) + items, 20);
        // A successful answer has an 18-byte header and a 14-byte body: 9 bytes of base name, 4 of
        // number and 1 for the kind of write (1 add, 2 edit, 3 delete). A refusal has an empty
        // body, so its length alone gives -1.
        if (m.size() != 18 + 14) return -1;
        // The number follows the header and the name, at byte 18 + 9 = 27.
        return platform::ByteReader(std::string_view(m).substr(18 + 9)).i32();
    }
    // Returns the raw answer, so that a test can compare it with either a success or a refusal.
    // The request number 21 comes back in the answer and belongs in the expected message; Delete
    // does the same with 22.
    static std::string Edit(Client& c, const std::string& base, int32_t n, const std::string& items) {
        return c.Ask(0x02200008, Str(base, 8) + Raw<int32_t>(n) + items, 21);
    }
    static std::string Delete(Client& c, const std::string& base, int32_t n) {
        return c.Ask(0x02200009, Str(base, 8) + Raw<int32_t>(n), 22);
    }

private:
};


TEST_F(RecordWriterE2E, AddEditDeleteOfEveryTypeWithTheFilesAndTheSubscribersChanges) {
    auto c = LoggedIn();
    auto watcher = LoggedIn();
    Subscribe(*watcher, "wtypes");

    // Every type but the two kinds of autoinc, which the engine numbers.
    const std::string values[] = {Raw<int32_t>(-7), Str("abc", 9),  "\x05", "\x01", Raw<uint16_t>(513),
                                  Raw<float>(1.5f), Raw<double>(0.1), Raw<uint32_t>(4000000000u),
                                  Raw<double>(46000.25), "\x01\x02\x03", Raw<int64_t>(-5), Raw<int32_t>(11),
                                  Raw<int32_t>(12), Raw<int32_t>(13), Raw<int32_t>(0xFF00), "Q",
                                  std::string("\x01\x00", 2), Str("one", 5) + Str("two", 5),
                                  Raw<uint32_t>(86400), Str("alpha", 10), Str("beta", 10), Str("text", 4)};
    // Paired with `values` by index, so both lists must be changed together. "ws", "bs" and "vs"
    // have to stay the last three, because the checks of the subscriber's message treat the final
    // three entries differently.
    const char* names[] = {"i",   "s",  "b",  "bo", "w",  "f",   "d",  "c",  "dt", "ab", "i64",
                           "m",   "fi", "de", "co", "ch", "abo", "as", "dts", "ws", "bs", "vs"};
    std::string items;
    for (size_t k = 0; k < std::size(names); ++k) items += Item(names[k], values[k]);
    // The base starts with no records, so the first add must get n_abs 1.
    EXPECT_EQ(c->Ask(0x02200007, Str("wtypes", 8) + items, 30), Message(0x0220000D, 30, Written("wtypes", 1, 1)));

    // The column files hold the values, the double with its 8 bytes.
    const char* stored[] = {"i", "s", "b", "bo", "w", "f", "d", "c", "dt", "ab", "i64",
                            "m", "fi", "de", "co", "ch", "abo", "as", "dts"};
    // `stored` repeats the first 19 entries of `names` in the same order, which is why values[k]
    // still fits. The three left out do not store their text directly and are read through the
    // fields below.
    for (size_t k = 0; k < std::size(stored); ++k)
        EXPECT_EQ(ReadColumn(Server(), "wtypes", stored[k]), values[k]) << stored[k];
    // 0.1 as a double is 0x3FB999999999999A, lowest byte first. Spelling the bytes out checks the
    // layout without relying on Raw, which produced the value that was sent.
    EXPECT_EQ(ReadColumn(Server(), "wtypes", "d"), std::string("\x9A\x99\x99\x99\x99\x99\xB9\x3F", 8));
    // The reference fields store codes of the texts they were given.
    auto base = Stored(Server(), "wtypes");
    ASSERT_TRUE(base->LocateNAbs(1));
    EXPECT_EQ(base->FieldByName("ws")->GetString(), "alpha");
    EXPECT_EQ(base->FieldByName("bs")->GetString(), "beta");
    EXPECT_EQ(base->FieldByName("vs")->GetString(), "text");

    // The subscriber gets the whole record: every field with its value.
    std::string change = PollFor(*watcher, 0x0220000C);
    ASSERT_FALSE(change.empty());
    // The reference fields and the varstring (the last three) carry their
    // code or heap place before the text.
    for (size_t k = 0; k + 3 < std::size(names); ++k)
        EXPECT_NE(change.find(Item(names[k], values[k])), std::string::npos) << names[k];
    // The name and the text are searched separately here, because the bytes between them keep a
    // whole Item from matching.
    for (size_t k = std::size(names) - 3; k < std::size(names); ++k) {
        EXPECT_NE(change.find(Str(names[k], 15)), std::string::npos) << names[k];
        EXPECT_NE(change.find(values[k]), std::string::npos) << names[k];
    }
    for (const char* system : {"n_abs", "r_dt"}) EXPECT_NE(change.find(Str(system, 15)), std::string::npos);

    // An edit: answer 2, the written field and "r_dt" only.  "n_abs" in the
    // list is ignored; an unknown name ends the list.
    const std::string edit = Item("n_abs", Raw<int32_t>(77)) + Item("i", Raw<int32_t>(9)) +
                             Item("nosuch", Raw<int32_t>(1)) + Item("w", Raw<uint16_t>(1));
    EXPECT_EQ(Edit(*c, "wtypes", 1, edit), Message(0x0220000D, 21, Written("wtypes", 1, 2)));
    EXPECT_EQ(ReadColumn(Server(), "wtypes", "i"), Raw<int32_t>(9));
    // Still the 513 from the add: "w" comes after "nosuch" in the list, so its new value 1 is
    // never reached. "i" comes after the ignored "n_abs" and is written, so an ignored field does
    // not end the list.
    EXPECT_EQ(ReadColumn(Server(), "wtypes", "w"), Raw<uint16_t>(513));
    EXPECT_EQ(ReadColumn(Server(), "wtypes", "n_abs"), Raw<int32_t>(1));
    change = PollFor(*watcher, 0x0220000C);
    // Needed before the checks for absent fields, which an empty message would pass.
    ASSERT_FALSE(change.empty());
    EXPECT_NE(change.find(Item("i", Raw<int32_t>(9))), std::string::npos);
    EXPECT_NE(change.find(Str("r_dt", 15)), std::string::npos);
    EXPECT_EQ(change.find(Str("s", 15)), std::string::npos);
    EXPECT_EQ(change.find(Str("w", 15)), std::string::npos);

    // A missing record: the failure acknowledgement.
    EXPECT_EQ(Edit(*c, "wtypes", 99, Item("i", Raw<int32_t>(1))), Message(0x0220002B, 21, ""));

    EXPECT_EQ(Delete(*c, "wtypes", 1), Message(0x0220000D, 22, Written("wtypes", 1, 3)));
    // The request number is 0 because the message reports a change and does not answer a request
    // of the watcher.
    EXPECT_EQ(PollFor(*watcher, 0x0220000E), Message(0x0220000E, 0, Gone("wtypes", 1)));
    // The record is already deleted, so a second delete gets the same refusal as a number that
    // never existed.
    EXPECT_EQ(Delete(*c, "wtypes", 1), Message(0x0220002B, 22, ""));
}

TEST_F(RecordWriterE2E, NewObjectAndItsFireServiceCopy) {
    auto c = LoggedIn();
    auto watcher = LoggedIn();
    const int32_t n = Add(*c, "object", Item("status", std::string(1, '\0')) + Item("name", Str("Kiosk", 60)));
    ASSERT_GT(n, 0);
    auto object = Stored(Server(), "object");
    ASSERT_TRUE(object->LocateNAbs(n));
    // The add sent status 0, yet 4 is stored: the server sets the status of a new object itself.
    EXPECT_EQ(object->FieldByName("status")->GetInteger(), 4);
    // The exact time is not known to the test. The bound only tells a filled-in moment from a
    // field left at zero; the same bound serves the departure times.
    EXPECT_GT(object->FieldByName("addrec")->GetDateTime(), 40000.0);

    // The link step makes the copy of the flagged object, keyed by own
    // number and n_abs.
    std::string stat(8, '\0');
    // "stat" is sent as a whole 8-byte array, and the copy depends on bit 0x10 of its fourth byte.
    stat[3] = 0x10;
    // 18 + 14 bytes is the length of a successful write; a refusal would have 18.
    ASSERT_EQ(Edit(*c, "object", n, Item("stat", stat)).size(), 18u + 14u);
    const int32_t copy = CopyEventually(Server(), (kOwnNumber << 32) + n);
    ASSERT_GT(copy, 0);
    // Subscribing only once the copy exists keeps its creation out of the watcher's polls, so the
    // next change it gets is the "tel" edit.
    Subscribe(*watcher, "mes");

    // A "tel" edit reaches the copy's "tel" and its subscribers.
    ASSERT_EQ(Edit(*c, "object", n, Item("tel", Str("22-33", 40))).size(), 18u + 14u);
    const std::string change = PollFor(*watcher, 0x0220000C);
    ASSERT_FALSE(change.empty());
    EXPECT_NE(change.find(Item("tel", Str("22-33", 40))), std::string::npos);
    // Only what changed is passed on. The name was not edited, so it must not be in the message.
    EXPECT_EQ(change.find(Str("name", 15)), std::string::npos);

    // Clearing 0x10 removes the copy.
    stat[3] = 0;
    ASSERT_EQ(Edit(*c, "object", n, Item("stat", stat)).size(), 18u + 14u);
    // The removal carries the n_abs of the copy in "mes", not that of the object.
    EXPECT_EQ(PollFor(*watcher, 0x0220000E), Message(0x0220000E, 0, Gone("mes", copy)));
}

TEST_F(RecordWriterE2E, NewRequestIsArchivedUnderTheLoginNameNotTheDisplayText) {
    auto c = LoggedIn();
    // The display text has to be sent before the add. Otherwise "Shown" could not turn up in the
    // memo and the last check would prove nothing.
    ASSERT_EQ(c->Ask(0x02200062, Str("Shown", 6) + std::string(1, '\0'), 40), Message(0x0220002B, 40, ""));
    const int32_t n = Add(*c, "zayavki", Item("text", Str("call", 40)));
    ASSERT_GT(n, 0);
    // The archive thread files the 'p' record in the year archive "skt8_"
    // + year: the index holds its type, the record its n_abs, the memo the
    // login's name (never the display text).
    const fs::path soob = Server().dir / "soob";
    const std::string stem = "skt8_" + std::to_string(platform::DecodeDate(platform::Now()).year);
    std::string index, records, memo;
    // The add is answered without waiting for the archive, so the files are read again for up to
    // about 3 s (100 times 30 ms). Running out of tries is no failure by itself; the checks below
    // report what is absent.
    for (int tries = 0; tries < 100; ++tries) {
        index = e2e::ReadFile(soob / (stem + ".fz8"));
        records = e2e::ReadFile(soob / (stem + ".fp8"));
        memo = e2e::ReadFile(soob / (stem + ".fm8"));
        if (memo.find("Administrator") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_NE(index.find(Raw<uint16_t>(0x0300)), std::string::npos);
    EXPECT_NE(records.find(Raw<int32_t>(n)), std::string::npos);
    EXPECT_NE(memo.find(Str("Administrator", 13)), std::string::npos);
    EXPECT_EQ(memo.find("Shown"), std::string::npos);
}

TEST_F(RecordWriterE2E, DepartureFollowUpsByKind) {
    auto c = LoggedIn();
    struct Case {
        std::string vviezd;
        const char* target;
    };
    // The text decides the target: the one starting with 57 leads to "otsl_2", while "5-x" and an
    // empty text lead to "otsl_1".
    for (const Case& k : {Case{platform::W("57 - пожар"), "otsl_2"}, Case{"5-x", "otsl_1"}, Case{"", "otsl_1"}}) {
        const int32_t n = Add(*c, "otsl", Item("vviezd", Str(k.vviezd, 40)));
        ASSERT_GT(n, 0) << k.target;
        // Both bases are opened anew in each round, after the add, so that they include the
        // records of that round.
        auto otsl = Stored(Server(), "otsl");
        auto stored = Stored(Server(), k.target);
        tables::TGFBaseS& target = *stored;
        ASSERT_TRUE(otsl->LocateNAbs(n));
        // The follow-up record has its own n_abs, which "numdop" of the departure holds. The next
        // lookup therefore uses m, not n.
        const int32_t m = otsl->FieldByName("numdop")->GetInteger();
        ASSERT_TRUE(target.LocateNAbs(m)) << k.target;
        if (std::string(k.target) == "otsl_2") {
            // -1 is what the server writes into these two numbers of a new record; a field left
            // alone would not show it.
            EXPECT_EQ(target.FieldByName("pds")->GetInteger(), -1);
            EXPECT_EQ(target.FieldByName("rang")->GetInteger(), -1);
            for (const char* f : {"t_obn", "t_viezd", "t_prib", "t_local", "t_licvid", "t_end"})
                EXPECT_GT(target.FieldByName(f)->GetDateTime(), 40000.0) << f;
        } else {
            EXPECT_GT(target.FieldByName("timev")->GetDateTime(), 40000.0);
        }
    }
}

TEST_F(RecordWriterE2E, TemplateRecordsMakeAndRemoveTheirBases) {
    auto c = LoggedIn();
    const int32_t n = Add(*c, "shablons", Item("desc", Str("Panel", 60)));
    ASSERT_GT(n, 0);
    auto shablons = Stored(Server(), "shablons");
    ASSERT_TRUE(shablons->LocateNAbs(n));
    // The add gave only "desc", so the name read here was chosen by the server.
    const std::string name = shablons->FieldByName("name")->GetString();
    // rfind with position 0 matches only at the start of the name, which makes it a prefix test.
    ASSERT_EQ(name.rfind("sh", 0), 0u) << name;
    EXPECT_TRUE(fs::exists(Server().dir / ("data/" + name + ".gfb")));
    EXPECT_EQ(Delete(*c, "shablons", n), Message(0x0220000D, 22, Written("shablons", 1, 3)));
    EXPECT_FALSE(fs::exists(Server().dir / ("data/" + name + ".gfb"))) << name;

    // A record renamed to "users" removes only itself.
    const int32_t m = Add(*c, "shablons", "");
    // An add without a single item is accepted and still creates a record.
    ASSERT_GT(m, 0);
    // Deleting a template also removes the base its "name" gives, as shown above. Naming an
    // existing base that is no template checks that this stops short of it.
    ASSERT_EQ(Edit(*c, "shablons", m, Item("name", Str("users", 8))).size(), 18u + 14u);
    EXPECT_EQ(Delete(*c, "shablons", m).size(), 18u + 14u);
    EXPECT_TRUE(fs::exists(Server().dir / "data/users.gfb"));
    // The description file alone does not show that the server still serves the base, so a new
    // client logs in and subscribes to it.
    EXPECT_EQ(LoggedIn()->Ask(0x0220000A, Str("users", 8), 6), Message(0x0220000B, 6, Str("users", 8)));
}

TEST_F(RecordWriterE2E, DeletingAnObjectTakesItsDependantsFirst) {
    auto c = LoggedIn();
    auto watcher = LoggedIn();
    const int32_t n = Add(*c, "object", Item("name", Str("Gone", 60)));
    ASSERT_GT(n, 0);
    const int32_t d1 = Add(*c, "otvls", Item("n_obj", Raw<int32_t>(n)));
    // Lies between the two dependants and points to another number, so the removal must pass over
    // it and still reach the one behind.
    const int32_t keep = Add(*c, "otvls", Item("n_obj", Raw<int32_t>(n + 1000)));
    const int32_t d2 = Add(*c, "otvls", Item("n_obj", Raw<int32_t>(n)));
    // Holds the deleted object's number in a field that is not the link field.
    ASSERT_GT(Add(*c, "nolink", Item("other", Raw<int32_t>(n))), 0);
    // The subscriptions follow the adds, and both bases are needed to see the order of removals
    // across them.
    Subscribe(*watcher, "otvls");
    Subscribe(*watcher, "object");

    // The number in a delete's answer is expected to be 1 whatever n is; only an add's answer is
    // read for the n_abs.
    EXPECT_EQ(Delete(*c, "object", n), Message(0x0220000D, 22, Written("object", 1, 3)));
    // The dependants' removals come before the object's.
    EXPECT_EQ(e2e::PollForAll(*watcher, 0x0220000E, 3), (std::vector<std::string>{Message(0x0220000E, 0, Gone("otvls", d1)),
                                              Message(0x0220000E, 0, Gone("otvls", d2)),
                                              Message(0x0220000E, 0, Gone("object", n))}));
    auto otvls = Stored(Server(), "otvls");
    ASSERT_TRUE(otvls->LocateNAbs(keep));
    // Bit 0 of "p_d" marks a deleted record, so it must be clear in the one that was kept.
    EXPECT_EQ(otvls->FieldByName("p_d")->GetInteger() & 1, 0);

    // A missing master deletes nothing.
    const int32_t orphan = Add(*c, "otvls", Item("n_obj", Raw<int32_t>(99999)));
    // The record just added points to object 99999, which does not exist. The refusal has to come
    // before dependants are looked for, or that record would be lost.
    EXPECT_EQ(Delete(*c, "object", 99999), Message(0x0220002B, 22, ""));
    auto again = Stored(Server(), "otvls");
    ASSERT_TRUE(again->LocateNAbs(orphan));
    EXPECT_EQ(again->FieldByName("p_d")->GetInteger() & 1, 0);
}

}  // namespace

namespace {

// The card container's group "remote" with one outgoing link per port:
// fire service (type 1), then police (type 2).
void WriteOutgoingLinks(RunningServer& s, int firePort, int policePort) {
    // The container is filled from empty and not loaded first, so the saved card holds just these
    // two links.
    TGFDataS card;
    card.Path = s.dir / "remote/";
    card.FileName = "card.gfd";
    const int32_t g = card.AddGroup("remote");
    // The two numbers are the field's type code and its size in bytes; the texts have size 0
    // because their length varies.
    card.AddParam(g, "in", 4, 1);
    card.AddParam(g, "type", 3, 1);
    card.AddParam(g, "ip", 24, 0);
    card.AddParam(g, "port", 1, 4);
    card.AddParam(g, "pred", 24, 0);
    card.AddParam(g, "sernum", 1, 4);
    int32_t key = 7;
    for (auto [type, port] : {std::pair<uint8_t, int>{1, firePort}, std::pair<uint8_t, int>{2, policePort}}) {
        const int32_t before = card.RecordCount(g);
        // Record -1 appends a record, and the count taken before is its index: with 0 records the
        // new one is 0, then 1. This call must come first, as the others write into the record it
        // creates.
        card.SetBoolean(g, card.ParamIndex(g, "in"), -1, false);
        const int32_t rec = before;
        card.SetByte(g, card.ParamIndex(g, "type"), rec, type);
        card.SetString(g, card.ParamIndex(g, "ip"), rec, "127.0.0.1");
        card.SetInteger(g, card.ParamIndex(g, "port"), rec, port);
        card.SetString(g, card.ParamIndex(g, "pred"), rec, "Peer");
        card.SetInteger(g, card.ParamIndex(g, "sernum"), rec, key++);
    }
    card.SaveToFile();
}

// The first message a stand-in peer received with that code.
std::string FirstWithCode(testsupport::Peer& peer, uint32_t code) {
    // Waits up to about 3 s (300 times 10 ms), scanning all messages received so far on each pass.
    // After that it returns an empty string, which the caller's length check catches.
    for (int tries = 0; tries < 300; ++tries) {
        for (const std::string& m : peer.Received())
            if (m.size() >= 5 && platform::ByteReader(std::string_view(m).substr(1)).u32() == code) return m;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace

TEST(RecordWriterLinksE2E, ClearingTheFireBitSendsTheCopysDeletionToAnOutgoingLinkOfEachKind) {
    // The peers answer every message with one the link client ignores, so
    // that it goes on with the next.
    const auto ignored = [](const std::string&, int) { return protocol::BuildFresh(0x07FFFFFF, ""); };
    // The peers come before the server because their ports go into its card. Being declared first,
    // they are also destroyed after it.
    testsupport::Peer fire(ignored);
    testsupport::Peer police(ignored);
    RunningServer server({}, kPassword,
                         [&](RunningServer& s) { WriteOutgoingLinks(s, fire.Port(), police.Port()); });
    Client c(server.clientPort);
    ASSERT_EQ(c.Ask(0x02000002, Login(1, server.Hash(kPassword)), 1).substr(1, 4), Raw<uint32_t>(0x02000003));

    // Byte 27 is where the number starts: 18 of header and 9 of base name. The answer is a
    // temporary, so it has to be read within this one statement.
    const int32_t n = platform::ByteReader(std::string_view(c.Ask(0x02200007, Str("object", 8) + Item("name", Str("Depot", 60)), 2)).substr(27)).i32();
    ASSERT_GT(n, 0);
    const int64_t key = (kOwnNumber << 32) + n;
    std::string stat(8, '\0');
    stat[3] = 0x10;
    ASSERT_EQ(c.Ask(0x02200008, Str("object", 8) + Raw<int32_t>(n) + Item("stat", stat), 4).size(), 18u + 14u);
    // The bit may be cleared only once the copy exists; otherwise there would be nothing whose
    // deletion could be sent.
    ASSERT_GT(CopyEventually(server, key), 0);  // made by the link step
    stat[3] = 0;
    ASSERT_EQ(c.Ask(0x02200008, Str("object", 8) + Raw<int32_t>(n) + Item("stat", stat), 5).size(), 18u + 14u);

    for (testsupport::Peer* peer : {&fire, &police}) {
        const std::string m = FirstWithCode(*peer, 0x07000005);
        // The body is just the 8-byte key. An empty string from a timeout fails here, before
        // substr is reached.
        ASSERT_EQ(m.size(), 18u + 8u);
        EXPECT_EQ(m.substr(18), Raw<int64_t>(key));
    }
}

TEST(RecordWriterTemplatesE2E, WithEveryTemplateNameTakenNothingIsWritten) {
    // Fills the base from the server's prepare step with the 256 names sh000000 to sh0000FF; i =
    // 10 gives sh00000A.
    RunningServer server({}, kPassword, [](RunningServer& s) {
        tables::TGFBaseS shablons;
        shablons.SetAutoSave(true);
        shablons.SetDataPath(s.dir / "data/");
        shablons.NameTable = "shablons";
        shablons.SetSorted(false);
        ASSERT_TRUE(shablons.Open());
        for (int i = 0; i < 256; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "sh0000%02X", i);
            shablons.Append();
            shablons.FieldByName("name")->SetString(name);
            ASSERT_GT(shablons.Post(), 0);
        }
    });
    Client c(server.clientPort);
    ASSERT_EQ(c.Ask(0x02000002, Login(1, server.Hash(kPassword)), 1).substr(1, 4), Raw<uint32_t>(0x02000003));
    // Taken before the add, so that the final comparison covers the whole name column: a record
    // added and then given up would still show as extra bytes.
    const std::string before = e2e::ReadFile(server.dir / "data/shablons/name.ffb");
    EXPECT_EQ(c.Ask(0x02200007, Str("shablons", 8) + Item("desc", Str("More", 60)), 2), Message(0x0220002B, 2, ""));
    EXPECT_EQ(e2e::ReadFile(server.dir / "data/shablons/name.ffb"), before);
}
