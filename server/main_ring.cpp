// TForm2: the 20 ms dispatcher of the main ring and its operations on the
// bases list and the listeners.
#include <exception>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "server/main_window.h"
#include "server/main_window_view.h"

namespace server {

namespace {

// A failure of an operation inside its guard: the tag is logged.
struct OperationFailure : std::exception {
    explicit OperationFailure(std::string t) : tag(std::move(t)) {}
    std::string tag;
};

// Reads the fields an operation needs; throws with the tag when the packet
// is too short or a field is malformed.
void Require(const platform::ByteReader& in, const char* tag) {
    if (!in.ok()) throw OperationFailure(tag);
}

}  // namespace

void TForm2::SetRingOperation(uint8_t op, std::string failureTag, RingOperation handler, RingTakeOver takeOver) {
    if (op >= kMainRingOperations) return;
    ringOps_[op] = RingEntryHandler{std::move(failureTag), std::move(handler), std::move(takeOver)};
}

bool TForm2::HasRingOperation(uint8_t op) const {
    return op < kMainRingOperations && static_cast<bool>(ringOps_[op].handler);
}

void TForm2::InstallRingOperations() {
    SetRingOperation(0, "$007C", [this](std::string_view p) { OperationAllLoaded(p); });
    SetRingOperation(1, "$0080", [this](std::string_view p) { OperationBaseOpened(p); });
    SetRingOperation(7, "$0086", [this](std::string_view p) { OperationBaseClosed(p); });
}

void TForm2::Timer1Timer() {
    std::string packet;
    for (;;) {
        if (!TakeMainRing(packet)) return;
        if (packet.size() < 2) return;
        const uint8_t op = static_cast<uint8_t>(packet[0]);
        if (op >= kMainRingOperations) continue;
        const RingEntryHandler& entry = ringOps_[op];
        if (!entry.handler) continue;
        auto run = [&entry, &packet] {
            if (entry.takeOver)
                entry.takeOver(packet);
            else
                entry.handler(packet);
        };
        if (entry.tag.empty()) {
            try {
                run();
            } catch (...) {
                return;  // the rest waits for the next tick
            }
            continue;
        }
        try {
            run();
        } catch (const OperationFailure& f) {
            WriteLog("Error " + f.tag);
        } catch (...) {
            WriteLog("Error " + entry.tag);
        }
    }
}

// Operation 0: every base is loaded; the counts, then the three ports.
void TForm2::OperationAllLoaded(std::string_view packet) {
    platform::ByteReader in(packet);
    in.skip(2);
    const int32_t declared = in.i32();
    const int32_t opened = in.i32();
    Require(in, "$007C");
    declaredBases_ = declared;
    openedBases_ = opened;
    view_->Label4.SetCaption(std::to_string(declared));
    view_->Label5.SetCaption(std::to_string(opened));
    ActivateListeners();
}

void TForm2::RebuildBaseRows() {
    baseRows_.clear();
    for (size_t i = 0; i < baseList_.size(); ++i)
        if (!baseList_[i].Name.empty()) baseRows_.push_back(static_cast<int32_t>(i));
    view_->RefreshBasesGrid();
}

// Operation 1: a base was opened.
void TForm2::OperationBaseOpened(std::string_view packet) {
    BaseEntry e;
    {
        platform::ByteReader in(packet);
        in.skip(2);
        e.Name = in.shortString(8);
        e.Records = in.i32();
        e.Size = in.i32();
        e.LoadTime = in.i32();
        Require(in, "$007D");
    }
    size_t free = baseList_.size();
    for (size_t i = 0; i < baseList_.size(); ++i) {
        if (baseList_[i].Name.empty()) {
            free = i;
            break;
        }
    }
    if (free < baseList_.size()) {
        try {
            baseList_[free] = e;
        } catch (...) {
            throw OperationFailure("$007F");
        }
    } else {
        try {
            baseList_.push_back(e);
        } catch (...) {
            throw OperationFailure("$007E");
        }
    }
    RebuildBaseRows();
    baseListChanges_ += 1;
    view_->Label5.SetCaption(std::to_string(baseListChanges_));
    AddLogLine(platform::W("Загружена база данных - ") + e.Name);
}

// Operation 7: a base was closed.
void TForm2::OperationBaseClosed(std::string_view packet) {
    platform::ByteReader in(packet);
    in.skip(2);
    const std::string name = in.shortString(8);
    Require(in, "$0086");
    for (BaseEntry& e : baseList_) {
        if (e.Name == name) {
            e.Name.clear();
            break;
        }
    }
    RebuildBaseRows();
    baseListChanges_ += 1;
    view_->Label21.SetCaption(std::to_string(baseListChanges_));
    AddLogLine(platform::W("Выгружена база данных - ") + name);
}

}  // namespace server
