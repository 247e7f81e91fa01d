// BoundLink: what every bound control of a client table shares: the bound
// table, its registration as the table's listener, and the lock its steps
// take.  A control is told by its table through the listener calls
// (tables/table_state.h) and reads or writes the current record under the
// table's lock.
//
// Threads: the controls and their tables are used on one thread (the
// desk's main thread).  A control's own call into its table (a button's
// Append) takes the table's lock and the notifications it raises reach the
// other controls at once, inside that call; the lock is recursive
// (TableLock), so their reads take it again without harm.  A table fed on
// another thread tells its controls through a ForwardingListener
// (tables/table_listener.h) registered in their place.
#pragma once

#include <mutex>

#include "tables/client/gfbase_c.h"

namespace tables {

class BoundLink : public TableListener {
public:
    BoundLink() = default;
    ~BoundLink() override { Bind(nullptr); }
    BoundLink(const BoundLink&) = delete;
    BoundLink& operator=(const BoundLink&) = delete;

    TGFBaseC* Table() const { return table_; }

    void TableDestroyed(TableState& table) override {
        if (&table == table_) table_ = nullptr;
    }

protected:
    // Stores the table and registers with it (leaving the one before).
    void Bind(TGFBaseC* t) {
        if (t == table_) return;
        if (table_) table_->RemoveListener(this);
        table_ = t;
        if (table_) table_->AddListener(this);
    }
    bool Mine(const TableState& table) const { return table_ && &table == table_; }
    std::unique_lock<TableLock> Locked() const {
        return table_ ? std::unique_lock<TableLock>(table_->Lock()) : std::unique_lock<TableLock>();
    }

private:
    TGFBaseC* table_ = nullptr;
};

}  // namespace tables
