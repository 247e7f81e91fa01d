// The import folder's step with a mailbox that records the requests and
// answers them at once: the requests' bytes, the settings files, the
// "export\" lines, the deletions and the files set aside.
#include "server/threads/import_folder.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "tests/support/temp_dir.h"

namespace server {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// One row of the table: the type word and size text as a script line gives them, then the expected
// code, size and arrayLength in that order.
struct ParseCase {
    const char* word;
    const char* size;
    ParsedFieldType want;
};

TEST(ParseFieldType, TypeWordsAndSizeTexts) {
    // Fixed-width types ignore the size text, so "INTEGER" with "9" still has size 4. A string
    // stores its length plus one, so "20" becomes 21, yet missing or non-numeric text gives 0 and
    // not 1. "wordspr 7" and "bytespr 3" keep their width and put the number plus one into
    // arrayLength: 8 and 4. "arrayboolean" tells the two bad inputs apart: empty text gives 0,
    // "many" gives -1. Unknown words give all zeros.
    const ParseCase cases[] = {
        {"integer", "", {1, 4, 0}},       {"INTEGER", "9", {1, 4, 0}},
        {"string", "20", {2, 21, 0}},     {"string", "", {2, 0, 0}},
        {"string", "x", {2, 0, 0}},       {"byte", "", {3, 1, 0}},
        {"boolean", "", {4, 1, 0}},       {"word", "", {5, 2, 0}},
        {"float", "", {6, 4, 0}},         {"double", "", {7, 8, 0}},
        {"cardinal", "", {8, 4, 0}},      {"datetime", "", {9, 8, 0}},
        {"memo", "", {10, 4, 0}},         {"arraybyte", "16", {11, 16, 0}},
        {"arraybyte", "", {11, 0, 0}},    {"arraybyte", "big", {11, 0, 0}},
        {"file", "", {12, 4, 0}},         {"int64", "", {13, 8, 0}},
        {"desc", "", {14, 4, 0}},         {"wordspr", "", {15, 2, 0}},
        {"wordspr", "7", {15, 2, 8}},     {"bytespr", "3", {16, 1, 4}},
        {"bytespr", "n", {16, 1, 0}},     {"char", "", {18, 1, 0}},
        {"autoinc", "", {19, 4, 0}},      {"autoinc64", "", {20, 8, 0}},
        {"color", "", {21, 4, 0}},        {"arrayboolean", "5", {22, 5, 0}},
        {"arrayboolean", "", {22, 0, 0}}, {"arrayboolean", "many", {22, -1, 0}},
        {"arraystring", "10 3", {23, 10, 4}}, {"arraystring", "10", {23, 10, 0}},
        {"arraystring", "", {23, 0, 0}},  {"arraystring", "ten 3", {23, 0, 4}},
        {"varstring", "", {24, 4, 0}},    {"datetimes", "", {25, 4, 0}},
        {"text", "20", {0, 0, 0}},        {"", "", {0, 0, 0}},
    };
    for (const ParseCase& c : cases) {
        const ParsedFieldType got = ParseFieldType(c.word, c.size);
        // The code is cast to int so that a failure prints a number even if the field is a
        // byte-sized type.
        EXPECT_EQ(got, c.want) << c.word << " '" << c.size << "': " << int(got.code) << " " << got.size << " "
                               << got.arrayLength;
    }
}

// Answers every request with the answer queued for it (the request's own
// bytes when none is queued); can refuse posts or stay silent.
class FakeMailbox : public ImportMailbox {
public:
    // Slots count from 1, as the slot is the number of requests recorded so far. A refused post
    // returns -1 and records nothing, so it uses up no slot number.
    int64_t PostRequest(std::string_view packet) override {
        if (full) return -1;
        requests.emplace_back(packet);
        return static_cast<int64_t>(requests.size());
    }
    // Answers are handed out in queue order, whatever the slot, so a test must queue them in the
    // order in which it expects the requests. While silent, the caller's string stays untouched
    // and the queue keeps its entries.
    bool TakeReply(int64_t slot, std::string& answer) override {
        if (silent) return false;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        } else {
            // Slot 1 is requests[0], hence the minus one.
            answer = requests[static_cast<size_t>(slot - 1)];
        }
        return true;
    }
    // The slot is noted for the test to check; the request itself stays in the list.
    void CancelRequest(int64_t slot) override { cancelled.push_back(slot); }

    bool full = false;
    bool silent = false;
    std::deque<std::string> answers;
    std::vector<std::string> requests;
    std::vector<int64_t> cancelled;
};

// Each test gets its own temporary folder tree, mailbox and log. Files are put into "import",
// ImportStep is called by hand, and the test then looks at the requests, the files and the log
// text.
class ImportFolderTest : public ::testing::Test {
protected:
    // The folder object is built from dir and mailbox and its log callback writes to log, so those
    // three members must be declared before it.
    ImportFolderTest() : folder(dir.path(), mailbox, [this](std::string_view t) { log += std::string(t) + "\n"; }) {
        std::filesystem::create_directories(dir / "import");
        std::filesystem::create_directories(dir / "export");
        std::filesystem::create_directories(dir / "ini");
        // The wait for an answer sleeps through this hook; an empty one lets the silent-mailbox
        // test run out of tries without real delay.
        folder.SetPollSleep([] {});
    }

    // A file of "import\" that has settled (written 10 s ago).
    void Drop(const std::string& name, const std::string& content) {
        const std::string path = dir / ("import/" + name);
        // The temporary stream closes at the end of this statement. That matters for the next one:
        // a flush after the time is set would make the file look fresh again. Binary mode keeps
        // zero bytes and line ends as given.
        std::ofstream(path, std::ios::binary) << content;
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
    }
    bool InImport(const std::string& name) { return std::filesystem::exists(dir / ("import/" + name)); }
    // The "export\" lines of a file without their date and time.
    std::vector<std::string> Lines(const std::string& name) {
        // A missing log gives an empty list, the same as a log without lines.
        std::vector<std::string> out;
        std::ifstream in(dir / ("export/" + name + ".log"), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // The lines end with CR LF; getline takes the LF off, so the CR must still be there
            // and is removed by hand.
            EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // "dd.mm.yyyy H:mm:ss" then the text, which begins with a blank.
            const size_t stamp = line.find(' ', 11);
            // The search starts at 11, just past the blank between date and time, so it finds the
            // blank after the time for one- and two-digit hours alike. In "01.02.2024 9:05:07
            // text" it stops at 18 and the kept part is " text".
            EXPECT_EQ(line[2], '.');
            // The log is written in code page 1251, while the expected literals are UTF-8.
            out.push_back(platform::Cp1251ToUtf8(line.substr(stamp)));
        }
        return out;
    }
    // Builds the field record expected in a table request: a zero number, the name as a short
    // string of up to 15 characters, the type code, size, array length and four zero bytes. The
    // numbers are those ParseFieldType gives, so "string 20" is passed as 2, 21, 0.
    static std::string Desc(const std::string& name, uint8_t type, int32_t size, int32_t array) {
        std::string s;
        platform::ByteWriter(s).i32(0).shortString(name, 15).u8(type).i32(size).i32(array).zeros(4);
        return s;
    }
    // The base name as it follows the two request bytes: a short string with room for 8
    // characters.
    static std::string Name8(const std::string& name) {
        std::string s;
        platform::ByteWriter(s).shortString(name, 8);
        return s;
    }

    TempDir dir;
    FakeMailbox mailbox;
    std::string log;
    ImportFolder folder;
};

TEST_F(ImportFolderTest, TemplateFileOfVersionOneIsSentAndItsOutcomeLogged) {
    // The length is passed because the header holds zero bytes that would end a C string: 4 marker
    // bytes, 4 for version 1 and 8 of "template" make 16.
    Drop("a.kof", std::string("\xFF\xEE\xEE\xFF\x01\x00\x00\x00template", 16));
    Drop("b.KOF", std::string("\xFF\xEE\xEE\xFF\x01\x00\x00\x00other", 13));
    // A first byte of 1 reports success; 0 means that the template exists already.
    mailbox.answers = {std::string(1, '\1'), std::string(1, '\0')};
    folder.ImportStep();
    ASSERT_EQ(mailbox.requests.size(), 1u);
    // The 8 header bytes are gone and two request bytes stand in their place: 2 + 8 = 10.
    EXPECT_EQ(mailbox.requests[0], std::string("\xB6\x02template", 10));
    EXPECT_FALSE(InImport("a.kof"));
    EXPECT_TRUE(InImport("b.KOF"));  // one template file a step, in name order
    folder.ImportStep();
    EXPECT_FALSE(InImport("b.KOF"));
    EXPECT_EQ(Lines("a.kof"), std::vector<std::string>{" Импорт шаблона успешен"});
    EXPECT_EQ(Lines("b.KOF"), std::vector<std::string>{" Ошибка при импорте шаблона. Шаблон существует."});
}

TEST_F(ImportFolderTest, TemplateFileOfAnotherVersionIsDeletedUnsentAndUnlogged) {
    Drop("v2.kof", std::string("\xFF\xEE\xEE\xFF\x02\x00\x00\x00template", 16));
    Drop("short.kof", "\xFF\xEE");
    // Two steps are needed because each handles one template file. The second file, at 2 bytes, is
    // too short to hold the header.
    folder.ImportStep();
    folder.ImportStep();
    EXPECT_TRUE(mailbox.requests.empty());
    EXPECT_FALSE(InImport("v2.kof"));
    EXPECT_FALSE(InImport("short.kof"));
    EXPECT_FALSE(std::filesystem::exists(dir / "export/v2.kof.log"));
}

TEST_F(ImportFolderTest, AddClientDatabaseFillsTheFirstEmptyKeyAndKnowsListedBases) {
    // Key 3 is present but empty and lies before a used key, so the new base must go there and not
    // to the end at 5.
    std::ofstream(dir / "ini/mobj.ini") << "[LoadDataBase]\r\n1=object\r\n2=users\r\n3=\r\n4=later\r\n";
    // Here key 2 is absent altogether, which counts as free too; the empty skd.ini below shows
    // that even the section may be missing.
    std::ofstream(dir / "ini/users.ini") << "[LoadDataBase]\r\n1=users\r\n";
    std::ofstream(dir / "ini/skd.ini") << "";
    // Covers a command outside the block, extra blanks, a base already listed, a program word in
    // capitals, a program whose settings file does not exist, an unknown program and a name with
    // path characters.
    Drop("s.kim",
         "ADDCLIENTDATABASE progmenobj ignored outside a block\r\n"
         "[COM]\r\n"
         "ADDCLIENTDATABASE progmenobj  newbase \r\n"
         "ADDCLIENTDATABASE progmenobj users\r\n"
         "ADDCLIENTDATABASE PROGUSERS extra\r\n"
         "ADDCLIENTDATABASE progskd door\r\n"
         "ADDCLIENTDATABASE proggps nofile\r\n"
         "ADDCLIENTDATABASE unknown base\r\n"
         "ADDCLIENTDATABASE progmenobj ../bad\r\n"
         "[COMEND]\r\n");
    folder.ImportStep();
    // Opened after the step, so the values come from the file the step has written.
    platform::IniFile mobj(dir / "ini/mobj.ini");
    // The stored name is trimmed, although the log line below repeats the command text with its
    // blanks.
    EXPECT_EQ(mobj.ReadString("LoadDataBase", "3"), "newbase");
    EXPECT_EQ(mobj.ReadString("LoadDataBase", "4"), "later");
    // The base "users" was listed under key 2, so the repeated command must not append it.
    EXPECT_EQ(mobj.ReadString("LoadDataBase", "5"), "");
    platform::IniFile users(dir / "ini/users.ini");
    EXPECT_EQ(users.ReadString("LoadDataBase", "2"), "extra");
    platform::IniFile skd(dir / "ini/skd.ini");
    EXPECT_EQ(skd.ReadString("LoadDataBase", "1"), "door");
    EXPECT_FALSE(std::filesystem::exists(dir / "ini/gps.ini"));
    // The base "door" was stored without a line, and the commands for the missing file and the
    // unknown program leave none either.
    EXPECT_EQ(Lines("s.kim"),
              (std::vector<std::string>{
                  " Добавление базы progmenobj  newbase  в список загружаемых баз Менеджера объектов успешно",
                  " Ошибка при добавление базы progmenobj users в список загружаемых баз Менеджера объектов",
                  " Добавление базы PROGUSERS extra в список загружаемых баз Управления пользователями успешно",
                  " Пропущено недопустимое имя базы ../bad",
              }));
    EXPECT_FALSE(InImport("s.kim"));
    EXPECT_TRUE(mailbox.requests.empty());
}

TEST_F(ImportFolderTest, CreateAndAlterTableSendTheirRequestsAndLogTheAnswers) {
    // This script has bare LF line ends, unlike the CR LF one above; both must be read.
    Drop("t.kim",
         "[SQL]\n"
         "CREATE TABLE longbasename\n"
         "name string 20\n"
         "code wordspr\n"
         "bad-name integer\n"
         "tags arraystring 10 3\n"
         ";\n"
         "ALTER TABLE object\n"
         "ADD extra int64\n"
         "REMOVE x integer\n"
         "ADD again byte\n"
         ";\n"
         "[SQLEND]\n");
    // One answer for each expected request, in script order. "ok" counts as success like the byte
    // 1, while a zero byte is a failure.
    mailbox.answers = {std::string(1, '\1'), "ok", std::string(1, '\0')};
    folder.ImportStep();
    ASSERT_EQ(mailbox.requests.size(), 3u);
    // The base name is cut to 8 characters, and the refused field is left out while the rest of
    // the table is still sent. "arraystring 10 3" arrives as size 10 and array length 4.
    EXPECT_EQ(mailbox.requests[0], std::string("\xA0\x02", 2) + Name8("longbase") + Desc("name", 2, 21, 0) +
                                       Desc("code", 15, 2, 0) + Desc("tags", 23, 10, 4));
    // Each ADD goes out as a request of its own, unlike the fields of CREATE; the REMOVE between
    // them sends nothing and leaves no line.
    EXPECT_EQ(mailbox.requests[1], std::string("\xA3\x02", 2) + Name8("object") + Desc("extra", 13, 8, 0));
    EXPECT_EQ(mailbox.requests[2], std::string("\xA3\x02", 2) + Name8("object") + Desc("again", 3, 1, 0));
    // The skipped field comes first because it is logged while the list is read, before the
    // closing semicolon sends the table.
    EXPECT_EQ(Lines("t.kim"), (std::vector<std::string>{
                                  " Пропущено недопустимое имя поля bad-name базы longbase",
                                  " Добавление базы longbase успешно",
                                  " Добавление поля extra в базу object успешно",
                                  " При добавлении поля again в базу object произошла ошибка. Поле существует.",
                              }));
}

TEST_F(ImportFolderTest, ScriptCutShortIsHandledToItsEndAndTheOpenFieldListNotSent) {
    // The first list is closed by its semicolon and goes out. The second meets the end of the
    // file, so a table with perhaps half its fields is never created.
    Drop("cut.kim", "[SQL]\nCREATE TABLE exists\nname string 5\n;\nCREATE TABLE cut\nname integer\n");
    mailbox.answers = {std::string(1, '\0')};
    folder.ImportStep();
    ASSERT_EQ(mailbox.requests.size(), 1u);
    EXPECT_EQ(Lines("cut.kim"), (std::vector<std::string>{
                                    " При добавлении базы exists произошла ошибка. База существует.",
                                    " Список полей базы cut не закончен: база не добавлена",
                                }));
    EXPECT_FALSE(InImport("cut.kim"));
}

TEST_F(ImportFolderTest, RefusedBaseNamesAreSkippedWithALine) {
    // Once a base name is refused, the field lines up to the semicolon must have no effect. The
    // second name is empty, so its log line ends in a blank.
    Drop("n.kim", "[SQL]\nCREATE TABLE a.b\nname integer\n;\nALTER TABLE \nADD f integer\n;\n[SQLEND]\n");
    folder.ImportStep();
    EXPECT_TRUE(mailbox.requests.empty());
    EXPECT_EQ(Lines("n.kim"), (std::vector<std::string>{" Пропущено недопустимое имя базы a.b",
                                                         " Пропущено недопустимое имя базы "}));
}

TEST_F(ImportFolderTest, FullMailboxAndSilentDatabaseAreLoggedAndTheFileStillDeleted) {
    Drop("a.kof", std::string("\xFF\xEE\xEE\xFF\x01\x00\x00\x00t", 9));
    mailbox.full = true;
    // The post returns -1: the template is lost, but the file goes all the same and is not tried
    // again at later steps.
    folder.ImportStep();
    EXPECT_NE(log.find("mailbox is full"), std::string::npos) << log;
    EXPECT_FALSE(InImport("a.kof"));

    mailbox.full = false;
    mailbox.silent = true;
    Drop("b.kof", std::string("\xFF\xEE\xEE\xFF\x01\x00\x00\x00t", 9));
    folder.ImportStep();
    // The slot is 1 because the refused post above recorded nothing. Giving up on an answer must
    // cancel the request, or its slot would stay taken.
    EXPECT_EQ(mailbox.cancelled, std::vector<int64_t>{1});
    EXPECT_NE(log.find("not answered in time"), std::string::npos) << log;
    EXPECT_FALSE(InImport("b.kof"));
    EXPECT_FALSE(std::filesystem::exists(dir / "export/a.kof.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "export/b.kof.log"));
}

TEST_F(ImportFolderTest, AFreshFileWaitsAndAnUnreadableOneIsSetAside) {
    // Written without Drop, so its time is the present.
    const std::string fresh = dir / "import/fresh.kim";
    std::ofstream(fresh) << "[COM]\n";
    folder.ImportStep();
    EXPECT_TRUE(InImport("fresh.kim"));  // written just now: perhaps still arriving

    // Larger than a step reads (sparse, so it costs no disk).
    Drop("huge.kim", "[COM]\n");
    std::filesystem::resize_file(dir / "import/huge.kim", ImportFolder::kMaxFileBytes + 1);
    // Resizing counts as a write, so the time that Drop had set back must be set again.
    std::filesystem::last_write_time(dir / "import/huge.kim",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
    folder.ImportStep();
    // The suffix is added to the whole name, and the content is kept instead of being deleted like
    // a handled script.
    EXPECT_TRUE(InImport("huge.kim.bad"));
    EXPECT_FALSE(InImport("huge.kim"));
    EXPECT_NE(log.find("huge.kim larger than 64 MiB: renamed"), std::string::npos) << log;
    EXPECT_TRUE(InImport("fresh.kim"));
}

TEST_F(ImportFolderTest, MissingExportFolderLosesTheLinesOnly) {
    std::filesystem::remove_all(dir / "export");
    Drop("a.kof", std::string("\xFF\xEE\xEE\xFF\x01\x00\x00\x00t", 9));
    folder.ImportStep();
    EXPECT_EQ(mailbox.requests.size(), 1u);
    EXPECT_FALSE(InImport("a.kof"));
    // The step must not create the folder again just to write its line.
    EXPECT_FALSE(std::filesystem::exists(dir / "export"));
}

}  // namespace
}  // namespace server
