/*
 * Checks how a file selection, given as URLs or as paths, turns into app requests. Each service
 * call hands its complete list of requests to one callback, which the tests record and compare.
 * Entries that are not absolute local paths are dropped first.
 */
#include "FinderMenu/FinderServices.h"

#include <gtest/gtest.h>

using namespace FinderMenu;
using std::filesystem::path;

namespace {

QList<QUrl> urls(std::initializer_list<const char*> texts) {
    QList<QUrl> list;
    for (const char* t : texts) list.push_back(QUrl(QString::fromUtf8(t)));
    return list;
}

// The callback captures this, so a Recorder has to stay where it was created; a copy or move would
// still write to the old object.
struct Recorder {
    std::vector<std::vector<AppUrl>> calls;
    FinderServices services{[this](std::vector<AppUrl> requests) { calls.push_back(std::move(requests)); }};
};

}  // namespace

TEST(FinderServices, ExtractMakesOneRequestPerFolder) {
    Recorder r;
    // Requests are grouped by parent folder in order of first appearance, so d.zip joins a.zip
    // under /x although /y comes between them.
    r.services.extract(urls({"file:///x/a.zip", "file:///y/b%20c.7z", "file:///x/d.zip"}));
    ASSERT_EQ(r.calls.size(), 1u);
    ASSERT_EQ(r.calls[0].size(), 2u);
    EXPECT_EQ(r.calls[0][0], (AppUrl{AppUrlAction::extractHere, {"/x/a.zip", "/x/d.zip"}, "/x", {}, {}}));
    EXPECT_EQ(r.calls[0][1], (AppUrl{AppUrlAction::extractHere, {"/y/b c.7z"}, "/y", {}, {}}));
}

TEST(FinderServices, CompressAndCreateArchiveTakeTheWholeSelection) {
    Recorder r;
    // The target is the folder of the first item, /x, even though the second lies in /y.
    r.services.compress(urls({"file:///x/a.txt", "file:///y/b"}));
    // The trailing slash stays in the path, yet the target is /x and not the folder itself.
    r.services.createArchive(urls({"file:///x/folder/"}));
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0], (std::vector<AppUrl>{{AppUrlAction::compress, {"/x/a.txt", "/y/b"}, "/x", {}, {}}}));
    EXPECT_EQ(r.calls[1], (std::vector<AppUrl>{{AppUrlAction::addToArchive, {"/x/folder/"}, "/x", {}, {}}}));
}

TEST(FinderServices, OnlyLocalFilesAreSelected) {
    Recorder r;
    r.services.extract(QList<QUrl>{});
    r.services.compress(urls({"https://example.org/a.zip", "file://otherhost/x/a.zip", "plain text"}));
    // A file URL naming localhost counts as local, unlike the one with another host above.
    r.services.createArchive(urls({"https://example.org/a.zip", "file://localhost/x/a.zip", "file:///x/b"}));
    ASSERT_EQ(r.calls.size(), 3u);  // every service answers, even with nothing to do
    EXPECT_TRUE(r.calls[0].empty());
    EXPECT_TRUE(r.calls[1].empty());
    EXPECT_EQ(r.calls[2],
              (std::vector<AppUrl>{{AppUrlAction::addToArchive, {"/x/a.zip", "/x/b"}, "/x", {}, {}}}));

    // Names that are not UTF-8 keep their bytes.
    EXPECT_EQ(FinderServices::selection(urls({"file:///x/%FF.zip"})), std::vector<path>{"/x/\xFF.zip"});
}

TEST(FinderServices, LocalPathsKeepTheirBytesAndRelativeOnesAreLeftOut) {
    Recorder r;
    r.services.extract(std::vector<path>{"/x/\xFF.zip", "relative.zip", "/y/b.zip"});
    r.services.compress(std::vector<path>{"/x/\xFE name", "also/relative"});
    r.services.createArchive(std::vector<path>{"relative"});
    ASSERT_EQ(r.calls.size(), 3u);
    EXPECT_EQ(r.calls[0], (std::vector<AppUrl>{{AppUrlAction::extractHere, {"/x/\xFF.zip"}, "/x", {}, {}},
                                               {AppUrlAction::extractHere, {"/y/b.zip"}, "/y", {}, {}}}));
    EXPECT_EQ(r.calls[1], (std::vector<AppUrl>{{AppUrlAction::compress, {"/x/\xFE name"}, "/x", {}, {}}}));
    // A selection of only relative paths still produces a call, with an empty list.
    EXPECT_TRUE(r.calls[2].empty());
}
