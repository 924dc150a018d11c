#pragma once
// A desktop that records what the application asked of it and does nothing.
// Install it for a test with FakeDesktop::install(); the production desktop is
// back when the returned guard goes away.
#include "Core/Desktop/Desktop.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace AppTest {

class FakeDesktop : public Zolvane::Desktop {
public:
    bool open(const QUrl& url) override;
    using Zolvane::Desktop::open;
    void reveal(const std::vector<std::filesystem::path>& paths) override;
    void showInfo(const std::vector<std::filesystem::path>& paths) override;
    void copyText(const QString& text) override;
    void copyFiles(const std::vector<std::filesystem::path>& paths) override;

    std::vector<QUrl> opened;
    std::vector<std::vector<std::filesystem::path>> revealed;
    std::vector<std::vector<std::filesystem::path>> infoShown;
    QStringList copiedTexts;
    std::vector<std::vector<std::filesystem::path>> copiedFiles;
    // What open() answers.
    bool openSucceeds = true;

    // Installs a fresh fake as the shared desktop until the guard is gone.
    struct Installed {
        std::shared_ptr<FakeDesktop> desktop;
        ~Installed() { Zolvane::Desktop::setShared(nullptr); }
        FakeDesktop* operator->() const { return desktop.get(); }
    };
    static Installed install();
};

}  // namespace AppTest
