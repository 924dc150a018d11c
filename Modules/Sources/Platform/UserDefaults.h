#pragma once
// Stands in for the platform's user defaults: typed settings values kept as
// JSON files under $XDG_CONFIG_HOME/zolvane/, one file per domain (the
// application's standard domain and the app-group suite shared with helper
// processes), with an in-memory registration domain and an argument domain
// read from launch arguments ("-Key value").
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Platform {

struct DefaultsValue;
using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDictionary = std::map<std::string, DefaultsValue>;
// Raw bytes ("data" values).
struct DefaultsData {
    std::vector<std::uint8_t> bytes;
    bool operator==(const DefaultsData&) const = default;
};

// One stored value. Signed and unsigned 64-bit integers are kept exact.
struct DefaultsValue {
    using Storage = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, DefaultsData,
                                 DefaultsArray, DefaultsDictionary>;
    Storage value;

    DefaultsValue() : value(false) {}
    template <typename T>
    DefaultsValue(T v) : value(std::move(v)) {}
    DefaultsValue(const char* s) : value(std::string(s)) {}
    DefaultsValue(int v) : value(static_cast<std::int64_t>(v)) {}
    bool operator==(const DefaultsValue&) const = default;

    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&value); }
};

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The application's own domain and the app-group suite, made on first use.
    static UserDefaults& standard();
    // nullptr when no suite of that name can be made: an empty name, or one that
    // is not a plain file name ("/", a leading ".") or is the standard domain's.
    static UserDefaults* suite(const std::string& name);

    // A domain backed by an explicit file (tests use temporary folders).
    // `shared` files are locked with flock so several processes can write.
    explicit UserDefaults(std::filesystem::path file, bool shared = false, QObject* parent = nullptr);
    ~UserDefaults() override;

    // Lookup order: argument domain, stored values, registration domain.
    std::optional<DefaultsValue> object(const std::string& key) const;
    bool contains(const std::string& key) const { return object(key).has_value(); }

    // Coercing readers in the platform's manner: bool of a number is "non-zero",
    // of a text "YES"/"true"/"1" (any case); absent or unconvertible gives the
    // zero value.
    bool boolValue(const std::string& key) const;
    std::int64_t integer(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;  // texts and numbers as text
    std::optional<DefaultsData> data(const std::string& key) const;
    std::optional<DefaultsArray> array(const std::string& key) const;
    std::optional<DefaultsDictionary> dictionary(const std::string& key) const;

    void set(const std::string& key, DefaultsValue value);
    void remove(const std::string& key);

    // Registered values answer reads of keys never set; they are never stored.
    void registerDefaults(const DefaultsDictionary& values);
    // Fills the argument domain from launch arguments: "-Key value" pairs,
    // up to the first "--open", "--service" or "--".
    void setArguments(const std::vector<std::string>& args);
    // The argument domain alone: the value given on the command line for the
    // key, never a stored or registered one.
    std::optional<DefaultsValue> argument(const std::string& key) const;

    // Re-reads the file (picks up other processes' writes).
    void reload();
    const std::filesystem::path& file() const;

signals:
    // Emitted on the object's thread after a key's value changed through set/remove.
    void valueChanged(const QString& key);

private:
    void change(const std::string& key, std::optional<DefaultsValue> value);

    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace Platform
