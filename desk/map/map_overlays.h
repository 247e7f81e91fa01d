// The records drawn over a map slot: tracks, regions, fading shapes,
// labelled objects and the key panels, and the geometry types the map view
// shares.  Colours are Windows colour values (red in the low byte).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "desk/map/frame_buffer.h"

namespace deskmap {

// Map arithmetic runs in 64 bits or doubles and lands in 32 bits clamped
// (a double that is not a number gives 0).
inline int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
inline int32_t TruncToInt32(double v) {
    return v == v ? static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
}

struct MapPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const MapPoint&) const = default;
};

// left, top, right, bottom (right and bottom exclusive)
struct MapRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool operator==(const MapRect&) const = default;
};

using Colour = uint32_t;  // 0x00BBGGRR
constexpr Colour ColourRgb(uint8_t r, uint8_t g, uint8_t b) {
    return Colour{r} | (Colour{g} << 8) | (Colour{b} << 16);
}
constexpr Colour kColourBlack = 0x000000;
constexpr Colour kColourWhite = 0xFFFFFF;
constexpr Colour kColourRed = ColourRgb(255, 0, 0);
constexpr Colour kColourFuchsia = ColourRgb(255, 0, 255);

constexpr uint32_t PixelOf(Colour c) { return PixelRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

struct TGPSPoint {
    int32_t X = 0;
    int32_t Y = 0;
    std::string Text;  // code page 1251
};

struct TPath {
    uint8_t Active = 0;
    std::vector<TGPSPoint> Points;
};

struct stru_gpsobject {
    std::string Name;
    uint8_t Visible = 0;
    int32_t X = 0;
    int32_t Y = 0;
    Colour Color = 0;
};

struct TRegionMap {
    uint8_t Blink = 0;
    double NextSwitch = 0;  // calendar time of the next colour switch
    uint8_t BrushStyle = 0;  // 0 solid, 1 clear, 2 and up hatches
    Colour ColorA = 0;
    Colour CurrentColor = 0;
    Colour ColorB = 0;
    std::vector<MapPoint> Points;  // map coordinates
    uint8_t Selected = 0;
    uint8_t Translucent = 0;
};

enum PulseShape : uint8_t { kPulsePolyline = 1, kPulseRectangle = 2 };
constexpr uint8_t kPulseSteps = 20;

struct VisualPri_p {
    uint8_t Active = 0;
    uint8_t Shape = 0;
    Colour Color = 0;
    double NextStep = 0;
    uint8_t Intensity = 0;  // counts down from 20
    std::vector<MapPoint> Points;  // view pixels
};

struct TKeyItem {
    uint8_t Visible = 0;
    uint8_t Pressed = 0;
    uint8_t Hover = 0;
    std::array<FrameBuffer, 4> Bitmaps;  // [0] released, [2] pressed
};

struct keypanelstru {
    uint8_t Enabled = 0;
    std::vector<TKeyItem> Items;
};

}  // namespace deskmap
