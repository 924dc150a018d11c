/*
 * Opens an archive, asks for a password when one could help, settles the encoding of its names,
 * and extracts single entries or the whole archive. open() produces the object; readNames() should
 * come before paths are looked up, since it changes how names read and drops the path index. Both
 * extraction methods go through withPasswordRetry(), which may replace archive_ with a freshly
 * opened one, so entry indices are looked up again on each attempt. Calls into the layer that may
 * block run through runBlocking() on captured shared pointers.
 */
#include "Core/Engine/XAD/XADArchiveWithPasswordSupport.h"

#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "XADMaster/XADArchiveParser.h"
#include "XADMaster/XADErrors.h"
#include "SevenZipKit/SevenZipArchive.h"
#include "SevenZipKit/SevenZipError.h"

#include <vector>

namespace Core {

namespace {

std::string fileName(const std::filesystem::path& url) { return url.filename().string(); }

// Whether the 7-Zip engine can open the file at all (a password it asks for
// counts): advice to switch to it is only given when following it can help.
bool sevenZipReads(const std::filesystem::path& url) {
    try {
        // Constructing the object is the whole test; it is discarded at once.
        SevenZipKit::SevenZipArchive archive(url);
        return true;
    } catch (const SevenZipKit::SevenZipError& error) {
        return error.kind() == SevenZipKit::SevenZipError::Kind::passwordMissing ||
               error.kind() == SevenZipKit::SevenZipError::Kind::passwordWrong;
    } catch (...) {
        return false;
    }
}

// Opening through the other engine blocks: it runs as blocking work.
QCoro::Task<ArchiveError> cannotOpen(std::filesystem::path url, bool mayHaveEncryptedHeader) {
    auto probe = [url] { return sevenZipReads(url); };
    const bool readable = co_await runBlocking(std::move(probe));
    if (!readable) {
        co_return ArchiveError::invalidArchive(
            mayHaveEncryptedHeader
                ? "Could not open " + fileName(url) + ": the archive is encrypted in a way that cannot be decrypted here."
                : "Could not open " + fileName(url) + " with the XAD engine.");
    }
    co_return ArchiveError::invalidArchive(
        "Could not open " + fileName(url) + " with the XAD engine. " +
        (mayHaveEncryptedHeader ? "If the archive has an encrypted header, switch" : "Switch") +
        " to 7-Zip in Settings → Archive Formats, or turn on Automatic engine selection.");
}

}  // namespace

// These codes can come from a missing or wrong password but also from other causes.
// withPasswordRetry() therefore believes them only if the archive has an encrypted entry, while
// open(), having no archive to inspect after a failure, takes the code alone as reason to ask.
bool XADArchiveWithPasswordSupport::isPasswordSuspectError(std::int32_t code) {
    switch (code) {
    case 1: case 2: case 6: case 7: case 9: case 17: return true;
    default: return false;
    }
}

XADArchiveWithPasswordSupport::XADArchiveWithPasswordSupport(std::filesystem::path url,
                                                             std::shared_ptr<ArchivePasswordAttempts> attempts,
                                                             std::shared_ptr<XADArchiveDelegate> delegate,
                                                             std::shared_ptr<XAD::Archive> archive)
    : url_(std::move(url)), attempts_(std::move(attempts)), delegate_(std::move(delegate)), archive_(std::move(archive)) {}

QCoro::Task<XADArchiveWithPasswordSupport::Opened> XADArchiveWithPasswordSupport::openArchive(
    std::filesystem::path url, std::shared_ptr<XADArchiveDelegate> delegate, bool wholeStream, bool onePass) {
    // The layer receives a raw delegate pointer, so the shared pointer captured here keeps the
    // delegate alive while the work runs.
    auto work = [url, delegate, wholeStream, onePass]() {
        // The probe only decides how a failed open is reported: an archive
        // that opens would pass it, so it runs after a failure only (on a
        // large zip it reads the whole central directory once more).
        Opened opened;
        // wholeStream outranks onePass: with both set, the ordinary open is used.
        opened.archive = onePass && !wholeStream ? XAD::Archive::openForOnePass(url, delegate.get(), &opened.code)
                                                 : XAD::Archive::open(url, delegate.get(), &opened.code, wholeStream);
        if (!opened.archive) {
            std::int32_t code = 0;
            // A file for which no parser is found, or whose probe reports an error, ends here as
            // loadFailed. If the probe succeeds, the null archive and its code go back to open(),
            // which decides between asking for a password and giving up.
            if (!XAD::ArchiveParser::archiveParserForPath(url, &code) || code != 0)
                throw ArchiveError::loadFailed(fileName(url) + " could not be read.");
        }
        return opened;
    };
    co_return co_await runBlocking(std::move(work));
}

QCoro::Task<std::shared_ptr<XADArchiveWithPasswordSupport>> XADArchiveWithPasswordSupport::open(
    std::filesystem::path url, std::shared_ptr<ArchivePasswordAttempts> attempts,
    std::shared_ptr<XADArchiveDelegate> delegate, bool wholeStream, bool onePass) {
    // Runs at most twice. A password is requested only while the delegate holds none, and once it
    // holds one the next round either returns the archive or throws. The new password takes effect
    // because the archive is opened again from the start with the same delegate.
    for (;;) {
        Opened opened = co_await openArchive(url, delegate, wholeStream, onePass);
        if (opened.archive) {
            std::shared_ptr<XADArchiveWithPasswordSupport> access(
                new XADArchiveWithPasswordSupport(url, attempts, delegate, std::move(opened.archive)));
            access->wholeStream_ = wholeStream;
            // A password already held ends the questions here, but it is not verified: a wrong one
            // shows up during extraction, where withPasswordRetry() asks for another.
            if (delegate->currentPassword()) co_return access;
            // Entries this layer cannot decrypt: no password could help, so
            // none is asked for; extracting them says why.
            if (!access->archive_->canDecrypt()) co_return access;
            const bool encrypted = co_await access->hasEncryptedEntry();
            if (!encrypted) co_return access;
            // A cancelled engine asks nobody.
            if (delegate->wasStopped()) throw CancellationError();
            // Listing works without the password; an extraction the layer
            // then refuses asks again.
            auto answer = co_await attempts->nextIfOffered();
            if (!answer) co_return access;
            delegate->setPassword(std::move(*answer));
            continue;
        }
        const std::int32_t code = opened.code;
        // Must precede the password logic, so that a stopped open ends as a cancellation and
        // neither prompts nor reports a bad archive.
        if (code == XAD::BreakError || delegate->wasStopped()) throw CancellationError();
        // Encryption the layer cannot decrypt: no password could help, so the
        // user is told at once without being asked.
        std::optional<bool> encryptedHeader;
        if (code == XAD::UnsupportedEncryptionError) encryptedHeader = true;
        else if (code != XAD::PasswordError && !isPasswordSuspectError(code)) encryptedHeader = false;
        else if (delegate->currentPassword()) encryptedHeader = true;
        if (!encryptedHeader) {
            auto answer = co_await attempts->nextIfOffered();
            if (answer) {
                delegate->setPassword(std::move(*answer));
                continue;
            }
            // No password was offered, so encryption remains the likely cause and shapes the
            // message.
            encryptedHeader = true;
        }
        ArchiveError error = co_await cannotOpen(url, *encryptedHeader);
        throw error;
    }
}

// Needs only the archive, so the delegate can also call it when names turn up during extraction.
// The archive always leaves with an encoding set: UTF-8 when no legacy encoding results, otherwise
// the one returned.
std::optional<ArchiveNameEncoding> XADArchiveWithPasswordSupport::settleNameEncoding(
    XAD::Archive& archive, std::optional<ArchiveNameEncoding> chosen) {
    // The names whose encoding the layer could not settle.
    std::vector<XAD::Path> unsettled;
    for (int i = 0; i < archive.numberOfEntries(); ++i) {
        auto dictionary = archive.dataForkParserDictionaryForEntry(i);
        // An entry without a data fork may still carry its name in the resource fork's dictionary.
        if (!dictionary) dictionary = archive.resourceForkParserDictionaryForEntry(i);
        if (dictionary && !dictionary->fileName.encodingIsKnown()) unsettled.push_back(dictionary->fileName);
    }
    const ArchiveNameEncoding western =
        archive.formatName().starts_with("StuffIt") ? ArchiveNameEncoding::macRoman : ArchiveNameEncoding::dosLatin;
    std::vector<std::string> bytes;
    bytes.reserve(unsettled.size());
    for (const auto& path : unsettled) bytes.push_back(path.data());
    std::optional<ArchiveNameEncoding> result = ArchiveNameEncoding::of(bytes, chosen, western);
    if (!result) {
        archive.setNameEncoding("UTF-8");
        return std::nullopt;
    }
    // A detected encoding must decode each unsettled name; a single failure replaces it with the
    // western one for the whole archive. The user's own choice is exempt and stays even where a
    // name does not decode.
    if (!chosen) {
        for (const auto& path : unsettled) {
            if (!path.canDecodeWithEncoding(result->stringEncoding())) {
                result = western;
                break;
            }
        }
    }
    archive.setNameEncoding(result->stringEncoding());
    return result;
}

QCoro::Task<std::optional<ArchiveNameEncoding>> XADArchiveWithPasswordSupport::readNames(
    std::optional<ArchiveNameEncoding> chosen) {
    auto archive = archive_;
    auto work = [archive, chosen]() { return settleNameEncoding(*archive, chosen); };
    auto result = co_await runBlocking(std::move(work));
    // Kept as a string for withPasswordRetry(), which must give a reopened archive the same
    // encoding, or paths the caller already holds might no longer match. The UTF-8 fallback
    // mirrors settleNameEncoding().
    nameEncoding_ = result ? result->stringEncoding() : "UTF-8";
    cachedIndicesByPath_.reset();  // names read differently now
    co_return result;
}

// The scan stops at the first encrypted entry, and either answer is cached until reindex(). A
// change of name encoding leaves it valid.
QCoro::Task<bool> XADArchiveWithPasswordSupport::hasEncryptedEntry() {
    if (!cachedHasEncryptedEntry_) {
        auto archive = archive_;
        auto work = [archive]() {
            for (int i = 0; i < archive->numberOfEntries(); ++i) {
                if (archive->entryIsEncrypted(i)) return true;
            }
            return false;
        };
        cachedHasEncryptedEntry_ = co_await runBlocking(std::move(work));
    }
    co_return *cachedHasEncryptedEntry_;
}

QCoro::Task<std::shared_ptr<const XADArchiveWithPasswordSupport::PathIndex>>
XADArchiveWithPasswordSupport::indicesByPath() {
    if (!cachedIndicesByPath_) {
        auto archive = archive_;
        auto work = [archive]() {
            auto index = std::make_shared<PathIndex>();
            for (int i = 0; i < archive->numberOfEntries(); ++i) {
                // The first entry with a path wins.
                if (auto name = archive->nameOfEntry(i)) index->emplace(std::move(*name), i);
            }
            return std::shared_ptr<const PathIndex>(std::move(index));
        };
        cachedIndicesByPath_ = co_await runBlocking(std::move(work));
    }
    // The caller gets its own reference, so its index survives a later reindex() or readNames().
    co_return std::shared_ptr<const PathIndex>(cachedIndicesByPath_);
}

// Must follow each replacement of archive_: both caches describe the archive they were built from.
void XADArchiveWithPasswordSupport::reindex() {
    cachedHasEncryptedEntry_.reset();
    cachedIndicesByPath_.reset();
}

// Runs body until it leaves no error code, reopening the archive with another password after each
// password failure. Body may thus run several times and must use the archive and index it is
// handed, not ones from an earlier round. A false result without an error code is returned, not
// thrown; the callers turn it into an exception.
QCoro::Task<bool> XADArchiveWithPasswordSupport::withPasswordRetry(
    std::function<bool(XAD::Archive&, const PathIndex&)> body) {
    struct Outcome {
        bool value = false;
        std::int32_t code = 0;
        std::string message;
    };
    for (;;) {
        auto index = co_await indicesByPath();
        auto archive = archive_;
        auto delegate = delegate_;
        auto work = [archive, delegate, index, body]() {
            // An error left by an earlier call would otherwise be taken for a failure of this
            // body.
            archive->clearLastError();
            Outcome outcome;
            outcome.value = body(*archive, *index);
            outcome.code = archive->lastError();
            outcome.message = archive->describeLastError().value_or("");
            return outcome;
        };
        Outcome outcome = co_await runBlocking(std::move(work));
        if (outcome.code == XAD::NoError) co_return outcome.value;

        bool passwordProblem = outcome.code == XAD::PasswordError;
        // Without an encrypted entry a suspect code is reported as the error it is, and no
        // password is requested.
        if (!passwordProblem && isPasswordSuspectError(outcome.code)) passwordProblem = co_await hasEncryptedEntry();
        if (!passwordProblem) throw ArchiveError::xadError(outcome.code, outcome.message);

        if (delegate_->wasStopped()) throw CancellationError();
        std::string password = co_await attempts_->next();
        delegate_->setPassword(std::move(password));
        Opened reopened = co_await openArchive(url_, delegate_, wholeStream_);
        if (!reopened.archive) {
            throw ArchiveError::extractionFailed("Could not reopen " + fileName(url_) +
                                                 " with the new password (XAD error " +
                                                 std::to_string(reopened.code) + ")");
        }
        // Set before the next round builds its index, so that names decode as they did in the
        // replaced archive.
        reopened.archive->setNameEncoding(nameEncoding_);
        archive_ = std::move(reopened.archive);
        reindex();
    }
}

// True means the entry was handed to the layer and extracted; false means there is no file to look
// for, as with special entries and absent sidecars. Any other absent path throws.
QCoro::Task<bool> XADArchiveWithPasswordSupport::extractEntry(std::string path, std::filesystem::path target,
                                                              std::filesystem::path within) {
    auto index = co_await indicesByPath();
    if (index->contains(path)) {
        // Devices, FIFOs and sockets are never written; they count as not
        // extracted, like a missing sidecar, so nobody looks for a file.
        auto special = std::make_shared<bool>(false);
        auto body = [path, target, within, special](XAD::Archive& archive, const PathIndex& current) {
            auto found = current.find(path);
            // A reopened archive may lack the path. Returning true here ends the retry without an
            // error, and the lookup after it then answers false.
            if (found == current.end()) return true;
            *special = archive.entryIsSpecial(found->second);
            if (*special) return true;
            return archive.extractEntry(found->second, target, within);
        };
        const bool extracted = co_await withPasswordRetry(std::move(body));
        if (!extracted) throw ArchiveError::extractionFailed("Extraction failed for an unknown reason");
        if (*special) co_return false;
        auto current = co_await indicesByPath();
        co_return current->contains(path);
    }
    if (isAppleDoubleSidecar(path)) co_return false;
    throw ArchiveError::extractionFailed("Could not extract " + path + ": the archive has no such entry");
}

QCoro::Task<void> XADArchiveWithPasswordSupport::extract(std::filesystem::path folder) {
    auto body = [folder](XAD::Archive& archive, const PathIndex&) { return archive.extractTo(folder); };
    const bool extracted = co_await withPasswordRetry(std::move(body));
    if (!extracted) throw ArchiveError::extractionFailed("Extraction failed for an unknown reason");
}

// Looks at the first and last non-empty path components: "__MACOSX/a.txt" matches by its front,
// "docs/._a.txt" by its back, and "docs/a.txt" not at all.
bool XADArchiveWithPasswordSupport::isAppleDoubleSidecar(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Empty pieces are dropped: "a//b" gives "a" and "b". Each turn moves start past a slash or
    // past the end, so the loop finishes even for an empty path.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    // An empty path, or one made of slashes alone, has no components, and front() and back() need
    // at least one.
    if (pieces.empty()) return false;
    return pieces.front() == "__MACOSX" || pieces.back().starts_with("._");
}

}  // namespace Core
