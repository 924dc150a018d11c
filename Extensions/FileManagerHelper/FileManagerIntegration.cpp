/*
 * Generates the menu entries through which Dolphin, Nautilus and Nemo start the helper or the
 * preview program, and keeps them up to date in the user's data folder. `generate` only builds
 * contents and paths from an `Environment` and `MenuSettings`; `install` writes them, then deletes
 * marked files that are no longer wanted. The marker line in each generated file ties it together:
 * `markedFiles` finds our files by it, and replacing, removing and the installed check rely on
 * that. Without a known data folder nothing is generated, found or removed.
 */
#include "FileManagerIntegration.h"

#include "FinderMenu/FinderMenuSettings.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace FileManagerIntegration {

namespace fs = std::filesystem;
using FinderMenu::FinderMenuItem;

namespace {

constexpr const char* kDolphinFile = "zolvane.desktop";
constexpr const char* kDolphinPreviewFile = "zolvane-preview.desktop";
// The preview entry's action and Nemo file names; no menu item has this raw value.
constexpr const char* kPreviewAction = "preview";
// The service menus installed for every user, under these names; a user's
// file of the same name takes their place.
constexpr const char* kDolphinSystemFiles[] = {"zolvane-archives.desktop", "zolvane-compress.desktop"};
// Used only when the menu is nested; otherwise the scripts lie directly in Nautilus's scripts
// folder.
constexpr const char* kNautilusFolder = "Zolvane";
// Prefix and suffix both build the Nemo file names and recognise them in `markedFiles`, so a
// change here leaves files under the old names unfound.
constexpr const char* kNemoPrefix = "zolvane-";
constexpr const char* kNemoSuffix = ".nemo_action";
constexpr const char* kSubmenuTitle = "Zolvane";

// Call it straight after the failing call, before another one can change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

// These three folders make sense only with a non-empty `dataHome`; without it the paths would be
// relative. The functions that use them check that first.
fs::path dolphinFolder(const Environment& env) { return env.dataHome / "kio" / "servicemenus"; }
fs::path nautilusFolder(const Environment& env) { return env.dataHome / "nautilus" / "scripts"; }
fs::path nemoFolder(const Environment& env) { return env.dataHome / "nemo" / "actions"; }

// A regular file (never through a link) whose first lines carry our marker.
bool isMarked(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the fstat below
    // then rejects whatever is not a regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // Only the first 1024 bytes are searched, so a generator must put the marker near the top.
    // They all write it as the second line.
    std::string head(1024, '\0');
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got <= 0) return false;
    head.resize(static_cast<std::size_t>(got));
    return head.find(marker) != std::string::npos;
}

// Uses lstat, so a dangling link counts as present. `install` then leaves it alone, because
// `isMarked` accepts no links.
bool isPresent(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as empty.
std::string readAll(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) return {};
    return in.readAll().toStdString();
}

// Written whole under a temporary name in the target's folder, then renamed
// over it: a file manager never reads half a menu.
std::error_code writeAtomically(const GeneratedFile& file) {
    std::error_code error;
    fs::create_directories(file.path.parent_path(), error);
    if (error) return error;
    // The same folder means the same file system, which rename needs. For zolvane.desktop the
    // pattern is ".zolvane.desktop.XXXXXX".
    std::string pattern = (file.path.parent_path() / ("." + file.path.filename().string() + ".XXXXXX")).string();
    // Replaces the X's in place, so from here on `pattern` holds the temporary file's real name.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return lastError();
    // mkostemp creates the file for its owner alone; fchmod sets the exact mode, whatever the
    // umask is.
    bool written = ::fchmod(fd, file.mode) == 0;
    std::size_t done = 0;
    while (written && done < file.content.size()) {
        // A write may take only part of the data; `done` marks where the next one goes on.
        const ssize_t n = ::write(fd, file.content.data() + done, file.content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (written) written = ::fsync(fd) == 0;
    // Kept now, because the close below may overwrite errno.
    const std::error_code writeError = written ? std::error_code() : lastError();
    ::close(fd);
    if (!written || ::rename(pattern.c_str(), file.path.c_str()) != 0) {
        // Evaluated before the unlink for the same reason. If writing failed, rename was not tried
        // and the earlier error is the one to return.
        const std::error_code renameError = written ? lastError() : writeError;
        ::unlink(pattern.c_str());
        return renameError;
    }
    return {};
}

// A menu text usable as a file name.
std::string fileNameOf(std::string label) {
    // A slash would be read as a folder: "Zip/Tar" becomes "Zip-Tar".
    std::replace(label.begin(), label.end(), '/', '-');
    if (label.empty() || label == "." || label == "..") label = "Zolvane";
    return label;
}

// Desktop-entry values are one line.
std::string oneLine(std::string text) {
    // A line break in a label would otherwise end the value and start a new key in the generated
    // file.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// The helper's invocation in an Exec line, with the files as separate
// arguments (%F).
std::string execLine(const Environment& env, FinderMenuItem item) {
    // The raw value is what the helper reads as ITEM, and "--" lets it take file names that begin
    // with a dash as paths.
    return execQuoted(env.helper.string()) + " " + std::string(item.rawValue()) + " -- %F";
}

// The preview program on one file (%f: the file manager starts one per file).
std::string previewExecLine(const Environment& env) { return execQuoted(env.preview.string()) + " %f"; }

// Each type ends with a semicolon, the last one too: "application/zip;application/x-tar;".
std::string joinedMimeTypes(const Environment& env) {
    std::string out;
    for (const auto& type : env.archiveMimeTypes) out += oneLine(type) + ";";
    return out;
}

// Without archive types the entry would have nothing to match, so both the program and the types
// are needed.
bool offersPreview(const Environment& env) { return !env.preview.empty() && !env.archiveMimeTypes.empty(); }

// A file of its own, because MimeType holds for a whole service menu: the preview is for archives
// only, while the items' file matches everything.
std::optional<GeneratedFile> dolphinPreviewFile(const Environment& env, const MenuSettings& settings) {
    if (!offersPreview(env)) return std::nullopt;
    std::ostringstream out;
    out << "[Desktop Entry]\n" << marker << "\n";
    out << "Type=Service\n";
    out << "MimeType=" << joinedMimeTypes(env) << "\n";
    out << "Actions=" << kPreviewAction << ";\n";
    if (settings.nested) out << "X-KDE-Submenu=" << kSubmenuTitle << "\n";
    out << "X-KDE-AuthorizeAction=shell_access\n";
    out << "Icon=" << settings.icon << "\n";
    out << "\n[Desktop Action " << kPreviewAction << "]\n";
    out << "Name=" << oneLine(env.previewLabel) << "\n";
    out << "Icon=" << settings.icon << "\n";
    out << "Exec=" << previewExecLine(env) << "\n";
    return GeneratedFile{dolphinFolder(env) / kDolphinPreviewFile, out.str(), 0755};
}

// Yields the preview menu if offered, then one file with all items, then the shadowing files. With
// no items it stops after the preview.
std::vector<GeneratedFile> dolphinFiles(const Environment& env, const MenuSettings& settings) {
    std::vector<GeneratedFile> files;
    if (auto preview = dolphinPreviewFile(env, settings)) files.push_back(std::move(*preview));
    if (settings.items.empty()) return files;
    std::ostringstream out;
    out << "[Desktop Entry]\n" << marker << "\n";
    out << "Type=Service\n";
    // One file serves every item; the helper itself refuses an item that does
    // not apply to the selection.
    out << "MimeType=all/all;\n";
    // Each name listed here needs a "[Desktop Action NAME]" group of the same name below, so both
    // loops go over the same items.
    out << "Actions=";
    for (auto item : settings.items) out << item.rawValue() << ";";
    out << "\n";
    if (settings.nested) out << "X-KDE-Submenu=" << kSubmenuTitle << "\n";
    out << "X-KDE-AuthorizeAction=shell_access\n";
    out << "Icon=" << settings.icon << "\n";
    for (auto item : settings.items) {
        out << "\n[Desktop Action " << item.rawValue() << "]\n";
        out << "Name=" << oneLine(env.label(item)) << "\n";
        out << "Icon=" << settings.icon << "\n";
        out << "Exec=" << execLine(env, item) << "\n";
    }
    // KDE wants the executable bit on service menus in a user's folder, hence 0755 and not 0644.
    files.push_back({dolphinFolder(env) / kDolphinFile, out.str(), 0755});
    // The system-wide menus would show the items a second time, ignoring
    // these settings: shadowed by menus without actions.
    for (const char* name : kDolphinSystemFiles) {
        // The shadowing files carry the marker too, so `markedFiles` finds them and `remove`
        // brings the system-wide menus back.
        std::ostringstream shadow;
        shadow << "[Desktop Entry]\n" << marker << "\nType=Service\nMimeType=application/x-zolvane-none;\nActions=\n";
        files.push_back({dolphinFolder(env) / name, shadow.str(), 0755});
    }
    return files;
}

// Nautilus shows a script under its file name, so the label becomes the name and nesting is simply
// a subfolder.
std::vector<GeneratedFile> nautilusFiles(const Environment& env, const MenuSettings& settings) {
    std::vector<GeneratedFile> files;
    const fs::path folder = settings.nested ? nautilusFolder(env) / kNautilusFolder : nautilusFolder(env);
    for (auto item : settings.items) {
        std::ostringstream out;
        out << "#!/bin/sh\n" << marker << "\n";
        // The quoted "$@" hands each selected file on as one argument, spaces included.
        // `isInstalled` looks for "exec " at the start of a line, so keep it there.
        out << "exec " << shellQuoted(env.helper.string()) << " " << item.rawValue() << " -- \"$@\"\n";
        files.push_back({folder / fileNameOf(env.label(item)), out.str(), 0755});
    }
    if (offersPreview(env)) {
        // One preview window for each selected file.
        std::ostringstream out;
        out << "#!/bin/sh\n" << marker << "\n";
        // Each preview runs in the background so that one window does not hold up the next; `wait`
        // keeps the script alive until all have ended. `isInstalled` knows this script by its line
        // starting with "for ".
        out << "for file in \"$@\"; do " << shellQuoted(env.preview.string()) << " \"$file\" & done\nwait\n";
        files.push_back({folder / fileNameOf(env.previewLabel), out.str(), 0755});
    }
    return files;
}

// One file per item. Nesting only puts the title in front of the name here: "Zolvane: LABEL".
std::vector<GeneratedFile> nemoFiles(const Environment& env, const MenuSettings& settings) {
    std::vector<GeneratedFile> files;
    for (auto item : settings.items) {
        std::ostringstream out;
        out << "[Nemo Action]\n" << marker << "\n";
        const std::string label = oneLine(env.label(item));
        out << "Name=" << (settings.nested ? std::string(kSubmenuTitle) + ": " + label : label) << "\n";
        out << "Comment=" << label << "\n";
        out << "Exec=" << execLine(env, item) << "\n";
        out << "Icon-Name=" << settings.icon << "\n";
        out << "Selection=notnone\n";
        out << "Extensions=any;\n";
        // Named after the raw value and not the label, so a changed label rewrites the same file.
        files.push_back({nemoFolder(env) / (kNemoPrefix + std::string(item.rawValue()) + kNemoSuffix), out.str(), 0644});
    }
    if (offersPreview(env)) {
        std::ostringstream out;
        out << "[Nemo Action]\n" << marker << "\n";
        const std::string label = oneLine(env.previewLabel);
        out << "Name=" << (settings.nested ? std::string(kSubmenuTitle) + ": " + label : label) << "\n";
        out << "Comment=" << label << "\n";
        // %F can stand here because "Selection=s" limits the action to a single file.
        out << "Exec=" << execQuoted(env.preview.string()) << " %F\n";
        out << "Icon-Name=" << settings.icon << "\n";
        out << "Selection=s\n";
        out << "Mimetypes=" << joinedMimeTypes(env) << "\n";
        files.push_back({nemoFolder(env) / (kNemoPrefix + std::string(kPreviewAction) + kNemoSuffix), out.str(), 0644});
    }
    return files;
}

// Adds to `out` without clearing it, so several folders can be gathered into one list. The name is
// tested first, which spares opening files that cannot be ours.
void collectMarked(const fs::path& folder, const std::function<bool(const std::string&)>& nameMatches,
                   std::vector<fs::path>& out) {
    std::error_code error;
    // A missing or unreadable folder sets `error` and ends the loop at once; it simply adds
    // nothing.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (nameMatches(name) && isMarked(it->path())) out.push_back(it->path());
    }
}

}  // namespace

std::string_view displayName(FileManager manager) {
    switch (manager) {
    case FileManager::dolphin: return "Dolphin";
    case FileManager::nautilus: return "Nautilus";
    case FileManager::nemo: return "Nemo";
    }
    return "";
}

// The executable that `isInstalled` looks for on the search path.
std::string_view programName(FileManager manager) {
    switch (manager) {
    case FileManager::dolphin: return "dolphin";
    case FileManager::nautilus: return "nautilus";
    case FileManager::nemo: return "nemo";
    }
    return "";
}

Environment Environment::current(fs::path helper, std::function<std::string(FinderMenuItem)> label) {
    Environment env;
    // Only an absolute XDG_DATA_HOME counts: the pane offers installing only
    // where the user's data folder is known.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') env.dataHome = data;
    if (const char* path = std::getenv("PATH")) env.searchPath = path;
    // Must come before the next line, which moves `helper` away.
    env.preview = helper.parent_path() / "zolvane-preview";
    env.helper = std::move(helper);
    env.label = std::move(label);
    return env;
}

// The items keep the order of `allCases`, and the generated action lists follow it.
MenuSettings MenuSettings::read(const Platform::UserDefaults& store) {
    MenuSettings settings;
    for (auto item : FinderMenuItem::allCases()) {
        if (FinderMenu::FinderMenuSettings::isEnabled(item, store)) settings.items.push_back(item);
    }
    settings.nested = FinderMenu::FinderMenuSettings::isCascaded(store);
    settings.icon = FinderMenu::FinderMenuSettings::toolbarIcon(store) == FinderMenu::ToolbarIcon::subtle
                        ? "zolvane-symbolic"
                        : "zolvane";
    return settings;
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Escapes for a quoted Exec argument. A percent sign is doubled, or it would be read as a field
// code such as %f: /opt/50%$x becomes "/opt/50%%\$x".
std::string execQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

bool isOnPath(std::string_view program, const std::string& searchPath) {
    std::stringstream folders(searchPath);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Skips empty and relative entries, whose meaning depends on the current folder.
        if (folder.empty() || folder.front() != '/') continue;
        const fs::path candidate = fs::path(folder) / program;
        struct stat st {};
        // The regular-file test is needed because a folder can pass the X_OK check as well.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Touches no file itself; `install` does the writing.
std::vector<GeneratedFile> generate(FileManager manager, const Environment& env, const MenuSettings& settings) {
    if (env.dataHome.empty()) return {};
    switch (manager) {
    case FileManager::dolphin: return dolphinFiles(env, settings);
    case FileManager::nautilus: return nautilusFiles(env, settings);
    case FileManager::nemo: return nemoFiles(env, settings);
    }
    return {};
}

// Finds our files whatever the current settings are, so those left by earlier settings turn up
// too.
std::vector<fs::path> markedFiles(FileManager manager, const Environment& env) {
    std::vector<fs::path> files;
    if (env.dataHome.empty()) return files;
    switch (manager) {
    case FileManager::dolphin: {
        const auto ours = [](const std::string& name) {
            return name == kDolphinFile || name == kDolphinPreviewFile ||
                   std::find(std::begin(kDolphinSystemFiles), std::end(kDolphinSystemFiles), name) !=
                       std::end(kDolphinSystemFiles);
        };
        collectMarked(dolphinFolder(env), ours, files);
        break;
    }
    case FileManager::nautilus: {
        // Script names come from labels, which can change, so here the marker alone decides.
        const auto any = [](const std::string&) { return true; };
        collectMarked(nautilusFolder(env), any, files);
        // Both places are searched, since the scripts may have been written with the other
        // nesting.
        collectMarked(nautilusFolder(env) / kNautilusFolder, any, files);
        break;
    }
    case FileManager::nemo: {
        const auto ours = [](const std::string& name) {
            return name.starts_with(kNemoPrefix) && name.ends_with(kNemoSuffix);
        };
        collectMarked(nemoFolder(env), ours, files);
        break;
    }
    }
    // Directory order is unspecified; sorting gives the same list each time.
    std::sort(files.begin(), files.end());
    return files;
}

// True only if marked files exist, the file manager is on the search path, the helper is
// executable and the files still point to the current programs.
bool isInstalled(FileManager manager, const Environment& env) {
    const auto files = markedFiles(manager, env);
    if (files.empty() || !isOnPath(programName(manager), env.searchPath)) return false;
    struct stat st {};
    if (::stat(env.helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(env.helper.c_str(), X_OK) != 0)
        return false;
    // Looks for both quoted forms, because scripts use shell quoting and desktop files Exec
    // quoting. An empty program path matches nothing.
    const auto names = [&](const std::string& content, const fs::path& program) {
        return !program.empty() && (content.find(shellQuoted(program.string())) != std::string::npos ||
                                    content.find(execQuoted(program.string())) != std::string::npos);
    };
    // Every file that runs something runs the helper or the preview program
    // (Dolphin's shadowing menus run nothing), and at least one the helper.
    bool runsHelper = false;
    for (const auto& file : files) {
        const std::string content = readAll(file);
        // A file with none of these three forms starts nothing and has no say in the result.
        if (content.find("Exec=") == std::string::npos && content.find("\nexec ") == std::string::npos &&
            content.find("\nfor ") == std::string::npos)
            continue;
        // A file that runs neither program makes the whole menu count as not installed, for
        // example when the helper has moved since it was written.
        if (names(content, env.helper)) runsHelper = true;
        else if (!names(content, env.preview)) return false;
    }
    return runsHelper;
}

// One file manager with a working menu is enough.
bool isEnabled(const Environment& env) {
    return std::any_of(allFileManagers.begin(), allFileManagers.end(),
                       [&](FileManager manager) { return isInstalled(manager, env); });
}

// Goes on after a failure and returns the first error, so one bad file does not stop the others.
// Writing comes before deleting.
std::error_code install(FileManager manager, const Environment& env, const MenuSettings& settings) {
    if (env.dataHome.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    const auto files = generate(manager, env, settings);
    std::set<fs::path> writing;
    std::error_code first;
    for (const auto& file : files) {
        // Noted before the write is tried, so an old file whose rewriting fails is not deleted
        // below.
        writing.insert(file.path);
        // A file of that name without our marker belongs to the user: it is kept and reported as
        // file_exists.
        if (isPresent(file.path) && !isMarked(file.path)) {
            if (!first) first = std::make_error_code(std::errc::file_exists);
            continue;
        }
        if (auto error = writeAtomically(file); error && !first) first = error;
    }
    // Files of items no longer shown, or from the other nesting.
    for (const auto& old : markedFiles(manager, env)) {
        if (writing.contains(old)) continue;
        if (::unlink(old.c_str()) != 0 && !first) first = lastError();
    }
    // rmdir removes only an empty folder, so it does nothing while scripts remain; the result is
    // ignored on purpose.
    if (manager == FileManager::nautilus) ::rmdir((nautilusFolder(env) / kNautilusFolder).c_str());
    return first;
}

// Deletes marked files only and returns the first error. With nothing to delete it succeeds.
std::error_code remove(FileManager manager, const Environment& env) {
    std::error_code first;
    for (const auto& file : markedFiles(manager, env)) {
        if (::unlink(file.c_str()) != 0 && !first) first = lastError();
    }
    // Only when empty: a user's own scripts there stay.
    if (manager == FileManager::nautilus && !env.dataHome.empty())
        ::rmdir((nautilusFolder(env) / kNautilusFolder).c_str());
    return first;
}

std::error_code regenerate(const Environment& env, const MenuSettings& settings) {
    std::error_code first;
    for (auto manager : allFileManagers) {
        // A file manager without any marked file is skipped, so a change of settings never adds a
        // menu where none was installed.
        if (markedFiles(manager, env).empty()) continue;
        if (auto error = install(manager, env, settings); error && !first) first = error;
    }
    return first;
}

}  // namespace FileManagerIntegration
