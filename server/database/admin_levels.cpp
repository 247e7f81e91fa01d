/*
 * Turns a separated list of numbers into integer levels and tests single levels against it; level
 * 0 passes whether listed or not.
 */
#include "server/database/admin_levels.h"

#include <algorithm>

#include "platform/ini.h"

namespace server {

AdminLevels AdminLevels::Parse(std::string_view setting, std::string* refused) {
    AdminLevels out;
    size_t i = 0;
    while (i < setting.size()) {
        // In "0, 5" the comma ends the piece "0" and the blank then yields an empty piece, which
        // is skipped, so runs of separators are harmless.
        const size_t end = setting.find_first_of(", ;\t", i);
        const std::string_view piece = setting.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (!piece.empty()) {
            int32_t level = 0;
            if (platform::ParseIniInteger(piece, level)) {
                out.levels_.push_back(level);
            } else if (refused) {
                if (!refused->empty()) *refused += ' ';
                refused->append(piece);
            }
        }
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return out;
}

bool AdminLevels::IsAdminLevel(int32_t level) const {
    return level == 0 || std::find(levels_.begin(), levels_.end(), level) != levels_.end();
}

}  // namespace server
