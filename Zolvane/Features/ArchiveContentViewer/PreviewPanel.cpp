/*
 * Shows the file named by the archive state in a tool window: as a picture, as text, or as an icon
 * with name and size. A change of the state's URL runs follow(), which hides the window or calls
 * showFile(); that reads the file on a worker thread and passes the result to present() on the
 * panel's own thread. generation_ tells late results from the newest request, and image_ keeps the
 * decoded picture so that it can be refitted whenever its label is resized.
 */
#include "Features/ArchiveContentViewer/PreviewPanel.h"

#include "Core/Desktop/Desktop.h"
#include "Core/State/ArchiveState.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/SystemHelper.h"
#include "Core/Utilities/Text.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace Zolvane {

namespace {

// Its own pool: a slow decode never holds up work queued on the global one.
QThreadPool& previewPool() {
    // Made on first use and never deleted, so no pool destructor waits for a running decode at
    // exit. With two threads, a third file waits until one of the first two is done.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

constexpr int kLargestImageSide = 4096;

}  // namespace

// Tries image first, then text, and otherwise leaves the info kind that content starts with. Every
// early return is therefore a valid result: a file that cannot be opened comes back as info, not
// as an error. It touches no widget, which is what lets it run on a worker.
PreviewContent loadPreviewContent(const std::filesystem::path& path) {
    PreviewContent content;
    content.path = path;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        // Folders and special files are described, never read.
        content.isFolder = !ec && std::filesystem::is_directory(status);
        return content;
    }
    // The size may fail on its own; it then stays empty and present() hides its label.
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) content.size = static_cast<std::int64_t>(size);
    const QString file = QString::fromStdString(path.string());

    QImageReader reader(file);
    // Goes by the bytes and not by the file name, so a PNG named notes.txt still shows as a
    // picture.
    reader.setDecideFormatFromContent(true);
    // This limit is static in Qt: it holds for every QImageReader in the process, not only for
    // this one.
    reader.setAllocationLimit(PreviewPanel::kImageAllocationLimitMB);
    if (reader.canRead()) {
        // The scaled size has to be set before read(). A picture of 8192 x 2048 is over the limit
        // on one side and is read as 4096 x 1024; one whose format reports no size is read
        // unscaled.
        const QSize full = reader.size();
        if (full.isValid() && (full.width() > kLargestImageSide || full.height() > kLargestImageSide))
            reader.setScaledSize(full.scaled(kLargestImageSide, kLargestImageSide, Qt::KeepAspectRatio));
        // canRead() does not promise a full decode; a damaged picture yields a null image and goes
        // on to the text test.
        QImage image = reader.read();
        if (!image.isNull()) {
            content.kind = PreviewContent::Kind::image;
            content.image = std::move(image);
            return content;
        }
    }

    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) return content;
    const QByteArray head = input.read(PreviewPanel::kTextBytes);
    // A NUL byte says binary; text of any encoding but UTF-16/32 has none.
    if (head.contains('\0')) return content;
    // An empty file also ends here, as an empty text page. The cut at kTextBytes can split a
    // multi-byte character, which then decodes to a replacement character.
    content.kind = PreviewContent::Kind::text;
    content.text = QString::fromUtf8(head);
    return content;
}

PreviewPanel::PreviewPanel(Core::ArchiveState* state, QWidget* parent)
    : QWidget(parent, Qt::Tool),
      state_(state),
      pages_(new QStackedWidget(this)),
      imageView_(new QLabel(pages_)),
      textView_(new QPlainTextEdit(pages_)),
      infoPage_(new QWidget(pages_)),
      iconLabel_(new QLabel(infoPage_)),
      nameLabel_(new QLabel(infoPage_)),
      sizeLabel_(new QLabel(infoPage_)),
      openButton_(new QPushButton(text("Open with Default Application"), infoPage_)) {
    setObjectName(QStringLiteral("archive.previewPanel"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(560, 440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);

    imageView_->setAlignment(Qt::AlignCenter);
    // Without an explicit minimum the label would refuse to become smaller than its pixmap, and
    // the panel could not be shrunk while a picture shows.
    imageView_->setMinimumSize(1, 1);
    imageView_->installEventFilter(this);
    textView_->setReadOnly(true);
    textView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    textView_->setFocusPolicy(Qt::NoFocus);
    textView_->document()->setDocumentMargin(10);
    auto* info = new QVBoxLayout(infoPage_);
    info->addStretch(1);
    iconLabel_->setAlignment(Qt::AlignCenter);
    nameLabel_->setAlignment(Qt::AlignCenter);
    nameLabel_->setWordWrap(true);
    QFont bold = nameLabel_->font();
    bold.setWeight(QFont::DemiBold);
    nameLabel_->setFont(bold);
    sizeLabel_->setAlignment(Qt::AlignCenter);
    openButton_->setFocusPolicy(Qt::NoFocus);
    info->addWidget(iconLabel_);
    info->addWidget(nameLabel_);
    info->addWidget(sizeLabel_);
    info->addSpacing(8);
    info->addWidget(openButton_, 0, Qt::AlignHCenter);
    info->addStretch(1);
    pages_->addWidget(imageView_);
    pages_->addWidget(textView_);
    pages_->addWidget(infoPage_);

    connect(openButton_, &QPushButton::clicked, this, [this] {
        // Opens the last content presented, which may still be the previous file while a new one
        // loads.
        if (!shownPath_.empty()) Desktop::shared().open(Desktop::fileUrl(shownPath_));
    });
    if (state_) connect(state_, &Core::ArchiveState::previewItemUrlChanged, this, &PreviewPanel::follow);
}

void PreviewPanel::follow() {
    const auto& url = state_ ? state_->previewItemUrl() : std::nullopt;
    if (!url) {
        // Counts as a newer request, so a load still running cannot present its file after the
        // panel was hidden.
        ++generation_;
        hidingForState_ = true;
        hide();
        hidingForState_ = false;
        return;
    }
    showFile(*url);
    if (!isVisible()) show();
}

void PreviewPanel::showFile(const std::filesystem::path& path) {
    // Three quick steps take the numbers 1, 2 and 3; if the first load finishes last, its 1 no
    // longer equals 3 and it is dropped.
    const std::uint64_t generation = ++generation_;
    setWindowTitle(QString::fromStdString(path.filename().string()));
    auto* watcher = new QFutureWatcher<PreviewContent>(this);
    connect(watcher, &QFutureWatcher<PreviewContent>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // Arrow keys outrun decoding: only the newest request is shown.
        if (generation != generation_) return;
        present(watcher->result());
    });
    // The lambda holds its own copy of the path and no pointer to the panel, so the panel may go
    // away while the worker reads.
    watcher->setFuture(QtConcurrent::run(&previewPool(), [path] { return loadPreviewContent(path); }));
}

void PreviewPanel::present(const PreviewContent& content) {
    shownPath_ = content.path;
    // Set before the page is switched, because eventFilter() checks it when the switch resizes the
    // picture's label.
    shownKind_ = content.kind;
    switch (content.kind) {
    case PreviewContent::Kind::image:
        image_ = content.image;
        pages_->setCurrentWidget(imageView_);
        scaleImage();
        textView_->clear();
        break;
    case PreviewContent::Kind::text:
        image_ = QImage();
        textView_->setPlainText(content.text);
        pages_->setCurrentWidget(textView_);
        break;
    case PreviewContent::Kind::info: {
        image_ = QImage();
        textView_->clear();
        const QString name = QString::fromStdString(content.path.filename().string());
        const QIcon icon = content.isFolder ? Icons::symbol("folder")
                                            : Icons::forFileExtension(QFileInfo(name).suffix().toLower());
        iconLabel_->setPixmap(icon.pixmap(64, 64));
        nameLabel_->setText(name);
        sizeLabel_->setText(content.size ? SystemHelper::shared().format(*content.size) : QString());
        sizeLabel_->setVisible(content.size.has_value());
        pages_->setCurrentWidget(infoPage_);
        break;
    }
    }
    emit contentShown();
}

void PreviewPanel::scaleImage() {
    if (image_.isNull()) {
        imageView_->clear();
        return;
    }
    const QSize room = imageView_->size();
    QImage shown = image_;
    // Only ever shrinks: 1000 x 500 in a room of 560 x 440 becomes 560 x 280, while a small icon
    // keeps its size. Scaling starts from image_ each time, so repeated resizing does not add up
    // losses.
    if (image_.width() > room.width() || image_.height() > room.height())
        shown = image_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    imageView_->setPixmap(QPixmap::fromImage(shown));
}

bool PreviewPanel::eventFilter(QObject* watched, QEvent* event) {
    // The picture fits the room it is given, which is known only once laid out.
    if (watched == imageView_ && event->type() == QEvent::Resize && shownKind_ == PreviewContent::Kind::image)
        scaleImage();
    return QWidget::eventFilter(watched, event);
}

void PreviewPanel::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Closed by the user: the state lets go of the preview.
    if (!hidingForState_ && state_ && state_->previewItemUrl()) state_->setPreviewItemUrl(std::nullopt);
}

}  // namespace Zolvane
