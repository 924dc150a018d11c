// zolvane-preview FILE
//
// Shows FILE's preview in a window (see PreviewProgram.h for what else the
// program does).
#include "AppInfo.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Theme/AppTheme.h"
#include "PreviewProgram.h"
#include "lk/Logger.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

    Zolvane::PreviewProgram program(Core::ExtractionProgressCenter::shared());
    const std::filesystem::path file = std::filesystem::absolute(QString::fromLocal8Bit(argv[1]).toStdString());
    program.window()->setWindowFilePath(QString::fromStdString(file.string()));
    program.window()->show();
    program.window()->preview()->loadPreview(file);
    return app.exec();
}
