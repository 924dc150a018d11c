/*
 * Sends the log store to a temporary folder while a test runs and counts this process's records
 * there, starting one second before the object was made.
 */
#pragma once
// What the drop window's tests share: the records this test wrote in the
// "dropwindow" category.
#include "Platform/LogStore.h"
#include "TestSupport.h"

#include <chrono>
#include <string>

namespace DropWindowSupport {

struct LogFolder {
    TestSupport::TempDir dir;
    std::chrono::system_clock::time_point since = std::chrono::system_clock::now() - std::chrono::seconds(1);
    LogFolder() { Platform::LogStore::useFolderForTesting(dir.path()); }
    ~LogFolder() { Platform::LogStore::useFolderForTesting({}); }
    // Matches the beginning of the message only, so any text after it is ignored.
    int count(const std::string& message) const {
        int n = 0;
        for (const auto& e : Platform::LogStore::readCurrentProcess(since))
            if (e.category == "dropwindow" && e.message.starts_with(message)) ++n;
        return n;
    }
    int total() const {
        int n = 0;
        for (const auto& e : Platform::LogStore::readCurrentProcess(since)) n += e.category == "dropwindow";
        return n;
    }
};

}  // namespace DropWindowSupport
