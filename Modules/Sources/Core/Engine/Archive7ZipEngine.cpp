#include "Core/Engine/Archive7ZipEngine.h"

#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "Core/Async/RunBlocking.h"
#include "Platform/ProcessMemory.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <type_traits>

namespace Core {

using SevenZipKit::SevenZipArchive;
using SevenZipKit::SevenZipEntryView;
using SevenZipKit::SevenZipError;

namespace {

constexpr std::int64_t maxSigned = std::numeric_limits<std::int64_t>::max();

std::int64_t clampToSigned(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(maxSigned) ? maxSigned : static_cast<std::int64_t>(value);
}

bool isPasswordError(const SevenZipError& error) {
    return error.kind() == SevenZipError::Kind::passwordMissing || error.kind() == SevenZipError::Kind::passwordWrong;
}

// The last non-empty component of an entry path; the whole path when it has none.
std::string entryName(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0) {
        while (end > 0 && path[end - 1] == '/') --end;
        if (end == 0) break;
        std::size_t start = path.rfind('/', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        return std::string(path.substr(start, end - start));
    }
    return std::string(path);
}

std::shared_ptr<ArchiveItem> makeItem(ArchiveItemBatch& batch, const SevenZipEntryView& entry) {
    std::optional<std::int64_t> permissions;
    if (entry.posixPermissions) permissions = *entry.posixPermissions;
    return batch.make(entry.index, entryName(entry.path), std::string(entry.path),
                      entry.isDirectory ? ArchiveItemType::directory : ArchiveItemType::file, std::nullopt,
                      clampToSigned(entry.packedSize), clampToSigned(entry.size), entry.modificationDate, permissions);
}

struct Listing {
    ArchiveItemMap items;
    std::int64_t uncompressedSize = 0;
    bool anyEncrypted = false;
    bool isTree = false;
};

// Entries per piece: a listing of more than one piece hands its pieces to
// the pool, whose threads make the items while this thread files the pieces
// already made into the table, in reading order.
constexpr std::uint32_t entriesPerPiece = 4096;
// Entries read into one block. A block is large enough for the C library to
// map it apart from the heap, so that it goes back to the system as soon as
// its pieces are made, not when the whole listing is.
constexpr std::uint32_t entriesPerBlock = 4 * entriesPerPiece;

struct Piece {
    std::vector<std::shared_ptr<ArchiveItem>> items;
    // The items' ids, beside them: filing reads these in sequence instead of
    // reaching into each item, which another thread has just written.
    std::vector<QUuid> ids;
    // Entry index and parent index per item, kept only for a tree format.
    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> links;
    std::int64_t uncompressedSize = 0;
    bool anyEncrypted = false;
};

std::int64_t saturatingAdd(std::int64_t total, std::int64_t size) {
    return size > maxSigned - total ? maxSigned : total + size;
}

Piece makePiece(std::span<const SevenZipEntryView> entries, bool isTree) {
    Piece piece;
    piece.items.reserve(entries.size());
    piece.ids.reserve(entries.size());
    if (isTree) piece.links.reserve(entries.size());
    ArchiveItemBatch batch(entries.size());
    for (const auto& entry : entries) {
        piece.items.push_back(makeItem(batch, entry));
        piece.ids.push_back(piece.items.back()->id());
        if (isTree) piece.links.emplace_back(entry.index, entry.parentIndex);
        piece.anyEncrypted = piece.anyEncrypted || entry.isEncrypted;
        piece.uncompressedSize = saturatingAdd(piece.uncompressedSize, clampToSigned(entry.size));
    }
    return piece;
}

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

void throwIfCancelled(const CancelFlag& cancelled) {
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw CancellationError();
}

// The whole listing from one read of the library's entries; stops, between
// pieces, once `cancelled` is set.
//
// The entries are read first, all of them, and the library's catalogue is let
// go before any item is made: the catalogue of a large zip is about as large
// as the items, and holding both at once set the listing's peak memory. What
// the entries are read into (their texts in the bridge's storage, seen in
// place) is a third of either, and goes block by block as the items are made.
Listing listEntries(SevenZipArchive& archive, const CancelFlag& cancelled) {
    using Block = std::shared_ptr<const std::vector<SevenZipEntryView>>;
    Listing listing;
    listing.isTree = archive.isTree();
    const std::uint32_t entryCount = archive.entrySlots();
    std::vector<Block> blocks;
    std::size_t listed = 0;
    for (std::uint32_t first = 0; first < entryCount; first += entriesPerBlock) {
        throwIfCancelled(cancelled);
        blocks.push_back(std::make_shared<const std::vector<SevenZipEntryView>>(
            archive.entryViews(first, std::min(entryCount, first + entriesPerBlock))));
        listed += blocks.back()->size();
    }
    archive.releaseCatalogue();
    // What the catalogue leaves free lies in the reading thread's heap, which
    // the pool threads making the items do not allocate from.
    Platform::returnFreedMemory();

    listing.items.reserve(listed);
    // Entry index -> item, kept only for linking a tree format's parents.
    std::vector<ArchiveItem*> byIndex;
    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> links;
    // Sized once: growing them would briefly hold two copies.
    if (listing.isTree) {
        byIndex.assign(entryCount, nullptr);
        links.reserve(listed);
    }
    auto file = [&](Piece piece) {
        listing.anyEncrypted = listing.anyEncrypted || piece.anyEncrypted;
        listing.uncompressedSize = saturatingAdd(listing.uncompressedSize, piece.uncompressedSize);
        for (std::size_t i = 0; i < piece.items.size(); ++i) {
            if (listing.isTree) {
                const std::uint32_t index = piece.links[i].first;
                if (byIndex.size() <= index) byIndex.resize(std::size_t(index) + 1, nullptr);
                byIndex[index] = piece.items[i].get();
            }
            listing.items.emplace(piece.ids[i], std::move(piece.items[i]));
        }
        links.insert(links.end(), piece.links.begin(), piece.links.end());
    };
    if (listed <= entriesPerPiece) {
        if (!blocks.empty()) file(makePiece(*blocks.front(), listing.isTree));
    } else {
        std::vector<QFuture<Piece>> pieces;
        // Every piece started is finished before this call ends, also when
        // filing fails or is cancelled.
        std::size_t filed = 0;
        struct Waiting {
            std::vector<QFuture<Piece>>& pieces;
            const std::size_t& filed;
            ~Waiting() {
                for (std::size_t n = filed; n < pieces.size(); ++n) {
                    try {
                        pieces[n].waitForFinished();
                    } catch (...) {
                    }
                }
            }
        } waiting{pieces, filed};
        for (Block& block : blocks) {
            const std::span<const SevenZipEntryView> all(*block);
            for (std::size_t first = 0; first < all.size(); first += entriesPerPiece) {
                const auto slice = all.subspan(first, std::min<std::size_t>(entriesPerPiece, all.size() - first));
                // Each piece holds its block; the last one done lets it go.
                pieces.push_back(QtConcurrent::run([block, slice, isTree = listing.isTree] {
                    return makePiece(slice, isTree);
                }));
            }
            block.reset();
        }
        for (; filed < pieces.size(); ++filed) {
            throwIfCancelled(cancelled);
            file(pieces[filed].takeResult());
        }
    }
    // Entries the library does not list (sidecars, alternate streams) never
    // become parents; children keep the library's entry order.
    for (const auto& [index, parentIndex] : links) {
        if (!parentIndex || *parentIndex >= byIndex.size()) continue;
        ArchiveItem* child = byIndex[index];
        ArchiveItem* parent = byIndex[*parentIndex];
        if (!child || !parent) continue;
        child->setParent(parent->id());
        parent->addChild(child->id());
    }
    return listing;
}

struct OpenedArchive {
    std::shared_ptr<SevenZipArchive> archive;
    Listing listing;
    std::optional<ArchiveNameEncoding> nameEncoding;
};

// What opening reads of the entries: the items of a listing, or, to
// extract, only whether a password is wanted.
enum class Reading { items, encryption };

// Opens with the given password and, in the same blocking call, re-decodes
// legacy names and reads the entries: for a listing one pass over a large
// archive's entries, which also shows whether any is encrypted.
OpenedArchive openOnce(const std::filesystem::path& url, const std::optional<std::string>& password,
                       std::optional<ArchiveNameEncoding> chosen, Reading reading, const CancelFlag& cancelled) {
    OpenedArchive opened;
    SevenZipArchive::CancelCheck isCancelled = [cancelled] { return cancelled->load(std::memory_order_relaxed); };
    opened.archive = std::make_shared<SevenZipArchive>(url, password, isCancelled);
    throwIfCancelled(cancelled);
    opened.nameEncoding = Archive7ZipEngine::readNames(*opened.archive, chosen);
    throwIfCancelled(cancelled);
    if (reading == Reading::items) {
        opened.listing = listEntries(*opened.archive, cancelled);
    } else {
        opened.listing.anyEncrypted = !opened.archive->hasPassword() && opened.archive->anyEntryEncrypted();
    }
    return opened;
}

// Opens the archive, asking for passwords while the library refuses it. When
// only the entries are encrypted it asks once and accepts a cancel: the
// archive then stays without a password and a later extraction asks again.
// Once cancelled it stops reading and asks for no further password.
QCoro::Task<OpenedArchive> openArchive(std::filesystem::path url, ArchivePasswordAttempts& attempts,
                                       std::optional<ArchiveNameEncoding> chosen, Reading reading,
                                       CancelFlag cancelled) {
    std::optional<std::string> password;
    OpenedArchive opened;
    for (;;) {
        bool needsPassword = false;
        try {
            auto work = [url, password, chosen, reading, cancelled] {
                return openOnce(url, password, chosen, reading, cancelled);
            };
            opened = co_await runBlocking(std::move(work));
            break;
        } catch (const SevenZipError& error) {
            if (error.kind() == SevenZipError::Kind::cancelled) throw CancellationError();
            if (!isPasswordError(error)) throw;
            needsPassword = true;
        }
        throwIfCancelled(cancelled);
        if (needsPassword) password = co_await attempts.next();
        throwIfCancelled(cancelled);
    }
    // Entries are encrypted although the archive opened without a password.
    if (!opened.archive->hasPassword() && opened.listing.anyEncrypted) {
        throwIfCancelled(cancelled);
        auto offered = co_await attempts.nextIfOffered();
        throwIfCancelled(cancelled);
        if (offered) opened.archive->setPassword(*offered);
    }
    co_return opened;
}

// The caller's progress callback, answering stop once the engine is cancelled.
ArchiveProgressCallback stoppingOnCancel(ArchiveProgressCallback onProgress, CancelFlag cancelled) {
    return [onProgress = std::move(onProgress), cancelled](std::int64_t completed, std::int64_t total) {
        if (cancelled->load(std::memory_order_relaxed)) return false;
        return onProgress ? onProgress(completed, total) : true;
    };
}

// Runs one extraction call, asking for the next password and repeating the
// whole call while the library reports a missing or wrong one.
template <typename Extract>
QCoro::Task<std::invoke_result_t<Extract&, SevenZipArchive&>> extractWithPasswords(
    std::shared_ptr<SevenZipArchive> archive, ArchivePasswordAttempts& attempts, Extract extract) {
    for (;;) {
        bool needsPassword = false;
        try {
            auto work = [archive, extract] { return extract(*archive); };
            co_return co_await runBlocking(std::move(work));
        } catch (const SevenZipError& error) {
            if (error.kind() == SevenZipError::Kind::cancelled) throw CancellationError();
            if (!isPasswordError(error)) throw;
            needsPassword = true;
        }
        if (needsPassword) archive->setPassword(co_await attempts.next());
    }
}

}  // namespace

AsyncStream<EngineStatus> Archive7ZipEngine::statusStream() { return status_.makeStream(EngineStatus::idle()); }

std::shared_ptr<ArchiveEngine> Archive7ZipEngine::readingNames(std::optional<ArchiveNameEncoding> encoding) {
    return std::make_shared<Archive7ZipEngine>(encoding);
}

std::optional<ArchiveNameEncoding> Archive7ZipEngine::readNames(SevenZipArchive& archive,
                                                                std::optional<ArchiveNameEncoding> chosen) {
    const auto stored = archive.storedNames();
    std::vector<std::string> raw;
    raw.reserve(stored.size());
    for (const auto& name : stored) raw.emplace_back(name.bytes.begin(), name.bytes.end());

    const auto encoding = ArchiveNameEncoding::of(raw, chosen, ArchiveNameEncoding::dosLatin);
    if (!encoding) return std::nullopt;
    const auto validUTF8 = chosen ? ArchiveNameEncoding::ValidUTF8::unchecked : ArchiveNameEncoding::validUTF8(raw);
    const bool slashesWereBackslashes = archive.slashesWereBackslashes();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        archive.setPath(encoding->read(raw[i], stored[i].path, validUTF8, slashesWereBackslashes), stored[i].index);
    }
    return encoding;
}

SevenZipArchive::Progress Archive7ZipEngine::bridgeProgress(ArchiveProgressCallback callback) {
    if (!callback) return {};
    return [callback = std::move(callback)](std::uint64_t completed, std::uint64_t total) {
        return callback(clampToSigned(completed), clampToSigned(total));
    };
}

QCoro::Task<ArchiveEngineLoadResult> Archive7ZipEngine::loadArchive(std::filesystem::path url,
                                                                    ArchivePasswordResolver passwordResolver) {
    ArchivePasswordAttempts attempts(url, std::move(passwordResolver));
    auto opened = co_await openArchive(url, attempts, nameEncoding_, Reading::items, cancelled_);
    auto& listing = opened.listing;

    ArchiveEngineLoadResult result;
    result.items = std::move(listing.items);
    result.hasTree = listing.isTree;
    result.uncompressedSize = listing.uncompressedSize;
    result.isEncrypted = listing.anyEncrypted || opened.archive->hasPassword();
    result.nameEncoding = opened.nameEncoding;
    // Extraction opens the archive anew; the listing no longer needs it.
    releaseInBackground(std::move(opened.archive));
    co_return result;
}

QCoro::Task<ArchiveExtractionResult> Archive7ZipEngine::extractItems(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                                      std::filesystem::path from,
                                                                      std::filesystem::path to,
                                                                      ArchivePasswordResolver passwordResolver) {
    ArchiveProgressCallback noProgress;
    co_return co_await extractItemsWithProgress(std::move(items), std::move(from), std::move(to),
                                                std::move(passwordResolver), std::move(noProgress));
}

QCoro::Task<void> Archive7ZipEngine::extractArchive(std::filesystem::path archive, std::filesystem::path to,
                                                    ArchivePasswordResolver passwordResolver) {
    ArchiveProgressCallback noProgress;
    co_await extractArchiveWithProgress(std::move(archive), std::move(to), std::move(passwordResolver),
                                        std::move(noProgress));
}

QCoro::Task<ArchiveExtractionResult> Archive7ZipEngine::extractItemsWithProgress(
    std::vector<std::shared_ptr<ArchiveItem>> items, std::filesystem::path from, std::filesystem::path to,
    ArchivePasswordResolver passwordResolver, ArchiveProgressCallback onProgress) {
    if (items.empty()) throw ArchiveError::extractionFailed("No items to extract");
    // Ordered by index so that a solid archive is decoded in one pass; a later
    // item with the same index wins.
    std::map<std::uint32_t, QUuid> idsByIndex;
    for (const auto& item : items) {
        if (item->index()) idsByIndex[*item->index()] = item->id();
    }
    std::vector<std::uint32_t> indices;
    indices.reserve(idsByIndex.size());
    for (const auto& [index, id] : idsByIndex) indices.push_back(index);

    ArchivePasswordAttempts attempts(from, std::move(passwordResolver));
    auto opened = co_await openArchive(from, attempts, nameEncoding_, Reading::encryption, cancelled_);
    auto progress = bridgeProgress(stoppingOnCancel(std::move(onProgress), cancelled_));
    auto extract = [indices, to, progress](SevenZipArchive& archive) { return archive.extract(indices, to, progress); };
    auto extracted = co_await extractWithPasswords(opened.archive, attempts, std::move(extract));

    // Every index asked comes back unless the library left it out as a
    // device, FIFO or socket, which is skipped by rule.
    ArchiveExtractionResult::URLMap urls;
    for (const auto& [index, url] : extracted) {
        auto found = idsByIndex.find(index);
        if (found != idsByIndex.end()) urls.emplace(found->second, url);
    }
    ArchiveExtractionResult::IDSet skipped;
    for (const auto& item : items) {
        if (item->index() && !extracted.count(*item->index())) skipped.insert(item->id());
    }
    co_return ArchiveExtractionResult(std::move(urls), std::move(skipped));
}

QCoro::Task<void> Archive7ZipEngine::extractArchiveWithProgress(std::filesystem::path archive,
                                                                std::filesystem::path to,
                                                                ArchivePasswordResolver passwordResolver,
                                                                ArchiveProgressCallback onProgress) {
    ArchivePasswordAttempts attempts(archive, std::move(passwordResolver));
    auto opened = co_await openArchive(archive, attempts, nameEncoding_, Reading::encryption, cancelled_);
    auto progress = bridgeProgress(stoppingOnCancel(std::move(onProgress), cancelled_));
    // The library's map of what went where would be dropped unread.
    auto extract = [to, progress](SevenZipArchive& open) { open.extractEveryEntry(to, progress); };
    co_await extractWithPasswords(opened.archive, attempts, std::move(extract));
}

}  // namespace Core
