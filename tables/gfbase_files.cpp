// TGFBaseS: the description file and the column files: opening a base,
// adding a field, the descriptive keys, and the field descriptor.

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tables/column_codec.h"
#include "tables/column_files.h"
#include "tables/field_names.h"
#include "tables/gfbase.h"
#include "tables/text_convert.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// Bounds of what a description or an add-field request may declare; a
// base beyond them is refused rather than allocated.
constexpr int64_t kMaxRecords = 16'000'000;
constexpr int32_t kMaxStringChars = 255;     // String N (a length byte)
constexpr int32_t kMaxArrayBytes = 65535;    // Arraybyte, Arrayboolean N
constexpr int32_t kMaxArrayItems = 255;      // Arraystring A
constexpr int32_t kMaxListChars = 255;       // Wordspr, Bytespr, Arraystring B

// The widths a field of that type takes, from a request's descriptor;
// false when the type is unknown or a width is out of bounds.
bool NormaliseWidths(uint8_t type, int32_t size, int32_t arrayLength, int32_t& outSize,
                     int32_t& outArrayLength) {
    // The type is tested first, so an unknown code leaves both outputs untouched. The false
    // returns further down may come after outArrayLength was zeroed, so callers use the outputs
    // only on true.
    if (!IsFieldTypeCode(type)) return false;
    outArrayLength = 0;
    int32_t fixed = tc::FixedSizeOf(type);
    // A fixed-size type ignores the size in the request. A reference list needs arrayLength as
    // well, which gives the width of the texts in its list.
    if (fixed > 0) {
        outSize = fixed;
        if (tc::IsRefList(type)) {
            // Widths in a request already include the length byte: 2 means one character and 256
            // means 255 characters. OpenImpl reaches the same unit by adding 1 to the number in a
            // field line.
            if (arrayLength < 2 || arrayLength > kMaxListChars + 1) return false;
            outArrayLength = arrayLength;
        }
        return true;
    }
    switch (type) {
    case tc::String:
        // The size includes the length byte here too, so a field for 20 characters is requested as
        // 21.
        if (size < 2 || size > kMaxStringChars + 1) return false;
        outSize = size;
        return true;
    case tc::ArrayByte: case tc::ArrayBoolean:
        if (size < 1 || size > kMaxArrayBytes) return false;
        outSize = size;
        return true;
    case tc::ArrayString:
        // size is the number of strings in one element, arrayLength the width of each with its
        // length byte.
        if (size < 1 || size > kMaxArrayItems) return false;
        if (arrayLength < 2 || arrayLength > kMaxListChars + 1) return false;
        outSize = size;
        outArrayLength = arrayLength;
        return true;
    default:
        return false;
    }
}

// Strips blanks and tabs from both ends. The result is a view into the caller's text, so it must
// not outlive that text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A number of a "Fields" line's argument; throws when it is not one.
int32_t ArgumentNumber(std::string_view s, std::string_view line) {
    int32_t v = 0;
    // The throw leaves OpenImpl and is caught in Open, so one unreadable number keeps the whole
    // table closed.
    if (!ParseInt32(Trim(s), v)) throw TableError("'" + std::string(s) + "' is not a number in field line '" + std::string(line) + "'");
    return v;
}

// Both limits are allowed values. As with ArgumentNumber, the throw ends the opening of the table.
void CheckBound(int32_t v, int32_t lo, int32_t hi, std::string_view line) {
    if (v < lo || v > hi) throw TableError("width out of bounds in field line '" + std::string(line) + "'");
}

}  // namespace

// ---------------------------------------------------------------- descriptor

std::string Stru_FieldDesc::ToBytes() const {
    // The order and widths written here must match what FromBytes reads, including the four
    // closing zero bytes that it skips. A change to one needs the same change in the other.
    platform::ByteWriter w;
    w.i32(Number);
    w.shortString(Name, format::kFieldNameMax);
    w.u8(FieldType);
    w.i32(Size);
    w.i32(ArrayLength);
    w.zeros(4);
    return w.take();
}

// Reads into a local descriptor and moves it to out at the very end, so a short or malformed input
// leaves out as it was.
bool Stru_FieldDesc::FromBytes(std::string_view bytes, Stru_FieldDesc& out) {
    platform::ByteReader r(bytes);
    if (!r.need(format::kFieldDescSize)) return false;
    Stru_FieldDesc d;
    d.Number = r.i32();
    d.Name = r.shortString(format::kFieldNameMax);
    d.FieldType = r.u8();
    d.Size = r.i32();
    d.ArrayLength = r.i32();
    r.skip(4);
    if (!r.ok()) return false;
    out = std::move(d);
    return true;
}

// Describes a live field in the form AddField sends back. The name is cut to the limit that
// ToBytes uses for its short string.
Stru_FieldDesc Stru_FieldDesc::Of(const FieldGFB& f) {
    Stru_FieldDesc d;
    d.Number = f.Number;
    d.Name = f.Name.substr(0, format::kFieldNameMax);
    d.FieldType = f.FieldType;
    d.Size = f.Size;
    d.ArrayLength = f.ArrayLength;
    return d;
}

// ---------------------------------------------------------------- Open

bool TGFBaseS::Open() {
    // Lookups go before the field list is rebuilt; AddField keeps the same order.
    DropLookups();
    try {
        if (OpenImpl()) return true;
    } catch (const std::exception& e) {
        // Errors thrown below OpenImpl end here as a log line, so a caller sees every
        // std::exception as a plain false.
        Log(std::string("not opened: ") + e.what());
    }
    // A table that did not open keeps nothing that could be served.
    ClearFields();
    // OpenImpl may stop halfway, with the record count set and some columns loaded, so the count
    // and the fields are cleared together. desc_ can outlive the failure, which is why AddField
    // tests Opened as well as desc_.
    TotalCount = 0;
    count_ = 0;
    VisibleIndex.clear();
    Opened = false;
    return false;
}

// Resets the table, reads the description, then loads one column per field line. Opened is set as
// the last step, so a return or a throw on the way leaves the table closed, and Open clears what
// was loaded.
bool TGFBaseS::OpenImpl() {
    Opened = false;
    Editing = false;
    ClearFields();
    desc_.reset();
    TotalCount = 0;
    count_ = 0;
    VisibleIndex.clear();
    CursorRecord = 0;
    CurRecord = 0;
    recordIndex_ = 0;
    noRemovedBelow_ = 0;
    LinkTable.clear();
    LinkField.clear();
    LinkKind = 0;

    // The name is checked before DescriptionPath is asked for, so a refused name does not reach
    // the disk. CreateBaseDescription applies the same three tests.
    if (NameTable.empty() || NameTable.size() > format::kTableNameMax || !IsPathSafeName(NameTable)) {
        Log("refused table name");
        return false;
    }
    const std::string descPath = DescriptionPath();
    if (!platform::FileExists(descPath)) return false;  // no description: no fields
    desc_ = std::make_unique<platform::IniFile>(descPath);
    platform::IniFile& ini = *desc_;

    int32_t count = ini.ReadInteger(format::kSecMain, format::kKeyCountRecord, 0);
    // The bound is checked before the count is used to size columns and files; LoadField
    // multiplies it by the element width in 64 bits.
    if (count < 0 || count > kMaxRecords) throw TableError("CountRecord out of bounds: " + std::to_string(count));
    TotalCount = count;
    // This is the next number to hand out, not the last one given. LoadField may raise it when the
    // n_abs column already holds higher numbers.
    NAbsCount = ini.ReadInteger(format::kSecMain, format::kKeyNAbsCount, 1);
    BaseType = ini.ReadInteger(format::kSecMain, format::kKeyType, 1);
    IType = ini.ReadInteger(format::kSecMain, format::kKeyIType, 1);
    if (BaseType == 2) {
        BaseName = ini.ReadString(format::kSecMain, format::kKeyName);
        BaseDesc = ini.ReadString(format::kSecMain, format::kKeyDesc);
        // Sections are numbered from 1 and the array from 0, so section N1 fills Faults[0].
        for (int k = 1; k <= format::kFaultCount; ++k) {
            std::string sec = "N" + std::to_string(k);
            stru_neispsh& e = Faults[static_cast<size_t>(k) - 1];
            e.go = ini.ReadBool(sec, "go", false);
            e.nn = platform::LowerCase1251(ini.ReadString(sec, "nn")).substr(0, 4);
            e.ni = platform::LowerCase1251(ini.ReadString(sec, "ni")).substr(0, 4);
            e.namen = ini.ReadString(sec, "namen");
        }
    }

    std::vector<std::string> link = ini.ReadSectionValues(format::kSecLink);
    // A link is taken from a section with exactly one line. With none or several, the link members
    // keep the cleared values set above.
    if (link.size() == 1) {
        std::string line = link[0];
        size_t eq = line.find('=');
        // Without a '=' the search gives npos, and the min turns that into the line's length, so
        // the whole line becomes the table name.
        LinkTable = line.substr(0, std::min(eq, line.size())).substr(0, format::kTableNameMax);
        LinkKind = 0;
        if (size_t t = line.find(format::kLinkManyTag); t != std::string::npos) {
            LinkKind = 0;
            line.erase(t, 4);
        }
        if (size_t t = line.find(format::kLinkOneTag); t != std::string::npos) {
            LinkKind = 1;
            line.erase(t, 4);
        }
        // Searched again because erasing a tag in front of the '=' shifts its position.
        eq = line.find('=');
        LinkField = eq == std::string::npos ? std::string() : line.substr(eq + 1, format::kFieldNameMax);
    }

    std::vector<std::string> lines = ini.ReadSectionValues(format::kSecFields);
    // LoadField creates missing column files, so the folder has to exist before the first field is
    // loaded. A description without fields needs no folder.
    if (!lines.empty() && !platform::ForceDirectories(BaseFolder()))
        throw TableError("cannot create the base folder");
    bool nabsChanged = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A line reads "key=name type arguments". If "9=title String 20" is the seventh line,
        // Number becomes 7, from the position and not from the key; Name is "title", word is
        // "String" and arg is "20".
        const std::string& raw = lines[i];
        size_t eq = raw.find('=');
        std::string_view rest = eq == std::string::npos ? std::string_view(raw) : std::string_view(raw).substr(eq + 1);
        auto f = std::make_unique<FieldGFB>(this);
        f->Number = static_cast<int32_t>(i) + 1;
        // One blank separates name and type. A second blank in a row would leave the type word
        // empty, whereas extra blanks before a number are trimmed later.
        size_t blank = rest.find(' ');
        std::string_view nameText = rest.substr(0, blank);
        f->Name = platform::LowerCase1251(nameText).substr(0, format::kFieldNameMax);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        blank = rest.find(' ');
        std::string_view word = rest.substr(0, blank);
        std::string_view arg = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        // Checked before LoadField asks for the field's file paths.
        if (!IsPathSafeName(f->Name)) throw TableError("refused field name in line '" + raw + "'");

        f->FieldType = TypeCodeFromWord(word);
        // Gives the final size for fixed-size types; the switch replaces it for the types whose
        // size comes from the line.
        f->Size = tc::FixedSizeOf(f->FieldType);
        bool hasArg = !Trim(arg).empty();
        switch (f->FieldType) {
        case tc::String:
            // "String 20" gives Size 21, as the length byte is counted. Without a number Size
            // stays 0. A number of 0 is accepted here, although NormaliseWidths asks for at least
            // one character in a new field.
            f->Size = 0;
            if (hasArg) {
                int32_t n = ArgumentNumber(arg, raw);
                CheckBound(n, 0, kMaxStringChars, raw);
                f->Size = n + 1;
            }
            break;
        case tc::ArrayByte: case tc::ArrayBoolean:
            f->Size = 0;
            if (hasArg) {
                f->Size = ArgumentNumber(arg, raw);
                CheckBound(f->Size, 0, kMaxArrayBytes, raw);
            }
            break;
        // Size stays that of the stored code. The number sets the width of the texts in the
        // reference list: 30 gives ArrayLength 31, length byte included.
        case tc::WordSpr: case tc::ByteSpr:
            if (hasArg) {
                int32_t n = ArgumentNumber(arg, raw);
                CheckBound(n, 0, kMaxListChars, raw);
                f->ArrayLength = n + 1;
            }
            break;
        // "10 20" means ten strings of up to 20 characters, so Size is 10 and ArrayLength 21. The
        // text is trimmed first, so a lone number contains no blank and is rejected.
        case tc::ArrayString: {
            std::string_view a = Trim(arg);
            size_t sp = a.find(' ');
            if (sp == std::string_view::npos) throw TableError("arraystring needs two numbers in '" + raw + "'");
            f->Size = ArgumentNumber(a.substr(0, sp), raw);
            int32_t b = ArgumentNumber(a.substr(sp + 1), raw);
            CheckBound(f->Size, 0, kMaxArrayItems, raw);
            CheckBound(b, 0, kMaxListChars, raw);
            f->ArrayLength = b + 1;
            break;
        }
        default:
            break;
        }
        // The reference is taken before the move and stays valid, because the field lives on the
        // heap and the vector holds just its pointer.
        FieldGFB& ref = *f;
        fields_.push_back(std::move(f));
        if (!LoadField(ref, nabsChanged)) throw TableError("column " + ref.Name + " could not be loaded");
    }
    // Written once, after all columns are loaded. If this write fails, numbers already stored in
    // the n_abs file are not given again: the next opening scans that file and raises the counter
    // above them.
    if (nabsChanged && !ini.WriteInteger(format::kSecMain, format::kKeyNAbsCount, NAbsCount))
        throw TableError("cannot write N_AbsCount");

    RebuildIndex();
    CursorRecord = 1;
    Opened = true;
    return true;
}

// Brings one column file to its length and loads it (and its reference list
// or heap) into memory.
bool TGFBaseS::LoadField(FieldGFB& f, bool& nabsChanged) {
    const size_t total = static_cast<size_t>(TotalCount);
    const int64_t elem = f.ElementBytes();
    // With 4-byte elements and 100 records, need is 400 bytes. It is 0 for a table without
    // records, which takes the branch that merely makes sure the file exists.
    const int64_t need = elem * TotalCount;
    const std::string path = FieldFile(f, format::kColumnExt);
    // The columns get their length before the decoding loop below fills them by index.
    f.ResizeColumns(total);

    if (need > 0) {
        std::string content;
        bool exists = platform::FileExists(path);
        if (exists && !platform::ReadWholeFile(path, content)) {
            Log("cannot read " + path);
            return false;
        }
        // A missing file counts as zero bytes and is then built whole by the extension step below.
        int64_t have = static_cast<int64_t>(content.size());
        if (have > need)
            Log("column file " + f.Name + " is longer than " + std::to_string(TotalCount) +
                " records; the extra bytes are kept");
        // The width is tested along with the name because the numbers are read and written as
        // 4-byte integers.
        const bool isNAbs = f.Name == "n_abs" && elem == 4;
        if (isNAbs) {
            // Numbers are never given twice: the next number lies above every
            // number the file holds (the kept tail included).
            int64_t highest = 0;
            for (int64_t at = 0; at + 4 <= have; at += 4) {
                int32_t v;
                std::memcpy(&v, content.data() + at, 4);
                highest = std::max<int64_t>(highest, v);
            }
            // With a counter of 40 and a highest stored number of 57, the counter becomes 58. The
            // test for the largest 32-bit value comes first because adding 1 to it would not fit.
            if (highest >= NAbsCount) {
                if (highest >= std::numeric_limits<int32_t>::max()) throw TableError("n_abs numbers exhausted");
                Log("N_AbsCount raised above the stored numbers to " + std::to_string(highest + 1));
                NAbsCount = static_cast<int32_t>(highest + 1);
                nabsChanged = true;
            }
        }
        if (have < need) {
            // With 4-byte elements, 10 bytes present and 20 needed, from is 8 and the tail is 12
            // bytes: the two stray bytes are overwritten and three elements are added.
            int64_t from = have - have % elem;  // a partial last element is redone
            std::string tail(static_cast<size_t>(need - from), '\0');
            if (isNAbs) {
                // In the n_abs column a missing element gets a fresh number instead of zero. Three
                // elements with the counter at 58 receive 58, 59 and 60, and the counter ends at
                // 61.
                for (int64_t at = 0; at + 4 <= static_cast<int64_t>(tail.size()); at += 4) {
                    if (NAbsCount == std::numeric_limits<int32_t>::max()) throw TableError("n_abs numbers exhausted");
                    int32_t v = NAbsCount++;
                    std::memcpy(tail.data() + at, &v, 4);
                }
                nabsChanged = true;
            }
            if (!files_->WriteAt(path, from, tail, true)) {
                Log("cannot extend " + path);
                return false;
            }
            // The copy in memory is changed after the file write succeeded, and in the same way:
            // cut at the last whole element, then the tail appended.
            content.resize(static_cast<size_t>(from));
            content += tail;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(content.data());
        // The loop stops at the record count, so extra bytes at the end of a longer file are not
        // decoded.
        for (size_t i = 0; i < total; ++i) DecodeElement(f, i, p + static_cast<int64_t>(i) * elem);
    } else if (!platform::FileExists(path) && !files_->CreateZeroed(path, 0)) {
        // An empty base still needs its column files: posts write only to
        // files that exist.
        Log("cannot create " + path);
        return false;
    }

    // A reference list keeps one code per record in WordValues (WordSpr) or ByteValues (ByteSpr).
    // IntValues counts how many records use each code. The list itself is held in parallel
    // columns: texts in StrValues, codes in CardValues for WordSpr and in WordValues for ByteSpr.
    if (tc::IsRefList(f.FieldType)) {
        const bool word = f.FieldType == tc::WordSpr;
        f.Columns.IntValues.assign(word ? format::kWordSprUsage : format::kByteSprUsage, 0);
        for (size_t i = 0; i < total; ++i) {
            uint32_t code = word ? f.Columns.WordValues[i] : f.Columns.ByteValues[i];
            // A code beyond the counter table is left uncounted instead of writing past its end.
            if (code < f.Columns.IntValues.size()) ++f.Columns.IntValues[code];
        }
        const std::string list = FieldFile(f, format::kListExt);
        std::string content;
        // A missing list file is created empty. The content is then empty too, so the loop below
        // adds no entries.
        if (!platform::FileExists(list)) {
            if (!files_->CreateZeroed(list, 0)) {
                Log("cannot create " + list);
                return false;
            }
        } else if (!platform::ReadWholeFile(list, content)) {
            Log("cannot read " + list);
            return false;
        }
        const size_t codeBytes = word ? format::kWordSprCodeBytes : format::kByteSprCodeBytes;
        const size_t width = static_cast<size_t>(std::max(f.ArrayLength, 0));
        // An entry is the code followed by ArrayLength bytes: a length byte and the text. When
        // ArrayLength is not positive, an entry is the code alone and its text stays empty.
        const size_t entry = codeBytes + width;
        if (content.size() % entry != 0)
            Log("reference list " + f.Name + " ends in a partial entry; it is ignored");
        const uint8_t* p = reinterpret_cast<const uint8_t*>(content.data());
        for (size_t at = 0; at + entry <= content.size(); at += entry) {
            if (word) {
                uint16_t code;
                std::memcpy(&code, p + at, 2);
                f.Columns.CardValues.push_back(code);
            } else {
                f.Columns.WordValues.push_back(p[at]);
            }
            std::string text;
            if (width > 0) {
                // The stored length is capped at the room in the entry. With a width of 21, a
                // length byte of 40 yields 20 characters, so the text cannot run into the next
                // entry.
                size_t len = std::min<size_t>(p[at + codeBytes], width - 1);
                text.assign(reinterpret_cast<const char*>(p + at + codeBytes + 1), len);
            }
            // Pushed for each entry, even with an empty text, so that codes and texts keep the
            // same index.
            f.Columns.StrValues.push_back(std::move(text));
        }
    } else if (f.FieldType == tc::VarString) {
        const std::string heap = FieldFile(f, format::kHeapExt);
        std::string content;
        if (platform::FileExists(heap) && !platform::ReadWholeFile(heap, content)) {
            Log("cannot read " + heap);
            return false;
        }
        // The records refer to their texts through 32-bit signed integers in IntValues, so a heap
        // beyond that range is refused.
        if (content.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            Log("text heap " + f.Name + " is too large");
            return false;
        }
        // A missing or empty heap starts as a single zero byte, written to the file and kept in
        // memory alike. AddField gives the column of a new field the same start.
        if (content.empty()) {
            content.assign(1, '\0');
            if (!files_->WriteAt(heap, 0, content, true)) {
                Log("cannot create " + heap);
                return false;
            }
        }
        f.Columns.ByteValues.assign(content.begin(), content.end());
    }
    return true;
}

// ---------------------------------------------------------------- AddField

void TGFBaseS::AddField(const Stru_FieldDesc& Desc, std::string& Reply) {
    DropLookups();
    // Reply starts as a single zero byte, which means refused, so each early return below already
    // has its answer. Success replaces it with a one byte followed by the descriptor of the new
    // field. Disk failures are thrown instead of returned.
    Reply.assign(1, '\0');
    std::string name;
    if (!NormaliseRequestedName(Desc.Name, name)) {
        Log("add field refused: bad name");
        return;
    }
    // The lookup uses the normalised name, the same form that is stored below. Reply keeps its
    // refusal byte.
    if (FindField(name)) return;  // a field of that name exists
    int32_t size = 0, arrayLength = 0;
    if (!NormaliseWidths(Desc.FieldType, Desc.Size, Desc.ArrayLength, size, arrayLength)) {
        Log("add field " + name + " refused: type " + std::to_string(Desc.FieldType) + ", size " +
            std::to_string(Desc.Size) + ", array length " + std::to_string(Desc.ArrayLength));
        return;
    }
    if (!Opened || !desc_) {
        Log("add field " + name + " refused: the table is not open");
        return;
    }
    if (Editing) {
        Log("add field " + name + " refused: an edit is open");
        return;
    }
    // One above the highest number in use, or 1 for a table without fields. It also becomes the
    // key of the new line in the description.
    int32_t n = 1;
    for (const auto& f : fields_) n = std::max(n, f->Number + 1);

    auto f = std::make_unique<FieldGFB>(this);
    f->Number = n;
    f->Name = name;
    f->FieldType = Desc.FieldType;
    f->Size = size;
    f->ArrayLength = arrayLength;

    if (!platform::ForceDirectories(BaseFolder())) throw TableError("cannot create the base folder of " + NameTable);
    const std::string path = FieldFile(*f, format::kColumnExt);
    // The column file comes first, then the description line, then memory. The file holds a zero
    // element for each existing record: 100 records with 4-byte elements give 400 bytes.
    if (!files_->CreateZeroed(path, f->ElementBytes() * TotalCount))
        throw TableError("cannot create " + path);
    if (!desc_->WriteString(format::kSecFields, std::to_string(n), f->DescriptionLine())) {
        // Without its description line the field does not exist, so the file just created is
        // removed again.
        platform::DeleteFileAt(path);
        throw TableError("cannot write the description of " + NameTable);
    }

    f->ResizeColumns(static_cast<size_t>(TotalCount));
    if (f->FieldType == tc::WordSpr) f->Columns.IntValues.assign(format::kWordSprUsage, 0);
    if (f->FieldType == tc::ByteSpr) f->Columns.IntValues.assign(format::kByteSprUsage, 0);
    // The records all start with code 0, so its usage count is the record count. This is the
    // result LoadField would get by counting the zeroed column.
    if (tc::IsRefList(f->FieldType) && !f->Columns.IntValues.empty())
        f->Columns.IntValues[0] = TotalCount;
    if (f->FieldType == tc::VarString) f->Columns.ByteValues.assign(1, 0);

    // The descriptor is taken before the field is moved into the list, as f is null afterwards.
    Stru_FieldDesc echo = Stru_FieldDesc::Of(*f);
    fields_.push_back(std::move(f));
    Reply.assign(1, '\1');
    Reply += echo.ToBytes();
}

// ---------------------------------------------------------------- new base

bool CreateBaseDescription(const std::string& dataPath, const std::string& name, int32_t baseType,
                           const std::vector<Stru_FieldDesc>& userFields, std::string* error) {
    // Returns false so that each check can refuse in one statement; error may be null when the
    // caller wants no reason.
    auto refuse = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (name.empty() || name.size() > format::kTableNameMax || !IsPathSafeName(name))
        return refuse("bad base name");
    std::string folder = dataPath;
    // The separator is added where it is missing. An empty data path stays empty, which leaves the
    // path relative.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    const std::string path = folder + name + format::kDescExt;
    if (platform::FileExists(path)) return refuse("the base exists");
    // The description is built in memory and reaches the disk after all fields have passed. Column
    // files are not made here; LoadField creates them when the base is first opened.
    std::string content = std::string("[") + format::kSecMain + "]\r\n" + format::kKeyCountRecord + "=0\r\n" +
                          "N_Abscount=1\r\n" + format::kKeyType + "=" + std::to_string(baseType) + "\r\n[" +
                          format::kSecFields + "]\r\n";
    // These lines must come first: GetChangedMask and LoadEditBuffer skip the system fields by
    // position, not by name.
    static const char* const kSystem[] = {"n_abs Integer", "p_d Byte", "crc Byte", "r_dt Cardinal", "dost Byte", "user Byte"};
    int n = 1;
    // The numbering runs on into the user fields, so the first of them gets 7.
    for (const char* line : kSystem) content += std::to_string(n++) + "=" + line + "\r\n";
    std::vector<std::string> names;
    for (const auto& d : userFields) {
        // A temporary field without an owner, used to hold the normalised values and to format the
        // line in the same way as AddField does.
        FieldGFB f(nullptr);
        if (!NormaliseRequestedName(d.Name, f.Name)) return refuse("bad field name");
        // Compared after normalising, so two requested names that normalise to the same text count
        // as a repeat.
        if (IsSystemFieldName(f.Name) || std::find(names.begin(), names.end(), f.Name) != names.end())
            return refuse("repeated field name " + f.Name);
        f.FieldType = d.FieldType;
        if (!NormaliseWidths(d.FieldType, d.Size, d.ArrayLength, f.Size, f.ArrayLength))
            return refuse("bad type or widths of field " + f.Name);
        names.push_back(f.Name);
        content += std::to_string(n++) + "=" + f.DescriptionLine() + "\r\n";
    }
    if (!platform::ForceDirectories(folder) || !platform::WriteFileAtomic(path, content))
        return refuse("cannot write " + path);
    return true;
}

// ---------------------------------------------------------------- SaveInfo

bool TGFBaseS::SaveInfo() {
    if (NameTable.empty() || !IsPathSafeName(NameTable)) return false;
    // Allows the texts to be saved for a table that has not been opened; the description stays
    // attached for later calls.
    if (!desc_) desc_ = std::make_unique<platform::IniFile>(DescriptionPath());
    bool ok = desc_->WriteString(format::kSecMain, format::kKeyName, BaseName);
    // The write stands before "&& ok", so it is attempted even when an earlier one failed. The
    // result is true if all three succeeded.
    ok = desc_->WriteString(format::kSecMain, format::kKeyDesc, BaseDesc) && ok;
    ok = desc_->WriteInteger(format::kSecMain, format::kKeyIType, IType) && ok;
    return ok;
}

}  // namespace tables
