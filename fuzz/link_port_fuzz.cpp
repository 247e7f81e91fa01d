// The link port's and the one-shot port's handling of a linked server's
// messages: the first byte of the input chooses the code (one of the link
// codes, or a text command for the one-shot port), the rest is the payload.
// Every answer must be a whole message; a batch's archive packets must be
// of their fixed size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/paths.h"
#include "protocol/message.h"
#include "server/card_container.h"
#include "server/client_registry.h"
#include "server/link_port.h"
#include "server/oneshot_port.h"

namespace {

// Each input becomes one call, either to LinkPort::Handle with a header made for it or to
// OneShotPort::HandleOneShotCommand with the bare payload. Both ports live in one static Ports
// object built on the first input, so links, card and client registry carry over from input to
// input. The services handed to the ports are stubs that answer at once.
constexpr uint32_t kCodes[] = {3,          0x07000001, 0x07000002, 0x07000005, 0x07000007,
                               0x07000009, 0x0700000B, 0x02200099, 1};

struct Ports {
    server::LinkList links;
    server::CardContainer card;
    server::ClientRegistry clients;
    // The ports are declared after the links, card and registry they are built from, so they are
    // destroyed before them.
    std::unique_ptr<server::LinkPort> link;
    std::unique_ptr<server::OneShotPort> oneShot;

    Ports() {
        // Called once, not per input: another call would empty the folder and take remote and map
        // away from the live ports.
        const std::string dir = fuzzsupport::FreshFolder();
        platform::ForceDirectories(dir + "remote");
        platform::ForceDirectories(dir + "map");
        card.SetFolder(dir + "remote/");
        card.LoadAtStart();
        server::stru_GlobalClient l;
        l.Incoming = true;
        l.PeerIp = "127.0.0.1";
        l.Key = 4;
        l.LinkKind = server::kLinkFire;
        links.Links.push_back(l);
        server::LinkPortServices s;
        s.postEvent = [](std::string_view) { return true; };
        s.putArchive = [](int32_t, std::string_view p) {
            // The size is checked inside the callback, so a wrong packet stops the run while
            // Handle is still on the stack.
            if (p.size() != server::kLinkArchivePacketSize) fuzzsupport::Fail("archive packet size");
            return true;
        };
        link = std::make_unique<server::LinkPort>(links, card, clients, s, 0);
        server::OneShotSettings o;
        o.mapFolder = dir + "map/";
        o.ownNumber = 2;
        o.maxFileSize = 1 << 20;
        server::OneShotServices os;
        os.postEvent = [](std::string_view) { return true; };
        os.askDatabase = [](std::string_view, int, std::string& answer) {
            answer = "x";
            return true;
        };
        os.serializedCard = [] { return std::string("card"); };
        oneShot = std::make_unique<server::OneShotPort>(
            server::LinkAddresses(&links, server::TrustedAddresses("")), o, os);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Ports ports;
    if (size == 0) return 0;
    const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The nine codes and one extra choice give a remainder of 0 to 9: a first byte of 12 picks
    // kCodes[2], 0x07000002, and 19 gives 9, the one-shot port.
    const uint8_t which = data[0] % (std::size(kCodes) + 1);
    if (which == std::size(kCodes)) {
        TGFDataS answer;
        if (!answer.LoadFromBytes(ports.oneShot->HandleOneShotCommand(payload)))
            fuzzsupport::Fail("one-shot answer is no container");
        return 0;
    }
    // The header states the payload's true size, so a mismatch between the two is not exercised
    // here.
    protocol::MessageHeader h = protocol::MessageHeader::Fresh(kCodes[which], static_cast<int32_t>(payload.size()));
    const std::string answer = ports.link->Handle(0, h, payload);
    // An empty answer is accepted as no reply. Otherwise the size must be the 18 header bytes plus
    // the announced length, 22 for a PayloadLength of 4.
    if (!answer.empty()) {
        auto ah = protocol::MessageHeader::Decode(answer);
        if (!ah || answer.size() != 18 + static_cast<size_t>(ah->PayloadLength)) fuzzsupport::Fail("answer length");
    }
    return 0;
}
