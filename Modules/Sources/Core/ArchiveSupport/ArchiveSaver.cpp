/*
 * Runs a save as nested layers, each handling one kind of failure. save() checks the source, then
 * write() repeats the attempt with new passwords, writeWithFolderAccess() repeats it after a
 * permission error, and writeOnce() does the writing on a pool thread. Failures travel up as
 * exceptions, and the two static classifiers decide which layer reacts; what neither accepts
 * reaches the caller unchanged. writeOnce() leaves the resulting path in written_, which save()
 * reads only after write() has returned, so the layers must run in that order.
 */
#include "Core/ArchiveSupport/ArchiveSaver.h"

#include "Core/ArchiveError.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Engine/Archive7ZipEngine.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Sandbox/Sandbox.h"
#include "SevenZipKit/SevenZipError.h"
#include "lk/Logger.h"

#include <QCoreApplication>
#include <QUuid>
#include <QMetaObject>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

using SevenZipKit::ArchiveUpdateItem;
using SevenZipKit::CompressionOptions;
using SevenZipKit::SevenZipArchive;
using SevenZipKit::SevenZipError;

namespace Core {

namespace {

const lk::Logger log("app.Zolvane", "archive");

// The same file by its normalised absolute path, or by device and inode (a
// link to it, or another hard link of it).
bool sameFile(const fs::path& a, const fs::path& b) {
    // The error_code overloads keep an unresolvable path from throwing here. The path comparison
    // comes first because it also works for a target that does not exist yet, where stat would
    // fail.
    std::error_code ec;
    const fs::path absA = fs::absolute(a, ec).lexically_normal();
    const fs::path absB = fs::absolute(b, ec).lexically_normal();
    if (absA == absB) return true;
    struct stat sa {}, sb {};
    // stat follows symbolic links, so a link compares as the file it points to. The device is part
    // of the test because inode numbers are unique only within one file system.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Security scopes of the added items' own URLs, stopped however the write ends.
class ItemScopes {
public:
    explicit ItemScopes(const std::vector<ArchiveUpdateItem>& items) {
        for (const ArchiveUpdateItem& item : items) {
            std::optional<fs::path> url;
            if (const auto* file = item.as<ArchiveUpdateItem::AddFile>()) url = file->diskPath;
            if (const auto* folder = item.as<ArchiveUpdateItem::AddDirectory>()) url = folder->diskPath;
            // Only scopes that really started are recorded, so that each stop in the destructor
            // pairs with a successful start. Items of other kinds leave url empty and are skipped.
            if (url && Sandbox::startAccessingSecurityScopedResource(*url)) started_.push_back(std::move(*url));
        }
    }
    ~ItemScopes() {
        for (const fs::path& url : started_) Sandbox::stopAccessingSecurityScopedResource(url);
    }
    // A copy would stop the same scopes a second time.
    ItemScopes(const ItemScopes&) = delete;
    ItemScopes& operator=(const ItemScopes&) = delete;

private:
    std::vector<fs::path> started_;
};

}  // namespace

// withoutReplacing_ is dropped when there is a source, since an edited archive has to be able to
// replace its target. The initialiser reads the member source_, which is declared earlier and
// therefore already set.
ArchiveSaver::ArchiveSaver(std::optional<fs::path> source, std::optional<std::string> splitArchiveName,
                           std::optional<FileStamp> sourceAsOpened, fs::path target, std::vector<ArchiveUpdateItem> items,
                           CompressionOptions options, bool isSaveAs, std::optional<std::string> sourcePassword,
                           std::optional<ArchiveNameEncoding> sourceNameEncoding,
                           ArchivePasswordResolver passwordResolver, FolderAccessProvider folderAccessProvider,
                           ProgressReporter onProgress, std::shared_ptr<ExtractionCancelFlag> cancel,
                           bool withoutReplacing)
    : source_(std::move(source)),
      splitArchiveName_(std::move(splitArchiveName)),
      sourceAsOpened_(std::move(sourceAsOpened)),
      target_(std::move(target)),
      items_(std::move(items)),
      options_(std::move(options)),
      isSaveAs_(isSaveAs),
      sourcePassword_(std::move(sourcePassword)),
      sourceNameEncoding_(sourceNameEncoding),
      passwordResolver_(std::move(passwordResolver)),
      folderAccessProvider_(std::move(folderAccessProvider)),
      onProgress_(std::move(onProgress)),
      cancel_(std::move(cancel)),
      withoutReplacing_(withoutReplacing && !source_) {}

QCoro::Task<ArchiveSaver::Saved> ArchiveSaver::save() {
    if (sourceAsOpened_) {
        const std::optional<FileStamp> now = FileStamp::of(sourceAsOpened_->url);
        // A source that no longer yields a stamp, for instance because it was deleted, is refused
        // just like a changed one.
        if (!now || *now != *sourceAsOpened_) {
            const std::string file = sourceAsOpened_->url.filename().string();
            log.notice("Refusing to save a source changed since it was opened", {{"file", file}});
            throw ArchiveError::saveRefused(splitArchiveName_.value_or(file) +
                                            " was changed by another window or app after it was opened, so your "
                                            "changes can't be saved. Close the window and open the archive again.");
        }
    }
    // The files are compared rather than isSaveAs_, so a Save As aimed at the source volume itself
    // is refused too.
    if (splitArchiveName_ && source_ && sameFile(target_, *source_)) {
        log.notice("Refusing to save a split archive in place", {{"file", source_->filename().string()}});
        throw ArchiveError::saveRefused(*splitArchiveName_ +
                                        " is split into volumes, so it can't be changed in place. Use Save As to "
                                        "write it as a new archive.");
    }

    log.info("Writing archive", {{"file", target_.filename().string()},
                                 {"format", std::string(CompressionOptions::rawValue(options_.format))},
                                 {"excludeMacData", options_.excludeMacData ? "true" : "false"}});

    const std::optional<std::string> initialPassword = sourcePassword_;
    // The password that finally worked comes back, which may be one the user typed rather than the
    // one passed in.
    std::optional<std::string> used = co_await write(0, initialPassword);

    Saved saved;
    saved.url = written_;
    // An absent or zero volume size means a single file. Otherwise "Backup.7z" becomes
    // "Backup.7z.001" in the same folder, while written_ keeps the name without the suffix.
    if (options_.volumeSize.value_or(0) > 0) saved.url = written_.parent_path() / (written_.filename().string() + ".001");
    // An empty password in the options encrypts nothing: an encrypted source
    // then keeps its own password, which is the one to open the result with.
    saved.password = options_.encrypts() ? options_.password : used;
    co_return saved;
}

// Calls itself once per answered question; prompts counts the questions already answered. The
// error is stored and handled after the catch block because co_await is not allowed inside a
// handler.
QCoro::Task<std::optional<std::string>> ArchiveSaver::write(int prompts, std::optional<std::string> sourcePassword) {
    std::exception_ptr failure;
    try {
        co_await writeWithFolderAccess(sourcePassword);
        co_return sourcePassword;
    } catch (...) {
        failure = std::current_exception();
    }

    const std::optional<bool> wrong = isWrongPassword(failure);
    // `!wrong` tests whether the optional is present, not its value: a missing password (false)
    // also leads to a question. With prompts running from 0 to 4 there are five questions, and the
    // failure at prompts 5 is rethrown.
    if (!source_ || prompts > 4 || !wrong || !passwordResolver_) std::rethrow_exception(failure);

    log.notice("Save needs the source archive's password",
               {{"attempt", std::to_string(prompts + 1)}, {"wrong", *wrong ? "true" : "false"}});
    // After a wrong password even the first question is a repeat.
    const int attempt = *wrong ? std::max(prompts + 1, 2) : prompts + 1;
    const ArchivePasswordRequest request{*source_, attempt, std::nullopt};
    std::optional<std::string> answer = co_await passwordResolver_(request);
    // Without an answer the caller gets the original password error, not a separate cancellation.
    if (!answer) std::rethrow_exception(failure);
    co_return co_await write(prompts + 1, std::move(answer));
}

QCoro::Task<void> ArchiveSaver::writeWithFolderAccess(std::optional<std::string> sourcePassword) {
    std::exception_ptr failure;
    try {
        co_await writeOnce(sourcePassword);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // Password errors leave here untouched, so that write() can classify them.
    if (!isPermissionError(failure)) std::rethrow_exception(failure);
    log.notice("Save hit a permission error \xE2\x80\x94 asking for folder access",
               {{"target", target_.filename().string()}});
    if (!folderAccessProvider_) std::rethrow_exception(failure);
    const fs::path target = target_;
    const bool granted = co_await folderAccessProvider_(target);
    if (!granted) std::rethrow_exception(failure);
    // The second try is outside any handler: if it fails as well, its error goes up without
    // another folder question.
    co_await writeOnce(sourcePassword);
}

QCoro::Task<void> ArchiveSaver::writeOnce(std::optional<std::string> sourcePassword) {
    // Lives in the coroutine frame until the awaited write has ended, so the added files stay
    // accessible while the pool thread reads them.
    ItemScopes scopes(items_);
    SevenZipArchive::Progress progress = progressHandler();

    // The work gets copies: it runs on the pool while this saver's caller may
    // already be doing something else.
    const std::optional<ArchiveNameEncoding> encoding = sourceNameEncoding_;
    std::function<void(SevenZipArchive&)> readNames = [encoding](SevenZipArchive& archive) {
        // Already on the writer's thread: decode the names right here.
        Archive7ZipEngine::readNames(archive, encoding);
    };
    auto work = [source = source_, target = target_, items = items_, options = options_, sourcePassword,
                 rewrite = isSaveAs_, readNames, progress, withoutReplacing = withoutReplacing_] {
        // Kept entries may be decrypted on their way into the new archive: in
        // the launch's private cache folder, which the next start clears
        // should this process be killed, never beside the archive. Without a
        // cache folder, the system's temporary folder (the writer's scratch
        // folder in it is private all the same).
        // A folder of its own in the launch folder, noted in use so that
        // clearing the cache while the save runs leaves it alone; it goes
        // when the save ends. (Not createTempDirectory: that one reports
        // each folder on standard output, which the save tool keeps for its
        // own answer.)
        std::optional<fs::path> own = CacheCleaner::launchFolder() /
                                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        // Noted before the folder exists, so there is no moment at which a cache clearing could
        // find it unprotected.
        CacheCleaner::noteInUse(*own);
        fs::path scratch;
        std::error_code folderError = CacheCleaner::createLaunchFolder();
        // mkdir fails if the name already exists, so success means that this save created the
        // folder, open to the current user only.
        if (!folderError && ::mkdir(own->c_str(), 0700) != 0) folderError = {errno, std::generic_category()};
        if (!folderError) {
            scratch = *own;
        } else {
            CacheCleaner::release(*own);
            // With own empty, ScratchRelease below does nothing; the shared temporary folder is
            // only ever put in scratch and so is never deleted.
            own.reset();
            std::error_code tempError;
            scratch = fs::temp_directory_path(tempError);
            if (tempError) scratch = "/tmp";
            log.notice("No cache folder for the save's scratch files \xE2\x80\x94 using the temporary folder",
                       {{"error", folderError.message()}});
        }
        // Runs on return and on a throw alike. The folder is removed before its note is released,
        // so it stays protected until it is gone.
        struct ScratchRelease {
            std::optional<fs::path> folder;
            ~ScratchRelease() {
                if (!folder) return;
                std::error_code ignored;
                fs::remove_all(*folder, ignored);  // never follows symbolic links
                CacheCleaner::release(*folder);
            }
        } scratchRelease{own};
        std::error_code ec;
        // weakly_canonical resolves links in the part of the path that exists and accepts a target
        // not yet created; on an error the path is used as given.
        const fs::path written = fs::weakly_canonical(target, ec);
        CacheCleaner::noteSaveFolder((ec ? target : written).parent_path());
        // The returned path can differ from target, because a taken name leads to the next free
        // one. The other branch always reports target.
        if (withoutReplacing) return SevenZipArchive::writeNewArchive(target, items, options, progress, scratch);
        SevenZipArchive::writeArchive(source, target, items, options, sourcePassword, rewrite, readNames, progress,
                                      scratch);
        return target;
    };
    auto perform = [&work]() -> QCoro::Task<fs::path> { co_return co_await runBlocking(work); };
    // perform and work are locals that outlive this await, which the reference capture depends on.
    // A throw leaves written_ as it was.
    written_ = co_await Sandbox::access(target_, perform);
}

SevenZipArchive::Progress ArchiveSaver::progressHandler() const {
    // Shared because std::function may be copied, and all copies must count against the same
    // interval. The handler captures copies instead of this, as it is called from the writer's
    // thread.
    auto throttle = std::make_shared<ProgressThrottle>(ProgressThrottle::Seconds(0.2));
    return [throttle, onProgress = onProgress_, cancel = cancel_](std::uint64_t completed, std::uint64_t total) {
        const ProgressThrottle::Clock::time_point now = throttle->now();
        // shouldEmit is asked last, so a report with a zero total never reaches the throttle.
        if (total != 0 && onProgress && throttle->shouldEmit(now)) {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                // Queued to the application object's thread, so the writer does not wait for the
                // receiver. The time is taken before queuing and is not shifted by a busy event
                // loop.
                QMetaObject::invokeMethod(
                    app, [onProgress, completed, total, now] { onProgress(completed, total, now); },
                    Qt::QueuedConnection);
            }
        }
        // Checked on every call, including those the throttle holds back, so cancelling does not
        // wait for the interval. False ends the write; without a flag the answer is always true.
        return !(cancel && cancel->isCancelled());
    };
}

bool ArchiveSaver::isPermissionError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const SevenZipError& e) {
        // The kind alone is not enough: a writeFailed with any other text must not lead to a
        // folder question, as access would not cure it.
        return e.kind() == SevenZipError::Kind::writeFailed &&
               (e.message().find("Cannot create output file") != std::string::npos ||
                e.message().find("Cannot open") != std::string::npos);
    } catch (const std::system_error& e) {
        return e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted;
    } catch (...) {
        return false;
    }
}

// Three answers: true and false both make write() ask for a password and differ in the attempt
// number, while absent, also given for a null pointer, makes it rethrow.
std::optional<bool> ArchiveSaver::isWrongPassword(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const SevenZipError& e) {
        if (e.kind() == SevenZipError::Kind::passwordWrong) return true;
        if (e.kind() == SevenZipError::Kind::passwordMissing) return false;
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace Core
