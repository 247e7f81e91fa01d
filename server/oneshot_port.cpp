/*
 * Answers one text command per TCP connection and then hangs up. Serve checks the peer address,
 * receives the message, hands its payload to HandleOneShotCommand and frames the returned bytes as
 * the reply. HandleOneShotCommand touches no socket: it reads map files through MapFile and
 * reaches the database thread and the card through the callbacks in services_. Its answer starts
 * out as CommandError and stays so until a branch overwrites it, so an early exit still returns a
 * complete container.
 */
#include "server/oneshot_port.h"

#include <filesystem>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "platform/ticks.h"
#include "server/command_container.h"
#include "tables/record_container.h"

namespace server {

namespace {
constexpr uint32_t kTextCommand = 0x02200099;
constexpr uint16_t kMesConfirmOp = 0x00EC;
constexpr uint16_t kMvdConfirmOp = 0x0032;
constexpr uint16_t kListMapsRequest = 0x02B7;
}  // namespace

OneShotPort::OneShotPort(LinkAddresses allowed, OneShotSettings settings, OneShotServices services)
    : allowed_(std::move(allowed)),
      settings_(std::move(settings)),
      services_(std::move(services)),
      framing_(protocol::FramingOptions::ServerPort()) {
    // The callback captures this, so the port must stay at one address: a copied or moved object
    // would carry a callback to the old one.
    framing_.log = [this](std::string_view text) { Log(text); };
}

bool OneShotPort::NamesServer(int64_t absAbs, int32_t own) {
    // With own = 5, 0x0000000500000007 shifts down to 5 and matches. The cast comes before the
    // shift so that a negative number is not sign-extended.
    return own >= 0 && (static_cast<uint64_t>(absAbs) >> 32) == static_cast<uint64_t>(own);
}

void OneShotPort::Serve(platform::TcpConnection& conn, std::string_view address) {
    if (!allowed_.Allows(address)) {
        Log("One-shot port: connection from " + platform::PrintableName(address) +
            " refused, no linked server has that address");
        if (conn.Readable() > 0) conn.ClearInput();
        conn.Disconnect();
        return;
    }
    protocol::TransportState transport;
    std::string message;
    protocol::FrameResult r;
    try {
        r = protocol::ReceiveFramed(conn, transport, framing_, message);
    } catch (...) {
        // A throw while receiving counts as an incomplete message: nothing is decoded or answered,
        // and control still reaches the close below.
        r.complete = false;
    }
    // Timing starts after the receive, so waiting for a slow peer is not counted, while building
    // and sending the answer is.
    const int64_t start = platform::GetCpuTicks();
    auto header = r.complete ? protocol::MessageHeader::Decode(message) : std::nullopt;
    if (header && header->WellFormed()) {
        if (header->MsgCode == kTextCommand) {
            std::string answer;
            try {
                answer = protocol::BuildReply(*header, kTextCommand,
                                              HandleOneShotCommand(protocol::MessagePayload(message)));
            } catch (...) {
                Log("Error $0047");
            }
            // An empty answer means the handler threw; the peer then sees the connection close
            // without a reply.
            if (!answer.empty()) protocol::SendReply(conn, transport, framing_, answer, "E99901");
        }
        if (services_.addMessageTime) services_.addMessageTime(platform::TicksToMs(platform::GetCpuTicks() - start));
    }
    // One message per connection.
    if (conn.Readable() > 0) conn.ClearInput();
    if (conn.Connected()) conn.Disconnect();
}

std::string OneShotPort::MapFile(std::string_view name, bool& found) {
    // Success is told by found, not by the returned string: a zero-byte map returns an empty
    // string with found true.
    found = false;
    // The name comes from the peer, so it is checked before it becomes part of a path.
    if (!platform::IsSafeName(name)) return {};
    const std::string path = platform::JoinWinPath(settings_.mapFolder, name);
    if (!platform::FileExists(path)) return {};
    std::error_code ec;
    const auto size = std::filesystem::file_size(platform::NativePath(path), ec);
    // ec is tested first because file_size returns the largest possible value on failure. With a
    // limit of 1000, a file of 1000 bytes passes and one of 1001 is refused.
    if (ec || (settings_.maxFileSize > 0 && size > static_cast<uint64_t>(settings_.maxFileSize))) {
        Log("One-shot port: map " + platform::PrintableName(name) + " not sent, too large or unreadable");
        return {};
    }
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes)) {
        Log("One-shot port: map " + platform::PrintableName(name) + " cannot be read");
        return {};
    }
    found = true;
    return bytes;
}

std::string OneShotPort::HandleOneShotCommand(std::string_view payload) {
    TGFDataS answer;
    SetCommandAnswer(answer, "CommandError");
    TGFDataS request;
    if (!request.LoadFromBytes(payload)) {
        Log("One-shot port: a request that is no container");
        return answer.SaveToBytes();
    }
    const std::string word = CommandWord(request);
    const int32_t numberParam = request.GroupCount() > 0 ? request.ParamIndex(0, "number") : -1;
    const int64_t number = numberParam < 0 ? 0 : request.GetInt64(0, numberParam, 0);

    if (word == "Mes_PodTr" || word == "Mvd_PodTr") {
        const bool mes = word == "Mes_PodTr";
        std::string packet;
        platform::ByteWriter(packet).u16(mes ? kMesConfirmOp : kMvdConfirmOp).i64(number);
        // The Ok word says only that the ring took the event, not that the database thread has
        // handled it. If posting fails, the answer remains CommandError.
        if (services_.postEvent && services_.postEvent(packet)) SetCommandAnswer(answer, mes ? "Mes_PodTrOk" : "Mvd_PodTrOk");
        else Log("One-shot port: " + word + " not posted, the database thread's ring is full");
    } else if (word == "Mes_GetDataPred") {
        SetCommandAnswer(answer, "Mes_PutDataPred");
        AddCommandData(answer, "pred", services_.serializedCard ? services_.serializedCard() : std::string());
    } else if (word == "Mes_GetMap") {
        bool found = false;
        const std::string bytes = MapFile(request.GetString(0, 4, 0), found);
        SetCommandAnswer(answer, found ? "Mes_PutMap" : "Mes_PutMapNotFind");
        // A number naming another server matches no branch and leaves CommandError, without a log
        // line.
        if (found) AddCommandData(answer, "map", bytes);
    } else if (word == "Mes_GetListMaps" && NamesServer(number, settings_.ownNumber)) {
        std::string packet;
        // The whole request container follows the operation code, so the database thread can read
        // every parameter, not just the number.
        platform::ByteWriter(packet).u16(kListMapsRequest).bytes(payload);
        std::string reply;
        TGFDataS list;
        if (!services_.askDatabase || !services_.askDatabase(packet, kListWaitPolls, reply)) {
            Log("One-shot port: no list of maps from the database thread");
        } else if (!list.LoadFromBytes(reply)) {
            Log("Error $002B");
        } else {
            answer = std::move(list);
        }
    }
    return answer.SaveToBytes();
}

}  // namespace server
