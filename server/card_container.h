// CardContainer: the main window's typed record container in the folder
// "remote\" of the working directory, file "card.gfd".  Its groups:
//   "main"     the enterprise card, one record (record 0), and its revision
//              counter "count" (CardRevision, 1 on a new card);
//   "remote"   one record per server link: "in", "type", "ip", "port",
//              "pred", "sernum";
//   "servers"  per peer of an outgoing link: "number" (its key) and
//              "num_i" (the last card revision it acknowledged);
//   "clients"  the server cards received over links.
//
// The file is replaced by writing a temporary file and renaming it over the
// old one.  A file that cannot be read as a container is kept aside under a
// name of its own ("card.gfd.<date>_<time>.bad"), logged, and the server
// starts with a new, empty card.
//
// Lock: CardContainerLock guards Data; take it around every access.  When
// the link list's lock is needed as well, take this one first.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tables/record_container.h"

namespace server {

namespace card {
constexpr char kFileName[] = "card.gfd";
constexpr char kGroupMain[] = "main";
constexpr char kGroupRemote[] = "remote";
constexpr char kGroupServers[] = "servers";
constexpr char kGroupClients[] = "clients";
constexpr char kCount[] = "count";
constexpr char kDescOrg[] = "descorg";
constexpr char kCity[] = "city";
}  // namespace card

class CardContainer {
public:
    using LogFn = std::function<void(std::string_view)>;

    // folder: the working directory + "remote\" (with its separator).
    explicit CardContainer(std::string folder = {}, LogFn log = {});
    CardContainer(const CardContainer&) = delete;
    CardContainer& operator=(const CardContainer&) = delete;

    void SetFolder(std::string folder);
    void SetLog(LogFn log) { log_ = std::move(log); }
    std::string FilePath() const;

    // Start-up: creates the file with an empty card when it is missing (or
    // after a damaged one was put aside), loads it, adds group "main" and
    // its "count" (= 1) when they are missing and saves after each addition.
    // Takes the lock.
    void LoadAtStart();

    // Saves Data to the file (caller holds the lock).  False, logged, when
    // the file cannot be written (the reason in *error when given); the
    // container in memory is unchanged.
    bool SaveLocked(std::string* error = nullptr);
    // Loads Data from the file (caller holds the lock); false, container
    // unchanged, when the file is missing or damaged.
    bool ReloadLocked();

    // Record 0 of group "main": a card value ("descorg", "city", ...) and
    // CardRevision; empty / 0 when missing.  Take the lock themselves.
    std::string CardValue(std::string_view param);
    int32_t CardRevision();

    std::mutex CardContainerLock;
    TGFDataS Data;

private:
    void Log(std::string_view text) {
        if (log_) log_(text);
    }
    // The new file of a first start: group "main" with the card's params
    // and one empty record.
    void CreateNewFile();
    void PutDamagedAside();

    LogFn log_;
};

}  // namespace server
