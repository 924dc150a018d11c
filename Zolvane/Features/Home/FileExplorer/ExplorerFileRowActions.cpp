/*
 * Turns a file item into commands: what a double click does, and a context menu whose entries call
 * the given actions or go straight to the desktop. The menu entries hold copies of the path,
 * folder and actions, so they still work when triggered after the item passed in has gone. One
 * archive command runs as a coroutine that resumes when the folder chooser answers.
 */
#include "Features/Home/FileExplorer/ExplorerFileRowActions.h"

#include "Core/Desktop/Desktop.h"
#include "Core/Questions/Questions.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/Home/FileExplorer/ExplorerWidgets.h"

#include <QFile>
#include <QMenu>

namespace fs = std::filesystem;

namespace Zolvane {

void openExplorerItem(const FileItem& item, const ExplorerRowActions& actions) {
    // onNavigate gets no path, so the caller must already have bound it to this item's folder.
    if (item.isDirectory) {
        if (actions.onNavigate) actions.onNavigate();
    } else if (!item.opensAsArchive()) {
        Desktop::shared().open(item.url);
    } else if (actions.onOpenArchive) {
        actions.onOpenArchive(item.url);
    }
}

// Both parameters are taken by value because the coroutine outlives the call that starts it: the
// menu entry returns while the chooser is still open.
QCoro::Task<> extractToChosenFolder(fs::path archive, ExplorerRowActions actions) {
    FolderChooserSpec spec;
    spec.title = QStringLiteral("Choose Destination Folder");
    spec.prompt = QStringLiteral("Extract");
    spec.canCreateDirectories = true;
    // The chooser starts beside the archive: /a/b/photos.zip opens it at /a/b.
    spec.directory = archive.parent_path();
    spec.parent = nullptr;  // free-standing, not a sheet of the window
    std::optional<fs::path> chosen = co_await Questions::shared().chooseFolder(spec);
    if (chosen && actions.onExtract) actions.onExtract(archive, *chosen, std::nullopt);
}

QMenu* makeExplorerRowMenu(const FileItem& item, const fs::path& currentDirectory, const ExplorerRowActions& actions,
                           QWidget* parent) {
    // The menu is only built here, not shown. With a null parent the caller owns it and has to
    // delete it.
    auto* menu = new QMenu(parent);
    const QColor symbolColor = menu->palette().color(QPalette::Text);
    auto add = [menu, symbolColor](const QString& title, const char* symbol, std::function<void()> command) {
        QAction* action = menu->addAction(tintedIcon(symbol, symbolColor), title);
        // The menu is the connection's context object, so the command goes away with it.
        QObject::connect(action, &QAction::triggered, menu, std::move(command));
        return action;
    };
    const fs::path url = item.url;
    // The archive commands only for something that can be opened as one: a
    // folder or a FIFO that happens to be named photos.zip gets the plain menu.
    if (item.opensAsArchive()) {
        const QString container = item.nameWithoutExtension();
        add(text("Open in Zolvane"), "shippingbox.fill", [actions, url] {
            if (actions.onOpenArchive) actions.onOpenArchive(url);
        });
        menu->addSeparator();
        add(text("Extract Here"), "arrow.down.doc.fill", [actions, url, currentDirectory] {
            if (actions.onExtract) actions.onExtract(url, currentDirectory, std::nullopt);
        });
        // Differs from "Extract Here" only in passing the container name, which asks for a new
        // folder inside the current one.
        add(text("Extract to \"%@\"", container), "folder.badge.plus", [actions, url, currentDirectory, container] {
            if (actions.onExtract) actions.onExtract(url, currentDirectory, container);
        });
        add(text("Extract to…"), "arrow.down.right.and.arrow.up.left", [actions, url] {
            // The chooser keeps this row's inputs until it ends.
            extractToChosenFolder(url, actions);
        });
        menu->addSeparator();
    }
    add(text("Compress with Zolvane"), "archivebox.fill", [actions, url] {
        // The action takes a list, so the row's single path is wrapped in one.
        if (actions.onCompress) actions.onCompress({url});
    });
    add(text("Show in Finder"), "macwindow", [url] { Desktop::shared().reveal({url}); });
    add(text("Copy Path"), "doc.on.doc", [url] { Desktop::shared().copyText(QFile::decodeName(url.c_str())); });
    if (!item.isDirectory) {
        menu->addSeparator();
        // Unlike a double click this bypasses onOpenArchive, so an archive too can be opened in
        // its default application.
        add(text("Open with Default Application"), "arrow.up.forward.app", [url] { Desktop::shared().open(url); });
    }
    return menu;
}

}  // namespace Zolvane
