// The client port's file, settings-file and map commands: whole files moved
// between a workstation and the server's folders.
//
//   "files\" of the data folder   the file store and attached files
//                                 (0x02200015, 0x0220007B, 0x0220002F,
//                                 0x02200035, 0x02200031, 0x02200040,
//                                 0x02200042)
//   "files\dop\"                  object files n + ".dop" (0x0220005F)
//   "ini\" of the working folder  settings files, read only (0x02200021)
//   the language file             its copy reloaded and sent (0x0220003D)
//   the map folder                sub-folders and pictures (0x02200059,
//                                 0x0220005E)
//
// Names from a request become paths only when they pass the name rules of
// platform/paths: a file of "files\" is one plain name (IsPlainFileName),
// a settings file 1 to 8 letters, digits or underscores (IsWordName).  A
// refused name is logged and answered as the command answers a missing file
// or a failed write.  Names are taken with their letter case as sent.
//
// Writes go through a temporary file and a rename, so a failed write keeps
// the old file; 0x0220002F never replaces a file, not even one created
// meanwhile.  Every file read or written here is bounded by
// [ClientPort] "MaxFileSize": a larger one is answered as missing or as a
// failed write, logged.  Copies of a stored file (0x02200016, 0x02200061)
// are queued only after a successful write, to every slot whose client
// registered or logged in.
//
// Threads: the handlers run on the connections' threads, several at once;
// they share nothing but the disk, the client queues (ClientQueueLock) and
// the language copy (LanguageLock).
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class IniFile;
}  // namespace platform

namespace server {

class ClientPort;
class LanguageTexts;

namespace file_codes {
constexpr uint32_t kReadFile = 0x02200015;
constexpr uint32_t kReadFileAnswer = 0x02200016;  // also the copy of 0x0220007B
constexpr uint32_t kStoreByName = 0x0220007B;     // answered with its own code
constexpr uint32_t kStoreAttached = 0x0220002F;
constexpr uint32_t kAttachedStored = 0x02200030;
constexpr uint32_t kReadBlock = 0x02200031;
constexpr uint32_t kReadBlockAnswer = 0x02200032;
constexpr uint32_t kAttachedExists = 0x02200033;
constexpr uint32_t kReadBlockMissing = 0x02200034;
constexpr uint32_t kDeleteAttached = 0x02200035;
constexpr uint32_t kDeleteAttachedAnswer = 0x02200036;
constexpr uint32_t kLanguage = 0x0220003D;
constexpr uint32_t kLanguageAnswer = 0x0220003E;
constexpr uint32_t kReadOrCreate = 0x02200040;
constexpr uint32_t kFileAnswer = 0x02200041;
constexpr uint32_t kWriteAnnounce = 0x02200042;
constexpr uint32_t kFileCopy = 0x02200061;
constexpr uint32_t kSettingsFile = 0x02200021;
constexpr uint32_t kSettingsFileAnswer = 0x02200022;
constexpr uint32_t kObjectFile = 0x0220005F;
constexpr uint32_t kObjectFileAnswer = 0x02200060;
constexpr uint32_t kMapFolders = 0x02200059;
constexpr uint32_t kMapFoldersAnswer = 0x0220005A;
constexpr uint32_t kMapPictures = 0x0220005E;
constexpr uint32_t kMapPicturesAnswer = 0x0220005D;
}  // namespace file_codes

// Layouts of the requests.
constexpr size_t kStoreNameBytes = 41;       // String[40]
constexpr size_t kStoreNameMax = 40;
constexpr size_t kNameBlockBytes = 256;      // a length byte and up to 255 characters
constexpr size_t kSettingsNameBytes = 9;     // String[8]
constexpr size_t kSettingsNameMax = 8;
constexpr size_t kAttachedRecordBytes = 772; // int32 n_prj, who, desc, file (256 each)
constexpr size_t kAttachedWho = 4;
constexpr size_t kAttachedFile = 516;
constexpr int32_t kLanguageTextCount = 801;
// The initial content of a file of 0x02200040: 1,000 int32 -1, 1,000 int32 0.
constexpr size_t kInitialFileHalf = 4000;
constexpr char kMapSeparator[] = "---.---";

// [ClientPort] "MaxFileSize": the largest file read or written here.
namespace file_keys {
constexpr char kMaxFileSize[] = "MaxFileSize";
constexpr int64_t kDefaultMaxFileSize = 16 * 1024 * 1024;
}  // namespace file_keys

struct FileCommandSettings {
    std::string dataFolder;    // resolved, with its separator ("files\" lies in it)
    std::string mapFolder;     // resolved
    std::string workDir;       // with its separator ("ini\" lies in it)
    std::string languageFile;  // resolved
    int64_t maxFileSize = file_keys::kDefaultMaxFileSize;

    // The bound from [ClientPort] "MaxFileSize"; a value below 1 gives the
    // default.
    static int64_t MaxFileSizeOf(platform::IniFile& ini);
};

// Installs the twelve commands on the port.  The language copy must
// outlive the port.
void InstallFileCommands(ClientPort& port, LanguageTexts& language, FileCommandSettings settings);

}  // namespace server
