/*
 * Puts the process-wide state that application tests share back to a known start: the two settings
 * stores, the recent-documents file, the URL handlers and the palette. The scratch folder is read
 * from an environment variable that the test main sets, so the main has to run first.
 */
#include "AppTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Utilities/RecentArchives.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include <cstdlib>

namespace AppTest {

const std::filesystem::path& scratchRoot() {
    // Worked out on the first call and kept; a later change of the variable has no effect.
    static const std::filesystem::path root = [] {
        const char* v = std::getenv("ZOLVANE_TEST_SCRATCH");
        return v ? std::filesystem::path(v) : std::filesystem::temp_directory_path();
    }();
    return root;
}

void resetSettings() {
    for (Platform::UserDefaults* d : {&Platform::UserDefaults::standard(), &Core::zolvaneShared()}) {
        std::error_code ec;
        std::filesystem::remove(d->file(), ec);
        // Deleting the file is not enough, as the store object lives on; reloading makes it take
        // up the now missing file. A file that was not there is no error.
        d->reload();
    }
    std::error_code ec;
    std::filesystem::remove(Zolvane::RecentArchives::xbelFile(), ec);
}

namespace {
class UrlSink : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl&) {}
};
}  // namespace

void swallowDesktopUrls() {
    // Never deleted, because the handlers registered below keep pointing at it until the program
    // ends.
    static auto* sink = new UrlSink;
    for (const char* scheme : {"file", "http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), sink, "open");
}

void useLightPalette() { Zolvane::AppTheme::applyAppearance(Core::AppAppearance::light); }
void useDarkPalette() { Zolvane::AppTheme::applyAppearance(Core::AppAppearance::dark); }

}  // namespace AppTest

#include "AppTestSupport.moc"
