// The pending link changes of "mes" and "mvd" records.  Sending them to the
// peers is the one-second link step's work; this only fills the entries.
#include <algorithm>
#include <mutex>

#include "server/database/database.h"
#include "server/threads/link_client.h"
#include "tables/gfbase.h"

namespace server {

namespace {

constexpr int32_t kAbsAbsField = 7;  // the first field after the system fields

void QueueLinkChange(DataBase& db, int32_t baseIndex, uint8_t kind, int32_t nabs) {
    LinkList* links = db.Links();
    tables::TGFBaseS* base = baseIndex >= 0 ? db.Base(static_cast<size_t>(baseIndex)) : nullptr;
    if (!links || !base || !base->Opened) return;
    if (!base->LocateNAbs(nabs)) return;
    tables::ChangedMask mask{};
    base->GetChangedMask(mask);
    tables::FieldGFB* abs = base->FieldByNumber(kAbsAbsField);
    const int64_t absAbs = abs ? abs->GetInt64() : 0;
    const int32_t recordNo = base->GetRecordIndex();
    const std::string name = base->NameTable.substr(0, kBaseNameMax);

    std::lock_guard<std::mutex> g(links->LinkListLock);
    for (size_t i = 0; i < links->Links.size(); ++i) {
        stru_GlobalClient& link = links->Links[i];
        if (link.Incoming || link.LinkKind != kind) continue;
        const int64_t sent = db.LastSentChange(i);
        auto pending = std::find_if(link.Changes.begin(), link.Changes.end(), [&](const LinkChange& c) {
            return c.InUse && c.AbsNumber == absAbs && c.Counter > sent && c.TableName == name;
        });
        if (pending != link.Changes.end()) {
            for (size_t k = 0; k < mask.size() && k < pending->FieldMask.size(); ++k) pending->FieldMask[k] |= mask[k];
            continue;
        }
        ++link.ChangeCounter;
        auto free = std::find_if(link.Changes.begin(), link.Changes.end(), [](const LinkChange& c) { return !c.InUse; });
        if (free == link.Changes.end()) free = link.Changes.insert(link.Changes.end(), LinkChange{});
        LinkChange& c = *free;
        c.InUse = true;
        c.TableName = name;
        c.TableIndex = baseIndex;
        c.AbsNumber = absAbs;
        c.RecordNo = recordNo;
        c.Counter = link.ChangeCounter;
        c.FieldMask.fill(0);
        std::copy_n(mask.begin(), std::min(mask.size(), c.FieldMask.size()), c.FieldMask.begin());
    }
}

}  // namespace

int64_t DataBase::LastSentChange(size_t link) const {
    const auto it = lastSentChange_.find(link);
    return it == lastSentChange_.end() ? 0 : it->second;
}

void DataBase::QueueMesChange(int32_t nabs) { QueueLinkChange(*this, Remembered().mes, kLinkFire, nabs); }

void DataBase::QueueMvdChange(int32_t nabs) { QueueLinkChange(*this, Remembered().mvd, kLinkPolice, nabs); }

}  // namespace server
