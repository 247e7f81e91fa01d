/*
 * Turns calibration points into the bytes of a picture's companion file and back, and moves those
 * bytes to and from disk. Reading runs ReadWholeFile and then ParseCalibration, writing runs
 * SerializeCalibration and then WriteFileAtomic. The byte layout lives in the parse and serialize
 * loops, so their field order must stay the same.
 */
#include "desk/map/calibration_file.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/paths.h"

namespace deskmap {

std::string CalibrationFileName(std::string_view mapFileName) {
    const size_t keep = mapFileName.size() >= 3 ? mapFileName.size() - 3 : 0;
    return std::string(mapFileName.substr(0, keep)) + "tch";
}

std::vector<CalibrationPoint> ParseCalibration(std::string_view bytes) {
    std::vector<CalibrationPoint> points;
    platform::ByteReader r(bytes);
    const int32_t declared = r.i32();
    if (!r.ok() || declared <= 0) return points;
    const size_t held = r.remaining() / kCalibrationPointSize;
    // A count of 10 with 60 bytes left gives held 2, so two points are read and the 10 odd bytes
    // ignored. This also bounds the reserve below.
    const size_t count = std::min(static_cast<size_t>(declared), held);
    points.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        CalibrationPoint p;
        p.X = r.i32();
        p.Y = r.i32();
        p.Latitude = r.f64();
        p.Longitude = r.f64();
        p.Reserved = r.u8();
        points.push_back(p);
    }
    return points;
}

std::string SerializeCalibration(const std::vector<CalibrationPoint>& points) {
    platform::ByteWriter w;
    w.i32(static_cast<int32_t>(points.size()));
    for (const CalibrationPoint& p : points) w.i32(p.X).i32(p.Y).f64(p.Latitude).f64(p.Longitude).u8(p.Reserved);
    return w.take();
}

bool ReadCalibrationFile(std::string_view path, std::vector<CalibrationPoint>& points) {
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes)) return false;
    points = ParseCalibration(bytes);
    return true;
}

bool WriteCalibrationFile(std::string_view path, const std::vector<CalibrationPoint>& points) {
    return platform::WriteFileAtomic(path, SerializeCalibration(points));
}

}  // namespace deskmap
