// The desk's main-thread side without the network thread running: the day
// journal (opening, increments, the events list and its painter), the
// loader's walk and the interface texts.
#include <gtest/gtest.h>

#include <fstream>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ui.h"
#include "tables/archive_format.h"
#include "tables/default_texts.h"
#include "tests/desk/journal_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace num = archive::numbered;

// A desk main side with one table (so increments apply) and today's day
// open on files written beforehand.
struct Journal {
    Journal() {
        std::ofstream(dir / "setup.ini", std::ios::binary) << "[ServerHost]\r\nAddress=10.0.0.1\r\nPort=5000\r\n";
        main.JournalFolder = desk::JournalFolderName(desk::ReadServerHost(dir.path()));
        main.Tables.CreateFromList("mvd\r\n");
        std::filesystem::create_directories(dir / "temp/10.0.0.1-5000");
    }
    std::string File(const char* ext) { return dir / ("temp/10.0.0.1-5000/mvd_20261224" + std::string(ext)); }
    void Write(const char* ext, const std::string& bytes) { std::ofstream(File(ext), std::ios::binary) << bytes; }
    void Open() { main.LoadDay(platform::EncodeDate(2026, 12, 24)); }

    testsupport::TempDir dir;
    platform::EventLoop loop;
    desk::DeskViews views;
    desk::DeskMain main{loop, views, dir.path()};
};

archive::ArchiveTime Day(int h = 10, int m = 20, int s = 30) {
    archive::ArchiveTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 24;
    t.hour = h;
    t.minute = m;
    t.second = s;
    return t;
}

struct Day3 : desk_test::Day3 {
    Day3() : desk_test::Day3(Day()) {}
};

// The body is the day's stem, three pairs of offset and length, then the bytes of the pieces end
// to end. Pairs and bytes both go in the order pool, records, index. A pair of -1, -1 brings
// nothing for its file.
std::string Increment(const std::string& stem, std::array<std::pair<int32_t, int32_t>, 3> pieces,
                      const std::string& bytes) {
    std::string out;
    platform::ByteWriter w(out);
    w.shortString(stem, 30);
    for (auto [o, l] : pieces) w.i32(o).i32(l);
    w.bytes(bytes);
    return out;
}

TEST(DayJournal, ADayWithoutFilesOpensEmpty) {
    Journal j;
    desk::ReadInterfaceTexts("", j.main.Texts);  // the defaults, as after the texts arrive
    j.Open();
    EXPECT_EQ(j.main.BaseSoob.Name, "mvd_20261224");
    EXPECT_EQ(j.main.StatusPanel1, "0");
    // 24 December 2026 is the fourth day of a week counted from Monday, hence text 107 + 4 = 111.
    EXPECT_EQ(j.main.StatusPanel2, DefaultTexts::Default(107 + 4));  // a Thursday
    EXPECT_TRUE(j.main.BaseSoob.Index.empty());
    j.main.RebuildEvents();
    EXPECT_TRUE(j.main.BaseSoob.Rows.empty());
    // An empty list still has two grid rows, the heading and one more.
    EXPECT_EQ(j.main.EventRowCount, 2);
}

TEST(DayJournal, AnIncrementGrowsTheCopyAndTheFilesAndListsTheNewEntries) {
    Journal j;
    Day3 d;
    for (int k = 0; k < 100; ++k) d.Add(k, 0, "n" + std::to_string(k));
    // An index is 5 bytes of head and 7 bytes per entry: 5 + 100 * 7 = 705.
    ASSERT_EQ(d.index.size(), 705u);
    j.Write(".fz8", d.index);
    j.Write(".fp8", d.records);
    j.Write(".fm8", d.pool);
    j.Open();
    j.main.RebuildEvents();
    EXPECT_EQ(j.main.BaseSoob.Rows.size(), 100u);

    Day3 more = d;
    for (int k = 100; k < 105; ++k) more.Add(k, 0, "n" + std::to_string(k));
    std::string zPiece = more.index.substr(705);
    zPiece[7] = '\x01';  // a damaged lead byte: the copy gets 0xFF, the file what came
    const std::string pPiece = more.records.substr(d.records.size());
    const std::string mPiece = more.pool.substr(d.pool.size());
    j.main.BaseSoob.Rebuild = 0;
    // Each offset is the old size of its file, so the pieces join on without a gap. The index
    // piece is five entries, 5 * 7 = 35 bytes, and brings that file to 705 + 35 = 740.
    j.main.ApplyJournalIncrement(Increment(
        "mvd_20261224",
        {{{static_cast<int32_t>(d.pool.size()), static_cast<int32_t>(mPiece.size())},
          {static_cast<int32_t>(d.records.size()), static_cast<int32_t>(pPiece.size())},
          {705, 35}}},
        mPiece + pPiece + zPiece));
    EXPECT_NE(j.main.BaseSoob.Rebuild, 0);  // listed at the next timer tick
    EXPECT_EQ(j.main.BaseSoob.Index, more.index);
    EXPECT_EQ(j.main.BaseSoob.Records, more.records);
    std::string file = testsupport::ReadFile(j.File(".fz8"));
    EXPECT_EQ(file.size(), 740u);
    EXPECT_EQ(file[705 + 7], '\x01');
    EXPECT_EQ(testsupport::ReadFile(j.File(".fm8")), more.pool);
    j.main.RebuildEvents();
    EXPECT_EQ(j.main.BaseSoob.Rows.size(), 105u);
    // Rows holds byte offsets into the index, not entry numbers. The fifth new entry starts at 705
    // + 4 * 7 = 733. The entry with the damaged byte is listed too, because the copy has 0xFF
    // there.
    EXPECT_EQ(j.main.BaseSoob.Rows.back(), 705 + 28);
}

TEST(DayJournal, PiecesOfEveryKind) {
    // The starting index is one entry, 5 + 7 = 12 bytes. A piece is applied only if its offset
    // lies from 0 to the current length and its bytes are all in the body; copy and file then end
    // where the piece ends. So 12, 7 gives 19 and 0, 5 cuts the index down to 5, while 13, 7 would
    // leave a gap and is refused. A pair of 0, 0 empties the index.
    struct Case {
        const char* what;
        std::string stem;
        std::array<std::pair<int32_t, int32_t>, 3> pieces;
        std::string bytes;
        size_t indexAfter;   // index copy length afterwards
        int64_t fileAfter;   // ".fz8" file length afterwards
        bool rebuild;
    } cases[] = {
        {"up to date", "mvd_20261224", {{{-1, -1}, {-1, -1}, {-1, -1}}}, "", 12, 12, false},
        {"server file empty", "mvd_20261224", {{{-1, -1}, {-1, -1}, {0, 0}}}, "", 0, 0, true},
        {"another day", "mvd_20261223", {{{-1, -1}, {-1, -1}, {12, 7}}}, std::string(7, '\xFF'), 12, 12, false},
        {"offset beyond the copy", "mvd_20261224", {{{-1, -1}, {-1, -1}, {13, 7}}}, std::string(7, '\xFF'), 12, 12,
         false},
        {"negative offset", "mvd_20261224", {{{-1, -1}, {-1, -1}, {-5, 7}}}, std::string(7, '\xFF'), 12, 12, false},
        {"piece past the body", "mvd_20261224", {{{-1, -1}, {-1, -1}, {12, 7}}}, std::string(6, '\xFF'), 12, 12,
         false},
        {"server file shorter", "mvd_20261224", {{{-1, -1}, {-1, -1}, {0, 5}}}, std::string("\x03\xEA\x07\x0C\x18", 5),
         5, 5, true},
        // A day grown while open: its new entry is listed without waiting.
        {"entry appended", "mvd_20261224", {{{-1, -1}, {-1, -1}, {12, 7}}}, archive::IndexEntry(num::kType, 0), 19,
         19, true},
        {"records appended", "mvd_20261224", {{{-1, -1}, {0, 4}, {-1, -1}}}, std::string(4, '\0'), 12, 12, true},
    };
    for (const auto& c : cases) {
        Journal j;
        Day3 d;
        d.Add(1, 0, "a");
        // Only the index is written, so the records start empty and offset 0 is the place to
        // append in the last case.
        j.Write(".fz8", d.index);
        j.Open();
        j.main.BaseSoob.Rebuild = 0;
        j.main.ApplyJournalIncrement(Increment(c.stem, c.pieces, c.bytes));
        EXPECT_EQ(j.main.BaseSoob.Index.size(), c.indexAfter) << c.what;
        EXPECT_EQ(platform::FileSize(j.File(".fz8")), c.fileAfter) << c.what;
        EXPECT_EQ(j.main.BaseSoob.Rebuild != 0, c.rebuild) << c.what;
    }
}

TEST(DayJournal, ListingSkipsStrayBytesAndFiltersByTheSelectedObject) {
    Journal j;
    Day3 d;
    d.Add(5, 0, "five");
    d.Add(6, 0, "six");
    d.Add(7, 0, "other type", 0x1234);
    // The number is 64 bits wide with 2 in its upper half, 8589934597 in all, so the filter for 5
    // must not match it by the lower half alone.
    d.Add((int64_t{2} << 32) | 5, 0, "five on server 2");
    d.index.insert(5, "\x01\x02", 2);  // stray bytes before the first entry
    d.index += std::string("\xFF\x00\x99\x00", 4);  // a last entry cut short: not listed
    j.Write(".fz8", d.index);
    j.Write(".fp8", d.records);
    j.Write(".fm8", d.pool);
    j.Open();
    j.main.RebuildEvents();
    // The two stray bytes move the first entry from 5 to 7, and the others follow at steps of 7.
    // The four bytes at 35 are too few for an entry.
    EXPECT_EQ(j.main.BaseSoob.Rows, (std::vector<int32_t>{7, 14, 21, 28}));
    j.main.OnObjectFilter = true;
    j.main.SelectedObject = 5;
    j.main.RebuildEvents();
    // Offset 7 is object 5. Offset 21 is the entry of type 0x1234, which stays listed although it
    // was added with 7. With the heading as row 0, the selected row 2 is the last one.
    EXPECT_EQ(j.main.BaseSoob.Rows, (std::vector<int32_t>{7, 21}));
    EXPECT_EQ(j.main.EventSelectedRow, 2);
}

TEST(DayJournal, TheEventsGridPainter) {
    Journal j;
    Day3 d;
    d.Add(5, 1, platform::W("Склад"));
    d.Add(6, 0, "plain");
    d.pool += "\x09" "cut";  // a text whose length runs past the pool
    // The length byte says 9 but three characters follow. The offset of that byte, 4 back from the
    // end, is written into the last record's kCity field, so the cell must show the three
    // characters there are and stop at the pool's end.
    const int32_t cutAt = static_cast<int32_t>(d.pool.size() - 4);
    d.records.replace(d.records.size() - num::kSize + num::kCity, 4, std::string(reinterpret_cast<const char*>(&cutAt), 4));
    j.Write(".fz8", d.index);
    j.Write(".fp8", d.records);
    j.Write(".fm8", d.pool);
    j.Open();
    j.main.RebuildEvents();
    platform::ui::CellView v;
    j.main.DrawEventCell(3, 0, v);
    EXPECT_EQ(v.Text(), platform::W("Наименование объекта"));
    platform::ui::CellView alarm;
    j.main.DrawEventCell(3, 1, alarm);
    EXPECT_EQ(alarm.Text(), platform::W("Склад"));
    EXPECT_EQ(alarm.background, platform::ui::kRed);
    EXPECT_EQ(alarm.texts.at(0).color, platform::ui::kWhite);
    platform::ui::CellView when;
    j.main.DrawEventCell(1, 1, when);  // the poster's shift: 3 hours
    EXPECT_EQ(when.Text(), "24.12.2026 13:20:30");
    platform::ui::CellView plain;
    j.main.DrawEventCell(6, 2, plain);
    EXPECT_EQ(plain.Text(), "cut");
    EXPECT_EQ(plain.background, platform::ui::kWhite);
    EXPECT_EQ(plain.texts.at(0).color, platform::ui::kBlack);
    EXPECT_EQ(j.main.ReadShortString(-1), "");
    EXPECT_EQ(j.main.ReadShortString(100000), "");
    EXPECT_EQ(j.main.ReadTimeBytes(archive::kDay, 100000), "");
    // A block cut short leaves its row's cells empty.
    j.main.BaseSoob.Records.resize(j.main.BaseSoob.Records.size() - 1);
    platform::ui::CellView cut;
    j.main.DrawEventCell(3, 2, cut);
    EXPECT_EQ(cut.Text(), "");
}

TEST(InterfaceTexts, OnlyResNumberLinesCount) {
    // A line counts when it starts with res, then a number that has a slot, then an equals sign,
    // and ends in a carriage return, which is not part of the text. Any other line leaves the
    // default in place, as res3=last does for want of the carriage return.
    struct Case {
        const char* line;
        int number;
        std::string want;
    } cases[] = {
        {"res12=abc\r", 12, "abc"},
        {"res900=x\r", 700, DefaultTexts::Default(700)},
        {"address=street\r", 1, DefaultTexts::Default(1)},
        {"xres5=y\r", 5, DefaultTexts::Default(5)},
        {"res=z\r", 1, DefaultTexts::Default(1)},
        {"res0=zero\r\n", 0, "zero"},
        {"res3=last", 3, DefaultTexts::Default(3)},
    };
    for (const auto& c : cases) {
        std::array<std::string, desk::kTextCount> texts;
        texts.fill("?");
        desk::ReadInterfaceTexts(c.line, texts);
        EXPECT_EQ(texts[c.number], c.want) << c.line;
        EXPECT_EQ(texts[200], DefaultTexts::Default(200)) << c.line;
    }
}

// The loader's walk, with the clock in the test's hand.
struct LoaderRig {
    // Time moves only when a test changes now, and Exit stores its code instead of ending the test
    // program. Step 2 with the list received puts the loader right at its walk through the jobs;
    // net is attached but not started, so no server is needed.
    LoaderRig() {
        std::ofstream(dir / "setup.ini", std::ios::binary) << "[ServerHost]\r\nPort=5000\r\n";
        main.Now = [this] { return now; };
        main.Exit = [this](int c) { exitCode = c; };
        main.Attach(&net);
        main.LoaderStep = 2;
        main.TableListReceived = true;
    }
    void Jobs(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            desk::LoadJob job;
            job.Name = n;
            job.Caption = std::string("caption ") + n;
            main.Jobs.push_back(job);
        }
    }
    testsupport::TempDir dir;
    platform::EventLoop loop;
    desk::DeskViews views;
    desk::DeskMain main{loop, views, dir.path()};
    desk::cl net{main, dir.path()};
    double now = 46000.0;
    int exitCode = -1;
};

TEST(Loader, AnUnansweredJobIsAskedEveryTenSecondsAndTheFortyNinthEndsTheProgram) {
    LoaderRig r;
    r.Jobs({"mvd", "evclass"});
    std::vector<std::string> shown;
    platform::ui::ScopedMessageBoxHook hook([&](const platform::ui::MessageRequest& m) {
        shown.push_back(m.text);
        return platform::ui::kMrOk;
    });
    r.main.LoaderTick();
    EXPECT_EQ(r.main.Jobs[0].Tries, 1);
    EXPECT_EQ(r.main.SplashLabel, "caption mvd");
    // Times are in days, so seconds are divided by 86400. Nine seconds are short of the wait and
    // Tries stays 1; the later steps are 10.001 so that rounding cannot leave them just under ten.
    r.now += 9.0 / 86400;
    r.main.LoaderTick();
    EXPECT_EQ(r.main.Jobs[0].Tries, 1);
    for (int k = 2; k <= 49; ++k) {
        r.now += 10.001 / 86400;
        r.main.LoaderTick();
        ASSERT_EQ(r.main.Jobs[0].Tries, k);
    }
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(r.exitCode, -1);
    // Tries has reached 49 without a message. The next due tick gives up: it shows the text, exits
    // with code 1 and stops the timer.
    r.now += 10.001 / 86400;
    r.main.LoaderTick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Не удалось запросить данные с сервера. Программа остановлена");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.main.LoaderTimer.Enabled());
}

TEST(Loader, AnEmptyTableListFinishesTheLoadingAtOnce) {
    LoaderRig r;
    r.main.LoaderTick();
    EXPECT_TRUE(r.net.Loaded());
    EXPECT_TRUE(r.net.Polling());
    EXPECT_TRUE(r.main.MainVisible);
    EXPECT_FALSE(r.main.LoginVisible);
}

TEST(Loader, DoneJobsFinishADueJobIsSentAtTheNextTick) {
    LoaderRig r;
    r.Jobs({"a", "b"});
    r.main.Jobs[0].Done = 1;
    r.main.Jobs[1].Requested = 1;
    // This is one day before now, far past the ten seconds, so the job is due.
    r.main.Jobs[1].RequestTime = r.now - 1;
    r.main.LoaderTick();
    EXPECT_EQ(r.main.Jobs[1].Tries, 1);
    EXPECT_EQ(r.main.SplashLabel, r.main.Jobs[1].Caption);
    EXPECT_FALSE(r.net.Loaded());
    r.main.Jobs[1].Done = 1;
    r.main.LoaderTick();
    EXPECT_TRUE(r.net.Loaded());
}

}  // namespace
