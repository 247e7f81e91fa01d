// The DataBase thread's start-up: settings, opening the bases, the reports
// to the main window, the event-class table, the first administrator, the
// template registry and resuming the other worker threads.
#include <algorithm>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ticks.h"
#include "server/database/database.h"
#include "tables/text_convert.h"
#include "tables/cipher.h"
#include "tables/gfbase.h"
#include "tables/text_convert.h"

namespace server {

namespace {

// Brings the database thread from nothing to a loaded state once, before its loop begins. Startup
// builds the cipher and the settings first, because opening a base needs the data path and
// creating the first administrator needs the hash. OpenListedBase then appends each accepted name
// to bases_, and its position there is kept in remembered_ and the template registry, so entries
// must not be moved. When "shablons" comes up, RegisterTemplates opens further bases in the middle
// of the list. A false result from Startup makes Execute skip the loop and go straight to
// ReleaseBases.
constexpr char kSetupFile[] = "setup.ini";
constexpr char kSecDataBase[] = "DataBase";
constexpr char kSecMain[] = "Main";
constexpr char kSecLog[] = "Log";
// The first administrator's password, hashed before it is stored.  The
// setting's value is never written anywhere in clear.
constexpr char kKeyAdminPassword[] = "AdminPassword";
constexpr char kDefaultAdminPassword[] = "1";
constexpr char kAdministrator[] = "Administrator";
constexpr char kKeyMaxBaseBytes[] = "MaxBaseBytes";

// The integer value of field `number` on record `rec`; 0 when the field is
// missing.
int32_t IntAt(tables::TGFBaseS& base, int32_t number, int32_t rec) {
    tables::FieldGFB* f = base.FieldByNumberRec(number, rec);
    return f ? f->GetInteger() : 0;
}

// A field that the base lacks is skipped silently, so the record can still be posted with the
// fields that exist.
void SetStringField(tables::TGFBaseS& base, std::string_view name, std::string_view value) {
    if (tables::FieldGFB* f = base.FieldByName(name)) f->SetString(value);
}

void SetIntegerField(tables::TGFBaseS& base, std::string_view name, int32_t value) {
    if (tables::FieldGFB* f = base.FieldByName(name)) f->SetInteger(value);
}

// Reads the current record, so the caller must have positioned the base with First or Next.
std::string StringField(tables::TGFBaseS& base, std::string_view name) {
    tables::FieldGFB* f = base.FieldByName(name);
    return f ? f->GetString() : std::string();
}

// A base name is the stem of its description and the name of its folder:
// it must not leave the data folder.
bool IsSafeBaseName(std::string_view name) {
    // Windows accepts both slashes as separators, so each is tested on top of the general name
    // check.
    return platform::IsSafeName(name) && name.find('\\') == std::string_view::npos &&
           name.find('/') == std::string_view::npos;
}

}  // namespace

bool DataBase::Startup() {
    // Calendar time counts in days, so one millisecond is 1/86400/1000, about 1.157e-8.
    oneMs_ = platform::EncodeTime(0, 0, 1, 0) / 1000.0;
    // Taken before the bases load, so a load longer than a second makes the sweep due on the first
    // pass. linkStamp_ is taken at the end instead and gives the link step its full wait.
    sweepStamp_ = Ticks();
    // The tick counter counts nanoseconds, so no calibration sleep is needed.
    ticksPerMs_ = platform::kTicksPerMs;
    workCount_.store(0);
    busyMs_.store(0);
    remembered_ = RememberedBases{};
    fields_ = RememberedFields{};

    const std::string setupPath = workingFolder_ + kSetupFile;
    // Without the settings file nothing is opened, and the other workers stay suspended because
    // their resume calls are further down.
    if (!platform::FileExists(setupPath)) return false;
    platform::IniFile ini(setupPath);
    // Must come before any base is opened: HashPassword would otherwise build a cipher with
    // default settings, and the administrator's hash would be made with that one.
    CreateCipher(ini);
    ReadSettings(ini);
    core_.SetArchiveHourOffset(settings_.chPo);

    declared_ = 0;
    opened_ = 0;
    // Cleared here as well as in RegisterTemplates, which runs only if "shablons" is listed;
    // without it the registry still has its full size and a count of zero.
    templateNumbers_.assign(templateCapacity_, 0);
    templateBases_.assign(templateCapacity_, 0);
    templateCount_ = 0;
    const int64_t loadStamp = Ticks();
    // Keys run DataBase1, DataBase2 and so on, and the first empty value ends the list: with
    // DataBase3 blank, DataBase4 is not read.
    for (int n = 1;; ++n) {
        std::string name = ini.ReadString(kSecDataBase, kSecDataBase + std::to_string(n));
        if (name.empty()) break;
        try {
            OpenListedBase(ini, name);
        } catch (...) {
            // One failing base does not stop the rest. If OpenBase had already run, its entry
            // stays in bases_, so the indices of later bases do not depend on the failure.
            WriteLog("Base not opened - " + name);
        }
    }
    // Posted after the loop, when both counts are final, including the bases that the templates
    // added.
    PostAllLoaded();
    busyMs_.fetch_add(MsBetween(loadStamp, Ticks()));

    // The workers are let go only after loading, so their work does not run beside it.
    core_.ResumeArchiveThread();
    core_.ResumeTimeThread();
    core_.EnableStatusTimer();
    linkStamp_ = Ticks();
    return true;
}

void DataBase::ReadSettings(platform::IniFile& ini) {
    settings_.pathData = ResolveFolder(ini.ReadString(kSecDataBase, "PathData"));
    // An empty setting resolves to workingFolder_, so back() relies on that folder being set.
    // Either slash is accepted as the ending; a backslash is added only when both are absent.
    if (settings_.pathData.back() != '\\' && settings_.pathData.back() != '/')
        settings_.pathData += '\\';
    settings_.pathLogs = ResolveFolder(ini.ReadString(kSecDataBase, "PathLogs"));
    // The default goes in first and only a parsed value above zero replaces it: "0" or "-5" is
    // logged and leaves it, an empty setting leaves it without a log line.
    settings_.maxBaseBytes = tables::format::kDefaultMaxBaseBytes;
    const std::string limit = ini.ReadString(kSecDataBase, kKeyMaxBaseBytes);
    int64_t bytes = 0;
    if (!limit.empty()) {
        if (tables::ParseInt64(limit, bytes) && bytes > 0) settings_.maxBaseBytes = bytes;
        else WriteLog("MaxBaseBytes is not a positive number, the default is used - " + limit);
    }
    settings_.typeSmsSend = ini.ReadInteger(kSecMain, "TypeSmsSend", 1);
    settings_.chPo = ini.ReadInteger(kSecMain, "ChPo", 0);
    settings_.defaultMchTime = ini.ReadInteger(kSecMain, "DefaultMchTime", 4);
    // Kept until CreateAdministrator hashes it; it is not used when "users" already has records.
    adminPassword_ = ini.ReadString(kSecDataBase, kKeyAdminPassword, kDefaultAdminPassword);
    // Only the low 16 bits are kept: 65537 becomes 1 and -1 becomes 65535.
    settings_.templatePrefix = static_cast<uint16_t>(ini.ReadInteger(kSecDataBase, "TemplatePrefix", 0) & 0xFFFF);
    std::string refused;
    adminLevels_ = AdminLevels::Parse(ini.ReadString(kAdminLevelsSection, kAdminLevelsKey, kAdminLevelsDefault), &refused);
    if (!refused.empty()) WriteLog("AdminLevels: not a level, left out - " + refused);
}

// Relative folders are appended without adding a separator, so workingFolder_ must end with one;
// the path of setup.ini is built the same way.
std::string DataBase::ResolveFolder(const std::string& folder) const {
    if (folder.empty()) return workingFolder_;
    if (folder[0] == '\\' || folder[0] == '/') return folder;
    if (folder.size() >= 2 && folder[1] == ':') return folder;  // a drive: kept as written
    return workingFolder_ + folder;
}

// Compares names exactly, case included, unlike the duplicate checks made when opening. The result
// is -1 when no base has the name, and callers must test for it before using it as an index.
int32_t DataBase::FindBase(std::string_view name) const {
    for (size_t i = 0; i < bases_.size(); ++i)
        if (bases_[i] && bases_[i]->NameTable == name) return static_cast<int32_t>(i);
    return -1;
}

// The pointer stays owned by bases_. It survives growth of the vector, because each base is a
// separate heap object, but not ReleaseBases.
tables::TGFBaseS* DataBase::Base(size_t index) const {
    return index < bases_.size() ? bases_[index].get() : nullptr;
}

// Creates and configures the entry but leaves Open to the caller. declared_ rises even if the
// opening then fails, which is how the final report can show more bases declared than opened.
int32_t DataBase::OpenBase(const std::string& name, bool journal) {
    declared_ += 1;
    bases_.push_back(std::make_unique<tables::TGFBaseS>());
    const int32_t index = static_cast<int32_t>(bases_.size() - 1);
    tables::TGFBaseS& base = *bases_.back();
    base.OnLog = [this](std::string_view text) { WriteLog(text); };
    // "r_dt" stamps follow the thread's calendar clock, so that the ages the
    // sweeps compute from them and the clock they compare with agree.
    base.Clock = [this] { return CalendarNow(); };
    base.SetAutoSave(true);
    base.SetDataPath(settings_.pathData);
    base.NameTable = name;
    base.JournalOn = journal;
    base.MaxBaseBytes = settings_.maxBaseBytes;
    base.JournalFolder = settings_.pathLogs;
    return index;
}

void DataBase::OpenListedBase(platform::IniFile& ini, const std::string& name) {
    // Refused names return before OpenBase, so they are not counted as declared.
    if (!IsSafeBaseName(name)) {
        WriteLog("Base name refused - " + name);
        return;
    }
    for (const auto& b : bases_) {
        // Case is ignored because Windows file names ignore it: "Users" and "users" would be the
        // same files opened twice.
        if (b && platform::SameText1251(b->NameTable, name)) {
            WriteLog("Base listed twice, opened once - " + name);
            return;
        }
    }
    // The journal is switched by a key with the base's own name in the Log section and is off by
    // default.
    const int32_t index = OpenBase(name, ini.ReadBool(kSecLog, name, false));
    tables::TGFBaseS& base = *bases_[static_cast<size_t>(index)];
    // Remembered before Open, so the index is set even if the opening throws.
    if (name == "evclass") remembered_.evclass = index;
    if (name == "shuser") remembered_.shuser = index;

    base.SetSorted(false);
    const int64_t t0 = Ticks();
    base.Open();
    const int64_t t1 = Ticks();
    // Open can return without having opened the base, so the flag is passed on and tested again
    // below.
    RememberAfterOpen(name, index, base.Opened);
    if (base.Opened) {
        opened_ += 1;
        PostBaseOpened(base, MsBetween(t0, t1));
    }
    if (name == "evclass") FillEventClasses(base);
    // Records are only ever written into a base that opened.
    if (name == "users" && base.Opened && base.Count() == 0) CreateAdministrator(base);
    // Templates open at this point in the list. A name that setup.ini lists further on is then
    // skipped as a duplicate before its journal key is read, so the order of the list matters.
    if (name == "shablons") RegisterTemplates(base);
}

void DataBase::RememberAfterOpen(const std::string& name, int32_t index, bool opened) {
    if (name == "oborspr") remembered_.oborspr = index;
    else if (name == "obor") remembered_.obor = index;
    else if (name == "smstype") remembered_.smstype = index;
    else if (name == "smstel") remembered_.smstel = index;
    else if (name == "strelec") remembered_.strelec = index;
    else if (name == "rs200rd") remembered_.rs200rd = index;
    else if (name == "mes") {
        // Set only after a successful open, like "mvd" below; the other names keep their index
        // even when the base stayed closed.
        if (opened) remembered_.mes = index;
    } else if (name == "mvd") {
        if (opened) remembered_.mvd = index;
    } else if (name == "smsobj") {
        remembered_.smsobj = index;
    } else if (name == "object") {
        remembered_.object = index;
    }
    RememberFieldNumbers(index);
}

void DataBase::FillEventClasses(tables::TGFBaseS& evclass) {
    EventClassTable& table = core_.EventClasses();
    // The table is cleared first, so codes without a record end up as class 0.
    table.fill(0);
    const int32_t count = evclass.Count();
    for (int32_t i = 1; i <= count; ++i) {
        if (IntAt(evclass, 2, i) & 0x01) continue;  // deleted record
        const int32_t code = IntAt(evclass, 1, i);
        const int32_t cls = IntAt(evclass, 8, i);
        // Negative codes are tested before the cast to size_t, which would turn them into huge
        // indices. With 65536 entries, code 70000 is logged and skipped.
        if (code < 0 || code >= static_cast<int32_t>(table.size())) {
            WriteLog("Event class number out of range, skipped - " + std::to_string(code));
            continue;
        }
        // Only the low byte is stored, so 260 becomes 4; when two records share a code, the later
        // one wins.
        table[static_cast<size_t>(code)] = static_cast<uint8_t>(cls & 0xFF);
    }
}

void DataBase::CreateCipher(platform::IniFile& ini) {
    // The cipher's password and keys are settings shared with the
    // workstations, so that the hashes they send match the stored ones.
    std::vector<std::string> problems;
    CipherSettings cs = ReadCipherSettings(ini, &problems);
    for (const std::string& p : problems) WriteLog(p);
    try {
        cipher_ = std::make_unique<TCryptLib>(cs);
    } catch (...) {
        // Start-up goes on with a default cipher, whose hashes match stored ones only if those
        // were made with the same defaults.
        cipher_ = std::make_unique<TCryptLib>();
    }
}

std::string DataBase::HashPassword(std::string_view password) {
    // Covers a call made before CreateCipher or after ReleaseBases, when no cipher exists.
    if (!cipher_) cipher_ = std::make_unique<TCryptLib>();
    return cipher_->EncryptString(password);
}

void DataBase::CreateAdministrator(tables::TGFBaseS& users) {
    try {
        users.Append();
        SetStringField(users, "name", kAdministrator);
        SetStringField(users, "password", HashPassword(adminPassword_));
        SetIntegerField(users, "level", 0);
        // The login refuses a user whose "active" is False: the first
        // administrator must be able to log in.
        if (tables::FieldGFB* active = users.FieldByName("active")) active->SetBoolean(true);
        users.Post();
    } catch (...) {
        // Drops the half-filled record, so that the base is not left in an unfinished append.
        users.Cancel();
        WriteLog("Administrator not created - " + users.NameTable);
    }
}

void DataBase::AddTemplateRecords(tables::TGFBaseS& shablons) {
    std::vector<std::string> files = platform::ListFiles(settings_.pathData, "*.gfb");
    // Sorted so that new records are appended in the same order whatever order the folder listing
    // has.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        platform::IniFile desc(platform::JoinWinPath(settings_.pathData, file));
        // A description without a Type counts as 1 and is passed over.
        if (desc.ReadInteger(kSecMain, "Type", 1) != 2) continue;
        // The base's name is the file's stem, at most 8 characters.
        const std::string name = file.substr(0, std::min<size_t>(file.size() - 4, kBaseNameMax));
        bool known = false;
        // This scan moves the current record, which is harmless here because the append comes
        // after it and RegisterTemplates starts again with First.
        for (shablons.First(); !shablons.Eof(); shablons.Next()) {
            if (StringField(shablons, "name") == name) {
                known = true;
                break;
            }
        }
        if (known) continue;
        try {
            shablons.Append();
            SetStringField(shablons, "name", name);
            SetStringField(shablons, "desc", desc.ReadString(kSecMain, "Name", name));
            SetStringField(shablons, "fulldesc", desc.ReadString(kSecMain, "Desc", name));
            shablons.Post();
        } catch (...) {
            shablons.Cancel();
            WriteLog("Template record not added - " + name);
        }
    }
}

void DataBase::RegisterTemplates(tables::TGFBaseS& shablons) {
    // Done before the walk, so a template file found now is registered in this same start-up.
    if (shablons.Opened) AddTemplateRecords(shablons);
    templateNumbers_.assign(templateCapacity_, 0);
    templateBases_.assign(templateCapacity_, 0);
    size_t k = 0;
    if (shablons.Opened) {
        for (shablons.First(); !shablons.Eof(); shablons.Next()) {
            tables::FieldGFB* flags = shablons.FieldByNumber(2);
            if (flags && (flags->GetInteger() & 0x01)) continue;  // deleted
            const std::string name = StringField(shablons, "name");
            // The walk continues when the registry is full, so every further template that gets
            // this far is named in the log.
            if (k >= templateNumbers_.size()) {
                WriteLog("Template registry full, skipped - " + name);
                continue;
            }
            if (!IsSafeBaseName(name)) {
                WriteLog("Template name refused - " + name);
                continue;
            }
            int32_t index = -1;
            for (size_t i = 0; i < bases_.size(); ++i)
                if (bases_[i] && platform::SameText1251(bases_[i]->NameTable, name))
                    index = static_cast<int32_t>(i);
            if (index != -1) {
                // Already open (listed in the settings or twice in
                // "shablons"): registered with that base, not opened again.
                WriteLog("Base listed twice, opened once - " + name);
                templateNumbers_[k] = tables::TemplateNumberOf(name);
                templateBases_[k] = index;
                ++k;
                continue;
            }
            // This grows bases_ while shablons refers to one of its bases; the reference holds
            // because the vector stores pointers, not the bases themselves.
            index = OpenBase(name, false);
            // Slot k ties a template number to a base index in two parallel arrays. It is filled
            // before Open, so a registered template may still be closed and its users must check.
            templateNumbers_[k] = tables::TemplateNumberOf(name);
            templateBases_[k] = index;
            ++k;
            tables::TGFBaseS& base = *bases_[static_cast<size_t>(index)];
            base.SetSorted(false);
            const int64_t t0 = Ticks();
            base.Open();
            const int64_t t1 = Ticks();
            if (base.Opened) {
                opened_ += 1;
                PostBaseOpened(base, MsBetween(t0, t1));
            }
        }
    }
    templateCount_ = k;
}

// The packet is 2 bytes of word, 9 of String[8] and three int32 values, 23 in all. It goes
// straight to the ring without PostMainRing's waiting, and the result is not looked at.
void DataBase::PostBaseOpened(const tables::TGFBaseS& base, int64_t loadMs) {
    platform::ByteWriter w;
    w.u16(kMainRingBaseOpened);
    w.shortString(base.NameTable, kBaseNameMax);
    w.i32(base.Count());
    w.i32(base.DataSize());
    w.i32(static_cast<int32_t>(loadMs));
    core_.PutMainRing(kMainRingKind, w.str());
}

void DataBase::PostAllLoaded() {
    platform::ByteWriter w;
    w.u16(kMainRingAllLoaded);
    w.i32(declared_);
    w.i32(opened_);
    core_.PutMainRing(kMainRingKind, w.str());
}

void DataBase::ReleaseBases() {
    // Every pointer handed out by Base is dead after this, so it runs only once the loop has ended
    // or was never entered.
    bases_.clear();
    cipher_.reset();
}

}  // namespace server
