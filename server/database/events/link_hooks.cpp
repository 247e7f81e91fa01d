// The pending link changes of "mes" and "mvd" records.  Sending them to the
// peers is the one-second link step's work (link_sync.cpp); this only fills
// the entries.
#include "server/database/events/link_hooks.h"

#include <algorithm>
#include <mutex>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "server/threads/link_client.h"
#include "tables/gfbase.h"

namespace server {

namespace {

// Keeps a list of changed records for each outgoing link and hands deletions straight to the link
// threads. QueueLinkChange first reads the record's number, position and mask, then under
// LinkListLock either widens an unsent entry or lets FillLinkChange number another. An entry
// counts as unsent while its Counter is above the link's SentChange, which the two accessors read
// and set under the same lock.
constexpr int32_t kAbsAbsField = 7;  // the first field after the system fields

}  // namespace

bool FillLinkChange(stru_GlobalClient& link, const std::string& name, int32_t baseIndex, int64_t absAbs,
                    int32_t recordNo, const tables::ChangedMask& mask, bool searchFree) {
    ++link.ChangeCounter;
    // The end position stands for "no free entry", so without a search the code below appends.
    auto free = link.Changes.end();
    if (searchFree)
        free = std::find_if(link.Changes.begin(), link.Changes.end(), [](const LinkChange& c) { return !c.InUse; });
    const bool reused = free != link.Changes.end();
    if (!reused) free = link.Changes.insert(link.Changes.end(), LinkChange{});
    LinkChange& c = *free;
    c.InUse = true;
    c.TableName = name;
    c.TableIndex = baseIndex;
    c.AbsNumber = absAbs;
    c.RecordNo = recordNo;
    c.Counter = link.ChangeCounter;
    // A reused entry still holds the mask of its former change, so it is cleared before the copy.
    c.FieldMask.fill(0);
    std::copy_n(mask.begin(), std::min(mask.size(), c.FieldMask.size()), c.FieldMask.begin());
    return reused;
}

void QueueLinkChange(DataBase& db, int32_t baseIndex, uint8_t kind, int32_t nabs, const LinkQueueOptions& options) {
    LinkList* links = db.Links();
    tables::TGFBaseS* base = baseIndex >= 0 ? db.Base(static_cast<size_t>(baseIndex)) : nullptr;
    if (!links || !base || !base->Opened) return;
    // Makes this record the current one; the mask, field 7 and CurRecord below are all read from
    // it.
    if (!base->LocateNAbs(nabs)) return;
    tables::ChangedMask mask{};
    if (options.mask) mask = *options.mask;
    else base->GetChangedMask(mask);
    tables::FieldGFB* abs = base->FieldByNumber(kAbsAbsField);
    const int64_t absAbs = abs ? abs->GetInt64() : 0;
    // The physical record, which the link step reads the image from.
    const int32_t recordNo = base->CurRecord;
    const std::string name = base->NameTable.substr(0, kBaseNameMax);

    std::lock_guard<std::mutex> g(links->LinkListLock);
    for (stru_GlobalClient& link : links->Links) {
        if (link.Incoming || link.LinkKind != kind) continue;
        if (options.skipKey && link.Key == *options.skipKey) continue;
        if (options.merge) {
            auto pending = std::find_if(link.Changes.begin(), link.Changes.end(), [&](const LinkChange& c) {
                // An entry already sent cannot take more fields. With SentChange at 8, an entry
                // numbered 8 is passed over and a new one made, while one numbered 9 is widened.
                return c.InUse && c.AbsNumber == absAbs && c.Counter > link.SentChange && c.TableName == name;
            });
            if (pending != link.Changes.end()) {
                // Fields add up: 0x40 and 0x80 become 0xC0. The entry keeps its number and so its
                // place among the unsent.
                for (size_t k = 0; k < mask.size() && k < pending->FieldMask.size(); ++k)
                    pending->FieldMask[k] |= mask[k];
                continue;
            }
        }
        FillLinkChange(link, name, baseIndex, absAbs, recordNo, mask, true);
    }
}

void SendLinkDeletion(DataBase& db, uint32_t code, int64_t absAbs, std::optional<int32_t> skipKey) {
    LinkList* links = db.Links();
    if (!links) return;
    std::string payload;
    platform::ByteWriter(payload).i64(absAbs);
    std::lock_guard<std::mutex> g(links->LinkListLock);
    for (stru_GlobalClient& l : links->Links) {
        // The link's kind is not compared with the code, so a deletion goes to fire and police
        // links alike.
        if (l.Incoming || l.LinkKind == kLinkDeleted || !l.Thread) continue;
        if (skipKey && l.Key == *skipKey) continue;
        l.Thread->QueueMessage(code, payload);
    }
}

int64_t DataBase::LastSentChange(size_t link) const {
    if (!links_) return 0;
    std::lock_guard<std::mutex> g(links_->LinkListLock);
    // The index is checked under the lock; one past the list reads as 0.
    return link < links_->Links.size() ? links_->Links[link].SentChange : 0;
}

void DataBase::SetLastSentChange(size_t link, int64_t counter) {
    if (!links_) return;
    std::lock_guard<std::mutex> g(links_->LinkListLock);
    // Setting 8 makes entries up to 8 count as sent, so later changes to their records get new
    // entries.
    if (link < links_->Links.size()) links_->Links[link].SentChange = counter;
}

// Uses the default options: the record's own changed flags, merging on and no peer left out. A
// negative base index queues nothing.
void DataBase::QueueMesChange(int32_t nabs) { QueueLinkChange(*this, Remembered().mes, kLinkFire, nabs); }

void DataBase::QueueMvdChange(int32_t nabs) { QueueLinkChange(*this, Remembered().mvd, kLinkPolice, nabs); }

}  // namespace server
