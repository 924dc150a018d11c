/*
 * Gives the archive-content tests their event-loop waits and two kinds of opened archive. Fixture
 * fills a state by hand from a made-up tree, so it is ready at once and reads no file. RealArchive
 * writes files, zips them with Python and opens the result through the engines, so its constructor
 * has to run the event loop until the entries are there.
 */
#include "ArchiveContentTestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QElapsedTimer>
#include <QThread>

namespace ContentTest {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of zero.
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

Fixture::Fixture() {
    using T = Core::ArchiveItemType;
    tree.add("docs", T::directory);
    tree.add("docs/a.txt", T::file, 100);
    tree.add("docs/b.txt", T::file, 200);
    tree.add("docs/c.txt", T::file, 300);
    tree.add("docs/.hidden", T::file, 5);
    tree.add("notes.txt", T::file, 1000);
    tree.add("README", T::file, 10);
    tree.add("photo.jpg", T::file, 2000);
    tree.add("inner.zip", T::archive, 3000);
    state.show(tree.root, tree.entries, "/tmp/fixture.zip");
    state.setName(std::string("fixture.zip"));
    state.setIsReloadNeeded(true);
}

void Fixture::enter(const std::string& path) {
    // The folder must be selected before its children are loaded.
    state.setSelectedItem(tree[path]);
    state.loadChildren();
    state.setIsReloadNeeded(true);
}

RealArchive::RealArchive() {
    const auto files = dir / "files";
    std::filesystem::create_directories(files / "docs" / "sub");
    TestSupport::writeFile(files / "docs" / "a.txt", "alpha");
    TestSupport::writeFile(files / "docs" / "sub" / "b.txt", "beta");
    TestSupport::writeFile(files / "notes.txt", "some notes\n");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(QString::fromStdString((files / "pic.png").string()));
    archive = dir / "fixture.zip";
    // Folder entries are named explicitly, because zipfile adds none for the files inside them.
    TestSupport::python(R"(
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w") as z:
    for name in ["docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt", "notes.txt", "pic.png"]:
        z.write(os.path.join(root, name), name)
)",
                        {files.string(), archive.string()});
    // Set before opening, so the opening already reports to this centre.
    state.progressCenter = &center;
    state.open(archive);
    const bool opened = waitUntil([&] { return state.hasArchive() && !state.isBusy() && state.childItems(); });
    // ASSERT cannot be used in a constructor.
    EXPECT_TRUE(opened) << "the fixture archive opens";
}

Core::ArchiveState::ItemPtr RealArchive::entry(const std::string& path) const {
    for (const auto& [id, item] : state.entries())
        if (item->virtualPath() && *item->virtualPath() == path) return item;
    return nullptr;
}

}  // namespace ContentTest
