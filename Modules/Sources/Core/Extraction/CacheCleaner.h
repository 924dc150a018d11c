#pragma once
// The cache folder of temporary folders and its cleaning:
//   <cache home>/zolvane/ta/                      the cache folder
//   <cache home>/zolvane/ta/<launch UUID>/        one per running process
//   <cache home>/zolvane/ta/<launch UUID>/<UUID>  one per temporary folder
//
// Several processes of the same user may share the cache folder (a second
// instance, a helper). Each launch folder therefore holds a lock file
// (".lock", flock) for the life of the process that made it; leftover removal
// and clearing the cache leave alone launch folders locked by another live
// process. This launch's own folder is known by its name.
//
// Deletions never follow symbolic links: a link inside a temporary folder is
// removed, what it points at stays.
//
// This launch's temporary folders that an operation still uses (an extraction,
// a save's scratch files, an open nested archive, a drag-out) are noted in an
// in-use registry from the moment they are made until they are removed, so
// that clearing the cache while the application runs spares them.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <system_error>
#include <vector>

namespace Core {

class CacheCleaner {
public:
    // Both computed once per process; reading them creates nothing on disk.
    static const std::filesystem::path& folder();
    static const std::filesystem::path& launchFolder();
    // Name of the lock file inside each launch folder.
    static constexpr const char* lockFileName = ".lock";

    // Creates the launch folder and any missing folder above it, each private
    // to the user (mode 0700), and holds the launch folder's lock from then on.
    // The one place that makes the launch folder; calling it again once it
    // exists only makes sure the lock is still held (after the cache was
    // cleared, on the new folder).
    static std::error_code createLaunchFolder();

    // Each operation runs its file work on the blocking pool, never throws,
    // and ends with one "Cache cleared" record (category "cache") carrying the
    // number of items it set out to delete, unless that number is zero.

    // Deletes the files and folders (with their content).
    QCoro::Task<void> remove(std::vector<std::filesystem::path> urls);
    // Deletes the folder with all its content. For the cache folder, launch
    // folders held by other live processes stay (and so does the cache folder
    // around them); this launch's own folder goes.
    QCoro::Task<void> removeAll(std::filesystem::path folder);
    // Deletes every entry directly inside `folder` except the one named like
    // `keeping`'s last component and launch folders held by other live
    // processes. A folder that cannot be listed counts as empty.
    QCoro::Task<void> removeLeftovers(std::filesystem::path folder, std::filesystem::path keeping);
    // What the settings' "clear cache" does while the application runs: the
    // other launches' folders that no live process holds, and the entries of
    // this launch's folder that are not in use. Quitting uses removeAll.
    QCoro::Task<void> clearUnused();

    // The in-use registry (thread-safe). A folder is noted before it is made,
    // so no clearing can take it between its making and its noting. Releasing
    // a folder also releases everything noted below it; remove() and
    // removeAll() release what they delete.
    static void noteInUse(const std::filesystem::path& folder);
    static void release(const std::filesystem::path& folder);
    static bool isInUse(const std::filesystem::path& folder);

    // Partial outputs: a save writes its new archive beside the target under
    // a hidden name starting with SZ_PARTIAL_OUTPUT_PREFIX and removes it when
    // the save fails; a killed process leaves it behind. The folders saved
    // into are noted in a list in the state folder (`<state home>/zolvane/
    // save-folders`) so that the next start can sweep them.
    static void noteSaveFolder(const std::filesystem::path& folder);
    // Removes, from the noted folders, the regular files of this user whose
    // name carries the partial-output prefix and that were last written
    // before `writtenBefore` (by default: before this process started, so a
    // save running in another process is left alone). Folders that still hold
    // such a file stay noted. Blocking; never throws.
    static void removeStalePartialOutputs(std::filesystem::file_time_type writtenBefore);
    // The same with the default time, on the blocking pool, for start-up.
    QCoro::Task<void> removeStalePartialOutputs();
};

}  // namespace Core
