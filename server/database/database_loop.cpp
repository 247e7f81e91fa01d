// The DataBase thread's main loop and its two dispatch tables.
//
// A pass: every waiting request (lowest slot first), then every waiting
// event, then the one-second object-state sweep and the one-second link
// step, then the busy-time accounting and a 1 ms sleep.  The mailbox is
// always emptied before the ring is touched, and the ring before the
// one-second steps, so nothing is dropped because of the others.
#include <chrono>
#include <thread>

#include "server/database/database.h"
#include "server/database/statistics_requests.h"
#include "server/database/subscriptions.h"
#include "server/database/table_requests.h"
#include "server/database/workstation_login.h"

namespace server {

void DataBase::Execute() {
    bool started = false;
    try {
        started = Startup();
    } catch (...) {
        // Each base's opening has its own guard; this keeps a failure in
        // the rest of the start-up from ending the process.
        WriteLog("Start-up failed");
    }
    if (started) {
        while (!Terminated()) RunPass();
    }
    ReleaseBases();
}

void DataBase::RunPass() {
    const int64_t passStart = Ticks();
    ServeRequests();
    ServeEvents();
    RunSweepStep(Ticks());
    RunLinkStep(Ticks());
    AccountPass(passStart);
}

void DataBase::ServeRequests() {
    platform::RequestMailbox::Request taken;
    while (TakeRequest(taken)) {
        workCount_.fetch_add(1);
        if (taken.data.empty()) {
            // Nothing to dispatch on: no answer, the caller times out.
            WriteLog("Error $7013");
            continue;
        }
        DispatchRequest(std::move(taken));
        taken = platform::RequestMailbox::Request{};
    }
}

void DataBase::DispatchRequest(platform::RequestMailbox::Request&& taken) {
    DbRequest req;
    req.taken = std::move(taken);
    const auto* b = reinterpret_cast<const uint8_t*>(req.taken.data.data());
    req.op = req.taken.data.size() >= 2 ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : b[0];
    const RequestEntry& entry = requestTable_[req.Code()];
    if (!entry.handler) return;  // taken and ignored: never answered
    try {
        entry.handler(req);
    } catch (...) {
        WriteLog("Error " + entry.tag);
    }
}

void DataBase::ServeEvents() {
    std::string packet;
    // An entry without bytes reads as false and ends this drain; the next
    // entry waits for the next pass.
    while (TakeEvent(packet)) {
        workCount_.fetch_add(1);
        DispatchEvent(packet);
    }
}

void DataBase::DispatchEvent(const std::string& packet) {
    DbEvent ev;
    ev.packet = packet;
    const auto* b = reinterpret_cast<const uint8_t*>(packet.data());
    ev.op = packet.size() >= 2 ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : b[0];
    if (packet.size() >= kEventClientIdEnd) {
        ev.hasClientId = true;
        ev.clientId = static_cast<int32_t>(static_cast<uint32_t>(b[2]) | (static_cast<uint32_t>(b[3]) << 8) |
                                           (static_cast<uint32_t>(b[4]) << 16) |
                                           (static_cast<uint32_t>(b[5]) << 24));
    }
    const EventEntry& entry = eventTable_[ev.Code()];
    if (!entry.handler) return;  // dropped without effect
    try {
        entry.handler(ev);
    } catch (...) {
        WriteLog("Error " + entry.tag);
    }
}

void DataBase::RunSweepStep(int64_t now) {
    if (!MoreThanSecond(sweepStamp_, now)) return;
    sweepStamp_ = now;
    if (remembered_.object == -1 || !sweepStep_) return;
    try {
        sweepStep_();
    } catch (...) {
        // A failure ends the sweep for this pass; the loop goes on.
        WriteLog("Error $7035");
    }
}

void DataBase::RunLinkStep(int64_t now) {
    if (!MoreThanSecond(linkStamp_, now)) return;
    linkStamp_ = now;
    if (!linkStep_) return;
    try {
        linkStep_();
    } catch (...) {
        // The link step handles its own failures; this only keeps the
        // thread alive should one escape.
        WriteLog("Error $7036");
    }
}

void DataBase::AccountPass(int64_t passStart) {
    try {
        busyMs_.fetch_add(MsBetween(passStart, Ticks()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        workCount_.fetch_add(1);
    } catch (...) {
        WriteLog("Error $7034");
    }
}

void DataBase::SetRequestHandler(uint8_t code, std::string tag, RequestHandler handler) {
    requestTable_[code] = RequestEntry{std::move(tag), std::move(handler)};
}

void DataBase::SetEventHandler(uint8_t code, std::string tag, EventHandler handler) {
    eventTable_[code] = EventEntry{std::move(tag), std::move(handler)};
}

// The dispatch tables.  Each handler is entered here with the tag its guard
// logs, as the handler is built; a code left empty is ignored (a request is
// taken and never answered, so its caller times out; an event is dropped).
// Codes posted in this system that no handler serves: request 0xAE and
// event 0xEE.
void DataBase::InstallHandlers() {
    requestTable_.fill(RequestEntry{});
    eventTable_.fill(EventEntry{});
    sweepStep_ = nullptr;
    linkStep_ = nullptr;
    SetRequestHandler(kRequestLogin, "$7019", [this](const DbRequest& r) { OnRequestLogin(*this, r); });
    InstallBaseHandlers();
    // Table service.
    SetRequestHandler(kRequestListBases, "$7024", [this](const DbRequest& r) { OnRequestListBases(*this, r); });
    SetRequestHandler(kRequestColumns, "$7022", [this](const DbRequest& r) { OnRequestColumns(*this, r); });
    SetRequestHandler(kRequestTableImage, "$7023", [this](const DbRequest& r) { OnRequestTableImage(*this, r); });
    SetRequestHandler(kRequestSelectedColumns, "$7021",
                      [this](const DbRequest& r) { OnRequestSelectedColumns(*this, r); });
    SetRequestHandler(kRequestOperatorColumns, "$7020",
                      [this](const DbRequest& r) { OnRequestOperatorColumns(*this, r); });
    SetRequestHandler(kRequestBaseImage, "$7027",
                      [this](const DbRequest& r) { OnRequestBaseImage(*this, r); });
    SetRequestHandler(kRequestSubscribe, "$7025", [this](const DbRequest& r) { OnRequestSubscribe(*this, r); });
    SetRequestHandler(kRequestStatistics, "$7026", [this](const DbRequest& r) { OnRequestStatistics(*this, r); });
    SetRequestHandler(kRequestCostStatistics, "$7029",
                      [this](const DbRequest& r) { OnRequestCostStatistics(*this, r); });
    // Record writes.
    SetRequestHandler(kRequestAddRecord, "$701B", [this](const DbRequest& r) { OnRequestAddRecord(r); });
    SetRequestHandler(kRequestEditRecord, "$701D", [this](const DbRequest& r) { OnRequestEditRecord(r); });
    SetRequestHandler(kRequestDeleteRecord, "$701C", [this](const DbRequest& r) { OnRequestDeleteRecord(r); });
    SetEventHandler(kEventClientGone, "$7033", [this](const DbEvent& e) { OnEventClientGone(*this, e); });
    SetEventHandler(kEventBaseSettings, "$7001", [this](const DbEvent& e) { OnEventBaseSettings(*this, e); });
    InstallAlarmEventHandlers();
    InstallLinkHandlers();
}

}  // namespace server
