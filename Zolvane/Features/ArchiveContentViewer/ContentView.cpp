#include "Features/ArchiveContentViewer/ContentView.h"

#include "Core/State/ArchiveState.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace Zolvane {

ContentView::ContentView(ArchiveWindowEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
    setObjectName(QStringLiteral("archive.content"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(8);
    layout->addStretch(1);
    title_ = new QLabel(this);
    QFont big = title_->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title_->setFont(big);
    title_->setAlignment(Qt::AlignCenter);
    title_->setTextFormat(Qt::PlainText);
    detail_ = new QLabel(this);
    detail_->setAlignment(Qt::AlignCenter);
    status_ = new QLabel(this);
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    status_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(title_);
    layout->addWidget(detail_);
    layout->addWidget(status_);
    layout->addStretch(2);

    if (environment_.window) {
        auto* toolbar = new QToolBar(text("Toolbar"));
        toolbar->setObjectName(QStringLiteral("archive.toolbar"));
        toolbar->setIconSize(QSize(18, 18));
        QAction* compress = toolbar->addAction(Icons::symbol("shippingbox"), text("Quick Compress"));
        connect(compress, &QAction::triggered, this, [this] { environment_.openQuickCompressWindow(); });
        auto* spacer = new QWidget(toolbar);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolbar->addWidget(spacer);
        searchField_ = new QLineEdit(toolbar);
        searchField_->setPlaceholderText(text("Search"));
        searchField_->setClearButtonEnabled(true);
        searchField_->setFixedWidth(220);
        markAsSearchField(searchField_);
        toolbar->addWidget(searchField_);
        environment_.window->setToolbar(toolbar);
    }

    if (auto* state = environment_.archiveState) {
        for (auto signal : {&Core::ArchiveState::hasArchiveChanged, &Core::ArchiveState::nameChanged,
                            &Core::ArchiveState::entriesChanged, &Core::ArchiveState::statusTextChanged,
                            &Core::ArchiveState::openErrorChanged, &Core::ArchiveState::errorChanged})
            connect(state, signal, this, &ContentView::refresh);
        if (searchField_)
            connect(searchField_, &QLineEdit::textChanged, state,
                    [state](const QString& query) { state->search(query.toStdString()); });
    }
    refresh();
}

void ContentView::refresh() {
    const Core::ArchiveState* state = environment_.archiveState;
    const bool holdsArchive = state && state->hasArchive();
    const QString name = state && state->name() ? QString::fromStdString(*state->name()) : QString();
    setArchiveWindowTitle(environment_.window, holdsArchive && !name.isEmpty() ? name : Bundle::displayName());
    if (!holdsArchive) {
        title_->setText(Bundle::displayName());
        detail_->setText(text("Open an archive, or make a new one, from the File menu."));
        status_->clear();
        return;
    }
    title_->setText(name);
    detail_->setText(text("{0, plural, one {# item} other {# items}}", state->itemCount()));
    if (state->openError())
        status_->setText(QString::fromStdString(*state->openError()));
    else if (state->error())
        status_->setText(QString::fromStdString(*state->error()));
    else if (state->statusText())
        status_->setText(QString::fromStdString(*state->statusText()));
    else
        status_->clear();
}

}  // namespace Zolvane
