#pragma once
// The one place that makes sure a folder can be used before work starts
// there, and asks the user for it when it cannot. Grants are Core::Sandbox's
// stored records; whether one covers a folder, whether the folder lies in the
// Downloads folder or whether to ask is Core::FolderAccess::decide.
//
// Without an application sandbox an existing folder is always usable, so the
// grant panel (the shared folder chooser of Questions) appears only for a
// folder that is missing. Everything runs on the GUI thread; the waits
// suspend the caller and keep the interface live.
#include <QCoro/QCoroTask>

#include "Core/Questions/Questions.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace Zolvane {

class FolderAccessStore {
public:
    static FolderAccessStore& shared();

    // True when the folder is (now) accessible.
    QCoro::Task<bool> ensureAccessForFolder(std::filesystem::path folder);
    // True when the folder holding `file` is (now) accessible; the file itself
    // is never tested.
    QCoro::Task<bool> ensureAccessForFileIn(std::filesystem::path file);
    // Shows the grant panel at once; true when the folder picked covers `folder`.
    // The picked folder is stored as a grant even when it does not.
    QCoro::Task<bool> grantAccess(std::filesystem::path folder);
    // Readable now or covered by a stored grant; never asks.
    bool hasAccess(const std::filesystem::path& folder) const;

    // The shape of ArchiveState's folder-access provider and of quick
    // compression's folder-access closure: ensureAccessForFileIn.
    std::function<QCoro::Task<bool>(std::filesystem::path)> fileInProvider();

    // The grant panel's question for a folder (screenshots show it too).
    static FolderChooserSpec grantPanel(const std::filesystem::path& seed);

    // The user's home folder from the password database (not $HOME); none
    // without an entry or with an empty home.
    static std::optional<std::filesystem::path> homeFolder();
    // The XDG download folder; none without a home folder.
    static std::optional<std::filesystem::path> downloadsFolder();
    // Where removable volumes are mounted: /run/media/<user>, else
    // /media/<user>, else /media. Made once.
    static const std::filesystem::path& volumesFolder();

private:
    QCoro::Task<bool> ensureAccess(std::filesystem::path url, bool isDirectory);
    QCoro::Task<std::optional<std::filesystem::path>> promptForFolder(std::filesystem::path seed);
};

}  // namespace Zolvane
