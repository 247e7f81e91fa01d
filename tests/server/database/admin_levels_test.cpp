// The setting of the administrators' levels.
#include <gtest/gtest.h>

#include "server/database/admin_levels.h"

using server::AdminLevels;

TEST(AdminLevels, SettingTextsAndTheLevelsTheyMakeAdministrators) {
    const struct {
        const char* setting;
        std::vector<int32_t> admin;
        std::vector<int32_t> notAdmin;
        const char* refused;
    } cases[] = {
        {"0", {0}, {1, -1, 256}, ""},
        {"", {0}, {1}, ""},  // level 0 is an administrator even when not listed
        {"3, 7;9\t12", {0, 3, 7, 9, 12}, {1, 2, 8, 10}, ""},
        {"5,,x,-2,1e3", {0, 5, -2}, {1, 3}, "x 1e3"},
        {"$10", {0, 16}, {10}, ""},  // numbers as the ini reader takes them
    };
    for (const auto& c : cases) {
        std::string refused;
        const AdminLevels levels = AdminLevels::Parse(c.setting, &refused);
        for (int32_t l : c.admin) EXPECT_TRUE(levels.IsAdminLevel(l)) << c.setting << " level " << l;
        for (int32_t l : c.notAdmin) EXPECT_FALSE(levels.IsAdminLevel(l)) << c.setting << " level " << l;
        EXPECT_EQ(refused, c.refused) << c.setting;
    }
}
