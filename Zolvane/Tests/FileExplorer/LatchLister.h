/*
 * Lets a test decide when a folder listing finishes, and so in which order several of them land.
 * Both kinds of listing first pass through one private wait, which counts the call and blocks
 * while the folder is held; the real work then goes to the system's lister. A test calls hold
 * before the listing starts, and release from another thread than the blocked one.
 */
#pragma once
// A folder lister for explorer tests: the system's, except that listings of
// chosen folders wait until the test releases them, and every call is counted.
#include "Features/Home/FileExplorer/FolderLister.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Zolvane {

class LatchLister : public FolderLister {
public:
    void hold(const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        held_[folder] = false;
    }
    void release(const std::filesystem::path& folder) {
        {
            std::lock_guard lock(mutex_);
            held_[folder] = true;
        }
        changed_.notify_all();
    }
    int listCalls(const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        return lists_[folder];
    }
    int subfolderCalls(const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        return subfolderLists_[folder];
    }
    // Subfolder listings of this folder answer with one made-up entry naming the call.
    void numberSubfolderCalls(const std::filesystem::path& folder) {
        // One folder at a time: a second call replaces the first.
        std::lock_guard lock(mutex_);
        numbered_ = folder;
    }

    FolderListing list(const std::filesystem::path& folder) override {
        wait(folder, lists_);
        // Runs after wait has dropped the mutex, so a slow disk read does not block release or the
        // counters.
        return system_.list(folder);
    }
    std::vector<std::filesystem::path> listSubfolders(const std::filesystem::path& folder) override {
        const int call = wait(folder, subfolderLists_);
        {
            std::lock_guard lock(mutex_);
            if (folder == numbered_) return {folder / ("call" + std::to_string(call))};
        }
        return system_.listSubfolders(folder);
    }

private:
    int wait(const std::filesystem::path& folder, std::map<std::filesystem::path, int>& calls) {
        std::unique_lock lock(mutex_);
        // Counted before blocking, so a test can see a call that is still held. The number is kept
        // locally because other calls may raise the counter meanwhile.
        const int call = ++calls[folder];
        changed_.wait(lock, [&] { return !held_.count(folder) || held_[folder]; });
        return call;
    }

    SystemFolderLister system_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // No entry means never held, false means blocked, true means released.
    std::map<std::filesystem::path, bool> held_;
    std::map<std::filesystem::path, int> lists_;
    std::map<std::filesystem::path, int> subfolderLists_;
    std::filesystem::path numbered_;
};

}  // namespace Zolvane
