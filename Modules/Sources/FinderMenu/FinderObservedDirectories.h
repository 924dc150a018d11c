#pragma once
// The folders in which the file-manager helper shows its menu: the user's home
// folders and every visible mounted volume except the root file system, kept
// current while volumes come and go. Mounted volumes are read from
// /proc/self/mountinfo (stand-in for the workspace's volume list and its
// mount/unmount notifications).
#include <QObject>
#include <QSocketNotifier>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace FinderMenu::FinderObservedDirectories {

using DirectorySet = std::set<std::filesystem::path>;

// One line of a mountinfo file.
struct MountEntry {
    std::string device;            // major:minor
    std::filesystem::path root;    // the mounted subtree of its file system
    std::filesystem::path mountPoint;
    std::string fsType;
    std::string source;
};

// Lines that do not have the mountinfo shape are skipped; octal escapes
// ("\040" for a space) in paths are decoded.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The volumes a user sees: devices (a source under /dev/) mounted at or below
// /media, /run/media or /mnt, outside hidden folders, in file order without
// duplicates.
std::vector<std::filesystem::path> visibleVolumes(std::string_view mountInfoText);
std::vector<std::filesystem::path> visibleVolumes();  // of this process's mount table

// The observed set: the given home folder, the passwd home of `userName`, and
// every absolute volume path (with "." and ".." resolved lexically) other than "/".
DirectorySet urls(const std::filesystem::path& homeDirectory, const std::string& userName,
                  const std::vector<std::filesystem::path>& mountedVolumes);

// Tells when visible volumes are mounted or unmounted. It polls the mount table
// for changes on the event loop of the thread that made it, and compares the
// visible volumes before and after each change.
class VolumeNotifications : public QObject {
    Q_OBJECT
public:
    explicit VolumeNotifications(std::filesystem::path mountInfoFile = "/proc/self/mountinfo",
                                 QObject* parent = nullptr);
    ~VolumeNotifications() override;

public slots:
    // Re-reads the mount table and announces what changed.
    void refresh();

signals:
    void didMount(const std::filesystem::path& volume);
    // The volume is gone from the mount table, or going.
    void didUnmount(const std::optional<std::filesystem::path>& volume);

private:
    std::filesystem::path file_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::filesystem::path> volumes_;
};

// Reports the observed set at once, then again after every mount and unmount
// announced by `notifications`, on that object's thread.
class Watcher : public QObject {
    Q_OBJECT
public:
    Watcher(std::filesystem::path homeDirectory, std::string userName, VolumeNotifications& notifications,
            std::function<std::vector<std::filesystem::path>()> mountedVolumes,
            std::function<void(const DirectorySet&)> onChange, QObject* parent = nullptr);

private:
    // The unmounted volume can still be listed when the news arrives; it is left out.
    void report(const std::optional<std::filesystem::path>& without);

    std::filesystem::path homeDirectory_;
    std::string userName_;
    std::function<std::vector<std::filesystem::path>()> mountedVolumes_;
    std::function<void(const DirectorySet&)> onChange_;
};

}  // namespace FinderMenu::FinderObservedDirectories
