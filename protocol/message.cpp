/*
 * Converts the two packed wire headers between values and bytes, and joins or splits a message.
 * Fields are read and written in wire order with no offsets named, so Decode and AppendTo must
 * list them in the same order. Values are not checked here; Mode, lengths and start bytes are the
 * caller's to judge.
 */
#include "protocol/message.h"

#include "platform/bytes.h"

namespace protocol {

std::optional<MessageHeader> MessageHeader::Decode(std::string_view bytes) {
    platform::ByteReader r(bytes);
    // One check covers all 18 bytes, so the reads below need none; bytes after the header are
    // ignored.
    if (!r.need(kMessageHeaderSize)) return std::nullopt;
    MessageHeader h;
    h.StartByte = r.u8();
    h.MsgCode = r.u32();
    h.PayloadLength = r.i32();
    h.MsgCounter = r.i64();
    h.EndByte = r.u8();
    return h;
}

void MessageHeader::AppendTo(std::string& out) const {
    platform::ByteWriter w(out);
    w.u8(StartByte).u32(MsgCode).i32(PayloadLength).i64(MsgCounter).u8(EndByte);
}

std::string MessageHeader::Encode() const {
    std::string s;
    s.reserve(kMessageHeaderSize);
    AppendTo(s);
    return s;
}

std::string BuildMessage(MessageHeader header, std::string_view payload) {
    // Overwrites whatever length the caller set, so BuildReply and BuildFresh can pass 0.
    header.PayloadLength = static_cast<int32_t>(payload.size());
    std::string s;
    s.reserve(kMessageHeaderSize + payload.size());
    header.AppendTo(s);
    s.append(payload);
    return s;
}

std::string_view MessagePayload(std::string_view message) {
    // The view points into the caller's buffer and must not outlive it.
    return message.size() > kMessageHeaderSize ? message.substr(kMessageHeaderSize) : std::string_view{};
}

std::optional<ChunkHeader> ChunkHeader::Decode(std::string_view bytes) {
    platform::ByteReader r(bytes);
    if (!r.need(kChunkHeaderSize)) return std::nullopt;
    ChunkHeader h;
    h.Mode = r.u8();
    h.ChunkIndex = r.i32();
    h.ChunkCount = r.i32();
    h.ChunkLength = r.i32();
    h.ChunkSize = r.i32();
    h.TotalLength = r.i32();
    return h;
}

void ChunkHeader::AppendTo(std::string& out) const {
    platform::ByteWriter w(out);
    w.u8(Mode).i32(ChunkIndex).i32(ChunkCount).i32(ChunkLength).i32(ChunkSize).i32(TotalLength);
}

std::string ChunkHeader::Encode() const {
    std::string s;
    s.reserve(kChunkHeaderSize);
    AppendTo(s);
    return s;
}

}  // namespace protocol
