/*
 * Works out the sample count first, so the header's sizes are final when written, then computes
 * each sample from its index alone.
 */
#include "platform/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/bytes.h"

namespace platform {

std::string AlarmWav(int sampleRate, int milliseconds, double highHz, double lowHz) {
    sampleRate = std::max(sampleRate, 1);
    // The product is taken in 64 bits because rate times milliseconds can exceed an int; a
    // negative duration gives no samples.
    const uint32_t samples = static_cast<uint32_t>(std::max<int64_t>(int64_t{sampleRate} * std::max(milliseconds, 0) / 1000, 0));
    const uint32_t dataBytes = samples * 2;
    // At 8000 Hz a turn is 1000 samples and its fade 100. The floor of 1 keeps the modulo below
    // from dividing by zero at rates under 8.
    const uint32_t turn = static_cast<uint32_t>(std::max(sampleRate / 8, 1));  // 125 ms per tone
    const uint32_t fade = std::max<uint32_t>(turn / 10, 1);
    std::string out;
    ByteWriter w(out);
    w.bytes("RIFF").u32(36 + dataBytes).bytes("WAVE");
    w.bytes("fmt ").u32(16).u16(1).u16(1).u32(static_cast<uint32_t>(sampleRate)).u32(static_cast<uint32_t>(sampleRate) * 2);
    w.u16(2).u16(16);
    w.bytes("data").u32(dataBytes);
    constexpr double kTwoPi = 6.283185307179586;
    for (uint32_t i = 0; i < samples; ++i) {
        const uint32_t inTurn = i % turn;
        const double hz = (i / turn) % 2 == 0 ? highHz : lowHz;
        // With those numbers, sample 0 of a turn has gain 0, sample 50 has 0.5, samples 100 to 900
        // have 1, and sample 999 has 0.01.
        const double edge = std::min<double>({1.0, static_cast<double>(inTurn) / fade,
                                              static_cast<double>(turn - inTurn) / fade});
        const double v = std::sin(kTwoPi * hz * i / sampleRate) * edge * 0.6;
        w.i16(static_cast<int16_t>(std::lround(v * 32767)));
    }
    return out;
}

}  // namespace platform
