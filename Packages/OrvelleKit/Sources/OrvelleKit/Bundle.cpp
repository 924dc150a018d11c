/*
 * Answers identity questions by looking up fixed keys in an optional JSON dictionary. The
 * accessors go through getInfo, which replaces whatever it cannot read with a visible marker
 * instead of failing.
 */
#include "OrvelleKit/Bundle.h"

#include "AppInfo.h"

namespace OrvelleKit {

const Bundle& Bundle::main() {
    static const Bundle bundle(nlohmann::json{
        {"CFBundleName", AppInfo::kDisplayName},
        {"CFBundleDisplayName", AppInfo::kDisplayName},
        {"CFBundleShortVersionString", AppInfo::kShortVersion},
        {"CFBundleVersion", AppInfo::kBuildVersion},
    });
    return bundle;
}

std::string Bundle::getInfo(const std::string& key) const {
    if (info_ && info_->is_object()) {
        auto it = info_->find(key);
        // A value that is not a string counts as missing: a build stored as the number 12 gives
        // the marker.
        if (it != info_->end() && it->is_string()) return it->get<std::string>();
    }
    return "\u26A0\uFE0F";
}

std::string Bundle::appName() const { return getInfo("CFBundleName"); }
std::string Bundle::appVersionLong() const { return getInfo("CFBundleShortVersionString"); }
std::string Bundle::appBuild() const { return getInfo("CFBundleVersion"); }
std::string Bundle::displayName() const { return getInfo("CFBundleDisplayName"); }
std::string Bundle::developmentRegion() const { return getInfo("CFBundleDevelopmentRegion"); }
std::string Bundle::identifier() const { return getInfo("CFBundleIdentifier"); }

std::string Bundle::copyright() const {
    std::string text = getInfo("NSHumanReadableCopyright");
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\\\\n") == 0) {
            out.push_back('\n');
            // Together with the loop's own step this passes three characters: in A, backslash,
            // backslash, n, B the match at 1 continues at 4 with B.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace OrvelleKit
