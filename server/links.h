// The server's links as the main window keeps them: the link records of
// TForm2.Links (server/threads/link_client.h) built from group "remote" of
// the card container, one link thread per outgoing link, and what the links
// page does with them (add, delete, full resend, the grid's rows and cells).
//
// Threads: every member runs on the main thread, except that the link
// threads, the database thread and the ports read and write the records
// under LinkListLock (see LinkList).  CardContainerLock is taken before
// LinkListLock, never inside it, and neither is held while a thread is
// created or stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/card_container.h"
#include "server/threads/core_services.h"
#include "server/threads/link_client.h"

namespace server {

class SoobThread;

namespace remote_params {
constexpr char kIn[] = "in";          // boolean: incoming link
constexpr char kType[] = "type";      // byte: 1 fire service, 2 police
constexpr char kIp[] = "ip";          // varstring: the peer's address
constexpr char kPort[] = "port";      // integer: the peer's link port
constexpr char kPred[] = "pred";      // varstring: the enterprise name
constexpr char kSernum[] = "sernum";  // integer: the peer's key number
constexpr char kNumber[] = "number";  // "servers": the peer's key
constexpr char kNumI[] = "num_i";     // "servers": the card revision it acknowledged
}  // namespace remote_params

// One "remote" record of the card container.
struct RemoteRecord {
    bool In = false;
    uint8_t Type = 0;
    std::string Ip;
    int32_t Port = 0;
    std::string Pred;
    int32_t Sernum = 0;
};

// What the link dialog hands over when the operator saves.
struct LinkDialogValues {
    std::string Name;     // "Наименование предприятия"
    std::string Ip;       // "IP адрес"
    std::string Port;     // "Порт" as typed
    std::string Key;      // "Номер ключа" as typed
    int TypeIndex = 0;    // 0 "МЧС", 1 "УВД"
    bool Incoming = false;  // "Входящее" selected
};

class ServerLinks {
public:
    using LogFn = std::function<void(std::string_view)>;
    static constexpr int32_t kDefaultLinkPort = 22473;

    ServerLinks(CoreServices& core, CardContainer& card, LogFn log = {});
    ~ServerLinks();
    ServerLinks(const ServerLinks&) = delete;
    ServerLinks& operator=(const ServerLinks&) = delete;

    // The archive thread whose counter stores hold the acknowledged message
    // numbers (null: every number reads as absent and nothing is stored).
    void SetArchive(SoobThread* soob) { soob_ = soob; }
    // The server's own number; a link with this key is refused.
    void SetOwnNumber(int32_t own) { ownNumber_ = own; }
    int32_t OwnNumber() const { return ownNumber_; }

    LinkList& List() { return list_; }

    // Start-up, after the card container is loaded: adds group "remote"
    // when missing (and saves), then every "remote" record as a link, then
    // the grid's rows.
    void LoadLinks();
    // Appends and initialises one link record and, for an outgoing link,
    // starts its thread.  Returns the link's index; -1 when refused (its
    // key is the server's own number), which is logged.
    int32_t AddLink(const RemoteRecord& record);
    // "Добавить" after the dialog was saved: stores the values as a new
    // "remote" record, saves the container, adds the link and rebuilds the
    // rows.  -1 when refused (nothing stored).
    int32_t AddNewLink(const LinkDialogValues& values);
    // LinkRows := the links not deleted.
    void RebuildLinksGrid();
    // The grid's row count: the rows plus the header, at least 2.
    int32_t GridRowCount();
    // Number of data rows with a link.
    int32_t LinkRowCount();
    // The link index of a data row (1-based), -1 when the row shows none.
    int32_t LinkAtRow(int32_t row);

    // "Удалить" confirmed on a data row: the link is marked deleted, its
    // thread told to stop, the rows rebuilt and the first "remote" record
    // with its key removed from the container (saved).  False when the row
    // shows no link.
    bool DeleteLinkAtRow(int32_t row);
    // "Обновить информацию": sets ResendAll of the row's link.
    bool ResendAllAtRow(int32_t row);
    // Whether "Обновить информацию" is enabled: the row shows an outgoing link.
    bool ResendEnabledAtRow(int32_t row);

    // The texts of one data cell of the links grid and its colour (column 5).
    struct CellText {
        std::string text;
        uint32_t color = 0xFF000000;  // the grid's default
    };
    CellText LinkCell(int32_t column, int32_t row, double now);

    // Shutdown: every link thread (deleted links' included) is told to stop;
    // then joined and released.
    void RequestStopThreads();
    void FreeThreads();

    // The stored acknowledged numbers of the archive thread's stores.
    int64_t StoredNumber(uint8_t kind, int32_t key);

private:
    void Log(std::string_view text) {
        if (log_) log_(text);
    }
    bool StoreNumber(uint8_t kind, int32_t key, int64_t value);
    bool HasStoredNumber(uint8_t kind, int32_t key);
    // Group "servers": the peer's acknowledged card revision, a new record
    // (saved) when the peer has none.
    int32_t PeerPushCount(int32_t key);

    CoreServices& core_;
    CardContainer& card_;
    LogFn log_;
    SoobThread* soob_ = nullptr;
    int32_t ownNumber_ = -1;
    LinkList list_;
};

// Reads a "remote" record of the container (caller holds its lock).
RemoteRecord ReadRemoteRecord(TGFDataS& data, int32_t group, int32_t rec);
// Adds group "remote" with its six parameters; returns its index.
int32_t AddRemoteGroup(TGFDataS& data);

}  // namespace server
