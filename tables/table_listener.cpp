/*
 * Turns table notifications, except destruction, into queued calls. Forward notes the table's
 * current generation and hands post_ a closure with the shared state, the table's address, that
 * number and the arguments. When the closure runs, it takes the lock, drops out if the forwarder
 * is gone or the generation has moved, and otherwise calls the target. The target runs under the
 * lock, so destroying the forwarder or the table waits for it.
 */
#include "tables/table_listener.h"

namespace tables {

ForwardingListener::ForwardingListener(TableListener& target, Post post)
    : state_(std::make_shared<State>()), post_(std::move(post)) {
    state_->target = &target;
}

ForwardingListener::~ForwardingListener() {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->alive = false;
}

void ForwardingListener::Forward(TableState& table, std::function<void(TableListener&, TableState&)> call) {
    if (!post_) return;
    // The closure shares ownership of the state, so it can still test the alive flag after the
    // forwarder is destroyed.
    std::shared_ptr<State> s = state_;
    TableState* t = &table;
    uint64_t gen;
    {
        std::lock_guard<std::mutex> g(s->lock);
        gen = s->generation[t];
    }
    post_([s, t, gen, call = std::move(call)] {
        std::lock_guard<std::mutex> g(s->lock);
        if (!s->alive || s->generation[t] != gen) return;
        call(*s->target, *t);
    });
}

void ForwardingListener::TableEditCancelled(TableState& table) {
    Forward(table, [](TableListener& l, TableState& t) { l.TableEditCancelled(t); });
}

void ForwardingListener::TableCursorMoved(TableState& table, bool gridFollow) {
    Forward(table, [gridFollow](TableListener& l, TableState& t) { l.TableCursorMoved(t, gridFollow); });
}

void ForwardingListener::TableAppended(TableState& table) {
    Forward(table, [](TableListener& l, TableState& t) { l.TableAppended(t); });
}

void ForwardingListener::TableEditOpened(TableState& table) {
    Forward(table, [](TableListener& l, TableState& t) { l.TableEditOpened(t); });
}

void ForwardingListener::TableEditEnded(TableState& table) {
    Forward(table, [](TableListener& l, TableState& t) { l.TableEditEnded(t); });
}

void ForwardingListener::TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) {
    Forward(table, [cursorRecord, count](TableListener& l, TableState& t) { l.TableRebuilt(t, cursorRecord, count); });
}

void ForwardingListener::TableListArrived(TableState& table, const std::string& fieldName) {
    Forward(table, [fieldName](TableListener& l, TableState& t) { l.TableListArrived(t, fieldName); });
}

void ForwardingListener::TableDestroyed(TableState& table) {
    // Waits for a call that is running; later calls for this table are dropped.
    std::lock_guard<std::mutex> g(state_->lock);
    // The entry stays in the map, so a new table at the same address continues from the raised
    // number and old calls still fail the test.
    ++state_->generation[&table];
}

}  // namespace tables
