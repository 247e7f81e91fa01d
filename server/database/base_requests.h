// Layouts of the DataBase thread's requests and events that create, alter
// and remove bases, and of the attached-file and object-copy events.
// Offsets count from the DataBaseOp word (byte 0); strings are String[n]:
// a length byte and n bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace server::base_requests {

// Every request below names its base at bytes 2..10.
constexpr size_t kBaseName = 2;  // String[8]

// 0xA0 create a base: the name, then 33-byte field descriptors to the end
// (a shorter tail is ignored).  Answer: one byte, 1 created, 0 not.
constexpr size_t kCreateFields = 11;
constexpr int32_t kFirstUserField = 7;

// 0xA3 add a field: the name, one descriptor (44 bytes in all).  Answer:
// the 44 request bytes when added, one byte 0 when not.
constexpr size_t kAddFieldDesc = 11;
constexpr size_t kAddFieldSize = 44;

// 0xA4 delete a field: the name, the field name String[15] (27 bytes).
// Answer: one byte 1 when no such field; else 26 bytes {0, name, field}.
constexpr size_t kFieldName = 11;  // String[15]
constexpr size_t kDeleteFieldSize = 27;

// 0xB4 dictionary field to text field: the name, the field name, the wanted
// type at byte 27 (24 acts).  Answer: the request unchanged.
constexpr size_t kWantedType = 27;

// 0xAF edit a dictionary item.
constexpr size_t kEditType = 27;      // 15 wordspr, 16 bytespr
constexpr size_t kEditWidth = 28;     // S: bytes of one item text
constexpr size_t kEditOperation = 29; // 1 add, 2 rename, 3 delete
constexpr size_t kEditCode = 30;      // bytespr one byte, wordspr two
constexpr size_t kEditText = 32;      // S bytes: a length byte, at most S - 1 characters
constexpr size_t kEditEcho = 27;      // the answer: 1, then request bytes 2..28
constexpr uint32_t kDictionaryBlockCode = 0x0220004B;
constexpr uint16_t kWordSprTopCode = 65534;
constexpr uint16_t kByteSprTopCode = 254;

// 0xB6 create a template base from a whole-base image (a ".kof" file from
// its offset 8 on).
constexpr size_t kImageRecords = 11;   // int32 R
constexpr size_t kImageNAbs = 15;      // int32
constexpr size_t kImageType = 19;      // int32
constexpr size_t kImageIType = 23;     // int32
constexpr size_t kImageName = 27;      // String[255]
constexpr size_t kImageDesc = 283;     // String[255]
constexpr size_t kImageGroups = 539;   // 16 × {go, String[4] nn, String[4] ni, L, namen}
constexpr int kTemplateGroups = 16;

// 0xAB template settings: the name, the mode byte (1: IType 2, else 1), a
// length byte and the Name, a length byte and the Desc.
constexpr size_t kSettingsMode = 11;
constexpr size_t kSettingsTexts = 12;

// Events 0xF9 (774 bytes: int32 n_prj, then "who", "desc", "file", each a
// length byte and up to 255 characters in 256 bytes), 0xFA (int32 n_abs of
// the "filess" record) and 0xB5 (int32 old n_abs, int32 new number, flags).
constexpr size_t kFileNPrj = 2;
constexpr size_t kFileWho = 6;
constexpr size_t kFileDesc = 262;
constexpr size_t kFileName = 518;
constexpr size_t kFileEventSize = 774;
constexpr size_t kCopyOld = 2;
constexpr size_t kCopyNumber = 6;
constexpr size_t kCopyFlags = 10;
constexpr size_t kCopyEventSize = 11;
constexpr uint8_t kCopyOtvls = 0x01;
constexpr uint8_t kCopyObor = 0x02;
constexpr uint8_t kCopyShuser = 0x04;
constexpr uint8_t kCopyDopFile = 0x08;
constexpr uint8_t kCopyMaps = 0x10;

}  // namespace server::base_requests
