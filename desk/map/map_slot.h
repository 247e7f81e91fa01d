// A map slot: the picture or vector drawing shown by the map views, its
// calibration points and the fit built from them, and its loading.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desk/map/calibration_file.h"
#include "desk/map/frame_buffer.h"
#include "desk/map/gen_locking.h"
#include "desk/map/map_overlays.h"
#include "desk/map/picture_readers.h"

namespace deskmap {

enum SlotKind : uint8_t { kSlotEmpty = 0, kSlotRaster = 1, kSlotVector = 2 };

struct TMAPFR {
    uint8_t Kind = kSlotEmpty;
    FrameBuffer Image;
    std::vector<std::string> VectorBlobs;
    std::unique_ptr<TGenLocking> Locking;  // present with more than two points
    int32_t CalibrationCount = 0;
    std::vector<CalibrationPoint> CalibrationPoints;
    uint8_t ShowCalibration = 0;
    uint8_t ShowRegions = 0;
    std::string FileName;
    std::array<TPath, 16> Paths;
    std::vector<TRegionMap> Regions;
    uint8_t EditLayer = 0;
    std::array<keypanelstru, 4> KeyPanels;  // panels 1..4 at 0..3
    uint8_t DrawMode = 0;
    std::vector<VisualPri_p> Pulses;
    std::vector<stru_gpsobject> GpsObjects;
};

// The raster format of a map file: by its name (".jpg" before ".bmp" before
// ".gif", case-sensitive), unless the file's first bytes show another of
// the three, which then decides.
PictureFormat MapPictureFormat(std::string_view fileName, std::string_view bytes);

// Loads a map file into the slot: a ".jpg", ".bmp" or ".gif" picture, or a
// ".vsn" drawing appended as one more blob; then the calibration file
// beside it, if there is one, and the fit when it holds more than two
// points.  A picture that is missing, broken or larger than maxPixels
// leaves the slot empty and its calibration untouched; error tells why.
bool LoadMapFile(TMAPFR& slot, std::string_view fileName, uint64_t maxPixels, std::string& error);

// Empties the picture or drawing; the calibration points and fit stay.
void ReleaseMapSlot(TMAPFR& slot);

// A new fit from the slot's points, when there are more than two of them.
void BuildLocking(TMAPFR& slot);

}  // namespace deskmap
