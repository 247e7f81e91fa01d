// Table synchronisation: the table list, whole tables and columns, the
// subscription answer, record changes, removals and write answers.  Every
// table body is parsed once, by tables/client/client_feed; here the desk
// keeps its jobs, its "mvd" notes and its flags.
#include <mutex>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "tables/text_convert.h"

namespace desk {

namespace {

constexpr double kOneDay = 1.0;

}  // namespace

void cl::OnTableList(std::string_view payload) {
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    main_.Tables.CreateFromList(payload);
    main_.Jobs.clear();
    const double now = main_.Now();
    for (const auto& t : main_.Tables.All()) {
        LoadJob j;
        j.Name = t->NameTable;
        j.RequestTime = now;
        j.Caption = platform::W("Загрузка базы - ") + t->NameTable;
        main_.Jobs.push_back(std::move(j));
    }
    main_.MvdIndex = main_.FindTable("mvd");
    main_.TableListReceived = true;
}

// The "mvd" table's field numbers, each time its columns arrive (also
// inside a whole table).
void cl::NoteMvdFields(tables::TGFBaseC& t) {
    if (t.NameTable == "mvd") main_.MvdFields = MvdFieldsOf(t);
}

// The table a message names (its String[8] at the start); none when the
// message has no name (logged) or the list lacks it.
std::shared_ptr<tables::TGFBaseC> cl::TableOf(std::string_view payload, const char* what, std::string& name) {
    if (!tables::client_feed::TableNameOf(payload, name)) {
        Log(std::string(what));
        return nullptr;
    }
    return main_.Tables.Find(name);
}

// The first job of that name is done, and the one after it is due at the
// loader's next tick.
void cl::JobDone(std::string_view name) {
    auto& jobs = main_.Jobs;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].Kind != 1 || jobs[i].Name != name) continue;
        jobs[i].Done = 1;
        if (i + 1 < jobs.size() && !jobs[i + 1].Done) {
            jobs[i + 1].Requested = 1;
            jobs[i + 1].Tries = 0;
            jobs[i + 1].RequestTime = main_.Now() - kOneDay;
        }
        return;
    }
}

void cl::OnTableColumns(std::string_view payload) {
    std::string name;
    std::shared_ptr<tables::TGFBaseC> t = TableOf(payload, "table columns without a table name; dropped", name);
    if (!t) return;
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        if (!tables::client_feed::FeedRecords(*t, payload)) return;
        NoteMvdFields(*t);
        JobDone(name);
    }
    main_.SubscribeTable(name);
}

void cl::OnWholeTable(std::string_view body) {
    std::string name;
    std::shared_ptr<tables::TGFBaseC> t = TableOf(body, "whole table without a table name; dropped", name);
    if (!t) return;
    tables::client_feed::TableHead head;
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        if (!tables::client_feed::FeedWholeTable(*t, body, &head)) return;
        if (head.Kind == 2) t->TemplateNumber = tables::TemplateNumberOf(name);
        NoteMvdFields(*t);
        JobDone(name);
    }
    if (head.Flag == 0) {
        main_.SubscribeTable(name);
        receiveExpected_ = true;
    }
}

void cl::OnWholeTables(std::string_view payload) {
    for (std::string_view body : tables::client_feed::SplitTables(payload, [this](std::string_view l) {
             Log(std::string(l));
         }))
        OnWholeTable(body);
}

void cl::OnTableSubscribed(std::string_view payload) {
    std::string name;
    std::shared_ptr<tables::TGFBaseC> t = TableOf(payload, "subscription answer without a table name; dropped", name);
    if (!t) return;
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        t->Complete = 1;
    }
    Sync([this] { main_.RunLoaderNow(); });
}

void cl::OnRecordChanged(std::string_view payload) {
    std::string name;
    std::shared_ptr<tables::TGFBaseC> t = TableOf(payload, "record change without a table name; dropped", name);
    if (!t) return;
    platform::ByteReader r(payload);
    r.seek(9);
    const int32_t slot = r.i32();
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    if (!tables::client_feed::FeedRecordChanged(*t, payload)) return;
    tables::FieldGFB* first = t->GetField(0);
    if (first && slot >= 0 && slot < t->TotalCount) {
        const int32_t saved = t->CurRecord;
        t->CurRecord = slot + 1;  // records count from 1
        if (first->GetOldInteger() == t->PostedNumber) t->PostedReturned = 1;
        t->CurRecord = saved;
    }
}

void cl::OnRecordPosted(std::string_view payload) {
    std::string name;
    if (std::shared_ptr<tables::TGFBaseC> t = TableOf(payload, "write answer without a table name; dropped", name)) {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        if (!tables::client_feed::FeedRecordWritten(*t, payload)) return;
    } else if (name.empty()) {
        return;
    }
    PollNow(800);
}

void cl::OnRecordRemoved(std::string_view payload) {
    std::string name;
    std::shared_ptr<tables::TGFBaseC> t = TableOf(payload, "removal without a table name; dropped", name);
    if (!t) return;
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    tables::client_feed::FeedRecordRemoved(*t, payload);
}

}  // namespace desk
