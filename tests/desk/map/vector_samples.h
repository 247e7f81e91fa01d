// ".vsn" records for the map view's tests.
#pragma once

#include <string>
#include <vector>

#include "desk/map/map_overlays.h"
#include "platform/bytes.h"

namespace mapsamples {

// Builds vector picture bytes in memory: a test sets the fields it needs and the encoder writes
// the records back to back.
struct VsnRecord {
    uint8_t type = 1;
    std::vector<deskmap::MapPoint> points;
    std::string name1, name2;
    uint8_t fill = 4, line = 0;
    int32_t labelX = 0, labelY = 0;
};

inline std::string EncodeVsn(const std::vector<VsnRecord>& records) {
    platform::ByteWriter w;
    for (const VsnRecord& r : records) {
        // Counts are cast down while all the data is written, so a record holds at most 65535
        // points and 255 bytes per name.
        w.u8(r.type).u16(static_cast<uint16_t>(r.points.size())).i32(r.labelX).i32(r.labelY);
        w.u8(r.fill).u8(r.line).u16(0);
        w.u8(static_cast<uint8_t>(r.name1.size()));
        w.str().append(r.name1);
        w.u8(static_cast<uint8_t>(r.name2.size()));
        w.str().append(r.name2);
        for (const deskmap::MapPoint& p : r.points) w.i32(p.X).i32(p.Y);
    }
    return w.take();
}

}  // namespace mapsamples
