/*
 * Keeps settings in three layers, searched in the order command line, stored file, registered
 * defaults, and converts the value found to the type the caller asks for. Only the stored layer is
 * saved, as one JSON file per domain. A change reads the file again, applies one key to what it
 * finds, and replaces the file through a temporary one. One mutex per object guards the three
 * layers, and suites also take a lock between processes around each read or read-merge-write. The
 * change signal is emitted only after these locks are released, on the thread the object belongs
 * to.
 */
#include "Platform/UserDefaults.h"

#include "Platform/XdgPaths.h"
#include "lk/Logger.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace Platform {
namespace {

const lk::Logger log("app.Zolvane", "settings");

// File format: one JSON object from key to value. Booleans, texts, arrays and
// signed integers are plain JSON; a finite double is a JSON number that always
// carries a fraction or exponent ("1.0"), so it never reads back as an integer.
// Values plain JSON cannot hold exactly are one-member tagged objects:
//   {"$uint": 18446744073709551615}   unsigned 64-bit integer
//   {"$double": "nan" | "inf" | "-inf"}
//   {"$data": "<base64>"}             raw bytes
//   {"$dict": {...}}                  a dictionary that would itself look like a tag
// A plain integer too large for a signed 64-bit value (a hand edit) reads as unsigned.
constexpr const char* kTagUint = "$uint";
constexpr const char* kTagDouble = "$double";
constexpr const char* kTagData = "$data";
constexpr const char* kTagDict = "$dict";

bool isTag(const std::string& k) { return k == kTagUint || k == kTagDouble || k == kTagData || k == kTagDict; }

// Declared ahead because encode and encodeDictionary call each other for nested values; decode and
// decodeMembers do the same.
json encode(const DefaultsValue& value);

// Never adds a "$dict" wrapper itself. writeValues calls it directly for the top level, and
// readValues mirrors that with decodeMembers, so a file whose only key happens to be "$uint" is
// still read as a plain dictionary.
json encodeDictionary(const DefaultsDictionary& dict) {
    json obj = json::object();
    for (const auto& [k, v] : dict) obj[k] = encode(v);
    return obj;
}

json encode(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                          std::is_same_v<T, std::string>) {
                return json(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                // The double braces build a one-member object, since nlohmann reads a list of
                // pairs that start with a text as an object.
                return json{{kTagUint, v}};
            } else if constexpr (std::is_same_v<T, double>) {
                if (std::isfinite(v)) return json(v);
                return json{{kTagDouble, std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf")}};
            } else if constexpr (std::is_same_v<T, DefaultsData>) {
                QByteArray raw(reinterpret_cast<const char*>(v.bytes.data()), static_cast<qsizetype>(v.bytes.size()));
                return json{{kTagData, raw.toBase64().toStdString()}};
            } else if constexpr (std::is_same_v<T, DefaultsArray>) {
                json arr = json::array();
                for (const auto& item : v) arr.push_back(encode(item));
                return arr;
            } else {
                json obj = encodeDictionary(v);
                // A dictionary {"$uint": 5} would otherwise read back as the number 5. It is
                // written as {"$dict": {"$uint": 5}}, and decodeTagged hands the inner object to
                // decodeMembers, which does not test that level for a tag.
                if (v.size() == 1 && isTag(v.begin()->first)) return json{{kTagDict, std::move(obj)}};
                return obj;
            }
        },
        value.value);
}

// Being noreturn, it lets the decoders end a branch with a call and no return. The exception
// reaches readValues, which then treats the whole file as corrupt.
[[noreturn]] void badValue(const std::string& why) { throw std::runtime_error(why); }

DefaultsValue decode(const json& j);

DefaultsDictionary decodeMembers(const json& obj) {
    DefaultsDictionary dict;
    for (const auto& [k, v] : obj.items()) dict.emplace(k, decode(v));
    return dict;
}

DefaultsValue decodeTagged(const std::string& tag, const json& v) {
    if (tag == kTagUint) {
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        // A JSON value may hold a non-negative number in its signed form as well; a negative one
        // falls through to the error.
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
        badValue("\"$uint\" is not an unsigned integer");
    }
    if (tag == kTagDouble) {
        if (v.is_number()) return v.get<double>();
        if (v == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (v == "inf") return std::numeric_limits<double>::infinity();
        if (v == "-inf") return -std::numeric_limits<double>::infinity();
        badValue("\"$double\" is not a number");
    }
    if (tag == kTagData) {
        if (!v.is_string()) badValue("\"$data\" is not a text");
        // Without the abort option Qt skips characters that are not base64 and would return
        // altered bytes for a damaged text.
        auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(v.get<std::string>()),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) badValue("\"$data\" is not base64");
        const auto* p = reinterpret_cast<const std::uint8_t*>(result.decoded.constData());
        return DefaultsData{{p, p + result.decoded.size()}};
    }
    // The caller has already checked isTag, so the only tag left here is "$dict".
    if (!v.is_object()) badValue("\"$dict\" is not an object");
    return decodeMembers(v);
}

DefaultsValue decode(const json& j) {
    switch (j.type()) {
    case json::value_t::boolean:
        return j.get<bool>();
    case json::value_t::number_integer:
        return j.get<std::int64_t>();
    case json::value_t::number_unsigned: {
        auto u = j.get<std::uint64_t>();
        // The JSON parser gives every non-negative integer the unsigned type, so a stored 5
        // arrives here and must go back to signed to keep its type. 9223372036854775807 still
        // becomes signed; 9223372036854775808 stays unsigned.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return u;
    }
    case json::value_t::number_float:
        return j.get<double>();
    case json::value_t::string:
        return j.get<std::string>();
    case json::value_t::array: {
        DefaultsArray arr;
        for (const auto& item : j) arr.push_back(decode(item));
        return arr;
    }
    case json::value_t::object:
        if (j.size() == 1 && isTag(j.begin().key())) return decodeTagged(j.begin().key(), j.begin().value());
        return decodeMembers(j);
    default:
        // A null ends up here, so a single null anywhere in the file makes the whole file count as
        // corrupt.
        badValue(std::string("unsupported JSON value: ") + j.type_name());
    }
}

std::string errnoText(int err) { return std::strerror(err); }

// An exclusive flock on the sibling lock file, held for one read-merge-write.
class FileLock {
public:
    explicit FileLock(const fs::path& lockFile) {
        // O_CLOEXEC matters for the lock too: a flock belongs to the open file description, so a
        // program started meanwhile could otherwise inherit it and keep it held. O_NOFOLLOW
        // refuses a symbolic link in the lock file's place.
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            // No folder yet means no settings file either; nothing to guard.
            if (errno != ENOENT)
                log.error("Could not open the settings lock file", {{"file", lockFile.string()}, {"error", errnoText(errno)}});
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            log.error("Could not lock the settings file", {{"file", lockFile.string()}, {"error", errnoText(errno)}});
            break;
        }
    }
    ~FileLock() {
        // Closing the only descriptor drops the lock. The lock file itself stays, because deleting
        // it would let two processes hold locks on different files of the same name.
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The four outcomes lead to different handling in readCurrent: missing means empty settings,
// corrupt means the file is moved away first, and unreadable means its contents may be good and
// must not be replaced.
enum class ReadStatus { ok, missing, corrupt, unreadable };
struct ReadResult {
    ReadStatus status = ReadStatus::missing;
    DefaultsDictionary values;
    std::string error;
};

ReadResult readValues(const fs::path& file) {
    ReadResult r;
    // O_NONBLOCK so that a FIFO put in the file's place cannot hang the reader.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        r.status = err == ENOENT ? ReadStatus::missing : ReadStatus::unreadable;
        r.error = errnoText(err);
        return r;
    }
    struct stat st {};
    // Opening a folder or a FIFO for reading can succeed, so the type is checked on the open
    // descriptor, which cannot be swapped between check and read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = ReadStatus::corrupt;
        r.error = "not a regular file";
        return r;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.status = ReadStatus::unreadable;
            r.error = errnoText(errno);
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    try {
        json j = json::parse(text);
        if (!j.is_object()) badValue("the top level is not an object");
        // Values are assigned only once every member has decoded, so a corrupt result carries no
        // partial settings. An empty file also lands in the catch, since it is not valid JSON.
        r.values = decodeMembers(j);
        r.status = ReadStatus::ok;
    } catch (const std::exception& e) {
        r.status = ReadStatus::corrupt;
        r.error = e.what();
    }
    return r;
}

// Renames a damaged file to "<name>.corrupt-<UTC time>" (never over another
// file) so that the next write cannot destroy what it held.
bool moveAside(const fs::path& file, const std::string& why) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::string base = file.filename().string() + ".corrupt-" + stamp;
    for (int n = 1; n < 1000; ++n) {
        fs::path target = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        // RENAME_NOREPLACE makes the check for an existing target and the rename one step. When
        // the name is taken the loop tries the same stamp with "-2", "-3" and so on up to "-999";
        // any other error ends it at once.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            log.error("The settings file is damaged; kept it aside and started with no stored settings",
                      {{"file", file.string()}, {"kept", target.string()}, {"error", why}});
            return true;
        }
        if (errno != EEXIST) {
            log.fault("The damaged settings file could not be kept aside; it will not be written",
                      {{"file", file.string()}, {"error", errnoText(errno)}});
            return false;
        }
    }
    return false;
}

// Writes the whole domain to a temporary file beside the target, flushes it to
// disk and renames it into place, so readers see the old or the new file whole.
std::optional<std::string> writeValues(const fs::path& file, const DefaultsDictionary& values) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return "could not create the folder: " + ec.message();
    json j = encodeDictionary(values);
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw out of the save.
    std::string text = j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkostemp overwrites the six X characters, so afterwards tmpl holds the real name used by
    // unlink and rename.
    std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return "could not create a temporary file: " + errnoText(errno);
    auto fail = [&](const std::string& what) {
        // errno is saved first because close and unlink may overwrite it before the message is
        // built.
        int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmpl.c_str());
        return std::optional<std::string>(what + ": " + errnoText(err));
    };
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("could not write");
        // write may accept only part of the text, so the loop continues from the first byte not
        // yet taken.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name pointing at an empty or partial file.
    if (::fsync(fd) != 0) return fail("could not flush");
    if (::close(fd) != 0) {
        // Linux releases the descriptor even when close reports an error, so it is marked as gone
        // to keep fail from closing a number another thread may already have been given.
        fd = -1;
        return fail("could not close");
    }
    fd = -1;
    if (::rename(tmpl.c_str(), file.c_str()) != 0) return fail("could not rename into place");
    // Flushing the folder makes the rename itself survive a crash. Its result is ignored because
    // the new file is already in place.
    int dirFd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

// from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand. Trailing
// text is ignored: " +42 px" gives 42. No digits or a value outside 64 bits gives nullopt.
std::optional<std::int64_t> parseInteger(const std::string& s) {
    size_t i = s.find_first_not_of(" \t\n");
    if (i == std::string::npos) return std::nullopt;
    if (s[i] == '+') ++i;
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (ec != std::errc() || ptr == s.data() + i) return std::nullopt;
    return v;
}

std::optional<double> parseDouble(const std::string& s) {
    size_t i = s.find_first_not_of(" \t\n");
    if (i == std::string::npos) return std::nullopt;
    if (s[i] == '+') ++i;
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (ec != std::errc() || ptr == s.data() + i) return std::nullopt;
    return v;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowercase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Casting a double outside the range is undefined, hence the limits. The upper literal rounds to
// 2^63 as a double, one above the largest int64, so >= is needed. In range, the fraction is cut:
// -2.7 gives -2.
std::int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// The name becomes a file name. A slash could lead out of the settings folder, a NUL would cut the
// path short in system calls, and "settings" would open the standard domain's file as a second
// object.
bool validSuiteName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name == "settings") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// First use may happen on a worker thread. Moving the object to the application's thread makes
// change deliver its signal there; without an application object it stays on the creating thread.
void attachToApplication(UserDefaults* d) {
    if (auto* app = QCoreApplication::instance()) d->moveToThread(app->thread());
}

}  // namespace

struct UserDefaults::Impl {
    fs::path file;
    fs::path lockFile;
    bool shared = false;
    // Guards the three dictionaries below and the re-reading of the file; the paths and the shared
    // flag are set once in the constructor.
    mutable std::mutex mutex;
    DefaultsDictionary stored;
    DefaultsDictionary registered;
    DefaultsDictionary arguments;

    // Reads the file, keeping a damaged one aside. Answers nothing when the file
    // exists but cannot be read or kept aside: it must then not be replaced.
    std::optional<DefaultsDictionary> readCurrent() const {
        ReadResult r = readValues(file);
        switch (r.status) {
        case ReadStatus::ok:
            return std::move(r.values);
        case ReadStatus::missing:
            return DefaultsDictionary{};
        case ReadStatus::corrupt:
            if (moveAside(file, r.error)) return DefaultsDictionary{};
            return std::nullopt;
        case ReadStatus::unreadable:
            log.error("Could not read the settings file", {{"file", file.string()}, {"error", r.error}});
            return std::nullopt;
        }
        return std::nullopt;
    }
};

UserDefaults& UserDefaults::standard() {
    static UserDefaults* instance = [] {
        // Made once and never destroyed: readers may run until the process ends.
        auto* d = new UserDefaults(XdgPaths::configHome() / XdgPaths::kAppFolderName / "settings.json", false);
        // Arguments are taken only on the first call, and only if the application object exists by
        // then. The loop starts at 1 to skip the program name.
        if (auto* app = QCoreApplication::instance()) {
            std::vector<std::string> args;
            const QStringList list = app->arguments();
            for (qsizetype i = 1; i < list.size(); ++i) args.push_back(list[i].toStdString());
            d->setArguments(args);
        }
        attachToApplication(d);
        return d;
    }();
    return *instance;
}

UserDefaults* UserDefaults::suite(const std::string& name) {
    if (!validSuiteName(name)) return nullptr;
    static std::mutex mutex;
    // Never destroyed, like the suites in it: readers may run until the process ends.
    static auto* suites = new std::map<std::string, UserDefaults*>;
    std::lock_guard guard(mutex);
    // operator[] makes a null slot for a new name. The object is built while the mutex is held, so
    // two threads asking for the same name get the same one.
    auto& slot = (*suites)[name];
    if (!slot) {
        slot = new UserDefaults(XdgPaths::configHome() / XdgPaths::kAppFolderName / (name + ".json"), true);
        attachToApplication(slot);
    }
    return slot;
}

UserDefaults::UserDefaults(fs::path file, bool shared, QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
    d->file = std::move(file);
    d->lockFile = d->file;
    // += appends to the name without a separator: "prefs.json" gives "prefs.json.lock". The
    // settings file cannot carry the lock itself, since each save replaces it with a different
    // file.
    d->lockFile += ".lock";
    d->shared = shared;
    reload();
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
UserDefaults::~UserDefaults() = default;

const fs::path& UserDefaults::file() const { return d->file; }

// Returns a copy, so the result stays valid after the mutex is released. The typed getters all go
// through here, so they see the same order of layers.
std::optional<DefaultsValue> UserDefaults::object(const std::string& key) const {
    std::lock_guard guard(d->mutex);
    for (const DefaultsDictionary* domain : {&d->arguments, &d->stored, &d->registered}) {
        auto it = domain->find(key);
        if (it != domain->end()) return it->second;
    }
    return std::nullopt;
}

bool UserDefaults::boolValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return false;
    if (auto b = v->get<bool>()) return *b;
    if (auto i = v->get<std::int64_t>()) return *i != 0;
    if (auto u = v->get<std::uint64_t>()) return *u != 0;
    if (auto f = v->get<double>()) return *f != 0.0;
    // Command-line values are kept as texts, so this branch serves them. "YES", "true" and "1" are
    // true; "0", "on" and an empty text are false.
    if (auto s = v->get<std::string>()) {
        std::string t = lowercase(*s);
        if (t == "yes" || t == "true") return true;
        auto n = parseInteger(t);
        return n && *n != 0;
    }
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (auto b = v->get<bool>()) return *b ? 1 : 0;
    if (auto i = v->get<std::int64_t>()) return *i;
    if (auto u = v->get<std::uint64_t>())
        return *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(*u);
    if (auto f = v->get<double>()) return clampToInt64(*f);
    if (auto s = v->get<std::string>()) {
        // The integer reading wins when it succeeds, so "2.7" gives 2 from its leading digits. The
        // double is tried for texts such as "99999999999999999999", which overflow as integers and
        // are then clamped to the int64 maximum.
        if (auto n = parseInteger(*s)) return *n;
        if (auto f = parseDouble(*s)) return clampToInt64(*f);
    }
    return 0;
}

double UserDefaults::doubleValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0.0;
    if (auto b = v->get<bool>()) return *b ? 1.0 : 0.0;
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (auto i = v->get<std::int64_t>()) return static_cast<double>(*i);
    if (auto u = v->get<std::uint64_t>()) return static_cast<double>(*u);
    if (auto f = v->get<double>()) return *f;
    if (auto s = v->get<std::string>()) return parseDouble(*s).value_or(0.0);
    return 0.0;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (auto s = v->get<std::string>()) return *s;
    if (auto b = v->get<bool>()) return std::string(*b ? "1" : "0");
    if (auto i = v->get<std::int64_t>()) return std::to_string(*i);
    if (auto u = v->get<std::uint64_t>()) return std::to_string(*u);
    if (auto f = v->get<double>()) {
        char buf[64];
        // Writes the shortest text that reads back as the same double, without regard to locale,
        // so 1.0 becomes "1" and 0.1 becomes "0.1".
        auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, *f);
        if (ec == std::errc()) return std::string(buf, ptr);
    }
    return std::nullopt;
}

// No conversion here, nor in array and dictionary: another type gives nullopt. The search does not
// go on to a lower layer, so a command-line text under the same key hides a stored value of these
// types.
std::optional<DefaultsData> UserDefaults::data(const std::string& key) const {
    auto v = object(key);
    if (v && v->is<DefaultsData>()) return *v->get<DefaultsData>();
    return std::nullopt;
}

std::optional<DefaultsArray> UserDefaults::array(const std::string& key) const {
    auto v = object(key);
    if (v && v->is<DefaultsArray>()) return *v->get<DefaultsArray>();
    return std::nullopt;
}

std::optional<DefaultsDictionary> UserDefaults::dictionary(const std::string& key) const {
    auto v = object(key);
    if (v && v->is<DefaultsDictionary>()) return *v->get<DefaultsDictionary>();
    return std::nullopt;
}

namespace {
// Applies one change to a domain; answers whether the domain differs afterwards.
bool apply(DefaultsDictionary& values, const std::string& key, const std::optional<DefaultsValue>& value) {
    auto it = values.find(key);
    if (!value) {
        if (it == values.end()) return false;
        values.erase(it);
        return true;
    }
    // An equal value counts as no change, which is how change avoids a needless write or signal.
    if (it != values.end() && it->second == *value) return false;
    values.insert_or_assign(key, *value);
    return true;
}
}  // namespace

void UserDefaults::set(const std::string& key, DefaultsValue value) { change(key, std::move(value)); }

void UserDefaults::remove(const std::string& key) { change(key, std::nullopt); }

void UserDefaults::change(const std::string& key, std::optional<DefaultsValue> value) {
    bool changed = false;
    {
        std::lock_guard guard(d->mutex);
        // The folder must exist before the lock file can, or two first writers
        // would both go unguarded.
        std::error_code ec;
        fs::create_directories(d->file.parent_path(), ec);
        // Held in an optional so that the standard domain can go without it. Leaving the block
        // releases it, after the write and before the signal.
        std::optional<FileLock> lock;
        if (d->shared) lock.emplace(d->lockFile);
        // Other processes may have written other keys since this one last read:
        // start from what is on disk now so their keys survive.
        std::optional<DefaultsDictionary> current = d->readCurrent();
        // The change is applied twice because the two views can differ. This result, against
        // memory, decides the signal; the one against the file decides the write. If another
        // process has already saved the same value, nothing is written but listeners here are
        // still told.
        changed = apply(d->stored, key, value);
        if (!current) {
            log.error("Settings change kept in memory only", {{"file", d->file.string()}, {"key", key}});
        } else {
            if (apply(*current, key, value)) {
                if (auto error = writeValues(d->file, *current))
                    log.error("Could not save the settings file",
                              {{"file", d->file.string()}, {"key", key}, {"error", *error}});
            }
            // The in-memory view follows the file, plus this change even when the
            // write failed, so this process sees what it set.
            d->stored = std::move(*current);
        }
    }
    // The mutex is free by now. A slot run directly by the signal may read settings again, and
    // locking a std::mutex twice on one thread would hang.
    if (!changed) return;
    const QString qkey = QString::fromStdString(key);
    if (QThread::currentThread() == thread())
        emit valueChanged(qkey);
    else
        QMetaObject::invokeMethod(this, [this, qkey] { emit valueChanged(qkey); }, Qt::QueuedConnection);
}

// Merges into the lowest layer, replacing earlier defaults for the same keys. Nothing is written
// to the file and no signal is emitted, so defaults are registered afresh in each run.
void UserDefaults::registerDefaults(const DefaultsDictionary& values) {
    std::lock_guard guard(d->mutex);
    for (const auto& [k, v] : values) d->registered.insert_or_assign(k, v);
}

void UserDefaults::setArguments(const std::vector<std::string>& args) {
    DefaultsDictionary parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // What follows these words are items (files, URLs), never settings,
        // even when a file name starts with a dash.
        if (a == "--open" || a == "--service" || a == "--") break;
        // "-Key value"; "--long-option" belongs to the program's own options.
        if (a.size() < 2 || a[0] != '-' || a[1] == '-' || i + 1 >= args.size()) continue;
        // The next word is taken as the value even if it starts with a dash, and ++i keeps it from
        // being read as a key. {"-Level", "3", "a.zip"} gives Level = "3" and skips "a.zip".
        parsed.insert_or_assign(a.substr(1), args[i + 1]);
        ++i;
    }
    std::lock_guard guard(d->mutex);
    // Replaces the whole layer, so keys from an earlier call do not linger.
    d->arguments = std::move(parsed);
}

// Looks only at the command line, so a caller can tell an override from a stored or default value.
std::optional<DefaultsValue> UserDefaults::argument(const std::string& key) const {
    std::lock_guard guard(d->mutex);
    auto it = d->arguments.find(key);
    if (it == d->arguments.end()) return std::nullopt;
    return it->second;
}

void UserDefaults::reload() {
    std::lock_guard guard(d->mutex);
    std::optional<FileLock> lock;
    if (d->shared) lock.emplace(d->lockFile);
    // When the file exists but cannot be read or moved aside, the previous values stay. No signal
    // is emitted for values that differ after the reload.
    if (auto current = d->readCurrent()) d->stored = std::move(*current);
}

}  // namespace Platform
