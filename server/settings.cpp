/*
 * Turns the text of the settings file into plain values, without shared state. Named keys come
 * through IniFile, while the driver table is parsed from the raw text, which keeps its lines in
 * file order, duplicates and empty lines included.
 */
#include "server/settings.h"

#include "platform/bytes.h"
#include "platform/ini.h"

namespace server {

using namespace setup_keys;

// Each read passes the field's current value as the fallback, so the defaults are stated only in
// ServerSettings.
ServerSettings ReadServerSettings(platform::IniFile& ini) {
    ServerSettings s;
    s.DefaultLang = ini.ReadString(kSecMain, kDefaultLang, s.DefaultLang);
    s.NoTestTrev = ini.ReadBool(kSecMain, kNoTestTrev, s.NoTestTrev);
    s.OwnNumber = ini.ReadInteger(kSecMain, kOwnNumber, s.OwnNumber);
    s.DoNotWriteDoubleMemo = ini.ReadBool(kSecMain, kDoNotWriteDoubleMemo, s.DoNotWriteDoubleMemo);
    s.PathData = ini.ReadString(kSecDataBase, kPathData, s.PathData);
    s.PathSoob = ini.ReadString(kSecDataBase, kPathSoob, s.PathSoob);
    s.PathMap = ini.ReadString(kSecDataBase, kPathMap, s.PathMap);
    s.DefaultPort = ini.ReadInteger(kSecMain, kDefaultPort, s.DefaultPort);
    s.DefaultPortMch = ini.ReadInteger(kSecMain, kDefaultPortMch, s.DefaultPortMch);
    s.DefaultPortMchIn = ini.ReadInteger(kSecMain, kDefaultPortMchIn, s.DefaultPortMchIn);
    return s;
}

// The written widths, 1 + 1 + 2 + 8 + 8 + 4, add up to kSize; order and widths are the wire
// format.
void DriverEntry::AppendTo(std::string& out) const {
    platform::ByteWriter w(out);
    w.u8(Connected).u8(DriverNumber).u16(Kind).f64(ConnectTime).i64(MessageCount).i32(ConnectionId);
}

namespace {

int32_t NumberOr0(std::string_view text) {
    int32_t v = 0;
    return platform::ParseIniInteger(text, v) ? v : 0;
}

DriverEntry ParseDriverLine(std::string_view line) {
    DriverEntry e;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        e.DriverNumber = 0;
        e.Kind = static_cast<uint16_t>(NumberOr0(line));
    } else {
        // The cast keeps the low 8 bits: "300=7" gives number 44 and kind 7.
        e.DriverNumber = static_cast<uint8_t>(NumberOr0(line.substr(0, eq)));
        e.Kind = static_cast<uint16_t>(NumberOr0(line.substr(eq + 1)));
    }
    return e;
}

}  // namespace

std::vector<DriverEntry> ReadDriverTable(std::string_view setupText) {
    std::vector<DriverEntry> table;
    std::vector<std::string> lines = platform::SplitLines(setupText);
    size_t next = 0;
    bool found = false;
    while (next < lines.size()) {
        if (lines[next++] == kDriversLine) {
            found = true;
            break;
        }
    }
    if (!found) return table;
    std::string current;
    // Tests the line added in the previous round, which is why the line with the "[" gets into the
    // table before the loop ends.
    while (current.find('[') == std::string::npos && next < lines.size()) {
        current = lines[next++];
        table.push_back(ParseDriverLine(current));
    }
    return table;
}

bool ValidPort(int32_t port) { return port >= 1 && port <= 65535; }

}  // namespace server
