// The calibration dialog of the map view as a form model: six rows of
// latitude and longitude edits (degrees, minutes, seconds, hundredths),
// hemisphere lists, the picture X and Y of each point and a row button
// that arms the row for a Shift-click on the map; Save writes the slot's
// calibration file and fits the slot again, Cancel reads the file back.
//
// Open(slot) is the opener the component itself lacks: it fills the edits
// from the slot's points, shows the crosses and the window.
//
// Threads: main thread only, like the map view it edits.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "desk/map/draw_map.h"
#include "platform/ui.h"

namespace deskmap {

constexpr int kCalibrationRows = 6;
constexpr int kCalibrationControls = 78;

class TCalibrationDialog {
public:
    explicit TCalibrationDialog(TDrawMap& map);
    ~TCalibrationDialog();
    TCalibrationDialog(const TCalibrationDialog&) = delete;
    TCalibrationDialog& operator=(const TCalibrationDialog&) = delete;

    platform::ui::Form CalibrationForm{"CalibrationForm"};
    platform::ui::Panel Panel{"Panel"};
    // Controls 1..78 (index 0 unused), numbered as the rows' table has them:
    // r, 6+r, 12+r, 18+r latitude edits; 24+r its list; 30+r .. 48+r
    // longitude edits; 54+r its list; 60+r X; 66+r Y; 72+r the row button.
    std::array<platform::ui::Control*, kCalibrationControls + 1> CalibrationControls{};
    platform::ui::Button SaveButton{"SaveButton"};
    platform::ui::Button CancelButton{"CancelButton"};
    std::array<platform::ui::Label, 4> Captions;
    bool DialogFilling = false;

    platform::ui::Edit& EditAt(int number) { return *static_cast<platform::ui::Edit*>(CalibrationControls[number]); }
    platform::ui::Button& RowButton(int row) { return *static_cast<platform::ui::Button*>(CalibrationControls[72 + row]); }

    void Open(int slot);

    // Handlers.
    void CalibrationEditChange(platform::ui::Edit& edit);
    // Backspace and the digits pass; any other character is dropped.
    static std::string DigitKeyPress(const std::string& typed);
    void CalibrationRowClick(platform::ui::Button& button);
    void CalibrationSaveClick();
    void CalibrationCancelClick();
    void CalibrationClose();

private:
    void Fill();
    TMAPFR* CurrentSlot();

    TDrawMap& map_;
    std::array<std::unique_ptr<platform::ui::Edit>, 60> edits_;  // controls 1..24, 31..54, 61..72
    std::array<std::unique_ptr<platform::ui::ComboBox>, 12> lists_;
    std::array<std::unique_ptr<platform::ui::Button>, kCalibrationRows> rowButtons_;
};

}  // namespace deskmap
