/*
 * Composes the archive window's content as one column of widgets and keeps it in step with the
 * archive state and one stored setting. The constructor creates the widgets once and connects the
 * signals. From then on changes arrive through slots that refill the breadcrumb, rebuild the
 * column, retitle the window or raise prompts. The free functions work out the column order and
 * the title texts from plain inputs, and the view applies the results. Installing the password
 * provider and the first look for errors wait until the view is first shown.
 */
#include "Features/ArchiveContentViewer/ContentView.h"

#include "Core/AppStorageKeys.h"
#include "Core/State/ArchiveState.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveContentToolbar.h"
#include "Features/ArchiveContentViewer/ArchiveDropController.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/BreadcrumbView.h"
#include "Features/ArchiveContentViewer/PasswordRequestQueue.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/StatusBar/StatusBarView.h"
#include "Platform/UserDefaults.h"

#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QToolBar>
#include <QVBoxLayout>

namespace Zolvane {

namespace {

// A divider one pixel high in a faint tint of the text colour.
class SeparatorLine : public QWidget {
public:
    explicit SeparatorLine(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("archive.separator"));
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.12f);
        // The line colour is only 12% opaque, so the window colour is painted first to give it a
        // known ground to blend with.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.fillRect(rect(), line);
    }
};

// "[*]" in a name would be taken for the edited-marker placeholder.
QString escapedTitle(QString title) { return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")); }

}  // namespace

Core::BreadcrumbPosition breadcrumbPosition(const std::optional<std::string>& storedPosition) {
    if (!storedPosition) return Core::BreadcrumbPosition::bottom;
    return Core::breadcrumbPositionFromRaw(*storedPosition).value_or(Core::BreadcrumbPosition::bottom);
}

// The archive and the status bar are in every result. With the bar on top, its separator stays
// even without a current folder; at the bottom, separator and bar come and go together. So top
// without a folder gives breadcrumbSeparator, archive, statusSeparator, statusBar, while bottom
// without a folder gives just the last three.
std::vector<ContentPart> contentParts(const std::optional<std::string>& storedPosition, bool hasCurrentFolder) {
    const Core::BreadcrumbPosition position = breadcrumbPosition(storedPosition);
    std::vector<ContentPart> parts;
    if (position == Core::BreadcrumbPosition::top) {
        if (hasCurrentFolder) parts.push_back(ContentPart::breadcrumb);
        parts.push_back(ContentPart::breadcrumbSeparator);
    }
    parts.push_back(ContentPart::archive);
    if (position == Core::BreadcrumbPosition::bottom && hasCurrentFolder) {
        parts.push_back(ContentPart::breadcrumbSeparator);
        parts.push_back(ContentPart::breadcrumb);
    }
    parts.push_back(ContentPart::statusSeparator);
    parts.push_back(ContentPart::statusBar);
    return parts;
}

QString contentTitle(const Core::ArchiveState* state) {
    if (state && state->hasArchive() && state->name()) return QString::fromStdString(*state->name());
    return Bundle::displayName();
}

QString contentSubtitle(const Core::ArchiveState* state) {
    if (!state) return {};
    QString subtitle;
    if (!state->diff().empty()) subtitle += text("archiveBrowseEdited") + QStringLiteral(" \u2022 ");
    if (state->url()) subtitle += QString::fromStdString(state->url()->parent_path().string()) + QLatin1Char('/');
    return subtitle;
}

// Only the placeholder appended after the name stays unescaped, so it is the one Qt replaces with
// its modified marker. A name "a[*].zip" becomes "a[*][*].zip[*]", which Qt shows with a literal
// "[*]" inside the name.
QString contentWindowTitle(const Core::ArchiveState* state) {
    QString title = escapedTitle(contentTitle(state)) + QStringLiteral("[*]");
    const QString subtitle = contentSubtitle(state);
    if (!subtitle.isEmpty()) title += QStringLiteral(" \u2014 ") + escapedTitle(subtitle);
    return title;
}

// environment_ is declared before state_, so it is already filled when state_ reads from it; the
// parameter itself has been moved from by then.
ContentView::ContentView(ArchiveWindowEnvironment environment, QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      state_(environment_.archiveState),
      passwordRequests_(new PasswordRequestQueue(this)) {
    setObjectName(QStringLiteral("archive.content"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    breadcrumb_ = new BreadcrumbView(state_, this);
    breadcrumbSeparator_ = new SeparatorLine(this);
    archiveView_ = new ArchiveView(environment_, this);
    archiveView_->dropController()->openArchiveInNewWindow = [this](const std::filesystem::path& file) {
        environment_.openArchiveInNewWindow(file);
    };
    statusSeparator_ = new SeparatorLine(this);
    statusBar_ = new StatusBarView(state_, this);

    buildToolbar();

    auto& defaults = Platform::UserDefaults::standard();
    connect(&defaults, &Platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(Core::Keys::settingBreadcrumbPosition)) arrange();
    });
    connect(passwordRequests_, &PasswordRequestQueue::currentChanged, this, &ContentView::showPasswordRequest);
    if (state_) {
        // The folder is set before arrange(), so a bar that appears because of this change already
        // holds the new path.
        connect(state_, &Core::ArchiveState::selectedItemChanged, this, [this] {
            breadcrumb_->setFolder(state_ ? state_->selectedItem() : nullptr);
            arrange();
        });
        // The path's pills change with the tree too (names, icons cached meanwhile).
        connect(state_, &Core::ArchiveState::isReloadNeededChanged, this, [this] {
            // The signal fires for both values of the flag; the path is reread only once the flag
            // has dropped.
            if (state_ && !state_->isReloadNeeded()) breadcrumb_->setFolder(state_->selectedItem());
        });
        using S = Core::ArchiveState;
        for (auto signal : {&S::hasArchiveChanged, &S::nameChanged, &S::urlChanged, &S::diffChanged})
            connect(state_, signal, this, &ContentView::updateTitle);
        connect(state_, &S::searchTextChanged, this, &ContentView::searchTextChanged);
        // Each answer takes one request off the front, so the loop ends. The askers are resumed
        // through the event loop, not inside answer(), so they cannot add new requests while it
        // runs.
        connect(state_, &S::passwordQuestionsWithdrawn, this, [this] {
            // The sheet and any request behind it asked for what was stopped.
            while (passwordRequests_->pendingCount() > 0) passwordRequests_->answer(std::nullopt);
        });
        connect(state_, &S::openErrorChanged, this, &ContentView::showErrors);
        connect(state_, &S::saveErrorChanged, this, &ContentView::showErrors);
        breadcrumb_->setFolder(state_->selectedItem());
    }
    // parts_ is still empty here and contentParts() never returns an empty list, so this first
    // call does lay the widgets out.
    arrange();
    updateTitle();
}

// The sheet is a child widget, destroyed only after this class's own members are gone. Cutting its
// connections to this view first keeps a late rejected signal from running a lambda that reads
// them.
ContentView::~ContentView() {
    // The sheet is answered (none) by the queue, which goes with this view.
    if (passwordSheet_) passwordSheet_->disconnect(this);
}

void ContentView::buildToolbar() {
    // Without a window, searchField_ and toolbarItems_ stay null, so code using them has to check.
    if (!environment_.window) return;
    auto* toolbar = new QToolBar(text("Toolbar"));
    toolbar->setObjectName(QStringLiteral("archive.toolbar"));
    toolbar->setIconSize(QSize(18, 18));
    toolbarItems_ = new ArchiveContentToolbar(environment_, toolbar);
    // At the trailing end, after the toolbar's items, as the platform's search field sits.
    searchField_ = new QLineEdit(toolbar);
    searchField_->setClearButtonEnabled(true);
    searchField_->setPlaceholderText(text("Search"));
    searchField_->setFixedWidth(220);
    markAsSearchField(searchField_);
    toolbar->addWidget(searchField_);
    environment_.window->setToolbar(toolbar);
    if (state_) {
        // Filled before the connection below is made, so showing the state's present text does not
        // start a search.
        searchField_->setText(QString::fromStdString(state_->searchText()));
        // The state ignores a text equal to its own, so the echo of a text it
        // set itself changes nothing.
        connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& query) {
            if (state_) state_->search(query.toStdString());
        });
    }
}

void ContentView::searchTextChanged() {
    if (!searchField_ || !state_) return;
    const QString shown = QString::fromStdString(state_->searchText());
    // setText() moves the cursor to the end. Skipping equal text lets the user type in the middle
    // of a query while the state reports each change back.
    if (searchField_->text() != shown) searchField_->setText(shown);
}

std::vector<ContentPart> ContentView::visibleParts() const { return parts_; }

// Runs on each folder change, but returns early while the list of parts is the same. Moving from
// one folder to another therefore leaves the layout alone; gaining or losing the current folder,
// or a new position setting, rebuilds it.
void ContentView::arrange() {
    const auto stored = Platform::UserDefaults::standard().string(Core::Keys::settingBreadcrumbPosition);
    std::vector<ContentPart> parts = contentParts(stored, state_ && state_->selectedItem());
    if (parts == parts_) return;
    parts_ = std::move(parts);
    auto widgetOf = [this](ContentPart part) -> QWidget* {
        switch (part) {
        case ContentPart::breadcrumb: return breadcrumb_;
        case ContentPart::breadcrumbSeparator: return breadcrumbSeparator_;
        case ContentPart::archive: return archiveView_;
        case ContentPart::statusSeparator: return statusSeparator_;
        case ContentPart::statusBar: return statusBar_;
        }
        return nullptr;
    };
    // addWidget() only appends, so a new order needs an emptied layout. Parts missing from the new
    // list simply stay hidden, ready to be shown again later.
    for (QWidget* w : {static_cast<QWidget*>(breadcrumb_), breadcrumbSeparator_, static_cast<QWidget*>(archiveView_),
                       statusSeparator_, static_cast<QWidget*>(statusBar_)}) {
        layout_->removeWidget(w);
        w->hide();
    }
    for (ContentPart part : parts_) {
        QWidget* w = widgetOf(part);
        // With the only non-zero stretch, the archive view takes the spare height.
        layout_->addWidget(w, part == ContentPart::archive ? 1 : 0);
        w->show();
    }
}

void ContentView::updateTitle() {
    if (environment_.window) environment_.window->setWindowTitle(contentWindowTitle(state_));
}

// Showing again after a hide must not repeat the setup. An error already present when the
// constructor made its connections sends no further signal, so showErrors() looks for it here.
void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    installPasswordProvider();
    showErrors();
}

}  // namespace Zolvane
