// MessageHeader and ChunkHeader as values, their exact byte images
// (protocol/message_format.h), and the two reply forms:
//   echoed (R): the request's header with only MsgCode and PayloadLength
//               replaced, so StartByte, MsgCounter and EndByte echo it;
//   fresh (F):  StartByte 0xFF, MsgCounter 0 (unless given), EndByte 0xFE.
// A message is its header followed at once by its payload.  Plain functions
// and values: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/message_format.h"

namespace protocol {

struct MessageHeader {
    uint8_t StartByte = kStartByte;
    uint32_t MsgCode = 0;
    int32_t PayloadLength = 0;
    int64_t MsgCounter = 0;
    uint8_t EndByte = kEndByte;

    // The header of the first 18 bytes; nullopt when fewer are given.
    static std::optional<MessageHeader> Decode(std::string_view bytes);
    void AppendTo(std::string& out) const;
    std::string Encode() const;

    // StartByte 0xFF (or 0xF0 when accepted) and EndByte 0xFE.
    bool WellFormed(bool acceptAltStart = true) const {
        return (StartByte == kStartByte || (acceptAltStart && StartByte == kStartByteAlt)) &&
               EndByte == kEndByte;
    }

    // Echoed reply header (form R).
    MessageHeader Reply(uint32_t code, int32_t payloadLength) const {
        MessageHeader h = *this;
        h.MsgCode = code;
        h.PayloadLength = payloadLength;
        return h;
    }
    // Fresh header (form F).
    static MessageHeader Fresh(uint32_t code, int32_t payloadLength, int64_t counter = 0) {
        MessageHeader h;
        h.MsgCode = code;
        h.PayloadLength = payloadLength;
        h.MsgCounter = counter;
        return h;
    }

    bool operator==(const MessageHeader&) const = default;
};

// Header and payload as one block; PayloadLength is set from the payload.
std::string BuildMessage(MessageHeader header, std::string_view payload);
// Echoed reply (R) to a request with the given header.
inline std::string BuildReply(const MessageHeader& request, uint32_t code, std::string_view payload) {
    return BuildMessage(request.Reply(code, 0), payload);
}
// Fresh message (F): 0xFF, code, length, counter, 0xFE, payload.
inline std::string BuildFresh(uint32_t code, std::string_view payload, int64_t counter = 0) {
    return BuildMessage(MessageHeader::Fresh(code, 0, counter), payload);
}
// The bytes after the 18-byte header, however many there are (empty for a
// shorter message).
std::string_view MessagePayload(std::string_view message);

struct ChunkHeader {
    uint8_t Mode = kModePlain;
    int32_t ChunkIndex = 0;
    int32_t ChunkCount = 0;
    int32_t ChunkLength = 0;
    int32_t ChunkSize = 0;
    int32_t TotalLength = 0;

    // The header of the first 21 bytes; nullopt when fewer are given.
    static std::optional<ChunkHeader> Decode(std::string_view bytes);
    void AppendTo(std::string& out) const;
    std::string Encode() const;

    bool Compressed() const { return Mode == kModeCompressed; }

    bool operator==(const ChunkHeader&) const = default;
};

}  // namespace protocol
