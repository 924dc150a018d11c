/*
 * Checks how a zone name is taken from the target of a localtime link, and that pinLocalTimeZone
 * leaves the results of mktime unchanged. The first test is a table of link targets. The second
 * runs in a forked child, which reports through its exit code: 1 for a changed conversion, 2 for a
 * replaced TZ, 0 for success.
 */
#include "Platform/LocalTimeZone.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using namespace Platform;

TEST(LocalTimeZone, NamesOnlyZonesOfTheSystemZoneFolder) {
    struct Case {
        const char* target;
        std::optional<std::string> name;
    };
    // Targets are judged after resolving "..": zoneinfo/../zoneinfo/Asia/Tokyo stays inside the
    // folder, while zoneinfo/../../share/Europe/Berlin ends at /usr/share/Europe/Berlin and has no
    // name, although its text starts with the folder's path.
    const std::vector<Case> cases = {
        {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {"../usr/share/zoneinfo/Etc/UTC", "Etc/UTC"},
        {"/usr/share/zoneinfo/UTC", "UTC"},
        {"/usr/share/zoneinfo/../zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"/usr/share/zoneinfo/posix/Europe/Berlin", std::nullopt},
        {"/usr/share/zoneinfo/right/UTC", std::nullopt},
        {"/usr/share/zoneinfo", std::nullopt},
        {"/usr/share/zoneinfo/../../share/Europe/Berlin", std::nullopt},
        {"/usr/lib/zoneinfo/Europe/Berlin", std::nullopt},
        {"localtime.copy", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(zoneNameOfLocaltimeLink(c.target), c.name) << c.target;
}

// In a child, since the environment is the process's: local times convert
// to the same instants before and after pinning, and a TZ already set stays.
TEST(LocalTimeZone, PinningKeepsEveryConversion) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("TZ");
        const std::vector<std::tm> dates = {
            {0, 0, 12, 11, 5, 124, 0, 0, -1, 0, nullptr},   // summer
            {30, 59, 23, 31, 11, 99, 0, 0, -1, 0, nullptr},  // winter
            {0, 30, 2, 31, 2, 124, 0, 0, -1, 0, nullptr},    // a spring-forward night in Europe
            {0, 30, 2, 27, 9, 124, 0, 0, -1, 0, nullptr},    // a fall-back night in Europe
            {0, 0, 0, 1, 0, 80, 0, 0, -1, 0, nullptr},       // the DOS epoch
        };
        std::vector<std::time_t> before;
        // The loop takes each date by value because mktime normalises its argument and fills in
        // tm_isdst; the second round needs the original -1 again.
        for (std::tm tm : dates) before.push_back(std::mktime(&tm));
        pinLocalTimeZone();
        for (std::size_t n = 0; n < dates.size(); ++n) {
            std::tm tm = dates[n];
            if (std::mktime(&tm) != before[n]) _exit(1);
        }
        setenv("TZ", "Asia/Tokyo", 1);
        pinLocalTimeZone();
        _exit(std::string(std::getenv("TZ")) == "Asia/Tokyo" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
