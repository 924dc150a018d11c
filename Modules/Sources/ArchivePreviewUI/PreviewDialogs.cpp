/*
 * Supplies the stock file dialogs behind the shared chooser pair: each chooser configures a
 * heap-allocated dialog, hands it to one common coroutine to be shown and awaited, then converts
 * the selected names to paths.
 */
#include "ArchivePreviewUI/PreviewDialogs.h"

#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QPointer>

namespace ArchivePreviewUI {
namespace {

QCoro::Task<QStringList> ask(QFileDialog* dialog) {
    QPointer<QFileDialog> guard(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // The dialog deletes itself on close and can also go down with its parent, so after the wait
    // it is reached only through the guard. A cancelled dialog gives an empty list.
    co_return result == QDialog::Accepted && guard ? guard->selectedFiles() : QStringList();
}

QCoro::Task<std::optional<std::filesystem::path>> fileDialogFolder(QWidget* window) {
    auto* dialog = new QFileDialog(window);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const QStringList chosen = co_await ask(dialog);
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return std::filesystem::path(chosen.front().toStdString());
}

QCoro::Task<std::vector<std::filesystem::path>> fileDialogFiles(QWidget* window) {
    auto* dialog = new QFileDialog(window);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    std::vector<std::filesystem::path> out;
    for (const QString& file : co_await ask(dialog)) out.emplace_back(file.toStdString());
    co_return out;
}

}  // namespace

PreviewDialogs& PreviewDialogs::shared() {
    // Callers get a mutable reference, so replacing a member here changes the chooser for the
    // whole process.
    static PreviewDialogs dialogs{fileDialogFolder, fileDialogFiles};
    return dialogs;
}

}  // namespace ArchivePreviewUI
