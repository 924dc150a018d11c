// The recent-archives list in the settings and our bookmarks in the desktop's
// recently-used.xbel.
#include "AppTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Desktop/Desktop.h"
#include "Core/Sandbox/Sandbox.h"
#include "Core/Utilities/RecentArchives.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using Zolvane::RecentArchives;

namespace {

// Settings are shared by the whole process, so they are reset on both sides of each test: before,
// against what other tests left, and after, so that nothing is passed on.
class RecentArchivesTest : public testing::Test {
protected:
    void SetUp() override { AppTest::resetSettings(); }
    void TearDown() override { AppTest::resetSettings(); }

    // Creates a real file of 22 bytes, 4 of signature and 18 zeros, which is the size of an empty
    // ZIP archive.
    fs::path archive(const std::string& name) {
        const fs::path p = dir.path() / name;
        TestSupport::writeFile(p, "PK\x05\x06" + std::string(18, '\0'));
        return p;
    }

    // Reads the raw setting and not RecentArchives::urls(), so tests see what was written before
    // any filtering. Values that are not text show up as "<not text>" instead of vanishing. A
    // missing key and an empty array both come back as an empty vector.
    static std::vector<std::string> stored() {
        std::vector<std::string> out;
        if (auto list = Platform::UserDefaults::standard().array(RecentArchives::key))
            for (const auto& v : *list) out.push_back(v.get<std::string>() ? *v.get<std::string>() : "<not text>");
        return out;
    }

    static std::string url(const fs::path& p) { return Core::Sandbox::absoluteString(p, false); }

    // Our application's entries in the xbel: href -> count.
    static std::map<std::string, int> xbelEntries(const char* application = RecentArchives::applicationName) {
        std::map<std::string, int> out;
        QFile f(QString::fromStdString(RecentArchives::xbelFile().string()));
        // A missing file looks the same as one without entries, so a test that cares about the
        // file itself checks fs::exists().
        if (!f.open(QIODevice::ReadOnly)) return out;
        QDomDocument doc;
        // A file that does not parse fails the running test but does not stop it.
        EXPECT_TRUE(doc.setContent(&f));
        // Tag names are compared whole, prefix included, so "bookmark" does not also match
        // "bookmark:applications".
        const auto bookmarks = doc.elementsByTagName(QStringLiteral("bookmark"));
        for (int i = 0; i < bookmarks.size(); ++i) {
            const auto b = bookmarks.at(i).toElement();
            const auto apps = b.elementsByTagName(QStringLiteral("bookmark:application"));
            for (int j = 0; j < apps.size(); ++j) {
                // Several applications can register the same document, so the name decides whether
                // this entry counts. A count that is missing or not a number reads as 0.
                const auto a = apps.at(j).toElement();
                if (a.attribute(QStringLiteral("name")) == QLatin1String(application))
                    out[b.attribute(QStringLiteral("href")).toStdString()] = a.attribute(QStringLiteral("count")).toInt();
            }
        }
        return out;
    }

    // Each test gets its own folder, as googletest builds a new fixture object per test.
    TestSupport::TempDir dir;
};

// A list that another application has already written to. Its one entry, with count 3, is what has
// to survive our writing and clearing.
const char* kOtherAppsXbel = R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <bookmark href="file:///home/u/notes.txt" added="2026-01-01T10:00:00.000000Z" modified="2026-01-01T10:00:00.000000Z" visited="2026-01-01T10:00:00.000000Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="text/plain"/>
        <bookmark:applications>
          <bookmark:application name="Text Editor" exec="&apos;gnome-text-editor %u&apos;" modified="2026-01-01T10:00:00.000000Z" count="3"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
)";

}  // namespace

// After a, b, a the settings hold a before b, each once, while the xbel counts every noting: 2 for
// a and 1 for b.
TEST_F(RecentArchivesTest, NotingTwiceKeepsOneEntryAtTheFront) {
    const auto a = archive("a.zip"), b = archive("b.zip");
    RecentArchives::note(a);
    RecentArchives::note(b);
    RecentArchives::note(a);
    EXPECT_EQ(stored(), (std::vector<std::string>{url(a), url(b)}));
    const auto urls = RecentArchives::urls();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(Zolvane::Desktop::pathFromFileUrl(urls[0]), a);
    EXPECT_EQ(xbelEntries(), (std::map<std::string, int>{{url(a), 2}, {url(b), 1}}));
    // A recent-documents list we start is private to its owner.
    EXPECT_EQ(fs::status(RecentArchives::xbelFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The folder grant is kept as well.
    EXPECT_TRUE(Platform::UserDefaults::standard().data(Core::Sandbox::bookmarkKey(a)).has_value());
}

// Notes a0 to a10 in turn. The newest comes first and the list holds ten, so it runs from a10 down
// to a1 and a0 is gone.
TEST_F(RecentArchivesTest, AnEleventhArchiveDropsTheOldest) {
    std::vector<fs::path> archives;
    for (int i = 0; i < 11; ++i) archives.push_back(archive("a" + std::to_string(i) + ".zip"));
    for (const auto& a : archives) RecentArchives::note(a);
    const auto list = stored();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), url(archives[10]));
    EXPECT_EQ(list.back(), url(archives[1]));
}

TEST_F(RecentArchivesTest, WithTheSettingOffNothingIsWrittenAnywhere) {
    Platform::UserDefaults::standard().set(Core::Keys::rememberRecentArchives, false);
    // Taken after the switch itself was stored, so a difference at the end could only come from
    // note().
    const auto settingsBefore = TestSupport::readFile(Platform::UserDefaults::standard().file());
    RecentArchives::note(archive("a.zip"));
    EXPECT_FALSE(RecentArchives::isEnabled());
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(fs::exists(RecentArchives::xbelFile()));
    EXPECT_EQ(TestSupport::readFile(Platform::UserDefaults::standard().file()), settingsBefore);
}

TEST_F(RecentArchivesTest, EntriesAreComparedAsExactStrings) {
    auto& defaults = Platform::UserDefaults::standard();
    // The first two differ only in case and the third ends in a slash; none of them may be merged
    // or normalised away.
    defaults.set(RecentArchives::key, Platform::DefaultsArray{"file:///tmp/A.zip", "file:///tmp/a.zip", "file:///tmp/d/"});
    EXPECT_EQ(RecentArchives::urls().size(), 3u);
    // A list holding something other than text is no list of archives.
    defaults.set(RecentArchives::key, Platform::DefaultsArray{"file:///tmp/a.zip", std::int64_t{3}});
    // One number spoils the whole list, even though its neighbour is a good URL. The next note()
    // then starts afresh, leaving only the new archive.
    EXPECT_TRUE(RecentArchives::urls().empty());
    const auto a = archive("a.zip");
    RecentArchives::note(a);
    EXPECT_EQ(stored(), std::vector<std::string>{url(a)});
}

// Unlike a value of the wrong type, a bad string costs only itself: two of the four are dropped,
// the order is kept, and b.zip moves up to index 1.
TEST_F(RecentArchivesTest, UnparsableStringsAreSkipped) {
    Platform::UserDefaults::standard().set(RecentArchives::key,
                                           Platform::DefaultsArray{"file:///tmp/a.zip", "", "::not a url", "file:///tmp/b.zip"});
    const auto urls = RecentArchives::urls();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[1].toString().toStdString(), "file:///tmp/b.zip");
}

TEST_F(RecentArchivesTest, ClearForgetsOurEntriesAndKeepsOtherApplications) {
    fs::create_directories(RecentArchives::xbelFile().parent_path());
    // Written before the first note(), so that our entry has to be merged into an existing file.
    TestSupport::writeFile(RecentArchives::xbelFile(), kOtherAppsXbel);
    const auto a = archive("a.zip");
    RecentArchives::note(a);
    EXPECT_EQ(xbelEntries().size(), 1u);
    EXPECT_EQ(xbelEntries("Text Editor").size(), 1u);

    RecentArchives::clear();
    EXPECT_TRUE(stored().empty());
    // stored() cannot tell a removed key from an empty array, so the key is checked as well.
    EXPECT_FALSE(Platform::UserDefaults::standard().contains(RecentArchives::key));
    EXPECT_TRUE(xbelEntries().empty());
    EXPECT_EQ(xbelEntries("Text Editor"), (std::map<std::string, int>{{"file:///home/u/notes.txt", 3}}));
}

TEST_F(RecentArchivesTest, ACorruptRecentDocumentsFileStaysByteIdentical) {
    fs::create_directories(RecentArchives::xbelFile().parent_path());
    // The first 300 characters end inside the opening tag of the bookmark; with the junk appended,
    // the text cannot be parsed as XML.
    const std::string corrupt = std::string(kOtherAppsXbel).substr(0, 300) + "\n<<<\xff";
    TestSupport::writeFile(RecentArchives::xbelFile(), corrupt);
    const auto a = archive("a.zip");
    RecentArchives::note(a);
    // Neither note() nor, further down, clear() may replace a file they could not read, since it
    // holds other applications' entries.
    EXPECT_EQ(TestSupport::readFile(RecentArchives::xbelFile()), corrupt);
    // The application's own list is still kept.
    EXPECT_EQ(stored(), std::vector<std::string>{url(a)});
    RecentArchives::clear();
    EXPECT_EQ(TestSupport::readFile(RecentArchives::xbelFile()), corrupt);
}

TEST_F(RecentArchivesTest, NamesThatAreNotUtf8KeepTheirBytes) {
    // A lone 0xE9 byte is not valid UTF-8. The space after it also ends the hex escape, which
    // would otherwise take in a following hex digit.
    const auto odd = archive(std::string("caf\xe9 1.zip"));
    RecentArchives::note(odd);
    ASSERT_EQ(stored().size(), 1u);
    // Bytes are escaped one by one: 0xE9 gives %E9 and the space gives %20. A detour through text
    // would have changed the first one and broken the way back to the path below.
    EXPECT_NE(stored()[0].find("caf%E9%201.zip"), std::string::npos) << stored()[0];
    ASSERT_EQ(RecentArchives::urls().size(), 1u);
    EXPECT_EQ(Zolvane::Desktop::pathFromFileUrl(RecentArchives::urls()[0]), odd);
    // The xbel entry carries the same text as the settings entry.
    EXPECT_EQ(xbelEntries().count(stored()[0]), 1u);
}
