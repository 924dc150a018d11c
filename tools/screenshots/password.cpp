// The password window (first attempt, a retry, the text shown in clear) and
// the folder-access grant panel.
#include "Screenshots.h"

#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Questions/Questions.h"
#include "Features/PasswordWindow/PasswordFieldView.h"
#include "Features/PasswordWindow/PasswordView.h"
#include "Features/PasswordWindow/PasswordWindow.h"

#include <QDir>
#include <QFileDialog>

namespace {

Core::ArchivePasswordRequest request(int attempt) {
    return {"/home/user/Documents/Quarterly report 2025.zip", attempt, std::nullopt};
}

}  // namespace

ZOLVANE_SCREENSHOT("password", "first") { return Zolvane::PasswordWindow::makeWindow(request(1)); }

ZOLVANE_SCREENSHOT("password", "retry") { return Zolvane::PasswordWindow::makeWindow(request(2)); }

ZOLVANE_SCREENSHOT("password", "revealed") {
    QWidget* window = Zolvane::PasswordWindow::makeWindow(request(1));
    auto* view = window->findChild<Zolvane::PasswordView*>();
    view->setPassword(QStringLiteral("correct horse battery"));
    view->fieldView()->setRevealed(true);
    return window;
}

ZOLVANE_SCREENSHOT("password", "grant-panel") {
    // A folder that is missing, as when the panel really appears.
    const std::filesystem::path asked = QDir::homePath().toStdString() + "/Archives/Incoming";
    QFileDialog* panel = Zolvane::Questions::makeFolderChooser(Zolvane::FolderAccessStore::grantPanel(asked));
    panel->resize(760, 480);
    return panel;
}
