// The WAV player of the windowed programs, on SDL2's audio: the file is
// read and converted to the device's format, queued, and played on SDL's
// own audio thread, so that Play returns at once.  SDL picks PipeWire,
// PulseAudio or ALSA, whichever the machine has; with SDL_AUDIODRIVER=dummy
// (tests, machines without sound) it plays into nothing.
//
// A sound still playing when the next one starts is cut off.  A machine
// where no audio device opens makes Play return false (once logged).
//
// Threads: one thread plays (the main thread's timers).
#pragma once

#include <cstdint>
#include <string>

#include "platform/sound.h"

namespace gui {

class SdlPlayer : public platform::SoundPlayer {
public:
    SdlPlayer();
    ~SdlPlayer() override;
    SdlPlayer(const SdlPlayer&) = delete;
    SdlPlayer& operator=(const SdlPlayer&) = delete;

    bool Play(const std::string& path) override;
    // Bytes still queued for the device (0 once played; tests).
    uint32_t Queued() const;
    // SDL's reason of the last failure.
    const std::string& LastError() const { return lastError_; }

private:
    bool Open();

    bool initialised_ = false;
    uint32_t device_ = 0;
    bool failedLogged_ = false;
    std::string lastError_;
};

}  // namespace gui
