#pragma once
// What a row of the explorer's file list does: the double-click open, the
// context menu with the file commands, and "Extract to…" with its folder
// chooser. Opening, extracting and compressing are actions given from outside;
// an absent one makes its command do nothing (the entry is shown all the same).
#include "Features/Home/FileExplorer/FileItem.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace Zolvane {

struct ExplorerRowActions {
    std::function<void(const std::filesystem::path& file)> onOpenArchive;
    std::function<void(const std::vector<std::filesystem::path>& files)> onCompress;
    // The archive, the destination folder, and the name of a folder to create
    // there for the contents (none: straight into the destination).
    std::function<void(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       const std::optional<QString>& containerName)>
        onExtract;
    std::function<void()> onNavigate;
};

// Double click: a folder navigates, an archive (a regular file named as one)
// opens in the archive window, anything else opens in its default application.
void openExplorerItem(const FileItem& item, const ExplorerRowActions& actions);

// The row's context menu, entries in the menu's order. `currentDirectory` is
// where the "Extract Here" commands put the contents.
QMenu* makeExplorerRowMenu(const FileItem& item, const std::filesystem::path& currentDirectory,
                           const ExplorerRowActions& actions, QWidget* parent = nullptr);

// "Extract to…": asks for a destination folder in a free-standing chooser and
// extracts the archive there; nothing when the chooser is cancelled.
QCoro::Task<> extractToChosenFolder(std::filesystem::path archive, ExplorerRowActions actions);

}  // namespace Zolvane
