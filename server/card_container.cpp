/*
 * Keeps the card container in memory and its file in step. At start-up the file is tested, put
 * aside if damaged, created if missing and loaded into Data, and then the missing parts of the
 * card are added. LoadAtStart, SetFolder, CardValue and CardRevision lock CardContainerLock
 * themselves, and the mutex is not recursive, so a caller that already holds it must not call
 * them.
 */
#include "server/card_container.h"

#include <cstdio>
#include <exception>

#include "platform/datetime.h"
#include "platform/paths.h"
#include "tables/field_types.h"

namespace server {

namespace {

// The card's params in the order a new file gets them.
constexpr const char* kNewCardParams[] = {"r_tel",  "o_fio", "o_tel",   "addr_d", "tel_d",
                                          "ip",     "ip2",   "region",  "descorg", "city",
                                          "address", "tel",  "r_fio"};

constexpr uint8_t kVarString = FieldTypeCode(FieldType::VarString);
constexpr uint8_t kInteger = FieldTypeCode(FieldType::Integer);

}  // namespace

CardContainer::CardContainer(std::string folder, LogFn log) : log_(std::move(log)) {
    SetFolder(std::move(folder));
}

void CardContainer::SetFolder(std::string folder) {
    std::lock_guard<std::mutex> g(CardContainerLock);
    Data.Path = std::move(folder);
    Data.FileName = card::kFileName;
}

std::string CardContainer::FilePath() const { return Data.Path + Data.FileName; }

bool CardContainer::SaveLocked(std::string* error) {
    try {
        Data.SaveToFile();
        return true;
    } catch (const std::exception& e) {
        Log(std::string("Card container not saved - ") + e.what());
        if (error) *error = e.what();
        return false;
    }
}

bool CardContainer::ReloadLocked() {
    if (!platform::FileExists(FilePath())) return false;
    return Data.LoadFromFile();
}

// Builds the card in a container of its own and leaves Data alone; LoadAtStart reads the file back
// like an existing one. A failed save is only logged.
void CardContainer::CreateNewFile() {
    TGFDataS fresh;
    fresh.Path = Data.Path;
    fresh.FileName = Data.FileName;
    int32_t g = fresh.AddGroup(card::kGroupMain);
    for (const char* p : kNewCardParams) fresh.AddParam(g, p, kVarString, 0);
    fresh.SetString(g, 1, -1, "");  // record 0, every value empty
    try {
        fresh.SaveToFile();
    } catch (const std::exception& e) {
        Log(std::string("Card container not saved - ") + e.what());
    }
}

void CardContainer::PutDamagedAside() {
    const std::string from = FilePath();
    const double now = platform::Now();
    std::string aside = from + "." + platform::FormatYmd(now) + "_";
    platform::TimeParts t = platform::DecodeTime(now);
    // Six digits and the terminator take 7 of the 8 bytes; 9:05:03 gives "090503".
    char hms[8];
    std::snprintf(hms, sizeof hms, "%02d%02d%02d", t.hour, t.minute, t.second);
    aside += hms;
    std::string target = aside + ".bad";
    // A name already taken gets "-1", then "-2" and so on before ".bad", so an earlier damaged
    // copy is not replaced.
    for (int n = 1; platform::FileExists(target); ++n) target = aside + "-" + std::to_string(n) + ".bad";
    if (platform::RenameFileAt(from, target))
        Log("Card container damaged, kept as " + target + "; starting with an empty card");
    else
        Log("Card container damaged and not moved aside - " + from);
}

void CardContainer::LoadAtStart() {
    std::lock_guard<std::mutex> lock(CardContainerLock);
    const std::string path = FilePath();
    if (platform::FileExists(path)) {
        // The trial load goes into a scratch container, so a damaged file is found before Data
        // changes.
        TGFDataS probe;
        probe.Path = Data.Path;
        probe.FileName = Data.FileName;
        if (!probe.LoadFromFile()) PutDamagedAside();
    }
    // Also true when a damaged file has just been moved aside.
    if (!platform::FileExists(path)) CreateNewFile();

    TGFDataS loaded;
    loaded.Path = Data.Path;
    loaded.FileName = Data.FileName;
    if (!loaded.LoadFromFile()) Log("Card container not loaded - " + path);
    Data = std::move(loaded);

    int32_t g = Data.GroupIndex(card::kGroupMain);
    if (g < 0) {
        g = Data.AddGroup(card::kGroupMain);
        Data.AddParam(g, card::kDescOrg, kVarString, 0);
        Data.SetString(g, 1, -1, "");
        SaveLocked();
    }
    // A file from CreateNewFile gets its counter here, because kNewCardParams does not contain
    // "count".
    if (Data.ParamIndex(g, card::kCount) < 0) {
        int32_t p = Data.AddParam(g, card::kCount, kInteger, 4);
        // Record -1 appends a record, which is right only while the group has none; otherwise the
        // value goes into record 0, where CardRevision reads it.
        if (Data.RecordCount(g) == 0) Data.SetInteger(g, p, -1, 1);
        else Data.SetInteger(g, p, 0, 1);
        SaveLocked();
    }
}

std::string CardContainer::CardValue(std::string_view param) {
    std::lock_guard<std::mutex> lock(CardContainerLock);
    int32_t g = Data.GroupIndex(card::kGroupMain);
    // Without the group, p becomes -1 and ParamIndex is not called with a negative group.
    int32_t p = g < 0 ? -1 : Data.ParamIndex(g, param);
    if (p < 0 || Data.RecordCount(g) == 0) return {};
    return Data.GetString(g, p, 0);
}

int32_t CardContainer::CardRevision() {
    std::lock_guard<std::mutex> lock(CardContainerLock);
    int32_t g = Data.GroupIndex(card::kGroupMain);
    int32_t p = g < 0 ? -1 : Data.ParamIndex(g, card::kCount);
    if (p < 0 || Data.RecordCount(g) == 0) return 0;
    return Data.GetInteger(g, p, 0);
}

}  // namespace server
