// Delivering a table's notifications on the thread that owns the bound
// controls.  A table calls its listeners on the thread that uses the table
// (the desk's tables: the network thread that feeds them); ForwardingListener
// registers in their place and hands each notification, with its values,
// to `post`, which queues a call on the controls' thread (for example the
// event loop's posted calls).  When the call runs, it reaches the target
// only while neither the forwarder nor the table has been destroyed; the
// table stays alive until a running call has returned.
//
// A call delivered this way must not add or remove listeners of the table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "tables/table_state.h"

namespace tables {

class ForwardingListener : public TableListener {
public:
    using Post = std::function<void(std::function<void()>)>;

    ForwardingListener(TableListener& target, Post post);
    ~ForwardingListener() override;
    ForwardingListener(const ForwardingListener&) = delete;
    ForwardingListener& operator=(const ForwardingListener&) = delete;

    void TableEditCancelled(TableState& table) override;
    void TableCursorMoved(TableState& table, bool gridFollow) override;
    void TableDestroyed(TableState& table) override;
    void TableAppended(TableState& table) override;
    void TableEditOpened(TableState& table) override;
    void TableEditEnded(TableState& table) override;
    void TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) override;
    void TableListArrived(TableState& table, const std::string& fieldName) override;

private:
    struct State {
        std::mutex lock;
        bool alive = true;
        // Bumped when a table is destroyed: calls queued for an earlier
        // generation (a table since destroyed) are dropped.
        std::map<TableState*, uint64_t> generation;
        TableListener* target = nullptr;
    };
    void Forward(TableState& table, std::function<void(TableListener&, TableState&)> call);

    std::shared_ptr<State> state_;
    Post post_;
};

}  // namespace tables
