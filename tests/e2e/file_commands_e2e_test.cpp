// 03: the file, settings-file and map commands of the real server, the
// attached files through the database thread, the field and dictionary
// changes and the template settings, and what a login below the
// administrator's level is refused.  The bytes the server sends are
// compared whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "tables/gfbase.h"

namespace {

using e2e::Client;
using e2e::Login;
using e2e::PollFor;
using e2e::Message;
using e2e::RunningServer;
using e2e::U16;

// Prepare stores the operator's password only as a hash, and LoggedIn hashes the same constants
// again, so both ends must start from these values.
constexpr char kAdminPassword[] = "demo";
constexpr char kOperatorPassword[] = "operator";

using e2e::Str;

// Gives the integer as the four bytes ByteWriter writes, so it can be joined with Str fields into
// a payload or an expected answer.
std::string Int(int32_t v) {
    std::string s;
    platform::ByteWriter(s).i32(v);
    return s;
}

// Serialises the description with the program's own ToBytes, so a change of that layout changes
// the requests here too. For text fields arrayLength counts the length byte: items of 10
// characters need 11.
std::string Desc(const std::string& name, uint8_t type, int32_t size, int32_t arrayLength) {
    tables::Stru_FieldDesc d;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.ArrayLength = arrayLength;
    return d.ToBytes();
}

// A level-1 user who may log in from a duty operator's workstation (kind
// 1), a template base, map pictures, a settings file and a language file.
void Prepare(RunningServer& s) {
    const std::string data = s.dir / "data/";
    // The lambda returns a value, so it can't use ASSERT; a base that fails to open is reported by
    // name and Prepare goes on with it.
    auto open = [&](const char* name) {
        auto t = std::make_unique<tables::TGFBaseS>();
        t->SetAutoSave(true);
        t->SetDataPath(data);
        t->NameTable = name;
        t->SetSorted(false);
        EXPECT_TRUE(t->Open()) << name;
        return t;
    };
    auto users = open("users");
    users->Append();
    users->FieldByName("name")->SetString("Operator");
    users->FieldByName("password")->SetString(s.Hash(kOperatorPassword));
    users->FieldByName("level")->SetInteger(1);
    users->FieldByName("active")->SetBoolean(true);
    EXPECT_GT(users->Post(), 0);
    auto ud = open("ud");
    ud->Append();
    ud->FieldByName("level")->SetInteger(1);
    ud->FieldByName("prog")->SetArrayByte(std::string(1, '\x01'));
    ud->FieldByName("progd")->SetArrayByte(std::string(1, '\x01'));
    EXPECT_GT(ud->Post(), 0);
    // The name and description start as "Codes" and "All codes", so the template settings test,
    // which sends other texts, really changes something.
    e2e::WriteFile(data + "sh000001.gfb",
                   "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=2\r\nName=Codes\r\nDesc=All codes\r\n"
                   "[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n5=dost Byte\r\n"
                   "6=user Byte\r\n7=code String 4\r\n8=zoneuser Word\r\n9=clas Word\r\n10=desc VarString\r\n");
    // One case for each branch of the map listing: a picture in the root, a folder without
    // pictures, and a folder where only one of two files matches.
    std::filesystem::create_directories(s.dir / "map/z");
    std::filesystem::create_directories(s.dir / "map/a");
    e2e::WriteFile(s.dir / "map/b.jpg", "j");
    e2e::WriteFile(s.dir / "map/a.txt", "t");
    e2e::WriteFile(s.dir / "map/z/c.gif", "g");
    e2e::WriteFile(s.dir / "map/z/d.JPG", "not a picture: the search is case-sensitive");
    e2e::WriteFile(s.dir / "ini/oper.ini", "[Main]\r\nx=1\r\n");
    e2e::WriteFile(data + "files/russian.lng", "[Main]\r\nres0=Все\r\n");
}

// All tests of this suite share one server and its data folder, so what one test stores is still
// there for the next. Each test therefore changes files and fields of its own, and a new test
// should pick unused names as well.
class FileCommandsE2E : public e2e::SharedServerTest<FileCommandsE2E> {
protected:
    static void SetUpTestSuite() { server_ = new RunningServer({}, kAdminPassword, Prepare); }
    static std::string Data(const std::string& name) { return server_->dir / ("data/" + name); }

    // A connection logged in as the administrator (level 0) or as the
    // level-1 operator.
    std::unique_ptr<Client> LoggedIn(bool administrator = true) {
        // A failed login is only reported, and the client is returned all the same. The expected
        // size is the 18-byte message header plus a 63-byte body; later code skips the same 18
        // bytes to reach a payload.
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_TRUE(c->Ok());
        const std::string hash = Server().Hash(administrator ? kAdminPassword : kOperatorPassword);
        const std::string answer = c->Ask(0x02000002, Login(1, hash), 1);
        EXPECT_EQ(answer.size(), 18u + 63u) << administrator;
        return c;
    }
    // Inside the fixture this hides the imported function of the same name and adds a default wait
    // of three seconds. An empty string means that no message with the code came in time, which is
    // how the tests check for silence, usually with 300 ms.
    static std::string PollFor(Client& c, uint32_t code, int boundMs = 3000) { return e2e::PollFor(c, code, boundMs); }

private:
};


TEST_F(FileCommandsE2E, FileStoreReadWriteAndCopiesToRegisteredClients) {
    auto c = LoggedIn();
    auto other = std::make_unique<Client>(Server().clientPort);
    // Registered with 0x02000001 but not logged in: that is enough to receive the copies of stored
    // files, though not to read a file.
    ASSERT_FALSE(other->Ask(0x02000001, U16(1), 1).empty());
    auto stranger = std::make_unique<Client>(Server().clientPort);  // connected, never registered

    const std::string name = Str("plan.txt", 40);
    // A missing file is answered with the bare name and no content, under the same code as a
    // successful read. The file answers carry counter 0 instead of the request's counter.
    EXPECT_EQ(c->Ask(0x02200015, name, 10), Message(0x02200016, 0, name));
    EXPECT_EQ(c->Ask(0x0220007B, name + "content", 11), Message(0x0220007B, 0, name));
    EXPECT_EQ(e2e::ReadFile(Data("files/plan.txt")), "content");
    EXPECT_EQ(c->Ask(0x02200015, name, 12), Message(0x02200016, 0, name + "content"));
    // Every registered client gets the copy, the sender too.
    EXPECT_EQ(PollFor(*other, 0x02200016), Message(0x02200016, 0, name + "content"));
    // The copy has the same code and bytes as the answer to the read above, so this client has to
    // receive that message twice.
    EXPECT_EQ(PollFor(*c, 0x02200016), Message(0x02200016, 0, name + "content"));

    // A refused name: nothing written, no answer, no copy.
    for (const char* bad : {"../setup.ini", "dop\\x", "a:b", ""}) {
        // Sent without waiting, since a refused write gets no answer. The 0x0300000E request that
        // follows comes back with its own counter, which shows that the connection still works
        // after the refusal.
        ASSERT_TRUE(c->Send(0x0220007B, Str(bad, 40) + "evil", 13));
        EXPECT_EQ(c->Ask(0x0300000E, "", 14), Message(0x0300000E, 14, "")) << bad;
        EXPECT_EQ(c->Ask(0x02200015, Str(bad, 40), 15), Message(0x02200016, 0, Str(bad, 40))) << bad;
    }
    EXPECT_EQ(PollFor(*other, 0x02200016, 300), "");
    EXPECT_NE(e2e::ReadFile(Server().dir / "setup.ini").substr(0, 6), "evil");
    EXPECT_NE(Server().Log().find(platform::W("имя файла отклонено: ../setup.ini")), std::string::npos);
    // Reading needs a login; a client that was not registered when the
    // file was stored got no copy.
    EXPECT_EQ(stranger->Ask(0x02000001, U16(1), 1).size(), 18u + 55u);
    EXPECT_EQ(PollFor(*stranger, 0x02200016, 300), "");
    EXPECT_EQ(stranger->Ask(0x02200015, name, 16), Message(0x02200066, 16, ""));
}

TEST_F(FileCommandsE2E, AttachedFilesReachTheFilessSubscriber) {
    auto c = LoggedIn();
    auto watcher = LoggedIn();
    // The subscription has to come before the file is attached, or the change of the base could
    // pass unseen.
    EXPECT_EQ(watcher->Ask(0x0220000A, Str("filess", 8), 2), Message(0x0220000B, 2, Str("filess", 8)));

    // A number and three fields of 256 bytes each (a length byte and 255 characters); the file's
    // content follows directly. The second field claims a user name that the server must replace.
    std::string record = Int(5) + Str("mallory", 255) + Str("scan", 255) + Str("doc1.pdf", 255);
    EXPECT_EQ(c->Ask(0x0220002F, record + "PDF", 20), Message(0x02200030, 0, ""));
    EXPECT_EQ(e2e::ReadFile(Data("files/doc1.pdf")), "PDF");
    const std::string added = PollFor(*watcher, 0x0220000C);
    // Has to stop the test here: taking the part after byte 18 of an empty answer would throw.
    ASSERT_FALSE(added.empty());
    // The record names the connection's login, not what the sender wrote.
    EXPECT_NE(added.find("Administrator"), std::string::npos);
    EXPECT_EQ(added.find("mallory"), std::string::npos);
    platform::ByteReader image(std::string_view(added).substr(18));
    EXPECT_EQ(image.shortString(8), "filess");
    // The image counts records from 0 while the delete command counts from 1, so index 0 is
    // deleted as 1.
    const int32_t index = image.i32();

    // The same name again: refused, the file kept.
    EXPECT_EQ(c->Ask(0x0220002F, record + "OTHER", 21), Message(0x02200033, 0, ""));
    EXPECT_EQ(e2e::ReadFile(Data("files/doc1.pdf")), "PDF");
    // A name that leaves the folder gets the same refusal code as a duplicate name.
    EXPECT_EQ(c->Ask(0x0220002F, Int(5) + Str("", 255) + Str("", 255) + Str("../x", 255) + "z", 22),
              Message(0x02200033, 0, ""));

    // Deleted: answered at once, the file and record go, the subscriber sees it.
    EXPECT_EQ(c->Ask(0x02200035, Int(index + 1), 23), Message(0x02200036, 23, ""));
    // The answer to the deletion may come before the work is done, so the test waits for the
    // subscriber's notice before it looks for the file.
    const std::string removed = PollFor(*watcher, 0x0220000C);
    EXPECT_FALSE(removed.empty());
    EXPECT_FALSE(std::filesystem::exists(Data("files/doc1.pdf")));
}

TEST_F(FileCommandsE2E, NamedBlocksInitialContentAndAnnouncedWrites) {
    auto c = LoggedIn();
    auto other = LoggedIn();
    const std::string block = Str("counters.dat", 255);
    EXPECT_EQ(c->Ask(0x02200031, block, 30), Message(0x02200034, 0, ""));
    const std::string initial = std::string(4000, '\xFF') + std::string(4000, '\0');
    // For a missing block this command creates 8000 bytes, half 0xFF and half zero, and returns
    // the name, the size and the content. The plain read before it gives 0x02200034, and the one
    // after it returns the same bytes, so the block was stored.
    EXPECT_EQ(c->Ask(0x02200040, block, 31), Message(0x02200041, 0, block + Int(8000) + initial));
    EXPECT_EQ(c->Ask(0x02200031, block, 32), Message(0x02200032, 0, block + initial));
    // A write replaces the whole block: the size falls from 8000 to 3. The writer gets 0x02200041
    // as its answer and then, like the other client, the announcement 0x02200061.
    EXPECT_EQ(c->Ask(0x02200042, block + "new", 33), Message(0x02200041, 0, block + Int(3) + "new"));
    EXPECT_EQ(PollFor(*other, 0x02200061), Message(0x02200061, 0, block + Int(3) + "new"));
    EXPECT_EQ(PollFor(*c, 0x02200061), Message(0x02200061, 0, block + Int(3) + "new"));
    // A refused name reads as missing and writes nothing.
    EXPECT_EQ(c->Ask(0x02200031, Str("../setup.ini", 255), 34), Message(0x02200034, 0, ""));
    ASSERT_TRUE(c->Send(0x02200042, Str("../setup.ini", 255) + "x", 35));
    EXPECT_EQ(c->Ask(0x0300000E, "", 36), Message(0x0300000E, 36, ""));
    EXPECT_EQ(PollFor(*other, 0x02200061, 300), "");
}

TEST_F(FileCommandsE2E, LanguageSettingsFilesObjectFilesAndMaps) {
    auto c = LoggedIn();
    // The expected text is read back from disk, so the comparison holds whatever encoding the file
    // was written in.
    const std::string lng = e2e::ReadFile(Data("files/russian.lng"));
    EXPECT_EQ(c->Ask(0x0220003D, "", 40), Message(0x0220003E, 0, Int(801) + lng));
    // The request names the settings file without folder or extension: "oper" reads ini/oper.ini.
    // A missing file and ".." both give the name alone.
    EXPECT_EQ(c->Ask(0x02200021, Str("oper", 8), 41), Message(0x02200022, 0, Str("oper", 8) + "[Main]\r\nx=1\r\n"));
    EXPECT_EQ(c->Ask(0x02200021, Str("none", 8), 42), Message(0x02200022, 0, Str("none", 8)));
    EXPECT_EQ(c->Ask(0x02200021, Str("..", 8), 43), Message(0x02200022, 0, Str("..", 8)));
    // The number becomes the file name, so 17 is stored as files/dop/17.dop.
    EXPECT_EQ(c->Ask(0x0220005F, Int(17) + "object data", 44), Message(0x02200060, 44, ""));
    EXPECT_EQ(e2e::ReadFile(Data("files/dop/17.dop")), "object data");

    std::string folders;
    platform::ByteWriter(folders).lengthString("a").lengthString("z");
    EXPECT_EQ(c->Ask(0x02200059, "", 45), Message(0x0220005A, 45, folders));
    std::string pictures;
    platform::ByteWriter w(pictures);
    // Each group of pictures ends with "---.---". The root comes first without a heading, then
    // each folder's name and its pictures. Folder a holds only a text file, so its end mark
    // follows at once; d.JPG is left out of z.
    w.lengthString("b.jpg").lengthString("---.---").lengthString("a").lengthString("---.---");
    w.lengthString("z").lengthString("c.gif").lengthString("---.---");
    EXPECT_EQ(c->Ask(0x0220005E, "", 46), Message(0x0220005D, 46, pictures));
}

TEST_F(FileCommandsE2E, FieldAndDictionaryChangesByAnAdministrator) {
    auto c = LoggedIn();
    auto watcher = LoggedIn();
    EXPECT_EQ(watcher->Ask(0x0220000A, Str("oborspr", 8), 2), Message(0x0220000B, 2, Str("oborspr", 8)));
    // A bytespr field with items of 10 characters.
    EXPECT_EQ(c->Ask(0x02200004, Str("oborspr", 8) + Desc("kind", 16, 1, 11), 50), Message(0x0220002B, 50, ""));
    EXPECT_TRUE(std::filesystem::exists(Data("oborspr/kind.ffb")));

    // The first 27 bytes name the target: 9 for the base, 16 for the field, then type 16 and
    // length 11 as one byte each. After them come the operation 1, a two-byte code of 0 and the
    // 11-byte item. The answer and the subscriber's block repeat those 27 bytes.
    std::string edit = Str("oborspr", 8) + Str("kind", 15) + "\x10\x0b\x01" + std::string(2, '\0') + Str("smoke", 10);
    const std::string answer = c->Ask(0x02200049, edit, 51);
    EXPECT_EQ(answer, Message(0x0220004C, 51, "\x01" + edit.substr(0, 27)));
    const std::string block = PollFor(*watcher, 0x0220004D);
    // The fixed part is 4 + 4 + 9 + 27 + 1 + 2 = 47 bytes, and the item adds 11. The block's first
    // number, 58, is this total and counts its own four bytes. A shorter block must stop the test
    // before the reader runs over it.
    ASSERT_EQ(block.size(), 18u + 47u + 11u);
    platform::ByteReader b(std::string_view(block).substr(18));
    EXPECT_EQ(b.i32(), 58);
    EXPECT_EQ(b.u32(), 0x0220004Bu);
    EXPECT_EQ(b.shortString(8), "oborspr");
    EXPECT_EQ(b.bytes(27), edit.substr(0, 27));
    EXPECT_EQ(b.u8(), 1);
    // The request sent code 0, and the server put in the code it assigned.
    EXPECT_EQ(b.u16(), 1);  // the first free code
    EXPECT_EQ(b.bytes(11), Str("smoke", 10));

    // Changes the field's type from 16 to 0x18, after which the field has a .ffv file.
    const std::string toText = Str("oborspr", 8) + Str("kind", 15) + "\x18";
    EXPECT_EQ(c->Ask(0x02200055, toText, 52), Message(0x02200056, 52, std::string("\xB4\x02", 2) + toText));
    EXPECT_TRUE(std::filesystem::exists(Data("oborspr/kind.ffv")));
    EXPECT_EQ(c->Ask(0x02200005, Str("oborspr", 8) + Str("kind", 15), 53),
              Message(0x02200006, 53, std::string(1, '\0') + Str("oborspr", 8) + Str("kind", 15)));
    // Deleting the field leaves a .bak file behind in the base's folder.
    EXPECT_TRUE(std::filesystem::exists(Data("oborspr/kind.bak")));

    std::string settings = Str("sh000001", 8) + "\x01";
    platform::ByteWriter(settings).lengthString("Alarm codes").lengthString("Every code");
    std::string expected = Str("sh000001", 8) + "\x01";
    // The answer repeats the settings and adds nine zero bytes that the request didn't have.
    platform::ByteWriter(expected).lengthString("Alarm codes").lengthString("Every code").zeros(9);
    EXPECT_EQ(c->Ask(0x0220001C, settings, 54), Message(0x0220001F, 54, expected));
    // A base that isn't a template gets the usual answer code with nine zero bytes and no name.
    // The explicit length 3 keeps the zeros in the request, where a plain literal would end at the
    // first one.
    EXPECT_EQ(c->Ask(0x0220001C, Str("users", 8) + std::string("\x01\x00\x00", 3), 55), Message(0x0220001F, 55, std::string(9, '\0')));
}

TEST_F(FileCommandsE2E, BelowTheAdministratorLevelTheseAreRefused) {
    auto op = LoggedIn(false);
    const struct {
        uint32_t code;
        std::string payload;
    } refused[] = {
        {0x02200004, Str("oborspr", 8) + Desc("active", 4, 1, 0)},
        {0x02200005, Str("oborspr", 8) + Str("name", 15)},
        {0x02200055, Str("oborspr", 8) + Str("name", 15) + "\x18"},
        {0x02200009, Str("shablons", 8) + Int(1)},
        {0x0220007B, Str("russian.lng", 40) + "[Main]\r\nres0=evil\r\n"},
    };
    // A new counter for each request ties every refusal to its own command, so a late answer to an
    // earlier one can't pass for it.
    int64_t counter = 60;
    for (const auto& r : refused) {
        EXPECT_EQ(op->Ask(r.code, r.payload, counter), Message(0x02200066, counter, "")) << std::hex << r.code;
        ++counter;
    }
    EXPECT_EQ(e2e::ReadFile(Data("files/russian.lng")).find("evil"), std::string::npos);
    EXPECT_EQ(e2e::ReadFile(Data("oborspr.gfb")).find("active"), std::string::npos);
    const std::string log = Server().Log();
    EXPECT_NE(log.find("0x02200004 not an administrator"), std::string::npos);
    EXPECT_NE(log.find("0x02200009 not an administrator for what it names"), std::string::npos);
    // Other files and bases stay open to the operator.
    EXPECT_EQ(op->Ask(0x0220007B, Str("note.txt", 40) + "x", 70), Message(0x0220007B, 0, Str("note.txt", 40)));
}

// Needs a server of its own, because the limit of 16 bytes comes from the settings given at start.
TEST(FileCommandsSize, FilesAboveMaxFileSizeAreMissingOrNotWritten) {
    RunningServer s("[ClientPort]\r\nMaxFileSize=16\r\n", kAdminPassword);
    // Put on disk directly, past the server's own check, and one byte over the limit. Both read
    // commands then answer as they do for a missing file.
    e2e::WriteFile(s.dir / "data/files/big.txt", std::string(17, 'b'));
    Client c(s.clientPort);
    ASSERT_EQ(c.Ask(0x02000002, Login(1, s.Hash(kAdminPassword)), 1).size(), 18u + 63u);
    EXPECT_EQ(c.Ask(0x02200015, Str("big.txt", 40), 2), Message(0x02200016, 0, Str("big.txt", 40)));
    EXPECT_EQ(c.Ask(0x02200031, Str("big.txt", 255), 3), Message(0x02200034, 0, ""));
    // Writing 17 bytes fails and keeps the old file; 16 bytes are written.
    ASSERT_TRUE(c.Send(0x0220007B, Str("big.txt", 40) + std::string(17, 'n'), 4));
    EXPECT_EQ(c.Ask(0x0300000E, "", 5), Message(0x0300000E, 5, ""));
    EXPECT_EQ(e2e::ReadFile(s.dir / "data/files/big.txt"), std::string(17, 'b'));
    // The limit is inclusive and applies to the content alone: the payload is 41 bytes of name
    // plus 16 of content, and it is accepted.
    EXPECT_EQ(c.Ask(0x0220007B, Str("big.txt", 40) + std::string(16, 'n'), 6), Message(0x0220007B, 0, Str("big.txt", 40)));
    EXPECT_EQ(e2e::ReadFile(s.dir / "data/files/big.txt"), std::string(16, 'n'));
    EXPECT_NE(s.Log().find(platform::W("файл больше MaxFileSize")), std::string::npos);
}

}  // namespace
