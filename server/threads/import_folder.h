// The import folder: the drop box "import\" of the working directory, which
// TimeThread looks into about once a second (TimeThread::SetImportStep).
//
// Each step handles at most one template file and one script, the first of
// each in name order (the extension matched without regard to case):
//   "*.kof"  the bytes FF EE EE FF, uint32 version 1, then a template: sent
//            to the database thread as request 0xB6 (op word 694, then the
//            file from its ninth byte); any other beginning sends nothing;
//   "*.kim"  a script of code page 1251 lines (CR LF or LF):
//            [COM] ... [COMEND]  "ADDCLIENTDATABASE key base" lines add the
//                                base to section "LoadDataBase" of the
//                                program's settings file in "ini\" (under
//                                the first empty key "1", "2", ...);
//            [SQL] ... [SQLEND]  "CREATE TABLE name", field lines, ";"
//                                (request 0xA0 with every field), and
//                                "ALTER TABLE name", "ADD field" lines, ";"
//                                (request 0xA3 for each field at once).
// The outcome of each step is a line of "export\" + the file's name +
// ".log" (dd.mm.yyyy H:mm:ss, then the text; the folder is not created, a
// missing one loses the line).  A handled file is deleted.
//
// Safety and bounds:
// - a file written in the last 2 seconds waits for a later step (it may
//   still be arriving);
// - a file that cannot be read, is larger than kMaxFileBytes, or cannot be
//   deleted after handling is renamed aside (name + ".bad"); when that fails
//   too it is skipped for the rest of the run; each case is logged;
// - base names (cut to 8), field names (cut to 15) and listed names must be
//   ASCII letters, digits and underscores; any other is skipped with a line;
// - a full mailbox and a request not answered within 1,000 polls are logged
//   (the step goes on without the line);
// - a field list that the end of the script cuts short is not sent.
//
// Threads: ImportStep runs on TimeThread only; it blocks it for up to
// about a second per request.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// The database thread's request mailbox as the import step uses it.
class ImportMailbox {
public:
    virtual ~ImportMailbox() = default;
    // The slot of the posted request; -1 when every slot is taken.
    virtual int64_t PostRequest(std::string_view packet) = 0;
    virtual bool TakeReply(int64_t slot, std::string& answer) = 0;
    virtual void CancelRequest(int64_t slot) = 0;
};

// A field's type code, element size and array length from the type word of
// a script's field line and its size text.
struct ParsedFieldType {
    uint8_t code = 0;
    int32_t size = 0;
    int32_t arrayLength = 0;
    bool operator==(const ParsedFieldType&) const = default;
};
ParsedFieldType ParseFieldType(std::string_view word, std::string_view sizeText);

class ImportFolder {
public:
    using LogFn = std::function<void(std::string_view)>;
    static constexpr int64_t kMaxFileBytes = 64LL * 1024 * 1024;
    static constexpr int kReplyPolls = 1000;
    static constexpr int64_t kSettleMs = 2000;

    // workDir: the working directory ("import\", "export\" and "ini\" lie
    // in it); log: the server's log ("data.log").
    ImportFolder(std::string workDir, ImportMailbox& mailbox, LogFn log);

    // One step: the first ready ".kof" and the first ready ".kim".
    void ImportStep();

    // Tests: the wait between two polls of the mailbox (1 ms).
    void SetPollSleep(std::function<void()> sleep) { pollSleep_ = std::move(sleep); }

private:
    struct Script;

    // The first file of the pattern that is ready; "" when none.
    std::string NextFile(std::string_view pattern);
    bool ReadReady(const std::string& name, std::string& bytes);
    void Finish(const std::string& name);
    void SetAside(const std::string& name, std::string_view why);

    void ImportTemplate(const std::string& name, std::string_view bytes);
    void RunScript(const std::string& name, std::string_view bytes);
    void AddClientDatabase(const std::string& file, std::string_view line);
    void CreateTable(const std::string& file, std::string_view base, const std::vector<std::string>& fields);
    void AddField(const std::string& file, std::string_view base, std::string_view line);

    // Posts a request and waits for its answer; false (logged) when the
    // mailbox is full or no answer came within kReplyPolls polls.
    bool Ask(const std::string& packet, std::string_view what, std::string& answer);
    void Line(const std::string& file, std::string_view text);
    void Log(std::string_view text) {
        if (log_) log_(text);
    }

    std::string workDir_;
    std::string importDir_;
    ImportMailbox& mailbox_;
    LogFn log_;
    std::function<void()> pollSleep_;
    // Files that could neither be deleted nor set aside: left alone until
    // the server restarts.
    std::set<std::string> skipped_;
};

}  // namespace server
