#include "ArchiveContentTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace ContentTest {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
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
    state.setSelectedItem(tree[path]);
    state.loadChildren();
    state.setIsReloadNeeded(true);
}

}  // namespace ContentTest
