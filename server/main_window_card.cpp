// The enterprise card on page "6": Edit4 to Edit16 show record 0 of group
// "main" of the card container.  While editing, the boxes only hold what is
// typed; "Сохранить" writes the twelve writable values at once, raises the
// card's revision, saves the container and then hands name and city to the
// database thread; "Отменить" shows the stored card again.  A save that
// fails shows the error, leaves the card in memory and on disk as it was and
// stays editing.  Every access to the container holds CardContainerLock.
#include <exception>

#include "server/main_window.h"
#include "server/main_window_view.h"
#include "tables/field_types.h"

namespace server {

namespace ui = platform::ui;

namespace {

// The param of each box, Edit4 first.
constexpr const char* kCardParams[] = {"region", "descorg", "city",  "address", "tel",   "r_fio", "r_tel",
                                       "o_fio",  "o_tel",   "addr_d", "tel_d",  "ip",    "ip2"};
constexpr int kWritableBoxes = 12;  // Edit4 to Edit15; Edit16 ("ip2") is never typed into

}  // namespace

void MainWindowView::ShowCardLocked() {
    TGFDataS& d = window_.Card().Data;
    const int32_t g = d.GroupIndex(card::kGroupMain);
    for (size_t i = 0; i < CardEdits.size(); ++i) {
        const int32_t p = g < 0 ? -1 : d.ParamIndex(g, kCardParams[i]);
        CardEdits[i].SetText(p < 0 || d.RecordCount(g) == 0 ? std::string() : d.GetString(g, p, 0));
    }
}

void MainWindowView::ShowCard() {
    std::lock_guard<std::mutex> lock(window_.Card().CardContainerLock);
    ShowCardLocked();
}

void MainWindowView::SetCardWritable(bool writable) {
    for (int i = 0; i < kWritableBoxes; ++i) CardEdits[static_cast<size_t>(i)].SetReadOnly(!writable);
    CardEdits[kWritableBoxes].SetReadOnly(true);
}

void MainWindowView::AdvGlowButton6Click() {
    const DefaultTexts& t = window_.Texts();
    if (!cardEditing_) {
        cardEditing_ = true;
        AdvGlowButton6.SetCaption(t[104]);
        AdvGlowButton7.Show();
        SetCardWritable(true);
        return;
    }

    CardContainer& card = window_.Card();
    std::string name, city, error;
    bool saved = false;
    {
        std::lock_guard<std::mutex> lock(card.CardContainerLock);
        TGFDataS& d = card.Data;
        const TGFDataS before = d;
        try {
            int32_t g = d.GroupIndex(card::kGroupMain);
            if (g < 0) g = d.AddGroup(card::kGroupMain);
            constexpr uint8_t kVarString = FieldTypeCode(FieldType::VarString);
            constexpr uint8_t kInteger = FieldTypeCode(FieldType::Integer);
            for (int i = 0; i < kWritableBoxes; ++i) {
                int32_t p = d.ParamIndex(g, kCardParams[i]);
                if (p < 0) p = d.AddParam(g, kCardParams[i], kVarString, 0);
                d.SetString(g, p, d.RecordCount(g) == 0 ? -1 : 0, CardEdits[static_cast<size_t>(i)].Text());
            }
            int32_t count = d.ParamIndex(g, card::kCount);
            if (count < 0) {
                count = d.AddParam(g, card::kCount, kInteger, 4);
                d.SetInteger(g, count, 0, 1);
            }
            d.SetInteger(g, count, 0, d.GetInteger(g, count, 0) + 1);
            saved = card.SaveLocked(&error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (saved) {
            name = CardEdits[1].Text();
            city = CardEdits[2].Text();
        } else {
            d = before;
        }
    }
    if (!saved) {
        ui::ShowMessageBox(error, {}, ui::MsgButtons::Ok, ui::MsgIcon::Error);
        return;
    }
    cardEditing_ = false;
    AdvGlowButton7.Hide();
    AdvGlowButton6.SetCaption(t[106]);
    SetCardWritable(false);
    window_.SetOrganisation(name, city);
}

void MainWindowView::AdvGlowButton7Click() {
    cardEditing_ = false;
    AdvGlowButton7.Hide();
    AdvGlowButton6.SetCaption(window_.Texts()[106]);
    SetCardWritable(false);
    ShowCard();
    window_.SetOrganisation(window_.Card().CardValue(card::kDescOrg), window_.Card().CardValue(card::kCity));
}

}  // namespace server
