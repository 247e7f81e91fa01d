// A short alarm sound written as a WAV file's bytes (16-bit mono PCM): two
// tones taking turns, every quarter of the first's period faded in and out
// so that the turns do not click.  The demo's desk folder gets one.
#pragma once

#include <string>

namespace platform {

std::string AlarmWav(int sampleRate, int milliseconds, double highHz = 880, double lowHz = 660);

}  // namespace platform
