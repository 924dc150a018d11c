/*
 * Tests two sources of folders: the mount table, reduced to volumes worth browsing, and the XDG
 * user folders. The mount tests feed a written table through readMountInfo and then
 * browsableVolumes, and look once at the live system. The XDG test changes HOME and
 * XDG_CONFIG_HOME for the whole process and puts them back at its end.
 */
#include "Platform/MountedVolumes.h"
#include "Platform/XdgPaths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace Platform;
using TestSupport::TempDir;

namespace {

// A mount table as a container with a USB stick, a network share, a second disk
// and the usual pseudo file systems shows it.
const char* kMountInfo =
    "21 1 0:20 / / rw,relatime - overlay overlay rw,lowerdir=/a\n"
    "22 21 0:21 / /proc rw,nosuid - proc proc rw\n"
    "23 21 0:22 / /sys rw - sysfs sysfs rw\n"
    "24 21 0:23 / /run rw shared:5 - tmpfs tmpfs rw\n"
    "30 24 8:17 / /run/media/demo/USB\\040Stick rw shared:9 master:2 - vfat /dev/sdb1 rw\n"
    "31 21 0:40 / /mnt/share rw - nfs4 server:/export rw\n"
    "32 21 8:33 / /media/backup rw - ext4 /dev/sdc1 rw\n"
    "33 21 0:41 / /mnt/scratch rw - tmpfs tmpfs rw\n"
    "34 21 0:42 / /media rw - ext4 /dev/sdd1 rw\n"
    "35 21 8:33 / /media/backup rw - ext4 /dev/sdc1 rw\n"
    "36 21 0:43 / /mediaextra/x rw - ext4 /dev/sde1 rw\n"
    "37 21 0:44 / /home rw - ext4 /dev/sda2 rw\n"
    "garbage line\n"
    "38 21 0:45 / /mnt/broken rw - \n";

}  // namespace

TEST(MountedVolumes, ReadsTheTableAndKeepsBrowsableMounts) {
    TempDir dir;
    TestSupport::writeFile(dir / "mountinfo", kMountInfo);

    auto entries = MountedVolumes::readMountInfo(dir / "mountinfo");
    ASSERT_TRUE(entries);
    // Of 14 lines, two are skipped: the garbage line and number 38, which has no type or source
    // after its hyphen. Entry 4 has two optional fields before the hyphen, so the type cannot be
    // read from a fixed column; its \040 is an octal escape for a space.
    ASSERT_EQ(entries->size(), 12u);
    EXPECT_EQ((*entries)[4].mountPoint, "/run/media/demo/USB Stick");
    EXPECT_EQ((*entries)[4].fileSystemType, "vfat");
    EXPECT_EQ((*entries)[4].source, "/dev/sdb1");

    auto volumes = MountedVolumes::browsableVolumes(dir / "mountinfo");
    ASSERT_TRUE(volumes);
    // /media/backup is mounted twice but listed once. The tmpfs on /mnt/scratch is dropped, as are
    // /home, /media itself and /mediaextra/x, which merely shares the first letters of /media.
    const std::vector<fs::path> expected{"/", "/run/media/demo/USB Stick", "/mnt/share", "/media/backup"};
    EXPECT_EQ(*volumes, expected);

    // A table that cannot be read gives no value, whereas an empty one gives an empty list.
    EXPECT_FALSE(MountedVolumes::readMountInfo(dir / "absent"));
    EXPECT_FALSE(MountedVolumes::browsableVolumes(dir / "absent"));
    TestSupport::writeFile(dir / "empty", "");
    EXPECT_EQ(MountedVolumes::browsableVolumes(dir / "empty"), std::vector<fs::path>{});
}

TEST(MountedVolumes, TheRunningSystemHasARoot) {
    auto volumes = MountedVolumes::browsableVolumes();
    ASSERT_TRUE(volumes);
    ASSERT_FALSE(volumes->empty());
    EXPECT_EQ(volumes->front(), "/");
}

TEST(XdgPaths, DocumentsAndDesktopFolders) {
    TempDir home;
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    // The text is copied before setenv can invalidate the pointer; later the pointer merely tells
    // whether the variable was set.
    const std::string savedConfigText = savedConfig ? savedConfig : "";
    const char* savedHome = std::getenv("HOME");
    const std::string savedHomeText = savedHome ? savedHome : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "conf").c_str(), 1);

    // conf does not exist yet, so these are the defaults under HOME, while configuredUserDir
    // reports nothing.
    EXPECT_EQ(XdgPaths::documentsDir(), home / "Documents");
    EXPECT_EQ(XdgPaths::desktopDir(), home / "Desktop");
    EXPECT_FALSE(XdgPaths::configuredUserDir("XDG_DOCUMENTS_DIR"));

    fs::create_directories(home / "conf");
    TestSupport::writeFile(home / "conf/user-dirs.dirs",
                           "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                           "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
                           "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    // The same calls now follow the new file, so an earlier answer must not be remembered.
    EXPECT_EQ(XdgPaths::documentsDir(), "/srv/docs");
    EXPECT_EQ(XdgPaths::desktopDir(), home / "Bureau");
    EXPECT_EQ(XdgPaths::downloadsDir(), home / "dl");
    EXPECT_EQ(XdgPaths::configuredUserDir("XDG_DESKTOP_DIR"), home / "Bureau");
    EXPECT_FALSE(XdgPaths::configuredUserDir("XDG_MUSIC_DIR"));

    if (savedConfig)
        setenv("XDG_CONFIG_HOME", savedConfigText.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (savedHome)
        setenv("HOME", savedHomeText.c_str(), 1);
    else
        unsetenv("HOME");
}
