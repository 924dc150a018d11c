#pragma once
// The application's three services for files selected in another program:
// extract, compress and create an archive. Each turns the selection into
// app-URL requests and hands them to the application's routing closure, the
// same way as requests that arrived as URLs, but without URL text, sender
// check or token. The selection arrives as the URLs of a pasteboard (stand-in:
// the URLs of the request, for example a text/uri-list).
#include "FinderMenu/AppUrl.h"

#include <QList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <vector>

namespace FinderMenu {

class FinderServices {
public:
    using Perform = std::function<void(std::vector<AppUrl>)>;
    explicit FinderServices(Perform perform);

    // Each calls `perform` exactly once, with an empty list when the selection
    // holds no local file.
    void extract(const QList<QUrl>& pasteboard);        // one extractHere request per folder
    void compress(const QList<QUrl>& pasteboard);       // one compress request
    void createArchive(const QList<QUrl>& pasteboard);  // one addToArchive request

    // The same for local paths given as they are (a name that is not UTF-8
    // included); relative paths are not files of a selection and are left out.
    void extract(const std::vector<std::filesystem::path>& files);
    void compress(const std::vector<std::filesystem::path>& files);
    void createArchive(const std::vector<std::filesystem::path>& files);

    // The local files among the URLs, in order; other URLs are not read.
    static std::vector<std::filesystem::path> selection(const QList<QUrl>& pasteboard);

private:
    // One request for all files, into the folder of the first; none for no files.
    static std::vector<AppUrl> request(AppUrlAction action, const std::vector<std::filesystem::path>& files);

    Perform perform_;
};

}  // namespace FinderMenu
