// The update window's card: the six contents and the card that waits for a
// declined quit, on a plain backdrop (the panel itself is transparent).
#include "Screenshots.h"

#include "Core/Utilities/TimerService.h"
#include "Features/Updates/UpdateManager.h"
#include "Features/Updates/UpdateModalView.h"
#include "Platform/UserDefaults.h"
#include "Platform/XdgPaths.h"

#include <QVBoxLayout>

namespace {

using namespace Zolvane;

// One manager serves all the cards. It is made when the first card asks for it and is kept until
// the program ends.
UpdateManager& manager() {
    static UpdateManager* made = [] {
        UpdaterConfig::Sources sources;
        sources.version = "1.4.0";
        // Uses a settings file of its own instead of the standard one. It is static because a
        // plain local would end with the lambda while the manager built from it lives on.
        static Platform::UserDefaults defaults(Platform::XdgPaths::configHome() / "zolvane-screenshots-update.json");
        return new UpdateManager(UpdaterConfig::from(sources), TimerService::main(), defaults);
    }();
    return *made;
}

// Hands the wanted state straight to the view, so a card can be shown without a check, download or
// installation having led to it. The backdrop owns the view, and the caller gets the backdrop.
QWidget* card(const UpdateState& state) {
    auto* backdrop = new QWidget;
    backdrop->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(backdrop);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new UpdateModalView(manager(), backdrop);
    view->render(state);
    layout->addWidget(view);
    return backdrop;
}

// Newer than the 1.4.0 that manager() reports as the running version, so the offer makes sense as
// an update.
const UpdateInfo kOffer{QStringLiteral("1.5.0"), QUrl(QStringLiteral("https://downloads.example/Zolvane-1.5.0.zip"))};

}  // namespace

ZOLVANE_SCREENSHOT("update", "checking") { return card(UpdateStates::Checking{}); }
ZOLVANE_SCREENSHOT("update", "up-to-date") { return card(UpdateStates::UpToDate{}); }
ZOLVANE_SCREENSHOT("update", "available") { return card(UpdateStates::Available{kOffer}); }
ZOLVANE_SCREENSHOT("update", "downloading") {
    // The fraction and the texts are written by hand and must be kept in step: 20.3 of 48.2 is
    // about 0.42.
    return card(UpdateStates::Downloading{0.42, QStringLiteral("48.2 MB"), QStringLiteral("20.3 MB")});
}
ZOLVANE_SCREENSHOT("update", "installing") { return card(UpdateStates::Installing{}); }
ZOLVANE_SCREENSHOT("update", "waiting-for-quit") { return card(UpdateStates::Installing{true}); }
ZOLVANE_SCREENSHOT("update", "failed") {
    return card(UpdateStates::Failed{QStringLiteral("Auto-update failed: the update's signature does not match the "
                                                    "installed key")});
}
