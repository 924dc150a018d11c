#pragma once
// How the process names its local time zone to the C library.

#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

// Call first thing in main, before any thread starts. With TZ unset the C
// library's mktime looks at /etc/localtime again on every call, and the zip
// reader converts two DOS dates per entry that way: on a listing of 100,000
// entries that was a third of the time. When TZ is unset and /etc/localtime
// links into the system's zone folder, TZ is set to that zone's name: the
// same rules from the same file, read once (Qt and ICU take the same name
// from the link themselves). Anything else is left as it is.
void pinLocalTimeZone();

// The zone name ("Europe/Berlin") of a link target of /etc/localtime when it
// lies in /usr/share/zoneinfo, where the C library finds a zone by name.
std::optional<std::string> zoneNameOfLocaltimeLink(const std::filesystem::path& linkTarget);

}  // namespace Platform
