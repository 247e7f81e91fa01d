// The chunk receiver over a socket pair: the input's first byte chooses the
// profile (server port, link client, desk with or without compression), the
// rest is what the peer sends before it closes its side.  Whatever arrives,
// the receiver answers with a whole message of the announced length or an
// empty one, and acknowledges only whole chunk headers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The peer's bytes are all written before the receiver starts (the
    // socket buffer holds far more than the largest input).
    for (size_t done = 0; done < stream.size();) {
        ssize_t n = ::write(fds[1], stream.data() + done, stream.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);

    protocol::FramingOptions opts;
    switch (data[0] % 4) {
    case 0: opts = protocol::FramingOptions::ServerPort(); break;
    case 1: opts = protocol::FramingOptions::LinkClient(); break;
    case 2: opts = protocol::FramingOptions::Desk(protocol::kDeskChunkSize, true); break;
    default: opts = protocol::FramingOptions::Desk(512, false); break;
    }
    opts.firstHeaderTimeoutMs = 20;
    opts.readTimeoutMs = 20;
    opts.writeTimeoutMs = 20;
    opts.log = [](std::string_view) {};
    protocol::TransportState state;
    std::string message;
    {
        platform::TcpConnection conn(fds[0]);
        protocol::FrameResult r = protocol::ReceiveFramed(conn, state, opts, message);
        fuzzsupport::Check(r.complete || message.empty(), "an incomplete receive left a message");
        fuzzsupport::Check(!state.Receiving.load(), "Receiving stayed set");
    }
    ::close(fds[1]);
    return 0;
}
