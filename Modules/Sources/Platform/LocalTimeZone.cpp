/*
 * Derives a zone name from the /etc/localtime link by path arithmetic alone, then puts it in TZ if
 * such a zone file exists.
 */
#include "Platform/LocalTimeZone.h"

#include <cstdlib>
#include <system_error>

namespace Platform {
namespace fs = std::filesystem;

std::optional<std::string> zoneNameOfLocaltimeLink(const fs::path& linkTarget) {
    static const fs::path zoneFolder("/usr/share/zoneinfo");
    // A relative target is resolved against /etc: "../usr/share/zoneinfo/Europe/Berlin" ends up as
    // "Europe/Berlin". An absolute target replaces the "/etc" part.
    const fs::path resolved = (fs::path("/etc") / linkTarget).lexically_normal();
    const fs::path name = resolved.lexically_relative(zoneFolder);
    if (name.empty() || name.is_absolute() || *name.begin() == "..") return std::nullopt;
    // The posix/ and right/ copies are not plain zone names to Qt and ICU.
    const std::string first = name.begin()->string();
    if (first == "posix" || first == "right" || first == ".") return std::nullopt;
    return name.string();
}

void pinLocalTimeZone() {
    if (std::getenv("TZ")) return;
    std::error_code ec;
    const fs::path target = fs::read_symlink("/etc/localtime", ec);
    if (ec) return;
    const auto name = zoneNameOfLocaltimeLink(target);
    if (!name || !fs::is_regular_file(fs::path("/usr/share/zoneinfo") / *name, ec)) return;
    setenv("TZ", name->c_str(), 0);
}

}  // namespace Platform
