#include "Core/Utilities/Locale.h"

#include <cstdlib>
#include <string>

namespace Zolvane {

icu::Locale userLocale() {
    // The POSIX precedence for messages and formats: LC_ALL, then the
    // category, then LANG.
    std::string name;
    for (const char* var : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    if (auto dot = name.find_first_of(".@"); dot != std::string::npos) name.resize(dot);
    if (name.empty() || name == "C" || name == "POSIX") return icu::Locale("en_US");
    icu::Locale locale(name.c_str());
    return locale.isBogus() ? icu::Locale("en_US") : locale;
}

}  // namespace Zolvane
