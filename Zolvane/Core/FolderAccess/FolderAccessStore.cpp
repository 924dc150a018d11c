#include "Core/FolderAccess/FolderAccessStore.h"

namespace Zolvane {

namespace fs = std::filesystem;

FolderAccessStore& FolderAccessStore::shared() {
    static FolderAccessStore store;
    return store;
}

QCoro::Task<bool> FolderAccessStore::ensureAccessForFolder(fs::path folder) {
    co_return co_await ensureAccess(std::move(folder), true);
}

QCoro::Task<bool> FolderAccessStore::ensureAccessForFileIn(fs::path file) {
    co_return co_await ensureAccess(std::move(file), false);
}

QCoro::Task<bool> FolderAccessStore::grantAccess(fs::path) { co_return false; }

bool FolderAccessStore::hasAccess(const fs::path&) const { return false; }

std::function<QCoro::Task<bool>(fs::path)> FolderAccessStore::fileInProvider() {
    return [this](fs::path file) { return ensureAccessForFileIn(std::move(file)); };
}

std::optional<fs::path> FolderAccessStore::homeFolder() { return std::nullopt; }
std::optional<fs::path> FolderAccessStore::downloadsFolder() { return std::nullopt; }
const fs::path& FolderAccessStore::volumesFolder() {
    static const fs::path folder("/media");
    return folder;
}

QCoro::Task<bool> FolderAccessStore::ensureAccess(fs::path, bool) { co_return false; }

QCoro::Task<std::optional<fs::path>> FolderAccessStore::promptForFolder(fs::path) { co_return std::nullopt; }

}  // namespace Zolvane
