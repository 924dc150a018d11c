#pragma once
// Writes one archive from a list of pending changes: an edited archive saved
// in place or under a new name, or a new archive made from added files.
//
// Before writing it refuses a source that changed on disk since it was opened
// (another window or program may have saved it) and a split source written
// onto itself. While writing it asks for the source's password (at most five
// questions) and, when the system denies access, for the target's folder
// (once). Progress reaches the GUI thread at most every 0.2 s; a set cancel
// flag ends the write at its next progress report.
//
// A saver is made for one save() and must outlive the task save() returns.
// It never asks the user anything itself: the resolvers are handed down.
#include "Core/ArchiveSupport/FileStamp.h"
#include "Core/Engine/ArchiveNameEncoding.h"
#include "Core/Engine/ArchivePassword.h"
#include "Core/Extraction/ExtractionCancelFlag.h"
#include "Core/Extraction/ProgressThrottle.h"
#include "SevenZipKit/ArchiveUpdateItem.h"
#include "SevenZipKit/CompressionOptions.h"
#include "SevenZipKit/SevenZipArchive.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Core {

class ArchiveSaver {
public:
    struct Saved {
        // The file to open afterwards: the target, or for a write split into
        // volumes its first volume (the target's name + ".001").
        std::filesystem::path url;
        // The new archive's password: the options' one, else the source
        // password the write used.
        std::optional<std::string> password;
    };

    // Asks for access to the folder of the given file; true when granted.
    using FolderAccessProvider = std::function<QCoro::Task<bool>(std::filesystem::path)>;
    // Called on the GUI thread with the writer's counts and the time of the report.
    using ProgressReporter =
        std::function<void(std::uint64_t completed, std::uint64_t total, ProgressThrottle::Clock::time_point time)>;

    // `source`: the archive being edited, absent for a new archive.
    // `splitArchiveName`: the split set's display name when the source is one
    // of its volumes. `sourceAsOpened`: the source's stamp when it was opened.
    // `target`: where the archive is written (the source itself for a save in
    // place). `isSaveAs`: the user chose the target. `withoutReplacing` (a
    // new archive only): nothing at the target, not even what appeared there
    // during the write, is replaced; the archive goes to the next free name
    // ("name 2.zip") and `Saved::url` tells which. An empty
    // `folderAccessProvider`, `onProgress` or `cancel` stands for none.
    ArchiveSaver(std::optional<std::filesystem::path> source, std::optional<std::string> splitArchiveName,
                 std::optional<FileStamp> sourceAsOpened, std::filesystem::path target,
                 std::vector<SevenZipKit::ArchiveUpdateItem> items, SevenZipKit::CompressionOptions options,
                 bool isSaveAs, std::optional<std::string> sourcePassword,
                 std::optional<ArchiveNameEncoding> sourceNameEncoding, ArchivePasswordResolver passwordResolver,
                 FolderAccessProvider folderAccessProvider, ProgressReporter onProgress,
                 std::shared_ptr<ExtractionCancelFlag> cancel, bool withoutReplacing = false);

    // Throws ArchiveError::saveRefused for the two guards; otherwise the
    // writer's SevenZipError (cancelled when the flag was set) or file-system
    // error, unchanged.
    QCoro::Task<Saved> save();

    // Whether an error means that the system denied access: a file-system
    // error EACCES or EPERM, or a writeFailed whose message contains "Cannot
    // create output file" or "Cannot open".
    static bool isPermissionError(const std::exception_ptr& error);
    // True for passwordWrong, false for passwordMissing, absent otherwise.
    static std::optional<bool> isWrongPassword(const std::exception_ptr& error);

private:
    QCoro::Task<std::optional<std::string>> write(int prompts, std::optional<std::string> sourcePassword);
    QCoro::Task<void> writeWithFolderAccess(std::optional<std::string> sourcePassword);
    QCoro::Task<void> writeOnce(std::optional<std::string> sourcePassword);
    SevenZipKit::SevenZipArchive::Progress progressHandler() const;

    const std::optional<std::filesystem::path> source_;
    const std::optional<std::string> splitArchiveName_;
    const std::optional<FileStamp> sourceAsOpened_;
    const std::filesystem::path target_;
    const std::vector<SevenZipKit::ArchiveUpdateItem> items_;
    const SevenZipKit::CompressionOptions options_;
    const bool isSaveAs_;
    const std::optional<std::string> sourcePassword_;
    const std::optional<ArchiveNameEncoding> sourceNameEncoding_;
    const ArchivePasswordResolver passwordResolver_;
    const FolderAccessProvider folderAccessProvider_;
    const ProgressReporter onProgress_;
    const std::shared_ptr<ExtractionCancelFlag> cancel_;
    const bool withoutReplacing_;
    // The file the last successful write made.
    std::filesystem::path written_;
};

}  // namespace Core
