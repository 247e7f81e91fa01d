// The chunk layer: one whole message (MessageHeader and payload, zlib-
// compressed as one block when compressing) travels as acknowledged chunks,
// each a 21-byte ChunkHeader and its data; the receiver echoes every chunk's
// header, and after the last acknowledged chunk the sender writes one
// closing byte (protocol/message_format.h).  The exchange is stop-and-wait:
// at most one unacknowledged chunk in flight.
//
// One implementation serves every end of the protocol: the server's client,
// link and one-shot ports, the link and relay client, the desk.  What they
// do differently is a FramingOptions value (chunk size, compression rule,
// time-outs, resends); the profiles ServerPort(), LinkClient() and Desk()
// give their settings.  What persists between messages is a TransportState
// that the caller owns (in a client slot, a link record, the one-shot
// handler, the desk's network thread).
//
// Threads: SendFramed, ReceiveFramed and SendReply run on the thread that
// owns the connection, which alone writes its TransportState; the fields
// are atomics so that a watchdog on another thread may read them without a
// lock (it may see values one message old).  The options' callbacks run on
// the calling thread.
//
// Bad input: a chunk header with a bad Mode, an index outside the message,
// a count below 1, a chunk size of 0 or less, a length below 0 or above
// the chunk size, a total length outside 0..maxMessageLength, or data reaching past
// the transmitted block's bound (maxMessageLength when plain, zlib's bound
// for TotalLength when compressed) is refused: nothing is acknowledged, the
// bytes waiting on the connection are discarded, one line is logged, and
// the caller gets an empty message.  A compressed message must inflate to
// exactly TotalLength bytes or it is discarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/tcp.h"
#include "protocol/message_format.h"

namespace protocol {

// The transport values kept per peer between messages.
struct TransportState {
    std::atomic<int32_t> AnnouncedChunkSize{0};  // ChunkSize of the peer's last chunk header
    std::atomic<int32_t> SendChunkSize{0};       // chunk size of the last send
    std::atomic<bool> LastCompressed{false};     // the peer's last chunk came compressed
    std::atomic<bool> Receiving{false};          // ReceiveFramed runs
    std::atomic<bool> Sending{false};            // a send (SendReply or SendFramed) runs
    std::atomic<int64_t> LastPacketTick{0};      // GetCpuTicks after the last reply sent
};

enum class CompressRule {
    FollowPeer,  // compress exactly when the peer's last message came compressed
    Always,
    Never,
};

enum class InflateRule {
    ByMode,  // inflate when the last chunk's Mode says compressed
    Always,  // inflate every non-empty message (the sender's own setting decides)
    Never,
};

struct FramingOptions {
    static constexpr int kInfinite = platform::TcpConnection::kInfinite;

    // Chunk size of sends: above 0 a fixed size; 0 the size the peer last
    // announced (the server answers in its client's chunk size).
    int32_t chunkSize = 0;
    CompressRule compress = CompressRule::FollowPeer;
    InflateRule inflate = InflateRule::ByMode;
    // Wait for the first chunk header of a message (kInfinite: until the
    // connection closes or is disconnected from another thread).  Running
    // out of it with nothing read is no failure: the result is timedOut with
    // disconnected clear, and the connection can wait again.
    int firstHeaderTimeoutMs = 20000;
    // Every other read: chunk data, further headers, acknowledgements and
    // the closing byte.
    int readTimeoutMs = 20000;
    int writeTimeoutMs = 20000;
    // Time-outs a header or data read may take before it fails (each try
    // continues where the last stopped).
    int readAttempts = 1;
    // A missing acknowledgement resends the chunk instead of failing.
    bool resendOnAckTimeout = false;
    // Resends of one chunk (wrong acknowledgement or, with the option above,
    // none) before the send gives up; the connection is then out of step.
    int maxResends = 5;
    // A time-out after the first header (receive) or waiting for an
    // acknowledgement (send) marks the connection broken.
    bool disconnectOnTimeout = true;
    // Largest TotalLength accepted from the peer.
    int64_t maxMessageLength = kDefaultMaxMessageLength;
    // Asked between chunks, reads and resends: true abandons the exchange
    // (a thread told to terminate).  To wake a read that waits, disconnect
    // the connection from the other thread.
    std::function<bool()> cancelled;
    // After each received chunk is stored: its index and the message's count.
    std::function<void(int32_t index, int32_t count)> onChunk;
    // Once per message, when its first chunk header has been accepted: the
    // message has begun to arrive (a receiver waiting for one has not).
    std::function<void()> onMessageStart;
    // Lines about refused input and read failures (code page 1251);
    // unset: nothing is logged.
    std::function<void(std::string_view)> log;

    // The server's client, link and one-shot ports: answer in the peer's
    // announced chunk size, compress when the request came compressed, wait
    // 20 s for a request (then the caller's execute event runs again, or
    // the one-shot port closes), 20 s for each read inside a message.
    static FramingOptions ServerPort();
    // The link and relay client: 70,000-byte chunks, always compressed, reads
    // of 10 s tried 3 times, a chunk sent again when its acknowledgement is
    // missing or wrong.
    static FramingOptions LinkClient();
    // The desk: "PacketSize" chunks, "Compression" both ways, 2 s reads, a
    // chunk sent again when its acknowledgement is missing or wrong.
    static FramingOptions Desk(int32_t packetSize, bool compression);
    // A client that sends plainly (the test and benchmark workstations):
    // 64,000-byte chunks, never compressed, every wait `timeoutMs`, the
    // connection kept after a time-out.
    static FramingOptions PlainClient(int timeoutMs);
};

struct FrameResult {
    // Every chunk arrived (receive: the message is in the caller's buffer;
    // send: every chunk was acknowledged).  A message can be complete and
    // the connection broken, when only the closing byte was lost.
    bool complete = false;
    // The connection failed (or went out of step): the caller closes it.
    bool disconnected = false;
    // A wait ran out (with disconnected clear, the connection may go on).
    bool timedOut = false;
    // A chunk header or a compressed block was refused as bad input.
    bool refused = false;
    // The cancelled callback ended the exchange.
    bool cancelled = false;
    // The socket failure that ended the exchange, and its text.
    platform::NetError error = platform::NetError::None;
    std::string errorText;
    // Send: chunks of the message and chunks sent again.
    int32_t chunkCount = 0;
    int resends = 0;
};

// Sends one message.  An empty message sends nothing; a connection that is
// not connected sends nothing and reports disconnected.  The chunk size
// (options or the peer's announced size) is stored as SendChunkSize; with a
// chunk size of 0 or less no chunk is sent, only the closing byte.
FrameResult SendFramed(platform::TcpConnection& conn, TransportState& state,
                       const FramingOptions& opts, std::string_view message);

// Receives one message into `message` (emptied first).  Every accepted
// chunk header sets AnnouncedChunkSize and LastCompressed, so the last chunk
// decides.  An empty message comes back for refused input, time-outs and
// failures; see FrameResult.
FrameResult ReceiveFramed(platform::TcpConnection& conn, TransportState& state,
                          const FramingOptions& opts, std::string& message);

// A reply of a command handler: sets Sending, sends the reply with
// SendFramed, stores LastPacketTick, clears Sending and empties the reply,
// also when the send throws; then logs "Error " + tag (through opts.log).
// An empty reply sends nothing.
FrameResult SendReply(platform::TcpConnection& conn, TransportState& state,
                      const FramingOptions& opts, std::string& reply, std::string_view tag);

}  // namespace protocol
