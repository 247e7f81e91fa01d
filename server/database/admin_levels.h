// The user levels that count as administrators: level 0 (the built-in
// administrator's) always, and every level listed in the setting
// [ClientPort] "AdminLevels" of "setup.ini" (default "0"): decimal numbers
// separated by commas, blanks or semicolons.  Only an administrator's
// connection receives a field named "password" (the stored password hash,
// which is the credential a login compares), and later access rules for
// administrators use the same test.
//
// A plain value: built once from the setting, then only read (any thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace server {

constexpr const char kAdminLevelsSection[] = "ClientPort";
constexpr const char kAdminLevelsKey[] = "AdminLevels";
constexpr const char kAdminLevelsDefault[] = "0";
// The field that only administrators receive.
constexpr const char kPasswordFieldName[] = "password";

class AdminLevels {
public:
    AdminLevels() = default;
    // The levels of a setting's text; pieces that are no number are left
    // out and named in *refused (blank-separated) for the caller's log.
    static AdminLevels Parse(std::string_view setting, std::string* refused = nullptr);

    bool IsAdminLevel(int32_t level) const;
    const std::vector<int32_t>& Levels() const { return levels_; }

private:
    std::vector<int32_t> levels_;
};

}  // namespace server
