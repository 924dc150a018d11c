#pragma once
// Stands in for the file manager's list of mounted volumes: the kernel's mount
// table (/proc/self/mountinfo) read as text, narrowed to the mounts a person
// browses: the root and removable or extra disks mounted under /media,
// /run/media and /mnt. The file is given by path so tests can supply their own.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Platform::MountedVolumes {

inline constexpr const char* kSystemMountInfo = "/proc/self/mountinfo";

struct MountEntry {
    std::filesystem::path mountPoint;  // octal escapes (\040 for a blank) decoded
    std::string fileSystemType;        // "ext4", "vfat", "fuse.sshfs", ...
    std::string source;                // "/dev/sdb1", "server:/share", ...
};

// Every well-formed line of a mountinfo file, in file order; none when the
// file cannot be read (the caller cannot tell an empty table from no table).
std::optional<std::vector<MountEntry>> readMountInfo(const std::filesystem::path& file);

// Whether a file system type is one of the kernel's pseudo file systems (proc,
// sysfs, cgroup, tmpfs, ...), which hold no user files worth browsing.
bool isPseudoFileSystem(const std::string& type);

// The browsable volumes in mount order: "/" first when mounted, then mounts
// strictly below /media, /run/media or /mnt whose file system is not a pseudo
// one. A mount point mounted over several times is listed once. None when the
// file cannot be read.
std::optional<std::vector<std::filesystem::path>> browsableVolumes(
    const std::filesystem::path& mountInfoFile = kSystemMountInfo);

}  // namespace Platform::MountedVolumes
