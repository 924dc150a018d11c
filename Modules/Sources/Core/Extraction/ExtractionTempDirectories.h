#pragma once
// The temporary folders an extraction creates, collected from engine threads
// so that the owner can remove them when the extraction fails or is cancelled.
#include <filesystem>
#include <mutex>
#include <vector>

namespace Core {

class ExtractionTempDirectories {
public:
    // Records one folder; the same folder added twice is listed twice.
    void add(const std::filesystem::path& folder) {
        std::lock_guard guard(lock_);
        urls_.push_back(folder);
    }

    // A copy of the recorded folders in the order added.
    std::vector<std::filesystem::path> all() const {
        std::lock_guard guard(lock_);
        return urls_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::filesystem::path> urls_;
};

}  // namespace Core
