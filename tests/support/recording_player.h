// A sound player for tests: it plays nothing and keeps the files asked for.
#pragma once

#include <string>
#include <vector>

#include "platform/sound.h"

namespace testsupport {

class RecordingPlayer : public platform::SoundPlayer {
public:
    bool Play(const std::string& path) override {
        played.push_back(path);
        return true;
    }
    std::vector<std::string> played;
};

}  // namespace testsupport
