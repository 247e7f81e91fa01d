/*
 * Steps through a blob of packed drawing records and turns their colour codes into colours. Next
 * parses one record at pos_ and moves pos_ on only once the whole record has fitted. Names and
 * points are not copied, so the blob must outlive each record taken from it.
 */
#include "desk/map/vector_drawing.h"

#include <cstring>

#include "platform/bytes.h"

namespace deskmap {

// The caller keeps i within 0 and PointCount - 1. Points may start at an odd address after the
// names, hence memcpy instead of an int32 pointer.
MapPoint VectorRecord::Point(int i) const {
    MapPoint p;
    std::memcpy(&p.X, Points + static_cast<size_t>(i) * 8, 4);
    std::memcpy(&p.Y, Points + static_cast<size_t>(i) * 8 + 4, 4);
    return p;
}

bool VectorReader::Next(VectorRecord& rec) {
    // The size test comes before size() - 1, which would wrap around for an empty blob.
    if (truncated_ || blob_.size() < 1 || pos_ >= blob_.size() - 1) return false;
    platform::ByteReader r(blob_.data() + pos_, blob_.size() - pos_);
    rec.Type = r.u8();
    rec.PointCount = r.u16();
    rec.LabelX = r.i32();
    rec.LabelY = r.i32();
    rec.FillColor = r.u8();
    rec.LineColor = r.u8();
    r.skip(2);
    const size_t len1 = r.ok() && r.need(1) ? *r.cursor() : 0;
    r.skip(1);
    const unsigned char* name1 = r.cursor();
    r.skip(len1);
    const size_t len2 = r.ok() && r.need(1) ? *r.cursor() : 0;
    r.skip(1);
    const unsigned char* name2 = r.cursor();
    r.skip(len2);
    const unsigned char* points = r.cursor();
    r.skip(static_cast<size_t>(rec.PointCount) * 8);
    // Type, counts, label and colours are already overwritten here, while names and Points still
    // belong to the previous record, so rec is unusable after false.
    if (!r.ok()) {
        truncated_ = true;
        return false;
    }
    rec.Name1 = std::string_view(reinterpret_cast<const char*>(name1), len1);
    rec.Name2 = std::string_view(reinterpret_cast<const char*>(name2), len2);
    rec.Points = points;
    pos_ += r.pos();
    return true;
}

Colour VectorColor(uint8_t code) {
    switch (code) {
        case 0: return ColourRgb(0, 0, 0);
        case 1: return ColourRgb(0, 128, 255);
        case 2: return ColourRgb(235, 203, 184);
        case 3: return ColourRgb(255, 255, 204);
        case 4: return ColourRgb(255, 0, 0);
        case 5: return ColourRgb(0, 128, 0);
        case 6: return ColourRgb(204, 102, 0);
        case 7: return ColourRgb(192, 192, 192);
        case 8:
        case 9: return ColourRgb(255, 217, 217);
        case 10: return ColourRgb(210, 204, 255);
        case 11: return ColourRgb(184, 241, 236);
        case 12: return ColourRgb(255, 230, 230);
        case 13: return ColourRgb(230, 230, 230);
        case 14: return ColourRgb(127, 127, 127);
        case 15: return ColourRgb(229, 229, 229);
        case 255: return ColourRgb(253, 203, 2);
        default: return kColourBlack;
    }
}

}  // namespace deskmap
