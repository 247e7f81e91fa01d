// Who may use which command of the client port: one rule per dispatched
// code, in one table (kClientPortCommands), so that a reader can check every
// code against one place.
//
// The rules:
//   Open        served on any connection: registration, the two logins,
//               goodbye, detach and keep-alive;
//   Registered  the connection registered (0x02000001) or logged in: polls,
//               texts, reads of single files and lists, and the client's own
//               attributes (number, status texts, version, device number),
//               which drivers send without logging in;
//   Driver      a registration or login with a client kind other than 0:
//               the forwarded device messages (except the keep-alive);
//   LoggedIn    an accepted login on this connection: every command that
//               changes tables, files or settings, reads whole bases or
//               archives or attached files, or arms, disarms or relays to
//               drivers and other clients;
//   Administrator  an accepted login whose level is an administrator's
//               (level 0 or one of [ClientPort] "AdminLevels"): the commands
//               that change the fields of a base (a field added, deleted or
//               turned into a text field; "active" added to "users" would
//               refuse every login).
// Two commands need an administrator for what they name
// (NeedsAdministrator): deleting a record of "shablons" (it removes a
// template base) and writing a file of "files\" under the language file's
// name.  No network command writes "ini\".
// A code that is not in the table is answered as an unknown code whatever
// the connection's state, so it needs no rule.
//
// A refused command is answered like an unknown code (0x02200066 with the
// request's counter), so a client that queued requests behind its login
// still gets one answer per request; the refusal is logged.
//
// Some client kinds receive what no other client may: kind 30 every SMS text
// with its telephone number, kinds 3 and 43 the arming commands, kinds 31
// and 32 what the relays hand them.  They are
// accepted, at registration and at login, only from the addresses of the
// setting [ClientPort] TrustedAddresses (default 127.0.0.1).
//
// Plain data and pure functions: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class IniFile;
}  // namespace platform

namespace server {

enum class Access : uint8_t {
    Open,
    Registered,
    Driver,
    LoggedIn,
    Administrator,
};

// One dispatched code of the client port.
struct ClientCommand {
    uint32_t code;
    const char* name;  // what the command does (for logs and tests)
    Access access;
};

// Every code the client port dispatches, in code order.
std::span<const ClientCommand> ClientPortCommands();
// The entry of a code; null when the code is not dispatched.
const ClientCommand* FindClientCommand(uint32_t code);

// What the connection has shown so far.
struct ConnectionStanding {
    bool registered = false;  // a registration (0x02000001) was accepted
    bool loggedIn = false;    // a login was accepted
    uint16_t kind = 0;        // the slot's ClientKind
    bool administrator = false;  // the accepted login had an administrator's level
};

// Whether a command of that rule is served on such a connection.
bool Allowed(Access access, const ConnectionStanding& standing);
// Whether the command, for what its payload names, needs an administrator
// whatever its rule: 0x02200009 on the base "shablons", and the commands
// that write a file of "files\" (0x0220007B, 0x0220002F, 0x02200040,
// 0x02200042) when the name is the language file's (letter case ignored).
bool NeedsAdministrator(uint32_t code, std::string_view payload, std::string_view languageFileName);

// The text of a rule, and why a command is refused ("" when allowed).
const char* AccessName(Access access);
const char* RefusalReason(Access access, const ConnectionStanding& standing);

// ---- kinds accepted only from trusted addresses ----
namespace access_keys {
constexpr char kSection[] = "ClientPort";
constexpr char kTrustedAddresses[] = "TrustedAddresses";
constexpr char kDefaultTrusted[] = "127.0.0.1";
}  // namespace access_keys

// Kinds 3 and 43 (radio-system drivers, arming commands), 30 (SMS texts),
// 31 and 32 (the targets of the relays).
bool IsPrivilegedKind(uint16_t kind);

// The addresses from which privileged kinds are accepted: exact IPv4
// address texts, from a list separated by commas, semicolons or blanks.
class TrustedAddresses {
public:
    TrustedAddresses() : TrustedAddresses(std::string_view(access_keys::kDefaultTrusted)) {}
    explicit TrustedAddresses(std::string_view list);
    // [ClientPort] TrustedAddresses, default 127.0.0.1.
    static TrustedAddresses FromSettings(platform::IniFile& ini);

    bool Contains(std::string_view address) const;
    const std::vector<std::string>& List() const { return list_; }

private:
    std::vector<std::string> list_;
};

// Whether a client of that kind may take it from that address.
bool KindAcceptedFrom(uint16_t kind, std::string_view address, const TrustedAddresses& trusted);

}  // namespace server
