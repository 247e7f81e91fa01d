// The calibration file beside a map picture: a 32-bit signed count, then
// that many 25-byte points (little-endian, no padding):
//   0  int32   X          picture x
//   4  int32   Y          picture y
//   8  double  Latitude   decimal degrees
//  16  double  Longitude  decimal degrees
//  24  uint8   reserved   kept as read
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deskmap {

constexpr size_t kCalibrationPointSize = 25;

struct CalibrationPoint {
    int32_t X = 0;
    int32_t Y = 0;
    double Latitude = 0;
    double Longitude = 0;
    uint8_t Reserved = 0;
};

// The map file's name with its last three characters replaced by "tch".
std::string CalibrationFileName(std::string_view mapFileName);

// The points of a calibration file's bytes.  A negative count reads as 0; a
// count larger than the bytes hold is cut to (size - 4) / 25.
std::vector<CalibrationPoint> ParseCalibration(std::string_view bytes);
std::string SerializeCalibration(const std::vector<CalibrationPoint>& points);

// Reads the file (opened for reading only); false when it does not exist
// or cannot be read, and then points is left alone.
bool ReadCalibrationFile(std::string_view path, std::vector<CalibrationPoint>& points);
// Writes a temporary file and renames it over the old one: on failure the
// old file stays as it was.
bool WriteCalibrationFile(std::string_view path, const std::vector<CalibrationPoint>& points);

}  // namespace deskmap
