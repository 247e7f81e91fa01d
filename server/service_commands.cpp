/*
 * Answers a set of client-port message codes with files from disk, results from the database
 * thread, or messages passed on to other clients. InstallServiceCommands binds the request codes
 * to methods of one shared ServiceCommands object. A handler checks its input, builds a reply with
 * ReplyEchoed or ReplyFresh and then calls Send; one that returns early leaves the client without
 * an answer. The shared object keeps only the port reference and constant settings, so per-request
 * data stays in locals and the context.
 */
#include "server/service_commands.h"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "protocol/message.h"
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
constexpr uint32_t kTemplateSlot = 0x0220004E;
constexpr uint32_t kTemplateSlotAnswer = 0x0220004F;
constexpr uint32_t kMapUpload = 0x02200057;
constexpr uint32_t kMapStored = 0x0220005B;
constexpr uint32_t kMapNotStored = 0x0220005C;
constexpr uint32_t kMapSync = 0x02200046;
constexpr uint32_t kMapSyncAnswer = 0x02200047;
constexpr uint32_t kToDrivers = 0x0220009F;
constexpr uint32_t kToDriversToo = 0x02200054;
constexpr uint32_t kToConnection = 0x0220006E;
constexpr uint32_t kForwarded = 0x02000007;

// The sum of the slot's packed fields: 9 + 1 + 1 + 5 + 5 + 256, where a String[n] takes n + 1
// bytes.
constexpr size_t kTemplateSlotBytes = 277;
constexpr size_t kMapListBytes = 256;      // String[255]
constexpr size_t kMapSyncHead = 260;       // the list and N
constexpr size_t kMapSyncEntry = 12;       // int32 size, calendar time

constexpr size_t kFixedBlockBytes = 128;
constexpr size_t kMaxBaseLine = 255;

// Maps a client kind to a path fixed here, so no text from the request reaches the file name.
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
    // The steady clock keeps the limit at one second even if the system time is changed. The post
    // is tried before the deadline is checked, so there is at least one attempt.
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
        // The first missing or empty key ends the list: with keys 1, 2 and 4, only 1 and 2 are
        // sent. A file without key 1 still gives an answer, with an empty body.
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

    // kDone here confirms that the event entered the ring, not that the copy has been made.
    void ObjectCopy(RequestContext& ctx) { PostAndAnswer(ctx, 0x02B5, "Error $6071 object copy", kDone, "$6075"); }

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

    void TemplateSlot(RequestContext& ctx) {
        if (ctx.payload.size() < kTemplateSlotBytes) {
            port_.WriteLog("Error $8072 template slot setting of " + std::to_string(ctx.payload.size()) +
                           " bytes (277 needed): nothing posted");
            return;
        }
        PostAndAnswer(ctx, 0x02B2, "Error $8072 template slot setting", kTemplateSlotAnswer, "$8073");
    }

    void MapUpload(RequestContext& ctx) {
        ctx.ReplyEchoed(StoreMap(ctx.payload) ? kMapStored : kMapNotStored, {});
        ctx.Send("$5075");
    }

    void MapSync(RequestContext& ctx) {
        std::string answer;
        if (!BuildMapSync(ctx.payload, answer)) return;
        ctx.ReplyFresh(kMapSyncAnswer, answer);
        ctx.Send("$002E");
    }

    // 0x0220009F and 0x02200054: the sender first, then every kind-3 client.
    void ToDrivers(RequestContext& ctx) {
        ctx.ReplyEchoed(kForwarded, {});
        ctx.Send("$004A");
        // Taking the code from the request lets this one method serve both codes.
        const std::string message = protocol::BuildFresh(ctx.header.MsgCode, ctx.payload);
        // The sender is not excluded, so a kind-3 client gets its own message back as well. How
        // many clients took it is not looked at: the sender has been answered already.
        port_.Registry().PutMatching([](const Stru_Client& c) { return c.ClientKind.load() == 3; }, message);
    }

    void ToConnection(RequestContext& ctx) {
        platform::ByteReader in(ctx.payload);
        // Read only to pick the receiver; the forwarded payload still starts with these four
        // bytes.
        const int32_t id = in.i32();
        if (!in.ok()) {
            port_.WriteLog("Error $0049 forward to a connection without its id: " + std::to_string(ctx.payload.size()) +
                           " bytes");
            return;
        }
        const std::string message = protocol::BuildFresh(kToConnection, ctx.payload);
        // Id 0 matches nobody, not even a registry entry whose ConnectionId is 0.
        const auto out = port_.Registry().PutMatching(
            [id](const Stru_Client& c) { return id != 0 && c.ConnectionId.load() == id; }, message, true);
        // Queuing comes before the reply here, unlike in ToDrivers, so the confirmation tells the
        // sender that the message was queued.
        if (out.queued == 0) return;
        ctx.ReplyEchoed(kForwarded, {});
        ctx.Send("$004A");
    }

private:
    void Log(std::string_view text) { port_.WriteLog(text); }

    // The op word and the payload to the database thread's ring, then the
    // empty answer; a post that never fits is logged and not answered.
    void PostAndAnswer(RequestContext& ctx, uint16_t op, std::string_view what, uint32_t answer, std::string_view tag) {
        if (!PostEventPatiently(port_, Word(op) + ctx.payload)) {
            Log(std::string(what) + " not posted: the database thread's ring is full");
            return;
        }
        ctx.ReplyEchoed(answer, {});
        ctx.Send(tag);
    }

    // The map file of a request's name; "" when the name leaves the folder.
    std::string MapPath(std::string_view name) const {
        if (!platform::IsSafeName(name)) return {};
        return platform::JoinWinPath(s_.mapFolder, name);
    }

    // Name, path and size are checked in turn, and the disk is written only after all of them
    // pass. Each failure logs its own reason, since the client gets one code for all.
    bool StoreMap(std::string_view payload) {
        platform::ByteReader in(payload);
        const std::string name = in.lengthString();
        if (!in.ok()) {
            Log("Error $5074 map upload of " + std::to_string(payload.size()) + " bytes without its whole name");
            return false;
        }
        const std::string path = MapPath(name);
        if (path.empty()) {
            Log(platform::W("Error $5074 - имя карты отклонено: ") + platform::PrintableName(name));
            return false;
        }
        // The content starts where the reader stopped: behind a 5-character name and its length
        // byte that is offset 6. If nothing follows the name, zero bytes are written as the map.
        const std::string_view bytes = payload.substr(in.pos());
        if (static_cast<int64_t>(bytes.size()) > s_.maxFileSize) {
            Log(platform::W("Error $5074 - файл больше MaxFileSize: ") + platform::PrintableName(path));
            return false;
        }
        if (!platform::WriteFileAtomic(path, bytes)) {
            Log(platform::W("Error $5074 - файл не записан: ") + platform::PrintableName(path));
            return false;
        }
        return true;
    }

    bool BuildMapSync(std::string_view payload, std::string& answer) {
        platform::ByteReader in(payload);
        const std::string list = in.shortString(kMapListBytes - 1);
        int32_t n = in.i32();
        if (!in.ok()) {
            Log("Error $002D map synchronisation of " + std::to_string(payload.size()) +
                " bytes without its list and count");
            return false;
        }
        // Cannot go below zero: a successful read above has consumed the 260 head bytes. A
        // 300-byte payload leaves 40, so it holds 3 entries, and N = 10 is cut to 3; the odd 4
        // bytes are ignored.
        const size_t held = (payload.size() - kMapSyncHead) / kMapSyncEntry;
        // Has to come before the cast below, where a negative count would turn into a huge size_t
        // and be cut to held instead of 0.
        if (n < 0) n = 0;
        if (static_cast<size_t>(n) > held) n = static_cast<int32_t>(held);

        platform::ByteWriter w(answer);
        w.bytes(payload.substr(0, kMapListBytes)).i32(n);
        // Each entry takes the next name before a ";"; the text after the
        // last ";" is the last name, used again for any further entries.
        std::string_view rest = list;
        std::string name;
        bool last = false;
        for (int32_t i = 0; i < n; ++i) {
            // Both values are read before any continue, so the reader stays in step with the loop
            // counter.
            const int32_t clientSize = in.i32();
            const double clientTime = in.f64();
            if (!last) {
                // With the list "a;b" and three entries the names are a, b, b. Without a
                // semicolon, substr with npos takes all that remains.
                const size_t semi = rest.find(';');
                last = semi == std::string_view::npos;
                name = std::string(rest.substr(0, semi));
                if (!last) rest = rest.substr(semi + 1);
            }
            const std::string path = MapPath(name);
            double time = 0;
            // A refused name is reported like a missing file and is never looked up on disk.
            const int64_t size = path.empty() ? -1 : platform::FileSize(path);
            if (size < 0 || !platform::FileWriteTime(path, time)) {
                w.i32(-1).f64(0);
                continue;
            }
            if (size == clientSize && time == clientTime) {
                w.i32(0).f64(0);
                continue;
            }
            std::string content;
            // The 12 bytes are this entry's own size and time. With a limit of 1000 and 260 bytes
            // written, the content may take 728.
            const int64_t room = s_.mapSyncMaxBytes - static_cast<int64_t>(answer.size()) - 12;
            // Clamped because the entries so far may have left less than 12 bytes, which makes
            // room negative.
            const platform::ReadResult r = platform::ReadFileBounded(path, std::max<int64_t>(room, 0), content);
            if (r != platform::ReadResult::Ok) {
                Log(platform::W("Error $002D - ответ синхронизации карт больше MapSyncMaxBytes или файл не прочитан: ") +
                    platform::PrintableName(path));
                return false;
            }
            // The size comes from the bytes just read, not from the earlier FileSize call, so
            // prefix and content agree even if the file changed in between.
            w.i32(static_cast<int32_t>(content.size())).f64(time).bytes(content);
        }
        return true;
    }

    // Not owned: the port has to outlive this object, which the installed handlers keep alive.
    ClientPort& port_;
    const ServiceCommandSettings s_;
};

}  // namespace

void InstallServiceCommands(ClientPort& port, ServiceCommandSettings settings) {
    // Each handler's lambda holds a copy of this pointer, so the object lives as long as the port
    // keeps one of them.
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
    port.SetHandler(kTemplateSlot, bind(&ServiceCommands::TemplateSlot));
    port.SetHandler(kMapUpload, bind(&ServiceCommands::MapUpload));
    port.SetHandler(kMapSync, bind(&ServiceCommands::MapSync));
    port.SetHandler(kToDrivers, bind(&ServiceCommands::ToDrivers));
    port.SetHandler(kToDriversToo, bind(&ServiceCommands::ToDrivers));
    port.SetHandler(kToConnection, bind(&ServiceCommands::ToConnection));
}

}  // namespace server
