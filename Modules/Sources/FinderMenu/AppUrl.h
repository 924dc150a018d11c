#pragma once
// The request the file-manager helper sends to the application, and its URL
// form: scheme://<action>?files=<paths>&target=<path>[&format=..][&dated=..].
// Paths are percent-encoded twice: once so that a bare "," always separates two
// paths, once more as ordinary query values.
#include "FinderMenu/AppUrlAction.h"

#include <QTimeZone>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FinderMenu {

// An instant as seconds since 1970-01-01 00:00:00 UTC, fractions kept.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// Why a URL is not a request. It carries no user-facing text: the receiver logs
// it and ignores the URL.
class AppUrlParseError : public std::exception {
public:
    enum Kind { wrongScheme, unknownAction, unsupportedFormat, invalidDate, missingFilesOrTarget };

    AppUrlParseError(Kind kind, std::optional<std::string> payload = std::nullopt);
    Kind kind() const { return kind_; }
    // wrongScheme: the URL's scheme; unknownAction: its host as written;
    // unsupportedFormat / invalidDate: the offending value; otherwise absent.
    const std::optional<std::string>& payload() const { return payload_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const AppUrlParseError& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    Kind kind_;
    std::optional<std::string> payload_;
    std::string description_;
};

struct AppUrl {
    AppUrlAction action = AppUrlAction::open;
    // Absolute paths, never with a trailing "/" when they come from a URL.
    std::vector<std::filesystem::path> files;
    std::filesystem::path target;
    // "zip" or "7z" when present.
    std::optional<std::string> format;
    // When present, new archive names carry this date.
    std::optional<Date> datedAt;

    // Paths compare by their exact text.
    bool operator==(const AppUrl& other) const;

    // The URL form, or nothing when a path is not absolute or not UTF-8, or
    // the date does not fit the wire format.
    std::optional<std::string> url(std::string_view scheme) const;
    std::optional<std::string> url() const;  // with the application's own scheme

    // Parses a URL string; throws AppUrlParseError (the first failed check).
    static AppUrl parse(std::string_view url, std::string_view scheme);
    static AppUrl parse(std::string_view url);  // with the application's own scheme

    // One extract-here request per parent folder, the archives of a folder in
    // input order, the folders in order of first appearance.
    static std::vector<AppUrl> extractHere(const std::vector<std::filesystem::path>& archives);

    // The file name of a new archive: unchanged without a date; otherwise the
    // name less a trailing ".<extension>", a space, the date as
    // "yyyy-MM-dd HH.mm" in the process's time zone, and ".<extension>".
    std::string archiveName(const std::string& proposed, const std::string& extension) const;
};

// The dated naming shared with the menu items, with an explicit time zone.
std::string datedArchiveName(const std::string& base, const std::string& extension, Date at,
                             const QTimeZone& timeZone);

}  // namespace FinderMenu
