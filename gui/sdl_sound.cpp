/*
 * Plays WAV files through SDL's queued audio. Play opens the device on first use, loads the file,
 * converts it if its format differs from the device's, and replaces whatever is still queued. Open
 * can be called again after a failure, since it keeps what has already succeeded. Failures end up
 * in lastError_, while the return value tells the caller only that something failed.
 */
#include "gui/sdl_sound.h"

#include <SDL.h>

#include <cstdio>

namespace gui {

namespace {

// The device's format: what SDL converts every file to.
constexpr int kRate = 22050;
constexpr SDL_AudioFormat kFormat = AUDIO_S16SYS;
constexpr uint8_t kChannels = 2;

}  // namespace

SdlPlayer::SdlPlayer() = default;

SdlPlayer::~SdlPlayer() {
    // The device goes first, as it belongs to the subsystem shut down next.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlPlayer::Open() {
    if (device_ != 0) return true;
    if (!initialised_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            lastError_ = SDL_GetError();
            return false;
        }
        initialised_ = true;
    }
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = kFormat;
    want.channels = kChannels;
    want.samples = 2048;
    // With 0 as the allowed changes SDL keeps exactly the requested format, so Play can convert to
    // the constants. A return of 0 means failure, which is why 0 also marks "not open".
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
        lastError_ = SDL_GetError();
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

bool SdlPlayer::Play(const std::string& path) {
    if (!Open()) {
        if (!failedLogged_) std::fprintf(stderr, "sound: no audio device: %s\n", lastError_.c_str());
        failedLogged_ = true;
        return false;
    }
    SDL_AudioSpec wavFormat{};
    Uint8* data = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(path.c_str(), &wavFormat, &data, &length)) {
        lastError_ = SDL_GetError();
        return false;
    }
    SDL_AudioCVT cvt{};
    const int build = SDL_BuildAudioCVT(&cvt, wavFormat.format, wavFormat.channels, wavFormat.freq, kFormat, kChannels, kRate);
    if (build < 0) {
        lastError_ = SDL_GetError();
        SDL_FreeWAV(data);
        return false;
    }
    bool ok = true;
    // Reached only after the file has loaded, so an unreadable file leaves the current sound
    // playing.
    SDL_ClearQueuedAudio(device_);
    if (build == 0) {
        ok = SDL_QueueAudio(device_, data, length) == 0;
    } else {
        cvt.len = static_cast<int>(length);
        // Conversion works in place, so the buffer needs room for its largest stage, len *
        // len_mult.
        auto* buffer = static_cast<Uint8*>(SDL_malloc(static_cast<size_t>(cvt.len) * static_cast<size_t>(cvt.len_mult)));
        if (!buffer) {
            SDL_FreeWAV(data);
            lastError_ = "out of memory";
            return false;
        }
        SDL_memcpy(buffer, data, length);
        cvt.buf = buffer;
        ok = SDL_ConvertAudio(&cvt) == 0 &&
             SDL_QueueAudio(device_, buffer, static_cast<Uint32>(cvt.len_cvt)) == 0;
        SDL_free(buffer);
    }
    SDL_FreeWAV(data);
    if (!ok) lastError_ = SDL_GetError();
    return ok;
}

uint32_t SdlPlayer::Queued() const { return device_ != 0 ? SDL_GetQueuedAudioSize(device_) : 0; }

}  // namespace gui
