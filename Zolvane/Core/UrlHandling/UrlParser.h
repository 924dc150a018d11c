#pragma once
// The application's URL scheme, and the parse of one received URL into a
// request, with a log record either way.
#include <optional>
#include <string>
#include <string_view>

#include "FinderMenu/AppUrl.h"

namespace Zolvane {

class UrlParser {
public:
    // AppInfo::kUrlScheme.
    static const std::string& appScheme();

    // The request, or none (and one warning "Not an app url: ...").
    std::optional<FinderMenu::AppUrl> parse(std::string_view url) const;

    // "2025-03-01 13:05:00 +0000": the instant in UTC.
    static std::string logDate(FinderMenu::Date date);
};

}  // namespace Zolvane
