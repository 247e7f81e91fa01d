// TForm3, the splash shown while the loader fetches the texts and the
// tables: a borderless window cut to the outline of its picture, the label
// of the current step and the progress of the message being received.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace desk {

constexpr int kSplashWidth = 464;
constexpr int kSplashHeight = 329;

class TForm3 : public platform::ui::Form {
public:
    TForm3();

    platform::ui::Picture Image1{"Image1"};
    platform::ui::Label Label1{"Label1"};  // "Загрузка", then the step
    platform::ui::ProgressBar AdvProgress1{"AdvProgress1"};

    void ShowText(const std::string& text) { Label1.SetCaption(text); }
    // The chunks of the message being received: position of max.
    void ShowProgress(int max, int position);
};

// The splash picture: a rounded panel shaded from deep to light blue with
// a lighter band, transparent outside its corners (0xAARRGGBB pixels).
std::vector<uint32_t> SplashPicture(int width, int height);

}  // namespace desk
