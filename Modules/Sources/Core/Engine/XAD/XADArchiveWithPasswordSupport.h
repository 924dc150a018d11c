#pragma once
// One archive opened through the archive layer for one XAD engine operation:
// opening with password requests, settling the name encoding, extraction by
// in-archive path or whole, and retrying with a new password whenever the
// layer's answer points to a missing or wrong one.
//
// Every call into the layer that may take time runs through runBlocking; the
// object itself is used from the engine operation's thread only, one call at
// a time. Failures are thrown as ArchiveError values. Nothing is logged here.
//
// Private to the XAD engine.
#include "Core/Async/RunBlocking.h"
#include "Core/Engine/ArchiveNameEncoding.h"
#include "Core/Engine/ArchivePassword.h"
#include "Core/Engine/XAD/XADArchiveDelegate.h"
#include "XADMaster/XADArchive.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Core {

class XADArchiveWithPasswordSupport {
public:
    using PathIndex = std::map<std::string, int>;

    // Codes that mean a wrong password when the archive holds an encrypted
    // entry; 15 always means a missing or wrong password.
    static bool isPasswordSuspectError(std::int32_t code);

    // Opens the archive. An archive with encrypted entries gets a password
    // request (a cancel still opens it, without a password); one that cannot
    // be opened without a password gets exactly one. `wholeStream`: a
    // compressed file is read as its one decompressed entry.
    // `onePass`: a tar is read only as far as its first entry, and `extract`
    // lists the rest as it writes it (XAD::Archive::openForOnePass).
    static QCoro::Task<std::shared_ptr<XADArchiveWithPasswordSupport>> open(
        std::filesystem::path url, std::shared_ptr<ArchivePasswordAttempts> attempts,
        std::shared_ptr<XADArchiveDelegate> delegate, bool wholeStream = false, bool onePass = false);

    // Decides the name encoding (the chosen one, or a detected one), applies
    // it and returns it; absent when the layer knew the encoding of every
    // name (they are then read as UTF-8).
    QCoro::Task<std::optional<ArchiveNameEncoding>> readNames(std::optional<ArchiveNameEncoding> chosen);
    // The decision readNames makes, over the entries the archive has listed,
    // applied to the archive; blocking.
    static std::optional<ArchiveNameEncoding> settleNameEncoding(XAD::Archive& archive,
                                                                 std::optional<ArchiveNameEncoding> chosen);

    // Runs `body` on the open archive as blocking work, without password
    // handling, and gives its value.
    template <typename Body>
    auto read(Body body) -> QCoro::Task<std::invoke_result_t<Body&, XAD::Archive&>> {
        auto archive = archive_;
        auto delegate = delegate_;  // the archive calls it while the work runs
        auto work = [archive, delegate, body = std::move(body)]() mutable { return body(*archive); };
        co_return co_await runBlocking(std::move(work));
    }

    // Writes the entry with this in-archive path exactly at `target`, which
    // lies inside `within`. False, with nothing written, when the path is not
    // in the archive but names an AppleDouble sidecar, or names a device,
    // FIFO or socket (never written).
    QCoro::Task<bool> extractEntry(std::string path, std::filesystem::path target, std::filesystem::path within);
    // Writes every entry below `folder`.
    QCoro::Task<void> extract(std::filesystem::path folder);

    bool wasOpenedWithAPassword() const { return delegate_->currentPassword().has_value(); }

    // A path whose first piece is "__MACOSX" or whose last piece begins with "._".
    static bool isAppleDoubleSidecar(std::string_view path);

private:
    struct Opened {
        std::shared_ptr<XAD::Archive> archive;
        std::int32_t code = 0;
    };

    XADArchiveWithPasswordSupport(std::filesystem::path url, std::shared_ptr<ArchivePasswordAttempts> attempts,
                                  std::shared_ptr<XADArchiveDelegate> delegate, std::shared_ptr<XAD::Archive> archive);

    static QCoro::Task<Opened> openArchive(std::filesystem::path url, std::shared_ptr<XADArchiveDelegate> delegate,
                                           bool wholeStream, bool onePass = false);
    QCoro::Task<bool> withPasswordRetry(std::function<bool(XAD::Archive&, const PathIndex&)> body);
    QCoro::Task<bool> hasEncryptedEntry();
    QCoro::Task<std::shared_ptr<const PathIndex>> indicesByPath();
    void reindex();

    std::filesystem::path url_;
    std::shared_ptr<ArchivePasswordAttempts> attempts_;
    std::shared_ptr<XADArchiveDelegate> delegate_;
    bool wholeStream_ = false;
    std::shared_ptr<XAD::Archive> archive_;
    std::string nameEncoding_ = "UTF-8";  // ICU converter name, applied again after a reopen
    std::optional<bool> cachedHasEncryptedEntry_;
    std::shared_ptr<const PathIndex> cachedIndicesByPath_;
};

}  // namespace Core
