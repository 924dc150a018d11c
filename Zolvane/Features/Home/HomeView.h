#pragma once
// What an archive window shows while it holds no archive: the file explorer
// (sidebar and file list over one explorer model) and the quick-compress
// column with its format menu, the button for the drop window, the drop
// area and the jobs that have not succeeded. Drops outside the drop area are
// left to the archive view.
#include "Features/ArchiveWindow/ArchiveWindowEnvironment.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QMimeData;
class QVBoxLayout;

namespace Zolvane {

class ExplorerFileListView;
class ExplorerSidebarView;
class FileExplorerState;
class HomeViewModel;
class ModernIconBadge;

class FileExplorerView : public QWidget {
    Q_OBJECT
public:
    using OpenArchiveAction = std::function<void(const std::filesystem::path&)>;
    using CompressAction = std::function<void(const std::vector<std::filesystem::path>&, FileExplorerState&)>;
    using ExtractAction = std::function<void(const std::filesystem::path&, const std::filesystem::path&,
                                             const std::optional<QString>&, FileExplorerState&)>;

    FileExplorerView(const std::filesystem::path& initialDirectory, OpenArchiveAction onOpenArchive = {},
                     CompressAction onCompress = {}, ExtractAction onExtract = {}, QWidget* parent = nullptr);

    FileExplorerState* state() const { return state_; }
    ExplorerSidebarView* sidebar() const { return sidebar_; }
    ExplorerFileListView* fileList() const { return fileList_; }

private:
    FileExplorerState* state_;
    ExplorerSidebarView* sidebar_;
    ExplorerFileListView* fileList_;
};

// The dashed area that packs dropped local files into a new archive.
class CompressDropArea : public QWidget {
    Q_OBJECT
public:
    explicit CompressDropArea(QWidget* parent = nullptr);
    bool isDropTargeted() const { return isDropTargeted_; }
    // How far the look has moved towards targeted (animated, 0 to 1).
    qreal targetedLook() const { return look_; }
    bool drawsDashedBorder() const { return look_ < 0.5; }

signals:
    void dropped(const QMimeData& data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setDropTargeted(bool targeted);
    void restyle();

    bool isDropTargeted_ = false;
    qreal look_ = 0;
    QVariantAnimation animation_;
    ModernIconBadge* badge_;
    QLabel* label_;
};

// One row per quick-compress job that has not succeeded; nothing when none.
class CompressJobList : public QWidget {
    Q_OBJECT
public:
    explicit CompressJobList(Core::DropCompressor* compressor, QWidget* parent = nullptr);
    int rowCount() const;

private:
    void rebuild();

    QPointer<Core::DropCompressor> compressor_;
    QVBoxLayout* rows_;
};

class HomeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 264;
    static constexpr int columnInset = 16;

    explicit HomeView(const ArchiveWindowEnvironment& environment, QWidget* parent = nullptr);

    HomeViewModel* model() const { return model_; }
    FileExplorerView* explorer() const { return explorer_; }
    CompressDropArea* dropArea() const { return dropArea_; }
    CompressJobList* jobList() const { return jobList_; }

private:
    QWidget* compressSection();
    void handleCompressDrop(const QMimeData& data);
    void showDropWindow();

    ArchiveWindowEnvironment environment_;
    HomeViewModel* model_;
    FileExplorerView* explorer_;
    CompressDropArea* dropArea_ = nullptr;
    CompressJobList* jobList_ = nullptr;
};

}  // namespace Zolvane
