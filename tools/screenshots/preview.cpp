// The preview program's window: an outline with a nested archive expanded,
// the locked notice, and the messages of a broken and an empty archive. The
// archives are made here, in a scratch folder, with python3 and 7zz.
#include "Screenshots.h"

#include "ArchivePreviewUI/PreviewHostWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Runs a helper program to its end and reports success only for exit code 0. A program that cannot
// be started or takes longer than a minute fails too, with its error output, if there is any,
// printed.
bool run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        std::fprintf(stderr, "screenshots: %s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The archives, made on first use.
struct Archives {
    // Removed with its contents when the static in archives() is destroyed at exit.
    QTemporaryDir dir;
    bool ok = false;
    fs::path outline, locked, broken, empty;

    // The steps build on each other: photos.zip and notes.txt go into holiday.7z, which goes into
    // project.zip. Once one step fails, `ok` stays false and the later ones are skipped.
    Archives() {
        const QString d = dir.path();
        // The folder reaches the script as argv[1] instead of being pasted into its text, so no
        // character in the path needs quoting.
        const QString script = QStringLiteral(R"(
import sys, zipfile, datetime, os
d = sys.argv[1]
open(os.path.join(d, 'notes.txt'), 'w').write('notes\n' * 40)
with zipfile.ZipFile(os.path.join(d, 'photos.zip'), 'w') as z:
    for n in ('beach.jpg', 'sunset.jpg', 'harbour.png'):
        z.writestr(n, os.urandom(180000))
with zipfile.ZipFile(os.path.join(d, 'empty.zip'), 'w'):
    pass
)");
        ok = run(QStringLiteral("python3"), {QStringLiteral("-c"), script, d});
        ok = ok && run(QStringLiteral("7zz"), {"a", "-bd", "-y", d + "/holiday.7z", d + "/photos.zip", d + "/notes.txt"});
        // Entries whose names end in a slash are folders. The nested archive is stored rather than
        // deflated, and the fixed time gives the rows the same date in every run.
        const QString outer = QStringLiteral(R"(
import sys, zipfile, os, time
d = sys.argv[1]
def add(z, name, data, when=(2026, 3, 14, 9, 30, 0), deflate=True):
    info = zipfile.ZipInfo(name, when)
    info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
    z.writestr(info, data)
with zipfile.ZipFile(os.path.join(d, 'project.zip'), 'w') as z:
    add(z, 'Documents/', b'')
    add(z, 'Documents/report.pdf', os.urandom(1200) * 300, deflate=False)
    add(z, 'Documents/summary.txt', b'summary\n' * 500)
    add(z, 'Source/', b'')
    add(z, 'Source/main.cpp', b'int main() {}\n' * 900)
    add(z, '.DS_Store', b'\0' * 6148)
    add(z, 'holiday.7z', open(os.path.join(d, 'holiday.7z'), 'rb').read(), deflate=False)
    add(z, 'README.md', b'# Project\n' * 80)
    add(z, 'logo.svg', b'<svg/>' * 400)
)");
        ok = ok && run(QStringLiteral("python3"), {QStringLiteral("-c"), outer, d});
        // -mhe=on encrypts the headers as well, so even the file names cannot be listed without
        // the password.
        ok = ok && run(QStringLiteral("7zz"), {"a", "-bd", "-y", "-mhe=on", "-psecret", d + "/private.7z", d + "/notes.txt"});
        outline = fs::path(d.toStdString()) / "project.zip";
        locked = fs::path(d.toStdString()) / "private.7z";
        empty = fs::path(d.toStdString()) / "empty.zip";
        broken = fs::path(d.toStdString()) / "broken.7z";
        if (ok) {
            QFile whole(d + "/holiday.7z");
            QFile cut(QString::fromStdString(broken.string()));
            // Only the first 48 bytes are kept. A 7z file has its index at the end, so the copy
            // begins like an archive but has lost its list of contents. A short read also makes
            // this false.
            ok = whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly) && cut.write(whole.read(48)) == 48;
        }
    }
};

// Built once on first use. A failed build is kept and not tried again, so each preview state then
// yields nullptr.
Archives& archives() {
    static Archives a;
    return a;
}

// Runs the event loop for up to 20 seconds. The condition is asked once more at the end, so a
// result that arrives in the last round still counts.
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// The host window after loading the file; nullptr when it could not be made.
ArchivePreviewUI::PreviewHostWindow* previewOf(const fs::path& file) {
    if (!archives().ok) return nullptr;
    auto* window = new ArchivePreviewUI::PreviewHostWindow;
    window->setWindowFilePath(QString::fromStdString(file.string()));
    window->show();
    bool finished = false;
    // Connected before the load starts, so a signal sent during loadPreview() itself is not
    // missed.
    QObject::connect(window->preview(), &ArchivePreviewUI::ArchivePreviewViewController::loadFinished, window,
                     [&finished] { finished = true; });
    window->preview()->loadPreview(file);
    if (!waitFor([&] { return finished; })) {
        // The caller gets only nullptr, so the window has to be deleted here; main() then counts
        // the state as failed.
        delete window;
        return nullptr;
    }
    return window;
}

}  // namespace

ZOLVANE_SCREENSHOT("preview", "outline") {
    auto* window = previewOf(archives().outline);
    if (!window) return nullptr;
    auto* outline = window->preview()->contentViewController()->archiveViewController();
    auto* model = outline->model();
    QModelIndex nested, documents;
    // Rows are found by their text, so the order in which the model sorts them does not matter.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data().toString() == QLatin1String("holiday.7z")) nested = index;
        if (index.data().toString() == QLatin1String("Documents")) documents = index;
    }
    // The picture is then still taken, of the outline as it was loaded.
    if (!nested.isValid() || !documents.isValid()) return window;
    outline->outlineView()->expand(documents);
    bool opened = false;
    QObject::connect(outline, &ArchivePreviewUI::ArchiveViewController::nestedOpenEnded, window,
                     [&opened] { opened = true; });
    // Expanding a nested archive starts opening it, and its rows are there only after
    // nestedOpenEnded. The connection is therefore made first and the wait follows.
    outline->outlineView()->expand(nested);
    waitFor([&] { return opened; });
    // Its photo archive one level further down.
    const QModelIndex opened7z = model->indexOf(*model->itemAt(nested));
    QModelIndex photos;
    // If the nested archive did not open in time there is no photos.zip row, `photos` stays
    // invalid and the next level is left out.
    for (int row = 0; row < model->rowCount(opened7z); ++row)
        if (model->index(row, 0, opened7z).data().toString() == QLatin1String("photos.zip"))
            photos = model->index(row, 0, opened7z);
    if (photos.isValid()) {
        // The flag is still true from the first archive; without this reset the wait below would
        // return at once.
        opened = false;
        outline->outlineView()->expand(photos);
        waitFor([&] { return opened; });
    }
    // Selects the second row below Documents across all columns and drops any earlier selection.
    outline->outlineView()->selectionModel()->select(
        model->index(1, 0, model->indexOf(*model->itemAt(documents))),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return window;
}

ZOLVANE_SCREENSHOT("preview", "locked") { return previewOf(archives().locked); }

ZOLVANE_SCREENSHOT("preview", "broken") { return previewOf(archives().broken); }

ZOLVANE_SCREENSHOT("preview", "empty") { return previewOf(archives().empty); }
