/*
 * Holds the choices for a new archive and keeps one remembered set per format. The constructor
 * loads the stored sets and applies the one for the current format; changing the format files the
 * current choices under the old format and applies those of the new one. Values from storage are
 * checked against what the format and method offer before they reach the fields. Quick compression
 * stores each change to a remembered choice at once, while the save panel's choices are written
 * only when remember() is called.
 */
#include "Core/Settings/ArchiveSaveOptions.h"

#include "Core/AppStorageKeys.h"
#include "lk/Logger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace Core {

namespace {

const lk::Logger log("app.Zolvane", "settings");

using json = nlohmann::json;

template <typename T, typename V>
bool contains(const std::vector<T>& list, V value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Unsigned integers only, read exactly: a float (which is what a number too
// large for 64 bits parses as) or a negative number is the wrong type.
template <typename T>
bool readUnsigned(const json& value, T& out) {
    // The unsigned test has to come first, because is_number_integer() is also true for unsigned
    // values. The range check keeps the cast from wrapping: 4294967296 read into a 32-bit field is
    // refused instead of becoming 0.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(v);
        return true;
    }
    // In parsed text a number with a minus sign lands here, so -1 is refused.
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(v);
        return true;
    }
    return false;
}

// An optional member: absent or null is no value; any other wrong type fails.
template <typename T>
bool readOptionalUnsigned(const json& object, const char* name, std::optional<T>& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    T v{};
    if (!readUnsigned(*it, v)) return false;
    out = v;
    return true;
}

bool readOptionalString(const json& object, const char* name, std::optional<std::string>& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

// MARK: Remembered

std::string ArchiveSaveOptions::Remembered::toJSON() const {
    json j = json::object();
    // The level and the file name flag are always written, because fromJSON() rejects a record
    // without them.
    j["level"] = level;
    if (method) j["method"] = *method;
    if (dictionarySize) j["dictionarySize"] = *dictionarySize;
    if (wordSize) j["wordSize"] = *wordSize;
    if (solidBlockSize) j["solidBlockSize"] = *solidBlockSize;
    if (encryption) j["encryption"] = *encryption;
    j["encryptFileNames"] = encryptFileNames;
    return j.dump();
}

std::optional<ArchiveSaveOptions::Remembered> ArchiveSaveOptions::Remembered::fromJSON(const std::string& text) {
    // With exceptions off, malformed text yields a discarded value, which the next line turns into
    // no result.
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;

    Remembered r;
    auto level = j.find("level");
    if (level == j.end() || !readUnsigned(*level, r.level)) return std::nullopt;
    auto encryptFileNames = j.find("encryptFileNames");
    if (encryptFileNames == j.end() || !encryptFileNames->is_boolean()) return std::nullopt;
    r.encryptFileNames = encryptFileNames->get<bool>();

    // One member of the wrong type rejects the whole record rather than being skipped.
    // {"level":5,"encryptFileNames":false,"method":null} is read with no method, but "method":3 in
    // its place fails. Unknown members are ignored.
    if (!readOptionalString(j, "method", r.method) || !readOptionalUnsigned(j, "dictionarySize", r.dictionarySize) ||
        !readOptionalUnsigned(j, "wordSize", r.wordSize) ||
        !readOptionalUnsigned(j, "solidBlockSize", r.solidBlockSize) ||
        !readOptionalString(j, "encryption", r.encryption))
        return std::nullopt;
    return r;
}

// MARK: Keys

std::string ArchiveSaveOptions::settingsKey(Storage storage, Format format) {
    auto raw = CompressionOptions::rawValue(format);
    return storage == Storage::savePanel ? Keys::saveOptionsSettings(raw) : Keys::dropWindowSettings(raw);
}

std::string ArchiveSaveOptions::formatKey(Storage storage) {
    return storage == Storage::savePanel ? Keys::saveOptionsFormat : Keys::dropWindowFormat;
}

std::optional<std::string> ArchiveSaveOptions::legacyLevelKey(Storage storage) {
    if (storage == Storage::quickCompress) return std::string(Keys::dropWindowLevel);
    return std::nullopt;
}

// MARK: Creation

ArchiveSaveOptions::ArchiveSaveOptions(Platform::UserDefaults& defaults, Storage storage, QObject* parent)
    : QObject(parent), defaults_(defaults), storage_(storage) {
    std::optional<std::int64_t> olderLevel;
    if (auto key = legacyLevelKey(storage_)) {
        if (auto value = defaults_.object(*key)) {
            // The old level may be stored as a signed or an unsigned number. An unsigned one is
            // capped before the cast, since a wrapped negative value would later be clamped to 0.
            if (auto i = value->get<std::int64_t>())
                olderLevel = *i;
            else if (auto u = value->get<std::uint64_t>())
                olderLevel = static_cast<std::int64_t>(std::min<std::uint64_t>(*u, std::numeric_limits<std::int64_t>::max()));
        }
    }

    for (Format format : CompressionOptions::allFormats) {
        const auto key = settingsKey(storage_, format);
        if (auto data = defaults_.data(key)) {
            std::string text(data->bytes.begin(), data->bytes.end());
            if (auto r = Remembered::fromJSON(text)) {
                remembered_[format] = *r;
                continue;
            }
            log.notice("Ignoring stored save options that cannot be read", {{"key", key}});
        }
        // Reached when the format has no stored set or an unreadable one, so the old single level
        // serves as a starting point for each such format. A readable set takes precedence.
        if (olderLevel) {
            Remembered r;
            // A stored -3 becomes 0 here; whether the level is one on offer is checked later, in
            // apply().
            r.level = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(*olderLevel, 0, std::numeric_limits<std::uint32_t>::max()));
            remembered_[format] = r;
        }
    }

    if (auto raw = defaults_.string(formatKey(storage_)))
        format_ = CompressionOptions::formatFromRawValue(*raw).value_or(newArchiveFormat);

    // The format has to be settled before this call, because apply() checks the other choices
    // against format_. Nothing is stored while it runs, even for quick compression, as it holds
    // autosave() back.
    auto it = remembered_.find(format_);
    apply(it != remembered_.end() ? it->second : Remembered());
}

// MARK: Published fields and their observers

void ArchiveSaveOptions::setFormat(Format format) {
    const Format previous = format_;
    format_ = format;
    // A directly connected slot sees the new format while the other fields still hold the old
    // format's choices.
    emit formatChanged();
    if (format == previous) return;

    // Has to happen before apply() overwrites the fields; otherwise the previous format would be
    // remembered with the new one's choices.
    remembered_[previous] = snapshot();
    auto it = remembered_.find(format);
    apply(it != remembered_.end() ? it->second : Remembered());
    // The volume size is not part of Remembered, so it carries over from format to format unless
    // it is a value that is not on the list.
    if (volumeSize_ && !contains(CompressionOptions::volumeSizes(), *volumeSize_)) setVolumeSize(std::nullopt);
    autosave();
}

void ArchiveSaveOptions::setLevel(std::uint32_t level) {
    level_ = level;
    emit levelChanged();
    autosave();
}

void ArchiveSaveOptions::setMethod(std::optional<Method> method) {
    const auto previous = method_;
    method_ = method;
    emit methodChanged();
    // The sizes on offer depend on the method, so a new method can make the chosen ones invalid.
    // Setting the same method again leaves them alone.
    if (method != previous) dropWhatTheMethodLacks();
    autosave();
}

void ArchiveSaveOptions::setDictionarySize(std::optional<std::uint64_t> size) {
    dictionarySize_ = size;
    emit dictionarySizeChanged();
    autosave();
}

void ArchiveSaveOptions::setWordSize(std::optional<std::uint32_t> size) {
    wordSize_ = size;
    emit wordSizeChanged();
    autosave();
}

void ArchiveSaveOptions::setSolidBlockSize(std::optional<std::uint64_t> size) {
    solidBlockSize_ = size;
    emit solidBlockSizeChanged();
    autosave();
}

// Not followed by autosave(): the password, its confirmation and the volume size have no place in
// Remembered and so are not stored.
void ArchiveSaveOptions::setPassword(std::string password) {
    password_ = std::move(password);
    emit passwordChanged();
}

void ArchiveSaveOptions::setPasswordConfirmation(std::string confirmation) {
    passwordConfirmation_ = std::move(confirmation);
    emit passwordConfirmationChanged();
}

void ArchiveSaveOptions::setEncryption(Encryption encryption) {
    encryption_ = encryption;
    emit encryptionChanged();
    autosave();
}

void ArchiveSaveOptions::setEncryptFileNames(bool encrypt) {
    encryptFileNames_ = encrypt;
    emit encryptFileNamesChanged();
    autosave();
}

void ArchiveSaveOptions::setVolumeSize(std::optional<std::uint64_t> size) {
    volumeSize_ = size;
    emit volumeSizeChanged();
}

void ArchiveSaveOptions::autosave() {
    // While apply() sets the fields one by one, saving would store a mixture of old and new
    // choices, so it waits until applying_ is false again.
    if (storage_ == Storage::quickCompress && !applying_) remember();
}

void ArchiveSaveOptions::dropWhatTheMethodLacks() {
    // Runs after method_ has changed, so both lists are those of the new method. A size that is
    // still offered is kept; another falls back to no explicit choice.
    if (dictionarySize_ && !contains(dictionarySizes(), *dictionarySize_)) setDictionarySize(std::nullopt);
    if (wordSize_ && !contains(wordSizes(), *wordSize_)) setWordSize(std::nullopt);
}

ArchiveSaveOptions::Remembered ArchiveSaveOptions::snapshot() const {
    Remembered r;
    r.level = level_;
    if (method_) r.method = std::string(CompressionOptions::rawValue(*method_));
    r.dictionarySize = dictionarySize_;
    r.wordSize = wordSize_;
    r.solidBlockSize = solidBlockSize_;
    r.encryption = std::string(CompressionOptions::rawValue(encryption_));
    r.encryptFileNames = encryptFileNames_;
    return r;
}

// Takes over a remembered set through the setters, so that observers are notified of each field.
// Values that are not on offer are replaced by a default instead of failing; a level that is not
// in the list becomes 5.
void ArchiveSaveOptions::apply(const Remembered& r) {
    applying_ = true;
    setLevel(contains(CompressionOptions::levels(), r.level) ? r.level : 5);

    std::optional<Method> method;
    if (r.method) {
        auto m = CompressionOptions::methodFromRawValue(*r.method);
        if (m && contains(methods(), *m)) method = m;
    }
    // The method has to be set before the two sizes below, since dictionarySizes() and wordSizes()
    // depend on method_.
    setMethod(method);

    setDictionarySize(r.dictionarySize && contains(dictionarySizes(), *r.dictionarySize) ? r.dictionarySize
                                                                                         : std::nullopt);
    setWordSize(r.wordSize && contains(wordSizes(), *r.wordSize) ? r.wordSize : std::nullopt);

    std::optional<std::uint64_t> solid;
    // Zero means "not solid" and is accepted without being looked up in the list of block sizes.
    if (hasSolidBlocks() && r.solidBlockSize &&
        (*r.solidBlockSize == 0 || contains(CompressionOptions::solidBlockSizes(), *r.solidBlockSize)))
        solid = r.solidBlockSize;
    setSolidBlockSize(solid);

    // An absent or unknown encryption name gives AES-256.
    setEncryption(r.encryption == "ZipCrypto" ? Encryption::zipCrypto : Encryption::aes256);
    setEncryptFileNames(canEncryptFileNames() && r.encryptFileNames);
    applying_ = false;
}

// MARK: Persisting

void ArchiveSaveOptions::remember() {
    // The fields are the newest state of the current format, so they have to be copied into the
    // map before it is written out.
    remembered_[format_] = snapshot();
    // Sets of formats not visited in this session are written back as they were loaded, including
    // a method name that apply() would drop.
    for (const auto& [format, r] : remembered_) {
        std::string text;
        try {
            text = r.toJSON();
        } catch (const std::exception& e) {
            // dump() throws for text that is not valid UTF-8. Skipping that format leaves its
            // stored set untouched, and the others are still written.
            log.error("Could not encode remembered save options",
                      {{"format", std::string(CompressionOptions::rawValue(format))}, {"error", e.what()}});
            continue;
        }
        defaults_.set(settingsKey(storage_, format), Platform::DefaultsData{{text.begin(), text.end()}});
    }
    defaults_.set(formatKey(storage_), std::string(CompressionOptions::rawValue(format_)));
}

// MARK: Derived members

std::vector<std::uint64_t> ArchiveSaveOptions::dictionarySizes() const {
    return CompressionOptions::dictionarySizes(format_, method_);
}

std::vector<std::uint32_t> ArchiveSaveOptions::wordSizes() const {
    return CompressionOptions::wordSizes(format_, method_);
}

std::optional<ArchiveSaveOptions::PasswordProblem> ArchiveSaveOptions::passwordProblem() const {
    if (password_.empty() && passwordConfirmation_.empty()) return std::nullopt;
    // A mismatch is reported before the ZIP rules are looked at, so "abc" with confirmation "abd"
    // is a mismatch for every format.
    if (password_ != passwordConfirmation_) return PasswordProblem::mismatch;
    if (format_ == Format::zip && !CompressionOptions::isValidZipPassword(password_, encryption_)) {
        // Scalars outside U+0020...U+007F are exactly the UTF-8 bytes outside 0x20...0x7F.
        bool ascii = std::all_of(password_.begin(), password_.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7F; });
        // The ZIP check gives only yes or no, so the cause is worked out here: if all bytes are in
        // the range, the length is taken to be the problem.
        return ascii ? PasswordProblem::tooLong : PasswordProblem::notASCII;
    }
    return std::nullopt;
}

bool ArchiveSaveOptions::excludeMacData() const {
    return defaults_.boolValue(Keys::excludeMacData);
}

std::optional<SevenZipKit::CompressionOptions> ArchiveSaveOptions::compressionOptions() const {
    if (passwordProblem()) return std::nullopt;
    const bool packs = compresses();
    const bool solidFormat = hasSolidBlocks();
    std::optional<bool> solidMode;
    // The one stored number is split into two settings. No choice leaves both unset, 0 sets
    // solidMode to false with no size, and any other value sets only solidSize. An empty optional
    // does not equal 0, so "no choice" is not mistaken for "not solid".
    if (packs && solidFormat && solidBlockSize_ == std::uint64_t{0}) solidMode = false;
    std::optional<std::uint64_t> solidSize;
    if (packs && solidFormat && solidBlockSize_ && *solidBlockSize_ != 0) solidSize = solidBlockSize_;
    // At level 0 nothing is compressed, so the method, both sizes and the solid settings are left
    // out, although the fields keep them for when the level is raised again. An encryption method
    // is passed for ZIP only.
    return CompressionOptions(format_, level_, packs ? method_ : std::nullopt, solidMode,
                              password_.empty() ? std::nullopt : std::optional<std::string>(password_),
                              format_ == Format::zip ? std::optional<Encryption>(encryption_) : std::nullopt,
                              canEncryptFileNames() && encryptFileNames_, packs ? dictionarySize_ : std::nullopt,
                              packs ? wordSize_ : std::nullopt, solidSize, volumeSize_, excludeMacData());
}

SevenZipKit::CompressionOptions ArchiveSaveOptions::startPageOptions() const {
    return CompressionOptions(format_, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, excludeMacData());
}

}  // namespace Core
