#include "Features/DropWindow/DropWindowController.h"

#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "lk/Logger.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace Zolvane {
namespace {
const lk::Logger log("app.Zolvane", "dropwindow");
}

DropWindowController::DropWindowController(DropCompressor* compressor, Core::ArchiveSaveOptions* options,
                                           QObject* parent)
    : QObject(parent), compressor_(compressor), options_(options) {}

DropWindowController::~DropWindowController() { delete panel_; }

QWidget* DropWindowController::makePanel() {
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    panel->setObjectName(QStringLiteral("dropWindow"));
    panel->setWindowTitle(text("commonQuickCompressWindow"));
    panel->setMinimumSize(280, 220);
    auto* layout = new QVBoxLayout(panel);
    layout->addStretch(1);
    auto* icon = new QLabel(panel);
    icon->setPixmap(Icons::symbol("shippingbox").pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(text("commonQuickCompressWindow"), panel);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    auto* note = new QLabel(text("Drop files here to compress them."), panel);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addStretch(1);
    return panel;
}

void DropWindowController::show() {
    if (!panel_) panel_ = makePanel();
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

DropJob* DropWindowController::compress(const std::vector<std::filesystem::path>& files) {
    log.notice("Quick compression is not available yet", {{"files", std::to_string(files.size())}});
    return nullptr;
}

}  // namespace Zolvane
