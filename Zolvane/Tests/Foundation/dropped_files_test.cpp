// Dropped items to local files: order, what is left out and logged, and the
// one later call.
#include "AppTestSupport.h"

#include "Core/Utilities/DroppedFiles.h"
#include "Platform/LogStore.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace fs = std::filesystem;
using Zolvane::loadDroppedFileURLs;

namespace {

// Checks how dropped URLs become local paths that are handed over in a later turn of the event
// loop. Each case builds mime data, asks for its files, deletes the data, turns the loop and then
// compares the number of calls, the paths and the log records. Records go to a temporary folder
// while a `LogFolder` lives, which keeps the cases apart.
struct LogFolder {
    TestSupport::TempDir dir;
    // One second early, so records stamped just before this moment are still read.
    std::chrono::system_clock::time_point since = std::chrono::system_clock::now() - std::chrono::seconds(1);
    LogFolder() { Platform::LogStore::useFolderForTesting(dir.path()); }
    ~LogFolder() { Platform::LogStore::useFolderForTesting({}); }
    int unreadable() const {
        int n = 0;
        for (const auto& e : Platform::LogStore::readCurrentProcess(since))
            if (e.category == "dropwindow" && e.message.starts_with("Drop: could not read a file URL from the dropped item")) ++n;
        return n;
    }
};

// The caller takes ownership; both tests put the result in a `unique_ptr`.
QMimeData* mime(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

void turn() {
    // Several passes, so that work posted while an earlier pass runs is handled as well.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(DroppedFiles, LocalFilesInDropOrderOnALaterTurnLoggingTheRest) {
    struct Case {
        const char* what;
        QList<QUrl> urls;
        std::optional<std::vector<fs::path>> delivered;  // none: never called
        int logged;
    };
    const QUrl a = QUrl::fromLocalFile("/tmp/z/a.zip"), b = QUrl::fromLocalFile("/tmp/z/b b.txt"),
               c = QUrl::fromLocalFile("/tmp/c");
    const std::vector<Case> cases{
        {"three files in drop order", {c, a, b}, std::vector<fs::path>{"/tmp/c", "/tmp/z/a.zip", "/tmp/z/b b.txt"}, 0},
        {"a mixed drag keeps its local files", {QUrl("https://example.org/x.zip"), a, QUrl("smb://host/share/y")},
         std::vector<fs::path>{"/tmp/z/a.zip"}, 2},
        {"only remote items: no call", {QUrl("http://example.org/x")}, std::nullopt, 1},
        {"nothing dropped: no call", {}, std::nullopt, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        LogFolder logs;
        std::unique_ptr<QMimeData> data(mime(test.urls));
        int calls = 0;
        std::vector<fs::path> got;
        loadDroppedFileURLs(*data, [&](std::vector<fs::path> files) {
            ++calls;
            got = std::move(files);
        });
        data.reset();  // a drop's data is gone once the drop event returns
        // Deletion comes before the first turn, so the paths must have been taken out of the data
        // during the call itself.
        EXPECT_EQ(calls, 0) << "called before the drop returned";
        turn();
        // At most one call: with no local file the callback does not run at all, not even with an
        // empty list.
        EXPECT_EQ(calls, test.delivered ? 1 : 0);
        if (test.delivered) {
            EXPECT_EQ(got, *test.delivered);
        }
        EXPECT_EQ(logs.unreadable(), test.logged);
    }
}

TEST(DroppedFiles, NothingIsCalledOnceTheContextIsGone) {
    std::unique_ptr<QMimeData> data(mime({QUrl::fromLocalFile("/tmp/a")}));
    auto context = std::make_unique<QObject>();
    bool called = false;
    loadDroppedFileURLs(*data, [&](std::vector<fs::path>) { called = true; }, context.get());
    // Destroyed after the request but before the loop turns, so the pending call has to be
    // dropped. Otherwise it could reach a receiver that no longer exists.
    context.reset();
    turn();
    EXPECT_FALSE(called);
}
