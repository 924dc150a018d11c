/*
 * Works out the user's folders afresh at each call, from the environment first and then from
 * places under the home folder. The base folders go through baseDir, which takes an absolute
 * variable or joins a fixed tail to homeDir. The Downloads, Documents and Desktop folders go
 * through configuredUserDir, which scans a settings file below configHome. The one piece of kept
 * state is the flag that limits the runtime folder's warning to once per process. No folder is
 * created here, so a returned path may not exist yet.
 */
#include "Platform/XdgPaths.h"

#include "lk/Logger.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace Platform::XdgPaths {
namespace {

const lk::Logger log("app.Zolvane", "paths");

// An environment value counts only when it is an absolute path.
std::optional<fs::path> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty has the NUL as its first character, so it counts as unset.
    if (!v || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

fs::path baseDir(const char* variable, const fs::path& fallbackUnderHome) {
    if (auto p = absoluteEnv(variable)) return *p;
    return homeDir() / fallbackUnderHome;
}

// The value of one assignment of user-dirs.dirs: a double-quoted text with
// backslash escapes, or a bare word; "$HOME" at the start stands for the home
// folder. Anything that is neither home-relative nor absolute is not used.
std::optional<fs::path> parseUserDirValue(const std::string& raw) {
    std::string value;
    if (!raw.empty() && raw.front() == '"') {
        bool closed = false;
        for (size_t i = 1; i < raw.size(); ++i) {
            char c = raw[i];
            // The character after a backslash is taken literally, so "a\"b" in quotes gives a"b
            // and does not end the text there.
            if (c == '\\' && i + 1 < raw.size()) {
                value += raw[++i];
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                value += c;
            }
        }
        if (!closed) return std::nullopt;
    } else {
        value = raw.substr(0, raw.find_first_of(" \t#"));
    }
    static const std::string homeVar = "$HOME";
    // The name must end after "$HOME" or be followed by a slash: "$HOMEDIR/x" falls through and is
    // refused below, as it does not start with "/".
    if (value.compare(0, homeVar.size(), homeVar) == 0 &&
        (value.size() == homeVar.size() || value[homeVar.size()] == '/')) {
        // The slashes have to go, because joining a path with an absolute one yields the absolute
        // one alone: homeDir() / "/Music" would be "/Music".
        std::string rest = value.substr(homeVar.size());
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        return rest.empty() ? homeDir() : homeDir() / rest;
    }
    if (!value.empty() && value.front() == '/') return fs::path(value);
    return std::nullopt;
}

}  // namespace

fs::path homeDir() {
    if (auto p = absoluteEnv("HOME")) return *p;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // A user without an entry gives return code 0 with a null result, so both are tested. The
    // strings lie in `buffer`; the returned path copies the text out of it.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return fs::path(result->pw_dir);
    // Nowhere better to go; a private temporary location keeps the process working.
    return fs::temp_directory_path();
}

fs::path configHome() { return baseDir("XDG_CONFIG_HOME", ".config"); }
fs::path cacheHome() { return baseDir("XDG_CACHE_HOME", ".cache"); }
fs::path stateHome() { return baseDir("XDG_STATE_HOME", fs::path(".local") / "state"); }

fs::path dataHome() { return baseDir("XDG_DATA_HOME", ".local/share"); }

fs::path runtimeDir() {
    if (auto p = absoluteEnv("XDG_RUNTIME_DIR")) return *p;
    fs::path perUser = fs::path("/run/user") / std::to_string(getuid());
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in this place is refused. Mode 0700 passes
    // the last test, 0750 does not.
    if (lstat(perUser.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & 077) == 0)
        return perUser;
    static std::atomic<bool> warned{false};
    fs::path fallback = cacheHome() / "runtime";
    if (!warned.exchange(true))
        log.warning("No runtime folder is set; using a folder in the cache instead", {{"folder", fallback.string()}});
    return fallback;
}

std::optional<fs::path> configuredUserDir(const std::string& key) {
    std::ifstream in(configHome() / "user-dirs.dirs");
    std::optional<fs::path> found;
    std::string line;
    while (in && std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        // This only compares the beginning of the name; the "=" test below turns away longer names
        // that start the same way.
        if (i == std::string::npos || line.compare(i, key.size(), key) != 0) continue;
        i = line.find_first_not_of(" \t", i + key.size());
        if (i == std::string::npos || line[i] != '=') continue;
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos) continue;
        // The file is read like a shell script would be: the last assignment wins.
        if (auto p = parseUserDirValue(line.substr(i))) found = p;
    }
    // A missing file skips the loop and gives no value. An unusable later assignment leaves the
    // earlier usable one in place.
    return found;
}

fs::path downloadsDir() { return configuredUserDir("XDG_DOWNLOAD_DIR").value_or(homeDir() / "Downloads"); }
fs::path documentsDir() { return configuredUserDir("XDG_DOCUMENTS_DIR").value_or(homeDir() / "Documents"); }
fs::path desktopDir() { return configuredUserDir("XDG_DESKTOP_DIR").value_or(homeDir() / "Desktop"); }

}  // namespace Platform::XdgPaths
