// TGFBaseS: the server's record table.  One base held wholly in memory,
// column by column (one FieldGFB per field), and backed by a folder of
// files under DataPath: the description T.gfb and per field a column file
// (.ffb) with a reference list (.ffs) or text heap (.ffv).
//
// Use on the server (the database thread):
//   TGFBaseS t;  t.SetAutoSave(true);  t.SetDataPath("data\\");
//   t.NameTable = "object";  t.JournalOn = ...;  t.JournalFolder = ...;
//   t.SetSorted(false);  if (!t.Open()) { /* not served */ }
//   t.LocateNAbs(n) / t.SetRecordIndex(i);  t.Edit() or t.Append();
//   t.FieldByName("status")->SetInteger(4);  int32_t nabs = t.Post();
//   t.GetChangedMask(mask);  t.GetRecordImage(nabs, image);
//
// Names: every lookup by name (FieldByName, FieldType, FieldNumber, ...)
// lower-cases the asked name first; stored names are lower case.  The
// journal switches that other pages call LogEnabled and LogPath are
// JournalOn and JournalFolder.
//
// Records: physical record p (1..TotalCount) is element p-1 of every
// column.  A removed record keeps its place; bit 1 (value 1) of its "p_d"
// byte is set.  Every base begins with the six system fields "n_abs"
// (integer), "p_d" (byte), "crc" (byte), "r_dt" (cardinal: seconds since
// 2000-01-01 of the last post), "dost" (byte), "user" (byte).
//
// Errors: Post, AddField, DeleteRecord and DeleteListItem throw TableError
// when a file cannot be created, opened or written in full; a failed Post
// leaves memory, column files and description as they were and the edit
// open (the next Append, Edit or Cancel starts over).  DeleteField answers
// a failure in its reply.  Open never throws: it logs and answers false, and a table
// that did not open stays closed (Opened false).  Log lines go to OnLog.
//
// Threads: a table is used by one thread at a time (the database thread on
// the server); nothing inside locks, except the listener list, which may be
// changed from any thread.  Listeners are called on the thread that uses
// the table; a listener whose controls belong to another thread hands the
// work over to that thread itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tables/field.h"
#include "tables/table_format.h"

namespace platform {
class IniFile;
}

namespace tables {

class ColumnFiles;

// A file of the table could not be created, opened or written.
class TableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 33-byte field descriptor of the add-field and delete-field requests
// and of every column sent to a workstation.
struct Stru_FieldDesc {
    int32_t Number = 0;
    std::string Name;        // String[15]
    uint8_t FieldType = 0;
    int32_t Size = 0;
    int32_t ArrayLength = 0;

    // 33 bytes; the name cut to 15 characters, zero after it, reserved zero.
    std::string ToBytes() const;
    // False when fewer than 33 bytes are given or the name's length byte
    // is above 15.
    static bool FromBytes(std::string_view bytes, Stru_FieldDesc& out);
    static Stru_FieldDesc Of(const FieldGFB& f);
};

// One fault entry of a template base (sections "N1".."N16").
struct stru_neispsh {
    bool go = false;
    std::string nn;     // at most 4 characters, lower case
    std::string ni;     // at most 4 characters, lower case
    std::string namen;
};

using ChangedMask = std::array<uint8_t, format::kChangedMaskSize>;

// What bound controls (and other watchers) of a table are told.  The
// client side implements it; the server registers none.  Called on the
// thread that uses the table.
class TableListener {
public:
    virtual ~TableListener() = default;
    // Cancel ended an edit without writing: controls bound to the table
    // leave input mode and reload the current value.
    virtual void TableEditCancelled(TGFBaseS& table) { (void)table; }
    // A RecordIndex write moved the cursor: controls reload the current
    // record (edits become read-only, date pickers disabled).
    virtual void TableCursorMoved(TGFBaseS& table) { (void)table; }
    // The table is being destroyed; it calls nothing afterwards.
    virtual void TableDestroyed(TGFBaseS& table) { (void)table; }
};

// Writes the description of a new base as the database service creates
// one: [Main] "CountRecord" 0, "N_Abscount" 1, "Type" baseType (1, or 2 for
// a template base); [Fields] the six system fields, then the user fields
// numbered from 7 in the line form AddField writes (names lower-cased).
// Refuses, with the reason in *error, an unsafe base name (1 to 8
// characters, no separators), a user field that AddField would refuse, a
// repeated or system field name, and a base whose description exists.
// Open the base afterwards as usual.
bool CreateBaseDescription(const std::string& dataPath, const std::string& name, int32_t baseType,
                           const std::vector<Stru_FieldDesc>& userFields, std::string* error = nullptr);

// Process-wide: whether FirstRecordWith answers from its indexes (the
// default) or scans every time (a reference for benchmarks).
void SetIndexedLookups(bool on);
bool IndexedLookups();

class TGFBaseS {
public:
    TGFBaseS();
    ~TGFBaseS();
    TGFBaseS(const TGFBaseS&) = delete;
    TGFBaseS& operator=(const TGFBaseS&) = delete;

    // ---- component properties ----
    std::string Name;          // component name (slaves and controls match it)
    int32_t PortNet = 0;       // kept only
    std::string DefaultTable;  // kept only
    std::string NameTable;     // at most 8 characters; stem of the files
    std::string Sort;          // name of the sort field
    uint8_t FilterOper = 0;    // 0: every active filter must match; 1: one

    std::function<void(TGFBaseS&)> OnRefresh;  // end of every RebuildIndex
    std::function<void(TGFBaseS&, std::vector<std::string>* fields)> OnFieldRefresh;
    std::function<void(TGFBaseS&, const void* data, int32_t command, int32_t size)> OnNetEvent;
    std::function<void(TGFBaseS&, int32_t command, const void* data, int32_t size)> OnNetDataSend;
    // Log lines of the engine (bad files, refused names); stderr when empty.
    std::function<void(std::string_view)> OnLog;
    // Local calendar time for the "r_dt" stamps and the journal;
    // platform::Now when empty (tests set a fixed clock).
    std::function<double()> Clock;

    bool Sorted() const { return sorted_; }
    void SetSorted(bool v);            // stores, then RebuildIndex
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool v);          // stores, then RebuildIndex
    bool AutoSave() const { return autoSave_; }
    void SetAutoSave(bool v);          // Post also writes the files
    const std::string& DataPath() const { return dataPath_; }
    // Stores the folder (ending in a backslash); does not open.
    void SetDataPath(std::string path);
    int32_t Count() const { return count_; }
    void SetCount(int32_t v);          // Count := TotalCount := v, no rebuild
    // 1-based cursor position in VisibleIndex (a stored 0 reads as 1).
    int32_t GetRecordIndex();
    // Ignored while editing or on an empty index; v < 1 gives 1, v above
    // Count gives Count; then RefreshControls.
    void SetRecordIndex(int32_t v);
    bool FlagRefresh() const { return flagRefresh_; }
    void SetFlagRefresh(bool v);       // ignored while editing
    TGFBaseS* MasterTable() const { return master_; }
    void SetMasterTable(TGFBaseS* m);  // stores, then RebuildIndex
    const std::string& MasterField() const { return masterField_; }
    void SetMasterField(std::string v);
    const std::string& SlaveField() const { return slaveField_; }
    void SetSlaveField(std::string v);
    int32_t MaxNumberFileds() const { return static_cast<int32_t>(fields_.size()) - 1; }
    int32_t GetMaxNumberFileds() const { return MaxNumberFileds(); }

    // ---- state (read by the owner; written by the engine unless noted) ----
    int32_t TotalCount = 0;    // physical records ("CountRecord")
    int32_t NAbsCount = 1;     // next absolute number ("N_AbsCount")
    int32_t BaseType = 1;      // "Type": 1 ordinary, 2 template base
    int32_t IType = 1;         // "IType" (the owner may change it, then SaveInfo)
    std::string BaseName;      // "Name" (owner-writable, then SaveInfo)
    std::string BaseDesc;      // "Desc" (owner-writable, then SaveInfo)
    std::array<stru_neispsh, format::kFaultCount> Faults;  // [k-1] = "N"+k
    std::string LinkTable;     // [Link]: master base, field and kind
    std::string LinkField;
    uint8_t LinkKind = 0;      // 0 one to many, 1 one to one
    std::vector<std::string> Subscribers;  // connection ids, decimal texts (owner's)
    bool Opened = false;
    bool Editing = false;
    bool EditExisting = false; // the open edit came from Edit (not Append)
    bool JournalOn = false;    // owner: write the edit journal
    std::string JournalFolder; // owner: front of the journal file name
    std::vector<int32_t> VisibleIndex;  // physical numbers, presented order
    int32_t CursorRecord = 0;  // physical record at RecordIndex
    int32_t CurRecord = 0;     // record the field accessors act on (-1: none)

    const std::vector<std::unique_ptr<FieldGFB>>& Fields() const { return fields_; }

    // ---- description and files ----
    // Reads DataPath + NameTable + ".gfb" and the column files; true when
    // the table is open.  A missing description leaves it without fields.
    bool Open();
    // Adds a field from a descriptor.  Reply: one byte 0 when a field of
    // that name exists or the descriptor is refused (name not 1..15 ASCII
    // letters, digits or '_', unknown type, widths out of bounds); else 34
    // bytes: 1 and the descriptor as received.  Names are lower-cased.
    void AddField(const Stru_FieldDesc& Desc, std::string& Reply);
    // Writes "Name", "Desc", "IType" into [Main] of the description.
    bool SaveInfo();
    // Removes a field (name lower-cased; the six system fields refused):
    // its .ffb moves to .bak, its .ffs to .sba.  Reply [0] removed; [1] no
    // such field, a refused name, or files that could not be moved (then
    // nothing changed; the failure is logged).
    void DeleteField(const Stru_FieldDesc& Desc, std::string& Reply);
    // Removes the entry with that code from a wordspr/bytespr field's
    // reference list and rewrites its .ffs.
    void DeleteListItem(std::string_view FieldName, int32_t Code);
    // Appends an item (code, text) to a wordspr/bytespr field's reference
    // list, or sets the text of the item with that code; the list's .ffs is
    // written whole.  False, memory as before, when the field is no such
    // field, the code is not there (rename) or the file cannot be written.
    bool AddListItem(std::string_view FieldName, uint32_t Code, std::string_view Text);
    bool RenameListItem(std::string_view FieldName, uint32_t Code, std::string_view Text);

    // ---- editing ----
    void Append();
    bool Edit();
    void Cancel();
    // Writes the pending values; the "n_abs" of the written record, or -1
    // when no edit is open or an Edit's cursor is not on a record.
    int32_t Post();

    // ---- index and navigation ----
    void RebuildIndex();
    void First();
    void Next();
    bool Eof() const;
    bool LocateNAbs(int32_t NAbs);
    // 1-based position of the first record not removed whose field equals
    // Value; -1 when none.
    int32_t LocateInt64(std::string_view FieldName, int64_t Value);
    bool DeleteRecord(int32_t NAbs);
    // The first physical record (record order from 1) not removed whose
    // field `Number` holds Value and for which also(p) holds (when given);
    // 0 when none.  Integer and Int64 fields answer from an index that is
    // built on first use and kept in step with every post, removal, field
    // change and opening; other fields are scanned.  Does not move the
    // cursor.
    int32_t FirstRecordWith(int32_t Number, int64_t Value, const std::function<bool(int32_t)>& also = {});

    // ---- field locators (nullptr when missing) ----
    FieldGFB* FieldByName(std::string_view name);
    FieldGFB* FieldByNameRec(std::string_view name, int32_t RecNo);
    FieldGFB* FieldByNameNAbs(std::string_view name, int32_t NAbs);
    FieldGFB* FieldByNumber(int32_t Number);
    FieldGFB* FieldByNumberRec(int32_t Number, int32_t RecNo);
    FieldGFB* FieldByNumberAbs(int32_t Number, int32_t AbsRec);
    FieldGFB* GetField(int32_t Index);  // 0-based; does not move CurRecord

    bool FieldExists(std::string_view name) const;
    uint8_t FieldType(std::string_view name) const;
    int32_t FieldNumber(std::string_view name) const;
    int32_t FieldSize(std::string_view name) const;
    int32_t FieldArrayLength(std::string_view name) const;
    int32_t DataSize() const;

    // ---- record images and change export ----
    void GetSubscribers(std::vector<int32_t>& Ids) const;
    // The RecordImage of the first record with that n_abs, holding the
    // fields whose Changed flag is set; clears those flags.
    void GetRecordImage(int32_t NAbs, std::string& Data);
    // Fields 7.. whose Changed flag is set; flags untouched.
    void GetChangedMask(ChangedMask& Mask) const;
    void GetRecordImageMasked(int32_t RecIndex, const ChangedMask& Mask, std::string& Data);
    // Loads a MaskedRecordImage (from byte 18 on) into the edit buffers of
    // the open edit; the six system fields are never loaded, reference
    // texts are matched by whole text ignoring case.  An entry naming a
    // field this table lacks ends the image (logged; true: the entries
    // before it stay loaded and the post may go ahead).  False (logged) when
    // the image is shorter than its head or an entry runs past it; nothing
    // of that entry is loaded.
    bool ApplyRecordImage(std::string_view Data);
    void LoadEditBuffer(int32_t NAbs);

    // ---- listeners and links ----
    void AddListener(TableListener* l);
    void RemoveListener(TableListener* l);
    // Rebuilds the slave tables and tells the listeners that the cursor
    // moved; called after every RecordIndex write.
    void RefreshControls();

    // Description file path (DataPath + NameTable + ".gfb") and base
    // folder (DataPath + NameTable + "\"), as Windows paths.
    std::string DescriptionPath() const;
    std::string BaseFolder() const;

private:
    friend class FieldGFB;
    struct PostUndo;
    FieldGFB* FindField(std::string_view name) const;  // name lower-cased
    void Log(std::string_view text) const;
    double NowTime() const;
    void ClearFields();
    bool OpenImpl();
    bool LoadField(FieldGFB& f, bool& nabsChanged);
    bool FilterRecord(int32_t p) const;
    bool MasterValue(int32_t& value);
    bool WriteFieldsSection();
    // The field's .ffs from its list in memory, replaced whole.
    bool WriteListFile(FieldGFB& f);
    int32_t PostImpl();
    void StoreValue(FieldGFB& f, size_t idx, PostUndo& u, bool saveFiles);
    uint32_t NewListEntry(FieldGFB& f, const std::string& text, PostUndo& u, bool saveFiles);
    void WriteJournal(const std::string& entry);
    template <typename Fn>
    void Notify(Fn fn);
    void NotifyCancelled();
    void NotifyCursorMoved();
    int32_t FindNAbs(int32_t NAbs, bool last) const;
    std::string FieldFile(const FieldGFB& f, const char* ext) const;

    // Indexed lookups of FirstRecordWith (gfbase_lookup.cpp).
    struct ValueLookup;
    void DropLookups();
    void SyncLookups(int32_t record);
    // The index of field i (0-based, an Integer or Int64 field), built when
    // missing or not covering the table's records.
    ValueLookup& FreshLookup(size_t i) const;
    // First or last physical record (removed or not) holding the value in
    // field i by its index; -1 when the index cannot answer (not indexable).
    int32_t IndexedRecord(size_t i, int64_t value, bool last) const;
    mutable std::vector<std::unique_ptr<ValueLookup>> lookups_;  // by field index

    std::vector<std::unique_ptr<FieldGFB>> fields_;
    std::unique_ptr<platform::IniFile> desc_;
    std::unique_ptr<ColumnFiles> files_;
    std::string dataPath_;
    std::string masterField_;
    std::string slaveField_;
    TGFBaseS* master_ = nullptr;
    std::vector<TGFBaseS*> slaves_;
    bool sorted_ = false;
    bool filtered_ = false;
    bool autoSave_ = false;
    bool flagRefresh_ = false;
    int32_t count_ = 0;
    int32_t recordIndex_ = 0;
    std::recursive_mutex listenersLock_;
    std::vector<TableListener*> listeners_;
    bool notifying_ = false;
    bool identityIndex_ = false;  // VisibleIndex is 1..Count from the last rebuild
    // No record below this index has the removed bit (removal lowers it).
    size_t noRemovedBelow_ = 0;
};

}  // namespace tables
