/*
 * Turns files dropped into the import folder into requests to the database thread and into entries
 * of the programs' settings files. A step picks a file, reads it whole into memory, acts on it and
 * then removes it, whatever the outcome of the requests was. Script text passes through a
 * line-by-line state machine, which collects the field lines of a new base but sends each added
 * field at once. The requests start with an operation word and go through one blocking call that
 * posts them to the mailbox and polls for the reply. The first byte of a reply tells success from
 * refusal, and the result is appended to a log named after the imported file.
 */
#include "server/threads/import_folder.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tables/field.h"
#include "tables/gfbase.h"
#include "tables/text_convert.h"
#include "tables/type_codes.h"

namespace server {

namespace {

namespace tc = tables::tc;

// The byte pattern is symmetrical, so this value matches the file's first four bytes in either
// byte order.
constexpr uint32_t kTemplateMagic = 0xFFEEEEFF;
constexpr uint32_t kTemplateVersion = 1;
// Magic and version, four bytes each. They are checked here and cut off, so the database thread
// does not receive them.
constexpr size_t kTemplateHead = 8;
constexpr uint16_t kOpTemplate = 0x02B6;   // 694
constexpr uint16_t kOpCreateBase = 0x02A0; // 672
constexpr uint16_t kOpAddField = 0x02A3;   // 675
constexpr size_t kBaseNameMax = 8;
constexpr size_t kFieldNameMax = 15;
// Listed names are checked against this limit but not cut to it, unlike base and field names,
// which the script reader shortens first.
constexpr size_t kListedNameMax = 255;

struct Program {
    const char* key;
    const char* file;
    const char* name;  // in the log lines; null: no line
};

// The keys are matched against the second word of an ADDCLIENTDATABASE line, and the paths are
// relative to the working directory. A null name mutes both the success and the duplicate line in
// AddClientDatabase, but the entry is still written.
constexpr Program kPrograms[] = {
    {"progmenobj", "ini\\mobj.ini", "Менеджера объектов"},
    {"progsetup", "ini\\nsys.ini", "Настройки системы"},
    {"progusers", "ini\\users.ini", "Управления пользователями"},
    {"progopervaldor", "ini\\oper.ini", "Дежурного оператора"},
    {"proggps", "ini\\gps.ini", "АРМ GPS"},
    {"progcomp", "ini\\comp.ini", "Учета компьютеров"},
    {"progreports", "ini\\reports.ini", "Менеджера отчетов"},
    {"progarmteplo", "ini\\teplo.ini", "АРМ Тепло"},
    {"progskd", "ini\\skd.ini", nullptr},
};

const Program* FindProgram(std::string_view key) {
    for (const Program& p : kPrograms)
        if (platform::SameText1251(key, p.key)) return &p;
    return nullptr;
}

// Strips spaces only, not tabs. The result is a view into the caller's text, so that text must
// outlive it.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A size text's number plus one; 0 when it is none or no number.
int32_t CountPlusOne(std::string_view text) {
    int32_t n = 0;
    // The largest int32 is refused because adding one to it would overflow. "20" gives 21.
    if (text.empty() || !tables::ParseInt32(text, n) || n == std::numeric_limits<int32_t>::max()) return 0;
    return n + 1;
}

// The script's lines without their line ends.
std::vector<std::string_view> SplitLines(std::string_view text) {
    // The views point into the given text, which must stay alive and unchanged while they are
    // used. Blank lines are kept as empty views, but a line end at the very end adds no extra
    // line: "a\r\nb\r\n" gives "a" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A field line split into its name (cut to 15), type word and size text.
struct FieldLine {
    std::string name;
    std::string word;
    std::string sizeText;
};

// "KOD String 20" gives name "KOD", word "String" and size text "20". Single blanks separate the
// parts, so two blanks after the name leave the word empty and push the type into the size text. A
// line with no blank is taken as a type word with an empty name.
FieldLine SplitFieldLine(std::string_view line) {
    FieldLine f;
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) {
        f.word = std::string(line);
        return f;
    }
    f.name = std::string(line.substr(0, std::min(first, kFieldNameMax)));
    std::string_view rest = line.substr(first + 1);
    const size_t second = rest.find(' ');
    f.word = std::string(rest.substr(0, second));
    // Everything after the second blank is kept, further blanks included, because ParseFieldType
    // splits the "size count" text of a string array itself.
    if (second != std::string_view::npos) f.sizeText = std::string(rest.substr(second + 1));
    return f;
}

// Expects a name that the caller has already checked. A type word that ParseFieldType does not
// accept comes through as type 0 with size and length 0.
std::string FieldDescOf(const FieldLine& f) {
    const ParsedFieldType t = ParseFieldType(f.word, f.sizeText);
    tables::Stru_FieldDesc d;
    d.Name = f.name;
    d.FieldType = t.code;
    d.Size = t.size;
    d.ArrayLength = t.arrayLength;
    return d.ToBytes();
}

std::string BaseNameBytes(std::string_view base) {
    std::string s;
    platform::ByteWriter(s).shortString(base, kBaseNameMax);
    return s;
}

std::string Word(uint16_t op) {
    std::string s;
    platform::ByteWriter(s).u16(op);
    return s;
}

// Uses the file clock for both times, so the difference is meaningful. The result is negative when
// the time cannot be read or when the file is dated ahead of the clock; NextFile takes both as
// ready.
int64_t FileAgeMs(const std::string& winPath) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(platform::NativePath(winPath), ec);
    if (ec) return -1;
    const auto age = std::filesystem::file_time_type::clock::now() - written;
    return std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
}

}  // namespace

ParsedFieldType ParseFieldType(std::string_view word, std::string_view sizeText) {
    ParsedFieldType t;
    t.code = tables::TypeCodeFromWord(word);
    // An unknown word, or a code that is not a field type, returns all zeros instead of a partly
    // filled result.
    if (t.code == 0 || !tables::IsFieldTypeCode(t.code)) return ParsedFieldType{};
    // The fixed size is the starting value. Types without a case below keep it, with array length
    // 0, and their size text is ignored.
    t.size = tc::FixedSizeOf(t.code);
    int32_t n = 0;
    switch (t.code) {
    case tc::String:
        t.size = CountPlusOne(sizeText);
        break;
    case tc::ArrayByte:
        t.size = !sizeText.empty() && tables::ParseInt32(sizeText, n) ? n : 0;
        break;
    // The size text counts elements here and leaves the fixed element size alone: "9" gives an
    // array length of 10.
    case tc::WordSpr:
    case tc::ByteSpr:
        t.arrayLength = CountPlusOne(sizeText);
        break;
    case tc::ArrayBoolean:
        // Tells a missing size (0) from one that is no number (-1), while ArrayByte above gives 0
        // for both.
        t.size = sizeText.empty() ? 0 : tables::ParseInt32(sizeText, n) ? n : -1;
        break;
    case tc::ArrayString: {
        // "size count": the first word the size (0 when it is no number),
        // the second plus one the array length.
        const size_t blank = sizeText.find(' ');
        // "30 9" gives size 30 and array length 10. "30" alone leaves the second part empty, so
        // the array length is 0.
        const std::string_view first = sizeText.substr(0, blank);
        const std::string_view second = blank == std::string_view::npos ? std::string_view() : sizeText.substr(blank + 1);
        t.size = !first.empty() && tables::ParseInt32(first, n) ? n : 0;
        t.arrayLength = CountPlusOne(second);
        break;
    }
    default:
        break;
    }
    return t;
}

// importDir_ is built from workDir_, which works because workDir_ is declared first in the class
// and so is initialised first. Keep that order.
ImportFolder::ImportFolder(std::string workDir, ImportMailbox& mailbox, LogFn log)
    : workDir_(platform::WithSeparator(std::move(workDir))),
      importDir_(workDir_ + "import\\"),
      mailbox_(mailbox),
      log_(std::move(log)),
      pollSleep_([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }) {}

// The template goes before the script, and each waits for its answer, so a script in the same step
// runs after the template was dealt with. Finish is called even when a request failed, so a file
// is not retried.
void ImportFolder::ImportStep() {
    std::string bytes;
    const std::string kof = NextFile("*.kof");
    if (!kof.empty() && ReadReady(kof, bytes)) {
        ImportTemplate(kof, bytes);
        Finish(kof);
    }
    const std::string kim = NextFile("*.kim");
    if (!kim.empty() && ReadReady(kim, bytes)) {
        RunScript(kim, bytes);
        Finish(kim);
    }
}

std::string ImportFolder::NextFile(std::string_view pattern) {
    for (const std::string& name : platform::ListFiles(importDir_, pattern)) {
        // Without this check a file that can be neither deleted nor renamed would be picked again
        // in each step and would hold up the files behind it.
        if (skipped_.count(name)) continue;
        const int64_t age = FileAgeMs(importDir_ + name);
        // A file written 1,500 ms ago waits, one written 2,000 ms ago is taken. Negative ages
        // pass, so a file dated in the future does not wait for the clock to catch up.
        if (age >= 0 && age < kSettleMs) continue;  // still arriving, perhaps
        return name;
    }
    return {};
}

bool ImportFolder::ReadReady(const std::string& name, std::string& bytes) {
    const platform::ReadResult r = platform::ReadFileBounded(importDir_ + name, kMaxFileBytes, bytes);
    if (r == platform::ReadResult::Ok) return true;
    if (r == platform::ReadResult::Missing) return false;  // gone meanwhile
    // The text repeats the value of kMaxFileBytes, so change the two together.
    SetAside(name, r == platform::ReadResult::TooLarge ? "larger than 64 MiB" : "not readable");
    return false;
}

void ImportFolder::Finish(const std::string& name) {
    // A file that is already gone counts as deleted. One that remains must be set aside, or the
    // next step would run it a second time.
    if (platform::DeleteFileAt(importDir_ + name) || !platform::FileExists(importDir_ + name)) return;
    SetAside(name, "not deleted after handling");
}

void ImportFolder::SetAside(const std::string& name, std::string_view why) {
    const std::string shown = platform::PrintableName(name);
    // The suffix goes after the old extension, so "a.kim.bad" no longer ends in ".kim" and is not
    // picked up again.
    if (platform::RenameFileAt(importDir_ + name, importDir_ + name + ".bad")) {
        Log("Import file " + shown + " " + std::string(why) + ": renamed to " + shown + ".bad");
        return;
    }
    skipped_.insert(name);
    Log("Import file " + shown + " " + std::string(why) + " and not renamed: skipped until the restart");
}

void ImportFolder::ImportTemplate(const std::string& name, std::string_view bytes) {
    platform::ByteReader in(bytes);
    const uint32_t magic = in.u32();
    const uint32_t version = in.u32();
    // One check covers both reads. It also proves that at least eight bytes are there, which the
    // cut at kTemplateHead below relies on.
    if (!in.ok() || magic != kTemplateMagic || version != kTemplateVersion) return;
    std::string answer;
    if (!Ask(Word(kOpTemplate) + std::string(bytes.substr(kTemplateHead)), "template import", answer)) return;
    Line(name, platform::W(answer[0] != 0 ? " Импорт шаблона успешен" : " Ошибка при импорте шаблона. Шаблон существует."));
}

// Walks the script with one current block and acts on a line according to it. Markers must match
// the whole line, so "[COM] " with a trailing blank is not recognised. Lines that fit nothing in
// the None, Com, Sql and Alter blocks are passed over silently.
void ImportFolder::RunScript(const std::string& name, std::string_view bytes) {
    enum class Block { None, Com, Sql, Create, Alter };
    Block block = Block::None;
    std::string base;
    std::vector<std::string> fields;
    for (std::string_view line : SplitLines(bytes)) {
        switch (block) {
        case Block::None:
            if (line == "[COM]") block = Block::Com;
            else if (line == "[SQL]") block = Block::Sql;
            break;
        case Block::Com:
            if (line == "[COMEND]") block = Block::None;
            else if (line.find("ADDCLIENTDATABASE") != std::string_view::npos) AddClientDatabase(name, line);
            break;
        case Block::Sql:
            if (line == "[SQLEND]") {
                block = Block::None;
            } else if (line.substr(0, 12) == "CREATE TABLE") {
                // The keyword has 12 characters and a blank follows, so the name starts at 13.
                // Taking the smaller of 13 and the line's length keeps substr from throwing when
                // the line ends right after the keyword. "CREATE TABLE ABCDEFGHIJ" gives
                // "ABCDEFGH".
                base = std::string(line.substr(std::min<size_t>(13, line.size()), kBaseNameMax));
                fields.clear();
                block = Block::Create;
            } else if (line.substr(0, 11) == "ALTER TABLE") {
                base = std::string(line.substr(std::min<size_t>(12, line.size()), kBaseNameMax));
                block = Block::Alter;
            }
            break;
        case Block::Create:
            // Only a line that is exactly ";" closes the list. Until then every line is collected
            // as a field line, blank lines and block markers included.
            if (line == ";") {
                CreateTable(name, base, fields);
                block = Block::Sql;
            } else {
                fields.emplace_back(line);
            }
            break;
        case Block::Alter:
            if (line == ";") block = Block::Sql;
            else if (line.substr(0, 3) == "ADD") AddField(name, base, line.substr(std::min<size_t>(4, line.size())));
            break;
        }
    }
    if (block == Block::Create)
        Line(name, platform::W(" Список полей базы ") + platform::PrintableName(base) +
                       platform::W(" не закончен: база не добавлена"));
}

void ImportFolder::AddClientDatabase(const std::string& file, std::string_view line) {
    // Exceptions end here, so a failure with one settings file does not stop the remaining lines
    // of the script.
    try {
        const size_t blank = line.find(' ');
        if (blank == std::string_view::npos) return;
        const std::string_view written = line.substr(blank + 1);  // key and base as written
        const size_t keyEnd = written.find(' ');
        const std::string_view key = written.substr(0, keyEnd);
        const std::string_view base =
            TrimBlanks(keyEnd == std::string_view::npos ? std::string_view() : written.substr(keyEnd + 1));
        const Program* program = FindProgram(key);
        if (!program) return;
        const std::string path = platform::JoinWinPath(workDir_, program->file);
        // A missing settings file is not created; the line is dropped without a log entry.
        if (!platform::FileExists(path)) return;
        if (!platform::IsWordName(base, kListedNameMax)) {
            Line(file, platform::W(" Пропущено недопустимое имя базы ") + platform::PrintableName(base));
            return;
        }
        platform::IniFile ini(path);
        // The numbered keys are read from 1 up to the first empty one, and n is left at that free
        // number. With 1=A and 2=B, adding C writes 3=C, while adding B stops at 2 and leaves the
        // file untouched.
        int n = 1;
        for (;; ++n) {
            const std::string value = ini.ReadString("LoadDataBase", std::to_string(n), "");
            if (value.empty()) break;
            if (value == base) {
                if (program->name)
                    Line(file, platform::W(" Ошибка при добавление базы ") + std::string(written) +
                                   platform::W(" в список загружаемых баз ") + platform::W(program->name));
                return;
            }
        }
        if (!ini.WriteString("LoadDataBase", std::to_string(n), base)) {
            Log("Import: " + platform::PrintableName(path) + " not written");
            return;
        }
        if (program->name)
            Line(file, platform::W(" Добавление базы ") + std::string(written) + platform::W(" в список загружаемых баз ") +
                           platform::W(program->name) + platform::W(" успешно"));
    } catch (const std::exception& e) {
        Log(std::string("Import: ADDCLIENTDATABASE failed: ") + e.what());
    }
}

// Builds one packet from the operation word, the base name and a descriptor for each field with a
// valid name. A bad field name drops that field alone, and the base is still requested with the
// rest.
void ImportFolder::CreateTable(const std::string& file, std::string_view base, const std::vector<std::string>& fields) {
    if (!platform::IsWordName(base, kBaseNameMax)) {
        Line(file, platform::W(" Пропущено недопустимое имя базы ") + platform::PrintableName(base));
        return;
    }
    std::string packet = Word(kOpCreateBase) + BaseNameBytes(base);
    for (const std::string& line : fields) {
        const FieldLine f = SplitFieldLine(line);
        if (!platform::IsWordName(f.name, kFieldNameMax)) {
            Line(file, platform::W(" Пропущено недопустимое имя поля ") + platform::PrintableName(f.name) +
                           platform::W(" базы ") + std::string(base));
            continue;
        }
        packet += FieldDescOf(f);
    }
    std::string answer;
    if (!Ask(packet, "base creation", answer)) return;
    // Reading the first byte needs no length check, as Ask returns true only for an answer that is
    // not empty.
    Line(file, answer[0] != 0 ? platform::W(" Добавление базы ") + std::string(base) + platform::W(" успешно")
                              : platform::W(" При добавлении базы ") + std::string(base) +
                                    platform::W(" произошла ошибка. База существует."));
}

// Expects the text after "ADD " and blocks until this field's answer is in. A bad base name is
// reported for each field line, as it is checked here and not when ALTER TABLE is read.
void ImportFolder::AddField(const std::string& file, std::string_view base, std::string_view line) {
    if (!platform::IsWordName(base, kBaseNameMax)) {
        Line(file, platform::W(" Пропущено недопустимое имя базы ") + platform::PrintableName(base));
        return;
    }
    const FieldLine f = SplitFieldLine(line);
    if (!platform::IsWordName(f.name, kFieldNameMax)) {
        Line(file, platform::W(" Пропущено недопустимое имя поля ") + platform::PrintableName(f.name) +
                       platform::W(" базы ") + std::string(base));
        return;
    }
    std::string answer;
    if (!Ask(Word(kOpAddField) + BaseNameBytes(base) + FieldDescOf(f), "field addition", answer)) return;
    const std::string names = f.name + platform::W(" в базу ") + std::string(base);
    Line(file, answer[0] != 0 ? platform::W(" Добавление поля ") + names + platform::W(" успешно")
                              : platform::W(" При добавлении поля ") + names +
                                    platform::W(" произошла ошибка. Поле существует."));
}

// Callers may read answer[0] after true, so an empty reply is logged and turned into false.
bool ImportFolder::Ask(const std::string& packet, std::string_view what, std::string& answer) {
    const int64_t slot = mailbox_.PostRequest(packet);
    if (slot < 0) {
        Log("Import: " + std::string(what) + " not sent: the database thread's mailbox is full");
        return false;
    }
    // With the default 1 ms wait, 1,000 polls take at least about a second, during which the
    // calling thread does nothing else.
    for (int i = 0; i < kReplyPolls; ++i) {
        if (mailbox_.TakeReply(slot, answer)) {
            if (!answer.empty()) return true;
            Log("Import: " + std::string(what) + " answered with no bytes");
            return false;
        }
        pollSleep_();
    }
    // No one polls this slot after the return, so the request is withdrawn instead of being left
    // behind.
    mailbox_.CancelRequest(slot);
    Log("Import: " + std::string(what) + " not answered in time: cancelled");
    return false;
}

void ImportFolder::Line(const std::string& file, std::string_view text) {
    // The file's own extension stays in the name, so "a.kof" and "a.kim" write to separate logs.
    const std::string path = workDir_ + "export\\" + file + ".log";
    // A missing "export\" folder loses the line, as the step goes on.
    platform::AppendToFile(path, platform::FormatLogStamp(platform::Now()) + std::string(text) + "\r\n");
}

}  // namespace server
