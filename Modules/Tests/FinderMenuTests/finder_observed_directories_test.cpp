/*
 * Checks how mount-table text becomes a list of user-visible volumes, how those volumes and the
 * home folders become one normalized set, and how that set is reported again when volumes come and
 * go. The early tests pass in table text or volume lists directly. The later ones link a notifier,
 * which compares mount tables, to a watcher, which asks a callback for the current volumes and
 * hands the resulting set to another callback. The last test uses real mounts and needs a Qt event
 * loop for the changes to arrive.
 */
#include "FinderMenu/FinderObservedDirectories.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace FinderMenu::FinderObservedDirectories;
using std::filesystem::path;

namespace {

// Shaped like /proc/self/mountinfo, with the cases the filter must tell apart.
const std::string kMountInfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "29 28 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "40 28 8:17 / /media/ann/USB\\040Stick rw,nosuid shared:7 master:3 - vfat /dev/sdb1 rw\n"
    "41 28 8:33 / /run/media/ann/Backup rw - ext4 /dev/sdc1 rw\n"
    "42 28 8:49 / /mnt rw - xfs /dev/sdd1 rw\n"
    "43 28 0:40 / /mnt/scratch rw - tmpfs tmpfs rw\n"
    "44 28 8:65 / /media/ann/.hidden rw - ext4 /dev/sde1 rw\n"
    "45 28 7:0 / /media/ann/Image rw - iso9660 /dev/loop0 ro\n"
    "46 28 0:41 / /mnt/share rw - nfs4 server:/export rw\n"
    "47 28 8:17 /sub /media/ann/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
    "48 28 8:81 / /mediaextra rw - ext4 /dev/sdf1 rw\n"
    "garbage line without fields\n"
    "49 28 8:97 / /media/ann/NoSeparator rw ext4 /dev/sdg1 rw\n";

// Uses the effective user, and gives an empty name when there is no passwd entry; HomesAndVolumes
// stops on that, since its expectations need a real account.
std::string currentUser() {
    struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

path passwdHome() {
    struct passwd* pw = getpwuid(geteuid());
    return pw ? path(pw->pw_dir) : path();
}

}  // namespace

TEST(ObservedDirectories, MountInfoParser) {
    const auto entries = parseMountInfo(kMountInfo);
    ASSERT_EQ(entries.size(), 12u);  // the two malformed lines are skipped
    // Index 3 is mount 40: the table writes a space as the octal escape \040, and the parser must
    // turn it back into one.
    EXPECT_EQ(entries[3].mountPoint, "/media/ann/USB Stick");
    EXPECT_EQ(entries[3].source, "/dev/sdb1");
    EXPECT_EQ(entries[3].fsType, "vfat");
    EXPECT_EQ(entries[3].device, "8:17");
    EXPECT_EQ(entries[10].root, "/sub");

    // Mounts on /, /proc, /home and /mediaextra lie outside the accepted folders; the last shows
    // that a bare text prefix of /media is not enough. The tmpfs and nfs4 mounts have sources that
    // are not under /dev, .hidden is a dot name, and mount 47 repeats the mount point of mount 40,
    // so it adds no second entry.
    EXPECT_EQ(visibleVolumes(kMountInfo),
              (std::vector<path>{"/media/ann/USB Stick", "/run/media/ann/Backup", "/mnt", "/media/ann/Image"}));
    EXPECT_TRUE(visibleVolumes("").empty());
}

TEST(ObservedDirectories, HomesAndVolumes) {
    const std::string user = currentUser();
    const path home = passwdHome();
    ASSERT_FALSE(user.empty());

    // The passwd home and the given home collapse when they are the same folder.
    EXPECT_EQ(urls(home.native() + "/", user, {}), DirectorySet{home});
    EXPECT_EQ(urls("/srv/elsewhere", user, {}), (DirectorySet{"/srv/elsewhere", home}));
    // An unknown user adds no passwd home. Later tests use the same name to keep their results
    // independent of the account running them.
    EXPECT_EQ(urls("/srv/elsewhere", "no-such-user-here", {}), DirectorySet{"/srv/elsewhere"});

    // Five volumes shrink to two: "/" and the relative path are dropped, "/media/ann/x/../Backup/"
    // becomes "/media/ann/Backup" and merges with the last one, and "/mnt/./disk" loses its dot.
    const auto set = urls("/srv/elsewhere", "no-such-user-here",
                          {"/", "/media/ann/x/../Backup/", "relative/volume", "/mnt/./disk", "/media/ann/Backup"});
    EXPECT_EQ(set, (DirectorySet{"/srv/elsewhere", "/media/ann/Backup", "/mnt/disk"}));
}

TEST(ObservedDirectories, WatcherReportsAtOnceAndOnEveryChange) {
    TestSupport::TempDir temp;
    TestSupport::writeFile(temp / "mountinfo", "");
    VolumeNotifications notifications(temp / "mountinfo");

    // The watcher's callback captures this by reference, so changing the vector changes what the
    // next listing returns.
    std::vector<path> mounted = {"/media/ann/Stick"};
    std::vector<DirectorySet> reports;
    auto watcher = std::make_unique<Watcher>(
        "/home/ann", "no-such-user-here", notifications, [&] { return mounted; },
        [&](const DirectorySet& set) { reports.push_back(set); });
    // The first report comes from inside the constructor, before any signal and without an event
    // loop.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), (DirectorySet{"/home/ann", "/media/ann/Stick"}));

    // The volume being unmounted is left out even while it is still listed.
    emit notifications.didUnmount(path("/media/ann/Stick/"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back(), DirectorySet{"/home/ann"});

    // Without a named volume, the listed volumes are reported unchanged.
    emit notifications.didUnmount(std::nullopt);
    EXPECT_EQ(reports.back(), (DirectorySet{"/home/ann", "/media/ann/Stick"}));

    // Updated before the signal is emitted, so that the listing already holds the new volume when
    // the watcher responds.
    mounted.push_back("/run/media/ann/Backup");
    emit notifications.didMount("/run/media/ann/Backup");
    EXPECT_EQ(reports.back(), (DirectorySet{"/home/ann", "/media/ann/Stick", "/run/media/ann/Backup"}));

    watcher.reset();
    emit notifications.didMount("/mnt");
    // The four reports are the initial one, two unmounts and one mount; the signal sent after the
    // watcher was destroyed adds none.
    EXPECT_EQ(reports.size(), 4u);
}

TEST(ObservedDirectories, NotificationsFollowTheMountTable) {
    TestSupport::TempDir temp;
    const path table = temp / "mountinfo";
    // The table present at construction is the baseline, so neither of these volumes is announced
    // as a mount.
    TestSupport::writeFile(table, "40 28 8:17 / /media/ann/Old rw - vfat /dev/sdb1 rw\n"
                                  "41 28 8:33 / /mnt rw - ext4 /dev/sdc1 rw\n");
    VolumeNotifications notifications(table);
    std::vector<std::string> events;
    QObject::connect(&notifications, &VolumeNotifications::didMount,
                     [&](const path& v) { events.push_back("mount " + v.string()); });
    QObject::connect(&notifications, &VolumeNotifications::didUnmount,
                     [&](const std::optional<path>& v) { events.push_back("unmount " + v.value_or("?").string()); });

    // Old disappears, New appears and /mnt stays. The tmpfs line is new too, but it is not a
    // visible volume and must cause no event.
    TestSupport::writeFile(table, "41 28 8:33 / /mnt rw - ext4 /dev/sdc1 rw\n"
                                  "43 28 0:40 / /mnt/scratch rw - tmpfs tmpfs rw\n"
                                  "42 28 8:49 / /media/ann/New rw - ext4 /dev/sdd1 rw\n");
    notifications.refresh();
    EXPECT_EQ(events, (std::vector<std::string>{"unmount /media/ann/Old", "mount /media/ann/New"}));

    notifications.refresh();  // nothing changed, nothing announced
    EXPECT_EQ(events.size(), 2u);
}

// Mounts and unmounts for real inside a private mount namespace (a child run
// of this program under unshare), so nothing outside the test sees them.
TEST(ObservedDirectories, RealMountsAndUnmountsAreNoticed) {
    // The test runs in two roles: without the variable it starts itself again in a new namespace,
    // and with it, it does the mounting.
    if (!std::getenv("ZOLVANE_MOUNT_NAMESPACE_CHILD")) {
        if (!TestSupport::runningAsRoot()) GTEST_SKIP() << "mounting needs root";
        if (!std::filesystem::is_directory("/media")) GTEST_SKIP() << "no /media to mount over";
        // A trial run with "true" turns a system that refuses namespaces into a skip instead of a
        // failure.
        if (TestSupport::run({"unshare", "-m", "--propagation", "private", "true"}).exitCode != 0)
            GTEST_SKIP() << "no private mount namespace here";
        // Resolved here because /proc/self/exe names whichever process opens it; passed on
        // unresolved, it would lead env back to itself.
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        const auto child = TestSupport::run({"unshare", "-m", "--propagation", "private", "env",
                                             "ZOLVANE_MOUNT_NAMESPACE_CHILD=1", self.string(),
                                             "--gtest_filter=ObservedDirectories.RealMountsAndUnmountsAreNoticed"});
        EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
        return;
    }

    // A scratch /media of our own; tmpfs sources can be any text, so these
    // pass for devices.
    ASSERT_EQ(::mount("/dev/zolvane-media", "/media", "tmpfs", 0, "mode=0755"), 0);
    std::filesystem::create_directory("/media/Stick");

    VolumeNotifications notifications;
    std::vector<DirectorySet> reports;
    QEventLoop loop;
    Watcher watcher("/home/ann", "no-such-user-here", notifications, [] { return visibleVolumes(); },
                    [&](const DirectorySet& set) {
                        // Quitting ends the wait in exec() below. During construction the loop is
                        // not running yet, so the initial report's quit has no effect.
                        reports.push_back(set);
                        loop.quit();
                    });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), (DirectorySet{"/home/ann", "/media"}));

    // Bounds the wait: without a notification the loop still ends, and the count of reports then
    // fails instead of the test hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    ASSERT_EQ(::mount("/dev/zolvane-stick", "/media/Stick", "tmpfs", 0, ""), 0);
    loop.exec();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back(), (DirectorySet{"/home/ann", "/media", "/media/Stick"}));

    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    ASSERT_EQ(::umount("/media/Stick"), 0);
    loop.exec();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.back(), (DirectorySet{"/home/ann", "/media"}));
}
