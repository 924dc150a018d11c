/*
 * Turns a selection of files into app-URL requests and passes them to the stored closure. The
 * pasteboard overloads reduce the URLs to local paths with selection() and call the path
 * overloads, which drop relative paths, build the requests and invoke perform_ once. Compressing
 * and creating an archive share request(), while extraction leaves the grouping to
 * AppUrl::extractHere.
 */
#include "FinderMenu/FinderServices.h"

namespace FinderMenu {

FinderServices::FinderServices(Perform perform) : perform_(std::move(perform)) {}

std::vector<std::filesystem::path> FinderServices::selection(const QList<QUrl>& pasteboard) {
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : pasteboard) {
        // A file URL naming another host is not a local file.
        if (!url.isValid() || !url.isLocalFile()) continue;
        // An empty host and "localhost" in any letter case both mean this machine.
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) continue;
        // The exact bytes, so that a name that is not UTF-8 survives.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!path.startsWith('/')) continue;
        files.emplace_back(path.toStdString());
    }
    return files;
}

std::vector<AppUrl> FinderServices::request(AppUrlAction action, const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return {};
    // Trailing slashes would make parent_path() return the folder itself: "/home/a/docs/" gives
    // "/home/a/docs", but once stripped it gives "/home/a". The size test keeps a lone "/" intact.
    std::string first = files.front().native();
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    // The paths go in unchanged; the stripped copy serves only to find the destination folder.
    return {AppUrl{action, files, std::filesystem::path(first).parent_path(), std::nullopt, std::nullopt}};
}

void FinderServices::extract(const QList<QUrl>& pasteboard) { extract(selection(pasteboard)); }

void FinderServices::compress(const QList<QUrl>& pasteboard) { compress(selection(pasteboard)); }

void FinderServices::createArchive(const QList<QUrl>& pasteboard) { createArchive(selection(pasteboard)); }

namespace {
std::vector<std::filesystem::path> absoluteOnly(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> kept;
    for (const auto& file : files)
        if (file.is_absolute()) kept.push_back(file);
    return kept;
}
}  // namespace

void FinderServices::extract(const std::vector<std::filesystem::path>& files) {
    perform_(AppUrl::extractHere(absoluteOnly(files)));
}

void FinderServices::compress(const std::vector<std::filesystem::path>& files) {
    perform_(request(AppUrlAction::compress, absoluteOnly(files)));
}

void FinderServices::createArchive(const std::vector<std::filesystem::path>& files) {
    perform_(request(AppUrlAction::addToArchive, absoluteOnly(files)));
}

}  // namespace FinderMenu
