// TableState: the record model that the server's file-backed table
// (TGFBaseS) and the desk's network-fed table (TGFBaseC) share.  It holds
// the fields (FieldGFB, each owning its column), the physical record count,
// the visible-record index with its field filters, master link and sort,
// the cursor, the field locators and the listeners of bound controls.
// The two tables differ only through the switches and the hooks below:
//
//   exact names    client: a name is compared byte for byte; server: the
//                  asked name is lower-cased first (stored names are lower
//                  case).
//   int64 text     client: GetString of an int64 field gives its decimal
//                  text; server: no text.
//   removed left out   client: RebuildIndex leaves out records whose "p_d"
//                  (the second field's byte column) has bit 1 set; server:
//                  they stay in the index.
//   RebuildAllowed / AfterRebuild   the client's gate and its refresh of
//                  bound controls and slave tables; the server only fires
//                  its OnRefresh.
//
// Threads: a table is used by one thread at a time, or under its owner's
// lock (the desk).  Nothing here locks, except the listener list, which may
// be changed from any thread.  Listeners are called on the thread that
// uses the table; a listener whose controls belong to another thread hands
// the work over itself (ForwardingListener, tables/table_listener.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tables/field.h"

namespace tables {

class TableState;

// One fault entry of a template base (sections "N1".."N16" of a server
// description; the template block of a whole table on the desk).
struct stru_neispsh {
    bool go = false;
    std::string nn;     // at most 4 characters
    std::string ni;     // at most 4 characters
    std::string namen;
};

constexpr int kTemplateFaultCount = 16;

// What bound controls, slave tables and other watchers of a table are
// told.  Registered by identity (AddListener); called on the thread that
// uses the table, after the change.  The server's table sends the first
// three only.
class TableListener {
public:
    virtual ~TableListener() = default;
    // Cancel ended an edit without writing: controls leave input mode and
    // reload the current value.
    virtual void TableEditCancelled(TableState& table) { (void)table; }
    // A RecordIndex write moved the cursor: controls reload the current
    // record.  gridFollow: the client table's grid-follow flag was set, so
    // bound grids move to the new RecordIndex.
    virtual void TableCursorMoved(TableState& table, bool gridFollow) {
        (void)table;
        (void)gridFollow;
    }
    // The table is being destroyed; it calls nothing afterwards.
    virtual void TableDestroyed(TableState& table) { (void)table; }
    // Client table: Append and Edit opened an edit (controls become
    // editable), EndEdit put them back to browsing after the server's
    // acknowledgement.
    virtual void TableAppended(TableState& table) { (void)table; }
    virtual void TableEditOpened(TableState& table) { (void)table; }
    virtual void TableEditEnded(TableState& table) { (void)table; }
    // Client table: a RebuildIndex ran while not editing; cursorRecord is
    // the physical record the cursor was on before it (a grid selects its
    // row when still visible), count the new number of visible records.
    virtual void TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) {
        (void)table;
        (void)cursorRecord;
        (void)count;
    }
    // Client table: the whole column of a reference-list field arrived.
    virtual void TableListArrived(TableState& table, const std::string& fieldName) {
        (void)table;
        (void)fieldName;
    }
};

class TableState {
public:
    TableState(const TableState&) = delete;
    TableState& operator=(const TableState&) = delete;
    virtual ~TableState();

    // ---- component properties ----
    std::string Name;          // component name
    std::string NameTable;     // at most 8 characters on the wire
    std::string Sort;          // name of the sort field
    uint8_t FilterOper = 0;    // 0: every active filter must match; 1: one

    bool Sorted() const { return sorted_; }
    void SetSorted(bool v);            // stores, then RebuildIndex
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool v);          // stores, then RebuildIndex
    int32_t Count() const { return count_; }
    void SetCount(int32_t v);          // Count := TotalCount := v, no rebuild
    // 1-based cursor position in VisibleIndex (a stored 0 reads as 1).
    int32_t GetRecordIndex();
    // Ignored while editing or on an empty index; v < 1 gives 1, v above
    // Count gives Count; then RefreshControls.
    void SetRecordIndex(int32_t v);
    bool FlagRefresh() const { return flagRefresh_; }
    void SetFlagRefresh(bool v);       // ignored while editing
    const std::string& MasterField() const { return masterField_; }
    void SetMasterField(std::string v);
    const std::string& SlaveField() const { return slaveField_; }
    void SetSlaveField(std::string v);
    int32_t MaxNumberFileds() const { return static_cast<int32_t>(fields_.size()) - 1; }
    int32_t GetMaxNumberFileds() const { return MaxNumberFileds(); }

    // ---- state ----
    int32_t TotalCount = 0;    // physical record slots
    bool Editing = false;
    bool EditExisting = false; // the open edit came from Edit (not Append)
    std::vector<int32_t> VisibleIndex;  // physical numbers, presented order
    int32_t CursorRecord = 0;  // physical record at RecordIndex
    int32_t CurRecord = 0;     // record the field accessors act on (-1: none)

    // ---- table description (server: its .gfb; desk: a whole table's head
    // and template block) ----
    int32_t BaseType = 1;      // "Type": 1 ordinary, 2 template base
    int32_t IType = 1;         // "IType"
    std::string BaseName;      // "Name" of a template base
    std::string BaseDesc;      // "Desc" of a template base
    std::array<stru_neispsh, kTemplateFaultCount> Faults;  // [k-1] = "N"+k

    const std::vector<std::unique_ptr<FieldGFB>>& Fields() const { return fields_; }

    // ---- index and navigation ----
    void RebuildIndex();
    void First();

    // ---- field locators (nullptr when missing) ----
    FieldGFB* FieldByName(std::string_view name);
    FieldGFB* FieldByNameRec(std::string_view name, int32_t RecNo);
    FieldGFB* FieldByNumberRec(int32_t Number, int32_t RecNo);
    FieldGFB* FieldByNumberAbs(int32_t Number, int32_t AbsRec);
    FieldGFB* GetField(int32_t Index);  // 0-based; does not move CurRecord

    bool FieldExists(std::string_view name) const;
    uint8_t FieldType(std::string_view name) const;
    int32_t FieldNumber(std::string_view name) const;
    int32_t FieldSize(std::string_view name) const;
    int32_t FieldArrayLength(std::string_view name) const;

    // ---- listeners ----
    void AddListener(TableListener* l);
    void RemoveListener(TableListener* l);
    // Rebuilds the slave tables (each put on its first record) and tells
    // the listeners that the cursor moved; called after every RecordIndex
    // write.
    virtual void RefreshControls();

    // The switch GetString reads for int64 fields.
    bool Int64AsText() const { return int64Text_; }

protected:
    struct Switches {
        bool exactNames = false;
        bool int64Text = false;
        bool removedLeftOut = false;
    };
    explicit TableState(Switches s);

    // Called by SetCount after the count changed.
    virtual void CountChanged() {}
    // Gate of RebuildIndex (besides a table without fields).
    virtual bool RebuildAllowed() const { return true; }
    // End of a rebuild that ran: cursorBefore is CursorRecord from before.
    virtual void AfterRebuild(int32_t cursorBefore) = 0;

    FieldGFB* FindField(std::string_view name) const;
    bool NameMatches(const std::string& stored, std::string_view asked) const;
    bool FilterRecord(int32_t p) const;
    bool MasterValue(int32_t& value);
    void SetMaster(TableState* m);
    TableState* Master() const { return master_; }
    const std::vector<TableState*>& Slaves() const { return slaves_; }
    // Tells the listeners that the table goes and unlinks master and
    // slaves; the derived destructor calls it first (later calls do nothing).
    void Detach();
    template <typename Fn>
    void Notify(Fn fn);
    void NotifyCancelled();

    std::vector<std::unique_ptr<FieldGFB>> fields_;
    std::string masterField_;
    std::string slaveField_;
    bool sorted_ = false;
    bool filtered_ = false;
    bool flagRefresh_ = false;
    int32_t count_ = 0;
    int32_t recordIndex_ = 0;
    bool identityIndex_ = false;  // VisibleIndex is 1..Count from the last rebuild

private:
    void RebuildAll(int32_t total);
    void RebuildWithoutRemoved(int32_t total);

    const bool exactNames_;
    const bool int64Text_;
    const bool removedLeftOut_;
    TableState* master_ = nullptr;
    std::vector<TableState*> slaves_;
    bool detached_ = false;
    std::recursive_mutex listenersLock_;
    std::vector<TableListener*> listeners_;
    bool notifying_ = false;
};

template <typename Fn>
void TableState::Notify(Fn fn) {
    // Held while the listeners run, so that a listener removed from another
    // thread is never called after RemoveListener returned.
    std::lock_guard<std::recursive_mutex> g(listenersLock_);
    if (listeners_.empty()) return;
    bool outer = !notifying_;
    notifying_ = true;
    for (size_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i]) fn(*listeners_[i]);
    if (outer) {
        notifying_ = false;
        std::erase(listeners_, nullptr);
    }
}

}  // namespace tables
