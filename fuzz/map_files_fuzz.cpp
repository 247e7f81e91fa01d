// The map files a desk reads from outside, on any bytes: the first byte
// picks the reader (JPEG, GIF, BMP, calibration file, vector drawing) and
// the rest is its input.  Pictures stay within their pixel cap; a vector
// drawing is composed into a small view at a scale of the second byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desk/map/calibration_file.h"
#include "desk/map/draw_map.h"
#include "desk/map/picture_readers.h"
#include "desk/map/vector_drawing.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
    constexpr uint64_t kCap = 1 << 20;
    switch (data[0] % 5) {
        case 0:
        case 1:
        case 2: {
            const deskmap::PictureFormat f[] = {deskmap::PictureFormat::Jpeg, deskmap::PictureFormat::Gif,
                                                deskmap::PictureFormat::Bmp};
            deskmap::FrameBuffer out;
            std::string error;
            if (deskmap::DecodePicture(f[data[0] % 5], in, kCap, out, error)) {
                fuzzsupport::Check(out.Width > 0 && out.Height > 0, "a decoded picture has no size");
                fuzzsupport::Check(static_cast<uint64_t>(out.Width) * out.Height <= kCap, "a picture passed its cap");
                fuzzsupport::Check(out.Pixels.size() == static_cast<size_t>(out.Width) * out.Height,
                                   "pixels do not match the size");
            } else {
                fuzzsupport::Check(out.Pixels.empty() && !error.empty(), "a failed picture left pixels or no reason");
            }
            break;
        }
        case 3: {
            const auto points = deskmap::ParseCalibration(in);
            fuzzsupport::Check(points.size() * deskmap::kCalibrationPointSize + 4 <= std::max<size_t>(in.size(), 4),
                               "more calibration points than the bytes hold");
            break;
        }
        case 4: {
            static platform::ui::Display display;
            static deskmap::TDrawMap* map = [] {
                display.Resize(96, 64);
                auto* m = new deskmap::TDrawMap(display);
                m->SetViewLayout(std::string(128, '0').replace(0, 2, "01"));
                m->ResetViews();
                m->InitializeDisplay();
                return m;
            }();
            deskmap::TMAPFR& slot = map->Slots[1];
            slot.Kind = deskmap::kSlotVector;
            slot.VectorBlobs.assign(1, std::string(in));
            map->Views[1].Scale = 1 + data[1] * data[1];
            map->Views[1].OriginX = -static_cast<int32_t>(data[1]) * 100;
            map->ComposeView(1, 1);
            map->RenderViews();
            break;
        }
    }
    return 0;
}
