/*
 * Turns the words of a command line into launch settings, items to open or one service request,
 * and later resolves the item words against a working directory. parse() only sorts the words and
 * rejects bad combinations; it touches no files and keeps items as typed. The resolving methods
 * then make paths or app URLs of them, so the same parsed arguments can be resolved for whichever
 * directory the launch came from.
 */
#include "App/LaunchArguments.h"

#include <QUrl>

#include "Core/Desktop/Desktop.h"
#include "Core/UrlHandling/UrlParser.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;

static const lk::Logger log("app.Zolvane", "launch");

namespace {

bool isSchemeChar(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-');
}

// The scheme of "scheme:…" in lower case, or none for a word that is no URL.
std::optional<std::string> schemeOf(const std::string& word) {
    // "Ab+1:x" gives "ab+1", while "1a:x" gives none because a scheme must start with a letter. A
    // file name such as "notes:1.txt" also yields a scheme here; resolve() tells the two apart.
    const auto colon = word.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        if (!isSchemeChar(word[i], i == 0)) return std::nullopt;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
    }
    return scheme;
}

std::optional<LaunchArguments::Service> serviceNamed(const std::string& name) {
    if (name == "extract") return LaunchArguments::Service::extract;
    if (name == "compress") return LaunchArguments::Service::compress;
    if (name == "createArchive") return LaunchArguments::Service::createArchive;
    return std::nullopt;
}

fs::path inFolder(const std::string& word, const fs::path& cwd) {
    const fs::path path(word);
    return path.is_absolute() ? path : cwd / path;
}

}  // namespace

std::string LaunchItem::text() const {
    if (kind == Kind::appUrl) return url;
    return Desktop::fileUri(file).toStdString();
}

std::string LaunchItem::lastComponent() const {
    if (kind == Kind::appUrl) return url;
    // A path with a trailing slash has an empty file name, so "/tmp/photos/" takes its name from
    // the parent path "/tmp/photos" and gives "photos".
    std::string name = file.filename().string();
    return name.empty() ? file.parent_path().filename().string() : name;
}

const char* LaunchArguments::usage() {
    return "usage: zolvane [-Key value]... [--new-window] [--quick-compress] [ITEM...] [--open ITEM...]\n"
           "       zolvane [-Key value]... --service extract|compress|createArchive [--] FILE...\n";
}

std::optional<LaunchArguments> LaunchArguments::parse(const std::vector<std::string>& args, std::string& error) {
    LaunchArguments parsed;
    bool itemsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // This test comes first so that after --open even words that look like options, such as
        // "--service" or "-x", are taken as items.
        if (itemsOnly) {
            parsed.items.push_back(word);
        } else if (word == "--open") {
            itemsOnly = true;
        } else if (word == "--service") {
            if (i + 1 >= args.size() || !serviceNamed(args[i + 1])) {
                error = "--service needs one of extract, compress, createArchive";
                return std::nullopt;
            }
            // For "--service extract -- a.zip b.zip" the index moves from 0 to 1 for the name and
            // to 2 for the separator, and the files are the words from 3 on. Only a separator
            // directly after the name is skipped. The loop ends here, so file names starting with
            // a dash are never read as options.
            parsed.service = serviceNamed(args[++i]);
            if (i + 1 < args.size() && args[i + 1] == "--") ++i;
            parsed.serviceFiles.assign(args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
            break;
        } else if (word == "--new-window") {
            parsed.newWindow = true;
        } else if (word == "--quick-compress") {
            parsed.quickCompress = true;
        } else if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
            // A single dash starts a key and the next word is its value, whatever it looks like,
            // so "-Key -5" is one pair. Both words are stored, which keeps keyWords even in
            // length.
            if (i + 1 >= args.size()) {
                error = "the launch setting " + word + " needs a value";
                return std::nullopt;
            }
            parsed.keyWords.push_back(word);
            parsed.keyWords.push_back(args[++i]);
        } else if (!word.empty() && word[0] != '-') {
            parsed.items.push_back(word);
        } else {
            error = "unknown option " + word;
            return std::nullopt;
        }
    }
    // Words after --service never reach these fields, so this catches items and actions given
    // before it. Key settings before it are allowed.
    if (parsed.service && (!parsed.items.empty() || parsed.newWindow || parsed.quickCompress)) {
        error = "--service takes no other items or actions";
        return std::nullopt;
    }
    return parsed;
}

std::vector<std::string> LaunchArguments::argumentDomain() const {
    std::vector<std::string> words = keyWords;
    if (quickCompress) {
        words.push_back("-DropWindow");
        words.push_back("YES");
    }
    return words;
}

Core::LaunchEvent LaunchArguments::launchEvent() const {
    // Items are tested before the service; parse() never lets both through together.
    if (!items.empty()) return {Core::fourCharCode("aevt"), Core::fourCharCode("odoc"), std::nullopt};
    if (service) return {Core::fourCharCode("aevt"), Core::fourCharCode("oapp"), Core::fourCharCode("svit")};
    return {Core::fourCharCode("aevt"), Core::fourCharCode("oapp"), std::nullopt};
}

std::optional<LaunchItem> LaunchArguments::resolve(const std::string& word, const fs::path& cwd) {
    const auto scheme = schemeOf(word);
    const std::string appScheme = [] {
        std::string s = UrlParser::appScheme();
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    // Any word with the application's scheme counts as an app URL, even without "//" after the
    // colon. The comparison ignores case, since both sides are in lower case.
    if (scheme && *scheme == appScheme) return LaunchItem::ofAppUrl(word);
    // "name:with-colon" is a file name; only "scheme://…" is read as a URL.
    if (scheme && word.compare(scheme->size(), 3, "://") == 0) {
        if (*scheme == "file") {
            const QUrl url(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())), QUrl::StrictMode);
            const QString host = url.host();
            if (url.isValid() && (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)) {
                // The exact bytes, so that a name that is not UTF-8 survives.
                const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
                if (path.startsWith('/')) return LaunchItem::ofFile(fs::path(path.toStdString()));
            }
        }
        log.warning("Neither a file nor an app url; dropped", {{"scheme", *scheme}});
        return std::nullopt;
    }
    return LaunchItem::ofFile(inFolder(word, cwd));
}

// Keeps the order of the words but leaves out those that resolve() drops, so the result can be
// shorter than items, or empty.
std::vector<LaunchItem> LaunchArguments::resolvedItems(const fs::path& cwd) const {
    std::vector<LaunchItem> resolved;
    for (const std::string& word : items)
        if (auto item = resolve(word, cwd)) resolved.push_back(std::move(*item));
    return resolved;
}

std::vector<fs::path> LaunchArguments::resolvedServiceFiles(const fs::path& cwd) const {
    std::vector<fs::path> files;
    // Service words are always plain paths: one that looks like a URL is still joined to the
    // directory as a file name.
    for (const std::string& word : serviceFiles) files.push_back(inFolder(word, cwd));
    return files;
}

}  // namespace Zolvane
