// The record index: cursor and locators, removed records, sort keys, field
// filters, table queries.

#include "gfbase_fixture.h"

using namespace gfbase_test;

namespace {

// The comma expression in the constructor writes the description before OpenTable opens the table,
// and dir is declared first so that it outlives t. Values go into records 1, 2, 3 in list order,
// so the numbers in Order() are also places in that list.
struct Filled {
    DataDir dir;
    OpenTable t;
    Filled(const std::vector<std::string>& fields, const char* name, std::initializer_list<int32_t> values)
        : t((WriteDescription(dir, "t", fields), dir), "t") {
        for (int32_t v : values) AppendInt(*t, name, v);
    }
    std::vector<int32_t> Order() { return t->VisibleIndex; }
};

}  // namespace

TEST(GFBaseIndex, EmptyTable) {
    DataDir dir;
    WriteDescription(dir, "t", {});
    OpenTable t(dir, "t");
    int refreshed = 0;
    // The callback is set after opening, so the count of 1 comes from RebuildIndex alone, which
    // calls it even with no records.
    t->OnRefresh = [&](tables::TGFBaseS&) { ++refreshed; };
    t->RebuildIndex();
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(t->Count(), 0);
    EXPECT_EQ(t->CurRecord, -1);
    // With Count 0 the cursor still stands at index 1, which is Count + 1 and therefore Eof.
    // Callers must test Eof and not compare the index with 0.
    t->First();
    EXPECT_TRUE(t->Eof());
    EXPECT_EQ(t->GetRecordIndex(), 1);
    EXPECT_FALSE(t->LocateNAbs(1));
    EXPECT_EQ(t->FieldByName("n_abs")->GetInteger(), 0);
}

TEST(GFBaseIndex, CursorWalkAndRecordIndexWrites) {
    Filled f({"v Integer"}, "v", {10, 20, 30});
    auto& t = f.t;
    // Positions below 1 are raised to 1, so 0 and -4 both end on the first record.
    t->SetRecordIndex(0);
    EXPECT_EQ(t->GetRecordIndex(), 1);
    EXPECT_EQ(t->CursorRecord, 1);
    t->SetRecordIndex(-4);
    EXPECT_EQ(t->GetRecordIndex(), 1);
    t->SetRecordIndex(3);
    // Stepping past the last record moves the index to 4 but leaves CursorRecord at 3. Only Eof
    // tells that the walk has ended.
    t->Next();
    EXPECT_EQ(t->GetRecordIndex(), 4);
    EXPECT_EQ(t->CursorRecord, 3);
    EXPECT_TRUE(t->Eof());
    t->Next();
    EXPECT_EQ(t->GetRecordIndex(), 4);  // never beyond Count + 1
    t->Edit();
    t->SetRecordIndex(1);
    EXPECT_EQ(t->CursorRecord, 3);  // ignored while editing
    t->Cancel();

    int sum = 0;
    for (t->First(); !t->Eof(); t->Next()) sum += t->FieldByName("v")->GetInteger();
    EXPECT_EQ(sum, 60);
}

TEST(GFBaseIndex, LocatorsSetTheRecordTheyReadFrom) {
    Filled f({"v Integer"}, "v", {10, 20, 30});
    auto& t = f.t;
    EXPECT_TRUE(t->LocateNAbs(2));
    EXPECT_EQ(t->GetRecordIndex(), 2);
    EXPECT_EQ(t->FieldByName("v")->GetInteger(), 20);
    // A failed search moves the cursor to Eof, with CursorRecord on the last record, 3. The result
    // must be checked before fields are read.
    EXPECT_FALSE(t->LocateNAbs(9));
    EXPECT_TRUE(t->Eof());
    EXPECT_EQ(t->CursorRecord, 3);
    EXPECT_EQ(t->FieldByNameNAbs("v", 1)->GetInteger(), 10);
    // Field numbers start at 1 and the six system fields come first, so the first described field
    // is 7. This call also sets the record that the next line expects to be kept.
    EXPECT_EQ(t->FieldByNumberRec(7, 3)->GetInteger(), 30);
    EXPECT_EQ(t->FieldByNumberRec(7, 9)->GetInteger(), 30);  // beyond the index: record kept
    EXPECT_EQ(t->FieldByNumberAbs(7, 2)->GetInteger(), 20);
    EXPECT_EQ(t->FieldByNumber(0), nullptr);
    EXPECT_EQ(t->FieldByNameRec("nope", 1), nullptr);
    EXPECT_EQ(t->GetField(99), nullptr);
}

TEST(GFBaseIndex, RemovedRecordsStayVisibleAndLookupsSkipThem) {
    DataDir dir;
    WriteDescription(dir, "t", {"key Int64"});
    OpenTable t(dir, "t");
    for (int64_t k : {5, 7, 7}) {
        t->Append();
        t->FieldByName("key")->SetInt64(k);
        t->Post();
    }
    EXPECT_EQ(t->LocateInt64("key", 7), 2);
    // Clearing the flags left by the three posts makes a set flag on p_d the work of DeleteRecord.
    for (auto& fp : t->Fields()) fp->Changed = false;
    ASSERT_TRUE(t->DeleteRecord(2));
    EXPECT_TRUE(t->FieldByName("p_d")->Changed);
    EXPECT_EQ(t->Count(), 3);
    // Keys are 5, 7, 7: with record 2 removed the search goes on to record 3, although Count still
    // includes the removed one.
    EXPECT_EQ(t->LocateInt64("key", 7), 3);
    EXPECT_EQ(t->LocateInt64("key", 6), -1);
    EXPECT_EQ(t->LocateInt64("missing", 7), -1);
    // The column holds one byte per record. The length 3 is given because a plain literal would
    // end at its first zero byte.
    EXPECT_EQ(ReadFile(dir.File("t/p_d.ffb")), std::string("\0\x01\0", 3));
    EXPECT_TRUE(t->DeleteRecord(2));  // already removed: nothing written
    EXPECT_FALSE(t->DeleteRecord(42));
    fs::remove(dir.File("t/p_d.ffb"));
    OpenTable again(dir, "t");  // recreates the column empty of flags
    // Opening has just made the file again, so it is removed once more; the deletion then has no
    // file to write its flag to and must report false.
    fs::remove(dir.File("t/p_d.ffb"));
    EXPECT_FALSE(again->DeleteRecord(1));
}

TEST(GFBaseIndex, SortKeys) {
    struct Case {
        std::string field;
        std::initializer_list<int32_t> values;
        std::vector<int32_t> order;
    };
    // Each order lists record numbers: 100, 5, 40 sorts to 5, 40, 100, which are records 2, 3, 1.
    // Compared as plain text, 100 would come first, so the case shows that integers sort by value.
    const Case cases[] = {
        {"v Integer", {100, 5, 40}, {2, 3, 1}},
        {"v Integer", {1234567, 7}, {2, 1}},
        {"v Byte", {12, 3}, {2, 1}},  // keys 00000012 and 00000003
        {"v String 10", {12, 3}, {1, 2}},  // texts: "12" < "3"
    };
    for (const auto& c : cases) {
        Filled f({c.field}, "v", c.values);
        f.t->Sort = "v";
        f.t->SetSorted(true);
        EXPECT_TRUE(f.t->Sorted());
        EXPECT_EQ(f.Order(), c.order) << c.field;
    }
    Filled f({"v Integer"}, "v", {3, 1});
    // An unknown sort field leaves Sorted() false and the records in their stored order, even
    // though the values 3, 1 are descending.
    f.t->Sort = "none";
    f.t->SetSorted(true);
    EXPECT_FALSE(f.t->Sorted());
    EXPECT_EQ(f.Order(), (std::vector<int32_t>{1, 2}));
}

TEST(GFBaseIndex, FieldFilters) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer", "s String 10"});
    OpenTable t(dir, "t");
    const std::pair<int32_t, const char*> rows[] = {{1, "Moscow"}, {2, "Minsk"}, {3, "Omsk"}};
    for (auto [v, s] : rows) {
        t->Append();
        t->FieldByName("v")->SetInteger(v);
        t->FieldByName("s")->SetString(s);
        t->Post();
    }
    auto* v = t->FieldByName("v");
    auto* s = t->FieldByName("s");
    // A non-empty filter text only turns the field's filter on; the value compared comes from
    // FilterInteger or FilterString.
    v->SetFilterText("on");
    v->FilterOperation = 5;  // v >= 2
    v->FilterInteger = 2;
    s->SetFilterText("on");
    s->FilterOperation = 0;
    s->FilterMatch = 2;  // begins with
    s->FilterString = "m";
    // With 0 a record must pass both filters: v >= 2 gives records 2 and 3, "m" gives 1 and 2
    // regardless of case, so 2 remains. With 1 either filter is enough, which gives all three.
    t->FilterOper = 0;
    t->SetFiltered(true);
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{2}));
    t->FilterOper = 1;
    t->RebuildIndex();
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{1, 2, 3}));
    s->FilterMatch = 1;  // ends with "sk"
    s->FilterString = "sk";
    // Empty text turns the filter on v off. Were v >= 2 still in force, the last check would find
    // no record instead of Moscow, record 1.
    v->SetFilterText("");
    t->FilterOper = 0;
    t->RebuildIndex();
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{2, 3}));
    s->FilterOperation = 1;  // not ending with it
    t->RebuildIndex();
    EXPECT_EQ(t->VisibleIndex, (std::vector<int32_t>{1}));
}

TEST(GFBaseIndex, DataSize) {
    DataDir dir;
    WriteDescription(dir, "t", {"s String 9", "a Arraystring 2 4", "v VarString"});
    OpenTable t(dir, "t");
    AppendInt(*t, nullptr, 0);
    AppendInt(*t, nullptr, 0);
    // System fields 4+1+1+4+1+1 = 12 per record; s 10; a 2*5; v 4 and the heap.
    size_t heap = t->FieldByName("v")->Heap().size();
    // Two records of 36 bytes make 72, and the heap is added once, not per record.
    EXPECT_EQ(t->DataSize(), static_cast<int32_t>(2 * (12 + 10 + 10 + 4) + heap));
}
