// The desk's client table: feeding from crafted server messages, its
// index, editing states, the requests it sends and the mended faults of
// bad input.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/datetime.h"
#include "tables/client/client_feed.h"
#include "protocol/message.h"
#include "tables/client/desk_container.h"
#include "tables/column_codec.h"
#include "tables/table_listener.h"
#include "tables/type_codes.h"
#include "tests/tables/client_table_fixture.h"

namespace {

using namespace client_test;
using tables::TGFBaseC;
using tables::TableLock;
namespace feed = tables::client_feed;
namespace tc = tables::tc;

// One request as it was handed to OnNetDataSend. The payload is copied into a string, because the
// callback receives a bare pointer and a length.
struct Sent {
    int32_t code;
    std::string payload;
};

// A table with a recorder of its requests and of its log lines.
struct Table {
    // The lock stands before the table because members are built in this order and destroyed in
    // reverse: t takes a reference to the lock, so the lock must exist first and go last.
    TableLock lock;
    TGFBaseC t{lock};
    std::vector<Sent> sent;
    std::vector<std::string> log;
    Table() {
        t.Name = "b0";
        t.NameTable = "obj";
        // Both callbacks capture this, so a Table has to stay where it was built. A copy would go
        // on recording into the lists of the first one.
        t.OnNetDataSend = [this](TGFBaseC&, int32_t c, const void* d, int32_t n) {
            sent.push_back({c, std::string(static_cast<const char*>(d), static_cast<size_t>(n))});
        };
        t.OnLog = [this](std::string_view s) { log.emplace_back(s); };
    }
    TGFBaseC* operator->() { return &t; }
    // Reads through a visible position counted from 1, not a slot, and moves the table's current
    // record there. The field must exist, as the pointer is used without a check.
    std::string Str(const char* field, int32_t rec) { return t.FieldByNameRec(field, rec)->GetString(); }
};

// Three records, the second removed: n_abs 10, 11, 12; a string "s" of
// size 6, a byte "b", a wordspr "ws" (codes 3, 3, 7) and a varstring "vs".
std::vector<Block> SmallBlocks() {
    // The second record has p_d 1, which keeps it out of the index while its values stay in the
    // columns. Visible position 2 is therefore slot 3, the record with n_abs 12.
    auto blocks = SystemBlocks({10, 11, 12}, {0, 1, 0});
    blocks.push_back({D(3, "s", tc::String, 6), Fixed("abc", 6) + Fixed("", 6) + Fixed("hello", 6)});
    blocks.push_back({D(4, "b", tc::Byte, 1), std::string("\x01\x02\x03", 3)});
    // A list column has three parts: a two-byte code for each record, the number of list entries,
    // then each entry as a four-byte code and a text of ArrayLength bytes.
    blocks.push_back({D(5, "ws", tc::WordSpr, 2, 6), Le<uint16_t>({3, 3, 7}) + I32(2) + I32(3) + Fixed("tri", 6) +
                                                         I32(7) + Fixed("sem", 6)});
    // One heap offset per record, then the heap length and the heap. Offset 1 finds length byte 3
    // and "xyz", offset -1 stands for an empty text, and offset 5 finds length byte 2 and "pq",
    // which ends the 8 bytes.
    blocks.push_back({D(6, "vs", tc::VarString, 4),
                      I32(1) + I32(-1) + I32(5) + I32(8) + std::string("\0\x03xyz\x02pq", 8)});
    return blocks;
}

// ASSERT_TRUE in a helper leaves the helper and not the test, so after a failed feed the calling
// test still runs on with whatever the table holds.
void FeedSmall(Table& t) { ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 3, SmallBlocks()))); }

// Counts the codes afresh from the column itself, with a counter for every 16-bit value, so that
// comparing it with the table's own counters also reveals a stale count under a code no longer in
// use.
std::vector<int32_t> Recount(const tables::FieldGFB& f) {
    std::vector<int32_t> c(65536, 0);
    for (uint16_t v : f.Columns.WordValues) ++c[v];
    return c;
}

// ---------------------------------------------------------------- feeding

TEST(ClientTable, EveryColumnTypeArrivesWholeAndRemovedRecordsAreLeftOut) {
    auto blocks = SystemBlocks({10, 11, 12}, {0, 1, 0});
    // Numbers the fields by their place in the message. Two system blocks come first, so "s" gets
    // number 3.
    auto add = [&](const char* name, uint8_t type, int32_t size, int32_t al, std::string data) {
        blocks.push_back({D(static_cast<int32_t>(blocks.size()) + 1, name, type, size, al), std::move(data)});
    };
    add("s", tc::String, 6, 0, Fixed("abc", 6) + Fixed("", 6) + Fixed("hello", 6));
    add("b", tc::Byte, 1, 0, std::string("\x01\x02\x03", 3));
    // The third byte is 7 and the field must read as T below: any byte other than 0 counts as
    // true.
    add("bo", tc::Boolean, 1, 0, std::string("\x00\x01\x07", 3));
    add("w", tc::Word, 2, 0, Le<uint16_t>({500, 0, 65535}));
    add("f", tc::Float, 4, 0, Le<float>({1.5f, 0, -2}));
    add("d", tc::Double, 8, 0, Le<double>({2.25, 0, -1}));
    add("c", tc::Cardinal, 4, 0, Le<uint32_t>({4000000000u, 0, 1}));
    add("dt", tc::DateTime, 8, 0, Le<double>({45000.5, 0, 0}));
    add("m", tc::Memo, 4, 0, "");  // memo, file, desc and char: the descriptor alone
    add("ab", tc::ArrayByte, 3, 0, std::string("\x01\x02\x03\0\0\0\x09\x09\x09", 9));
    add("fl", tc::File, 4, 0, "");
    add("i64", tc::Int64, 8, 0, Le<int64_t>({-5000000000LL, 0, 7}));
    add("de", tc::Desc, 4, 0, "");
    add("ws", tc::WordSpr, 2, 6, Le<uint16_t>({3, 3, 7}) + I32(2) + I32(3) + Fixed("tri", 6) + I32(7) + Fixed("sem", 6));
    // A byte list differs from a word list in its widths: one byte of code per record and two-byte
    // codes in the entries, against two and four bytes for "ws".
    add("bs", tc::ByteSpr, 1, 6,
        std::string("\x01\x00\x02", 3) + I32(2) + Le<uint16_t>({1}) + Fixed("one", 6) + Le<uint16_t>({2}) + Fixed("two", 6));
    add("ch", tc::Char, 1, 0, "");
    add("ai", tc::AutoInc, 4, 0, Le<int32_t>({7, 8, 9}));
    add("a64", tc::AutoInc64, 8, 0, Le<int64_t>({1, 2, 3}));
    add("co", tc::Color, 4, 0, Le<int32_t>({0xABCDE, 0, 0}));
    add("abo", tc::ArrayBoolean, 2, 0, std::string("\x01\x00\x00\x00\x01\x01", 6));
    add("as", tc::ArrayString, 2, 4, Fixed("a", 4) + Fixed("bc", 4) + Fixed("", 4) + Fixed("", 4) + Fixed("q", 4) + Fixed("", 4));
    // The same heap as in SmallBlocks: offsets 1 and 5 lead to "xyz" and "pq", and -1 means no
    // text.
    add("vs", tc::VarString, 4, 0, I32(1) + I32(-1) + I32(5) + I32(8) + std::string("\0\x03xyz\x02pq", 8));
    add("dts", tc::DateTimes, 4, 0, Le<uint32_t>({86400, 0, 0}));

    Table t;
    ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 3, blocks)));
    EXPECT_EQ(t->TotalCount, 3);
    EXPECT_EQ(t->Count(), 2);
    // The index holds slots counted from 1. Slot 2 is missing because its p_d is 1, although
    // TotalCount still includes it.
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{1, 3}));
    ASSERT_EQ(t->Fields().size(), blocks.size());
    EXPECT_TRUE(t.log.empty()) << t.log.front();

    // Expected texts by visible position, so position 2 shows the third value of each column. For
    // "abo", for example, the bytes are 01 00, 00 00 and 01 01, which gives TF at position 1 and
    // TT at position 2.
    struct Case {
        const char* field;
        int32_t rec;  // visible position
        std::string text;
    } cases[] = {
        {"n_abs", 2, "12"},  {"s", 1, "abc"},     {"s", 2, "hello"}, {"b", 2, "3"},        {"bo", 1, "F"},
        {"bo", 2, "T"},      {"w", 1, "500"},     {"f", 1, "1.5"},   {"d", 1, "2.25"},     {"c", 1, "4000000000"},
        {"ab", 1, "1 2 3 "}, {"ab", 2, "9 9 9 "}, {"i64", 1, "-5000000000"},               {"ws", 1, "tri"},
        {"ws", 2, "sem"},    {"bs", 1, "one"},    {"bs", 2, "two"},  {"ai", 2, ""},       {"co", 1, "ABCDE"},
        {"abo", 1, "TF"},    {"abo", 2, "TT"},    {"as", 1, "\"a\" \"bc\" "},              {"as", 2, "\"q\" \"\" "},
        {"vs", 1, "xyz"},    {"vs", 2, "pq"},     {"a64", 2, ""},    {"m", 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(t.Str(c.field, c.rec), c.text) << c.field << " at " << c.rec;
    // The auto-increment fields read as an empty text in the cases above, so their values are
    // checked in the columns directly.
    EXPECT_EQ(t->FieldByName("a64")->Columns.Int64Values, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(t->FieldByName("ai")->Columns.IntValues, (std::vector<int32_t>{7, 8, 9}));
    EXPECT_EQ(t->FieldByNameRec("dt", 1)->GetDateTime(), 45000.5);
    // 86400 seconds are one day, and the field must read as 2 January 2000, so this type counts
    // seconds from the start of 1 January 2000.
    EXPECT_EQ(t->FieldByNameRec("dts", 1)->GetDateTime(), platform::EncodeDate(2000, 1, 2));
    EXPECT_EQ(t->FieldByNameRec("i64", 2)->GetInt64(), 7);
    // Descriptor-only columns hold a zero value per record.
    EXPECT_EQ(t->FieldByNameRec("m", 1)->Columns.IntValues, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(t->FieldByNameRec("ch", 1)->Columns.CharValues.size(), 3u);
    // Usage counters of the lists: counter c = records holding c.
    const auto& wsCounters = t->FieldByName("ws")->Columns.IntValues;
    ASSERT_EQ(wsCounters.size(), 65536u);
    // Code 3 is held by slots 1 and 2. The count is 2 although slot 2 is removed, so the counters
    // cover the columns and not the visible records.
    EXPECT_EQ(wsCounters[3], 2);
    EXPECT_EQ(wsCounters[7], 1);
    const auto& bsCounters = t->FieldByName("bs")->Columns.IntValues;
    ASSERT_EQ(bsCounters.size(), 256u);
    // The codes are 1, 0 and 2. Code 0 is counted like the others, and here it comes from the
    // removed record alone.
    EXPECT_EQ(bsCounters[0], 1);
    EXPECT_EQ(bsCounters[1], 1);
}

TEST(ClientTable, ATableOfNoRecordsCarriesDescriptorsOnly) {
    Table t;
    // With a count of 0 no data follows the descriptors, and the list column omits even its number
    // of entries.
    std::vector<Block> blocks = {{D(1, "n_abs", tc::Integer, 4), ""},
                                 {D(2, "p_d", tc::Byte, 1), ""},
                                 {D(3, "ws", tc::WordSpr, 2, 6), ""}};
    ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 0, blocks)));
    EXPECT_EQ(t->Count(), 0);
    EXPECT_EQ(t->TotalCount, 0);
    EXPECT_EQ(t->FieldNumber("ws"), 3);
    // With nothing visible there is no current record, and CurRecord says so with -1.
    EXPECT_EQ(t->CurRecord, -1);
    EXPECT_TRUE(t.log.empty());
}

TEST(ClientTable, UsageCountersMatchARecountAfterColumnsAndImages) {
    Table t;
    FeedSmall(t);
    // The feed has to start its counters afresh. If it added to the old ones, code 3 would stand
    // at 4 and code 7 at 2.
    FeedSmall(t);  // the same column twice counts once
    tables::FieldGFB* ws = t->FieldByName("ws");
    EXPECT_EQ(ws->Columns.IntValues[3], 2);
    EXPECT_EQ(ws->Columns.IntValues[7], 1);

    // Slot 0 moves from 3 to 7; then slot 4 of 6 grows the table.
    std::string a = ImageHead("obj", 0, 3) + Name16("ws") + Le<uint16_t>({7}) + Fixed("sem", 6);
    // After the first image the codes are 7, 3, 7. This one asks for six records and fills slot 4,
    // counted from 0, which gives 7, 3, 7, 0, 9, 0.
    std::string b = ImageHead("obj", 4, 6) + Name16("ws") + Le<uint16_t>({9}) + Fixed("nine", 6);
    ASSERT_TRUE(feed::FeedRecordChanged(t.t, a));
    EXPECT_EQ(ws->Columns.IntValues, Recount(*ws));
    ASSERT_TRUE(feed::FeedRecordChanged(t.t, b));
    EXPECT_EQ(ws->Columns.WordValues.size(), 6u);
    EXPECT_EQ(ws->Columns.IntValues, Recount(*ws));
    // Growing the column adds to the counter of code 0 as well: slots 3 and 5 were created without
    // a value of their own, so the counter must show 2.
    EXPECT_EQ(ws->Columns.IntValues[0], 2);
}

TEST(ClientTable, AVarstringColumnWithAnEmptyHeapStoresOneZeroByte) {
    Table t;
    auto blocks = SystemBlocks({1}, {0});
    blocks.push_back({D(3, "vs", tc::VarString, 4), I32(-1) + I32(0)});
    ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 1, blocks)));
    // An announced heap of 0 bytes is stored as a single zero byte, and the record's offset of -1
    // still reads as an empty text.
    EXPECT_EQ(t->FieldByName("vs")->Heap(), (std::vector<uint8_t>{0}));
    EXPECT_EQ(t.Str("vs", 1), "");
}

TEST(ClientTable, ATemplateBlockFillsTheDescriptionFields) {
    std::string tail;
    platform::ByteWriter w(tail);
    w.lengthString("Шаблон").lengthString("описание");
    // The block has sixteen entries, each a flag byte, two short texts and a longer one. The
    // second alone is filled, and it must land in Faults[1], which shows both the order and the
    // count from 0.
    for (int k = 1; k <= 16; ++k)
        w.u8(k == 2 ? 1 : 0).shortString(k == 2 ? "ab" : "", 4).shortString(k == 2 ? "cd" : "", 4).lengthString(
            k == 2 ? "пожар" : "");
    Table t;
    // Kind 2 and IType 5 go into BaseType and IType, and flag 0 into Complete. The tail comes
    // right after the last column block, so every column must be read to its exact end before the
    // template block can be found.
    ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 3, SmallBlocks(), 2, 5, 0, tail)));
    EXPECT_EQ(t->BaseType, 2);
    EXPECT_EQ(t->IType, 5);
    EXPECT_EQ(t->BaseName, "Шаблон");
    EXPECT_EQ(t->BaseDesc, "описание");
    EXPECT_TRUE(t->Faults[1].go);
    EXPECT_EQ(t->Faults[1].nn, "ab");
    EXPECT_EQ(t->Faults[1].ni, "cd");
    EXPECT_EQ(t->Faults[1].namen, "пожар");
    // Byte 25 clear: the load is not complete, nothing flagged.
    EXPECT_EQ(t->Complete, 0);
    EXPECT_FALSE(t->FlagRefresh());
}

TEST(ClientTable, RecordsMessageRefillsColumnsWithoutClearing) {
    Table t;
    FeedSmall(t);
    // All four records now carry p_d 0, so the formerly removed second one is visible again and
    // Count rises from 2 to 4.
    auto blocks = SystemBlocks({10, 11, 12, 13}, {0, 0, 0, 0});
    blocks.push_back({D(4, "b", tc::Byte, 1), std::string("\x05\x06\x07\x08", 4)});
    ASSERT_TRUE(feed::FeedRecords(t.t, Records("obj", 4, blocks)));
    EXPECT_EQ(t->Count(), 4);
    EXPECT_EQ(t.Str("b", 4), "8");
    EXPECT_EQ(t->FieldNumber("vs"), 6);  // the other fields stay
    EXPECT_TRUE(t->FlagRefresh());
}

TEST(ClientTable, RecordImagesGrowRenameAndAppendListEntries) {
    Table t;
    auto blocks = SmallBlocks();
    blocks.push_back({D(7, "ab", tc::ArrayByte, 3), std::string(9, '\0')});
    ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 3, blocks)));

    // One past the end: every column grows to the image's count.
    ASSERT_TRUE(feed::FeedRecordChanged(t.t, ImageHead("obj", 3, 4) + Name16("n_abs") + I32(20)));
    // The image names n_abs and nothing else. The new row's p_d is filled with 0, so the row is
    // visible at once, as the third beside slots 1 and 3.
    EXPECT_EQ(t->Count(), 3);
    EXPECT_EQ(t.Str("n_abs", 3), "20");
    // Columns the image does not name must grow too, with a value of the right shape: a byte array
    // gets three zero bytes and not an empty string.
    EXPECT_EQ(t->FieldByName("ab")->Columns.ByteArrays.at(3), std::string(3, '\0'));
    EXPECT_EQ(t->FieldByName("s")->Columns.StrValues.size(), 4u);

    // The cases run in turn on one table, so their order matters: the entry "nine" added by the
    // first is still expected in the lists of the other two.
    struct Case {
        uint16_t code;
        const char* text;
        std::vector<tables::ListItem> list;
    } cases[] = {
        {9, "nine", {{"tri", 3}, {"sem", 7}, {"nine", 9}}},   // unknown code: appended
        {0, "zero", {{"tri", 3}, {"sem", 7}, {"nine", 9}}},   // code 0: nothing appended
        {3, "three", {{"three", 3}, {"sem", 7}, {"nine", 9}}},  // known code: renamed
    };
    for (const auto& c : cases) {
        // The image carries the code and the text together, which is how the desk learns of an
        // entry it has not seen or of a new text for one it knows.
        ASSERT_TRUE(feed::FeedRecordChanged(t.t, ImageHead("obj", 0, 4) + Name16("ws") + Le<uint16_t>({c.code}) +
                                                     Fixed(c.text, 6)));
        std::vector<tables::ListItem> list;
        t->GetListItems("ws", list);
        EXPECT_EQ(list, c.list) << c.text;
    }
}

// ---------------------------------------------------------------- mended faults

TEST(ClientTable, BadInputIsRefusedBeforeItReachesTheColumns) {
    // One message for a table that already holds SmallBlocks. The code picks the feed function,
    // and check looks at what the table holds afterwards.
    struct Case {
        const char* what;
        uint32_t code;
        std::string message;
        std::function<void(Table&)> check;
    };
    const std::string ok = WholeTable("obj", 3, SmallBlocks());
    // The state after FeedSmall: three slots, two of them visible, and columns still three long. A
    // refused message must leave these as they were.
    auto unchanged = [](Table& t) {
        EXPECT_EQ(t->TotalCount, 3);
        EXPECT_EQ(t->Count(), 2);
        EXPECT_EQ(t->FieldByName("s")->Columns.StrValues.size(), 3u);
    };
    std::vector<Case> cases = {
        {"image count above the columns, slot inside them", feed::kMsgRecordChanged,
         ImageHead("obj", 1, 5) + Name16("b") + "\x09",
         [](Table& t) {
             // The slot lies inside the old three rows, but the image's total is 5. Every column
             // has to grow to the total, otherwise a later read of rows 4 and 5 would run past a
             // short column.
             EXPECT_EQ(t->TotalCount, 5);
             for (const auto& f : t->Fields()) EXPECT_EQ(tables::ColumnLength(*f), 5u) << f->Name;
             // Slot 2 stays removed, while the two added rows have p_d 0, so slots 1, 3, 4 and 5
             // are visible. Position 4 is slot 5, whose byte was never sent and reads as 0.
             EXPECT_EQ(t->Count(), 4);
             EXPECT_EQ(t.Str("b", 4), "0");
         }},
        {"slot below 0", feed::kMsgRecordChanged, ImageHead("obj", -1, 3) + Name16("b") + "\x09", unchanged},
        {"slot not below the image's count", feed::kMsgRecordChanged, ImageHead("obj", 3, 3) + Name16("b") + "\x09",
         unchanged},
        {"image count no message could carry", feed::kMsgRecordChanged,
         ImageHead("obj", 0, 0x7FFFFFFF) + Name16("b") + "\x09", unchanged},
        {"more records than the payload has bytes", feed::kMsgWholeTable, WholeTable("obj", 1000000, SmallBlocks()),
         unchanged},
        {"more column blocks than fit", feed::kMsgRecords, Name9("obj") + I32(3) + I32(1000) + ok.substr(26, 40),
         unchanged},
        {"list entries past the end", feed::kMsgWholeTable,
         WholeTable("obj", 1, {{D(1, "n_abs", tc::Integer, 4), I32(5)},
                               {D(2, "ws", tc::WordSpr, 2, 6), Le<uint16_t>({3}) + I32(1000) + I32(3) + Fixed("x", 6)}}),
         [](Table& t) {
             // The n_abs block stood complete before the bad one, so its value stays.
             EXPECT_EQ(t.Str("n_abs", 1), "5");
             // The list announces 1000 entries and one follows. No entry is kept, and the record's
             // code 3 goes back to 0, so that it does not point to an entry the list lacks.
             EXPECT_EQ(t->FieldByName("ws")->RefCount(), 0u);
             EXPECT_EQ(t->FieldByName("ws")->Columns.WordValues, (std::vector<uint16_t>{0}));
         }},
        {"heap past the end", feed::kMsgWholeTable,
         WholeTable("obj", 1, {{D(1, "vs", tc::VarString, 4), I32(0) + I32(1000) + "\x01z"},
                               {D(2, "b", tc::Byte, 1), "\x04"}}),
         [](Table& t) {
             // The heap announces 1000 bytes, and neither those bytes nor a partial heap may be
             // kept. The offset column stays at one value per record.
             EXPECT_EQ(t->FieldByName("vs")->Columns.IntValues, (std::vector<int32_t>{0}));
             EXPECT_TRUE(t->FieldByName("vs")->Heap().empty());
             EXPECT_EQ(t->FieldNumber("b"), 0);  // nothing after the bad block is read
         }},
        {"image heap longer than a message", feed::kMsgRecordChanged,
         ImageHead("obj", 0, 3) + Name16("vs") + I32(0x7FFFFFF0) + I32(1) + "\x01z",
         [](Table& t) { EXPECT_EQ(t->FieldByName("vs")->Heap().size(), 8u); }},
        {"varstring text outside its heap", feed::kMsgRecordChanged,
         ImageHead("obj", 0, 3) + Name16("vs") + I32(8) + I32(6) + "\x05" "abcde" + Name16("b") + "\x09",
         [](Table& t) {
             // The text starts at offset 6 and needs a length byte and five letters, so it would
             // end at 12 in a heap of 8. The old offset and heap stay, and the text still reads
             // "xyz".
             EXPECT_EQ(t.Str("vs", 1), "xyz");
             EXPECT_EQ(t.Str("b", 1), "1");  // the image ended at the bad entry
         }},
        {"unknown field ends the image", feed::kMsgRecordChanged,
         ImageHead("obj", 0, 3) + Name16("b") + "\x09" + Name16("zz") + "\x01" + Name16("s") + Fixed("no", 6),
         [](Table& t) {
             // Entries take effect one by one, so "b" is already 9 when the unknown name turns up.
             // An entry carries no length, so without a known type the start of the next one
             // cannot be found and "s" keeps its text.
             EXPECT_EQ(t.Str("b", 1), "9");
             EXPECT_EQ(t.Str("s", 1), "abc");
         }},
        {"converted field is redefined", feed::kMsgRecords,
         Records("obj", 3, {{D(4, "b", tc::String, 4), Fixed("x", 4) + Fixed("y", 4) + Fixed("z", 4)}}),
         [](Table& t) {
             // The message brings field 4 as a string where the table had a byte. The new
             // descriptor wins, and position 2 shows the text of slot 3.
             EXPECT_EQ(t->FieldType("b"), tc::String);
             EXPECT_EQ(t.Str("b", 2), "z");
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh table, so damage done by one message cannot reach the next case.
        Table t;
        FeedSmall(t);
        // The result is kept but not checked: the cases are judged by the state of the table and
        // by its log.
        bool applied = false;
        switch (c.code) {
        case feed::kMsgRecordChanged: applied = feed::FeedRecordChanged(t.t, c.message); break;
        case feed::kMsgWholeTable: applied = feed::FeedWholeTable(t.t, c.message); break;
        default: applied = feed::FeedRecords(t.t, c.message); break;
        }
        (void)applied;
        c.check(t);
        // This image is well formed and merely makes the table grow, so it is exempt. The other
        // cases must each leave a line in the log.
        if (std::string(c.what) != "image count above the columns, slot inside them") {
            EXPECT_FALSE(t.log.empty()) << "no log line";
        }
    }
}

TEST(ClientTable, ABundleTakesEachBodyByItsOwnLength) {
    tables::ClientTableSet set(nullptr);
    set.CreateFromList("obj\r\nzz\r\n");
    // Puts a message header before each body. The length it holds tells the bundle reader where
    // the next body begins, whatever the body's own reader has consumed.
    auto body = [](const std::string& b) {
        return protocol::MessageHeader::Fresh(feed::kMsgWholeTable, static_cast<int32_t>(b.size())).Encode() + b;
    };
    std::string unknown = WholeTable("nope", 1, SystemBlocks({1}, {0}));
    // A body that its reader ends short of (zero bytes after its last block).
    std::string obj = WholeTable("obj", 3, SmallBlocks()) + std::string(5, '\0');
    std::string zz = WholeTable("zz", 1, SystemBlocks({77}, {0}));
    // Four bodies: a table the set lacks, "obj" with five spare bytes, "zz", and one that
    // announces 9999 bytes where 5 follow. If the reader went on from where the "obj" blocks end,
    // the spare bytes would throw it off and "zz" would be lost.
    std::string bundle = I32(4) + body(unknown) + body(obj) + body(zz) +
                         protocol::MessageHeader::Fresh(feed::kMsgWholeTable, 9999).Encode() + "short";
    // The result is false for the bundle as a whole, yet the two good tables have been filled. A
    // false result does not mean that nothing changed.
    EXPECT_FALSE(set.Apply(feed::kMsgTables, bundle));
    auto o = set.Find("obj");
    auto z = set.Find("zz");
    // The tables of a set share its lock, and it is taken here, after the lookups, to read them.
    std::lock_guard<TableLock> g(set.Lock());
    EXPECT_EQ(o->Count(), 2);
    EXPECT_EQ(z->Count(), 1);
    EXPECT_EQ(z->FieldByNameRec("n_abs", 1)->GetInteger(), 77);
    // The names b0 and b1 follow the order of the list given to CreateFromList, not the order of
    // the bodies in the bundle.
    EXPECT_EQ(o->Name, "b0");
    EXPECT_EQ(z->Name, "b1");
}

TEST(ClientTable, ATableFreedWhileReadersLocateAndReadStaysAliveForThem) {
    tables::ClientTableSet set(nullptr);
    const std::string whole = WholeTable("obj", 3, SmallBlocks());
    set.CreateFromList("obj");
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop) {
            // The shared pointer keeps the table alive through the 50 passes, even when DropAll
            // takes it out of the set meanwhile. Between DropAll and the next CreateFromList
            // nothing is found, and the loop tries again.
            std::shared_ptr<TGFBaseC> t = set.Find("obj");
            if (!t) continue;
            for (int k = 0; k < 50; ++k) {
                // The lock is held for a whole pass over the records, so a feed cannot change the
                // columns between Count() and the reads. It is released between passes, which lets
                // the main thread get in.
                std::lock_guard<TableLock> g(set.Lock());
                for (int32_t r = 1; r <= t->Count(); ++r) {
                    tables::FieldGFB* f = t->FieldByNameRec("s", r);
                    // A table just created from the list has no fields until its first feed, so
                    // the lookup may come back empty.
                    if (f) reads += static_cast<long>(f->GetString().size());
                }
            }
        }
    });
    for (int round = 0; round < 300; ++round) {
        // Each round fills the table, drops it and creates an empty one of the same name, so the
        // reader can meet it in any of these states.
        set.Apply(feed::kMsgWholeTable, whole);
        set.DropAll();
        set.CreateFromList("obj");
    }
    stop = true;
    reader.join();
    // How many characters are read depends on timing, so no exact sum can be expected. The point
    // is that the reader comes to its end.
    EXPECT_GE(reads.load(), 0);
}

// ---------------------------------------------------------------- requests

TEST(ClientTable, PostSendsThePendingFieldsInFieldOrder) {
    Table t;
    FeedSmall(t);
    t->SetRecordIndex(1);
    ASSERT_TRUE(t->Edit());
    EXPECT_EQ(t->EditNAbs, 10);
    // "b" is set before "s", but the payload below has "s" first: Post goes by field number, 3
    // before 4, and not by the order of the calls.
    t->FieldByName("b")->SetInteger(5);
    t->FieldByName("s")->SetString("hi");
    EXPECT_EQ(t->Post(), -1);
    ASSERT_EQ(t.sent.size(), 1u);
    EXPECT_EQ(t.sent[0].code, 0x02200008);
    // An edit sends the table name, the n_abs of the record, then a name and a value for each
    // field that was set. Fields left alone are not sent.
    EXPECT_EQ(t.sent[0].payload, Name9("obj") + I32(10) + Name16("s") + Fixed("hi", 6) + Name16("b") + "\x05");
    EXPECT_TRUE(t->RefreshAllowed);
    EXPECT_FALSE(t->Editing);
    EXPECT_EQ(t.Str("b", 1), "1");  // the columns wait for the server's image

    t->Append();
    t->Post();
    ASSERT_EQ(t.sent.size(), 2u);
    EXPECT_EQ(t.sent[1].code, 0x02200007);
    // An append has its own code and no record number. As no field was set, the table name is the
    // whole payload.
    EXPECT_EQ(t.sent[1].payload, Name9("obj"));
}

TEST(ClientTable, PostValuesOfEveryKind) {
    struct Case {
        const char* what;
        Stru_FieldDesc desc;
        std::function<void(tables::FieldGFB&)> set;
        std::string value;
    };
    const std::string forty(40, 'x');
    // Values go out in the width of their column. The string of size 21 holds 20 characters behind
    // its length byte, so 40 are cut to 20. A list field sends the text in ArrayLength bytes
    // instead of a code, and a varstring just its length byte and its text.
    std::vector<Case> cases = {
        {"string cut to Size - 1", D(3, "v", tc::String, 21), [&](auto& f) { f.SetString(forty); },
         Fixed(std::string(20, 'x'), 21)},
        {"integer", D(3, "v", tc::Integer, 4), [](auto& f) { f.SetInteger(-2); }, I32(-2)},
        {"double", D(3, "v", tc::Double, 8), [](auto& f) { f.SetFloat(0.5); }, Le<double>({0.5})},
        {"datetimes", D(3, "v", tc::DateTimes, 4), [](auto& f) { f.SetCardinal(86400); }, Le<uint32_t>({86400})},
        {"int64", D(3, "v", tc::Int64, 8), [](auto& f) { f.SetInt64(1LL << 40); }, Le<int64_t>({1LL << 40})},
        {"arraybyte", D(3, "v", tc::ArrayByte, 3), [](auto& f) { f.SetArrayByte("\x01\x02"); },
         std::string("\x01\x02\x00", 3)},
        {"wordspr sends the text", D(3, "v", tc::WordSpr, 2, 6), [](auto& f) { f.SetString("entry"); },
         Fixed("entry", 6)},
        {"arraystring sends Size items", D(3, "v", tc::ArrayString, 3, 4),
         [](auto& f) { f.SetArrayString({"a"}); }, Fixed("a", 4) + Fixed("", 4) + Fixed("", 4)},
        {"varstring", D(3, "v", tc::VarString, 4), [](auto& f) { f.SetString("long text"); },
         std::string("\x09long text")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        auto blocks = SystemBlocks({1}, {0});
        ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 0, blocks)));
        // The field under test is added to the table directly and is the one field given a value,
        // so the payload is the table name and this single entry.
        t->AddField(c.desc);
        t->Append();
        c.set(*t->FieldByName("v"));
        t->Post();
        ASSERT_EQ(t.sent.size(), 1u);
        EXPECT_EQ(t.sent[0].payload, Name9("obj") + Name16("v") + c.value);
    }
}

TEST(ClientTable, DeleteAndDeleteListItemGoldenBytes) {
    Table empty;
    // Without a current record the request still goes out, with record number 0.
    empty->Delete();
    ASSERT_EQ(empty.sent.size(), 1u);
    EXPECT_EQ(empty.sent[0].code, 0x02200009);
    EXPECT_EQ(empty.sent[0].payload, Name9("obj") + I32(0));

    Table t;
    FeedSmall(t);
    t->SetRecordIndex(2);
    t->Delete();
    t->DeleteListItem("ws", 300);
    t->DeleteListItem("nothing", 5);
    ASSERT_EQ(t.sent.size(), 3u);
    // Position 2 is slot 3, so the request carries n_abs 12 and not the position.
    EXPECT_EQ(t.sent[0].payload, Name9("obj") + I32(12));
    EXPECT_EQ(t.sent[1].code, 0x02200049);
    // The code 300 is 0x012C, and the low byte goes first: 2C 01 at the end of the payload.
    EXPECT_EQ(t.sent[1].payload, Name9("obj") + Name16("ws") + std::string("\x0F\x06\x03\x2C\x01", 5));
    // For a field the table does not have, the code is sent as 0, not as the 5 that was passed.
    // The length does not change: 9 for the table name, 16 for the field name and 5 more make 30.
    EXPECT_EQ(t.sent[2].payload, Name9("obj") + Name16("nothing") + std::string(2, '\0') + "\x03" + std::string(2, '\0'));
    EXPECT_EQ(t.sent[2].payload.size(), 30u);
    EXPECT_EQ(t->Count(), 2);  // nothing changes locally
}

// ---------------------------------------------------------------- states and index

TEST(ClientTable, AnOpenEditGatesRebuildsAndRefreshFlags) {
    Table t;
    FeedSmall(t);
    t->Sort = "s";
    // The feed has raised the flag, so it is cleared first. Otherwise the check below could not
    // tell whether SetFlagRefresh(true) was held back.
    t->SetFlagRefresh(false);
    t->Append();
    EXPECT_FALSE(t->RefreshAllowed);
    // Turning on the sort would normally reorder the index. While the new record is open the old
    // order 1, 3 has to stay, so that positions do not shift under the user.
    t->SetSorted(true);
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{1, 3}));
    t->SetFlagRefresh(true);
    EXPECT_FALSE(t->FlagRefresh());
    // This sets p_d of the second slot back to 0. The column takes the value at once, but the
    // record does not show until the index is rebuilt.
    ASSERT_TRUE(feed::FeedRecordChanged(t.t, ImageHead("obj", 1, 3) + Name16("p_d") + std::string(1, '\0')));
    EXPECT_EQ(t->Count(), 2);  // the rebuild waits for the edit's end
    t->Cancel();
    t->RebuildIndex();
    EXPECT_EQ(t->Count(), 3);
    // Slot 2 is back and has an empty "s", which sorts before "abc" and "hello".
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{2, 1, 3}));  // "", "abc", "hello"
    t->SetFlagRefresh(true);
    EXPECT_TRUE(t->FlagRefresh());
}

TEST(ClientTable, NamesAreExactAndInt64ReadsAsDecimal) {
    Table t;
    FeedSmall(t);
    EXPECT_EQ(t->FieldByName("N_ABS"), nullptr);
    EXPECT_EQ(t->FieldNumber("S"), 0);
    EXPECT_EQ(t->FieldNumber("s"), 3);
    EXPECT_FALSE(t->DeleteRecord(999));
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{1, 3}));
    // DeleteRecord takes an n_abs and reports whether it was found. It marks the record and leaves
    // the index alone, so a caller that wants it gone from view must also rebuild.
    EXPECT_TRUE(t->DeleteRecord(12));
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{1, 3}));  // no rebuild of its own
    // The server's message does rebuild. With 10 now removed, 12 marked just before and 11 removed
    // from the start, no record is left.
    ASSERT_TRUE(feed::FeedRecordRemoved(t.t, Name9("obj") + I32(10)));
    EXPECT_EQ(t->Count(), 0);
    EXPECT_EQ(t->CurRecord, -1);
}

TEST(ClientTable, EditOnAnEmptyTableAndDatePartsOfOneField) {
    Table empty;
    empty->Edit();
    // Edit on a table without records must not reach for a row, and the number of the edited
    // record stays 0.
    EXPECT_EQ(empty->EditNAbs, 0);

    Table t;
    auto blocks = SystemBlocks({1}, {0});
    blocks.push_back({D(3, "dt", tc::DateTime, 8), Le<double>({45000.25})});
    ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 1, blocks)));
    t->SetRecordIndex(1);
    t->Edit();
    tables::FieldGFB* f = t->FieldByName("dt");
    // Edit has split 45000.25 into its date and its time. Each setter replaces one part, and the
    // field joins the two again when it is read.
    f->SetTime(0.75);  // alone: keeps the date Edit split off
    EXPECT_EQ(f->GetDateTime(), 45000.75);
    // The date setter drops the fraction .9 and keeps the time of 0.75 that was set before.
    f->SetDate(46000.9);
    EXPECT_EQ(f->GetDateTime(), 46000.75);
    // The time setter drops the whole day of 1.5, so the date does not move on to 46001.
    f->SetTime(1.5);
    EXPECT_EQ(f->GetDateTime(), 46000.5);
    t->Cancel();
    // The edited parts were never written to the column, so after Cancel the field reads the fed
    // value again.
    EXPECT_EQ(f->GetDateTime(), 45000.25);
}

TEST(ClientTable, GetListItemsInListOrderWithCodes) {
    Table t;
    std::vector<tables::ListItem> list = {{"keep", 1}};
    t->GetListItems("bs", list);  // no fields: untouched
    EXPECT_EQ(list.size(), 1u);
    auto blocks = SystemBlocks({1}, {0});
    blocks.push_back({D(3, "bs", tc::ByteSpr, 1, 6), std::string("\x02", 1) + I32(2) + Le<uint16_t>({2}) +
                                                           Fixed("two", 6) + Le<uint16_t>({1}) + Fixed("one", 6)});
    ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 1, blocks)));
    t->GetListItems("bs", list);
    // The entries come in the order of the message, "two" before "one", and are not sorted by
    // code. The old content of the list is replaced.
    EXPECT_EQ(list, (std::vector<tables::ListItem>{{"two", 2}, {"one", 1}}));
    // A field that exists but has no list empties the result, unlike the table without fields
    // above, which left it untouched.
    t->GetListItems("n_abs", list);
    EXPECT_TRUE(list.empty());
}

TEST(ClientTable, FiltersLocatorsAndNavigation) {
    Table t;
    auto blocks = SystemBlocks({1, 2, 3, 4}, {0, 1, 0, 0});
    blocks.push_back({D(3, "b", tc::Byte, 1), std::string("\x05\x05\x06\x07", 4)});
    blocks.push_back({D(4, "s", tc::String, 6), Fixed("Abc", 6) + Fixed("abc", 6) + Fixed("xbc", 6) + Fixed("q", 6)});
    ASSERT_TRUE(feed::FeedWholeTable(t.t, WholeTable("obj", 4, blocks)));
    // A filter is set in two steps: its text, and the value in the type of the field that records
    // are compared with.
    t->FieldByName("b")->SetFilterText("5");
    t->FieldByName("b")->FilterByte = 5;
    t->FieldByName("s")->SetFilterText("bc");
    t->FieldByName("s")->FilterString = "bc";
    // With this match "bc" is found anywhere in the text: "Abc" passes here and "xbc" does below.
    t->FieldByName("s")->FilterMatch = 0;
    t->FilterOper = 0;
    t->SetFiltered(true);
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{1}));  // record 2 removed, 3 misses the byte
    // With 0 a record must pass both filters, with 1 one of them is enough. Record 3 has byte 6
    // but the text "xbc", so it now shows, while record 4 with 7 and "q" passes neither.
    t->FilterOper = 1;
    t->RebuildIndex();
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{1, 3}));

    // Positions outside the visible range are pulled to its ends: 0 becomes 1, and 9 becomes 2,
    // the last one.
    t->SetRecordIndex(0);
    EXPECT_EQ(t->GetRecordIndex(), 1);
    EXPECT_EQ(t->FieldByName("n_abs")->GetInteger(), 1);
    t->SetRecordIndex(9);
    EXPECT_EQ(t->GetRecordIndex(), 2);
    EXPECT_EQ(t->FieldByNameRec("n_abs", 2)->GetInteger(), 3);
    EXPECT_EQ(t->FieldByNameRec("n_abs", 5)->GetInteger(), 3);  // beyond: CurRecord stays
    // This call goes by slot and not by visible position, so it also reaches the removed record
    // with n_abs 2.
    EXPECT_EQ(t->FieldByNumberAbs(1, 2)->GetInteger(), 2);
    EXPECT_EQ(t->FieldByNumberRec(9, 1), nullptr);
    // Four fields give 3: the result is the highest index counted from 0.
    EXPECT_EQ(t->MaxNumberFileds(), 3);
}

TEST(ClientTable, SlaveTablesFollowTheirMasterAndTakeItsValueOnPost) {
    // Master and slave share one lock, since moving the master also rebuilds the slave.
    TableLock lock;
    TGFBaseC master(lock), slave(lock);
    master.NameTable = "m";
    slave.NameTable = "sl";
    std::vector<Sent> sent;
    slave.OnNetDataSend = [&](TGFBaseC&, int32_t c, const void* d, int32_t n) {
        sent.push_back({c, std::string(static_cast<const char*>(d), static_cast<size_t>(n))});
    };
    auto mb = SystemBlocks({1, 2}, {0, 0});
    mb.push_back({D(3, "num", tc::Integer, 4), I32(100) + I32(200)});
    ASSERT_TRUE(feed::FeedWholeTable(master, WholeTable("m", 2, mb)));
    auto sb = SystemBlocks({1, 2, 3}, {0, 0, 0});
    sb.push_back({D(3, "owner", tc::Integer, 4), I32(200) + I32(100) + I32(200)});
    ASSERT_TRUE(feed::FeedWholeTable(slave, WholeTable("sl", 3, sb)));
    // The link needs the master table and a field name on both sides. The slave then shows the
    // records whose "owner" equals the "num" of the master's current record.
    slave.SetMasterTable(&master);
    slave.SetMasterField("num");
    slave.SetSlaveField("owner");
    master.SetRecordIndex(1);
    // Record 1 of the master has num 100, and slot 2 is the one slave record with that owner.
    // Record 2 has 200, which brings slots 1 and 3.
    EXPECT_EQ(slave.VisibleIndex, (std::vector<int32_t>{2}));
    master.SetRecordIndex(2);
    EXPECT_EQ(slave.VisibleIndex, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(slave.GetRecordIndex(), 1);

    // A change of the master rebuilds its slaves.
    ASSERT_TRUE(feed::FeedRecordChanged(master, ImageHead("m", 1, 2) + Name16("num") + I32(100)));
    // The image changes num of the master's current record from 200 to 100, so the slave switches
    // to slot 2 although the master's cursor did not move.
    EXPECT_EQ(slave.VisibleIndex, (std::vector<int32_t>{2}));

    slave.Append();
    slave.Post();
    ASSERT_EQ(sent.size(), 1u);
    // No field of the new record was set by hand. Post adds the linking field with the master's
    // current 100, so the record will belong to that master.
    EXPECT_EQ(sent[0].payload, Name9("sl") + Name16("owner") + I32(100));

    slave.SetSlaveField("absent");  // a name missing: the link is ignored
    EXPECT_EQ(slave.Count(), 3);
}

// Turns each notice into a short text, so that one comparison checks which notices came, in which
// order and with which values.
struct Recorder : tables::TableListener {
    std::vector<std::string> calls;
    void TableEditCancelled(tables::TableState&) override { calls.push_back("cancel"); }
    void TableCursorMoved(tables::TableState&, bool follow) override {
        calls.push_back(follow ? "moved follow" : "moved");
    }
    void TableAppended(tables::TableState&) override { calls.push_back("append"); }
    void TableEditOpened(tables::TableState&) override { calls.push_back("edit"); }
    void TableEditEnded(tables::TableState&) override { calls.push_back("end"); }
    void TableRebuilt(tables::TableState&, int32_t cursor, int32_t count) override {
        calls.push_back("rebuilt " + std::to_string(cursor) + " " + std::to_string(count));
    }
    void TableListArrived(tables::TableState&, const std::string& field) override { calls.push_back("list " + field); }
};

TEST(ClientTable, ListenersHearEveryStepOnTheControlsThread) {
    Table t;
    Recorder target;
    std::vector<std::function<void()>> queue;
    // The forwarding listener hands each notice over as a call to be run later. Here the calls
    // wait in a queue, which stands in for the thread of the controls.
    tables::ForwardingListener fwd(target, [&](std::function<void()> call) { queue.push_back(std::move(call)); });
    t->AddListener(&fwd);
    FeedSmall(t);
    t->SetRecordIndex(2);
    t->GridFollow = true;
    t->SetRecordIndex(1);
    t->Append();
    t->Cancel();
    t->Edit();
    t->Post();
    feed::WriteAck ack;
    // The server's answer to a write has the table name, the record number and a byte for the
    // kind. They are handed back in ack, and the number is also kept as PostedNumber.
    ASSERT_TRUE(feed::FeedRecordWritten(t.t, Name9("obj") + I32(10) + "\x02", &ack));
    EXPECT_EQ(ack.Name, "obj");
    EXPECT_EQ(ack.Number, 10);
    EXPECT_EQ(ack.Kind, 2);
    EXPECT_EQ(t->PostedNumber, 10);
    EXPECT_FALSE(t->Editing);
    ASSERT_TRUE(feed::FeedRecordChanged(t.t, ImageHead("obj", 0, 3) + Name16("b") + "\x02"));
    EXPECT_TRUE(target.calls.empty());  // nothing runs on the feeding thread
    for (auto& c : queue) c();
    // Post and the server's answer together give a single "end". The last "rebuilt 1 2" comes from
    // the record image: cursor at 1, two visible records.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"list ws", "rebuilt 0 2", "moved", "moved follow", "append",
                                                      "cancel", "edit", "end", "rebuilt 1 2"}));
    // The table keeps a pointer to the listener, which is destroyed before the table because it
    // was declared later. It has to be taken off first.
    t->RemoveListener(&fwd);

    // A table not owned by a window refreshes no control.
    TableLock lock;
    TGFBaseC bare(lock, false);
    Recorder direct;
    bare.AddListener(&direct);
    ASSERT_TRUE(feed::FeedWholeTable(bare, WholeTable("obj", 3, SmallBlocks())));
    // The notice about the list still comes for such a table, while the one about the rebuilt
    // index does not.
    EXPECT_EQ(direct.calls, (std::vector<std::string>{"list ws"}));
    bare.RemoveListener(&direct);
}

TEST(ClientTable, DeskGetArrayByteEmptiesTheArrayOnAMiss) {
    TGFDataS d;
    std::string bytes = "left";
    // A miss returns false and also clears what the caller's string held before, so an old value
    // cannot be taken for the answer.
    EXPECT_FALSE(tables::DeskGetArrayByte(d, 0, 1, 0, bytes));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace

#include "tests/support/desk_owner.h"
#include "tests/support/net.h"

namespace {

TEST(ClientTableOwner, RequestsAreFramedWithTheDesksCounterAndProfile) {
    testsupport::DeskOwner owner;
    testsupport::SocketPair pair;
    owner.Attach(pair.a.get());
    std::string list = protocol::BuildFresh(feed::kMsgTableList, "obj\r\nzz\r\n");
    ASSERT_TRUE(owner.Receive(list));
    ASSERT_TRUE(owner.Receive(protocol::BuildFresh(feed::kMsgWholeTable, WholeTable("obj", 3, SmallBlocks()))));
    auto obj = owner.Tables.Find("obj");
    ASSERT_TRUE(obj);
    EXPECT_EQ(owner.Tables.Find("zz")->Name, "b1");

    std::string got[2];
    // The other end of the socket pair is read on its own thread. It expects exactly two messages,
    // so the join below waits until both requests have arrived.
    std::thread server([&] {
        protocol::TransportState st;
        auto opts = protocol::FramingOptions::Desk(protocol::kDeskChunkSize, false);
        for (auto& m : got) protocol::ReceiveFramed(*pair.b, st, opts, m);
    });
    {
        std::lock_guard<TableLock> g(owner.Tables.Lock());
        obj->SetRecordIndex(2);
        obj->Delete();
        // The second Delete sends the same record again: the first changed nothing locally, so the
        // cursor still stands on n_abs 12.
        obj->Delete();
    }
    server.join();
    const std::string payload = Name9("obj") + I32(12);
    std::string first;
    platform::ByteWriter w(first);
    // The header is a start byte, the code, the payload length, an eight-byte counter and an end
    // byte. The length 13 is 9 bytes of table name and 4 of record number.
    w.u8(0xFF).u32(0x02200009).i32(13).i64(0).u8(0xFE).bytes(payload);
    EXPECT_EQ(got[0], first);
    // The counter begins at byte 9, after one start byte, four of code and four of length. It was
    // 0 in the first request.
    EXPECT_EQ(got[1].substr(9, 8), Le<int64_t>({1}));  // the counter went up by one
    EXPECT_EQ(owner.TakeSent().size(), 2u);

    // 0x0220000E removes the record; the set ignores a table it lacks.
    EXPECT_TRUE(owner.Receive(protocol::BuildFresh(feed::kMsgRecordRemoved, Name9("obj") + I32(12))));
    EXPECT_FALSE(owner.Receive(protocol::BuildFresh(feed::kMsgRecordRemoved, Name9("nope") + I32(12))));
    std::lock_guard<TableLock> g(owner.Tables.Lock());
    // Record 12 is gone by the server's message and record 11 was removed from the start, which
    // leaves record 10.
    EXPECT_EQ(obj->Count(), 1);
}

}  // namespace
