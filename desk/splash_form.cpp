/*
 * Paints the splash picture in memory and lays out the form that shows it. SplashPicture computes
 * a vertical gradient row by row and asks Inside for each pixel; those outside stay 0, fully
 * transparent, which gives the window its rounded outline.
 */
#include "desk/splash_form.h"

#include <algorithm>
#include <cmath>

#include "platform/cp1251.h"

namespace desk {

namespace ui = platform::ui;

namespace {

constexpr int kCornerRadius = 28;

uint32_t Argb(int r, int g, int b) {
    return 0xFF000000u | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
           static_cast<uint32_t>(b);
}

// Inside the rounded rectangle of that size (pixel centres).
bool Inside(int x, int y, int w, int h, int radius) {
    // Moves the pixel centre to the nearest point at least one radius from each edge and measures
    // the distance. For pixel (0, 0) with radius 28 that point is (28, 28): 27.5 squared twice is
    // 1512.5, above 784, so the corner stays out.
    const double cx = std::clamp(x + 0.5, static_cast<double>(radius), static_cast<double>(w - radius));
    const double cy = std::clamp(y + 0.5, static_cast<double>(radius), static_cast<double>(h - radius));
    const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
    return dx * dx + dy * dy <= static_cast<double>(radius) * radius;
}

}  // namespace

std::vector<uint32_t> SplashPicture(int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)), 0);
    // At most half of either side, which keeps the lower clamp bound in Inside from passing the
    // upper one.
    const int radius = std::min({kCornerRadius, width / 2, height / 2});
    for (int y = 0; y < height; ++y) {
        // Runs from 0 in the top row to 1 in the bottom row; a single row would divide by zero.
        const double t = height > 1 ? static_cast<double>(y) / (height - 1) : 0;
        int r = static_cast<int>(20 + 40 * t), g = static_cast<int>(50 + 70 * t), b = static_cast<int>(110 + 90 * t);
        // A lighter band across the upper third, where a title would sit.
        if (y > height / 6 && y < height / 6 + height / 5) {
            // At height 329 these are rows 55 to 118.
            r += 30;
            g += 30;
            b += 30;
        }
        for (int x = 0; x < width; ++x)
            if (Inside(x, y, width, height, radius))
                pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                    Argb(std::min(r, 255), std::min(g, 255), std::min(b, 255));
    }
    return pixels;
}

TForm3::TForm3() : Form("TForm3") {
    SetBounds(0, 0, kSplashWidth, kSplashHeight);
    SetBorderStyle(ui::BorderStyle::None);
    SetBorderIcons(false);
    SetCentred(true);

    Image1.SetBounds(0, 0, kSplashWidth, kSplashHeight);
    Image1.SetImage(kSplashWidth, kSplashHeight, SplashPicture(kSplashWidth, kSplashHeight));
    Image1.SetShapesWindow(true);
    Label1.SetCaption(platform::W("Загрузка"));
    Label1.SetBounds(24, 270, 416, 18);
    Label1.SetTextColor(ui::kWhite);
    AdvProgress1.SetBounds(24, 292, 416, 16);
    AdvProgress1.SetRange(0, 100);
    Add(Image1);
    Add(Label1);
    Add(AdvProgress1);
}

void TForm3::ShowProgress(int max, int position) {
    AdvProgress1.BeginUpdate();
    // A negative maximum becomes 0, so the range is never reversed.
    AdvProgress1.SetRange(0, std::max(max, 0));
    AdvProgress1.SetPosition(position);
    AdvProgress1.EndUpdate();
}

}  // namespace desk
