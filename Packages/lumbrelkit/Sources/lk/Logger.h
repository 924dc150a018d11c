#pragma once
// The one structured logger of the system. Each record is the caller's message,
// the marker "⟦lk1⟧" and a compact JSON tail with the caller's location and
// context, written to the process's log store.
#include <exception>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lk {

// Context values in the caller's order: {{"file", path}, {"error", text}}.
class Context {
public:
    Context() = default;
    Context(std::initializer_list<std::pair<std::string, std::string>> items) : items_(items) {}
    void add(std::string key, std::string value) { items_.emplace_back(std::move(key), std::move(value)); }
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// Record types of the log store (the numbering is the store's own).
enum class LogType : int { debug = 1, info = 2, defaultType = 3, error = 4, fault = 5 };

struct Tail {
    std::optional<std::string> f;
    std::optional<std::string> fn;
    std::optional<long long> ln;
    std::optional<Context> ctx;
    std::optional<std::string> kind;
    std::optional<std::string> app;
    std::optional<std::string> ver;

    // Compact JSON, keys in field order, slashes unescaped; "{}" when it
    // cannot be encoded.
    std::string encoded() const;
};

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 (the fuzz build) has no std::source_location over libstdc++; the
// builtins it does have give the same three facts.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
                                            unsigned line = __builtin_LINE()) noexcept {
        return SourceLocation{file, function, line};
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    const char* file_;
    const char* function_;
    unsigned line_;
};
#endif

inline constexpr std::string_view eyeCatcher = "\xE2\x9F\xA6lk1\xE2\x9F\xA7";

class Logger {
public:
    using Loc = SourceLocation;

    Logger(std::string subsystem, std::string category);

    void trace(std::string_view message, const Loc& loc = Loc::current()) const { write(LogType::debug, message, nullptr, loc); }
    void trace(std::string_view message, const Context& context, const Loc& loc = Loc::current()) const { write(LogType::debug, message, &context, loc); }
    void debug(std::string_view message, const Loc& loc = Loc::current()) const { write(LogType::debug, message, nullptr, loc); }
    void debug(std::string_view message, const Context& context, const Loc& loc = Loc::current()) const { write(LogType::debug, message, &context, loc); }
    void info(std::string_view message, const Loc& loc = Loc::current()) const { write(LogType::info, message, nullptr, loc); }
    void info(std::string_view message, const Context& context, const Loc& loc = Loc::current()) const { write(LogType::info, message, &context, loc); }
    void notice(std::string_view message, const Loc& loc = Loc::current()) const { write(LogType::defaultType, message, nullptr, loc); }
    void notice(std::string_view message, const Context& context, const Loc& loc = Loc::current()) const { write(LogType::defaultType, message, &context, loc); }
    void warning(std::string_view message, const Loc& loc = Loc::current()) const { write(LogType::defaultType, message, nullptr, loc); }
    void warning(std::string_view message, const Context& context, const Loc& loc = Loc::current()) const { write(LogType::defaultType, message, &context, loc); }
    void error(std::string_view message, const Loc& loc = Loc::current()) const { write(LogType::error, message, nullptr, loc); }
    void error(std::string_view message, const Context& context, const Loc& loc = Loc::current()) const { write(LogType::error, message, &context, loc); }
    // Logs the error's user-facing description (what()) and nothing else of it.
    void error(const std::exception& e, const Loc& loc = Loc::current()) const { write(LogType::error, e.what(), nullptr, loc); }
    void error(const std::exception& e, const Context& context, const Loc& loc = Loc::current()) const { write(LogType::error, e.what(), &context, loc); }
    void fault(std::string_view message, const Loc& loc = Loc::current()) const { write(LogType::fault, message, nullptr, loc); }
    void fault(std::string_view message, const Context& context, const Loc& loc = Loc::current()) const { write(LogType::fault, message, &context, loc); }
    void log(LogType level, std::string_view message, const Loc& loc = Loc::current()) const { write(level, message, nullptr, loc); }
    void log(LogType level, std::string_view message, const Context& context, const Loc& loc = Loc::current()) const { write(level, message, &context, loc); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    void write(LogType type, std::string_view message, const Context* context, const Loc& loc) const;

    std::string subsystem_;
    std::string category_;
};

// Writes the app-start record; called once, first thing, with "app.Zolvane".
void start(const std::string& subsystem);

// A stable pseudonym for a value that should not appear in clear.
std::string mask(std::string_view value);

namespace detail {
// "<module>/<file name>" for a source path: the folder after "Sources/"
// (".../Sources/Core/Engine/X.cpp" gives "Core/X.cpp"), the application's
// own "Zolvane" folder, a test folder, or else the file's parent folder.
std::string fileID(std::string_view sourcePath);

// The tail of the app-start record; a null or empty identity value falls
// back as an absent Info entry would.
Tail appStartTail(const char* name, const char* shortVersion, const char* buildVersion);
}  // namespace detail

}  // namespace lk
