// The SDL player on SDL's dummy audio driver: a WAV file is queued for the
// audio thread and Play returns at once; a file that is missing or not a
// WAV is refused; a new sound replaces one still playing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "gui/sdl_sound.h"
#include "platform/wav.h"
#include "tests/support/temp_dir.h"

namespace {

struct SdlSound : ::testing::Test {
    void SetUp() override { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    testsupport::TempDir dir;
};

TEST_F(SdlSound, AWavFileIsQueuedAndANewOneReplacesIt) {
    // Long sounds: the dummy device drains in real time, and the test reads
    // the queue long before a 20-second sound could have played.
    const std::string mono8k = Write("a.wav", platform::AlarmWav(8000, 20000));
    const std::string mono44k = Write("b.wav", platform::AlarmWav(44100, 20000));
    gui::SdlPlayer player;
    ASSERT_TRUE(player.Play(mono8k)) << player.LastError();
    const uint32_t first = player.Queued();
    EXPECT_GT(first, 0u);
    // Converted to the device's format (22050 Hz stereo 16-bit): at most
    // the whole sound's bytes.
    EXPECT_LE(first, 22050u * 4 * 20);
    ASSERT_TRUE(player.Play(mono44k)) << player.LastError();
    EXPECT_LE(player.Queued(), 22050u * 4 * 20);  // the first was dropped, not added to
    EXPECT_GT(player.Queued(), 22050u * 4 * 10);
}

TEST_F(SdlSound, MissingAndBrokenFilesAreRefused) {
    gui::SdlPlayer player;
    const std::string wav = platform::AlarmWav(8000, 500);
    struct Case {
        const char* what;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"missing", dir / "none.wav"},
        {"not a wav", Write("text.wav", "hello, this is not a sound file at all")},
        {"cut in its header", Write("cut.wav", wav.substr(0, 20))},
    };
    for (const Case& c : cases) EXPECT_FALSE(player.Play(c.path)) << c.what;
    EXPECT_TRUE(player.Play(Write("ok.wav", wav))) << player.LastError();
}

}  // namespace
