// The client port's per-code access rules and the trusted addresses of the
// privileged client kinds.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/bytes.h"
#include "platform/ini.h"
#include "server/client_access.h"
#include "tests/server/server_test_support.h"

using server::Access;
using server::Allowed;
using server::ConnectionStanding;
using server::FindClientCommand;

namespace {

// Looks up a code's rule for the table test below. A missing code is recorded as a failure by
// EXPECT_NE, which lets the function go on, so the null check must stay before the access is read.
// The Open fallback therefore cannot hide a missing entry, even where Open is the expected rule.
Access RuleOf(uint32_t code) {
    const server::ClientCommand* c = FindClientCommand(code);
    EXPECT_NE(c, nullptr) << std::hex << code;
    return c ? c->access : Access::Open;
}

// Spells out the expected rule code by code instead of deriving it from the table under test, so
// loosening a rule there fails here until this list is changed too.
TEST(ClientAccess, CommandsNamedInTheRulesHaveTheirRule) {
    const struct {
        uint32_t code;
        Access access;
    } cases[] = {
        // Session commands served on any connection.
        {0x02000001, Access::Open},
        {0x02000002, Access::Open},
        {0x0220003A, Access::Open},
        {0x02FFFFFF, Access::Open},
        {0x02FFFFFC, Access::Open},
        {0x0300000E, Access::Open},
        // Polls and texts after a registration.
        {0x02000000, Access::Registered},
        {0x0220003F, Access::Registered},
        {0x02000008, Access::Registered},
        // A client's own attributes: drivers send them without a login.
        {0x0220008D, Access::Registered},
        {0x02200062, Access::Registered},
        {0x02200063, Access::Registered},
        {0x02200064, Access::Registered},
        {0x02200065, Access::Registered},
        // Relays to drivers and clients, arming, object removal, archive
        // writes and whole-base reads need a login.
        {0x02200099, Access::LoggedIn},
        {0x02000006, Access::LoggedIn},
        {0x0220009F, Access::LoggedIn},
        {0x02200054, Access::LoggedIn},
        {0x0220006E, Access::LoggedIn},
        {0x02200090, Access::LoggedIn},
        {0x02200091, Access::LoggedIn},
        {0x0220006A, Access::LoggedIn},
        {0x02200013, Access::LoggedIn},
        {0x02200037, Access::LoggedIn},
        {0x02200002, Access::LoggedIn},
        {0x02200007, Access::LoggedIn},
        {0x0220000A, Access::LoggedIn},
        {0x02200042, Access::LoggedIn},
        // Attached files hold objects' documents.
        {0x02200015, Access::LoggedIn},
        {0x02200031, Access::LoggedIn},
        // Field changes of a base need an administrator.
        {0x02200004, Access::Administrator},
        {0x02200005, Access::Administrator},
        {0x02200055, Access::Administrator},
        // Device messages need a registration with a kind.
        {0x03000000, Access::Driver},
        {0x0300003E, Access::Driver},
        {0x03000013, Access::Driver},
    };
    for (const auto& c : cases) EXPECT_EQ(RuleOf(c.code), c.access) << std::hex << c.code;
}

TEST(ClientAccess, TableHoldsTheWholeDispatchTable) {
    // The thirty device messages and every other dispatched code.
    int forward = 0;
    // Counts codes whose upper 16 bits are 0x0300. 0x0300000E shares that prefix but is left out,
    // since it is served on any connection and belongs to the other 78.
    for (const auto& c : server::ClientPortCommands())
        if ((c.code & 0xFFFF0000) == 0x03000000 && c.code != 0x0300000E) ++forward;
    EXPECT_EQ(forward, 30);
    // The exact total makes adding or dropping a command fail here, a reminder to choose its
    // access rule deliberately. 78 + 30 gives 108 entries.
    EXPECT_EQ(server::ClientPortCommands().size(), 78u + 30u);
    // Answer codes and unknown codes are not dispatched.
    for (uint32_t code : {0x02000003u, 0x03000001u, 0x0300000Fu, 0x12345678u, 0x02200066u})
        EXPECT_EQ(FindClientCommand(code), nullptr) << std::hex << code;
}

// Runs each kind of connection against each rule. The initializers are positional: registered,
// logged in, kind, then administrator, which the shorter ones leave out.
TEST(ClientAccess, StandingDecidesEachRule) {
    const ConnectionStanding fresh{};
    // Registration alone opens the Registered rule but not Driver, which also wants a kind other
    // than 0.
    const ConnectionStanding registeredNoKind{true, false, 0};
    const ConnectionStanding driver{true, false, 21};
    const ConnectionStanding desk{false, true, 36};  // logs in without registering
    const struct {
        ConnectionStanding s;
        bool open, registered, device, login;
    } cases[] = {
        {fresh, true, false, false, false},
        {registeredNoKind, true, true, false, false},
        {driver, true, true, true, false},
        {desk, true, true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Allowed(Access::Open, c.s), c.open);
        EXPECT_EQ(Allowed(Access::Registered, c.s), c.registered);
        EXPECT_EQ(Allowed(Access::Driver, c.s), c.device);
        EXPECT_EQ(Allowed(Access::LoggedIn, c.s), c.login);
    }
    const ConnectionStanding admin{false, true, 1, true};
    EXPECT_FALSE(Allowed(Access::Administrator, desk));
    EXPECT_TRUE(Allowed(Access::Administrator, admin));
    // The administrator flag counts only together with a login.
    EXPECT_FALSE(Allowed(Access::Administrator, ConnectionStanding{true, false, 1, true}));  // no login
    EXPECT_STREQ(server::RefusalReason(Access::Administrator, desk), "not an administrator");
    EXPECT_STREQ(server::RefusalReason(Access::LoggedIn, driver), "not logged in");
    EXPECT_STREQ(server::RefusalReason(Access::Driver, registeredNoKind), "registered with kind 0");
    // An empty reason means the rule is met; here the login stands in for the registration.
    EXPECT_STREQ(server::RefusalReason(Access::Registered, desk), "");
}

// For some codes the rule depends on what the payload names, so NeedsAdministrator reads the name
// from the payload and compares it with the given language file, russian.lng. The same code can go
// either way: 0x0220007B needs an administrator for russian.lng but not for plan.gif.
TEST(ClientAccess, WhatSomeCommandsNameNeedsAnAdministrator) {
    // Builds a name field with the platform's own writer, where n is the field's size parameter.
    // It differs between commands, so each case has to pass the one its message uses.
    auto str = [](const std::string& text, size_t n) {
        std::string s;
        platform::ByteWriter(s).shortString(text, n);
        return s;
    };
    // In this message the name comes after 516 other bytes. Its different letter case must still
    // match russian.lng, otherwise a change of case would get past the rule.
    const std::string attached = std::string(516, '\0') + str("Russian.LNG", 255);
    const struct {
        uint32_t code;
        std::string payload;
        bool needs;
    } cases[] = {
        {0x02200009, str("shablons", 8) + "\x01\0\0\0", true},
        {0x02200009, str("object", 8) + "\x01\0\0\0", false},
        {0x02200009, "", false},
        {0x0220007B, str("russian.lng", 40) + "texts", true},
        {0x0220007B, str("plan.gif", 40) + "bytes", false},
        {0x0220002F, attached, true},
        {0x02200040, str("russian.lng", 255), true},
        {0x02200042, str("other.lng", 255) + "x", false},
        {0x02200015, str("russian.lng", 40), false},  // reading it is no write
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::NeedsAdministrator(c.code, c.payload, "russian.lng"), c.needs) << std::hex << c.code;
}

TEST(ClientAccess, PrivilegedKindsOnlyFromTrustedAddresses) {
    // A default-constructed set trusts the loopback address alone.
    const server::TrustedAddresses loopback;
    // Both semicolons and commas separate addresses, and the space after a separator is not part
    // of the address.
    const server::TrustedAddresses listed("10.0.0.5; 10.0.0.6,127.0.0.1");
    const struct {
        uint16_t kind;
        const char* address;
        bool loopbackOnly, withList;
    } cases[] = {
        {30, "127.0.0.1", true, true},  {30, "10.0.0.5", false, true}, {3, "10.0.0.6", false, true},
        {43, "10.0.0.7", false, false}, {43, "127.0.0.1", true, true}, {1, "10.0.0.7", true, true},
        {36, "192.168.1.2", true, true}, {30, "127.0.0.10", false, false},
        // The relays' targets.
        {31, "10.0.0.7", false, false}, {32, "10.0.0.5", false, true}, {32, "127.0.0.1", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server::KindAcceptedFrom(c.kind, c.address, loopback), c.loopbackOnly)
            << c.kind << " " << c.address;
        EXPECT_EQ(server::KindAcceptedFrom(c.kind, c.address, listed), c.withList) << c.kind << " " << c.address;
    }
    EXPECT_EQ(listed.List().size(), 3u);
}

TEST(ClientAccess, TrustedAddressesComeFromTheSetting) {
    servertest::TempDir dir;
    {
        // Binary mode keeps the \r\n line ends as written on every platform. The enclosing block
        // closes the stream, so the text is on disk before IniFile reads it.
        std::ofstream out(dir / "setup.ini", std::ios::binary);
        out << "[ClientPort]\r\nTrustedAddresses=192.168.5.20\r\n";
    }
    platform::IniFile ini(dir / "setup.ini");
    const auto set = server::TrustedAddresses::FromSettings(ini);
    EXPECT_TRUE(set.Contains("192.168.5.20"));
    // A configured list replaces the default instead of adding to it: loopback is trusted only if
    // the setting names it.
    EXPECT_FALSE(set.Contains("127.0.0.1"));

    platform::IniFile none(dir / "missing.ini");
    // With no settings file the set falls back to loopback, so privileged kinds can still connect
    // from the same machine.
    EXPECT_TRUE(server::TrustedAddresses::FromSettings(none).Contains("127.0.0.1"));
}

}  // namespace
