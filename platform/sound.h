// A player of short WAV files.  Play returns at once: the sound plays on a
// thread of the player's own, so the caller (a window's timer) never waits.
// Headless runs and tests give a player that plays nothing (or records).
#pragma once

#include <string>

namespace platform {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing the file; false when it cannot be read or played.
    virtual bool Play(const std::string& path) = 0;
};

// Plays nothing (headless runs).
class SilentPlayer : public SoundPlayer {
public:
    bool Play(const std::string&) override { return true; }
};

}  // namespace platform
