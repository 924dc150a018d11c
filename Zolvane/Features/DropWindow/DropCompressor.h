#pragma once
// The quick-compress job runner: made once at start-up with the catalog, the
// engine selector and the folder-access function. It runs no jobs yet; the
// archive windows hand it to their content.
#include <QCoro/QCoroTask>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

namespace Core {
class ArchiveTypeCatalog;
class ArchiveEngineSelectorProtocol;
}  // namespace Core

namespace Zolvane {

class DropCompressor : public QObject {
    Q_OBJECT
public:
    using FolderAccess = std::function<QCoro::Task<bool>(std::filesystem::path)>;

    DropCompressor(std::shared_ptr<Core::ArchiveTypeCatalog> catalog,
                   std::shared_ptr<const Core::ArchiveEngineSelectorProtocol> engineSelector, FolderAccess folderAccess,
                   QObject* parent = nullptr);

    const std::shared_ptr<Core::ArchiveTypeCatalog>& catalog() const { return catalog_; }

private:
    std::shared_ptr<Core::ArchiveTypeCatalog> catalog_;
    std::shared_ptr<const Core::ArchiveEngineSelectorProtocol> engineSelector_;
    FolderAccess folderAccess_;
};

}  // namespace Zolvane
