// The main-ring operations of the 20 ms dispatcher beyond the bases list's
// own (0, 1 and 7 live with the main window): the bases list's counts (3, 4,
// 17), the event-log line of a base request (2), the database thread's
// broadcasts to subscribers (5, 6, 9, 10, 11), the answers of the archive
// thread and of the archive queries for one client (8, 12 to 14, 16, 18 to
// 20, 22), the SMS texts (21), the link handovers (23, 25), the relay's
// answers (24) and the radio-system commands (26).  Operation 15 is taken
// and ignored.
//
// Every packet starts with the two-byte MainRingOp word (operation, channel
// 3).  Messages put into client queues carry a fresh header (0xFF, the
// code, the length, counter 0, 0xFE).  Every length and count read from a
// packet is checked against the packet: an operation whose packet is too
// short fails (a guarded operation logs its tag) and queues nothing.  A put
// into a full queue or a freed slot drops that message silently.
//
// Threads: the operations run on the main thread.  They read the slots'
// scalar fields without a lock and put into the queues through the
// registry (ClientQueueLock); 23 takes LinkListLock, 25 takes
// CardContainerLock, then LinkListLock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class CardContainer;
class ClientRegistry;
class LinkList;

// Codes the operations queue.
namespace ring_codes {
constexpr uint32_t kRecordImage = 0x0220000C;     // 5
constexpr uint32_t kRecordDeleted = 0x0220000E;   // 6
constexpr uint32_t kGpsTrack = 0x02200039;        // 8
constexpr uint32_t kTemplateBlock = 0x0220004D;   // 9
constexpr uint32_t kTemplateRest = 0x02200050;    // 10
constexpr uint32_t kTableImage = 0x02200053;      // 11
constexpr uint32_t kSms = 0x0220008C;             // 21
constexpr uint32_t kLinkMessages = 0x07000007;    // 23
constexpr uint32_t kRelayAnswer = 0x02200099;     // 24
constexpr uint32_t kStrelecCommand = 0x0220009E;  // 26, kind 43
constexpr uint32_t kDriverCommand = 0x0220009F;   // 26, other kinds
}  // namespace ring_codes

// The final answer code of the slot-numbered operations (archive queries):
// 0x02200071, 0x02200077, 0x0220007A, 0x0220007F, 0x02200082, 0x02200085,
// 0x02200089, 0x02200094 for 12, 13, 14, 16, 18, 19, 20, 22; 0 otherwise.
uint32_t SlotOperationCode(uint8_t op);
// The database thread's broadcasts to the subscribers of a base: 5, 6, 9,
// 10 and 11.
bool IsSubscriberBroadcast(uint8_t op);

// What the operations use of the main window.
class MainRingSite {
public:
    virtual ~MainRingSite() = default;
    virtual ClientRegistry& Clients() = 0;
    // The link records (operations 23 and 25).
    virtual LinkList& Links() = 0;
    virtual CardContainer& Card() = 0;
    // A line of the on-screen event log.
    virtual void AddLogLine(std::string_view text) = 0;
    // The bases list: the client count of the first base of that name
    // (false when none), the records and size of the first or every base of
    // that name (the number of entries changed).
    virtual bool SetBaseClients(std::string_view name, int32_t clients) = 0;
    virtual int32_t SetBaseSize(std::string_view name, int32_t records, int32_t size, bool every) = 0;
    // BaseListChanges + 1; with showInClock the new count is shown in the
    // tool-bar clock label.
    virtual void NoteBaseListChange(bool showInClock) = 0;
    virtual void RefreshBasesGrid() = 0;
};

// One operation as the dispatcher installs it: the operation byte, the
// failure tag ("" for an operation without a guard) and the handler.
struct MainRingOperation {
    uint8_t op;
    std::string tag;
    std::function<void(std::string_view packet)> handler;
    // When set, the dispatcher runs this instead, and it may take the
    // packet's bytes over; it does what handler does.
    std::function<void(std::string& packet)> takeOver = {};
};

// The operations this unit serves, bound to the site (which must outlive
// them).  A failing guarded operation throws; the dispatcher logs its tag.
std::vector<MainRingOperation> MainRingOperations(MainRingSite& site);

}  // namespace server
