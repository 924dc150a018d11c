#pragma once
// The service object of one archive window's content, made once per window
// controller: the file manager's properties window for files.
#include <QObject>

#include <filesystem>
#include <vector>

namespace Zolvane {

class ArchiveContentService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Shows the file manager's properties of the files; where no file manager
    // offers them, their folder is shown instead. Reports nothing.
    void openGetInfoWnd(const std::vector<std::filesystem::path>& urls) const;
};

}  // namespace Zolvane
