#pragma once
// The root of an archive preview, and the module's entry point for hosts.
//
//     auto* preview = new ArchivePreviewViewController(window);
//     co_await preview->loadPreview(file);   // always returns; failures are shown
//
// Each load works on a fresh archive state and replaces what the previous one
// showed: the outline with its button bar, a short message, or the notice
// that the archive is locked. The preview never asks for a password: the
// request is declined and the notice sends the user to the application.
//
// Loads are numbered; only the newest may change the view or resume the one
// waiting caller, and a newer load releases the older caller at once.
#include "ArchivePreviewUI/ContentViewController.h"

#include "Core/Engine/ArchivePassword.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

namespace ArchivePreviewUI {

class ArchivePreviewViewController : public QWidget {
    Q_OBJECT
public:
    explicit ArchivePreviewViewController(QWidget* parent = nullptr);
    ~ArchivePreviewViewController() override;

    // Returns when this file's preview is ready to be shown, or earlier when
    // a newer call supersedes it. Never throws.
    QCoro::Task<void> loadPreview(std::filesystem::path url);

    ContentViewController* contentViewController() const { return contentViewController_; }
    const std::shared_ptr<Core::ArchiveState>& state() const { return state_; }
    std::int64_t loadGeneration() const { return loadGeneration_; }
    bool showsLockedNotice() const { return showsLockedNotice_; }
    QLabel* messageLabel() const { return messageLabel_; }
    QLabel* lockedLabel() const { return lockedLabel_; }
    QWidget* lockedNotice() const { return lockedNotice_; }

signals:
    // The newest load has reached its end (outline, message or, once its
    // open has ended, the locked notice).
    void loadFinished(std::int64_t generation);

private:
    std::optional<std::string> requestPassword(const Core::ArchivePasswordRequest& request, std::int64_t generation);
    static QCoro::Task<std::optional<std::string>> answerPassword(QPointer<ArchivePreviewViewController> self,
                                                                  std::int64_t generation,
                                                                  Core::ArchivePasswordRequest request);
    static QCoro::Task<void> awaitOpen(QPointer<ArchivePreviewViewController> self,
                                       std::shared_ptr<Core::ArchiveState> state, std::int64_t generation);
    void finishLoad(std::int64_t generation);
    void signalReady();
    void showLockedNotice();
    void hideLockedNotice();
    void showMessage(const QString& message);
    void hideMessage();

    ContentViewController* contentViewController_;
    std::shared_ptr<Core::ArchiveState> state_;
    // The waiting loadPreview call's wake-up, resolved at most once.
    std::optional<Core::OperationTask> readyContinuation_;
    std::int64_t loadGeneration_ = 0;
    bool showsLockedNotice_ = false;
    QLabel* messageLabel_;
    QWidget* messageHolder_;
    QLabel* lockedLabel_;
    QWidget* lockedNotice_;
};

}  // namespace ArchivePreviewUI
