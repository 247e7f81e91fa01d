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

void ForwardingListener::Forward(TGFBaseS& table, void (TableListener::*call)(TGFBaseS&)) {
    if (!post_) return;
    std::shared_ptr<State> s = state_;
    TGFBaseS* t = &table;
    uint64_t gen;
    {
        std::lock_guard<std::mutex> g(s->lock);
        gen = s->generation[t];
    }
    post_([s, t, gen, call] {
        std::lock_guard<std::mutex> g(s->lock);
        if (!s->alive || s->generation[t] != gen) return;
        (s->target->*call)(*t);
    });
}

void ForwardingListener::TableEditCancelled(TGFBaseS& table) {
    Forward(table, &TableListener::TableEditCancelled);
}

void ForwardingListener::TableCursorMoved(TGFBaseS& table) {
    Forward(table, &TableListener::TableCursorMoved);
}

void ForwardingListener::TableDestroyed(TGFBaseS& table) {
    // Waits for a call that is running; later calls for this table are dropped.
    std::lock_guard<std::mutex> g(state_->lock);
    ++state_->generation[&table];
}

}  // namespace tables
