// Layout of the two wire headers shared by every sender and receiver of the
// system (the server's three ports, the link and relay clients, the desk),
// and the message-code families.  All integers are little-endian; both
// headers are packed.
//
//   MessageHeader (18 bytes), in front of every payload:
//     0   byte    StartByte      0xFF (a receiver also accepts 0xF0)
//     1   uint32  MsgCode        MessageCode
//     5   int32   PayloadLength  payload bytes that follow the header
//     9   int64   MsgCounter     the sender's message counter
//     17  byte    EndByte        0xFE
//
//   ChunkHeader (21 bytes), in front of each transport chunk:
//     0   byte    Mode           0xFF plain, 0xF0 zlib-compressed
//     1   int32   ChunkIndex     0 for the first chunk
//     5   int32   ChunkCount     chunks of the message
//     9   int32   ChunkLength    data bytes that follow this header
//     13  int32   ChunkSize      the sender's chunk size (every chunk but the last)
//     17  int32   TotalLength    length of the message before compression
//
// A transmitted block (the message, or its zlib stream) is cut into chunks;
// chunk i carries the block's bytes from i * ChunkSize.  Each chunk is
// acknowledged by echoing its 21 header bytes; after the last acknowledged
// chunk the sender writes the closing byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace protocol {

// --- MessageHeader -------------------------------------------------------
constexpr size_t kMessageHeaderSize = 18;    // 1 + 4 + 4 + 8 + 1 bytes
constexpr size_t kStartByteOffset = 0;       // byte: start of a message
constexpr size_t kMsgCodeOffset = 1;         // uint32: MessageCode
constexpr size_t kPayloadLengthOffset = 5;   // int32: payload length
constexpr size_t kMsgCounterOffset = 9;      // int64: sender's message counter
constexpr size_t kEndByteOffset = 17;        // byte: end of the header
constexpr uint8_t kStartByte = 0xFF;         // start byte every sender writes
constexpr uint8_t kStartByteAlt = 0xF0;      // start byte a receiver also accepts
constexpr uint8_t kEndByte = 0xFE;           // end byte of every header

// --- ChunkHeader ---------------------------------------------------------
constexpr size_t kChunkHeaderSize = 21;      // 1 + 5 * 4 bytes
constexpr size_t kModeOffset = 0;            // byte: plain or compressed
constexpr size_t kChunkIndexOffset = 1;      // int32: number of this chunk
constexpr size_t kChunkCountOffset = 5;      // int32: chunks of the message
constexpr size_t kChunkLengthOffset = 9;     // int32: data bytes of this chunk
constexpr size_t kChunkSizeOffset = 13;      // int32: sender's chunk size
constexpr size_t kTotalLengthOffset = 17;    // int32: uncompressed message length
constexpr uint8_t kModePlain = 0xFF;         // the message travels as it is
constexpr uint8_t kModeCompressed = 0xF0;    // the message travels as one zlib stream
constexpr uint8_t kClosingByte = 0x00;       // written after the last acknowledged chunk
constexpr int kCompressionLevel = 1;         // zlib level: fastest

// --- Chunk sizes and bounds ----------------------------------------------
constexpr int32_t kDeskChunkSize = 64000;    // desk's default "PacketSize"
constexpr int32_t kLinkChunkSize = 70000;    // link and relay client's chunk size
// Largest message (TotalLength) a receiver accepts unless configured
// otherwise; above any table image, map or update file a peer sends.
constexpr int64_t kDefaultMaxMessageLength = 64LL * 1024 * 1024;

// --- MessageCode families ------------------------------------------------
constexpr uint32_t kFamilyMask = 0xFFFF0000;         // the family sits in the high 16 bits
constexpr uint32_t kConnectionCodes = 0x02000000;    // poll, registration, access, texts
constexpr uint32_t kConnectionEndCodes = 0x02FFFF00; // goodbye and the server's disconnects (0x02FFFFxx)
constexpr uint32_t kServiceCodes = 0x02200000;       // tables, files, maps, journal, text command
constexpr uint32_t kForwardCodes = 0x03000000;       // driver events, answered by the code plus 1
constexpr uint32_t kLinkCodes = 0x07000000;          // between linked servers
constexpr uint32_t kLinkCardsCode = 3;               // link message of server cards (LinkCodes)
constexpr uint32_t kCodeTextCommand = 0x02200099;    // a typed record container holding a text command
constexpr uint32_t kCodeGoodbye = 0x02FFFFFF;        // a client leaves (desk: header only, unframed)

enum class MessageFamily { Unknown, ConnectionCodes, ServiceCodes, ForwardCodes, LinkCodes };

constexpr MessageFamily FamilyOf(uint32_t code) {
    if ((code & 0xFFFFFF00) == kConnectionEndCodes) return MessageFamily::ConnectionCodes;
    if (code == kLinkCardsCode) return MessageFamily::LinkCodes;
    switch (code & kFamilyMask) {
        case kConnectionCodes: return MessageFamily::ConnectionCodes;
        case kServiceCodes: return MessageFamily::ServiceCodes;
        case kForwardCodes: return MessageFamily::ForwardCodes;
        case kLinkCodes: return MessageFamily::LinkCodes;
        default: return MessageFamily::Unknown;
    }
}

}  // namespace protocol
