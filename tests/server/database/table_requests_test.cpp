// Catalogue, column, image and statistics requests of the DataBase thread
// (0xA1, 0xA2, 0xA8, 0xA9, 0xAA, 0xB3, 0x0E, 0x88), served through the
// mailbox on real bases.
#include <gtest/gtest.h>

#include "tables/gfbase.h"
#include "tables/table_image.h"
#include "tests/server/database/table_service_fixture.h"

using namespace server::testing;

namespace {

// A negative flag leaves the flag byte out, and any other value is appended as one byte. Without
// it the packet has 2 + 4 + 9 = 15 bytes, with it 16, so the cases below that cut it to 14 or 10
// bytes lose part of the name.
std::string ImageRequest(uint8_t code, int32_t connection, const std::string& base, int flag = -1) {
    std::string p = Op(code) + Le<int32_t>(connection) + Name9(base);
    if (flag >= 0) p += static_cast<char>(flag);
    return p;
}

// The length byte holds the full size of n, but the text is cut or zero-padded to 16 bytes in all.
// Names must stay within 15 characters, or the length byte would promise more than the slot holds.
std::string FieldName16(const std::string& n) {
    std::string s(1, static_cast<char>(n.size()));
    s += n;
    s.resize(16, '\0');
    return s;
}

// Fixture for the column and image tests. WriteDescription puts six fields of its own before the
// listed ones, so "object" has 9 fields and its "num" is the last column of an image.
struct RequestsTest : TableServiceTest {
    // "object" with the fields name, tel, num and two records.
    void MakeObject(int records = 2) {
        WriteDescription(data, "object", {{"name", "String 8"}, {"tel", "String 6"}, {"num", "Integer"}});
        auto t = OpenForTest(data, "object");
        for (int i = 0; i < records; ++i)
            AddRecord(*t, [&](tables::TGFBaseS& b) {
                // Record 0 gets "o0", "550" and 0, and record 1 gets "o1", "551" and 1, so a value
                // that lands in the wrong record or column shows up in the comparison.
                b.FieldByName("name")->SetString("o" + std::to_string(i));
                b.FieldByName("tel")->SetString("55" + std::to_string(i));
                b.FieldByName("num")->SetInteger(i);
            });
    }
    tables::TGFBaseS& BaseNamed(const std::string& name) {
        // The name must belong to a base that Start opened, since the result is dereferenced at
        // once.
        return *db->Base(static_cast<size_t>(db->FindOpenBase(name)));
    }
    // Builds the expected bytes from the live base with AppendColumnImage. A comparison with it
    // therefore checks which columns are sent, in what order and with which values, and not the
    // column encoding on its own.
    std::string ColumnOf(const std::string& base, const std::string& field) {
        tables::TGFBaseS& t = BaseNamed(base);
        std::string out;
        tables::AppendColumnImage(out, *t.FieldByName(field), t.Count(), t.TotalCount, tables::ColumnValues::Stored);
        return out;
    }
    // The bytes 02 03 are the operation word 0x0302 with its low byte first, which is how
    // Reports() matches it.
    std::string Requested(const std::string& base) { return std::string("\x02\x03", 2) + Name9(base); }
};

}  // namespace

TEST_F(RequestsTest, CatalogueHasOneBlockPerOpenBaseInListOrder) {
    MakeObject();
    WriteDescription(data, "obor", {{"a", "Integer"}, {"b", "Integer"}, {"c", "Integer"}, {"d", "Integer"},
                                    {"e", "Integer"}, {"f", "Integer"}});
    WriteDescription(data, "mvd", {});
    // "missing" has no description, so it gets no block and leaves no gap between "obor" and
    // "mvd".
    Start({"object", "obor", "missing", "mvd"});
    const auto answer = Ask(Op(0xA1));
    ASSERT_TRUE(answer);
    std::string expected;
    for (const char* name : {"object", "obor", "mvd"}) {
        tables::TGFBaseS& t = BaseNamed(name);
        expected += Name9(name) + Le<int32_t>(static_cast<int32_t>(t.Fields().size()));
        for (auto& f : t.Fields()) expected += tables::Stru_FieldDesc::Of(*f).ToBytes();
    }
    EXPECT_EQ(*answer, expected);
    // The 12-field base takes 9 + 4 + 12 x 33 bytes.
    const size_t objectBlock = 9 + 4 + 9 * 33;
    // The second block starts right after the first, at 9 + 4 + 9 x 33 = 310. The three blocks
    // take 310 + 409 + 211 = 930 bytes.
    EXPECT_EQ(answer->substr(objectBlock, 13), Name9("obor") + Le<int32_t>(12));
    EXPECT_EQ(answer->size(), objectBlock + (9 + 4 + 12 * 33) + (9 + 4 + 6 * 33));
}

TEST_F(RequestsTest, ColumnsOfABaseWithoutRecordsAreDescriptorsAlone) {
    MakeObject(0);
    Start({"object"});
    const auto answer = Ask(ImageRequest(0xA2, 3, "object", 0));
    ASSERT_TRUE(answer);
    // The head is 9 name bytes, the record count and the column count, 17 bytes together. With no
    // records each column shrinks to its 33-byte descriptor.
    ASSERT_EQ(answer->size(), 17u + 9 * 33);
    EXPECT_EQ(answer->substr(0, 17), Name9("object") + Le<int32_t>(0) + Le<int32_t>(9));
    // The last descriptor, index 8, starts at 17 + 8 x 33 = 281. Checking it shows that no value
    // bytes slipped in between the columns before it.
    EXPECT_EQ(answer->substr(17 + 8 * 33, 33), tables::Stru_FieldDesc::Of(*BaseNamed("object").Fields()[8]).ToBytes());
}

TEST_F(RequestsTest, ColumnsTwiceWithTheFlagSubscribeOnceAndReportEachRequest) {
    MakeObject();
    Start({"object"});
    for (int i = 0; i < 2; ++i) {
        // The flag 1 asks for a subscription along with the columns. The second round sends the
        // same connection again and must still get the full answer.
        const auto answer = Ask(ImageRequest(0xA2, 21, "object", 1));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->substr(0, 17), Name9("object") + Le<int32_t>(2) + Le<int32_t>(9));
        // "num" comes last and takes 33 descriptor bytes plus 2 records x 4 bytes, hence 41.
        EXPECT_EQ(answer->substr(answer->size() - 41), ColumnOf("object", "num"));
    }
    // The connection number is kept as text and entered once. The count report 0x0303 is sent only
    // when the list grows, while 0x0302 goes out for both requests.
    EXPECT_EQ(BaseNamed("object").Subscribers, std::vector<std::string>{"21"});
    EXPECT_EQ(Reports(0x0303), std::vector<std::string>{CountReport("object", 1)});
    EXPECT_EQ(Reports(0x0302), (std::vector<std::string>{Requested("object"), Requested("object")}));
}

TEST_F(RequestsTest, UnknownBaseAnswersTheNineNameBytesForEveryColumnRequest) {
    MakeObject();
    Start({"object"});
    const std::string name = Name9("nosuch");
    // The first two carry the subscription flag, so the empty 0x0303 list below also shows that an
    // unknown base gains no subscriber.
    const std::string requests[] = {ImageRequest(0xA2, 1, "nosuch", 1), ImageRequest(0xAA, 1, "nosuch", 1),
                                    Op(0xA8) + name + FieldName16("name"), Op(0xA9) + name + Le<uint16_t>(1)};
    for (const auto& r : requests) EXPECT_EQ(Ask(r), name) << static_cast<int>(static_cast<uint8_t>(r[0]));
    // Counted before the 0xB3 request further down, so the four reports belong to the four column
    // requests. They are sent although the base is unknown.
    EXPECT_EQ(Reports(0x0302).size(), 4u);
    EXPECT_TRUE(Reports(0x0303).empty());
    // The base file image of an unknown base is empty.
    EXPECT_EQ(Ask(Op(0xB3) + name), std::string());
}

TEST_F(RequestsTest, PacketsTooShortAreLoggedAndNotAnswered) {
    MakeObject();
    Start({"object"});
    // The first four packets are too short: the 0xA9 case, for example, has 2 + 9 + 1 = 12 bytes
    // and lacks half of its 16-bit number. The last is long enough but is refused for its name
    // length, because a 9-byte name slot holds at most 8 characters.
    const struct {
        std::string packet;
        const char* logged;
    } cases[] = {
        {ImageRequest(0xA2, 1, "object").substr(0, 14), "Columns request refused: 14 bytes"},
        {ImageRequest(0xAA, 1, "object").substr(0, 10), "Table image request refused: 10 bytes"},
        {Op(0xA8) + Name9("object").substr(0, 8), "Selected columns request refused: 10 bytes"},
        {Op(0xA9) + Name9("object") + "\x01", "Operator columns request refused: 12 bytes"},
        {Op(0xB3) + "\x09" "objectxxx", "Base file image request refused: 12 bytes"},  // name length 9
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Ask(c.packet).has_value()) << c.logged;
        EXPECT_TRUE(LoggedInDplog(c.logged)) << c.logged;
    }
    // A refused packet must not be reported either, so the check for a valid packet has to come
    // before the 0x0302 report.
    EXPECT_TRUE(core.Ring().empty());
}

TEST_F(RequestsTest, SelectedColumnsCountTheColumnsThatFollow) {
    MakeObject();
    Start({"object"});
    // "NAME" compares lower-cased; "nothere" is no field; "tel" cut short is ignored.
    const std::string packet = Op(0xA8) + Name9("object") + FieldName16("NAME") + FieldName16("nothere") +
                               FieldName16("tel").substr(0, 15);
    const auto answer = Ask(packet);
    ASSERT_TRUE(answer);
    // Three names were sent and one column follows, so the count after the 2 records is 1. A
    // client that reads as many columns as the count says would run past the end if it were the
    // number of names asked for.
    EXPECT_EQ(*answer, Name9("object") + Le<int32_t>(2) + Le<int32_t>(1) + ColumnOf("object", "name"));
    EXPECT_EQ(Reports(0x0302), std::vector<std::string>{Requested("object")});
}

TEST_F(RequestsTest, OperatorColumnsComeFromTheSettingsFileForTheDutyOperatorOnly) {
    MakeObject();
    // The section and the field value are written with capitals, "Object" and "Tel", so the test
    // also covers matching without regard to case.
    std::filesystem::create_directory(dir / "ini");
    std::ofstream(dir / "ini/oper.ini", std::ios::binary)
        << "[Object]\r\nField1=Tel\r\nField2=name\r\nField4=num\r\n";
    Start({"object"});
    // The last 16 bits of the packet select the operator. With 1 the columns from the settings
    // file come back, with 2 the answer keeps its head and the record count but has zero columns.
    const auto duty = Ask(Op(0xA9) + Name9("object") + Le<uint16_t>(1));
    ASSERT_TRUE(duty);
    // Field order, not the file's order; "Field4" lies past the first gap.
    EXPECT_EQ(*duty, Name9("object") + Le<int32_t>(2) + Le<int32_t>(2) + ColumnOf("object", "name") +
                         ColumnOf("object", "tel"));
    EXPECT_EQ(Ask(Op(0xA9) + Name9("object") + Le<uint16_t>(2)),
              Name9("object") + Le<int32_t>(2) + Le<int32_t>(0));

    // The same request now yields no columns without a restart, so the settings file is consulted
    // per request and a missing file is no error.
    std::filesystem::remove(dir / "ini/oper.ini");
    EXPECT_EQ(Ask(Op(0xA9) + Name9("object") + Le<uint16_t>(1)),
              Name9("object") + Le<int32_t>(2) + Le<int32_t>(0));
}

TEST_F(RequestsTest, TableImageCarriesTheFlagAndATemplateBasesTrailer) {
    MakeObject();
    // This description holds the single field n_abs and no records, so the image of "sh01" has
    // just one descriptor before its trailer.
    std::ofstream(data + "sh01.gfb", std::ios::binary)
        << "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=2\r\nIType=4\r\nName=T\r\nDesc=D\r\n"
           "[Fields]\r\n1=n_abs Integer\r\n";
    Start({"object", "sh01"});
    const auto flagged = Ask(ImageRequest(0xAA, 9, "object", 1));
    ASSERT_TRUE(flagged);
    ASSERT_TRUE(db->SerializeBase("object", false));
    std::string expected = db->WorkBuffer();
    // The flag follows the 9 name bytes and four 32-bit numbers, 9 + 16 = 25. Apart from this byte
    // the answer must equal what SerializeBase leaves in the work buffer.
    expected[25] = 1;
    EXPECT_EQ(*flagged, expected);
    EXPECT_EQ(flagged->substr(flagged->size() - 41), ColumnOf("object", "num"));  // nothing after the columns
    EXPECT_EQ(BaseNamed("object").Subscribers, std::vector<std::string>{"9"});

    // No flag byte: 0 at 25 and no subscription.
    const auto plain = Ask(ImageRequest(0xAA, 10, "sh01"));
    ASSERT_TRUE(plain);
    // Bytes 17 to 20 hold the Type 2, bytes 21 to 24 the IType 4, and byte 25 the flag.
    EXPECT_EQ(plain->substr(17, 9), Le<int32_t>(2) + Le<int32_t>(4) + std::string(1, '\0'));
    std::string trailer;
    tables::AppendTemplateTrailer(trailer, BaseNamed("sh01"));
    EXPECT_EQ(trailer.substr(0, 4), std::string("\x01T\x01" "D", 4));
    // The head of 26 bytes and one 33-byte descriptor are taken from the answer itself, so this
    // line checks only that the trailer follows at 59 and that nothing comes after it.
    EXPECT_EQ(*plain, plain->substr(0, 26 + 33) + trailer);
    EXPECT_TRUE(BaseNamed("sh01").Subscribers.empty());
}

TEST_F(RequestsTest, PasswordColumnHasValuesOnlyForAnAdministratorsConnection) {
    MakeUsers();
    Start({"users", "ud"});
    // Level 0 is the administrator, so connection 1 may see the values and connection 2, of level
    // 1, may not.
    Login("BOSS", 1);
    Login("CLERK", 2);
    // The 0xA8 and 0xB3 packets carry no connection number, so no login can be matched to them and
    // the values are withheld for everyone.
    const struct {
        std::string request;
        bool values;
    } cases[] = {
        {ImageRequest(0xA2, 1, "users"), true},
        {ImageRequest(0xAA, 1, "users"), true},
        {ImageRequest(0xA2, 2, "users"), false},
        {ImageRequest(0xAA, 2, "users"), false},
        {ImageRequest(0xAA, 3, "users"), false},  // never logged in
        {Op(0xA8) + Name9("users") + FieldName16("password"), false},
        {Op(0xB3) + Name9("users"), false},
    };
    for (const auto& c : cases) {
        const auto answer = Ask(c.request);
        ASSERT_TRUE(answer);
        // The search is case-sensitive and the "name" column holds "boss" and "clerk" in lower
        // case, so a hit can come only from the password column.
        EXPECT_EQ(answer->find("BOSS") != std::string::npos, c.values) << static_cast<int>(c.request[0]);
        EXPECT_EQ(answer->find("CLERK") != std::string::npos, c.values) << static_cast<int>(c.request[0]);
        EXPECT_NE(answer->find(FieldName16("password")), std::string::npos);  // the descriptor stays
    }
}

TEST_F(RequestsTest, BaseFileImageHeadAndColumns) {
    MakeObject();
    Start({"object"});
    const auto answer = Ask(Op(0xB3) + Name9("object"));
    ASSERT_TRUE(answer);
    tables::TGFBaseS& t = BaseNamed("object");
    std::string expected;
    tables::AppendBaseFileHead(expected, t, 9);
    for (auto& f : t.Fields()) tables::AppendColumnImage(expected, *f, 2, 2, tables::ColumnValues::Stored);
    EXPECT_EQ(*answer, expected);
    // The expected head above comes from the same helper, so the literal bytes here pin the layout
    // itself: a 4-byte mark, a 1, the name and two numbers, 4 + 4 + 9 + 4 + 4 = 25.
    EXPECT_EQ(answer->substr(0, 25), std::string("\xFF\xEE\xEE\xFF", 4) + Le<int32_t>(1) + Name9("object") +
                                         Le<int32_t>(2) + Le<int32_t>(3));
    EXPECT_TRUE(Reports(0x0302).empty());
}

TEST_F(RequestsTest, StatisticsCountTheirOwnSlot) {
    Start({});
    db->PostEvent(0, Op(0xEE));  // moves the ring's write index
    // Requests no handler serves wait behind it and count as in use.  The
    // pass serves requests before the ring, so the event is taken after
    // the first answer.
    const struct {
        int behind;
        int32_t readIndex;
    } cases[] = {{0, 0}, {2, 1}};
    // In the first round the event is still in the ring, so the read index is 0. That pass then
    // takes it, and the second round sees 1, while the write index stays at 1. The order of the
    // two cases matters.
    for (const auto& [behind, readIndex] : cases) {
        const int64_t slot = db->PostRequest(std::string("\x0E\x00", 2));
        std::vector<int64_t> waiting;
        for (int i = 0; i < behind; ++i) waiting.push_back(db->PostRequest(Op(0xAE)));
        db->RunPass();
        std::string answer;
        // Taking the reply also frees the slot. Otherwise the second round would count four slots
        // in use and not 1 + 2 = 3.
        ASSERT_TRUE(db->TakeReply(answer, slot));
        ASSERT_EQ(answer.size(), 32u);
        platform::ByteReader r(answer);
        // The reads advance through two 64-bit and four 32-bit numbers, 32 bytes, so their order
        // is the layout. Busy time may be 0 on a fast run; slots in use and free add up to 1000.
        EXPECT_GT(r.i64(), -1);              // busy milliseconds
        EXPECT_GT(r.i64(), 0);               // work count
        EXPECT_EQ(r.i32(), 1 + behind);      // in use, its own slot included
        EXPECT_EQ(r.i32(), 999 - behind);    // free
        EXPECT_EQ(r.i32(), readIndex);       // ring read index
        EXPECT_EQ(r.i32(), 1);               // ring write index
        // No handler answers these requests, so they would hold their slots until cancelled.
        for (int64_t w : waiting) db->CancelRequest(w);
    }
}

TEST_F(RequestsTest, CostSummaryPerObjectWithBoundedIndexes) {
    // object: n_abs 1..4, N_AbsCount 5; 2 and 4 removed.  Field 7 "key".
    WriteDescription(data, "object", {{"key", "Integer"}});
    {
        // The handle goes out of scope with this block, before Start opens the same base again.
        // The keys are 10, 20, 30 and 40 for n_abs 1 to 4.
        auto t = OpenForTest(data, "object");
        for (int i = 1; i <= 4; ++i) AddRecord(*t, [&](tables::TGFBaseS& b) { b.FieldByName("key")->SetInteger(i * 10); });
        t->DeleteRecord(2);
        t->DeleteRecord(4);
    }
    // oborspr: price in field 11.
    WriteDescription(data, "oborspr", {{"a", "Integer"}, {"b", "Integer"}, {"c", "Integer"}, {"d", "Integer"},
                                       {"price", "Float"}});
    {
        auto t = OpenForTest(data, "oborspr");
        for (double p : {2.5, 10.0}) AddRecord(*t, [&](tables::TGFBaseS& b) { b.FieldByName("price")->SetFloat(p); });
    }
    // obor: field 7 the object, field 8 the oborspr item, "count2".
    WriteDescription(data, "obor", {{"obj", "Integer"}, {"item", "Integer"}, {"count2", "Integer"}});
    {
        auto t = OpenForTest(data, "obor");
        // Row 1 adds 3 x 2.5 = 7.5 to object 1 and row 2 adds 2 x 10.0 = 20 to object 3. The third
        // row names a removed object, the next two an object outside the range, and the last two
        // an item that does not exist; none of them may add anything.
        const int rows[][3] = {{1, 1, 3}, {3, 2, 2}, {2, 1, 5}, {9, 1, 1}, {-1, 1, 1}, {1, 50, 4}, {1, -3, 4}};
        for (const auto& r : rows)
            AddRecord(*t, [&](tables::TGFBaseS& b) {
                b.FieldByName("obj")->SetInteger(r[0]);
                b.FieldByName("item")->SetInteger(r[1]);
                b.FieldByName("count2")->SetInteger(r[2]);
            });
    }
    Start({"object", "oborspr", "obor"});
    const auto answer = Ask(std::string("\x88\x00", 2));
    ASSERT_TRUE(answer);
    // Indexes run from 0 to N_AbsCount inclusive, so 5 gives 6 entries. All the keys come first,
    // then all the sums; places without a live object hold key 0 and sum -1.
    std::string expected = Le<int32_t>(6);
    for (int32_t id : {0, 10, 0, 30, 0, 0}) expected += Le<int32_t>(id);
    for (float s : {-1.0f, 7.5f, -1.0f, 20.0f, -1.0f, -1.0f}) expected += Le<float>(s);
    EXPECT_EQ(*answer, expected);
}

TEST_F(RequestsTest, CostSummaryTooLargeForOneMessageIsLoggedAndAnsweredEmpty) {
    WriteDescription(data, "object", {{"key", "Integer"}});
    std::string desc = testsupport::ReadFile(data + "object.gfb");
    // The 12 characters replaced are exactly "N_Abscount=1", as written for a base without
    // records. If the text were not found, replace would throw and the test would fail rather than
    // run on an unchanged file.
    desc.replace(desc.find("N_Abscount=1"), 12, "N_Abscount=2000000000");
    std::ofstream(data + "object.gfb", std::ios::binary) << desc;
    Start({"object"});
    ASSERT_EQ(BaseNamed("object").NAbsCount, 2000000000);
    // At 8 bytes an entry the summary would need about 16 GB. The answer is then a bare count of
    // 0, which a client can still parse.
    EXPECT_EQ(Ask(std::string("\x88\x00", 2)), Le<int32_t>(0));
    EXPECT_TRUE(LoggedInDplog("Cost summary cut short"));
}
