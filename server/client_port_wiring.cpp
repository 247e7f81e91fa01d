/*
 * Joins the network ports, the archive query runner and the watchdog to the main window, and acts
 * as the host they call back into. Settings are first turned into plain structs; the constructor
 * then builds the members, installs the command groups on the client port and attaches handlers to
 * the window's listeners, timer and ring. At run time a connection event enters through such a
 * handler, and requests leave for the database or archive thread through the host methods. Those
 * two threads are looked up on each call, so an absent one shows up as a refusal.
 */
#include "server/client_port_wiring.h"

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ticks.h"
#include "server/archive_queries.h"
#include "server/client_relays.h"
#include "server/database/database.h"
#include "server/file_commands.h"
#include "server/forwarded_commands.h"
#include "server/main_window.h"
#include "server/main_window_view.h"
#include "server/service_commands.h"
#include "server/table_commands.h"
#include "server/text_commands.h"
#include "server/threads/soob_thread.h"

namespace server {

namespace {

std::string LanguageFileOf(TForm2& window) {
    // The full path is joined first and resolved as a whole, whereas the folder settings below are
    // resolved before their separator is added.
    return window.Resolve(platform::WithSeparator(window.Settings.PathData) + "files\\" + window.Settings.DefaultLang);
}

FileCommandSettings FileSettingsOf(TForm2& window, platform::IniFile& ini) {
    FileCommandSettings s;
    s.dataFolder = platform::WithSeparator(window.Resolve(window.Settings.PathData));
    s.mapFolder = platform::WithSeparator(window.Resolve(window.Settings.PathMap));
    s.workDir = window.WorkDir();
    s.languageFile = LanguageFileOf(window);
    s.maxFileSize = FileCommandSettings::MaxFileSizeOf(ini);
    return s;
}

ServiceCommandSettings ServiceSettingsOf(TForm2& window, platform::IniFile& ini) {
    ServiceCommandSettings s;
    s.workDir = window.WorkDir();
    s.maxFileSize = FileCommandSettings::MaxFileSizeOf(ini);
    s.mapFolder = platform::WithSeparator(window.Resolve(window.Settings.PathMap));
    // Zero, negative or absent values leave the struct's own default in place: 0 changes nothing,
    // 500000 becomes the bound.
    const int32_t bound = ini.ReadInteger("ClientPort", service_keys::kMapSyncMaxBytes, 0);
    if (bound > 0) s.mapSyncMaxBytes = bound;
    return s;
}

// The callbacks hold the window by reference, so it must outlive the link port. They ask for the
// database and archive at call time because this runs before the database thread does; a pointer
// taken here could stay null for good. Without the thread the packet is dropped and the caller
// gets false.
LinkPortServices LinkServicesOf(TForm2& window) {
    LinkPortServices s;
    s.log = [&window](std::string_view text) { window.WriteLog(text); };
    s.postEvent = [&window](std::string_view packet) {
        DataBase* db = window.Database();
        return db && db->PostEvent(0, packet);
    };
    s.putArchive = [&window](int32_t kind, std::string_view packet) {
        SoobThread* soob = window.Archive();
        return soob && soob->PutRecord(kind, packet);
    };
    s.addMessageTime = [&window](int64_t ms) {
        window.MessageTimeSum.fetch_add(ms);
        window.MessageCount.fetch_add(1);
    };
    return s;
}

}  // namespace

// Static because it runs inside the constructor's initializer list, before port_ exists.
ClientPortSettings ClientPortWiring::SettingsOf(TForm2& window, platform::IniFile& ini) {
    ClientPortSettings s;
    s.trusted = TrustedAddresses::FromSettings(ini);
    s.adminLevels = AdminLevels::Parse(ini.ReadString(kAdminLevelsSection, kAdminLevelsKey, kAdminLevelsDefault));
    s.languageFile = LanguageFileOf(window);
    s.workDir = window.WorkDir();
    return s;
}

// Members are built in the order the class declares them: window_ comes first, since the host
// methods handed to port_ through *this go through it. oneShotPort_ stays null until the body
// fills it. The link port's byte keeps the low eight bits of the setting, so 300 becomes 44 and -1
// becomes 255.
ClientPortWiring::ClientPortWiring(TForm2& window, platform::IniFile& ini)
    : window_(window),
      port_(window.Clients(), *this, window.Language, SettingsOf(window, ini)),
      linkPort_(window.Links().List(), window.Card(), window.Clients(), LinkServicesOf(window),
                static_cast<uint8_t>(ini.ReadInteger("Main", "ChPo", 0) & 0xFF)),
      watchdog_(
          window.Clients(), [&window](std::string_view text) { window.WriteLog(text); },
          [this](std::string_view packet) { return DbPostEvent(packet); }),
      queries_(
          ArchiveQueryLimits::FromSettings(ini),
          [&window](std::string&& packet) { return window.PutMainRingMoved(3, std::move(packet)); },
          [&window](std::string_view text) { window.WriteLog(text); }) {
    InstallTableCommands(port_);
    // The event classes are passed as a function and so are read when a query needs them, while
    // the folder and the two texts are fixed here.
    InstallArchiveQueries(port_, queries_,
                          {platform::WithSeparator(window.Resolve(window.Settings.PathSoob)),
                           [&window]() -> const EventClassTable& { return window.EventClasses(); },
                           window.Texts().Text(34), window.Texts().Text(147)});
    window_.ClientPort().OnExecute = [this](const std::shared_ptr<platform::TcpConnection>& c) {
        port_.Execute(c);
    };
    InstallForwardedCommands(port_);
    auto texts = std::make_shared<TextCommandSite>();
    texts->relay = [&window]() { return window.Relay(); };
    // Must be set before the next line, which builds the targets from this same pointer.
    texts->links = &window.Links().List();
    texts->targets = LinkAddresses::FromSettings(texts->links, ini);
    InstallTextCommands(port_, std::move(texts));
    OneShotSettings oneShot;
    // Taken from the file command settings so that both ports work on the same map folder.
    oneShot.mapFolder = FileSettingsOf(window, ini).mapFolder;
    oneShot.ownNumber = window.Settings.OwnNumber;
    oneShot.maxFileSize = FileCommandSettings::MaxFileSizeOf(ini);
    OneShotServices oneShotServices;
    oneShotServices.log = [&window](std::string_view text) { window.WriteLog(text); };
    oneShotServices.postEvent = [this](std::string_view packet) { return DbPostEvent(packet); };
    oneShotServices.askDatabase = [this](std::string_view packet, int polls, std::string& answer) {
        return port_.AskDatabase(packet, polls, answer);
    };
    oneShotServices.serializedCard = [this] { return SerializedCard(); };
    oneShotServices.addMessageTime = [this](int64_t ms) { AddMessageTime(ms); };
    // Has to exist before OnExecute is attached below, because that handler dereferences the
    // pointer without a check.
    oneShotPort_ = std::make_unique<OneShotPort>(LinkAddresses::FromSettings(&window.Links().List(), ini),
                                                 std::move(oneShot), std::move(oneShotServices));
    window_.OneShotPort().OnConnect = nullptr;
    window_.OneShotPort().OnExecute = [this](const auto& c) { oneShotPort_->Execute(c); };
    platform::TcpServer& links = window_.LinkPort();
    links.OnConnect = [this](const auto& c) { linkPort_.Connect(c); };
    links.OnExecute = [this](const auto& c) { linkPort_.Execute(c); };
    links.OnDisconnect = [this](const auto& c) { linkPort_.Disconnect(c); };
    window_.Timer2.SetOnTimer([this] { Timer2Timer(); });
    InstallFileCommands(port_, window.Language, FileSettingsOf(window, ini));
    InstallServiceCommands(port_, ServiceSettingsOf(window, ini));
    InstallClientRelays(port_, window.Links().List());
    // Tags and handlers are moved out of the list, which is used just this once. The handlers work
    // on this object through MainRingSite, so it must live as long as they can be called.
    for (MainRingOperation& op : MainRingOperations(*this))
        window_.SetRingOperation(op.op, std::move(op.tag), std::move(op.handler), std::move(op.takeOver));
}

ClientPortWiring::~ClientPortWiring() {
    // The queries stop first, while the window and the callbacks they use are still there.
    // Clearing the timer then keeps a later tick from reaching a destroyed object.
    queries_.Stop();
    window_.Timer2.SetOnTimer(nullptr);
}

// The pass runs before the label is set, and it may post events through DbPostEvent on the way.
void ClientPortWiring::Timer2Timer() {
    const int32_t count = watchdog_.Timer2Timer(platform::GetCpuTicks());
    window_.View().Label6.SetCaption(std::to_string(count));
}

// ---- ClientPortHost --------------------------------------------------------------

void ClientPortWiring::WriteLog(std::string_view text) { window_.WriteLog(text); }

// The result is the slot to hand to DbTakeReply or DbCancelRequest; -1 means there is no database
// to ask.
int64_t ClientPortWiring::DbPostRequest(std::string_view packet) {
    DataBase* db = window_.Database();
    return db ? db->PostRequest(packet) : -1;
}

// False also covers an absent database, in which case answer is left untouched. The database takes
// the answer before the slot, the archive thread the other way round.
bool ClientPortWiring::DbTakeReply(int64_t slot, std::string& answer) {
    DataBase* db = window_.Database();
    return db && db->TakeReply(answer, slot);
}

void ClientPortWiring::DbCancelRequest(int64_t slot) {
    if (DataBase* db = window_.Database()) db->CancelRequest(slot);
}

bool ClientPortWiring::DbPostEvent(std::string_view packet) {
    DataBase* db = window_.Database();
    return db && db->PostEvent(0, packet);
}

int64_t ClientPortWiring::SoobPostRequest(std::string_view packet) {
    SoobThread* soob = window_.Archive();
    return soob ? soob->PostRequest(packet) : -1;
}

bool ClientPortWiring::SoobTakeReply(int64_t slot, std::string& answer) {
    SoobThread* soob = window_.Archive();
    return soob && soob->TakeReply(slot, answer);
}

void ClientPortWiring::SoobCancelRequest(int64_t slot) {
    if (SoobThread* soob = window_.Archive()) soob->CancelRequest(slot);
}

bool ClientPortWiring::SoobPutRecord(int32_t kind, std::string_view packet) {
    SoobThread* soob = window_.Archive();
    return soob && soob->PutRecord(kind, packet);
}

// The lock is held until the bytes are built, so the card cannot change halfway under a holder of
// the same lock. The caller gets its own string and can send it without the lock.
std::string ClientPortWiring::SerializedCard() {
    CardContainer& card = window_.Card();
    std::lock_guard<std::mutex> g(card.CardContainerLock);
    return card.Data.SaveToBytes();
}

// Sum and count together give the mean: messages of 30 and 50 ms leave 80 and 2, so 40. They are
// two separate atomic steps, and a reader in between sees the new sum with the old count.
void ClientPortWiring::AddMessageTime(int64_t ms) {
    window_.MessageTimeSum.fetch_add(ms);
    window_.MessageCount.fetch_add(1);
}

// ---- MainRingSite ------------------------------------------------------------------

ClientRegistry& ClientPortWiring::Clients() { return window_.Clients(); }

LinkList& ClientPortWiring::Links() { return window_.Links().List(); }

CardContainer& ClientPortWiring::Card() { return window_.Card(); }

void ClientPortWiring::AddLogLine(std::string_view text) { window_.AddLogLine(text); }

// Stops at the first entry of that name; later duplicates keep their old count. False means the
// name is not in the list.
bool ClientPortWiring::SetBaseClients(std::string_view name, int32_t clients) {
    for (BaseEntry& e : window_.baseList_) {
        if (e.Name == name) {
            e.Clients = clients;
            return true;
        }
    }
    return false;
}

// With names A, B, A, a call for A changes the first entry and returns 1, or both and returns 2
// when every is set. An unknown name returns 0.
int32_t ClientPortWiring::SetBaseSize(std::string_view name, int32_t records, int32_t size, bool every) {
    int32_t changed = 0;
    for (BaseEntry& e : window_.baseList_) {
        if (e.Name != name) continue;
        e.Records = records;
        e.Size = size;
        ++changed;
        if (!every) break;
    }
    return changed;
}

// Changes are counted even when not shown, so three silent ones followed by a shown one move the
// label on by four.
void ClientPortWiring::NoteBaseListChange(bool showInClock) {
    window_.baseListChanges_ += 1;
    if (showInClock) window_.View().Label21.SetCaption(std::to_string(window_.baseListChanges_));
}

void ClientPortWiring::RefreshBasesGrid() { window_.View().RefreshBasesGrid(); }

}  // namespace server
