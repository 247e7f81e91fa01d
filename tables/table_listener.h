// Delivering a table's notifications on the thread that owns the bound
// controls.  A table calls its listeners on the thread that uses the table;
// ForwardingListener registers in their place and hands each notification
// to `post`, which queues a call on the controls' thread (for example the
// event loop's posted calls).  When the call runs, it reaches the target
// only while neither the forwarder nor the table has been destroyed; the
// table stays alive until a running call has returned.
//
// A call delivered this way must not add or remove listeners of the table.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <map>

#include "tables/gfbase.h"

namespace tables {

class ForwardingListener : public TableListener {
public:
    using Post = std::function<void(std::function<void()>)>;

    ForwardingListener(TableListener& target, Post post);
    ~ForwardingListener() override;
    ForwardingListener(const ForwardingListener&) = delete;
    ForwardingListener& operator=(const ForwardingListener&) = delete;

    void TableEditCancelled(TGFBaseS& table) override;
    void TableCursorMoved(TGFBaseS& table) override;
    void TableDestroyed(TGFBaseS& table) override;

private:
    struct State {
        std::mutex lock;
        bool alive = true;
        // Bumped when a table is destroyed: calls queued for an earlier
        // generation (a table since destroyed) are dropped.
        std::map<TGFBaseS*, uint64_t> generation;
        TableListener* target = nullptr;
    };
    void Forward(TGFBaseS& table, void (TableListener::*call)(TGFBaseS&));

    std::shared_ptr<State> state_;
    Post post_;
};

}  // namespace tables
