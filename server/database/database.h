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
// Table service (table_images.cpp): every column image, whole-base image
// and record broadcast is built by SerializeColumn, SerializeBase and
// BroadcastRecord, which apply the rule on "password" fields by the level
// of the receiving connection's login (kept from request 0xF6 until event
// 0xF3).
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
#include <unordered_map>
#include <vector>

#include "platform/mailbox.h"
#include "platform/ring.h"
#include "platform/thread.h"
#include "server/database/admin_levels.h"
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

struct AlarmEvent;
class LinkList;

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
    // [DataBase] TemplatePrefix: the installation's 16-bit number in the
    // names of the template bases it makes ("sh" + 4 + 2 hex digits).
    uint16_t templatePrefix = 0;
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
    // The calendar clock: local date and time as a day count
    // (platform::Now unless a test sets its own).
    using CalendarSource = std::function<double()>;
    void SetCalendarSource(CalendarSource source) { calendar_ = std::move(source); }
    double CalendarNow() const { return calendar_ ? calendar_() : NowDefault(); }
    // Day of the week of CalendarNow: 1 Sunday, 2 Monday, ... 7 Saturday.
    int DayOfWeek() const;

    // ---- posts to the other threads (DataBase thread) ----
    // A packet into the archive thread's ring or the main window's ring.  A
    // full ring is retried every millisecond for up to a second (less when
    // the thread is told to end); then the packet is dropped with a log
    // line naming `what`.  True when the packet went in.
    bool PostArchive(int32_t kind, std::string_view packet, std::string_view what);
    bool PostMainRing(int32_t kind, std::string_view packet, std::string_view what);
    // Tests: how long a full ring is retried, in milliseconds.
    void SetPostWaitMs(int32_t ms) { postWaitMs_ = ms; }

    // ---- alarm events and state rules (server/database/events/) ----
    void OnEventAlarm(const DbEvent& ev);
    void OnEventAlarmCoded(const DbEvent& ev);
    void OnEventDeviceMessage(const DbEvent& ev);
    // The lookups, state rules and archive record (0x0F05, 0x0E05 or
    // 0x0500) of a coded event (0x84) or a translated radio-system event;
    // radioBytes and radioNumber go into 0x0500 (none for 0x84).
    void ProcessCodedEvent(AlarmEvent& ev, std::string_view radioBytes = {}, int32_t radioNumber = 0);
    void FindObject(AlarmEvent& ev);
    void FindHeatMeter(AlarmEvent& ev);
    void FindTemplateCode(AlarmEvent& ev);
    void ResolveZoneCode(AlarmEvent& ev);
    void ApplyObjectOverrides(AlarmEvent& ev);
    void FindEventClass(AlarmEvent& ev);
    void ApplyStateRules(AlarmEvent& ev);
    // The pending link changes of a "mes" (or "mvd") record just posted:
    // for every outgoing link of kind 1 (or 2), its changed-field mask is
    // merged into the link's pending, unsent entry of the same record, or a
    // new entry is numbered and filled.  Called before the record is
    // broadcast, which clears the changed flags.
    void QueueMesChange(int32_t nabs);
    void QueueMvdChange(int32_t nabs);

    // ---- radio-system events and commands (server/database/events/) ----
    // Event 0x8B: one alarm event per device the radio system reports,
    // each through "strelec" to its object.
    void OnEventStrelec(const DbEvent& ev);
    // One translated event: matched (a "strelec" record gave the object)
    // through ProcessCodedEvent, else record 0x05FF.
    void ProcessStrelecEvent(AlarmEvent& ev, bool matched, std::string_view radioBytes, int32_t radioNumber);
    // Event 0x37: a workstation's command for an object, as main-ring
    // operation 26 to the radio-system drivers (kind 3 or 43).
    void OnEventStrelecCommand(const DbEvent& ev);

    // ---- heat meters and GPS trackers (server/database/events/) ----
    void OnEventHeatReading(const DbEvent& ev);  // 0x81, 0x83, 0x89
    void OnEventTeploVersion(const DbEvent& ev);
    void OnEventGpsReport(const DbEvent& ev);
    void OnEventGpsPosition(const DbEvent& ev);
    void OnEventGpsStatus(const DbEvent& ev);
    void OnEventGpsTimeoutSweep(const DbEvent& ev);
    // The loop's once-a-second sweep: fire-service copies confirmed after
    // their waiting time, long-term windows, weekly schedules, test
    // deadlines (at most 51 archived changes per pass).
    void SweepObjectStates();
    // Event 0xF8: objects whose service mode has ended leave it.
    void OnEventServiceModeSweep(const DbEvent& ev);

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
    CoreServices& Core() { return core_; }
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

    // The first base of that name that is open, its index; -1 when none.
    int32_t FindOpenBase(std::string_view name) const;

    // ---- images, subscriptions and broadcasts (DataBase thread) ----
    // Every column image, whole-base image and record broadcast of the
    // thread is built here.  `administrator` says whether the receiving
    // connection's login had an administrator's level (AdminLevels): to
    // any other connection a field named "password" keeps its descriptor
    // with blank values in column images and is left out of record images.

    // Appends the ColumnImage of field number fieldNumber (1-based) of the
    // base at baseIndex to the work buffer.  False, logged "Error $7012",
    // when the base or the field does not exist (nothing appended).
    bool SerializeColumn(size_t baseIndex, int32_t fieldNumber, bool administrator);
    // Builds the TableImage of the first open base of that name in the work
    // buffer, from position 0, byte 25 zero.  True on success.  Without
    // such a base the buffer is left as it was; a failure on the way empties
    // it and is logged ("Error $7011").  Callers read WorkBuffer().
    bool SerializeBase(std::string_view name, bool administrator);
    // Builds the BaseFileImage of the first open base of that name in the
    // work buffer (the bytes a ".kof" template file holds), under the same
    // rules as SerializeBase; a failure is logged.
    bool SerializeBaseFile(std::string_view name, bool administrator);
    // The buffer the handlers share for answers and reports.
    std::string& WorkBuffer() { return work_; }

    // The change broadcast, to be called right after every TGFBaseS::Post
    // that changed a record of a base (and after every other use of the
    // base's changed flags, such as link change masks, because building the
    // record image clears them).  Takes the RecordImage of the record with
    // that n_abs (the fields of the last edit) and, when the base has
    // subscribers, posts the 0x0305 report to the main window, which sends
    // it to each of them as 0x0220000C.  When the image holds a "password"
    // entry and not every subscriber is an administrator, two reports go:
    // the whole image to the administrators, the image without that entry
    // to the rest.  Nothing is posted for a base without subscribers.
    // Failures are logged ("Error $7001") and never escape.
    void BroadcastRecord(size_t baseIndex, int32_t nabs);

    // A record image of that base as a connection of that kind may see it:
    // for a non-administrator the "password" entry is left out.  For every
    // record image a handler answers to one connection.
    static void ShowRecordImageTo(const tables::TGFBaseS& base, std::string& image, bool administrator);

    // Adds the connection to the base's subscribers unless it is there
    // already; a new entry posts the 0x0303 report.  True when added.
    bool AddSubscriber(size_t baseIndex, int32_t connectionId);
    // The 0x0303 report: the base's name and subscriber count.
    void PostSubscriberCount(const tables::TGFBaseS& base);
    // The 0x0302 report: a base was asked for by name (found or not).
    void PostBaseRequested(std::string_view name);
    // One packet into the main window's ring (kind 3); a full ring is
    // waited for as PostMainRing says.
    bool PutMainRing(std::string_view bytes);

    // ---- connection levels (DataBase thread) ----
    // The level of each connection's accepted login, set by request 0xF6
    // and dropped at event 0xF3.
    void SetConnectionLevel(int32_t connectionId, int32_t level) { levels_[connectionId] = level; }
    void ForgetConnection(int32_t connectionId) { levels_.erase(connectionId); }
    // True when the connection's accepted login had an administrator's
    // level; false for a connection without one.
    bool IsAdministrator(int32_t connectionId) const;
    const AdminLevels& AdministratorLevels() const { return adminLevels_; }
    // Replaces the setting's levels (start-up; tests).
    void SetAdministratorLevels(AdminLevels levels) { adminLevels_ = std::move(levels); }

    // The template registry: number and base index of the k-th template.
    // 0 past the registry's end.
    int32_t TemplateNumber(size_t k) const { return k < templateNumbers_.size() ? templateNumbers_[k] : 0; }
    int32_t TemplateBase(size_t k) const { return k < templateBases_.size() ? templateBases_[k] : 0; }
    size_t TemplateCount() const { return templateCount_; }
    // Entries of the template registry (65,536; tests use fewer).  Takes
    // effect at the next start-up.
    void SetTemplateCapacity(size_t entries) { templateCapacity_ = entries; }

    // ---- created, altered and template bases (base_creation.cpp,
    // template_bases.cpp, attached_files.cpp; DataBase thread) ----
    // Opens a base whose description was just written: appended to the
    // bases, opened and timed; then afterOpen (when given) runs with its
    // index; then its TableImage goes to the subscribers of the announcing
    // base (op 0x030B), op 0x0301 when it opened, op 0x0300.  The index.
    int32_t OpenCreatedBase(const std::string& name, std::string_view announcingBase,
                            const std::function<void(int32_t)>& afterOpen = {});
    // Reads again the remembered field numbers of the base at that index
    // (after a field was added or removed).
    void RememberFieldNumbers(int32_t index);
    // A free template name ("sh" + prefix + index) for a new "shablons"
    // record; "" when all 256 are taken or no "shablons" is open.
    std::string AllocateTemplateName();
    // Creates and opens the template base of a new "shablons" record;
    // false (nothing written) for a refused name or an existing one.
    bool CreateTemplateFromRecord(const std::string& name, std::string_view title, std::string_view fullDesc);
    // Removes the template base of a deleted "shablons" record: only a base
    // of Type 2 (in memory and in its description); false otherwise.
    bool RemoveTemplate(const std::string& name);

    // ---- record writes (record_writer.cpp) ----
    // Requests 0xA5 (add), 0xA6 (edit) and 0xA7 (delete).
    void OnRequestAddRecord(const DbRequest& req);
    void OnRequestEditRecord(const DbRequest& req);
    void OnRequestDeleteRecord(const DbRequest& req);
    // Op 0x0306 for the base's subscribers: the record with that n_abs was
    // removed.  Nothing without subscribers.
    void PostRecordRemoved(const tables::TGFBaseS& base, int32_t nabs);
    // Op 0x0304: the base's record count and data size.
    void PostRecordCount(const tables::TGFBaseS& base);

    // ---- links to other servers ----
    // The main window's link records; null (tests, start-up) = no links.
    void SetLinkList(LinkList* links) { links_ = links; }
    LinkList* Links() const { return links_; }
    // Per outgoing link (by its index in the list): the highest change
    // number of the last change packet sent on it (the link record's
    // SentChange); 0 until one was sent.
    int64_t LastSentChange(size_t link) const;
    void SetLastSentChange(size_t link, int64_t counter);

    // ---- fire-service and police links (events/link_lists.cpp,
    // events/link_sync.cpp) ----
    // The one-second link step: the copies of the own objects made and
    // removed by their "stat" flags, then per outgoing link the full list,
    // the change packet and the numbered-message fetch.
    void SyncLinks();
    // Event 0xE3: a peer's change packet applied to "mes" or "mvd".
    void OnEventLinkRecords(const DbEvent& ev);
    // Events 0xE2 ("mes") and 0x33 ("mvd"): a peer's full list; its copies
    // that the list lacks are deleted.
    void OnEventLinkPrune(const DbEvent& ev, bool police);
    // Events 0xE4 ("mes") and 0x35 ("mvd"): a peer deleted a copy (the
    // link port appends the peer's key to the absolute number).
    void OnEventLinkDelete(const DbEvent& ev, bool police);
    // Event 0xE8: a fire desk's verdict on an own object's copy.
    void OnEventMesConfirmByNumber(const DbEvent& ev);
    // Events 0xE7 and 0xED: a copy back to normal.
    void OnEventLinkClear(const DbEvent& ev, bool police);
    // Events 0xEC and 0x32: a desk confirmed the receipt of an alarm.
    void OnEventLinkConfirm(const DbEvent& ev, bool police);
    // Request 0xB7: the maps of an object ("mesmaps").
    void OnRequestMesListMaps(const DbRequest& req);
    // True when the absolute number's high half, read unsigned, is this
    // server's own number (a negative own number names nothing).
    bool NamesThisServer(int64_t absAbs) const;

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
    // Events served between two wake-ups of the main window (ServeEvents).
    static constexpr int kEventsPerWake = 64;
    // Starts or ends gathering this thread's journal entries and broadcast
    // wake-ups (ending writes and wakes what was gathered).
    void GatherPosts(bool on);
    void RunSweepStep(int64_t now);
    void RunLinkStep(int64_t now);
    void AccountPass(int64_t passStart);
    void InstallHandlers();
    // The requests and events of created, altered and template bases and
    // of attached files and object copies.
    void InstallBaseHandlers();
    void OnRequestCreateBase(const DbRequest& req);
    void OnRequestAddField(const DbRequest& req);
    void OnRequestDeleteField(const DbRequest& req);
    void OnRequestFieldToVarString(const DbRequest& req);
    void OnRequestEditDictionary(const DbRequest& req);
    void OnRequestCreateTemplate(const DbRequest& req);
    void OnRequestTemplateSettings(const DbRequest& req);
    void OnEventAddFile(const DbEvent& ev);
    void OnEventDeleteFile(const DbEvent& ev);
    void OnEventCopyObject(const DbEvent& ev);
    void NotifyDictionaryChange(tables::TGFBaseS& base, std::string_view block);
    // Op 0x0311: the base's record count and data size after a change.
    void PostBaseSize(const tables::TGFBaseS& base);
    void AnnounceImage(std::string_view name, const std::vector<int32_t>& ids);
    bool WriteNewDescription(const std::string& name, const std::string& content);
    void ConvertToVarString(tables::TGFBaseS& base, const std::string& fieldName);
    // The object copy's steps for one linked base (0xB5).
    void CopyLinkedRecords(std::string_view baseName, std::string_view linkField, int32_t oldNAbs,
                           int32_t newNAbs, bool whole);
    void InstallAlarmEventHandlers();
    void InstallMeterAndTrackerHandlers();
    void InstallRadioSystemHandlers();
    void InstallServiceModeSweep();
    void InstallObjectSweep();
    void InstallLinkHandlers();
    static double NowDefault();
    bool PostWaiting(const std::function<bool()>& put, std::string_view what);
    // SerializeBase (baseFile false) and SerializeBaseFile (true).
    bool SerializeWholeBase(std::string_view name, bool administrator, bool baseFile);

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
    CalendarSource calendar_;
    int32_t postWaitMs_ = 1000;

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
    AdminLevels adminLevels_ = AdminLevels::Parse(kAdminLevelsDefault);
    std::unordered_map<int32_t, int32_t> levels_;
public:
    // The link step's last numbered-message fetch per link: the number it
    // asked from and the runs since, so that a fetch still being answered
    // is not asked again (link_sync.cpp).
    struct FetchAsked {
        int64_t from = -1;
        int32_t runs = 0;
    };

private:
    std::unordered_map<size_t, FetchAsked> fetchAsked_;
    LinkList* links_ = nullptr;
};

}  // namespace server
