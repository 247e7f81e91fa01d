// make_demo DIR [--password TEXT]: creates a working folder in which the
// server starts at once: "setup.ini" with the ports, the folders and the
// list of bases; the bases themselves, made with the table engine (users
// and their rights with one user, event classes, a few guarded objects and
// their police-desk copies, the other bases the database thread looks up);
// and "ini\mvd.ini", the list of bases the police desk loads.  The card
// container "remote\card.gfd" holds the demo's enterprise card and, among
// the server cards, one of the demo server itself, so that the police desk
// finds the city, the agency and the address of the objects' server.
//
// The police desk's working folder "desk\" beside them: its "setup.ini"
// names this server (and carries the server's cipher values when its
// "setup.ini" sets them), and "att.wav" is the alarm sound it plays while an
// object is in alarm; one demo object starts in alarm.
//
// The one user is "Administrator" (level 0).  Its password is the one
// given with --password, or a random one that is printed once here; only
// its hash is stored.  An existing "setup.ini" in DIR is left alone and
// nothing is written.
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/wav.h"
#include "server/card_container.h"
#include "tables/cipher.h"
#include "tables/cipher_settings.h"
#include "tables/gfbase.h"

namespace {

using platform::W;

// Even: the desk finds a server by its number with the lowest bit cleared,
// so an odd number would name no server.
constexpr int32_t kOwnNumber = 2;
constexpr int32_t kClientPort = 12543;
constexpr char kDemoCity[] = "Демоград";
constexpr char kDemoAgency[] = "ЧОП \"Демо\"";
constexpr char kDemoAddress[] = "127.0.0.1";

struct Field {
    const char* name;
    const char* type;  // type word and argument as the description writes them
};

struct Base {
    const char* name;
    std::vector<Field> fields;  // user fields, numbered from 7
};

std::vector<Field> ObjectFields() {
    static const char* const kReserved[] = {
        "r40", "r41", "r42", "r43", "r44", "r45", "r46", "r47", "r48", "r49", "r50", "r51", "r52",
        "r53", "r54", "r55", "r56", "r57", "r58", "r59", "r60", "r61", "r62", "r63", "r64", "r65",
        "r66", "r67", "r68", "r69", "r70", "r71", "r72", "r73", "r74", "r75", "r76", "r77", "r78",
        "r79", "r80", "r81", "r82", "r83", "r84", "r85", "r86", "r87", "r88", "r89", "r90"};
    std::vector<Field> f = {
        {"number", "Integer"},     {"name", "String 60"},      {"address", "String 100"},  // 7-9
        {"tel", "String 40"},      {"status", "Byte"},         {"statusp", "Byte"},        // 10-12
        {"sost", "Arraybyte 4"},   {"stat", "Arraybyte 8"},    {"typeu", "Integer"},       // 13-15
        {"typeo", "Integer"},      {"stat03", "Arraybyte 128"}, {"byten", "Word"},         // 16-18
        {"testdate", "Datetime"},  {"trtime", "Datetime"},     {"lsdate", "Datetime"},     // 19-21
        {"lsdate2", "Datetime"},   {"otr1m", "Arraybyte 16"},  {"po", "Arraybyte 12"},     // 22-24
        {"vt", "Arraybyte 12"},    {"sr", "Arraybyte 12"},     {"ch", "Arraybyte 12"},     // 25-27
        {"pa", "Arraybyte 12"},    {"su", "Arraybyte 12"},     {"vo", "Arraybyte 12"},     // 28-30
        {"nduble", "Integer"},     {"zmes", "Integer"},        {"city", "String 40"},      // 31-33
        {"addrnp", "String 60"},   {"obsls", "String 200"},    {"mchtime", "Integer"},     // 34-36
        {"lat", "Double"},         {"lon", "Double"},          {"nsh", "Integer"},         // 37-39
    };
    for (const char* r : kReserved) f.push_back({r, "Integer"});  // 40-90
    f.push_back({"adr", "Integer"});                                // 91
    f.push_back({"addrec", "Datetime"});                            // 92: when it was added
    return f;
}

// The bases the server opens, with the fields its threads read by name or
// by number.
const std::vector<Base>& Bases() {
    static const std::vector<Base> bases = {
        {"users", {{"name", "String 20"}, {"password", "String 64"}, {"level", "Integer"},
                   {"active", "Boolean"}}},
        {"ud", {{"level", "Integer"}, {"prog", "Arraybyte 8"}, {"progd", "Arraybyte 512"}}},
        // Field 8 is the class of the event whose code is the record's n_abs.
        {"evclass", {{"name", "String 40"}, {"class", "Integer"}, {"typem", "Integer"}}},
        // "object": the event handlers read fields 7 (number), 8 (name),
        // 15 (device kind), 39 (template number) and 91 (device address) by
        // number; the places between are kept for further object data.
        {"object", ObjectFields()},
        // Per-object overrides: 7 code, 8 zone or user, 9 object n_abs,
        // 10 text, 11 class (255 keeps it).
        {"shuser", {{"code", "String 4"}, {"zoneuser", "Word"}, {"n_obj", "Integer"},
                    {"desc", "String 100"}, {"clas", "Integer"}, {"newobj", "Integer"}}},
        {"oborspr", {{"name", "String 40"}}},
        {"obor", {{"number", "Integer"}, {"name", "String 40"}}},
        // SMS: field 8 of "smstype" one bit per event class, field 9 its
        // flags; fields 8 and 9 of "smstel" go into the SMS packet.
        {"smstype", {{"name", "String 40"}, {"classes", "Arraybyte 32"}, {"flags", "Word"}}},
        {"smsobj", {{"n_obj", "Integer"}, {"people", "Integer"}, {"typesms", "Integer"},
                    {"typed", "Integer"}, {"shn", "Integer"}}},
        {"smstel", {{"name", "String 40"}, {"tel", "String 20"}, {"operator", "String 20"}}},
        // Heat meters: 7 meter number, the temperatures of the last reading,
        // the time and values of the last day reading, the version text.
        {"teplo", {{"number", "Integer"}, {"name", "String 60"}, {"tna", "Float"}, {"tvn", "Float"},
                   {"ver5", "String 5"}, {"actual", "Datetime"}, {"vpodm", "Float"}, {"vobrm", "Float"},
                   {"vpodg", "Float"}, {"vobrg", "Float"}, {"vpodgh", "Float"}, {"vpodv", "Float"},
                   {"vpodp", "Float"}, {"vobrp", "Float"}, {"ndpodm", "Float"}, {"ndobrm", "Float"},
                   {"ndpodt", "Float"}, {"ndobrt", "Float"}, {"worktime", "Float"}, {"e", "Float"}}},
        // GPS trackers: 7 tracker number, the last position and speed, the
        // stand-still flag.
        {"gps", {{"number", "Integer"}, {"name", "String 60"}, {"lastx", "Arraybyte 4"},
                 {"lasty", "Arraybyte 4"}, {"speed", "Integer"}, {"status", "Byte"}}},
        // The link bases: field 7 is the object's absolute number.
        {"mes", {{"abs_abs", "Int64"}, {"status", "Integer"}, {"name", "String 60"},
                 {"address", "String 100"}, {"tel", "String 40"}, {"city", "String 40"},
                 {"nameoa", "String 60"}, {"sernumv", "Integer"}, {"date_p", "Datetime"}}},
        {"mvd", {{"abs_abs", "Int64"}, {"status", "Integer"}, {"name", "String 60"},
                 {"address", "String 100"}, {"tel", "String 40"}, {"city", "String 40"},
                 {"nameoa", "String 60"}, {"sernumv", "Integer"}, {"date_p", "Datetime"}}},
        {"strelec", {{"number", "Integer"}, {"device", "Integer"}}},
        {"rs200rd", {{"numrd", "Integer"}, {"number", "Integer"}}},
        {"shablons", {{"name", "String 8"}, {"desc", "String 60"}, {"fulldesc", "String 255"}}},
        // One record per attached file of "files\".
        {"filess", {{"n_prj", "Integer"}, {"who", "String 255"}, {"desc", "String 255"}, {"file", "String 255"}}},
    };
    return bases;
}

struct DemoObject {
    int32_t number;
    const char* name;
    const char* address;
    const char* tel;
    int32_t status;     // 3 guarded, 4 not guarded
    int32_t mvdStatus;  // of its police-desk copy: 1 normal, 2 alarm passed on
};

const DemoObject kObjects[] = {
    {101, "Магазин \"Светлана\"", "ул. Садовая, 12", "22-31-05", 3, 2},
    {102, "Аптека №4", "пр. Мира, 40", "22-47-18", 4, 1},
    {103, "Школа №7", "ул. Лесная, 3", "23-10-77", 4, 1},
};
constexpr int32_t kHeatMeter = 5001;
constexpr int32_t kTracker = 7001;

bool WriteText(const std::string& path, const std::string& utf8) {
    return platform::WriteFileAtomic(path, W(utf8));
}

std::string SetupIni() {
    std::string s =
        "[Main]\r\n"
        "DefaultLang=russian.lng\r\n"
        "OwnNumber=" + std::to_string(kOwnNumber) + "\r\n"
        "DefaultPort=" + std::to_string(kClientPort) + "\r\n"
        "DefaultPortMch=22475\r\n"
        "DefaultPortMchIn=22575\r\n"
        "[DataBase]\r\n"
        "PathData=data\\\r\n"
        "PathSoob=soob\\\r\n"
        "PathMap=map\\\r\n"
        "PathLogs=logs\\\r\n";
    int n = 1;
    for (const Base& b : Bases()) s += "DataBase" + std::to_string(n++) + "=" + b.name + "\r\n";
    s += "[Log]\r\nobject=1\r\n[Drivers]\r\n";
    return s;
}

// type 2: a template base; extra: further sections (its fault entries).
bool WriteDescription(const std::string& dataDir, const Base& b, int type = 1, const std::string& extra = {}) {
    std::string d = "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=" + std::to_string(type) +
                    "\r\n[Fields]\r\n"
                    "1=n_abs Integer\r\n2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n"
                    "5=dost Byte\r\n6=user Byte\r\n";
    int n = 7;
    for (const Field& f : b.fields)
        d += std::to_string(n++) + "=" + f.name + " " + f.type + "\r\n";
    return platform::WriteFileAtomic(dataDir + b.name + ".gfb", d + extra);
}

// Event classes: number (the record's n_abs, in this order), name, the
// class byte of the archive queries (3 start, 4 end of guarding) and the
// method of the state rules (1 alarm, 2 zone fault, 3 arming, 4 disarming,
// 5 test, 6 zone restored).
struct DemoClass {
    const char* name;
    int32_t cls;
    int32_t typem;
};
const DemoClass kClasses[] = {
    {"Тревога", 1, 1},           {"Неисправность", 2, 2},      {"Тревога (полиция)", 1, 1},
    {"Пожар", 1, 1},             {"Взятие под охрану", 3, 3},  {"Снятие с охраны", 4, 4},
    {"Тест", 5, 5},              {"Восстановление зоны", 2, 6}, {"Показания счётчика", 0, 0},
};

// Template bases "sh" + six hexadecimal digits of their number, Type 2, with
// one code per class method.  Fields: 7 code, 8 zone, 9 class, 10 text.
struct DemoCode {
    const char* code;
    int32_t cls;
    const char* desc;
};
const Base kTemplateFields = {"", {{"code", "String 4"}, {"zoneuser", "Word"}, {"clas", "Word"},
                                   {"desc", "VarString"}}};
constexpr char kObjectTemplate[] = "sh000101";  // number 257
constexpr int32_t kObjectTemplateNumber = 0x000101;
const DemoCode kObjectCodes[] = {
    {"E120", 1, "Тревога в зоне"},        {"E130", 3, "Тревожная кнопка"},
    {"E110", 4, "Пожарная тревога"},      {"E380", 2, "Неисправность шлейфа"},
    {"R380", 8, "Шлейф восстановлен"},    {"R401", 5, "Взятие под охрану"},
    {"E401", 6, "Снятие с охраны"},       {"E602", 7, "Контрольный тест"},
};
// Zone bit 1: set by "e380", cleared by "r380".
constexpr char kObjectTemplateFaults[] = "[N1]\r\ngo=1\r\nnn=e380\r\nni=r380\r\nnamen=Zone 1\r\n";
constexpr char kHeatTemplate[] = "sh0003fc";  // number 1020, the heat meters'
const DemoCode kHeatCodes[] = {{"0006", 9, "Показания температуры"}, {"0001", 9, "Показания счётчика"}};

// Opens a base of the data folder and adds records to it.
class Filler {
public:
    Filler(const std::string& dataDir, const char* name) {
        t_.SetAutoSave(true);
        t_.SetDataPath(dataDir);
        t_.NameTable = name;
        t_.SetSorted(false);
        ok_ = t_.Open();
        if (!ok_) std::fprintf(stderr, "make_demo: base %s does not open\n", name);
    }
    bool ok() const { return ok_; }
    int32_t Add(const std::function<void(tables::TGFBaseS&)>& fill) {
        t_.Append();
        fill(t_);
        return t_.Post();
    }
    static void Str(tables::TGFBaseS& t, const char* f, const std::string& utf8) {
        if (auto* x = t.FieldByName(f)) x->SetString(W(utf8));
    }
    static void Int(tables::TGFBaseS& t, const char* f, int32_t v) {
        if (auto* x = t.FieldByName(f)) x->SetInteger(v);
    }

private:
    tables::TGFBaseS t_;
    bool ok_ = false;
};

std::string RandomPassword() {
    std::random_device rd;
    std::uniform_int_distribution<int> digit(0, 9);
    std::string p;
    for (int i = 0; i < 6; ++i) p += static_cast<char>('0' + digit(rd));
    return p;
}

bool FillBases(const std::string& work, const std::string& dataDir, const std::string& password) {
    TCryptLib cipher(ReadCipherSettings(work + "setup.ini"));
    Filler users(dataDir, "users");
    Filler ud(dataDir, "ud");
    Filler evclass(dataDir, "evclass");
    Filler object(dataDir, "object");
    Filler mvd(dataDir, "mvd");
    Filler objectTemplate(dataDir, kObjectTemplate);
    Filler heatTemplate(dataDir, kHeatTemplate);
    Filler smstype(dataDir, "smstype");
    Filler smstel(dataDir, "smstel");
    Filler smsobj(dataDir, "smsobj");
    Filler teplo(dataDir, "teplo");
    Filler gps(dataDir, "gps");
    for (const Filler* f : {&users, &ud, &evclass, &object, &mvd, &objectTemplate, &heatTemplate, &smstype,
                            &smstel, &smsobj, &teplo, &gps})
        if (!f->ok()) return false;

    users.Add([&](tables::TGFBaseS& t) {
        Filler::Str(t, "name", "Administrator");
        t.FieldByName("password")->SetString(cipher.EncryptString(password));
        Filler::Int(t, "level", 0);
        t.FieldByName("active")->SetBoolean(true);
    });
    // Level 0 may log in from every kind of workstation.
    ud.Add([](tables::TGFBaseS& t) {
        Filler::Int(t, "level", 0);
        t.FieldByName("prog")->SetArrayByte(std::string(8, '\xFF'));
        std::string progd(512, '\0');
        for (size_t k = 0; k < 64; ++k) progd[k * 8] = 1;
        t.FieldByName("progd")->SetArrayByte(progd);
    });
    for (const DemoClass& c : kClasses)
        evclass.Add([&](tables::TGFBaseS& t) {
            Filler::Str(t, "name", c.name);
            Filler::Int(t, "class", c.cls);
            Filler::Int(t, "typem", c.typem);
        });
    for (const DemoCode& c : kObjectCodes)
        objectTemplate.Add([&](tables::TGFBaseS& t) {
            Filler::Str(t, "code", c.code);
            Filler::Int(t, "clas", c.cls);
            Filler::Str(t, "desc", c.desc);
        });
    for (const DemoCode& c : kHeatCodes)
        heatTemplate.Add([&](tables::TGFBaseS& t) {
            Filler::Str(t, "code", c.code);
            Filler::Int(t, "clas", c.cls);
            Filler::Str(t, "desc", c.desc);
        });
    int32_t guardedNAbs = 0;
    for (const DemoObject& o : kObjects) {
        const int32_t nabs = object.Add([&](tables::TGFBaseS& t) {
            Filler::Int(t, "number", o.number);
            Filler::Str(t, "name", o.name);
            Filler::Str(t, "address", o.address);
            Filler::Str(t, "tel", o.tel);
            Filler::Str(t, "city", kDemoCity);
            Filler::Int(t, "status", o.status);
            Filler::Int(t, "typeo", 1);
            Filler::Int(t, "nsh", kObjectTemplateNumber);
            // byte 3 of "stat": 0x20 = the object has a police-desk copy.
            t.FieldByName("stat")->SetArrayByte(std::string("\0\0\0\x20\0\0\0\0", 8));
            t.FieldByName("sost")->SetArrayByte(std::string(4, '\0'));
        });
        if (o.status == 3 && guardedNAbs == 0) guardedNAbs = nabs;
        mvd.Add([&](tables::TGFBaseS& t) {
            t.FieldByName("abs_abs")->SetInt64((int64_t{kOwnNumber} << 32) + nabs);
            Filler::Int(t, "status", o.mvdStatus);
            Filler::Str(t, "name", o.name);
            Filler::Str(t, "address", o.address);
            Filler::Str(t, "tel", o.tel);
            Filler::Str(t, "city", kDemoCity);
            Filler::Str(t, "nameoa", kDemoAgency);
            Filler::Int(t, "sernumv", kOwnNumber);
        });
    }
    // SMS texts of the guarded object's alarms (class 1) to the duty phone.
    smstype.Add([](tables::TGFBaseS& t) {
        Filler::Str(t, "name", "Тревоги");
        t.FieldByName("classes")->SetArrayByte(std::string(1, '\x02'));
    });
    const int32_t people = smstel.Add([](tables::TGFBaseS& t) {
        Filler::Str(t, "name", "Дежурный");
        Filler::Str(t, "tel", "+70000000001");
        Filler::Str(t, "operator", "demo");
    });
    smsobj.Add([&](tables::TGFBaseS& t) {
        Filler::Int(t, "n_obj", guardedNAbs);
        Filler::Int(t, "people", people);
        Filler::Int(t, "typesms", 1);
        Filler::Int(t, "typed", 1);
        Filler::Int(t, "shn", 1);
    });
    teplo.Add([](tables::TGFBaseS& t) {
        Filler::Int(t, "number", kHeatMeter);
        Filler::Str(t, "name", "Котельная №1");
    });
    gps.Add([](tables::TGFBaseS& t) {
        Filler::Int(t, "number", kTracker);
        Filler::Str(t, "name", "Патруль 1");
    });
    return true;
}

// The card container as the server makes it on its first start, with the
// demo's card and the demo server's own entry among the server cards:
// "number", "ip", "ip2", "descorg", "city" after the group's own "dn_abs".
bool WriteCard(const std::string& work) {
    server::CardContainer card(work + "remote/", [](std::string_view text) {
        std::fprintf(stderr, "make_demo: %.*s\n", static_cast<int>(text.size()), text.data());
    });
    card.LoadAtStart();
    std::lock_guard<std::mutex> g(card.CardContainerLock);
    TGFDataS& d = card.Data;
    const int32_t main = d.GroupIndex(server::card::kGroupMain);
    if (main < 0) return false;
    d.SetString(main, d.ParamIndex(main, server::card::kDescOrg), 0, W(kDemoAgency));
    d.SetString(main, d.ParamIndex(main, server::card::kCity), 0, W(kDemoCity));
    d.SetString(main, d.ParamIndex(main, "ip"), 0, kDemoAddress);
    const int32_t clients = d.AddGroup(server::card::kGroupClients);
    const uint8_t text = FieldTypeCode(FieldType::VarString);
    const int32_t number = d.AddParam(clients, "number", FieldTypeCode(FieldType::Integer), 4);
    const int32_t ip = d.AddParam(clients, "ip", text, 0);
    const int32_t ip2 = d.AddParam(clients, "ip2", text, 0);
    const int32_t descorg = d.AddParam(clients, server::card::kDescOrg, text, 0);
    const int32_t city = d.AddParam(clients, server::card::kCity, text, 0);
    d.SetInteger(clients, number, -1, kOwnNumber);
    const int32_t rec = d.RecordCount(clients) - 1;
    d.SetString(clients, ip, rec, kDemoAddress);
    d.SetString(clients, ip2, rec, "");
    d.SetString(clients, descorg, rec, W(kDemoAgency));
    d.SetString(clients, city, rec, W(kDemoCity));
    return card.SaveLocked();
}

// The desk's folder: its server, the server's cipher values when set (the
// desk hashes the password with them), and the alarm sound.
bool WriteDeskFolder(const std::string& work) {
    const std::string desk = work + "desk/";
    if (!platform::ForceDirectories(desk)) return false;
    std::string setup = "[ServerHost]\r\nAddress=" + std::string(kDemoAddress) +
                        "\r\nPort=" + std::to_string(kClientPort) + "\r\n";
    platform::IniFile server(work + "setup.ini");
    const std::vector<std::string> cipher = server.ReadSectionValues(CipherSettings::kSection);
    if (!cipher.empty()) {
        setup += "[" + std::string(CipherSettings::kSection) + "]\r\n";
        for (const std::string& line : cipher) setup += line + "\r\n";
    }
    return platform::WriteFileAtomic(desk + "setup.ini", setup) &&
           platform::WriteFileAtomic(desk + "att.wav", platform::AlarmWav(22050, 900));
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::string password;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--password" && i + 1 < argc) password = argv[++i];
        else if (dir.empty()) dir = a;
        else {
            std::fprintf(stderr, "usage: make_demo DIR [--password TEXT]\n");
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: make_demo DIR [--password TEXT]\n");
        return 2;
    }
    if (dir.back() != '/') dir += '/';
    if (platform::FileExists(dir + "setup.ini")) {
        std::printf("%ssetup.ini exists; the folder is left as it is\n", dir.c_str());
        return 0;
    }
    const bool chosen = !password.empty();
    if (!chosen) password = RandomPassword();
    if (password.size() > 64) {
        std::fprintf(stderr, "make_demo: the password is too long\n");
        return 2;
    }

    const std::string dataDir = dir + "data/";
    for (const char* sub : {"data/files/dop", "soob", "map", "logs", "remote", "sound", "ini", "exe"}) {
        if (!platform::ForceDirectories(dir + sub)) {
            std::fprintf(stderr, "make_demo: cannot create %s%s\n", dir.c_str(), sub);
            return 1;
        }
    }
    for (const Base& b : Bases()) {
        if (!WriteDescription(dataDir, b)) {
            std::fprintf(stderr, "make_demo: cannot write the base %s\n", b.name);
            return 1;
        }
    }
    Base objectTemplate = kTemplateFields;
    objectTemplate.name = kObjectTemplate;
    Base heatTemplate = kTemplateFields;
    heatTemplate.name = kHeatTemplate;
    if (!WriteDescription(dataDir, objectTemplate, 2, kObjectTemplateFaults) ||
        !WriteDescription(dataDir, heatTemplate, 2)) {
        std::fprintf(stderr, "make_demo: cannot write the template bases\n");
        return 1;
    }
    if (!WriteText(dir + "ini/mvd.ini", "[LoadDataBase]\r\n1=mvd\r\n2=evclass\r\n")) return 1;
    // setup.ini last but one: its presence marks a finished folder, so it is
    // written before the records only because the cipher reads it.
    if (!platform::WriteFileAtomic(dir + "setup.ini", SetupIni())) return 1;
    try {
        if (!FillBases(dir, dataDir, password)) {
            platform::DeleteFileAt(dir + "setup.ini");
            return 1;
        }
        if (!WriteCard(dir)) {
            std::fprintf(stderr, "make_demo: cannot write the card container\n");
            platform::DeleteFileAt(dir + "setup.ini");
            return 1;
        }
        if (!WriteDeskFolder(dir)) {
            std::fprintf(stderr, "make_demo: cannot write the desk's folder %sdesk\n", dir.c_str());
            platform::DeleteFileAt(dir + "setup.ini");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_demo: %s\n", e.what());
        platform::DeleteFileAt(dir + "setup.ini");
        return 1;
    }
    std::printf("Demo working folder %s created: %zu bases, %zu guarded objects.\n", dir.c_str(),
                Bases().size(), sizeof kObjects / sizeof kObjects[0]);
    if (chosen) std::printf("User Administrator, with the password given.\n");
    else std::printf("User Administrator, password %s (shown only now).\n", password.c_str());
    std::printf("The police desk's folder is %sdesk: build/normal/desk/patroldesk --workdir %sdesk\n",
                dir.c_str(), dir.c_str());
    return 0;
}
