// Puts the client port, the link and one-shot ports, the connection watchdog and the
// remaining main-ring operations into the main window: the ports' events,
// Timer2's handler and the operations of the 20 ms dispatcher beyond 0, 1
// and 7.
// It is also what those units use of the window (ClientPortHost and
// MainRingSite over TForm2).
//
// Created by the window's start-up after the settings are read and before
// the database thread runs (its all-loaded report opens the listener), and
// destroyed with the window, after the listeners' connection threads have
// been joined.  The host members are called from connection threads; the
// site members and the watchdog from the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/client_port.h"
#include "server/link_port.h"
#include "server/oneshot_port.h"
#include "server/main_ring_ops.h"
#include "server/threads/archive_query.h"
#include "server/watchdog.h"

namespace platform {
class IniFile;
}  // namespace platform

namespace server {

class TForm2;

class ClientPortWiring : public ClientPortHost, public MainRingSite {
public:
    // ini: the window's "setup.ini" (for the trusted addresses).
    ClientPortWiring(TForm2& window, platform::IniFile& ini);
    ~ClientPortWiring() override;
    ClientPortWiring(const ClientPortWiring&) = delete;
    ClientPortWiring& operator=(const ClientPortWiring&) = delete;

    ClientPort& Port() { return port_; }
    server::LinkPort& LinkPort() { return linkPort_; }
    ConnectionWatchdog& Watchdog() { return watchdog_; }
    // Timer2: one watchdog pass; the count goes into Label6.
    void Timer2Timer();
    // Shutdown, before the main ring goes: the archive queries are stopped
    // and their threads joined (also done by the destructor).
    void StopQueries() { queries_.Stop(); }

    // ---- ClientPortHost (connection threads) ----
    void WriteLog(std::string_view text) override;
    int64_t DbPostRequest(std::string_view packet) override;
    bool DbTakeReply(int64_t slot, std::string& answer) override;
    void DbCancelRequest(int64_t slot) override;
    bool DbPostEvent(std::string_view packet) override;
    int64_t SoobPostRequest(std::string_view packet) override;
    bool SoobTakeReply(int64_t slot, std::string& answer) override;
    void SoobCancelRequest(int64_t slot) override;
    bool SoobPutRecord(int32_t kind, std::string_view packet) override;
    std::string SerializedCard() override;
    void AddMessageTime(int64_t ms) override;

    // ---- MainRingSite (main thread) ----
    ClientRegistry& Clients() override;
    LinkList& Links() override;
    CardContainer& Card() override;
    void AddLogLine(std::string_view text) override;
    bool SetBaseClients(std::string_view name, int32_t clients) override;
    int32_t SetBaseSize(std::string_view name, int32_t records, int32_t size, bool every) override;
    void NoteBaseListChange(bool showInClock) override;
    void RefreshBasesGrid() override;

private:
    static ClientPortSettings SettingsOf(TForm2& window, platform::IniFile& ini);

    TForm2& window_;
    ClientPort port_;
    server::LinkPort linkPort_;
    std::unique_ptr<OneShotPort> oneShotPort_;
    ConnectionWatchdog watchdog_;
    ArchiveQueryRunner queries_;
};

}  // namespace server
