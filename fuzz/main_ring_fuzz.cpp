// The main-ring packets the worker threads put for the main window (record
// images for clients, results of archive queries, link and card packets):
// the first byte chooses the operation, the packet is the whole input.  An
// operation may refuse a packet by throwing (the dispatcher catches it);
// nothing else may go wrong.  Three clients of different kinds are connected; the site
// is made anew now and then so that their queues do not pile up.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/tcp.h"
#include "server/card_container.h"
#include "server/client_registry.h"
#include "server/links.h"
#include "server/main_ring_ops.h"

namespace {

struct Site : server::MainRingSite {
    server::ClientRegistry registry;
    server::LinkList links;
    server::CardContainer card{fuzzsupport::FreshFolder()};
    std::vector<std::shared_ptr<platform::TcpConnection>> ends;

    server::ClientRegistry& Clients() override { return registry; }
    server::LinkList& Links() override { return links; }
    server::CardContainer& Card() override { return card; }
    void AddLogLine(std::string_view) override {}
    bool SetBaseClients(std::string_view, int32_t) override { return true; }
    int32_t SetBaseSize(std::string_view, int32_t, int32_t, bool) override { return 1; }
    void NoteBaseListChange(bool) override {}
    void RefreshBasesGrid() override {}

    void Connect(uint16_t kind) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        auto a = std::make_shared<platform::TcpConnection>(fds[0]);
        ends.push_back(std::make_shared<platform::TcpConnection>(fds[1]));
        ends.push_back(a);
        const int32_t slot = registry.Connect(a);
        if (slot > 0) registry.Slot(slot).ClientKind.store(kind);
    }
};

std::unique_ptr<Site> site;
std::map<uint8_t, server::MainRingOperation> ops;
int runs = 0;

void MakeSite() {
    ops.clear();
    site.reset();
    site = std::make_unique<Site>();
    site->card.LoadAtStart();
    for (uint16_t kind : {1, 30, 43}) site->Connect(kind);
    for (auto& op : server::MainRingOperations(*site)) ops.emplace(op.op, op);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (!site || ++runs % 1000 == 0) MakeSite();
    auto it = ops.find(data[0]);
    if (it == ops.end()) return 0;
    try {
        it->second.handler(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        // The dispatcher logs a guarded operation's tag and leaves the rest
        // of the ring to the next tick after an unguarded one.
    }
    return 0;
}
