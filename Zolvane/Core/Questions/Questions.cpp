#include "Core/Questions/Questions.h"

#include "Core/Async/ThreadRequest.h"
#include "Core/Utilities/Text.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>

namespace Zolvane {
namespace {

std::shared_ptr<Questions>& installed() {
    static std::shared_ptr<Questions> questions;
    return questions;
}

QMessageBox::ButtonRole qtRole(AlertButton::Role role) {
    switch (role) {
    case AlertButton::Role::accept: return QMessageBox::AcceptRole;
    case AlertButton::Role::cancel: return QMessageBox::RejectRole;
    case AlertButton::Role::destructive: return QMessageBox::DestructiveRole;
    case AlertButton::Role::normal: return QMessageBox::ActionRole;
    }
    return QMessageBox::ActionRole;
}

std::vector<AlertButton> buttonsOf(const AlertSpec& spec) {
    if (!spec.buttons.empty()) return spec.buttons;
    return {AlertButton(text("commonOk"), AlertButton::Role::accept)};
}

// Shows a dialog window-modally and answers once: with `answerOf(result)` when
// it finishes, with none when it goes away unfinished. The dialog deletes
// itself when it closes. A plain function handing back ask's task: g++ 12
// destroys a coroutine's closure-typed parameters twice.
template <typename Answer, typename Dialog, typename AnswerOf>
QCoro::Task<std::optional<Answer>> present(Dialog* dialog, AnswerOf answerOf) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::function<void(Core::Reply<Answer>)> show = [guard = QPointer<Dialog>(dialog), answerOf](Core::Reply<Answer> reply) {
        if (!guard) return;  // gone before it was shown: the reply answers none
        auto shared = std::make_shared<Core::Reply<Answer>>(std::move(reply));
        // The connection, and with it the reply, dies with the dialog; a reply
        // destroyed unanswered answers none.
        Dialog* d = guard.data();
        QObject::connect(d, &QDialog::finished, d, [shared, d, answerOf](int result) { shared->answer(answerOf(d, result)); });
        d->open();
    };
    return Core::ask<Answer>(qApp, std::move(show));
}

}  // namespace

Questions& Questions::shared() {
    auto& q = installed();
    if (!q) q = std::make_shared<DialogQuestions>();
    return *q;
}

void Questions::setShared(std::shared_ptr<Questions> questions) { installed() = std::move(questions); }

int Questions::cancelIndex(const AlertSpec& spec) {
    const auto buttons = buttonsOf(spec);
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].role == AlertButton::Role::cancel) return static_cast<int>(i);
    return -1;
}

QMessageBox* Questions::makeAlert(const AlertSpec& spec) {
    auto* box = new QMessageBox(spec.parent);
    switch (spec.style) {
    case AlertSpec::Style::informational: box->setIcon(QMessageBox::Information); break;
    case AlertSpec::Style::warning: box->setIcon(QMessageBox::Warning); break;
    case AlertSpec::Style::critical: box->setIcon(QMessageBox::Critical); break;
    }
    if (!spec.icon.isNull()) box->setIconPixmap(spec.icon);
    box->setWindowTitle(spec.title);
    box->setText(spec.title);
    box->setInformativeText(spec.message);
    box->setTextFormat(Qt::PlainText);
    const auto buttons = buttonsOf(spec);
    for (size_t i = 0; i < buttons.size(); ++i) {
        const auto& b = buttons[i];
        QPushButton* button = box->addButton(b.title, qtRole(b.role));
        button->setProperty("zolvaneAnswer", static_cast<int>(i));
        if (b.role == AlertButton::Role::accept) box->setDefaultButton(button);
        if (b.role == AlertButton::Role::cancel) box->setEscapeButton(button);
        if (!b.key.isEmpty()) {
            auto* shortcut = new QShortcut(b.key, box);
            QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
        }
    }
    return box;
}

QFileDialog* Questions::makeFolderChooser(const FolderChooserSpec& spec) {
    auto* dialog = new QFileDialog(spec.parent, spec.title, QString::fromStdString(spec.directory.string()));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::ReadOnly, !spec.canCreateDirectories);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!spec.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, spec.prompt);
    // A file dialog has no message line of its own (and the desktop's may be
    // shown instead): the message stands in the title when there is no title.
    if (spec.title.isEmpty()) dialog->setWindowTitle(spec.message);
    if (!spec.message.isEmpty()) {
        dialog->setToolTip(spec.message);
        // The message says why the folder is asked for; a tooltip alone is
        // never seen. Qt's own dialog has a grid to put it in.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            auto* label = new QLabel(spec.message, dialog);
            label->setObjectName(QStringLiteral("folderChooserMessage"));
            label->setWordWrap(true);
            label->setTextFormat(Qt::PlainText);
            // On top, where it is read first: every item moves down a row.
            struct Placed {
                QLayoutItem* item;
                int row, column, rowSpan, columnSpan;
            };
            std::vector<Placed> placed;
            while (grid->count() > 0) {
                Placed p{nullptr, 0, 0, 1, 1};
                grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
                p.item = grid->takeAt(0);
                placed.push_back(p);
            }
            for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
            grid->addWidget(label, 0, 0, 1, grid->columnCount());
        }
    }
    if (spec.floating) dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    return dialog;
}

namespace {

// Qt's file dialogs choose files or folders, never both: this one accepts
// whatever is selected in its list, folders included. Double-clicking a
// folder still opens it; a typed name is taken as Qt's dialog takes it.
class FilesAndFoldersDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        QStringList chosen;
        for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
            if (!view->isVisible() || !view->selectionModel() || !qobject_cast<QFileSystemModel*>(model(view))) continue;
            // The list view selects single cells, the detail view whole rows.
            for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
                if (index.column() == 0) chosen << index.data(QFileSystemModel::FilePathRole).toString();
            if (!chosen.isEmpty()) break;
        }
        if (chosen.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        if (fileMode() == QFileDialog::ExistingFile) chosen = chosen.mid(0, 1);
        setProperty("chosenPaths", chosen);
        QDialog::accept();
    }

private:
    static QAbstractItemModel* model(QAbstractItemView* view) {
        QAbstractItemModel* m = view->model();
        while (auto* proxy = qobject_cast<QAbstractProxyModel*>(m)) m = proxy->sourceModel();
        return m;
    }
};

}  // namespace

QFileDialog* Questions::makeFileChooser(const FileChooserSpec& spec) {
    QFileDialog* dialog = spec.canChooseDirectories
                              ? new FilesAndFoldersDialog(spec.parent, spec.title, QString::fromStdString(spec.directory.string()))
                              : new QFileDialog(spec.parent, spec.title, QString::fromStdString(spec.directory.string()));
    if (spec.canChooseDirectories) dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (spec.forSaving) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!spec.proposedName.isEmpty()) dialog->selectFile(spec.proposedName);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(spec.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!spec.nameFilters.isEmpty()) dialog->setNameFilters(spec.nameFilters);
    if (!spec.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, spec.prompt);
    if (spec.title.isEmpty()) dialog->setWindowTitle(spec.message);
    return dialog;
}

QCoro::Task<int> DialogQuestions::alert(AlertSpec spec) {
    const int cancel = cancelIndex(spec);
    QMessageBox* box = makeAlert(spec);
    // Only a button really chosen (clicked, or by its key) answers with its
    // index: closing the window must not count as the escape button, which a
    // message box picks by itself when there is a single button.
    auto chosen = std::make_shared<int>(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [chosen](QAbstractButton* b) { *chosen = b->property("zolvaneAnswer").toInt(); });
    // The task is made outside the co_await: g++ 12 destroys the temporaries
    // of an awaited expression twice.
    auto shown = present<int>(box, [chosen](QMessageBox*, int) { return *chosen; });
    std::optional<int> answer = co_await std::move(shown);
    co_return answer.value_or(cancel);
}

namespace {
std::vector<std::filesystem::path> chosenPaths(QFileDialog* dialog, int result) {
    std::vector<std::filesystem::path> paths;
    if (result != QDialog::Accepted) return paths;
    const QVariant chosen = dialog->property("chosenPaths");
    const QStringList files = chosen.isValid() ? chosen.toStringList() : dialog->selectedFiles();
    for (const QString& file : files) paths.emplace_back(QFile::encodeName(file).toStdString());
    return paths;
}
}  // namespace

QCoro::Task<std::optional<std::filesystem::path>> DialogQuestions::chooseFolder(FolderChooserSpec spec) {
    auto shown = present<std::vector<std::filesystem::path>>(makeFolderChooser(spec), chosenPaths);
    std::optional<std::vector<std::filesystem::path>> answer = co_await std::move(shown);
    std::optional<std::filesystem::path> folder;
    if (answer && !answer->empty()) folder = answer->front();
    co_return folder;
}

QCoro::Task<std::vector<std::filesystem::path>> DialogQuestions::chooseFiles(FileChooserSpec spec) {
    auto shown = present<std::vector<std::filesystem::path>>(makeFileChooser(spec), chosenPaths);
    std::optional<std::vector<std::filesystem::path>> answer = co_await std::move(shown);
    std::vector<std::filesystem::path> files = answer.value_or(std::vector<std::filesystem::path>{});
    co_return files;
}

}  // namespace Zolvane
