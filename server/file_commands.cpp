/*
 * Serves the client commands that read, store, create and list files. InstallFileCommands ties
 * each command code to a method of one shared FileCommands object. A typical handler takes a name
 * from the payload, checks it before joining it to a folder, does the file work, puts a reply into
 * the request context and sends it; exceptions end in the log. File contents are held to
 * maxFileSize in both directions. Changes to attached files are also posted to the database as
 * events, and two of the store commands copy the new content to the registered clients after
 * answering the sender.
 */
#include "server/file_commands.h"

#include <memory>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "protocol/message.h"
#include "server/client_port.h"
#include "server/client_registry.h"
#include "server/language.h"

namespace server {

namespace fc = file_codes;

namespace {

constexpr uint16_t kAddFileWord = 0x02F9;     // database event 0xF9, channel 2
constexpr uint16_t kDeleteFileWord = 0x02FA;  // database event 0xFA, channel 2

// The name of a 256-byte block (a length byte and its characters).
std::string BlockName(std::string_view block) {
    // The cast keeps a length above 127 from turning negative where char is signed. The block must
    // hold at least one byte; a length beyond its end is cut by substr.
    const size_t len = static_cast<uint8_t>(block[0]);
    return std::string(block.substr(1, len));
}

// Holds the port and the language texts by reference, so both must outlive the handlers. The three
// folder paths are set once in the constructor.
class FileCommands {
public:
    // The parameter is moved into s_ first, so the body must read the folders from s_ and not from
    // settings.
    FileCommands(ClientPort& port, LanguageTexts& language, FileCommandSettings settings)
        : port_(port), language_(language), s_(std::move(settings)) {
        files_ = platform::JoinWinPath(s_.dataFolder, "files\\");
        // Built on files_, which therefore has to be set before it. The closing backslash lets the
        // handlers append a file name directly.
        dop_ = platform::JoinWinPath(files_, "dop\\");
        ini_ = platform::JoinWinPath(s_.workDir, "ini\\");
    }

    void ReadFile(RequestContext& ctx);
    void StoreByName(RequestContext& ctx);
    void StoreAttached(RequestContext& ctx);
    void DeleteAttached(RequestContext& ctx);
    void ReadBlock(RequestContext& ctx);
    void ReadOrCreate(RequestContext& ctx);
    void WriteAnnounce(RequestContext& ctx);
    void Language(RequestContext& ctx);
    void SettingsFile(RequestContext& ctx);
    void ObjectFile(RequestContext& ctx);
    void MapFolders(RequestContext& ctx);
    void MapPictures(RequestContext& ctx);

private:
    void Log(std::string_view text) { port_.WriteLog(text); }
    void Refused(std::string_view tag, std::string_view name) {
        Log("Error " + std::string(tag) + platform::W(" - имя файла отклонено: ") + platform::PrintableName(name));
    }
    // The file's bytes when it exists and is within the bound; a file above
    // the bound is logged and read as missing.
    bool ReadBounded(const std::string& path, std::string& out, std::string_view tag);
    // Replaces the file through a temporary; false (logged with the tag)
    // when the bytes are above the bound or the write failed.
    bool WriteReplacing(const std::string& path, std::string_view bytes, std::string_view tag);
    // The file of the 256-byte name block that opens the payload; false,
    // logged, when the payload is shorter or the name is refused.
    bool BlockFile(const RequestContext& ctx, std::string& file);
    // 0x02200041 for the file of a name block, created with its initial
    // content when missing; false when it cannot be read.
    bool FileAnswer(std::string_view block, const std::string& path, std::string& payload);
    // Queues the message to every slot whose client registered or logged
    // in, the sender's included; a slot that refuses is skipped.
    void CopyToClients(std::string_view message);

    ClientPort& port_;
    LanguageTexts& language_;
    FileCommandSettings s_;
    std::string files_;
    std::string dop_;
    std::string ini_;
};

// Results other than TooLarge and Failed are not logged, so a file that is simply absent leaves no
// error line.
bool FileCommands::ReadBounded(const std::string& path, std::string& out, std::string_view tag) {
    const platform::ReadResult r = platform::ReadFileBounded(path, s_.maxFileSize, out);
    if (r == platform::ReadResult::TooLarge)
        Log("Error " + std::string(tag) + platform::W(" - файл больше MaxFileSize: ") + platform::PrintableName(path));
    else if (r == platform::ReadResult::Failed)
        Log("Error " + std::string(tag) + platform::W(" - файл не прочитан: ") + platform::PrintableName(path));
    // Callers append out to a reply, so no partial content may remain in it after a failure.
    if (r != platform::ReadResult::Ok) out.clear();
    return r == platform::ReadResult::Ok;
}

bool FileCommands::WriteReplacing(const std::string& path, std::string_view bytes, std::string_view tag) {
    // Checked before the write, so content above the bound leaves the old file in place. Content
    // of exactly maxFileSize bytes is accepted.
    if (static_cast<int64_t>(bytes.size()) > s_.maxFileSize) {
        Log("Error " + std::string(tag) + platform::W(" - файл больше MaxFileSize: ") + platform::PrintableName(path));
        return false;
    }
    if (!platform::WriteFileAtomic(path, bytes)) {
        Log("Error " + std::string(tag) + platform::W(" - файл не записан: ") + platform::PrintableName(path));
        return false;
    }
    return true;
}

void FileCommands::CopyToClients(std::string_view message) {
    ClientRegistry& reg = port_.Registry();
    // Slots are numbered from 1, and kClientSlots itself is a valid number.
    for (int32_t n = 1; n <= kClientSlots; ++n) {
        const Stru_Client& c = reg.Slot(n);
        if (!c.SlotInUse.load()) continue;
        // The id first: a slot taken by a new connection since has a new id,
        // and the checked put then refuses it.
        const int32_t id = c.ConnectionId.load();
        if (!c.Registered.load()) continue;
        reg.PutClientQueueFor(n, id, message);
    }
}

// ---- the file store ---------------------------------------------------------------

void FileCommands::ReadFile(RequestContext& ctx) {
    try {
        // A short payload is padded with zeros, so the answer opens with a name block of full
        // length in every case.
        std::string name = ctx.payload.substr(0, kStoreNameBytes);
        name.resize(kStoreNameBytes, '\0');
        std::string body = name;
        platform::ByteReader in(name);
        const std::string file = in.shortString(kStoreNameMax);
        // The payload size is tested as well, because the padding above would let a cut name block
        // parse as a whole one.
        if (!in.ok() || !platform::IsPlainFileName(file) || ctx.payload.size() < kStoreNameBytes) {
            Refused("$002D", file);
        } else {
            std::string bytes;
            // When nothing can be read the answer is the name block alone, which is also what an
            // empty file gives.
            if (ReadBounded(files_ + file, bytes, "$002D")) body += bytes;
        }
        ctx.ReplyFresh(fc::kReadFileAnswer, body);
    } catch (...) {
        Log("Error $002D");
    }
    ctx.Send("$002E");
}

void FileCommands::StoreByName(RequestContext& ctx) {
    try {
        platform::ByteReader in(ctx.payload);
        const std::string file = in.shortString(kStoreNameMax);
        if (!in.ok() || !platform::IsPlainFileName(file)) {
            Refused("$0027", file);
            return;
        }
        // What follows the name block is the new content; a failed write is already logged and
        // ends the request without a reply.
        if (!WriteReplacing(files_ + file, std::string_view(ctx.payload).substr(kStoreNameBytes), "$0027")) return;
        ctx.ReplyFresh(fc::kStoreByName, std::string_view(ctx.payload).substr(0, kStoreNameBytes));
        ctx.Send("$0028");
        // The other clients get the whole payload, name block and content, under the code of a
        // ReadFile answer, which has the same layout. It goes out only after the file is written.
        CopyToClients(protocol::BuildFresh(fc::kReadFileAnswer, ctx.payload));
    } catch (...) {
        Log("Error $0027");
    }
}

// ---- attached files ---------------------------------------------------------------

void FileCommands::StoreAttached(RequestContext& ctx) {
    try {
        // The fixed part of the record must be complete, as the offsets used below are taken
        // without further checks. A short record gets the same answer as an existing file.
        if (ctx.payload.size() < kAttachedRecordBytes) {
            Refused("$0026", "");
            ctx.ReplyFresh(fc::kAttachedExists, "");
            ctx.Send("$002A");
            return;
        }
        const std::string file = BlockName(std::string_view(ctx.payload).substr(kAttachedFile, kNameBlockBytes));
        if (!platform::IsPlainFileName(file)) {
            Refused("$0026", file);
            ctx.ReplyFresh(fc::kAttachedExists, "");
            ctx.Send("$002A");
            return;
        }
        const std::string_view bytes = std::string_view(ctx.payload).substr(kAttachedRecordBytes);
        // CreateFileNew is given no bound, so the size is tested here, before a file comes into
        // being.
        if (static_cast<int64_t>(bytes.size()) > s_.maxFileSize) {
            Log(platform::W("Error $0027 - файл больше MaxFileSize: ") + platform::PrintableName(file));
            return;
        }
        // An attached file is never overwritten by this command. Creating and testing for
        // existence are one call, so of two requests with the same name only one can store its
        // bytes.
        const platform::CreateResult r = platform::CreateFileNew(files_ + file, bytes);
        if (r == platform::CreateResult::Exists) {
            ctx.ReplyFresh(fc::kAttachedExists, "");
            ctx.Send("$002A");
            return;
        }
        if (r == platform::CreateResult::Failed) {
            Log(platform::W("Error $0027 - файл не записан: ") + platform::PrintableName(file));
            return;
        }
        // The record names its sender by the connection's login, not by what
        // the workstation wrote into it.
        std::string event;
        platform::ByteWriter w(event);
        // The event is the word, the record's bytes before the sender's block, the login name in
        // place of that block, and the two 256-byte blocks after it. The sender's own block is
        // stepped over in the source by kAttachedWho + kNameBlockBytes.
        w.u16(kAddFileWord);
        w.bytes(std::string_view(ctx.payload).substr(0, kAttachedWho));
        w.shortString(ctx.LoginName(), kNameBlockBytes - 1);
        w.bytes(std::string_view(ctx.payload).substr(kAttachedWho + kNameBlockBytes, 2 * kNameBlockBytes));
        // Posted only once the file is stored, so the database does not hear of a file that failed
        // to be created.
        port_.Host().DbPostEvent(event);
        ctx.ReplyFresh(fc::kAttachedStored, "");
    } catch (...) {
        Log("Error $0027");
    }
    ctx.Send("$0028");
}

void FileCommands::DeleteAttached(RequestContext& ctx) {
    try {
        // The record number is passed on as its four raw bytes. No file is touched here: the
        // deletion is left to the database event.
        if (ctx.payload.size() < 4) {
            Log(platform::W("Error $0012 - нет номера записи"));
        } else {
            std::string event;
            platform::ByteWriter(event).u16(kDeleteFileWord).bytes(std::string_view(ctx.payload).substr(0, 4));
            port_.Host().DbPostEvent(event);
        }
        // Sent for a missing number too, so the answer does not tell whether anything was deleted.
        ctx.ReplyEchoed(fc::kDeleteAttachedAnswer, "");
    } catch (...) {
        Log("Error $0012");
    }
    ctx.Send("$0013");
}

void FileCommands::ReadBlock(RequestContext& ctx) {
    try {
        std::string file, bytes;
        // The && keeps the disk untouched when the name is refused. A refused name and an
        // unreadable file both lead to the kReadBlockMissing answer below, unlike in ReadOrCreate,
        // which then returns without one.
        if (BlockFile(ctx, file) && ReadBounded(files_ + file, bytes, "$0022")) {
            ctx.ReplyFresh(fc::kReadBlockAnswer, ctx.payload.substr(0, kNameBlockBytes) + bytes);
            ctx.Send("$0023");
            return;
        }
        ctx.ReplyFresh(fc::kReadBlockMissing, "");
    } catch (...) {
        Log("Error $0024");
    }
    ctx.Send("$0025");
}

// ---- files with initial content -----------------------------------------------------

bool FileCommands::BlockFile(const RequestContext& ctx, std::string& file) {
    file.clear();
    // Read only when the whole block is there; otherwise file stays empty and the log line shows
    // no name.
    if (ctx.payload.size() >= kNameBlockBytes) file = BlockName(ctx.payload);
    if (ctx.payload.size() < kNameBlockBytes || !platform::IsPlainFileName(file)) {
        Refused("$0021", file);
        return false;
    }
    return true;
}

bool FileCommands::FileAnswer(std::string_view block, const std::string& path, std::string& payload) {
    // The initial content is one half of 0xFF bytes followed by an equally long half of zeros.
    std::string initial(kInitialFileHalf, '\xFF');
    initial.append(kInitialFileHalf, '\0');
    // Created only when missing; one created meanwhile is kept.
    platform::CreateFileNew(path, initial);
    std::string bytes;
    // The result of the creation is not looked at: if it failed and no file exists, this read
    // fails and reports it to the caller.
    if (!ReadBounded(path, bytes, "$0022")) return false;
    payload.assign(block);
    // The answer is the name block, the content's length as int32 and the content: a 10-byte file
    // gives 256 + 4 + 10 = 270 bytes.
    platform::ByteWriter(payload).i32(static_cast<int32_t>(bytes.size())).bytes(bytes);
    return true;
}

void FileCommands::ReadOrCreate(RequestContext& ctx) {
    try {
        std::string file, payload;
        if (!BlockFile(ctx, file)) return;
        if (!FileAnswer(std::string_view(ctx.payload).substr(0, kNameBlockBytes), files_ + file, payload)) return;
        ctx.ReplyFresh(fc::kFileAnswer, payload);
    } catch (...) {
        Log("Error $0022");
    }
    ctx.Send("$0023");
}

void FileCommands::WriteAnnounce(RequestContext& ctx) {
    try {
        std::string file, payload;
        if (!BlockFile(ctx, file)) return;
        const std::string path = files_ + file;
        // Even an empty content leaves a file behind, so FileAnswer below finds it and does not
        // put the initial content in its place.
        if (!WriteReplacing(path, std::string_view(ctx.payload).substr(kNameBlockBytes), "$0022")) return;
        // The file is read back after the write, so the answer and the copies carry what is on
        // disk, with the length the payload did not have.
        if (!FileAnswer(std::string_view(ctx.payload).substr(0, kNameBlockBytes), path, payload)) return;
        ctx.ReplyFresh(fc::kFileAnswer, payload);
        ctx.Send("$0023");
        // Same payload as the sender's answer but under another code, sent once that answer is on
        // its way.
        CopyToClients(protocol::BuildFresh(fc::kFileCopy, payload));
    } catch (...) {
        Log("Error $0022");
    }
}

// ---- settings files and texts ----------------------------------------------------------

void FileCommands::Language(RequestContext& ctx) {
    try {
        platform::ReadResult r = platform::ReadResult::Ok;
        // The returned copy is sent whatever the result in r; a language file above the bound only
        // adds a log line.
        const std::string copy = language_.ReloadLanguageCopy(s_.languageFile, s_.maxFileSize, &r);
        if (r == platform::ReadResult::TooLarge)
            Log(platform::W("Error $001F - файл языка больше MaxFileSize, копия не заменена"));
        std::string body;
        platform::ByteWriter(body).i32(kLanguageTextCount).bytes(copy);
        ctx.ReplyFresh(fc::kLanguageAnswer, body);
    } catch (...) {
        Log("Error $001F");
    }
    ctx.Send("$0020");
}

void FileCommands::SettingsFile(RequestContext& ctx) {
    try {
        std::string name = ctx.payload.substr(0, kSettingsNameBytes);
        name.resize(kSettingsNameBytes, '\0');
        std::string body = name;
        platform::ByteReader in(name);
        const std::string file = in.shortString(kSettingsNameMax);
        // As in ReadFile, the payload size is tested because the padded name hides a cut block.
        if (!in.ok() || !platform::IsWordName(file, kSettingsNameMax) || ctx.payload.size() < kSettingsNameBytes) {
            Refused("$002F", file);
        } else {
            std::string bytes;
            // The name comes without its extension: "abc" reads abc.ini in the ini folder. A
            // failed read leaves the name block alone as the answer.
            if (ReadBounded(ini_ + file + ".ini", bytes, "$002F")) body += bytes;
        }
        ctx.ReplyFresh(fc::kSettingsFileAnswer, body);
    } catch (...) {
        Log("Error $002F");
    }
    ctx.Send("$0030");
}

// ---- object files ---------------------------------------------------------------------

void FileCommands::ObjectFile(RequestContext& ctx) {
    try {
        platform::ByteReader in(ctx.payload);
        const int32_t n = in.i32();
        if (!in.ok()) {
            Log(platform::W("Error $9074 - нет номера объекта"));
            return;
        }
        // The folder is not created here: without it the write fails.
        if (!WriteReplacing(dop_ + std::to_string(n) + ".dop", std::string_view(ctx.payload).substr(4), "$9074"))
            return;
        ctx.ReplyEchoed(fc::kObjectFileAnswer, "");
    } catch (...) {
        Log("Error $9074");
    }
    ctx.Send("$9075");
}

// ---- map lists ----------------------------------------------------------------------------

namespace {

void AddShortString(std::string& out, std::string_view text) {
    platform::ByteWriter(out).lengthString(text);
}

// Case matters, and the extension may stand anywhere in the name: "plan.jpg.old" counts as a
// picture, "PLAN.JPG" does not.
bool IsPicture(std::string_view name) {
    return name.find(".jpg") != std::string_view::npos || name.find(".bmp") != std::string_view::npos ||
           name.find(".gif") != std::string_view::npos;
}

}  // namespace

void FileCommands::MapFolders(RequestContext& ctx) {
    try {
        std::string body;
        // A name above 255 characters cannot be expressed by a length byte and is left out.
        for (const std::string& folder : platform::ListEntries(s_.mapFolder, true))
            if (folder.size() <= 255) AddShortString(body, folder);
        ctx.ReplyEchoed(fc::kMapFoldersAnswer, body);
    } catch (...) {
        Log("Error $3074");
    }
    ctx.Send("$3075");
}

void FileCommands::MapPictures(RequestContext& ctx) {
    try {
        std::string body;
        // Appends the pictures of one folder and then the separator, also for a folder without
        // pictures, so the reader can tell where each list ends.
        auto pictures = [&body](const std::string& folder) {
            for (const std::string& file : platform::ListEntries(folder, false))
                if (file.size() <= 255 && IsPicture(file)) AddShortString(body, file);
            AddShortString(body, kMapSeparator);
        };
        // The map folder comes first and without a name. With a.jpg in it and b.bmp in its folder
        // North, the body is a.jpg, separator, North, b.bmp, separator.
        pictures(s_.mapFolder);
        // One level deep: folders inside these are not visited. A folder whose name is too long is
        // left out together with its pictures.
        for (const std::string& folder : platform::ListEntries(s_.mapFolder, true)) {
            if (folder.size() > 255) continue;
            AddShortString(body, folder);
            pictures(platform::JoinWinPath(s_.mapFolder, folder));
        }
        ctx.ReplyEchoed(fc::kMapPicturesAnswer, body);
    } catch (...) {
        Log("Error $3074");
    }
    ctx.Send("$3075");
}

}  // namespace

int64_t FileCommandSettings::MaxFileSizeOf(platform::IniFile& ini) {
    // A missing key reads as 0 and, like a negative value, selects the default, so the bound
    // cannot be switched off with 0.
    const int32_t v = ini.ReadInteger("ClientPort", file_keys::kMaxFileSize, 0);
    return v < 1 ? file_keys::kDefaultMaxFileSize : v;
}

void InstallFileCommands(ClientPort& port, LanguageTexts& language, FileCommandSettings settings) {
    // Each handler holds a share of this object, so it lives as long as the port keeps any of
    // them.
    auto cmds = std::make_shared<FileCommands>(port, language, std::move(settings));
    // Wraps a method as a callable that takes only the request context, the form in which the
    // handlers are passed to SetHandler.
    auto bind = [cmds](void (FileCommands::*f)(RequestContext&)) {
        return [cmds, f](RequestContext& ctx) { ((*cmds).*f)(ctx); };
    };
    port.SetHandler(fc::kReadFile, bind(&FileCommands::ReadFile));
    port.SetHandler(fc::kStoreByName, bind(&FileCommands::StoreByName));
    port.SetHandler(fc::kStoreAttached, bind(&FileCommands::StoreAttached));
    port.SetHandler(fc::kDeleteAttached, bind(&FileCommands::DeleteAttached));
    port.SetHandler(fc::kReadBlock, bind(&FileCommands::ReadBlock));
    port.SetHandler(fc::kReadOrCreate, bind(&FileCommands::ReadOrCreate));
    port.SetHandler(fc::kWriteAnnounce, bind(&FileCommands::WriteAnnounce));
    port.SetHandler(fc::kLanguage, bind(&FileCommands::Language));
    port.SetHandler(fc::kSettingsFile, bind(&FileCommands::SettingsFile));
    port.SetHandler(fc::kObjectFile, bind(&FileCommands::ObjectFile));
    port.SetHandler(fc::kMapFolders, bind(&FileCommands::MapFolders));
    port.SetHandler(fc::kMapPictures, bind(&FileCommands::MapPictures));
}

}  // namespace server
