// The save panel with its format and level row; the options sheet for 7z,
// for zip with ZipCrypto and its warning, with mismatched passwords; and the
// popup of what the Mac-metadata switch leaves out.
#include "Screenshots.h"

#include "Core/Settings/ArchiveSaveOptions.h"
#include "Features/ArchiveContentViewer/ArchiveSavePanel.h"
#include "Features/ArchiveContentViewer/SaveOptionsRows.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>

namespace {

using Options = Core::ArchiveSaveOptions;

// Options of the save panel's family that write nothing (remember() is never called).
Options* freshOptions(QObject* owner, Options::Format format) {
    auto* options = new Options(Platform::UserDefaults::standard(), Options::Storage::savePanel, owner);
    if (options->format() != format) options->setFormat(format);
    return options;
}

// The sheet's content as it shows over the panel, framed like a sheet.
QWidget* sheetShot(Options::Format format, const std::function<void(Options&)>& tweak) {
    auto* sheet = new QFrame;
    sheet->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Options* options = freshOptions(sheet, format);
    layout->addWidget(new Zolvane::ArchiveSaveOptionsView(*options, [] {}, sheet));
    if (tweak) tweak(*options);
    return sheet;
}

// A folder with a few files for the panel to list.
const QTemporaryDir& folder() {
    // A static object: removed with its contents when the program ends.
    static QTemporaryDir made;
    static QTemporaryDir* dir = [] {
        QTemporaryDir* d = &made;
        QDir(d->path()).mkdir(QStringLiteral("Reports"));
        for (const char* name : {"Photos.7z", "Invoices.zip", "Notes.7z"}) {
            QFile f(d->filePath(QString::fromUtf8(name)));
            f.open(QIODevice::WriteOnly);
            f.write("x");
        }
        return d;
    }();
    return *dir;
}

}  // namespace

ZOLVANE_SCREENSHOT("savepanel", "panel") {
    auto* holder = new QObject;
    Options* options = freshOptions(holder, Options::Format::sevenZ);
    auto* panel = new Zolvane::ArchiveSaveDialog(*options, QStringLiteral("Holiday photos"));
    holder->setParent(panel);
    panel->setDirectory(folder().path());
    panel->resize(760, 480);
    return panel;
}

ZOLVANE_SCREENSHOT("savepanel", "options-7z") { return sheetShot(Options::Format::sevenZ, {}); }

ZOLVANE_SCREENSHOT("savepanel", "options-zip-zipcrypto") {
    return sheetShot(Options::Format::zip, [](Options& o) {
        o.setEncryption(Options::Encryption::zipCrypto);
        o.setPassword("correct horse");
        o.setPasswordConfirmation("correct horse");
    });
}

ZOLVANE_SCREENSHOT("savepanel", "options-mismatch") {
    return sheetShot(Options::Format::sevenZ, [](Options& o) {
        o.setPassword("correct horse");
        o.setPasswordConfirmation("correct hose");
    });
}

ZOLVANE_SCREENSHOT("savepanel", "options-store") {
    return sheetShot(Options::Format::sevenZ, [](Options& o) { o.setLevel(0); });
}

ZOLVANE_SCREENSHOT("savepanel", "macdata-popup") {
    // The row with its info button, and the popup hanging above the button.
    auto* host = new QWidget;
    Options* options = freshOptions(host, Options::Format::zip);
    auto* rows = new Zolvane::SaveOptionsRows(*options, false, host);
    rows->setFixedWidth(388);
    auto* layout = new QVBoxLayout(host);
    layout->addWidget(rows);
    host->show();
    Screenshots::settle(60);
    auto* button = rows->findChild<Zolvane::MacDataInfoButton*>(QStringLiteral("saveOptions.macDataInfo"));
    QWidget* row = rows->findChild<QWidget*>(QStringLiteral("saveOptions.excludeMacData.row"));
    if (!button || !row) return nullptr;
    button->setShown(true);
    Screenshots::settle(60);
    QFrame* popup = button->popup();
    if (!popup) return nullptr;
    const QPixmap popupShot = popup->grab();
    const QPixmap rowShot = row->grab();
    button->setShown(false);
    const int buttonX = button->mapTo(row, QPoint(button->width() / 2, 0)).x();
    const int popupX = std::max(0, buttonX - popupShot.width() / 2);
    QPixmap both(std::max(rowShot.width(), popupX + popupShot.width()) + 16, popupShot.height() + rowShot.height() + 20);
    both.fill(host->palette().color(QPalette::Window));
    QPainter painter(&both);
    painter.drawPixmap(8 + popupX, 8, popupShot);
    painter.drawPixmap(8, 12 + popupShot.height(), rowShot);
    painter.end();
    delete host;
    auto* label = new QLabel;
    label->setPixmap(both);
    return label;
}
