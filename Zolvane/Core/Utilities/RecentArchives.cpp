/*
 * Keeps the recently opened archives in two places: the application's settings and the desktop's
 * shared recent-documents file. Both know an archive by the same URL text. note updates the shared
 * file first and the stored list after it, and an unreadable shared file does not stop the list
 * from being updated. urls reads the stored list alone, while clear drops that list and our
 * entries in the shared file. Other applications' entries live in the same file, so it is edited
 * as a document tree and written back whole.
 */
#include "Core/Utilities/RecentArchives.h"

#include "Core/AppStorageKeys.h"
#include "Core/Sandbox/Sandbox.h"
#include "Platform/UserDefaults.h"
#include "Platform/XdgPaths.h"
#include "lk/Logger.h"

#include <QDateTime>
#include <QDomDocument>
#include <QFile>
#include <QMimeDatabase>
#include <QSaveFile>

#include <algorithm>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace Zolvane {
namespace {

const lk::Logger log("app.Zolvane", "recents");

constexpr const char* kFreedesktopOwner = "http://freedesktop.org";

// This text is the archive's identity in both lists, which compare it exactly. A path that cannot
// be examined counts as a file, not a folder.
std::string urlText(const fs::path& archive) {
    std::error_code ec;
    return Core::Sandbox::absoluteString(archive, fs::is_directory(archive, ec));
}

QString timestamp() {
    // The form GLib writes: UTC with microseconds.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The clock gives milliseconds, and the literal zeros pad them to six digits: .123 is written
    // as .123000Z.
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000Z"));
}

// The desktop's recent-documents file, read whole. Absent when it exists but
// cannot be read or parsed: such a file belongs to someone else's tool and is
// left as it is.
std::optional<QDomDocument> readXbel(const fs::path& file) {
    QDomDocument doc;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        // A missing file starts as an empty list. The root declares the bookmark and mime prefixes
        // because the elements added later carry them in their names.
        doc.setContent(QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
            "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"/>"));
        return doc;
    }
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) {
        log.error("Recent documents cannot be read", {{"error", in.errorString().toStdString()}});
        return std::nullopt;
    }
    // Parsed without namespace processing, so elements keep their prefixed names and lookups such
    // as "bookmark:application" match the prefix literally.
    const auto parsed = doc.setContent(&in);
    if (!parsed || doc.documentElement().tagName() != QLatin1String("xbel")) {
        log.error("Recent documents file is not readable XBEL; leaving it untouched");
        return std::nullopt;
    }
    return doc;
}

bool writeXbel(const fs::path& file, const QDomDocument& doc) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Must be asked before the commit, which creates the file; afterwards a new list could not be
    // told from an old one.
    const bool existed = fs::exists(file, ec);
    // Written beside the old file and renamed over it: readers see the old or
    // the new list whole.
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(doc.toByteArray(2));
    // An earlier write error also makes the commit fail, so the result of write needs no check of
    // its own.
    if (!out.commit()) {
        log.error("Recent documents cannot be written", {{"error", out.errorString().toStdString()}});
        return false;
    }
    // Which documents someone opened is private: a list we start is the
    // owner's alone (an existing one keeps its mode).
    if (!existed) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
    return true;
}

QDomElement child(const QDomElement& parent, const QString& tag) { return parent.firstChildElement(tag); }

// QDomElement is a handle to a shared node, so changing the returned element changes the document,
// although it is passed by value.
QDomElement ensureChild(QDomDocument& doc, QDomElement parent, const QString& tag) {
    QDomElement e = parent.firstChildElement(tag);
    if (e.isNull()) e = parent.appendChild(doc.createElement(tag)).toElement();
    return e;
}

// The freedesktop metadata block of a bookmark (made when asked to).
QDomElement metadataOf(QDomDocument& doc, QDomElement bookmark, bool create) {
    QDomElement info = create ? ensureChild(doc, bookmark, QStringLiteral("info")) : child(bookmark, QStringLiteral("info"));
    if (info.isNull()) return {};
    // A bookmark may carry metadata blocks of several owners; only the freedesktop one is used and
    // the others are passed over.
    for (QDomElement m = info.firstChildElement(QStringLiteral("metadata")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("metadata")))
        if (m.attribute(QStringLiteral("owner")) == QLatin1String(kFreedesktopOwner)) return m;
    if (!create) return {};
    QDomElement m = info.appendChild(doc.createElement(QStringLiteral("metadata"))).toElement();
    m.setAttribute(QStringLiteral("owner"), QString::fromLatin1(kFreedesktopOwner));
    return m;
}

// A null metadata element or a missing applications list simply ends in a null result, since
// lookups on a null element give null.
QDomElement ourApplication(const QDomElement& metadata) {
    QDomElement apps = metadata.firstChildElement(QStringLiteral("bookmark:applications"));
    for (QDomElement a = apps.firstChildElement(QStringLiteral("bookmark:application")); !a.isNull();
         a = a.nextSiblingElement(QStringLiteral("bookmark:application")))
        if (a.attribute(QStringLiteral("name")) == QLatin1String(RecentArchives::applicationName)) return a;
    return {};
}

void noteInXbel(const fs::path& archive, const std::string& href) {
    const fs::path file = RecentArchives::xbelFile();
    auto doc = readXbel(file);
    if (!doc) return;
    const QString hrefText = QString::fromStdString(href);
    const QString now = timestamp();
    QDomElement root = doc->documentElement();
    QDomElement bookmark;
    for (QDomElement b = root.firstChildElement(QStringLiteral("bookmark")); !b.isNull();
         b = b.nextSiblingElement(QStringLiteral("bookmark")))
        if (b.attribute(QStringLiteral("href")) == hrefText) {
            bookmark = b;
            break;
        }
    // Only a new bookmark gets an "added" time; a known one keeps its own and has just the two
    // times below renewed.
    if (bookmark.isNull()) {
        bookmark = root.appendChild(doc->createElement(QStringLiteral("bookmark"))).toElement();
        bookmark.setAttribute(QStringLiteral("href"), hrefText);
        bookmark.setAttribute(QStringLiteral("added"), now);
    }
    bookmark.setAttribute(QStringLiteral("modified"), now);
    bookmark.setAttribute(QStringLiteral("visited"), now);
    QDomElement metadata = metadataOf(*doc, bookmark, true);
    QDomElement mime = ensureChild(*doc, metadata, QStringLiteral("mime:mime-type"));
    // A type already recorded is kept, whoever wrote it; the file is examined only when there is
    // none.
    if (!mime.hasAttribute(QStringLiteral("type"))) {
        static const QMimeDatabase db;
        mime.setAttribute(QStringLiteral("type"), db.mimeTypeForFile(QString::fromStdString(archive.string())).name());
    }
    QDomElement app = ourApplication(metadata);
    if (app.isNull()) {
        QDomElement apps = ensureChild(*doc, metadata, QStringLiteral("bookmark:applications"));
        app = apps.appendChild(doc->createElement(QStringLiteral("bookmark:application"))).toElement();
        app.setAttribute(QStringLiteral("name"), QString::fromLatin1(RecentArchives::applicationName));
        app.setAttribute(QStringLiteral("exec"), QStringLiteral("'zolvane --open %u'"));
        // Starts at 0 because the shared step below adds one: the first opening gives 1, the next
        // 2. A count that is not a number also reads as 0.
        app.setAttribute(QStringLiteral("count"), 0);
    }
    app.setAttribute(QStringLiteral("modified"), now);
    app.setAttribute(QStringLiteral("count"), app.attribute(QStringLiteral("count")).toInt() + 1);
    writeXbel(file, *doc);
}

void clearXbel() {
    const fs::path file = RecentArchives::xbelFile();
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    auto doc = readXbel(file);
    if (!doc) return;
    QDomElement root = doc->documentElement();
    bool changed = false;
    for (QDomElement b = root.firstChildElement(QStringLiteral("bookmark")); !b.isNull();) {
        // Taken before any removal, because a removed bookmark no longer leads to its sibling.
        QDomElement next = b.nextSiblingElement(QStringLiteral("bookmark"));
        QDomElement metadata = metadataOf(*doc, b, false);
        QDomElement app = metadata.isNull() ? QDomElement() : ourApplication(metadata);
        if (!app.isNull()) {
            QDomNode apps = app.parentNode();
            apps.removeChild(app);
            changed = true;
            // A document no other application remembers goes with our entry.
            if (apps.firstChildElement(QStringLiteral("bookmark:application")).isNull()) root.removeChild(b);
        }
        b = next;
    }
    // Without an entry of ours the file is not rewritten at all.
    if (changed) writeXbel(file, *doc);
}

// The stored list; a value that is not a list of texts counts as none.
std::vector<std::string> storedList() {
    std::vector<std::string> list;
    auto stored = Platform::UserDefaults::standard().array(RecentArchives::key);
    if (!stored) return list;
    for (const auto& v : *stored) {
        auto s = v.get<std::string>();
        // One entry that is not text voids the whole list, not just itself; the next note then
        // stores a list holding only the new archive.
        if (!s) return {};
        list.push_back(*s);
    }
    return list;
}

}  // namespace

fs::path RecentArchives::xbelFile() { return Platform::XdgPaths::dataHome() / "recently-used.xbel"; }

bool RecentArchives::isEnabled() { return Platform::UserDefaults::standard().boolValue(Core::Keys::rememberRecentArchives); }

void RecentArchives::note(const fs::path& archive) {
    if (!isEnabled()) return;
    const std::string href = urlText(archive);
    noteInXbel(archive, href);
    Core::Sandbox::storeBookmark(archive);

    auto& defaults = Platform::UserDefaults::standard();
    std::vector<std::string> list = storedList();
    // Removing the old entry first moves a reopened archive to the front without a duplicate:
    // noting c in a, b, c gives c, a, b. A new archive on a full list makes 11 entries, and the
    // resize drops the oldest.
    list.erase(std::remove(list.begin(), list.end(), href), list.end());
    list.insert(list.begin(), href);
    if (list.size() > static_cast<size_t>(maximumCount)) list.resize(maximumCount);
    Platform::DefaultsArray out;
    for (auto& s : list) out.emplace_back(std::move(s));
    defaults.set(key, std::move(out));
}

std::vector<QUrl> RecentArchives::urls() {
    std::vector<QUrl> result;
    for (const auto& s : storedList()) {
        if (s.empty()) continue;
        QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(s), QUrl::StrictMode);
        // Text such as "notes.zip" parses as a valid relative URL, so the scheme is checked as
        // well. Skipped entries stay in the stored list.
        if (url.isValid() && !url.scheme().isEmpty()) result.push_back(std::move(url));
    }
    return result;
}

// Works even when remembering is switched off. The stored list goes first, so it is forgotten even
// if the desktop's file cannot be read.
void RecentArchives::clear() {
    Platform::UserDefaults::standard().remove(key);
    clearXbel();
}

}  // namespace Zolvane
