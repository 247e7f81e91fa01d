// Fixed-seed mutations of good pictures, calibration files and vector
// drawings: every reader either succeeds within its cap or fails cleanly,
// and a mutated drawing composes without reading or writing out of
// bounds, under the sanitizers as well.
#include <gtest/gtest.h>

#include <random>

#include "desk/map/calibration_file.h"
#include "desk/map/draw_map.h"
#include "desk/map/vector_drawing.h"
#include "map_rig.h"
#include "desk/map/picture_readers.h"
#include "picture_samples.h"
#include "vector_samples.h"

namespace {

using namespace deskmap;

// Applies one to four random edits to a copy of s. The loop stops once the string is empty,
// because the position is taken modulo its size. The generator is passed by reference, so
// successive calls continue one sequence instead of repeating the same edits.
std::string Mutate(std::string s, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const size_t at = rng() % s.size();
        switch (rng() % 5) {
            case 0: s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8))); break;
            // Overwrites with values at the ends of the signed and unsigned byte ranges, which
            // turn sizes and counts into extremes more often than a random byte would.
            case 1: s[at] = static_cast<char>("\x00\xFF\x7F\x80\x01"[rng() % 5]); break;
            // Cuts the tail off; a position of 0 empties the string and ends the loop.
            case 2: s.resize(at); break;
            case 3: s.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
            // erase stops at the end of the string, so a length reaching past it is harmless here.
            case 4: s.erase(at, 1 + rng() % 8); break;
        }
    }
    return s;
}

TEST(MapFuzz, PictureReadersSurviveMutatedInput) {
    const FrameBuffer f = mapsamples::Quarters(24, 16);
    // 20 x 14 indexes make the 280 bytes, and at (2, 1) the image ends at column 22 and row 15,
    // inside the 24 x 16 screen.
    mapsamples::GifImage im{2, 1, 20, 14, std::vector<uint8_t>(280)};
    for (size_t i = 0; i < im.indexes.size(); ++i) im.indexes[i] = static_cast<uint8_t>(i % 4);
    mapsamples::GifImage interlaced = im;
    interlaced.interlaced = true;
    const struct {
        PictureFormat format;
        std::string seed;
    } seeds[] = {
        {PictureFormat::Jpeg, mapsamples::EncodeJpeg(f)},
        {PictureFormat::Gif, mapsamples::EncodeGif(24, 16, {im, im})},
        {PictureFormat::Gif, mapsamples::EncodeGif(24, 16, {interlaced}, 3)},
        {PictureFormat::Bmp, mapsamples::EncodeBmp(f, 8)},
        {PictureFormat::Bmp, mapsamples::EncodeBmp(f, 24, true)},
        {PictureFormat::Bmp, mapsamples::EncodeBmp(f, 32)},
    };
    std::mt19937 rng(20240601);
    // The seeds have 384 pixels, so a mutated size has room to grow and still decode, while
    // anything larger than this must be refused.
    constexpr uint64_t kCap = 100000;
    for (const auto& s : seeds) {
        // Counted afresh for each seed, so a format whose mutations are all rejected cannot hide
        // behind the others.
        int decoded = 0;
        for (int round = 0; round < 1500; ++round) {
            const std::string bytes = Mutate(s.seed, rng);
            FrameBuffer out;
            std::string error;
            if (DecodePicture(s.format, bytes, kCap, out, error)) {
                ++decoded;
                ASSERT_GT(out.Width, 0);
                ASSERT_GT(out.Height, 0);
                // Widened before multiplying, so a huge size cannot overflow int and slip under
                // the cap.
                ASSERT_LE(static_cast<uint64_t>(out.Width) * out.Height, kCap);
                ASSERT_EQ(out.Pixels.size(), static_cast<size_t>(out.Width) * out.Height);
            } else {
                ASSERT_TRUE(out.Pixels.empty());
                ASSERT_FALSE(error.empty());
            }
        }
        EXPECT_GT(decoded, 0);  // the mutations leave some pictures readable
    }
}

TEST(MapFuzz, CalibrationReaderSurvivesMutatedInput) {
    std::vector<CalibrationPoint> pts;
    for (int i = 0; i < 5; ++i) pts.push_back({i * 10, i * 7, 50.0 + i, 30.0 + i, 0});
    const std::string seed = SerializeCalibration(pts);
    std::mt19937 rng(77);
    for (int round = 0; round < 3000; ++round) {
        const std::string bytes = Mutate(seed, rng);
        const std::vector<CalibrationPoint> got = ParseCalibration(bytes);
        // The points returned must fit in the bytes given. The lower bound of 4 covers input
        // shorter than the count field, where no points still gives 0 + 4 on the left.
        ASSERT_LE(got.size() * kCalibrationPointSize + 4, std::max<size_t>(bytes.size(), 4));
        // What was read writes back to bytes that read the same.
        const std::string again = SerializeCalibration(got);
        ASSERT_EQ(again.size(), 4 + got.size() * kCalibrationPointSize);
        // The count field is left out of the comparison because the reader may have cut it: a
        // count of 1000000 over five points is written back as 5. An empty result is skipped,
        // since substr(4) throws when bytes has fewer than four characters.
        if (!got.empty()) {
            ASSERT_EQ(again.substr(4), bytes.substr(4, again.size() - 4));
        }
    }
}

TEST(MapFuzz, VectorDrawingsSurviveMutatedInput) {
    std::vector<mapsamples::VsnRecord> records;
    for (int i = 0; i < 6; ++i) {
        mapsamples::VsnRecord r;
        r.type = static_cast<uint8_t>(1 + i % 3);
        // Records get three to eight points, with x from -20 to 239 and y from -10 to 79, so some
        // lie outside the 96 x 64 display and drawing has to clip.
        for (int k = 0; k < 3 + i; ++k) r.points.push_back({k * 37 - 20, (k * k * 13) % 90 - 10});
        r.name1 = "n" + std::to_string(i);
        r.name2 = "m";
        r.labelX = i % 2 ? 30 : 0;
        records.push_back(r);
    }
    const std::string seed = mapsamples::EncodeVsn(records);
    mapsamples::MapRig rig(96, 64);
    rig->Slots[1].Kind = kSlotVector;
    std::mt19937 rng(4242);
    int whole = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::string blob = Mutate(seed, rng);
        VectorReader reader(blob);
        VectorRecord rec;
        size_t used = 0;
        while (reader.Next(rec)) {
            // Points refers into the blob itself at eight bytes a point, so this is the offset
            // just past the record's points. It must stay within the blob, and it must grow with
            // each record, which also proves that the loop ends.
            const size_t end = static_cast<size_t>(rec.Points - reinterpret_cast<const unsigned char*>(blob.data())) +
                               size_t{rec.PointCount} * 8;
            ASSERT_LE(end, blob.size());
            ASSERT_GT(end, used);
            used = end;
        }
        // Counts drawings read without being cut short; the check after the loop needs at least
        // one, so the run does not consist of truncated input alone.
        if (!reader.Truncated()) ++whole;
        rig->Slots[1].VectorBlobs.assign(1, blob);
        // The scale is 1, 4001 or 8001 and the origin runs from -100 to 99, so the same damaged
        // points are mapped to very different places. Composing has no result to compare; a bad
        // access shows as a crash or a sanitizer report.
        rig.View(1).Scale = 1 + static_cast<int>(rng() % 3) * 4000;
        rig.View(1).OriginX = static_cast<int32_t>(rng() % 200) - 100;
        rig->ComposeView(1, 1);
    }
    EXPECT_GT(whole, 0);
}

}  // namespace
