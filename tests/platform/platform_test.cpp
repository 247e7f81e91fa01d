/*
 * Exercises the text, date, path, INI, log, byte and thread helpers of the platform code, one
 * behaviour per test. Tests that touch the disk create a TempDir first, pass names inside it to
 * the code under test, and often read the result back with Slurp to compare raw bytes. Cyrillic
 * literals go through W, which gives the single-byte form that the 1251 functions work on. ASSERT
 * macros guard steps that later lines depend on; EXPECT macros let the test go on after a
 * mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/thread.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// An empty folder for one test, removed with its contents when the object goes out of scope, which
// also happens when a failed ASSERT returns early.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id separates test processes running at once, the test name the tests within
        // one. current_test_info() is null outside a running test, so a TempDir has to be created
        // inside a test body.
        path = fs::temp_directory_path() /
               ("plat_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that crashed may have left a folder of the same name, and the tests that count
        // directory entries need to start from none.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& n) const { return (path / n).string(); }
};

// Returns the text only; a failed read is noticed by the caller's comparison, not here.
std::string Slurp(const std::string& p) {
    std::string s;
    ReadWholeFile(p, s);
    return s;
}

}  // namespace

TEST(Cp1251, RoundTripsRussianText) {
    std::string cp = Utf8ToCp1251("Ошибки по сети Ёё");
    // 17 characters become 17 bytes, although each Cyrillic letter takes two in UTF-8. Ё is the
    // sixteenth character, hence index 15 below.
    EXPECT_EQ(cp.size(), 17u);
    EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xCE);  // О
    EXPECT_EQ(static_cast<unsigned char>(cp[15]), 0xA8);  // Ё
    EXPECT_EQ(Cp1251ToUtf8(cp), "Ошибки по сети Ёё");
    EXPECT_EQ(Utf8ToCp1251("€№"), std::string("\x88\xB9"));
    // A character the code page lacks becomes a single '?', not one for each of its three UTF-8
    // bytes.
    EXPECT_EQ(Utf8ToCp1251("日"), "?");
}

TEST(Cp1251, CaseFoldingCoversCyrillic) {
    EXPECT_EQ(LowerCase1251(W("АБВ ЯЁ Abc")), W("абв яё abc"));
    EXPECT_EQ(UpperCase1251(W("ёж")), W("ЁЖ"));
    EXPECT_TRUE(SameText1251(W("Объект"), W("оБЪЕКТ")));
    EXPECT_LT(CompareText1251("abc", "abd"), 0);
    // The first three letters tie once case is folded, and then the longer text is the greater
    // one.
    EXPECT_GT(CompareText1251("abcd", "ABC"), 0);
    // The offset counts bytes of the 1251 text: eight letters and a space come before the match,
    // so it starts at 9.
    EXPECT_EQ(FindText1251(W("Пожарная часть"), W("ЧАСТЬ")), 9u);
    EXPECT_EQ(FindText1251("abc", "x"), std::string_view::npos);
    // An empty search text is found at the start, as with std::string_view::find.
    EXPECT_EQ(FindText1251("abc", ""), 0u);
}

TEST(Cp1251, RussianOrderIgnoresCaseAndPutsYoAfterYe) {
    // Each list is in order; neighbours must compare below, in both forms.
    const std::vector<std::vector<const char*>> orders = {
        {"Ель", "ёж", "Жук"},                  // Ё between Е and Ж (not after Я as its byte)
        {"арбуз", "Ёлка", "яблоко"},          // not the byte order: ё is 0xB8, а 0xE0
        {"1 дом", "Abc", "bcd", "Арбат"},      // digits, Latin, Cyrillic
        {"Иванов", "иванова", "ИВАНОВЫ"},      // case ignored, shorter first
        {"гора", "ґанок", "дом"},
        {"и", "і", "ї", "й"},
        {"уж", "ў", "фа"},
    };
    for (const auto& order : orders) {
        // Neighbours are compared in both directions, and their keys as plain strings, so sorting
        // by key has to give the same order as sorting with CollateText1251. A list of three gives
        // two pairs.
        for (size_t i = 0; i + 1 < order.size(); ++i) {
            const std::string a = W(order[i]), b = W(order[i + 1]);
            EXPECT_LT(CollateText1251(a, b), 0) << order[i] << " < " << order[i + 1];
            EXPECT_GT(CollateText1251(b, a), 0) << order[i + 1] << " > " << order[i];
            EXPECT_LT(CollationKey1251(a), CollationKey1251(b)) << order[i] << " < " << order[i + 1];
        }
    }
    EXPECT_EQ(CollateText1251(W("Ёлка Abc"), W("ёЛКА aBC")), 0);
    EXPECT_EQ(CollationKey1251(W("ЁЛКА")), CollationKey1251(W("ёлка")));
    // Ё sorts next to Е but remains a letter of its own, so two words that differ only in it are
    // not equal.
    EXPECT_NE(CollateText1251(W("ель"), W("ёль")), 0);
}

TEST(DateTime, EncodesAndDecodesCalendarDays) {
    // Day zero is 30 December 1899; a date is the whole number of days since then, and the time of
    // day is the fraction.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), kDaysTo2000);
    // 36526 days lead to the start of 2000, 9497 more cover 26 years with 7 leap days, and 354
    // reach 21 December.
    EXPECT_EQ(EncodeDate(2026, 12, 21), 46377.0);
    double bad;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, bad));
    EXPECT_TRUE(TryEncodeDate(2024, 2, 29, bad));
    // 1900 and 2100 are common years although divisible by 4, while 2000 is a leap year, so
    // February ends differently among them.
    for (int y : {1900, 1999, 2000, 2024, 2100}) {
        for (int m = 1; m <= 12; ++m) {
            // The last day of a month is where an error of one spills into the next month. Adding
            // 0.75 makes it 18:00, so rounding to the nearest day would give the wrong date.
            DateParts p = DecodeDate(EncodeDate(y, m, DaysInMonth(y, m)) + 0.75);
            EXPECT_EQ(p.year, y);
            EXPECT_EQ(p.month, m);
            EXPECT_EQ(p.day, DaysInMonth(y, m));
        }
    }
    double t = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 999);
    TimeParts tp = DecodeTime(t);
    EXPECT_EQ(tp.hour, 7);
    EXPECT_EQ(tp.minute, 8);
    EXPECT_EQ(tp.second, 9);
    EXPECT_EQ(tp.ms, 999);
    // The 999 ms are dropped, not rounded up to second 10, and the hour has no leading zero.
    EXPECT_EQ(FormatDateTime(t), "05.03.2024 7:08:09");
    // At exactly midnight the date is printed alone.
    EXPECT_EQ(FormatDateTime(EncodeDate(2024, 3, 5)), "05.03.2024");
    EXPECT_EQ(FormatYmd(t), "20240305");
}

TEST(DateTime, RoundingToMidnightMovesToNextDay) {
    // A time 0.2 ms before midnight rounds to a full day of 86400000 ms. That has to carry into
    // the day number and leave ms at 0; here the carry also crosses into February.
    double t = EncodeDate(2024, 1, 31) + (kMsPerDay - 0.2) / kMsPerDay;
    int64_t day, ms;
    SplitDateTime(t, day, ms);
    EXPECT_EQ(ms, 0);
    EXPECT_EQ(FormatDate(t), "01.02.2024");
}

// Values from files and the network may lie anywhere a double reaches; the
// ones outside the years 1..9999 read as no date in every conversion.
TEST(DateTime, ValuesOutsideTheCalendarAreNoDate) {
    const double lastMs = EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999);
    // By its whole part this is still the last day of 9999, but rounding to milliseconds carries
    // it over the end. The range check therefore has to hold after rounding too.
    const double roundsIntoYear10000 = EncodeDate(9999, 12, 31) + (kMsPerDay - 0.2) / kMsPerDay;
    // 2958466 is 1 January 10000, and -693594 is the day before 1 January of year 1. 9.3e18 lies
    // just past the largest int64_t, about 9.22e18, so casting it before a range check would be
    // undefined, as it would for NaN and the infinities.
    const double cases[] = {1e300, -1e300, NAN, INFINITY, -INFINITY, 2958466.0, -693594.0,
                            roundsIntoYear10000, 9.3e18, -9.3e18};
    for (double t : cases) {
        SCOPED_TRACE(t);
        // Both start at 7, so the zeros expected below must have been written by the call.
        int64_t day = 7, ms = 7;
        EXPECT_FALSE(SplitDateTime(t, day, ms));
        EXPECT_EQ(day, 0);
        EXPECT_EQ(ms, 0);
        EXPECT_FALSE(InCalendar(t));
        DateParts d = DecodeDate(t);
        EXPECT_EQ(d.year, 0);
        EXPECT_EQ(d.month, 0);
        EXPECT_EQ(d.day, 0);
        TimeParts p = DecodeTime(t);
        EXPECT_EQ(p.hour + p.minute + p.second + p.ms, 0);
        EXPECT_EQ(FormatDate(t), "");
        EXPECT_EQ(FormatTime(t), "");
        EXPECT_EQ(FormatDateTime(t), "");
        EXPECT_EQ(FormatLogStamp(t), "");
        EXPECT_EQ(FormatYmd(t), "");
        EXPECT_EQ(FormatYm(t), "");
        EXPECT_EQ(FormatY(t), "");
    }
    // The ends of the calendar still read.
    EXPECT_EQ(FormatDateTime(lastMs), "31.12.9999 23:59:59");
    EXPECT_EQ(FormatDate(EncodeDate(1, 1, 1)), "01.01.0001");
    EXPECT_TRUE(InCalendar(EncodeDate(1, 1, 1)));
}

TEST(Paths, RefusesNamesThatLeaveTheirFolder) {
    // Backslash and slash both count as separators. "a\..\b" is refused although it would resolve
    // inside the folder: the ".." part alone is enough. A doubled separator is refused for the
    // empty part between.
    struct Case { const char* name; bool safe; } cases[] = {
        {"plan.gif", true}, {"dop\\obj1.dop", true}, {"a/b", true},
        {"", false}, {"..", false}, {"..\\setup.ini", false}, {"a\\..\\b", false},
        {"\\etc", false}, {"/etc/passwd", false}, {"C:x", false}, {"a\\\\b", false},
        {".", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeName(c.name), c.safe) << c.name;
    EXPECT_EQ(NativePath("data\\files\\"), "data/files/");
    EXPECT_EQ(JoinWinPath("data", "x.gfb"), "data\\x.gfb");
    // The separator is added only when the folder does not already end in one.
    EXPECT_EQ(JoinWinPath("data\\", "x.gfb"), "data\\x.gfb");
}

TEST(Paths, AtomicWriteReplacesWholeFile) {
    TempDir d;
    std::string p = d.file("c.bin");
    ASSERT_TRUE(WriteFileAtomic(p, "first"));
    // The new text is shorter on purpose: writing over the old bytes without truncating would
    // leave "2ndst".
    ASSERT_TRUE(WriteFileAtomic(p, "2nd"));
    EXPECT_EQ(Slurp(p), "2nd");
    // A missing folder makes the write fail; it is not created.
    EXPECT_FALSE(WriteFileAtomic(d.file("missing/dir/c.bin"), "x"));
    int files = 0;
    for (auto& e : fs::directory_iterator(d.path)) { (void)e; ++files; }
    EXPECT_EQ(files, 1);  // no temporary left behind
}

TEST(Paths, PlainFileNamesAndWordNames) {
    // A plain name is a single path component. Dots matter only when they are the whole name, so
    // "a..b" passes.
    struct Case { const char* name; bool plain; } plain[] = {
        {"plan.gif", true}, {"отчёт 1.doc", true}, {"a..b", true},
        {"", false}, {".", false}, {"..", false}, {"dop\\x.dop", false}, {"a/b", false},
        {"c:x", false}, {"a*b", false}, {"a?b", false}, {"a\"b", false}, {"a<b", false},
        {"a>b", false}, {"a|b", false}, {"a\tb", false}, {"a\x7f", false},
    };
    for (const auto& c : plain) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
    // The length is given explicitly, because a C string would end at the NUL and the check would
    // see just "a".
    EXPECT_FALSE(IsPlainFileName(std::string("a\0b", 3)));
    // With a limit of 8, eight digits pass and nine do not. The byte 0xE0 is a letter in the 1251
    // code page and is still refused.
    struct Word { const char* name; bool ok; } words[] = {
        {"oper", true}, {"Sh_00A1", true}, {"12345678", true}, {"123456789", false},
        {"", false}, {"a.b", false}, {"a b", false}, {"..", false}, {"\xe0", false},
    };
    for (const auto& c : words) EXPECT_EQ(IsWordName(c.name, 8), c.ok) << c.name;
}

TEST(Paths, CreateFileNewNeverReplaces) {
    TempDir d;
    const std::string p = d.file("a.txt");
    EXPECT_EQ(CreateFileNew(p, "first"), CreateResult::Created);
    // Exists and Failed are separate results: here the old text stays as it was, while a missing
    // folder below gives Failed.
    EXPECT_EQ(CreateFileNew(p, "second"), CreateResult::Exists);
    EXPECT_EQ(Slurp(p), "first");
    EXPECT_EQ(CreateFileNew(d.file("no/dir/a.txt"), "x"), CreateResult::Failed);
    int files = 0;
    for (auto& e : fs::directory_iterator(d.path)) { (void)e; ++files; }
    EXPECT_EQ(files, 1);  // no temporary left behind
}

TEST(Paths, BoundedReadTellsMissingFromTooLarge) {
    TempDir d;
    const std::string p = d.file("f.bin");
    // Starts non-empty, so the check after the failed read proves that the output was cleared.
    std::string out = "old";
    EXPECT_EQ(ReadFileBounded(p, 10, out), ReadResult::Missing);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(WriteFileAtomic(p, "0123456789"));
    EXPECT_EQ(ReadFileBounded(p, 10, out), ReadResult::Ok);
    EXPECT_EQ(out, "0123456789");
    // The limit is inclusive: ten bytes pass with 10 and are refused with 9, and then no partial
    // text is handed back.
    EXPECT_EQ(ReadFileBounded(p, 9, out), ReadResult::TooLarge);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadFileBounded(d.path.string(), 10, out), ReadResult::Missing);  // a folder
}

TEST(Paths, ListEntriesSortsFilesAndFolders) {
    TempDir d;
    // Names are created in reverse order, so the sorted lists cannot come from the order of
    // creation.
    fs::create_directories(d.path / "zeta");
    fs::create_directories(d.path / "alpha");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is listed.
    std::ofstream(d.file("b.txt")) << "x";
    std::ofstream(d.file("a.jpg")) << "x";
    EXPECT_EQ(ListEntries(d.path.string(), true), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(ListEntries(d.path.string(), false), (std::vector<std::string>{"a.jpg", "b.txt"}));
    EXPECT_TRUE(ListEntries(d.file("none"), false).empty());
}

TEST(Ini, WrittenTextsLoseControlCharacters) {
    TempDir d;
    const std::string p = d.file("t.gfb");
    IniFile ini(p);
    // If the line breaks were kept, the next read would find a [Fields] section in the middle of
    // this value. Without them the text stays one line under Name.
    ASSERT_TRUE(ini.WriteString("Main", "Name", "title\r\n[Fields]\r\n99=evil Integer"));
    // Section and key names are filtered too: they become Main and Desc, so this value joins the
    // section written above, which then holds two keys.
    ASSERT_TRUE(ini.WriteString("Ma\nin", "De\rsc", "a\tb\x7f"));
    EXPECT_EQ(ini.ReadString("Main", "Name"), "title[Fields]99=evil Integer");
    EXPECT_FALSE(ini.SectionExists("Fields"));
    EXPECT_EQ(ini.ReadString("Main", "Desc"), "ab");
    EXPECT_EQ(ini.ReadSection("Main").size(), 2u);
}

TEST(Ini, ProfileSemantics) {
    TempDir d;
    std::string p = d.file("setup.ini");
    std::ofstream(p) << "; comment\r\n[Main]\r\nDefaultPort = 1234 \r\nHex=$1F\r\nHex2=0x10\r\n"
                        "Bad=12a\r\nQuoted=\" a b \"\r\nFlag=1\r\n\r\n[DataBase]\r\nPathData=data\\\r\n";
    IniFile ini(p);
    // Names match in any case, and blanks around '=' and at the end of the value are trimmed.
    EXPECT_EQ(ini.ReadInteger("main", "defaultport", 0), 1234);
    // The prefixes $ and 0x both mean hexadecimal: 1F is 16 + 15 = 31.
    EXPECT_EQ(ini.ReadInteger("MAIN", "Hex", 0), 31);
    EXPECT_EQ(ini.ReadInteger("Main", "Hex2", 0), 16);
    // One stray letter spoils the whole number: the default comes back, not the leading 12.
    EXPECT_EQ(ini.ReadInteger("Main", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Main", "Missing", -1), -1);
    // The enclosing quotes are removed and protect the blanks inside them from trimming.
    EXPECT_EQ(ini.ReadString("Main", "Quoted"), " a b ");
    EXPECT_TRUE(ini.ReadBool("Main", "Flag", false));
    EXPECT_EQ(ini.ReadString("database", "PATHDATA"), "data\\");

    ASSERT_TRUE(ini.WriteString("Main", "DefaultPort", "99"));
    ASSERT_TRUE(ini.WriteString("Main", "NewKey", "v"));
    ASSERT_TRUE(ini.WriteInteger("Other", "K", 5));
    std::string s = Slurp(p);
    EXPECT_NE(s.find("; comment\r\n"), std::string::npos);
    EXPECT_NE(s.find("DefaultPort=99\r\n"), std::string::npos);
    // A new key goes to the end of its own section, ahead of the next header. Were it absent, find
    // would give npos, the largest value, and the check would fail.
    EXPECT_LT(s.find("NewKey=v"), s.find("[DataBase]"));
    IniFile other(p);
    EXPECT_EQ(other.ReadInteger("other", "k", 0), 5);
    // Another object's write is seen.
    other.WriteString("Main", "Flag", "0");
    // The default is the opposite of what was written, so false can only come from the file as it
    // stands now.
    EXPECT_FALSE(ini.ReadBool("Main", "Flag", true));
}

TEST(Ini, NumbersFollowTheClassLibrary) {
    // Decimal text must fit int32_t, so 2147483648 is refused, but hexadecimal is taken as a
    // 32-bit pattern, so $FFFFFFFF reads as -1. A prefix without digits is no number.
    struct Case { const char* text; bool ok; int32_t value; } cases[] = {
        {"0", true, 0}, {"-5", true, -5}, {"+7", true, 7}, {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}, {"$FFFFFFFF", true, -1},
        {"0x", false, 0}, {"", false, 0}, {"1.5", false, 0}, {"$G", false, 0},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(ParseIniInteger(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Log, AppendsStampedCrLfLines) {
    TempDir d;
    LogFile log(d.file("data.log"));
    log.Write("Error $0001");
    log.Write("second");
    std::string s = Slurp(d.file("data.log"));
    // The line break at the end of the file does not count as a third, empty line.
    ASSERT_EQ(SplitLines(s).size(), 2u);
    EXPECT_NE(s.find(" - Error $0001\r\n"), std::string::npos);
    // A fixed time lets the whole line be compared, stamp included.
    EXPECT_EQ(FormatLogLine(EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 0), "x"),
              "02.01.2024 3:04:05 - x\r\n");
}

TEST(Bytes, ReaderNeverRunsPastItsBuffer) {
    ByteWriter w;
    w.u8(1).u16(0x0203).i32(-4).shortString("abc", 8).lengthString("xy");
    std::string b = w.take();
    // A short string of capacity 8 takes 9 bytes whatever its text: one for the length and eight
    // for the field. The length string takes one plus its two characters. The total is 19.
    ASSERT_EQ(b.size(), 1u + 2 + 4 + 9 + 3);
    ByteReader r(b);
    // The values are read back in the order and widths they were written.
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u16(), 0x0203);
    EXPECT_EQ(r.i32(), -4);
    EXPECT_EQ(r.shortString(8), "abc");
    EXPECT_EQ(r.lengthString(), "xy");
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
    // A read past the end gives 0, which could also be data, so only ok() tells the two apart.
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_FALSE(r.ok());

    // All nine bytes are present, so the failure comes from the length exceeding the capacity, not
    // from a lack of input.
    std::string bad("\x09xxxxxxxx", 9);  // length 9 in a String[8]
    ByteReader r2(bad);
    r2.shortString(8);
    EXPECT_FALSE(r2.ok());
    // The literal is split because 'a' and 'b' are hex digits and would otherwise join the escape.
    // The length promises five bytes and two follow.
    std::string shortLen("\x05" "ab", 3);
    ByteReader r3(shortLen);
    r3.lengthString();
    EXPECT_FALSE(r3.ok());
}

namespace {
struct Counter : Thread {
    std::atomic<int> loops{0};
    Counter() : Thread("counter") {}
    // Stop() has to be called here: once the base destructor runs, loops is gone and the Execute
    // override no longer applies, while the thread could still be using both.
    ~Counter() override { Stop(); }
    void Execute() override {
        // Execute has to check Terminated() itself; a loop that did not would never let Stop()
        // finish.
        while (!Terminated()) {
            ++loops;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};
}  // namespace

TEST(Thread, CreatedSuspendedRunsAfterResumeAndStops) {
    Counter c;
    // Gives a thread that had started by itself time to count, which would make the next check
    // fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.loops.load(), 0);
    EXPECT_FALSE(c.Started());
    c.Resume();
    while (c.loops.load() == 0) std::this_thread::yield();
    c.Stop();
    // Checked with no wait in between, so Stop() has to return only after Execute has ended.
    EXPECT_TRUE(c.Finished());
}
