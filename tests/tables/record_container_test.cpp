/*
 * Checks TGFDataS, a container of groups whose typed parameters describe the layout of byte-string
 * records, from its exact serialised form to the input it refuses. Sample containers built by the
 * helpers are changed through the setters, saved with SaveToBytes and read back, mostly through
 * LoadExact. AddGroup puts a counter parameter at index 0, so a test's own parameters start at 1.
 * As a record index, -1 appends a record and -2 means the current one. Each save writes the time
 * into the header, so byte comparisons either zero it with Unstamped or skip the first 16 bytes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "tables/record_container.h"
#include "tables/record_container_format.h"

namespace fs = std::filesystem;

namespace {

// These codes go into AddParam and also directly into the type byte of hand-built parameter
// entries, so they are part of the byte format.
constexpr uint8_t kInt = 1, kByte = 3, kBool = 4, kWord = 5, kDouble = 7, kDateTime = 9,
                  kArray = 11, kInt64 = 13, kVar = 24, kDateTimes = 25;

// Copies bytes into a heap block of exactly their size, so that a read one
// byte past the end is caught by the address sanitizer (a std::string would
// hide it behind its terminator and spare capacity).
struct ExactBuffer {
    std::unique_ptr<char[]> data;
    size_t size;
    explicit ExactBuffer(std::string_view s) : data(new char[s.size() ? s.size() : 1]), size(s.size()) {
        // The pointer of an empty view may be null, and memcpy must not get a null pointer even
        // for zero bytes.
        if (!s.empty()) std::memcpy(data.get(), s.data(), s.size());
    }
    std::string_view view() const { return {data.get(), size}; }
};

// The buffer is freed on return, so the container has to own a copy of everything it keeps; a view
// into the input would show up as a use after free in the sanitizer build.
bool LoadExact(TGFDataS& c, std::string_view bytes) {
    ExactBuffer b(bytes);
    return c.LoadFromBytes(b.view());
}

// The bytes with the stamp (which SaveToBytes sets to now) zeroed.
std::string Unstamped(std::string b) {
    // The stamp is a double of 8 bytes. Input shorter than a header is returned as it is.
    if (b.size() >= gfdata::kHeaderSize) std::memset(b.data() + gfdata::kStampOffset, 0, 8);
    return b;
}

// One serialised parameter: id (4 bytes), name (a length byte and 15 characters), type (1), size
// (4) and a reserved zero (4), 29 bytes in all. The type is therefore at offset 20 and the size at
// 21, which the patching tests below rely on.
std::string ParamEntry(int32_t id, std::string_view name, uint8_t type, int32_t size) {
    platform::ByteWriter w;
    w.i32(id).shortString(name, 15).u8(type).i32(size).i32(0);
    return w.take();
}

// The command container: group "main", varstring "command" = "CommandOk".
TGFDataS CommandContainer() {
    TGFDataS c;
    int g = c.AddGroup("main");
    c.AddParam(g, "command", kVar, 0);
    // The appended record holds the counter value 1, a length byte and nine characters: 4 + 1 + 9
    // = 14 bytes.
    c.SetString(g, 1, -1, "CommandOk");
    return c;
}

// A container using every type, two groups, several records.
TGFDataS RichContainer() {
    TGFDataS c;
    // Three different values, so that header fields swapped or dropped by a round trip are
    // noticed.
    c.Reserved1 = 11;
    c.Reserved2 = -22;
    c.Reserved3 = 0x33333333;
    int g = c.AddGroup("main");
    c.AddParam(g, "command", kVar, 0);
    c.AddParam(g, "number", kInt64, 0);
    c.AddParam(g, "ip", kVar, 0);
    c.AddParam(g, "flag", kBool, 0);
    c.AddParam(g, "b", kByte, 0);
    c.AddParam(g, "w", kWord, 0);
    c.AddParam(g, "dbl", kDouble, 0);
    c.AddParam(g, "when", kDateTime, 0);
    c.AddParam(g, "whens", kDateTimes, 0);
    c.AddParam(g, "blob", kArray, 6);
    c.AddParam(g, "n", kInt, 0);
    // This call appends record 0 and the setters after it fill that record. Parameters 6, 7 and 9
    // are never set and keep their zero bytes.
    c.SetString(g, 1, -1, "Mvd_PodTr");
    c.SetInt64(g, 2, 0, 0x123456789ABCLL);
    c.SetString(g, 3, 0, "10.0.0.7");
    c.SetBoolean(g, 4, 0, true);
    c.SetByte(g, 5, 0, 200);
    c.SetDateTime(g, 8, 0, platform::EncodeDate(2021, 3, 4));
    c.SetArrayByte(g, 10, 0, "abcdef");
    c.SetInteger(g, 11, 0, -5);
    // The second record gets only its text; its other parameters stay empty or zero.
    c.SetString(g, 1, -1, "second");
    int d = c.AddGroup("data");
    c.AddParam(d, "pred", kArray, 3);
    // The length is given because the first byte is zero and would end a plain C string at once.
    c.SetArrayByte(d, 1, -1, std::string("\x00\xff\x7f", 3));
    return c;
}

}  // namespace

TEST(RecordContainer, CommandExampleSerialisesToTheGoldenBytes) {
    TGFDataS c = CommandContainer();
    double before = platform::Now();
    std::string bytes = c.SaveToBytes();

    platform::ByteWriter w;
    // The header takes 4 + 4 + 8 + 4 + 4 = 24 bytes, with the stamp at offset 8.
    w.i32(0).i32(0).f64(0).i32(0).i32(1);       // header, GroupCount 1
    // NextNumber is already 2, since the one record has used number 1.
    w.i32(1).i32(2).u8(4).bytes("main").i32(2);  // Id, NextNumber, name, ParamCount
    w.bytes(ParamEntry(1, "dn_abs", 1, 4));
    w.bytes(ParamEntry(2, "command", 24, 0));
    // One record of 14 bytes: the counter 1, then the length byte 9 and the text.
    w.i32(1).i32(14).i32(1).u8(9).bytes("CommandOk");
    std::string golden = w.take();
    // 24 for the header, 17 for the group, 2 * 29 for the parameters and 4 + 4 + 14 for the
    // records.
    ASSERT_EQ(golden.size(), 121u);
    EXPECT_EQ(Unstamped(bytes), golden);

    // The stamp is the time of the save.
    double stamp;
    std::memcpy(&stamp, bytes.data() + 8, 8);
    EXPECT_EQ(stamp, c.Stamp);
    // Dates count in days, so 1.0 / 86400 allows one second of difference on either side.
    EXPECT_GE(stamp, before - 1.0 / 86400);
    EXPECT_LE(stamp, platform::Now() + 1.0 / 86400);
}

TEST(RecordContainer, EmptyContainerIsTheBareHeader) {
    TGFDataS c;
    std::string bytes = c.SaveToBytes();
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(Unstamped(bytes), std::string(24, '\0'));

    // Starting from a filled container shows that a load replaces the groups instead of adding to
    // them.
    TGFDataS loaded = CommandContainer();
    ASSERT_TRUE(LoadExact(loaded, bytes));
    EXPECT_EQ(loaded.GroupCount(), 0);
    EXPECT_EQ(loaded.GroupIndex("main"), -1);
}

TEST(RecordContainer, AddGroupStartsWithTheCounterParameter) {
    TGFDataS c;
    // The return value is an index counted from 0, while ids count from 1.
    EXPECT_EQ(c.AddGroup("main"), 0);
    const auto& g = c.Groups[0];
    EXPECT_EQ(g.Id, 1);
    EXPECT_EQ(g.NextNumber, 1);
    EXPECT_EQ(g.CurrentRecord, -1);
    ASSERT_EQ(g.ParamCount(), 1);
    EXPECT_EQ(g.Params[0].Id, 1);
    EXPECT_EQ(g.Params[0].NameText(), "dn_abs");
    EXPECT_EQ(g.Params[0].ParamType, kInt);
    EXPECT_EQ(g.Params[0].Size, 4);
    EXPECT_EQ(c.AddGroup("main"), 1);  // duplicates are accepted
    EXPECT_EQ(c.Groups[1].Id, 2);
    // Of two groups with the same name the first is found, and upper and lower case differ.
    EXPECT_EQ(c.GroupIndex("main"), 0);
    EXPECT_EQ(c.GroupIndex("Main"), -1);
}

TEST(RecordContainer, AddParamIdsSizesAndRefusals) {
    TGFDataS c;
    int g = c.AddGroup("g");
    EXPECT_EQ(c.AddParam(g, "i", kInt, 99), 1);            // fixed width wins
    EXPECT_EQ(c.AddParam(g, "averyveryverylongname", kVar, 7), 2);
    EXPECT_EQ(c.AddParam(g, "a", kArray, 10), 3);
    EXPECT_EQ(c.AddParam(5, "x", kInt, 0), -1);             // no such group
    EXPECT_EQ(c.AddParam(g, "s", 2, 10), -1);               // string: not a container type
    EXPECT_EQ(c.AddParam(g, "a2", kArray, -1), -1);
    const auto& p = c.Groups[g].Params;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[1].Id, 2);
    // Index 0 is the built-in counter, so the first added parameter is p[1]; its size is 4, not
    // the 99 asked for.
    EXPECT_EQ(p[1].Size, 4);
    EXPECT_EQ(p[2].Id, 3);
    // A varstring keeps the size it was given, although the length of its text is stored in each
    // record.
    EXPECT_EQ(p[2].Size, 7);
    EXPECT_EQ(p[2].NameText(), "averyveryverylo");  // cut to 15
    EXPECT_EQ(p[3].Size, 10);
    // The 16 name bytes: length byte, characters, zeros.
    std::array<char, 16> expect{};
    expect[0] = 1;
    expect[1] = 'a';
    EXPECT_EQ(p[3].Name, expect);
    EXPECT_EQ(c.ParamIndex(g, "averyveryverylo"), 2);
    // AddParam cuts the name but ParamIndex does not cut what it looks for, so a caller with a
    // long name has to search for its first 15 characters.
    EXPECT_EQ(c.ParamIndex(g, "averyveryverylongname"), -1);
    EXPECT_EQ(c.ParamIndex(g, "A"), -1);
    EXPECT_EQ(c.ParamIndex(7, "a"), -1);
}

TEST(RecordContainer, RecordsAreNumberedAndNumbersAreNotReused) {
    TGFDataS c;
    int g = c.AddGroup("g");
    c.AddParam(g, "v", kInt, 0);
    ASSERT_TRUE(c.SetInteger(g, 1, -1, 100));
    ASSERT_TRUE(c.SetInteger(g, 1, -1, 200));
    EXPECT_EQ(c.GetInteger(g, 0, 0), 1);
    EXPECT_EQ(c.GetInteger(g, 0, 1), 2);
    // The second argument is the counter value held in parameter 0, not a record index: 1 is the
    // record at index 0.
    c.DeleteRecord("g", 1);
    ASSERT_EQ(c.RecordCount(g), 1);
    EXPECT_EQ(c.GetInteger(g, 1, 0), 200);  // the second record moved down
    ASSERT_TRUE(c.SetInteger(g, 1, -1, 300));
    // Number 2 is still in use and 1 has been given out before, so the new record gets 3.
    EXPECT_EQ(c.GetInteger(g, 0, 1), 3);
    // A key or group that matches nothing changes nothing.
    c.DeleteRecord("g", 7);
    c.DeleteRecord("none", 2);
    EXPECT_EQ(c.RecordCount(g), 2);
    // An unknown group gives -1, which keeps it apart from a group without records, which gives 0.
    EXPECT_EQ(c.RecordCount(9), -1);
}

TEST(RecordContainer, CurrentRecordFollowsParamOffset) {
    TGFDataS c;
    int g = c.AddGroup("main");
    c.AddParam(g, "command", kVar, 0);
    // A new group has CurrentRecord -1, so -2 has nothing to refer to. The call fails and, unlike
    // -1, does not append.
    EXPECT_FALSE(c.SetString(g, 1, -2, "x"));  // no current record yet
    EXPECT_EQ(c.RecordCount(g), 0);
    ASSERT_TRUE(c.SetString(g, 1, -1, "first"));
    EXPECT_EQ(c.Groups[g].CurrentRecord, 0);
    EXPECT_EQ(c.GetString(g, 1, -2), "first");

    // Parameter 0 is always at offset 0 and does not make a record current.
    c.SetString(g, 1, -1, "second");
    // The record index is passed by reference, because ParamOffset replaces -2 with the index it
    // stands for; hence the variable set anew before each call.
    int rec = 0;
    EXPECT_EQ(c.ParamOffset(g, 0, rec), 0);
    // Record 1 became current when it was appended and stays so, although the line above asked
    // about record 0.
    EXPECT_EQ(c.Groups[g].CurrentRecord, 1);
    rec = 0;
    EXPECT_EQ(c.ParamOffset(g, 1, rec), 4);
    EXPECT_EQ(c.Groups[g].CurrentRecord, 0);
    rec = -2;
    // The current record is 0 since the last call. Parameter 1 starts at 4, right behind the
    // four-byte counter.
    EXPECT_EQ(c.ParamOffset(g, 1, rec), 4);
    EXPECT_EQ(rec, 0);
}

TEST(RecordContainer, WrongTypeFailsButTheAppendedRecordStays) {
    TGFDataS c;
    int g = c.AddGroup("main");
    c.AddParam(g, "command", kVar, 0);
    // The append comes before the type check, so the refused call still leaves a record behind.
    EXPECT_FALSE(c.SetInteger(g, 1, -1, 5));
    ASSERT_EQ(c.RecordCount(g), 1);
    // The counter 1 in four bytes, then a zero length byte for the empty text.
    EXPECT_EQ(c.Groups[g].Records[0], std::string("\x01\x00\x00\x00\x00", 5));
    EXPECT_EQ(c.GetString(g, 1, 0), "");
    // The number is used up even though the value was refused.
    EXPECT_EQ(c.Groups[g].NextNumber, 2);
}

TEST(RecordContainer, EachAccessorTakesOnlyItsType) {
    TGFDataS c;
    int g = c.AddGroup("g");
    const uint8_t types[] = {kInt, kByte, kBool, kInt64, kDateTime, kDateTimes, kArray, kVar, kWord};
    // The 4 sets the length of the byte array, whose value is checked as four bytes below.
    for (uint8_t t : types) c.AddParam(g, "p" + std::to_string(t), t, 4);
    c.SetInteger(g, 0, -1, 0);  // one zero-filled record
    // Each setter is tried on each parameter and only then are the getters read, so a refused
    // setter that still wrote something would spoil the value stored by the right one. The word
    // type matches none of these accessors and must be refused by them all.
    for (int p = 1; p <= 9; ++p) {
        uint8_t t = c.Groups[g].Params[p].ParamType;
        SCOPED_TRACE("type " + std::to_string(t));
        EXPECT_EQ(c.SetInteger(g, p, 0, -7), t == kInt);
        EXPECT_EQ(c.SetByte(g, p, 0, 7), t == kByte);
        EXPECT_EQ(c.SetBoolean(g, p, 0, true), t == kBool);
        EXPECT_EQ(c.SetInt64(g, p, 0, -9), t == kInt64);
        // The one setter that takes two types: a full date and the short form in seconds.
        EXPECT_EQ(c.SetDateTime(g, p, 0, 36526.5), t == kDateTime || t == kDateTimes);
        EXPECT_EQ(c.SetArrayByte(g, p, 0, "zz"), t == kArray);
        EXPECT_EQ(c.SetString(g, p, 0, "txt"), t == kVar);
        // A refused read must leave the caller's string as it was.
        std::string bytes = "untouched";
        EXPECT_EQ(c.GetArrayByte(g, p, 0, bytes), t == kArray);
        // Two bytes were given for a size of four, and the remaining two keep the zeros of the new
        // record.
        EXPECT_EQ(bytes, t == kArray ? std::string("zz\0\0", 4) : "untouched");
        EXPECT_EQ(c.GetInteger(g, p, 0), t == kInt ? -7 : 0);
        EXPECT_EQ(c.GetByte(g, p, 0), t == kByte ? 7 : 0);
        EXPECT_EQ(c.GetBoolean(g, p, 0), t == kBool);
        EXPECT_EQ(c.GetInt64(g, p, 0), t == kInt64 ? -9 : 0);
        EXPECT_EQ(c.GetString(g, p, 0), t == kVar ? "txt" : "");
    }
    EXPECT_EQ(c.RecordCount(g), 1);
}

TEST(RecordContainer, BadIndexesGiveDefaults) {
    TGFDataS c = CommandContainer();
    // Each case breaks one index: a group below or above the range, a parameter below or above it,
    // a record past the only one, and -3, just beyond the special values. The last case shows that
    // parameter 0 needs a valid record too, though its offset is fixed. Record -1 is missing here
    // because it would append.
    struct Case { int group, param, rec; } cases[] = {
        {-1, 1, 0}, {1, 1, 0}, {0, -1, 0}, {0, 2, 0}, {0, 1, 1}, {0, 1, -3}, {0, 0, 5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.group) + "/" + std::to_string(k.param) + "/" + std::to_string(k.rec));
        int rec = k.rec;
        EXPECT_EQ(c.ParamOffset(k.group, k.param, rec), -1);
        EXPECT_EQ(c.GetString(k.group, k.param, k.rec), "");
        EXPECT_FALSE(c.SetString(k.group, k.param, k.rec, "x"));
        EXPECT_EQ(c.GetInteger(k.group, k.param, k.rec), 0);
    }
    // A bad group or parameter never appends.
    EXPECT_FALSE(c.SetString(0, 5, -1, "x"));
    EXPECT_FALSE(c.SetString(3, 1, -1, "x"));
    // Group and parameter are checked before the append, so the record from CommandContainer is
    // still the only one.
    EXPECT_EQ(c.RecordCount(0), 1);
}

TEST(RecordContainer, AddParamWidensExistingRecords) {
    TGFDataS c;
    int g = c.AddGroup("g");
    c.AddParam(g, "s", kVar, 0);
    c.SetString(g, 1, -1, "abc");
    c.SetString(g, 1, -1, "");
    c.AddParam(g, "t", kVar, 0);
    c.AddParam(g, "dn_abs", kInt, 0);  // an added "dn_abs" is widened with 0
    c.AddParam(g, "a", kArray, 3);
    // Counter 1, length 3 and "abc", then the widening: a zero length byte for "t", four zeros for
    // the second counter and three for the array, 4 + 4 + 1 + 4 + 3 = 16 bytes. The literal is
    // split after \x03 because "abc" would otherwise be read as more hex digits.
    EXPECT_EQ(c.Groups[g].Records[0], std::string("\x01\0\0\0\x03" "abc" "\0" "\0\0\0\0" "\0\0\0", 16));
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(c.GetString(g, 2, r), "");
        EXPECT_EQ(c.GetInteger(g, 3, r), 0);
    }
    EXPECT_EQ(c.GetString(g, 1, 0), "abc");
    // A record appended now gives every integer named "dn_abs" the counter.
    c.SetString(g, 2, -1, "x");
    // Each counter takes a number of its own: with two records present NextNumber is 3, so
    // parameter 0 gets 3, parameter 3 gets 4 and 5 is next.
    EXPECT_EQ(c.GetInteger(g, 0, 2), 3);
    EXPECT_EQ(c.GetInteger(g, 3, 2), 4);
    EXPECT_EQ(c.Groups[g].NextNumber, 5);
}

TEST(RecordContainer, SetStringCutsAndResizesTheRecord) {
    TGFDataS c;
    int g = c.AddGroup("g");
    c.AddParam(g, "s", kVar, 0);
    c.AddParam(g, "n", kInt, 0);
    c.SetString(g, 1, -1, "abcd");
    c.SetInteger(g, 2, 0, 77);
    size_t before = c.Groups[g].Records[0].size();
    std::string longText(300, 'x');
    // Position 254 is the last character that fits under a one-byte length, so a cut one character
    // too early would lose the 'y'.
    longText[254] = 'y';
    ASSERT_TRUE(c.SetString(g, 1, 0, longText));
    EXPECT_EQ(c.GetString(g, 1, 0), longText.substr(0, 255));
    // The text grows from 4 to 255 characters, and the record by the same 251 bytes.
    EXPECT_EQ(c.Groups[g].Records[0].size(), before + 255 - 4);
    // The integer lies behind the text and has to move with it each time the length changes.
    EXPECT_EQ(c.GetInteger(g, 2, 0), 77);
    ASSERT_TRUE(c.SetString(g, 1, 0, "wxyz"));  // shrinks back
    EXPECT_EQ(c.Groups[g].Records[0].size(), before);
    ASSERT_TRUE(c.SetString(g, 1, 0, "1234"));  // same length: in place
    EXPECT_EQ(c.GetString(g, 1, 0), "1234");
    EXPECT_EQ(c.GetInteger(g, 2, 0), 77);
}

TEST(RecordContainer, TwoVarstringsInARow) {
    TGFDataS c;
    int g = c.AddGroup("g");
    c.AddParam(g, "a", kVar, 0);
    c.AddParam(g, "b", kVar, 0);
    c.SetString(g, 1, -1, "one");
    c.SetString(g, 2, 0, "second value");
    // The first text goes from empty to long to short, so the second one is shifted both ways and
    // must come through whole.
    for (const char* a : {"", "a much longer first value", "x"}) {
        ASSERT_TRUE(c.SetString(g, 1, 0, a));
        EXPECT_EQ(c.GetString(g, 1, 0), a);
        EXPECT_EQ(c.GetString(g, 2, 0), "second value");
        int rec = 0;
        // Offsets depend on the record's contents: counter, length byte and first text. For "x"
        // that is 4 + 1 + 1 = 6.
        EXPECT_EQ(c.ParamOffset(g, 2, rec), 4 + 1 + static_cast<int>(strlen(a)));
    }
}

TEST(RecordContainer, ArrayByteKeepsItsSize) {
    TGFDataS c;
    int g = c.AddGroup("g");
    c.AddParam(g, "a", kArray, 10);
    c.AddParam(g, "n", kInt, 0);
    std::string bytes;
    ASSERT_TRUE(c.SetArrayByte(g, 1, -1, "abc"));
    ASSERT_TRUE(c.GetArrayByte(g, 1, 0, bytes));
    EXPECT_EQ(bytes, std::string("abc\0\0\0\0\0\0\0", 10));
    ASSERT_TRUE(c.SetArrayByte(g, 1, 0, "0123456789ABCDEF"));  // only Size bytes
    ASSERT_TRUE(c.SetArrayByte(g, 1, 0, "xy"));                // the rest stays
    ASSERT_TRUE(c.GetArrayByte(g, 1, 0, bytes));
    // The long value was cut to "0123456789", then "xy" replaced its first two bytes.
    EXPECT_EQ(bytes, "xy23456789");
    // The six surplus bytes of the long value did not run into the integer behind the array.
    EXPECT_EQ(c.GetInteger(g, 2, 0), 0);
    // An empty value is refused, so a byte array cannot be cleared this way.
    EXPECT_FALSE(c.SetArrayByte(g, 1, 0, ""));
}

TEST(RecordContainer, DateTimeValues) {
    TGFDataS c;
    int g = c.AddGroup("g");
    c.AddParam(g, "dt", kDateTime, 0);
    c.AddParam(g, "ds", kDateTimes, 0);
    double t = platform::EncodeDate(2023, 6, 15) + platform::EncodeTime(13, 45, 30, 250);
    ASSERT_TRUE(c.SetDateTime(g, 1, -1, t));
    double stored;
    // The date is stored as a plain double right behind the four-byte counter.
    std::memcpy(&stored, c.Groups[g].Records[0].data() + 4, 8);
    EXPECT_EQ(stored, t);

    // The short form counts whole seconds from the start of 2000, with negative numbers for
    // earlier dates. One day and one hour make 86400 + 3600 = 90000. For 2080 the count 2524608000
    // is beyond a signed 32-bit integer and is stored as 2524608000 - 4294967296 = -1770359296.
    struct Case { double value; int32_t seconds; } cases[] = {
        {platform::EncodeDate(2000, 1, 1), 0},
        {platform::EncodeDate(2000, 1, 1) + platform::EncodeTime(0, 0, 1, 999), 1},  // fraction dropped
        {platform::EncodeDate(2000, 1, 2) + platform::EncodeTime(1, 0, 0, 0), 90000},
        {platform::EncodeDate(1999, 12, 31), -86400},
        {platform::EncodeDate(1999, 12, 31) + 0.5, -43200},
        {platform::EncodeDate(2023, 6, 15) + platform::EncodeTime(13, 45, 30, 250), 740151930},
        {platform::EncodeDate(2080, 1, 1), static_cast<int32_t>(2524608000u)},  // wraps in 32 bits
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(c.SetDateTime(g, 2, 0, k.value));
        int32_t s;
        // Offset 12 is the counter (4) plus the full date (8).
        std::memcpy(&s, c.Groups[g].Records[0].data() + 12, 4);
        EXPECT_EQ(s, k.seconds) << k.value;
    }
}

TEST(RecordContainer, RoundTripReproducesEverything) {
    TGFDataS c = RichContainer();
    // Bytes behind a loaded parameter name are carried unchanged.
    c.Groups[1].Params[1].Name[10] = 'Q';
    // Two records would suggest 3 as the next number, so 41 shows that the saved value is taken
    // over and not worked out from the records.
    c.Groups[0].NextNumber = 41;
    std::string bytes = c.SaveToBytes();

    TGFDataS d;
    ASSERT_TRUE(LoadExact(d, bytes));
    EXPECT_EQ(d.Reserved1, 11);
    EXPECT_EQ(d.Reserved2, -22);
    EXPECT_EQ(d.Reserved3, 0x33333333);
    EXPECT_EQ(d.Stamp, c.Stamp);
    ASSERT_EQ(d.GroupCount(), 2);
    for (int g = 0; g < 2; ++g) {
        const auto& a = c.Groups[g];
        const auto& b = d.Groups[g];
        EXPECT_EQ(a.Id, b.Id);
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.NextNumber, b.NextNumber);
        ASSERT_EQ(a.ParamCount(), b.ParamCount());
        for (int p = 0; p < a.ParamCount(); ++p) {
            EXPECT_EQ(a.Params[p].Id, b.Params[p].Id);
            EXPECT_EQ(a.Params[p].Name, b.Params[p].Name);
            EXPECT_EQ(a.Params[p].ParamType, b.Params[p].ParamType);
            EXPECT_EQ(a.Params[p].Size, b.Params[p].Size);
            EXPECT_EQ(a.Params[p].Reserved, b.Params[p].Reserved);
        }
        EXPECT_EQ(a.Records, b.Records);
        EXPECT_EQ(b.CurrentRecord, 0);  // not serialised; added groups start at 0
    }
    EXPECT_EQ(d.GetString(0, 3, 0), "10.0.0.7");
    EXPECT_EQ(d.GetInt64(0, 2, 0), 0x123456789ABCLL);
    EXPECT_EQ(d.GetString(0, 1, 1), "second");
    // The first 16 bytes are two reserved fields and the stamp; the stamp differs with the time of
    // the save.
    EXPECT_EQ(d.SaveToBytes().substr(16), bytes.substr(16));

    // Groups that existed keep their CurrentRecord across a load; groups
    // beyond the loaded count are dropped.
    TGFDataS e;
    e.AddGroup("x");
    // No loaded record has index 5, which shows that the load does not adjust the value either.
    e.Groups[0].CurrentRecord = 5;
    e.AddGroup("y");
    e.AddGroup("z");
    ASSERT_TRUE(LoadExact(e, bytes));
    ASSERT_EQ(e.GroupCount(), 2);
    EXPECT_EQ(e.Groups[0].CurrentRecord, 5);
    EXPECT_EQ(e.Groups[0].Name, "main");
}

TEST(RecordContainer, LongGroupNameIsSerialisedCut) {
    TGFDataS c;
    std::string name(300, 'g');
    c.AddGroup(name);
    std::string bytes = c.SaveToBytes();
    // The length byte of the name is behind the header (24), the group id (4) and NextNumber (4).
    // One byte can hold at most 255, so the name is cut on saving.
    EXPECT_EQ(static_cast<uint8_t>(bytes[32]), 255);
    TGFDataS d;
    ASSERT_TRUE(LoadExact(d, bytes));
    EXPECT_EQ(d.Groups[0].Name, name.substr(0, 255));
}

TEST(RecordContainer, NestedContainerAsArrayByte) {
    TGFDataS inner = RichContainer();
    std::string blob = inner.SaveToBytes();
    TGFDataS outer = CommandContainer();
    int d = outer.AddGroup("data");
    // The parameter has to be exactly as long as the inner container: a longer value would be cut
    // and a shorter one would leave zeros at the end.
    outer.AddParam(d, "pred", kArray, static_cast<int32_t>(blob.size()));
    ASSERT_TRUE(outer.SetArrayByte(d, 1, -1, blob));
    TGFDataS wire;
    ASSERT_TRUE(LoadExact(wire, outer.SaveToBytes()));
    std::string got;
    ASSERT_TRUE(wire.GetArrayByte(wire.GroupIndex("data"), 1, 0, got));
    TGFDataS back;
    // What comes out of the array is loaded like any other container, so nesting needs no support
    // of its own in the format.
    ASSERT_TRUE(LoadExact(back, got));
    EXPECT_EQ(back.GetString(0, 1, 0), "Mvd_PodTr");
}

TEST(RecordContainer, ClearKeepsGroupsAndStaysSerialisable) {
    TGFDataS c = RichContainer();
    c.Clear();
    EXPECT_EQ(c.GroupCount(), 2);
    // Clear takes away the built-in counter parameter too, so the groups left behind have no
    // parameters at all.
    EXPECT_EQ(c.Groups[0].ParamCount(), 0);
    EXPECT_EQ(c.RecordCount(0), 0);
    TGFDataS d;
    ASSERT_TRUE(LoadExact(d, c.SaveToBytes()));
    EXPECT_EQ(d.GroupCount(), 2);
    EXPECT_EQ(d.Groups[1].ParamCount(), 0);
}

// --- refusal of malformed bytes ---------------------------------------------

TEST(RecordContainer, EveryTruncationIsRefusedAndLeavesTheContainerAlone) {
    std::string bytes = RichContainer().SaveToBytes();
    TGFDataS c = CommandContainer();
    std::string before = Unstamped(c.SaveToBytes());
    // Cuts at each length from 0 to one byte short of the end, and so inside each field of the
    // header, the groups, the parameters and the records.
    for (size_t n = 0; n < bytes.size(); ++n) {
        ASSERT_FALSE(LoadExact(c, std::string_view(bytes).substr(0, n))) << n;
        // A load that fails half way must not leave some of the new groups behind, so the old
        // contents are compared after each attempt.
        ASSERT_EQ(Unstamped(c.SaveToBytes()), before) << n;
    }
    EXPECT_TRUE(LoadExact(c, bytes));
}

TEST(RecordContainer, OversizedAndInvalidFieldsAreRefused) {
    const std::string good = CommandContainer().SaveToBytes();
    // Offsets into the command example (see the golden test).
    constexpr size_t kGroupCount = 20, kNameLen = 32, kParamCount = 37, kParam1 = 41,
                     kParam2 = 70, kRecords = 99, kRecLen = 103;
    auto patch32 = [&](size_t at, uint32_t v) {
        std::string b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    auto patch8 = [&](size_t at, uint8_t v) {
        std::string b = good;
        b[at] = static_cast<char>(v);
        return b;
    };
    // Each entry damages one field of a valid container. The limits are tested closely where
    // possible: the record has 14 bytes left and claims 15, and the name may have 15 characters
    // and claims 16.
    struct Case { const char* what; std::string bytes; } cases[] = {
        {"group count huge", patch32(kGroupCount, 0x7FFFFFFF)},
        {"group count negative", patch32(kGroupCount, 0xFFFFFFFF)},
        {"group count two", patch32(kGroupCount, 2)},
        {"group name past the end", patch8(kNameLen, 200)},
        {"param count huge", patch32(kParamCount, 0x10000000)},
        {"param count negative", patch32(kParamCount, 0x80000000)},
        {"param count three", patch32(kParamCount, 3)},
        {"param name length 16", patch8(kParam1 + 4, 16)},
        {"negative arraybyte size", [&] {
             std::string b = patch8(kParam2 + 20, kArray);
             uint32_t v = 0xFFFFFFF0;
             std::memcpy(b.data() + kParam2 + 21, &v, 4);
             return b;
         }()},
        {"integer of size 2", patch32(kParam1 + 21, 2)},
        // The next id would be Id + 1: the highest id leaves none.
        {"group id at the top", patch32(kGroupCount + 4, 0x7FFFFFFF)},
        {"param id at the top", patch32(kParam2, 0x7FFFFFFF)},
        // Every appended record would be zero-filled to a gigabyte.
        {"arraybyte size a gigabyte", [&] {
             std::string b = patch8(kParam2 + 20, kArray);
             uint32_t v = 0x40000000;
             std::memcpy(b.data() + kParam2 + 21, &v, 4);
             return b;
         }()},
        {"arraybyte size just above the bound", [&] {
             std::string b = patch8(kParam2 + 20, kArray);
             uint32_t v = gfdata::kMaxArrayByteSize + 1;
             std::memcpy(b.data() + kParam2 + 21, &v, 4);
             return b;
         }()},
        {"record count huge", patch32(kRecords, 0x40000000)},
        {"record count negative", patch32(kRecords, 0xFFFFFFFE)},
        {"record length past the end", patch32(kRecLen, 15)},
        {"record length huge", patch32(kRecLen, 0x7FFFFFFF)},
        {"record length negative", patch32(kRecLen, 0x80000000)},
    };
    // Both checks guard the offsets above: if the layout moved, the patches would hit other fields
    // and the cases would be refused for the wrong reason.
    ASSERT_EQ(good.size(), 121u);
    ASSERT_EQ(good.substr(kParam2 + 5, 7), "command");
    for (const auto& k : cases) {
        TGFDataS c;
        EXPECT_FALSE(LoadExact(c, k.bytes)) << k.what;
        // A refused load must leave a new container without groups.
        EXPECT_EQ(c.GroupCount(), 0) << k.what;
    }
    // Bytes after the last group are ignored, as are unknown type codes
    // with a size.
    TGFDataS c;
    EXPECT_TRUE(LoadExact(c, good + "trailing"));
    EXPECT_EQ(c.GetString(0, 1, 0), "CommandOk");
    // AddParam turns down type 2, but the loader accepts it, so an entry with a foreign type does
    // not make the whole container unreadable.
    EXPECT_TRUE(LoadExact(c, patch8(kParam2 + 20, 2)));
}

// Ids one below the top still load, and the next group or parameter takes
// the top id; after that none is left.
TEST(RecordContainer, IdsUpToTheTopAreGivenOnce) {
    TGFDataS c;
    int g = c.AddGroup("g");
    // kMaxId is one below 0x7FFFFFFF, the highest value of a signed 32-bit id. A loaded id must
    // leave room for the one after it.
    c.Groups[g].Id = gfdata::kMaxId;
    c.Groups[g].Params[0].Id = gfdata::kMaxId;
    TGFDataS loaded;
    ASSERT_TRUE(loaded.LoadFromBytes(c.SaveToBytes()));
    EXPECT_EQ(loaded.AddGroup("h"), 1);
    EXPECT_EQ(loaded.Groups[1].Id, 0x7FFFFFFF);
    // The last group now has the top id, and adding 1 to it would overflow, so the group is
    // refused with -1.
    EXPECT_EQ(loaded.AddGroup("i"), -1);
    EXPECT_EQ(loaded.AddParam(0, "p", kInt, 4), 1);
    EXPECT_EQ(loaded.Groups[0].Params[1].Id, 0x7FFFFFFF);
    EXPECT_EQ(loaded.AddParam(0, "q", kInt, 4), -1);
    EXPECT_EQ(loaded.Groups[0].ParamCount(), 2);
    // AddParam keeps to the same upper bound for byte arrays as the loader, and the bound itself
    // is still allowed.
    EXPECT_EQ(loaded.AddParam(1, "big", kArray, gfdata::kMaxArrayByteSize + 1), -1);
    EXPECT_EQ(loaded.AddParam(1, "max", kArray, gfdata::kMaxArrayByteSize), 1);
}

TEST(RecordContainer, ShortRecordsFailAsBadIndexes) {
    // One group, parameters dn_abs, varstring, integer, arraybyte(4), with
    // records of every length up to the full one and beyond.
    platform::ByteWriter w;
    w.i32(0).i32(0).f64(0).i32(0).i32(1);
    w.i32(1).i32(1).u8(1).bytes("g").i32(4);
    w.bytes(ParamEntry(1, "dn_abs", kInt, 4));
    w.bytes(ParamEntry(2, "s", kVar, 0));
    w.bytes(ParamEntry(3, "n", kInt, 4));
    w.bytes(ParamEntry(4, "a", kArray, 4));
    const std::string full = std::string("\x07\0\0\0\x02hi\x2a\0\0\0WXYZ", 15);
    // Sixteen records with lengths 0 to 15 and the two damaged ones that follow: 15 + 3 = 18.
    w.i32(static_cast<int32_t>(full.size() + 3));
    for (size_t n = 0; n <= full.size(); ++n) w.i32(static_cast<int32_t>(n)).bytes(full.substr(0, n));
    // A varstring length byte pointing past the record's end.
    std::string bad = full;
    // Offset 4 is the length byte, which now claims 100 characters where only 10 bytes are left.
    bad[4] = 100;
    w.i32(static_cast<int32_t>(bad.size())).bytes(bad);
    // Record 17: counter 1, then a length byte of 255 with no text behind it.
    w.i32(5).bytes("\x01\0\0\0\xff", 5);
    TGFDataS c;
    ASSERT_TRUE(LoadExact(c, w.take()));
    ASSERT_EQ(c.RecordCount(0), 18);
    for (int r = 0; r < 18; ++r) {
        SCOPED_TRACE(r);
        const size_t n = c.Groups[0].Records[r].size();
        const bool valid = r <= 15;
        // The counter needs only the first four bytes, so it can be read even from the two records
        // with a bad length byte.
        EXPECT_EQ(c.GetInteger(0, 0, r), r == 17 ? 1 : (n >= 4 ? 7 : 0));
        // The fields end at 4, 7, 11 and 15 bytes, so each can be read only from records at least
        // that long. A bad text length also hides everything behind the text, since the later
        // offsets depend on it.
        EXPECT_EQ(c.GetString(0, 1, r), valid && n >= 7 ? "hi" : "");
        EXPECT_EQ(c.GetInteger(0, 2, r), valid && n >= 11 ? 42 : 0);
        std::string a;
        EXPECT_EQ(c.GetArrayByte(0, 3, r, a), valid && n >= 15);
        // Writing fails under the same conditions as reading. "hey" makes the record one byte
        // longer, so the array write below has to find its new offset.
        EXPECT_EQ(c.SetString(0, 1, r, "hey"), valid && n >= 7);
        EXPECT_EQ(c.SetArrayByte(0, 3, r, "Q"), valid && n >= 15);
    }
    c.DeleteRecord("g", 7);  // the first record long enough to hold a key
    // Many records carry the counter 7, but only the first match is removed.
    EXPECT_EQ(c.RecordCount(0), 17);
    // The records at index 0 to 3 are too short to hold a counter; they are passed over and stay
    // in place.
    EXPECT_EQ(c.Groups[0].Records[3].size(), 3u);
}

// Mangled container bytes never make the loader or the accessors step
// outside their buffers (run under the address sanitizer in CI), and what
// the loader accepts is a container that saves and reloads to the same
// bytes.
TEST(RecordContainer, MangledBytesAreHandledSafely) {
    std::vector<std::string> seeds = {CommandContainer().SaveToBytes(), RichContainer().SaveToBytes(),
                                      TGFDataS().SaveToBytes()};
    // A fixed seed makes each run use the same inputs, so a failure can be repeated.
    std::mt19937 rng(20240611);
    // Values at the edges of counts and lengths: around the 15-character name limit, around the
    // highest length byte 255, and 32-bit values that turn negative when read as signed.
    const uint32_t edge[] = {0, 1, 2, 3, 4, 15, 16, 17, 28, 29, 255, 256, 0x7FFFFFFF, 0x80000000,
                             0xFFFFFFFF, 0xFFFFFFFE, 0x10000};
    int accepted = 0;
    for (int iter = 0; iter < 4000; ++iter) {
        std::string b = seeds[iter % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 4);
        // A cut or an erase can leave nothing, and the remainder by b.size() below would then
        // divide by zero.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            size_t at = rng() % b.size();
            switch (rng() % 6) {
                case 0: b[at] = static_cast<char>(rng()); break;
                case 1: b[at] ^= static_cast<char>(1u << (rng() % 8)); break;
                case 2: b.resize(at); break;
                case 3: b.insert(at, 1 + rng() % 8, static_cast<char>(rng())); break;
                // erase stops at the end of the string by itself, so the count needs no check.
                case 4: b.erase(at, 1 + rng() % 8); break;
                case 5:
                    if (at + 4 <= b.size()) {
                        uint32_t v = edge[rng() % std::size(edge)];
                        std::memcpy(b.data() + at, &v, 4);
                    }
                    break;
            }
        }
        TGFDataS c;
        // The damage may or may not matter to the loader; what counts is that a refusal leaves no
        // groups.
        if (!LoadExact(c, b)) {
            EXPECT_EQ(c.GroupCount(), 0);
            continue;
        }
        ++accepted;
        for (int g = 0; g < c.GroupCount(); ++g) {
            int params = c.Groups[g].ParamCount();
            int recs = c.RecordCount(g);
            for (int r = 0; r < recs; ++r) {
                // Runs from one below the first parameter to one past the last, so that each
                // record also meets both invalid indexes.
                for (int p = -1; p <= params; ++p) {
                    // A copy, because ParamOffset may write to its argument and r controls the
                    // loop.
                    int rec = r;
                    c.ParamOffset(g, p, rec);
                    c.GetInteger(g, p, r);
                    c.GetInt64(g, p, r);
                    c.GetByte(g, p, r);
                    c.GetBoolean(g, p, r);
                    c.GetString(g, p, r);
                    std::string a;
                    c.GetArrayByte(g, p, r, a);
                    c.SetString(g, p, r, "mangled");
                    // -2 reaches the current record, which the calls before it may have changed;
                    // the result does not matter, only that no access leaves the buffers.
                    c.SetInteger(g, p, -2, 1);
                }
            }
            // Comes after the loops, because a removed record would make the count in recs too
            // high.
            c.DeleteRecord(c.Groups[g].Name, 1);
        }
        std::string saved = c.SaveToBytes();
        TGFDataS again;
        ASSERT_TRUE(LoadExact(again, saved));
        // Saving after all these writes must give bytes that the loader accepts and that a second
        // save repeats, apart from the header's first 16 bytes.
        ASSERT_EQ(again.SaveToBytes().substr(16), saved.substr(16));
    }
    // The mangling must leave enough inputs intact to exercise the accessors.
    EXPECT_GT(accepted, 100);
}

// --- files ------------------------------------------------------------------

namespace {
// A folder for one test. The process id and the test name keep parallel runs apart, leftovers are
// removed before use, and the destructor deletes the folder even when an assertion ends the test
// early.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("gfdata_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(RecordContainer, FileRoundTripReplacesTheOldFile) {
    TempDir dir;
    TGFDataS c = RichContainer();
    // Path and FileName are simply joined, so Path has to bring its own separator, here a
    // backslash.
    c.Path = dir.path.string() + "\\";
    c.FileName = "card.dat";
    c.SaveToFile();
    std::string onDisk;
    ASSERT_TRUE(platform::ReadWholeFile(c.Path + c.FileName, onDisk));
    std::string expect;
    c.SaveToBytes(expect);
    EXPECT_EQ(onDisk.substr(16), expect.substr(16));

    TGFDataS d;
    d.Path = c.Path;
    d.FileName = c.FileName;
    ASSERT_TRUE(d.LoadFromFile());
    EXPECT_EQ(d.GetString(0, 1, 1), "second");

    // A second save replaces the file whole and leaves no temporary behind.
    d.SetString(0, 1, 1, "changed");
    d.SaveToFile();
    TGFDataS e;
    e.Path = c.Path;
    e.FileName = c.FileName;
    ASSERT_TRUE(e.LoadFromFile());
    EXPECT_EQ(e.GetString(0, 1, 1), "changed");
    // The single entry also shows that the backslash was taken as a separator; as part of a file
    // name it would have put the file beside this folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

TEST(RecordContainer, MissingOrBadFiles) {
    TempDir dir;
    TGFDataS c = CommandContainer();
    c.Path = dir.path.string() + "/";
    c.FileName = "none.dat";
    EXPECT_TRUE(c.LoadFromFile());  // missing: unchanged
    EXPECT_EQ(c.GetString(0, 1, 0), "CommandOk");

    c.FileName = "bad.dat";
    // Five bytes are fewer than the 24 of a header, so the load must fail.
    ASSERT_TRUE(platform::WriteFileAtomic(c.Path + c.FileName, "short"));
    EXPECT_FALSE(c.LoadFromFile());
    EXPECT_EQ(c.GetString(0, 1, 0), "CommandOk");

    c.Path = dir.path.string() + "/no/such/folder/";
    // Loading reports failure by its return value, but saving throws, here because the target
    // folder does not exist and is not created.
    EXPECT_THROW(c.SaveToFile(), std::runtime_error);
}

TEST(RecordContainer, AnEmptyTextWithoutStorageSetsAnEmptyVarstring) {
    // A default string_view has no storage at all; the sanitizer build
    // catches a copy from it.
    TGFDataS d;
    const int32_t g = d.AddGroup("main");
    const int32_t p = d.AddParam(g, "text", FieldTypeCode(FieldType::VarString), 0);
    // Covers the append; the later call covers replacing a text that is not empty, where the
    // record has to shrink.
    ASSERT_TRUE(d.SetString(g, p, -1, std::string_view()));
    EXPECT_EQ(d.GetString(g, p, 0), "");
    ASSERT_TRUE(d.SetString(g, p, 0, "abc"));
    ASSERT_TRUE(d.SetString(g, p, 0, std::string_view()));
    EXPECT_EQ(d.GetString(g, p, 0), "");
}
