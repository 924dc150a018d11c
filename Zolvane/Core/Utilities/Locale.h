#pragma once
// The ICU locale for formatting: the user's locale from the environment, with
// "C" and "POSIX" (no locale chosen) meaning en_US.
#include <unicode/locid.h>

namespace Zolvane {

icu::Locale userLocale();

}  // namespace Zolvane
