#pragma once
// The whole content of an archive window, top to bottom: the breadcrumb bar
// where "settingBreadcrumbPosition" puts it (top, bottom, or nowhere), the
// archive view, a separator and the status bar. It also wires the toolbar's
// search field to the state's search, titles the window, shows open and
// save errors one alert at a time, and answers the state's password requests
// with a sheet (a window-modal dialog holding PasswordView).
//
//   ContentView.cpp           composition, settings, title, search field
//   ContentView+Prompts.cpp   error alerts and the password sheet
#include "Core/Questions/Questions.h"
#include "Core/Settings/BreadcrumbPosition.h"
#include "Features/ArchiveWindow/ArchiveWindowEnvironment.h"
#include "Features/PasswordWindow/PasswordView.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace Core {
class ArchiveState;
}

namespace Zolvane {

class ArchiveContentToolbar;
class ArchiveView;
class BreadcrumbView;
class PasswordRequestQueue;
class StatusBarView;

// The parts of the content, in their order from the top.
enum class ContentPart { breadcrumb, breadcrumbSeparator, archive, statusSeparator, statusBar };

// The order for a stored position text (none, or a text that is no position:
// bottom) and whether the state has a current folder.
std::vector<ContentPart> contentParts(const std::optional<std::string>& storedPosition, bool hasCurrentFolder);
Core::BreadcrumbPosition breadcrumbPosition(const std::optional<std::string>& storedPosition);

// "Zolvane" without an archive, else its name.
QString contentTitle(const Core::ArchiveState* state);
// The edited marker and bullet when there are pending edits, then the
// archive's folder and "/" when it has a file.
QString contentSubtitle(const Core::ArchiveState* state);
// What the window's title bar shows: the title with the edited-marker
// placeholder, then " — " and the subtitle when there is one.
QString contentWindowTitle(const Core::ArchiveState* state);

// The alert of an open error (true) or a save error: the message verbatim,
// one OK button.
AlertSpec contentErrorAlert(bool isOpenError, const std::string& message, QWidget* parent);

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPasswordSheetWidth = 380;

    explicit ContentView(ArchiveWindowEnvironment environment, QWidget* parent = nullptr);
    ~ContentView() override;

    const ArchiveWindowEnvironment& environment() const { return environment_; }
    QLineEdit* searchField() const { return searchField_; }
    // The toolbar's items (none when the content has no window).
    ArchiveContentToolbar* toolbarItems() const { return toolbarItems_; }
    ArchiveView* archiveView() const { return archiveView_; }
    BreadcrumbView* breadcrumb() const { return breadcrumb_; }
    StatusBarView* statusBar() const { return statusBar_; }
    PasswordRequestQueue* passwordRequests() const { return passwordRequests_; }
    // The sheet while a password request is shown.
    QDialog* passwordSheet() const { return passwordSheet_; }
    PasswordView* passwordView() const { return passwordView_; }
    // The parts shown now, top to bottom.
    std::vector<ContentPart> visibleParts() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildToolbar();
    void arrange();
    void updateTitle();
    void searchTextChanged();
    // ContentView+Prompts.cpp
    void installPasswordProvider();
    void showPasswordRequest();
    void showErrors();
    static QCoro::Task<void> runErrorAlerts(QPointer<ContentView> self);

    ArchiveWindowEnvironment environment_;
    QPointer<Core::ArchiveState> state_;
    QVBoxLayout* layout_ = nullptr;
    BreadcrumbView* breadcrumb_ = nullptr;
    QWidget* breadcrumbSeparator_ = nullptr;
    ArchiveView* archiveView_ = nullptr;
    QWidget* statusSeparator_ = nullptr;
    StatusBarView* statusBar_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    ArchiveContentToolbar* toolbarItems_ = nullptr;
    std::vector<ContentPart> parts_;
    bool shownOnce_ = false;
    PasswordRequestQueue* passwordRequests_ = nullptr;
    QPointer<QDialog> passwordSheet_;
    QPointer<PasswordView> passwordView_;
    std::uint64_t sheetRequest_ = 0;
    bool alertShown_ = false;
};

}  // namespace Zolvane
