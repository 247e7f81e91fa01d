// First-match lookups by field value: the index must answer exactly what a
// scan from record 1 answers, under every change a table sees.
#include <gtest/gtest.h>

#include <random>

#include "tables/gfbase.h"
#include "tables/type_codes.h"
#include "tests/tables/gfbase_fixture.h"

using namespace gfbase_test;

namespace {

// The scan the index stands in for: the first record not removed whose
// field holds the value.
int32_t Scan(tables::TGFBaseS& t, int32_t number, int64_t value, const std::function<bool(int32_t)>& also = {}) {
    for (int32_t p = 1; p <= t.TotalCount; ++p) {
        if (t.FieldByNumberAbs(2, p)->GetInteger() & 0x01) continue;
        if (t.FieldByNumberAbs(number, p)->GetInt64() == value && (!also || also(p))) return p;
    }
    return 0;
}

tables::Stru_FieldDesc Desc(const std::string& name, uint8_t type) {
    tables::Stru_FieldDesc d;
    d.Name = name;
    d.FieldType = type;
    return d;
}

}  // namespace

TEST(GFBaseLookup, TheIndexAnswersAsTheScanUnderRandomChanges) {
    DataDir dir;
    WriteDescription(dir, "t", {"a Integer", "s String 8", "b Int64", "w Word"});
    OpenTable t(dir, "t");
    std::mt19937 rng(20261226);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<int32_t> live;  // n_abs of records not removed
    bool extra = false;
    for (int step = 0; step < 3000; ++step) {
        const int op = pick(100);
        if (op < 40 || live.empty()) {  // add (may reuse a removed record's place)
            t->Append();
            t->FieldByName("a")->SetInteger(pick(12) - 3);
            t->FieldByName("b")->SetInt64((int64_t{pick(3)} << 32) + pick(5));
            t->FieldByName("w")->SetInteger(pick(4));
            live.push_back(t->Post());
        } else if (op < 75) {  // edit one field or all
            const int32_t nabs = live[static_cast<size_t>(pick(static_cast<int>(live.size())))];
            ASSERT_TRUE(t->LocateNAbs(nabs));
            t->Edit();
            if (pick(2)) t->FieldByName("a")->SetInteger(pick(12) - 3);
            if (pick(2)) t->FieldByName("b")->SetInt64((int64_t{pick(3)} << 32) + pick(5));
            if (extra && pick(2)) t->FieldByName("x")->SetInteger(pick(6));
            t->Post();
        } else if (op < 90) {  // remove
            const size_t k = static_cast<size_t>(pick(static_cast<int>(live.size())));
            ASSERT_TRUE(t->DeleteRecord(live[k]));
            live.erase(live.begin() + static_cast<long>(k));
        } else if (op < 94) {  // add or remove a field before the others' lookups
            std::string reply;
            if (!extra) t->AddField(Desc("x", tables::tc::Integer), reply);
            else t->DeleteField(Desc("x", tables::tc::Integer), reply);
            extra = !extra;
        } else if (op < 97) {  // remove the text field: the fields after it move
            std::string reply;
            if (t->FieldExists("s")) t->DeleteField(Desc("s", tables::tc::String), reply);
            else t->AddField(Desc("s", tables::tc::String), reply);
        } else {  // open again from the files
            t->Open();
            extra = t->FieldExists("x");
        }
        for (const char* name : {"a", "b", "w", "x"}) {
            const int32_t number = t->FieldNumber(name);
            if (number <= 0) continue;
            for (int probe = 0; probe < 3; ++probe) {
                const int64_t v = name[0] == 'b' ? (int64_t{pick(3)} << 32) + pick(5) : pick(12) - 3;
                ASSERT_EQ(t->FirstRecordWith(number, v), Scan(*t, number, v)) << "step " << step << " " << name;
            }
        }
        // Records by n_abs (removed ones too), as record images find them.
        const int32_t nabs = pick(t->NAbsCount + 1);
        int32_t byScan = 0;
        for (int32_t p = 1; p <= t->TotalCount && byScan == 0; ++p)
            if (t->FieldByNumberAbs(1, p)->GetInteger() == nabs) byScan = p;
        t->CurRecord = -7;
        t->FieldByNameNAbs("a", nabs);
        ASSERT_EQ(t->CurRecord, byScan == 0 ? -7 : byScan) << "step " << step << " n_abs " << nabs;
        // With a further condition: the first match that also passes it.
        const int32_t a = t->FieldNumber("a");
        auto odd = [&](int32_t p) { return (t->FieldByNumberAbs(1, p)->GetInteger() & 1) != 0; };
        ASSERT_EQ(t->FirstRecordWith(a, 1, odd), Scan(*t, a, 1, odd)) << "step " << step;
    }
}

TEST(GFBaseLookup, AnOtherTableOpenedOnTheSameFilesSeesTheSameRecords) {
    DataDir dir;
    WriteDescription(dir, "t", {"a Integer"});
    OpenTable t(dir, "t");
    for (int i = 0; i < 5; ++i) AppendInt(*t, "a", i % 2);
    EXPECT_EQ(t->FirstRecordWith(7, 1), 2);
    ASSERT_TRUE(t->DeleteRecord(2));
    EXPECT_EQ(t->FirstRecordWith(7, 1), 4);
    OpenTable again(dir, "t");
    EXPECT_EQ(again->FirstRecordWith(7, 1), 4);
    EXPECT_EQ(again->FirstRecordWith(7, 9), 0);
    EXPECT_EQ(again->FirstRecordWith(99, 1), 0);
}
