#include "Features/Updates/UpdateManager.h"

#include "Core/Questions/Questions.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "lk/Logger.h"

namespace Zolvane {
namespace {

const lk::Logger log("app.Zolvane", "updates");

QCoro::Task<void> showNote() {
    AlertSpec spec;
    spec.title = text("Check for Updates…");
    spec.message = text("This version cannot look for updates yet.");
    spec.style = AlertSpec::Style::informational;
    spec.parent = MainArchiveWindow::front();
    co_await Questions::shared().alert(spec);
}

}  // namespace

UpdateManager& UpdateManager::shared() {
    static UpdateManager* instance = new UpdateManager;  // lives as long as the process
    return *instance;
}

void UpdateManager::checkForUpdates(bool isManual) {
    ++checks_;
    log.notice("Update check requested", {{"manual", isManual ? "true" : "false"}});
    if (isManual) showNote();
}

}  // namespace Zolvane
