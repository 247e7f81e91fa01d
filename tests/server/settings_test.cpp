// Settings of the main window, the driver table, the language file and the
// card container's start-up.
#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "server/card_container.h"
#include "server/language.h"
#include "server/settings.h"
#include "server_test_support.h"

namespace {

using server::DriverEntry;

// Checks how text and files become the server's start-up state: the driver table, the settings
// with their defaults, the language texts and the enterprise card. The driver table is read from a
// string; the other tests write small files into a temporary folder and load them. The card tests
// put a file in place, or none, and call LoadAtStart before asking for values. They then read the
// file back separately, since loading may itself create, complete or replace it.
struct DriverCase {
    const char* text;
    std::vector<std::pair<int, int>> entries;  // (number, kind)
};

TEST(DriverTable, LinesAfterTheDriversHeader) {
    // Each line after the header makes an entry, even an empty one or the next section's header,
    // which both give 0 and 0. A line without "=" is all kind, so "9" gives 0 and 9, and text that
    // is no number counts as 0: in "1=2=3" the kind is "2=3". Numbers are cut to their field: 300
    // - 256 = 44 in one byte, 70000 - 65536 = 4464 in two.
    const DriverCase cases[] = {
        {"[Drivers]\r\n5=21\r\n7=3\r\n[Main]\r\n", {{5, 21}, {7, 3}, {0, 0}}},
        {"[Main]\r\nDefaultPort=1\r\n", {}},
        {"[Drivers]\r\n5=21\r\n", {{5, 21}}},
        {"[Drivers]\r\n\r\n9\r\nx=4\r\n300=70000\r\n[Main]\r\n", {{0, 0}, {0, 9}, {0, 4}, {44, 4464}, {0, 0}}},
        // The header must be the whole line.
        {" [Drivers]\r\n5=21\r\n", {}},
        {"[Main]\nA=1\n[Drivers]\n1=2=3\n", {{1, 0}}},
    };
    for (const DriverCase& c : cases) {
        std::vector<DriverEntry> t = server::ReadDriverTable(c.text);
        // Stops the test on a wrong length, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(t.size(), c.entries.size()) << c.text;
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_EQ(t[i].DriverNumber, c.entries[i].first) << c.text << " #" << i;
            EXPECT_EQ(t[i].Kind, c.entries[i].second) << c.text << " #" << i;
            EXPECT_EQ(t[i].Connected, 0);
        }
    }
}

TEST(DriverTable, EntryImageIs24Bytes) {
    DriverEntry e;
    e.Connected = 1;
    e.DriverNumber = 5;
    e.Kind = 21;
    e.ConnectTime = 2.5;
    // Eight different bytes, so that a wrong byte order or a shifted field shows up in the
    // comparison.
    e.MessageCount = 0x0102030405060708;
    e.ConnectionId = 9;
    std::string out;
    e.AppendTo(out);
    ASSERT_EQ(out.size(), DriverEntry::kSize);
    // Connected, the driver number, then the kind in two bytes with the low one first: 21 is 15
    // 00. The eight-byte connect time follows, which puts the message count at 12 and the
    // connection id at 20.
    EXPECT_EQ(out.substr(0, 4), std::string("\x01\x05\x15\x00", 4));
    EXPECT_EQ(out.substr(12, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(out.substr(20, 4), std::string("\x09\x00\x00\x00", 4));
}

TEST(Settings, DefaultsAndReadValues) {
    servertest::TempDir dir;
    platform::WriteFileAtomic(dir / "setup.ini",
                              "[Main]\r\nDefaultPort=1000\r\nOwnNumber=7\r\nNoTestTrev=1\r\n"
                              "DefaultPortMchIn=abc\r\n[DataBase]\r\nPathData=base\\\r\n");
    platform::IniFile ini(dir / "setup.ini");
    server::ServerSettings s = server::ReadServerSettings(ini);
    EXPECT_EQ(s.DefaultPort, 1000);
    // The file has no DefaultPortMch line, and the DefaultPortMchIn below is "abc": a missing
    // value and one that is no number both give the default.
    EXPECT_EQ(s.DefaultPortMch, 22475);
    EXPECT_EQ(s.DefaultPortMchIn, 22575);
    EXPECT_EQ(s.OwnNumber, 7);
    EXPECT_TRUE(s.NoTestTrev);
    EXPECT_FALSE(s.DoNotWriteDoubleMemo);
    EXPECT_EQ(s.PathData, "base\\");
    EXPECT_EQ(s.PathSoob, "soob\\");
    EXPECT_EQ(s.PathMap, "map\\");
    EXPECT_EQ(s.DefaultLang, "russian.lng");

    // A file that does not exist is read as one without keys, which leaves the own number at -1.
    platform::IniFile none(dir / "missing.ini");
    EXPECT_EQ(server::ReadServerSettings(none).OwnNumber, -1);
}

TEST(Language, KeysReplaceTextsAndEmptyKeysKeepTheDefault) {
    servertest::TempDir dir;
    const std::string file = dir / "lang.lng";
    const std::string content = platform::W("[Main]\r\nres15=Имя\r\nres16=\r\n");
    platform::WriteFileAtomic(file, content);
    server::LanguageTexts lang;
    // Changed beforehand to show that an empty key brings back the default text and does not keep
    // the one in use before loading.
    lang.Texts.Replace(16, "changed before");
    ASSERT_TRUE(lang.LoadLanguage(file));
    EXPECT_EQ(lang.Texts[15], platform::W("Имя"));
    EXPECT_EQ(lang.Texts[16], DefaultTexts::Default(16));
    EXPECT_EQ(lang.Texts[608], DefaultTexts::Default(608));
    EXPECT_EQ(lang.LanguageCopy(), content);
}

TEST(Language, AMissingFileKeepsTheTexts) {
    servertest::TempDir dir;
    server::LanguageTexts lang;
    EXPECT_FALSE(lang.LoadLanguage(dir / "none.lng"));
    EXPECT_EQ(lang.Texts[15], DefaultTexts::Default(15));
    // Without this the comparison above would also pass if both texts were empty.
    EXPECT_FALSE(lang.Texts[15].empty());
    EXPECT_EQ(lang.LanguageCopy(), "");
}

struct Card : ::testing::Test {
    servertest::TempDir dir;
    std::vector<std::string> log;
    // The logger writes into the list above, which is declared first and so exists for as long as
    // the card does.
    server::CardContainer card{dir / "remote/", [this](std::string_view t) { log.emplace_back(t); }};

    void SetUp() override { platform::ForceDirectories(dir / "remote"); }
};

TEST_F(Card, FirstStartCreatesAnEmptyCardWithRevisionOne) {
    card.LoadAtStart();
    ASSERT_TRUE(platform::FileExists(card.FilePath()));
    // A new card counts as revision 1, not 0.
    EXPECT_EQ(card.CardRevision(), 1);
    EXPECT_EQ(card.CardValue("descorg"), "");
    EXPECT_EQ(card.CardValue("city"), "");
    // The file on disk holds the same card.
    TGFDataS stored;
    ASSERT_TRUE(stored.LoadFromBytes(servertest::ReadFile(card.FilePath())));
    int32_t g = stored.GroupIndex("main");
    ASSERT_GE(g, 0);
    // Checks places in the list, not just names, so the order in which a new card's parameters are
    // created has to stay as it is.
    EXPECT_EQ(stored.Groups[g].Params[1].NameText(), "r_tel");
    EXPECT_EQ(stored.Groups[g].Params[13].NameText(), "r_fio");
    EXPECT_EQ(stored.GetInteger(g, stored.ParamIndex(g, "count"), 0), 1);
    EXPECT_TRUE(log.empty());
}

TEST_F(Card, AFileWithoutCountGetsItWithOne) {
    TGFDataS old;
    int32_t g = old.AddGroup("main");
    int32_t p = old.AddParam(g, "city", 24, 0);
    old.SetString(g, p, -1, platform::W("Город"));
    platform::WriteFileAtomic(card.FilePath(), old.SaveToBytes());
    card.LoadAtStart();
    EXPECT_EQ(card.CardRevision(), 1);
    EXPECT_EQ(card.CardValue("city"), platform::W("Город"));
    TGFDataS stored;
    ASSERT_TRUE(stored.LoadFromBytes(servertest::ReadFile(card.FilePath())));
    // Looks in the file, not in memory: loading must also write the added parameter back.
    EXPECT_GE(stored.ParamIndex(stored.GroupIndex("main"), "count"), 0);
}

TEST_F(Card, ASavedCardSurvivesARestart) {
    card.LoadAtStart();
    {
        std::lock_guard<std::mutex> g(card.CardContainerLock);
        int32_t m = card.Data.GroupIndex("main");
        card.Data.SetString(m, card.Data.ParamIndex(m, "descorg"), 0, "Org");
        // SaveLocked stores the revision it finds and does not raise it, so the 5 set here is what
        // the next start reads.
        card.Data.SetInteger(m, card.Data.ParamIndex(m, "count"), 0, 5);
        ASSERT_TRUE(card.SaveLocked());
    }
    // A second container on the same folder plays the restarted server.
    server::CardContainer again(dir / "remote/");
    again.LoadAtStart();
    EXPECT_EQ(again.CardValue("descorg"), "Org");
    EXPECT_EQ(again.CardRevision(), 5);
}

// Without "count" the card adds it, numbered one above the highest id: a
// file whose ids leave no room is damaged like any malformed one.
TEST_F(Card, AFileWithTheHighestIdIsDamaged) {
    TGFDataS old;
    int32_t g = old.AddGroup("main");
    old.AddParam(g, "city", 24, 0);
    // The largest 32-bit signed value: one above it would overflow, so "count" cannot be given an
    // id.
    old.Groups[g].Params[1].Id = 0x7FFFFFFF;
    const std::string bytes = old.SaveToBytes();
    platform::WriteFileAtomic(card.FilePath(), bytes);
    card.LoadAtStart();
    EXPECT_EQ(card.CardRevision(), 1);
    // The file is moved aside under a new name and an empty card takes its place, which is why the
    // revision is 1.
    EXPECT_EQ(platform::ListFiles(dir / "remote", "card.gfd.*.bad").size(), 1u);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("damaged"), std::string::npos);
}

TEST_F(Card, ADamagedFileIsKeptAsideAndTheCardStartsEmpty) {
    const std::string junk = "not a container at all";
    platform::WriteFileAtomic(card.FilePath(), junk);
    card.LoadAtStart();
    EXPECT_EQ(card.CardRevision(), 1);
    std::vector<std::string> aside = platform::ListFiles(dir / "remote", "card.gfd.*.bad");
    ASSERT_EQ(aside.size(), 1u);
    // The file set aside must hold the same bytes as before, so that its content can still be
    // examined or recovered.
    EXPECT_EQ(servertest::ReadFile(dir / ("remote/" + aside[0])), junk);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("damaged"), std::string::npos);
}

}  // namespace
