// The vector drawing of a ".vsn" file: records back to back, each
//   0  uint8   Type        low four bits: 1 filled polygon, 2 polyline
//   1  uint16  PointCount
//   3  int32   LabelX      0 = the first point's x
//   7  int32   LabelY      0 = the first point's y
//  11  uint8   FillColor   colour code
//  12  uint8   LineColor   colour code
//  13  2 bytes reserved
//  15  Name1, Name2        a length byte and that many cp1251 characters each
//      PointCount x (int32 x, int32 y) map coordinates
// Reading stops when the next record's offset is not below the blob's
// length - 1; a record that runs past the blob ends the blob there.
#pragma once

#include <cstdint>
#include <string_view>

#include "desk/map/map_overlays.h"

namespace deskmap {

constexpr size_t kVectorRecordHeader = 15;
enum VectorType : uint8_t { kVectorPolygon = 1, kVectorPolyline = 2 };

struct VectorRecord {
    uint8_t Type = 0;
    uint16_t PointCount = 0;
    int32_t LabelX = 0;
    int32_t LabelY = 0;
    uint8_t FillColor = 0;
    uint8_t LineColor = 0;
    std::string_view Name1;
    std::string_view Name2;
    const unsigned char* Points = nullptr;  // PointCount * 8 bytes in the blob

    MapPoint Point(int i) const;
};

// Walks the records of one blob; the record's views point into the blob.
class VectorReader {
public:
    explicit VectorReader(std::string_view blob) : blob_(blob) {}
    // The next whole record; false at the end or at a record that does not
    // fit (Truncated() tells which).
    bool Next(VectorRecord& rec);
    bool Truncated() const { return truncated_; }

private:
    std::string_view blob_;
    size_t pos_ = 0;
    bool truncated_ = false;
};

// The colour of a drawing's colour code; codes the table leaves out are black.
Colour VectorColor(uint8_t code);

}  // namespace deskmap
