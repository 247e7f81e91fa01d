// FieldGFB: one field of a record table.  The field owns the whole column of
// its values for every physical record (in memory, `Columns`), its reference
// list or text heap where its type has one, and the edit buffer (`Edit`)
// that the setters fill between Append/Edit and Post/Cancel of the owning
// table.  The typed accessors read and write the owning table's current
// record (`CurRecord`), with the conversions, clamping and defaults of each
// field type.
//
// Which column member a type uses (index = physical record number - 1):
//   1, 10, 12, 14, 19, 21  IntValues            2   StrValues
//   3   ByteValues                             4   BoolValues (0 or 1)
//   5   WordValues                             6   SingleValues
//   7   DoubleValues                           8, 25 CardValues
//   9   DateValues                             11, 22 ByteArrays (Size bytes)
//   13, 20 Int64Values                         18  CharValues
//   23  StrArrays (Size texts)
//   15 wordspr: record codes in WordValues; reference list: codes in
//      CardValues, texts in StrValues, 65,536 usage counters in IntValues.
//   16 bytespr: record codes in ByteValues; reference list: codes in
//      WordValues, texts in StrValues, 256 usage counters in IntValues.
//   24 varstring: record offsets into the heap in IntValues (-1 = no text);
//      the heap (length-prefixed texts, first byte 0) in ByteValues.
// RefCount/RefCode/RefText and Heap give the reference list and the heap
// without knowing this overlay.
//
// Threads: a field belongs to its table, and a table is used by one thread
// at a time (on the server, the database thread).  Nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tables/field_types.h"

namespace tables {

class TGFBaseS;

// The type words of a description line ("integer", "String", ...).
// Reading is case-insensitive; a word not known gives 0.
uint8_t TypeCodeFromWord(std::string_view word);
// The word that descriptions are written with ("Integer", "VarString", ...),
// empty for a code that is not a field type.
const char* TypeWordWritten(uint8_t code);
// True for the codes 1..16 and 18..25.
bool IsFieldTypeCode(uint8_t code);

// The column store of one field (see the table at the top).
struct Stru_Data {
    std::vector<int32_t> IntValues;
    std::vector<std::string> StrValues;
    std::vector<uint8_t> ByteValues;
    std::vector<uint8_t> BoolValues;
    std::vector<uint16_t> WordValues;
    std::vector<float> SingleValues;
    std::vector<double> DoubleValues;
    std::vector<uint32_t> CardValues;
    std::vector<double> DateValues;
    std::vector<std::string> ByteArrays;
    std::vector<int64_t> Int64Values;
    std::vector<char> CharValues;
    std::vector<std::vector<std::string>> StrArrays;
};

// The edit buffer of one field.  EditType 0: nothing pending; otherwise the
// field's type code, and the buffer of that type holds the pending value.
struct Stru_Temp {
    uint8_t EditType = 0;
    int32_t EditInt = 0;        // 1, 10, 12, 14, 19, 21 (24: heap offset)
    std::string EditStr;        // 2, 24, and the text of a 15/16 value
    uint8_t EditByte = 0;       // 3, and the bytespr code
    bool EditBool = false;      // 4
    uint16_t EditWord = 0;      // 5, and the wordspr code
    float EditSingle = 0;       // 6
    double EditDouble = 0;      // 7
    uint32_t EditCard = 0;      // 8, 25
    double EditDate = 0;        // 9
    double EditDatePart = 0;    // 9: whole days of the value being edited
    double EditTimePart = 0;    // 9: its fraction
    std::string EditBytes;      // 11, 22
    int64_t EditInt64 = 0;      // 13, 20
    char EditChar = 0;          // 18
    std::vector<std::string> EditStrings;  // 23
};

class FieldGFB {
public:
    explicit FieldGFB(TGFBaseS* owner);
    FieldGFB(const FieldGFB&) = delete;
    FieldGFB& operator=(const FieldGFB&) = delete;

    // Filter condition read by the table's record index.  FilterActive is on
    // exactly when FilterText is not empty (set it through SetFilterText).
    // FilterOperation: 0 =, 1 <>, 2 <, 3 >, 4 <=, 5 >=.  FilterMatch (strings,
    // operations 0 and 1): 0 contains, 1 ends with, 2 begins with, 3 equal.
    std::string FilterText;
    uint8_t FilterOperation = 0;
    uint8_t FilterMatch = 0;
    std::string FilterString;
    int32_t FilterInteger = 0;
    uint8_t FilterByte = 0;
    bool FilterActive = false;
    void SetFilterText(std::string text);

    TGFBaseS* OwnerTable = nullptr;
    int32_t Number = 0;        // 1-based position in the table
    std::string Name;          // at most 15 characters, lower case
    uint8_t FieldType = 0;     // a ::FieldType code
    int32_t Size = 0;          // width of one element in bytes (23: texts)
    int32_t ArrayLength = 0;   // 15, 16, 23: bytes of one stored text
    Stru_Data Columns;
    Stru_Temp Edit;
    // Set by Append for every field, by Post for every field it writes and
    // by DeleteRecord for "p_d"; cleared when a record image exports it.
    bool Changed = false;

    // ---- getters: the stored value at the table's CurRecord (some read a
    // pending value while the table is editing; see each type's rules) ----
    int32_t GetInteger();
    int32_t GetOldInteger();   // as GetInteger, never the pending value
    int64_t GetInt64();
    bool GetBoolean();
    // Type 2 with a text that is not a number throws std::invalid_argument.
    float GetFloat();
    double GetDateTime();
    std::string GetString();
    // Types 11, 22: Bytes := Size bytes (pending or stored); otherwise Bytes
    // is only made Size bytes long when it was empty.
    void GetArrayByte(std::string& Bytes);
    bool GetBit(int ByteIndex, int Bit);  // type 11; Bit 1 = lowest
    bool GetChanged();

    // ---- setters: act only while the owning table is editing; they flag
    // the field as pending and convert into the buffer of its type ----
    void SetInteger(int32_t v);
    void SetInt64(int64_t v);
    // Type 6 keeps single precision, type 7 the full double.
    void SetFloat(double x);
    void SetBoolean(bool b);
    void SetCardinal(uint32_t v);   // types 8 and 25
    void SetDateTime(double t);     // types 9 and 25
    void SetString(std::string_view s);
    // Types 11, 22: Size bytes from the start of Bytes (zero-filled when
    // shorter).
    void SetArrayByte(std::string_view Bytes);
    void SetBytes(std::string_view values);                    // 11, 22
    void SetArrayString(const std::vector<std::string>& values);  // 23

    static bool GetByteBit(uint8_t B, int Bit);
    static void SetByteBit(uint8_t& B, int Bit, bool Value);

    // ---- reference list (15, 16) and heap (24) ----
    size_t RefCount() const;
    uint32_t RefCode(size_t k) const;
    const std::string& RefText(size_t k) const;
    // Text of the first entry with that code; empty for 0 or none.
    std::string RefTextOfCode(uint32_t code) const;
    // Code of the entry whose text equals s ignoring case, else of the
    // first whose text begins with s; 0 when none (or s empty).  `found`
    // receives the entry's own text.
    uint32_t RefLookup(std::string_view s, std::string* found) const;
    // Codes taken by an item of the list or held by a record (a wordspr or
    // bytespr field): one flag per code, 65,536 or 256 of them.
    std::vector<bool> ListCodesInUse() const;
    // The lowest code from 1 to `highest` that no item has and no record
    // holds; 0 when there is none.
    uint32_t FreeListCode(uint32_t highest) const;
    const std::vector<uint8_t>& Heap() const { return Columns.ByteValues; }
    // The text at a heap offset; empty for -1 or an offset outside the heap.
    std::string HeapText(int32_t offset) const;

    // The descriptor line value written into a description: name, blank,
    // type word and, where the type takes one, a blank and its argument.
    std::string DescriptionLine() const;

    // Bytes of one element in the column file (23: Size * ArrayLength).
    int64_t ElementBytes() const;

private:
    friend class TGFBaseS;
    int32_t Record() const;          // CurRecord, or 0 when unusable
    bool Pending() const;            // pending value of an open edit
    bool Editing() const;
    void MarkPending() { Edit.EditType = FieldType; }
    // Resizes every column member of the type to n entries (empty values).
    void ResizeColumns(size_t n);
    void ClearColumns();

    // Heap texts to the offset of their first copy, built on first use.
    std::unordered_map<std::string, int32_t> heapIndex_;
    bool heapIndexed_ = false;
    size_t heapIndexedSize_ = 0;
};

}  // namespace tables
