// The main window's settings from "setup.ini" in the working directory:
// the keys of section "Main" and "DataBase" that the window itself reads,
// and the driver table built from the lines after "[Drivers]".
//
// The database thread reads the same file for its own keys; nothing here
// writes the file.  Plain values and functions: the window reads them once
// at start-up on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class IniFile;
}  // namespace platform

namespace server {

// Keys and defaults of the window's settings.
namespace setup_keys {
constexpr char kFileName[] = "setup.ini";
constexpr char kSecMain[] = "Main";
constexpr char kSecDataBase[] = "DataBase";
constexpr char kDefaultLang[] = "DefaultLang";
constexpr char kNoTestTrev[] = "NoTestTrev";
// The server's own number among linked servers: the high 32 bits of every
// absolute message number it gives out, and its key in the counter stores.
constexpr char kOwnNumber[] = "OwnNumber";
constexpr char kDoNotWriteDoubleMemo[] = "DoNotWriteDoubleMemo";
constexpr char kPathData[] = "PathData";
constexpr char kPathSoob[] = "PathSoob";
constexpr char kPathMap[] = "PathMap";
constexpr char kDefaultPort[] = "DefaultPort";
constexpr char kDefaultPortMch[] = "DefaultPortMch";
constexpr char kDefaultPortMchIn[] = "DefaultPortMchIn";
constexpr char kDriversLine[] = "[Drivers]";
}  // namespace setup_keys

struct ServerSettings {
    std::string DefaultLang = "russian.lng";
    bool NoTestTrev = false;
    int32_t OwnNumber = -1;
    bool DoNotWriteDoubleMemo = false;
    std::string PathData = "data\\";
    std::string PathSoob = "soob\\";
    std::string PathMap = "map\\";
    int32_t DefaultPort = 12543;       // client port
    int32_t DefaultPortMch = 22475;    // link port
    int32_t DefaultPortMchIn = 22575;  // one-shot port
};

// Reads the keys in the window's order; a missing key or a bad number gives
// the default.
ServerSettings ReadServerSettings(platform::IniFile& ini);

// One entry of the driver table, 24 bytes on the wire:
//   0  byte    Connected      1 when a connected client matched it lately
//   1  byte    DriverNumber   left side of the "[Drivers]" line
//   2  int16   Kind           right side of the line (a client kind)
//   4  double  ConnectTime    calendar time of the matched client's connect
//   12 int64   MessageCount   messages received from the matched client
//   20 int32   ConnectionId   connection id of the matched client
struct DriverEntry {
    static constexpr size_t kSize = 24;
    uint8_t Connected = 0;
    uint8_t DriverNumber = 0;
    uint16_t Kind = 0;
    double ConnectTime = 0;
    int64_t MessageCount = 0;
    int32_t ConnectionId = 0;

    void AppendTo(std::string& out) const;
};

// The driver table from the whole text of "setup.ini": the lines after the
// first line that is exactly "[Drivers]", up to and including the first
// line that holds a "[" (normally the next section's header, which thus
// becomes an entry (0, 0), as does every empty line of the section).  Each
// line is "number=kind"; a side that is no number gives 0; a line without
// "=" gives number 0 and the whole line as the kind.  No "[Drivers]" line:
// an empty table.
std::vector<DriverEntry> ReadDriverTable(std::string_view setupText);

// A port setting fit for a listener (1 to 65535).
bool ValidPort(int32_t port);

}  // namespace server
