#pragma once
// The per-launch cache folder that holds the temporary folders of this run:
// <cache home>/zolvane/ta/<launch UUID>.
#include <filesystem>
#include <system_error>

namespace Core {

class CacheCleaner {
public:
    // Computed once per process; reading it creates nothing on disk.
    static const std::filesystem::path& launchFolder();
    // Creates the launch folder and any missing folder above it, each private
    // to the user (mode 0700). The one place that makes the launch folder;
    // calling it again once it exists does nothing.
    static std::error_code createLaunchFolder();
};

}  // namespace Core
