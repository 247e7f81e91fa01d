// The client port's table commands: the requests by which a workstation
// reads and changes the server's tables, subscribes to their changes and
// asks for heat-meter statistics.
//
// None of them touches a table.  Each handler runs on the connection's
// thread, turns the request into a packet for the request mailbox of the
// database thread (op word 0x02xx, the request code in the low byte) or of
// the archive thread, waits for the answer by polling (ClientPort::
// AskDatabase / AskArchive, 1 ms apart, up to the command's limit, then the
// slot is given up), and sends exactly one answer on the connection: the
// worker's answer under the command's answer code, or its failure answer
// when the wait timed out or the mailbox had no free slot.
//
// Input checks: a command that copies a fixed number of bytes of the
// payload (42 for adding a field, 25 for removing one, 9 for subscribing,
// 12 for the statistics), or whose payload starts with a fixed head (the
// 9-byte base name of every table request, the name and record number of an
// edit or a deletion, the head of a dictionary edit), answers its failure
// answer without posting anything when the payload is shorter, and logs it.
//
// Aggregates (0x02200023, 0x02200025): the count at their front is the
// number of table answers embedded behind it, and they stop, logged, before
// an answer that would make the message longer than a client takes in
// (protocol::kDefaultMaxMessageLength).
//
// Installed once, before the listener opens, by InstallTableCommands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ClientPort;

namespace table_codes {
constexpr uint32_t kListBases = 0x02200000;
constexpr uint32_t kListBasesAnswer = 0x02200001;
constexpr uint32_t kTableImage = 0x02200002;
constexpr uint32_t kTableImageAnswer = 0x02200003;
constexpr uint32_t kAddField = 0x02200004;
constexpr uint32_t kRemoveField = 0x02200005;
constexpr uint32_t kRemoveFieldAnswer = 0x02200006;
constexpr uint32_t kAddRecord = 0x02200007;
constexpr uint32_t kEditRecord = 0x02200008;
constexpr uint32_t kDeleteRecord = 0x02200009;
constexpr uint32_t kSubscribe = 0x0220000A;
constexpr uint32_t kSubscribeAnswer = 0x0220000B;
constexpr uint32_t kRecordWritten = 0x0220000D;
constexpr uint32_t kHeatMonth = 0x02200010;
constexpr uint32_t kHeatMonthAnswer = 0x02200011;
constexpr uint32_t kUnknownBase = 0x02200012;
constexpr uint32_t kNamedFields = 0x02200017;
constexpr uint32_t kOperatorFields = 0x02200018;
constexpr uint32_t kTableContent = 0x02200019;
constexpr uint32_t kTableContentAnswer = 0x0220001A;
constexpr uint32_t kTemplateTexts = 0x0220001C;
constexpr uint32_t kTemplateTextsAnswer = 0x0220001F;
constexpr uint32_t kListedBases = 0x02200023;
constexpr uint32_t kListedBasesAnswer = 0x02200024;
constexpr uint32_t kNamedBases = 0x02200025;
constexpr uint32_t kNamedBasesAnswer = 0x02200026;
constexpr uint32_t kUnservedRequest = 0x02200027;
constexpr uint32_t kUnservedAnswer = 0x02200028;
constexpr uint32_t kNoListFile = 0x02200029;
constexpr uint32_t kTableTimedOut = 0x0220002E;
constexpr uint32_t kDictionaryEdit = 0x02200049;
constexpr uint32_t kDictionaryEditAnswer = 0x0220004C;
constexpr uint32_t kDictionaryToVarstring = 0x02200055;
constexpr uint32_t kDictionaryToVarstringAnswer = 0x02200056;
constexpr uint32_t kHeatDay = 0x0220006B;
constexpr uint32_t kHeatDayAnswer = 0x0220006C;
}  // namespace table_codes

// Sizes of the table commands.
constexpr size_t kBaseNameBytes = 9;         // String[8]
constexpr size_t kRecordWriteAnswerSize = 14; // name 9, number 4, kind 1
constexpr size_t kTemplateAnswerPadding = 9;  // zero bytes behind 0xAB's answer
constexpr size_t kMinTableAnswer = 10;        // shorter: the base is unknown

// The settings file whose section "DopObjects" lists the bases of
// 0x02200023 (in the working directory).
constexpr char kDopObjectsFile[] = "ini\\dopobj.ini";
constexpr char kDopObjectsSection[] = "DopObjects";

// The base names of 0x02200023: the values of the keys 1, 2, ... of section
// "DopObjects" up to the first key that is missing or empty.  Empty when
// the file cannot be read.
std::vector<std::string> ListedBaseNames(const std::string& iniPath);
// The base names of 0x02200025: whole 9-byte String[8] entries from the
// payload's start; a trailing piece shorter than 9 bytes is ignored.
std::vector<std::string> NamedBaseNames(std::string_view payload);

// Installs the handler of every table command on the port.
void InstallTableCommands(ClientPort& port);

}  // namespace server
