#pragma once
#include "Platform/UserDefaults.h"

namespace Core {

// The settings domain shared with the helper processes: the app-group suite
// when the application has an app-group identifier, else the standard
// defaults. Made once per process on first use; never fails.
Platform::UserDefaults& zolvaneShared();

}  // namespace Core
