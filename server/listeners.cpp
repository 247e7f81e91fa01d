// TForm2: the three TCP listeners: the client port (workstations and
// drivers), the link port (linked servers) and the one-shot port.
#include "server/database/database.h"
#include "server/main_window.h"

namespace server {

// Reached from main-ring operation 0, once the bases are loaded. Each port is tried on its own:
// one that is out of range or fails to start is logged and the loop goes on to the next.
void TForm2::ActivateListeners() {
    if (listenersActive_.load()) return;
    struct Port {
        platform::TcpServer& server;
        int32_t port;
        const char* name;
    };
    const Port ports[] = {{clientPort_, Settings.DefaultPort, "client"},
                          {linkPort_, Settings.DefaultPortMch, "link"},
                          {oneShotPort_, Settings.DefaultPortMchIn, "one-shot"}};
    std::string opened;
    for (const Port& p : ports) {
        // Checked before the cast to uint16_t below, which would wrap silently: 70000 would become
        // 4464.
        if (!ValidPort(p.port)) {
            WriteLog(std::string("Port setting out of range, ") + p.name + " port not opened - " +
                     std::to_string(p.port));
            continue;
        }
        std::string error;
        if (!p.server.Start(static_cast<uint16_t>(p.port), "0.0.0.0", &error)) {
            WriteLog(std::string(p.name) + " port " + std::to_string(p.port) + " not opened - " + error);
            continue;
        }
        if (!opened.empty()) opened += ", ";
        opened += std::string(p.name) + " " + std::to_string(p.server.Port());
    }
    // Set whatever the outcome for each port, so a repeated operation 0 returns at the top instead
    // of starting the listeners twice.
    listenersActive_.store(true);
    WriteLog("Bases loaded (" + std::to_string(declaredBases_) + " declared, " +
             std::to_string(openedBases_) + " opened); listening on ports: " + opened);
}

void TForm2::IdTCPServer1Connect(const std::shared_ptr<platform::TcpConnection>& conn) {
    registry_.Connect(conn);
}

// The registry hands its packets to the callback, which posts them to the database as event 0;
// with no database they are dropped, but the registry's Disconnect still runs.
void TForm2::IdTCPServer1Disconnect(const std::shared_ptr<platform::TcpConnection>& conn) {
    DataBase* db = database_.get();
    registry_.Disconnect(*conn, [db](std::string_view packet) {
        if (db) db->PostEvent(0, packet);
    });
}

}  // namespace server
