// zolvane-preview FILE
//
// Shows FILE's preview in a window. Extractions started from it run in this
// process and report in its own progress window, so a failure is seen; the
// process stays until they end even when the preview window is closed, and
// then removes its temporary folders.
#include "AppInfo.h"
#include "ArchivePreviewUI/PreviewHostWindow.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Theme/AppTheme.h"
#include "Features/Debug/PreviewTestWindow.h"
#include "Features/ExtractionProgress/ExtractionProgressWindowController.h"
#include "lk/Logger.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Ends the process once no job runs any more, its temporary folders gone.
QCoro::Task<void> quitWhenIdle(Core::ExtractionProgressCenter& center) {
    while (center.hasActiveJobs()) co_await qCoro(&center, &Core::ExtractionProgressCenter::jobsChanged);
    std::vector<std::filesystem::path> folders{Core::CacheCleaner::launchFolder()};
    co_await Core::CacheCleaner().remove(std::move(folders));
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: zolvane-preview FILE\n");
        return 2;
    }
    // Names in archives are UTF-8 to us, whatever locale the caller left.
    if (!std::getenv("LC_ALL") && !std::getenv("LC_CTYPE")) setenv("LC_CTYPE", "C.UTF-8", 1);
    lk::start("app.Zolvane");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("%1 Preview").arg(AppInfo::kDisplayName));
    QApplication::setQuitOnLastWindowClosed(false);
    Zolvane::AppTheme::applySavedAppearance();
    Core::CacheCleaner::createLaunchFolder();
    Zolvane::routePreviewQuestions();

    auto& center = Core::ExtractionProgressCenter::shared();
    Zolvane::ExtractionProgressWindowController progress(center, &app);

    // Closing only hides the window: its state runs the extractions it
    // started, which must still report their end.
    auto* window = new ArchivePreviewUI::PreviewHostWindow;
    const std::filesystem::path file = std::filesystem::absolute(QString::fromLocal8Bit(argv[1]).toStdString());
    window->setWindowFilePath(QString::fromStdString(file.string()));
    QObject::connect(window, &ArchivePreviewUI::PreviewHostWindow::closed, &app, [&center] { quitWhenIdle(center); });
    window->show();
    window->preview()->loadPreview(file);
    const int status = app.exec();
    delete window;
    return status;
}
