#pragma once
// The preview of the entry the state extracted for Quick Look. It follows
// ArchiveState::previewItemUrl: a file there is shown, none hides the panel,
// and closing the panel clears it. A tool window that never takes the
// keyboard, so the table keeps stepping through the entries.
//
// Images, text (the first 256 KiB, UTF-8 with replacement characters) and,
// for anything else, the file's icon, name and size. Files are read on a
// worker; a result for a file no longer asked for is dropped.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace Core {
class ArchiveState;
}

namespace Zolvane {

struct PreviewContent {
    enum class Kind { image, text, info };
    Kind kind = Kind::info;
    std::filesystem::path path;
    QImage image;
    QString text;
    std::optional<std::int64_t> size;  // bytes of a regular file
    bool isFolder = false;
};

// Reads what the panel shows of a file (runs on a worker).
PreviewContent loadPreviewContent(const std::filesystem::path& path);

class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kTextBytes = 256 * 1024;
    // Decoded images larger than this many megabytes are refused.
    static constexpr int kImageAllocationLimitMB = 256;

    PreviewPanel(Core::ArchiveState* state, QWidget* parent);

    // What shows now; none while nothing was loaded yet.
    std::optional<PreviewContent::Kind> shownKind() const { return shownKind_; }
    const std::filesystem::path& shownPath() const { return shownPath_; }
    QPlainTextEdit* textView() const { return textView_; }
    QLabel* imageView() const { return imageView_; }
    QLabel* nameLabel() const { return nameLabel_; }
    QPushButton* openButton() const { return openButton_; }

    // Shows a file (loading on a worker); the state's URL calls this.
    void showFile(const std::filesystem::path& path);
    // Shows content that was already read (the worker's answer).
    void present(const PreviewContent& content);

signals:
    // A load finished and its content is shown.
    void contentShown();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void scaleImage();

    QPointer<Core::ArchiveState> state_;
    QStackedWidget* pages_;
    QLabel* imageView_;
    QPlainTextEdit* textView_;
    QWidget* infoPage_;
    QLabel* iconLabel_;
    QLabel* nameLabel_;
    QLabel* sizeLabel_;
    QPushButton* openButton_;
    QImage image_;
    std::optional<PreviewContent::Kind> shownKind_;
    std::filesystem::path shownPath_;
    std::uint64_t generation_ = 0;
    bool hidingForState_ = false;
};

}  // namespace Zolvane
