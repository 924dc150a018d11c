/*
 * Finds the default application of a MIME type by parsing the desktop's list files. The
 * constructors set the applications folders and read the lists into one map per file, kept in
 * lookup order. Lookups then walk these maps and check on disk whether a named desktop file
 * exists, remembering each answer. A new object is needed to see changed lists.
 */
#include "Features/Settings/DefaultApplication.h"

#include "Platform/XdgPaths.h"

#include <QFile>
#include <QString>

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace Zolvane {

namespace fs = std::filesystem;

namespace {

// Empty parts are dropped, so "a.desktop;;b.desktop;" gives two ids, and callers may use front()
// on a part without a check.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// An empty variable counts as unset and takes the fallback. Relative entries are skipped:
// "/a:b::/c" gives /a and /c.
std::vector<fs::path> absoluteFolders(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::vector<fs::path> out;
    for (const auto& part : split(value && *value ? value : fallback, ':')) {
        if (part.front() == '/') out.emplace_back(part);
    }
    return out;
}

// Stripping "\r" lets lists with Windows line ends match the group heading exactly. Text of blanks
// alone becomes empty.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

DefaultApplication::DefaultApplication() : applicationFolders_(applicationFolders()) { read(listFiles()); }

DefaultApplication::DefaultApplication(std::vector<fs::path> files, std::vector<fs::path> folders)
    : applicationFolders_(std::move(folders)) {
    read(files);
}

std::vector<fs::path> DefaultApplication::listFiles() {
    std::vector<std::string> desktops;
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
        for (auto name : split(current, ':')) {
            // The cast to unsigned char is required: tolower is undefined for negative values,
            // which bytes above 127 may have as plain char.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            desktops.push_back(name);
        }
    }
    std::vector<fs::path> folders{Platform::XdgPaths::configHome()};
    for (const auto& f : absoluteFolders("XDG_CONFIG_DIRS", "/etc/xdg")) folders.push_back(f);
    folders.push_back(Platform::XdgPaths::dataHome() / "applications");
    for (const auto& f : absoluteFolders("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) folders.push_back(f / "applications");
    // Every folder gives one path per desktop name plus the general one. With "Foo:GNOME" and the
    // two fallback lists, five folders give 15 paths, each folder in the order foo-, gnome-, then
    // plain. Existence isn't checked here, as read() skips what it can't open.
    std::vector<fs::path> files;
    for (const auto& folder : folders) {
        for (const auto& desktop : desktops) files.push_back(folder / (desktop + "-mimeapps.list"));
        files.push_back(folder / "mimeapps.list");
    }
    return files;
}

std::vector<fs::path> DefaultApplication::applicationFolders() {
    std::vector<fs::path> folders{Platform::XdgPaths::dataHome() / "applications"};
    for (const auto& f : absoluteFolders("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) folders.push_back(f / "applications");
    return folders;
}

void DefaultApplication::read(const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        QFile in(QString::fromStdString(file.string()));
        if (!in.open(QIODevice::ReadOnly)) continue;
        std::map<std::string, std::vector<std::string>> entries;
        bool inDefaults = false;
        std::stringstream lines(in.readAll().toStdString());
        for (std::string line; std::getline(lines, line);) {
            line = trimmed(line);
            if (line.empty() || line.front() == '#') continue;
            if (line.front() == '[') {
                // Any other heading ends the group, so entries of later groups, such as added
                // associations, are not taken as defaults.
                inDefaults = line == "[Default Applications]";
                continue;
            }
            if (!inDefaults) continue;
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string type = trimmed(line.substr(0, equals));
            // The first mention of a type in a file counts.
            if (!entries.contains(type)) entries[type] = split(trimmed(line.substr(equals + 1)), ';');
        }
        defaults_.push_back(std::move(entries));
    }
}

// Answers, negative ones included, are kept for the object's life. This const method writes to
// installed_, so threads sharing one object need a lock.
bool DefaultApplication::isInstalled(const std::string& id) const {
    if (auto known = installed_.find(id); known != installed_.end()) return known->second;
    bool found = false;
    if (id.find('/') == std::string::npos && id.ends_with(".desktop")) {
        // "vendor-app.desktop" may also live at vendor/app.desktop.
        std::string nested = id;
        for (const auto& folder : applicationFolders_) {
            struct stat st {};
            if (::stat((folder / id).c_str(), &st) == 0 && S_ISREG(st.st_mode)) found = true;
            // Tries each dash as the folder separator, one at a time: "a-b-c.desktop" is looked
            // for as a/b-c.desktop, then as a-b/c.desktop. The exact name in the same folder goes
            // first.
            for (std::size_t dash = nested.find('-'); !found && dash != std::string::npos; dash = nested.find('-', dash + 1)) {
                std::string candidate = id;
                candidate[dash] = '/';
                if (::stat((folder / candidate).c_str(), &st) == 0 && S_ISREG(st.st_mode)) found = true;
            }
            if (found) break;
        }
    }
    installed_[id] = found;
    return found;
}

// A file that names only missing applications doesn't end the search; the next file is asked.
// Within one entry the first installed id wins.
std::optional<std::string> DefaultApplication::defaultFor(const std::string& mimeType) const {
    for (const auto& file : defaults_) {
        const auto entry = file.find(mimeType);
        if (entry == file.end()) continue;
        for (const auto& id : entry->second) {
            if (isInstalled(id)) return id;
        }
    }
    return std::nullopt;
}

bool DefaultApplication::isDefault(const std::string& mimeType, const std::string& desktopFileId) const {
    const auto found = defaultFor(mimeType);
    return found && *found == desktopFileId;
}

}  // namespace Zolvane
