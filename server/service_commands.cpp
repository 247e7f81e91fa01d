#include "server/service_commands.h"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/bytes.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "server/client_port.h"

namespace server {

namespace {

constexpr uint32_t kFixedBlock = 0x0220003B;
constexpr uint32_t kFixedBlockAnswer = 0x0220003C;
constexpr uint32_t kProgramBases = 0x02200044;
constexpr uint32_t kProgramBasesAnswer = 0x02200045;
constexpr uint32_t kUpdateFile = 0x02200068;
constexpr uint32_t kUpdateFileAnswer = 0x02200069;
constexpr uint32_t kObjectCopy = 0x0220006A;
constexpr uint32_t kCostStatistics = 0x02200072;
constexpr uint32_t kCostStatisticsAnswer = 0x02200074;
constexpr uint32_t kBaseImage = 0x02200051;
constexpr uint32_t kBaseImageAnswer = 0x02200052;
constexpr uint32_t kDone = 0x0220002B;

constexpr size_t kFixedBlockBytes = 128;
constexpr size_t kMaxBaseLine = 255;

const char* SettingsFileOf(uint16_t kind) {
    switch (kind) {
        case 1: return "ini\\oper.ini";
        case 4: return "ini\\teplo.ini";
        case 5: return "ini\\users.ini";
        case 7: return "ini\\gps.ini";
        case 10: return "ini\\nsys.ini";
        case 12: return "ini\\mobj.ini";
        case 25: return "ini\\reports.ini";
        case 26: return "ini\\comp.ini";
        case 31: return "ini\\skd.ini";
        case 34: return "ini\\mes.ini";
        case 36: return "ini\\mvd.ini";
        default: return nullptr;
    }
}

std::string Word(uint16_t op) {
    std::string s;
    platform::ByteWriter(s).u16(op);
    return s;
}

// Posts an event to the database thread, retrying a full ring for up to a
// second.
bool PostEventPatiently(ClientPort& port, std::string_view packet) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (port.Host().DbPostEvent(packet)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class ServiceCommands {
public:
    ServiceCommands(ClientPort& port, ServiceCommandSettings s) : port_(port), s_(std::move(s)) {}

    void FixedBlock(RequestContext& ctx) {
        std::string block(kFixedBlockBytes, '\0');
        block[0] = '\xFF';
        block[1] = '\xBB';
        block[3] = '\x01';
        ctx.ReplyEchoed(kFixedBlockAnswer, block);
        ctx.Send("$3077");
    }

    void ProgramBases(RequestContext& ctx) {
        const char* file = SettingsFileOf(port_.ClientKindOf(ctx));
        if (!file) return;
        const std::string path = platform::JoinWinPath(s_.workDir, file);
        if (!platform::FileExists(path)) return;
        platform::IniFile ini(path);
        std::string lines;
        for (int n = 1;; ++n) {
            const std::string value = ini.ReadString("LoadDataBase", std::to_string(n), "");
            if (value.empty()) break;
            lines += value.substr(0, kMaxBaseLine) + "\r\n";
        }
        ctx.ReplyEchoed(kProgramBasesAnswer, lines);
        ctx.Send("$3075");
    }

    void UpdateFile(RequestContext& ctx) {
        const uint16_t kind = port_.ClientKindOf(ctx);
        const char* file = kind == 1 ? "exe\\oper.exe" : kind == 12 ? "exe\\objects.exe" : nullptr;
        std::string bytes;
        if (file && platform::ReadFileBounded(platform::JoinWinPath(s_.workDir, file), s_.maxFileSize, bytes) ==
                        platform::ReadResult::Ok) {
            ctx.ReplyEchoed(kUpdateFileAnswer, bytes, true);
            ctx.Send("$221073");
            return;
        }
        ctx.ReplyEchoed(kDone, {});
        ctx.Send("$0048");
    }

    void ObjectCopy(RequestContext& ctx) {
        if (!PostEventPatiently(port_, Word(0x02B5) + ctx.payload)) {
            port_.WriteLog("Error $6071 object copy not posted: the database thread's ring is full");
            return;
        }
        ctx.ReplyEchoed(kDone, {});
        ctx.Send("$6075");
    }

    void CostStatistics(RequestContext& ctx) {
        std::string answer;
        if (!port_.AskDatabase(Word(0x0088), 1000, answer)) return;
        ctx.ReplyFresh(kCostStatisticsAnswer, answer);
        ctx.Send("$102C1");
    }

    void BaseImage(RequestContext& ctx) {
        std::string answer;
        if (!port_.AskDatabase(Word(0x02B3) + ctx.payload, 1500, answer)) return;
        ctx.ReplyFresh(kBaseImageAnswer, answer);
        ctx.Send("$102C");
    }

private:
    ClientPort& port_;
    const ServiceCommandSettings s_;
};

}  // namespace

void InstallServiceCommands(ClientPort& port, ServiceCommandSettings settings) {
    auto cmds = std::make_shared<ServiceCommands>(port, std::move(settings));
    auto bind = [cmds](void (ServiceCommands::*f)(RequestContext&)) {
        return [cmds, f](RequestContext& ctx) { ((*cmds).*f)(ctx); };
    };
    port.SetHandler(kFixedBlock, bind(&ServiceCommands::FixedBlock));
    port.SetHandler(kProgramBases, bind(&ServiceCommands::ProgramBases));
    port.SetHandler(kUpdateFile, bind(&ServiceCommands::UpdateFile));
    port.SetHandler(kObjectCopy, bind(&ServiceCommands::ObjectCopy));
    port.SetHandler(kCostStatistics, bind(&ServiceCommands::CostStatistics));
    port.SetHandler(kBaseImage, bind(&ServiceCommands::BaseImage));
}

}  // namespace server
