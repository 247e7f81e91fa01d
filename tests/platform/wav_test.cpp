/*
 * Builds the alarm sound for several rates and lengths and reads it back field by field, checking
 * a 44-byte header followed by 16-bit samples.
 */
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/wav.h"

TEST(AlarmWav, HeaderSizesMatchTheSamplesAndTheSoundIsNotSilent) {
    // The cases give 4000 samples, 22 samples (22.05 cut down) and none at all, where the header
    // must still be whole.
    for (auto [rate, ms] : {std::pair{8000, 500}, {22050, 1}, {44100, 0}}) {
        const std::string wav = platform::AlarmWav(rate, ms);
        const uint32_t samples = static_cast<uint32_t>(int64_t{rate} * ms / 1000);
        ASSERT_EQ(wav.size(), 44 + samples * 2) << rate << "/" << ms;
        platform::ByteReader r(wav);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        r.skip(4);
        EXPECT_EQ(r.u32(), 36 + samples * 2);
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        r.skip(8);
        EXPECT_EQ(r.u32(), 16u);
        EXPECT_EQ(r.u16(), 1);  // PCM
        EXPECT_EQ(r.u16(), 1);  // mono
        EXPECT_EQ(r.u32(), static_cast<uint32_t>(rate));
        EXPECT_EQ(r.u32(), static_cast<uint32_t>(rate) * 2);
        EXPECT_EQ(r.u16(), 2);
        EXPECT_EQ(r.u16(), 16);
        EXPECT_EQ(wav.substr(36, 4), "data");
        r.skip(4);
        EXPECT_EQ(r.u32(), samples * 2);
        int peak = 0;
        for (uint32_t i = 0; i < samples; ++i) peak = std::max(peak, std::abs(static_cast<int>(r.i16())));
        // With 22 samples or none the wave may not have reached its full height.
        if (samples > 100) {
            EXPECT_GT(peak, 10000);
        }
        // The limit is 60% of full scale: 19660, plus 1 for rounding.
        EXPECT_LE(peak, 32767 * 6 / 10 + 1);
    }
}
