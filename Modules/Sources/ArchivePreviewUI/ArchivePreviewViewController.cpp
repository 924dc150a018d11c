#include "ArchivePreviewUI/ArchivePreviewViewController.h"

#include "ArchivePreviewUI/ArchivePreviewLoader.h"
#include "ArchivePreviewUI/PreviewLog.h"
#include "Core/Engine/ArchiveEngineType.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace ArchivePreviewUI {
namespace {

QLabel* wrappingLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A holder that centres its one child, at least 16 from the sides.
QWidget* centred(QWidget* parent, QWidget* child, const char* name) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    child->setParent(holder);
    // The whole width between the margins, so wrapped lines use it; the
    // text itself is centred.
    layout->addWidget(child);
    layout->addStretch(1);
    holder->hide();
    return holder;
}

}  // namespace

ArchivePreviewViewController::ArchivePreviewViewController(QWidget* parent)
    : QWidget(parent), contentViewController_(new ContentViewController(this)) {
    setObjectName(QStringLiteral("preview"));
    messageLabel_ = wrappingLabel(this);
    messageLabel_->setObjectName(QStringLiteral("preview.message"));
    messageLabel_->setForegroundRole(QPalette::PlaceholderText);
    messageHolder_ = centred(this, messageLabel_, "preview.messageHolder");
    lockedLabel_ = wrappingLabel(this);
    lockedLabel_->setObjectName(QStringLiteral("preview.lockedText"));
    lockedNotice_ = centred(this, lockedLabel_, "preview.locked");

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(contentViewController_, 0, 0);
    layout->addWidget(messageHolder_, 0, 0);
    layout->addWidget(lockedNotice_, 0, 0);
}

ArchivePreviewViewController::~ArchivePreviewViewController() {
    // A caller still waiting returns now; its coroutine touches nothing of
    // this object after waking.
    signalReady();
}

QCoro::Task<void> ArchivePreviewViewController::loadPreview(std::filesystem::path url) {
    PreviewLog::general().info("Preview requested", {{"file", url.filename().string()}});
    // Security-scoped access does not exist here: the file is read directly.
    signalReady();
    hideLockedNotice();
    const std::int64_t generation = ++loadGeneration_;
    auto state = ArchivePreviewLoader::makeState();
    state->passwordProvider = [self = QPointer(this), generation](Core::ArchivePasswordRequest request) {
        return answerPassword(self, generation, std::move(request));
    };
    // The previous state lives on in its own open's task until that ends;
    // whatever it reports then is ignored by its generation.
    state_ = state;
    // Armed before the open starts: a password request or an open that ends
    // at once must find it.
    Core::OperationTask ready;
    readyContinuation_ = ready;
    state->open(url);
    awaitOpen(QPointer(this), std::move(state), generation);
    co_await ready.wait();
}

QCoro::Task<std::optional<std::string>> ArchivePreviewViewController::answerPassword(
    QPointer<ArchivePreviewViewController> self, std::int64_t generation, Core::ArchivePasswordRequest request) {
    if (!self) co_return std::nullopt;
    co_return self->requestPassword(request, generation);
}

QCoro::Task<void> ArchivePreviewViewController::awaitOpen(QPointer<ArchivePreviewViewController> self,
                                                          std::shared_ptr<Core::ArchiveState> state,
                                                          std::int64_t generation) {
    if (auto task = state->openTask()) co_await task->wait();
    if (self) self->finishLoad(generation);
}

std::optional<std::string> ArchivePreviewViewController::requestPassword(const Core::ArchivePasswordRequest& request,
                                                                         std::int64_t generation) {
    if (generation == loadGeneration_) {
        PreviewLog::general().info("Archive is locked, offering the hand-off",
                                   {{"file", request.url.filename().string()},
                                    {"attempt", std::to_string(request.attempt)}});
        showLockedNotice();
        signalReady();
    }
    // No password: the state's operation ends as cancelled by the user.
    return std::nullopt;
}

void ArchivePreviewViewController::finishLoad(std::int64_t generation) {
    if (generation != loadGeneration_ || !state_) return;
    if (showsLockedNotice_) {
        signalReady();
        emit loadFinished(generation);
        return;
    }
    // Every entry, hidden ones included, but not the tree's own root: an
    // empty archive reads "entries: 0".
    const std::int64_t entries = state_->itemCount();
    const auto& root = state_->root();
    const std::int64_t topLevelItems =
        root && root->children() ? static_cast<std::int64_t>(root->children()->size()) : -1;
    const auto engine = state_->activeEngine();
    const auto& error = state_->error();
    PreviewLog::general().info("Preview load finished",
                               {{"entries", std::to_string(entries)},
                                {"topLevelItems", std::to_string(topLevelItems)},
                                {"engine", engine ? std::string(Core::configId(*engine)) : std::string("none")},
                                {"error", error.value_or("none")}});
    if (error) {
        PreviewLog::general().error("Preview load failed", {{"error", *error}});
        showMessage(QStringLiteral("Couldn’t read this archive.\n") + QString::fromStdString(*error));
    } else if (topLevelItems > 0) {
        // The raw child list counts: an archive of hidden entries only still
        // shows its (empty) outline.
        hideMessage();
        contentViewController_->setState(state_);
    } else {
        showMessage(QStringLiteral("No entries read from this archive.\nentries: ") + QString::number(entries));
    }
    signalReady();
    emit loadFinished(generation);
}

void ArchivePreviewViewController::signalReady() {
    if (!readyContinuation_) return;
    auto ready = std::move(*readyContinuation_);
    readyContinuation_.reset();
    ready.finish();
}

void ArchivePreviewViewController::showLockedNotice() {
    lockedLabel_->setText(localized("This archive is password protected.") + QLatin1Char('\n') +
                          localized("Open this archive in Zolvane to enter the password."));
    showsLockedNotice_ = true;
    lockedNotice_->show();
    messageHolder_->hide();
    contentViewController_->hide();
}

void ArchivePreviewViewController::hideLockedNotice() {
    showsLockedNotice_ = false;
    lockedNotice_->hide();
}

void ArchivePreviewViewController::showMessage(const QString& message) {
    messageLabel_->setText(message);
    messageHolder_->show();
    contentViewController_->hide();
}

void ArchivePreviewViewController::hideMessage() {
    messageHolder_->hide();
    contentViewController_->show();
}

}  // namespace ArchivePreviewUI
