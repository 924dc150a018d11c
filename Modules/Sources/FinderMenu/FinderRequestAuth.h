#pragma once
// One-shot, short-lived permissions for app URLs. The file-manager helper
// records a token for the exact URL string it is about to send; the
// application consumes it on arrival, which marks the URL as the helper's when
// no socket peer can be checked. Tokens live in
// $XDG_RUNTIME_DIR/zolvane/pending-finder-requests.json (stand-in for the
// app-group container), a JSON array of {"url", "expiresAt"} objects.
#include "FinderMenu/AppUrl.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace FinderMenu::FinderRequestAuth {

// A token lives this many seconds after it is recorded.
inline constexpr double kLifetimeSeconds = 30;

// Records a token for the URL string. Does nothing without a runtime folder.
void record(std::string_view urlString, Date now);

// True when an unexpired token for exactly this string existed; that one token
// is then removed. False without a runtime folder, and false when the file
// could not be rewritten (the token must not stay usable).
bool consumeIfValid(std::string_view urlString, Date now);

// The token file's location, or nothing when $XDG_RUNTIME_DIR is unset or not
// absolute, or its "zolvane" folder cannot be made or is not the user's alone.
std::optional<std::filesystem::path> storeURL();

}  // namespace FinderMenu::FinderRequestAuth
