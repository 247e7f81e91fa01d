// TGFBaseC: the desk's record table, the network-fed twin of the server's
// TGFBaseS.  It shares the server table's record model (TableState: the
// FieldGFB columns, the visible-record index with filter, master link and
// sort, the cursor and the locators) and differs in what TableState's
// switches say: names are compared exactly, GetString of an int64 field
// gives its decimal text, removed records (bit 1 of "p_d") are left out of
// the index, and a rebuild is gated while an edit is open.
//
// It owns no files.  Its fields and records are poured in by its owner
// from the server's messages (AddField, ReceiveColumn, ReceiveRecord,
// ClearData; tables/client/client_feed.h applies whole messages), and what
// its user changes goes to the server as a request through OnNetDataSend
// (Post, Delete, DeleteListItem, NetSend); the local columns change only
// when the server's answer is fed back.
//
// Use in the desk:
//   TGFBaseC t(tablesLock);  t.Name = "b0";  t.NameTable = "object";
//   t.OnNetDataSend = ...;   // queue one framed message
//   { std::lock_guard g(t.Lock());  feed one message (client_feed) }
//   { std::lock_guard g(t.Lock());  for r in 1..Count: FieldByNameRec(...) }
//
// Threads: nothing inside locks.  The owner gives the lock at creation (the
// desk gives all its tables one, which also covers masters with their
// slaves) and holds it for each feeding step with the RebuildIndex after
// it, and for each locate-and-read sequence of its readers.  Listeners are
// called on the feeding thread, under that lock; bound controls register
// through a ForwardingListener (tables/table_listener.h) to be told on
// their own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "tables/gfbase.h"
#include "tables/table_state.h"

namespace tables {

// The lock that guards a desk's tables.
using TableLock = std::recursive_mutex;

// Request codes the client table sends.
constexpr int32_t kCmdTableAppend = 0x02200007;
constexpr int32_t kCmdTableEdit = 0x02200008;
constexpr int32_t kCmdTableDelete = 0x02200009;
constexpr int32_t kCmdTableListEdit = 0x02200049;
constexpr uint8_t kListEditDelete = 3;  // operation byte of CmdTableListEdit

// One entry of a reference list as GetListItems gives it.
struct ListItem {
    std::string Text;
    uint32_t Code = 0;
    bool operator==(const ListItem&) const = default;
};

class TGFBaseC : public TableState {
public:
    // ownerIsForm: the table belongs to a window, so RebuildIndex refreshes
    // bound controls and slave tables.
    explicit TGFBaseC(TableLock& lock, bool ownerIsForm = true);
    ~TGFBaseC() override;
    TGFBaseC(const TGFBaseC&) = delete;
    TGFBaseC& operator=(const TGFBaseC&) = delete;

    TableLock& Lock() const { return lock_; }

    // ---- component properties (the shared ones: TableState) ----
    int32_t PortNet = 0;       // kept only
    std::string DefaultTable;  // kept only
    bool AutoSave() const { return autoSave_; }
    void SetAutoSave(bool v) { autoSave_ = v; }  // kept only

    std::function<void(TGFBaseC&)> OnRefresh;  // end of every RebuildIndex that runs
    std::function<void(TGFBaseC&, const void* data, int32_t command, int32_t size)> OnNetEvent;  // never fired
    std::function<void(TGFBaseC&, int32_t command, const void* data, int32_t size)> OnNetDataSend;
    std::function<void(TGFBaseC&, std::vector<std::string>* fields)> OnFieldRefresh;  // never fired
    // Log lines about refused input; stderr when empty.
    std::function<void(std::string_view)> OnLog;

    TGFBaseC* MasterTable() const { return static_cast<TGFBaseC*>(Master()); }
    void SetMasterTable(TGFBaseC* m) { SetMaster(m); }  // stores, then RebuildIndex
    // Stored only while RefreshAllowed.
    void SetFlagRefresh(bool v);

    // ---- client state ----
    // False between Append/Edit and Post/Cancel: RebuildIndex does nothing
    // and SetFlagRefresh does not store.
    bool RefreshAllowed = true;
    int32_t EditNAbs = 0;      // "n_abs" of the record Edit opened
    // While set, a cursor move tells bound grids to follow RecordIndex.
    bool GridFollow = false;

    // ---- table state the desk's message handlers set and read ----
    uint8_t Complete = 0;        // subscription confirmed or whole table complete
    int32_t PostedNumber = 0;    // number of the last acknowledged write
    uint8_t PostedReturned = 0;  // a changed record carried PostedNumber
    int32_t TemplateNumber = 0;
    // BaseType, IType, BaseName, BaseDesc and Faults (TableState) hold a
    // whole table's kind, second type value and template block.

    // ---- editing ----
    void Append();
    bool Edit();   // always true
    void Cancel();
    // After the server acknowledged a write: leaves editing, rebuilds the
    // slave tables and puts bound controls back to browsing.
    void EndEdit();
    // Sends CmdTableAppend or CmdTableEdit with the pending fields; -1.
    int32_t Post();
    // Sends CmdTableDelete for the record at RecordIndex.
    void Delete();
    // Sends CmdTableListEdit operation 3 for that code of that field.
    void DeleteListItem(std::string_view FieldName, int32_t Code);
    void NetSend(int32_t Command, std::string_view Data);

    // Sets bit 1 of "p_d" of the first slot whose "n_abs" is NAbs; false
    // when no such slot or field.  No rebuild: the caller calls RebuildIndex.
    bool DeleteRecord(int32_t NAbs);
    // The entries of a reference-list field in list order (nothing for
    // other fields); a table without fields leaves List untouched.
    void GetListItems(std::string_view FieldName, std::vector<ListItem>& List);

    // ---- feeding ----
    // 0-based index of the field of Desc's name, created when missing.
    int32_t AddField(const Stru_FieldDesc& Desc);
    // Reads one column block's data from Data at Pos (just past the
    // descriptor) into the field at FieldIndex and advances Pos past it.
    // Data that would run past the end, or a record count that Data or a
    // message could never carry, is not read; Pos then ends at the end.
    void ReceiveColumn(const Stru_FieldDesc& Desc, std::string_view Data, size_t& Pos, int32_t FieldIndex);
    // Empties the table, its fields included.
    void ClearData();
    // Applies one RecordImage (from its table name on) to physical slot
    // Slot (0-based).  A slot outside the image's record count, an entry
    // naming an unknown field, a value running past the image or a heap
    // text outside its heap ends the image; earlier entries stay.
    void ReceiveRecord(int32_t Slot, std::string_view Image);

    // Largest record count, list entry count or heap length accepted: what
    // one message of the framing's cap could carry.
    static int64_t MaxCarried();

protected:
    bool RebuildAllowed() const override { return RefreshAllowed; }
    void AfterRebuild(int32_t cursorBefore) override;

public:
    void RefreshControls() override;

private:
    void Log(std::string_view text) const;
    void RebuildSlaves();
    void Redefine(FieldGFB& f, const Stru_FieldDesc& Desc);
    bool ReadColumnData(FieldGFB& f, std::string_view data, size_t pos, size_t n, size_t& length);
    bool ApplyImageEntry(FieldGFB& f, size_t slot, platform::ByteReader& r);
    void GrowSlots(size_t n);

    TableLock& lock_;
    const bool ownerIsForm_;
    bool autoSave_ = false;
};

}  // namespace tables
