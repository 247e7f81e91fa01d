// The radio system's events and commands, as the database thread builds
// them.  Its driver knows an object by three coordinates (radio-system
// number, repeater, device); the base "strelec" maps them to object
// numbers ("numsys", "numrr", "numdu" (0 the repeater itself), "number").
//
// Event 0x8B: bytes 0-1 the op word, then 36 payload bytes (a shorter
// packet reads zero-padded): 0 int32 radio-system number, 4 and 5 the event
// digits A and B, 6 the event number, 7 the device flags (bit n for device
// n, or n + 8 when byte 8 is not 0), 9 the repeater, 10 zone or user,
// 18 do-not-process, 19 process (wins over 18), 28 the 8 radio-system
// bytes.
//
// Event 0x37: bytes 0-1 the op word, 2 int32 object number, 6 command
// (3 arm, 4 disarm, 6 relay on, 7 relay off), 7 and 8 the relay parameters.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace server::events::radio {

constexpr size_t kEventPayload = 36;
constexpr size_t kEventSystem = 0, kEventDigitA = 4, kEventDigitB = 5, kEventNumber = 6;
constexpr size_t kEventFlags = 7, kEventHighBank = 8, kEventRepeater = 9, kEventZone = 10;
constexpr size_t kEventSkip = 18, kEventProcess = 19, kEventRadioBytes = 28;
// Event digit A of an event of the repeater itself.
constexpr uint8_t kRepeaterDigit = 6;

constexpr size_t kCommandPacket = 9;
constexpr size_t kCommandObject = 2, kCommandCode = 6, kCommandParam1 = 7, kCommandParam2 = 8;
constexpr uint8_t kArm = 3, kDisarm = 4, kRelayOn = 6, kRelayOff = 7;

// Radio systems numbered from this on take the short command form.
constexpr int32_t kShortFormFrom = 980000;
// Main-ring operation 26 and the target client kinds of the two forms.
constexpr uint16_t kCommandOp = 0x031A;
constexpr uint16_t kLongFormKind = 3, kShortFormKind = 43;
constexpr size_t kLongFormSize = 22, kShortFormSize = 11;

// The devices an event concerns: bit d - 1 for device d (1 to 16).
uint16_t DeviceFlags(uint8_t flags, uint8_t highBank);
// The event's code: the decimal event number, then the digits A and B in
// upper-case hexadecimal (no leading zeros), cut to 4 characters.
std::string EventCode(uint8_t digitA, uint8_t digitB, uint8_t number);
// The main-ring packet of a command for the device of a "strelec" record:
// below 980000 the 22-byte form to kind 3 (arming and disarming flag device
// numdu when it is 1 to 16, relay on carries the two parameters), from it
// on the 11-byte form to kind 43.
std::string CommandPacket(int32_t numsys, uint8_t numrr, uint8_t numdu, uint8_t command, uint8_t param1,
                          uint8_t param2);

}  // namespace server::events::radio
