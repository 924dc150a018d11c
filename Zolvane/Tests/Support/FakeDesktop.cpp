/*
 * Notes down each request made of the desktop in a list of its own and carries none of them out,
 * so a test can check afterwards what was asked for.
 */
#include "FakeDesktop.h"

namespace AppTest {

bool FakeDesktop::open(const QUrl& url) {
    opened.push_back(url);
    return openSucceeds;
}

void FakeDesktop::reveal(const std::vector<std::filesystem::path>& paths) { revealed.push_back(paths); }
void FakeDesktop::showInfo(const std::vector<std::filesystem::path>& paths) { infoShown.push_back(paths); }
void FakeDesktop::copyText(const QString& text) { copiedTexts << text; }
void FakeDesktop::copyFiles(const std::vector<std::filesystem::path>& paths) { copiedFiles.push_back(paths); }

FakeDesktop::Installed FakeDesktop::install() {
    auto fake = std::make_shared<FakeDesktop>();
    Zolvane::Desktop::setShared(fake);
    // The guard shares ownership, so the lists stay readable through it until its destructor puts
    // the shared desktop back.
    return Installed{fake};
}

}  // namespace AppTest
