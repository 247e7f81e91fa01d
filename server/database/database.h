// DataBase: the thread that owns every open table of the server.
//
// Other threads reach it only through its two queues:
// - the request mailbox (1,000 slots): PostRequest, then TakeReply every
//   millisecond up to the caller's bound, then CancelRequest on giving up.
//   Each post carries a ticket, so an answer stored after its caller
//   cancelled never reaches the next user of the slot;
// - the event ring (4,000 entries): PostEvent, post and forget.
// Both queues exist from construction on; the thread takes nothing from them
// before every base is loaded, so early packets wait.
//
// Execute runs the start-up (settings from "setup.ini", opening the listed
// bases and the registered templates, the reports to the main window, the
// event-class table, the first administrator, resuming the archive and time
// threads, the status timer) and then the main loop: every waiting request,
// every waiting event, the one-second object-state sweep and link step, then
// a 1 ms sleep.
//
// Threads: PostRequest, TakeReply, CancelRequest, PostEvent, SetOwnNumber
// and the statistics getters may be called from any thread; everything else
// belongs to the DataBase thread (tests call Startup and RunPass on their
// own thread while the thread is not running).  The mailbox and the ring
// each have their own lock; no other lock is taken inside them.
//
// Errors: every handler runs inside a guard that logs "Error " and the
// handler's tag to "dplog.log" in the working folder; nothing escapes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailbox.h"
#include "platform/ring.h"
#include "platform/thread.h"
#include "server/database/database_ops.h"
#include "server/threads/core_services.h"
#include "tables/table_format.h"

namespace platform {
class IniFile;
}  // namespace platform

namespace tables {
class TGFBaseS;
}  // namespace tables

class TCryptLib;

namespace server {

// One mailbox request as a handler sees it.
struct DbRequest {
    platform::RequestMailbox::Request taken;  // slot, ticket and the bytes (op word first)
    uint16_t op = 0;                          // the DataBaseOp word (byte 1 is 0 for a 1-byte request)
    int64_t Slot() const { return taken.slot; }
    uint8_t Code() const { return static_cast<uint8_t>(op & 0xFF); }
    std::string_view Bytes() const { return taken.data; }
};

// One ring event as a handler sees it.
struct DbEvent {
    std::string_view packet;  // the whole packet, op word first
    uint16_t op = 0;
    bool hasClientId = false;  // packets of 6 bytes or more
    int32_t clientId = 0;      // bytes 2..5 when hasClientId
    uint8_t Code() const { return static_cast<uint8_t>(op & 0xFF); }
};

// Settings the thread reads from "setup.ini".
struct DataBaseSettings {
    std::string pathData;  // [DataBase] PathData: folder of the table files
    std::string pathLogs;  // [DataBase] PathLogs: front of the edit journals' names
    // [DataBase] MaxBaseBytes: the largest column memory of one base; a base
    // whose description claims more is not opened.
    int64_t maxBaseBytes = tables::format::kDefaultMaxBaseBytes;
    int32_t typeSmsSend = 1;     // [Main] TypeSmsSend
    int32_t chPo = 0;            // [Main] ChPo
    int32_t defaultMchTime = 4;  // [Main] DefaultMchTime
};

// Bases the handlers use by name: index into the bases array, -1 while no
// base of that name is open.
struct RememberedBases {
    int32_t object = -1;
    int32_t evclass = -1;
    int32_t shuser = -1;
    int32_t oborspr = -1;
    int32_t obor = -1;
    int32_t smstype = -1;
    int32_t smsobj = -1;
    int32_t smstel = -1;
    int32_t mes = -1;  // only when its opening succeeded
    int32_t mvd = -1;  // only when its opening succeeded
    int32_t strelec = -1;
    int32_t rs200rd = -1;
};

// Field numbers (1-based, 0 when missing) the handlers use by number.
struct RememberedFields {
    // "object": the weekly schedule, the date window and the state fields.
    int32_t objPo = 0, objVt = 0, objSr = 0, objCh = 0, objPa = 0, objSu = 0, objVo = 0;
    int32_t objLsdate = 0, objLsdate2 = 0;
    int32_t objStatus = 0, objSost = 0, objStat = 0, objZmes = 0;
    // "shuser"
    int32_t shuserNewobj = 0;
    // "smsobj"
    int32_t smsobjNObj = 0, smsobjPeople = 0, smsobjTypesms = 0, smsobjTyped = 0, smsobjShn = 0;
};

class DataBase : public platform::Thread {
public:
    using RequestHandler = std::function<void(const DbRequest&)>;
    using EventHandler = std::function<void(const DbEvent&)>;
    using StepHandler = std::function<void()>;
    using TickSource = std::function<int64_t()>;

    // workingFolder: where "setup.ini" and "dplog.log" lie and against which
    // relative folders of the settings are taken; empty = the current
    // directory.  The core must outlive the thread.
    explicit DataBase(CoreServices& core, std::string workingFolder = {});
    ~DataBase() override;

    // ---- caller side of the mailbox (any thread) ----
    // Copies the request into the first free slot; -1 when none is free.
    int64_t PostRequest(std::string_view bytes);
    int64_t PostRequest(const void* data, int32_t length);
    // True once answered: answer copied out, slot freed.  False while the
    // request waits or is served, and for a slot outside 0..999.
    bool TakeReply(std::string& answer, int64_t slot);
    // Frees the slot whatever its state; nothing for a slot outside.
    void CancelRequest(int64_t slot);

    // ---- event ring (any thread) ----
    // False when the ring is full; the packet is then lost.
    bool PostEvent(int32_t kind, std::string_view bytes);
    bool PostEvent(int32_t kind, const void* data, int32_t length);

    // ---- serving side (DataBase thread only) ----
    bool TakeRequest(platform::RequestMailbox::Request& out);
    // Stores the answer while the slot still holds that request; always true.
    bool PutReply(const DbRequest& req, std::string_view answer);
    bool PutReply(const platform::RequestMailbox::Request& req, std::string_view answer);
    // The oldest event; false when the ring is empty and when the entry had
    // no bytes (it is consumed all the same).
    bool TakeEvent(std::string& packet);

    // One line into "dplog.log" (date, time, " - ", text); failures are lost.
    void WriteLog(std::string_view text);

    // ---- start-up and main loop (DataBase thread; tests on their own) ----
    // The start-up; false when "setup.ini" is missing (nothing else done).
    bool Startup();
    // One pass of the main loop.
    void RunPass();
    // Frees every base and the cipher (end of the thread).
    void ReleaseBases();

    // ---- dispatch tables ----
    // Handlers by code; tag is what the guard logs after "Error " when the
    // handler lets a failure escape.  A code without handler is ignored:
    // a request is never answered, an event dropped.
    void SetRequestHandler(uint8_t code, std::string tag, RequestHandler handler);
    void SetEventHandler(uint8_t code, std::string tag, EventHandler handler);
    bool HasRequestHandler(uint8_t code) const { return static_cast<bool>(requestTable_[code].handler); }
    bool HasEventHandler(uint8_t code) const { return static_cast<bool>(eventTable_[code].handler); }
    // The two one-second steps of the pass.
    void SetSweepStep(StepHandler step) { sweepStep_ = std::move(step); }
    void SetLinkStep(StepHandler step) { linkStep_ = std::move(step); }
    // The tick counter (tests give a clock of their own); ticks are ns.
    void SetTickSource(TickSource source) { ticks_ = std::move(source); }

    // ---- state ----
    // The server's own number, written by the main window.
    void SetOwnNumber(int32_t n) { ownNumber_.store(n); }
    int32_t OwnNumber() const { return ownNumber_.load(); }

    int64_t TicksPerMs() const { return ticksPerMs_; }
    int64_t BusyMs() const { return busyMs_.load(); }
    int64_t WorkCount() const { return workCount_.load(); }
    int32_t MailboxInUse() const { return mailbox_.InUseCount(); }
    int32_t MailboxFree() const { return mailbox_.FreeCount(); }
    int32_t RingReadIndex() const { return ring_.ReadIndex(); }
    int32_t RingWriteIndex() const { return ring_.WriteIndex(); }

    const std::string& WorkingFolder() const { return workingFolder_; }
    const DataBaseSettings& Settings() const { return settings_; }
    const RememberedBases& Remembered() const { return remembered_; }
    const RememberedFields& RememberedFieldNumbers() const { return fields_; }
    int32_t DeclaredCount() const { return declared_; }
    int32_t OpenedCount() const { return opened_; }
    // One millisecond as a fraction of a day.
    double OneMs() const { return oneMs_; }
    // The hash that the first administrator's password gets.
    std::string HashPassword(std::string_view password);

    // The open bases in order of opening; an entry may be empty.
    size_t BaseCount() const { return bases_.size(); }
    tables::TGFBaseS* Base(size_t index) const;
    // Index of the base of that name (exact), -1 when none.
    int32_t FindBase(std::string_view name) const;

    // The template registry: number and base index of the k-th template.
    // 0 past the registry's end.
    int32_t TemplateNumber(size_t k) const { return k < templateNumbers_.size() ? templateNumbers_[k] : 0; }
    int32_t TemplateBase(size_t k) const { return k < templateBases_.size() ? templateBases_[k] : 0; }
    size_t TemplateCount() const { return templateCount_; }
    // Entries of the template registry (65,536; tests use fewer).  Takes
    // effect at the next start-up.
    void SetTemplateCapacity(size_t entries) { templateCapacity_ = entries; }

protected:
    void Execute() override;

private:
    struct RequestEntry {
        std::string tag;
        RequestHandler handler;
    };
    struct EventEntry {
        std::string tag;
        EventHandler handler;
    };

    // Start-up steps.
    void ReadSettings(platform::IniFile& ini);
    void CreateCipher(platform::IniFile& ini);
    void OpenListedBase(platform::IniFile& ini, const std::string& name);
    // Creates the base object and opens it; the index, or -1 when refused.
    int32_t OpenBase(const std::string& name, bool journal);
    void RememberAfterOpen(const std::string& name, int32_t index, bool opened);
    void FillEventClasses(tables::TGFBaseS& evclass);
    void CreateAdministrator(tables::TGFBaseS& users);
    void RegisterTemplates(tables::TGFBaseS& shablons);
    void AddTemplateRecords(tables::TGFBaseS& shablons);
    void PostBaseOpened(const tables::TGFBaseS& base, int64_t loadMs);
    void PostAllLoaded();
    // A folder of the settings, taken against the working folder when relative.
    std::string ResolveFolder(const std::string& folder) const;

    // Main-loop steps.
    void ServeRequests();
    void ServeEvents();
    void DispatchRequest(platform::RequestMailbox::Request&& taken);
    void DispatchEvent(const std::string& packet);
    void RunSweepStep(int64_t now);
    void RunLinkStep(int64_t now);
    void AccountPass(int64_t passStart);
    void InstallHandlers();

    int64_t Ticks() const { return ticks_(); }
    // Whole milliseconds between two readings, truncated.
    int64_t MsBetween(int64_t earlier, int64_t later) const;
    // True when more than a second lies between the readings.
    bool MoreThanSecond(int64_t earlier, int64_t later) const;

    CoreServices& core_;
    std::string workingFolder_;
    std::string logPath_;  // "dplog.log" in the working folder
    std::mutex logLock_;
    platform::RequestMailbox mailbox_;
    platform::MessageRing ring_;

    std::array<RequestEntry, 256> requestTable_;
    std::array<EventEntry, 256> eventTable_;
    StepHandler sweepStep_;
    StepHandler linkStep_;
    TickSource ticks_;

    DataBaseSettings settings_;
    std::string adminPassword_;
    RememberedBases remembered_;
    RememberedFields fields_;
    std::vector<std::unique_ptr<tables::TGFBaseS>> bases_;
    std::unique_ptr<TCryptLib> cipher_;
    int32_t declared_ = 0;
    int32_t opened_ = 0;
    std::vector<int32_t> templateNumbers_;
    std::vector<int32_t> templateBases_;
    size_t templateCount_ = 0;
    size_t templateCapacity_ = kRegistryEntries;
    double oneMs_ = 0;

    int64_t ticksPerMs_;
    std::atomic<int64_t> busyMs_{0};
    std::atomic<int64_t> workCount_{0};
    int64_t sweepStamp_ = 0;
    int64_t linkStamp_ = 0;
    std::atomic<int32_t> ownNumber_{0};

    // Shared by the handlers for building answers and reports.
    std::string work_;
};

}  // namespace server
