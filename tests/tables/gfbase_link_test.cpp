// Master/slave links and the notifications that refresh bound controls.

#include <deque>
#include <thread>

#include "gfbase_fixture.h"
#include "tables/table_listener.h"

using namespace gfbase_test;
using tables::TGFBaseS;

namespace {

// Owners 10, 20, 10, 30 are slave records 1 to 4: the master's first record matches 1 and 3, its
// second matches 2, and record 4 has no master. The members' order matters, since both tables need
// dir while they open and until they close.
struct Pair {
    DataDir dir;
    OpenTable master, slave;
    Pair()
        : master((WriteDescription(dir, "obj", {"num Integer"}), dir), "obj"),
          slave((WriteDescription(dir, "zone", {"owner Integer", "z Integer"}), dir), "zone") {
        for (int n : {10, 20}) AppendInt(*master, "num", n);
        const std::pair<int, int> zones[] = {{10, 1}, {20, 2}, {10, 3}, {30, 4}};
        for (auto [owner, z] : zones) {
            slave->Append();
            slave->FieldByName("owner")->SetInteger(owner);
            slave->FieldByName("z")->SetInteger(z);
            slave->Post();
        }
    }
};

// Notices are kept as text holding the table's name, so they can still be compared after the table
// itself is gone.
struct Recorder : tables::TableListener {
    std::vector<std::string> calls;
    void TableEditCancelled(tables::TableState& t) override { calls.push_back("cancel " + t.NameTable); }
    void TableCursorMoved(tables::TableState& t, bool) override { calls.push_back("moved " + t.NameTable); }
    void TableDestroyed(tables::TableState& t) override { calls.push_back("gone " + t.NameTable); }
};

}  // namespace

TEST(GFBaseLink, SlaveFollowsTheMastersCursor) {
    Pair p;
    p.master->SetRecordIndex(1);
    // The link needs the table and both field names. Once the last is set the slave's index
    // follows without a call to RebuildIndex.
    p.slave->SetMasterTable(p.master.t.get());
    p.slave->SetMasterField("num");
    p.slave->SetSlaveField("owner");
    EXPECT_EQ(p.slave->VisibleIndex, (std::vector<int32_t>{1, 3}));

    // Moving the master to value 20 rebuilds the slave's index and puts the slave's cursor on the
    // matching record.
    p.master->SetRecordIndex(2);
    EXPECT_EQ(p.slave->VisibleIndex, (std::vector<int32_t>{2}));
    EXPECT_EQ(p.slave->CursorRecord, 2);
    EXPECT_EQ(p.slave->FieldByName("z")->GetInteger(), 2);

    p.master->First();
    p.master->Next();  // Next moves only the master's cursor
    EXPECT_EQ(p.slave->VisibleIndex, (std::vector<int32_t>{2}));

    // Posting a slave record takes the master's value.
    p.master->SetRecordIndex(1);
    p.slave->Append();
    // The value 999 does not survive: Post replaces it with the current master value, 10, so the
    // new record belongs to the visible group.
    p.slave->FieldByName("owner")->SetInteger(999);
    p.slave->FieldByName("z")->SetInteger(5);
    p.slave->Post();
    // FieldByNameRec takes a position in the index, not a record number: position 3 of {1, 3, 5}
    // is the new record 5.
    EXPECT_EQ(p.slave->FieldByNameRec("owner", 3)->GetInteger(), 10);
    EXPECT_EQ(p.slave->VisibleIndex, (std::vector<int32_t>{1, 3, 5}));

    p.slave->SetMasterTable(nullptr);
    EXPECT_EQ(p.slave->Count(), 5);
}

TEST(GFBaseLink, LinkWithoutTheMasterFieldShowsEverything) {
    Pair p;
    p.slave->SetMasterTable(p.master.t.get());
    p.slave->SetMasterField("nosuch");
    p.slave->SetSlaveField("owner");
    // A master field that does not exist means no restriction, so all four records show instead of
    // none.
    EXPECT_EQ(p.slave->Count(), 4);
}

TEST(GFBaseLink, DestroyedMasterLeavesTheSlaveUnlinked) {
    Pair p;
    p.slave->SetMasterTable(p.master.t.get());
    p.slave->SetMasterField("num");
    p.slave->SetSlaveField("owner");
    p.master.t.reset();
    // The master clears the slave's pointer as it is destroyed; otherwise the rebuild below would
    // read a dead table.
    EXPECT_EQ(p.slave->MasterTable(), nullptr);
    p.slave->RebuildIndex();
    EXPECT_EQ(p.slave->Count(), 4);
}

TEST(GFBaseLink, FlagRefreshIsIgnoredWhileEditing) {
    Pair p;
    p.master->Append();
    // A request made during an edit is dropped and the flag stays false, so it has to be made
    // again after Post.
    p.master->SetFlagRefresh(true);
    EXPECT_FALSE(p.master->FlagRefresh());
    p.master->Post();
    p.master->SetFlagRefresh(true);
    EXPECT_TRUE(p.master->FlagRefresh());
}

TEST(GFBaseLink, ListenersHearCancelAndCursorMoves) {
    Pair p;
    Recorder r;
    p.master->AddListener(&r);
    p.master->SetRecordIndex(2);
    p.master->Edit();
    p.master->SetRecordIndex(1);  // ignored while editing: no notice
    p.master->Cancel();
    // Next sends no notice, unlike SetRecordIndex, so the list ends with the cancel.
    p.master->Next();
    EXPECT_EQ(r.calls, (std::vector<std::string>{"moved obj", "cancel obj"}));
    p.master->RemoveListener(&r);
    p.master->SetRecordIndex(1);
    EXPECT_EQ(r.calls.size(), 2u);
    p.master->AddListener(&r);
    p.master.t.reset();
    EXPECT_EQ(r.calls.back(), "gone obj");
}

TEST(GFBaseLink, ForwardedNoticesRunOnTheControlsThread) {
    Pair p;
    // Calls put here run only when the test drains the queue, which lets it choose the moment and
    // thread of delivery.
    std::deque<std::function<void()>> queue;  // the controls' thread's posted calls
    std::thread::id controls = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn;
    struct OnThread : Recorder {
        std::vector<std::thread::id>* ids;
        void TableCursorMoved(tables::TableState& t, bool follow) override {
            ids->push_back(std::this_thread::get_id());
            Recorder::TableCursorMoved(t, follow);
        }
    } target;
    // The pointer has no initial value and must be set before the first notice arrives.
    target.ids = &ranOn;
    std::mutex qlock;
    tables::ForwardingListener fwd(target, [&](std::function<void()> call) {
        // The worker posts from its own thread, hence the lock. Draining needs none because the
        // worker has been joined by then.
        std::lock_guard<std::mutex> g(qlock);
        queue.push_back(std::move(call));
    });
    p.master->AddListener(&fwd);
    std::thread worker([&] { p.master->SetRecordIndex(2); });  // the table's own thread
    worker.join();
    // The worker has finished and nothing has reached the target, so the notice was queued and not
    // delivered on the table's thread.
    EXPECT_TRUE(target.calls.empty());
    for (auto& c : queue) c();
    queue.clear();
    EXPECT_EQ(target.calls, (std::vector<std::string>{"moved obj"}));
    EXPECT_EQ(ranOn, (std::vector<std::thread::id>{controls}));

    // A notice still queued when its table goes is dropped.
    p.master->SetRecordIndex(1);
    // A queued notice refers to its table, so running it after this would touch a destroyed
    // object. The count staying at 1 shows that neither the move nor a "gone" call reaches the
    // target.
    p.master.t.reset();
    for (auto& c : queue) c();
    EXPECT_EQ(target.calls.size(), 1u);
}
