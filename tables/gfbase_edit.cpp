// TGFBaseS: the edit cycle.  Append or Edit opens an edit, the field
// setters fill the edit buffers, Post writes the pending values into memory
// and (with AutoSave) into the column and side files, gives a new record its
// absolute number, stamps "r_dt", keeps the description's counters, writes
// the journal entry and rebuilds the index; Cancel ends the edit.
//
// A post is all or nothing: the values are stored in memory first, every
// file write is remembered with what it replaced, and when a write or the
// description fails the files and memory are put back before the error
// reaches the caller.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "platform/ini.h"
#include "tables/column_codec.h"
#include "tables/column_files.h"
#include "tables/gfbase.h"
#include "tables/journal.h"
#include "tables/text_convert.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

constexpr int64_t kMaxRecords = 16'000'000;

// The lowest physical record whose "p_d" has bit 1 set, looking from index
// `from` on (no record below it is removed); 0 when none.  Eight flag bytes
// are tested at a time.
int32_t LowestRemoved(const std::vector<uint8_t>& pd, int32_t total, size_t from) {
    const size_t n = std::min(pd.size(), static_cast<size_t>(std::max(total, 0)));
    size_t i = std::min(from, n);
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, pd.data() + i, 8);
        if (w & 0x0101010101010101ull) break;
    }
    for (; i < n; ++i)
        if (pd[i] & 1) return static_cast<int32_t>(i) + 1;
    return 0;
}

}  // namespace

// What one post changed, to put it back when a later step fails.
struct TGFBaseS::PostUndo {
    struct Flag {
        bool changed;
        uint8_t editType;
    };
    struct Element {
        FieldGFB* field;
        size_t index;
        std::string bytes;  // the element before the store (file layout)
    };
    struct ListEntry {
        FieldGFB* field;
        size_t pos;
        bool grew;
        uint32_t code;
        std::string text;
    };
    struct Heap {
        FieldGFB* field;
        size_t size;
    };
    struct FileWrite {
        std::string path;
        int64_t offset;
        std::string bytes;
        bool create;
        const std::string* oldBytes = nullptr;  // what the element held, when known
    };
    struct FileRestore {
        std::string path;
        int64_t offset;
        std::string bytes;        // written back at offset
        int64_t truncateTo = -1;  // or the file is cut to this length
    };

    std::vector<Flag> flags;
    std::vector<Element> elements;
    std::vector<ListEntry> lists;
    std::vector<Heap> heaps;
    std::vector<FileWrite> writes;
    std::vector<FileRestore> restores;
    bool appended = false;
    int32_t total = 0;
    int32_t nabsCount = 0;
    int32_t cursor = 0;
};

// ---------------------------------------------------------------- Append, Edit, Cancel

void TGFBaseS::Append() {
    Editing = true;
    EditExisting = false;
    for (auto& fp : fields_) {
        FieldGFB& f = *fp;
        Stru_Temp& e = f.Edit;
        f.Changed = true;
        e.EditType = f.FieldType;
        size_t size = f.Size > 0 ? static_cast<size_t>(f.Size) : 0;
        switch (f.FieldType) {
        case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc: case tc::Color:
            e.EditInt = 0; break;
        case tc::String: case tc::VarString: e.EditStr.clear(); break;
        case tc::Byte: e.EditByte = 0; break;
        case tc::Boolean: e.EditBool = false; break;
        case tc::Word: e.EditWord = 0; break;
        case tc::Float: e.EditSingle = 0; break;
        case tc::Double: e.EditDouble = 0; break;
        case tc::Cardinal: case tc::DateTimes: e.EditCard = 0; break;
        case tc::DateTime: e.EditDate = 0; break;
        // Array fields are stored like the others, so a new record starts
        // from empty arrays rather than the previous edit's.
        case tc::ArrayByte: case tc::ArrayBoolean: e.EditBytes.assign(size, '\0'); break;
        case tc::ArrayString: e.EditStrings.assign(size, std::string()); break;
        case tc::Int64: case tc::AutoInc64: e.EditInt64 = 0; break;
        case tc::WordSpr: e.EditWord = 0; e.EditStr.clear(); break;
        case tc::ByteSpr: e.EditByte = 0; e.EditStr.clear(); break;
        case tc::Char: e.EditChar = '\0'; break;
        default: break;
        }
    }
}

bool TGFBaseS::Edit() {
    Editing = true;
    EditExisting = true;
    for (auto& fp : fields_) {
        FieldGFB& f = *fp;
        f.Edit.EditType = 0;
        if (f.FieldType == tc::DateTime) {
            double t = f.GetDateTime();
            f.Edit.EditDatePart = std::trunc(t);
            f.Edit.EditTimePart = t - f.Edit.EditDatePart;
        }
    }
    return true;
}

void TGFBaseS::Cancel() {
    Editing = false;
    NotifyCancelled();
}

// ---------------------------------------------------------------- Post

int32_t TGFBaseS::Post() {
    if (!Editing) return -1;
    if (!Opened) {
        Log("post refused: the table is not open");
        return -1;
    }
    if (fields_.size() < 2 || fields_[0]->FieldType != tc::Integer || fields_[1]->FieldType != tc::Byte) {
        Log("post refused: the table does not begin with n_abs and p_d");
        return -1;
    }
    if (EditExisting && (CursorRecord < 1 || CursorRecord > TotalCount)) {
        Log("post refused: the cursor is not on a record");
        return -1;
    }
    return PostImpl();
}

namespace {

// The next absolute number; numbers are never given twice.
int32_t TakeNAbs(int32_t& counter) {
    if (counter >= std::numeric_limits<int32_t>::max()) throw TableError("absolute record numbers exhausted");
    if (counter < 1) counter = 1;
    return counter++;
}

}  // namespace

int32_t TGFBaseS::PostImpl() {
    const double now = NowTime();
    FieldGFB& nabs = *fields_[0];
    FieldGFB& pd = *fields_[1];

    PostUndo u;
    u.total = TotalCount;
    u.nabsCount = NAbsCount;
    u.cursor = CursorRecord;
    u.flags.reserve(fields_.size());
    u.elements.reserve(fields_.size());  // at most one per field: writes point into it
    u.writes.reserve(fields_.size() + 4);
    for (auto& f : fields_) u.flags.push_back({f->Changed, f->Edit.EditType});

    auto rollbackMemory = [&] {
        for (auto it = u.lists.rbegin(); it != u.lists.rend(); ++it) {
            FieldGFB& f = *it->field;
            auto& texts = f.Columns.StrValues;
            if (it->grew) {
                texts.pop_back();
                if (f.FieldType == tc::WordSpr) f.Columns.CardValues.pop_back();
                else f.Columns.WordValues.pop_back();
            } else {
                texts[it->pos] = it->text;
                if (f.FieldType == tc::WordSpr) f.Columns.CardValues[it->pos] = it->code;
                else f.Columns.WordValues[it->pos] = static_cast<uint16_t>(it->code);
            }
        }
        for (auto& h : u.heaps) {
            h.field->Columns.ByteValues.resize(h.size);
            h.field->heapIndex_.clear();
            h.field->heapIndexed_ = false;
        }
        for (auto it = u.elements.rbegin(); it != u.elements.rend(); ++it)
            DecodeElement(*it->field, it->index, reinterpret_cast<const uint8_t*>(it->bytes.data()));
        if (u.appended)
            for (auto& f : fields_) f->ResizeColumns(static_cast<size_t>(u.total));
        for (size_t i = 0; i < fields_.size(); ++i) {
            fields_[i]->Changed = u.flags[i].changed;
            fields_[i]->Edit.EditType = u.flags[i].editType;
        }
        TotalCount = u.total;
        NAbsCount = u.nabsCount;
        CursorRecord = u.cursor;
    };
    auto rollbackFiles = [&] {
        for (auto it = u.restores.rbegin(); it != u.restores.rend(); ++it) {
            if (it->truncateTo >= 0) files_->Truncate(it->path, it->truncateTo);
            else files_->WriteAt(it->path, it->offset, it->bytes, false);
        }
    };

    std::string journal;
    try {
        bool reuse = false;
        bool writeCount = false, writeNAbs = false;
        if (!EditExisting) {
            const int32_t removed = LowestRemoved(pd.Columns.ByteValues, TotalCount, noRemovedBelow_);
            noRemovedBelow_ = removed > 0 ? static_cast<size_t>(removed) - 1 : static_cast<size_t>(TotalCount);
            FieldGFB::SetByteBit(pd.Edit.EditByte, 1, false);
            pd.MarkPending();
            if (removed > 0) {
                reuse = true;
                CursorRecord = removed;
                nabs.Edit.EditInt = TakeNAbs(NAbsCount);
                nabs.MarkPending();
                writeNAbs = true;
            } else {
                if (TotalCount >= kMaxRecords) throw TableError("the table is full");
                nabs.MarkPending();
                for (auto& f : fields_) f->ResizeColumns(static_cast<size_t>(TotalCount) + 1);
                u.appended = true;
                TotalCount = static_cast<int32_t>(nabs.Columns.IntValues.size());
                CursorRecord = TotalCount;
                writeCount = true;
            }
        }
        const int32_t rec = CursorRecord;
        const size_t idx = static_cast<size_t>(rec) - 1;
        if (JournalOn) journal = JournalHead(now, !EditExisting, NameTable);

        for (auto& fp : fields_) {
            FieldGFB& f = *fp;
            const bool slave = !slaveField_.empty() && f.Name == slaveField_;
            if (slave) f.MarkPending();
            if (f.Name == "r_dt") {
                f.MarkPending();
                if (f.FieldType == tc::DateTime) f.Edit.EditDate = now;
                else f.Edit.EditCard = DateTimeToSeconds(now);
            }
            // A field with nothing pending in an edit of an existing record
            // is left alone, without a look at its files.
            if (f.Edit.EditType == 0 && !u.appended) continue;
            const std::string colPath = FieldFile(f, format::kColumnExt);
            const bool saveFiles = autoSave_ && f.ElementBytes() > 0 && files_->Exists(colPath);
            if (f.Edit.EditType == 0) {
                // A new record's place still gets its element in the file.
                if (u.appended && saveFiles)
                    u.writes.push_back({colPath, f.ElementBytes() * static_cast<int64_t>(idx), EncodeElement(f, idx), false});
                continue;
            }
            if (!reuse) {
                if (f.Name == "n_abs") {
                    f.Edit.EditInt = TakeNAbs(NAbsCount);
                    writeNAbs = true;
                }
                if (f.Name == "p_d") FieldGFB::SetByteBit(f.Edit.EditByte, 1, false);
            }
            f.Edit.EditType = 0;
            if (slave && f.FieldType == tc::Integer) {
                int32_t v = 0;
                if (master_) {
                    FieldGFB* mf = master_->FieldByName(masterField_);
                    v = mf ? mf->GetInteger() : 0;
                }
                f.Edit.EditInt = v;
            }
            f.Changed = true;

            const bool journaled = JournalOn && IsJournaled(f);
            const bool masked = f.Name == "password";
            std::string before, after;
            bool hasBefore = false;
            if (journaled) hasBefore = JournalValue(f, idx, before);
            if (!u.appended) u.elements.push_back({&f, idx, EncodeElement(f, idx)});

            StoreValue(f, idx, u, saveFiles);

            if (saveFiles) {
                u.writes.push_back({colPath, f.ElementBytes() * static_cast<int64_t>(idx), EncodeElement(f, idx), false});
                if (!u.appended) u.writes.back().oldBytes = &u.elements.back().bytes;
            }
            if (journaled) {
                bool hasAfter = JournalValue(f, idx, after);
                if (masked) {
                    before = after = kJournalMask;
                    hasBefore = hasAfter = true;
                }
                journal += f.Name + "\r\n";
                if (hasBefore) journal += before + "\r\n";
                if (hasAfter) journal += after + "\r\n";
            }
        }

        // Files: every write remembers what it replaces.
        for (auto& w : u.writes) {
            int64_t size = std::max<int64_t>(files_->Size(w.path), 0);
            if (size > w.offset) {
                PostUndo::FileRestore r{w.path, w.offset, {}, -1};
                if (w.oldBytes) r.bytes = *w.oldBytes;  // the element before the store
                else files_->ReadAt(w.path, w.offset, w.bytes.size(), r.bytes);
                u.restores.push_back(std::move(r));
            }
            if (w.offset + static_cast<int64_t>(w.bytes.size()) > size)
                u.restores.push_back({w.path, 0, {}, size});
            if (!files_->WriteAt(w.path, w.offset, w.bytes, w.create))
                throw TableError("cannot write " + w.path);
        }
        // The counters change on every new record: written in place, with
        // one write for both.
        std::vector<std::pair<std::string, int32_t>> counters;
        if (writeCount) counters.emplace_back(format::kKeyCountRecord, TotalCount);
        if (writeNAbs) counters.emplace_back(format::kKeyNAbsCount, NAbsCount);
        if (!counters.empty() && !desc_->WriteIntegersInPlace(format::kSecMain, counters)) {
            std::vector<std::pair<std::string, int32_t>> old;
            if (writeCount) old.emplace_back(format::kKeyCountRecord, u.total);
            if (writeNAbs) old.emplace_back(format::kKeyNAbsCount, u.nabsCount);
            desc_->WriteIntegersInPlace(format::kSecMain, old);
            throw TableError("cannot write the counters of " + NameTable);
        }
    } catch (...) {
        rollbackFiles();
        rollbackMemory();
        throw;
    }

    Editing = false;
    SyncLookups(CursorRecord);
    const size_t idx = static_cast<size_t>(CursorRecord) - 1;
    int32_t result = idx < nabs.Columns.IntValues.size() ? nabs.Columns.IntValues[idx] : -1;
    if (JournalOn) {
        journal += "\r\n";
        AppendJournal(JournalFolder, now, journal);
    }
    RebuildIndex();
    return result;
}

// Stores the pending value of f into record index idx, with the side files
// of a new reference-list entry or a heap text planned into u.writes.
void TGFBaseS::StoreValue(FieldGFB& f, size_t idx, PostUndo& u, bool saveFiles) {
    Stru_Data& c = f.Columns;
    const Stru_Temp& e = f.Edit;
    const size_t size = f.Size > 0 ? static_cast<size_t>(f.Size) : 0;
    auto set = [idx](auto& vec, auto v) {
        if (idx < vec.size()) vec[idx] = v;
    };
    switch (f.FieldType) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc: case tc::Color:
        set(c.IntValues, e.EditInt);
        break;
    case tc::String:
        set(c.StrValues, e.EditStr.substr(0, std::min<size_t>(size > 0 ? size - 1 : 0, 255)));
        break;
    case tc::Byte: set(c.ByteValues, e.EditByte); break;
    case tc::Boolean: set(c.BoolValues, static_cast<uint8_t>(e.EditBool ? 1 : 0)); break;
    case tc::Word: set(c.WordValues, e.EditWord); break;
    case tc::Float: set(c.SingleValues, e.EditSingle); break;
    case tc::Double: set(c.DoubleValues, e.EditDouble); break;
    case tc::Cardinal: case tc::DateTimes: set(c.CardValues, e.EditCard); break;
    case tc::DateTime: set(c.DateValues, e.EditDate); break;
    case tc::ArrayByte: case tc::ArrayBoolean: {
        std::string v = e.EditBytes;
        v.resize(size, '\0');
        set(c.ByteArrays, v);
        break;
    }
    case tc::ArrayString: {
        size_t width = f.ArrayLength > 1 ? static_cast<size_t>(f.ArrayLength) - 1 : 0;
        std::vector<std::string> v(size);
        for (size_t k = 0; k < size && k < e.EditStrings.size(); ++k)
            v[k] = e.EditStrings[k].substr(0, std::min<size_t>(width, 255));
        set(c.StrArrays, v);
        break;
    }
    case tc::Int64: case tc::AutoInc64: set(c.Int64Values, e.EditInt64); break;
    case tc::Char: set(c.CharValues, e.EditChar); break;
    case tc::WordSpr: case tc::ByteSpr: {
        const bool word = f.FieldType == tc::WordSpr;
        uint32_t code = word ? e.EditWord : e.EditByte;
        if (code == 0 && !e.EditStr.empty()) {
            code = NewListEntry(f, e.EditStr, u, saveFiles);
            if (code == 0) break;  // the list is full: the record keeps its value
        }
        if (word) set(c.WordValues, static_cast<uint16_t>(code));
        else set(c.ByteValues, static_cast<uint8_t>(code));
        break;
    }
    case tc::VarString: {
        auto& heap = c.ByteValues;
        if (heap.empty()) heap.push_back(0);
        if (!f.heapIndexed_ || f.heapIndexedSize_ != heap.size()) {
            // Built on first use, and again when the heap changed elsewhere.
            f.heapIndex_.clear();
            size_t at = 1;
            while (at < heap.size()) {
                size_t len = heap[at];
                if (at + 1 + len > heap.size()) break;
                f.heapIndex_.emplace(std::string(reinterpret_cast<const char*>(heap.data() + at + 1), len),
                                     static_cast<int32_t>(at));
                at += 1 + len;
            }
            f.heapIndexed_ = true;
            f.heapIndexedSize_ = heap.size();
        }
        std::string text = e.EditStr.substr(0, 255);
        int32_t offset = -1;
        auto it = f.heapIndex_.find(text);
        if (it != f.heapIndex_.end() && f.HeapText(it->second) == text &&
            static_cast<size_t>(it->second) + 1 + text.size() <= heap.size())
            offset = it->second;
        if (offset < 0) {
            if (heap.size() + 1 + text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
                throw TableError("text heap of " + f.Name + " is full");
            u.heaps.push_back({&f, heap.size()});
            offset = static_cast<int32_t>(heap.size());
            heap.push_back(static_cast<uint8_t>(text.size()));
            heap.insert(heap.end(), text.begin(), text.end());
            f.heapIndex_[text] = offset;
            f.heapIndexedSize_ = heap.size();
            if (saveFiles) {
                const std::string path = FieldFile(f, format::kHeapExt);
                int64_t fileSize = files_->Size(path);
                if (fileSize == static_cast<int64_t>(offset)) {
                    std::string bytes(1, static_cast<char>(text.size()));
                    bytes += text;
                    u.writes.push_back({path, offset, std::move(bytes), true});
                } else {
                    // The file does not match the heap (missing or cut): it
                    // is written whole.
                    u.writes.push_back({path, 0, std::string(heap.begin(), heap.end()), true});
                }
            }
        }
        set(c.IntValues, offset);
        break;
    }
    default:
        break;
    }
}

// Adds text to the reference list of f; the new code, or 0 when every code
// of the list's width is taken (the failure is logged).
uint32_t TGFBaseS::NewListEntry(FieldGFB& f, const std::string& text, PostUndo& u, bool saveFiles) {
    const bool word = f.FieldType == tc::WordSpr;
    const uint32_t maxCode = word ? 65535u : 255u;
    const size_t n = f.RefCount();
    uint32_t highest = 0;
    for (size_t k = 0; k < n; ++k) highest = std::max(highest, f.RefCode(k));
    // One above the highest item, unless records still hold that code or
    // the top code is taken: then the lowest code that is free of both.
    uint32_t code = highest + 1;
    if (code > maxCode || f.ListCodesInUse()[code]) {
        code = f.FreeListCode(maxCode);
        if (code == 0) {
            Log("reference list of " + f.Name + " is full; the record keeps its value");
            return 0;
        }
    }
    const size_t width = static_cast<size_t>(std::max(f.ArrayLength, 0));
    std::string entryText = text.substr(0, width > 0 ? std::min<size_t>(width - 1, 255) : 0);
    size_t pos = n;
    for (size_t k = 0; k < n; ++k)
        if (f.RefCode(k) == 0) {
            pos = k;
            break;
        }
    auto& texts = f.Columns.StrValues;
    if (pos == n) {
        u.lists.push_back({&f, pos, true, 0, {}});
        texts.resize(n);  // the list's two members stay the same length
        texts.push_back(entryText);
        if (word) {
            f.Columns.CardValues.resize(n);
            f.Columns.CardValues.push_back(code);
        } else {
            f.Columns.WordValues.resize(n);
            f.Columns.WordValues.push_back(static_cast<uint16_t>(code));
        }
    } else {
        u.lists.push_back({&f, pos, false, f.RefCode(pos), texts[pos]});
        texts[pos] = entryText;
        if (word) f.Columns.CardValues[pos] = code;
        else f.Columns.WordValues[pos] = static_cast<uint16_t>(code);
    }
    if (saveFiles) {
        const size_t codeBytes = word ? format::kWordSprCodeBytes : format::kByteSprCodeBytes;
        std::string bytes;
        if (word) {
            uint16_t c16 = static_cast<uint16_t>(code);
            bytes.append(reinterpret_cast<const char*>(&c16), 2);
        } else {
            bytes.push_back(static_cast<char>(code));
        }
        PutFixedText(bytes, entryText, width);
        u.writes.push_back({FieldFile(f, format::kListExt), static_cast<int64_t>(pos * (codeBytes + width)),
                            std::move(bytes), true});
    }
    return code;
}

}  // namespace tables
