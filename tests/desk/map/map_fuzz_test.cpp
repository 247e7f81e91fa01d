// Fixed-seed mutations of good pictures and calibration files: every
// reader either succeeds within its cap or fails cleanly, under the
// sanitizers as well.
#include <gtest/gtest.h>

#include <random>

#include "desk/map/calibration_file.h"
#include "desk/map/picture_readers.h"
#include "picture_samples.h"

namespace {

using namespace deskmap;

std::string Mutate(std::string s, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const size_t at = rng() % s.size();
        switch (rng() % 5) {
            case 0: s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8))); break;
            case 1: s[at] = static_cast<char>("\x00\xFF\x7F\x80\x01"[rng() % 5]); break;
            case 2: s.resize(at); break;
            case 3: s.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
            case 4: s.erase(at, 1 + rng() % 8); break;
        }
    }
    return s;
}

TEST(MapFuzz, PictureReadersSurviveMutatedInput) {
    const FrameBuffer f = mapsamples::Quarters(24, 16);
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
    constexpr uint64_t kCap = 100000;
    for (const auto& s : seeds) {
        int decoded = 0;
        for (int round = 0; round < 1500; ++round) {
            const std::string bytes = Mutate(s.seed, rng);
            FrameBuffer out;
            std::string error;
            if (DecodePicture(s.format, bytes, kCap, out, error)) {
                ++decoded;
                ASSERT_GT(out.Width, 0);
                ASSERT_GT(out.Height, 0);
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
        ASSERT_LE(got.size() * kCalibrationPointSize + 4, std::max<size_t>(bytes.size(), 4));
        // What was read writes back to bytes that read the same.
        const std::string again = SerializeCalibration(got);
        ASSERT_EQ(again.size(), 4 + got.size() * kCalibrationPointSize);
        if (!got.empty()) {
            ASSERT_EQ(again.substr(4), bytes.substr(4, again.size() - 4));
        }
    }
}

}  // namespace
