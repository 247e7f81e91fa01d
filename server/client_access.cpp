/*
 * Decides which request codes a connection of the client port may use and which client kinds are
 * accepted from its address. FindClientCommand looks a code up in a constant sorted table that
 * holds its rule, Allowed tests that rule against the connection's standing, and RefusalReason
 * puts a failure into words. NeedsAdministrator covers requests whose rule depends on the name
 * inside the payload. KindAcceptedFrom is separate from the table: it ties the privileged kinds to
 * a list of addresses read from the settings.
 */
#include "server/client_access.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"

namespace server {

namespace {

// Short forms for the rule column of the table below.
constexpr Access O = Access::Open;
constexpr Access R = Access::Registered;
constexpr Access D = Access::Driver;
constexpr Access L = Access::LoggedIn;
constexpr Access A = Access::Administrator;

// The dispatch table of the client port with the rule of each code.
constexpr ClientCommand kCommands[] = {
    // Session.
    {0x02000000, "poll", R},
    {0x02000001, "registration", O},
    {0x02000002, "login of a workstation", O},
    {0x02000006, "relay to the clients of kind 3", L},
    {0x02000008, "texts (the language file)", R},
    // Tables, files, settings, maps.
    {0x02200000, "all bases with their field descriptors", L},
    {0x02200002, "a table's image", L},
    {0x02200004, "add a field to a base", A},
    {0x02200005, "remove a field from a base", A},
    {0x02200007, "add a record", L},
    {0x02200008, "edit a record", L},
    {0x02200009, "delete a record", L},
    {0x0220000A, "subscribe to a base's changes", L},
    {0x02200010, "heat-meter statistics of a month", R},
    {0x02200013, "archive structure record", L},
    {0x02200015, "read an attached file", L},
    {0x02200017, "a table's image, named fields", L},
    {0x02200018, "a table's image, the fields of the client's kind", L},
    {0x02200019, "a table's content", L},
    {0x0220001C, "a template base's texts and mode", L},
    {0x02200021, "a settings file of ini", R},
    {0x02200023, "contents of the bases listed in dopobj.ini", L},
    {0x02200025, "contents of the named bases", L},
    {0x02200027, "database request 0xAE", L},
    {0x0220002F, "store an attached file", L},
    {0x02200031, "read a file by its 256-byte name", L},
    {0x02200035, "delete an attached file", L},
    {0x02200037, "GPS track query", L},
    {0x0220003A, "login of the police desk", O},
    {0x0220003B, "fixed 128-byte block", R},
    {0x0220003D, "the language file with its text count", R},
    {0x0220003F, "poll with the server's time", R},
    {0x02200040, "read or create a file", L},
    {0x02200042, "write a file and announce it", L},
    {0x02200044, "bases of the client's program", R},
    {0x02200046, "map synchronisation", R},
    {0x02200049, "edit the items of a dictionary field", L},
    {0x0220004E, "template-base slot setting", L},
    {0x02200051, "base image request", L},
    {0x02200054, "forward to the clients of kind 3", L},
    {0x02200055, "dictionary field to varstring", A},
    {0x02200057, "map upload", L},
    {0x02200059, "map folders", R},
    {0x0220005E, "map pictures", R},
    {0x0220005F, "object file", L},
    {0x02200062, "first status text and flag", R},
    {0x02200063, "program version", R},
    {0x02200064, "both status texts and flags", R},
    {0x02200065, "device number", R},
    {0x02200068, "update file of the client's program", R},
    {0x0220006A, "object copy", L},
    {0x0220006B, "heat-meter statistics of a day", R},
    {0x0220006E, "forward to one connection", L},
    {0x0220006F, "archive query", L},
    {0x02200072, "cost statistics", L},
    {0x02200075, "archive query", L},
    {0x02200078, "archive query", L},
    {0x0220007B, "store an attached file by name", L},
    {0x0220007D, "archive query", L},
    {0x02200080, "archive query", L},
    {0x02200083, "archive query", L},
    {0x02200087, "archive query", L},
    {0x0220008D, "the client's number", R},
    {0x0220008E, "list of the connected clients of kind 32", R},
    {0x02200090, "relay to a kind-32 client by its number", L},
    {0x02200091, "relay to the clients of kind 31", L},
    {0x02200092, "archive query", L},
    {0x02200095, "incoming fire-service links", R},
    {0x02200097, "a mes record back to status 1", L},
    {0x02200098, "fire desk verdict on an object", L},
    {0x02200099, "text command", L},
    {0x0220009A, "incoming police links", R},
    {0x0220009C, "an mvd record back to status 1", L},
    {0x0220009D, "database event 0xEE", L},
    {0x0220009F, "forward to the clients of kind 3", L},
    // End of a session.
    {0x02FFFFFC, "detach", O},
    {0x02FFFFFF, "goodbye", O},
    // Device messages.
    {0x03000000, "device message (alarm event, format 1)", D},
    {0x03000002, "device message (heat-meter record)", D},
    {0x03000004, "device message (alarm event, format 3)", D},
    {0x03000006, "device message (alarm event, format 4)", D},
    {0x03000008, "device message (heat-meter version)", D},
    {0x0300000A, "device message (heat-meter record)", D},
    {0x0300000C, "device message (event with a 4-character code)", D},
    {0x0300000E, "keep-alive", O},
    {0x03000011, "device message (GPS report)", D},
    {0x03000013, "device message (month archive record)", D},
    {0x03000015, "device message (day archive record)", D},
    {0x03000017, "device message (alarm event, format 23)", D},
    {0x03000018, "device message (alarm event, format 31)", D},
    {0x0300001A, "device message (alarm event, format 32)", D},
    {0x0300001C, "device message (alarm event, format 104)", D},
    {0x0300001E, "device message (alarm event, format 109)", D},
    {0x03000020, "device message (alarm event, format 254)", D},
    {0x03000022, "device message (alarm event, format 201)", D},
    {0x03000024, "device message (alarm event, format 224)", D},
    {0x03000026, "device message (alarm event, format 226)", D},
    {0x03000028, "device message (alarm event, format 144)", D},
    {0x0300002A, "device message (alarm event, format 146)", D},
    {0x0300002C, "device message (alarm event, format 184)", D},
    {0x0300002E, "device message (alarm event, format 185)", D},
    {0x03000030, "device message (alarm event, format 186)", D},
    {0x03000032, "device message (alarm event, format 255)", D},
    {0x03000034, "device message (heat-meter records)", D},
    {0x03000036, "device message (device message)", D},
    {0x03000038, "device message (alarm event, format 19)", D},
    {0x0300003C, "device message (radio-system event)", D},
    {0x0300003E, "device message (alarm event, format 225)", D},
};

// Evaluated by the compiler. The order must be strict, so a code entered twice stops the build
// just as a misplaced one does; a new row goes where its numeric value belongs, not at the end of
// its group.
constexpr bool SortedByCode() {
    for (size_t i = 1; i < std::size(kCommands); ++i)
        if (kCommands[i - 1].code >= kCommands[i].code) return false;
    return true;
}
static_assert(SortedByCode(), "the table is looked up by binary search");

bool IsSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; }

}  // namespace

std::span<const ClientCommand> ClientPortCommands() { return kCommands; }

// The result points into the constant table and stays valid for the whole run; nullptr means the
// code has no row.
const ClientCommand* FindClientCommand(uint32_t code) {
    const auto* end = std::end(kCommands);
    const auto* it = std::lower_bound(std::begin(kCommands), end, code,
                                      [](const ClientCommand& c, uint32_t v) { return c.code < v; });
    // lower_bound stops at the first row not below the code, so equality is tested too: 0x02000003
    // stops at the row of 0x02000006 and gives nullptr. A code above the last row yields end,
    // which must be ruled out before it is read.
    return it != end && it->code == code ? it : nullptr;
}

// A login counts as a registration, but the rules are no simple ladder: a logged-in connection of
// kind 0 passes Registered and LoggedIn and still fails Driver. The administrator flag counts only
// together with a login.
bool Allowed(Access access, const ConnectionStanding& s) {
    switch (access) {
        case Access::Open: return true;
        case Access::Registered: return s.registered || s.loggedIn;
        case Access::Driver: return (s.registered || s.loggedIn) && s.kind != 0;
        case Access::LoggedIn: return s.loggedIn;
        case Access::Administrator: return s.loggedIn && s.administrator;
    }
    // A value that matches no case is refused.
    return false;
}

const char* AccessName(Access access) {
    switch (access) {
        case Access::Open: return "open";
        case Access::Registered: return "registration";
        case Access::Driver: return "registration with a kind";
        case Access::LoggedIn: return "login";
        case Access::Administrator: return "administrator's login";
    }
    return "?";
}

// An empty text means the request is allowed. Allowed is asked first, so the cases below only have
// to find which condition failed: for Driver, a registered connection can only have failed on its
// kind, and for Administrator, a logged-in one only on the flag.
const char* RefusalReason(Access access, const ConnectionStanding& s) {
    if (Allowed(access, s)) return "";
    switch (access) {
        case Access::Registered: return "not registered";
        case Access::Driver: return (s.registered || s.loggedIn) ? "registered with kind 0" : "not registered";
        case Access::LoggedIn: return "not logged in";
        case Access::Administrator: return s.loggedIn ? "not an administrator" : "not logged in";
        // Open passes Allowed above, so it does not get this far.
        case Access::Open: break;
    }
    return "";
}

// Answers for the payload only; the code's own rule in the table is tested separately by Allowed.
// Each code keeps its name at a different place or in a different form, so each case reads it in
// its own way. The result is true for a record deletion in "shablons" and for the listed file
// requests that name the language file; other codes give false without the payload being read.
bool NeedsAdministrator(uint32_t code, std::string_view payload, std::string_view languageFileName) {
    platform::ByteReader in(payload);
    std::string name;
    switch (code) {
    case 0x02200009: {
        name = in.shortString(8);
        // Returns at once because this name is a base's, and the comparison with the language file
        // at the end is for file names.
        return in.ok() && name == "shablons";
    }
    case 0x0220007B: name = in.shortString(40); break;
    // The name comes after 516 bytes of the payload, which are passed over unread.
    case 0x0220002F: in.skip(516); name = in.lengthString(); break;
    case 0x02200040: case 0x02200042: name = in.lengthString(); break;
    default: return false;
    }
    // With no language file name configured nothing matches, not even an empty name in the
    // payload. A name that could not be read in full gives false.
    return in.ok() && !languageFileName.empty() && platform::SameText1251(name, languageFileName);
}

// Kinds 3, 31 and 32 are also those that relay commands in the table send to. A kind added here is
// refused from every address that is not listed.
bool IsPrivilegedKind(uint16_t kind) { return kind == 3 || kind == 30 || kind == 31 || kind == 32 || kind == 43; }

// Splits the list at runs of commas, semicolons, spaces and tabs, in any mixture: "a,; b" gives
// "a" and "b". The entries are not checked for being addresses, and duplicates are kept.
TrustedAddresses::TrustedAddresses(std::string_view list) {
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && IsSeparator(list[i])) ++i;
        size_t j = i;
        while (j < list.size() && !IsSeparator(list[j])) ++j;
        // Nothing lies between i and j only when separators ran to the end of the list, so a
        // trailing separator adds no empty entry.
        if (j > i) list_.emplace_back(list.substr(i, j - i));
        i = j;
    }
}

// The default passed to ReadString goes through the same splitting, so it may hold several
// addresses too.
TrustedAddresses TrustedAddresses::FromSettings(platform::IniFile& ini) {
    return TrustedAddresses(
        ini.ReadString(access_keys::kSection, access_keys::kTrustedAddresses, access_keys::kDefaultTrusted));
}

// Compares whole entries character by character, with no masks, ranges or host names, so an entry
// must be spelled exactly as the caller writes the address.
bool TrustedAddresses::Contains(std::string_view address) const {
    return std::find(list_.begin(), list_.end(), address) != list_.end();
}

// Ordinary kinds are accepted from anywhere and the list is not consulted. With an empty list,
// kind 1 is accepted and kind 3 is refused from every address.
bool KindAcceptedFrom(uint16_t kind, std::string_view address, const TrustedAddresses& trusted) {
    return !IsPrivilegedKind(kind) || trusted.Contains(address);
}

}  // namespace server
