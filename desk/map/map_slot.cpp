/*
 * Fills a map slot from a file, empties it again and builds its calibration fit. LoadMapFile
 * chooses the raster or vector path by file name, stores the contents, sets Kind once they are in
 * place and only then reads the calibration, which leads on to BuildLocking. Kind records which
 * contents the slot holds, and ReleaseMapSlot relies on it to decide what to drop.
 */
#include "desk/map/map_slot.h"

#include <algorithm>

#include "platform/paths.h"

namespace deskmap {

namespace {

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

void LoadCalibration(TMAPFR& slot) {
    std::vector<CalibrationPoint> points;
    // Without a readable calibration file the slot keeps its earlier points, count and fit.
    if (!ReadCalibrationFile(CalibrationFileName(slot.FileName), points)) return;
    slot.CalibrationPoints = std::move(points);
    // The count must be set before BuildLocking, which tests it and not the vector's size.
    slot.CalibrationCount = static_cast<int32_t>(slot.CalibrationPoints.size());
    BuildLocking(slot);
}

}  // namespace

PictureFormat MapPictureFormat(std::string_view fileName, std::string_view bytes) {
    PictureFormat byName = PictureFormat::Unknown;
    // The extension may stand anywhere in the name, so "a.jpg.bmp" counts as JPEG here until the
    // signature says otherwise.
    if (Contains(fileName, ".jpg")) byName = PictureFormat::Jpeg;
    else if (Contains(fileName, ".bmp")) byName = PictureFormat::Bmp;
    else if (Contains(fileName, ".gif")) byName = PictureFormat::Gif;
    if (byName == PictureFormat::Unknown) return byName;
    const PictureFormat bySignature = DetectPictureFormat(bytes);
    return bySignature != PictureFormat::Unknown ? bySignature : byName;
}

bool LoadMapFile(TMAPFR& slot, std::string_view fileName, uint64_t maxPixels, std::string& error) {
    slot.FileName = std::string(fileName);
    // Marked empty first, so each early return below leaves the slot empty.
    slot.Kind = kSlotEmpty;
    error.clear();
    if (Contains(fileName, ".jpg") || Contains(fileName, ".bmp") || Contains(fileName, ".gif")) {
        // The old picture is freed before the new one is read, so the two are not held in memory
        // together.
        slot.Image = FrameBuffer{};
        // No picture of at most maxPixels needs more bytes than a 32-bit
        // uncompressed one.
        const int64_t maxBytes = static_cast<int64_t>(std::min<uint64_t>(maxPixels, 1ull << 40) * 4 + (1 << 20));
        std::string bytes;
        switch (platform::ReadFileBounded(fileName, maxBytes, bytes)) {
            case platform::ReadResult::Ok: break;
            case platform::ReadResult::Missing: error = "the map file is missing"; return false;
            case platform::ReadResult::TooLarge: error = "the map file is larger than allowed"; return false;
            case platform::ReadResult::Failed: error = "the map file cannot be read"; return false;
        }
        if (!DecodePicture(MapPictureFormat(fileName, bytes), bytes, maxPixels, slot.Image, error)) return false;
        slot.Kind = kSlotRaster;
    } else if (Contains(fileName, ".vsn")) {
        std::string blob;
        if (!platform::ReadWholeFile(fileName, blob)) {
            error = "the map file is missing";
            return false;
        }
        slot.VectorBlobs.push_back(std::move(blob));
        slot.Kind = kSlotVector;
    } else {
        error = "unknown kind of map file";
        return false;
    }
    LoadCalibration(slot);
    return true;
}

void ReleaseMapSlot(TMAPFR& slot) {
    if (slot.Kind == kSlotRaster) slot.Image = FrameBuffer{};
    if (slot.Kind == kSlotVector) slot.VectorBlobs.clear();
    slot.Kind = kSlotEmpty;
}

void BuildLocking(TMAPFR& slot) {
    if (slot.CalibrationCount <= 2) return;
    auto locking = std::make_unique<TGenLocking>();
    locking->ClearPairs();
    for (const CalibrationPoint& p : slot.CalibrationPoints)
        locking->AddPoint(p.X, p.Y, p.Latitude, p.Longitude);
    locking->FitForward();
    locking->FitReverse();
    // The new object replaces the old even when Fit declined: seven points give a fit object whose
    // coefficient arrays are all empty.
    slot.Locking = std::move(locking);
}

}  // namespace deskmap
