// Record images: golden bytes of the change mask, the image after an edit,
// the masked image and a varstring without text; a masked image carried
// into a second table; images from linked servers that are cut or differ.

#include "gfbase_fixture.h"
#include "platform/cp1251.h"
#include "tables/record_image.h"
#include "tables/text_convert.h"

using namespace gfbase_test;
using tables::ChangedMask;

namespace {

// Field name as the images hold it: a length byte, the name and zeros up to 16 bytes. The name may
// have at most 15 characters; with more, the unsigned subtraction wraps and the string constructor
// throws.
std::string Name16(const std::string& n) { return static_cast<char>(n.size()) + n + std::string(15 - n.size(), '\0'); }
// The table name at the head of an image, in the same form but 9 bytes long, so at most 8
// characters.
std::string Name9(const std::string& n) { return static_cast<char>(n.size()) + n + std::string(8 - n.size(), '\0'); }

// GetRecordImage writes the fields whose Changed flag is set, and an append sets it for all of
// them. Tests call this to start from a state in which nothing has changed.
void ClearChanged(tables::TGFBaseS& t) {
    for (auto& f : t.Fields()) f->Changed = false;
}

// Field i, counted from 0, is bit i % 8 of byte i / 8. Fields 6, 7 and 9 give 0xC0 in the first
// byte and 0x02 in the second. User fields start at 6, after the six system fields.
ChangedMask MaskOf(std::initializer_list<int> fields) {
    ChangedMask m{};
    for (int i : fields) m[static_cast<size_t>(i) / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return m;
}

}  // namespace

TEST(GFBaseImage, ChangedMaskLeavesOutTheSystemFields) {
    DataDir dir;
    WriteDescription(dir, "t", {"a Integer", "b Integer"});
    OpenTable t(dir, "t");
    AppendInt(*t, "a", 1);  // every field changed, the system fields too
    ChangedMask m;
    t->GetChangedMask(m);
    // a and b are fields 6 and 7, so 0x40 and 0x80 make 0xC0. The bits 0 to 5 stay clear although
    // the append also changed the system fields.
    EXPECT_EQ(m[0], 0xC0);
    for (size_t i = 1; i < m.size(); ++i) EXPECT_EQ(m[i], 0);
    EXPECT_TRUE(t->FieldByName("n_abs")->Changed);  // the mask does not clear flags
}

TEST(GFBaseImage, ImageAfterAnEditHoldsTheWrittenFields) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer", "s String 5"});
    OpenTable t(dir, "t");
    AppendInt(*t, "v", 1);
    std::string image;
    t->GetRecordImage(1, image);
    ClearChanged(*t);
    t->GetRecordImage(1, image);
    // The head alone: 9 bytes of table name, the removed flag and the record's number, 4 bytes
    // each.
    EXPECT_EQ(image, Name9("t") + Bytes<int32_t>(0) + Bytes<int32_t>(1));  // nothing changed: 17 bytes

    // r_dt counts seconds from the start of the year 2000, so five seconds into January 2nd is
    // 86400 + 5 = 86405. The edit sets it from the table's clock without the test touching it.
    t.now = platform::EncodeDate(2000, 1, 2) + platform::EncodeTime(0, 0, 5, 0);
    t->SetRecordIndex(1);
    t->Edit();
    t->FieldByName("v")->SetInteger(5);
    t->Post();
    t->GetRecordImage(1, image);
    // Entries follow the field order, so r_dt comes before v. The field s was not written and is
    // left out.
    EXPECT_EQ(image, Name9("t") + Bytes<int32_t>(0) + Bytes<int32_t>(1) + Name16("r_dt") + Bytes<uint32_t>(86405) +
                         Name16("v") + Bytes<int32_t>(5));
    // Taking the image resets the Changed flags, so the next one carries only later changes. The
    // masked image leaves them alone.
    for (auto& f : t->Fields()) EXPECT_FALSE(f->Changed) << f->Name;
}

TEST(GFBaseImage, RemovedRecordImageCarriesItsFlag) {
    DataDir dir;
    WriteDescription(dir, "t", {});
    OpenTable t(dir, "t");
    AppendInt(*t, nullptr, 0);
    AppendInt(*t, nullptr, 0);
    ClearChanged(*t);
    ASSERT_TRUE(t->DeleteRecord(2));
    std::string image;
    t->GetRecordImage(2, image);
    // Removal keeps the record readable at its index. The flag in the head is 1, the number is 2,
    // and p_d, now 1, is the only field marked as changed.
    EXPECT_EQ(image, Name9("t") + Bytes<int32_t>(1) + Bytes<int32_t>(2) + Name16("p_d") + std::string(1, '\x01'));
}

TEST(GFBaseImage, MaskedImageGoldenBytes) {
    DataDir dir;
    WriteDescription(dir, "mes", {"v Integer", "k Wordspr 6", "d Double", "vs VarString"});
    OpenTable t(dir, "mes");
    t->Append();
    t->FieldByName("v")->SetInteger(-2);
    t->FieldByName("k")->SetString("ab");
    t->FieldByName("d")->SetFloat(1.5);
    t->FieldByName("vs")->SetString("xyz");
    t->Post();
    std::string image;
    // GetRecordImageMasked counts records from 0, GetRecordImage from 1. The mask leaves out field
    // 8, the double, although it was written.
    t->GetRecordImageMasked(0, MaskOf({6, 7, 9}), image);
    // The head has 8 zero bytes where the other image has flag and number, then a byte with the
    // count of entries. Wordspr carries its code and its text padded to 7 bytes, so a receiver can
    // go by the text. A varstring has a length byte and just its characters.
    EXPECT_EQ(image, Name9("mes") + std::string(8, '\0') + std::string(1, '\x03') + Name16("v") + Bytes<int32_t>(-2) +
                         Name16("k") + Bytes<uint16_t>(1) + std::string("\x02" "ab\0\0\0\0", 7) + Name16("vs") +
                         std::string("\x03xyz"));
    t->GetRecordImageMasked(0, ChangedMask{}, image);
    EXPECT_EQ(image, Name9("mes") + std::string(9, '\0'));
    EXPECT_TRUE(t->FieldByName("v")->Changed);  // masks do not touch the flags
}

TEST(GFBaseImage, VarstringWithoutText) {
    DataDir dir;
    WriteDescription(dir, "t", {"vs VarString"}, 1, 2);
    fs::create_directories(dir.Path() / "t");
    WriteFile(dir.File("t/n_abs.ffb"), Bytes<int32_t>(1));
    // The offset -1 stands for no text. The "hi" in the text file must therefore not show up in
    // either image.
    WriteFile(dir.File("t/vs.ffb"), Bytes<int32_t>(-1));
    WriteFile(dir.File("t/vs.ffv"), std::string("\0\x02hi", 4));
    OpenTable t(dir, "t");
    ClearChanged(*t);
    t->FieldByName("vs")->Changed = true;
    std::string image;
    t->GetRecordImage(1, image);
    // Here the entry is the length 4 followed by the offset -1 itself, while the masked form below
    // writes a plain zero length. The offsets 17 and 18 skip the heads, the masked one being
    // longer by its count byte.
    EXPECT_EQ(image.substr(17), Name16("vs") + Bytes<int32_t>(4) + Bytes<int32_t>(-1));
    t->GetRecordImageMasked(0, MaskOf({6}), image);
    EXPECT_EQ(image.substr(18), Name16("vs") + std::string(1, '\0'));
}

TEST(GFBaseImage, MaskedImageCarriesEveryTypeIntoASecondTable) {
    const std::vector<std::string> fields = {
        "i Integer", "s String 20", "b Byte", "bo Boolean", "w Word", "f Float", "d Double", "c Cardinal",
        "dt Datetime", "m Memo", "ab Arraybyte 3", "i64 Int64", "ws Wordspr 30", "bs Bytespr 10", "ch Char",
        "co Color", "abo Arrayboolean 2", "as Arraystring 3 5", "vs VarString", "dts DatetimeS", "abs_abs Int64"};
    DataDir a, b;
    WriteDescription(a, "mes", fields);
    // The receiving table knows "ws" texts under other codes.
    WriteDescription(b, "mes", fields);
    fs::create_directories(b.Path() / "mes");
    WriteFile(b.File("mes/ws.ffs"), Bytes<uint16_t>(40) + "\x05" + platform::W("Бета") + std::string(26, '\0') +
                                        Bytes<uint16_t>(41) + "\x05" + platform::W("Альфа") + std::string(26, '\0'));
    OpenTable src(a, "mes");
    OpenTable dst(b, "mes");
    const double when = platform::EncodeDate(2025, 2, 3) + 0.25;
    src->Append();
    src->FieldByName("i")->SetInteger(-9);
    src->FieldByName("s")->SetString(platform::W("Текст"));
    src->FieldByName("b")->SetInteger(7);
    src->FieldByName("bo")->SetBoolean(true);
    src->FieldByName("w")->SetInteger(999);
    src->FieldByName("f")->SetFloat(0.5);
    src->FieldByName("d")->SetFloat(1e-7);
    src->FieldByName("c")->SetCardinal(123456);
    src->FieldByName("dt")->SetDateTime(when);
    src->FieldByName("m")->SetInteger(3);
    src->FieldByName("ab")->SetArrayByte(std::string("\x09\x08\x07", 3));
    src->FieldByName("i64")->SetInt64(-1);
    src->FieldByName("ws")->SetString(platform::W("альфа"));
    src->FieldByName("bs")->SetString("one");
    src->FieldByName("ch")->SetString("z");
    src->FieldByName("co")->SetInteger(0x123456);
    src->FieldByName("abo")->SetBytes(std::string("\x00\x01", 2));
    src->FieldByName("as")->SetArrayString({"x", "", "yy"});
    src->FieldByName("vs")->SetString("long text");
    src->FieldByName("dts")->SetDateTime(when);
    // Both halves of the 64 bit value are non-zero, so losing either would show.
    src->FieldByName("abs_abs")->SetInt64((7LL << 32) + 1);
    src->Post();
    ChangedMask mask;
    src->GetChangedMask(mask);
    std::string image;
    src->GetRecordImageMasked(0, mask, image);
    // Byte 17 follows the 17 byte head and counts the entries. All 21 user fields were written, so
    // the mask from GetChangedMask selects each of them.
    EXPECT_EQ(static_cast<uint8_t>(image[17]), fields.size());

    dst->Append();
    // The image only fills the edit buffer, so Append has to come before it and Post after it to
    // store the record.
    EXPECT_TRUE(dst->ApplyRecordImage(image));
    EXPECT_EQ(dst->Post(), 1);
    // The record is read through a freshly opened table, so the values come from the files and not
    // from dst's memory.
    OpenTable reread(b, "mes");
    for (const auto& line : fields) {
        std::string name = line.substr(0, line.find(' '));
        EXPECT_EQ(reread->FieldByNameRec(name, 1)->GetString(), src->FieldByNameRec(name, 1)->GetString()) << name;
    }
    EXPECT_EQ(reread->FieldByName("ws")->GetInteger(), 41);  // the local code of the text
    // Equal texts need not mean equal values, so some columns are also compared directly.
    EXPECT_EQ(reread->FieldByName("d")->Columns.DoubleValues[0], 1e-7);
    EXPECT_EQ(reread->FieldByName("m")->Columns.IntValues[0], 3);
    EXPECT_EQ(reread->FieldByName("ch")->Columns.CharValues[0], 'z');
    EXPECT_EQ(reread->FieldByName("abs_abs")->GetInt64(), (7LL << 32) + 1);
}

TEST(GFBaseImage, ImageNeverWritesTheSystemFields) {
    DataDir a, b;
    WriteDescription(a, "mes", {"abs_abs Int64"});
    WriteDescription(b, "mes", {"abs_abs Int64"});
    OpenTable src(a, "mes");
    OpenTable dst(b, "mes");
    for (int i = 0; i < 5; ++i) AppendInt(*src, nullptr, 0);
    src->SetRecordIndex(5);
    src->Edit();
    src->FieldByName("abs_abs")->SetInt64(77);
    src->Post();
    std::string image;
    // The mask names the six system fields as well as field 6, so the checks below cover them
    // being asked for explicitly. Index 4 is the fifth record.
    src->GetRecordImageMasked(4, MaskOf({0, 1, 2, 3, 4, 5, 6}), image);
    dst->Append();
    ASSERT_TRUE(dst->ApplyRecordImage(image));
    EXPECT_EQ(dst->Post(), 1);  // its own number, not the sender's 5
    EXPECT_EQ(dst->FieldByName("abs_abs")->GetInt64(), 77);
    EXPECT_EQ(dst->FieldByName("r_dt")->Columns.CardValues[0], tables::DateTimeToSeconds(dst.now));
}

TEST(GFBaseImage, CutImageIsReportedAndTheCutEntryNotApplied) {
    DataDir dir;
    WriteDescription(dir, "mes", {"a Integer", "s String 10"});
    OpenTable t(dir, "mes");
    AppendInt(*t, "a", 1);
    // The head announces two entries. The first is complete; the second has its name but only 4 of
    // the 11 bytes that a String 10 takes.
    std::string image = Name9("mes") + std::string(8, '\0') + "\x02" + Name16("a") + Bytes<int32_t>(9) + Name16("s") +
                        std::string("\x03" "abc", 4);  // "s" needs 11 bytes, 4 remain
    t->SetRecordIndex(1);
    t->Edit();
    t.log.clear();
    EXPECT_FALSE(t->ApplyRecordImage(image));
    EXPECT_TRUE(t.Logged("runs past"));
    // EditType tells which fields reached the edit buffer. The complete entry stays there despite
    // the false result, and Post stores it; a caller that wants all or nothing has to cancel.
    EXPECT_EQ(t->FieldByName("a")->Edit.EditType, 1);
    EXPECT_EQ(t->FieldByName("s")->Edit.EditType, 0);
    t->Post();
    EXPECT_EQ(t->FieldByName("a")->GetInteger(), 9);
    EXPECT_EQ(t->FieldByName("s")->GetString(), "");

    // Cut inside a name, and shorter than the head.
    t->Edit();
    // 18 bytes of head and 10 more end inside the 16 byte name of the first entry. The next call
    // passes 10 bytes, less than the head.
    EXPECT_FALSE(t->ApplyRecordImage(image.substr(0, 18 + 10)));
    EXPECT_FALSE(t->ApplyRecordImage(image.substr(0, 10)));
    t->Cancel();
}

TEST(GFBaseImage, UnknownFieldEndsTheImageButKeepsWhatCameBefore) {
    DataDir dir;
    WriteDescription(dir, "mes", {"a Integer", "b Integer"});
    OpenTable t(dir, "mes");
    AppendInt(*t, "a", 1);
    // An entry carries no size, only a name and a value whose width follows from the receiver's
    // field. An unknown name therefore cannot be stepped over, and "b" after it is not reached.
    // Unlike a cut image, this returns true and is only logged.
    std::string image = Name9("mes") + std::string(8, '\0') + "\x03" + Name16("a") + Bytes<int32_t>(4) +
                        Name16("extra") + Bytes<int32_t>(5) + Name16("b") + Bytes<int32_t>(6);
    t->SetRecordIndex(1);
    t->Edit();
    EXPECT_TRUE(t->ApplyRecordImage(image));
    EXPECT_TRUE(t.Logged("extra"));
    EXPECT_GE(t->Post(), 1);
    EXPECT_EQ(t->FieldByName("a")->GetInteger(), 4);
    EXPECT_EQ(t->FieldByName("b")->GetInteger(), 0);
}

TEST(GFBaseImage, ReferenceTextsMatchWholeTextsIgnoringCase) {
    DataDir dir;
    WriteDescription(dir, "mes", {"k Wordspr 10"});
    OpenTable t(dir, "mes");
    t->Append();
    t->FieldByName("k")->SetString(platform::W("Кирпич"));
    t->Post();
    // Builds an image with one reference entry. Its code 99 is not one of the table's codes, so a
    // result of 1 can only come from matching the text. The text may have at most 10 characters.
    auto entry = [](const std::string& text) {
        return Name9("mes") + std::string(8, '\0') + "\x01" + Name16("k") + Bytes<uint16_t>(99) +
               static_cast<char>(text.size()) + text + std::string(10 - text.size(), '\0');
    };
    auto* k = t->FieldByName("k");
    t->Edit();
    ASSERT_TRUE(t->ApplyRecordImage(entry(platform::W("КИРПИЧ"))));
    // The match ignores letter case and takes over the local code 1 together with the stored
    // spelling.
    EXPECT_EQ(k->Edit.EditWord, 1);
    EXPECT_EQ(k->Edit.EditStr, platform::W("Кирпич"));
    ASSERT_TRUE(t->ApplyRecordImage(entry(platform::W("Кир"))));  // a beginning is not the text
    // Without a match the code is 0 and the text is kept as sent. Post then adds it to the
    // reference texts under the next code, 2.
    EXPECT_EQ(k->Edit.EditWord, 0);
    EXPECT_EQ(k->Edit.EditStr, platform::W("Кир"));
    t->Post();
    EXPECT_EQ(k->GetString(), platform::W("Кир"));
    EXPECT_EQ(k->GetInteger(), 2);
}

TEST(GFBaseImage, LoadEditBufferCopiesTheUserFields) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer", "k Bytespr 5", "vs VarString"});
    OpenTable t(dir, "t");
    t->Append();
    t->FieldByName("v")->SetInteger(8);
    t->FieldByName("k")->SetString("kk");
    t->FieldByName("vs")->SetString("text");
    t->Post();
    AppendInt(*t, "v", 1);
    t->SetRecordIndex(2);
    t->Edit();
    // Copies record 1 into the edit of record 2. EditType 0 shows that n_abs is left out, so after
    // the post record 2 has the value 8 but keeps its own number 2.
    t->LoadEditBuffer(1);
    EXPECT_EQ(t->FieldByName("n_abs")->Edit.EditType, 0);
    t->Post();
    EXPECT_EQ(t->FieldByNameRec("v", 2)->GetInteger(), 8);
    EXPECT_EQ(t->FieldByNameRec("k", 2)->GetString(), "kk");
    EXPECT_EQ(t->FieldByNameRec("vs", 2)->GetString(), "text");
    EXPECT_EQ(t->FieldByNameRec("n_abs", 2)->GetInteger(), 2);
}

TEST(GFBaseImage, SubscribersAsNumbers) {
    tables::TGFBaseS t;
    t.Subscribers = {"12", "x", "-3"};
    std::vector<int32_t> ids;
    t.GetSubscribers(ids);
    // A text that is no number becomes 0 and keeps its place in the list.
    EXPECT_EQ(ids, (std::vector<int32_t>{12, 0, -3}));
}
