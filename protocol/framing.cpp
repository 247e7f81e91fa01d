#include "protocol/framing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/cp1251.h"
#include "platform/ticks.h"
#include "protocol/compression.h"
#include "protocol/message.h"

namespace protocol {

using platform::NetError;
using platform::TcpConnection;

FramingOptions FramingOptions::ServerPort() { return FramingOptions{}; }

FramingOptions FramingOptions::LinkClient() {
    FramingOptions o;
    o.chunkSize = kLinkChunkSize;
    o.compress = CompressRule::Always;
    o.inflate = InflateRule::Always;
    o.firstHeaderTimeoutMs = 10000;
    o.readTimeoutMs = 10000;
    o.writeTimeoutMs = 10000;
    o.readAttempts = 3;
    o.resendOnAckTimeout = true;
    o.disconnectOnTimeout = false;
    return o;
}

FramingOptions FramingOptions::Desk(int32_t packetSize, bool compression) {
    FramingOptions o;
    o.chunkSize = packetSize;
    o.compress = compression ? CompressRule::Always : CompressRule::Never;
    o.inflate = compression ? InflateRule::Always : InflateRule::Never;
    o.firstHeaderTimeoutMs = 2000;
    o.readTimeoutMs = 2000;
    o.writeTimeoutMs = 2000;
    o.readAttempts = 1;
    o.resendOnAckTimeout = true;
    o.disconnectOnTimeout = false;
    return o;
}

FramingOptions FramingOptions::PlainClient(int timeoutMs) {
    FramingOptions o;
    o.chunkSize = 64000;
    o.compress = CompressRule::Never;
    o.firstHeaderTimeoutMs = timeoutMs;
    o.readTimeoutMs = timeoutMs;
    o.writeTimeoutMs = timeoutMs;
    o.disconnectOnTimeout = false;
    return o;
}

namespace {

// Sets a flag for the length of a scope and puts back what was there.
class FlagScope {
public:
    explicit FlagScope(std::atomic<bool>& f) : f_(f), prev_(f.exchange(true)) {}
    ~FlagScope() { f_.store(prev_); }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    std::atomic<bool>& f_;
    bool prev_;
};

bool Cancelled(const FramingOptions& o) { return o.cancelled && o.cancelled(); }

void Log(const FramingOptions& o, const std::string& line) {
    if (o.log) o.log(line);
}

// Records a socket failure in the result.  A time-out counts as a broken
// connection when `timeoutBreaks`.
FrameResult& Failed(FrameResult& r, const TcpConnection& conn, NetError e, bool timeoutBreaks) {
    r.error = e;
    r.errorText = conn.LastErrorText();
    if (e == NetError::Timeout) {
        r.timedOut = true;
        if (timeoutBreaks) r.disconnected = true;
    } else {
        r.disconnected = true;
    }
    return r;
}

// A read that may time out `attempts` times before it fails; each try goes
// on from the bytes the last one left in the connection.
NetError ReadTries(TcpConnection& conn, void* dst, size_t n, int timeoutMs, int attempts,
                   const FramingOptions& o, bool& cancelled) {
    NetError e = NetError::None;
    for (int a = 0; a < std::max(1, attempts); ++a) {
        if (a > 0 && Cancelled(o)) {
            cancelled = true;
            return NetError::Timeout;
        }
        e = conn.ReadExact(dst, n, timeoutMs);
        if (e != NetError::Timeout) return e;
    }
    return e;
}

std::string Describe(const ChunkHeader& h) {
    char buf[160];
    std::snprintf(buf, sizeof buf, " (0x%02X, %d/%d, %d, %d, %d)", h.Mode, h.ChunkIndex, h.ChunkCount,
                  h.ChunkLength, h.ChunkSize, h.TotalLength);
    return buf;
}

// Why a chunk header cannot be accepted, or nullptr.  `expected` is the
// count of chunk 0 once it arrived (1 before).
const char* CheckChunkHeader(const ChunkHeader& h, bool haveFirst, int32_t expected, int64_t stride,
                             const FramingOptions& o) {
    if (h.Mode != kModePlain && h.Mode != kModeCompressed) return "неверный режим";
    if (h.ChunkCount < 1) return "число блоков меньше 1";
    if (h.ChunkIndex < 0 || h.ChunkIndex >= h.ChunkCount || (!haveFirst && h.ChunkIndex != 0) ||
        (haveFirst && h.ChunkIndex != 0 && h.ChunkIndex >= expected))
        return "номер блока вне сообщения";
    if (h.ChunkSize <= 0) return "размер блока 0 или меньше";
    if (h.ChunkLength < 0) return "длина блока меньше 0";
    if (h.ChunkLength > h.ChunkSize) return "длина блока больше размера блока";
    if (h.TotalLength < 0 || h.TotalLength > o.maxMessageLength) return "общая длина вне допустимых пределов";
    if (h.ChunkLength > 0) {
        int64_t at = h.ChunkIndex == 0 ? 0 : static_cast<int64_t>(h.ChunkIndex) * stride;
        int64_t bound = h.Compressed() ? static_cast<int64_t>(DeflateBound(static_cast<size_t>(h.TotalLength)))
                                       : o.maxMessageLength;
        if (at + h.ChunkLength > bound) return "данные блока за пределами сообщения";
    }
    return nullptr;
}

}  // namespace

FrameResult SendFramed(TcpConnection& conn, TransportState& state, const FramingOptions& opts,
                       std::string_view message) {
    FrameResult r;
    if (message.empty()) return r;
    if (!conn.Connected()) {
        r.disconnected = true;
        r.error = NetError::Disconnected;
        r.errorText = platform::NetErrorText(NetError::Disconnected);
        return r;
    }
    FlagScope sending(state.Sending);

    const int32_t S = opts.chunkSize > 0 ? opts.chunkSize : state.AnnouncedChunkSize.load();
    state.SendChunkSize.store(S);
    if (message.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        Log(opts, platform::W("Сообщение слишком длинное для передачи: ") + std::to_string(message.size()));
        r.refused = true;
        return r;
    }
    const auto total = static_cast<int32_t>(message.size());
    bool compress = opts.compress == CompressRule::Always ||
                    (opts.compress == CompressRule::FollowPeer && state.LastCompressed.load());
    FrameBuffer packed;
    if (compress) {
        if (!DeflateMessage(message, packed) ||
            packed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            Log(opts, platform::W("Ошибка сжатия сообщения"));
            r.refused = true;
            return r;
        }
    }
    const std::string_view block = compress ? packed.View() : message;
    const int64_t L = static_cast<int64_t>(block.size());
    const int32_t count = S > 0 ? static_cast<int32_t>((L + S - 1) / S) : 0;
    r.chunkCount = count;

    ChunkHeader h;
    h.Mode = compress ? kModeCompressed : kModePlain;
    h.ChunkCount = count;
    h.ChunkSize = S;
    h.TotalLength = total;
    std::string head;
    char ack[kChunkHeaderSize];
    for (int32_t i = 0; i < count; ++i) {
        const int64_t at = static_cast<int64_t>(i) * S;
        h.ChunkIndex = i;
        h.ChunkLength = static_cast<int32_t>(std::min<int64_t>(S, L - at));
        head.clear();
        h.AppendTo(head);
        const std::string_view data = block.substr(static_cast<size_t>(at), static_cast<size_t>(h.ChunkLength));
        for (int tries = 0;; ++tries) {
            if (Cancelled(opts)) {
                r.cancelled = true;
                return r;
            }
            NetError e = conn.WriteExact({head, data}, opts.writeTimeoutMs);
            if (e != NetError::None) return Failed(r, conn, e, true);
            // The peer has to take the chunk in before it answers: the
            // acknowledgement is waited for, not tried for first.
            e = conn.ReadExact(ack, sizeof ack, opts.readTimeoutMs, true);
            if (e == NetError::None) {
                auto a = ChunkHeader::Decode(std::string_view(ack, sizeof ack));
                if (a->ChunkIndex == i) break;
            } else if (e != NetError::Timeout || !opts.resendOnAckTimeout) {
                return Failed(r, conn, e, opts.disconnectOnTimeout);
            }
            if (tries >= opts.maxResends) {
                // The peer never acknowledged this chunk: the two sides are
                // out of step and the connection cannot carry more.
                Log(opts, platform::W("Блок ") + std::to_string(i) +
                              platform::W(" не подтверждён после повторов, адрес ") + conn.PeerAddress());
                r.disconnected = true;
                r.timedOut = e == NetError::Timeout;
                r.error = e;
                r.errorText = conn.LastErrorText();
                return r;
            }
            ++r.resends;
        }
    }
    r.complete = true;
    const char closing = static_cast<char>(kClosingByte);
    NetError e = conn.WriteExact(std::string_view(&closing, 1), opts.writeTimeoutMs);
    if (e != NetError::None) Failed(r, conn, e, true);
    return r;
}

namespace {

// ReceiveFramed but for emptying the message when it does not arrive whole.
FrameResult Receive(TcpConnection& conn, TransportState& state, const FramingOptions& opts, FrameBuffer& message) {
    FrameResult r;
    FlagScope receiving(state.Receiving);

    // The transmitted block: the message itself when plain, its zlib stream
    // when compressed.
    FrameBuffer packed;
    FrameBuffer* block = &message;
    bool haveFirst = false;
    int32_t expected = 1;
    int32_t received = 0;
    int64_t stride = 0;
    int64_t extent = 0;  // end of the furthest chunk: the transmitted block's length
    ChunkHeader h;
    char raw[kChunkHeaderSize];
    bool first = true;
    bool echoLost = false;

    while (received < expected) {
        if (!first && Cancelled(opts)) {
            r.cancelled = true;
            return r;
        }
        NetError e = ReadTries(conn, raw, sizeof raw, first ? opts.firstHeaderTimeoutMs : opts.readTimeoutMs,
                               opts.readAttempts, opts, r.cancelled);
        if (r.cancelled) return r;
        if (e != NetError::None) return Failed(r, conn, e, !first && opts.disconnectOnTimeout);
        first = false;
        h = *ChunkHeader::Decode(std::string_view(raw, sizeof raw));

        const char* why = CheckChunkHeader(h, haveFirst, expected, stride, opts);
        // Chunks follow one another: one that would leave a gap before its
        // data carries nothing the block can hold.
        if (!why && h.ChunkIndex > 0 && h.ChunkLength > 0 && h.ChunkIndex * stride > extent)
            why = "блок пропущен";
        if (why) {
            Log(opts, platform::W("Отклонён заголовок блока, адрес ") + conn.PeerAddress() + ": " +
                          platform::W(why) + Describe(h));
            // The rest of what the peer sent cannot be framed: drop it.
            conn.ClearInput();
            r.refused = true;
            return r;
        }
        state.LastCompressed.store(h.Compressed());
        state.AnnouncedChunkSize.store(h.ChunkSize);

        if (h.ChunkIndex == 0) {
            if (!haveFirst && opts.onMessageStart) opts.onMessageStart();
            haveFirst = true;
            expected = h.ChunkCount;
            stride = h.ChunkLength;
            // Room for the whole block at once.  Only reserved: memory is
            // touched as data arrives, so a header alone costs nothing.
            block = h.Compressed() ? &packed : &message;
            block->Reserve(h.Compressed() ? DeflateBound(static_cast<size_t>(h.TotalLength))
                                          : static_cast<size_t>(h.TotalLength));
        }
        received = h.ChunkIndex;
        // A chunk before the last is acknowledged as soon as its header is
        // accepted, so the peer sends the next one while this one's data is
        // read; the last chunk is acknowledged once its data is here.
        const bool ackFirst = h.ChunkIndex + 1 < expected;
        if (ackFirst) {
            e = conn.WriteExact(std::string_view(raw, sizeof raw), opts.writeTimeoutMs);
            if (e != NetError::None) return Failed(r, conn, e, true);
        }
        if (h.ChunkLength > 0) {
            const int64_t at = static_cast<int64_t>(h.ChunkIndex) * stride;
            const int64_t end = at + h.ChunkLength;
            if (static_cast<int64_t>(block->size()) < end) block->Resize(static_cast<size_t>(end));
            e = ReadTries(conn, block->data() + at, static_cast<size_t>(h.ChunkLength), opts.readTimeoutMs,
                          opts.readAttempts, opts, r.cancelled);
            if (r.cancelled) return r;
            if (e != NetError::None) return Failed(r, conn, e, opts.disconnectOnTimeout);
            extent = std::max(extent, end);
            ++received;
            if (opts.onChunk) opts.onChunk(h.ChunkIndex, expected);
        }
        if (!ackFirst) e = conn.WriteExact(std::string_view(raw, sizeof raw), opts.writeTimeoutMs);
        if (e != NetError::None) {
            Failed(r, conn, e, true);
            if (received < expected) return r;
            echoLost = true;  // every chunk is here: the message still counts
        }
    }

    if (!echoLost) {
        char closing;
        NetError e = conn.ReadExact(&closing, 1, opts.readTimeoutMs, true);
        if (e != NetError::None) {
            Failed(r, conn, e, opts.disconnectOnTimeout);
            if (e != NetError::Disconnected && e != NetError::Closed)
                Log(opts, platform::W("При чтении ошибка - ") + conn.LastErrorText());
        }
    }

    const bool inflate = opts.inflate == InflateRule::Always ||
                         (opts.inflate == InflateRule::ByMode && h.Compressed());
    if (inflate && extent > 0) {
        // A block that arrived plain is inflated from a copy: the inflation
        // writes into the message.
        if (block == &message) {
            packed.Resize(static_cast<size_t>(extent));
            std::memcpy(packed.data(), message.data(), static_cast<size_t>(extent));
        }
        if (!InflateExact(std::string_view(packed.data(), static_cast<size_t>(extent)),
                          static_cast<size_t>(h.TotalLength), message)) {
            Log(opts, platform::W("Сжатое сообщение не распаковано, адрес ") + conn.PeerAddress() +
                          Describe(h));
            r.refused = true;
            return r;
        }
    } else if (block == &packed) {
        // Compressed on the wire but not to be inflated: the message is the
        // stream as it came.
        message = std::move(packed);
    }
    // A plain message is what its chunks carried; it is not padded to the
    // TotalLength that only the peer's header claims.
    r.complete = true;
    return r;
}

}  // namespace

FrameResult ReceiveFramed(TcpConnection& conn, TransportState& state, const FramingOptions& opts,
                          FrameBuffer& message) {
    message.clear();
    FrameResult r = Receive(conn, state, opts, message);
    if (!r.complete) message.clear();
    return r;
}

FrameResult ReceiveFramed(TcpConnection& conn, TransportState& state, const FramingOptions& opts,
                          std::string& message) {
    FrameBuffer block;
    FrameResult r = ReceiveFramed(conn, state, opts, block);
    message.assign(block.View());
    return r;
}

FrameResult SendReply(TcpConnection& conn, TransportState& state, const FramingOptions& opts,
                      std::string& reply, std::string_view tag) {
    state.Sending.store(true);
    FrameResult r;
    bool threw = false;
    try {
        r = SendFramed(conn, state, opts, reply);
    } catch (...) {
        threw = true;
    }
    state.LastPacketTick.store(platform::GetCpuTicks());
    state.Sending.store(false);
    reply.clear();
    // A failure other than the connection's (which only sets disconnected)
    // is the handler's to report under its tag.
    if (threw || r.refused) Log(opts, "Error " + std::string(tag));
    return r;
}

}  // namespace protocol
